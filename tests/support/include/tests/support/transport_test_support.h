// Test peers for the transport: key files, a desk that listens on a free loopback port, a tampering relay, and the agent as a process.
// SPDX-License-Identifier: MIT
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/transport/transport.h"
#include "protocol/agent_protocol.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace transport_test {

namespace tp = dispkit::transport;
using Bytes = std::vector<unsigned char>;

inline tp::ServiceId AgentService() {
  BYTE bytes[16];
  GuidBytes(AgentStreamId, bytes);
  tp::ServiceId id{};
  std::copy(bytes, bytes + 16, id.begin());
  return id;
}

using dispkit::test_support::TempDir;

// Writes `text` as a key file with `mode`.
inline void WriteKeyFile(const std::string& path, const std::string& text, mode_t mode = 0600) {
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
}

// A key text that `seed` tells apart from others; its bytes differ, as a real key's do (a key
// of one repeated byte is refused).
inline std::string HexKey(unsigned char seed) {
  char pair[3];
  std::string text;
  for (int i = 0; i < 32; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(seed + 37 * i));
    text += pair;
  }
  return text + "\n";
}

inline void LoadKeyText(const std::string& text, tp::SecretKey& key) {
  for (std::size_t i = 0; i < 32; ++i)
    key.bytes[i] = static_cast<unsigned char>(std::stoul(text.substr(2 * i, 2), nullptr, 16));
}

// A listener on 127.0.0.1:0 whose first connection is handed to `serve` on a thread.
class TestDesk {
 public:
  explicit TestDesk(std::function<void(int fd)> serve) {
    tp::Endpoint endpoint{"127.0.0.1", "0"};
    std::string bound, error;
    listener_ = tp::ListenOn(endpoint, bound, error);
    address_ = bound;
    thread_ = std::thread([this, serve = std::move(serve)] {
      std::string peer, accept_error;
      const int fd = tp::AcceptFrom(listener_, 30000, peer, accept_error);
      if (fd >= 0) serve(fd);
    });
  }
  ~TestDesk() {
    thread_.join();
    close(listener_);
  }
  const std::string& Address() const { return address_; }

 private:
  int listener_ = -1;
  std::string address_;
  std::thread thread_;
};

// Copies bytes both ways between `a` and `b` until either side ends; `tamper` may change the
// bytes going from `b` to `a` (it gets them with their offset in that direction's stream),
// or shorten them: what it cuts off is never sent, and the relay goes on holding both ends.
inline void Relay(int a, int b, const std::function<void(Bytes&, std::size_t offset)>& tamper) {
  std::size_t b_to_a = 0;
  for (;;) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    if (poll(fds, 2, 30000) <= 0) return;
    for (int side = 0; side < 2; ++side) {
      if (!(fds[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Bytes chunk(16384);
      const ssize_t got = recv(fds[side].fd, chunk.data(), chunk.size(), 0);
      if (got <= 0) return;
      chunk.resize(static_cast<std::size_t>(got));
      if (side == 1) {
        const std::size_t offset = b_to_a;
        b_to_a += chunk.size();
        if (tamper) tamper(chunk, offset);
        if (chunk.empty()) continue;
      }
      if (send(side == 0 ? b : a, chunk.data(), chunk.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(chunk.size()))
        return;
    }
  }
}

// A desk that relays its connection to `other` (the far end of a socket pair with an honest
// peer), tampering as Relay does, and closes both when either side ends.
inline std::function<void(int)> RelayTo(int other, std::function<void(Bytes&, std::size_t offset)> tamper) {
  return [other, tamper = std::move(tamper)](int fd) {
    Relay(fd, other, tamper);
    close(fd);
    close(other);
  };
}

// A tampering that lets the first `keep` bytes through and holds back the rest.
inline std::function<void(Bytes&, std::size_t offset)> CutAfter(std::size_t keep) {
  return [keep](Bytes& chunk, std::size_t at) { chunk.resize(at >= keep ? 0 : std::min(chunk.size(), keep - at)); };
}

// Starts `argv` with `actions` (which it then destroys) and this environment: its pid, 0 when
// it could not start.
inline pid_t SpawnWith(std::vector<std::string> argv, posix_spawn_file_actions_t& actions) {
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Runs a program with extra environment; its exit code (-1 when killed or still running after 60 s).
inline int RunProcess(const std::vector<std::string>& args, const std::vector<std::string>& env_extra,
                      const std::string& stderr_path = "/dev/null") {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) env_strings.push_back(*e);
  env_strings.insert(env_strings.end(), env_extra.begin(), env_extra.end());
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env_strings) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > limit) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using dispkit::test_support::ReadWholeFile;

}  // namespace transport_test
