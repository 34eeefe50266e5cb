// libFuzzer target: the resource compiler, with the input as a resource script.
// SPDX-License-Identifier: MIT
//
// Each input is written to a script in a private folder and compiled as the build compiles
// one; an include it names resolves in that folder, where "resource.h" is a copy of the
// input too, so a script can include itself. A script is compiled or refused with a
// SyntaxError naming the file and line; any other exception would end dispkit-rc.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rc/resource_compiler.h"

namespace {

std::string g_folder;

bool WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && written;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/dispkit-rc-fuzz.XXXXXX";
  if (mkdtemp(folder) == nullptr) __builtin_trap();
  g_folder = folder;
  std::atexit([] {
    for (const char* file : {"/dialogs.rc", "/resource.h"}) unlink((g_folder + file).c_str());
    rmdir(g_folder.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string script = g_folder + "/dialogs.rc", header = g_folder + "/resource.h";
  if (!WriteFile(script, data, size) || !WriteFile(header, data, size)) __builtin_trap();
  std::vector<std::string> files;
  try {
    const std::string source = dispkit::rc::CompileScript(script, {g_folder}, "kFuzzResources", &files);
    if (source.find("kFuzzResources") == std::string::npos || files.empty()) __builtin_trap();
  } catch (const dispkit::rc::SyntaxError& error) {
    const std::string line = error.what();
    // "FILE:LINE: error: ..." on one line, FILE one that was read.
    if (line.find('\n') != std::string::npos || line.find(": error: ") == std::string::npos) __builtin_trap();
  }
  return 0;
}
