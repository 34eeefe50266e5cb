// LoadLibraryW, GetProcAddressW and FreeLibrary: the platform's run-time linking, mapped onto the kit's shared libraries.
// SPDX-License-Identifier: MIT
//
// Only the transport library is known: "CETLSTUB.DLL" is the kit's libcetlstub.so,
// looked for in $DISPKIT_LIBDIR, then beside the running program: ../lib/dispkit (an
// installed kit, PREFIX/bin and PREFIX/lib/dispkit) and ../lib (the build's bin/ and
// lib/). Any other name is refused, so no program loads code from a path it was handed.
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ce.h"
#include "platform/wide_text.h"
#include "platform/trace.h"

namespace dispkit {
namespace {

constexpr const char* kTransportFile = "libcetlstub.so";

// Handles this process got from dlopen; anything else is refused rather than handed to dlclose.
std::vector<void*> g_libraries;

bool IsTransportName(const std::string& name) {
  return EqualsIgnoreCaseAscii(name, "CETLSTUB.DLL") || EqualsIgnoreCaseAscii(name, "CETLSTUB");
}

std::vector<std::string> TransportCandidates() {
  std::vector<std::string> candidates;
  if (const char* dir = std::getenv("DISPKIT_LIBDIR"); dir != nullptr && *dir != '\0')
    candidates.push_back(std::string(dir) + "/" + kTransportFile);
  char exe[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (length > 0) {
    std::string path(exe, static_cast<std::size_t>(length));
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) {
      const std::string program_dir = path.substr(0, slash);
      candidates.push_back(program_dir + "/../lib/dispkit/" + kTransportFile);
      candidates.push_back(program_dir + "/../lib/" + kTransportFile);
    }
  }
  return candidates;
}

bool IsLoaded(void* handle) {
  for (void* loaded : g_libraries) {
    if (loaded == handle) return true;
  }
  return false;
}

}  // namespace
}  // namespace dispkit

HMODULE LoadLibraryW(LPCWSTR lpLibFileName) {
  const std::string name = lpLibFileName == nullptr ? std::string() : dispkit::WideToUtf8(lpLibFileName);
  void* handle = nullptr;
  if (dispkit::IsTransportName(name)) {
    std::string tried;
    for (const std::string& candidate : dispkit::TransportCandidates()) {
      if (access(candidate.c_str(), F_OK) != 0) {
        tried += (tried.empty() ? "" : ", ") + candidate;
        continue;
      }
      handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr) {
        const char* reason = dlerror();
        std::fprintf(stderr, "%s: cannot load %s: %s\n", program_invocation_short_name, name.c_str(),
                     reason ? reason : candidate.c_str());
      }
      tried.clear();
      break;
    }
    if (handle == nullptr && !tried.empty())
      std::fprintf(stderr, "%s: cannot load %s: no %s (looked at %s; set DISPKIT_LIBDIR)\n",
                   program_invocation_short_name, name.c_str(), dispkit::kTransportFile, tried.c_str());
  }
  if (handle != nullptr) {
    dispkit::g_libraries.push_back(handle);
    // The transport blocks inside its own code while the agent waits for a command; it is
    // told how to write out the trace first (a run still being counted would be held back).
    using SetWaitHook = void (*)(void (*)());
    if (auto set_hook = reinterpret_cast<SetWaitHook>(dlsym(handle, "DispkitTransportSetWaitHook")))
      set_hook(&dispkit::TraceFlush);
  }
  if (dispkit::TraceEnabled()) dispkit::TraceEvent("loadlib " + name + (handle ? " ok" : " fail"));
  return static_cast<HMODULE>(handle);
}

FARPROC GetProcAddressW(HMODULE hModule, LPCWSTR lpProcName) {
  void* symbol = nullptr;
  std::string name = "#";
  // An ordinal (a small integer in place of a name) has no meaning for a shared library.
  if (lpProcName != nullptr && !IS_INTRESOURCE(lpProcName)) {
    name = dispkit::WideToUtf8(lpProcName);
    if (dispkit::IsLoaded(hModule)) symbol = dlsym(hModule, name.c_str());
  }
  if (dispkit::TraceEnabled()) dispkit::TraceEvent("getproc " + name + (symbol ? " ok" : " fail"));
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE hLibModule) {
  auto& libraries = dispkit::g_libraries;
  for (auto it = libraries.begin(); it != libraries.end(); ++it) {
    if (*it != hLibModule) continue;
    libraries.erase(it);
    dlclose(hLibModule);
    if (dispkit::TraceEnabled()) dispkit::TraceEvent("freelib ok");
    return TRUE;
  }
  if (dispkit::TraceEnabled()) dispkit::TraceEvent("freelib fail");
  return FALSE;
}
