// A tiny program on the launcher for its tests: reports what WinMain was handed and does what PROBE_ACTION asks.
// SPDX-License-Identifier: MIT
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ce.h"
#include "platform/dialog_frontend.h"
#include "launch/board_program.h"

namespace {
const char kResources[] = "probe resources";
}

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nShowCmd) {
  std::printf("instance=%s prev=%s cmdline=[%ls] show=%d\n",
              reinterpret_cast<const void*>(hInstance) == kResources ? "resources" : "other",
              hPrevInstance == nullptr ? "null" : "set", lpCmdLine, nShowCmd);
  const char* action = std::getenv("PROBE_ACTION");
  const std::string what = action ? action : "";
  if (what == "script-error") throw dispkit::ScriptError("s.txt:3: unknown command \"frob\"");
  if (what == "registry") {
    HKEY key = nullptr;
    DWORD width = 0, size = 4;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Drivers\\Display\\Kavro", 0, 0, &key) == ERROR_SUCCESS &&
        RegQueryValueExW(key, L"Window1Width", nullptr, nullptr, reinterpret_cast<BYTE*>(&width), &size) ==
            ERROR_SUCCESS)
      std::printf("Window1Width=%u\n", width);
    RegCloseKey(key);
  }
  if (what == "port") {
    WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x3D4), 0x39);
    WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x3D5), 0xA5);
  }
  NKDbgPrintfW(L"probe: done\r\n");
  return 7;
}

int main(int argc, char** argv) {
  return dispkit::LaunchBoardProgram(argc, argv, {"probe", "the launcher's test program", true, kResources, nullptr});
}
