// libFuzzer target: a snapshot file's text through the reader and restore's checks onto a board.
// SPDX-License-Identifier: MIT
//
// The reader must refuse the text in one line naming the file, or read it; restore must then
// refuse it in one line and leave the board as it was, or put it back. A board restored so
// holds a snapshot that reads back as taken.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "board/board_snapshot.h"
#include "board/virtual_board.h"

namespace {

using namespace dispkit::board;

constexpr const char* kName = "fuzz.snapshot";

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
  // The image's file as made; its mapping sees the bytes at once.
  void Reset() const {
    const int fd = open((dir + "/board/board.img").c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || pwrite(fd, made_bytes.data(), made_bytes.size(), 0) != static_cast<ssize_t>(made_bytes.size()))
      std::abort();
    close(fd);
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
