// The registry store: value types and sizes, the REGEDIT4 file, refusal of a broken file, and several writers at once.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "platform/ce.h"
#include "platform/registry_store.h"
#include "platform/trace.h"
#include "reg_file.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace dispkit {
namespace {

using test_support::ReadWholeFile;
using test_support::WriteWholeFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const wchar_t* kDriverKey = L"Drivers\\Display\\Kavro";

std::vector<BYTE> Bytes(std::initializer_list<int> values) {
  std::vector<BYTE> bytes;
  for (const int v : values) bytes.push_back(static_cast<BYTE>(v));
  return bytes;
}

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.empty()) << "no temporary directory";
    path = dir + "/registry.reg";
    RegistryUseFile(path);
    TraceOpenMemory();
  }
  void TearDown() override { TraceClose(); }

  HKEY OpenDriverKey(REGSAM access = 0) {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDriverKey, 0, access, &key), ERROR_SUCCESS);
    return key;
  }
  HKEY CreateDriverKey() {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDriverKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    return key;
  }
  void CreateDefault() {
    std::string error;
    ASSERT_TRUE(RegistryCreateDefault(path, false, error)) << error;
  }

  test_support::TempDir temp{"dispkit-registry"};
  std::string dir = temp.path(), path;
};

TEST_F(RegistryTest, NewBoardHoldsTheDisplayDriverDefaults) {
  CreateDefault();
  HKEY key = OpenDriverKey();
  // The geometry zanrik reads and the modes tvpicture checks.
  const struct {
    const wchar_t* name;
    DWORD value;
  } kDwords[] = {{L"DisplayDevice", 2},   {L"StartupDisplayMode", 0}, {L"TVSignalMode", 0}, {L"Window1Width", 320},
                 {L"Window1Height", 240}, {L"Window1Left", 100},      {L"Window1Top", 50}};
  for (const auto& c : kDwords) {
    DWORD value = 0xDEAD, type = 0, size = 4;
    EXPECT_EQ(RegQueryValueExW(key, c.name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
    EXPECT_EQ(value, c.value) << "value " << c.name;
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  }
  BYTE config[24] = {};
  DWORD type = 0, size = sizeof config;
  EXPECT_EQ(RegQueryValueExW(key, L"TVConfig", nullptr, &type, config, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 24u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  for (int slot = 0; slot < 4; ++slot) {
    EXPECT_THAT(std::vector<BYTE>(config + 6 * slot, config + 6 * slot + 6), ElementsAre(0, 0, 0x7f, 0, 0, 3));
  }
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  std::string error;
  EXPECT_FALSE(RegistryCreateDefault(path, false, error)) << "an existing registry is kept";
  EXPECT_THAT(error, HasSubstr(path));
  EXPECT_TRUE(RegistryCreateDefault(path, true, error)) << error;
}

TEST_F(RegistryTest, ValueTypesRoundTripThroughTheFile) {
  DWORD disposition = 0;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDriverKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY)) << "missing file: the key is created";

  const DWORD minus_one = 0xFFFFFFFFu;
  std::vector<BYTE> long_binary(100);
  for (std::size_t i = 0; i < long_binary.size(); ++i) long_binary[i] = static_cast<BYTE>(i * 37);
  const std::wstring text = L"Gr\u00fc\u00dfe \"quoted\" back\\slash";
  const std::vector<BYTE> multi = Bytes({'a', 0, 'b', 0, 0});

  struct Case {
    const wchar_t* name;
    DWORD type;
    std::vector<BYTE> data;
  };
  const std::vector<Case> cases = {
      {L"Window1H", REG_DWORD,
       std::vector<BYTE>(reinterpret_cast<const BYTE*>(&minus_one), reinterpret_cast<const BYTE*>(&minus_one) + 4)},
      {L"TVConfig", REG_BINARY, Bytes({0x00, 0xff, 0x23, 0x06, 0x78, 0xa5, 0xff, 0x03, 1, 2, 3, 4})},
      {L"Empty", REG_BINARY, {}},
      {L"Long", REG_BINARY, long_binary},  // wraps over continuation lines
      {L"Title", REG_SZ,
       std::vector<BYTE>(reinterpret_cast<const BYTE*>(text.c_str()),
                         reinterpret_cast<const BYTE*>(text.c_str() + text.size() + 1))},
      {L"Other", 7, multi},
      {nullptr, REG_DWORD, Bytes({5, 0, 0, 0})},  // the default value, @
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RegSetValueExW(key, c.name, 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())), ERROR_SUCCESS);
  }
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  const std::string file = ReadWholeFile(path);
  EXPECT_THAT(file, HasSubstr("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Drivers\\Display\\Kavro]\n\"Window1H\"=dword:ffffffff\n"
                              "\"TVConfig\"=hex:00,ff,23,06,78,a5,ff,03,01,02,03,04\n\"Empty\"=hex:\n"));
  EXPECT_THAT(file, HasSubstr("\"Title\"=\"Gr\xc3\xbc\xc3\x9f"
                              "e \\\"quoted\\\" back\\\\slash\"\n"));
  EXPECT_THAT(file, HasSubstr("\"Other\"=hex(7):61,00,62,00,00\n@=dword:00000005\n"));

  key = OpenDriverKey();
  for (const Case& c : cases) {
    std::vector<BYTE> data(200, 0xAA);
    DWORD type = 0, size = static_cast<DWORD>(data.size());
    ASSERT_EQ(RegQueryValueExW(key, c.name, nullptr, &type, data.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    data.resize(size);
    EXPECT_EQ(data, c.data) << "value " << (c.name ? c.name : L"@");
  }
  RegCloseKey(key);
}

TEST_F(RegistryTest, QueryHonoursTheCallersSize) {
  CreateDefault();
  HKEY key = OpenDriverKey();
  const std::vector<BYTE> twelve = Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  ASSERT_EQ(RegSetValueExW(key, L"TVConfig", 0, REG_BINARY, twelve.data(), 12), ERROR_SUCCESS);

  // A short TVConfig fills the front of tvpicture's 24-byte copy and leaves the rest.
  BYTE copy[24];
  std::memset(copy, 0xEE, sizeof copy);
  DWORD type = REG_BINARY, size = 24;
  EXPECT_EQ(RegQueryValueExW(key, L"TVConfig", nullptr, &type, copy, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(std::vector<BYTE>(copy, copy + 12), twelve);
  EXPECT_EQ(std::vector<BYTE>(copy + 12, copy + 24), std::vector<BYTE>(12, 0xEE));

  // Too small a buffer: 234, the size needed, and the buffer as it was.
  BYTE small[8];
  std::memset(small, 0x5A, sizeof small);
  size = sizeof small;
  EXPECT_EQ(RegQueryValueExW(key, L"TVConfig", nullptr, &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(std::vector<BYTE>(small, small + 8), std::vector<BYTE>(8, 0x5A));

  // No buffer: the size alone.
  size = 0;
  EXPECT_EQ(RegQueryValueExW(key, L"TVConfig", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 12u);

  // zanrik passes on the size the previous query reported: 4 each time for dwords.
  DWORD value = 7;
  size = 4;
  EXPECT_EQ(RegQueryValueExW(key, L"Window1Top", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 50u);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(RegQueryValueExW(key, L"NoSuchValue", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(value, 50u);
  EXPECT_EQ(RegQueryValueExW(key, L"window1width", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS)
      << "names compare without case";
  RegCloseKey(key);
}

TEST_F(RegistryTest, KeysOpenCreateAndHandles) {
  HKEY key = reinterpret_cast<HKEY>(0x1234);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDriverKey, 0, 0, &key), ERROR_FILE_NOT_FOUND) << "no file yet";
  CreateDefault();
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Drivers\\Display\\Other", 0, 0, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"drivers\\DISPLAY\\kavro", 0, 1, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  // A parent that has no section of its own exists through its subkey; a relative open reaches the child.
  HKEY parent = nullptr, child = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Drivers", 0, 0, &parent), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyExW(parent, L"Display\\Kavro", 0, 0, &child), ERROR_SUCCESS);
  DWORD value = 0, size = 4;
  EXPECT_EQ(RegQueryValueExW(child, L"Window1Width", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 320u);
  RegCloseKey(child);
  RegCloseKey(parent);

  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDriverKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  RegCloseKey(key);

  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Drivers\\\\Display", 0, 0, &key), ERROR_INVALID_PARAMETER);

  // Closed, made-up and null handles are refused by every call.
  HKEY closed = OpenDriverKey();
  ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
  const DWORD one = 1;
  for (HKEY bad : {closed, static_cast<HKEY>(nullptr), reinterpret_cast<HKEY>(0x7777)}) {
    size = 4;
    EXPECT_EQ(RegQueryValueExW(bad, L"Window1Width", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegSetValueExW(bad, L"X", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(bad), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegOpenKeyExW(bad, L"Sub", 0, 0, &key), ERROR_INVALID_HANDLE);
  }
}

TEST_F(RegistryTest, TraceShowsEveryCall) {
  CreateDefault();
  HKEY key = OpenDriverKey();
  DWORD value = 0, size = 4;
  RegQueryValueExW(key, L"Window1Width", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
  RegQueryValueExW(key, L"Window1Bottom", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  key = CreateDriverKey();
  const DWORD minus_one = 0xFFFFFFFFu;
  RegSetValueExW(key, L"Window1H", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&minus_one), 4);
  const std::vector<BYTE> preset = Bytes({0x00, 0xff, 0x10});
  RegSetValueExW(key, L"TVConfig", 0, REG_BINARY, preset.data(), 3);
  RegCloseKey(key);
  EXPECT_THAT(TraceTakeLines(),
              ElementsAre("reg open HKLM\\Drivers\\Display\\Kavro ok", "reg query Window1Width ok 140",
                          "reg query Window1Bottom fail 2", "reg close", "reg create HKLM\\Drivers\\Display\\Kavro ok",
                          "reg set Window1H dword ffffffff", "reg set TVConfig binary 00ff10", "reg close"));
}

TEST_F(RegistryTest, HandEditedFileIsReadAndKeptByWrites) {
  const std::string edited =
      "REGEDIT4\n"
      "; window 1 tuned by hand on the bench\n"
      "[HKEY_LOCAL_MACHINE\\drivers\\display\\kavro]\n"
      "\"Window1Width\" = dword:1F4\n"
      "\"TVConfig\"=hex:01,02,03,\\\n"
      "    04,05\n"
      "\n"
      "[HKEY_CURRENT_USER\\Software\\Other]\n"
      "\"Kept\"=\"as written\"\n";
  WriteWholeFile(path, edited);
  HKEY key = OpenDriverKey();
  DWORD value = 0, size = 4;
  ASSERT_EQ(RegQueryValueExW(key, L"Window1Width", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 500u);
  BYTE config[24] = {};
  size = sizeof config;
  ASSERT_EQ(RegQueryValueExW(key, L"TVConfig", nullptr, nullptr, config, &size), ERROR_SUCCESS);
  EXPECT_THAT(std::vector<BYTE>(config, config + size), ElementsAre(1, 2, 3, 4, 5));

  // Setting a value already there with the same content leaves the file alone.
  value = 500;
  EXPECT_EQ(RegSetValueExW(key, L"Window1Width", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4),
            ERROR_SUCCESS);
  EXPECT_EQ(ReadWholeFile(path), edited);

  // A new value joins its key's section; comments, spelling and the other root stay.
  value = 3;
  EXPECT_EQ(RegSetValueExW(key, L"ManualTuneW1", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4),
            ERROR_SUCCESS);
  std::string expected = edited;
  const std::string last_value = "    04,05\n";
  expected.insert(expected.find(last_value) + last_value.size(), "\"ManualTuneW1\"=dword:00000003\n");
  EXPECT_EQ(ReadWholeFile(path), expected);
  RegCloseKey(key);
}

// Creating the root on a board without a registry file changes nothing, so nothing is written:
// an empty file in its place would fail every later call.
TEST_F(RegistryTest, CreatingOnlyTheRootWritesNoFile) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, nullptr, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDriverKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// A key in two sections, another key between them: the last definition answers and takes the
// change, a new value joins the key's last section, and every other byte stays.
TEST_F(RegistryTest, KeyInTwoSectionsAnswersAndChangesItsLastDefinition) {
  const std::string edited =
      "REGEDIT4\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\Drivers\\Display\\Kavro]\n"
      "\"Window1Top\"=dword:00000001\n"
      "\"Window1Left\"=dword:00000064\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\Drivers\\Other]\n"
      "\"Window1Top\"=dword:00000007\n"
      "; tuned on the bench\n"
      "[hkey_local_machine\\drivers\\display\\KAVRO]\n"
      "\"window1top\"=dword:00000002\n"
      "; end of the driver's values\n";
  WriteWholeFile(path, edited);
  HKEY key = OpenDriverKey();
  DWORD value = 0, size = 4;
  ASSERT_EQ(RegQueryValueExW(key, L"Window1Top", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 2u);
  size = 4;
  ASSERT_EQ(RegQueryValueExW(key, L"Window1Left", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 100u) << "a value of the first section";

  value = 3;
  ASSERT_EQ(RegSetValueExW(key, L"Window1Top", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, L"ManualTuneW1", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4),
            ERROR_SUCCESS);
  std::string expected = edited;
  expected.replace(expected.find("\"window1top\"=dword:00000002\n"), 28,
                   "\"window1top\"=dword:00000003\n\"ManualTuneW1\"=dword:00000003\n");
  EXPECT_EQ(ReadWholeFile(path), expected);
  RegCloseKey(key);
}

// Each of these is refused with its line number, and the file is never rewritten.
TEST_F(RegistryTest, BrokenFileFailsEveryCallAndStaysAsItWas) {
  using namespace std::string_literals;
  const struct {
    std::string text;
    int line;
  } kBroken[] = {
      {"[HKEY_LOCAL_MACHINE\\Drivers\\Display\\Kavro]\n\"A\"=dword:1\n", 1},  // no header
      {"REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Drivers\\Display\\Kavro]\n\"A\"=dword:123456789\n", 4},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\Drivers\\Display\\Kavro]\n\"A\"=hex:00,zz\n", 3},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\Drivers\\Display\\Kavro]\n\"A=dword:00000001\n", 3},
      {"REGEDIT4\n\"A\"=dword:00000001\n[HKEY_LOCAL_MACHINE\\Drivers\\Display\\Kavro]\n", 2},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\Drivers\\Display\\Kavro\n", 2},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\Drivers\\Display\\Kavro]\nWindow1Width=320\n", 3},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\Drivers\\Display\\Kavro]\n\"A\"=hex:00,\\\n", 3},
      // Control bytes outside quoted strings: a NUL in a key name would make the display
      // driver's key a root of its own, its values absent and the next write a duplicate key.
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\0\\Drivers\\Display\\Kavro]\n\"DisplayDevice\"=dword:2\n"s, 2},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\Drivers\\Display\\Kavro]\n\"A\"=dword:\0"
       "2\n"s,
       3},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\Drivers\\Display\\Kavro]\n; a comment \x01\n", 3},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\Drivers\\Display\\Kavro]\n\"A\"=hex:00,\\\n  01,\x1b\n", 4},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\Drivers\\Display\\Kavro]\x7f\n", 2},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\Drivers\\Display\\Kavro]\n\"A\"=\"x\"\r\"B\"=\"y\"\n", 3},
      {"\0REGEDIT4\n"s, 1},
  };
  for (const auto& c : kBroken) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    std::string error;
    ASSERT_TRUE(RegistryCreateDefault(path, true, error)) << error;
    HKEY opened = OpenDriverKey();  // opened while the file was still good
    WriteWholeFile(path, c.text);
    const std::string before = ReadWholeFile(path);

    ::testing::internal::CaptureStderr();
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDriverKey, 0, 0, &key), ERROR_BADDB);
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDriverKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_BADDB);
    const DWORD value = 1;
    EXPECT_EQ(RegSetValueExW(opened, L"Window1H", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_BADDB);
    DWORD out = 0, size = 4;
    EXPECT_EQ(RegQueryValueExW(opened, L"A", nullptr, nullptr, reinterpret_cast<BYTE*>(&out), &size), ERROR_BADDB);
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(RegCloseKey(opened), ERROR_SUCCESS);

    EXPECT_THAT(diagnostics, HasSubstr("registry " + path + ":" + std::to_string(c.line) + ": "));
    EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), '\n'), 1) << "one line, once: " << diagnostics;
    EXPECT_EQ(ReadWholeFile(path), before);
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));
  }
}

// Something other than a file in the registry's place is refused at once, never waited on.
TEST_F(RegistryTest, AFifoInTheRegistrysPlaceIsRefusedWithoutWaiting) {
  ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TraceClose();
    alarm(10);  // a call that waits for a writer to the FIFO ends here
    HKEY key = nullptr;
    const LONG opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDriverKey, 0, 0, &key);
    HKEY created = nullptr;
    const LONG made =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDriverKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr);
    _exit(opened == ERROR_ACCESS_DENIED && made == ERROR_ACCESS_DENIED ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the call waited on the FIFO";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(std::filesystem::is_fifo(path)) << "left as it is";
}

// Writer `writer` stores W<writer>_<i> = i * 16 + writer for i below `writes`, in a process of its own.
pid_t StartWriter(int writer, int writes) {
  const pid_t child = fork();
  if (child != 0) return child;
  TraceClose();
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDriverKey, 0, 0, &key) != ERROR_SUCCESS) _exit(10);
  for (int i = 0; i < writes; ++i) {
    const std::wstring name = L"W" + std::to_wstring(writer) + L"_" + std::to_wstring(i);
    const DWORD value = static_cast<DWORD>(i * 16 + writer);
    if (RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) != ERROR_SUCCESS)
      _exit(11);
  }
  _exit(RegCloseKey(key) == ERROR_SUCCESS ? 0 : 12);
}

// How many of the values of `writers` writers x `writes` hold what their writer stored.
int CountStoredValues(int writers, int writes) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDriverKey, 0, 0, &key) != ERROR_SUCCESS) return -1;
  int found = 0;
  for (int writer = 0; writer < writers; ++writer) {
    for (int i = 0; i < writes; ++i) {
      const std::wstring name = L"W" + std::to_wstring(writer) + L"_" + std::to_wstring(i);
      DWORD value = 0, size = 4;
      if (RegQueryValueExW(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) ==
              ERROR_SUCCESS &&
          value == static_cast<DWORD>(i * 16 + writer))
        ++found;
    }
  }
  RegCloseKey(key);
  return found;
}

void ExpectExitedWithZero(pid_t child) {
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Two programs storing values at the same time: every read-modify-write sees the other's result.
TEST_F(RegistryTest, TwoWritersLoseNoValue) {
  CreateDefault();
  constexpr int kWrites = 500;
  const pid_t children[] = {StartWriter(0, kWrites), StartWriter(1, kWrites)};
  for (const pid_t child : children) {
    ASSERT_GE(child, 0);
    ExpectExitedWithZero(child);
  }
  EXPECT_EQ(CountStoredValues(2, kWrites), 2 * kWrites);
}

// An engineer tidying the board directory deletes what looks like litter, over and over,
// while four programs store values: the writers still exclude each other.
TEST_F(RegistryTest, WritersLoseNoValueWhileLockFilesAreDeleted) {
  CreateDefault();
  constexpr int kWriters = 4, kWrites = 300;
  const pid_t deleter = fork();
  ASSERT_GE(deleter, 0);
  if (deleter == 0) {
    const std::string lock_file = path + ".lock";
    for (;;) unlink(lock_file.c_str());
  }
  std::vector<pid_t> writers(kWriters);
  for (int writer = 0; writer < kWriters; ++writer)
    writers[static_cast<std::size_t>(writer)] = StartWriter(writer, kWrites);
  for (const pid_t child : writers) {
    ASSERT_GE(child, 0);
    ExpectExitedWithZero(child);
  }
  kill(deleter, SIGKILL);
  waitpid(deleter, nullptr, 0);
  EXPECT_EQ(CountStoredValues(kWriters, kWrites), kWriters * kWrites);
}

// Two programs taking turns: each sees the other's last value at the very next call, although
// every write replaces the file by one of the same size, quickly enough to share a timestamp
// tick, and the file system hands the replaced file's inode number to the next one.
TEST_F(RegistryTest, TwoProgramsWritingInTurnSeeEachOthersLastValue) {
  CreateDefault();
  constexpr int kTurns = 200;
  int to_child[2], to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  // Each side writes its own value, passes the turn, and on its next turn checks the other's.
  auto take_turns = [](int me, int turn_in, int turn_out) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDriverKey, 0, 0, &key) != ERROR_SUCCESS) return 10;
    const wchar_t* mine = me == 0 ? L"TurnA" : L"TurnB";
    const wchar_t* theirs = me == 0 ? L"TurnB" : L"TurnA";
    char token = 0;
    for (int turn = 0; turn < kTurns; ++turn) {
      if (me == 1 || turn > 0) {
        if (read(turn_in, &token, 1) != 1) return 11;
        DWORD seen = 0, size = 4;
        const DWORD expected = static_cast<DWORD>(me == 0 ? turn - 1 : turn);
        if (RegQueryValueExW(key, theirs, nullptr, nullptr, reinterpret_cast<BYTE*>(&seen), &size) != ERROR_SUCCESS ||
            seen != expected) {
          std::fprintf(stderr, "turn %d: side %d saw %u, the other side had written %u\n", turn, me, seen, expected);
          return 12;
        }
      }
      const DWORD value = static_cast<DWORD>(turn);
      if (RegSetValueExW(key, mine, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4) != ERROR_SUCCESS) return 13;
      if (write(turn_out, "+", 1) != 1) return 14;
    }
    return RegCloseKey(key) == ERROR_SUCCESS ? 0 : 15;
  };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TraceClose();
    _exit(take_turns(1, to_child[0], to_parent[1]));
  }
  EXPECT_EQ(take_turns(0, to_parent[0], to_child[1]), 0);
  ExpectExitedWithZero(child);
  for (const int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) close(fd);
}

// The engineer's editor rewrites the file in place, twice in a moment, the same length each
// time: every call after a save answers from the saved file.
TEST_F(RegistryTest, QuickEditsInPlaceAreSeenAtOnce) {
  CreateDefault();
  const std::string base = ReadWholeFile(path);
  HKEY key = OpenDriverKey();
  for (int edit = 0; edit < 50; ++edit) {
    std::string edited = base;
    const std::string from = "\"Window1Left\"=dword:00000064";
    char to[64];
    std::snprintf(to, sizeof to, "\"Window1Left\"=dword:%08x", 0x100 + edit);
    edited.replace(edited.find(from), from.size(), to);
    WriteWholeFile(path, edited);
    DWORD value = 0, size = 4;
    ASSERT_EQ(RegQueryValueExW(key, L"Window1Left", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    ASSERT_EQ(value, static_cast<DWORD>(0x100 + edit)) << "edit " << edit;
  }
  RegCloseKey(key);
}

// What an engineer's tools do to the file besides changing its bytes: put its access and
// modification times back as `before` had them (touch -r, cp -p, rsync -t).
void PutTimesBack(const std::string& file, const struct stat& before) {
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << std::strerror(errno);
}

// A hand edit that leaves the modification time as it was is seen by the next program write,
// which keeps it: whether the edit keeps the length, replaces the file by another with the old
// times, reuses the inode number, or comes the moment after the program kept its parse.
TEST_F(RegistryTest, HandEditsKeepingTheModificationTimeSurviveTheNextWrite) {
  CreateDefault();
  const std::string base = ReadWholeFile(path);
  const std::string kLine = "\"Window1Left\"=dword:00000064";
  enum class Change { kInPlace, kRenamedOver, kDeletedAndWrittenAgain };
  const struct {
    const char* what;
    Change change;
    const char* edited_line;
    bool program_wrote_last;  // the kept parse is the program's own write, not a read
    bool a_while_later;       // the edit comes well after any timestamp tick of the parse
  } kCases[] = {
      // An edit in place that changes the length and one that keeps it.
      {"in place, another length", Change::kInPlace, "\"Window1Left\"=dword:c8", false, true},
      {"in place, the same length", Change::kInPlace, "\"Window1Left\"=dword:000000c8", false, true},
      {"in place, the same length, after a write", Change::kInPlace, "\"Window1Left\"=dword:000000c8", true, true},
      // A new file with the old times: by rename (a new inode), or where the old one was deleted,
      // whose inode number the file system hands out again.
      {"a copy with its times renamed over", Change::kRenamedOver, "\"Window1Left\"=dword:000000c8", false, true},
      {"deleted and written again with its times", Change::kDeletedAndWrittenAgain, "\"Window1Left\"=dword:000000c8",
       false, true},
      // Within the clock tick of the moment the parse was kept.
      {"in place, at once after a read", Change::kInPlace, "\"Window1Left\"=dword:000000c8", false, false},
      {"in place, at once after a write", Change::kInPlace, "\"Window1Left\"=dword:000000c8", true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    WriteWholeFile(path, base);
    const timespec hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), hour_ago, 0), 0);
    HKEY key = OpenDriverKey();
    if (c.program_wrote_last) {
      const DWORD top = 0x33;
      ASSERT_EQ(RegSetValueExW(key, L"Window1Top", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&top), 4),
                ERROR_SUCCESS);
    }
    if (c.a_while_later) usleep(static_cast<useconds_t>(2 * registry::kSettleNs / 1000));
    DWORD value = 0, size = 4;
    ASSERT_EQ(RegQueryValueExW(key, L"Window1Left", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    ASSERT_EQ(value, 0x64u);

    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    std::string edited = ReadWholeFile(path);
    edited.replace(edited.find(kLine), kLine.size(), c.edited_line);
    switch (c.change) {
      case Change::kInPlace:
        WriteWholeFile(path, edited);
        PutTimesBack(path, before);
        break;
      case Change::kRenamedOver: {
        const std::string copy = dir + "/registry.reg.copy";
        WriteWholeFile(copy, edited);
        PutTimesBack(copy, before);
        ASSERT_EQ(rename(copy.c_str(), path.c_str()), 0);
        break;
      }
      case Change::kDeletedAndWrittenAgain:
        ASSERT_EQ(unlink(path.c_str()), 0);
        WriteWholeFile(path, edited);
        PutTimesBack(path, before);
        break;
    }

    const DWORD height = 0x99;
    ASSERT_EQ(RegSetValueExW(key, L"Window1Height", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&height), 4),
              ERROR_SUCCESS);
    const std::string stored = ReadWholeFile(path);
    EXPECT_THAT(stored, HasSubstr(c.edited_line));
    EXPECT_THAT(stored, HasSubstr("\"Window1Height\"=dword:00000099"));
    ASSERT_EQ(RegQueryValueExW(key, L"Window1Left", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 0xC8u);
    RegCloseKey(key);
  }
}

// The one stat that stands in for a read: every change another process can make shows in it,
// and a change time too close to the moment the bytes were known, where a second change in
// the same clock tick would leave it as it was, has the bytes read again.
TEST(RegistryStatTest, OneStatShowsEveryChangeOrCallsForARead) {
  // Kept: a file last changed at 2000 s, whose bytes were known one second later.
  struct Stats {
    struct stat kept {};
    struct stat current {};
    timespec known_at{};
  };
  const struct {
    const char* what;
    void (*change)(Stats&);
    bool same_bytes;
  } kCases[] = {
      {"nothing changed since long before", [](Stats&) {}, true},
      // Whatever leaves the others as they were.
      {"another change time", [](Stats& s) { s.current.st_ctim.tv_nsec += 1; }, false},
      {"another modification time", [](Stats& s) { s.current.st_mtim.tv_nsec += 1; }, false},
      {"another size", [](Stats& s) { s.current.st_size += 1; }, false},
      {"another inode", [](Stats& s) { s.current.st_ino += 1; }, false},
      {"another device", [](Stats& s) { s.current.st_dev += 1; }, false},
      // The change time as kept, but too recent to rule out a second change in its tick.
      {"changed 10 ms before",
       [](Stats& s) {
         s.known_at = {2000, 10'000'007};
       },
       false},
      {"changed 60 ms before",
       [](Stats& s) {
         s.known_at = {2000, 60'000'007};
       },
       true},
      {"changed after, by another clock",
       [](Stats& s) {
         s.known_at = {1999, 7};
       },
       false},
      {"whole seconds, changed 1 s before",
       [](Stats& s) {
         s.kept.st_ctim = s.current.st_ctim = {2000, 0};
       },
       false},
      {"whole seconds, changed 3 s before",
       [](Stats& s) {
         s.kept.st_ctim = s.current.st_ctim = {2000, 0};
         s.known_at = {2003, 0};
       },
       true},
  };
  for (const auto& c : kCases) {
    Stats s;
    s.kept.st_dev = 1;
    s.kept.st_ino = 2;
    s.kept.st_size = 100;
    s.kept.st_mtim = {1000, 5};
    s.kept.st_ctim = {2000, 7};
    s.current = s.kept;
    s.known_at = {2001, 7};
    c.change(s);
    EXPECT_EQ(registry::StatShowsSameBytes(s.kept, s.known_at, s.current), c.same_bytes) << c.what;
  }
}

// A value whose bytes all follow from its first four: a torn write cannot look whole.
std::vector<BYTE> Blob(std::uint32_t n) {
  std::vector<BYTE> blob(16 + n % 300);
  std::memcpy(blob.data(), &n, 4);
  for (std::size_t i = 4; i < blob.size(); ++i) blob[i] = static_cast<BYTE>(n * 31 + i);
  return blob;
}

bool ReadBlob(std::uint32_t& n) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDriverKey, 0, 0, &key) != ERROR_SUCCESS) return false;
  std::vector<BYTE> data(400);
  DWORD size = static_cast<DWORD>(data.size());
  const LONG result = RegQueryValueExW(key, L"Blob", nullptr, nullptr, data.data(), &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS || size < 4) return false;
  data.resize(size);
  std::memcpy(&n, data.data(), 4);
  return data == Blob(n);
}

TEST_F(RegistryTest, WriterKilledAtAnyMomentLeavesOldOrNewFile) {
  CreateDefault();
  {
    HKEY key = OpenDriverKey();
    const std::vector<BYTE> first = Blob(0);
    ASSERT_EQ(RegSetValueExW(key, L"Blob", 0, REG_BINARY, first.data(), static_cast<DWORD>(first.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  std::mt19937 random(12345);
  std::uint32_t acknowledged = 0;
  for (int round = 0; round < 20; ++round) {
    int acks[2];
    ASSERT_EQ(pipe(acks), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      TraceClose();
      close(acks[0]);
      HKEY key = nullptr;
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDriverKey, 0, 0, &key) != ERROR_SUCCESS) _exit(10);
      for (std::uint32_t n = acknowledged + 1;; ++n) {
        const std::vector<BYTE> blob = Blob(n);
        if (RegSetValueExW(key, L"Blob", 0, REG_BINARY, blob.data(), static_cast<DWORD>(blob.size())) != ERROR_SUCCESS)
          _exit(11);
        // Tells the parent that value n is stored.
        if (write(acks[1], "+", 1) != 1) _exit(12);
      }
    }
    close(acks[1]);
    // Let a random number of writes complete, then kill at a random point inside the next ones.
    const int wait_for = 1 + static_cast<int>(random() % 5);
    char ack;
    for (int i = 0; i < wait_for && read(acks[0], &ack, 1) == 1; ++i) ++acknowledged;
    usleep(static_cast<useconds_t>(random() % 3000));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed with " << WEXITSTATUS(status);
    while (read(acks[0], &ack, 1) == 1) ++acknowledged;
    close(acks[0]);

    std::uint32_t stored = 0;
    ASSERT_TRUE(ReadBlob(stored)) << "round " << round << ": the file must parse and hold a whole value";
    // Stored is the last acknowledged write, or the one after it if its rename landed before the kill.
    EXPECT_TRUE(stored == acknowledged || stored == acknowledged + 1)
        << "round " << round << ": stored " << stored << ", acknowledged " << acknowledged;
    acknowledged = stored;
  }
}

}  // namespace
}  // namespace dispkit
