// regdesk's wait for its agents: a poll loop over the listener and every connection's handshake.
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

// "board3 from 127.0.0.1:40001", or the address alone before the agent named its board.
std::string Who(const Pending& entry) {
  const std::string& board = entry.handshake->BoardName();
  return board.empty() ? entry.peer : "board " + board + " from " + entry.peer;
}

}  // namespace

bool ServeAgentsOn(const AgentWait& wait, const AgentEvents& events, std::string& error) {
  const long long give_up = tp::DeadlineIn(wait.wait_ms);
  std::vector<Pending> pending;  // oldest first
  auto refuse = [&](std::size_t at, const std::string& reason) {
    const std::string board = pending[at].handshake->BoardName();
    const bool named = pending[at].handshake->Named();
    wait.say("refused " + Who(pending[at]) + ": " + reason);
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(at));
    if (named && events.refused) events.refused(board, reason);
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
      auto handshake = wait.lookup ? std::make_unique<tp::DeskHandshake>(fd, wait.lookup, wait.service)
                                   : std::make_unique<tp::DeskHandshake>(fd, *wait.key, wait.service);
      pending.push_back({std::move(handshake), from, tp::NowMs() + wait.handshake_ms});
    }
  };

  bool finished = false;
  std::vector<pollfd> fds;
  while (!(finished = events.done())) {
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
    // Handshakes first, from the last (the order of fds), then the newcomers, so indexes stay valid.
    const long long now = tp::NowMs();
    for (std::size_t i = pending.size(); i-- > 0 && !events.done();) {
      const short events_seen = fds[i + 1].revents;
      if (events_seen != 0) {
        const tp::DeskHandshake::Progress progress = pending[i].handshake->Advance();
        if (progress == tp::DeskHandshake::Progress::kEstablished) {
          std::unique_ptr<tp::Channel> channel = pending[i].handshake->TakeChannel();
          const std::string peer = pending[i].peer;
          pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
          events.served(std::move(channel), peer);
          continue;
        }
        if (progress == tp::DeskHandshake::Progress::kAborted) {
          // A copy: the handshake, and its reason with it, goes inside.
          refuse(i, std::string(pending[i].handshake->Error()));
          continue;
        }
      }
      if (now >= pending[i].deadline) refuse(i, "it did not finish the handshake within the time limit");
    }
    if (events.done()) continue;
    if (fds[0].revents != 0) accept_waiting();
    if (give_up >= 0 && tp::NowMs() >= give_up) {
      error = "no agent connected within the time limit";
      break;
    }
  }
  // The rest are told why, those still in the backlog included, before the listener goes.
  if (finished) {
    accept_waiting();
    for (Pending& entry : pending) {
      entry.handshake->RefuseBusy();
      wait.say("refused " + Who(entry) + ": another agent has the session");
    }
  }
  close(wait.listener);
  return finished;
}

std::unique_ptr<tp::Channel> WaitForAgentOn(const AgentWait& wait, std::string& peer, std::string& error) {
  std::unique_ptr<tp::Channel> channel;
  AgentEvents events;
  events.served = [&](std::unique_ptr<tp::Channel> established, const std::string& from) {
    channel = std::move(established);
    peer = from;
  };
  events.done = [&] { return channel != nullptr; };
  ServeAgentsOn(wait, events, error);
  return channel;
}

}  // namespace regdesk
