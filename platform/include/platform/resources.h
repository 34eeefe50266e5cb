// A program's compiled resources: the data dispkit-rc generates from a resource script.
// SPDX-License-Identifier: MIT
//
// A program's HINSTANCE is a pointer to its ResourceModule; FindResourceW, LoadResource and
// DialogBoxIndirectParamW work on it. A program names its module in one of its headers:
//
//   extern const dispkit::ResourceModule kZanrikResources;
//
// and its CMakeLists generates the definition from the script:
//
//   dispkit_add_resources(TARGET zanrik_lib RC zanrik.rc SYMBOL kZanrikResources)
#pragma once

#include <cstddef>

#include "platform/ce.h"

// One control of a dialog template, in template order (which is also the tab order).
struct DLGITEMTEMPLATE {
  const wchar_t* class_name;  // "static", "button", "edit", "combobox" or the script's own name
  const wchar_t* text;        // "" when the script gives none
  DWORD style;                // WS_CHILD | WS_VISIBLE and the statement's defaults included
  DWORD ex_style;
  short x, y, cx, cy;  // dialog units
  WORD id;             // -1 in the script is 0xffff
};

// A dialog template (what LoadResource hands back for RT_DIALOG).
struct DLGTEMPLATE {
  DWORD style;
  DWORD ex_style;
  short x, y, cx, cy;
  const wchar_t* caption;    // "" without CAPTION
  WORD font_size;            // 0 without FONT
  const wchar_t* font_face;  // "" without FONT
  const DLGITEMTEMPLATE* items;
  std::size_t item_count;
};

// One resource of a module: what FindResourceW returns.
struct HRSRC__ {
  WORD type;            // RT_DIALOG is 5
  WORD id;              // numeric name; 0 when `name` is set
  const wchar_t* name;  // a named resource ("MAINDIALOG"), or null
  const void* data;     // for RT_DIALOG a DLGTEMPLATE
};

namespace dispkit {

struct ResourceModule {
  const char* source;  // the resource script it was compiled from, for messages
  const HRSRC__* resources;
  std::size_t resource_count;
};

// The HINSTANCE that stands for a module.
inline HINSTANCE ModuleHandle(const ResourceModule& module) {
  return reinterpret_cast<HINSTANCE>(const_cast<ResourceModule*>(&module));
}

}  // namespace dispkit
