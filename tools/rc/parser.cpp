// The parser: a dialog's header statements, its control statements, and style expressions with | and NOT.
// SPDX-License-Identifier: MIT
#include "parser.h"

#include <set>

#include "platform/ce.h"

namespace dispkit::rc {
namespace {

// ---- The style and message constants a template may name: the platform's own values ----
struct NamedConstant {
  const char* name;
  std::uint32_t value;
};
#define DISPKIT_NAMED(name) \
  { #name, static_cast < std::uint32_t>(name) }
constexpr NamedConstant kConstants[] = {
    DISPKIT_NAMED(WS_OVERLAPPED),
    DISPKIT_NAMED(WS_POPUP),
    DISPKIT_NAMED(WS_CHILD),
    DISPKIT_NAMED(WS_VISIBLE),
    DISPKIT_NAMED(WS_DISABLED),
    DISPKIT_NAMED(WS_CAPTION),
    DISPKIT_NAMED(WS_BORDER),
    DISPKIT_NAMED(WS_DLGFRAME),
    DISPKIT_NAMED(WS_VSCROLL),
    DISPKIT_NAMED(WS_HSCROLL),
    DISPKIT_NAMED(WS_SYSMENU),
    DISPKIT_NAMED(WS_GROUP),
    DISPKIT_NAMED(WS_TABSTOP),
    DISPKIT_NAMED(WS_EX_DLGMODALFRAME),
    DISPKIT_NAMED(WS_EX_CLIENTEDGE),
    DISPKIT_NAMED(WS_EX_STATICEDGE),
    DISPKIT_NAMED(DS_MODALFRAME),
    DISPKIT_NAMED(DS_SETFONT),
    DISPKIT_NAMED(DS_CENTER),
    DISPKIT_NAMED(SS_LEFT),
    DISPKIT_NAMED(SS_CENTER),
    DISPKIT_NAMED(SS_RIGHT),
    DISPKIT_NAMED(SS_NOTIFY),
    DISPKIT_NAMED(BS_PUSHBUTTON),
    DISPKIT_NAMED(BS_DEFPUSHBUTTON),
    DISPKIT_NAMED(BS_CHECKBOX),
    DISPKIT_NAMED(BS_AUTOCHECKBOX),
    DISPKIT_NAMED(BS_RADIOBUTTON),
    DISPKIT_NAMED(BS_AUTORADIOBUTTON),
    DISPKIT_NAMED(BS_GROUPBOX),
    DISPKIT_NAMED(BS_NOTIFY),
    DISPKIT_NAMED(ES_LEFT),
    DISPKIT_NAMED(ES_CENTER),
    DISPKIT_NAMED(ES_RIGHT),
    DISPKIT_NAMED(ES_MULTILINE),
    DISPKIT_NAMED(ES_AUTOHSCROLL),
    DISPKIT_NAMED(ES_READONLY),
    DISPKIT_NAMED(ES_NUMBER),
    DISPKIT_NAMED(CBS_SIMPLE),
    DISPKIT_NAMED(CBS_DROPDOWN),
    DISPKIT_NAMED(CBS_DROPDOWNLIST),
    DISPKIT_NAMED(CBS_AUTOHSCROLL),
    DISPKIT_NAMED(CBS_SORT),
    DISPKIT_NAMED(CBS_HASSTRINGS),
    DISPKIT_NAMED(IDOK),
    DISPKIT_NAMED(IDCANCEL),
    {"IDC_STATIC", 0xFFFF},
};
#undef DISPKIT_NAMED

constexpr std::uint32_t kWsChild = WS_CHILD, kWsVisible = WS_VISIBLE, kWsTabstop = WS_TABSTOP, kWsGroup = WS_GROUP,
                        kWsBorder = WS_BORDER, kWsPopup = WS_POPUP, kWsSysmenu = WS_SYSMENU, kWsCaption = WS_CAPTION,
                        kDsSetfont = DS_SETFONT;

class Parser {
 public:
  Parser(std::vector<Token> tokens, const Defines& defines) : tokens_(std::move(tokens)), defines_(defines) {}

  std::vector<Dialog> Run() {
    std::vector<Dialog> dialogs;
    std::set<std::string> names;
    while (Peek().kind != Kind::kEnd) {
      if (IsWord(Peek(), "LANGUAGE")) {
        Next();
        Expr();
        Expect(",");
        Expr();
        continue;
      }
      Dialog d = ParseResource();
      const std::string key = d.name.empty() ? std::to_string(d.id) : d.name;
      if (!names.insert(key).second) Fail(d.at, "dialog " + key + " defined twice");
      dialogs.push_back(std::move(d));
    }
    return dialogs;
  }

 private:
  // Tokens, with #define names replaced by their bodies as they are read.
  const Token& Peek() {
    Expand();
    return tokens_[pos_];
  }
  Token Next() {
    Expand();
    Token t = tokens_[pos_];
    if (t.kind != Kind::kEnd) ++pos_;
    return t;
  }
  void Expand() {
    for (int guard = 0; guard < 64; ++guard) {
      const Token& t = tokens_[pos_];
      if (t.kind != Kind::kName) return;
      auto it = defines_.find(t.text);
      if (it == defines_.end()) return;
      std::vector<Token> body = it->second;
      for (auto& b : body) {
        b.file = t.file;
        b.line = t.line;
        b.spelled = t.spelled.empty() ? t.text : t.spelled;
      }
      tokens_.erase(tokens_.begin() + static_cast<long>(pos_));
      tokens_.insert(tokens_.begin() + static_cast<long>(pos_), body.begin(), body.end());
    }
    Fail(tokens_[pos_], "#define refers to itself");
  }

  static bool IsWord(const Token& t, const char* word) { return t.kind == Kind::kName && SameWord(t.text, word); }
  static bool IsPunct(const Token& t, const char* p) { return t.kind == Kind::kPunct && t.text == p; }

  void Expect(const char* p) {
    if (!IsPunct(Peek(), p)) Fail(Peek(), std::string("expected '") + p + "'");
    Next();
  }

  std::string String() {
    if (Peek().kind != Kind::kString) Fail(Peek(), "expected a string");
    return Next().text;
  }

  // Numeric expression: unary operands joined by +, - and |.
  std::uint32_t Expr() {
    std::uint32_t v = Unary();
    while (IsPunct(Peek(), "+") || IsPunct(Peek(), "-") || IsPunct(Peek(), "|")) {
      const std::string op = Next().text;
      const std::uint32_t r = Unary();
      v = op == "+" ? v + r : op == "-" ? v - r : (v | r);
    }
    return v;
  }

  // An operand of a style term: like Expr but without | (which separates style terms).
  std::uint32_t Additive() {
    std::uint32_t v = Unary();
    while (IsPunct(Peek(), "+") || IsPunct(Peek(), "-")) {
      const std::string op = Next().text;
      const std::uint32_t r = Unary();
      v = op == "+" ? v + r : v - r;
    }
    return v;
  }

  std::uint32_t Unary() {
    const Token t = Next();
    if (IsPunct(t, "-")) return 0u - Unary();
    if (IsPunct(t, "~")) return ~Unary();
    if (IsPunct(t, "(")) {
      const std::uint32_t v = Expr();
      Expect(")");
      return v;
    }
    if (t.kind == Kind::kNumber) return t.value;
    if (t.kind == Kind::kName) {
      for (const auto& c : kConstants) {
        if (t.text == c.name) return c.value;
      }
      Fail(t, "unknown name");
    }
    Fail(t, "expected a number");
  }

  // A style: terms joined by |; NOT X clears X from what is set so far (the defaults included).
  std::uint32_t Style(std::uint32_t base) {
    std::uint32_t v = base;
    while (true) {
      if (IsWord(Peek(), "NOT")) {
        Next();
        v &= ~Additive();
      } else {
        v |= Additive();
      }
      if (!IsPunct(Peek(), "|")) return v;
      Next();
    }
  }

  std::int32_t Coordinate() { return static_cast<std::int32_t>(Expr()); }

  void Rect(std::int32_t& x, std::int32_t& y, std::int32_t& cx, std::int32_t& cy) {
    x = Coordinate();
    Expect(",");
    y = Coordinate();
    Expect(",");
    cx = Coordinate();
    Expect(",");
    cy = Coordinate();
  }

  Dialog ParseResource() {
    Dialog d;
    d.at = Peek();
    const Token name = Peek();
    if (name.kind == Kind::kName || name.kind == Kind::kString) {
      d.name = Next().text;
    } else {
      d.id = Expr();
    }
    if (d.name.empty() && d.id > 0xFFFF) Fail(name, "resource id out of range 0..65535");
    for (char& c : d.name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const Token kind = Next();
    if (!IsWord(kind, "DIALOG") && !IsWord(kind, "DIALOGEX")) {
      Fail(kind, "expected DIALOG or DIALOGEX (only dialog resources are supported)");
    }
    const bool ex = IsWord(kind, "DIALOGEX");
    static const char* const kMemoryFlags[] = {"DISCARDABLE", "MOVEABLE", "FIXED",      "PURE",
                                               "IMPURE",      "PRELOAD",  "LOADONCALL", "NONDISCARDABLE"};
    for (bool more = true; more;) {
      more = false;
      for (const char* f : kMemoryFlags) {
        if (IsWord(Peek(), f)) {
          Next();
          more = true;
        }
      }
    }
    Rect(d.x, d.y, d.cx, d.cy);
    if (ex && IsPunct(Peek(), ",")) {
      Next();
      Expr();  // help id
    }
    bool have_style = false;
    while (true) {
      const Token& t = Peek();
      if (IsWord(t, "STYLE")) {
        Next();
        d.style = Style(0);
        have_style = true;
      } else if (IsWord(t, "EXSTYLE")) {
        Next();
        d.ex_style = Style(0);
      } else if (IsWord(t, "CAPTION")) {
        Next();
        d.caption = String();
      } else if (IsWord(t, "FONT")) {
        Next();
        d.font_size = Expr();
        Expect(",");
        d.font_face = String();
        // DIALOGEX adds weight, italic and character set; they do not change the layout here.
        for (int extra = 0; extra < 3 && IsPunct(Peek(), ","); ++extra) {
          Next();
          Expr();
        }
      } else if (IsWord(t, "LANGUAGE")) {
        Next();
        Expr();
        Expect(",");
        Expr();
      } else if (IsWord(t, "CHARACTERISTICS") || IsWord(t, "VERSION")) {
        Next();
        Expr();
      } else {
        break;
      }
    }
    // Without STYLE a dialog is a bordered popup with a system menu; a caption implies its bar.
    if (!have_style) d.style = kWsPopup | kWsBorder | kWsSysmenu;
    if (!d.caption.empty()) d.style |= kWsCaption;
    if (d.font_size != 0) d.style |= kDsSetfont;

    const Token open = Next();
    if (!IsWord(open, "BEGIN") && !IsPunct(open, "{")) Fail(open, "expected BEGIN");
    while (!IsWord(Peek(), "END") && !IsPunct(Peek(), "}")) {
      if (Peek().kind == Kind::kEnd) Fail(Peek(), "END missing");
      d.controls.push_back(ParseControl(ex));
    }
    Next();
    return d;
  }

  struct Statement {
    const char* word;
    const char* class_name;
    std::uint32_t defaults;
    bool has_text;
  };

  Control ParseControl(bool ex) {
    static constexpr Statement kStatements[] = {
        {"LTEXT", "static", SS_LEFT | kWsGroup, true},
        {"CTEXT", "static", SS_CENTER | kWsGroup, true},
        {"RTEXT", "static", SS_RIGHT | kWsGroup, true},
        {"PUSHBUTTON", "button", BS_PUSHBUTTON | kWsTabstop, true},
        {"DEFPUSHBUTTON", "button", BS_DEFPUSHBUTTON | kWsTabstop, true},
        {"AUTOCHECKBOX", "button", BS_AUTOCHECKBOX | kWsTabstop, true},
        {"AUTORADIOBUTTON", "button", BS_AUTORADIOBUTTON | kWsTabstop, true},
        {"GROUPBOX", "button", BS_GROUPBOX, true},
        {"EDITTEXT", "edit", ES_LEFT | kWsBorder | kWsTabstop, false},
        {"COMBOBOX", "combobox", kWsTabstop, false},  // CBS_SIMPLE added below when no type is given
    };
    Control c;
    const Token word = Next();
    if (IsWord(word, "CONTROL")) {
      c.text = String();
      Expect(",");
      c.id = Expr();
      Expect(",");
      c.class_name = ClassName();
      Expect(",");
      c.style = Style(kWsChild | kWsVisible);
      Expect(",");
      Rect(c.x, c.y, c.cx, c.cy);
      OptionalTail(c, ex, false);
      return Checked(c, word);
    }
    for (const Statement& s : kStatements) {
      if (!IsWord(word, s.word)) continue;
      c.class_name = s.class_name;
      if (s.has_text) {
        c.text = String();
        Expect(",");
      }
      c.id = Expr();
      Expect(",");
      Rect(c.x, c.y, c.cx, c.cy);
      c.style = kWsChild | kWsVisible | s.defaults;
      OptionalTail(c, ex, true);
      // "COMBOBOX ..., CBS_DROPDOWN" is a drop-down: the simple type is only the default.
      if (c.class_name == "combobox" && (c.style & CBS_DROPDOWNLIST) == 0) c.style |= CBS_SIMPLE;
      return Checked(c, word);
    }
    Fail(word, "expected a control statement or END");
  }

  // [, style [, exstyle [, helpid]]]; CONTROL has only [, exstyle [, helpid]].
  void OptionalTail(Control& c, bool ex, bool has_style) {
    if (has_style && IsPunct(Peek(), ",")) {
      Next();
      c.style = Style(c.style);
    }
    if (IsPunct(Peek(), ",")) {
      Next();
      c.ex_style = Style(0);
    }
    if (ex && IsPunct(Peek(), ",")) {
      Next();
      Expr();  // help id
    }
  }

  Control Checked(Control c, const Token& at) {
    // Identifiers are 16 bits in a template; -1 (IDC_STATIC) is 0xffff.
    if (c.id > 0xFFFF && c.id < 0xFFFF0000u) Fail(at, "control id " + std::to_string(c.id) + " out of range");
    c.id &= 0xFFFF;
    for (std::int32_t v : {c.x, c.y, c.cx, c.cy}) {
      if (v < -32768 || v > 32767) Fail(at, "position out of range");
    }
    return c;
  }

  std::string ClassName() {
    const Token t = Next();
    std::string name;
    if (t.kind == Kind::kString || t.kind == Kind::kName) {
      name = t.text;
    } else {
      Fail(t, "expected a window class");
    }
    std::string lower;
    for (char ch : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (const char* known : {"button", "static", "edit", "combobox", "listbox", "scrollbar"}) {
      if (lower == known) return lower;
    }
    return name;
  }

  std::vector<Token> tokens_;
  const Defines& defines_;
  std::size_t pos_ = 0;
};

}  // namespace

std::vector<Dialog> ParseDialogs(std::vector<Token> tokens, const Defines& defines) {
  return Parser(std::move(tokens), defines).Run();
}

}  // namespace dispkit::rc
