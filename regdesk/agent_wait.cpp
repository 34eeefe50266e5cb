// regdesk's wait for its agent: a poll loop over the listener and every connection's handshake.
// SPDX-License-Identifier: MIT
#include "regdesk/agent_wait.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/transport/deadline.h"

namespace regdesk {
namespace {

namespace tp = dispkit::transport;

struct Pending {
  std::unique_ptr<tp::DeskHandshake> handshake;
  std::string peer;
  long long deadline = 0;
};

}  // namespace

std::unique_ptr<tp::Channel> WaitForAgentOn(const AgentWait& wait, std::string& peer, std::string& error) {
  const long long give_up = tp::DeadlineIn(wait.wait_ms);
  std::vector<Pending> pending;  // oldest first
  std::unique_ptr<tp::Channel> channel;
  auto refuse = [&](std::size_t at, const std::string& reason) {
    wait.say("refused " + pending[at].peer + ": " + reason);
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(at));
  };
  auto accept_waiting = [&] {
    for (;;) {
      std::string from, accept_error;
      const int fd = tp::AcceptWaiting(wait.listener, from, accept_error);
      if (fd < 0) {
        // Out of descriptors: the connection waiting longest makes room for the newcomer.
        if ((errno == EMFILE || errno == ENFILE) && !pending.empty()) {
          refuse(0, "too many connections at once");
          continue;
        }
        if (!accept_error.empty()) wait.say(accept_error);
        return;
      }
      if (pending.size() >= kMaxHandshakes) refuse(0, "too many connections at once");
      pending.push_back(
          {std::make_unique<tp::DeskHandshake>(fd, *wait.key, wait.service), from, tp::NowMs() + wait.handshake_ms});
    }
  };

  std::vector<pollfd> fds;
  while (!channel) {
    fds.assign(1, pollfd{wait.listener, POLLIN, 0});
    long long next = give_up;
    for (const Pending& entry : pending) {
      fds.push_back({entry.handshake->Socket(), POLLIN, 0});
      next = next < 0 ? entry.deadline : std::min(next, entry.deadline);
    }
    const int timeout = next < 0 ? -1 : static_cast<int>(std::max(0LL, next - tp::NowMs()));
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
      error = std::string("cannot wait: ") + std::strerror(errno);
      break;
    }
    // Handshakes first (the order of fds), then the newcomers, so indexes stay valid.
    const long long now = tp::NowMs();
    for (std::size_t i = pending.size(); i-- > 0;) {
      const short events = fds[i + 1].revents;
      if (events != 0) {
        const tp::DeskHandshake::Progress progress = pending[i].handshake->Advance();
        if (progress == tp::DeskHandshake::Progress::kEstablished) {
          channel = pending[i].handshake->TakeChannel();
          peer = pending[i].peer;
          pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
        if (progress == tp::DeskHandshake::Progress::kAborted) {
          refuse(i, pending[i].handshake->Error());
          continue;
        }
      }
      if (now >= pending[i].deadline) refuse(i, "it did not finish the handshake within the time limit");
    }
    if (channel) break;
    if (fds[0].revents != 0) accept_waiting();
    if (give_up >= 0 && tp::NowMs() >= give_up) {
      error = "no agent connected within the time limit";
      break;
    }
  }
  // The rest are told why, those still in the backlog included, before the listener goes.
  if (channel) accept_waiting();
  if (channel) {
    for (Pending& entry : pending) {
      entry.handshake->RefuseBusy();
      wait.say("refused " + entry.peer + ": another agent has the session");
    }
  }
  close(wait.listener);
  return channel;
}

}  // namespace regdesk
