// The replay backend behind the platform calls: answers from the trace, the run stopped at the first event that differs.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/backend.h"
#include "platform/ce.h"
#include "platform/registry_store.h"
#include "platform/replay/replay_backend.h"
#include "platform/resources.h"
#include "platform/trace.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace dispkit::replay {
namespace {

using test_support::ReadWholeFile;
using test_support::WriteWholeFile;
using ::testing::ElementsAre;

class ReplayBackendTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(temp.path().empty()); }
  void TearDown() override {
    // Cleaned up here unless a case ended the replay itself.
    if (InstalledPortBackend() == &kReplayBackend) {
      InstallPortBackend(nullptr);
      kReplayBackend.cleanup();
    }
    TraceClose();
  }

  // Sets the replay up on `events` (after the start of a run of "probe") and installs it;
  // the replayed run's events are kept in memory.
  void Replay(const std::string& events) {
    WriteWholeFile(trace, "backend virtual board\nprogram probe\n" + events);
    BackendConfig config;
    config.board_dir = board;
    config.program = "probe";
    config.argument = trace;
    BackendRefusal refusal;
    RegistryUseFile(board + "/registry.reg");
    ASSERT_TRUE(kReplayBackend.setup(config, refusal)) << refusal.reason;
    InstallPortBackend(&kReplayBackend);
    TraceOpenMemory();
    TraceEvent("program probe");
  }
  // The end of the program: the launcher takes the backend down.
  void End() {
    InstallPortBackend(nullptr);
    kReplayBackend.cleanup();
  }

  test_support::TempDir temp{"dispkit-replay"};
  std::string trace = temp.path() + "/run.trace";
  std::string board = temp.path() + "/board";
};

// Reads get the recorded values (not what any board holds); writes are checked, then dropped.
TEST_F(ReplayBackendTest, ReadsAnswerFromTheTraceAndTheRunIsTracedAgainAsRecorded) {
  Replay("out8 3d4 11\nin8 3d5 21\nin8 5000 1 *3\nin32 cfc 12341023\nout32 cf8 80000800\nsleep 50\n");
  WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x3d4), 0x11);
  EXPECT_EQ(READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x3d5)), 0x21);
  for (int status = 0; status < 3; ++status) EXPECT_EQ(READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x5000)), 0x01);
  EXPECT_EQ(READ_PORT_ULONG(reinterpret_cast<PULONG>(0xcfc)), 0x12341023u);
  WRITE_PORT_ULONG(reinterpret_cast<PULONG>(0xcf8), 0x80000800u);
  // Not waited: a recorded hour would stop this test at its time limit.
  Sleep(50);
  End();
  EXPECT_THAT(TraceTakeLines(), ElementsAre("program probe", "out8 3d4 11", "in8 3d5 21", "in8 5000 1 *3",
                                            "in32 cfc 12341023", "out32 cf8 80000800", "sleep 50"));
  EXPECT_FALSE(std::filesystem::exists(board)) << "a replay creates no board";
}

TEST_F(ReplayBackendTest, SleepsAreCheckedButNotWaited) {
  Replay("sleep 3600000\n");
  Sleep(3600000);
  End();
  EXPECT_THAT(TraceTakeLines(), ElementsAre("program probe", "sleep 3600000"));
}

// Bus data: the recorded count and bytes, whatever any board holds; the rest of the buffer
// is left as the program had it.
TEST_F(ReplayBackendTest, BusDataGivesTheRecordedBytes) {
  Replay("busdata 4 0 8 0 100 4 2310307c\nbusdata 4 1 0 0 100 0\n");
  unsigned char config[256] = {};
  EXPECT_EQ(HalGetBusDataByOffset(PCIConfiguration, 0, 8, config, 0, sizeof config), 4u);
  EXPECT_THAT(std::vector<unsigned char>(config, config + 5), ElementsAre(0x23, 0x10, 0x30, 0x7c, 0));
  EXPECT_EQ(HalGetBusDataByOffset(PCIConfiguration, 1, 0, config, 0, sizeof config), 0u);
  End();
  EXPECT_THAT(TraceTakeLines(),
              ElementsAre("program probe", "busdata 4 0 8 0 100 4 2310307c", "busdata 4 1 0 0 100 0"));
}

// Escapes: the driver's result and the output words from the trace; a mapping: plain memory
// to store into.
TEST_F(ReplayBackendTest, EscapesAndMappingsAnswerAsRecorded) {
  Replay(
      "escape 1 4b,2,0 -> 2a ok\nescape 2 4a,2,c9 -> 2a fail -1\nescape 3  -> 11,22 ok 2\n"
      "virtualcopy fd000000 20000 ok\nvirtualcopy 10000 1000 fail\n");
  HDC screen = GetDC(nullptr);
  std::uint32_t request[3] = {0x4b, 2, 0};
  std::uint32_t answer = 0;
  EXPECT_EQ(ExtEscape(screen, 1, sizeof request, reinterpret_cast<LPCSTR>(request), sizeof answer,
                      reinterpret_cast<LPSTR>(&answer)),
            1);
  EXPECT_EQ(answer, 0x2au);
  std::uint32_t record[3] = {0x4a, 2, 0xc9};
  EXPECT_EQ(ExtEscape(screen, 2, sizeof record, reinterpret_cast<LPCSTR>(record), sizeof answer,
                      reinterpret_cast<LPSTR>(&answer)),
            -1);
  std::uint32_t answers[2] = {};
  EXPECT_EQ(ExtEscape(screen, 3, 0, nullptr, sizeof answers, reinterpret_cast<LPSTR>(answers)), 2);
  EXPECT_THAT(answers, ElementsAre(0x11u, 0x22u));

  void* window = VirtualAlloc(nullptr, 0x20000, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(VirtualCopy(window, reinterpret_cast<LPVOID>(0xfd000000u >> 8), 0x20000,
                          PAGE_READWRITE | PAGE_NOCACHE | PAGE_PHYSICAL));
  auto* dwords = static_cast<volatile std::uint32_t*>(window);
  EXPECT_EQ(dwords[0x40], 0u);
  dwords[0x40] = 0x12345678u;  // stored into memory nobody keeps
  EXPECT_EQ(dwords[0x40], 0x12345678u);
  void* other = VirtualAlloc(nullptr, 0x1000, MEM_RESERVE, PAGE_NOACCESS);
  EXPECT_FALSE(VirtualCopy(other, reinterpret_cast<LPVOID>(0x100u), 0x1000, PAGE_READWRITE | PAGE_PHYSICAL));
  End();
  EXPECT_THAT(TraceTakeLines(),
              ElementsAre("program probe", "escape 1 4b,2,0 -> 2a ok", "escape 2 4a,2,c9 -> 2a fail -1",
                          "escape 3  -> 11,22 ok 2", "virtualcopy fd000000 20000 ok", "virtualcopy 10000 1000 fail"));
}

// A dialog program of the kind the tools are: it reads the register at 0x3d5 and shows it in
// hexadecimal, with a box for bit 0 and a label whose text holds quotes and line ends.
// g_shown_offset builds it wrong: it shows another value than the one it read.
const DLGITEMTEMPLATE kProbeItems[] = {
    {L"static", L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 40, 8, 1022},
    {L"button", L"Bit0", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 0, 0, 10, 40, 10, 1007},
    {L"static", L"", WS_CHILD | WS_VISIBLE, 0, 0, 20, 40, 8, 1040},
};
const DLGTEMPLATE kProbeDialog = {WS_POPUP, 0, 0, 0, 100, 40, L"Probe", 0, L"", kProbeItems, 3};
unsigned g_shown_offset = 0;

BOOL CALLBACK ShowRegister(HWND dialog, UINT message, WPARAM, LPARAM) {
  if (message != WM_INITDIALOG) return FALSE;
  const unsigned value = READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x3d5)) + g_shown_offset;
  wchar_t text[16];
  std::swprintf(text, 16, L"0x%x", value);
  SetDlgItemTextW(dialog, 1022, text);
  SendDlgItemMessageW(dialog, 1007, BM_SETCHECK, value & 1, 0);
  SetDlgItemTextW(dialog, 1040, L"say \"hi\"\\\r\n\x01");
  EndDialog(dialog, 0);
  return FALSE;
}

void RunProbeDialog() { DialogBoxIndirectParamW(nullptr, &kProbeDialog, nullptr, ShowRegister, 0); }

constexpr const char* kProbeShowed28 =
    "in8 3d5 28\ntext 1022 \"0x28\"\ncheck 1007 0\ntext 1040 \"say \\\"hi\\\"\\\\\\r\\n\\x01\"\n";

// What the dialog shows replays clean and is traced again as recorded, its quoted text included.
TEST_F(ReplayBackendTest, ShownTextsAndChecksAreMetAndTracedAgain) {
  Replay(kProbeShowed28);
  RunProbeDialog();
  End();
  EXPECT_THAT(TraceTakeLines(), ElementsAre("program probe", "in8 3d5 28", "text 1022 \"0x28\"", "check 1007 0",
                                            "text 1040 \"say \\\"hi\\\"\\\\\\r\\n\\x01\""));
}

// The replayed program's registry is its own: a new board's, or a copy of the one named by
// DISPKIT_REPLAY_REGISTRY; its writes reach neither, and it is gone at the end.
TEST_F(ReplayBackendTest, RegistryIsOwnAndLeavesEveryFileAlone) {
  std::filesystem::create_directories(board);
  WriteWholeFile(board + "/registry.reg",
                 "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Drivers\\Display\\Kavro]\n\"Window1H\"=dword:00000007\n");
  const std::string fresh = temp.path() + "/fresh.reg", saved = temp.path() + "/saved.reg";
  std::string error;
  ASSERT_TRUE(RegistryCreateDefault(fresh, false, error)) << error;
  WriteWholeFile(saved, "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Drivers\\Display\\Kavro]\n\"Window1H\"=dword:00000003\n");
  const std::string board_before = ReadWholeFile(board + "/registry.reg");

  for (const bool from_saved : {false, true}) {
    SCOPED_TRACE(from_saved ? "DISPKIT_REPLAY_REGISTRY" : "a new board's");
    if (from_saved) setenv("DISPKIT_REPLAY_REGISTRY", saved.c_str(), 1);
    Replay("reg create HKLM\\Drivers\\Display\\Kavro ok\nreg set Window1H dword 5\nreg close\n");
    unsetenv("DISPKIT_REPLAY_REGISTRY");
    const std::string own = RegistryFile();
    EXPECT_EQ(ReadWholeFile(own), ReadWholeFile(from_saved ? saved : fresh)) << "the registry the run starts from";
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Drivers\\Display\\Kavro", 0, nullptr, 0, 0, nullptr, &key, &disposition),
        ERROR_SUCCESS);
    const DWORD five = 5;
    EXPECT_EQ(RegSetValueExW(key, L"Window1H", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&five), sizeof five),
              ERROR_SUCCESS);
    RegCloseKey(key);
    End();
    EXPECT_FALSE(std::filesystem::exists(own));
  }
  EXPECT_EQ(ReadWholeFile(board + "/registry.reg"), board_before);
  EXPECT_THAT(ReadWholeFile(saved), ::testing::HasSubstr("dword:00000003"));
}

TEST_F(ReplayBackendTest, RegistryToStartFromThatCannotBeReadIsRefused) {
  WriteWholeFile(trace, "backend virtual board\nprogram probe\n");
  setenv("DISPKIT_REPLAY_REGISTRY", (temp.path() + "/none.reg").c_str(), 1);
  BackendConfig config;
  config.program = "probe";
  config.argument = trace;
  BackendRefusal refusal;
  EXPECT_FALSE(kReplayBackend.setup(config, refusal));
  unsetenv("DISPKIT_REPLAY_REGISTRY");
  EXPECT_EQ(refusal.reason,
            "DISPKIT_REPLAY_REGISTRY: cannot copy " + temp.path() + "/none.reg: No such file or directory");
}

// The first event that differs ends the program: one line naming the trace line and both
// sides, exit 3. Reads, bus data, escapes and mappings are met before they answer.
struct DivergenceCase {
  const char* name;
  const char* events;
  void (*program)();
  const char* line;  // after "PATH:"
};

void TakeDown() {
  InstallPortBackend(nullptr);
  kReplayBackend.cleanup();
}

class ReplayDivergenceTest : public ReplayBackendTest, public ::testing::WithParamInterface<DivergenceCase> {
 protected:
  // Replays `events` to `program` in a child process: its exit code and the last line it wrote
  // on standard error.
  std::pair<int, std::string> Stop(const std::string& events, void (*program)()) {
    const std::string err_path = temp.path() + "/err";
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      Replay(events);
      program();
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::string err = ReadWholeFile(err_path);
    if (!err.empty() && err.back() == '\n') err.pop_back();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err.substr(err.rfind('\n') + 1)};
  }
};

TEST_P(ReplayDivergenceTest, StopsTheProgramWithOneLine) {
  const DivergenceCase& c = GetParam();
  const auto [code, line] = Stop(c.events, c.program);
  EXPECT_EQ(code, kReplayDivergedExitCode);
  EXPECT_EQ(line, "probe: " + trace + ":" + c.line);
}

std::uint32_t g_words[3] = {0x4b, 3, 0};
unsigned char g_config[256];

INSTANTIATE_TEST_SUITE_P(
    Events, ReplayDivergenceTest,
    ::testing::Values(
        DivergenceCase{"WriteOfAnotherValue", "out8 3d4 11\n",
                       [] { WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x3d4), 0x12); },
                       "3: the trace has out8 3d4 11, the program did out8 3d4 12"},
        DivergenceCase{"ReadWhereTheTraceWrites", "out8 3d4 11\n",
                       [] { READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x3d5)); },
                       "3: the trace has out8 3d4 11, the program did in8 3d5"},
        DivergenceCase{"ReadOfAnotherPort", "in8 3d5 21\n", [] { READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x3c5)); },
                       "3: the trace has in8 3d5 21, the program did in8 3c5"},
        DivergenceCase{"ReadOfAnotherWidth", "in8 cfc 1\n", [] { READ_PORT_ULONG(reinterpret_cast<PULONG>(0xcfc)); },
                       "3: the trace has in8 cfc 1, the program did in32 cfc"},
        DivergenceCase{"BusDataOfAnotherSlot", "busdata 4 0 8 0 100 2 ffff\n",
                       [] { HalGetBusDataByOffset(PCIConfiguration, 0, 9, g_config, 0, sizeof g_config); },
                       "3: the trace has busdata 4 0 8 0 100 2 ffff, the program did busdata 4 0 9 0 100"},
        DivergenceCase{"EscapeWithAnotherRequest", "escape 1 4b,2,0 -> 2a ok\n",
                       [] {
                         std::uint32_t answer = 0;
                         ExtEscape(GetDC(nullptr), 1, sizeof g_words, reinterpret_cast<LPCSTR>(g_words), sizeof answer,
                                   reinterpret_cast<LPSTR>(&answer));
                       },
                       "3: the trace has escape 1 4b,2,0 -> 2a ok, the program did escape 1 4b,3,0"},
        DivergenceCase{"MappingOfAnotherRange", "virtualcopy fd000000 20000 ok\n",
                       [] {
                         void* window = VirtualAlloc(nullptr, 0x20000, MEM_RESERVE, PAGE_NOACCESS);
                         VirtualCopy(window, reinterpret_cast<LPVOID>(0xfe000000u >> 8), 0x20000,
                                     PAGE_READWRITE | PAGE_PHYSICAL);
                       },
                       "3: the trace has virtualcopy fd000000 20000 ok, the program did virtualcopy fe000000 20000"},
        DivergenceCase{"SleepOfAnotherTime", "sleep 50\n", [] { Sleep(60); },
                       "3: the trace has sleep 50, the program did sleep 60"},
        // The program shows another value than the recorded one, or the recorded one was wrong.
        DivergenceCase{"ShownTextOfAProgramBuiltWrong", kProbeShowed28,
                       [] {
                         g_shown_offset = 1;
                         RunProbeDialog();
                       },
                       "4: the trace has text 1022 \"0x28\", the program showed \"0x29\""},
        DivergenceCase{"ShownCheckOfAnotherRecording", "in8 3d5 29\ntext 1022 \"0x29\"\ncheck 1007 0\n", RunProbeDialog,
                       "5: the trace has check 1007 0, the program showed 1"},
        DivergenceCase{"DebugLineOfAnotherText", "dbg ready\n", [] { NKDbgPrintfW(L"steady\r\n"); },
                       "3: the trace has dbg ready, the program did dbg steady"},
        DivergenceCase{"RunCutShort", "in8 5000 1 *3\nin8 5000 2\n",
                       [] {
                         READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x5000));
                         WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x5000), 0xff);
                       },
                       "3: the trace has in8 5000 1 (repeat 2 of 3), the program did out8 5000 ff"},
        // The end of either side.
        DivergenceCase{"ProgramGoesPastTheTrace", "", [] { WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x3d4), 0x11); },
                       "3: the trace has ended, the program did out8 3d4 11"},
        DivergenceCase{"ProgramEndsBeforeTheTrace", "out8 3d4 11\nout8 3d5 0\n",
                       [] {
                         WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x3d4), 0x11);
                         TakeDown();
                       },
                       "4: the trace has out8 3d5 0, the program ended"}),
    [](const ::testing::TestParamInfo<DivergenceCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace dispkit::replay
