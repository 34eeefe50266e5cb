// The lexer and preprocessor: #include, object-like #define, #undef, #if/#ifdef/#ifndef/#elif/#else/#endif.
// SPDX-License-Identifier: MIT
#include "lexer.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string_view>

#include "platform/number_text.h"

namespace dispkit::rc {
namespace {

namespace fs = std::filesystem;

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

  const Defines& defines() const { return defines_; }
  const std::vector<std::string>& files() const { return files_; }

 private:
  struct Conditional {
    bool active;     // this branch is being read
    bool taken;      // some branch of this #if was active
    bool parent_on;  // the enclosing region is being read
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

  // Numbers by the kit's C rule (0x hexadecimal, a leading 0 octal, else decimal), with the
  // L and U suffixes a header's constants may carry; at most 32 bits.
  static std::uint32_t ParseNumber(const Token& t) {
    std::string_view digits = t.text;
    while (!digits.empty() && std::strchr("LlUu", digits.back()) != nullptr) digits.remove_suffix(1);
    unsigned long long value = 0;
    switch (ParseCNumber(digits, 0xFFFFFFFFu, value)) {
      case NumberStatus::kOk: return static_cast<std::uint32_t>(value);
      case NumberStatus::kOutOfRange: Fail(t, "number out of range (more than 32 bits)");
      case NumberStatus::kNotANumber: break;
    }
    Fail(t, "bad number");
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
      // A backslash at the end of a line escapes nothing: a string ends on its own line.
      if (c == '\\' && i + 1 < src.size() && src[i + 1] != '\n' && src[i + 1] != '\r') {
        const char e = src[i + 1];
        switch (e) {
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case '\\': out += '\\'; break;
          case '"': out += '"'; break;
          case '0': out += '\0'; break;
          default:
            out += '\\';
            out += e;
            break;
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
    auto skip_space = [&] {
      while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '\r')) ++p;
    };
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
      if (inc.find('\0') != std::string::npos) Fail(at, "#include name holds a NUL byte");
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
  Defines defines_;
  std::vector<Conditional> conditionals_;
  std::vector<std::string> files_;
  int last_line_ = 1;
};

}  // namespace

LexedScript LexScript(const std::string& path, const std::vector<std::string>& include_dirs) {
  Lexer lexer(include_dirs);
  LexedScript script;
  script.tokens = lexer.Run(path);
  script.defines = lexer.defines();
  script.files = lexer.files();
  return script;
}

}  // namespace dispkit::rc
