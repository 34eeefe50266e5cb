// dispkit-rc: compiles a resource script's dialog templates into a C++ source defining a ResourceModule.
// SPDX-License-Identifier: MIT
//
//   dispkit-rc [-I DIR]... [-d DEPFILE] --symbol NAME -o OUT.cpp SCRIPT.rc
//
// It reads the part of the standard resource-script language that dialog templates use:
// DIALOG/DIALOGEX with STYLE, EXSTYLE, CAPTION, FONT and a BEGIN/END (or {}) block of
// LTEXT, CTEXT, RTEXT, PUSHBUTTON, DEFPUSHBUTTON, EDITTEXT, COMBOBOX, GROUPBOX, AUTOCHECKBOX,
// AUTORADIOBUTTON and CONTROL statements; style expressions with |, NOT and parentheses; the
// style names of platform/ce.h (whose values it takes); and the preprocessor lines a resource.h needs (#include,
// #define of object-like names, #undef, #if/#ifdef/#ifndef/#elif/#else/#endif, #pragma).
// A syntax error prints "FILE:LINE: error: ... 'TOKEN'" and exits 1.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "rc/resource_compiler.h"

namespace {

namespace fs = std::filesystem;

std::string DepEscape(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == ' ' || c == '#') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

bool WriteIfChanged(const std::string& path, const std::string& content) {
  {
    std::ifstream old(path, std::ios::binary);
    if (old) {
      std::stringstream b;
      b << old.rdbuf();
      if (b.str() == content) return true;
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out.flush());
}

int Usage() {
  std::fprintf(stderr, "usage: dispkit-rc [-I DIR]... [-d DEPFILE] --symbol NAME -o OUT.cpp SCRIPT.rc\n");
  return 2;
}

// The symbol becomes a C++ name in the generated source.
bool IsIdentifier(const std::string& s) {
  const auto name_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s) {
    if (!name_char(c)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> include_dirs;
  std::string output, depfile, symbol, input;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    std::optional<std::string> v;
    if (a == "-I" || a == "-o" || a == "-d" || a == "--symbol") {
      v = value();
      if (!v) return Usage();
    }
    if (a == "-I") {
      include_dirs.push_back(*v);
    } else if (a.rfind("-I", 0) == 0 && a.size() > 2) {
      include_dirs.push_back(a.substr(2));
    } else if (a == "-o") {
      output = *v;
    } else if (a == "-d") {
      depfile = *v;
    } else if (a == "--symbol") {
      symbol = *v;
    } else if (a == "-h" || a == "--help") {
      Usage();
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "dispkit-rc: unknown option '%s'\n", a.c_str());
      return 2;
    } else if (input.empty()) {
      input = a;
    } else {
      return Usage();
    }
  }
  if (input.empty() || output.empty() || symbol.empty()) return Usage();
  if (!IsIdentifier(symbol)) {
    std::fprintf(stderr, "dispkit-rc: --symbol '%s' is not a C++ identifier\n", symbol.c_str());
    return 2;
  }
  try {
    std::vector<std::string> files;
    const std::string generated = dispkit::rc::CompileScript(input, include_dirs, symbol, &files);
    if (!WriteIfChanged(output, generated)) {
      std::fprintf(stderr, "dispkit-rc: cannot write %s: %s\n", output.c_str(), std::strerror(errno));
      return 1;
    }
    if (!depfile.empty()) {
      std::string deps = DepEscape(output) + ":";
      for (const auto& f : files) deps += " " + DepEscape(fs::absolute(f).string());
      if (!WriteIfChanged(depfile, deps + "\n")) {
        std::fprintf(stderr, "dispkit-rc: cannot write %s: %s\n", depfile.c_str(), std::strerror(errno));
        return 1;
      }
    }
  } catch (const dispkit::rc::SyntaxError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
