// One dialog as a Qt window, running: the user's gestures as the engine's actions, the keys, the close box and the modal loop.
// SPDX-License-Identifier: MIT
#include "platform/window/dialog_window.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>

#include "platform/trace.h"

namespace dispkit {
namespace {

std::string IdText(int id) { return std::to_string(static_cast<short>(static_cast<WORD>(id))); }

bool IsTypedText(const QString& text, Qt::KeyboardModifiers modifiers) {
  if (text.isEmpty() || (modifiers & (Qt::ControlModifier | Qt::MetaModifier))) return false;
  for (QChar ch : text) {
    if (!ch.isPrint()) return false;
  }
  return true;
}

}  // namespace

int DialogWindow::IndexOf(QObject* watched) const {
  for (std::size_t i = 0; i < shown_.size(); ++i) {
    if (shown_[i].widget == watched || shown_[i].edit == watched) return static_cast<int>(i);
  }
  return -1;
}

// Every gesture: the widgets are current before it, the trace shows it as its script line,
// the engine carries it out, and the widgets show the result. A gesture during another (a
// message box is up) is not taken.
template <typename Action>
void DialogWindow::Act(const std::string& line, Action action) {
  if (syncing_ || acting_ || dialog_.ended() || failure_) return;
  Sync();
  if (TraceEnabled()) TraceEvent("window " + line);
  acting_ = true;
  try {
    action();
  } catch (const DialogActionError&) {
    // The widgets offer nothing the engine refuses; a refusal changes nothing.
  } catch (...) {
    failure_ = std::current_exception();
  }
  acting_ = false;
  Sync();
  // The window waits for the user next: a reader of the trace sees what this gesture did.
  TraceFlush();
  if ((dialog_.ended() || failure_) && loop_) loop_->quit();
}

// ---- The gestures, each as the script line that does the same ----
void DialogWindow::ClickControl(int id) {
  Act("click " + IdText(id), [&] { dialog_.Click(id); });
}

void DialogWindow::SelectEntry(int id, int entry) {
  Act("select " + IdText(id) + " " + std::to_string(entry), [&] { dialog_.Select(id, entry); });
}

void DialogWindow::TypeText(int id, const std::wstring& text) {
  Act("type " + IdText(id) + " " + EscapeText(text, false), [&] { dialog_.Type(id, text); });
}

void DialogWindow::PasteText(int id, const std::wstring& text) {
  Act("settext " + IdText(id) + " " + EscapeText(text, false), [&] { dialog_.Paste(id, text); });
}

void DialogWindow::FocusControl(int id) {
  Act("focus " + IdText(id), [&] { dialog_.Focus(id); });
}

void DialogWindow::PressDialogKey(DialogKey key) {
  const char* name = key == DialogKey::kEnter ? "enter" : key == DialogKey::kEscape ? "esc" : "tab";
  Act(std::string("key ") + name, [&] { dialog_.Key(key); });
}

void DialogWindow::CloseDialog() {
  Act("close", [&] { dialog_.Close(); });
}

// What the user did to an edit's text, as the script front-end would say it: characters
// typed at the end are `type`, anything else (a paste, a deletion, typing over a selection or
// in the middle) is `settext` of the resulting text. A typed non-digit is refused by an
// ES_NUMBER edit wherever it goes.
void DialogWindow::TextEdited(std::size_t index, const QString& text) {
  Shown& s = shown_[index];
  const DialogControl& c = dialog_.controls()[index];
  const QString typed = s.typed;
  s.typed.clear();
  const QString old = QString::fromStdWString(c.text);
  const int id = c.id;
  // The field takes the engine's text back around the gesture, which puts the cursor at the
  // end; the user's next character belongs where the cursor was.
  const int cursor = s.edit->cursorPosition();
  const auto keep_cursor = [&] {
    if (s.edit->text() == text) s.edit->setCursorPosition(cursor);
  };
  if (!typed.isEmpty() && text == old + typed) {
    TypeText(id, typed.toStdWString());
    keep_cursor();
    return;
  }
  if (!typed.isEmpty() && c.kind == ControlKind::kEdit && (c.style & ES_NUMBER)) {
    for (QChar ch : typed) {
      if (ch < u'0' || ch > u'9') {
        // Refused: the field shows the engine's text again, the cursor where it was.
        const int refused_at = s.edit->cursorPosition() - static_cast<int>(typed.size());
        Sync();
        s.edit->setCursorPosition(std::max(0, refused_at));
        return;
      }
    }
  }
  PasteText(id, text.toStdWString());
  keep_cursor();
}

// Tab and Shift+Tab: from now on the controls show which of them has the focus.
void DialogWindow::KeyboardFocusMove(bool next) {
  setAttribute(Qt::WA_KeyboardFocusChange);
  keyboard_focus_ = true;
  if (next) {
    PressDialogKey(DialogKey::kTab);
  } else {
    FocusPrevious();
  }
  keyboard_focus_ = false;
}

void DialogWindow::FocusPrevious() {
  const auto& controls = dialog_.controls();
  const int n = static_cast<int>(controls.size());
  const int from = dialog_.focus() < 0 ? 0 : dialog_.focus();
  for (int step = 1; step <= n; ++step) {
    const DialogControl& c = controls[static_cast<std::size_t>(((from - step) % n + n) % n)];
    if ((c.style & WS_TABSTOP) && c.TakesFocus()) {
      FocusControl(c.id);
      return;
    }
  }
}

// The dialog's keys; true when the key was the dialog's and the widget must not see it.
bool DialogWindow::KeyPressed(std::size_t index, int key, Qt::KeyboardModifiers modifiers) {
  const bool plain = (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == 0;
  if (!plain) return false;
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: PressDialogKey(DialogKey::kEnter); return true;
    case Qt::Key_Escape: PressDialogKey(DialogKey::kEscape); return true;
    case Qt::Key_Tab: KeyboardFocusMove((modifiers & Qt::ShiftModifier) == 0); return true;
    case Qt::Key_Backtab: KeyboardFocusMove(false); return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
      // Buttons do not move the focus or the check with the arrows here: the engine has no
      // such action. Edits move their cursor, combo boxes pick the next entry.
      return index < shown_.size() && qobject_cast<QAbstractButton*>(shown_[index].widget) != nullptr;
    default: return false;
  }
}

bool DialogWindow::eventFilter(QObject* watched, QEvent* event) {
  const int index = IndexOf(watched);
  switch (event->type()) {
    case QEvent::KeyPress: {
      auto* key = static_cast<QKeyEvent*>(event);
      if (index >= 0)
        shown_[static_cast<std::size_t>(index)].typed =
            IsTypedText(key->text(), key->modifiers()) ? key->text() : QString();
      return KeyPressed(index < 0 ? shown_.size() : static_cast<std::size_t>(index), key->key(), key->modifiers());
    }
    case QEvent::MouseButtonPress:
      if (index >= 0) shown_[static_cast<std::size_t>(index)].typed.clear();
      break;
    case QEvent::Wheel:
      // The wheel goes to the control with the focus: a combo box under the pointer that does
      // not have it keeps its selection.
      if (index >= 0 && index != dialog_.focus() &&
          qobject_cast<QComboBox*>(shown_[static_cast<std::size_t>(index)].widget)) {
        return true;
      }
      break;
    case QEvent::MouseButtonRelease: {
      // A static with SS_NOTIFY reports clicks.
      if (index < 0) break;
      const DialogControl& c = dialog_.controls()[static_cast<std::size_t>(index)];
      if (c.kind == ControlKind::kStatic && (c.style & SS_NOTIFY)) ClickControl(c.id);
      break;
    }
    case QEvent::FocusIn: {
      // A click (or a mnemonic) that moves the focus to another control is a focus move of the
      // dialog; the window becoming active again, or a list closing, is not.
      const auto reason = static_cast<QFocusEvent*>(event)->reason();
      if (index < 0 || syncing_ || reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason) break;
      if (index != dialog_.focus()) {
        const int id = dialog_.controls()[static_cast<std::size_t>(index)].id;
        FocusControl(id);
      }
      break;
    }
    default: break;
  }
  return QWidget::eventFilter(watched, event);
}

bool DialogWindow::focusNextPrevChild(bool next) {
  // Only reached when no control had the key (the window itself has the focus).
  KeyboardFocusMove(next);
  return true;
}

void DialogWindow::closeEvent(QCloseEvent* event) {
  if (dialog_.ended()) {
    event->accept();
    return;
  }
  // The close box asks the dialog procedure; the window goes when the dialog has ended.
  event->ignore();
  CloseDialog();
}

void DialogWindow::NativeWindowGone() {
  CloseDialog();
  if (dialog_.ended() || failure_) return;
  destroy();  // Qt's side of the window that is no more; showing makes a new one
  show();
  activateWindow();
}

void DialogWindow::RunModal() {
  Sync();
  show();
  activateWindow();
  QEventLoop loop;
  loop_ = &loop;
  TraceFlush();
  if (!dialog_.ended() && !failure_) loop.exec();
  loop_ = nullptr;
  hide();
  if (failure_) std::rethrow_exception(failure_);
}

}  // namespace dispkit
