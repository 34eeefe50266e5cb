// The trace writer: runs folded whatever made their lines, numbers as the trace shows them, the file as written.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/trace.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace dispkit {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr auto kIn8 = TracedPortAccess::kIn8;
constexpr auto kOut8 = TracedPortAccess::kOut8;
constexpr auto kIn32 = TracedPortAccess::kIn32;
constexpr auto kOut32 = TracedPortAccess::kOut32;

// One event: a port access as numbers, or a line of text.
struct Event {
  TracedPortAccess access = kIn8;
  std::uint16_t port = 0;
  std::uint32_t value = 0;
  const char* text = nullptr;
};
Event Port(TracedPortAccess access, std::uint16_t port, std::uint32_t value) { return {access, port, value, nullptr}; }
Event Text(const char* text) { return {kIn8, 0, 0, text}; }

void Record(const std::vector<Event>& events) {
  for (const Event& event : events) {
    if (event.text != nullptr) {
      TraceEvent(event.text);
    } else {
      TracePortAccess(event.access, event.port, event.value);
    }
  }
}

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override { TraceOpenMemory(); }
  void TearDown() override { TraceClose(); }
};

// A run is a run of equal lines, however each line came about: the output cannot tell.
TEST_F(TraceTest, RunsFoldByTheirTextAlone) {
  const struct {
    const char* what;
    std::vector<Event> events;
    std::vector<std::string> lines;
  } kCases[] = {
      {"a busy wait",
       {Port(kIn8, 0x5000, 1), Port(kIn8, 0x5000, 1), Port(kIn8, 0x5000, 1), Port(kIn8, 0x5000, 2)},
       {"in8 5000 1 *3", "in8 5000 2"}},
      {"same port and value, other access",
       {Port(kIn8, 0x3d5, 0x11), Port(kOut8, 0x3d5, 0x11), Port(kIn32, 0x3d5, 0x11)},
       {"in8 3d5 11", "out8 3d5 11", "in32 3d5 11"}},
      {"a text line that reads as the port line before it",
       {Port(kOut8, 0x3d4, 0x39), Text("out8 3d4 39"), Port(kOut8, 0x3d4, 0x39)},
       {"out8 3d4 39 *3"}},
      {"a port line that reads as the text line before it",
       {Text("in8 5000 ff"), Port(kIn8, 0x5000, 0xff), Port(kIn8, 0x5000, 0xff), Text("in8 5000 ff")},
       {"in8 5000 ff *4"}},
      {"text runs around a port line",
       {Text("sleep 50"), Text("sleep 50"), Port(kIn8, 0x5000, 0), Text("sleep 50")},
       {"sleep 50 *2", "in8 5000 0", "sleep 50"}},
      {"the widest numbers, and zero",
       {Port(kOut32, 0xffff, 0xffffffffu), Port(kIn32, 0xcfc, 0), Port(kIn32, 0, 0)},
       {"out32 ffff ffffffff", "in32 cfc 0", "in32 0 0"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Record(c.events);
    EXPECT_THAT(TraceTakeLines(), ElementsAreArray(c.lines));
  }
}

TEST_F(TraceTest, LongRunsCountInDecimal) {
  for (int i = 0; i < 65535; ++i) TracePortAccess(kIn8, 0x5000, 0xff);
  for (int i = 0; i < 10; ++i) TraceEvent("dbg same");
  EXPECT_THAT(TraceTakeLines(), ElementsAre("in8 5000 ff *65535", "dbg same *10"));
}

TEST_F(TraceTest, NothingIsRecordedOnceClosed) {
  TracePortAccess(kIn8, 0x5000, 1);
  TraceClose();
  TracePortAccess(kIn8, 0x5000, 1);
  TraceEvent("sleep 1");
  TraceOpenMemory();
  TracePortAccess(kIn8, 0x5000, 1);
  EXPECT_THAT(TraceTakeLines(), ElementsAre("in8 5000 1")) << "a run does not go on over a close";
}

TEST_F(TraceTest, FileHoldsEachLineWithItsLineEnd) {
  test_support::TempDir dir("dispkit-trace");
  ASSERT_FALSE(dir.path().empty());
  const std::string path = dir.path() + "/run.trace";
  test_support::WriteWholeFile(path, "backend virtual /b\n");
  std::string error;
  ASSERT_TRUE(TraceOpenFile(path, error)) << error;
  Record({Port(kOut8, 0x5000, 0xff), Port(kIn8, 0x5000, 1), Port(kIn8, 0x5000, 1), Text("sleep 50"),
          Port(kIn32, 0xcfc, 0x12341023)});
  const std::string so_far = "backend virtual /b\nout8 5000 ff\nin8 5000 1 *2\nsleep 50\nin32 cfc 12341023\n";
  TraceFlush();
  EXPECT_EQ(test_support::ReadWholeFile(path), so_far) << "appended; a flush writes the pending line too";
  TracePortAccess(kIn32, 0xcfc, 0x12341023);
  TracePortAccess(kIn32, 0xcfc, 0x12341023);
  TraceClose();
  EXPECT_EQ(test_support::ReadWholeFile(path), so_far + "in32 cfc 12341023 *2\n")
      << "a run starts afresh after a flush";
}

// A run that ends without its exit handlers or whose reader goes away, in a child of its own:
// how the child ended and what it said on standard error.
struct Ending {
  int status = 0;
  std::string err;
};
Ending InChild(const std::string& dir, void (*run)()) {
  const std::string err_path = dir + "/err";
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    run();
    _exit(0);
  }
  Ending ending;
  waitpid(child, &ending.status, 0);
  ending.err = test_support::ReadWholeFile(err_path);
  return ending;
}

class TraceEndingTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.path().empty()); }
  test_support::TempDir dir{"dispkit-trace"};
};

std::string g_trace_path;

// The lines held for the next block, and the pending run, are in the file when an abort
// ends the program, as they would be at its exit.
TEST_F(TraceEndingTest, AbortWritesTheHeldLinesFirst) {
  g_trace_path = dir.path() + "/run.trace";
  const Ending ending = InChild(dir.path(), [] {
    std::string error;
    if (!TraceOpenFile(g_trace_path, error)) _exit(9);
    TraceEvent("program probe");
    for (int i = 0; i < 3; ++i) TracePortAccess(kIn8, 0x5000, 1);
    TraceEvent("dbg last");
    TraceEvent("dbg last");
    std::abort();
  });
  EXPECT_TRUE(WIFSIGNALED(ending.status) && WTERMSIG(ending.status) == SIGABRT) << ending.status;
  EXPECT_EQ(test_support::ReadWholeFile(g_trace_path), "program probe\nin8 5000 1 *3\ndbg last *2\n");
}

// A trace into a pipe whose reader has gone ends with one line; the program goes on to its
// own exit status instead of dying of SIGPIPE.
TEST_F(TraceEndingTest, ReaderThatGoesAwayEndsTheTraceWithOneLine) {
  const Ending ending = InChild(dir.path(), [] {
    int ends[2];
    if (pipe(ends) != 0) _exit(9);
    const std::string path = "/dev/fd/" + std::to_string(ends[1]);
    std::string error;
    if (!TraceOpenFile(path, error)) _exit(9);  // opened while a reader is there
    close(ends[0]);
    TraceEvent("program probe");
    TraceFlush();
    TraceEvent("dbg after");
    TraceClose();
    _exit(7);
  });
  EXPECT_TRUE(WIFEXITED(ending.status) && WEXITSTATUS(ending.status) == 7) << ending.status;
  EXPECT_THAT(ending.err,
              ::testing::MatchesRegex("dispkit: trace file /dev/fd/[0-9]+: Broken pipe; the trace stops here\n"));
}

// Lines enough for a few dozen blocks, distinct and in runs, as a busy script traces them;
// `upto` of them recorded, and the file they make.
std::string RecordManyLines(int upto) {
  std::string expected;
  for (int i = 0; i < upto; ++i) {
    const std::string line = "text 1019 \"" + std::to_string(i) + "\"";
    TraceEvent(line);
    TracePortAccess(kOut8, 0x3c4, static_cast<std::uint32_t>(i % 7));
    TracePortAccess(kOut8, 0x3c4, static_cast<std::uint32_t>(i % 7));
    expected += line + "\nout8 3c4 " + TraceHex(static_cast<unsigned>(i % 7)) + " *2\n";
  }
  return expected;
}
constexpr int kManyLines = 100000;  // 3.5 MB: some fifty blocks

// However many blocks a run fills, the file holds them whole and in order, at the end and
// at a flush on the way, and the same again after a fatal signal.
TEST_F(TraceEndingTest, EveryBlockArrivesWholeAndInOrder) {
  g_trace_path = dir.path() + "/run.trace";
  std::string error;
  ASSERT_TRUE(TraceOpenFile(g_trace_path, error)) << error;
  const std::string first = RecordManyLines(kManyLines);
  TraceFlush();
  EXPECT_TRUE(test_support::ReadWholeFile(g_trace_path) == first) << "at the flush";
  TraceEvent("dbg after the flush");
  TraceClose();
  EXPECT_TRUE(test_support::ReadWholeFile(g_trace_path) == first + "dbg after the flush\n") << "at the close";

  std::remove(g_trace_path.c_str());
  const Ending ending = InChild(dir.path(), [] {
    std::string child_error;
    if (!TraceOpenFile(g_trace_path, child_error)) _exit(9);
    RecordManyLines(kManyLines);
    TraceEvent("dbg last");
    std::abort();
  });
  EXPECT_TRUE(WIFSIGNALED(ending.status) && WTERMSIG(ending.status) == SIGABRT) << ending.status;
  EXPECT_TRUE(test_support::ReadWholeFile(g_trace_path) == first + "dbg last\n") << "at an abort";
}

// A file that stops taking blocks on the way (here: the process's file size limit) ends the
// trace with one line, however many blocks were still to go; the program keeps its status.
TEST_F(TraceEndingTest, AFileThatStopsTakingBlocksIsSaidOnce) {
  g_trace_path = dir.path() + "/run.trace";
  const Ending ending = InChild(dir.path(), [] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1 << 20, 1 << 20};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(9);
    std::string error;
    if (!TraceOpenFile(g_trace_path, error)) _exit(9);
    RecordManyLines(kManyLines);
    TraceEvent("dbg after");
    TraceClose();
    _exit(7);
  });
  EXPECT_TRUE(WIFEXITED(ending.status) && WEXITSTATUS(ending.status) == 7) << ending.status;
  EXPECT_EQ(ending.err, "dispkit: trace file " + g_trace_path + ": File too large; the trace stops here\n");
  EXPECT_LE(test_support::ReadWholeFile(g_trace_path).size(), std::size_t{1} << 20);
}

TEST(TraceHexTest, LowerCaseWithoutPrefixOrPadding) {
  EXPECT_EQ(TraceHex(0), "0");
  EXPECT_EQ(TraceHex(0xABCDEF), "abcdef");
  EXPECT_EQ(TraceHex(0xFFFFFFFFFFFFFFFFull), "ffffffffffffffff");
}

}  // namespace
}  // namespace dispkit
