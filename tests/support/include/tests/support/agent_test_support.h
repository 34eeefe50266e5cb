// Shared pieces of regagent's tests: a scripted in-process stream, packet builders and a virtual-board fixture.
// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/virtual_board.h"
#include "platform/trace.h"
#include "regagent/regagent.h"
#include "tests/support/temp_dir.h"

namespace regagent_test {

using Bytes = std::vector<BYTE>;

inline Bytes Word(DWORD value) {
  Bytes bytes(4);
  StoreDword(bytes.data(), value);
  return bytes;
}

// A 44-byte request with its AddressWord and the bytes from offset 4 on.
inline Bytes Request(DWORD address_word, std::initializer_list<std::pair<std::size_t, BYTE>> fields = {}) {
  Bytes request(kRequestSize, 0);
  StoreDword(request.data(), address_word);
  for (const auto& [offset, value] : fields) request[offset] = value;
  return request;
}

inline Bytes Block(BYTE flags, DWORD identity) {
  Bytes block(kBlockSize, 0);
  block[0] = flags;
  StoreDword(block.data() + kBlockIdentityOffset, identity);
  return block;
}

// What the peer hands the agent at one Receive: bytes and the status; `before` runs first
// (to change the hardware between two commands).
struct Incoming {
  Bytes bytes;
  LONG status = 0;
  std::function<void()> before;
};

// What a FakeStream saw; outlives the stream, which the agent deletes.
struct StreamLog {
  std::vector<Bytes> sent;
  std::vector<std::string> events;  // "close", "destroy"
  std::size_t receives = 0;
  std::size_t unconsumed = 0;
  std::vector<DWORD> counts_given;  // the receive count as each Receive found it
};

// The transport stream as a script: each Receive takes the next Incoming (its length must be
// what the agent asks for); after the script the peer has ended the stream (status 1).
class FakeStream : public TransportStream {
 public:
  FakeStream(std::deque<Incoming> script, std::shared_ptr<StreamLog> log)
      : script_(std::move(script)), log_(std::move(log)) {}
  ~FakeStream() override {
    log_->unconsumed = script_.size();
    log_->events.push_back("destroy");
  }
  LONG Close() override {
    log_->events.push_back("close");
    return 0;
  }
  LONG Send(const void* bytes, DWORD length) override {
    const auto* at = static_cast<const BYTE*>(bytes);
    log_->sent.emplace_back(at, at + length);
    return send_status;
  }
  LONG Receive(void* buffer, DWORD length, DWORD* received) override {
    ++log_->receives;
    log_->counts_given.push_back(received ? *received : 0xFFFFFFFF);
    if (script_.empty()) return 1;
    Incoming next = std::move(script_.front());
    script_.pop_front();
    if (next.before) next.before();
    EXPECT_TRUE(next.status != 0 || next.bytes.size() == length) << "the agent asked for " << length << " bytes";
    std::copy_n(next.bytes.begin(), std::min<std::size_t>(next.bytes.size(), length), static_cast<BYTE*>(buffer));
    if (received) *received = static_cast<DWORD>(std::min<std::size_t>(next.bytes.size(), length));
    return next.status;
  }
  LONG send_status = 0;

 private:
  std::deque<Incoming> script_;
  std::shared_ptr<StreamLog> log_;
};

// A fresh virtual board of one profile in a temporary folder, installed as the backend, with
// the trace collecting in memory and the agent's state reset.
class BoardFixture : public ::testing::Test {
 protected:
  void StartBoard(dispkit::board::Profile profile) {
    temp_.emplace("regagent-test");  // a new folder for every board, also within one test
    ASSERT_FALSE(temp_->path().empty()) << "no temporary directory";
    board_dir_ = temp_->path() + "/board";
    std::string error;
    ASSERT_TRUE(dispkit::board::InitBoard(board_dir_, profile, false, error)) << error;
    ASSERT_TRUE(dispkit::board::UseVirtualBoard(board_dir_, error)) << error;
    image_ = dispkit::board::BackendImage();
    ASSERT_NE(image_, nullptr);
    Agent = AgentState{};
    dispkit::TraceOpenMemory();
  }
  void TearDown() override {
    dispkit::TraceClose();
    if (Agent.window.base) VirtualFree(Agent.window.base, Agent.window.size, MEM_RELEASE);
    Agent = AgentState{};
    dispkit::InstallPortBackend(nullptr);
    dispkit::board::kVirtualBoardBackend.cleanup();
    temp_.reset();
  }
  // Detection and mapping as at start-up; the trace starts empty afterwards.
  void StartAgent() {
    DetectGraphicsDevice();
    MapMmioWindow(Agent.config_image);
    dispkit::TraceTakeLines();
  }
  std::vector<std::string> Trace() { return dispkit::TraceTakeLines(); }

  std::optional<dispkit::test_support::TempDir> temp_;
  std::string board_dir_;
  dispkit::board::BoardImage* image_ = nullptr;
};

}  // namespace regagent_test
