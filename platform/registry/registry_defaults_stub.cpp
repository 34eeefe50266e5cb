// Temporary stand-in until the registry store lands: writes the default key as a REGEDIT4 file.
#include <fstream>

#include <sys/stat.h>

#include "platform/registry_store.h"

namespace dispkit {

namespace {
std::string g_registry_file;
}

void RegistryUseFile(const std::string& path) { g_registry_file = path; }
const std::string& RegistryFile() { return g_registry_file; }

bool RegistryCreateDefault(const std::string& path, bool overwrite, std::string& error) {
  struct stat info;
  if (!overwrite && stat(path.c_str(), &info) == 0) {
    error = path + ": exists";
    return false;
  }
  std::ofstream out(path, std::ios::trunc);
  out << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Drivers\\Display\\Kavro]\n"
         "\"DisplayDevice\"=dword:00000002\n\"StartupDisplayMode\"=dword:00000000\n"
         "\"TVSignalMode\"=dword:00000000\n\"Window1Width\"=dword:00000140\n"
         "\"Window1Height\"=dword:000000f0\n\"Window1Left\"=dword:00000064\n\"Window1Top\"=dword:00000032\n";
  if (!out) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace dispkit
