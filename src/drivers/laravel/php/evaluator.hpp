// Folding rule expressions to values without running PHP: literals, arrays,
// concatenation, class constants, properties' defaults, static and instance
// calls of the project's own methods (parent::rules() included),
// array_merge, the array union, simple conditionals and the Rule builders
// of the framework. What cannot be known (a database lookup, a config
// value, a closure) becomes an unknown value, and unknown parts of a string
// are marked, so that the rest of a rule list is still read.
//
// Hard bounds: a step budget per evaluation, a call depth and a size cap on
// arrays and strings, so hostile code ends quickly with unknowns.
//
// Thread-safety: an Evaluator belongs to one thread; the ClassSource it
// reads must not change while it runs.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "drivers/laravel/php/ast.hpp"

namespace norvale::laravel::php {

// Marks the unknown parts of a folded string ('required|max:' . $max).
inline constexpr char kUnknownMark = '\x01';
// Separates the rules that one rule object stands for (a password rule is
// "string", "min:8" and its character classes).
inline constexpr char kRuleSeparator = '\x02';

enum class ValueKind { kUnknown, kNull, kBool, kInt, kFloat, kString, kArray, kRule, kObject };

struct ArrayValue;

struct Value {
  ValueKind kind = ValueKind::kUnknown;
  bool b = false;
  int64_t i = 0;
  double f = 0;
  // kString: the text; kRule: the rule as a validator reads it ("in:a,b");
  // kObject: the object's class, "request" or "validator".
  std::string s;
  // kArray: the elements; kRule from an enum: the cases' values, which
  // only() and except() narrow.
  std::shared_ptr<ArrayValue> array;
  // kRule: the builder whose methods refine the rule ("password", "enum"),
  // "" for a finished rule.
  std::string builder;

  static Value Unknown() { return {}; }
  static Value Null();
  static Value Bool(bool v);
  static Value Int(int64_t v);
  static Value Float(double v);
  static Value String(std::string v);
  static Value Rule(std::string v);
  static Value Object(std::string cls);
  static Value Array();
};

struct ArrayKey {
  bool is_int = false;
  int64_t i = 0;
  std::string s;
};

// A PHP array: ordered, keyed by integers or strings.
struct ArrayValue {
  std::vector<std::pair<ArrayKey, Value>> items;
  std::unordered_map<std::string, size_t> index;
  int64_t next = 0;

  const Value* Find(const ArrayKey& key) const;
  // Sets the value; a new key goes to the end.
  void Set(const ArrayKey& key, Value value);
  void Append(Value value);
  void Erase(const ArrayKey& key);
};

// Finds the classes that an evaluation names.
class ClassSource {
 public:
  virtual ~ClassSource() = default;
  // The declaration of the fully qualified class (no leading "\"), or null.
  virtual const ClassDecl* FindClass(std::string_view fqcn) = 0;
};

// One field of a folded rules array.
struct FoldedField {
  std::string name;
  std::vector<std::string> rules;
  bool mixed = false;  // no rule could be read from its value

  bool operator==(const FoldedField&) const = default;
};

// The fields of a folded rules array, in the array's order: string keys
// only; a string value split at "|", a list value one rule per element;
// unknown parts dropped; a value of which nothing could be read is mixed.
std::vector<FoldedField> FieldsOfRules(const Value& rules);

class Evaluator {
 public:
  // `http_method` is the route's method in upper case ("POST"), or "" when
  // unknown; conditions on the request's method fold with it.
  Evaluator(ClassSource& classes, std::string http_method);

  // The value that `method` of `cls` returns when called on an instance of
  // `cls` with no arguments; unknown when it has no such method.
  Value CallMethod(const ClassDecl& cls, std::string_view method);

  // Runs the method's body and returns the rules argument of the first
  // validation call that it makes ($request->validate, validateWithBag,
  // $this->validate, Validator::make, validator()); empty when none.
  std::optional<Value> InlineRules(const ClassDecl& cls, const Method& method);

  // The class and method, following traits and parents; null when absent.
  std::pair<const Method*, const ClassDecl*> FindMethod(const ClassDecl& cls,
                                                        std::string_view name);
  const ClassDecl* ParentOf(const ClassDecl& cls);

  // Evaluates a lone expression with no class around it (tests).
  Value EvaluateStandalone(const Expr& expr);

  bool budget_exhausted() const { return steps_ > kMaxSteps; }

  static constexpr int64_t kMaxSteps = 200000;
  static constexpr int kMaxCallDepth = 24;
  static constexpr size_t kMaxArrayItems = 10000;
  static constexpr size_t kMaxStringBytes = 1 << 20;
  static constexpr int kMaxEvalDepth = 400;

 private:
  struct Frame;
  enum class Flow { kNormal, kReturn };

  Value Eval(const Expr& e, Frame& f);
  Flow Exec(const Block& block, Frame& f);
  Flow ExecStmt(const Stmt& s, Frame& f);
  Value Invoke(const ClassDecl& cls, const Method& m, const ClassDecl& self,
               std::vector<Value> args, bool has_this);
  Value EvalCall(const Expr& e, Frame& f);
  Value EvalStaticCall(const Expr& e, Frame& f);
  Value EvalMethodCall(const Expr& e, Frame& f);
  Value EvalClassConst(const Expr& e, Frame& f);
  Value EvalProp(const Expr& e, Frame& f);
  Value EvalIndex(const Expr& e, Frame& f);
  Value EvalBinary(const Expr& e, Frame& f);
  void Assign(const Expr& target, Value value, Frame& f);
  std::vector<Value> Args(const Expr& call, size_t first, Frame& f);
  const ClassDecl* ResolveClass(std::string_view written, Frame& f, std::string* fqcn = nullptr);
  Value ClassConstant(const ClassDecl& cls, const std::string& name, int depth = 0);
  Value EnumRule(const Value& type);
  Value PropertyDefault(const ClassDecl& cls, const std::string& name);
  void NoteValidation(const std::vector<Value>& args, size_t index);
  bool Step();

  ClassSource& classes_;
  std::string http_method_;
  int64_t steps_ = 0;
  int call_depth_ = 0;
  int eval_depth_ = 0;
  std::map<std::string, Value> this_props_;
  std::optional<Value> inline_rules_;
  bool collecting_inline_ = false;
};

}  // namespace norvale::laravel::php
