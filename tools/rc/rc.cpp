// dispkit-rc: compiles a resource script's dialog templates into a C++ source defining a ResourceModule.
//
//   dispkit-rc [-I DIR]... [-d DEPFILE] --symbol NAME -o OUT.cpp SCRIPT.rc
//
// It reads the part of the standard resource-script language that dialog templates use:
// DIALOG/DIALOGEX with STYLE, EXSTYLE, CAPTION, FONT and a BEGIN/END (or {}) block of
// LTEXT, CTEXT, RTEXT, PUSHBUTTON, DEFPUSHBUTTON, EDITTEXT, COMBOBOX, GROUPBOX, AUTOCHECKBOX,
// AUTORADIOBUTTON and CONTROL statements; style expressions with |, NOT and parentheses; the
// style names of platform/ce.h (whose values it takes); and the preprocessor lines a resource.h needs (#include,
// #define of object-like names, #undef, #if/#ifdef/#ifndef/#elif/#else/#endif, #pragma).
// A syntax error prints "FILE:LINE: error: ... 'TOKEN'" and exits 1.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ce.h"

namespace {

namespace fs = std::filesystem;

// ---- The style and message constants a template may name: the platform's own values ----
struct NamedConstant {
  const char* name;
  std::uint32_t value;
};
#define DISPKIT_NAMED(name) {#name, static_cast<std::uint32_t>(name)}
constexpr NamedConstant kConstants[] = {
    DISPKIT_NAMED(WS_OVERLAPPED),    DISPKIT_NAMED(WS_POPUP),         DISPKIT_NAMED(WS_CHILD),
    DISPKIT_NAMED(WS_VISIBLE),       DISPKIT_NAMED(WS_DISABLED),      DISPKIT_NAMED(WS_CAPTION),
    DISPKIT_NAMED(WS_BORDER),        DISPKIT_NAMED(WS_DLGFRAME),      DISPKIT_NAMED(WS_VSCROLL),
    DISPKIT_NAMED(WS_HSCROLL),       DISPKIT_NAMED(WS_SYSMENU),       DISPKIT_NAMED(WS_GROUP),
    DISPKIT_NAMED(WS_TABSTOP),       DISPKIT_NAMED(WS_EX_DLGMODALFRAME), DISPKIT_NAMED(WS_EX_CLIENTEDGE),
    DISPKIT_NAMED(WS_EX_STATICEDGE), DISPKIT_NAMED(DS_MODALFRAME),    DISPKIT_NAMED(DS_SETFONT),
    DISPKIT_NAMED(DS_CENTER),        DISPKIT_NAMED(SS_LEFT),          DISPKIT_NAMED(SS_CENTER),
    DISPKIT_NAMED(SS_RIGHT),         DISPKIT_NAMED(SS_NOTIFY),        DISPKIT_NAMED(BS_PUSHBUTTON),
    DISPKIT_NAMED(BS_DEFPUSHBUTTON), DISPKIT_NAMED(BS_CHECKBOX),      DISPKIT_NAMED(BS_AUTOCHECKBOX),
    DISPKIT_NAMED(BS_RADIOBUTTON),   DISPKIT_NAMED(BS_AUTORADIOBUTTON), DISPKIT_NAMED(BS_GROUPBOX),
    DISPKIT_NAMED(BS_NOTIFY),        DISPKIT_NAMED(ES_LEFT),          DISPKIT_NAMED(ES_CENTER),
    DISPKIT_NAMED(ES_RIGHT),         DISPKIT_NAMED(ES_MULTILINE),     DISPKIT_NAMED(ES_AUTOHSCROLL),
    DISPKIT_NAMED(ES_READONLY),      DISPKIT_NAMED(ES_NUMBER),        DISPKIT_NAMED(CBS_SIMPLE),
    DISPKIT_NAMED(CBS_DROPDOWN),     DISPKIT_NAMED(CBS_DROPDOWNLIST), DISPKIT_NAMED(CBS_AUTOHSCROLL),
    DISPKIT_NAMED(CBS_SORT),         DISPKIT_NAMED(CBS_HASSTRINGS),   DISPKIT_NAMED(IDOK),
    DISPKIT_NAMED(IDCANCEL),         {"IDC_STATIC", 0xFFFF},
};
#undef DISPKIT_NAMED

constexpr std::uint32_t kWsChild = WS_CHILD, kWsVisible = WS_VISIBLE, kWsTabstop = WS_TABSTOP,
                        kWsGroup = WS_GROUP, kWsBorder = WS_BORDER, kWsPopup = WS_POPUP,
                        kWsSysmenu = WS_SYSMENU, kWsCaption = WS_CAPTION, kDsSetfont = DS_SETFONT;

class SyntaxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- Tokens ----
enum class Kind { kNumber, kString, kName, kPunct, kEnd };

struct Token {
  Kind kind = Kind::kEnd;
  std::string text;          // as written (a string's decoded UTF-8 content for kString)
  std::uint32_t value = 0;   // kNumber
  std::string spelled;        // a #define's name, when the token came from its body
  std::shared_ptr<const std::string> file;
  int line = 0;
};

std::string Where(const Token& t) { return (t.file ? *t.file : std::string("?")) + ":" + std::to_string(t.line); }

std::string Shown(const Token& t) {
  if (!t.spelled.empty()) return "'" + t.spelled + "'";
  switch (t.kind) {
    case Kind::kEnd: return "end of file";
    case Kind::kString: return "'\"" + t.text + "\"'";
    default: return "'" + t.text + "'";
  }
}

[[noreturn]] void Fail(const Token& t, const std::string& what) {
  throw SyntaxError(Where(t) + ": error: " + what + " at " + Shown(t));
}

std::u32string DecodeUtf8(const std::string& s, const Token& at);

bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool SameWord(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

// ---- Lexer and preprocessor ----
class Lexer {
 public:
  explicit Lexer(std::vector<std::string> include_dirs) : include_dirs_(std::move(include_dirs)) {}

  std::vector<Token> Run(const std::string& path) {
    LexFile(path, 0);
    Token end;
    end.kind = Kind::kEnd;
    end.file = std::make_shared<const std::string>(path);
    end.line = last_line_;
    tokens_.push_back(end);
    return std::move(tokens_);
  }

  const std::map<std::string, std::vector<Token>>& defines() const { return defines_; }
  const std::vector<std::string>& files() const { return files_; }

 private:
  struct Conditional {
    bool active;      // this branch is being read
    bool taken;       // some branch of this #if was active
    bool parent_on;   // the enclosing region is being read
  };

  bool On() const { return conditionals_.empty() || (conditionals_.back().active && conditionals_.back().parent_on); }

  void LexFile(const std::string& path, int depth) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw SyntaxError(path + ": error: cannot open file: " + std::strerror(errno));
    files_.push_back(path);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string src = buffer.str();
    auto file = std::make_shared<const std::string>(path);
    const std::size_t conditionals_at_start = conditionals_.size();
    // As with the platform's compiler, a C or C++ header contributes only its directives, so
    // one header of control identifiers can serve the program's code and its script.
    const std::string ext = fs::path(path).extension().string();
    const bool directives_only = ext == ".h" || ext == ".hpp" || ext == ".hh" || ext == ".c" || ext == ".cpp";

    int line = 1;
    bool line_start = true;
    std::size_t i = 0;
    auto make = [&](Kind kind, std::string text) {
      Token t;
      t.kind = kind;
      t.text = std::move(text);
      t.file = file;
      t.line = line;
      return t;
    };
    while (i < src.size()) {
      const char c = src[i];
      if (c == '\n') {
        ++line;
        ++i;
        line_start = true;
        continue;
      }
      if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++i;
        continue;
      }
      if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {
        while (i < src.size() && src[i] != '\n') ++i;
        continue;
      }
      if (c == '/' && i + 1 < src.size() && src[i + 1] == '*') {
        const Token at = make(Kind::kPunct, "/*");
        i += 2;
        while (i + 1 < src.size() && !(src[i] == '*' && src[i + 1] == '/')) {
          if (src[i] == '\n') ++line;
          ++i;
        }
        if (i + 1 >= src.size()) Fail(at, "comment not closed");
        i += 2;
        continue;
      }
      if (c == '#' && line_start) {
        // A directive runs to the end of the line, with backslash continuations.
        std::string text;
        const int directive_line = line;
        ++i;
        while (i < src.size() && src[i] != '\n') {
          if (src[i] == '\\' && i + 1 < src.size() && (src[i + 1] == '\n' || src[i + 1] == '\r')) {
            i += (src[i + 1] == '\r' && i + 2 < src.size() && src[i + 2] == '\n') ? 3u : 2u;
            ++line;
            continue;
          }
          text += src[i++];
        }
        Directive(text, file, directive_line, path, depth);
        continue;
      }
      line_start = false;
      if (!On() || directives_only) {
        ++i;  // inside a false #if or a header: only comments, line ends and directives count
        continue;
      }
      if (c == '"') {
        Token t = make(Kind::kString, "");
        t.text = ReadString(src, i, t);
        tokens_.push_back(t);
        continue;
      }
      if (c == 'L' && i + 1 < src.size() && src[i + 1] == '"') {
        ++i;
        continue;  // L"..." is the same string in a resource script
      }
      if (std::isdigit(static_cast<unsigned char>(c))) {
        std::size_t j = i;
        while (j < src.size() && (IsNameChar(src[j]))) ++j;
        Token t = make(Kind::kNumber, src.substr(i, j - i));
        t.value = ParseNumber(t);
        tokens_.push_back(t);
        i = j;
        continue;
      }
      if (IsNameStart(c)) {
        std::size_t j = i;
        while (j < src.size() && IsNameChar(src[j])) ++j;
        tokens_.push_back(make(Kind::kName, src.substr(i, j - i)));
        i = j;
        continue;
      }
      if (std::strchr(",|(){}+-~", c) != nullptr) {
        tokens_.push_back(make(Kind::kPunct, std::string(1, c)));
        ++i;
        continue;
      }
      Fail(make(Kind::kPunct, std::string(1, c)), "unexpected character");
    }
    last_line_ = line;
    if (conditionals_.size() != conditionals_at_start) {
      Fail(make(Kind::kEnd, ""), "#if without #endif");
    }
  }

  static std::uint32_t ParseNumber(const Token& t) {
    std::string s = t.text;
    while (!s.empty() && (s.back() == 'L' || s.back() == 'l' || s.back() == 'U' || s.back() == 'u')) s.pop_back();
    int base = 10;
    std::size_t start = 0;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
      base = 16;
      start = 2;
    }
    if (start >= s.size()) Fail(t, "bad number");
    std::uint64_t v = 0;
    for (std::size_t k = start; k < s.size(); ++k) {
      const char d = s[k];
      int digit;
      if (d >= '0' && d <= '9') {
        digit = d - '0';
      } else if (base == 16 && std::isxdigit(static_cast<unsigned char>(d))) {
        digit = std::tolower(static_cast<unsigned char>(d)) - 'a' + 10;
      } else {
        Fail(t, "bad number");
      }
      v = v * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
      if (v > 0xFFFFFFFFu) Fail(t, "number out of range (more than 32 bits)");
    }
    return static_cast<std::uint32_t>(v);
  }

  // Reads "..." starting at src[i] == '"'. "" is a quote; \n \r \t \\ \" \0 are escapes.
  static std::string ReadString(const std::string& src, std::size_t& i, const Token& at) {
    std::string out;
    const std::size_t start = i;
    ++i;
    while (true) {
      if (i >= src.size() || src[i] == '\n') {
        Token open = at;
        open.kind = Kind::kPunct;
        open.text = src.substr(start, i - start);
        while (!open.text.empty() && open.text.back() == '\r') open.text.pop_back();
        Fail(open, "string not closed");
      }
      const char c = src[i];
      if (c == '"') {
        if (i + 1 < src.size() && src[i + 1] == '"') {
          out += '"';
          i += 2;
          continue;
        }
        ++i;
        Token shown = at;  // refuse a bad text here, where its line is known
        shown.text = out;
        DecodeUtf8(out, shown);
        return out;
      }
      if (c == '\\' && i + 1 < src.size()) {
        const char e = src[i + 1];
        switch (e) {
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case '\\': out += '\\'; break;
          case '"': out += '"'; break;
          case '0': out += '\0'; break;
          default: out += '\\'; out += e; break;
        }
        i += 2;
        continue;
      }
      out += c;
      ++i;
    }
  }

  void Directive(const std::string& text, const std::shared_ptr<const std::string>& file, int line,
                 const std::string& path, int depth) {
    Token at;
    at.kind = Kind::kName;
    at.file = file;
    at.line = line;
    std::size_t p = 0;
    auto skip_space = [&] { while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '\r')) ++p; };
    auto word = [&] {
      skip_space();
      std::size_t s = p;
      while (p < text.size() && IsNameChar(text[p])) ++p;
      return text.substr(s, p - s);
    };
    auto rest = [&] {
      skip_space();
      std::string r = text.substr(p);
      if (const auto c = r.find("//"); c != std::string::npos) r.erase(c);
      while (!r.empty() && (r.back() == ' ' || r.back() == '\t' || r.back() == '\r')) r.pop_back();
      return r;
    };
    const std::string name = word();
    at.text = "#" + name;

    if (name == "if" || name == "ifdef" || name == "ifndef") {
      const bool parent = On();
      bool value = false;
      if (parent) {
        if (name == "if") {
          value = EvalCondition(rest(), at);
        } else {
          at.text = word();
          if (at.text.empty()) Fail(at, "#" + name + " needs a name");
          value = defines_.count(at.text) != 0;
          if (name == "ifndef") value = !value;
        }
      }
      conditionals_.push_back({value, value, parent});
      return;
    }
    if (name == "elif" || name == "else" || name == "endif") {
      if (conditionals_.empty()) Fail(at, "#" + name + " without #if");
      Conditional& c = conditionals_.back();
      if (name == "endif") {
        conditionals_.pop_back();
      } else if (name == "else") {
        c.active = !c.taken;
        c.taken = true;
      } else {
        c.active = !c.taken && c.parent_on && EvalCondition(rest(), at);
        c.taken = c.taken || c.active;
      }
      return;
    }
    if (!On()) return;
    if (name == "define") {
      const std::string macro = word();
      at.text = macro;
      if (macro.empty()) Fail(at, "#define needs a name");
      if (p < text.size() && text[p] == '(') Fail(at, "macros with parameters are not supported");
      defines_[macro] = LexLine(rest(), file, line);
      return;
    }
    if (name == "undef") {
      defines_.erase(word());
      return;
    }
    if (name == "include") {
      skip_space();
      if (p >= text.size() || (text[p] != '"' && text[p] != '<')) Fail(at, "#include needs \"FILE\" or <FILE>");
      const char close = text[p] == '"' ? '"' : '>';
      const std::size_t end = text.find(close, p + 1);
      if (end == std::string::npos) Fail(at, "#include name not closed");
      const std::string inc = text.substr(p + 1, end - p - 1);
      at.text = inc;
      if (depth > 16) Fail(at, "#include nested too deeply");
      std::vector<fs::path> where;
      if (close == '"') where.push_back(fs::path(path).parent_path());
      for (const auto& d : include_dirs_) where.emplace_back(d);
      for (const auto& dir : where) {
        const fs::path candidate = dir / inc;
        if (fs::is_regular_file(candidate)) {
          LexFile(candidate.string(), depth + 1);
          return;
        }
      }
      // The platform's system headers (<windows.h>, ...) only name constants this compiler knows.
      if (close == '>') return;
      Fail(at, "include file not found");
    }
    if (name == "pragma" || name.empty()) return;
    if (name == "error") Fail(at, "#error " + rest());
    Fail(at, "unknown preprocessor directive");
  }

  std::vector<Token> LexLine(const std::string& text, const std::shared_ptr<const std::string>& file, int line) {
    // A #define's body or an #if condition, lexed on its own, in the directive's line.
    std::vector<Token> out;
    std::size_t i = 0;
    while (i < text.size()) {
      const char c = text[i];
      Token t;
      t.file = file;
      t.line = line;
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i;
        continue;
      }
      if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
        const auto end = text.find("*/", i + 2);
        i = end == std::string::npos ? text.size() : end + 2;
        continue;
      }
      if (c == '"') {
        t.kind = Kind::kString;
        t.text = ReadString(text, i, t);
      } else if (std::isdigit(static_cast<unsigned char>(c))) {
        std::size_t j = i;
        while (j < text.size() && IsNameChar(text[j])) ++j;
        t.kind = Kind::kNumber;
        t.text = text.substr(i, j - i);
        t.value = ParseNumber(t);
        i = j;
      } else if (IsNameStart(c)) {
        std::size_t j = i;
        while (j < text.size() && IsNameChar(text[j])) ++j;
        t.kind = Kind::kName;
        t.text = text.substr(i, j - i);
        i = j;
      } else if (std::strchr(",|(){}+-~!&", c) != nullptr) {
        t.kind = Kind::kPunct;
        t.text = std::string(1, c);
        ++i;
        if (c == '&' && i < text.size() && text[i] == '&') t.text = "&&", ++i;
        if (c == '|' && i < text.size() && text[i] == '|') t.text = "||", ++i;
      } else {
        t.kind = Kind::kPunct;
        t.text = std::string(1, c);
        Fail(t, "unexpected character");
      }
      out.push_back(t);
    }
    return out;
  }

  // #if and #elif: numbers, names (a defined name's value, otherwise 0), defined(NAME), !, &&, ||.
  bool EvalCondition(const std::string& text, const Token& at) {
    const std::vector<Token> toks = LexLine(text, at.file, at.line);
    std::size_t k = 0;
    auto peek = [&]() -> const Token* { return k < toks.size() ? &toks[k] : nullptr; };
    std::function<long long()> expr_or;
    std::function<long long()> unary = [&]() -> long long {
      const Token* t = peek();
      if (!t) Fail(at, "#if expression incomplete");
      ++k;
      if (t->kind == Kind::kPunct && t->text == "!") return !unary();
      if (t->kind == Kind::kPunct && t->text == "(") {
        const long long v = expr_or();
        if (!peek() || peek()->text != ")") Fail(at, "')' missing in #if");
        ++k;
        return v;
      }
      if (t->kind == Kind::kNumber) return t->value;
      if (t->kind == Kind::kName && t->text == "defined") {
        bool paren = peek() && peek()->text == "(";
        if (paren) ++k;
        if (!peek() || peek()->kind != Kind::kName) Fail(at, "defined needs a name");
        const bool d = defines_.count(peek()->text) != 0;
        ++k;
        if (paren) {
          if (!peek() || peek()->text != ")") Fail(at, "')' missing in #if");
          ++k;
        }
        return d;
      }
      if (t->kind == Kind::kName) {
        auto it = defines_.find(t->text);
        if (it != defines_.end() && it->second.size() == 1 && it->second[0].kind == Kind::kNumber) {
          return it->second[0].value;
        }
        return 0;
      }
      Fail(*t, "unexpected in #if");
    };
    std::function<long long()> expr_and = [&]() -> long long {
      long long v = unary();
      while (peek() && peek()->text == "&&") {
        ++k;
        const long long r = unary();
        v = v && r;
      }
      return v;
    };
    expr_or = [&]() -> long long {
      long long v = expr_and();
      while (peek() && peek()->text == "||") {
        ++k;
        const long long r = expr_and();
        v = v || r;
      }
      return v;
    };
    const long long v = expr_or();
    if (peek()) Fail(*peek(), "unexpected in #if");
    return v != 0;
  }

  std::vector<std::string> include_dirs_;
  std::vector<Token> tokens_;
  std::map<std::string, std::vector<Token>> defines_;
  std::vector<Conditional> conditionals_;
  std::vector<std::string> files_;
  int last_line_ = 1;
};

// ---- Parser ----
struct Control {
  std::string class_name;
  std::string text;
  std::uint32_t style = 0;
  std::uint32_t ex_style = 0;
  std::int32_t x = 0, y = 0, cx = 0, cy = 0;
  std::uint32_t id = 0;
};

struct Dialog {
  std::uint32_t id = 0;
  std::string name;  // a named resource
  std::uint32_t style = 0;
  std::uint32_t ex_style = 0;
  std::int32_t x = 0, y = 0, cx = 0, cy = 0;
  std::string caption;
  std::uint32_t font_size = 0;
  std::string font_face;
  std::vector<Control> controls;
  Token at;
};

class Parser {
 public:
  Parser(std::vector<Token> tokens, const std::map<std::string, std::vector<Token>>& defines)
      : tokens_(std::move(tokens)), defines_(defines) {}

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
    static const char* const kMemoryFlags[] = {"DISCARDABLE", "MOVEABLE", "FIXED", "PURE", "IMPURE",
                                               "PRELOAD", "LOADONCALL", "NONDISCARDABLE"};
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
  const std::map<std::string, std::vector<Token>>& defines_;
  std::size_t pos_ = 0;
};

// ---- Output ----
std::u32string DecodeUtf8(const std::string& s, const Token& at) {
  std::u32string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    const int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= s.size()) Fail(at, "text is not valid UTF-8");
    char32_t cp = extra == 0 ? char32_t{b} : static_cast<char32_t>(b & (0x3F >> extra));
    for (int k = 1; k <= extra; ++k) {
      const unsigned char n = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((n & 0xC0) != 0x80) Fail(at, "text is not valid UTF-8");
      cp = (cp << 6) | (n & 0x3F);
    }
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) Fail(at, "text is not valid UTF-8");
    out += cp;
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

std::string WideLiteral(const std::string& utf8, const Token& at) {
  std::string out = "L\"";
  char buf[16];
  for (char32_t cp : DecodeUtf8(utf8, at)) {
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '?') {
      out += "\\?";  // no trigraphs
    } else if (cp >= 0x20 && cp < 0x7F) {
      out += static_cast<char>(cp);
    } else if (cp < 0xA0) {
      std::snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned>(cp));
      out += buf;
    } else {
      std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
      out += buf;
    }
  }
  return out + "\"";
}

std::string NarrowLiteral(const std::string& text) {
  std::string out = "\"";
  char buf[8];
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || c == '?' || u < 0x20 || u >= 0x7F) {
      std::snprintf(buf, sizeof buf, "\\%03o", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08xu", v);
  return buf;
}

std::string Generate(const std::vector<Dialog>& dialogs, const std::string& source, const std::string& symbol) {
  std::ostringstream o;
  o << "// Generated by dispkit-rc from " << fs::path(source).filename().string() << "; do not edit.\n"
    << "#include \"platform/resources.h\"\n\nnamespace {\n\n";
  for (std::size_t n = 0; n < dialogs.size(); ++n) {
    const Dialog& d = dialogs[n];
    if (!d.controls.empty()) {
      o << "const DLGITEMTEMPLATE kItems" << n << "[] = {\n";
      for (const Control& c : d.controls) {
        o << "    {" << WideLiteral(c.class_name, d.at) << ", " << WideLiteral(c.text, d.at) << ", " << Hex(c.style)
          << ", " << Hex(c.ex_style) << ", " << c.x << ", " << c.y << ", " << c.cx << ", " << c.cy << ", " << c.id
          << "},\n";
      }
      o << "};\n";
    }
    o << "const DLGTEMPLATE kDialog" << n << " = {" << Hex(d.style) << ", " << Hex(d.ex_style) << ", " << d.x << ", "
      << d.y << ", " << d.cx << ", " << d.cy << ", " << WideLiteral(d.caption, d.at) << ", " << d.font_size << ", "
      << WideLiteral(d.font_face, d.at) << ", " << (d.controls.empty() ? std::string("nullptr") : "kItems" + std::to_string(n))
      << ", " << d.controls.size() << "};\n\n";
  }
  if (!dialogs.empty()) {
    o << "const HRSRC__ kResources[] = {\n";
    for (std::size_t n = 0; n < dialogs.size(); ++n) {
      const Dialog& d = dialogs[n];
      o << "    {5, " << (d.name.empty() ? d.id : 0) << ", "
        << (d.name.empty() ? std::string("nullptr") : WideLiteral(d.name, d.at)) << ", &kDialog" << n << "},\n";
    }
    o << "};\n";
  }
  o << "\n}  // namespace\n\n"
    << "extern const dispkit::ResourceModule " << symbol << ";\n"
    << "const dispkit::ResourceModule " << symbol << " = {" << NarrowLiteral(fs::path(source).filename().string())
    << ", "
    << (dialogs.empty() ? "nullptr" : "kResources") << ", " << dialogs.size() << "};\n";
  return o.str();
}

std::string DepEscape(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == ' ' || c == '#') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

bool WriteIfChanged(const std::string& path, const std::string& content) {
  {
    std::ifstream old(path, std::ios::binary);
    if (old) {
      std::stringstream b;
      b << old.rdbuf();
      if (b.str() == content) return true;
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out.flush());
}

int Usage() {
  std::fprintf(stderr, "usage: dispkit-rc [-I DIR]... [-d DEPFILE] --symbol NAME -o OUT.cpp SCRIPT.rc\n");
  return 2;
}

bool IsIdentifier(const std::string& s) {
  if (s.empty() || !IsNameStart(s[0])) return false;
  for (char c : s) {
    if (!IsNameChar(c)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> include_dirs;
  std::string output, depfile, symbol, input;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    std::optional<std::string> v;
    if (a == "-I" || a == "-o" || a == "-d" || a == "--symbol") {
      v = value();
      if (!v) return Usage();
    }
    if (a == "-I") {
      include_dirs.push_back(*v);
    } else if (a.rfind("-I", 0) == 0 && a.size() > 2) {
      include_dirs.push_back(a.substr(2));
    } else if (a == "-o") {
      output = *v;
    } else if (a == "-d") {
      depfile = *v;
    } else if (a == "--symbol") {
      symbol = *v;
    } else if (a == "-h" || a == "--help") {
      Usage();
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "dispkit-rc: unknown option '%s'\n", a.c_str());
      return 2;
    } else if (input.empty()) {
      input = a;
    } else {
      return Usage();
    }
  }
  if (input.empty() || output.empty() || symbol.empty()) return Usage();
  if (!IsIdentifier(symbol)) {
    std::fprintf(stderr, "dispkit-rc: --symbol '%s' is not a C++ identifier\n", symbol.c_str());
    return 2;
  }
  try {
    Lexer lexer(include_dirs);
    std::vector<Token> tokens = lexer.Run(input);
    Parser parser(std::move(tokens), lexer.defines());
    const std::vector<Dialog> dialogs = parser.Run();
    if (!WriteIfChanged(output, Generate(dialogs, input, symbol))) {
      std::fprintf(stderr, "dispkit-rc: cannot write %s: %s\n", output.c_str(), std::strerror(errno));
      return 1;
    }
    if (!depfile.empty()) {
      std::string deps = DepEscape(output) + ":";
      for (const auto& f : lexer.files()) deps += " " + DepEscape(fs::absolute(f).string());
      if (!WriteIfChanged(depfile, deps + "\n")) {
        std::fprintf(stderr, "dispkit-rc: cannot write %s: %s\n", depfile.c_str(), std::strerror(errno));
        return 1;
      }
    }
  } catch (const SyntaxError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
