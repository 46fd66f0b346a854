// The PHP reader behind schema inference: every form in which applications
// write validation rules (testdata/php_forms), the lexer and parser on the
// corners of PHP's syntax, and hostile files that must neither crash nor
// hang a scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include <unistd.h>

#include "drivers/laravel/php/evaluator.hpp"
#include "drivers/laravel/php/lexer.hpp"
#include "drivers/laravel/php/parser.hpp"
#include "drivers/laravel/schema_inference.hpp"

namespace norvale::laravel {
namespace {

namespace fs = std::filesystem;

// Root of the sample application whose FormsController, request classes and composer.json cover
// the forms under test.
const std::string kForms = std::string(NORVALE_TEST_DATA) + "/drivers/testdata/php_forms";

// The summary the cases compare: name, inferred type and whether the field is required, with rules
// and examples left out.
struct Shape {
  std::string name;
  std::string type;
  bool required;
  bool operator==(const Shape&) const = default;
};

// Lets googletest print a Shape as "name:type", with "*" when required, so a failing comparison
// reads compactly.
void PrintTo(const Shape& s, std::ostream* os) {
  *os << s.name << ":" << s.type << (s.required ? "*" : "");
}

std::vector<Shape> Shapes(const RequestSchema& schema) {
  std::vector<Shape> out;
  for (const InferredField& f : schema.fields) out.push_back({f.name, f.type, f.required});
  return out;
}

struct FormCase {
  const char* name;
  std::string method;  // handler method of FormsController
  // The request's HTTP method; "" stands for an unknown one.
  std::string http;
  std::string source;  // "" when no schema is expected
  std::vector<Shape> fields;
};

// With "" the expected fields equal the PUT case, so label is optional there although the POST
// branch requires it. An unknown config rule gives the type "mixed".
const FormCase kFormCases[] = {
    {"$this->validate with a class constant and Rule::in(self::CONST)",
     "trait",
     "POST",
     "inline_validation",
     {{"title", "string", true}, {"status", "string", true}}},
    {"form request imported under another name, parent::rules() merged",
     "aliased",
     "POST",
     "form_request",
     {{"name", "string", true},
      {"price", "numeric", true},
      {"sku", "string", true},
      {"tags", "array", false},
      {"tags.*", "string", false}}},
    {"group use with an alias, POST branch",
     "grouped",
     "POST",
     "form_request",
     {{"label", "string", true}, {"color", "string", false}}},
    {"group use with an alias, PUT branch",
     "grouped",
     "PUT",
     "form_request",
     {{"label", "string", false}, {"id", "integer", true}, {"color", "string", false}}},
    {"unknown method: every branch's fields",
     "grouped",
     "",
     "form_request",
     {{"label", "string", false}, {"id", "integer", true}, {"color", "string", false}}},
    {"Validator::make with $rules built over several statements",
     "make",
     "POST",
     "inline_validation",
     {{"email", "email", true},
      {"age", "integer", false},
      {"note", "string", false},
      {"company", "string", true}}},
    {"validator() with rules from a private helper and interpolated keys",
     "helper",
     "POST",
     "inline_validation",
     {{"billing.street", "string", true}, {"billing.zip", "string", true}}},
    {"$request->validateWithBag",
     "bag",
     "POST",
     "inline_validation",
     {{"user", "string", true}, {"remember", "boolean", false}}},
    {"request()->validate past a heredoc",
     "global",
     "POST",
     "inline_validation",
     {{"q", "string", true}}},
    {"match on the request's method",
     "matched",
     "PUT",
     "inline_validation",
     {{"name", "string", true}}},
    {"match falls to its default arm",
     "matched",
     "POST",
     "inline_validation",
     {{"name", "string", false}}},
    {"Modules\\ namespace from composer.json, static:: constant",
     "module",
     "POST",
     "form_request",
     {{"slug", "string", true}, {"body", "string", true}, {"published_at", "date", false}}},
    {"array PSR-4 root, a constant of an enum in the same namespace, an unknown config rule",
     "domain",
     "POST",
     "form_request",
     {{"amount", "numeric", true}, {"currency", "string", true}, {"reference", "mixed", false}}},
    {"method inherited from the parent controller",
     "ping",
     "POST",
     "inline_validation",
     {{"echo", "string", true}}},
    {"Password and Rule::enum rule objects",
     "register",
     "POST",
     "form_request",
     {{"email", "email", true},
      {"password", "string", true},
      {"password_confirmation", "string", true},
      {"pin", "string", false},
      {"plan", "string", true},
      {"trial_plan", "string", false},
      {"day", "string", true},
      {"interval", "string", true}}},
    {"new Enum(...)->only() and new Password(...)",
     "subscribe",
     "POST",
     "inline_validation",
     {{"plan", "string", true}, {"secret", "string", true}}},
};

TEST(PhpFormsTest, EveryFormYieldsItsFields) {
  for (const FormCase& c : kFormCases) {
    SCOPED_TRACE(c.name);
    // A fresh source cache and faker for each case, so no case depends on what an earlier one read
    // or generated.
    SourceCache sources(kForms);
    SharedFaker faker(0);
    // The handler is given as "Class@method", with the method name and the HTTP method alongside.
    std::optional<RequestSchema> schema = TryInferSchema(
        sources, faker, "App\\Http\\Controllers\\FormsController@" + c.method, c.method, c.http);
    if (c.source.empty()) {
      EXPECT_FALSE(schema.has_value());
      continue;
    }
    ASSERT_TRUE(schema.has_value());
    EXPECT_EQ(schema->source, c.source);
    EXPECT_EQ(Shapes(*schema), c.fields);
  }
}

// Rules are folded to the strings a validator reads: class constants and enum values are
// substituted into "in:" lists, and rule objects are expanded.
TEST(PhpFormsTest, FoldedRulesAreTheValidatorsText) {
  SourceCache sources(kForms);
  SharedFaker faker(0);
  // Returns the rules of one field, or {"<missing>"} when the schema or field is absent, so a
  // missing field fails visibly rather than comparing equal to an empty list.
  auto rules_of = [&](const std::string& method, std::string_view field) {
    auto schema = TryInferSchema(
        sources, faker, "App\\Http\\Controllers\\FormsController@" + method, method, "POST");
    for (const InferredField& f : schema.value_or(RequestSchema{}).fields) {
      if (f.name == field) return f.rules;
    }
    return std::vector<std::string>{"<missing>"};
  };
  using Rules = std::vector<std::string>;
  EXPECT_EQ(rules_of("trait", "title"), (Rules{"required", "string", "max:120"}));
  EXPECT_EQ(rules_of("trait", "status"), (Rules{"required", "in:draft,live"}));
  EXPECT_EQ(rules_of("aliased", "name"), (Rules{"required", "string", "max:100"}));
  EXPECT_EQ(rules_of("aliased", "sku"), (Rules{"required", R"(regex:/^[A-Z]{3}-\d{4}$/)"}));
  EXPECT_EQ(rules_of("aliased", "tags.*"), (Rules{"in:red,green,blue"}));
  EXPECT_EQ(rules_of("domain", "currency"), (Rules{"required", "in:EUR,USD"}));
  EXPECT_EQ(rules_of("module", "slug"), (Rules{"required", "alpha_dash", "max:60"}));
  // Rule objects fold to the rules that they check.
  EXPECT_EQ(rules_of("register", "password"),
            (Rules{"required", "confirmed", "string", "min:12", "mixed_case", "numbers", "symbols",
                   "uncompromised"}));
  EXPECT_EQ(rules_of("register", "pin"), (Rules{"nullable", "string", "min:8"}));
  EXPECT_EQ(rules_of("register", "plan"), (Rules{"required", "in:free,team,business"}));
  EXPECT_EQ(rules_of("register", "trial_plan"), (Rules{"in:free,team"}));
  EXPECT_EQ(rules_of("register", "day"), (Rules{"required", "in:1,2"}));
  EXPECT_EQ(rules_of("register", "interval"),
            (Rules{"required", "enum"}));  // enum not in the project
  EXPECT_EQ(rules_of("subscribe", "plan"), (Rules{"required", "in:free,team"}));
  EXPECT_EQ(rules_of("subscribe", "secret"), (Rules{"required", "string", "min:10"}));
}

// The generated examples must pass the folded rules. The password has at least 12 characters and
// every character class, the confirmation equals it, and the plans stay within their lists.
TEST(PhpFormsTest, RuleObjectExamplesPassTheirRules) {
  SourceCache sources(kForms);
  SharedFaker faker(0);
  auto schema = TryInferSchema(sources, faker, "App\\Http\\Controllers\\FormsController@register",
                               "register", "POST");
  ASSERT_TRUE(schema.has_value());
  std::map<std::string, Json> examples;
  for (const InferredField& f : schema->fields) examples[f.name] = f.example;
  ASSERT_TRUE(examples["password"].is_string());
  std::string password = examples["password"];
  EXPECT_GE(password.size(), 12u) << password;
  // Takes a <cctype> classifier. Each char is passed as unsigned char because these functions are
  // undefined for negative values other than EOF.
  auto has = [&](int (*test)(int)) {
    return std::any_of(password.begin(), password.end(),
                       [&](char c) { return test(static_cast<unsigned char>(c)) != 0; });
  };
  // ispunct stands in for the symbols rule.
  EXPECT_TRUE(has(isupper) && has(islower) && has(isdigit) && has(ispunct)) << password;
  EXPECT_EQ(examples["password_confirmation"], examples["password"]);
  EXPECT_TRUE(examples["plan"] == "free" || examples["plan"] == "team" ||
              examples["plan"] == "business")
      << examples["plan"];
  EXPECT_TRUE(examples["trial_plan"] == "free" || examples["trial_plan"] == "team")
      << examples["trial_plan"];
}

TEST(Psr4Test, RootsFromComposerJson) {
  using Roots = std::vector<std::pair<std::string, std::string>>;
  // Roots come back longest prefix first, with array targets kept in their order and autoload-dev
  // included. Targets that leave the project ("../x") or are absolute ("/etc") are dropped.
  EXPECT_EQ(
      ReadPsr4Roots(R"({"autoload":{"psr-4":{"App\\":"app/","Modules\\Blog\\":["mods/blog/","b2"]}},
                            "autoload-dev":{"psr-4":{"Tests\\":"tests/","Bad\\":"../x","Abs\\":"/etc"}}})"),
      (Roots{{"Modules\\Blog\\", "mods/blog/"},
             {"Modules\\Blog\\", "b2"},
             {"Tests\\", "tests/"},
             {"App\\", "app/"}}));
  // Input that is not JSON, or a psr-4 entry that is not an object, gives no roots.
  EXPECT_EQ(ReadPsr4Roots("not json"), Roots{});
  EXPECT_EQ(ReadPsr4Roots(R"({"autoload":{"psr-4":["x"]}})"), Roots{});

  SourceCache sources(kForms);
  // The first candidate for a Modules\Blog class lies under the sample application's root.
  std::vector<std::string> candidates = sources.ClassFileCandidates("Modules\\Blog\\X");
  ASSERT_FALSE(candidates.empty());
  EXPECT_EQ(candidates.front(), kForms + "/Modules/Blog/X.php");
  // A root that leaves the project is never used, and nor are dot segments.
  for (const std::string& c : sources.ClassFileCandidates("Escape\\Secret")) {
    EXPECT_EQ(c.find(".."), std::string::npos) << c;
  }
  // A class name with ".." segments gets no candidate at all.
  EXPECT_TRUE(sources.ClassFileCandidates("App\\..\\..\\etc\\passwd").empty());
}

TEST(ResolveClassNameTest, LikePhp) {
  php::NameScope scope;
  scope.ns = "App\\Http";
  // Alias keys are lowercase. "namespace\" stands for the current namespace, and "parent" comes
  // back unchanged.
  scope.classes = {{"request", "App\\Http\\Requests\\Item\\Store"}, {"rules", "Acme\\Rules"}};
  struct Case {
    std::string_view written, want;
  };
  const Case cases[] = {
      {"Request", "App\\Http\\Requests\\Item\\Store"},  // an alias, case-insensitive
      {"request", "App\\Http\\Requests\\Item\\Store"},
      {"Rules\\In", "Acme\\Rules\\In"},  // first segment imported
      {"Other", "App\\Http\\Other"},     // current namespace
      {"\\Other", "Other"},              // fully qualified
      {"namespace\\Sub\\X", "App\\Http\\Sub\\X"},
      {"parent", "parent"},
  };
  for (const Case& c : cases) EXPECT_EQ(php::ResolveClassName(scope, c.written), c.want);
}

// Token text is the decoded value, so strings lose their quotes and variables lose their '$'.
// Every kind of comment is dropped, and "?>" yields ";".
TEST(LexerTest, StringsCommentsAndAttributes) {
  using php::TokenKind;
  struct Case {
    const char* name;
    std::string source;
    std::vector<std::string> want;  // text of the tokens before kEnd
  };
  const Case cases[] = {
      {"single quotes decode only \\' and \\\\", R"(<?php 'a\'b\\c\n')", {R"(a'b\c\n)"}},
      {"comments vanish", "<?php // x ]\n# y [\n/* z } */ 1", {"1"}},
      {"an attribute is a token of its own", "<?php #[A] $x", {"#[", "A", "]", "x"}},
      {"heredoc loses the closing marker's indentation",
       "<?php <<<EOT\n    a\n      b\n    EOT;",
       {"a\n  b", ";"}},
      {"nowdoc is not interpolated", "<?php <<<'N'\n$x {$y}\nN\n", {"$x {$y}"}},
      {"namespaced names are one token",
       R"(<?php \App\Http\X::class)",
       {R"(\App\Http\X)", "::", "class"}},
      {"longest operator wins",
       "<?php $a ?\?= $b?->c <=> 1...2",
       {"a", "?\?=", "b", "?->", "c", "<=>", "1", "...", "2"}},
      {"inline HTML is skipped", "<h1>[</h1><?php 1 ?>]<?= 2", {"1", ";", "2"}},
      {"not PHP at all", "just text ] } )", {}},
      {"unterminated string runs to the end", "<?php 'abc", {"abc"}},
      {"unterminated comment runs to the end", "<?php 1 /* x", {"1"}},
  };
  for (const Case& c : cases) {
    std::vector<php::Token> tokens = php::Lex(c.source);
    ASSERT_FALSE(tokens.empty()) << c.name;
    // Every token list ends with kEnd, even for text with no PHP tag.
    EXPECT_EQ(tokens.back().kind, TokenKind::kEnd) << c.name;
    std::vector<std::string> got;
    // Collects every token except the trailing kEnd.
    for (size_t i = 0; i + 1 < tokens.size(); ++i) got.push_back(tokens[i].text);
    EXPECT_EQ(got, c.want) << c.name;
  }
  EXPECT_EQ(php::DecodeDoubleQuoted(R"(a\tb\x41\u{e9}\101\$\q)", false),
            "a\tbA\xC3\xA9"
            "A$\\q");
}

// One const statement gives two constants, and one property declaration gives two properties. The
// enum and interface count as classes, three in all. The parent W resolves through the group use
// to X\Z, while a parameter type stays as written. An abstract method has no body.
TEST(ParserTest, DeclarationsOfAFile) {
  php::ParsedFile file = php::ParseFile(R"(<?php
namespace A\B;
use X\{Y, Z as W};
use function f\g;
#[Attr] abstract class C extends W implements I, J {
  use T1, T2 { T1::x insteadof T2; }
  const ONE = 1, TWO = 2;
  public ?string $p = 'x', $q;
  public static function s(int|string $a = 1, W &...$rest): static {}
  abstract protected function abs();
  public function __construct(private readonly Y $y) {}
}
enum E: string { case A = 'a'; }
interface I {}
)");
  EXPECT_EQ(file.error, "");
  ASSERT_EQ(file.classes.size(), 3u);
  const php::ClassDecl& c = file.classes[0];
  EXPECT_EQ(c.fqcn, "A\\B\\C");
  EXPECT_EQ(php::ResolveClassName(*c.scope, c.parent), "X\\Z");
  EXPECT_EQ(c.traits, (std::vector<std::string>{"T1", "T2"}));
  EXPECT_EQ(c.constants.size(), 2u);
  EXPECT_EQ(c.properties.size(), 2u);
  ASSERT_TRUE(c.methods.contains("s"));
  EXPECT_TRUE(c.methods.at("s").is_static);
  EXPECT_EQ(c.methods.at("s").params.size(), 2u);
  EXPECT_FALSE(c.methods.at("abs").has_body);
  EXPECT_EQ(c.methods.at("__construct").params.at(0).types, std::vector<std::string>{"Y"});
  EXPECT_EQ(file.classes[1].kind, php::ClassKind::kEnum);
  EXPECT_TRUE(file.classes[1].constants.contains("A"));
}

// --- hostile input ----------------------------------------------------------

std::string Repeat(std::string_view unit, size_t n) {
  // Concatenates n copies of unit, reserving the full size first.
  std::string out;
  out.reserve(unit.size() * n);
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

struct HostileCase {
  const char* name;
  std::string text;
};

std::vector<HostileCase> HostileCases() {
  // The hostile files are built afresh on each call. binary is 200,000 bytes, and big grows to at
  // least 10 MiB of distinct keys, each named after the text's length so far.
  std::string binary;
  for (int i = 0; i < 200000; ++i) binary += static_cast<char>((i * 7919) & 0xFF);
  std::string big = "<?php\nclass Big {\n public function rules() { return [\n";
  while (big.size() < (10u << 20))
    big += "  'f" + std::to_string(big.size()) + "' => 'required|string',\n";
  big += "]; } }\n";
  // Order matters: the scan test below indexes case 6, the concatenation, and case 7, the binary
  // bytes.
  return {
      {"unterminated string", "<?php class R { public function rules() { return ['a' => 'req"},
      {"unterminated heredoc",
       "<?php class R { public function rules() { return <<<EOT\n['a' => 'x']"},
      {"unbalanced brackets",
       "<?php class R { public function rules() { return [[[(((['a' => 'x'"
       "]]]]]]]]}}}}})))) ;"},
      {"10,000-deep array", "<?php class R { public function rules() { return " +
                                Repeat("[", 10000) + Repeat("]", 10000) + "; } }"},
      {"10,000-deep parentheses and calls", "<?php class R { public function rules() { return " +
                                                Repeat("f(", 10000) + Repeat(")", 10000) + "; } }"},
      {"10,000 nested blocks", "<?php class R { public function rules() { " +
                                   Repeat("if (1) {", 10000) + Repeat("}", 10000) + " } }"},
      {"10,000-long concatenation", "<?php class R { public function rules() { return ['a' => 'x'" +
                                        Repeat(" . 'y'", 10000) + "]; } }"},
      {"binary bytes", "<?php " + binary},
      {"binary without a PHP tag", binary},
      {"10 MB of rules", big},
      {"self-referencing constants",
       "<?php class R { const A = self::B; const B = self::A;"
       " public function rules() { return ['a' => self::A]; } }"},
      {"endless recursion through helpers",
       "<?php class R { public function rules() { return $this->rules(); } }"},
      {"a loop over a huge range",
       "<?php class R { public function rules() { $r = [];"
       " foreach (array_fill_keys(range(1, 100000000), 1) as $k => $v) { $r[\"f$k\"] = 'x'; }"
       " return $r; } }"},
  };
}

// The classes of one parsed file.
class FileClasses final : public php::ClassSource {
 public:
  // A ClassSource over one parsed file, searched linearly by fully qualified name. It keeps a
  // reference, so the file must outlive it.
  explicit FileClasses(const php::ParsedFile& file) : file_(file) {}
  const php::ClassDecl* FindClass(std::string_view fqcn) override {
    for (const php::ClassDecl& c : file_.classes) {
      if (c.fqcn == fqcn) return &c;
    }
    // Any name not declared in the file gives nullptr.
    return nullptr;
  }

 private:
  const php::ParsedFile& file_;
};

TEST(EvaluatorTest, HostileValuesFoldWithoutFault) {
  struct Case {
    const char* name;
    std::string body;  // of rules()
    std::vector<php::FoldedField> want;
  };
  // Only 'a' survives the float keys (a 26-digit literal, -1e300 and 1e60). A rule object joined
  // to a string is split like any rule string, and one used as a key drops that entry. An unknown
  // enum folds to "enum", and Password::min of an unknown value keeps only "string".
  const Case cases[] = {
      // A float key beyond the integer range (an integer literal too long
      // for 64 bits is a float) was once cast without a check.
      {"float keys beyond the integer range",
       "$r = ['a' => 'required']; $r[22222222222222222222222222] = 'x'; $r[-1e300] = 'y';"
       " $r[1e30 * 1e30] = 'z'; return $r;",
       {{"a", {"required"}, false}}},
      {"rule objects inside strings and keys",
       "return ['p' => 'required|' . Password::min(8), Rule::enum(X::class) => 'x'];",
       {{"p", {"required", "string", "min:8"}, false}}},
      {"an enum that is not one, and refinements of unknowns",
       "return ['e' => Rule::enum(R::class)->only($x)->except(1), 'p' => "
       "Password::min($n)->max()];",
       {{"e", {"enum"}, false}, {"p", {"string"}, false}}},
  };
  for (const Case& c : cases) {
    php::ParsedFile file =
        php::ParseFile("<?php class R { public function rules() { " + c.body + " } }");
    ASSERT_EQ(file.classes.size(), 1u) << c.name;
    FileClasses classes(file);
    // Evaluates as for a POST request, taking classes from the single file.
    php::Evaluator evaluator(classes, "POST");
    EXPECT_EQ(php::FieldsOfRules(evaluator.CallMethod(file.classes[0], "rules")), c.want) << c.name;
  }
}

// Method bodies are parsed on first use; the parse of the file only finds
// where each ends. Braces that are no code must not end a body early or
// late: the method after it is still found, and the body reads as it is.
TEST(ParserTest, MethodBodiesEndAtTheirBrace) {
  struct Case {
    const char* name;
    std::string body;  // of helper(), which returns ['x' => <rules>]
    std::vector<std::string> rules;
  };
  const Case cases[] = {
      {"braces in strings", "$s = '}'; $t = \"{\"; return ['x' => 'in:}' . $t];", {"in:}{"}},
      {"heredoc and nowdoc",
       "$h = <<<EOT\n}}\nEOT;\n$n = <<<'EOT'\n{\nEOT;\nreturn ['x' => $n];",
       {"{"}},
      {"comments", "// }\n# {\n/* } */ return ['x' => 'required'];", {"required"}},
      {"interpolation", "$v = 'a'; return ['x' => \"in:{$v}\"];", {"in:a"}},
      {"closure, match and nested blocks",
       "$f = function () { return '}'; }; if (true) { $r = match (1) { 1 => 'required', "
       "default => 'x' }; } else { $r = 'y'; } return ['x' => $r];",
       {"required"}},
      {"anonymous class",
       "$o = new class { public function f() { return 1; } }; "
       "return ['x' => 'required'];",
       {"required"}},
      {"alternative syntax",
       "if (true): $r = 'required'; endif; return ['x' => $r];",
       {"required"}},
      {"inline HTML", "?><b>}</b><?php return ['x' => 'required'];", {"required"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // rules() follows helper() so that finding it shows helper's body ended at its real brace.
    php::ParsedFile file =
        php::ParseFile("<?php class R { public function helper() { " + c.body +
                       " }\n public function rules() { return ['after' => 'required']; } }");
    ASSERT_EQ(file.classes.size(), 1u);
    FileClasses classes(file);
    // A body's tree goes when its evaluation ends, until it is parsed a
    // second time: the first, second and third use read the same.
    for (int use = 1; use <= 3; ++use) {
      php::Evaluator evaluator(classes, "POST");
      EXPECT_EQ(php::FieldsOfRules(evaluator.CallMethod(file.classes[0], "helper")),
                (std::vector<php::FoldedField>{{"x", c.rules, false}}))
          << "use " << use;
    }
    php::Evaluator evaluator(classes, "POST");
    EXPECT_EQ(php::FieldsOfRules(evaluator.CallMethod(file.classes[0], "rules")),
              (std::vector<php::FoldedField>{{"after", {"required"}, false}}));
  }
  // A body without its closing brace runs to the end of the file.
  php::ParsedFile open = php::ParseFile("<?php class R { function rules() { return ['a' => 'x'];");
  ASSERT_EQ(open.classes.size(), 1u);
  FileClasses classes(open);
  php::Evaluator evaluator(classes, "POST");
  EXPECT_EQ(php::FieldsOfRules(evaluator.CallMethod(open.classes[0], "rules")),
            (std::vector<php::FoldedField>{{"a", {"x"}, false}}));
}

// Only the file-level parse runs here, with method bodies left for later.
TEST(HostileInputTest, LexerAndParserEndQuickly) {
  for (const HostileCase& c : HostileCases()) {
    auto start = std::chrono::steady_clock::now();
    php::ParsedFile file = php::ParseFile(c.text);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Not a timing assertion: a bound two orders of magnitude above the
    // real cost, only to catch a hang.
    EXPECT_LT(seconds, 20.0) << c.name;
    (void)file;
  }
}

// The bodies of hostile files are parsed when first used, within the same
// bounds; a body too deep to parse keeps what it read and no longer hides
// the methods after it.
TEST(HostileInputTest, BodiesParseWithinBoundsWhenUsed) {
  for (const HostileCase& c : HostileCases()) {
    auto start = std::chrono::steady_clock::now();
    php::ParsedFile file = php::ParseFile(c.text);
    for (const php::ClassDecl& cls : file.classes) {
      // Calling body() is what triggers the deferred parse of each method.
      for (const auto& [name, method] : cls.methods) (void)method.body();
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 20.0) << c.name;  // catches a hang only, as above
  }
  php::ParsedFile file = php::ParseFile("<?php class R { public function deep() { return " +
                                        Repeat("[", 10000) + Repeat("]", 10000) +
                                        "; } public function rules() { return ['ok' => 'a']; } }");
  ASSERT_EQ(file.classes.size(), 1u);
  FileClasses classes(file);
  php::Evaluator evaluator(classes, "POST");
  // The 10,000-deep body keeps one statement, and rules() after it still evaluates.
  EXPECT_EQ(file.classes[0].methods.at("deep").body()->size(), 1u);
  EXPECT_EQ(php::FieldsOfRules(evaluator.CallMethod(file.classes[0], "rules")),
            (std::vector<php::FoldedField>{{"ok", {"a"}, false}}));
}

TEST(HostileInputTest, ScanGoesOnPastBadFiles) {
  // A per-process folder under the system temp directory, cleared first, so that parallel
  // processes or a crashed earlier run do not collide.
  fs::path root = fs::temp_directory_path() / ("norvale-hostile-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "app/Http/Controllers");
  fs::create_directories(root / "app/Http/Requests");
  std::vector<HostileCase> cases = HostileCases();
  std::vector<Endpoint> endpoints;
  std::string uses;
  std::string methods;
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string text = cases[i].text;
    // Renaming replaces the seven characters "class R" and keeps the space, so "class R {" becomes
    // "class Bad3Request {". Texts without that phrase, such as the binary ones, are written
    // unchanged and declare no such class.
    size_t at = text.find("class R ");
    std::string name = "Bad" + std::to_string(i) + "Request";
    if (at != std::string::npos) text.replace(at, 7, "class " + name);
    // Binary mode keeps the bytes exactly as generated.
    std::ofstream(root / ("app/Http/Requests/" + name + ".php"), std::ios::binary) << text;
    uses += "use App\\Http\\Requests\\Bad" + std::to_string(i) + "Request;\n";
    // Each bad request class becomes the parameter type of HostController method mN, and endpoint
    // N points at that method.
    methods +=
        "public function m" + std::to_string(i) + "(Bad" + std::to_string(i) + "Request $r) {}\n";
    Endpoint e;
    e.method = "POST";
    e.handler = "App\\Http\\Controllers\\HostController@m" + std::to_string(i);
    endpoints.push_back(e);
  }
  // A controller that is itself garbage, and a good one after all of them.
  std::ofstream(root / "app/Http/Controllers/BinaryController.php", std::ios::binary)
      << cases[7].text;
  // HostController imports every bad class and ends with good(), which validates inline.
  std::ofstream(root / "app/Http/Controllers/HostController.php")
      << "<?php\nnamespace App\\Http\\Controllers;\n"
      << uses << "class HostController {\n"
      << methods
      << "public function good(\\Illuminate\\Http\\Request $r) { $r->validate(['ok' => "
         "'required']); }\n}\n";
  Endpoint binary;
  binary.method = "POST";
  binary.handler = "App\\Http\\Controllers\\BinaryController@store";
  endpoints.push_back(binary);
  Endpoint good;
  good.method = "POST";
  good.handler = "App\\Http\\Controllers\\HostController@good";
  endpoints.push_back(good);

  SourceCache sources(root.string());
  SharedFaker faker(0);
  auto start = std::chrono::steady_clock::now();
  // Fills each endpoint's request_schema in place; the last endpoint is good().
  InferRequestSchemas(sources, faker, endpoints);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Sixty seconds only catches a hang.
  EXPECT_LT(seconds, 60.0);
  EXPECT_NE(endpoints.back().request_schema.find(R"("name":"ok")"), std::string::npos);
  // The deep array and the long concatenation still give what they hold.
  EXPECT_NE(endpoints[6].request_schema.find(R"("name":"a")"), std::string::npos)
      << endpoints[6].request_schema;
  // Removes the generated project.
  fs::remove_all(root);
}

}  // namespace
}  // namespace norvale::laravel
