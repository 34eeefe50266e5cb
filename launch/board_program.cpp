// A board program's main, built twice: with the window front-end for the dialog programs, and without.
// SPDX-License-Identifier: MIT
#include "launch/board_program.h"

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "launch/kit_backends.h"
#include "platform/dialog_engine.h"

namespace dispkit {
namespace {

#if DISPKIT_WITH_WINDOW
constexpr const char* kWindowPlugin = "libdispkit_window.so";

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Where the plugin is: $DISPKIT_LIBDIR, then the library folders beside the program (the
// build's bin/ and lib/, an installed bin/ and lib/dispkit/).
std::vector<std::string> WindowPluginCandidates() {
  std::vector<std::string> candidates;
  if (Set("DISPKIT_LIBDIR")) candidates.push_back(std::string(std::getenv("DISPKIT_LIBDIR")) + "/" + kWindowPlugin);
  char exe[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (length > 0) {
    const std::string path(exe, static_cast<std::size_t>(length));
    const std::string bin = path.substr(0, path.rfind('/'));
    candidates.push_back(bin + "/../lib/" + kWindowPlugin);
    candidates.push_back(bin + "/../lib/dispkit/" + kWindowPlugin);
  }
  return candidates;
}

// The window front-end, loaded at the moment a dialog would open without a script; null (and
// the terminal prompt runs) when there is no display to open it on or the plugin cannot load.
std::unique_ptr<DialogFrontEnd> LoadWindowFrontEnd() {
  // Without any display setting no window can open: the prompt runs without loading Qt.
  if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY") && !Set("QT_QPA_PLATFORM")) return nullptr;
  static void* plugin = nullptr;
  if (plugin == nullptr) {
    std::string reasons;
    for (const std::string& candidate : WindowPluginCandidates()) {
      if (access(candidate.c_str(), F_OK) != 0) continue;
      plugin = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (plugin != nullptr) break;
      const char* reason = dlerror();
      reasons += reason != nullptr ? reason : candidate;
    }
    if (plugin == nullptr) {
      std::fprintf(
          stderr, "%s: cannot load the window front-end (%s); the terminal prompt runs instead\n",
          program_invocation_short_name,
          reasons.empty() ? "no libdispkit_window.so beside the program; set DISPKIT_LIBDIR" : reasons.c_str());
      std::fflush(stderr);
      return nullptr;
    }
  }
  using Make = DialogFrontEnd* (*)();
  const auto make = reinterpret_cast<Make>(dlsym(plugin, "DispkitMakeWindowFrontEnd"));
  return std::unique_ptr<DialogFrontEnd>(make != nullptr ? make() : nullptr);
}
#endif

}  // namespace

int LaunchBoardProgram(int argc, char** argv, const ProgramInfo& program) {
#if DISPKIT_WITH_WINDOW
  RegisterWindowFrontEnd(LoadWindowFrontEnd);
#endif
  return LaunchProgram(argc, argv, program, KitBackends());
}

}  // namespace dispkit
