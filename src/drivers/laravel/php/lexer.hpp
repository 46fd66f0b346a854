// A lexer for PHP source text: the whole language's tokens (every string
// form including heredoc and nowdoc, comments, attributes, casts left to the
// parser), so that the parser never mistakes a bracket inside a string or a
// comment for code.
//
// Malformed input never fails: an unterminated string, comment or heredoc
// runs to the end of the text, an unknown byte becomes a one-byte `kOther`
// token. Text outside `<?php ... ?>` is skipped as inline HTML, so a file
// that is not PHP yields no tokens at all.
//
// Thread-safety: pure function.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norvale::laravel::php {

enum class TokenKind : uint8_t {
  kEnd,
  kVariable,   // $name (text without the "$")
  kName,       // identifiers and namespaced names: foo, Foo\Bar, \Foo, namespace\Foo
  kInteger,    // text as written
  kFloat,      // text as written
  kString,     // single-quoted or nowdoc: `text` holds the decoded value
  kTemplate,   // double-quoted, heredoc or backtick: `text` holds the raw body
  kOperator,   // punctuation and operators, longest match: "=>", "::", "[", ...
  kAttribute,  // "#[" (the parser skips to the matching "]")
  kOther,      // a byte that starts no token
};

struct Token {
  TokenKind kind = TokenKind::kEnd;
  std::string text;
  uint32_t offset = 0;  // byte offset of the token in the source
  // For `kTemplate`: '"' for a double-quoted string, '<' for a heredoc,
  // '`' for a backtick shell command.
  char quote = 0;
};

// Every token of `source` (comments and whitespace dropped), ending with one
// `kEnd` token. Sources longer than 2^32 bytes are the caller's to refuse.
std::vector<Token> Lex(std::string_view source);
// The tokens of a piece of code taken from inside "<?php": no opening tag is
// looked for, offsets count from the piece's start. Lexing is the same at
// any token boundary, so a method body cut out of a file lexes to the
// tokens it had there.
std::vector<Token> LexCode(std::string_view code);

// The value of a single-quoted string body: only \' and \\ are escapes.
std::string DecodeSingleQuoted(std::string_view body);
// The value of a literal run of a double-quoted string or heredoc: \n, \t,
// \r, \v, \e, \f, \\, \$, \", octal, \x hex and \u{...} escapes; anything
// else stays as written.
std::string DecodeDoubleQuoted(std::string_view body, bool heredoc);

}  // namespace norvale::laravel::php
