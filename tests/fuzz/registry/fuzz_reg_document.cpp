// libFuzzer target: the registry file parser, with the input as a registry.reg an engineer or a tool left behind.
// SPDX-License-Identifier: MIT
//
// Input: one option byte choosing the edit made after a successful parse, then the file.
// A parsed file must come back byte for byte (a missing last line end added), parse again,
// and take a value the way the registry API sets one: written, read back, still parsable.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "reg_document.h"

namespace {

using dispkit::registry::Document;
using dispkit::registry::Value;

constexpr std::string_view kKeys[] = {"HKEY_LOCAL_MACHINE\\Drivers\\Display\\Kavro", "HKEY_LOCAL_MACHINE",
                                      "hkey_local_machine\\drivers\\display\\KAVRO", "HKEY_LOCAL_MACHINE\\Fuzz\\New"};
constexpr std::string_view kNames[] = {"",         "DisplayDevice",   "displaydevice",
                                       "TVConfig", "Quote\"d \\name", "New Value"};

// A value as RegSetValueExW would pass it on: its text has no control characters.
Value EditValue(std::uint8_t options) {
  Value value;
  switch (options & 3) {
    case 0:
      value.type = dispkit::registry::kTypeSz;
      value.data = "text with \"quotes\", a \\ and UTF-8 \xC3\xA9";
      break;
    case 1:
      value.type = dispkit::registry::kTypeDword;
      value.data = std::string("\x78\x56\x34\x12", 4);
      break;
    case 2:
      value.type = dispkit::registry::kTypeBinary;
      for (int i = 0; i < 100; ++i) value.data += static_cast<char>(i * 37);  // long enough to wrap
      break;
    default:
      value.type = 0x10007;  // a type the file can only spell as hex(N)
      value.data = std::string("\x00\x01", 2);
      break;
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t options = data[0];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  Document document;
  if (const auto failure = document.Parse(text)) {
    if (failure->line < 1 || failure->reason.empty()) __builtin_trap();  // a refusal names its line and why
    if (!document.Serialize().empty()) __builtin_trap();                 // and leaves nothing behind
    return 0;
  }
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  const std::string written = document.Serialize();
  // Untouched, the engineer's file comes back as it was; only a missing last line end is added.
  if (written.compare(0, text.size(), text) != 0 || written.size() > text.size() + 2) __builtin_trap();
  if (!text.empty() && text.back() == '\n' && written.size() != text.size()) __builtin_trap();

  Document again;
  if (again.Parse(written) || again.Serialize() != written) __builtin_trap();

  const std::string_view key = kKeys[(options >> 2) % std::size(kKeys)];
  const std::string_view name = kNames[(options >> 4) % std::size(kNames)];
  const Value value = EditValue(options);
  again.SetValue(key, name, value);
  const std::string edited = again.Serialize();
  Document reread;
  if (reread.Parse(edited)) __builtin_trap();  // an edit made the file unreadable: every value lost
  const Value* found = reread.FindValue(key, name);
  if (found == nullptr || !(*found == value) || !reread.KeyExists(key)) __builtin_trap();
  return 0;
}
