// The window front-end: modal loops of dialog windows, message boxes, and whether a display is there to open them on.
// SPDX-License-Identifier: MIT
#include "platform/window/window_frontend.h"

#include <QAbstractButton>
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTimer>

#include "platform/trace.h"
#include "platform/unique_fd.h"

#include <dlfcn.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

#include "platform/window/destroyed_window.h"
#include "platform/window/dialog_window.h"

namespace dispkit {
namespace {

// Dialogs in their modal loop, innermost last.
std::vector<DialogWindow*> g_windows;

DialogWindow* WindowOf(const Dialog* dialog) {
  for (DialogWindow* w : g_windows) {
    if (&w->dialog() == dialog) return w;
  }
  return nullptr;
}

// A window destroyed from outside (xdotool windowclose, a window manager's tool), not closed
// through the window manager's request: the user no longer sees it and could not close it, so
// it counts as its close box. A dialog that goes on gets a new window.
void WindowDestroyed(WId id) {
  for (DialogWindow* w : g_windows) {
    if (w->internalWinId() == id) {
      w->NativeWindowGone();
      return;
    }
  }
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->internalWinId() == id) box->done(QMessageBox::Ok);
  }
}

class WindowFrontEnd : public DialogFrontEnd {
 public:
  void RunModal(Dialog& dialog) override {
    for (DialogWindow* open : g_windows) open->Sync();  // they stay in view behind this one
    DialogWindow window(dialog, g_windows.empty() ? nullptr : g_windows.back());
    g_windows.push_back(&window);
    struct Pop {
      ~Pop() { g_windows.pop_back(); }
    } pop;
    window.RunModal();
  }

  // The platform's message box: modal on its dialog, the caption the program gave (none, in
  // these programs), the text, and an OK button.
  int ShowMessage(Dialog* owner, const std::wstring& text, const std::wstring& caption, UINT type) override {
    DialogWindow* window = WindowOf(owner);
    if (window) window->Sync();
    QString shown = QString::fromStdWString(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    while (shown.endsWith(u'\n')) shown.chop(1);
    QMessageBox box(window);
    box.setWindowTitle(WindowTitle(caption));
    box.setTextFormat(Qt::PlainText);
    box.setText(shown);
    box.setIcon((type & MB_ICONERROR) ? QMessageBox::Critical : QMessageBox::NoIcon);
    box.setStandardButtons(QMessageBox::Ok);
    // The platform's OK is a plain button; some desktop styles would add an icon.
    if (QAbstractButton* ok = box.button(QMessageBox::Ok)) ok->setIcon(QIcon());
    box.setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    TraceFlush();
    box.exec();
    return IDOK;
  }

  void Changed(Dialog& dialog) override {
    if (DialogWindow* window = WindowOf(&dialog)) window->SyncLater();
  }
};

}  // namespace

std::unique_ptr<DialogFrontEnd> MakeWindowFrontEnd() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) {
    if (!DisplayAvailable()) return nullptr;
    // The server may go between that look and Qt's own connection, and Qt aborts the program
    // when its platform fails. The minimal platform behind it takes over instead, and then
    // the prompt runs, as for a display nobody serves.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    qputenv("QT_QPA_PLATFORM", (platform.isEmpty() ? QByteArray("xcb") : platform) + ";minimal");
    // Lives as long as the process: the programs run one dialog after the other on it.
    static int argc = 1;
    static char name[] = "dispkit";
    static char* argv[] = {name, nullptr};
    app = new QApplication(argc, argv);
    if (platform.isEmpty()) {
      qunsetenv("QT_QPA_PLATFORM");
    } else {
      qputenv("QT_QPA_PLATFORM", platform);
    }
    if (QGuiApplication::platformName() == QStringLiteral("minimal")) {
      delete app;
      return nullptr;
    }
  }
  auto* widgets = qobject_cast<QApplication*>(app);
  if (widgets == nullptr) return nullptr;  // a non-GUI application cannot show windows
  // The modal loops are the dialogs'; a closed message box must not end them.
  widgets->setQuitOnLastWindowClosed(false);
  static DestroyedWindowFilter* destroyed = nullptr;
  if (destroyed == nullptr) {
    destroyed = new DestroyedWindowFilter(WindowDestroyed);
    widgets->installNativeEventFilter(destroyed);
  }
  return std::make_unique<WindowFrontEnd>();
}

void RegisterQtWindowFrontEnd() {
  RegisterWindowFrontEnd([] { return MakeWindowFrontEnd(); });
}

QWidget* CurrentDialogWindow() { return g_windows.empty() ? nullptr : g_windows.back(); }

QWidget* DialogControlWidget(int id) { return g_windows.empty() ? nullptr : g_windows.back()->ControlWidget(id); }

}  // namespace dispkit
