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

// With no descriptor left, the listener is left alone this long before the next try, doubling
// up to the longest: accepting again at once would only fail again, as fast as poll returns.
constexpr long long kFirstBackOffMs = 50;
constexpr long long kLongestBackOffMs = 1000;
// Refusals of connections that never named a board (a flood that opens and closes at once)
// are said at most once in this time, with a count of those left unsaid.
constexpr long long kRefusalLineEveryMs = 1000;

// "board3 from 127.0.0.1:40001", or the address alone before the agent named its board.
std::string Who(const Pending& entry) {
  const std::string& board = entry.handshake->BoardName();
  return board.empty() ? entry.peer : "board " + board + " from " + entry.peer;
}

}  // namespace

bool ServeAgentsOn(const AgentWait& wait, const AgentEvents& events, std::string& error) {
  const long long give_up = tp::DeadlineIn(wait.wait_ms);
  std::vector<Pending> pending;  // oldest first
  long long listener_rests_until = 0, back_off_ms = 0;
  bool said_out_of_descriptors = false;
  long long last_refusal_line = -kRefusalLineEveryMs;
  unsigned long long unsaid_refusals = 0;
  auto say_unsaid = [&] {
    if (unsaid_refusals == 0) return;
    wait.say("refused " + std::to_string(unsaid_refusals) + " more connection" + (unsaid_refusals == 1 ? "" : "s") +
             " that named no board");
    unsaid_refusals = 0;
  };
  auto refuse = [&](std::size_t at, const std::string& reason) {
    const std::string board = pending[at].handshake->BoardName();
    const bool named = pending[at].handshake->Named();
    const long long now = tp::NowMs();
    if (named || now - last_refusal_line >= kRefusalLineEveryMs) {
      say_unsaid();
      wait.say("refused " + Who(pending[at]) + ": " + reason);
      if (!named) last_refusal_line = now;
    } else {
      ++unsaid_refusals;
    }
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(at));
    if (named && events.refused) events.refused(board, reason);
  };
  auto accept_waiting = [&] {
    for (;;) {
      std::string from, accept_error;
      const int fd = tp::AcceptWaiting(wait.listener, from, accept_error);
      if (fd < 0) {
        // Out of descriptors: the connection waiting longest makes room for the newcomer.
        const bool out_of_descriptors = errno == EMFILE || errno == ENFILE;
        if (out_of_descriptors && !pending.empty()) {
          refuse(0, "too many connections at once");
          continue;
        }
        if (out_of_descriptors) {
          // Nothing of ours to close: wait for descriptors to come free, and say so once.
          back_off_ms = back_off_ms == 0 ? kFirstBackOffMs : std::min(back_off_ms * 2, kLongestBackOffMs);
          listener_rests_until = tp::NowMs() + back_off_ms;
          if (!said_out_of_descriptors) {
            wait.say(accept_error + "; waiting for descriptors to come free before taking connections again");
            said_out_of_descriptors = true;
          }
          return;
        }
        if (!accept_error.empty()) wait.say(accept_error);
        return;
      }
      back_off_ms = 0;
      if (pending.size() >= kMaxHandshakes) refuse(0, "too many connections at once");
      auto handshake = wait.lookup ? std::make_unique<tp::DeskHandshake>(fd, wait.lookup, wait.service)
                                   : std::make_unique<tp::DeskHandshake>(fd, *wait.key, wait.service);
      pending.push_back({std::move(handshake), from, tp::NowMs() + wait.handshake_ms});
    }
  };

  bool finished = false;
  std::vector<pollfd> fds;
  while (!(finished = events.done())) {
    // A resting listener is not watched: poll would report it ready again at once.
    const bool listener_rests = tp::NowMs() < listener_rests_until;
    fds.assign(1, pollfd{listener_rests ? -1 : wait.listener, POLLIN, 0});
    long long next = listener_rests ? listener_rests_until : give_up;
    if (listener_rests && give_up >= 0) next = std::min(next, give_up);
    for (const Pending& entry : pending) {
      fds.push_back({entry.handshake->Socket(), POLLIN, 0});
      next = next < 0 ? entry.deadline : std::min(next, entry.deadline);
    }
    if (unsaid_refusals != 0) {
      const long long due = last_refusal_line + kRefusalLineEveryMs;
      next = next < 0 ? due : std::min(next, due);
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
    if (fds[0].revents != 0 || (listener_rests && tp::NowMs() >= listener_rests_until)) accept_waiting();
    if (unsaid_refusals != 0 && tp::NowMs() - last_refusal_line >= kRefusalLineEveryMs) {
      say_unsaid();
      last_refusal_line = tp::NowMs();
    }
    if (give_up >= 0 && tp::NowMs() >= give_up) {
      error = "no agent connected within the time limit";
      break;
    }
  }
  say_unsaid();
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
