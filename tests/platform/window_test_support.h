// Driving dialogs through the window front-end with real input events on Qt's offscreen platform.
// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QMessageBox>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/window/window_frontend.h"

namespace dispkit::window_test {

// Qt wants a private runtime directory; without XDG_RUNTIME_DIR it makes $TMPDIR/runtime-USER
// and leaves it behind. The tests (and the programs they start) get one in the build tree.
inline const bool kRuntimeDirectorySet = [] {
  if (std::getenv("XDG_RUNTIME_DIR") != nullptr) return false;
  const std::string dir = std::string(DISPKIT_TEST_BIN_DIR) + "/window-runtime";
  mkdir(dir.c_str(), 0700);
  chmod(dir.c_str(), 0700);
  return setenv("XDG_RUNTIME_DIR", dir.c_str(), 1) == 0;
}();

// One QApplication for the whole test program, on the offscreen platform unless the
// environment names another; Fusion, so that pictures do not depend on the desktop.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    app_ = new QApplication(argc_, argv_);
    QApplication::setStyle(QStringLiteral("Fusion"));
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  int argc_ = 1;
  char name_[16] = "window_test";
  char* argv_[2] = {name_, nullptr};
  QApplication* app_ = nullptr;
};
inline ::testing::Environment* const g_qt_environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Runs `then` from the event loop once `ready` holds (checked at every turn of the loop, so a
// dialog's start, which may itself show a message box, is waited for without a clock).
inline void WhenReady(std::function<bool()> ready, std::function<void()> then) {
  QTimer::singleShot(0, [ready, then] {
    if (!ready()) {
      WhenReady(ready, then);
      return;
    }
    then();
  });
}

// `gestures` run inside the dialog's modal loop once its window is shown and active.
inline void WhenDialogShown(std::function<void(QWidget*)> gestures) {
  WhenReady([] { return CurrentDialogWindow() && CurrentDialogWindow()->isVisible(); },
            [gestures] {
              QWidget* window = CurrentDialogWindow();
              window->activateWindow();
              EXPECT_TRUE(QTest::qWaitForWindowActive(window));
              gestures(window);
            });
}

inline void WhenMessageBoxShown(std::function<void(QMessageBox*)> then) {
  WhenReady([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; },
            [then] { then(qobject_cast<QMessageBox*>(QApplication::activeModalWidget())); });
}

inline QWidget* Control(int id) {
  QWidget* widget = DialogControlWidget(id);
  EXPECT_NE(widget, nullptr) << "no widget for control " << id;
  return widget;
}

// Where the user clicks a control: a check box or radio button on its indicator (a wide one
// has nothing under its centre), anything else in its middle.
inline QPoint ClickPoint(QWidget* widget) {
  auto* button = qobject_cast<QAbstractButton*>(widget);
  const bool radio = qobject_cast<QRadioButton*>(widget) != nullptr;
  if (button && (radio || qobject_cast<QCheckBox*>(widget))) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    const auto element = radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator;
    return button->style()->subElementRect(element, &option, button).center();
  }
  return widget->rect().center();
}

inline void ClickOn(int id) {
  if (QWidget* widget = Control(id)) QTest::mouseClick(widget, Qt::LeftButton, {}, ClickPoint(widget));
}

// Opens the list with a click on the arrow and clicks entry `entry` in it.
inline void PickEntry(int id, int entry) {
  auto* combo = qobject_cast<QComboBox*>(Control(id));
  ASSERT_NE(combo, nullptr);
  QStyleOptionComboBox option;
  option.initFrom(combo);
  option.editable = combo->isEditable();
  const QPoint arrow =
      combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, combo).center();
  QTest::mousePress(combo, Qt::LeftButton, {}, arrow);
  QAbstractItemView* view = combo->view();
  ASSERT_TRUE(view->isVisible()) << "the list of " << id << " did not open";
  QTest::mouseRelease(combo, Qt::LeftButton, {}, arrow);
  // The list takes no release until the double-click time after it opened is over: a timer of
  // the same loop, so waiting longer than it is no race.
  QTest::qWait(QApplication::doubleClickInterval() + 50);
  const QModelIndex index = combo->model()->index(entry, 0);
  view->scrollTo(index);
  const QPoint at = view->visualRect(index).center();
  QTest::mouseMove(view->viewport(), at);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
}

// Typing goes where the keyboard focus is.
inline void TypeKeys(const char* text) { QTest::keyClicks(QApplication::focusWidget(), QString::fromUtf8(text)); }
inline void PressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
  QTest::keyClick(QApplication::focusWidget(), key, modifiers);
}

// The close box.
inline void CloseBox() {
  if (QWidget* window = CurrentDialogWindow()) window->close();
}

// A rectangle in dialog units as the window must place it: the base units of the window's font
// (average width of the alphabet, rounded; character height), each corner x * w / 4, y * h / 8.
inline QRect DialogUnitsToPixels(const QWidget* window, int x, int y, int cx, int cy) {
  const QFontMetrics fm(window->font());
  const int bx =
      (fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 26 + 1) / 2;
  const int by = fm.height();
  auto px = [](int units, int base, int div) { return static_cast<int>(std::lround(double(units) * base / div)); };
  return QRect(QPoint(px(x, bx, 4), px(y, by, 8)), QPoint(px(x + cx, bx, 4) - 1, px(y + cy, by, 8) - 1));
}

// Two line lists, with the first difference and its neighbourhood when they are not equal.
inline ::testing::AssertionResult SameLines(const std::vector<std::string>& expected,
                                            const std::vector<std::string>& actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  auto around = [at](const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = at >= 3 ? at - 3 : 0; i < std::min(lines.size(), at + 4); ++i) {
      out += (i == at ? "  > " : "    ") + lines[i] + "\n";
    }
    return out;
  };
  return ::testing::AssertionFailure() << "first difference at line " << at << " of " << expected.size() << " / "
                                       << actual.size() << "\nexpected (script):\n"
                                       << around(expected) << "actual (window):\n"
                                       << around(actual);
}

}  // namespace dispkit::window_test
