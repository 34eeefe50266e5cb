// Loads the register view's plugin at the moment a view opens, so that a program that opens none loads no Qt.
// SPDX-License-Identifier: MIT
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>

#include "regview/register_view.h"

namespace dispkit::view {
namespace {

constexpr const char* kViewPlugin = "libdispkit_view.so";

// $DISPKIT_LIBDIR first, then the library folders of the build (bin/ beside lib/) and of an
// installed kit (PREFIX/bin beside PREFIX/lib/dispkit).
std::vector<std::string> PluginPlaces() {
  std::vector<std::string> places;
  if (const char* dir = std::getenv("DISPKIT_LIBDIR"); dir != nullptr && *dir != '\0') places.emplace_back(dir);
  char exe[PATH_MAX];
  if (const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1); length > 0) {
    std::string bin(exe, static_cast<std::size_t>(length));
    bin.erase(bin.rfind('/'));
    places.push_back(bin + "/../lib");
    places.push_back(bin + "/../lib/dispkit");
  }
  return places;
}

// The plugin's entry points; false with the line in `error` when it cannot be loaded.
bool LoadPlugin(RunViewEntry& run, CheckViewEntry& check, std::string& error) {
  static RunViewEntry loaded_run = nullptr;
  static CheckViewEntry loaded_check = nullptr;
  if (loaded_run == nullptr) {
    std::string reasons;
    for (const std::string& place : PluginPlaces()) {
      const std::string file = place + "/" + kViewPlugin;
      if (access(file.c_str(), F_OK) != 0) continue;
      // Kept loaded: Qt does not take being unloaded and loaded again in one process.
      void* plugin = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
      const char* reason = plugin == nullptr ? dlerror() : nullptr;
      if (plugin != nullptr) {
        loaded_run = reinterpret_cast<RunViewEntry>(dlsym(plugin, "DispkitRunRegisterView"));
        loaded_check = reinterpret_cast<CheckViewEntry>(dlsym(plugin, "DispkitCheckRegisterView"));
      }
      if (loaded_run != nullptr && loaded_check != nullptr) break;
      loaded_run = nullptr;
      reasons += (reasons.empty() ? "" : "; ") + std::string(reason != nullptr ? reason : file + " has no view");
    }
    if (loaded_run == nullptr) {
      if (reasons.empty()) reasons = std::string("no ") + kViewPlugin + " beside the program; set DISPKIT_LIBDIR";
      error = "cannot load the register view (" + reasons + ")";
      return false;
    }
  }
  run = loaded_run;
  check = loaded_check;
  return true;
}

}  // namespace

int CheckRegisterView(const ViewOptions& options, std::string& error) {
  RunViewEntry run = nullptr;
  CheckViewEntry check = nullptr;
  if (!LoadPlugin(run, check, error)) return 1;
  return check(&options, &error);
}

int RunRegisterView(RegisterSource& source, const ViewOptions& options, std::string& error) {
  RunViewEntry run = nullptr;
  CheckViewEntry check = nullptr;
  if (!LoadPlugin(run, check, error)) return 1;
  return run(&source, &options, &error);
}

}  // namespace dispkit::view
