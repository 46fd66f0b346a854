/*
 * Folds PHP source from a Laravel project into values far enough to read its validation rules:
 * each expression becomes null, bool, int, float, string, rule text, object, array or unknown, and
 * text that is only partly known carries kUnknownMark. CallMethod and InlineRules enter through
 * Invoke, which binds parameters into a Frame and runs the body through Exec and ExecStmt. Those
 * call Eval, which dispatches to EvalCall, EvalStaticCall, EvalMethodCall and the other helpers,
 * and to Assign for writes. The step count, the call and expression depths, the $this property map
 * and the inline-rule capture live on the Evaluator and are shared by every frame. FieldsOfRules
 * then reads a folded rules array into one entry per field.
 */
#include "drivers/laravel/php/evaluator.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>

#include "drivers/laravel/php/parser.hpp"

namespace norvale::laravel::php {
namespace {

// Lowers ASCII letters only; every other byte, including UTF-8, is left as it is, which suits the
// case-insensitive name lookups below.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// Returns the part after the last backslash, so "App\Rules\In" gives "In"; a name without a
// backslash comes back whole.
std::string_view ShortName(std::string_view fqcn) {
  size_t slash = fqcn.rfind('\\');
  return slash == std::string_view::npos ? fqcn : fqcn.substr(slash + 1);
}

// Strips only space, tab, newline and carriage return from both ends; an all-blank text becomes
// empty.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
                           text.front() == '\r'))
    text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// Reads a PHP integer literal after dropping "_" separators: "0x1F" gives 31, "0b101" gives 5,
// "0o17" and "017" both give 15, "1_000" gives 1000. It fails when a digit is invalid for the base
// or the value overflows int64, since from_chars then reports an error.
bool ParseInt(std::string_view text, int64_t& out) {
  std::string clean;
  for (char c : text) {
    if (c != '_') clean += c;
  }
  int base = 10;
  std::string_view digits = clean;
  // The size check keeps a bare "0x" or "0b" from losing its prefix and leaving nothing to parse.
  if (digits.size() > 2 && digits[0] == '0') {
    // Setting bit 0x20 lowers an ASCII letter, so "0X", "0B" and "0O" are accepted too.
    char p = static_cast<char>(digits[1] | 0x20);
    if (p == 'x')
      base = 16;
    else if (p == 'b')
      base = 2;
    else if (p == 'o')
      base = 8;
    if (base != 10) digits.remove_prefix(2);
  }
  // A leading zero alone is the legacy octal form; "0" itself stays decimal because of the size
  // check.
  if (base == 10 && digits.size() > 1 && digits[0] == '0') {
    base = 8;
    digits.remove_prefix(1);
  }
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out, base);
  // The whole text must be consumed, so "12a" fails rather than reading 12.
  return ec == std::errc() && ptr == digits.data() + digits.size();
}

// A key as PHP stores it: a decimal integer string becomes an integer.
ArrayKey KeyOf(const Value& v, bool& ok) {
  ok = true;
  ArrayKey key;
  switch (v.kind) {
    case ValueKind::kInt:
      key.is_int = true;
      key.i = v.i;
      return key;
    case ValueKind::kBool:
      key.is_int = true;
      key.i = v.b ? 1 : 0;
      return key;
    case ValueKind::kFloat:
      // PHP truncates a float key; one outside the integer range (or NaN)
      // cannot be a real field name, and the cast would be undefined.
      key.is_int = true;
      // Example: 3.9 gives key 3 and -2.5 gives -2; NaN, the infinities and 1e19 all fall to key
      // 0.
      key.i = std::isfinite(v.f) && v.f > -9.2e18 && v.f < 9.2e18 ? static_cast<int64_t>(v.f) : 0;
      return key;
    // A null key is stored as the empty string, as PHP does.
    case ValueKind::kNull: key.s = ""; return key;
    case ValueKind::kString: {
      // (A rule object is no key: PHP refuses objects as keys.)
      const std::string& s = v.s;
      // Only canonical decimals convert: "42" and "-7" become int keys, while "042", "+1", "-0",
      // "1.0" and " 1" stay strings. The limit of 18 characters keeps the from_chars below from
      // overflowing.
      bool numeric = !s.empty() && s.size() < 19 &&
                     (s == "0" || (s[0] >= '1' && s[0] <= '9') ||
                      (s.size() > 1 && s[0] == '-' && s[1] >= '1' && s[1] <= '9'));
      // A leading minus is skipped, then every remaining character must be a digit.
      for (size_t i = s[0] == '-' ? 1 : 0; numeric && i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') numeric = false;
      }
      if (numeric) {
        key.is_int = true;
        std::from_chars(s.data(), s.data() + s.size(), key.i);
        return key;
      }
      key.s = s;
      return key;
    }
    // Arrays, objects, rules and unknown values give no key; callers either skip the entry or
    // store it under a marked name.
    default: ok = false; return key;
  }
}

// Flattens a key into the index's string form; the prefix keeps int 5 ("i5") apart from the string
// key "i5" ("si5").
std::string IndexKey(const ArrayKey& key) {
  return key.is_int ? "i" + std::to_string(key.i) : "s" + key.s;
}

// A whole float below 1e15 prints as an integer, 3.0 giving "3"; anything else uses 14 significant
// digits with a capital exponent, 0.1 giving "0.1" and 1e20 giving "1E+20".
std::string FormatFloat(double f) {
  if (std::isfinite(f) && f == std::floor(f) && std::fabs(f) < 1e15) {
    return std::to_string(static_cast<int64_t>(f));
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14G", f);
  return buf;
}

// The text of a value in a string context; unknown parts become the mark.
std::string ToText(const Value& v) {
  switch (v.kind) {
    case ValueKind::kNull: return "";
    // false becomes the empty string and true becomes "1", matching PHP's string cast.
    case ValueKind::kBool: return v.b ? "1" : "";
    case ValueKind::kInt: return std::to_string(v.i);
    case ValueKind::kFloat: return FormatFloat(v.f);
    case ValueKind::kString: return v.s;
    case ValueKind::kRule: {
      std::string text = v.s;
      // Rule text holds its parts joined by kRuleSeparator; here they are rejoined with "|" so the
      // value reads like a rule string.
      std::replace(text.begin(), text.end(), kRuleSeparator, '|');
      return text;
    }
    // Arrays, objects and unknown values become a one-character marked text, so anything built
    // from them stays recognisably partial.
    default: return std::string(1, kUnknownMark);
  }
}

// True for null, bool, int and float, and for string or rule text holding no kUnknownMark; arrays,
// objects and unknown values never count.
bool IsKnownScalar(const Value& v) {
  return v.kind == ValueKind::kNull || v.kind == ValueKind::kBool || v.kind == ValueKind::kInt ||
         v.kind == ValueKind::kFloat ||
         ((v.kind == ValueKind::kString || v.kind == ValueKind::kRule) &&
          v.s.find(kUnknownMark) == std::string::npos);
}

// PHP truthiness: 1 true, 0 false, -1 unknown.
int Truth(const Value& v) {
  switch (v.kind) {
    case ValueKind::kNull: return 0;
    case ValueKind::kBool: return v.b ? 1 : 0;
    case ValueKind::kInt: return v.i != 0 ? 1 : 0;
    case ValueKind::kFloat: return v.f != 0 ? 1 : 0;
    case ValueKind::kString:
      // A marked string's truth can't be decided; otherwise only "" and "0" are false, as in PHP,
      // so "0.0" is true.
      if (v.s.find(kUnknownMark) != std::string::npos) return -1;
      return (v.s.empty() || v.s == "0") ? 0 : 1;
    case ValueKind::kArray: return v.array->items.empty() ? 0 : 1;
    case ValueKind::kRule:
    // Rules and objects are always true.
    case ValueKind::kObject: return 1;
    default: return -1;
  }
}

// Converts to a double for comparison and arithmetic; a string must parse completely after
// trimming, so " 12 " gives 12 while "12px" and "" give nothing.
std::optional<double> Number(const Value& v) {
  switch (v.kind) {
    case ValueKind::kInt: return static_cast<double>(v.i);
    case ValueKind::kFloat: return v.f;
    case ValueKind::kBool: return v.b ? 1.0 : 0.0;
    case ValueKind::kNull: return 0.0;
    case ValueKind::kString: {
      if (v.s.find(kUnknownMark) != std::string::npos) return std::nullopt;
      char* end = nullptr;
      std::string s(Trim(v.s));
      double d = std::strtod(s.c_str(), &end);
      if (s.empty() || end != s.c_str() + s.size()) return std::nullopt;
      return d;
    }
    default: return std::nullopt;
  }
}

// Loose equality of known scalars; -1 when unknown.
int LooseEqual(const Value& a, const Value& b) {
  // The checks run in order: two texts compare byte by byte, so "1" and "01" are unequal; a bool
  // on either side compares truthiness, so true equals "abc"; two numbers compare as doubles, so 1
  // equals "1.0"; the rest compare as text, so null equals "" because "" has no number.
  if (!IsKnownScalar(a) || !IsKnownScalar(b)) return -1;
  bool a_text = a.kind == ValueKind::kString || a.kind == ValueKind::kRule;
  bool b_text = b.kind == ValueKind::kString || b.kind == ValueKind::kRule;
  if (a_text && b_text) return a.s == b.s ? 1 : 0;
  if (a.kind == ValueKind::kBool || b.kind == ValueKind::kBool) {
    return (Truth(a) == 1) == (Truth(b) == 1) ? 1 : 0;
  }
  auto x = Number(a);
  auto y = Number(b);
  if (x && y) return *x == *y ? 1 : 0;
  return ToText(a) == ToText(b) ? 1 : 0;
}

int StrictEqual(const Value& a, const Value& b) {
  // String and rule text count as one kind; any other pair must share a kind, so int 1 and float
  // 1.0 are unequal, and matching kinds then compare through LooseEqual.
  if (!IsKnownScalar(a) || !IsKnownScalar(b)) return -1;
  bool a_text = a.kind == ValueKind::kString || a.kind == ValueKind::kRule;
  bool b_text = b.kind == ValueKind::kString || b.kind == ValueKind::kRule;
  if (a_text != b_text) return 0;
  if (a_text) return a.s == b.s ? 1 : 0;
  if (a.kind != b.kind) return 0;
  return LooseEqual(a, b);
}

// Turns Truth's three-way result back into a value, with -1 becoming unknown.
Value FromTruth(int t) { return t < 0 ? Value::Unknown() : Value::Bool(t == 1); }

// A rule parameter list as the validator reads it: values joined by ",",
// quoted when they hold a comma or a quote.
std::string CsvOf(const std::vector<Value>& values) {
  // Example: the values a and b,c give a,"b,c"; a quote inside is doubled, so a"b gives "a""b".
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    std::string text = ToText(values[i]);
    if (text.find_first_of(",\"") != std::string::npos) {
      std::string quoted = "\"";
      for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
      }
      out += quoted + "\"";
    } else {
      out += text;
    }
  }
  return out;
}

// The arguments, with one array argument spread into its values.
std::vector<Value> Flatten(const std::vector<Value>& args) {
  // Only a single array argument is spread, and its keys are dropped: in(['a','b']) and
  // in('a','b') both give a and b, while two array arguments stay as they are.
  if (args.size() == 1 && args[0].kind == ValueKind::kArray) {
    std::vector<Value> out;
    for (const auto& [key, value] : args[0].array->items) out.push_back(value);
    return out;
  }
  return args;
}

bool AnyUnknown(const std::vector<Value>& values) {
  for (const Value& v : values) {
    // Any array, object, unknown value or marked text counts as unknown.
    if (!IsKnownScalar(v)) return true;
  }
  return false;
}

// Rule::in([...]), Rule::unique('users'), new In([...]) and friends: the
// rule text a validator sees, or unknown.
Value RuleBuilder(std::string_view method, const std::vector<Value>& args) {
  // Names are lowered first, so notIn, NotIn and notin all match.
  std::string m = Lower(method);
  if (m == "in" || m == "notin") {
    std::vector<Value> values = Flatten(args);
    // One unknown member makes the whole rule unknown rather than a partial list.
    if (AnyUnknown(values)) return Value::Unknown();
    return Value::Rule((m == "in" ? "in:" : "not_in:") + CsvOf(values));
  }
  if (m == "unique" || m == "exists") {
    std::vector<Value> params;
    for (const Value& a : args) {
      // Parameters stop at the first null argument, so unique('users', null) gives "unique:users".
      if (a.kind == ValueKind::kNull) break;
      params.push_back(a);
    }
    // Without a known table the rule still counts, as the bare word.
    if (params.empty() || AnyUnknown(params)) return Value::Rule(m);
    // A column given as the text "NULL" is dropped too, so unique('users', 'NULL') gives
    // "unique:users".
    if (params.size() > 1 && ToText(params[1]) == "NULL") params.resize(1);
    return Value::Rule(m + ":" + CsvOf(params));
  }
  // Builders whose parameters are not folded reduce to their rule name, so requiredIf(...) gives
  // "required_if" with no parameters; image and imageFile both give "image".
  static const std::map<std::string, std::string, std::less<>> kPlain = {
      {"requiredif", "required_if"},
      {"prohibitedif", "prohibited_if"},
      {"excludeif", "exclude_if"},
      {"excludeunless", "exclude_unless"},
      {"requiredunless", "required_unless"},
      {"dimensions", "dimensions"},
      {"date", "date"},
      {"numeric", "numeric"},
      {"email", "email"},
      {"file", "file"},
      {"imagefile", "image"},
      {"image", "image"},
      {"array", "array"},
      {"enum", "enum"},
      {"anyof", "any_of"},
      {"contains", "contains"},
  };
  auto it = kPlain.find(m);
  if (it != kPlain.end()) return Value::Rule(it->second);
  // Any other builder name yields unknown.
  return Value::Unknown();
}

// Laravel's Password rule as the rules it checks: a string of at least
// `min` characters (8 when unknown, the framework's default), plus the
// character classes and bounds that its methods add.
Value PasswordRule(const Value* min) {
  // The builder tag routes later chained calls to RefinePassword; parts are joined by
  // kRuleSeparator, so Password::min(12) holds "string" then "min:12", which FieldsOfRules splits
  // into two rules.
  Value v = Value::Rule("string");
  v.builder = "password";
  v.s += kRuleSeparator;
  // An unknown min argument becomes marked text, which FieldsOfRules drops as lost.
  v.s += "min:" + (min != nullptr ? ToText(*min) : std::string("8"));
  return v;
}

// The method name arrives lowered from EvalMethodCall. A character-class method adds its rule part
// and max(n) adds "max:n", so min(8)->mixedCase()->numbers() ends as string, min:8, mixed_case,
// numbers.
Value RefinePassword(Value rule, std::string_view method, const std::vector<Value>& args) {
  static const std::map<std::string, std::string, std::less<>> kClasses = {
      {"letters", "letters"}, {"mixedcase", "mixed_case"},        {"numbers", "numbers"},
      {"symbols", "symbols"}, {"uncompromised", "uncompromised"},
  };
  std::string added;
  if (auto it = kClasses.find(method); it != kClasses.end()) {
    added = it->second;
  } else if (method == "max" && !args.empty()) {
    added = "max:" + ToText(args[0]);
  } else {
    return rule;  // rules(), when() and the like leave what is known
  }
  // Scans the existing parts and returns unchanged when the same part is already there, so
  // ->letters()->letters() adds it once.
  std::string_view parts = rule.s;
  size_t start = 0;
  while (true) {
    size_t sep = parts.find(kRuleSeparator, start);
    if (parts.substr(start, sep == std::string_view::npos ? sep : sep - start) == added) {
      return rule;
    }
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  rule.s += kRuleSeparator;
  rule.s += added;
  return rule;
}

// An enum rule's "in:" list over the values it keeps.
Value EnumIn(std::shared_ptr<ArrayValue> values) {
  // Builds the list in the array's order, then keeps the values array on the rule with the enum
  // builder tag, so RefineEnum can filter it when only() or except() is chained.
  std::vector<Value> list;
  for (const auto& [key, value] : values->items) list.push_back(value);
  Value v = Value::Rule("in:" + CsvOf(list));
  v.builder = "enum";
  v.array = std::move(values);
  return v;
}

// only() and except() of an enum rule whose cases are known.
Value RefineEnum(Value rule, std::string_view method, const std::vector<Value>& args) {
  // A bare enum rule has no values array, so it, and any other method, passes through unchanged.
  if (!rule.array || (method != "only" && method != "except")) return rule;
  std::vector<Value> picked = Flatten(args);
  // Unknown picks leave the rule as it was.
  if (AnyUnknown(picked)) return rule;
  auto kept = std::make_shared<ArrayValue>();
  for (const auto& [key, value] : rule.array->items) {
    bool listed = false;
    // Matching is by text, so an int case 1 matches a pick of '1'. Example: cases a, b, c with
    // only(['a','c']) give "in:a,c"; except(['a']) gives "in:b,c".
    for (const Value& p : picked) listed = listed || ToText(p) == ToText(value);
    if (listed == (method == "only")) kept->Append(value);
  }
  return EnumIn(std::move(kept));
}

}  // namespace

// Each factory sets the kind and only the field that kind reads; the other fields keep their
// defaults.
Value Value::Null() {
  Value v;
  v.kind = ValueKind::kNull;
  return v;
}
Value Value::Bool(bool b) {
  Value v;
  v.kind = ValueKind::kBool;
  v.b = b;
  return v;
}
Value Value::Int(int64_t i) {
  Value v;
  v.kind = ValueKind::kInt;
  v.i = i;
  return v;
}
Value Value::Float(double f) {
  Value v;
  v.kind = ValueKind::kFloat;
  v.f = f;
  return v;
}
Value Value::String(std::string s) {
  Value v;
  v.kind = ValueKind::kString;
  v.s = std::move(s);
  return v;
}
Value Value::Rule(std::string s) {
  Value v;
  v.kind = ValueKind::kRule;
  v.s = std::move(s);
  return v;
}
// An object holds its class name in s, which EvalMethodCall looks up.
Value Value::Object(std::string cls) {
  Value v;
  v.kind = ValueKind::kObject;
  v.s = std::move(cls);
  return v;
}
// The array sits behind a shared pointer, so copies of this Value share it; Assign, unset and the
// += merge clone it before writing when it is shared.
Value Value::Array() {
  Value v;
  v.kind = ValueKind::kArray;
  v.array = std::make_shared<ArrayValue>();
  return v;
}

// Returns a pointer into items, which a later Set that grows the list, or an Erase, may
// invalidate.
const Value* ArrayValue::Find(const ArrayKey& key) const {
  auto it = index.find(IndexKey(key));
  return it == index.end() ? nullptr : &items[it->second].second;
}

// Overwriting keeps the key's first position, as PHP keeps insertion order.
void ArrayValue::Set(const ArrayKey& key, Value value) {
  std::string k = IndexKey(key);
  auto it = index.find(k);
  if (it != index.end()) {
    items[it->second].second = std::move(value);
    return;
  }
  // Once kMaxArrayItems is reached, new keys are dropped silently, while existing keys can still
  // be replaced.
  if (items.size() >= Evaluator::kMaxArrayItems) return;
  index.emplace(std::move(k), items.size());
  items.emplace_back(key, std::move(value));
  // next tracks one past the largest int key: after Set(5) an Append uses 6, and a later Set(2)
  // leaves next there; the INT64_MAX check keeps the increment from overflowing.
  if (key.is_int && key.i >= next && key.i < INT64_MAX) next = key.i + 1;
}

// Appends under next; when the array is full, Set drops the value.
void ArrayValue::Append(Value value) {
  ArrayKey key;
  key.is_int = true;
  key.i = next;
  Set(key, std::move(value));
}

// Erasing shifts every later position, so the whole index is rebuilt; next is not lowered, so
// Append does not reuse a removed key.
void ArrayValue::Erase(const ArrayKey& key) {
  auto it = index.find(IndexKey(key));
  if (it == index.end()) return;
  items.erase(items.begin() + static_cast<ptrdiff_t>(it->second));
  index.clear();
  for (size_t i = 0; i < items.size(); ++i) index.emplace(IndexKey(items[i].first), i);
}

// Only string keys name fields; int keys, empty keys and keys holding kUnknownMark are skipped.
std::vector<FoldedField> FieldsOfRules(const Value& rules) {
  std::vector<FoldedField> fields;
  if (rules.kind != ValueKind::kArray) return fields;
  for (const auto& [key, value] : rules.array->items) {
    if (key.is_int || key.s.empty() || key.s.find(kUnknownMark) != std::string::npos) continue;
    FoldedField field;
    field.name = std::string(Trim(key.s));
    // The name is trimmed, and a blank name yields no field.
    if (field.name.empty()) continue;
    bool lost = false;
    // Each rule part is trimmed; empty parts are dropped, and a marked part is not kept but flags
    // the field as having lost something.
    auto add = [&](std::string_view rule) {
      rule = Trim(rule);
      if (rule.empty()) return;
      if (rule.find(kUnknownMark) != std::string_view::npos) {
        lost = true;
        return;
      }
      field.rules.emplace_back(rule);
    };
    // A rule object may stand for several rules.
    auto add_object = [&](std::string_view parts) {
      size_t start = 0;
      while (true) {
        size_t sep = parts.find(kRuleSeparator, start);
        add(parts.substr(start, sep == std::string_view::npos ? sep : sep - start));
        if (sep == std::string_view::npos) break;
        start = sep + 1;
      }
    };
    switch (value.kind) {
      case ValueKind::kString: {
        // A rule string is split at "|" only: commas belong to a rule's
        // parameters.
        std::string_view text = value.s;
        size_t start = 0;
        while (true) {
          size_t bar = text.find('|', start);
          add(text.substr(start, bar == std::string_view::npos ? bar : bar - start));
          if (bar == std::string_view::npos) break;
          start = bar + 1;
        }
        break;
      }
      case ValueKind::kRule: add_object(value.s); break;
      case ValueKind::kArray:
        for (const auto& [k, element] : value.array->items) {
          if (element.kind == ValueKind::kRule) {
            add_object(element.s);
          } else if (element.kind == ValueKind::kString) {
            add(element.s);
          } else {
            // An element that is neither rule text nor a string, such as a nested array or an
            // object, can't be read as rules.
            lost = true;
          }
        }
        break;
      case ValueKind::kNull: break;
      // Numbers, bools, objects and unknown values as a field's whole rule set are lost.
      default: lost = true;
    }
    // mixed is set only when something was lost and nothing known survived: ['required', $x] with
    // $x unknown gives rules [required] and mixed false, a lone unknown gives no rules and mixed
    // true, and null gives a field with neither.
    field.mixed = lost && field.rules.empty();
    fields.push_back(std::move(field));
  }
  return fields;
}

struct Evaluator::Frame {
  const ClassDecl* self = nullptr;      // the object's class ($this, static::)
  const ClassDecl* defining = nullptr;  // where the running code is written (self::, parent::)
  // False in static methods and in constant and default evaluation, which makes $this unknown.
  bool has_this = false;
  std::map<std::string, Value> vars;
  // Set by a return statement and read by Invoke.
  Value returned;
};

// The HTTP method is uppercased once so isMethod can compare an uppercased argument against it; an
// empty method leaves isMethod and method() unknown.
Evaluator::Evaluator(ClassSource& classes, std::string http_method)
    : classes_(classes), http_method_(std::move(http_method)) {
  for (char& c : http_method_) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
}

// Counts one unit of work; past kMaxSteps every call returns false, which makes Eval yield unknown
// and Exec stop, bounding loops and recursion.
bool Evaluator::Step() { return ++steps_ <= kMaxSteps; }

// The parent name is resolved in the class's own scope; a class naming itself as parent gives
// null, and longer cycles are stopped by the callers' seen sets.
const ClassDecl* Evaluator::ParentOf(const ClassDecl& cls) {
  if (cls.parent.empty() || !cls.scope) return nullptr;
  const ClassDecl* parent = classes_.FindClass(ResolveClassName(*cls.scope, cls.parent));
  return parent == &cls ? nullptr : parent;
}

std::pair<const Method*, const ClassDecl*> Evaluator::FindMethod(const ClassDecl& cls,
                                                                 std::string_view name) {
  // PHP method names ignore case, so the lowered name is looked up. Per class: its own method with
  // a body, then each used trait in order, then the parent; declarations without a body are passed
  // over, and the depth limit and seen set end cyclic chains. The class or trait returned is where
  // the method is written, which Invoke uses for self:: and parent::.
  std::string key = Lower(name);
  const ClassDecl* c = &cls;
  std::set<const ClassDecl*> seen;
  for (int depth = 0; c != nullptr && depth < 32 && seen.insert(c).second; ++depth) {
    auto it = c->methods.find(key);
    if (it != c->methods.end() && it->second.has_body) return {&it->second, c};
    for (const std::string& trait_name : c->traits) {
      const ClassDecl* trait = classes_.FindClass(ResolveClassName(*c->scope, trait_name));
      if (trait == nullptr || trait == c) continue;
      auto t = trait->methods.find(key);
      if (t != trait->methods.end() && t->second.has_body) return {&t->second, trait};
    }
    c = ParentOf(*c);
  }
  return {nullptr, nullptr};
}

// self resolves to the class where the code is written, static to the object's class, parent to
// the written class's parent; other names go through the written class's imports and lose a
// leading backslash. fqcn gets the found class's name, or the resolved name when none matches,
// which callers use to recognise builders such as Rule.
const ClassDecl* Evaluator::ResolveClass(std::string_view written, Frame& f, std::string* fqcn) {
  std::string lower = Lower(written);
  const ClassDecl* found = nullptr;
  std::string name;
  if (lower == "self") {
    found = f.defining;
  } else if (lower == "static") {
    found = f.self;
  } else if (lower == "parent") {
    found = f.defining ? ParentOf(*f.defining) : nullptr;
  } else {
    name = f.defining && f.defining->scope ? ResolveClassName(*f.defining->scope, written)
                                           : std::string(written);
    if (!name.empty() && name.front() == '\\') name.erase(0, 1);
    found = classes_.FindClass(name);
  }
  if (fqcn != nullptr) *fqcn = found ? found->fqcn : name;
  return found;
}

Value Evaluator::ClassConstant(const ClassDecl& cls, const std::string& name, int depth) {
  // Walks up the parent chain to the first class declaring the constant with a value, then
  // evaluates it in a fresh frame of that class, so self:: refers to the declaring class and $this
  // is unavailable. Nesting counts against kMaxCallDepth like a call; a constant found nowhere is
  // unknown.
  const ClassDecl* c = &cls;
  std::set<const ClassDecl*> seen;
  for (int d = 0; c != nullptr && d < 32 && seen.insert(c).second; ++d) {
    auto it = c->constants.find(name);
    if (it != c->constants.end() && it->second) {
      if (depth > 16 || call_depth_ >= kMaxCallDepth) return Value::Unknown();
      Frame f;
      f.self = c;
      f.defining = c;
      ++call_depth_;
      Value v = Eval(*it->second, f);
      --call_depth_;
      (void)depth;
      return v;
    }
    c = ParentOf(*c);
  }
  return Value::Unknown();
}

Value Evaluator::PropertyDefault(const ClassDecl& cls, const std::string& name) {
  // A property found without a default reads as null, and one declared nowhere in the chain is
  // unknown; a default is evaluated in a fresh frame of the declaring class, like a constant.
  const ClassDecl* c = &cls;
  std::set<const ClassDecl*> seen;
  for (int d = 0; c != nullptr && d < 32 && seen.insert(c).second; ++d) {
    auto it = c->properties.find(name);
    if (it != c->properties.end()) {
      if (!it->second) return Value::Null();
      if (call_depth_ >= kMaxCallDepth) return Value::Unknown();
      Frame f;
      f.self = c;
      f.defining = c;
      ++call_depth_;
      Value v = Eval(*it->second, f);
      --call_depth_;
      return v;
    }
    c = ParentOf(*c);
  }
  return Value::Unknown();
}

// Runs the named method with no arguments on an object of cls, with $this available; unknown when
// no class in the chain has a body for it.
Value Evaluator::CallMethod(const ClassDecl& cls, std::string_view method) {
  auto [m, defining] = FindMethod(cls, method);
  if (m == nullptr) return Value::Unknown();
  return Invoke(*defining, *m, cls, {}, /*has_this=*/true);
}

std::optional<Value> Evaluator::InlineRules(const ClassDecl& cls, const Method& method) {
  // Runs a method looking for rules handed to a validation call inside it, such as
  // $request->validate([...]); NoteValidation stores the first such array, and the result is empty
  // when none was met. Clearing the capture first keeps a previous run's rules out.
  collecting_inline_ = true;
  inline_rules_.reset();
  auto [found, defining] = FindMethod(cls, method.name);
  // The method runs in the class where FindMethod finds it, falling back to cls.
  const ClassDecl& where = defining ? *defining : cls;
  std::vector<Value> args;
  for (const Param& p : method.params) {
    // A parameter typed with a class is an object of it; the request's
    // methods (isMethod, validate) are understood on any of them.
    std::string t = p.types.empty() ? "" : Lower(p.types.front());
    // Only the first listed type is read; scalar, untyped and mixed parameters are unknown, while
    // class-typed ones become objects named by the type resolved through the class's imports, so
    // calls on them reach EvalMethodCall.
    bool scalar = t.empty() || t == "int" || t == "string" || t == "float" || t == "bool" ||
                  t == "array" || t == "mixed";
    args.push_back(scalar || !where.scope
                       ? Value::Unknown()
                       : Value::Object(ResolveClassName(*where.scope, p.types.front())));
  }
  Invoke(where, method, cls, std::move(args), /*has_this=*/true);
  // The flag is cleared only after the run, so validation calls in nested methods are captured
  // too.
  collecting_inline_ = false;
  return std::move(inline_rules_);
}

// Evaluates one expression in an empty frame: no variables, no class and no $this, so self::,
// static:: and parent:: resolve to nothing.
Value Evaluator::EvaluateStandalone(const Expr& expr) {
  Frame f;
  return Eval(expr, f);
}

Value Evaluator::Invoke(const ClassDecl& cls, const Method& m, const ClassDecl& self,
                        std::vector<Value> args, bool has_this) {
  // Past the call depth or the step budget the call is unknown. Parameters bind by position; a
  // missing argument takes its default, evaluated in the callee's frame so it can read earlier
  // parameters, and otherwise is unknown; extra arguments are ignored. Without a return statement
  // the result is null.
  if (call_depth_ >= kMaxCallDepth || !Step()) return Value::Unknown();
  Frame f;
  f.self = &self;
  f.defining = &cls;
  f.has_this = has_this && !m.is_static;
  ++call_depth_;
  for (size_t i = 0; i < m.params.size(); ++i) {
    const Param& p = m.params[i];
    if (i < args.size()) {
      f.vars[p.name] = std::move(args[i]);
    } else if (p.default_value) {
      f.vars[p.name] = Eval(*p.default_value, f);
    } else {
      f.vars[p.name] = Value::Unknown();
    }
  }
  // The shared pointer keeps the body alive for the whole run.
  std::shared_ptr<const Block> body = m.body();
  Flow flow = Exec(*body, f);
  --call_depth_;
  return flow == Flow::kReturn ? std::move(f.returned) : Value::Null();
}

Evaluator::Flow Evaluator::Exec(const Block& block, Frame& f) {
  for (const StmtPtr& s : block) {
    // A step is taken after each statement, and an exhausted budget ends the block as if it had
    // finished normally, keeping earlier effects.
    if (!s) continue;
    if (ExecStmt(*s, f) == Flow::kReturn) return Flow::kReturn;
    if (!Step()) return Flow::kNormal;
  }
  return Flow::kNormal;
}

Evaluator::Flow Evaluator::ExecStmt(const Stmt& s, Frame& f) {
  switch (s.kind) {
    case StmtKind::kExpr:
      // Only side effects matter here, such as assignments and the validation calls NoteValidation
      // records.
      if (s.expr) Eval(*s.expr, f);
      return Flow::kNormal;
    case StmtKind::kReturn:
      // The value is stored in the frame for Invoke; a bare return gives null.
      f.returned = s.expr ? Eval(*s.expr, f) : Value::Null();
      return Flow::kReturn;
    case StmtKind::kBlock:
      for (const Block& b : s.bodies) {
        if (Exec(b, f) == Flow::kReturn) return Flow::kReturn;
      }
      return Flow::kNormal;
    case StmtKind::kIf: {
      // A condition that folds picks its branch; an unknown one runs every
      // branch in turn, so that fields added on any path are kept (the
      // first return met wins).
      for (size_t i = 0; i < s.bodies.size(); ++i) {
        // A branch past the conditions, the else, counts as true, and a missing condition as
        // unknown. Example: if ($x) A elseif (false) B else C with $x unknown runs A, skips B and
        // runs C; with $x true only A runs.
        int truth = 1;
        if (i < s.conds.size()) truth = s.conds[i] ? Truth(Eval(*s.conds[i], f)) : -1;
        if (truth == 0) continue;
        if (Exec(s.bodies[i], f) == Flow::kReturn) return Flow::kReturn;
        if (truth == 1) break;
      }
      return Flow::kNormal;
    }
    case StmtKind::kForeach: {
      // A foreach needs a subject, a value target and a body; otherwise it does nothing.
      if (!s.expr || s.bodies.empty() || !s.value) return Flow::kNormal;
      Value subject = Eval(*s.expr, f);
      // A non-array subject, including an unknown one, runs no iteration.
      if (subject.kind != ValueKind::kArray) return Flow::kNormal;
      auto items = subject.array->items;  // the loop works on a copy, as PHP's does
      for (const auto& [key, value] : items) {
        if (!Step()) break;
        // Keys are assigned as int or string values, matching how the key was stored.
        if (s.key) {
          Assign(*s.key, key.is_int ? Value::Int(key.i) : Value::String(key.s), f);
        }
        Assign(*s.value, value, f);
        if (Exec(s.bodies[0], f) == Flow::kReturn) return Flow::kReturn;
      }
      return Flow::kNormal;
    }
    case StmtKind::kUnset:
      for (const ExprPtr& target : s.conds) {
        if (!target) continue;
        // Only a plain variable, or one level of index on a variable, is unset; deeper chains,
        // properties and undecidable keys are ignored.
        if (target->kind == ExprKind::kVariable) {
          f.vars.erase(target->text);
        } else if (target->kind == ExprKind::kIndex && target->kids.size() == 2 &&
                   target->kids[0]->kind == ExprKind::kVariable) {
          auto it = f.vars.find(target->kids[0]->text);
          if (it == f.vars.end() || it->second.kind != ValueKind::kArray) continue;
          bool ok = false;
          ArrayKey key = KeyOf(Eval(*target->kids[1], f), ok);
          if (!ok) continue;
          // The array is cloned first when other values share it, so they keep the erased entry.
          if (it->second.array.use_count() > 1) {
            it->second.array = std::make_shared<ArrayValue>(*it->second.array);
          }
          it->second.array->Erase(key);
        }
      }
      return Flow::kNormal;
    case StmtKind::kOther: return Flow::kNormal;
  }
  return Flow::kNormal;
}

// Reads arguments from position first onward; a malformed argument becomes unknown so later
// arguments keep their positions.
std::vector<Value> Evaluator::Args(const Expr& call, size_t first, Frame& f) {
  std::vector<Value> out;
  for (size_t i = first; i < call.kids.size(); ++i) {
    const Expr& arg = *call.kids[i];
    if (arg.kind != ExprKind::kArg || arg.kids.empty() || !arg.kids[0]) {
      out.push_back(Value::Unknown());
      continue;
    }
    Value v = Eval(*arg.kids[0], f);
    // A spread of an array expands into its values in order; a spread of anything else is passed
    // as one argument.
    if (arg.text == "..." && v.kind == ValueKind::kArray) {
      for (const auto& [k, item] : v.array->items) out.push_back(item);
    } else {
      out.push_back(std::move(v));
    }
  }
  return out;
}

void Evaluator::NoteValidation(const std::vector<Value>& args, size_t index) {
  // Records only while InlineRules runs, only the first array met, and only when the argument at
  // index is an array; later validation calls in the same run are ignored.
  if (!collecting_inline_ || inline_rules_ || index >= args.size()) return;
  if (args[index].kind != ValueKind::kArray) return;
  inline_rules_ = args[index];
}

Value Evaluator::Eval(const Expr& e, Frame& f) {
  // Every expression costs a step, and nesting beyond kMaxEvalDepth is unknown; the Depth guard
  // lowers the depth again on every return path.
  if (!Step() || eval_depth_ >= kMaxEvalDepth) return Value::Unknown();
  struct Depth {
    explicit Depth(int& d) : d_(++d) {}
    ~Depth() { --d_; }
    int& d_;
  } depth(eval_depth_);
  switch (e.kind) {
    case ExprKind::kNull: return Value::Null();
    // Only the exact text "true" is true.
    case ExprKind::kBool: return Value::Bool(e.text == "true");
    case ExprKind::kInt: {
      int64_t v = 0;
      if (ParseInt(e.text, v)) return Value::Int(v);
      // An integer literal too large for int64, such as 9223372036854775808, becomes a float, as
      // PHP does.
      return Value::Float(std::strtod(e.text.c_str(), nullptr));
    }
    case ExprKind::kFloat: {
      // Separators are removed first, since strtod would stop at the first "_".
      std::string clean;
      for (char c : e.text) {
        if (c != '_') clean += c;
      }
      return Value::Float(std::strtod(clean.c_str(), nullptr));
    }
    case ExprKind::kString: return Value::String(e.text);
    case ExprKind::kTemplate: {
      std::string out;
      for (const ExprPtr& part : e.kids) {
        if (!part) continue;
        out += ToText(Eval(*part, f));
        // Once the built text passes kMaxStringBytes the whole template is unknown.
        if (out.size() > kMaxStringBytes) return Value::Unknown();
      }
      return Value::String(std::move(out));
    }
    case ExprKind::kArray: {
      Value array = Value::Array();
      for (const ExprPtr& item : e.kids) {
        if (!item || item->kids.empty()) continue;
        // A spread array's int keys are renumbered after those already present and its string keys
        // overwrite, so [1, ...['a' => 2, 5 => 3]] stores 3 under the next int key after 1's, not
        // under 5.
        if (item->text == "...") {
          Value spread = Eval(*item->kids[0], f);
          // Spreading anything but an array adds nothing.
          if (spread.kind != ValueKind::kArray) continue;
          for (const auto& [k, v] : spread.array->items) {
            if (k.is_int)
              array.array->Append(v);
            else
              array.array->Set(k, v);
          }
          continue;
        }
        // Two children are a key and a value; the key is evaluated first, as in PHP.
        if (item->kids.size() == 2) {
          Value key = Eval(*item->kids[0], f);
          bool ok = false;
          ArrayKey k = KeyOf(key, ok);
          Value v = Eval(*item->kids[1], f);
          if (!ok) {
            // An unknown key: keep the entry under a marked name so that it
            // can never be taken for a field.
            k = ArrayKey{};
            // The item count keeps successive marked keys apart.
            k.s = std::string(1, kUnknownMark) + std::to_string(array.array->items.size());
          }
          array.array->Set(k, std::move(v));
        } else {
          array.array->Append(Eval(*item->kids[0], f));
        }
      }
      return array;
    }
    case ExprKind::kVariable: {
      if (e.text == "this") {
        // $this is an object of the frame's class only inside an instance method.
        return f.has_this && f.self ? Value::Object(f.self->fqcn) : Value::Unknown();
      }
      auto it = f.vars.find(e.text);
      // An unset variable reads as unknown, not null.
      return it == f.vars.end() ? Value::Unknown() : it->second;
    }
    case ExprKind::kConstant: {
      std::string lower = Lower(e.text);
      if (lower == "php_eol") return Value::String("\n");
      if (lower == "php_int_max") return Value::Int(INT64_MAX);
      // Every other global constant is unknown.
      return Value::Unknown();
    }
    case ExprKind::kClassConst: return EvalClassConst(e, f);
    case ExprKind::kStaticProp: return Value::Unknown();
    case ExprKind::kCall: return EvalCall(e, f);
    case ExprKind::kStaticCall: return EvalStaticCall(e, f);
    case ExprKind::kMethodCall: return EvalMethodCall(e, f);
    case ExprKind::kProp: return EvalProp(e, f);
    case ExprKind::kIndex: return EvalIndex(e, f);
    case ExprKind::kBinary: return EvalBinary(e, f);
    case ExprKind::kUnary: {
      if (e.kids.empty() || !e.kids[0]) return Value::Unknown();
      Value v = Eval(*e.kids[0], f);
      // ! flips a known truth and keeps unknown.
      if (e.text == "!") return FromTruth(Truth(v) < 0 ? -1 : 1 - Truth(v));
      if (e.text == "@" || e.text == "+") return v;
      if (e.text == "-") {
        // Negating INT64_MIN would overflow, so it goes through the float path instead.
        if (v.kind == ValueKind::kInt && v.i != INT64_MIN) return Value::Int(-v.i);
        if (auto n = Number(v)) return Value::Float(-*n);
        return Value::Unknown();
      }
      if (e.text == "(string)") {
        // Arrays and unknown values are unknown; objects turn into marked text through ToText.
        if (v.kind == ValueKind::kArray || v.kind == ValueKind::kUnknown) return Value::Unknown();
        return Value::String(ToText(v));
      }
      if (e.text == "(int)" || e.text == "(integer)") {
        if (auto n = Number(v)) {
          // The cast truncates toward zero, "3.7" giving 3; values at or beyond 9e18, or not
          // numeric, are unknown.
          if (std::isfinite(*n) && std::fabs(*n) < 9e18)
            return Value::Int(static_cast<int64_t>(*n));
        }
        return Value::Unknown();
      }
      if (e.text == "(bool)" || e.text == "(boolean)") return FromTruth(Truth(v));
      // An array stays as is and a known scalar becomes a one-item list; anything else is unknown.
      if (e.text == "(array)") {
        if (v.kind == ValueKind::kArray) return v;
        if (IsKnownScalar(v)) {
          Value a = Value::Array();
          a.array->Append(v);
          return a;
        }
      }
      return Value::Unknown();
    }
    case ExprKind::kTernary: {
      if (e.kids.size() < 3 || !e.kids[0]) return Value::Unknown();
      Value cond = Eval(*e.kids[0], f);
      int truth = Truth(cond);
      const Expr* then = e.kids[1].get();
      // The short form a ?: b has no middle child and returns the condition itself.
      if (truth == 1) return then ? Eval(*then, f) : cond;
      if (truth == 0) return e.kids[2] ? Eval(*e.kids[2], f) : Value::Unknown();
      // Unknown: the first branch stands for both, so that a field keeps the
      // rules written for it.
      if (then) return Eval(*then, f);
      return e.kids[2] ? Eval(*e.kids[2], f) : Value::Unknown();
    }
    case ExprKind::kAssign: {
      if (e.kids.size() < 2 || !e.kids[0] || !e.kids[1]) return Value::Unknown();
      // The right side is evaluated before the target is read, for every operator.
      Value value = Eval(*e.kids[1], f);
      if (e.text != "=") {
        // Compound operators read the target; those not handled below make the target unknown.
        Value current = Eval(*e.kids[0], f);
        if (e.text == ".=") {
          std::string text = ToText(current) + ToText(value);
          value = text.size() > kMaxStringBytes ? Value::Unknown() : Value::String(std::move(text));
        } else if (e.text == "?\?=") {
          if (current.kind != ValueKind::kNull && current.kind != ValueKind::kUnknown) {
            value = current;
          }
        } else if (e.text == "+=" && current.kind == ValueKind::kArray &&
                   value.kind == ValueKind::kArray) {
          Value merged = current;
          // The merge clones the left array so other holders of it are unchanged, and keys already
          // present win, as with the + operator.
          merged.array = std::make_shared<ArrayValue>(*current.array);
          for (const auto& [k, v] : value.array->items) {
            if (!merged.array->Find(k)) merged.array->Set(k, v);
          }
          value = merged;
        } else {
          value = Value::Unknown();
        }
      }
      // The assigned value is also the expression's result, so chained assignments pass it on.
      Assign(*e.kids[0], value, f);
      return value;
    }
    case ExprKind::kNew: {
      // Arguments are evaluated before the class is resolved.
      std::vector<Value> args = Args(e, 0, f);
      std::string fqcn;
      const ClassDecl* cls = ResolveClass(e.text, f, &fqcn);
      if (cls == nullptr) {
        // A name matching no project class is matched by its short name against the rule classes,
        // so new In([...]), new Enum(Status::class) and new Password(10) fold like their static
        // builders; anything else becomes an object of the resolved name. A project class with the
        // same short name takes precedence.
        std::string_view short_name = ShortName(fqcn.empty() ? e.text : fqcn);
        std::string lower = Lower(short_name);
        if (lower == "in" || lower == "notin" || lower == "unique" || lower == "exists") {
          return RuleBuilder(lower, args);
        }
        if (lower == "enum") return EnumRule(args.empty() ? Value::Unknown() : args[0]);
        if (lower == "password") return PasswordRule(args.empty() ? nullptr : &args[0]);
        return Value::Object(fqcn.empty() ? e.text : fqcn);
      }
      return Value::Object(cls->fqcn);
    }
    case ExprKind::kMatch: {
      if (e.kids.empty() || !e.kids[0]) return Value::Unknown();
      // Arms are tried in order with strict comparison, and a comparison that can't be decided
      // takes that arm, so the first uncertain arm stands for all. With no match the default arm
      // is used, then, for a subject that isn't a known scalar, the first arm's result; a known
      // subject matching nothing is unknown.
      Value subject = Eval(*e.kids[0], f);
      const Expr* fallback = nullptr;
      const Expr* first = nullptr;
      for (size_t i = 1; i < e.kids.size(); ++i) {
        const Expr& arm = *e.kids[i];
        if (arm.kids.empty()) continue;
        const Expr* result = arm.kids.back().get();
        if (first == nullptr) first = result;
        if (arm.text == "default") {
          fallback = result;
          continue;
        }
        for (size_t c = 0; c + 1 < arm.kids.size(); ++c) {
          int eq = StrictEqual(subject, Eval(*arm.kids[c], f));
          if (eq == 1) return result ? Eval(*result, f) : Value::Unknown();
          if (eq < 0) return result ? Eval(*result, f) : Value::Unknown();
        }
      }
      if (fallback) return Eval(*fallback, f);
      return first && !IsKnownScalar(subject) ? Eval(*first, f) : Value::Unknown();
    }
    case ExprKind::kIsset: {
      // Any unknown argument makes the result unknown; otherwise any null argument makes it false.
      int all = 1;
      for (const ExprPtr& k : e.kids) {
        if (!k) continue;
        Value v = Eval(*k, f);
        if (v.kind == ValueKind::kUnknown)
          all = -1;
        else if (v.kind == ValueKind::kNull && all == 1)
          all = 0;
      }
      return FromTruth(all);
    }
    default: return Value::Unknown();
  }
}

Value Evaluator::EvalClassConst(const Expr& e, Frame& f) {
  std::string fqcn;
  // Foo::class gives the resolved name even when no class is found, and static::class the object's
  // class; other constants need a found class.
  const ClassDecl* cls = ResolveClass(e.text, f, &fqcn);
  if (e.name == "class" || e.name == "CLASS") {
    if (cls) return Value::String(cls->fqcn);
    return fqcn.empty() ? Value::Unknown() : Value::String(fqcn);
  }
  if (cls == nullptr) return Value::Unknown();
  return ClassConstant(*cls, e.name);
}

Value Evaluator::EvalProp(const Expr& e, Frame& f) {
  if (e.kids.empty() || !e.kids[0]) return Value::Unknown();
  const Expr& object = *e.kids[0];
  // $this->prop reads this_props_, filled by Assign, before the declared default; this_props_ is
  // keyed by property name alone, so every $this in one Evaluator shares it.
  if (object.kind == ExprKind::kVariable && object.text == "this" && f.has_this && f.self) {
    auto it = this_props_.find(e.name);
    if (it != this_props_.end()) return it->second;
    return PropertyDefault(*f.self, e.name);
  }
  Value base = Eval(object, f);
  // A backed enum case folds to its value: Status::Active->value.
  if (e.name == "value" && IsKnownScalar(base)) return base;
  return Value::Unknown();
}

Value Evaluator::EvalIndex(const Expr& e, Frame& f) {
  if (e.kids.size() < 2 || !e.kids[0] || !e.kids[1]) return Value::Unknown();
  Value base = Eval(*e.kids[0], f);
  Value index = Eval(*e.kids[1], f);
  // Indexing anything but an array is unknown; a missing key reads as null.
  if (base.kind != ValueKind::kArray) return Value::Unknown();
  bool ok = false;
  ArrayKey key = KeyOf(index, ok);
  if (!ok) return Value::Unknown();
  const Value* v = base.array->Find(key);
  return v ? *v : Value::Null();
}

Value Evaluator::EvalBinary(const Expr& e, Frame& f) {
  if (e.kids.size() < 2 || !e.kids[0] || !e.kids[1]) return Value::Unknown();
  const std::string& op = e.text;
  if (op == ".") {
    // A long concatenation is a deep left spine: walk it without recursing.
    std::vector<const Expr*> rights;
    // Example: a . b . c is stored as (a . b) . c; the walk collects c then b, stops at a, then
    // appends in reverse, so the parts are evaluated left to right.
    const Expr* node = &e;
    while (node->kind == ExprKind::kBinary && node->text == "." && node->kids.size() == 2 &&
           node->kids[0] && node->kids[1]) {
      rights.push_back(node->kids[1].get());
      node = node->kids[0].get();
    }
    std::string text = ToText(Eval(*node, f));
    for (auto it = rights.rbegin(); it != rights.rend(); ++it) {
      text += ToText(Eval(**it, f));
      // The text is checked after each part, and the whole result is unknown once it passes
      // kMaxStringBytes.
      if (text.size() > kMaxStringBytes) return Value::Unknown();
    }
    return Value::String(std::move(text));
  }
  Value a = Eval(*e.kids[0], f);
  if (op == "&&" || op == "and") {
    // A false side decides, so unknown && false gives false, and the right side is not evaluated
    // when the left is false; only two true sides give true.
    int ta = Truth(a);
    if (ta == 0) return Value::Bool(false);
    int tb = Truth(Eval(*e.kids[1], f));
    if (tb == 0) return Value::Bool(false);
    return FromTruth(ta == 1 && tb == 1 ? 1 : -1);
  }
  if (op == "||" || op == "or") {
    // Mirrors &&: a true side decides, and only two false sides give false.
    int ta = Truth(a);
    if (ta == 1) return Value::Bool(true);
    int tb = Truth(Eval(*e.kids[1], f));
    if (tb == 1) return Value::Bool(true);
    return FromTruth(ta == 0 && tb == 0 ? 0 : -1);
  }
  if (op == "??") {
    if (a.kind == ValueKind::kNull) return Eval(*e.kids[1], f);
    // An unknown left side takes the right side rather than staying unknown.
    if (a.kind == ValueKind::kUnknown) {
      Value b = Eval(*e.kids[1], f);
      return b;
    }
    return a;
  }
  Value b = Eval(*e.kids[1], f);
  if (op == ".") {
    std::string text = ToText(a) + ToText(b);
    if (text.size() > kMaxStringBytes) return Value::Unknown();
    return Value::String(std::move(text));
  }
  if (op == "+" && a.kind == ValueKind::kArray && b.kind == ValueKind::kArray) {
    // The union: keys of the left kept, new keys of the right added.
    Value out = a;
    out.array = std::make_shared<ArrayValue>(*a.array);
    for (const auto& [k, v] : b.array->items) {
      if (!out.array->Find(k)) out.array->Set(k, v);
    }
    return out;
  }
  if (op == "+" && (a.kind == ValueKind::kArray || b.kind == ValueKind::kArray)) {
    return a.kind == ValueKind::kArray ? a : b;  // one side unknown: keep what is known
  }
  if (op == "==" || op == "!=" || op == "<>") {
    int eq = LooseEqual(a, b);
    if (eq < 0) return Value::Unknown();
    return Value::Bool(op == "==" ? eq == 1 : eq == 0);
  }
  if (op == "===" || op == "!==") {
    int eq = StrictEqual(a, b);
    if (eq < 0) return Value::Unknown();
    return Value::Bool(op == "===" ? eq == 1 : eq == 0);
  }
  // Ordering and arithmetic need both sides numeric: "10" < 9 compares 10 with 9, while "abc"
  // makes the result unknown.
  auto x = Number(a);
  auto y = Number(b);
  if (!x || !y) return Value::Unknown();
  if (op == "<") return Value::Bool(*x < *y);
  if (op == "<=") return Value::Bool(*x <= *y);
  if (op == ">") return Value::Bool(*x > *y);
  if (op == ">=") return Value::Bool(*x >= *y);
  // Int arithmetic is checked through the double result first: PHP_INT_MAX + 1 gives about
  // 9.22e18, above 9e18, so the result is a float.
  bool ints = a.kind == ValueKind::kInt && b.kind == ValueKind::kInt;
  auto fits = [](double d) { return std::isfinite(d) && std::fabs(d) < 9e18; };
  if (op == "+") return ints && fits(*x + *y) ? Value::Int(a.i + b.i) : Value::Float(*x + *y);
  if (op == "-") return ints && fits(*x - *y) ? Value::Int(a.i - b.i) : Value::Float(*x - *y);
  if (op == "*") return ints && fits(*x * *y) ? Value::Int(a.i * b.i) : Value::Float(*x * *y);
  if (op == "/") {
    // Division by zero is unknown.
    if (*y == 0) return Value::Unknown();
    double q = *x / *y;
    // An exact int division stays an int, 6 / 3 giving 2, while 7 / 2 gives 3.5.
    if (ints && a.i % b.i == 0 && fits(q)) return Value::Int(a.i / b.i);
    return Value::Float(q);
  }
  if (op == "%") {
    // Modulo needs two ints; a zero divisor, and INT64_MIN % -1, which would overflow, are
    // unknown.
    if (!ints || b.i == 0 || (a.i == INT64_MIN && b.i == -1)) return Value::Unknown();
    return Value::Int(a.i % b.i);
  }
  return Value::Unknown();
}

void Evaluator::Assign(const Expr& target, Value value, Frame& f) {
  // $this itself is never reassigned.
  if (target.kind == ExprKind::kVariable) {
    if (target.text != "this") f.vars[target.text] = std::move(value);
    return;
  }
  if (target.kind == ExprKind::kProp && !target.kids.empty() && target.kids[0] &&
      target.kids[0]->kind == ExprKind::kVariable && target.kids[0]->text == "this") {
    // A property of $this goes to this_props_, shared by every frame.
    this_props_[target.name] = std::move(value);
    return;
  }
  if (target.kind == ExprKind::kArray) {
    // list() / [...] destructuring: not followed; the targets become unknown.
    for (const ExprPtr& item : target.kids) {
      if (item && !item->kids.empty() && item->kids.back()) {
        Assign(*item->kids.back(), Value::Unknown(), f);
      }
    }
    return;
  }
  // Other targets, such as static properties, are ignored.
  if (target.kind != ExprKind::kIndex || target.kids.empty() || !target.kids[0]) return;
  // $a[k1][k2][] = v: walk down from the variable, creating arrays on the
  // way, as PHP does for an undefined or null variable.
  std::vector<const Expr*> chain;
  // Collects the index nodes from the outermost inward down to the base; chains deeper than 64 are
  // not written.
  const Expr* node = &target;
  while (node->kind == ExprKind::kIndex && !node->kids.empty() && node->kids[0]) {
    chain.push_back(node);
    node = node->kids[0].get();
    if (chain.size() > 64) return;
  }
  Value* slot = nullptr;
  // The base is a variable, created on first use, or a property of $this, seeded from its declared
  // default before its first write.
  if (node->kind == ExprKind::kVariable && node->text != "this") {
    slot = &f.vars[node->text];
  } else if (node->kind == ExprKind::kProp && !node->kids.empty() && node->kids[0] &&
             node->kids[0]->kind == ExprKind::kVariable && node->kids[0]->text == "this" &&
             f.self) {
    auto it = this_props_.find(node->name);
    if (it == this_props_.end()) {
      it = this_props_.emplace(node->name, PropertyDefault(*f.self, node->name)).first;
    }
    slot = &it->second;
  } else {
    return;
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const Expr& index = **it;
    // Walking from the base outward, a null or unknown slot becomes a new array, while any other
    // non-array, such as a string, stops the write. Example: $r['a'][] = 'x' with $r unset gives
    // ['a' => ['x']].
    if (slot->kind == ValueKind::kNull || slot->kind == ValueKind::kUnknown) *slot = Value::Array();
    if (slot->kind != ValueKind::kArray) return;
    // A shared array is cloned before writing so other values holding it don't change.
    if (slot->array.use_count() > 1) slot->array = std::make_shared<ArrayValue>(*slot->array);
    bool last = std::next(it) == chain.rend();
    ArrayKey key;
    // An empty index, [], takes the next int key.
    if (index.kids.size() < 2 || !index.kids[1]) {
      key.is_int = true;
      key.i = slot->array->next;
    } else {
      bool ok = false;
      key = KeyOf(Eval(*index.kids[1], f), ok);
      if (!ok) {
        key = ArrayKey{};
        // An undecidable key is stored under the bare mark, so it is never read as a field;
        // successive ones overwrite each other.
        key.s = std::string(1, kUnknownMark);
      }
    }
    if (last) {
      slot->array->Set(key, std::move(value));
      return;
    }
    // A missing intermediate key gets null, which the next round turns into an array.
    if (!slot->array->Find(key)) slot->array->Set(key, Value::Null());
    // The array was made unshared above, so writing through this pointer touches no other value.
    Value* next = const_cast<Value*>(slot->array->Find(key));
    if (next == nullptr) return;  // the array is full
    slot = next;
  }
}

Value Evaluator::EvalCall(const Expr& e, Frame& f) {
  // Function names ignore case and lose their namespace, so \App\implode and implode both reach
  // the built-in branch.
  std::string name = Lower(e.text);
  if (!name.empty() && name.front() == '\\') name.erase(0, 1);
  // A namespaced call falls back to the global function, as PHP's does.
  name = std::string(ShortName(name));
  std::vector<Value> args = Args(e, 0, f);
  auto arg = [&](size_t i) { return i < args.size() ? args[i] : Value::Unknown(); };

  if (name == "validator") {
    // validator($data, $rules) takes its rules from the second argument.
    NoteValidation(args, 1);
    return Value::Object("validator");
  }
  // request() alone is the request; request('x') reads input, which is unknown.
  if (name == "request") return args.empty() ? Value::Object("request") : Value::Unknown();
  if (name == "array_merge" || name == "array_merge_recursive" || name == "array_replace") {
    Value out = Value::Array();
    // Int keys are appended with new numbers and string keys overwrite; array_replace keeps and
    // overwrites int keys too, and array_merge_recursive acts as array_merge. Example: merging [0
    // => 'a'] and [0 => 'b'] gives ['a', 'b'], replacing gives ['b'].
    bool replace = name == "array_replace";
    for (const Value& a : args) {
      if (a.kind != ValueKind::kArray) continue;  // an unknown part adds nothing known
      for (const auto& [k, v] : a.array->items) {
        if (k.is_int && !replace)
          out.array->Append(v);
        else
          out.array->Set(k, v);
      }
    }
    return out;
  }
  if (name == "array_keys" || name == "array_values") {
    Value a = arg(0);
    if (a.kind != ValueKind::kArray) return Value::Unknown();
    Value out = Value::Array();
    for (const auto& [k, v] : a.array->items) {
      if (name == "array_values")
        out.array->Append(v);
      else
        out.array->Append(k.is_int ? Value::Int(k.i) : Value::String(k.s));
    }
    return out;
  }
  if (name == "implode" || name == "join") {
    Value glue = arg(0);
    Value pieces = arg(1);
    // An array given first is swapped into second place, so both argument orders work.
    if (glue.kind == ValueKind::kArray) std::swap(glue, pieces);
    if (pieces.kind != ValueKind::kArray) return Value::Unknown();
    std::string out;
    bool first = true;
    for (const auto& [k, v] : pieces.array->items) {
      if (!first) out += ToText(glue);
      first = false;
      out += ToText(v);
      if (out.size() > kMaxStringBytes) return Value::Unknown();
    }
    return Value::String(std::move(out));
  }
  if (name == "explode") {
    Value sep = arg(0);
    Value text = arg(1);
    // An empty separator, which would never advance the scan, makes the result unknown.
    if (!IsKnownScalar(sep) || !IsKnownScalar(text) || ToText(sep).empty()) return Value::Unknown();
    std::string s = ToText(text);
    std::string d = ToText(sep);
    Value out = Value::Array();
    size_t start = 0;
    while (true) {
      size_t at = s.find(d, start);
      // Example: explode(',', 'a,,b') gives 'a', '', 'b'; text without the separator gives one
      // item.
      out.array->Append(Value::String(s.substr(start, at == std::string::npos ? at : at - start)));
      if (at == std::string::npos) break;
      start = at + d.size();
    }
    return out;
  }
  if (name == "array_fill_keys" || name == "array_combine") {
    Value keys = arg(0);
    Value values = arg(1);
    if (keys.kind != ValueKind::kArray) return Value::Unknown();
    Value out = Value::Array();
    size_t i = 0;
    for (const auto& [k, key] : keys.array->items) {
      bool ok = false;
      ArrayKey ak = KeyOf(key, ok);
      if (!ok) continue;
      // array_fill_keys gives every key the same value; array_combine pairs keys with values by
      // position and leaves out keys with no value left. Entries that can't be keys are skipped.
      if (name == "array_fill_keys") {
        out.array->Set(ak, values);
      } else if (values.kind == ValueKind::kArray && i < values.array->items.size()) {
        out.array->Set(ak, values.array->items[i].second);
      }
      ++i;
    }
    return out;
  }
  if (name == "sprintf") {
    Value format = arg(0);
    if (!IsKnownScalar(format)) return Value::Unknown();
    std::string fmt = ToText(format);
    std::string out;
    size_t next = 1;
    // Only %%, %s, %d, %u, %f and %F are read, each taking the next argument; any other directive,
    // including widths and positions, becomes the mark. %d and %u truncate a number, and %f prints
    // as ToText does. Example: sprintf('max:%d', 10.7) gives "max:10".
    for (size_t i = 0; i < fmt.size(); ++i) {
      // A lone "%" at the end is copied as it is.
      if (fmt[i] != '%' || i + 1 >= fmt.size()) {
        out += fmt[i];
        continue;
      }
      char c = fmt[++i];
      if (c == '%') {
        out += '%';
      } else if (c == 's' || c == 'd' || c == 'u' || c == 'f' || c == 'F') {
        Value v = arg(next++);
        if (c == 'd' || c == 'u') {
          auto n = Number(v);
          out += n ? std::to_string(static_cast<int64_t>(*n)) : std::string(1, kUnknownMark);
        } else {
          out += ToText(v);
        }
      } else {
        out += kUnknownMark;
      }
    }
    return Value::String(std::move(out));
  }
  if (name == "strtolower" || name == "strtoupper" || name == "trim" || name == "ucfirst" ||
      name == "lcfirst" || name == "strval") {
    Value v = arg(0);
    if (!IsKnownScalar(v)) return Value::Unknown();
    // Case changes here touch ASCII letters only.
    std::string s = ToText(v);
    if (name == "strtolower")
      s = Lower(s);
    else if (name == "strtoupper") {
      for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      }
    } else if (name == "trim")
      s = std::string(Trim(s));
    else if (name == "ucfirst" && !s.empty() && s[0] >= 'a' && s[0] <= 'z')
      s[0] = static_cast<char>(s[0] - 32);
    else if (name == "lcfirst" && !s.empty() && s[0] >= 'A' && s[0] <= 'Z')
      s[0] = static_cast<char>(s[0] + 32);
    return Value::String(std::move(s));
  }
  if (name == "count") {
    Value a = arg(0);
    // count works on arrays only.
    return a.kind == ValueKind::kArray ? Value::Int(static_cast<int64_t>(a.array->items.size()))
                                       : Value::Unknown();
  }
  if (name == "in_array") {
    Value needle = arg(0);
    Value hay = arg(1);
    if (hay.kind != ValueKind::kArray || !IsKnownScalar(needle)) return Value::Unknown();
    // A true third argument selects strict comparison; a comparison that can't be decided before a
    // match makes the result unknown.
    bool strict = Truth(arg(2)) == 1;
    for (const auto& [k, v] : hay.array->items) {
      int eq = strict ? StrictEqual(needle, v) : LooseEqual(needle, v);
      if (eq < 0) return Value::Unknown();
      if (eq == 1) return Value::Bool(true);
    }
    return Value::Bool(false);
  }
  if (name == "array_key_exists") {
    Value hay = arg(1);
    bool ok = false;
    ArrayKey key = KeyOf(arg(0), ok);
    // Needs a known array and a usable key; a string key like "1" is looked up as int 1 through
    // KeyOf.
    if (hay.kind != ValueKind::kArray || !ok) return Value::Unknown();
    return Value::Bool(hay.array->Find(key) != nullptr);
  }
  // array_unique hands back its array as it is.
  if (name == "array_unique") return arg(0).kind == ValueKind::kArray ? arg(0) : Value::Unknown();
  return Value::Unknown();
}

// Rule::enum(Status::class): the validator accepts the values of the
// enum's cases, so a project enum whose cases are all known folds to "in:";
// any other enum stays the bare word.
Value Evaluator::EnumRule(const Value& type) {
  Value bare = Value::Rule("enum");
  bare.builder = "enum";
  // The type must be known text, such as a folded Status::class; leading backslashes are stripped
  // before the lookup.
  if (type.kind != ValueKind::kString || !IsKnownScalar(type)) return bare;
  std::string_view name = type.s;
  while (name.starts_with('\\')) name.remove_prefix(1);
  const ClassDecl* cls = classes_.FindClass(name);
  // Only a project enum with cases folds.
  if (cls == nullptr || cls->kind != ClassKind::kEnum || cls->cases.empty()) return bare;
  auto values = std::make_shared<ArrayValue>();
  for (const std::string& c : cls->cases) {
    if (!Step()) return bare;
    // Each case's value is read through ClassConstant, so cases are found among the enum's
    // constants; a case that doesn't fold to a known int or string, or an exhausted step budget,
    // leaves the bare word.
    Value v = ClassConstant(*cls, c);
    if (v.kind != ValueKind::kString && v.kind != ValueKind::kInt) return bare;
    if (!IsKnownScalar(v)) return bare;
    values->Append(std::move(v));
  }
  return EnumIn(std::move(values));
}

Value Evaluator::EvalStaticCall(const Expr& e, Frame& f) {
  // Arguments are evaluated once, before the class is resolved, whichever branch follows.
  std::vector<Value> args = Args(e, 0, f);
  std::string lower_cls = Lower(e.text);
  std::string fqcn;
  const ClassDecl* cls = ResolveClass(e.text, f, &fqcn);
  if (cls != nullptr) {
    auto [m, defining] = FindMethod(*cls, e.name);
    if (m != nullptr) {
      // parent::rules() and self::helper() run on the same object; Foo::bar()
      // of another class runs without one.
      bool same_object = lower_cls == "parent" || lower_cls == "self" || lower_cls == "static";
      // For same-object calls the object keeps the caller's class, so static:: still binds late; a
      // call on another class runs with that class as self and no $this.
      const ClassDecl& self = same_object && f.self ? *f.self : *cls;
      return Invoke(*defining, *m, self, std::move(args), same_object && f.has_this);
    }
    // A self, static or parent call to a method not found is unknown and never reaches the builder
    // names below.
    if (lower_cls == "parent" || lower_cls == "self" || lower_cls == "static") {
      return Value::Unknown();
    }
  }
  // Builders are matched by short name, taken from the resolved name when there is one.
  std::string short_name = Lower(ShortName(fqcn.empty() ? e.text : fqcn));
  std::string method = Lower(e.name);
  if (short_name == "validator" && (method == "make" || method == "validate")) {
    // Validator::make($data, $rules) takes its rules from the second argument.
    NoteValidation(args, 1);
    return Value::Object("validator");
  }
  if (short_name == "rule" && method == "enum") {
    return EnumRule(args.empty() ? Value::Unknown() : args[0]);
  }
  // Any other Rule:: method goes to RuleBuilder.
  if (short_name == "rule") return RuleBuilder(method, args);
  // Password and File act as builders only when no project class resolved.
  if (short_name == "password" && cls == nullptr) {
    // Password::min(10) gives string and min:10.
    if (method == "min") return PasswordRule(args.empty() ? nullptr : &args[0]);
    // defaults() is what the application set up elsewhere, else min(8);
    // required() and sometimes() put that rule behind their own word.
    if (method == "defaults" || method == "default") return PasswordRule(nullptr);
    if (method == "required" || method == "sometimes") {
      // The result is a list, the word then the Password rule, which FieldsOfRules reads as
      // separate rules.
      Value list = Value::Array();
      list.array->Append(Value::String(method));
      list.array->Append(PasswordRule(nullptr));
      return list;
    }
  }
  if (short_name == "file" && cls == nullptr) {
    // File::image() gives "image"; every other File:: method gives "file".
    return Value::Rule(method == "image" ? "image" : "file");
  }
  return Value::Unknown();
}

Value Evaluator::EvalMethodCall(const Expr& e, Frame& f) {
  if (e.kids.empty() || !e.kids[0]) return Value::Unknown();
  const Expr& object_expr = *e.kids[0];
  // The object is evaluated, then the arguments; the method name is lowered, as PHP method names
  // ignore case.
  Value object = Eval(object_expr, f);
  std::vector<Value> args = Args(e, 1, f);
  std::string method = Lower(e.name);
  bool on_this = object_expr.kind == ExprKind::kVariable && object_expr.text == "this";

  // Chained calls on a rule object refine it or leave it: Password rules go to RefinePassword,
  // enum rules to RefineEnum, and others keep their text.
  if (object.kind == ValueKind::kRule) {
    if (object.builder == "password") return RefinePassword(std::move(object), method, args);
    if (object.builder == "enum") return RefineEnum(std::move(object), method, args);
    return object;  // Rule::unique(...)->ignore($id)
  }
  // A project object runs its method; on $this the frame's class stays self, so late binding
  // holds.
  if (object.kind == ValueKind::kObject && object.s != "request" && object.s != "validator") {
    const ClassDecl* cls = classes_.FindClass(object.s);
    if (cls != nullptr) {
      auto [m, defining] = FindMethod(*cls, method);
      if (m != nullptr) {
        return Invoke(*defining, *m, on_this && f.self ? *f.self : *cls, std::move(args), true);
      }
    }
  }
  // The request's own methods, on a request, a form request ($this) or a
  // controller's validation helpers.
  if (method == "ismethod") {
    // The argument is uppercased, so isMethod('post') is true for a POST request; an unset HTTP
    // method or an unknown argument gives unknown.
    if (http_method_.empty() || args.empty() || !IsKnownScalar(args[0])) return Value::Unknown();
    std::string want = ToText(args[0]);
    for (char& c : want) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return Value::Bool(want == http_method_);
  }
  if (method == "method" || method == "getmethod" || method == "getrealmethod") {
    return http_method_.empty() ? Value::Unknown() : Value::String(http_method_);
  }
  // A validator object's own methods are unknown and record no rules.
  if (object.kind == ValueKind::kObject && object.s == "validator") return Value::Unknown();
  // A controller passes the request first, so on $this a non-array first argument moves the rules
  // to the second; otherwise they are the first.
  if (method == "validate") {
    // $this->validate($request, $rules) in a controller; $request->validate($rules).
    if (on_this && !args.empty() && args[0].kind != ValueKind::kArray)
      NoteValidation(args, 1);
    else
      NoteValidation(args, 0);
    // The call's result stays unknown; only its rules are captured.
    return Value::Unknown();
  }
  if (method == "validatewithbag") {
    // A bag name comes first, so the rules are second on a request and third on a controller's
    // $this, after the request.
    NoteValidation(args, on_this ? 2 : 1);
    return Value::Unknown();
  }
  if (method == "validatewith" && on_this) {
    // On $this, validateWith takes the rules first.
    NoteValidation(args, 0);
    return Value::Unknown();
  }
  return Value::Unknown();
}

}  // namespace norvale::laravel::php
