// The dialog engine: controls, the dialog manager's notifications, and the dialog calls of ce.h.
// SPDX-License-Identifier: MIT
#include <algorithm>
#include <charconv>
#include <cstring>
#include <cwctype>
#include <limits>

#include "platform/dialog_engine.h"
#include "platform/wide_text.h"
#include "platform/trace.h"

namespace dispkit {
namespace {

// Not declared in ce.h: the programs never send or receive them.
constexpr int kStnClicked = 0;
constexpr int kBnSetFocus = 6;
constexpr int kBnKillFocus = 7;
constexpr UINT kCbGetLbTextLen = 0x0149;

// Dialogs now open, innermost last: a handle is valid only while its dialog is here.
std::vector<Dialog*> g_open_dialogs;

// PostQuitMessage: ends every open modal loop after the current message. It is taken back
// when the outermost dialog has ended, so that the next dialog of a test run starts clean.
struct QuitState {
  bool posted = false;
  int code = 0;
};
QuitState g_quit;

ControlKind KindOf(const wchar_t* class_name) {
  const std::wstring_view name = class_name ? class_name : L"";
  if (name == L"static") return ControlKind::kStatic;
  if (name == L"button") return ControlKind::kButton;
  if (name == L"edit") return ControlKind::kEdit;
  if (name == L"combobox") return ControlKind::kComboBox;
  return ControlKind::kOther;
}

const char* KindName(const DialogControl& c) {
  switch (c.kind) {
    case ControlKind::kStatic: return "static";
    case ControlKind::kButton: return "button";
    case ControlKind::kEdit: return "edit";
    case ControlKind::kComboBox: return "combobox";
    case ControlKind::kOther: break;
  }
  return nullptr;
}

std::string IdText(int id) { return std::to_string(static_cast<short>(static_cast<WORD>(id))); }

// The list order of a sorted combo box: case does not count, as in the platform's lists.
bool SortsBefore(const std::wstring& a, const std::wstring& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](wchar_t x, wchar_t y) {
    return std::towlower(static_cast<wint_t>(x)) < std::towlower(static_cast<wint_t>(y));
  });
}

int AsIndex(WPARAM wparam) { return static_cast<int>(static_cast<INT_PTR>(wparam)); }

// What the program shows is traced with what it reaches, so that a replay checks both: each
// text, check state and list change it makes, before the notifications it raises. Texts are
// quoted as the dump quotes them, so that quotes and line ends stay inside the one line. The
// user's own changes (a click's toggle, typing, a pick) follow from the script line before them.
std::string QuotedText(std::wstring_view text) { return "\"" + EscapeText(text, true) + "\""; }

// "KIND ID " at `out`, which has room for it (kinds are short, IDs five digits and a sign).
template <std::size_t N>
char* StartEventLine(char* out, const char (&kind)[N], int id) {
  std::memcpy(out, kind, N - 1);
  out = std::to_chars(out + N - 1, out + N + 7, static_cast<short>(static_cast<WORD>(id))).ptr;
  *out++ = ' ';
  return out;
}

void TraceText(const DialogControl& c) {
  if (!TraceEnabled()) return;
  // One buffer for every text line: a busy script shows a dozen lines a click.
  static std::string line;
  char start[24];
  line.assign(start, StartEventLine(start, "text ", c.id));
  line += '"';
  AppendEscapedText(line, c.text, true);
  line += '"';
  TraceEvent(line);
}

void TraceCheck(const DialogControl& c) {
  if (!TraceEnabled()) return;
  char line[48];
  char* out = StartEventLine(line, "check ", c.id);
  out = std::to_chars(out, line + sizeof line, c.check).ptr;
  TraceEvent(std::string_view(line, static_cast<std::size_t>(out - line)));
}

// `change` is one of: insert INDEX "TEXT", delete INDEX, reset, select INDEX (-1: none).
void TraceListChange(const DialogControl& c, const std::string& change) {
  TraceEvent("combo " + IdText(c.id) + " " + change);
}

// Esc and an unhandled close box click the IDCANCEL control; a disabled one gets only a beep.
bool CancelRefused(Dialog& dialog) {
  const DialogControl* cancel = dialog.Find(IDCANCEL);
  return cancel && (cancel->style & WS_DISABLED) != 0;
}

}  // namespace

// ---- DialogControl ----
bool DialogControl::IsPushButton() const {
  return kind == ControlKind::kButton && (ButtonType() == BS_PUSHBUTTON || ButtonType() == BS_DEFPUSHBUTTON);
}

bool DialogControl::IsCheckable() const {
  if (kind != ControlKind::kButton) return false;
  const DWORD t = ButtonType();
  return t == BS_CHECKBOX || t == BS_AUTOCHECKBOX || t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON;
}

bool DialogControl::HasEditField() const {
  if (kind == ControlKind::kEdit) return true;
  return kind == ControlKind::kComboBox && (style & 0x3) != CBS_DROPDOWNLIST;
}

bool DialogControl::TakesFocus() const {
  if ((style & WS_VISIBLE) == 0 || (style & WS_DISABLED) != 0) return false;
  if (kind == ControlKind::kStatic) return false;
  return !(kind == ControlKind::kButton && ButtonType() == BS_GROUPBOX);
}

// ---- Dialog ----
Dialog::Dialog(const DLGTEMPLATE& tmpl, DLGPROC proc, LPARAM init_param)
    : tmpl_(tmpl), proc_(proc), init_param_(init_param) {
  controls_.reserve(tmpl.item_count);
  for (std::size_t i = 0; i < tmpl.item_count; ++i) {
    const DLGITEMTEMPLATE& item = tmpl.items[i];
    DialogControl c;
    c.id = item.id;
    c.kind = KindOf(item.class_name);
    c.class_name = item.class_name ? item.class_name : L"";
    c.style = item.style;
    c.ex_style = item.ex_style;
    c.x = item.x;
    c.y = item.y;
    c.cx = item.cx;
    c.cy = item.cy;
    // A combo box's template text is not an entry of its list; its edit field starts empty.
    if (c.kind != ControlKind::kComboBox && item.text) c.text = item.text;
    controls_.push_back(std::move(c));
  }
}

Dialog* Dialog::FromHandle(HWND hwnd) {
  for (Dialog* d : g_open_dialogs) {
    if (d->handle() == hwnd) return d;
  }
  return nullptr;
}

HWND Dialog::ControlHandle(const DialogControl& control) {
  return reinterpret_cast<HWND>(const_cast<DialogControl*>(&control));
}

DialogControl* Dialog::Find(int id) {
  const WORD want = static_cast<WORD>(id);
  for (DialogControl& c : controls_) {
    if (c.id == want) return &c;
  }
  return nullptr;
}

DialogControl& Dialog::Need(int id) {
  DialogControl* c = Find(id);
  if (!c) throw DialogActionError("no control " + IdText(id) + " in the dialog");
  if ((c->style & WS_DISABLED) != 0) throw DialogActionError("control " + IdText(id) + " is disabled");
  return *c;
}

DialogControl& Dialog::NeedEditField(int id) {
  DialogControl& c = Need(id);
  if (!c.HasEditField()) {
    throw DialogActionError("control " + IdText(id) + " has no text to type into (" +
                            (KindName(c) ? KindName(c) : WideToUtf8(c.class_name)) + ")");
  }
  return c;
}

void Dialog::Send(UINT msg, WPARAM wparam, LPARAM lparam) {
  if (proc_) proc_(handle(), msg, wparam, lparam);
}

void Dialog::Notify(const DialogControl& control, int code) {
  Send(WM_COMMAND, MAKEWPARAM(control.id, code), reinterpret_cast<LPARAM>(ControlHandle(control)));
}

// A WM_COMMAND by identifier: the control's handle, or 0 when no control has the identifier.
void Dialog::SendCommand(int id, int code) {
  const DialogControl* target = Find(id);
  Send(WM_COMMAND, MAKEWPARAM(id, code), target ? reinterpret_cast<LPARAM>(ControlHandle(*target)) : 0);
}

void Dialog::End(INT_PTR result) {
  if (ended_) return;
  ended_ = true;
  result_ = result;
}

void Dialog::Start() {
  g_open_dialogs.push_back(this);
  // WM_INITDIALOG names the control that gets the focus if the procedure returns 1: the
  // first one with a tab stop.
  int first = -1;
  for (std::size_t i = 0; i < controls_.size() && first < 0; ++i) {
    if ((controls_[i].style & WS_TABSTOP) && controls_[i].TakesFocus()) first = static_cast<int>(i);
  }
  const WPARAM focus_control =
      first >= 0 ? reinterpret_cast<WPARAM>(ControlHandle(controls_[static_cast<std::size_t>(first)])) : 0;
  const BOOL set_focus = proc_ ? proc_(handle(), WM_INITDIALOG, focus_control, init_param_) : TRUE;
  // A handler that posted the quit (or ended the dialog) leaves nothing to focus.
  if (set_focus && !ended_ && !g_quit.posted && first >= 0) SetFocusTo(first);
  AfterMessage();
}

// Focus notifications: edits and combo boxes always, buttons only with BS_NOTIFY.
void Dialog::SetFocusTo(int index) {
  if (index == focus_) return;
  const int old = focus_;
  focus_ = index;
  auto notify = [this](int i, bool gained) {
    if (i < 0) return;
    const DialogControl& c = controls_[static_cast<std::size_t>(i)];
    if (c.kind == ControlKind::kEdit) {
      Notify(c, gained ? EN_SETFOCUS : EN_KILLFOCUS);
    } else if (c.kind == ControlKind::kComboBox) {
      Notify(c, gained ? CBN_SETFOCUS : CBN_KILLFOCUS);
    } else if (c.kind == ControlKind::kButton && (c.style & BS_NOTIFY)) {
      Notify(c, gained ? kBnSetFocus : kBnKillFocus);
    }
  };
  notify(old, false);
  notify(index, true);
}

// A dialog ends after the message during which EndDialog or PostQuitMessage was called.
void Dialog::AfterMessage() {
  if (g_quit.posted) End(g_quit.code);
  CurrentFrontEnd().Changed(*this);
}

void Dialog::Click(int id) {
  if (ended_) return;
  DialogControl& c = Need(id);
  if (c.kind == ControlKind::kButton) {
    const DWORD type = c.ButtonType();
    if (type == BS_GROUPBOX) return;  // a frame, not a button
    if (type == BS_AUTOCHECKBOX) {
      c.check = c.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
    } else if (type == BS_AUTORADIOBUTTON) {
      // The group runs from the nearest WS_GROUP control at or before this one to the next
      // WS_GROUP control; a radio button with its own WS_GROUP is alone in its group.
      std::size_t self = static_cast<std::size_t>(&c - controls_.data());
      std::size_t first = self;
      while (first > 0 && !(controls_[first].style & WS_GROUP)) --first;
      for (std::size_t i = first; i < controls_.size(); ++i) {
        if (i > first && (controls_[i].style & WS_GROUP)) break;
        DialogControl& other = controls_[i];
        if (i != self && other.kind == ControlKind::kButton && other.ButtonType() == BS_AUTORADIOBUTTON) {
          other.check = BST_UNCHECKED;
        }
      }
      c.check = BST_CHECKED;
    }
    Notify(c, BN_CLICKED);
  } else if (c.kind == ControlKind::kStatic && (c.style & SS_NOTIFY)) {
    Notify(c, kStnClicked);
  }
  AfterMessage();
}

void Dialog::Select(int id, int index) {
  if (ended_) return;
  DialogControl& c = Need(id);
  if (c.kind != ControlKind::kComboBox) throw DialogActionError("control " + IdText(id) + " is not a combo box");
  if (index < 0 || static_cast<std::size_t>(index) >= c.items.size()) {
    throw DialogActionError("combo box " + IdText(id) + " has no entry " + std::to_string(index) + " (it has " +
                            std::to_string(c.items.size()) + ")");
  }
  c.selection = index;
  if (c.HasEditField()) c.text = c.items[static_cast<std::size_t>(index)];
  Notify(c, CBN_SELCHANGE);
  AfterMessage();
}

void Dialog::ChangeEditText(DialogControl& c, std::wstring text) {
  c.text = std::move(text);
  if (c.kind == ControlKind::kComboBox) {
    // Editing a combo box's field leaves no list entry selected.
    c.selection = -1;
    Notify(c, CBN_EDITUPDATE);
    Notify(c, CBN_EDITCHANGE);
  } else {
    Notify(c, EN_UPDATE);
    Notify(c, EN_CHANGE);
  }
}

void Dialog::Type(int id, std::wstring_view text) {
  if (ended_) return;
  DialogControl& c = NeedEditField(id);
  for (wchar_t ch : text) {
    if (ended_ || g_quit.posted) break;
    if (c.kind == ControlKind::kEdit && (c.style & ES_READONLY)) break;
    if (c.kind == ControlKind::kEdit && (c.style & ES_NUMBER) && !(ch >= L'0' && ch <= L'9')) continue;
    ChangeEditText(c, c.text + ch);
  }
  AfterMessage();
}

void Dialog::Paste(int id, std::wstring_view text) {
  if (ended_) return;
  DialogControl& c = NeedEditField(id);
  // A paste is not typing: ES_NUMBER does not filter it.
  if (!(c.kind == ControlKind::kEdit && (c.style & ES_READONLY))) ChangeEditText(c, std::wstring(text));
  AfterMessage();
}

void Dialog::Focus(int id) {
  if (ended_) return;
  DialogControl& c = Need(id);
  if (!c.TakesFocus()) throw DialogActionError("control " + IdText(id) + " cannot take the focus");
  SetFocusTo(static_cast<int>(&c - controls_.data()));
  AfterMessage();
}

void Dialog::Key(DialogKey key) {
  if (ended_) return;
  if (key == DialogKey::kTab) {
    const int n = static_cast<int>(controls_.size());
    for (int step = 1; step <= n; ++step) {
      const int i = ((focus_ < 0 ? -1 : focus_) + step) % n;
      const DialogControl& c = controls_[static_cast<std::size_t>(i)];
      if ((c.style & WS_TABSTOP) && c.TakesFocus()) {
        SetFocusTo(i);
        break;
      }
    }
    AfterMessage();
    return;
  }
  if (key == DialogKey::kEnter && focus_ >= 0 && controls_[static_cast<std::size_t>(focus_)].IsPushButton()) {
    Notify(controls_[static_cast<std::size_t>(focus_)], BN_CLICKED);
    AfterMessage();
    return;
  }
  if (key == DialogKey::kEscape && CancelRefused(*this)) return;
  int id = key == DialogKey::kEnter ? IDOK : IDCANCEL;
  if (key == DialogKey::kEnter) {
    // The dialog's default button: a BS_DEFPUSHBUTTON in the template, else IDOK.
    for (const DialogControl& c : controls_) {
      if (c.kind == ControlKind::kButton && c.ButtonType() == BS_DEFPUSHBUTTON) {
        id = c.id;
        break;
      }
    }
  }
  SendCommand(id, BN_CLICKED);
  AfterMessage();
}

void Dialog::Command(int id, int code) {
  if (ended_) return;
  SendCommand(id, code);
  AfterMessage();
}

void Dialog::Close() {
  if (ended_) return;
  // The dialog manager answers an unhandled WM_CLOSE with IDCANCEL.
  const BOOL handled = proc_ ? proc_(handle(), WM_CLOSE, 0, 0) : FALSE;
  if (!handled && !ended_ && !g_quit.posted && !CancelRefused(*this)) {
    SendCommand(IDCANCEL, BN_CLICKED);
  }
  AfterMessage();
}

void Dialog::CloseAtEndOfInput() {
  Close();
  End(0);
}

std::vector<std::string> Dialog::Dump() const {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < controls_.size(); ++i) {
    const DialogControl& c = controls_[i];
    std::string line = "control " + IdText(c.id) + " " + (KindName(c) ? KindName(c) : EscapeText(c.class_name, false));
    std::wstring shown = c.text;
    if (c.kind == ControlKind::kComboBox && !c.HasEditField()) {
      shown = c.selection >= 0 ? c.items[static_cast<std::size_t>(c.selection)] : L"";
    }
    line += " \"" + EscapeText(shown, true) + "\"";
    if (c.IsCheckable())
      line += c.check == BST_CHECKED ? " checked" : c.check == BST_UNCHECKED ? " unchecked" : " indeterminate";
    if (c.kind == ControlKind::kComboBox) {
      line += " sel=" + std::to_string(c.selection) + " items=" + std::to_string(c.items.size());
    }
    if (c.style & WS_DISABLED) line += " disabled";
    if (static_cast<int>(i) == focus_) line += " focus";
    lines.push_back(std::move(line));
  }
  return lines;
}

// ---- Program side ----
bool Dialog::SetItemText(int id, std::wstring_view text) {
  DialogControl* c = Find(id);
  if (!c) return false;
  c->text = std::wstring(text);
  TraceText(*c);
  if (c->kind == ControlKind::kEdit) {
    // The edit reports every change of its text, also one the program makes; the handler
    // runs inside this call (and may itself set texts: it is simply re-entered).
    Notify(*c, EN_UPDATE);
    Notify(*c, EN_CHANGE);
  }
  CurrentFrontEnd().Changed(*this);
  return true;
}

std::wstring Dialog::ItemText(int id, bool* found) {
  DialogControl* c = Find(id);
  if (found) *found = c != nullptr;
  if (!c) return {};
  if (c->kind == ControlKind::kComboBox && !c->HasEditField()) {
    return c->selection >= 0 ? c->items[static_cast<std::size_t>(c->selection)] : std::wstring();
  }
  return c->text;
}

LRESULT Dialog::SendItemMessage(int id, UINT msg, WPARAM wparam, LPARAM lparam) {
  DialogControl* found = Find(id);
  if (!found) return 0;
  DialogControl& c = *found;
  LRESULT result = 0;
  if (c.kind == ControlKind::kComboBox) {
    const int count = static_cast<int>(c.items.size());
    const auto text = [&] { return lparam ? std::wstring(reinterpret_cast<LPCWSTR>(lparam)) : std::wstring(); };
    switch (msg) {
      case CB_ADDSTRING: {
        std::wstring item = text();
        std::size_t at = c.items.size();
        if (c.style & CBS_SORT) {
          at = static_cast<std::size_t>(std::upper_bound(c.items.begin(), c.items.end(), item, SortsBefore) -
                                        c.items.begin());
        }
        c.items.insert(c.items.begin() + static_cast<long>(at), std::move(item));
        if (c.selection >= static_cast<int>(at)) ++c.selection;
        if (TraceEnabled()) TraceListChange(c, "insert " + std::to_string(at) + " " + QuotedText(c.items[at]));
        result = static_cast<LRESULT>(at);
        break;
      }
      case CB_INSERTSTRING: {
        // Inserting never sorts, not even in a CBS_SORT list; -1 appends.
        int at = AsIndex(wparam);
        if (at == -1) at = count;
        if (at < 0 || at > count) return CB_ERR;
        c.items.insert(c.items.begin() + at, text());
        if (c.selection >= at) ++c.selection;
        if (TraceEnabled()) {
          TraceListChange(c, "insert " + std::to_string(at) + " " + QuotedText(c.items[static_cast<std::size_t>(at)]));
        }
        result = at;
        break;
      }
      case CB_DELETESTRING: {
        const int at = AsIndex(wparam);
        if (at < 0 || at >= count) return CB_ERR;
        c.items.erase(c.items.begin() + at);
        if (c.selection == at) {
          c.selection = -1;
        } else if (c.selection > at) {
          --c.selection;
        }
        if (TraceEnabled()) TraceListChange(c, "delete " + std::to_string(at));
        result = count - 1;
        break;
      }
      case CB_RESETCONTENT:
        c.items.clear();
        c.selection = -1;
        c.text.clear();
        if (TraceEnabled()) TraceListChange(c, "reset");
        break;
      case CB_SETCURSEL: {
        // Selects without a notification; an index outside the list clears the selection.
        const int at = AsIndex(wparam);
        if (at >= 0 && at < count) {
          c.selection = at;
          c.text = c.items[static_cast<std::size_t>(at)];
          result = at;
        } else {
          c.selection = -1;
          c.text.clear();
          result = CB_ERR;
        }
        if (TraceEnabled()) TraceListChange(c, "select " + std::to_string(c.selection));
        break;
      }
      case CB_GETCURSEL: return c.selection;
      case CB_GETCOUNT: return count;
      case kCbGetLbTextLen: {
        const int at = AsIndex(wparam);
        if (at < 0 || at >= count) return CB_ERR;
        return static_cast<LRESULT>(c.items[static_cast<std::size_t>(at)].size());
      }
      case CB_GETLBTEXT: {
        const int at = AsIndex(wparam);
        if (at < 0 || at >= count || lparam == 0) return CB_ERR;
        const std::wstring& item = c.items[static_cast<std::size_t>(at)];
        LPWSTR out = reinterpret_cast<LPWSTR>(lparam);
        std::copy(item.begin(), item.end(), out);
        out[item.size()] = L'\0';
        return static_cast<LRESULT>(item.size());
      }
      default: return 0;
    }
  } else if (c.kind == ControlKind::kButton) {
    switch (msg) {
      case BM_SETCHECK:
        if (c.IsCheckable()) {
          c.check = static_cast<int>(wparam);
          TraceCheck(c);
        }
        break;
      case BM_GETCHECK: return c.IsCheckable() ? c.check : 0;
      default: return 0;
    }
  } else {
    return 0;
  }
  CurrentFrontEnd().Changed(*this);
  return result;
}

}  // namespace dispkit

// ---- The platform's dialog calls ----
using dispkit::Dialog;

INT_PTR DialogBoxIndirectParamW(HINSTANCE, LPCDLGTEMPLATEW hDialogTemplate, HWND, DLGPROC lpDialogFunc,
                                LPARAM dwInitParam) {
  if (!hDialogTemplate) return -1;
  Dialog dialog(*hDialogTemplate, lpDialogFunc, dwInitParam);
  struct Closer {
    Dialog& dialog;
    ~Closer() {
      auto& open = dispkit::g_open_dialogs;
      open.erase(std::remove(open.begin(), open.end(), &dialog), open.end());
      if (open.empty()) dispkit::g_quit = {};
    }
  } closer{dialog};
  dialog.Start();
  if (!dialog.ended()) dispkit::CurrentFrontEnd().RunModal(dialog);
  if (!dialog.ended()) dialog.End(0);  // a front-end that gave up
  return dialog.result();
}

BOOL EndDialog(HWND hDlg, INT_PTR nResult) {
  Dialog* d = Dialog::FromHandle(hDlg);
  if (!d) return FALSE;
  d->End(nResult);
  return TRUE;
}

void PostQuitMessage(int nExitCode) {
  dispkit::g_quit.posted = true;
  dispkit::g_quit.code = nExitCode;
}

LRESULT SendDlgItemMessageW(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam) {
  Dialog* d = Dialog::FromHandle(hDlg);
  return d ? d->SendItemMessage(nIDDlgItem, Msg, wParam, lParam) : 0;
}

BOOL SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString) {
  Dialog* d = Dialog::FromHandle(hDlg);
  return d && d->SetItemText(nIDDlgItem, lpString ? lpString : L"") ? TRUE : FALSE;
}

BOOL SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned) {
  const std::wstring text = bSigned ? std::to_wstring(static_cast<INT>(uValue)) : std::to_wstring(uValue);
  return SetDlgItemTextW(hDlg, nIDDlgItem, text.c_str());
}

UINT GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax) {
  if (!lpString || cchMax <= 0) return 0;
  Dialog* d = Dialog::FromHandle(hDlg);
  const std::wstring text = d ? d->ItemText(nIDDlgItem) : std::wstring();
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(cchMax - 1));
  std::copy(text.begin(), text.begin() + static_cast<long>(n), lpString);
  lpString[n] = L'\0';
  return static_cast<UINT>(n);
}

// Leading blanks, then decimal digits up to the first other character (a sign only when
// signed); no digit at all, or a value that does not fit, gives 0 and "not translated".
UINT GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL* lpTranslated, BOOL bSigned) {
  if (lpTranslated) *lpTranslated = FALSE;
  Dialog* d = Dialog::FromHandle(hDlg);
  bool found = false;
  const std::wstring text = d ? d->ItemText(nIDDlgItem, &found) : std::wstring();
  if (!found) return 0;
  std::size_t i = 0;
  while (i < text.size() && (text[i] == L' ' || text[i] == L'\t')) ++i;
  bool negative = false;
  if (bSigned && i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
  const std::size_t digits_at = i;
  unsigned long long value = 0;
  const unsigned long long limit = bSigned ? (negative ? 0x80000000ull : 0x7FFFFFFFull) : 0xFFFFFFFFull;
  while (i < text.size() && text[i] >= L'0' && text[i] <= L'9') {
    value = value * 10 + static_cast<unsigned>(text[i] - L'0');
    if (value > limit) return 0;
    ++i;
  }
  if (i == digits_at) return 0;
  if (lpTranslated) *lpTranslated = TRUE;
  return negative ? static_cast<UINT>(0u - static_cast<UINT>(value)) : static_cast<UINT>(value);
}

BOOL CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton) {
  Dialog* d = Dialog::FromHandle(hDlg);
  if (!d) return FALSE;
  for (const dispkit::DialogControl& c : d->controls()) {
    if (c.id >= nIDFirstButton && c.id <= nIDLastButton && c.IsCheckable()) {
      d->SendItemMessage(c.id, BM_SETCHECK, c.id == nIDCheckButton ? BST_CHECKED : BST_UNCHECKED, 0);
    }
  }
  return TRUE;
}

int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) {
  const std::wstring text = lpText ? lpText : L"";
  if (dispkit::TraceEnabled()) dispkit::TraceEvent("msgbox " + dispkit::EscapeText(text, false));
  return dispkit::CurrentFrontEnd().ShowMessage(Dialog::FromHandle(hWnd), text, lpCaption ? lpCaption : L"", uType);
}
