// libFuzzer target: the resource compiler, with the input as a resource script.
//
// The compiler is a program; its source is built into this target with its main renamed
// (dispkit_rc_main). Each input is written to a script in a private folder and compiled as
// the build compiles one; an include it names resolves in that folder, where
// "resource.h" is a copy of the input too, so a script can include itself.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

int dispkit_rc_main(int argc, char** argv);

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
    for (const char* file : {"/dialogs.rc", "/resource.h", "/out.cpp", "/out.d"}) unlink((g_folder + file).c_str());
    rmdir(g_folder.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string script = g_folder + "/dialogs.rc", header = g_folder + "/resource.h";
  if (!WriteFile(script, data, size) || !WriteFile(header, data, size)) __builtin_trap();
  std::string out = g_folder + "/out.cpp", dep = g_folder + "/out.d", program = "dispkit-rc", include = "-I",
              symbol_option = "--symbol", symbol = "kFuzzResources", out_option = "-o", dep_option = "-d";
  char* argv[] = {program.data(), include.data(),       g_folder.data(), dep_option.data(), dep.data(),
                  symbol_option.data(), symbol.data(), out_option.data(), out.data(),        const_cast<char*>(script.c_str()),
                  nullptr};
  const int status = dispkit_rc_main(10, argv);
  if (status != 0 && status != 1) __builtin_trap();  // a script is compiled or refused, nothing else
  return 0;
}
