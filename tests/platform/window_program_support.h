// A whole dialog program in the window, against its script: same board, same trace; and its picture for the docs.
// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "board/virtual_board.h"
#include "platform/backend.h"
#include "platform/dialog_frontend.h"
#include "platform/registry_store.h"
#include "platform/resources.h"
#include "platform/trace.h"
#include "window_test_support.h"
#include "tests/support/temp_dir.h"

namespace dispkit::window_test {

struct Program {
  const char* name;
  const ResourceModule& resources;
  std::function<void()> reset;  // the program's state back to its starting values
};

// One run of a program on a new virtual board of its own: every run starts from the same hardware.
class ProgramRun {
 public:
  explicit ProgramRun(const Program& program) : program_(program) {
    if (dir_.empty()) throw std::runtime_error("mkdtemp failed");
    std::string error;
    if (!board::UseVirtualBoard(dir_.string(), error)) throw std::runtime_error(error);
    RegistryUseFile((dir_ / "registry.reg").string());
    program_.reset();
  }
  ~ProgramRun() {
    TraceClose();
    SetFrontEnd(nullptr);
    if (const PortBackend* backend = InstalledPortBackend()) {
      InstallPortBackend(nullptr);
      if (backend->cleanup) backend->cleanup();
    }
  }

  // WinMain on the front-end set up by `prepare`; the trace without the front-end's own lines.
  std::vector<std::string> Trace(const std::function<void()>& prepare) {
    TraceOpenMemory();
    prepare();
    exit_code = WinMain(ModuleHandle(program_.resources), nullptr, nullptr, 0);
    std::vector<std::string> lines;
    for (std::string& line : TraceTakeLines()) {
      // What the front-ends say they do differs; what the program does may not.
      if (line.rfind("script ", 0) == 0 || line.rfind("window ", 0) == 0) continue;
      lines.push_back(std::move(line));
    }
    TraceClose();
    return lines;
  }

  int exit_code = -1;

 private:
  const Program& program_;
  test_support::TempDir temp_{"window_program"};
  std::filesystem::path dir_ = temp_.path();
};

struct Outcome {
  int exit_code = -1;
  std::vector<std::string> trace;
  bool operator==(const Outcome&) const = default;
};

inline Outcome ScriptOutcome(const Program& program, const std::string& script) {
  ProgramRun run(program);
  Outcome outcome;
  outcome.trace = run.Trace([&] { SetDialogScriptForTest(script); });
  outcome.exit_code = run.exit_code;
  return outcome;
}

// The gestures in the program's window, then its close box.
inline Outcome WindowOutcome(const Program& program, std::function<void()> gestures) {
  ProgramRun run(program);
  Outcome outcome;
  outcome.trace = run.Trace([&] {
    SetFrontEnd(MakeWindowFrontEnd());
    WhenDialogShown([gestures](QWidget*) {
      gestures();
      CloseBox();
    });
  });
  outcome.exit_code = run.exit_code;
  return outcome;
}

// The gestures give the trace and exit code of the script (which must do something beyond the
// dialog's start).
inline void ExpectSameTrace(const Program& program, const std::string& script, std::function<void()> gestures) {
  const Outcome expected = ScriptOutcome(program, script);
  ASSERT_NE(expected, ScriptOutcome(program, "")) << "the script changes nothing";
  const Outcome actual = WindowOutcome(program, std::move(gestures));
  EXPECT_TRUE(SameLines(expected.trace, actual.trace));
  EXPECT_EQ(expected.exit_code, actual.exit_code);
}

// The client area with a frame drawn around it: the offscreen platform has no window manager,
// so the caption bar and close box are painted here, in the platform's classic colours.
inline QImage FramedPicture(QWidget* window) {
  const QImage client = window->grab().toImage();
  QFont font = window->font();
  font.setBold(true);
  const int border = 3, title = QFontMetrics(font).height() + 6;
  QImage picture(client.width() + 2 * border, client.height() + title + 2 * border, QImage::Format_RGB32);
  picture.fill(QColor(0xc0, 0xc0, 0xc0));
  QPainter p(&picture);
  p.fillRect(border, border, client.width(), title, QColor(0x00, 0x00, 0x80));
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(QRect(border + 4, border, client.width() - 8, title), Qt::AlignVCenter | Qt::AlignLeft,
             window->windowTitle());
  if (window->windowFlags() & Qt::WindowCloseButtonHint) {
    const int size = title - 4;
    const QRect box(border + client.width() - size - 2, border + 2, size, size);
    p.fillRect(box, QColor(0xc0, 0xc0, 0xc0));
    p.setPen(Qt::black);
    p.drawText(box, Qt::AlignCenter, QStringLiteral("x"));
  }
  p.drawImage(border, border + title, client);
  return picture;
}

// Every control of the template is shown at its place, inside the dialog, with its whole text
// readable in its rectangle; then the picture goes to $DISPKIT_IMAGE_DIR (docs/images when
// refreshing the docs) or the build tree.
inline void CheckAndPicture(const Program& program) {
  ProgramRun run(program);
  run.Trace([&] {
    SetFrontEnd(MakeWindowFrontEnd());
    WhenDialogShown([&program](QWidget* window) {
      struct Closer {
        ~Closer() { CloseBox(); }  // also when a check gives up early
      } closer;
      const QFontMetrics fm(window->font());
      const HRSRC found = FindResourceW(ModuleHandle(program.resources), MAKEINTRESOURCEW(101), RT_DIALOG);
      const auto* tmpl = static_cast<const DLGTEMPLATE*>(LoadResource(ModuleHandle(program.resources), found));
      ASSERT_NE(tmpl, nullptr);
      for (std::size_t i = 0; i < tmpl->item_count; ++i) {
        const DLGITEMTEMPLATE& item = tmpl->items[i];
        QWidget* control = DialogControlWidget(static_cast<short>(item.id));
        ASSERT_NE(control, nullptr) << item.id;
        const std::string what = program.name + std::string(" control ") + std::to_string(static_cast<short>(item.id));
        EXPECT_EQ(control->isVisible(), (item.style & WS_VISIBLE) != 0) << what;
        EXPECT_TRUE(window->rect().contains(control->geometry())) << what;
        const QRect place = DialogUnitsToPixels(window, item.x, item.y, item.cx, item.cy);
        EXPECT_EQ(control->pos(), place.topLeft()) << what;
        EXPECT_EQ(control->width(), place.width()) << what;
        if (!qobject_cast<QComboBox*>(control)) {
          EXPECT_EQ(control->height(), place.height()) << what;
        }
        const QString text = QString::fromWCharArray(item.text);
        if (auto* label = qobject_cast<QLabel*>(control)) {
          EXPECT_LE(fm.horizontalAdvance(label->text()), label->contentsRect().width())
              << what << " \"" << label->text().toStdString() << "\"";
          EXPECT_LE(fm.ascent(), label->contentsRect().height()) << what;
        } else if (auto* box = qobject_cast<QGroupBox*>(control)) {
          EXPECT_LE(fm.horizontalAdvance(box->title()) + 2 * fm.averageCharWidth(), box->width()) << what;
        } else if (auto* push = qobject_cast<QPushButton*>(control)) {
          EXPECT_LE(fm.horizontalAdvance(push->text()) + 4, push->width()) << what;
        } else if (auto* button = qobject_cast<QAbstractButton*>(control); button && !text.isEmpty()) {
          // The text goes right of the indicator.
          QStyleOptionButton option;
          option.initFrom(button);
          option.text = button->text();
          const bool radio = qobject_cast<QRadioButton*>(button) != nullptr;
          const QRect contents = button->style()->subElementRect(
              radio ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents, &option, button);
          EXPECT_LE(fm.horizontalAdvance(button->text()), contents.width())
              << what << " \"" << text.toStdString() << "\"";
        }
      }
      const QByteArray dir = qgetenv("DISPKIT_IMAGE_DIR");
      const std::string out = (dir.isEmpty() ? std::string(DISPKIT_WINDOW_IMAGE_DIR) : dir.toStdString());
      std::filesystem::create_directories(out);
      const std::string path = out + "/" + program.name + ".png";
      EXPECT_TRUE(FramedPicture(window).save(QString::fromStdString(path))) << path;
    });
  });
}

}  // namespace dispkit::window_test
