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

// X tells a client that its window is gone with DestroyNotify: response type 17, then the
// sequence, the event window and (at byte 8) the window.
class DestroyedWindowFilter : public QAbstractNativeEventFilter {
 public:
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const unsigned char*>(message);
    if ((event[0] & 0x7f) != 17) return false;
    quint32 window = 0;
    std::memcpy(&window, event + 8, sizeof window);
    // Handled from the loop: the dialog procedure must not run inside Qt's event dispatch.
    QTimer::singleShot(0, [window] { WindowDestroyed(static_cast<WId>(window)); });
    return false;
  }
};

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

// ---- Is there a display? A connect to the server's socket, nothing more. ----
bool Connects(int family, const sockaddr* address, socklen_t length) {
  const UniqueFd fd(socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return false;
  bool ok = connect(fd.Get(), address, length) == 0;
  if (!ok && errno == EINPROGRESS) {
    // A remote X server that does not answer must not hold up the program's start for long.
    pollfd p{fd.Get(), POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    ok = poll(&p, 1, 3000) == 1 && getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
  return ok;
}

bool UnixSocketAccepts(const std::string& path, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t offset = abstract ? 1 : 0;
  if (path.empty() || path.size() + offset >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  const auto length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
  return Connects(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), length);
}

// A server that takes the connection may still refuse the client (no authorization cookie,
// as for a program run under sudo), and Qt's X platform then aborts the program. libxcb,
// which that platform loads anyway, makes the connection as Qt would. Without libxcb Qt
// cannot use X either, and says so.
bool XServerLetsUsIn(const std::string& display) {
  void* xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (xcb == nullptr) return false;
  using Connect = void* (*)(const char*, int*);
  using HasError = int (*)(void*);
  using Disconnect = void (*)(void*);
  const auto connect_to = reinterpret_cast<Connect>(dlsym(xcb, "xcb_connect"));
  const auto has_error = reinterpret_cast<HasError>(dlsym(xcb, "xcb_connection_has_error"));
  const auto disconnect = reinterpret_cast<Disconnect>(dlsym(xcb, "xcb_disconnect"));
  bool ok = false;
  if (connect_to && has_error && disconnect) {
    void* connection = connect_to(display.c_str(), nullptr);
    ok = connection != nullptr && has_error(connection) == 0;
    if (connection != nullptr) disconnect(connection);
  }
  dlclose(xcb);
  return ok;
}

// DISPLAY is [host]:number[.screen]; without a host (or "unix") the server's local socket.
bool XServerAccepts(const std::string& display) {
  const std::size_t colon = display.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string host = display.substr(0, colon);
  const std::string number = display.substr(colon + 1, display.find('.', colon) - colon - 1);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
  if (host.empty() || host == "unix") {
    const std::string path = "/tmp/.X11-unix/X" + number;
    return (UnixSocketAccepts(path, false) || UnixSocketAccepts(path, true)) && XServerLetsUsIn(display);
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(6000 + std::atoi(number.c_str())).c_str(), &hints, &found) != 0)
    return false;
  bool ok = false;
  for (addrinfo* a = found; a && !ok; a = a->ai_next) ok = Connects(a->ai_family, a->ai_addr, a->ai_addrlen);
  freeaddrinfo(found);
  return ok && XServerLetsUsIn(display);
}

bool HasWaylandPlugin() {
  const QDir dir(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
  return !dir.entryList({QStringLiteral("libqwayland*")}, QDir::Files).isEmpty();
}

bool WaylandAccepts(const std::string& name) {
  if (name.empty() || !HasWaylandPlugin()) return false;
  if (name[0] == '/') return UnixSocketAccepts(name, false);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && UnixSocketAccepts(std::string(runtime) + "/" + name, false);
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

bool DisplayAvailable() {
  const std::string platform = Env("QT_QPA_PLATFORM");
  if (!platform.empty()) {
    // The first platform of the list, without its options ("xcb:..." or "offscreen;xcb").
    const std::string name = platform.substr(0, platform.find_first_of(":;"));
    if (name == "offscreen" || name == "minimal" || name == "minimalegl") return false;
    if (name == "xcb") return XServerAccepts(Env("DISPLAY"));
    if (name.rfind("wayland", 0) == 0) return WaylandAccepts(Env("WAYLAND_DISPLAY"));
    return true;  // vnc, eglfs, linuxfb: a screen of their own
  }
  if (XServerAccepts(Env("DISPLAY"))) return true;
  if (WaylandAccepts(Env("WAYLAND_DISPLAY"))) {
    qputenv("QT_QPA_PLATFORM", "wayland");  // the platform's default would be X
    return true;
  }
  return false;
}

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
    destroyed = new DestroyedWindowFilter;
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
