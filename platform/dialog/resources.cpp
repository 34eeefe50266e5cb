// FindResourceW and LoadResource over a program's compiled ResourceModule (its HINSTANCE).
// SPDX-License-Identifier: MIT
#include <cwctype>
#include <string>

#include "platform/resources.h"

namespace {

bool SameName(const wchar_t* a, const wchar_t* b) {
  for (; *a && *b; ++a, ++b) {
    if (std::towupper(static_cast<wint_t>(*a)) != std::towupper(static_cast<wint_t>(*b))) return false;
  }
  return *a == *b;
}

// "#101" names resource 101, as on the platform.
bool NumericName(const wchar_t* name, WORD& id) {
  if (name[0] != L'#' || name[1] == L'\0') return false;
  unsigned long v = 0;
  for (const wchar_t* p = name + 1; *p; ++p) {
    if (*p < L'0' || *p > L'9') return false;
    v = v * 10 + static_cast<unsigned long>(*p - L'0');
    if (v > 0xFFFF) return false;
  }
  id = static_cast<WORD>(v);
  return true;
}

}  // namespace

HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
  const auto* module = reinterpret_cast<const dispkit::ResourceModule*>(hModule);
  if (!module || !lpName || !lpType || !IS_INTRESOURCE(lpType)) return nullptr;
  const WORD type = static_cast<WORD>(reinterpret_cast<UINT_PTR>(lpType));
  WORD id = 0;
  const bool by_id = IS_INTRESOURCE(lpName) || NumericName(lpName, id);
  if (IS_INTRESOURCE(lpName)) id = static_cast<WORD>(reinterpret_cast<UINT_PTR>(lpName));
  for (std::size_t i = 0; i < module->resource_count; ++i) {
    const HRSRC__& r = module->resources[i];
    if (r.type != type) continue;
    if (by_id ? (!r.name && r.id == id) : (r.name && SameName(r.name, lpName))) return const_cast<HRSRC>(&r);
  }
  return nullptr;
}

HGLOBAL LoadResource(HMODULE, HRSRC hResInfo) { return hResInfo ? const_cast<void*>(hResInfo->data) : nullptr; }
