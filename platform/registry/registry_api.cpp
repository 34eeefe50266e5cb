// The platform's registry calls over the board's registry file: key handles, value conversion and trace lines.
// SPDX-License-Identifier: MIT
//
// Every call checks the file (a handle names a key, it holds no copy), so a program
// sees what another program or the engineer's editor wrote a moment ago, as it sees
// the display driver's changes on the board.
#include <algorithm>
#include <array>
#include <cstring>

#include "platform/ce.h"
#include "reg_document.h"
#include "reg_file.h"
#include "platform/registry_store.h"
#include "platform/wide_text.h"
#include "platform/trace.h"

namespace dispkit {
namespace {

using registry::Document;
using registry::Value;

constexpr std::string_view kRoot = "HKEY_LOCAL_MACHINE";

std::string g_registry_file;

// Open keys: a handle carries its slot and the slot's generation, so a closed or
// made-up handle is refused instead of reaching another key.
struct OpenKey {
  bool used = false;
  std::uint32_t generation = 0;
  std::string key;  // full path, "HKEY_LOCAL_MACHINE\..."
};
constexpr std::size_t kMaxOpenKeys = 256;
std::array<OpenKey, kMaxOpenKeys> g_keys;

HKEY MakeHandle(std::size_t slot) {
  return reinterpret_cast<HKEY>(static_cast<std::uintptr_t>((g_keys[slot].generation << 16) | (slot + 1)));
}

// The full key path of `handle`, or null for a handle that is not open.
const std::string* KeyOf(HKEY handle) {
  static const std::string root(kRoot);
  if (handle == HKEY_LOCAL_MACHINE) return &root;
  const auto value = reinterpret_cast<std::uintptr_t>(handle);
  const std::size_t slot = (value & 0xFFFF) - 1;
  if ((value & 0xFFFF) == 0 || slot >= kMaxOpenKeys) return nullptr;
  const OpenKey& open = g_keys[slot];
  if (!open.used || open.generation != (value >> 16)) return nullptr;
  return &open.key;
}

long AllocateHandle(const std::string& key, HKEY& handle) {
  for (std::size_t slot = 0; slot < kMaxOpenKeys; ++slot) {
    OpenKey& open = g_keys[slot];
    if (open.used) continue;
    open.used = true;
    open.generation = (open.generation + 1) & 0x7FFF;
    if (open.generation == 0) open.generation = 1;
    open.key = key;
    handle = MakeHandle(slot);
    return ERROR_SUCCESS;
  }
  return registry::kErrorOutOfMemory;
}

// "HKLM\Drivers\Display\Kavro" for the trace.
std::string TraceKey(const std::string& key) { return "HKLM" + key.substr(kRoot.size()); }

bool HasControlCharacters(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20) return true;
  }
  return false;
}

// `parent` joined with `sub_key`; false for a path with an empty part or a line break.
bool JoinKey(const std::string& parent, LPCWSTR sub_key, std::string& key) {
  key = parent;
  if (sub_key == nullptr) return true;
  std::string sub = WideToUtf8(sub_key);
  if (!sub.empty() && sub.back() == '\\') sub.pop_back();
  if (sub.empty()) return true;
  if (sub.front() == '\\' || sub.find("\\\\") != std::string::npos || HasControlCharacters(sub)) return false;
  key += '\\';
  key += sub;
  return true;
}

std::string ValueName(LPCWSTR name) { return name == nullptr ? std::string() : WideToUtf8(name); }

// "dword ffffffff", "binary 00ff...", "sz text", "hex(5) 0011".
std::string TraceValue(const Value& value) {
  if (value.type == registry::kTypeDword && value.data.size() == 4) {
    std::uint32_t number = 0;
    std::memcpy(&number, value.data.data(), 4);
    return "dword " + TraceHex(number);
  }
  if (value.type == registry::kTypeSz) return "sz " + value.data;
  const std::string kind = value.type == registry::kTypeBinary ? "binary" : "hex(" + TraceHex(value.type) + ")";
  return value.data.empty() ? kind : kind + " " + TraceBytes(value.data.data(), value.data.size());
}

// What a query hands back: REG_SZ as wide characters with their terminator.
std::string QueryBytes(const Value& value) {
  if (value.type != registry::kTypeSz) return value.data;
  const std::wstring wide = Utf8ToWide(value.data);
  return std::string(reinterpret_cast<const char*>(wide.c_str()), (wide.size() + 1) * sizeof(wchar_t));
}

void TraceResult(std::string line, long result) {
  if (!TraceEnabled()) return;
  line += result == ERROR_SUCCESS ? " ok" : " fail " + std::to_string(result);
  TraceEvent(line);
}

long OpenOrCreate(HKEY parent, LPCWSTR sub_key, PHKEY result, bool create, LPDWORD disposition) {
  const char* verb = create ? "reg create " : "reg open ";
  const std::string* parent_key = KeyOf(parent);
  std::string key;
  if (parent_key == nullptr) {
    TraceResult(std::string(verb) + "?", ERROR_INVALID_HANDLE);
    return ERROR_INVALID_HANDLE;
  }
  if (!JoinKey(*parent_key, sub_key, key) || result == nullptr) {
    TraceResult(verb + TraceKey(*parent_key) + "\\" + (sub_key ? WideToUtf8(sub_key) : ""), ERROR_INVALID_PARAMETER);
    return ERROR_INVALID_PARAMETER;
  }
  long status = ERROR_SUCCESS;
  bool created = false;
  if (create) {
    status = registry::UpdateRegistryFile(g_registry_file, [&](Document& document) {
      if (key.size() > kRoot.size() && !document.KeyExists(key)) created = document.CreateKey(key);
      return ERROR_SUCCESS;
    });
  } else {
    Document* document = nullptr;
    status = registry::ReadRegistryFile(g_registry_file, document);
    if (status == ERROR_SUCCESS && key.size() > kRoot.size() && !document->KeyExists(key))
      status = ERROR_FILE_NOT_FOUND;
  }
  if (status == ERROR_SUCCESS) status = AllocateHandle(key, *result);
  if (status == ERROR_SUCCESS && disposition != nullptr)
    *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  TraceResult(verb + TraceKey(key), status);
  return status;
}

}  // namespace

void RegistryUseFile(const std::string& path) { g_registry_file = path; }
const std::string& RegistryFile() { return g_registry_file; }

bool RegistryCreateDefault(const std::string& path, bool overwrite, std::string& error) {
  // The display driver's key as a new board ships it. TVConfig holds the four picture
  // presets (one per pair of display modes), each 6 bytes: active area low byte, the
  // three position/area bit-8 flags, black level, H position, V position, contrast.
  // Every slot starts centred: no position offset, black level 127 and contrast 3 (the
  // middle of their ranges 90-208 and 0-7), which is what a freshly set-up encoder shows.
  static const char kDefault[] =
      "REGEDIT4\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\Drivers\\Display\\Kavro]\n"
      "\"DisplayDevice\"=dword:00000002\n"
      "\"StartupDisplayMode\"=dword:00000000\n"
      "\"TVSignalMode\"=dword:00000000\n"
      "\"Window1Width\"=dword:00000140\n"
      "\"Window1Height\"=dword:000000f0\n"
      "\"Window1Left\"=dword:00000064\n"
      "\"Window1Top\"=dword:00000032\n"
      "\"TVConfig\"=hex:00,00,7f,00,00,03,00,00,7f,00,00,03,00,00,7f,00,00,03,00,00,7f,\\\n"
      "  00,00,03\n";
  return registry::WriteRegistryFile(path, kDefault, overwrite, error);
}

}  // namespace dispkit

using dispkit::registry::Document;
using dispkit::registry::Value;

LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
  // Access rights are not enforced on the platform: a key opened with access 0 takes writes.
  (void)ulOptions;
  (void)samDesired;
  return static_cast<LONG>(dispkit::OpenOrCreate(hKey, lpSubKey, phkResult, /*create=*/false, nullptr));
}

LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions, REGSAM samDesired,
                     LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult, LPDWORD lpdwDisposition) {
  (void)Reserved;
  (void)lpClass;
  (void)dwOptions;
  (void)samDesired;
  (void)lpSecurityAttributes;
  return static_cast<LONG>(dispkit::OpenOrCreate(hKey, lpSubKey, phkResult, /*create=*/true, lpdwDisposition));
}

LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData) {
  (void)lpReserved;
  const std::string name = dispkit::ValueName(lpValueName);
  const std::string line = "reg query " + name;
  const std::string* key = dispkit::KeyOf(hKey);
  if (key == nullptr) {
    dispkit::TraceResult(line, ERROR_INVALID_HANDLE);
    return ERROR_INVALID_HANDLE;
  }
  if (lpData != nullptr && lpcbData == nullptr) {
    dispkit::TraceResult(line, ERROR_INVALID_PARAMETER);
    return ERROR_INVALID_PARAMETER;
  }
  Document* document = nullptr;
  long status = dispkit::registry::ReadRegistryFile(dispkit::g_registry_file, document);
  const Value* value = nullptr;
  if (status == ERROR_SUCCESS) {
    value = document->FindValue(*key, name);
    if (value == nullptr) status = ERROR_FILE_NOT_FOUND;
  }
  if (status != ERROR_SUCCESS) {
    dispkit::TraceResult(line, status);
    return static_cast<LONG>(status);
  }
  const std::string bytes = dispkit::QueryBytes(*value);
  const auto size = static_cast<DWORD>(bytes.size());
  if (lpType != nullptr) *lpType = value->type;
  if (lpData != nullptr && *lpcbData < size) {
    // Too small: the caller's buffer stays as it was and learns the size it needs.
    *lpcbData = size;
    dispkit::TraceResult(line, ERROR_MORE_DATA);
    return ERROR_MORE_DATA;
  }
  // Raw bytes (a REG_SZ already carries its terminator): copied as they are.
  if (lpData != nullptr) std::copy(bytes.begin(), bytes.end(), lpData);
  if (lpcbData != nullptr) *lpcbData = size;
  if (dispkit::TraceEnabled()) {
    std::string shown = dispkit::TraceValue(*value);
    shown = shown.substr(shown.find(' ') == std::string::npos ? shown.size() : shown.find(' ') + 1);
    dispkit::TraceEvent(line + " ok" + (lpData == nullptr ? " size " + dispkit::TraceHex(size) : " " + shown));
  }
  return ERROR_SUCCESS;
}

LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  (void)Reserved;
  const std::string name = dispkit::ValueName(lpValueName);
  Value value;
  value.type = dwType;
  if (lpData != nullptr) {
    if (dwType == dispkit::registry::kTypeSz) {
      // The caller's wide characters up to the first terminator, kept as UTF-8 text.
      std::wstring wide(cbData / sizeof(wchar_t), L'\0');
      std::memcpy(wide.data(), lpData, wide.size() * sizeof(wchar_t));
      wide.resize(std::wcslen(wide.c_str()));
      value.data = dispkit::WideToUtf8(wide);
    } else {
      value.data.assign(reinterpret_cast<const char*>(lpData), cbData);
    }
  }
  const std::string line = "reg set " + name + " " + dispkit::TraceValue(value);
  const std::string* key = dispkit::KeyOf(hKey);
  long status = ERROR_SUCCESS;
  if (key == nullptr) {
    status = ERROR_INVALID_HANDLE;
  } else if ((lpData == nullptr && cbData != 0) || dispkit::HasControlCharacters(name) ||
             (dwType == dispkit::registry::kTypeSz && dispkit::HasControlCharacters(value.data))) {
    // The file keeps one value a line: a line break has no place in a name or a text.
    status = ERROR_INVALID_PARAMETER;
  } else {
    status = dispkit::registry::UpdateRegistryFile(dispkit::g_registry_file, [&](Document& document) {
      if (key->size() > dispkit::kRoot.size() && !document.KeyExists(*key)) return ERROR_FILE_NOT_FOUND;
      document.SetValue(*key, name, value);
      return ERROR_SUCCESS;
    });
  }
  if (dispkit::TraceEnabled())
    dispkit::TraceEvent(status == ERROR_SUCCESS ? line : line + " fail " + std::to_string(status));
  return static_cast<LONG>(status);
}

LONG RegCloseKey(HKEY hKey) {
  long status = ERROR_SUCCESS;
  if (hKey != HKEY_LOCAL_MACHINE) {
    if (dispkit::KeyOf(hKey) == nullptr) {
      status = ERROR_INVALID_HANDLE;
    } else {
      auto& open = dispkit::g_keys[(reinterpret_cast<std::uintptr_t>(hKey) & 0xFFFF) - 1];
      open.used = false;
      open.key.clear();
    }
  }
  if (dispkit::TraceEnabled())
    dispkit::TraceEvent(status == ERROR_SUCCESS ? "reg close" : "reg close fail " + std::to_string(status));
  return static_cast<LONG>(status);
}
