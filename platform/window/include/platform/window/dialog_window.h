// One dialog as a Qt window: the template's controls as widgets, kept in step with the engine.
// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QWidget>

#include <exception>
#include <string>
#include <vector>

#include "platform/dialog_engine.h"

class QEventLoop;
class QLineEdit;

namespace dispkit {

// A caption as a window title. No caption is a blank title, not an empty one: Qt's X platform
// shows the application's name in place of an empty title.
QString WindowTitle(const std::wstring& caption);

class DialogWindow : public QWidget {
 public:
  DialogWindow(Dialog& dialog, QWidget* owner);
  ~DialogWindow() override;

  Dialog& dialog() { return dialog_; }
  // Shows the window and runs until the dialog ends; rethrows what a handler threw.
  void RunModal();
  // The widgets take what the engine holds now.
  void Sync();
  // The engine changed something: the widgets follow when the current message is done (a
  // list filled entry by entry is drawn once), at the latest before the next gesture.
  void SyncLater();
  QWidget* ControlWidget(int id) const;
  // The window was destroyed from outside: the close box, and a new window if the dialog goes on.
  void NativeWindowGone();

  // Dialog units to pixels from the dialog font's base units, as the platform maps a dialog.
  QRect MapDialogRect(int x, int y, int cx, int cy) const;
  int base_x() const { return base_x_; }
  int base_y() const { return base_y_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Shown {
    QWidget* widget = nullptr;
    QLineEdit* edit = nullptr;        // an edit, or a combo box's edit field
    std::vector<std::wstring> items;  // a combo box's list as shown
    QString typed;                    // the text of the key press being handled
  };

  void Build();
  void BuildControl(std::size_t index);
  void SyncControl(std::size_t index);
  template <typename Action>
  void Act(const std::string& line, Action action);
  void ClickControl(int id);
  void SelectEntry(int id, int entry);
  void TypeText(int id, const std::wstring& text);
  void PasteText(int id, const std::wstring& text);
  void FocusControl(int id);
  void PressDialogKey(DialogKey key);
  void CloseDialog();
  void TextEdited(std::size_t index, const QString& text);
  bool KeyPressed(std::size_t index, int key, Qt::KeyboardModifiers modifiers);
  int IndexOf(QObject* watched) const;
  void FocusPrevious();
  void KeyboardFocusMove(bool next);

  Dialog& dialog_;
  std::vector<Shown> shown_;
  QEventLoop* loop_ = nullptr;
  std::exception_ptr failure_;
  int shown_focus_ = -1;
  bool syncing_ = false;
  bool sync_posted_ = false;
  bool keyboard_focus_ = false;  // the focus moves by Tab or Shift+Tab
  bool acting_ = false;          // a gesture is being carried out (a message box may be up)
  int base_x_ = 1;
  int base_y_ = 1;
};

}  // namespace dispkit
