// The dialog engine: each dialog's controls and state, the user's actions, and the front-end seam.
// SPDX-License-Identifier: MIT
//
// The engine is the one source of truth for a dialog: the program changes it through the
// platform calls of ce.h, a front-end through the user actions below. A front-end (script,
// terminal prompt, window) only runs the modal loop: it turns what the user does into those
// actions and shows what the engine holds.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ce.h"
#include "platform/resources.h"

namespace dispkit {

enum class ControlKind { kStatic, kButton, kEdit, kComboBox, kOther };

// One control: the template's data and what the control holds now.
struct DialogControl {
  WORD id = 0;
  ControlKind kind = ControlKind::kOther;
  std::wstring class_name;
  DWORD style = 0;
  DWORD ex_style = 0;
  short x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  std::wstring text;                   // a drop-down combo box's edit field
  int check = BST_UNCHECKED;
  std::vector<std::wstring> items;  // combo box list
  int selection = -1;               // combo box list selection

  DWORD ButtonType() const { return style & BS_TYPEMASK; }
  bool IsPushButton() const;
  bool IsCheckable() const;   // check boxes and radio buttons
  bool HasEditField() const;  // edits, and combo boxes other than drop-down lists
  bool TakesFocus() const;    // visible, enabled, not a static or group box
};

// What the user did that the dialog cannot take (no such control, not an edit, ...).
// The script front-end turns it into "FILE:LINE: reason".
class DialogActionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class DialogKey { kEnter, kEscape, kTab };

class Dialog {
 public:
  Dialog(const DLGTEMPLATE& tmpl, DLGPROC proc, LPARAM init_param);
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  HWND handle() { return reinterpret_cast<HWND>(this); }
  // The dialog behind a handle, or null for a handle that is not a live dialog.
  static Dialog* FromHandle(HWND hwnd);
  // The handle a WM_COMMAND carries for a control (its second parameter).
  static HWND ControlHandle(const DialogControl& control);

  const DLGTEMPLATE& tmpl() const { return tmpl_; }
  std::wstring caption() const { return tmpl_.caption ? tmpl_.caption : L""; }
  const std::vector<DialogControl>& controls() const { return controls_; }
  DialogControl* Find(int id);
  // Index into controls() of the control with the keyboard focus, or -1.
  int focus() const { return focus_; }
  bool ended() const { return ended_; }
  INT_PTR result() const { return result_; }

  // ---- What the user does. Each sends the dialog procedure what the platform sends. ----
  void Click(int id);                          // auto boxes toggle, auto radios check, BN_CLICKED
  void Select(int id, int index);              // combo list pick: selection, CBN_SELCHANGE
  void Type(int id, std::wstring_view text);   // one character at a time at the end
  void Paste(int id, std::wstring_view text);  // replaces the whole text at once
  void Focus(int id);
  void Key(DialogKey key);
  void Command(int id, int code);  // exactly one WM_COMMAND
  void Close();                    // the close box: WM_CLOSE
  // End of the front-end's input: the close box, and the dialog ends even if the procedure
  // ignored WM_CLOSE, so that a script always finishes.
  void CloseAtEndOfInput();

  // One line per control in template order: control ID CLASS "TEXT" [checked|unchecked]
  // [sel=N items=M] [focus]
  std::vector<std::string> Dump() const;

  // ---- The program side (the platform calls of ce.h land here). ----
  LRESULT SendItemMessage(int id, UINT msg, WPARAM wparam, LPARAM lparam);
  bool SetItemText(int id, std::wstring_view text);
  std::wstring ItemText(int id, bool* found = nullptr);
  void End(INT_PTR result);

  // Runs WM_INITDIALOG and the first focus; used by DialogBoxIndirectParamW.
  void Start();

 private:
  void Send(UINT msg, WPARAM wparam, LPARAM lparam);
  void AfterMessage();
  void Notify(const DialogControl& control, int code);
  void SendCommand(int id, int code);
  void SetFocusTo(int index);
  void ChangeEditText(DialogControl& control, std::wstring text);
  DialogControl& Need(int id);
  DialogControl& NeedEditField(int id);

  const DLGTEMPLATE& tmpl_;
  DLGPROC proc_;
  LPARAM init_param_;
  std::vector<DialogControl> controls_;
  int focus_ = -1;
  bool ended_ = false;
  INT_PTR result_ = 0;
};

// ---- Front-ends ----
class DialogFrontEnd {
 public:
  virtual ~DialogFrontEnd() = default;
  // Runs the modal loop: returns when dialog.ended(). Called after WM_INITDIALOG and the
  // first focus, and only when the dialog has not ended already. May throw (ScriptError).
  virtual void RunModal(Dialog& dialog) = 0;
  // A message box: shows it and returns when the user closed it. `owner` may be null.
  virtual int ShowMessage(Dialog* owner, const std::wstring& text, const std::wstring& caption, UINT type) = 0;
  // The engine changed something visible of `dialog` (a window redraws; others ignore it).
  virtual void Changed(Dialog& dialog) { (void)dialog; }
};

// The front-end the engine uses now. Never null: without configuration it is a script
// front-end with an empty script (each dialog closes right after it starts).
DialogFrontEnd& CurrentFrontEnd();
void SetFrontEnd(std::unique_ptr<DialogFrontEnd> front_end);

// The window front-end registers how to make itself; the factory returns null when no
// display can be opened, and ConfigureDialogFrontEnd then falls back to the terminal prompt.
using WindowFrontEndFactory = std::function<std::unique_ptr<DialogFrontEnd>()>;
void RegisterWindowFrontEnd(WindowFrontEndFactory factory);

// Standard output of the dialog layer ("message: ..." lines, dumps, the prompt): written and
// flushed at once, or collected while a test captures it.
void DialogOutput(std::string_view text);

// A text on one line: \r, \n, \t, \\ (and \" when `quote`) shown as escapes.
std::string EscapeText(std::wstring_view text, bool quote);
// EscapeText onto the end of `out`.
void AppendEscapedText(std::string& out, std::wstring_view text, bool quote);

}  // namespace dispkit
