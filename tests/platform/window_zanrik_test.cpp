// zanrik in its window: bit box, group list, SMBus base entry and the H "+" button give the trace of their script; its picture.
#include <gtest/gtest.h>

#include "tests/platform/window_program_support.h"
#include "zanrik/resources.h"
#include "zanrik/zanrik.h"

namespace dispkit::window_test {
namespace {

const Program kZanrik{"zanrik", kZanrikResources, [] {
                        Zanrik = ZanrikState{};
                        SmbusBase = kDefaultSmbusBase;
                      }};

TEST(ZanrikWindow, BitBoxClick) {
  ExpectSameTrace(kZanrik, "focus 1010\nclick 1010\nclick 1010\n", [] {
    ClickOn(kBit0Box + 3);
    ClickOn(kBit0Box + 3);
  });
}

TEST(ZanrikWindow, GroupChangeFromTheList) {
  ExpectSameTrace(kZanrik, "focus 1016\nselect 1016 1\nfocus 1010\nclick 1010\n", [] {
    PickEntry(kGroupList, 1);
    ClickOn(kBit0Box + 3);
  });
}

// The base is typed over the text the dialog shows and taken when the focus leaves the edit.
TEST(ZanrikWindow, SmbusBaseTypedAndLeftWithTab) {
  // The bit click first: from then on every notification writes the register back.
  ExpectSameTrace(kZanrik, "focus 1010\nclick 1010\nfocus 1024\nsettext 1024 \ntype 1024 0x5000\nkey tab\n", [] {
    ClickOn(kBit0Box + 3);
    ClickOn(kSmbusBaseEdit);
    PressKey(Qt::Key_A, Qt::ControlModifier);
    PressKey(Qt::Key_Delete);
    TypeKeys("0x5000");
    PressKey(Qt::Key_Tab);
  });
}

TEST(ZanrikWindow, PlusOnH) {
  ExpectSameTrace(kZanrik, "focus 1035\nclick 1035\nclick 1035\n", [] {
    ClickOn(kHPlusButton);
    PressKey(Qt::Key_Space);
  });
}

TEST(ZanrikWindow, EveryControlReadableInThePicture) { CheckAndPicture(kZanrik); }

}  // namespace
}  // namespace dispkit::window_test
