// The shared number rule, the register grid and the check that output reached its file.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/number_text.h"
#include "platform/output_check.h"
#include "platform/register_grid.h"
#include "platform/unique_fd.h"

namespace dispkit {
namespace {

struct NumberCase {
  const char* text;
  unsigned long long max;
  NumberStatus status;
  unsigned long long value;
};

// The C rule: 0x hex, a leading 0 octal, else decimal; nothing else is a number.
const NumberCase kNumberCases[] = {
    {"0", 0xFF, NumberStatus::kOk, 0},
    {"10", 0xFF, NumberStatus::kOk, 10},
    {"010", 0xFF, NumberStatus::kOk, 8},
    {"0x10", 0xFF, NumberStatus::kOk, 16},
    {"0XfF", 0xFF, NumberStatus::kOk, 255},
    {"00", 0xFF, NumberStatus::kOk, 0},
    {"0xffffffffffffffff", ~0ull, NumberStatus::kOk, ~0ull},
    // Not numbers: octal digits only after a leading 0, no sign, no blanks, no empty digits.
    {"08", 0xFF, NumberStatus::kNotANumber, 0},
    {"0x", 0xFF, NumberStatus::kNotANumber, 0},
    {"", 0xFF, NumberStatus::kNotANumber, 0},
    {"-1", 0xFF, NumberStatus::kNotANumber, 0},
    {"+1", 0xFF, NumberStatus::kNotANumber, 0},
    {" 1", 0xFF, NumberStatus::kNotANumber, 0},
    {"1 ", 0xFF, NumberStatus::kNotANumber, 0},
    {"12a", 0xFF, NumberStatus::kNotANumber, 0},
    {"0x1g", 0xFF, NumberStatus::kNotANumber, 0},
    {"0x1000000000000000000g", 0xFF, NumberStatus::kNotANumber, 0},
    // Out of range: past the caller's limit, or past 64 bits.
    {"256", 0xFF, NumberStatus::kOutOfRange, 0},
    {"0x100", 0xFF, NumberStatus::kOutOfRange, 0},
    {"0400", 0xFF, NumberStatus::kOutOfRange, 0},
    {"0x10000000000000000", ~0ull, NumberStatus::kOutOfRange, 0},
    {"99999999999999999999999", ~0ull, NumberStatus::kOutOfRange, 0},
};

TEST(NumberText, ReadsTheCRule) {
  for (const NumberCase& c : kNumberCases) {
    unsigned long long value = 12345;
    EXPECT_EQ(ParseCNumber(c.text, c.max, value), c.status) << '"' << c.text << '"';
    const unsigned long long expected = c.status == NumberStatus::kOk ? c.value : 12345u;  // a refusal leaves it
    EXPECT_EQ(value, expected) << c.text;
  }
}

TEST(NumberText, RefusalsNameTheWordAndTheForms) {
  EXPECT_EQ(DescribeNumberRefusal(NumberStatus::kNotANumber, "register", "08", 0xFF),
            "register '08' is not a number (decimal, 0x hexadecimal or 0 octal)");
  EXPECT_EQ(DescribeNumberRefusal(NumberStatus::kOutOfRange, "register", "0x100", 0xFF),
            "register 0x100 is out of range (0-0xff)");
}

TEST(RegisterGrid, PrintsAsI2cdump) {
  std::uint8_t registers[256] = {};
  registers[0x00] = 0x41;  // 'A'
  registers[0x01] = 0xFF;
  registers[0x02] = 0x07;
  registers[0xFF] = 0x7A;  // 'z'
  const std::string grid = FormatRegisterGrid(registers);
  EXPECT_EQ(grid.substr(0, grid.find('\n')), "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef");
  EXPECT_NE(grid.find("\n00: 41 ff 07 00 00 00 00 00 00 00 00 00 00 00 00 00    A.?.............\n"),
            std::string::npos);
  EXPECT_NE(grid.find("\nf0: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 7a    ...............z\n"),
            std::string::npos);
  EXPECT_EQ(std::count(grid.begin(), grid.end(), '\n'), 17);
}

// Runs FinishStandardOutput in a child whose standard output is `path`; its exit status and stderr.
std::pair<int, std::string> FinishInto(const char* path) {
  int err_pipe[2];
  if (pipe(err_pipe) != 0) return {-1, ""};
  const pid_t child = fork();
  if (child == 0) {
    if (!std::freopen(path, "w", stdout)) _exit(3);
    dup2(err_pipe[1], 2);
    std::printf("some output that must reach the file\n");
    _exit(FinishStandardOutput("probe") ? 0 : 1);
  }
  close(err_pipe[1]);
  std::string err;
  char buffer[256];
  for (ssize_t n; (n = read(err_pipe[0], buffer, sizeof buffer)) > 0;) err.append(buffer, static_cast<std::size_t>(n));
  close(err_pipe[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
}

TEST(OutputCheck, AFullFileIsAFailureOfOneLine) {
  const auto [code, err] = FinishInto("/dev/full");
  EXPECT_EQ(code, 1);
  EXPECT_EQ(err, "probe: write error on standard output: No space left on device\n");
}

TEST(OutputCheck, OutputThatArrivedIsSuccess) {
  const auto [code, err] = FinishInto("/dev/null");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace dispkit

namespace dispkit {
namespace {

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// The owner closes exactly once, whichever way it lets go.
TEST(UniqueFdTest, ClosesWhatItOwnsOnce) {
  int raw = -1;
  {
    const UniqueFd fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.Valid());
    raw = fd.Get();
  }
  EXPECT_FALSE(IsOpen(raw)) << "closed at the end of its scope";

  UniqueFd first(open("/dev/null", O_RDONLY | O_CLOEXEC));
  raw = first.Get();
  UniqueFd second = std::move(first);
  EXPECT_FALSE(first.Valid());
  EXPECT_EQ(second.Get(), raw);
  EXPECT_TRUE(second.Close());
  EXPECT_FALSE(IsOpen(raw));
  EXPECT_TRUE(second.Close()) << "closing nothing is no failure";

  UniqueFd kept(open("/dev/null", O_RDONLY | O_CLOEXEC));
  raw = kept.Release();
  EXPECT_TRUE(IsOpen(raw)) << "released: the caller owns it now";
  close(raw);
}

}  // namespace
}  // namespace dispkit
