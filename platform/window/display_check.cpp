// Whether a display a user can see is there: a connect to the server's socket, nothing more.
// SPDX-License-Identifier: MIT
//
// Both window plugins use it before Qt is started, since Qt's X platform aborts the program
// when it cannot connect.
#include <dlfcn.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QLibraryInfo>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/unique_fd.h"
#include "platform/window/window_frontend.h"

namespace dispkit {
namespace {

bool Connects(int family, const sockaddr* address, socklen_t length) {
  const UniqueFd fd(socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return false;
  bool ok = connect(fd.Get(), address, length) == 0;
  if (!ok && errno == EINPROGRESS) {
    // A remote X server that does not answer must not hold up the program's start for long.
    pollfd p{fd.Get(), POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    ok = poll(&p, 1, 3000) == 1 && getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
  return ok;
}

bool UnixSocketAccepts(const std::string& path, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t offset = abstract ? 1 : 0;
  if (path.empty() || path.size() + offset >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  const auto length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
  return Connects(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), length);
}

// A server that takes the connection may still refuse the client (no authorization cookie,
// as for a program run under sudo), and Qt's X platform then aborts the program. libxcb,
// which that platform loads anyway, makes the connection as Qt would. Without libxcb Qt
// cannot use X either, and says so.
bool XServerLetsUsIn(const std::string& display) {
  void* xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (xcb == nullptr) return false;
  using Connect = void* (*)(const char*, int*);
  using HasError = int (*)(void*);
  using Disconnect = void (*)(void*);
  const auto connect_to = reinterpret_cast<Connect>(dlsym(xcb, "xcb_connect"));
  const auto has_error = reinterpret_cast<HasError>(dlsym(xcb, "xcb_connection_has_error"));
  const auto disconnect = reinterpret_cast<Disconnect>(dlsym(xcb, "xcb_disconnect"));
  bool ok = false;
  if (connect_to && has_error && disconnect) {
    void* connection = connect_to(display.c_str(), nullptr);
    ok = connection != nullptr && has_error(connection) == 0;
    if (connection != nullptr) disconnect(connection);
  }
  dlclose(xcb);
  return ok;
}

// DISPLAY is [host]:number[.screen]; without a host (or "unix") the server's local socket.
bool XServerAccepts(const std::string& display) {
  const std::size_t colon = display.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string host = display.substr(0, colon);
  const std::string number = display.substr(colon + 1, display.find('.', colon) - colon - 1);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
  if (host.empty() || host == "unix") {
    const std::string path = "/tmp/.X11-unix/X" + number;
    return (UnixSocketAccepts(path, false) || UnixSocketAccepts(path, true)) && XServerLetsUsIn(display);
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(6000 + std::atoi(number.c_str())).c_str(), &hints, &found) != 0)
    return false;
  bool ok = false;
  for (addrinfo* a = found; a && !ok; a = a->ai_next) ok = Connects(a->ai_family, a->ai_addr, a->ai_addrlen);
  freeaddrinfo(found);
  return ok && XServerLetsUsIn(display);
}

bool HasWaylandPlugin() {
  const QDir dir(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
  return !dir.entryList({QStringLiteral("libqwayland*")}, QDir::Files).isEmpty();
}

bool WaylandAccepts(const std::string& name) {
  if (name.empty() || !HasWaylandPlugin()) return false;
  if (name[0] == '/') return UnixSocketAccepts(name, false);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && UnixSocketAccepts(std::string(runtime) + "/" + name, false);
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

bool DisplayAvailable() {
  const std::string platform = Env("QT_QPA_PLATFORM");
  if (!platform.empty()) {
    // The first platform of the list, without its options ("xcb:..." or "offscreen;xcb").
    const std::string name = platform.substr(0, platform.find_first_of(":;"));
    if (name == "offscreen" || name == "minimal" || name == "minimalegl") return false;
    if (name == "xcb") return XServerAccepts(Env("DISPLAY"));
    if (name.rfind("wayland", 0) == 0) return WaylandAccepts(Env("WAYLAND_DISPLAY"));
    return true;  // vnc, eglfs, linuxfb: a screen of their own
  }
  if (XServerAccepts(Env("DISPLAY"))) return true;
  if (WaylandAccepts(Env("WAYLAND_DISPLAY"))) {
    qputenv("QT_QPA_PLATFORM", "wayland");  // the platform's default would be X
    return true;
  }
  return false;
}

}  // namespace dispkit
