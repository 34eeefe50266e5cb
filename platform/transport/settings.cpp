// The transport's settings from the environment, and the key file that both sides hold.
// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/transport/transport.h"

namespace dispkit::transport {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string HomeDir() {
  std::string home = Env("HOME");
  if (!home.empty()) return home;
  const passwd* entry = getpwuid(getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "/";
}

std::string Errno() { return std::strerror(errno); }

// Creates every missing folder above `path` with mode 0700 (existing ones are left as they are).
bool MakeParents(const std::string& path, std::string& error) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string dir = path.substr(0, slash);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      error = "cannot create folder " + dir + ": " + Errno();
      return false;
    }
  }
  return true;
}

constexpr std::size_t kHexKeyChars = 2 * kKeyBytes;

// One byte repeated, zeros included: what a file filled by hand or by a fault holds.
bool IsWeakKey(const SecretKey& key) {
  return std::all_of(key.bytes.begin(), key.bytes.end(), [&](unsigned char b) { return b == key.bytes[0]; });
}

}  // namespace

bool IsBoardName(const std::string& name) {
  return !name.empty() && name.size() <= kMaxNameBytes && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  });
}

bool NameSetting(std::string& name, std::string& error) {
  name = Env("CETLSTUB_NAME");
  const bool given = !name.empty();
  if (!given) {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) {
      error = "cannot read the host name for the board's name: " + Errno() + " (give one with --name)";
      return false;
    }
    name = host;
  }
  if (IsBoardName(name)) return true;
  error = (given ? "board name '" : "the host name '") + name.substr(0, kMaxNameBytes) +
          "' is not a board name (1-64 letters, digits, '-', '_', '.')" + (given ? "" : "; give one with --name");
  return false;
}

void GuardKeyHolder() { prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

std::string PeerSetting() {
  const std::string peer = Env("CETLSTUB_PEER");
  return peer.empty() ? kDefaultPeer : peer;
}

std::string KeyPathSetting() {
  std::string explicit_path = Env("CETLSTUB_KEY");
  if (!explicit_path.empty()) return explicit_path;
  // The base-directory rules: a relative XDG_CONFIG_HOME is to be ignored.
  std::string config = Env("XDG_CONFIG_HOME");
  if (config.empty() || config[0] != '/') config = HomeDir() + "/.config";
  return config + "/dispkit/transport.key";
}

bool TimeoutSetting(int& ms, std::string& error) {
  ms = kDefaultTimeoutMs;
  const std::string text = Env("CETLSTUB_TIMEOUT");
  if (text.empty()) return true;
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 || seconds > 86400) {
    error = "CETLSTUB_TIMEOUT=" + text + " is not a number of seconds (more than 0 and at most 86400); using " +
            std::to_string(kDefaultTimeoutMs / 1000) + " s";
    return false;
  }
  ms = std::max(1, static_cast<int>(std::lround(seconds * 1000)));
  return true;
}

bool LoadKey(const std::string& path, SecretKey& key, std::string& error) {
  // O_NONBLOCK: a FIFO put there would otherwise hold the open until someone writes to it.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    error = errno == ENOENT ? "no key file " + path + " (regdesk creates one; copy it here with mode 0600)"
                            : "cannot open key file " + path + ": " + Errno();
    return false;
  }
  // Judge the file that was opened, not the name, so a swap in between changes nothing.
  struct stat info {};
  char text[kHexKeyChars + 8] = {};
  ssize_t length = -1;
  bool ok = false;
  if (fstat(fd, &info) != 0) {
    error = "cannot examine key file " + path + ": " + Errno();
  } else if (!S_ISREG(info.st_mode)) {
    error = "key file " + path + " is not a regular file";
  } else if (info.st_uid != geteuid()) {
    error = "key file " + path + " belongs to another user (uid " + std::to_string(info.st_uid) + ")";
  } else if ((info.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    error = "key file " + path + " is open to other users (mode " + mode + "); chmod 600 " + path;
  } else if ((length = read(fd, text, sizeof text)) < 0) {
    error = "cannot read key file " + path + ": " + Errno();
  } else {
    std::size_t used = static_cast<std::size_t>(length);
    while (used > 0 && (text[used - 1] == '\n' || text[used - 1] == '\r' || text[used - 1] == ' ')) --used;
    std::size_t decoded = 0;
    const char* hex_end = nullptr;
    ok = used == kHexKeyChars &&
         sodium_hex2bin(key.bytes.data(), key.bytes.size(), text, used, nullptr, &decoded, &hex_end) == 0 &&
         decoded == kKeyBytes && hex_end == text + used;
    if (!ok) {
      error = "key file " + path + " does not hold a key (one line of 64 hexadecimal digits)";
    } else if (IsWeakKey(key)) {
      ok = false;
      error = "key file " + path + " holds one byte repeated, which is no secret; make a new one (regdesk keygen)";
    }
  }
  sodium_memzero(text, sizeof text);
  close(fd);
  return ok;
}

bool CreateKeyFile(const std::string& path, std::string& error) {
  if (sodium_init() < 0) {
    error = "libsodium cannot be initialised";
    return false;
  }
  if (!MakeParents(path, error)) return false;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = "cannot create key file " + path + ": " + Errno();
    return false;
  }
  SecretKey key;
  do {
    randombytes_buf(key.bytes.data(), key.bytes.size());
  } while (IsWeakKey(key));
  char text[kHexKeyChars + 2] = {};
  sodium_bin2hex(text, sizeof text, key.bytes.data(), key.bytes.size());
  text[kHexKeyChars] = '\n';
  const bool ok = fchmod(fd, 0600) == 0 &&
                  write(fd, text, kHexKeyChars + 1) == static_cast<ssize_t>(kHexKeyChars + 1) && fsync(fd) == 0;
  if (!ok) error = "cannot write key file " + path + ": " + Errno();
  sodium_memzero(text, sizeof text);
  close(fd);
  if (!ok) unlink(path.c_str());
  return ok;
}

}  // namespace dispkit::transport
