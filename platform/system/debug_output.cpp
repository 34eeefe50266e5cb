// Debug output (NKDbgPrintfW): wide printf formatting, standard error and the trace.
#include <cstdint>
#include <cstdio>
#include <cwchar>

#include "platform/ce.h"
#include "debug_format.h"
#include "platform/wide_text.h"
#include "platform/trace.h"

namespace dispkit {
namespace {

struct Spec {
  bool left = false, plus = false, space = false, alternate = false, zero = false;
  int width = 0;
  int precision = -1;  // -1: none
  enum class Size { kDefault, kChar, kShort, kLong, kLongLong, kPointer, kWide } size = Size::kDefault;
};

void Pad(std::wstring& out, std::wstring_view body, const Spec& spec, wchar_t fill = L' ') {
  const std::size_t width = spec.width > 0 ? static_cast<std::size_t>(spec.width) : 0;
  const std::size_t padding = body.size() < width ? width - body.size() : 0;
  if (!spec.left) out.append(padding, fill);
  out.append(body);
  if (spec.left) out.append(padding, L' ');
}

void FormatInteger(std::wstring& out, const Spec& spec, wchar_t conversion, std::uint64_t magnitude,
                   bool negative) {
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
  if (precision >= 0 && static_cast<std::size_t>(precision) < view.size()) view = view.substr(0, static_cast<std::size_t>(precision));
  return Utf8ToWide(view);
}

}  // namespace

std::wstring FormatDebugText(const wchar_t* format, va_list args) {
  std::wstring out;
  if (format == nullptr) return out;
  const wchar_t* p = format;
  while (*p != L'\0') {
    if (*p != L'%') {
      out += *p++;
      continue;
    }
    const wchar_t* start = p++;
    Spec spec;
    for (;; ++p) {
      if (*p == L'-') spec.left = true;
      else if (*p == L'+') spec.plus = true;
      else if (*p == L' ') spec.space = true;
      else if (*p == L'#') spec.alternate = true;
      else if (*p == L'0') spec.zero = true;
      else break;
    }
    if (*p == L'*') {
      spec.width = va_arg(args, int);
      if (spec.width < 0) spec.left = true, spec.width = -spec.width;
      ++p;
    } else {
      while (*p >= L'0' && *p <= L'9') spec.width = spec.width * 10 + (*p++ - L'0');
    }
    if (*p == L'.') {
      ++p;
      spec.precision = 0;
      if (*p == L'*') {
        spec.precision = va_arg(args, int);
        if (spec.precision < 0) spec.precision = -1;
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

    const wchar_t conversion = *p;
    if (conversion == L'\0') {
      out.append(start);
      break;
    }
    ++p;
    switch (conversion) {
      case L'%':
        out += L'%';
        break;
      case L'd':
      case L'i': {
        std::int64_t value = 0;
        if (spec.size == Size::kLongLong) value = va_arg(args, long long);
        else if (spec.size == Size::kPointer) value = static_cast<std::int64_t>(va_arg(args, std::intptr_t));
        else value = va_arg(args, int);
        if (spec.size == Size::kShort) value = static_cast<short>(value);
        if (spec.size == Size::kChar) value = static_cast<signed char>(value);
        const bool negative = value < 0;
        const std::uint64_t magnitude =
            negative ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
        FormatInteger(out, spec, conversion, magnitude, negative);
        break;
      }
      case L'u':
      case L'x':
      case L'X':
      case L'o': {
        std::uint64_t value = 0;
        if (spec.size == Size::kLongLong) value = va_arg(args, unsigned long long);
        else if (spec.size == Size::kPointer) value = va_arg(args, std::uintptr_t);
        else value = va_arg(args, unsigned int);
        if (spec.size == Size::kShort) value = static_cast<unsigned short>(value);
        if (spec.size == Size::kChar) value = static_cast<unsigned char>(value);
        FormatInteger(out, spec, conversion, value, false);
        break;
      }
      case L'p': {
        const auto value = reinterpret_cast<std::uintptr_t>(va_arg(args, void*));
        Spec pointer = spec;
        pointer.precision = static_cast<int>(2 * sizeof(void*));
        FormatInteger(out, pointer, L'X', value, false);
        break;
      }
      case L'c':
      case L'C': {
        const int value = va_arg(args, int);
        const bool narrow = conversion == L'C' ? spec.size != Size::kLong && spec.size != Size::kWide
                                               : spec.size == Size::kShort;
        const wchar_t c = narrow ? static_cast<wchar_t>(static_cast<unsigned char>(value)) : static_cast<wchar_t>(value);
        Pad(out, std::wstring_view(&c, 1), spec);
        break;
      }
      case L's':
      case L'S': {
        const bool narrow = conversion == L'S' ? spec.size != Size::kLong && spec.size != Size::kWide
                                               : spec.size == Size::kShort;
        std::wstring text;
        if (narrow) {
          const char* s = va_arg(args, const char*);
          text = s == nullptr ? L"(null)" : NarrowToWide(s, spec.precision);
        } else {
          const wchar_t* s = va_arg(args, const wchar_t*);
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
        const double value = spec.size == Size::kLongLong ? static_cast<double>(va_arg(args, long double))
                                                          : va_arg(args, double);
        std::string narrow_format = "%";
        if (spec.left) narrow_format += '-';
        if (spec.plus) narrow_format += '+';
        if (spec.space) narrow_format += ' ';
        if (spec.alternate) narrow_format += '#';
        if (spec.zero) narrow_format += '0';
        if (spec.width > 0) narrow_format += std::to_string(spec.width);
        if (spec.precision >= 0) narrow_format += "." + std::to_string(spec.precision);
        narrow_format += static_cast<char>(conversion);
        char text[512];
        std::snprintf(text, sizeof text, narrow_format.c_str(), value);
        out += Utf8ToWide(text);
        break;
      }
      case L'n':
        // Writing through an argument of a debug format is never wanted: consume, write nothing.
        (void)va_arg(args, void*);
        break;
      default:
        out.append(start, p);
        break;
    }
  }
  return out;
}

}  // namespace dispkit

void NKDbgPrintfW(LPCWSTR lpszFmt, ...) {
  va_list args;
  va_start(args, lpszFmt);
  const std::wstring text = dispkit::FormatDebugText(lpszFmt, args);
  va_end(args);

  // Standard error gets the text with each "\r\n" as a plain newline; the trace gets
  // one "dbg" line for every line of the text, without its line end.
  std::string shown = dispkit::WideToUtf8(text);
  std::string printed;
  printed.reserve(shown.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] == '\r' && i + 1 < shown.size() && shown[i + 1] == '\n') continue;
    printed += shown[i];
  }
  std::fwrite(printed.data(), 1, printed.size(), stderr);
  std::fflush(stderr);

  if (!dispkit::TraceEnabled()) return;
  std::size_t begin = 0;
  while (begin < printed.size()) {
    std::size_t end = printed.find('\n', begin);
    if (end == std::string::npos) end = printed.size();
    dispkit::TraceEvent("dbg " + printed.substr(begin, end - begin));
    begin = end + 1;
  }
}
