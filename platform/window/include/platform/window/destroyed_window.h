// Telling a window destroyed from outside (xdotool windowclose) from one closed through the window manager.
// SPDX-License-Identifier: MIT
#pragma once

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QTimer>
#include <QWidget>
#include <cstring>
#include <functional>

namespace dispkit {

// X tells a client that its window is gone with DestroyNotify: response type 17, then the
// sequence, the event window and (at byte 8) the window. The user no longer sees such a
// window and could not close it; `gone` is called with it from the event loop, outside Qt's
// event dispatch.
class DestroyedWindowFilter : public QAbstractNativeEventFilter {
 public:
  explicit DestroyedWindowFilter(std::function<void(WId)> gone) : gone_(std::move(gone)) {}
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const unsigned char*>(message);
    if ((event[0] & 0x7f) != 17) return false;
    quint32 window = 0;
    std::memcpy(&window, event + 8, sizeof window);
    QTimer::singleShot(0, [gone = gone_, window] { gone(static_cast<WId>(window)); });
    return false;
  }

 private:
  std::function<void(WId)> gone_;
};

}  // namespace dispkit
