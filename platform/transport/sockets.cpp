// TCP endpoints for the transport: parsing "HOST:PORT", connecting out with a time limit, listening and accepting.
// SPDX-License-Identifier: MIT
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/transport/deadline.h"
#include "platform/transport/transport.h"

namespace dispkit::transport {
namespace {

void TuneSocket(int fd) {
  // Commands and replies are tens of bytes each way: waiting to coalesce them only adds latency.
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // The agent waits for commands without a time limit: probes after a quiet spell tell a
  // peer that is merely idle from one whose host has gone, within kPeerGoneAfterS rather
  // than the system's two hours. The user timeout bounds bytes we sent that go unacknowledged.
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  const int idle = kKeepAliveIdleS, interval = kKeepAliveIntervalS, probes = kKeepAliveProbes;
  const unsigned user_timeout_ms = kPeerGoneAfterS * 1000u;
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout_ms, sizeof user_timeout_ms);
}

std::string FormatAddress(const sockaddr* address, socklen_t length) {
  char host[NI_MAXHOST] = "?", port[NI_MAXSERV] = "?";
  getnameinfo(address, length, host, sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV);
  return address->sa_family == AF_INET6 ? "[" + std::string(host) + "]:" + port : std::string(host) + ":" + port;
}

struct AddressList {
  addrinfo* head = nullptr;
  ~AddressList() {
    if (head) freeaddrinfo(head);
  }
};

bool Resolve(const Endpoint& endpoint, bool passive, AddressList& list, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
  const int status = getaddrinfo(endpoint.host.c_str(), endpoint.port.c_str(), &hints, &list.head);
  if (status != 0) {
    error = "cannot resolve " + FormatEndpoint(endpoint) + ": " + gai_strerror(status);
    return false;
  }
  return true;
}

}  // namespace

bool ParseEndpoint(const std::string& text, Endpoint& endpoint, std::string& error) {
  std::string host, port;
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      error = "address " + text + " is not [HOST]:PORT";
      return false;
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || text.find(':') != colon) {
      error = "address " + text + " is not HOST:PORT (write an IPv6 host as [HOST]:PORT)";
      return false;
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  const bool digits = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
  if (host.empty() || !digits || std::stoul(port) > 65535) {
    error = "address " + text + " needs a host and a port 0-65535";
    return false;
  }
  endpoint.host = host;
  endpoint.port = std::to_string(std::stoul(port));
  return true;
}

std::string FormatEndpoint(const Endpoint& endpoint) {
  return endpoint.host.find(':') != std::string::npos ? "[" + endpoint.host + "]:" + endpoint.port
                                                      : endpoint.host + ":" + endpoint.port;
}

bool IsLoopback(const Endpoint& endpoint) {
  AddressList list;
  std::string error;
  if (!Resolve(endpoint, true, list, error)) return false;
  for (const addrinfo* entry = list.head; entry; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
      if ((ntohl(v4->sin_addr.s_addr) >> 24) != 127) return false;
    } else if (entry->ai_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
      const bool mapped_loopback = IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr) && v6->sin6_addr.s6_addr[12] == 127;
      if (!IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr) && !mapped_loopback) return false;
    } else {
      return false;
    }
  }
  return list.head != nullptr;
}

int ConnectTo(const Endpoint& endpoint, int timeout_ms, std::string& error, bool* refused) {
  if (refused) *refused = false;
  AddressList list;
  if (!Resolve(endpoint, false, list, error)) return -1;
  const long long deadline = DeadlineIn(timeout_ms);
  error = "cannot connect to " + FormatEndpoint(endpoint) + ": no address";
  for (const addrinfo* entry = list.head; entry; entry = entry->ai_next) {
    const int fd = socket(entry->ai_family, entry->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, entry->ai_protocol);
    if (fd < 0) continue;
    int status = connect(fd, entry->ai_addr, entry->ai_addrlen);
    if (status != 0 && errno == EINPROGRESS) {
      const int ready = WaitFor(fd, POLLOUT, deadline);
      int so_error = 0;
      socklen_t length = sizeof so_error;
      if (ready == 0) {
        so_error = ETIMEDOUT;
      } else if (ready < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &length) != 0) {
        so_error = errno;
      }
      errno = so_error;
      status = so_error == 0 ? 0 : -1;
    }
    if (status == 0) {
      TuneSocket(fd);
      error.clear();
      return fd;
    }
    error = "cannot connect to " + FormatEndpoint(endpoint) + ": " + std::strerror(errno) +
            (errno == ECONNREFUSED ? " (is regdesk listening there?)" : "");
    if (refused) *refused = errno == ECONNREFUSED;
    close(fd);
  }
  return -1;
}

int ListenOn(const Endpoint& endpoint, std::string& bound, std::string& error) {
  AddressList list;
  if (!Resolve(endpoint, true, list, error)) return -1;
  for (const addrinfo* entry = list.head; entry; entry = entry->ai_next) {
    const int fd = socket(entry->ai_family, entry->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, entry->ai_protocol);
    if (fd < 0) continue;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Connections wait in the backlog only until the desk's loop takes them; a deep one keeps
    // a burst of them (agents starting together, or a scan) from turning agents away.
    if (bind(fd, entry->ai_addr, entry->ai_addrlen) == 0 && listen(fd, SOMAXCONN) == 0) {
      sockaddr_storage address{};
      socklen_t length = sizeof address;
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
      bound = FormatAddress(reinterpret_cast<sockaddr*>(&address), length);
      return fd;
    }
    error = "cannot listen on " + FormatEndpoint(endpoint) + ": " + std::strerror(errno);
    close(fd);
  }
  if (error.empty()) error = "cannot listen on " + FormatEndpoint(endpoint) + ": no address";
  return -1;
}

int AcceptWaiting(int listener, std::string& peer, std::string& error) {
  error.clear();
  for (;;) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      TuneSocket(fd);
      peer = FormatAddress(reinterpret_cast<sockaddr*>(&address), length);
      return fd;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) error = std::string("cannot accept: ") + std::strerror(errno);
    return -1;
  }
}

int AcceptFrom(int listener, int timeout_ms, std::string& peer, std::string& error) {
  const long long deadline = DeadlineIn(timeout_ms);
  for (;;) {
    const int ready = WaitFor(listener, POLLIN, deadline);
    if (ready <= 0) {
      error =
          ready == 0 ? "no agent connected within the time limit" : std::string("cannot wait: ") + std::strerror(errno);
      return -1;
    }
    // Another may have taken the connection between the wait and the accept: wait again.
    const int fd = AcceptWaiting(listener, peer, error);
    if (fd >= 0 || !error.empty()) return fd;
  }
}

}  // namespace dispkit::transport
