// REGEDIT4 parsing and writing: sections, dword/hex/hex(N)/string values, continuation lines.
// SPDX-License-Identifier: MIT
#include "reg_document.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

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

// Each byte's value as a hexadecimal digit, or -1: one load a digit for the file's many numbers.
constexpr std::array<signed char, 256> kHexDigits = [] {
  std::array<signed char, 256> digits{};
  digits.fill(-1);
  for (std::size_t i = 0; i < 10; ++i) digits['0' + i] = static_cast<signed char>(i);
  for (std::size_t i = 0; i < 6; ++i) {
    digits['a' + i] = static_cast<signed char>(10 + i);
    digits['A' + i] = static_cast<signed char>(10 + i);
  }
  return digits;
}();

int HexDigit(char c) { return kHexDigits[static_cast<unsigned char>(c)]; }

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

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// `prefix` in lower case.
bool StartsWithIgnoreCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (FoldAscii(s[i]) != prefix[i]) return false;
  }
  return true;
}

// A quoted string starting at s[0] == '"': the unescaped text, and the rest after the closing quote.
// `text` may be null when only the check matters.
bool ParseQuoted(std::string_view s, std::string* text, std::string_view& rest, std::string& reason) {
  if (text != nullptr) text->clear();
  for (std::size_t i = 1; i < s.size();) {
    std::size_t stop = i;
    while (stop < s.size() && s[stop] != '"' && s[stop] != '\\') ++stop;
    if (stop == s.size()) break;
    if (text != nullptr) text->append(s.substr(i, stop - i));
    if (s[stop] == '"') {
      rest = s.substr(stop + 1);
      return true;
    }
    if (stop + 1 < s.size() && (s[stop + 1] == '\\' || s[stop + 1] == '"')) {
      if (text != nullptr) *text += s[stop + 1];
      i = stop + 2;
      continue;
    }
    reason = "unknown escape in a quoted string (only \\\\ and \\\" are written)";
    return false;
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

bool IsControlByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte < 0x20 && byte != '\t') || byte == 0x7F;
}

// Whether `text` may hold a byte that IsControlByte names, quoted or not (a tab counts here):
// eight bytes at a time, so that the exact search runs only for the rare line that has one.
bool HasControlByte(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, 8);
    const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighs;
    const std::uint64_t del = word ^ (kOnes * 0x7F);
    if ((below_space | ((del - kOnes) & ~del & kHighs)) != 0) return true;
  }
  for (; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

// The first byte below 0x20 (other than a tab) or 0x7F in `text`, or -1. Such bytes have no
// place outside a quoted string: a NUL in a key name would make a root that is not one.
int ControlByte(std::string_view text) {
  for (const char c : text) {
    if (IsControlByte(c)) return static_cast<unsigned char>(c);
  }
  return -1;
}

// As ControlByte, but skips quoted strings ("..." with \\ and \" inside) of a value line.
int ControlByteOutsideQuotes(std::string_view text) {
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (IsControlByte(c)) {
      return static_cast<unsigned char>(c);
    }
  }
  return -1;
}

std::string ControlByteReason(int byte) {
  char text[64];
  std::snprintf(text, sizeof text, "control byte 0x%02x outside a quoted string", static_cast<unsigned>(byte));
  return text;
}

}  // namespace

std::size_t FoldedHash::operator()(std::string_view text) const {
  // FNV-1a over the folded bytes.
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(FoldAscii(c));
    hash *= 1099511628211ull;
  }
  return static_cast<std::size_t>(hash);
}

bool FoldedEqual::operator()(std::string_view a, std::string_view b) const { return EqualsIgnoreCaseAscii(a, b); }

std::uint64_t Document::ValueHash(const KeyRecord* key, std::string_view name) {
  std::uint64_t hash = FoldedHash()(name) ^ reinterpret_cast<std::uintptr_t>(key);
  // A finalizer (MurmurHash3's) so that the low bits, which pick the slot, depend on all of them.
  hash ^= hash >> 33;
  hash *= 0xFF51AFD7ED558CCDull;
  hash ^= hash >> 33;
  hash *= 0xC4CEB9FE1A85EC53ull;
  hash ^= hash >> 33;
  return hash;
}

std::size_t Document::SlotOf(const KeyRecord* key, std::string_view name, std::uint64_t hash) const {
  const std::size_t mask = value_slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const ValueSlot& slot = value_slots_[i];
    if (slot.entry == nullptr ||
        (slot.hash == hash && slot.entry->key == key && EqualsIgnoreCaseAscii(slot.entry->name, name)))
      return i;
  }
}

Document::Entry* Document::FindEntry(const KeyRecord* key, std::string_view name) const {
  if (value_slots_.empty()) return nullptr;
  return value_slots_[SlotOf(key, name, ValueHash(key, name))].entry;
}

void Document::ReserveValues(std::size_t values) {
  // At most two thirds full, so that a probe ends soon.
  std::size_t size = 16;
  while (size < values + values / 2 + 1) size *= 2;
  if (size <= value_slots_.size()) return;
  std::vector<ValueSlot> old(size);
  old.swap(value_slots_);
  const std::size_t mask = size - 1;
  for (const ValueSlot& slot : old) {
    if (slot.entry == nullptr) continue;
    std::size_t i = slot.hash & mask;
    while (value_slots_[i].entry != nullptr) i = (i + 1) & mask;
    value_slots_[i] = slot;
  }
}

void Document::Clear() { *this = Document(); }

Document::Entry& Document::NewEntry() {
  if (chunk_used_ == chunk_size_) {
    chunk_size_ = chunk_size_ == 0 ? 32 : std::min<std::size_t>(chunk_size_ * 2, 8192);
    chunks_.push_back(std::make_unique<Entry[]>(chunk_size_));
    chunk_used_ = 0;
  }
  return chunks_.back()[chunk_used_++];
}

Document::Entry& Document::Append(Kind kind) {
  Entry& entry = NewEntry();
  entry.kind = kind;
  order_.push_back(&entry);
  return entry;
}

Document::KeyRecord& Document::RecordFor(std::string_view key) {
  if (const auto found = keys_.find(key); found != keys_.end()) return *found->second;
  KeyRecord& record = records_.emplace_back();
  record.name.assign(key);
  keys_.emplace(record.name, &record);
  // A key exists as soon as one of its subkeys has a section.
  for (std::size_t slash = key.rfind('\\'); slash != std::string_view::npos && slash > 0;
       slash = key.rfind('\\', slash - 1)) {
    const std::string_view parent = key.substr(0, slash);
    if (keys_.count(parent) != 0) break;  // its own parents are there already
    KeyRecord& parent_record = records_.emplace_back();
    parent_record.name.assign(parent);
    keys_.emplace(parent_record.name, &parent_record);
  }
  return record;
}

Document::KeyRecord* Document::FindRecord(std::string_view key) const {
  const auto found = keys_.find(key);
  return found == keys_.end() ? nullptr : found->second;
}

bool Document::EndsInBlankLine(const Entry& entry) const {
  if (entry.kind == Kind::kBlank) return true;
  if (entry.kind != Kind::kRaw && entry.kind != Kind::kUnparsedSection) return false;
  std::string_view lines = std::string_view(text_).substr(entry.raw_begin, entry.raw_size);
  if (!lines.empty() && lines.back() == '\n') lines.remove_suffix(1);
  const std::size_t end = lines.rfind('\n');
  return Trim(end == std::string_view::npos ? lines : lines.substr(end + 1)).empty();
}

void Document::IndexValue(Entry& entry) {
  ReserveValues(value_count_ + 1);
  const std::uint64_t hash = ValueHash(entry.key, entry.name);
  ValueSlot& slot = value_slots_[SlotOf(entry.key, entry.name, hash)];
  if (slot.entry == nullptr) ++value_count_;
  slot = ValueSlot{hash, &entry};  // a later definition takes the place of an earlier one
}

namespace {

// The lines of a text, one at a time with their line ends, counted from 1.
class LineCursor {
 public:
  LineCursor(std::string_view text, std::size_t begin, std::size_t end) : text_(text), pos_(begin), end_(end) {}
  bool Next(std::string_view& line) {
    if (pos_ >= end_) return false;
    const std::size_t found = text_.find('\n', pos_);
    const std::size_t stop = found == std::string_view::npos || found >= end_ ? end_ : found + 1;
    line = text_.substr(pos_, stop - pos_);
    pos_ = stop;
    ++line_number_;
    return true;
  }
  int line_number() const { return line_number_; }

 private:
  std::string_view text_;
  std::size_t pos_;
  std::size_t end_;
  int line_number_ = 0;
};

// A value line's name and value (`content` is the line without blanks around it); a hex list
// may go on over the next lines, whose length is added to `more_raw`. A null `name` checks the
// line only: the name and a text value are not copied.
std::optional<ParseFailure> ParseValueLine(std::string_view content, int start_line, LineCursor& cursor,
                                           std::string* name, Value& value, std::size_t& more_raw) {
  auto fail = [](int line, std::string reason) {
    return std::optional<ParseFailure>(ParseFailure{line, std::move(reason)});
  };
  std::string reason;
  std::string_view rest;
  if (content.front() == '@') {
    if (name != nullptr) name->clear();
    rest = content.substr(1);
  } else if (!ParseQuoted(content, name, rest, reason)) {
    return fail(start_line, reason);
  }
  rest = TrimLeft(rest);
  if (rest.empty() || rest.front() != '=') return fail(start_line, "expected = after the value name");
  rest = TrimLeft(rest.substr(1));

  if (!rest.empty() && rest.front() == '"') {
    std::string_view after;
    if (!ParseQuoted(rest, name != nullptr ? &value.data : nullptr, after, reason)) return fail(start_line, reason);
    if (!Trim(after).empty()) return fail(start_line, "text after the closing quote");
    value.type = kTypeSz;
  } else if (StartsWithIgnoreCase(rest, "dword:")) {
    std::uint32_t number = 0;
    if (!ParseHexNumber(Trim(rest.substr(6)), 8, number)) return fail(start_line, "dword: needs 1 to 8 hex digits");
    value.type = kTypeDword;
    value.data.resize(4);
    for (std::size_t i = 0; i < 4; ++i) value.data[i] = static_cast<char>((number >> (8 * i)) & 0xFF);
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
      if (!cursor.Next(more)) return fail(cursor.line_number(), "hex list continued past the end of the file");
      more_raw += more.size();
      piece = Trim(more);
      if (const int byte = ControlByte(piece); byte >= 0) return fail(cursor.line_number(), ControlByteReason(byte));
    }
    joined.append(piece);
    if (!ParseByteList(joined, value.data, reason)) return fail(start_line, reason);
    value.type = type;
  } else if (Trim(rest) == "-") {
    return fail(start_line, "value deletion (=-) is not stored content");
  } else {
    return fail(start_line, "unknown value kind (expected \"text\", dword:, hex: or hex(N):)");
  }
  return std::nullopt;
}

bool IsValueLine(std::string_view content) {
  return !content.empty() && (content.front() == '"' || content.front() == '@');
}

}  // namespace

// Checks every line, but keeps each section as one piece of text: its values are taken apart
// only when a call asks for its key (Materialize). A program's start then pays for the keys
// it reads, not for every value in the file.
std::optional<ParseFailure> Document::Parse(std::string text) {
  Clear();
  if (text.size() > UINT32_MAX - 2) return ParseFailure{1, "larger than a registry file can be"};
  if (text.size() >= 3 && std::string_view(text).substr(0, 3) == "\xEF\xBB\xBF") text.erase(0, 3);
  text_ = std::move(text);
  const std::string_view all = text_;

  auto fail = [&](int line, std::string reason) {
    Clear();
    return std::optional<ParseFailure>(ParseFailure{line, std::move(reason)});
  };
  auto offset = [&](std::string_view line) { return static_cast<std::uint32_t>(line.data() - all.data()); };

  LineCursor cursor(all, 0, all.size());
  bool seen_header = false;
  Entry* section = nullptr;  // the current section, growing line by line
  Value value;               // what a value line holds, checked and dropped
  std::string_view line;
  while (cursor.Next(line)) {
    const int start_line = cursor.line_number();
    const std::string_view content = Trim(line);
    const bool value_line = IsValueLine(content);
    if (HasControlByte(content)) {
      if (const int byte = value_line ? ControlByteOutsideQuotes(content) : ControlByte(content); byte >= 0)
        return fail(start_line, ControlByteReason(byte));
    }
    const bool key_line = seen_header && !content.empty() && content.front() == '[';

    if (!seen_header && !content.empty()) {
      if (content != kHeader) return fail(start_line, "expected the REGEDIT4 header");
      if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n") line_end_ = "\r\n";
      seen_header = true;
    } else if (key_line) {
      if (content.back() != ']') return fail(start_line, "key line without a closing ]");
      const std::string_view key = content.substr(1, content.size() - 2);
      if (!key.empty() && key.front() == '-') return fail(start_line, "key deletion [-...] is not stored content");
      if (key.empty() || key.front() == '\\' || key.back() == '\\' || key.find("\\\\") != std::string_view::npos)
        return fail(start_line, "key name with an empty part");
      KeyRecord& record = RecordFor(key);
      record.has_section = true;
      ++record.unparsed_sections;
      section = &Append(Kind::kUnparsedSection);
      section->raw_begin = offset(line);
      section->key = &record;
    } else if (seen_header && !content.empty() && content.front() != ';') {
      if (!value_line) return fail(start_line, "unexpected text (expected [KEY], \"Name\"=..., @=... or ; comment)");
      if (section == nullptr) return fail(start_line, "value before the first [KEY] line");
      std::size_t more_raw = 0;
      if (auto failure = ParseValueLine(content, start_line, cursor, nullptr, value, more_raw)) {
        Clear();
        return failure;
      }
      section->raw_size += static_cast<std::uint32_t>(more_raw);
    }
    // The line belongs to the current section, or (before the first) to the lines at the top.
    if (section != nullptr) {
      section->raw_size += static_cast<std::uint32_t>(line.size());
    } else if (!order_.empty()) {
      order_.back()->raw_size += static_cast<std::uint32_t>(line.size());
    } else {
      Entry& top = Append(Kind::kRaw);
      top.raw_begin = offset(line);
      top.raw_size = static_cast<std::uint32_t>(line.size());
    }
  }
  if (!seen_header) return fail(cursor.line_number() == 0 ? 1 : cursor.line_number(), "expected the REGEDIT4 header");
  // Appending must start on a line of its own.
  if (text_.back() != '\n') {
    text_ += line_end_;
    order_.back()->raw_size += static_cast<std::uint32_t>(line_end_.size());
  }
  return std::nullopt;
}

void Document::Materialize(KeyRecord& record) {
  if (record.unparsed_sections == 0) return;
  const std::string_view all = text_;
  std::vector<Entry*> order;
  order.reserve(order_.size());
  for (Entry* piece : order_) {
    if (piece->kind != Kind::kUnparsedSection || piece->key != &record) {
      order.push_back(piece);
      continue;
    }
    // The section's lines, checked by Parse already: the key line, values, comments and blank lines.
    LineCursor cursor(all, piece->raw_begin, std::size_t{piece->raw_begin} + piece->raw_size);
    std::string_view line;
    while (cursor.Next(line)) {
      const std::string_view content = Trim(line);
      const auto begin = static_cast<std::uint32_t>(line.data() - all.data());
      if (order.back()->kind == Kind::kRaw && !IsValueLine(content) && !(!content.empty() && content.front() == '[')) {
        order.back()->raw_size += static_cast<std::uint32_t>(line.size());
        continue;
      }
      Entry& entry = NewEntry();
      entry.raw_begin = begin;
      entry.raw_size = static_cast<std::uint32_t>(line.size());
      entry.key = &record;
      order.push_back(&entry);
      if (!content.empty() && content.front() == '[') {
        entry.kind = Kind::kKey;
        record.last_section = &entry;
      } else if (IsValueLine(content)) {
        entry.kind = Kind::kValue;
        std::size_t more_raw = 0;
        ParseValueLine(content, 0, cursor, &entry.name, entry.value, more_raw);
        entry.raw_size += static_cast<std::uint32_t>(more_raw);
        IndexValue(entry);
      } else {
        entry.kind = Kind::kRaw;
        entry.key = nullptr;
      }
    }
  }
  order_.swap(order);
  record.unparsed_sections = 0;
}

std::string Document::FormatEntry(const Entry& entry) const {
  if (entry.kind == Kind::kBlank) return line_end_;
  if (entry.kind == Kind::kHeader) return std::string(kHeader) + line_end_;
  if (entry.kind == Kind::kKey) return "[" + entry.key->name + "]" + line_end_;
  std::string out = entry.name.empty() ? std::string("@") : Quote(entry.name);
  out += '=';
  const Value& value = entry.value;
  if (value.type == kTypeSz) return out + Quote(value.data) + line_end_;
  if (value.type == kTypeDword && value.data.size() == 4) {
    std::uint32_t number = 0;
    for (int i = 3; i >= 0; --i)
      number = (number << 8) | static_cast<unsigned char>(value.data[static_cast<std::size_t>(i)]);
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
  out.reserve(text_.size() + 256);
  for (const Entry* entry : order_) {
    if (entry->raw_size != 0) {
      out.append(text_, entry->raw_begin, entry->raw_size);
    } else {
      out += FormatEntry(*entry);
    }
  }
  return out;
}

bool Document::KeyExists(std::string_view key) const { return FindRecord(key) != nullptr; }

const Value* Document::FindValue(std::string_view key, std::string_view name) {
  KeyRecord* record = FindRecord(key);
  if (record == nullptr) return nullptr;
  Materialize(*record);
  const Entry* entry = FindEntry(record, name);
  return entry == nullptr ? nullptr : &entry->value;
}

bool Document::CreateKey(std::string_view key) {
  if (const KeyRecord* record = FindRecord(key); record != nullptr && record->has_section) return false;
  KeyRecord& record = RecordFor(key);
  if (record.name != key) {
    // Known so far only as a subkey's parent: its first section spells it as asked.
    keys_.erase(record.name);
    record.name.assign(key);
    keys_.emplace(record.name, &record);
  }
  if (order_.empty()) Append(Kind::kHeader);
  if (!EndsInBlankLine(*order_.back())) Append(Kind::kBlank);
  Entry& section = Append(Kind::kKey);
  section.key = &record;
  record.has_section = true;
  record.last_section = &section;
  modified_ = true;
  return true;
}

void Document::SetValue(std::string_view key, std::string_view name, const Value& value) {
  if (KeyRecord* found = FindRecord(key); found != nullptr) {
    Materialize(*found);
    if (Entry* existing = FindEntry(found, name); existing != nullptr) {
      Entry& entry = *existing;
      if (entry.value == value) return;  // keep the engineer's spelling of an unchanged value
      entry.value = value;
      entry.raw_size = 0;
      modified_ = true;
      return;
    }
  }
  CreateKey(key);
  KeyRecord& record = *keys_.find(key)->second;
  Materialize(record);
  // New values go after the last value of the key's last section.
  std::size_t section = order_.size() - 1;
  while (order_[section] != record.last_section) --section;
  std::size_t after = section;
  for (std::size_t i = section + 1; i < order_.size() && order_[i]->kind != Kind::kKey; ++i) {
    if (order_[i]->kind == Kind::kValue) after = i;
  }
  Entry& entry = NewEntry();
  entry.kind = Kind::kValue;
  entry.key = &record;
  entry.name.assign(name);
  entry.value = value;
  order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(after + 1), &entry);
  IndexValue(entry);
  modified_ = true;
}

}  // namespace dispkit::registry
