// Test helper: the test double installed as the port backend before each test and taken out after it.
// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include "platform/backend.h"
#include "platform/test_double.h"
#include "platform/trace.h"

namespace dispkit::test_support {

class TestDoubleTest : public ::testing::Test {
 protected:
  void SetUp() override { fake = &TestDouble::Install(); }
  void TearDown() override { InstallPortBackend(nullptr); }

  TestDouble* fake = nullptr;
};

// The same with the trace collecting in memory.
class TracedTestDoubleTest : public TestDoubleTest {
 protected:
  void SetUp() override {
    TestDoubleTest::SetUp();
    TraceOpenMemory();
  }
  void TearDown() override {
    TraceClose();
    TestDoubleTest::TearDown();
  }
};

}  // namespace dispkit::test_support
