// The platform's wide printf formatting (FormatDebugText): each conversion parsed, then formatted from its argument.
// SPDX-License-Identifier: MIT
#include <cstdint>
#include <cstdio>
#include <cwchar>

#include "debug_format.h"
#include "platform/wide_text.h"

namespace dispkit {
namespace {

struct Spec {
  bool left = false, plus = false, space = false, alternate = false, zero = false;
  int width = 0;
  int precision = -1;  // -1: none
  enum class Size { kDefault, kChar, kShort, kLong, kLongLong, kPointer, kWide } size = Size::kDefault;
};

// One conversion of a format as written, from its '%' to its letter. A width or precision
// of '*' comes from the arguments when the conversion is formatted.
struct Conversion {
  Spec spec;
  bool width_from_argument = false;
  bool precision_from_argument = false;
  wchar_t letter = L'\0';          // L'\0': the format ended inside the conversion
  const wchar_t* start = nullptr;  // the '%'
  const wchar_t* end = nullptr;    // just past the letter (or at the format's end)
};

void Pad(std::wstring& out, std::wstring_view body, const Spec& spec, wchar_t fill = L' ') {
  const std::size_t width = spec.width > 0 ? static_cast<std::size_t>(spec.width) : 0;
  const std::size_t padding = body.size() < width ? width - body.size() : 0;
  if (!spec.left) out.append(padding, fill);
  out.append(body);
  if (spec.left) out.append(padding, L' ');
}

void FormatInteger(std::wstring& out, const Spec& spec, wchar_t conversion, std::uint64_t magnitude, bool negative) {
  const bool upper = conversion == L'X';
  const unsigned base = (conversion == L'x' || conversion == L'X') ? 16 : conversion == L'o' ? 8 : 10;
  const wchar_t* digits = upper ? L"0123456789ABCDEF" : L"0123456789abcdef";
  std::wstring number;
  for (std::uint64_t v = magnitude; v != 0; v /= base) number.insert(number.begin(), digits[v % base]);
  if (spec.precision >= 0) {
    if (static_cast<std::size_t>(spec.precision) > number.size())
      number.insert(0, static_cast<std::size_t>(spec.precision) - number.size(), L'0');
  } else if (number.empty()) {
    number = L"0";
  }
  std::wstring prefix;
  const bool is_signed = conversion == L'd' || conversion == L'i';
  if (is_signed) {
    if (negative) prefix = L"-";
    else if (spec.plus) prefix = L"+";
    else if (spec.space) prefix = L" ";
  }
  if (spec.alternate && magnitude != 0 && base == 16) prefix = upper ? L"0X" : L"0x";
  if (spec.alternate && base == 8 && (number.empty() || number.front() != L'0')) number.insert(0, L"0");
  // Zero padding goes between the sign or prefix and the digits; a precision turns it off.
  if (spec.zero && !spec.left && spec.precision < 0 && spec.width > 0) {
    const std::size_t width = static_cast<std::size_t>(spec.width);
    if (prefix.size() + number.size() < width) number.insert(0, width - prefix.size() - number.size(), L'0');
  }
  Pad(out, prefix + number, spec);
}

std::wstring NarrowToWide(const char* text, int precision) {
  std::string_view view(text);
  if (precision >= 0 && static_cast<std::size_t>(precision) < view.size())
    view = view.substr(0, static_cast<std::size_t>(precision));
  return Utf8ToWide(view);
}

// Reads the conversion that starts at the '%' at `percent`.
Conversion ParseConversion(const wchar_t* percent) {
  Conversion c;
  c.start = percent;
  const wchar_t* p = percent + 1;
  Spec& spec = c.spec;
  for (;; ++p) {
    if (*p == L'-') spec.left = true;
    else if (*p == L'+') spec.plus = true;
    else if (*p == L' ') spec.space = true;
    else if (*p == L'#') spec.alternate = true;
    else if (*p == L'0') spec.zero = true;
    else break;
  }
  if (*p == L'*') {
    c.width_from_argument = true;
    ++p;
  } else {
    while (*p >= L'0' && *p <= L'9') spec.width = spec.width * 10 + (*p++ - L'0');
  }
  if (*p == L'.') {
    ++p;
    spec.precision = 0;
    if (*p == L'*') {
      c.precision_from_argument = true;
      ++p;
    } else {
      while (*p >= L'0' && *p <= L'9') spec.precision = spec.precision * 10 + (*p++ - L'0');
    }
  }
  using Size = Spec::Size;
  if (p[0] == L'h' && p[1] == L'h') spec.size = Size::kChar, p += 2;
  else if (*p == L'h') spec.size = Size::kShort, ++p;
  else if (p[0] == L'l' && p[1] == L'l') spec.size = Size::kLongLong, p += 2;
  else if (*p == L'l') spec.size = Size::kLong, ++p;
  else if (*p == L'L' || *p == L'j') spec.size = Size::kLongLong, ++p;
  else if (p[0] == L'I' && p[1] == L'6' && p[2] == L'4') spec.size = Size::kLongLong, p += 3;
  else if (p[0] == L'I' && p[1] == L'3' && p[2] == L'2') spec.size = Size::kLong, p += 3;
  else if (*p == L'I' || *p == L'z' || *p == L't') spec.size = Size::kPointer, ++p;
  else if (*p == L'w') spec.size = Size::kWide, ++p;
  c.letter = *p;
  c.end = *p == L'\0' ? p : p + 1;
  return c;
}

// Takes the conversion's arguments from `args`, in the order printf takes them (a '*' width,
// a '*' precision, then the value), and appends the text. An unknown letter is copied as written.
void FormatArgument(std::wstring& out, const Conversion& conversion, va_list* args) {
  Conversion c = conversion;
  Spec& spec = c.spec;
  if (c.width_from_argument) {
    spec.width = va_arg(*args, int);
    if (spec.width < 0) spec.left = true, spec.width = -spec.width;
  }
  if (c.precision_from_argument) {
    spec.precision = va_arg(*args, int);
    if (spec.precision < 0) spec.precision = -1;
  }
  using Size = Spec::Size;
  switch (c.letter) {
    case L'%': out += L'%'; break;
    case L'd':
    case L'i': {
      std::int64_t value = 0;
      // long long and intptr_t have one width on this ABI, not on every one the format knows.
      if (spec.size == Size::kLongLong) value = va_arg(*args, long long);  // NOLINT(bugprone-branch-clone)
      else if (spec.size == Size::kPointer) value = static_cast<std::int64_t>(va_arg(*args, std::intptr_t));
      else value = va_arg(*args, int);
      if (spec.size == Size::kShort) value = static_cast<short>(value);
      // %hhd: the argument's low byte as a signed char, as the platform's runtime prints it.
      if (spec.size == Size::kChar) value = static_cast<signed char>(value);  // NOLINT(bugprone-signed-char-misuse)
      const bool negative = value < 0;
      const std::uint64_t magnitude =
          negative ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
      FormatInteger(out, spec, c.letter, magnitude, negative);
      break;
    }
    case L'u':
    case L'x':
    case L'X':
    case L'o': {
      std::uint64_t value = 0;
      if (spec.size == Size::kLongLong) value = va_arg(*args, unsigned long long);  // NOLINT(bugprone-branch-clone)
      else if (spec.size == Size::kPointer) value = va_arg(*args, std::uintptr_t);
      else value = va_arg(*args, unsigned int);
      if (spec.size == Size::kShort) value = static_cast<unsigned short>(value);
      if (spec.size == Size::kChar) value = static_cast<unsigned char>(value);
      FormatInteger(out, spec, c.letter, value, false);
      break;
    }
    case L'p': {
      const auto value = reinterpret_cast<std::uintptr_t>(va_arg(*args, void*));
      Spec pointer = spec;
      pointer.precision = static_cast<int>(2 * sizeof(void*));
      FormatInteger(out, pointer, L'X', value, false);
      break;
    }
    case L'c':
    case L'C': {
      const int value = va_arg(*args, int);
      const bool narrow =
          c.letter == L'C' ? spec.size != Size::kLong && spec.size != Size::kWide : spec.size == Size::kShort;
      const wchar_t character =
          narrow ? static_cast<wchar_t>(static_cast<unsigned char>(value)) : static_cast<wchar_t>(value);
      Pad(out, std::wstring_view(&character, 1), spec);
      break;
    }
    case L's':
    case L'S': {
      const bool narrow =
          c.letter == L'S' ? spec.size != Size::kLong && spec.size != Size::kWide : spec.size == Size::kShort;
      std::wstring text;
      if (narrow) {
        const char* s = va_arg(*args, const char*);
        text = s == nullptr ? L"(null)" : NarrowToWide(s, spec.precision);
      } else {
        const wchar_t* s = va_arg(*args, const wchar_t*);
        if (s == nullptr) {
          text = L"(null)";
        } else {
          text = s;
          if (spec.precision >= 0 && static_cast<std::size_t>(spec.precision) < text.size())
            text.resize(static_cast<std::size_t>(spec.precision));
        }
      }
      Pad(out, text, spec);
      break;
    }
    case L'e':
    case L'E':
    case L'f':
    case L'F':
    case L'g':
    case L'G':
    case L'a':
    case L'A': {
      const double value =
          spec.size == Size::kLongLong ? static_cast<double>(va_arg(*args, long double)) : va_arg(*args, double);
      std::string narrow_format = "%";
      if (spec.left) narrow_format += '-';
      if (spec.plus) narrow_format += '+';
      if (spec.space) narrow_format += ' ';
      if (spec.alternate) narrow_format += '#';
      if (spec.zero) narrow_format += '0';
      if (spec.width > 0) narrow_format += std::to_string(spec.width);
      if (spec.precision >= 0) narrow_format += "." + std::to_string(spec.precision);
      narrow_format += static_cast<char>(c.letter);
      char text[512];
      std::snprintf(text, sizeof text, narrow_format.c_str(), value);
      out += Utf8ToWide(text);
      break;
    }
    case L'n':
      // Writing through an argument of a debug format is never wanted: consume, write nothing.
      (void)va_arg(*args, void*);
      break;
    default: out.append(c.start, c.end); break;
  }
}

}  // namespace

std::wstring FormatDebugText(const wchar_t* format, va_list args) {
  std::wstring out;
  if (format == nullptr) return out;
  va_list remaining;
  va_copy(remaining, args);
  for (const wchar_t* p = format; *p != L'\0';) {
    if (*p != L'%') {
      out += *p++;
      continue;
    }
    const Conversion conversion = ParseConversion(p);
    if (conversion.letter == L'\0') {
      out.append(conversion.start);  // a conversion cut off by the end of the format stays as written
      break;
    }
    FormatArgument(out, conversion, &remaining);
    p = conversion.end;
  }
  va_end(remaining);
  return out;
}

}  // namespace dispkit
