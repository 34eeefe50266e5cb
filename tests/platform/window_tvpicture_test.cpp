// tvpicture in its window: Default, filter buttons and Save! give the trace of their script; its picture.
// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "window_program_support.h"
#include "tvpicture/resources.h"
#include "tvpicture/tvpicture.h"

namespace dispkit::window_test {
namespace {

const Program kTvPicture{"tvpicture", kTvPictureResources, [] { Tuner = {}; }};

TEST(TvPictureWindow, DefaultButton) {
  ExpectSameTrace(kTvPicture, "focus 1018\nclick 1018\nkey enter\n", [] {
    ClickOn(IDC_DEFAULT);
    PressKey(Qt::Key_Return);  // the focused push button again
  });
}

TEST(TvPictureWindow, FilterButtons) {
  ExpectSameTrace(kTvPicture, "focus 1024\nclick 1024\nfocus 1036\nclick 1036\n", [] {
    ClickOn(IDC_CHROMA_BANDWIDTH_HIGH);     // High
    ClickOn(IDC_LUMA_FLICKER_MINIMAL + 1);  // Slight
  });
}

// Save! ends the program from inside its handler (PostQuitMessage): the window's loop ends
// with it, and nothing after the click reaches the program.
TEST(TvPictureWindow, SaveEndsTheDialog) {
  ExpectSameTrace(kTvPicture, "focus 1019\nclick 1019\n", [] {
    ClickOn(IDC_SAVE);
    ClickOn(IDC_DEFAULT);  // the dialog has ended: not taken
  });
}

TEST(TvPictureWindow, EveryControlReadableInThePicture) { CheckAndPicture(kTvPicture); }

}  // namespace
}  // namespace dispkit::window_test
