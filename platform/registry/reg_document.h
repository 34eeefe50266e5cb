// A registry file in the registry editor's REGEDIT4 export format, parsed so that edits keep the rest as written.
//
// The file stays the engineer's: comments, blank lines, other roots and the layout
// of untouched values are written back byte for byte; only a value that changes
// (or a key or value that is added) is written in the canonical form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dispkit::registry {

// Value types as the platform numbers them.
constexpr std::uint32_t kTypeSz = 1;
constexpr std::uint32_t kTypeBinary = 3;
constexpr std::uint32_t kTypeDword = 4;

struct Value {
  std::uint32_t type = kTypeBinary;
  // REG_SZ: the text in UTF-8 without terminator; every other type: the raw bytes.
  std::string data;
  bool operator==(const Value&) const = default;
};

struct ParseFailure {
  int line = 0;  // 1-based
  std::string reason;
};

class Document {
 public:
  // Replaces the content with `text`; on failure the document is left empty.
  std::optional<ParseFailure> Parse(std::string_view text);
  std::string Serialize() const;

  // Keys are full paths such as "HKEY_LOCAL_MACHINE\Drivers\Display\Kavro", compared
  // without regard to ASCII case. A key exists when it has a section or a subkey has one.
  bool KeyExists(std::string_view key) const;
  // The value as the last definition in the file gives it; "" names the default value (@).
  const Value* FindValue(std::string_view key, std::string_view name) const;
  // Adds a section for `key` at the end when it has none. True when one was added.
  bool CreateKey(std::string_view key);
  void SetValue(std::string_view key, std::string_view name, const Value& value);

 private:
  enum class Kind { kRaw, kKey, kValue };
  struct Entry {
    Kind kind = Kind::kRaw;
    std::string raw;   // the lines as read, with their line ends; empty once rewritten
    std::string key;   // kKey: the section's key; kValue: the key of its section
    std::string name;  // kValue
    Value value;       // kValue
  };

  std::string FormatEntry(const Entry& entry) const;

  std::vector<Entry> entries_;
  std::string line_end_ = "\n";
};

}  // namespace dispkit::registry
