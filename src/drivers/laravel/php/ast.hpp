// The syntax tree of the part of PHP that validation rules are written in:
// namespaces and imports, classes with their constants, properties and
// methods, and inside methods the statements and expressions that build
// rule arrays. Anything else parses to `kUnknown` (expressions) or
// `kOther` (statements) so that the rest of a file is still read.
//
// Thread-safety: plain values; a parsed file is immutable once built and may
// be read from any thread (method bodies, parsed on use, are guarded by a
// lock of their own).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace norvale::laravel::php {

enum class ExprKind {
  kNull,
  kBool,        // text "true" or "false"
  kInt,         // text as written
  kFloat,       // text as written
  kString,      // text: the value
  kTemplate,    // interpolated string: kids are kString parts and expressions
  kArray,       // kids: kArrayItem
  kArrayItem,   // kids: [value] or [key, value]; text "..." for a spread
  kVariable,    // text: name without "$"
  kConstant,    // text: the name as written
  kClassConst,  // text: class name as written; name: the constant ("class" for ::class)
  kStaticProp,  // text: class; name: property
  kCall,        // text: function name as written; kids: kArg
  kStaticCall,  // text: class as written; name: method; kids: kArg
  kMethodCall,  // name: method; kids: [object, kArg...]
  kProp,        // name: property; kids: [object]
  kIndex,       // kids: [base] or [base, index] (no index: "$a[]")
  kArg,         // kids: [value]; name: parameter name of a named argument; text "..." spread
  kBinary,      // text: operator; kids: [left, right]
  kUnary,       // text: operator ("!", "-", "+", "~", "@", or a cast "(int)"); kids: [operand]
  kTernary,     // kids: [cond, then, else]; then is null for "?:"
  kAssign,      // text: "=", ".=", "+=", ...; kids: [target, value]
  kNew,         // text: class as written; kids: kArg
  kMatch,       // kids: [subject, kMatchArm...]
  kMatchArm,    // kids: conditions..., result last; text "default" for the default arm
  kIsset,       // kids: the expressions tested
  kClosure,     // a closure or arrow function: opaque
  kUnknown,
};

struct Expr {
  ExprKind kind = ExprKind::kUnknown;
  std::string text;
  std::string name;
  std::vector<std::unique_ptr<Expr>> kids;
};
using ExprPtr = std::unique_ptr<Expr>;

enum class StmtKind {
  kExpr,     // expr
  kReturn,   // expr (may be null)
  kIf,       // conds[i] guards bodies[i]; a final body without a condition is the else
  kForeach,  // expr: subject; key, value: targets (key may be null); bodies[0]
  kBlock,    // bodies[0]
  kUnset,    // conds: the unset expressions
  kOther,
};

struct Stmt;
using StmtPtr = std::unique_ptr<Stmt>;
using Block = std::vector<StmtPtr>;

struct Stmt {
  StmtKind kind = StmtKind::kOther;
  ExprPtr expr;
  ExprPtr key;
  ExprPtr value;
  std::vector<ExprPtr> conds;
  std::vector<Block> bodies;
};

// The namespace and class imports in effect for a class.
struct NameScope {
  std::string ns;  // "" for the global namespace
  // Lower-cased alias -> fully qualified name without a leading "\".
  std::map<std::string, std::string> classes;
};

struct Param {
  std::string name;                // without "$"
  std::vector<std::string> types;  // class or type names as written
  ExprPtr default_value;           // may be null
};

// A method body kept as text until it is first used: a scan evaluates a few
// methods of each class it reads (rules(), a handler, what they call), so
// parsing every body of every file up front cost more than all the rest of
// the parse.
struct LazyBody {
  std::shared_ptr<const std::string> source;  // the whole file's text
  // The bytes between the body's braces (to the file's end when the closing
  // brace is missing).
  uint32_t begin = 0;
  uint32_t end = 0;
  // The parser's nesting depth at the body, so that its bound counts the
  // same as if the body had been parsed in place.
  int depth = 0;
  // The statements while some caller holds them, and from a body's second
  // parse on for good: most bodies are evaluated once (a route's handler),
  // and keeping each one's tree for the whole scan made the scan's memory
  // grow with its routes; a body that is used again (a parent's rules(), a
  // helper) is parsed at most twice.
  std::mutex mutex;
  std::weak_ptr<const Block> live;
  std::shared_ptr<const Block> kept;
  bool parsed_before = false;
};

struct Method {
  std::string name;  // as written
  bool is_static = false;
  bool has_body = false;
  std::vector<Param> params;
  // The body's statements, parsed on use (see LazyBody); empty without a
  // body. A body whose parse stops early (nesting too deep) keeps the
  // statements read up to there. Hold the pointer while reading the tree.
  // Defined with the parser.
  std::shared_ptr<const Block> body() const;
  std::unique_ptr<LazyBody> lazy_body;  // set by the parser
};

enum class ClassKind { kClass, kTrait, kInterface, kEnum };

struct ClassDecl {
  ClassKind kind = ClassKind::kClass;
  std::string name;                 // short name
  std::string fqcn;                 // fully qualified, no leading "\"
  std::string parent;               // as written after "extends", "" when none
  std::vector<std::string> traits;  // as written after "use" in the body
  std::shared_ptr<const NameScope> scope;
  std::map<std::string, ExprPtr> constants;   // by name (enum cases too)
  std::vector<std::string> cases;             // a backed enum's cases, in order
  std::map<std::string, ExprPtr> properties;  // by name without "$"; null: no default
  std::map<std::string, Method> methods;      // by lower-cased name
};

struct ParsedFile {
  std::vector<ClassDecl> classes;
  // Set when the parse of the declarations stopped early (nesting too deep,
  // input too large): the classes read up to then are kept. Method bodies
  // are parsed later, on first use, and their failures stay within them.
  std::string error;
};

}  // namespace norvale::laravel::php
