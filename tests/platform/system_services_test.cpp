// System services: debug output formatting and its two sinks, _itow, Sleep and library loading.
// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "platform/ce.h"
#include "platform/trace.h"

namespace dispkit {
namespace {

using ::testing::ElementsAre;

struct DebugCase {
  const char* expected;  // standard error
  std::function<void()> print;
};

// The programs' own formats first, then the platform's printf conventions for wide formats.
TEST(DebugOutputTest, FormatsAsThePlatformsWidePrintf) {
  const DebugCase kCases[] = {
      {"Zanrik: byGetData[0]=5a\n", [] { NKDbgPrintfW(L"Zanrik: byGetData[0]=%x\r\n", 0x5A); }},
      {"Zanrik: byGetData[3]=0\n", [] { NKDbgPrintfW(L"Zanrik: byGetData[3]=%x\r\n", 0); }},
      {" lpQuery = 0x2a \n", [] { NKDbgPrintfW(L" lpQuery = 0x%x \r\n", 0x2Au); }},
      {"Client: Unknown command\n", [] { NKDbgPrintfW(L"Client: Unknown command\r\n"); }},
      {"FFFFFFFF ffffffff 4294967295 -1", [] { NKDbgPrintfW(L"%X %lx %u %d", -1, 0xFFFFFFFFu, -1, -1); }},
      {"[  42] [42  ] [0042] [+42] [ 42] [-042]",
       [] { NKDbgPrintfW(L"[%4d] [%-4d] [%04d] [%+d] [% d] [%04d]", 42, 42, 42, 42, 42, -42); }},
      {"[0x1f] [0X1F] [0] [   00ab] [00ab]",
       [] { NKDbgPrintfW(L"[%#x] [%#X] [%#x] [%7.4x] [%.4x]", 31, 31, 0, 0xab, 0xab); }},
      {"[ab] [abc  ] [  abc] [x] [y] [%]",
       [] { NKDbgPrintfW(L"[%.2s] [%-5s] [%*s] [%c] [%hc] [%%]", L"abc", L"abc", 5, L"abc", L'x', 'y'); }},
      // '*' takes the width, then the precision, from the arguments before the value; a
      // negative width aligns left.
      {"[  7] [ab] [7  ] [x]", [] { NKDbgPrintfW(L"[%*d] [%.*s] [%*d] [%c]", 3, 7, 2, L"abc", -3, 7, L'x'); }},
      {"narrow wide (null)",
       [] { NKDbgPrintfW(L"%hs %ls %s", "narrow", L"wide", static_cast<const wchar_t*>(nullptr)); }},
      {"narrow too", [] { NKDbgPrintfW(L"%S too", "narrow"); }},
      {"-32768 65535 -1 255", [] { NKDbgPrintfW(L"%hd %hu %hhd %hhu", 0x18000, 0x1FFFF, 0xFF, 0x1FF); }},
      {"1099511627776 -5 ff", [] { NKDbgPrintfW(L"%I64d %lld %llx", 1LL << 40, -5LL, 0xFFull); }},
      {"[17] [21] [1.50]", [] { NKDbgPrintfW(L"[%i] [%o] [%.2f]", 17, 17, 1.5); }},
      {"Gr\xc3\xbc\xc3\x9f"
       "e",
       [] { NKDbgPrintfW(L"%s", L"Gr\u00fc\u00dfe"); }},
      {"bad %q and % at end %", [] { NKDbgPrintfW(L"bad %q and %% at end %"); }},
  };
  for (const DebugCase& c : kCases) {
    ::testing::internal::CaptureStderr();
    c.print();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected);
  }
}

TEST(DebugOutputTest, TraceGetsOneLineEachWithoutItsLineEnd) {
  TraceOpenMemory();
  ::testing::internal::CaptureStderr();
  NKDbgPrintfW(L"Zanrik: byGetData[0]=%x\r\n", 0x12);
  NKDbgPrintfW(L" lpQuery = 0x%x \r\n", 0x2A);
  NKDbgPrintfW(L"two\r\nlines\r\n");
  NKDbgPrintfW(L"no line end");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Zanrik: byGetData[0]=12\n lpQuery = 0x2a \ntwo\nlines\nno line end");
  EXPECT_THAT(TraceTakeLines(), ElementsAre("dbg Zanrik: byGetData[0]=12", "dbg  lpQuery = 0x2a ", "dbg two",
                                            "dbg lines", "dbg no line end"));
  TraceClose();
}

TEST(SystemServicesTest, ItowRadix16IsLowerCaseWithoutPrefixAndRadix10IsSigned) {
  const struct {
    int value;
    int radix;
    const wchar_t* expected;
  } kCases[] = {
      {0, 16, L"0"},
      {0x5A, 16, L"5a"},
      {0xFF, 16, L"ff"},
      {-1, 16, L"ffffffff"},
      {1234, 10, L"1234"},
      {-1234, 10, L"-1234"},
      {-2147483647 - 1, 10, L"-2147483648"},
      {5, 2, L"101"},
      {35, 36, L"z"},
      {7, 1, L""},
  };
  for (const auto& c : kCases) {
    wchar_t buffer[40] = L"junk";
    EXPECT_EQ(_itow(c.value, buffer, c.radix), buffer);
    EXPECT_STREQ(buffer, c.expected) << c.value << " radix " << c.radix;
  }
  // zanrik's hex display: "0x" then the digits, in a 10-character buffer.
  wchar_t text[10] = L"0x";
  _itow(0xA5, text + 2, 16);
  EXPECT_STREQ(text, L"0xa5");
}

TEST(SystemServicesTest, SleepIsTracedInMilliseconds) {
  TraceOpenMemory();
  Sleep(0);
  Sleep(1);
  Sleep(1);
  EXPECT_THAT(TraceTakeLines(), ElementsAre("sleep 0", "sleep 1 *2"));
  TraceClose();
}

TEST(LibraryLoadingTest, OnlyTheTransportNameLoadsAndOnlyItsHandlesAreUsed) {
  TraceOpenMemory();
  ASSERT_EQ(setenv("DISPKIT_LIBDIR", DISPKIT_FAKE_TRANSPORT_DIR, 1), 0);
  EXPECT_EQ(LoadLibraryW(L"kernel32.dll"), nullptr);
  EXPECT_EQ(LoadLibraryW(L"../lib/libcetlstub.so"), nullptr) << "no paths: the name alone selects the library";
  HMODULE library = LoadLibraryW(L"cetlstub.dll");
  ASSERT_NE(library, nullptr);
  FARPROC create = GetProcAddressW(library, L"CreateStream");
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(static_cast<int>(create()), 4242) << "the stand-in library's export";
  EXPECT_EQ(GetProcAddressW(library, L"NoSuchExport"), nullptr);
  EXPECT_EQ(GetProcAddressW(reinterpret_cast<HMODULE>(0x1000), L"CreateStream"), nullptr);
  EXPECT_EQ(FreeLibrary(reinterpret_cast<HMODULE>(0x1000)), FALSE);
  EXPECT_EQ(FreeLibrary(library), TRUE);
  EXPECT_EQ(FreeLibrary(library), FALSE) << "freed once";

  ASSERT_EQ(setenv("DISPKIT_LIBDIR", "/nonexistent", 1), 0);
  ::testing::internal::CaptureStderr();
  const HMODULE missing = LoadLibraryW(L"CETLSTUB.DLL");
  const std::string diagnostic = ::testing::internal::GetCapturedStderr();
  unsetenv("DISPKIT_LIBDIR");
  if (missing != nullptr) {
    FreeLibrary(missing);  // the build's own libcetlstub.so beside the test executable
  } else {
    EXPECT_THAT(diagnostic, ::testing::HasSubstr("/nonexistent/libcetlstub.so"));
  }
  const std::vector<std::string> lines = TraceTakeLines();
  EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 9),
              ElementsAre("loadlib kernel32.dll fail", "loadlib ../lib/libcetlstub.so fail", "loadlib cetlstub.dll ok",
                          "getproc CreateStream ok", "getproc NoSuchExport fail", "getproc CreateStream fail",
                          "freelib fail", "freelib ok", "freelib fail"));
  TraceClose();
}

}  // namespace
}  // namespace dispkit
