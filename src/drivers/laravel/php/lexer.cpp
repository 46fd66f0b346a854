/*
 * Turns PHP source into a flat vector of tokens, each with its byte offset. Lex starts in HTML
 * mode and skips text up to the first opening tag, while LexCode starts directly in code. The
 * Lexer keeps one cursor into the source and, at each position, picks a scanner by the current
 * byte: variable, name, number, string, heredoc or operator. Whitespace and comments push no
 * tokens, and every run ends with a kEnd token at the source's length. Single-quoted and nowdoc
 * bodies are decoded into kString tokens at once. Double-quoted, backtick and heredoc bodies stay
 * raw as kTemplate tokens carrying their quote character, which DecodeDoubleQuoted can decode.
 */
#include "drivers/laravel/php/lexer.hpp"

#include <algorithm>
#include <array>

namespace norvale::laravel::php {
namespace {

// Bytes of 0x80 and above count as name characters, so a UTF-8 identifier lexes as one name
// without being decoded.
bool IsNameStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}
bool IsNameChar(unsigned char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsHex(unsigned char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool IsBlank(unsigned char c) { return c == ' ' || c == '\t'; }

// Longest first, so that a prefix never wins over the operator it begins.
constexpr std::string_view kOperators[] = {
    "<<=", ">>=", "**=", "...", "<=>", "===", "!==", "?\?=", "?->", "::", "=>", "->",
    "++",  "--",  "==",  "!=",  "<>",  "<=",  ">=",  "&&",   "||",  "??", "+=", "-=",
    "*=",  "/=",  ".=",  "%=",  "&=",  "|=",  "^=",  "<<",   ">>",  "**", "+",  "-",
    "*",   "/",   "%",   "=",   "<",   ">",   "!",   ".",    "(",   ")",  "[",  "]",
    "{",   "}",   ",",   ";",   "?",   ":",   "&",   "|",    "^",   "~",  "@",
};

class Lexer {
 public:
  explicit Lexer(std::string_view src) : src_(src) {}

  std::vector<Token> Run(bool in_code = false) {
    // Typical PHP has a token every six to ten bytes; growing the vector
    // from empty would move every token several times.
    tokens_.reserve(src_.size() / 10 + 1);
    // Without in_code, everything before the first "<?php" or "<?=" is skipped; LexCode passes
    // true for a fragment that has no opening tag.
    if (!in_code) SkipInlineHtml();
    while (pos_ < src_.size()) {
      unsigned char c = src_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        ++pos_;
      } else if (c == '?' && At("?>")) {
        // The closing tag ends a statement as a ";" does.
        Push(TokenKind::kOperator, ";", pos_);
        pos_ += 2;
        // After "?>" the text is HTML again until the next opening tag.
        SkipInlineHtml();
      } else if (c == '#' && At("#[")) {
        // "#[" is tested before a lone "#", which would otherwise start a line comment and hide
        // the attribute.
        Push(TokenKind::kAttribute, "#[", pos_);
        pos_ += 2;
      } else if (c == '#' || At("//")) {
        SkipLineComment();
      } else if (At("/*")) {
        size_t end = src_.find("*/", pos_ + 2);
        // An unterminated block comment swallows the rest of the source.
        pos_ = end == std::string_view::npos ? src_.size() : end + 2;
      } else if (c == '$' && pos_ + 1 < src_.size() && IsNameStart(src_[pos_ + 1])) {
        // The token text drops the "$" ("$max" gives "max") while its offset still points at the
        // "$". A "$" not followed by a name start reaches LexOperator and becomes a kOther token.
        size_t start = pos_++;
        while (pos_ < src_.size() && IsNameChar(src_[pos_])) ++pos_;
        Push(TokenKind::kVariable, src_.substr(start + 1, pos_ - start - 1), start);
      } else if (IsNameStart(c) ||
                 (c == '\\' && pos_ + 1 < src_.size() && IsNameStart(src_[pos_ + 1]))) {
        LexName();
      } else if (IsDigit(c) || (c == '.' && pos_ + 1 < src_.size() && IsDigit(src_[pos_ + 1]))) {
        LexNumber();
      } else if (c == '\'') {
        LexSingleQuoted();
      } else if (c == '"' || c == '`') {
        LexDoubleQuoted(static_cast<char>(c));
      } else if (At("<<<")) {
        // A "<<<" that does not open a valid heredoc lexes as "<<" and then "<".
        if (!LexHeredoc()) LexOperator();
      } else {
        LexOperator();
      }
    }
    Push(TokenKind::kEnd, "", static_cast<uint32_t>(src_.size()));
    // The vector is moved out, so a Lexer hands out its tokens once; Lex and LexCode build a fresh
    // Lexer for each call.
    return std::move(tokens_);
  }

 private:
  bool At(std::string_view text) const { return src_.substr(pos_).starts_with(text); }

  // Built in place: a token every few bytes made the moves of a temporary
  // a large part of lexing.
  Token& Start(TokenKind kind, size_t offset, char quote) {
    Token& token = tokens_.emplace_back();
    token.kind = kind;
    token.offset = static_cast<uint32_t>(offset);
    token.quote = quote;
    return token;
  }
  void Push(TokenKind kind, std::string_view text, size_t offset, char quote = 0) {
    Start(kind, offset, quote).text.assign(text.data(), text.size());
  }
  // Takes text that was decoded into a fresh string and moves it into the token instead of copying
  // it.
  void PushOwned(TokenKind kind, std::string&& text, size_t offset, char quote = 0) {
    Start(kind, offset, quote).text = std::move(text);
  }

  // "<?php" matches in any letter case through the 0x20 bit, so "<?PHP" also opens code. Any other
  // "<?", such as "<?xml", is passed over as HTML. When no opening tag remains, the cursor jumps
  // to the end and only kEnd follows.
  void SkipInlineHtml() {
    while (pos_ < src_.size()) {
      size_t open = src_.find("<?", pos_);
      if (open == std::string_view::npos) {
        pos_ = src_.size();
        return;
      }
      std::string_view rest = src_.substr(open + 2);
      if (rest.size() >= 3 && (rest[0] | 0x20) == 'p' && (rest[1] | 0x20) == 'h' &&
          (rest[2] | 0x20) == 'p') {
        pos_ = open + 5;
        return;
      }
      if (!rest.empty() && rest[0] == '=') {
        // "<?=" echoes an expression: code as far as the lexer cares.
        pos_ = open + 3;
        return;
      }
      pos_ = open + 2;
    }
  }

  void SkipLineComment() {
    // A line comment ends at the line's end or just before "?>".
    while (pos_ < src_.size() && src_[pos_] != '\n') {
      // Stopping before "?>" leaves the closing tag to Run, so it still ends the statement; the
      // line feed is likewise left to Run to skip as whitespace.
      if (At("?>")) return;
      ++pos_;
    }
  }

  void LexName() {
    size_t start = pos_;
    // The leading backslash of a fully qualified name stays in the token text ("\Foo\Bar").
    if (src_[pos_] == '\\') ++pos_;
    while (pos_ < src_.size()) {
      if (IsNameChar(src_[pos_])) {
        ++pos_;
      } else if (src_[pos_] == '\\' && pos_ + 1 < src_.size() && IsNameStart(src_[pos_ + 1])) {
        ++pos_;
      } else {
        break;
      }
    }
    Push(TokenKind::kName, src_.substr(start, pos_ - start), start);
  }

  void LexNumber() {
    size_t start = pos_;
    bool is_float = false;
    if (src_[pos_] == '0' && pos_ + 1 < src_.size() &&
        (src_[pos_ + 1] == 'x' || src_[pos_ + 1] == 'X' || src_[pos_ + 1] == 'b' ||
         src_[pos_ + 1] == 'B' || src_[pos_ + 1] == 'o' || src_[pos_ + 1] == 'O')) {
      // After a base prefix, hex digits and "_" are accepted whatever the base, and the text is
      // kept as written, "1_000" included.
      pos_ += 2;
      while (pos_ < src_.size() && (IsHex(src_[pos_]) || src_[pos_] == '_')) ++pos_;
    } else {
      while (pos_ < src_.size() && (IsDigit(src_[pos_]) || src_[pos_] == '_')) ++pos_;
      // A dot followed by a second dot is not a decimal point: "3..." gives the integer "3" and
      // then the operator "...".
      if (pos_ < src_.size() && src_[pos_] == '.' &&
          !(pos_ + 1 < src_.size() && src_[pos_ + 1] == '.')) {
        is_float = true;
        ++pos_;
        while (pos_ < src_.size() && (IsDigit(src_[pos_]) || src_[pos_] == '_')) ++pos_;
      }
      if (pos_ < src_.size() && (src_[pos_] == 'e' || src_[pos_] == 'E')) {
        size_t exp = pos_ + 1;
        if (exp < src_.size() && (src_[exp] == '+' || src_[exp] == '-')) ++exp;
        // The exponent counts only when digits follow: "1e-3" is one float, but "2e" gives the
        // integer "2" followed by the name "e".
        if (exp < src_.size() && IsDigit(src_[exp])) {
          is_float = true;
          pos_ = exp;
          while (pos_ < src_.size() && IsDigit(src_[pos_])) ++pos_;
        }
      }
    }
    Push(is_float ? TokenKind::kFloat : TokenKind::kInteger, src_.substr(start, pos_ - start),
         start);
  }

  void LexSingleQuoted() {
    size_t start = pos_++;
    size_t body = pos_;
    while (pos_ < src_.size() && src_[pos_] != '\'') {
      // A backslash skips the next byte, so "\'" does not end the string; the escape itself is
      // resolved by DecodeSingleQuoted.
      if (src_[pos_] == '\\' && pos_ + 1 < src_.size()) ++pos_;
      ++pos_;
    }
    std::string_view raw = src_.substr(body, std::min(pos_, src_.size()) - body);
    // An unterminated string runs to the end of the source and has no closing quote to skip.
    if (pos_ < src_.size()) ++pos_;  // the closing quote
    PushOwned(TokenKind::kString, DecodeSingleQuoted(raw), start);
  }

  void LexDoubleQuoted(char quote) {
    size_t start = pos_++;
    size_t body = pos_;
    while (pos_ < src_.size() && src_[pos_] != quote) {
      if (src_[pos_] == '\\' && pos_ + 1 < src_.size()) ++pos_;
      ++pos_;
    }
    std::string_view raw = src_.substr(body, std::min(pos_, src_.size()) - body);
    if (pos_ < src_.size()) ++pos_;
    // Escapes and "$" interpolation are left undecoded here; the recorded quote tells a backtick
    // body from a double-quoted one.
    Push(TokenKind::kTemplate, raw, start, quote);
  }

  // <<<ID, <<<"ID" (heredoc) or <<<'ID' (nowdoc), then a line feed; the body
  // ends at a line whose first non-blank text is ID not followed by a name
  // character. The closing line's indentation is removed from every line.
  bool LexHeredoc() {
    // Until a heredoc is accepted, pos_ is left untouched. A malformed opening (no label, an
    // unmatched quote, or text before the line feed) returns false so Run can fall back to
    // operators.
    size_t start = pos_;
    size_t p = pos_ + 3;
    while (p < src_.size() && IsBlank(src_[p])) ++p;
    char quote = 0;
    if (p < src_.size() && (src_[p] == '\'' || src_[p] == '"')) quote = src_[p++];
    size_t id_start = p;
    if (p >= src_.size() || !IsNameStart(src_[p])) return false;
    while (p < src_.size() && IsNameChar(src_[p])) ++p;
    std::string_view id = src_.substr(id_start, p - id_start);
    if (quote != 0) {
      if (p >= src_.size() || src_[p] != quote) return false;
      ++p;
    }
    // A "\r\n" line ending after the label is accepted as well as "\n".
    if (p < src_.size() && src_[p] == '\r') ++p;
    if (p >= src_.size() || src_[p] != '\n') return false;
    ++p;

    size_t body_start = p;
    size_t line = p;
    size_t body_end = src_.size();
    size_t indent = 0;
    size_t after = src_.size();
    while (line < src_.size()) {
      size_t q = line;
      while (q < src_.size() && IsBlank(src_[q])) ++q;
      // The label must not be followed by a name character, so "EOT" does not close at "EOTX".
      // Without a closing line, the body runs to the end of the source and no indentation is
      // removed.
      if (src_.substr(q).starts_with(id) &&
          (q + id.size() >= src_.size() || !IsNameChar(src_[q + id.size()]))) {
        body_end = line;
        indent = q - line;
        // Lexing resumes right after the label, so the rest of the closing line (for example ");")
        // is lexed as code.
        after = q + id.size();
        break;
      }
      size_t nl = src_.find('\n', line);
      if (nl == std::string_view::npos) break;
      line = nl + 1;
    }
    // The line feed before the closing marker is not part of the value.
    size_t end = body_end;
    if (end > body_start && src_[end - 1] == '\n') --end;
    if (end > body_start && src_[end - 1] == '\r') --end;
    std::string body;
    std::string_view raw = src_.substr(body_start, end > body_start ? end - body_start : 0);
    size_t i = 0;
    // Using "<=" lets an empty body still pass once, producing an empty value. Each line loses at
    // most `indent` leading blanks: with the label indented by four spaces, "      x" becomes "
    // x", and a line with fewer blanks loses only those it has.
    while (i <= raw.size()) {
      size_t nl = raw.find('\n', i);
      std::string_view one = raw.substr(i, nl == std::string_view::npos ? nl : nl - i);
      size_t cut = 0;
      while (cut < indent && cut < one.size() && IsBlank(one[cut])) ++cut;
      body.append(one.substr(cut));
      if (nl == std::string_view::npos) break;
      body += '\n';
      i = nl + 1;
    }
    pos_ = after;
    if (quote == '\'') {
      PushOwned(TokenKind::kString, std::move(body), start);
    } else {
      PushOwned(TokenKind::kTemplate, std::move(body), start, '<');
    }
    return true;
  }

  void LexOperator() {
    // The operators by first character, longest first as listed: the lexer
    // meets an operator every few bytes.
    static const auto kByFirst = [] {
      std::array<std::vector<std::string_view>, 256> table;
      for (std::string_view op : kOperators) table[static_cast<unsigned char>(op[0])].push_back(op);
      return table;
    }();
    const std::string_view rest = src_.substr(pos_);
    // rest is never empty here, because Run only calls this while pos_ is inside the source.
    for (std::string_view op : kByFirst[static_cast<unsigned char>(rest[0])]) {
      if (rest.starts_with(op)) {
        Push(TokenKind::kOperator, op, pos_);
        pos_ += op.size();
        return;
      }
    }
    // A byte that starts no operator, such as a lone "$" or "\", becomes a one-byte kOther token.
    Push(TokenKind::kOther, src_.substr(pos_, 1), pos_);
    ++pos_;
  }

  std::string_view src_;
  size_t pos_ = 0;
  std::vector<Token> tokens_;
};

// Writes a code point as one to four UTF-8 bytes; U+00E9 gives 0xC3 0xA9. The caller in this file
// passes only values up to 0x10FFFF.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | ((cp >> 18) & 0x07));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Callers pass only bytes that IsHex accepted, so the last branch covers 'A' to 'F'.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

}  // namespace

std::vector<Token> Lex(std::string_view source) { return Lexer(source).Run(); }
std::vector<Token> LexCode(std::string_view code) { return Lexer(code).Run(true); }

// Only "\'" and "\\" are escapes in single quotes. Any other backslash stays, so 'a\nb' keeps all
// four bytes, and a trailing lone backslash is kept as well.
std::string DecodeSingleQuoted(std::string_view body) {
  // Most strings hold no backslash: copied whole rather than byte by byte.
  if (body.find('\\') == std::string_view::npos) return std::string(body);
  std::string out;
  out.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\\' && i + 1 < body.size() && (body[i + 1] == '\'' || body[i + 1] == '\\')) {
      ++i;
    }
    out += body[i];
  }
  return out;
}

// Only backslash escapes are decoded here; "$" interpolation is not, and "\$" simply yields "$".
// An unknown escape such as "\q" keeps its backslash, and the next byte is copied on the next
// pass.
std::string DecodeDoubleQuoted(std::string_view body, bool heredoc) {
  std::string out;
  out.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c != '\\' || i + 1 >= body.size()) {
      out += c;
      continue;
    }
    char n = body[i + 1];
    switch (n) {
      case 'n':
        out += '\n';
        ++i;
        continue;
      case 't':
        out += '\t';
        ++i;
        continue;
      case 'r':
        out += '\r';
        ++i;
        continue;
      case 'v':
        out += '\v';
        ++i;
        continue;
      case 'e':
        out += '\x1b';
        ++i;
        continue;
      case 'f':
        out += '\f';
        ++i;
        continue;
      case '\\':
        out += '\\';
        ++i;
        continue;
      case '$':
        out += '$';
        ++i;
        continue;
      case '"':
        // In a heredoc body, "\"" is not an escape, so the backslash stays.
        if (!heredoc) {
          out += '"';
          ++i;
          continue;
        }
        break;
      default: break;
    }
    // Takes up to three octal digits and masks the value to one byte: "\101" gives 'A', and "\400"
    // (256) gives 0x00.
    if (n >= '0' && n <= '7') {
      int value = 0;
      size_t j = i + 1;
      for (int k = 0; k < 3 && j < body.size() && body[j] >= '0' && body[j] <= '7'; ++k, ++j) {
        value = value * 8 + (body[j] - '0');
      }
      out += static_cast<char>(value & 0xFF);
      // Setting i to j - 1 lets the loop's increment land on the first byte after the escape.
      i = j - 1;
    } else if (n == 'x' && i + 2 < body.size() && IsHex(body[i + 2])) {
      int value = HexValue(body[i + 2]);
      size_t j = i + 3;
      if (j < body.size() && IsHex(body[j])) value = value * 16 + HexValue(body[j++]);
      out += static_cast<char>(value);
      i = j - 1;
    } else if (n == 'u' && i + 2 < body.size() && body[i + 2] == '{') {
      size_t close = body.find('}', i + 3);
      uint32_t cp = 0;
      bool ok = close != std::string_view::npos && close > i + 3 && close - (i + 3) <= 6;
      for (size_t j = i + 3; ok && j < close; ++j) {
        if (!IsHex(body[j]))
          ok = false;
        else
          cp = cp * 16 + static_cast<uint32_t>(HexValue(body[j]));
      }
      if (ok && cp <= 0x10FFFF) {
        AppendUtf8(out, cp);
        i = close;
      } else {
        out += c;
      }
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace norvale::laravel::php
