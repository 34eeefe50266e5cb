// qe4470v3 in its window: a bit box and a group change give the trace of their script; its picture.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "qe4470v3/qe4470v3.h"
#include "qe4470v3/resources.h"
#include "window_program_support.h"

namespace dispkit::window_test {
namespace {

const Program kQe4470v3{"qe4470v3", kQe4470v3Resources, [] { qe4470v3::Editor = qe4470v3::EditorState{}; }};

TEST(Qe4470v3Window, BitBoxClick) {
  ExpectSameTrace(kQe4470v3, "focus 1014\nclick 1014\nfocus 1007\nclick 1007\n", [] {
    ClickOn(IDC_BIT7_BOX);
    ClickOn(IDC_BIT0_BOX);
  });
}

TEST(Qe4470v3Window, GroupChangeThenBitBox) {
  ExpectSameTrace(kQe4470v3, "focus 1016\nselect 1016 1\nfocus 1010\nclick 1010\n", [] {
    PickEntry(IDC_GROUP_LIST, 1);
    ClickOn(IDC_BIT0_BOX + 3);
  });
}

TEST(Qe4470v3Window, EveryControlReadableInThePicture) { CheckAndPicture(kQe4470v3); }

}  // namespace
}  // namespace dispkit::window_test
