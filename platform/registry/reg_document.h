// A registry file in the registry editor's REGEDIT4 export format, parsed so that edits keep the rest as written.
// SPDX-License-Identifier: MIT
//
// The file stays the engineer's: comments, blank lines, other roots and the layout
// of untouched values are written back byte for byte; only a value that changes
// (or a key or value that is added) is written in the canonical form.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

// Hash and equality of key and value names, which compare without regard to ASCII case.
struct FoldedHash {
  std::size_t operator()(std::string_view text) const;
};
struct FoldedEqual {
  bool operator()(std::string_view a, std::string_view b) const;
};

class Document {
 public:
  Document() = default;
  // Entries point at each other and at their keys: a document moves, it is not copied.
  Document(Document&&) = default;
  Document& operator=(Document&&) = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Replaces the content with `text`, a registry file's bytes from anywhere: nothing else is
  // read, so a fuzz target can hand it any buffer. On failure the document is left empty.
  std::optional<ParseFailure> Parse(std::string text);
  std::optional<ParseFailure> Parse(std::string_view text) { return Parse(std::string(text)); }
  std::string Serialize() const;

  // Keys are full paths such as "HKEY_LOCAL_MACHINE\Drivers\Display\Kavro", compared
  // without regard to ASCII case. A key exists when it has a section or a subkey has one.
  bool KeyExists(std::string_view key) const;
  // The value as the last definition in the file gives it; "" names the default value (@).
  // Takes the key's sections apart on first use, hence not const.
  const Value* FindValue(std::string_view key, std::string_view name);
  // Adds a section for `key` at the end when it has none. True when one was added.
  bool CreateKey(std::string_view key);
  void SetValue(std::string_view key, std::string_view name, const Value& value);

  // Whether CreateKey or SetValue changed the content since the parse or ClearModified.
  bool Modified() const { return modified_; }
  void ClearModified() { modified_ = false; }

 private:
  // kBlank and kHeader are lines the document adds itself; the others come from the file
  // (or from a call, for a key or value that has no text yet). A kUnparsedSection is a whole
  // section (its key line and the lines up to the next key line) not yet taken apart.
  enum class Kind : std::uint8_t { kRaw, kKey, kValue, kBlank, kHeader, kUnparsedSection };
  struct Entry;
  struct KeyRecord {
    std::string name;  // as its first section spells it: stored once for all its values
    bool has_section = false;
    int unparsed_sections = 0;
    Entry* last_section = nullptr;  // once taken apart
  };
  struct Entry {
    Kind kind = Kind::kRaw;
    // The lines as read, with their line ends, in text_; raw_size 0 once rewritten.
    std::uint32_t raw_begin = 0;
    std::uint32_t raw_size = 0;
    KeyRecord* key = nullptr;  // kKey and kValue
    std::string name;          // kValue
    Value value;               // kValue
  };
  // The index of values: open addressing over a power-of-two table, each slot the hash of
  // key and name and the value's last definition. Flat, so that indexing 20,000 values
  // costs about one cache miss each rather than a node allocation and a chain walk.
  struct ValueSlot {
    std::uint64_t hash = 0;
    Entry* entry = nullptr;  // null: free
  };

  void Clear();
  // The record of `key`, made when there is none; `key` also marks each of its parents as existing.
  KeyRecord& RecordFor(std::string_view key);
  KeyRecord* FindRecord(std::string_view key) const;
  // Takes the key's unparsed sections apart into key, value and raw entries, and indexes its values.
  void Materialize(KeyRecord& record);
  Entry& NewEntry();
  Entry& Append(Kind kind);
  static std::uint64_t ValueHash(const KeyRecord* key, std::string_view name);
  // The slot of the value, or the free slot where it would go; the table is not empty.
  std::size_t SlotOf(const KeyRecord* key, std::string_view name, std::uint64_t hash) const;
  Entry* FindEntry(const KeyRecord* key, std::string_view name) const;
  // Room for `values` values without growing.
  void ReserveValues(std::size_t values);
  void IndexValue(Entry& entry);
  // Whether the entry's last line is blank (a new section then needs no blank line before it).
  bool EndsInBlankLine(const Entry& entry) const;
  std::string FormatEntry(const Entry& entry) const;

  std::string text_;  // the file as parsed (without a byte order mark)
  // The entries, in chunks that never move (the indexes point at them), each twice the last.
  std::vector<std::unique_ptr<Entry[]>> chunks_;
  std::size_t chunk_size_ = 0;
  std::size_t chunk_used_ = 0;
  std::vector<Entry*> order_;  // the entries in file order
  std::deque<KeyRecord> records_;
  // Every key with a section and each of its parents; the names point into the records.
  std::unordered_map<std::string_view, KeyRecord*, FoldedHash, FoldedEqual> keys_;
  std::vector<ValueSlot> value_slots_;
  std::size_t value_count_ = 0;
  std::string line_end_ = "\n";
  bool modified_ = false;
};

}  // namespace dispkit::registry
