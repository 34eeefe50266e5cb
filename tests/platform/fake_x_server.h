// A stand-in X server on a local display socket: it answers the connection set-up, and nothing more.
// SPDX-License-Identifier: MIT
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <thread>

namespace dispkit::window_test {

// Refuses every client, as a desktop's server does for a user without its authorization cookie
// (a program run under sudo, say). With kLetsInOnce it lets the first client in and refuses the
// rest: a server that goes away between a program's look at the display and Qt's connection.
class FakeXServer {
 public:
  enum Mode { kRefuses, kLetsInOnce };

  FakeXServer(int number, Mode mode) : path_("/tmp/.X11-unix/X" + std::to_string(number)), mode_(mode) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, path_.data(), path_.size());  // abstract, as local X servers listen
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path_.size());
    listening_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(fd_, 4) == 0;
    if (listening_) thread_ = std::thread([this] { Serve(); });
  }
  ~FakeXServer() {
    shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  bool listening() const { return listening_; }

 private:
  void Serve() {
    bool let_in = mode_ == kLetsInOnce;
    for (;;) {
      const int client = accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      char request[512];
      // A bare connect that sends nothing (a look whether anyone listens) is no client.
      if (read(client, request, sizeof request) > 0) {
        const std::string reply = let_in ? Accepted() : Refused();
        let_in = false;
        if (write(client, reply.data(), reply.size()) < 0) {
        }
      }
      close(client);
    }
  }

  // The set-up's "Success" answer: status 1, protocol 11.0, 8 units of data: release, resource
  // id base and mask, motion buffer size, vendor length 0, maximum request length, no screens,
  // no formats, byte orders, scanline unit and pad, key codes, padding.
  static std::string Accepted() {
    const unsigned char reply[40] = {1, 0, 11,   0,    0, 0, 8,    0,                                     //
                                     0, 0, 0,    0,    0, 0, 0x20, 0, 0xff, 0xff, 0x1f, 0,   0, 0, 0, 0,  //
                                     0, 0, 0xff, 0xff, 0, 0, 0,    0, 32,   32,   8,    255, 0, 0, 0, 0};
    return std::string(reinterpret_cast<const char*>(reply), sizeof reply);
  }

  // The set-up's "Failed" answer: status 0, reason length, protocol 11.0, length of the reason
  // in 4-byte units, the reason.
  static std::string Refused() {
    const std::string reason = "No protocol specified\n\n\n";
    std::string reply = {0, static_cast<char>(reason.size()), 11, 0, 0, 0, static_cast<char>(reason.size() / 4), 0};
    return reply + reason;
  }

  std::string path_;
  Mode mode_;
  int fd_ = -1;
  bool listening_ = false;
  std::thread thread_;
};

}  // namespace dispkit::window_test
