/*
 * Parses lexed PHP into a partial syntax tree of classes, with their constants, properties, enum
 * cases, traits and methods, and records namespace and use imports in a NameScope shared by the
 * classes declared under it. One Parser walks the token vector with a forward-only cursor,
 * recursing through declarations, statements and expressions. A Deeper guard and per-call chain
 * counters set a failure flag that makes AtEnd report the end, so every guarded loop unwinds.
 * Method bodies are not parsed in the first pass: only their source range is kept, and
 * Method::body() later lexes and parses that range from the recorded depth and caches the result.
 * Constructs it does not follow are skipped by bracket counting and become kUnknown nodes or are
 * dropped.
 */
#include "drivers/laravel/php/parser.hpp"

#include <algorithm>
#include <string>

#include "drivers/laravel/php/lexer.hpp"

namespace norvale::laravel::php {
namespace {

// ASCII-only lowering: bytes outside A to Z, including the UTF-8 bytes of identifiers, pass
// through unchanged, which is enough for PHP's case-insensitive keywords and class names.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// Builds a leaf node. The caller appends children to kids, in the order each node kind uses; for
// kBinary that is left, then right.
ExprPtr Make(ExprKind kind, std::string text = {}, std::string name = {}) {
  auto e = std::make_unique<Expr>();
  e->kind = kind;
  e->text = std::move(text);
  e->name = std::move(name);
  return e;
}

// A one-character operator that ends an expression or a list item; Expression stops at these
// before it consults the precedence table.
bool IsCloser(const Token& t) {
  if (t.kind != TokenKind::kOperator || t.text.size() != 1) return false;
  char c = t.text[0];
  return c == ')' || c == ']' || c == '}' || c == ';' || c == ',';
}

// Binding power of binary operators; higher binds tighter. Assignment and
// the ternary are handled apart.
int BinaryPrecedence(std::string_view op) {
  // Example: in "$a + $b * $c", "+" (16) parses its right side with Expression(17), which still
  // takes "*" (17), so the product binds first. In "$a - $b - $c" the second "-" (16) is below 17
  // and ends the right side, giving ($a - $b) - $c.
  static const std::pair<std::string_view, int> kTable[] = {
      {"or", 1},   {"xor", 2}, {"and", 3},  {"??", 6},          {"||", 7},  {"&&", 8},
      {"|", 9},    {"^", 10},  {"&", 11},   {"==", 12},         {"!=", 12}, {"===", 12},
      {"!==", 12}, {"<>", 12}, {"<=>", 12}, {"<", 13},          {"<=", 13}, {">", 13},
      {">=", 13},  {".", 14},  {"<<", 15},  {">>", 15},         {"+", 16},  {"-", 16},
      {"*", 17},   {"/", 17},  {"%", 17},   {"instanceof", 18}, {"**", 19},
  };
  for (const auto& [text, prec] : kTable) {
    if (text == op) return prec;
  }
  // -1 marks a token that is not a binary operator, so Expression's loop ends there.
  return -1;
}

// Compound assignments. "?\?=" is written with an escaped question mark so that it is not read as
// a trigraph.
bool IsAssignOp(std::string_view op) {
  return op == "=" || op == ".=" || op == "+=" || op == "-=" || op == "*=" || op == "/=" ||
         op == "%=" || op == "?\?=" || op == "**=" || op == "|=" || op == "&=" || op == "^=" ||
         op == "<<=" || op == ">>=";
}

// Lowercased words accepted inside parentheses as a cast; Unary checks for the exact three-token
// shape "(" name ")".
bool IsCast(std::string_view lower) {
  return lower == "int" || lower == "integer" || lower == "string" || lower == "bool" ||
         lower == "boolean" || lower == "float" || lower == "double" || lower == "array" ||
         lower == "object" || lower == "binary" || lower == "unset" || lower == "real";
}

// Lowercased member modifiers. They are also skipped before a constructor parameter, where they
// mark promoted properties.
bool IsModifier(std::string_view lower) {
  return lower == "public" || lower == "protected" || lower == "private" || lower == "static" ||
         lower == "abstract" || lower == "final" || lower == "readonly" || lower == "var";
}

// Holds the token vector and a cursor, pos_, that only moves forward. Each grammar rule reads with
// Peek, advances with Next or the Accept helpers, and leaves the cursor just after what it
// consumed. A loop that might not consume a token compares pos_ with a saved value and steps once,
// so malformed input cannot make it spin.
class Parser {
 public:
  // `source` is the text the tokens were read from: method bodies are kept
  // as ranges of it.
  Parser(std::vector<Token> tokens, std::string_view source,
         std::shared_ptr<const std::string> shared_source = nullptr)
      : toks_(std::move(tokens)), source_(source), shared_source_(std::move(shared_source)) {}

  // Parses the whole file from an empty global scope. When the depth or chain limit trips, what
  // was collected up to that point is still returned, together with the error text.
  ParsedFile File() {
    ParsedFile file;
    auto scope = std::make_shared<NameScope>();
    TopLevel(file, scope, /*until_brace=*/false);
    if (failed_) file.error = "nesting too deep or chain too long";
    return file;
  }

  // Used for whole expressions and for {$...} interpolations; on failure the partial tree is
  // replaced by a single kUnknown.
  ExprPtr OneExpression() {
    ExprPtr e = Expression();
    if (failed_) return Make(ExprKind::kUnknown);
    return e;
  }

  // The statements of a method body, parsed as they would have been in
  // place: from the same nesting depth, up to the end of the tokens.
  Block MethodBody(int depth) {
    // Restoring the depth the body had in the file makes kMaxDepth trip at the same nesting as it
    // would in place. The body text excludes its closing brace, so BlockUntilBrace runs until it
    // reaches the kEnd token.
    depth_ = depth;
    return BlockUntilBrace();
  }

 private:
  // --- tokens -------------------------------------------------------------

  const Token& Peek(size_t ahead = 0) const {
    // Clamped to the last token, which is the kEnd that ends the tokens, so lookahead past the end
    // reads kEnd instead of running off the vector.
    size_t i = std::min(pos_ + ahead, toks_.size() - 1);
    return toks_[i];
  }
  // A failed parse reads as the end of input, so every loop guarded by AtEnd unwinds once a limit
  // trips.
  bool AtEnd() const { return failed_ || Peek().kind == TokenKind::kEnd; }
  void Next() {
    // The cursor never moves past the final token.
    if (pos_ + 1 < toks_.size()) ++pos_;
  }
  bool IsOp(std::string_view op, size_t ahead = 0) const {
    const Token& t = Peek(ahead);
    return t.kind == TokenKind::kOperator && t.text == op;
  }
  bool Accept(std::string_view op) {
    if (!IsOp(op)) return false;
    Next();
    return true;
  }
  // PHP keywords are case-insensitive, so the name is compared lowercased; the size check avoids
  // lowering names of the wrong length.
  bool IsKeyword(std::string_view lower, size_t ahead = 0) const {
    const Token& t = Peek(ahead);
    return t.kind == TokenKind::kName && t.text.size() == lower.size() && Lower(t.text) == lower;
  }
  bool AcceptKeyword(std::string_view lower) {
    if (!IsKeyword(lower)) return false;
    Next();
    return true;
  }

  // Depth guard: every recursive rule holds one while it runs.
  struct Deeper {
    // Going past kMaxDepth sets failed_ instead of throwing. The destructor still decrements, so
    // the count stays balanced as the recursion unwinds.
    explicit Deeper(Parser& p) : p_(p) {
      if (++p_.depth_ > kMaxDepth) p_.failed_ = true;
    }
    ~Deeper() { --p_.depth_; }
    Parser& p_;
  };

  // Skips one bracketed group starting at an opener, iteratively.
  void SkipGroup() {
    // Counts all bracket kinds together and treats "#[" as an opener closed by "]". The do-while
    // always consumes the first token, so on a non-opener it skips just that one token; it stops
    // early at kEnd.
    int depth = 0;
    do {
      const Token& t = Peek();
      if (t.kind == TokenKind::kEnd) return;
      if (t.kind == TokenKind::kOperator || t.kind == TokenKind::kAttribute) {
        if (t.text == "(" || t.text == "[" || t.text == "{" || t.text == "#[")
          ++depth;
        else if (t.text == ")" || t.text == "]" || t.text == "}")
          --depth;
      }
      Next();
    } while (depth > 0);
  }

  // Skips to the end of a statement: past ";" at depth 0, or a whole
  // "{...}" block at depth 0, or up to (not past) a closer of the
  // surrounding construct.
  void SkipStatement() {
    // Example: on "foo(a, [b]); next" the groups are skipped whole and the cursor ends after ";",
    // at "next". On "x }" it stops at "}" and leaves it for the enclosing block.
    while (!AtEnd()) {
      const Token& t = Peek();
      if (t.kind == TokenKind::kOperator) {
        if (t.text == ";") {
          Next();
          return;
        }
        if (t.text == "{") {
          SkipGroup();
          return;
        }
        if (t.text == "(" || t.text == "[") {
          SkipGroup();
          continue;
        }
        if (t.text == "}" || t.text == ")" || t.text == "]") return;
      } else if (t.kind == TokenKind::kAttribute) {
        SkipGroup();
        continue;
      }
      Next();
    }
  }

  // Skips to the next "," or closer at depth 0 (not consumed).
  void SkipToSeparator() {
    // Recovery inside argument, array and parameter lists: whatever an expression left unparsed is
    // skipped. Nested groups are skipped whole, so the commas inside them are not mistaken for
    // separators.
    while (!AtEnd()) {
      const Token& t = Peek();
      if (t.kind == TokenKind::kOperator || t.kind == TokenKind::kAttribute) {
        if (t.text == "(" || t.text == "[" || t.text == "{" || t.text == "#[") {
          SkipGroup();
          continue;
        }
        if (IsCloser(t)) return;
      }
      Next();
    }
  }

  // Each "#[...]" attribute is one group, skipped through its matching "]".
  void SkipAttributes() {
    while (Peek().kind == TokenKind::kAttribute) SkipGroup();
  }

  // --- declarations -------------------------------------------------------

  std::string QualifiedName() {
    // The lexer already joins namespaced names such as Foo\Bar into one kName token, so a
    // qualified name is a single token; an empty result means there was none.
    std::string name;
    if (Peek().kind == TokenKind::kName) {
      name = Peek().text;
      Next();
    }
    return name;
  }

  // scope is passed by reference: "namespace X;" replaces it for the rest of the loop, so later
  // use statements and classes land in the new scope. With until_brace set, the loop ends by
  // consuming the "}" of a braced namespace.
  void TopLevel(ParsedFile& file, std::shared_ptr<NameScope>& scope, bool until_brace) {
    Deeper guard(*this);
    while (!AtEnd()) {
      if (until_brace && IsOp("}")) {
        Next();
        return;
      }
      SkipAttributes();
      if (AcceptKeyword("namespace")) {
        // After the word, an operator other than "{" or ";" means the word began an expression,
        // not a declaration.
        if (IsOp("\\") || (Peek().kind == TokenKind::kOperator && !IsOp("{") && !IsOp(";"))) {
          SkipStatement();  // "namespace\foo()" as an expression
          continue;
        }
        auto fresh = std::make_shared<NameScope>();
        fresh->ns = QualifiedName();
        // Namespace names are stored without a leading backslash, which is the form
        // ResolveClassName joins onto.
        if (!fresh->ns.empty() && fresh->ns.front() == '\\') fresh->ns.erase(0, 1);
        if (Accept("{")) {
          TopLevel(file, fresh, /*until_brace=*/true);
          // A braced namespace's imports end with its block, so the code after it starts again
          // from an empty global scope.
          scope = std::make_shared<NameScope>();
        } else {
          Accept(";");
          scope = fresh;
        }
        continue;
      }
      if (AcceptKeyword("use")) {
        UseStatement(*scope);
        continue;
      }
      if (IsClassStart()) {
        ClassDeclaration(file, scope);
        continue;
      }
      // A bare block at top level is skipped whole, so its statements are not read as
      // declarations.
      if (IsOp("{")) {
        SkipGroup();
        continue;
      }
      SkipStatement();
      // SkipStatement stops at a stray closer without consuming it, and stepping past it here
      // keeps the loop moving. The exception is the "}" that ends a braced namespace, which the
      // loop head consumes.
      if (IsOp("}") || IsOp(")") || IsOp("]")) {
        if (until_brace && IsOp("}")) continue;
        Next();
      }
    }
  }

  // Looks ahead without moving the cursor, past any abstract, final or readonly words, and
  // requires a name token after the kind word.
  bool IsClassStart() {
    size_t i = 0;
    while (IsKeyword("abstract", i) || IsKeyword("final", i) || IsKeyword("readonly", i)) ++i;
    if (IsKeyword("class", i) || IsKeyword("trait", i) || IsKeyword("interface", i)) {
      return Peek(i + 1).kind == TokenKind::kName;
    }
    // "enum" is also an ordinary name; a declaration has a name after it.
    return IsKeyword("enum", i) && Peek(i + 1).kind == TokenKind::kName &&
           (IsOp("{", i + 2) || IsOp(":", i + 2) || IsKeyword("implements", i + 2));
  }

  void UseStatement(NameScope& scope) {
    // Function and constant imports are read so the statement is consumed, but only class imports
    // are recorded in the scope.
    bool for_classes = true;
    if (IsKeyword("function") || IsKeyword("const")) {
      for_classes = false;
      Next();
    }
    while (!AtEnd()) {
      std::string name = QualifiedName();
      if (name.empty()) break;
      // Leading backslashes are dropped, because imported names are always fully qualified.
      if (name.front() == '\\') name.erase(0, 1);
      // In a group use, the prefix arrives as a name followed by a one-byte "\" token and "{".
      // Example: "use App\Models\{User, Post as P};" records user as App\Models\User and p as
      // App\Models\Post.
      if (Peek().kind == TokenKind::kOther && Peek().text == "\\" && IsOp("{", 1)) {
        Next();
        Next();
        // A group: prefix\{A, B as C, sub\D}
        while (!AtEnd() && !IsOp("}")) {
          if (IsKeyword("function") || IsKeyword("const")) Next();
          std::string member = QualifiedName();
          // A member that is not a name is skipped up to the next comma or closer, so the rest of
          // the group is still read.
          if (member.empty()) {
            SkipToSeparator();
            if (!Accept(",")) break;
            continue;
          }
          AddImport(scope, for_classes, name + "\\" + member);
          if (!Accept(",")) break;
        }
        Accept("}");
      } else {
        AddImport(scope, for_classes, name);
      }
      // "use A, B;" lists several imports separated by commas.
      if (!Accept(",")) break;
    }
    // Consumes whatever remains, through the ";".
    SkipStatement();
  }

  void AddImport(NameScope& scope, bool for_classes, const std::string& full) {
    // The default alias is the last segment after a backslash, or the whole name when there is
    // none; App\Models\User gets User unless "as" names another.
    std::string alias =
        full.substr(full.rfind('\\') == std::string::npos ? 0 : full.rfind('\\') + 1);
    if (AcceptKeyword("as") && Peek().kind == TokenKind::kName) {
      alias = Peek().text;
      Next();
    }
    // Aliases are keyed lowercased to match ResolveClassName's case-insensitive lookup; a later
    // import with the same alias overwrites an earlier one.
    if (for_classes && !alias.empty()) scope.classes[Lower(alias)] = full;
  }

  // Called with the cursor on the modifiers or the kind word that IsClassStart accepted, so the
  // kind and name tokens are known to be there.
  void ClassDeclaration(ParsedFile& file, const std::shared_ptr<NameScope>& scope) {
    Deeper guard(*this);
    ClassDecl decl;
    while (IsKeyword("abstract") || IsKeyword("final") || IsKeyword("readonly")) Next();
    std::string kind = Lower(Peek().text);
    decl.kind = kind == "trait"       ? ClassKind::kTrait
                : kind == "interface" ? ClassKind::kInterface
                : kind == "enum"      ? ClassKind::kEnum
                                      : ClassKind::kClass;
    Next();
    decl.name = Peek().text;
    Next();
    // The fully qualified name joins the current namespace and the class name: namespace
    // App\Models with class User gives App\Models\User. The scope is shared, so names used in the
    // class can later be resolved the way this file wrote them.
    decl.fqcn = scope->ns.empty() ? decl.name : scope->ns + "\\" + decl.name;
    decl.scope = scope;
    if (Accept(":")) QualifiedName();  // an enum's backing type
    if (AcceptKeyword("extends")) {
      // Only the first extended name is kept as parent; for an interface, the further names after
      // commas are read and dropped.
      decl.parent = QualifiedName();
      while (Accept(",")) QualifiedName();  // interfaces extend several
    }
    if (AcceptKeyword("implements")) {
      do {
        QualifiedName();
      } while (Accept(","));
    }
    // A declaration without a body is not recorded.
    if (!Accept("{")) {
      SkipStatement();
      return;
    }
    ClassBody(decl);
    // The class is appended only after its whole body has been parsed.
    file.classes.push_back(std::move(decl));
  }

  void ClassBody(ClassDecl& decl) {
    // Reads members until the class's closing brace, which the loop condition consumes.
    while (!AtEnd() && !Accept("}")) {
      SkipAttributes();
      size_t before = pos_;
      bool is_static = false;
      // A modifier word followed directly by "(" is not taken as a modifier and is left for the
      // branches below.
      while (Peek().kind == TokenKind::kName && IsModifier(Lower(Peek().text)) && !IsOp("(", 1)) {
        if (Lower(Peek().text) == "static") is_static = true;
        Next();
      }
      if (AcceptKeyword("use")) {
        do {
          std::string trait = QualifiedName();
          if (!trait.empty()) decl.traits.push_back(trait);
        } while (Accept(","));
        // A trait adaptation block, "{ ... }", is skipped whole.
        if (IsOp("{"))
          SkipGroup();
        else
          Accept(";");
      } else if (AcceptKeyword("const")) {
        ConstList(decl);
      } else if (AcceptKeyword("case")) {
        if (Peek().kind == TokenKind::kName) {
          std::string name = Peek().text;
          Next();
          bool backed = Accept("=");
          // A pure enum case has no value, so its constant is a kString of its own name. Only
          // backed cases are listed in cases, capped at 4096 entries, while every case goes into
          // constants.
          ExprPtr value = backed ? Expression() : Make(ExprKind::kString, name);
          if (backed && decl.cases.size() < 4096) decl.cases.push_back(name);
          decl.constants[name] = std::move(value);
        }
        SkipStatement();
      } else if (AcceptKeyword("function")) {
        MethodDeclaration(decl, is_static);
      } else if (Peek().kind == TokenKind::kVariable || Peek().kind == TokenKind::kName ||
                 IsOp("?")) {
        // A member starting with a variable, a type name or "?" is taken as a property
        // declaration; PropertyList skips its type words.
        PropertyList(decl);
      } else {
        SkipStatement();
        // A stray ")" or "]" that stopped SkipStatement is stepped over here. A "}" is left in
        // place, since it may close the class.
        if (IsOp(")") || IsOp("]")) Next();
      }
      // Guarantees progress when no branch consumed a token.
      if (pos_ == before && !AtEnd() && !IsOp("}")) Next();
    }
  }

  void ConstList(ClassDecl& decl) {
    // An optional type (PHP 8.3) before the name: the name is the last
    // name before "=".
    while (!AtEnd()) {
      std::string name;
      // Example: in "const int A = 1, B = 2;" the first pass reads int and then A and keeps A;
      // after the comma, the next pass keeps B.
      while (Peek().kind == TokenKind::kName || IsOp("?") || IsOp("|")) {
        if (Peek().kind == TokenKind::kName) name = Peek().text;
        Next();
      }
      // A missing name or "=" ends the list, and SkipStatement then consumes the rest.
      if (name.empty() || !Accept("=")) break;
      decl.constants[name] = Expression();
      if (!Accept(",")) break;
    }
    SkipStatement();
  }

  void PropertyList(ClassDecl& decl) {
    // Skips the type, stopping at the first variable: names, the nullable "?", the union "|", DNF
    // parentheses, and the "&" of intersection types.
    while (Peek().kind == TokenKind::kName || IsOp("?") || IsOp("|") || IsOp("(") || IsOp(")") ||
           (IsOp("&") && Peek(1).kind == TokenKind::kName)) {
      Next();
    }
    while (Peek().kind == TokenKind::kVariable) {
      std::string name = Peek().text;
      Next();
      ExprPtr value;
      if (Accept("=")) value = Expression();
      // A property without a default is stored with a null value; a repeated name overwrites the
      // earlier entry.
      decl.properties[name] = std::move(value);
      if (!Accept(",")) break;
    }
    // Property hooks (PHP 8.4) or anything else up to the statement's end.
    SkipStatement();
  }

  // Collects every name in a type and discards the punctuation: "?Foo" gives [Foo] and
  // "(A&B)|null" gives [A, B, null]. A "&" not followed by a name is a by-reference marker and
  // ends the type.
  std::vector<std::string> TypeNames() {
    std::vector<std::string> names;
    while (!AtEnd()) {
      if (Peek().kind == TokenKind::kName) {
        names.push_back(Peek().text);
        Next();
      } else if (IsOp("?") || IsOp("|") || IsOp("(") || IsOp(")")) {
        Next();
      } else if (IsOp("&") && Peek(1).kind == TokenKind::kName) {
        Next();
      } else {
        break;
      }
    }
    return names;
  }

  void MethodDeclaration(ClassDecl& decl, bool is_static) {
    Deeper guard(*this);
    // An optional by-reference return marker before the name.
    Accept("&");
    if (Peek().kind != TokenKind::kName) {
      SkipStatement();
      return;
    }
    Method method;
    method.name = Peek().text;
    method.is_static = is_static;
    Next();
    if (!Accept("(")) {
      SkipStatement();
      return;
    }
    while (!AtEnd() && !IsOp(")")) {
      size_t before = pos_;
      SkipAttributes();
      while (Peek().kind == TokenKind::kName && IsModifier(Lower(Peek().text))) Next();
      Param param;
      param.types = TypeNames();
      Accept("&");
      Accept("...");
      // Only an entry with a variable becomes a parameter; anything else is skipped up to the next
      // separator.
      if (Peek().kind == TokenKind::kVariable) {
        param.name = Peek().text;
        Next();
        if (Accept("=")) param.default_value = Expression();
        method.params.push_back(std::move(param));
      }
      if (!IsOp(",") && !IsOp(")")) SkipToSeparator();
      Accept(",");
      // Forces progress on input that none of the steps above consumed. A "}" or ";" means the
      // parameter list was never closed, so parsing stops there instead of eating the body.
      if (pos_ == before) Next();
      if (IsOp("}") || IsOp(";")) break;
    }
    Accept(")");
    // The return type is read and discarded.
    if (Accept(":")) TypeNames();
    if (IsOp("{")) {
      method.has_body = true;
      // Abstract and interface methods end with ";" instead, so has_body stays false and they get
      // no lazy body.
      method.lazy_body = SkipMethodBody();
    } else {
      SkipStatement();
    }
    std::string key = Lower(method.name);
    // Methods are keyed by lowercased name, since PHP method names are case-insensitive;
    // try_emplace keeps the first of two declarations with the same name.
    decl.methods.try_emplace(key, std::move(method));
  }

  // Past a method body, from its "{" to the matching "}": strings,
  // heredocs and comments are single tokens, so counting braces finds the
  // end. The body's text is kept for Method::body(), not its tokens: most
  // of a file's tokens are in bodies, and keeping them for the whole scan
  // cost more, in memory and allocator work, than lexing the bodies that
  // are used a second time.
  std::unique_ptr<LazyBody> SkipMethodBody() {
    auto lazy = std::make_unique<LazyBody>();
    // The depth at the "{" is stored so that MethodBody can resume at it.
    lazy->depth = depth_;
    // The "{" is one byte, so its offset plus one is where the body text starts. end is the offset
    // of the matching "}", so the range excludes both braces.
    lazy->begin = Peek().offset + 1;
    Next();  // "{"
    int open = 1;
    while (true) {
      const Token& t = Peek();
      if (t.kind == TokenKind::kEnd) {
        // An unterminated body runs to the end of the text.
        lazy->end = static_cast<uint32_t>(source_.size());
        break;
      }
      if (t.kind == TokenKind::kOperator && t.text.size() == 1) {
        if (t.text[0] == '{') {
          ++open;
        } else if (t.text[0] == '}' && --open == 0) {
          lazy->end = t.offset;
          Next();
          break;
        }
      }
      Next();
    }
    // One copy of the text per file, shared by its bodies.
    if (!shared_source_) shared_source_ = std::make_shared<const std::string>(source_);
    // When ParseFile was given a shared string, the bodies point into it. Otherwise the first body
    // copies source_ once, since source_ is only a view.
    lazy->source = shared_source_;
    return lazy;
  }

  // --- statements ---------------------------------------------------------

  // Statements up to and including the matching "}".
  Block BlockUntilBrace() {
    // Consumes the closing "}". At kEnd it returns what it has, which is how MethodBody reads a
    // body whose braces were cut off.
    Deeper guard(*this);
    Block block;
    while (!AtEnd() && !Accept("}")) {
      size_t before = pos_;
      if (StmtPtr s = Statement()) block.push_back(std::move(s));
      if (pos_ == before) Next();
    }
    return block;
  }

  // Statements of the alternative syntax up to one of the end words.
  Block BlockUntilKeyword(std::initializer_list<std::string_view> ends) {
    // The end word is left unconsumed for the caller, which needs to know which word stopped the
    // block.
    Deeper guard(*this);
    Block block;
    while (!AtEnd()) {
      for (std::string_view end : ends) {
        if (IsKeyword(end)) return block;
      }
      size_t before = pos_;
      if (StmtPtr s = Statement()) block.push_back(std::move(s));
      if (pos_ == before) Next();
    }
    return block;
  }

  // The body of an if, else or foreach: a braced block, or a single statement, which may be null
  // for ";" or for a skipped statement.
  Block Body() {
    if (Accept("{")) return BlockUntilBrace();
    Block block;
    if (StmtPtr s = Statement()) block.push_back(std::move(s));
    return block;
  }

  ExprPtr ParenExpression() {
    // Without "(" nothing is consumed and the condition is kUnknown.
    if (!Accept("(")) return Make(ExprKind::kUnknown);
    ExprPtr e = Expression();
    if (!IsOp(")")) SkipToSeparator();
    Accept(")");
    return e;
  }

  // Returns null for statements that produce no node: an empty ";", a foreach without "(", and the
  // constructs that are skipped.
  StmtPtr Statement() {
    Deeper guard(*this);
    if (failed_) return nullptr;
    auto s = std::make_unique<Stmt>();
    SkipAttributes();
    if (IsOp("{")) {
      Next();
      s->kind = StmtKind::kBlock;
      // A nested block becomes a kBlock statement with one body.
      s->bodies.push_back(BlockUntilBrace());
      return s;
    }
    if (Accept(";")) return nullptr;
    if (AcceptKeyword("return")) {
      s->kind = StmtKind::kReturn;
      if (!IsOp(";")) s->expr = Expression();
      SkipStatement();
      return s;
    }
    if (AcceptKeyword("if")) {
      s->kind = StmtKind::kIf;
      // conds and bodies run in parallel, with one extra body when there is an else. Example: "if
      // ($a) x(); elseif ($b) y(); else z();" gives conds [$a, $b] and bodies [[x()], [y()],
      // [z()]].
      s->conds.push_back(ParenExpression());
      if (Accept(":")) {
        // Alternative syntax: each branch runs up to elseif, else or endif, and the loop below
        // then consumes that word.
        s->bodies.push_back(BlockUntilKeyword({"elseif", "else", "endif"}));
        while (!AtEnd()) {
          if (AcceptKeyword("elseif")) {
            s->conds.push_back(ParenExpression());
            Accept(":");
            s->bodies.push_back(BlockUntilKeyword({"elseif", "else", "endif"}));
          } else if (AcceptKeyword("else")) {
            Accept(":");
            s->bodies.push_back(BlockUntilKeyword({"endif"}));
          } else {
            AcceptKeyword("endif");
            // Consumes the ";" after endif.
            SkipStatement();
            break;
          }
        }
        return s;
      }
      s->bodies.push_back(Body());
      while (!AtEnd()) {
        // "else if" is treated like "elseif" and adds a condition, while a plain else ends the
        // chain.
        if (AcceptKeyword("elseif") || (IsKeyword("else") && IsKeyword("if", 1))) {
          if (IsKeyword("if")) Next();
          s->conds.push_back(ParenExpression());
          s->bodies.push_back(Body());
        } else if (AcceptKeyword("else")) {
          s->bodies.push_back(Body());
          break;
        } else {
          break;
        }
      }
      return s;
    }
    if (AcceptKeyword("foreach")) {
      s->kind = StmtKind::kForeach;
      if (!Accept("(")) {
        SkipStatement();
        return nullptr;
      }
      // The iterated expression goes in expr, the optional key in key and the value in value; any
      // "&" before them is dropped.
      s->expr = Expression();
      if (AcceptKeyword("as")) {
        Accept("&");
        ExprPtr first = Expression();
        if (Accept("=>")) {
          Accept("&");
          s->key = std::move(first);
          s->value = Expression();
        } else {
          s->value = std::move(first);
        }
      }
      if (!IsOp(")")) SkipToSeparator();
      Accept(")");
      if (Accept(":")) {
        s->bodies.push_back(BlockUntilKeyword({"endforeach"}));
        // Consumes endforeach, then its ";".
        Next();
        SkipStatement();
      } else {
        s->bodies.push_back(Body());
      }
      return s;
    }
    if (AcceptKeyword("unset")) {
      s->kind = StmtKind::kUnset;
      if (Accept("(")) {
        while (!AtEnd() && !IsOp(")")) {
          size_t before = pos_;
          // Each argument of unset() is stored in conds.
          s->conds.push_back(Expression());
          if (!Accept(",")) break;
          if (pos_ == before) break;
        }
      }
      SkipStatement();
      return s;
    }
    if (AcceptKeyword("try")) {
      // Only the try block is kept, as a kBlock; catch and finally clauses are skipped along with
      // their parameters and blocks.
      s->kind = StmtKind::kBlock;
      s->bodies.push_back(Body());
      while (IsKeyword("catch") || IsKeyword("finally")) {
        Next();
        if (IsOp("(")) SkipGroup();
        if (IsOp("{")) SkipGroup();
      }
      return s;
    }
    if (IsKeyword("while") || IsKeyword("for") || IsKeyword("switch") || IsKeyword("declare") ||
        IsKeyword("do") || IsKeyword("function") || IsKeyword("echo") || IsKeyword("global") ||
        (IsKeyword("static") && Peek(1).kind == TokenKind::kVariable)) {
      // Loops and the rest are not followed: rules are not built in them.
      bool is_do = IsKeyword("do");
      // Skips the keyword and, for a function declaration, its name, then any parenthesized head.
      Next();
      if (Peek().kind == TokenKind::kName) Next();  // a function's name
      if (IsOp("(")) SkipGroup();
      if (IsOp(":")) {
        // Alternative syntax: skip to its end word.
        while (!AtEnd() && !IsKeyword("endwhile") && !IsKeyword("endfor") &&
               !IsKeyword("endswitch") && !IsKeyword("enddeclare")) {
          if (IsOp("{") || IsOp("(") || IsOp("["))
            SkipGroup();
          else
            Next();
        }
      }
      SkipStatement();
      // The "while (...);" after a do body is skipped as a second statement.
      if (is_do && AcceptKeyword("while")) SkipStatement();
      return nullptr;
    }
    s->kind = StmtKind::kExpr;
    s->expr = Expression();
    // A missing ";" is recovered by skipping to the end of the statement.
    if (!Accept(";")) SkipStatement();
    return s;
  }

  // --- expressions --------------------------------------------------------

  ExprPtr Expression(int min_prec = 0) {
    Deeper guard(*this);
    if (failed_) return Make(ExprKind::kUnknown);
    // Precedence climbing: min_prec is the weakest binary operator this call may take. Operators
    // at or above it extend left in the loop, and each right side is parsed by a recursive call
    // with a higher minimum.
    ExprPtr left = Unary();
    // Operator chains grow the tree without recursing here; their length is
    // bounded too, so that walking or freeing the tree stays shallow enough.
    int links = 0;
    while (!AtEnd()) {
      // kMaxChain caps how many operators one call joins, for example in a long concatenation.
      if (++links > kMaxChain) {
        failed_ = true;
        break;
      }
      const Token& t = Peek();
      // Word operators such as and, or, xor and instanceof are kName tokens, so names are looked
      // up lowercased.
      if (t.kind != TokenKind::kOperator && t.kind != TokenKind::kName) break;
      // Most expressions end at a closer: no operator table to search.
      if (IsCloser(t)) break;
      std::string lowered;
      std::string_view op = t.text;
      if (t.kind == TokenKind::kName) {
        lowered = Lower(t.text);
        op = lowered;
      }
      // Assignment is taken at any min_prec, so "!$a = f()" still parses as !($a = f()). Its value
      // is parsed at 4, above and, xor and or, so "$a = $b and $c" groups as ($a = $b) and $c.
      if (t.kind == TokenKind::kOperator && IsAssignOp(op)) {
        Next();
        ExprPtr value = Expression(4);
        auto assign = Make(ExprKind::kAssign, std::string(op));
        assign->kids.reserve(2);
        assign->kids.push_back(std::move(left));
        assign->kids.push_back(std::move(value));
        left = std::move(assign);
        continue;
      }
      if (t.kind == TokenKind::kOperator && op == "?") {
        if (min_prec > 5) break;
        Next();
        auto ternary = Make(ExprKind::kTernary);
        ternary->kids.push_back(std::move(left));
        if (Accept(":")) {
          ternary->kids.push_back(nullptr);
        } else {
          ternary->kids.push_back(Expression(5));
          if (!Accept(":")) {
            // A missing ":" leaves a kUnknown third kid, and the loop goes on.
            ternary->kids.push_back(Make(ExprKind::kUnknown));
            left = std::move(ternary);
            continue;
          }
        }
        // The else branch is parsed at 6, so a following "?" comes back to this loop: "$a ? $b :
        // $c ? $d : $e" groups as ($a ? $b : $c) ? $d : $e.
        ternary->kids.push_back(Expression(6));
        left = std::move(ternary);
        continue;
      }
      int prec = BinaryPrecedence(op);
      if (prec < 0 || prec < min_prec) break;
      Next();
      // "??" and "**" are right-associative.
      int next_prec = (op == "??" || op == "**") ? prec : prec + 1;
      // The right side of instanceof is a single class name or variable, read by Primary with no
      // operators.
      ExprPtr right = op == "instanceof" ? Primary() : Expression(next_prec);
      auto bin = Make(ExprKind::kBinary, std::string(op));
      bin->kids.reserve(2);
      bin->kids.push_back(std::move(left));
      bin->kids.push_back(std::move(right));
      left = std::move(bin);
    }
    return left;
  }

  ExprPtr Unary() {
    Deeper guard(*this);
    if (failed_) return Make(ExprKind::kUnknown);
    const Token& t = Peek();
    if (t.kind == TokenKind::kOperator) {
      // Prefix "!" parses its operand at 18, so "!$a instanceof B" negates the whole instanceof
      // test. The other prefixes use 17, so "-$a ** 2" puts the power inside the negation.
      if (t.text == "!" || t.text == "-" || t.text == "+" || t.text == "~" || t.text == "@") {
        std::string op = t.text;
        Next();
        auto u = Make(ExprKind::kUnary, op);
        u->kids.push_back(op == "!" ? Expression(18) : Expression(17));
        return u;
      }
      // Increment, decrement and reference markers are dropped, and the node is just the operand.
      if (t.text == "++" || t.text == "--" || t.text == "&") {
        Next();
        return Unary();
      }
      // A cast is exactly "(", a cast word and ")", and the node's text is the lowered cast:
      // "(INT) $x" becomes a kUnary "(int)" over $x. "(Foo)" is not a cast and is read as a
      // parenthesized expression.
      if (t.text == "(" && Peek(1).kind == TokenKind::kName && IsOp(")", 2) &&
          IsCast(Lower(Peek(1).text))) {
        std::string cast = "(" + Lower(Peek(1).text) + ")";
        Next();
        Next();
        Next();
        auto u = Make(ExprKind::kUnary, cast);
        u->kids.push_back(Expression(17));
        return u;
      }
    }
    if (t.kind == TokenKind::kName) {
      std::string lower = Lower(t.text);
      // new is handled ahead of Primary, and Postfix then chains any accesses and calls onto the
      // created object.
      if (lower == "new") return Postfix(New());
      if (lower == "clone" || lower == "print" || lower == "throw" || lower == "yield" ||
          lower == "include" || lower == "include_once" || lower == "require" ||
          lower == "require_once") {
        Next();
        if (lower == "yield" && AcceptKeyword("from")) {
        }
        // These word operators become kUnary nodes named by the lowered word. The operand is
        // parsed at 4 unless a closer follows, as in a bare "yield;".
        auto u = Make(ExprKind::kUnary, lower);
        if (!IsCloser(Peek())) u->kids.push_back(Expression(4));
        return u;
      }
    }
    return Postfix(Primary());
  }

  ExprPtr New() {
    Next();  // "new"
    SkipAttributes();
    // An anonymous class is skipped through its body and produces kUnknown.
    if (IsKeyword("class")) {
      // An anonymous class: opaque.
      Next();
      if (IsOp("(")) SkipGroup();
      while (!AtEnd() && !IsOp("{") && !IsCloser(Peek())) Next();
      if (IsOp("{")) SkipGroup();
      return Make(ExprKind::kUnknown);
    }
    if (Peek().kind == TokenKind::kName) {
      // A written class name becomes kNew, with the name as text and the arguments, if any, as
      // kArg kids.
      auto e = Make(ExprKind::kNew, Peek().text);
      Next();
      if (IsOp("(")) Arguments(*e);
      return e;
    }
    // new $class / new (expr): opaque.
    Primary();
    // After the dynamic class expression is read and dropped, its argument list is skipped.
    if (IsOp("(")) SkipGroup();
    return Make(ExprKind::kUnknown);
  }

  // Appends one kArg per argument to call.kids. A named argument "name: value" sets the kArg's
  // name, and a spread "..." sets its text.
  void Arguments(Expr& call) {
    Next();  // "("
    while (!AtEnd() && !IsOp(")")) {
      size_t before = pos_;
      auto arg = Make(ExprKind::kArg);
      if (Peek().kind == TokenKind::kName && IsOp(":", 1) && !IsOp("::", 1)) {
        arg->name = Peek().text;
        Next();
        Next();
      }
      if (Accept("...")) {
        arg->text = "...";
        // "f(...)" is the first-class callable form and adds no argument.
        if (IsOp(")")) break;  // first-class callable syntax
      }
      arg->kids.push_back(Expression());
      call.kids.push_back(std::move(arg));
      if (!IsOp(",") && !IsOp(")")) SkipToSeparator();
      if (!Accept(",")) break;
      // Stops when nothing was consumed, so a malformed list cannot loop.
      if (pos_ == before) break;
    }
    // Recovers from a list that did not end at ")".
    if (!Accept(")")) {
      SkipToSeparator();
      Accept(")");
    }
  }

  // Reads "[...]", "array(...)" and "list(...)", with the closer passed in. Each item is a
  // kArrayItem holding either just the value or the key and then the value, with text "..." for a
  // spread.
  ExprPtr ArrayLiteral(std::string_view close) {
    Deeper guard(*this);
    Next();  // "[" or "("
    auto array = Make(ExprKind::kArray);
    while (!AtEnd() && !IsOp(close)) {
      size_t before = pos_;
      // Example: "[, $b] = $pair" skips the empty slot and yields one item, so the positions of
      // list() slots are not kept.
      if (IsOp(",")) {  // an empty slot of list()
        Next();
        continue;
      }
      auto item = Make(ExprKind::kArrayItem);
      if (Accept("...")) item->text = "...";
      Accept("&");
      ExprPtr first = Expression();
      if (Accept("=>")) {
        Accept("&");
        item->kids.reserve(2);
        item->kids.push_back(std::move(first));
        item->kids.push_back(Expression());
      } else {
        item->kids.push_back(std::move(first));
      }
      array->kids.push_back(std::move(item));
      if (!IsOp(",") && !IsOp(close)) SkipToSeparator();
      if (!Accept(",")) break;
      if (pos_ == before) break;
    }
    if (!Accept(close)) {
      // A stray closer of another kind: leave it to the construct it ends.
      SkipToSeparator();
      Accept(close);
    }
    return array;
  }

  ExprPtr Template(const Token& t) {
    // A double-quoted string or heredoc: literal runs and the simple
    // interpolations "$name", "$name[key]", "$name->prop", "{$expr}".
    auto e = Make(ExprKind::kTemplate);
    std::string_view raw = t.text;
    bool heredoc = t.quote == '<';
    std::string literal;
    // Literal text, with its escapes still raw, is collected until an interpolation starts, and is
    // then decoded into a single kString kid.
    auto flush = [&] {
      if (literal.empty()) return;
      e->kids.push_back(Make(ExprKind::kString, DecodeDoubleQuoted(literal, heredoc)));
      literal.clear();
    };
    auto name_char = [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
             static_cast<unsigned char>(c) >= 0x80 || (c >= '0' && c <= '9');
    };
    for (size_t i = 0; i < raw.size(); ++i) {
      char c = raw[i];
      // An escaped character is copied together with its backslash, so "\$name" stays literal text
      // and DecodeDoubleQuoted turns it into "$name".
      if (c == '\\' && i + 1 < raw.size()) {
        literal += c;
        literal += raw[++i];
        continue;
      }
      // A variable needs a name character after "$" that is not a digit, so "$1" and a lone "$"
      // stay literal.
      bool var_start = c == '$' && i + 1 < raw.size() && name_char(raw[i + 1]) &&
                       !(raw[i + 1] >= '0' && raw[i + 1] <= '9');
      bool brace_start = c == '{' && i + 1 < raw.size() && raw[i + 1] == '$';
      if (!var_start && !brace_start) {
        literal += c;
        continue;
      }
      flush();
      if (brace_start) {
        // Up to the matching "}", parsed as an expression of its own.
        int depth = 0;
        // Counts braces starting from the "{" itself; an unmatched one leaves j at the end of the
        // body.
        size_t j = i;
        for (; j < raw.size(); ++j) {
          if (raw[j] == '{')
            ++depth;
          else if (raw[j] == '}' && --depth == 0)
            break;
        }
        std::string_view inner = raw.substr(i + 1, j > i + 1 ? j - i - 1 : 0);
        // The inner text is parsed by a new Parser with "<?php " prepended so the lexer enters
        // code, and starting one level deeper keeps the nesting limit counting across
        // interpolations. Example: "Hi {$user->name}!" gives the kids kString "Hi ", a kProp named
        // name over $user, and kString "!".
        if (depth_ + 1 < kMaxDepth) {
          std::string code = std::string("<?php ") + std::string(inner);
          Parser sub(Lex(code), code);
          sub.depth_ = depth_ + 1;
          e->kids.push_back(sub.OneExpression());
        } else {
          e->kids.push_back(Make(ExprKind::kUnknown));
        }
        // Resumes at the "}", and the loop's ++i moves past it.
        i = j < raw.size() ? j : raw.size();
        continue;
      }
      size_t j = i + 1;
      while (j < raw.size() && name_char(raw[j])) ++j;
      ExprPtr var = Make(ExprKind::kVariable, std::string(raw.substr(i + 1, j - i - 1)));
      if (j < raw.size() && raw[j] == '[') {
        size_t close = raw.find(']', j);
        if (close != std::string_view::npos) {
          std::string_view key = raw.substr(j + 1, close - j - 1);
          auto index = Make(ExprKind::kIndex);
          index->kids.push_back(std::move(var));
          // The unquoted key of "$a[key]" is a variable when it starts with "$", an integer when
          // it starts with a digit or "-", and a string otherwise; "$row[id]" indexes with the
          // string "id".
          if (!key.empty() && key.front() == '$') {
            index->kids.push_back(Make(ExprKind::kVariable, std::string(key.substr(1))));
          } else if (!key.empty() &&
                     (key.front() == '-' || (key.front() >= '0' && key.front() <= '9'))) {
            index->kids.push_back(Make(ExprKind::kInt, std::string(key)));
          } else {
            index->kids.push_back(Make(ExprKind::kString, std::string(key)));
          }
          var = std::move(index);
          j = close + 1;
        }
      } else if (j + 2 < raw.size() && raw[j] == '-' && raw[j + 1] == '>' &&
                 name_char(raw[j + 2])) {
        // "$obj->prop" becomes a kProp. Only one property step is read, so in "$a->b->c" the "->c"
        // stays literal text.
        size_t k = j + 2;
        while (k < raw.size() && name_char(raw[k])) ++k;
        auto prop = Make(ExprKind::kProp, {}, std::string(raw.substr(j + 2, k - j - 2)));
        prop->kids.push_back(std::move(var));
        var = std::move(prop);
        j = k;
      }
      e->kids.push_back(std::move(var));
      // The loop's ++i lands on j, the first character after the interpolation.
      i = j - 1;
    }
    flush();
    // Backtick shell commands are scanned the same way but produce kUnknown.
    if (t.quote == '`') return Make(ExprKind::kUnknown);
    return e;
  }

  ExprPtr Closure() {
    // function (...) use (...): T { ... }  or  fn (...) => expr
    bool arrow = IsKeyword("fn");
    // The whole closure is skipped, and the node carries no parameters or body.
    Next();
    Accept("&");
    if (IsOp("(")) SkipGroup();
    if (AcceptKeyword("use") && IsOp("(")) SkipGroup();
    if (Accept(":")) TypeNames();
    if (arrow) {
      // An arrow function's body is a single expression, parsed at 4 and dropped.
      if (Accept("=>")) Expression(4);
    } else if (IsOp("{")) {
      SkipGroup();
    }
    return Make(ExprKind::kClosure);
  }

  ExprPtr Match() {
    Next();  // "match"
    // The kids are the subject, then one kMatchArm per arm. An arm holds its conditions with its
    // result as the last kid; a default arm has text "default" and only the result.
    auto m = Make(ExprKind::kMatch);
    m->kids.push_back(ParenExpression());
    if (!Accept("{")) return Make(ExprKind::kUnknown);
    while (!AtEnd() && !IsOp("}")) {
      size_t before = pos_;
      auto arm = Make(ExprKind::kMatchArm);
      if (AcceptKeyword("default")) {
        arm->text = "default";
      } else {
        while (!AtEnd() && !IsOp("=>")) {
          size_t start = pos_;
          arm->kids.push_back(Expression());
          if (!Accept(",")) break;
          if (pos_ == start) break;
        }
      }
      if (Accept("=>")) {
        arm->kids.push_back(Expression());
        m->kids.push_back(std::move(arm));
      } else {
        // An arm without "=>" is skipped up to the next separator and is not recorded.
        SkipToSeparator();
      }
      Accept(",");
      if (pos_ == before) Next();
    }
    Accept("}");
    return m;
  }

  ExprPtr Primary() {
    Deeper guard(*this);
    if (failed_) return Make(ExprKind::kUnknown);
    // Attributes before an expression, such as those on a closure, are skipped.
    SkipAttributes();
    const Token& t = Peek();
    switch (t.kind) {
      case TokenKind::kVariable: {
        auto e = Make(ExprKind::kVariable, t.text);
        Next();
        return e;
      }
      case TokenKind::kInteger: {
        auto e = Make(ExprKind::kInt, t.text);
        Next();
        return e;
      }
      case TokenKind::kFloat: {
        auto e = Make(ExprKind::kFloat, t.text);
        Next();
        return e;
      }
      case TokenKind::kString: {
        auto e = Make(ExprKind::kString, t.text);
        Next();
        return e;
      }
      case TokenKind::kTemplate: {
        Token copy = t;
        Next();
        return Template(copy);
      }
      case TokenKind::kName: {
        std::string lower = Lower(t.text);
        // Literal words are recognised case-insensitively, and kBool's text is the lowered word.
        if (lower == "true" || lower == "false") {
          Next();
          return Make(ExprKind::kBool, lower);
        }
        if (lower == "null") {
          Next();
          return Make(ExprKind::kNull);
        }
        // array( and list( share the array literal reader, with ")" as the closer.
        if (lower == "array" && IsOp("(", 1)) {
          Next();
          return ArrayLiteral(")");
        }
        if (lower == "list" && IsOp("(", 1)) {
          Next();
          return ArrayLiteral(")");
        }
        // isset(...) reuses Arguments, then keeps each argument's expression as a direct kid of
        // kIsset.
        if (lower == "isset" && IsOp("(", 1)) {
          Next();
          auto e = Make(ExprKind::kIsset);
          auto call = Make(ExprKind::kCall);
          Arguments(*call);
          for (auto& arg : call->kids) {
            if (!arg->kids.empty()) e->kids.push_back(std::move(arg->kids[0]));
          }
          return e;
        }
        // "static function" and "static fn" are closures; a lone static is a name, as before "::".
        if (lower == "function" || lower == "fn" ||
            (lower == "static" && (IsKeyword("function", 1) || IsKeyword("fn", 1)))) {
          if (lower == "static") Next();
          return Closure();
        }
        if (lower == "match" && IsOp("(", 1)) return Match();
        std::string name = t.text;
        Next();
        // A name followed by "(" is a function call with the name as its text. Any other name
        // becomes kConstant, which Postfix turns into a class access when "::" follows.
        if (IsOp("(")) {
          auto call = Make(ExprKind::kCall, name);
          Arguments(*call);
          return call;
        }
        if (IsOp("::")) return Make(ExprKind::kConstant, name);  // Postfix reads "::"
        return Make(ExprKind::kConstant, name);
      }
      case TokenKind::kOperator: {
        // "[" starts an array literal, and "(" starts a parenthesized expression that is returned
        // without a wrapping node.
        if (t.text == "[") return ArrayLiteral("]");
        if (t.text == "(") {
          Next();
          ExprPtr inner = Expression();
          if (!IsOp(")")) SkipToSeparator();
          Accept(")");
          return inner;
        }
        // A closer is left unconsumed so the enclosing list or block sees it; any other stray
        // operator is consumed so the parse makes progress.
        if (IsCloser(t)) return Make(ExprKind::kUnknown);
        Next();
        return Make(ExprKind::kUnknown);
      }
      case TokenKind::kAttribute:
      case TokenKind::kOther: Next(); return Make(ExprKind::kUnknown);
      case TokenKind::kEnd: return Make(ExprKind::kUnknown);
    }
    return Make(ExprKind::kUnknown);
  }

  ExprPtr Postfix(ExprPtr base) {
    Deeper guard(*this);
    int links = 0;
    // Applies indexing, property and method access, static access and calls to the base, again and
    // again, each step wrapping the previous node as kids[0].
    while (!AtEnd()) {
      if (++links > kMaxChain) {
        failed_ = true;
        break;
      }
      if (IsOp("[")) {
        Next();
        auto index = Make(ExprKind::kIndex);
        index->kids.push_back(std::move(base));
        // "$a[]" (append) is an index with only the base kid.
        if (!IsOp("]")) index->kids.push_back(Expression());
        if (!IsOp("]")) SkipToSeparator();
        Accept("]");
        base = std::move(index);
      } else if (IsOp("->") || IsOp("?->")) {
        Next();
        std::string name;
        // A dynamic member, "->{$expr}" or "->$name", leaves the name empty and turns the whole
        // chain into kUnknown.
        if (Peek().kind == TokenKind::kName) {
          name = Peek().text;
          Next();
        } else if (IsOp("{")) {
          SkipGroup();
        } else if (Peek().kind == TokenKind::kVariable) {
          Next();
        }
        if (IsOp("(")) {
          auto call = Make(ExprKind::kMethodCall, {}, name);
          call->kids.push_back(std::move(base));
          Arguments(*call);
          base = std::move(call);
        } else {
          auto prop = Make(ExprKind::kProp, {}, name);
          prop->kids.push_back(std::move(base));
          base = std::move(prop);
        }
        if (name.empty()) base = Make(ExprKind::kUnknown);
      } else if (IsOp("::")) {
        Next();
        // Only a written class name is followed; "$obj::X" is opaque.
        std::string cls = base->kind == ExprKind::kConstant ? base->text : "";
        if (Peek().kind == TokenKind::kName) {
          std::string member = Peek().text;
          Next();
          if (IsOp("(")) {
            auto call = Make(ExprKind::kStaticCall, cls, member);
            Arguments(*call);
            base = std::move(call);
          } else {
            base = Make(ExprKind::kClassConst, cls, member);
          }
        } else if (Peek().kind == TokenKind::kVariable) {
          std::string member = Peek().text;
          Next();
          base = Make(ExprKind::kStaticProp, cls, member);
          if (IsOp("(")) SkipGroup();
        } else {
          if (IsOp("{") || IsOp("(")) SkipGroup();
          base = Make(ExprKind::kUnknown);
        }
        // Without a written class name the result is kUnknown, whatever the member was.
        if (cls.empty()) base = Make(ExprKind::kUnknown);
      } else if (IsOp("(") &&
                 (base->kind == ExprKind::kClosure || base->kind == ExprKind::kVariable ||
                  base->kind == ExprKind::kCall || base->kind == ExprKind::kMethodCall)) {
        // Calling the result of an expression: opaque.
        SkipGroup();
        // Calls on a closure, a variable or another call's result are skipped and left opaque.
        base = Make(ExprKind::kUnknown);
      } else if (IsOp("++") || IsOp("--")) {
        // Postfix increment and decrement are dropped, keeping the operand.
        Next();
      } else if (IsOp("{") && base->kind == ExprKind::kVariable) {
        break;
      } else {
        break;
      }
      if (failed_) break;
    }
    return base;
  }

  // Ends with a kEnd token, which Peek relies on.
  std::vector<Token> toks_;
  // View of the text the offsets refer to; not owned.
  std::string_view source_;
  // Owning copy shared with each LazyBody; set by ParseFile's shared overload or when the first
  // method body is skipped.
  std::shared_ptr<const std::string> shared_source_;
  // Index of the current token; Next keeps it below toks_.size().
  size_t pos_ = 0;
  // Current count of live Deeper guards, checked against kMaxDepth.
  int depth_ = 0;
  // Set once a depth or chain limit is exceeded and never reset.
  bool failed_ = false;
};

}  // namespace

ParsedFile ParseFile(std::string_view source) {
  // Oversized input is refused before lexing, returning no classes and only the error text.
  if (source.size() > kMaxSourceBytes) {
    ParsedFile file;
    file.error = "file too large";
    return file;
  }
  return Parser(Lex(source), source).File();
}

ParsedFile ParseFile(std::shared_ptr<const std::string> source) {
  // A null string parses as an empty file; an oversized one goes through the view overload only to
  // get its error.
  if (!source) return ParseFile(std::string_view());
  if (source->size() > kMaxSourceBytes) return ParseFile(std::string_view(*source));
  std::string_view text(*source);
  // Passing the string on lets the method bodies share it instead of copying the text.
  return Parser(Lex(text), text, std::move(source)).File();
}

ExprPtr ParseExpression(std::string_view source) {
  if (source.size() > kMaxSourceBytes) return Make(ExprKind::kUnknown);
  // "<?php " is prepended because Lex skips text before an opening tag as inline HTML.
  std::string code = std::string("<?php ") + std::string(source);
  return Parser(Lex(code), code).OneExpression();
}

std::shared_ptr<const Block> Method::body() const {
  // Methods without a body all share one empty block.
  static const auto kNone = std::make_shared<const Block>();
  if (!lazy_body) return kNone;
  LazyBody& lazy = *lazy_body;
  // The lock is held for the whole parse, so concurrent callers get the same block. A first parse
  // is held only through the weak pointer live, so it is freed once callers drop it; a body that
  // has to be parsed a second time is stored in kept and stays alive.
  std::lock_guard lock(lazy.mutex);
  if (lazy.kept) return lazy.kept;
  if (std::shared_ptr<const Block> live = lazy.live.lock()) return live;
  std::string_view code(*lazy.source);
  code = code.substr(lazy.begin, lazy.end - lazy.begin);
  // LexCode gives offsets relative to the body text, and MethodBody starts at the depth recorded
  // when the body was skipped.
  auto block = std::make_shared<const Block>(Parser(LexCode(code), code).MethodBody(lazy.depth));
  if (lazy.parsed_before) lazy.kept = block;
  lazy.parsed_before = true;
  lazy.live = block;
  return block;
}

std::string ResolveClassName(const NameScope& scope, std::string_view written) {
  std::string name(written);
  if (name.empty()) return name;
  // A leading backslash means the name is already fully qualified: "\Foo\Bar" gives Foo\Bar.
  if (name.front() == '\\') return name.substr(1);
  std::string lower = Lower(name);
  // self, static and parent are returned lowered, for the caller to resolve against the class.
  if (lower == "self" || lower == "static" || lower == "parent") return lower;
  if (lower.starts_with("namespace\\")) {
    // 10 is the length of "namespace\", so namespace\Foo in namespace App gives App\Foo.
    std::string rest = name.substr(10);
    return scope.ns.empty() ? rest : scope.ns + "\\" + rest;
  }
  // The first segment is looked up among the imports, case-insensitively: with "use App\Models;"
  // the name Models\User gives App\Models\User.
  size_t slash = name.find('\\');
  std::string first = Lower(name.substr(0, slash));
  auto it = scope.classes.find(first);
  if (it != scope.classes.end()) {
    return slash == std::string::npos ? it->second : it->second + name.substr(slash);
  }
  // Otherwise the name is relative to the current namespace: Bar in namespace App gives App\Bar.
  return scope.ns.empty() ? name : scope.ns + "\\" + name;
}

}  // namespace norvale::laravel::php
