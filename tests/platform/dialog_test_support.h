// A recording dialog procedure over the test template, shared by the dialog tests.
// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ce.h"
#include "platform/dialog_engine.h"
#include "platform/dialog_frontend.h"
#include "platform/resources.h"
#include "platform/wide_text.h"
#include "dialog_data/dialog_test_ids.h"

extern const dispkit::ResourceModule kDialogTestResources;

namespace dispkit::dialog_test {

// What the procedure received, one entry a message, and the hooks a case installs.
struct Recorder {
  std::vector<std::string> log;
  WPARAM init_focus = 0;              // WM_INITDIALOG's first parameter
  std::function<BOOL(HWND)> on_init;  // default: return 1
  std::function<void(HWND, int id, int code)> on_command;
  std::function<BOOL(HWND)> on_close;  // default: EndDialog(0), return 1
};
inline Recorder g_recorder;

inline std::string CodeName(int id, int code) {
  struct Name {
    int code;
    const char* name;
  };
  static const Name kEdit[] = {
      {EN_SETFOCUS, "EN_SETFOCUS"}, {EN_KILLFOCUS, "EN_KILLFOCUS"}, {EN_CHANGE, "EN_CHANGE"}, {EN_UPDATE, "EN_UPDATE"}};
  static const Name kCombo[] = {{CBN_SELCHANGE, "CBN_SELCHANGE"},
                                {CBN_SETFOCUS, "CBN_SETFOCUS"},
                                {CBN_KILLFOCUS, "CBN_KILLFOCUS"},
                                {CBN_EDITCHANGE, "CBN_EDITCHANGE"},
                                {CBN_EDITUPDATE, "CBN_EDITUPDATE"}};
  static const Name kButton[] = {{BN_CLICKED, "BN_CLICKED"}};
  auto find = [&](const auto& table) -> std::string {
    for (const Name& n : table) {
      if (n.code == code) return n.name;
    }
    return std::to_string(code);
  };
  if (id == IDC_EDIT || id == IDC_MIRROR) return find(kEdit);
  if (id == IDC_SORTED || id == IDC_LIST) return find(kCombo);
  return find(kButton);
}

inline std::string ItemText(HWND dialog, int id) {
  wchar_t buf[64];
  GetDlgItemTextW(dialog, id, buf, 64);
  return WideToUtf8(buf);
}

inline BOOL CALLBACK RecordingProc(HWND dialog, UINT msg, WPARAM wparam, LPARAM lparam) {
  Recorder& r = g_recorder;
  switch (msg) {
    case WM_INITDIALOG:
      r.log.push_back("init");
      r.init_focus = wparam;
      return r.on_init ? r.on_init(dialog) : TRUE;
    case WM_COMMAND: {
      const int id = LOWORD(wparam);
      const int code = HIWORD(wparam);
      std::string entry = std::to_string(id) + " " + CodeName(id, code);
      // Edits log their text as the procedure sees it when the notification arrives.
      if ((id == IDC_EDIT || id == IDC_MIRROR) && (code == EN_UPDATE || code == EN_CHANGE)) {
        entry += " \"" + ItemText(dialog, id) + "\"";
      }
      const DialogControl* control = Dialog::FromHandle(dialog)->Find(id);
      if (lparam == 0) entry += " (no control)";
      if (control && lparam != reinterpret_cast<LPARAM>(Dialog::ControlHandle(*control))) entry += " (wrong handle)";
      r.log.push_back(entry);
      if (r.on_command) r.on_command(dialog, id, code);
      return TRUE;
    }
    case WM_CLOSE:
      r.log.push_back("close");
      if (r.on_close) return r.on_close(dialog);
      EndDialog(dialog, 0);
      return TRUE;
    default: return FALSE;
  }
}

// Runs a dialog of the test template with `script`; the procedure's log is in g_recorder.
inline INT_PTR RunDialog(const std::string& script, int dialog_id = IDD_ENGINE) {
  SetDialogScriptForTest(script);
  const HINSTANCE instance = ModuleHandle(kDialogTestResources);
  const HRSRC found = FindResourceW(instance, MAKEINTRESOURCEW(dialog_id), RT_DIALOG);
  const auto* tmpl = static_cast<LPCDLGTEMPLATEW>(LoadResource(instance, found));
  return DialogBoxIndirectParamW(instance, tmpl, nullptr, RecordingProc, 0);
}

}  // namespace dispkit::dialog_test
