// REGEDIT4 parsing and writing: sections, dword/hex/hex(N)/string values, continuation lines.
#include "reg_document.h"

#include <cstdio>

#include "platform/wide_text.h"

namespace dispkit::registry {
namespace {

constexpr std::string_view kHeader = "REGEDIT4";
// The registry editor wraps hex lists so that no line passes 80 columns.
constexpr std::size_t kWrapColumn = 76;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view Trim(std::string_view s) {
  s = TrimLeft(s);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 1 to `max_digits` hexadecimal digits, nothing else.
bool ParseHexNumber(std::string_view s, std::size_t max_digits, std::uint32_t& value) {
  if (s.empty() || s.size() > max_digits) return false;
  value = 0;
  for (const char c : s) {
    const int digit = HexDigit(c);
    if (digit < 0) return false;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return true;
}

bool StartsWithIgnoreCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsIgnoreCaseAscii(s.substr(0, prefix.size()), prefix);
}

bool SameKey(std::string_view a, std::string_view b) { return EqualsIgnoreCaseAscii(a, b); }

// A quoted string starting at s[0] == '"': the unescaped text, and the rest after the closing quote.
bool ParseQuoted(std::string_view s, std::string& text, std::string_view& rest, std::string& reason) {
  text.clear();
  for (std::size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      rest = s.substr(i + 1);
      return true;
    }
    if (c == '\\') {
      if (i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
        text += s[++i];
        continue;
      }
      reason = "unknown escape in a quoted string (only \\\\ and \\\" are written)";
      return false;
    }
    text += c;
  }
  reason = "missing closing quote";
  return false;
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

bool ParseByteList(std::string_view list, std::string& bytes, std::string& reason) {
  bytes.clear();
  list = Trim(list);
  if (list.empty()) return true;
  while (true) {
    const std::size_t comma = list.find(',');
    const std::string_view token = Trim(list.substr(0, comma));
    std::uint32_t byte = 0;
    if (!ParseHexNumber(token, 2, byte)) {
      reason = "bad byte \"" + std::string(token) + "\" in a hex list";
      return false;
    }
    bytes += static_cast<char>(byte);
    if (comma == std::string_view::npos) return true;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace

std::optional<ParseFailure> Document::Parse(std::string_view text) {
  entries_.clear();
  line_end_ = "\n";
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

  std::size_t pos = 0;
  int line_number = 0;
  // The next physical line with its line end; false at the end of the text.
  auto next_line = [&](std::string_view& line) {
    if (pos >= text.size()) return false;
    const std::size_t end = text.find('\n', pos);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end + 1;
    line = text.substr(pos, stop - pos);
    pos = stop;
    ++line_number;
    return true;
  };
  auto fail = [&](int line, std::string reason) {
    entries_.clear();
    return std::optional<ParseFailure>(ParseFailure{line, std::move(reason)});
  };

  bool seen_header = false;
  std::string section;  // the key of the current section
  std::string_view line;
  while (next_line(line)) {
    const int start_line = line_number;
    const std::string_view content = Trim(line);
    Entry entry;
    entry.raw.assign(line);

    if (!seen_header) {
      if (content.empty()) {
        entries_.push_back(std::move(entry));
        continue;
      }
      if (content != kHeader) return fail(start_line, "expected the REGEDIT4 header");
      if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n") line_end_ = "\r\n";
      seen_header = true;
      entries_.push_back(std::move(entry));
      continue;
    }

    if (content.empty() || content.front() == ';') {
      entries_.push_back(std::move(entry));
      continue;
    }

    if (content.front() == '[') {
      if (content.back() != ']') return fail(start_line, "key line without a closing ]");
      const std::string_view key = content.substr(1, content.size() - 2);
      if (!key.empty() && key.front() == '-') return fail(start_line, "key deletion [-...] is not stored content");
      if (key.empty() || key.front() == '\\' || key.back() == '\\' || key.find("\\\\") != std::string_view::npos)
        return fail(start_line, "key name with an empty part");
      entry.kind = Kind::kKey;
      entry.key.assign(key);
      section = entry.key;
      entries_.push_back(std::move(entry));
      continue;
    }

    if (content.front() != '"' && content.front() != '@')
      return fail(start_line, "unexpected text (expected [KEY], \"Name\"=..., @=... or ; comment)");
    if (section.empty()) return fail(start_line, "value before the first [KEY] line");

    std::string reason;
    std::string_view rest;
    if (content.front() == '@') {
      rest = content.substr(1);
    } else if (!ParseQuoted(content, entry.name, rest, reason)) {
      return fail(start_line, reason);
    }
    rest = TrimLeft(rest);
    if (rest.empty() || rest.front() != '=') return fail(start_line, "expected = after the value name");
    rest = TrimLeft(rest.substr(1));

    entry.kind = Kind::kValue;
    entry.key = section;
    if (!rest.empty() && rest.front() == '"') {
      std::string_view after;
      if (!ParseQuoted(rest, entry.value.data, after, reason)) return fail(start_line, reason);
      if (!Trim(after).empty()) return fail(start_line, "text after the closing quote");
      entry.value.type = kTypeSz;
    } else if (StartsWithIgnoreCase(rest, "dword:")) {
      std::uint32_t number = 0;
      if (!ParseHexNumber(Trim(rest.substr(6)), 8, number))
        return fail(start_line, "dword: needs 1 to 8 hex digits");
      entry.value.type = kTypeDword;
      entry.value.data.clear();
      for (int i = 0; i < 4; ++i) entry.value.data += static_cast<char>((number >> (8 * i)) & 0xFF);
    } else if (StartsWithIgnoreCase(rest, "hex")) {
      std::string_view list = rest.substr(3);
      std::uint32_t type = kTypeBinary;
      if (!list.empty() && list.front() == '(') {
        const std::size_t close = list.find(')');
        if (close == std::string_view::npos || !ParseHexNumber(list.substr(1, close - 1), 8, type))
          return fail(start_line, "hex(N): needs a hex type number");
        if (type == kTypeSz) return fail(start_line, "write a REG_SZ value as \"text\", not hex(1):");
        list.remove_prefix(close + 1);
      }
      if (list.empty() || list.front() != ':') return fail(start_line, "expected : after hex");
      list.remove_prefix(1);
      // A list may go on over lines that end in a backslash.
      std::string joined;
      std::string_view piece = Trim(list);
      while (!piece.empty() && piece.back() == '\\') {
        joined.append(piece.substr(0, piece.size() - 1));
        std::string_view more;
        if (!next_line(more)) return fail(line_number, "hex list continued past the end of the file");
        entry.raw.append(more);
        piece = Trim(more);
      }
      joined.append(piece);
      if (!ParseByteList(joined, entry.value.data, reason)) return fail(start_line, reason);
      entry.value.type = type;
    } else if (rest.size() >= 1 && Trim(rest) == "-") {
      return fail(start_line, "value deletion (=-) is not stored content");
    } else {
      return fail(start_line, "unknown value kind (expected \"text\", dword:, hex: or hex(N):)");
    }
    entries_.push_back(std::move(entry));
  }
  if (!seen_header) return fail(line_number == 0 ? 1 : line_number, "expected the REGEDIT4 header");
  // Appending must start on a line of its own.
  Entry& last = entries_.back();
  if (!last.raw.empty() && last.raw.back() != '\n') last.raw += line_end_;
  return std::nullopt;
}

std::string Document::FormatEntry(const Entry& entry) const {
  if (entry.kind == Kind::kKey) return "[" + entry.key + "]" + line_end_;
  std::string out = entry.name.empty() ? std::string("@") : Quote(entry.name);
  out += '=';
  const Value& value = entry.value;
  if (value.type == kTypeSz) return out + Quote(value.data) + line_end_;
  if (value.type == kTypeDword && value.data.size() == 4) {
    std::uint32_t number = 0;
    for (int i = 3; i >= 0; --i) number = (number << 8) | static_cast<unsigned char>(value.data[static_cast<std::size_t>(i)]);
    char digits[16];
    std::snprintf(digits, sizeof digits, "%08x", number);
    return out + "dword:" + digits + line_end_;
  }
  if (value.type == kTypeBinary) {
    out += "hex:";
  } else {
    char prefix[24];
    std::snprintf(prefix, sizeof prefix, "hex(%x):", value.type);
    out += prefix;
  }
  std::size_t column = out.size();
  for (std::size_t i = 0; i < value.data.size(); ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(value.data[i]));
    out += byte;
    column += 2;
    if (i + 1 == value.data.size()) break;
    out += ',';
    ++column;
    if (column > kWrapColumn) {
      out += "\\" + line_end_ + "  ";
      column = 2;
    }
  }
  return out + line_end_;
}

std::string Document::Serialize() const {
  std::string out;
  for (const Entry& entry : entries_) out += entry.raw.empty() ? FormatEntry(entry) : entry.raw;
  return out;
}

bool Document::KeyExists(std::string_view key) const {
  for (const Entry& entry : entries_) {
    if (entry.kind != Kind::kKey) continue;
    if (SameKey(entry.key, key)) return true;
    if (entry.key.size() > key.size() && entry.key[key.size()] == '\\' &&
        SameKey(std::string_view(entry.key).substr(0, key.size()), key))
      return true;
  }
  return false;
}

const Value* Document::FindValue(std::string_view key, std::string_view name) const {
  const Value* found = nullptr;
  for (const Entry& entry : entries_) {
    if (entry.kind == Kind::kValue && SameKey(entry.key, key) && EqualsIgnoreCaseAscii(entry.name, name))
      found = &entry.value;
  }
  return found;
}

bool Document::CreateKey(std::string_view key) {
  for (const Entry& entry : entries_) {
    if (entry.kind == Kind::kKey && SameKey(entry.key, key)) return false;
  }
  if (entries_.empty()) {
    Entry header;
    header.raw = std::string(kHeader) + line_end_;
    entries_.push_back(std::move(header));
  }
  if (!Trim(entries_.back().raw).empty() || entries_.back().kind != Kind::kRaw) {
    Entry blank;
    blank.raw = line_end_;
    entries_.push_back(std::move(blank));
  }
  Entry section;
  section.kind = Kind::kKey;
  section.key.assign(key);
  entries_.push_back(std::move(section));
  return true;
}

void Document::SetValue(std::string_view key, std::string_view name, const Value& value) {
  Entry* existing = nullptr;
  for (Entry& entry : entries_) {
    if (entry.kind == Kind::kValue && SameKey(entry.key, key) && EqualsIgnoreCaseAscii(entry.name, name))
      existing = &entry;
  }
  if (existing != nullptr) {
    if (existing->value == value) return;  // keep the engineer's spelling of an unchanged value
    existing->value = value;
    existing->raw.clear();
    return;
  }
  CreateKey(key);
  // New values go after the last value of the key's last section.
  std::size_t section = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].kind == Kind::kKey && SameKey(entries_[i].key, key)) section = i;
  }
  std::size_t after = section;
  for (std::size_t i = section + 1; i < entries_.size() && entries_[i].kind != Kind::kKey; ++i) {
    if (entries_[i].kind == Kind::kValue) after = i;
  }
  Entry entry;
  entry.kind = Kind::kValue;
  entry.key = entries_[section].key;
  entry.name.assign(name);
  entry.value = value;
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(after + 1), std::move(entry));
}

}  // namespace dispkit::registry
