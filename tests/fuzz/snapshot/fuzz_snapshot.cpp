// libFuzzer target: a snapshot file's text through the reader and restore's checks onto a board.
// SPDX-License-Identifier: MIT
//
// The reader must refuse the text in one line naming the file, or read it; restore must then
// refuse it in one line and leave the board as it was, or put it back. A board restored so
// holds a snapshot that reads back as taken.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "board/board_snapshot.h"
#include "board/virtual_board.h"

namespace {

using namespace dispkit::board;

constexpr const char* kName = "fuzz.snapshot";
constexpr std::size_t kPage = 4096;

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "broken: %s\n", what);
  __builtin_trap();
}

bool OneLineNaming(const std::string& error) {
  return error.rfind(kName, 0) == 0 && error.find('\n') == std::string::npos;
}

struct Board {
  std::string dir;
  BoardImage image;
  Snapshot pristine;
  std::string made_bytes;  // board.img as made, put back under the mapping before each input

  Board() {
    std::string made = (std::filesystem::temp_directory_path() / "dispkit-snapshot-fuzz-XXXXXX").string();
    if (mkdtemp(made.data()) == nullptr) std::abort();
    dir = made;
    std::string error;
    if (!InitBoard(dir + "/board", Profile::kFamily0, false, error) || !image.Open(dir + "/board", error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::abort();
    }
    pristine = TakeSnapshot(image);
    std::ifstream in(dir + "/board/board.img", std::ios::binary);
    made_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The image as made, put back through its mapping: only the pages an input changed are
  // written, as most inputs change none.
  void Reset() const {
    auto* mapped = reinterpret_cast<char*>(image.State());
    for (std::size_t at = 0; at < made_bytes.size(); at += kPage) {
      const std::size_t length = std::min(kPage, made_bytes.size() - at);
      if (std::memcmp(mapped + at, made_bytes.data() + at, length) != 0) {
        std::memcpy(mapped + at, made_bytes.data() + at, length);
      }
    }
  }
  ~Board() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

Board& TheBoard() {
  static Board board;
  return board;
}

bool SameEntries(const Snapshot& a, const Snapshot& b) {
  return CompareSnapshots(a, b).empty() && a.size() == b.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Board& board = TheBoard();
  std::string error;
  board.Reset();
  const std::string text(reinterpret_cast<const char*>(data), size);
  Snapshot snapshot;
  if (!ParseSnapshot(text, kName, snapshot, error)) {
    if (!OneLineNaming(error)) Broken("a reading refused without one line naming the file");
    return 0;
  }
  if (!RestoreSnapshot(board.image, snapshot, kName, error)) {
    if (!OneLineNaming(error)) Broken("a restore refused without one line naming the file");
    if (!SameEntries(TakeSnapshot(board.image), board.pristine)) Broken("a refused restore changed the board");
    return 0;
  }
  const Snapshot restored = TakeSnapshot(board.image);
  Snapshot read_back;
  if (!ParseSnapshot(FormatSnapshot(restored), kName, read_back, error) || !SameEntries(read_back, restored))
    Broken("a restored board's snapshot does not read back");
  return 0;
}
