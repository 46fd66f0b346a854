/*
 * Checks how the Laravel rules parser turns the body of a PHP rules array into inferred fields,
 * and checks the helpers it relies on: rule matching, type choice, required detection, handler
 * splitting and class-to-path mapping. Most tests are tables of cases run in a loop. Each case's
 * name or input is streamed into the failure message so a failing row can be found. Fields are
 * compared through Shapes, which renders each field as one string, so a whole expected list fits
 * on one line.
 */
#include "drivers/laravel/rules_parser.hpp"

#include <gtest/gtest.h>

#include "drivers/laravel/source_utils.hpp"

namespace norvale::laravel {
namespace {

using Rules = std::vector<std::string>;

// name:type*[rules], mixed fields as name:mixed.
std::vector<std::string> Shapes(const std::vector<InferredField>& fields) {
  std::vector<std::string> out;
  for (const InferredField& f : fields) {
    // For a field named "a" of type string that is required, with rules required and max:5, the
    // text is "a:string*|required|max:5".
    std::string text = f.name + ":" + f.type + (f.required ? "*" : "");
    // Every rule adds its own leading bar, so a field with no rules renders with no bar at all, as
    // in "x:mixed".
    for (const std::string& r : f.rules) text += "|" + r;
    out.push_back(text);
  }
  return out;
}

TEST(FieldsFromRulesArrayTest, FoldsRuleExpressions) {
  struct Case {
    const char* name;
    std::string_view array;
    std::vector<std::string> want;
  };
  // Each array holds only the inner body of a PHP array, without brackets, and the expected shapes
  // are in output order. In the array_merge row, the PHP union keeps the left operand's key, so
  // 'a' stays 'string' and the right side only adds 'c'. A repeated key keeps the position of its
  // first appearance and takes the value of its last one.
  const Case cases[] = {
      {"pipe string, blanks and empty parts",
       R"('a' => " required || max:5 ")",
       {"a:string*|required|max:5"}},
      {"list with trailing comma", "'d' => ['nullable',\n 'date',\n],", {"d:date|nullable|date"}},
      {"a string is split at | only",
       "'t' => 'date_format:Y-m-d, H:i|in:a,b'",
       {"t:date|date_format:Y-m-d, H:i|in:a,b"}},
      {"list elements are never split",
       "'r' => ['regex:/^(a|b),c$/', 'required']",
       {"r:string*|regex:/^(a|b),c$/|required"}},
      {"concatenation with a literal",
       "'n' => 'required|max:' . 10 . '|integer'",
       {"n:integer*|required|max:10|integer"}},
      {"concatenation with an unknown keeps the rest",
       "'n' => 'required|max:' . $max",
       {"n:string*|required"}},
      {"Rule::in and rule objects inside a list",
       "'k' => ['required', Rule::in(['a', 'b']), new CouponRule(), "
       "Rule::unique('users')->ignore($id)]",
       {"k:string*|required|in:a,b|unique:users"}},
      {"Rule::notIn with a value holding a comma",
       "'k' => Rule::notIn(['x,y', 'z'])",
       {"k:string|not_in:\"x,y\",z"}},
      {"an unknown value is kept as mixed",
       "'role' => UserRole::DEFAULT, 'x' => $rules",
       {"role:mixed", "x:mixed"}},
      {"a list of only unknowns is mixed", "'c' => [new CouponRule(), fn () => true]", {"c:mixed"}},
      {"a repeated key keeps its place and takes the last value",
       "'name' => 'required', 'age' => 'integer', 'name' => 'nullable'",
       {"name:string|nullable", "age:integer|integer"}},
      {"array_merge and the union",
       "...array_merge(['a' => 'string'], ['b' => 'integer']) + ['a' => 'email', 'c' => 'url']",
       {"a:string|string", "b:integer|integer", "c:url|url"}},
      {"integer keys and unknown keys are not fields",
       "'required', $key => 'string', 'ok' => 'boolean'",
       {"ok:boolean|boolean"}},
      {"heredoc and nowdoc rules",
       "'h' => <<<EOT\n  required|email\n  EOT,\n 'w' => <<<'EOT'\nnullable|url\nEOT",
       {"h:email*|required|email", "w:url|nullable|url"}},
      {"comments and attributes between pairs",
       "// 'gone' => 'string',\n /* 'also' => 'x' */ 'kept' => 'string', # 'no' => 'y'\n",
       {"kept:string|string"}},
      {"ternary on an unknown condition takes the first branch",
       "'p' => $this->isMethod('post') ? 'required|string' : 'sometimes|string'",
       {"p:string*|required|string"}},
      {"an unknown interpolation drops its rule",
       R"('x' => "max:{$n}", 'y' => "in:$a|string")",
       {"x:mixed", "y:string|string"}},
  };
  for (const Case& c : cases) {
    // A fresh faker seeded with 0 per case keeps each case independent of the ones run before it.
    SharedFaker faker(0);
    EXPECT_EQ(Shapes(FieldsFromRulesArray(c.array, faker)), c.want) << c.name;
  }
}

TEST(EqualRuleTest, WordOrWordWithArguments) {
  struct Case {
    std::string_view rule, word;
    bool want;
  };
  // The match ignores case and surrounding spaces. The word must stand alone or be followed by a
  // colon, so "maximum" and "date_format" do not match the shorter words "max" and "date".
  const Case cases[] = {
      {"max:255", "max", true},
      {" Required ", "required", true},
      {"date_format:Y-m-d", "date", false},
      {"maximum", "max", false},
      {"max", "max", true},
      {"max:", "max", true},
      {"email:rfc,dns", "EMAIL", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualRule(c.rule, c.word), c.want) << c.rule << " ~ " << c.word;
  }
}

TEST(InferTypeTest, FirstMatchingRowWins) {
  struct Case {
    Rules rules;
    std::string_view want;
  };
  // The type comes from a fixed priority of rules, not from their order in the list. An empty list
  // gives string, image counts as file, json maps to object and date_format to date.
  const Case cases[] = {
      {{"required", "email", "unique:users"}, "email"},
      {{"uuid"}, "uuid"},
      {{"nullable", "url"}, "url"},
      {{"integer", "min:1"}, "integer"},
      {{"numeric"}, "numeric"},
      {{"boolean"}, "boolean"},
      {{"array"}, "array"},
      {{"date"}, "date"},
      {{"nullable", "date_format:Y-m-d H:i"}, "date"},
      {{"file", "mimes:pdf"}, "file"},
      {{"image", "max:2048"}, "file"},
      {{"json"}, "object"},
      {{"string", "max:10"}, "string"},
      {{}, "string"},
      // email is checked before integer whatever the rules' order.
      {{"integer", "email"}, "email"},
      {{"array", "boolean"}, "boolean"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InferType(c.rules), c.want) << ::testing::PrintToString(c.rules);
  }
}

TEST(IsRequiredTest, PlainAndConditionalForms) {
  // Both the plain rule and its conditional forms, such as required_if and required_with, count in
  // any letter case. A word that only begins with "required" does not, and an empty list is not
  // required.
  EXPECT_TRUE(IsRequired({"required"}));
  EXPECT_TRUE(IsRequired({"string", "REQUIRED_IF:role,admin"}));
  EXPECT_TRUE(IsRequired({"required_with:a"}));
  EXPECT_FALSE(IsRequired({"nullable", "sometimes"}));
  EXPECT_FALSE(IsRequired({"requiredness"}));
  EXPECT_FALSE(IsRequired({}));
}

TEST(ExpandConfirmedFieldsTest, InsertsConfirmationAfterItsField) {
  SharedFaker faker(0);
  // FieldsFromRulesArray itself expands confirmed rules, so the expansion is checked through its
  // output.
  std::vector<InferredField> fields = FieldsFromRulesArray(
      "'password' => ['required', 'string', 'min:8', 'confirmed'], "
      "'email' => 'email|confirmed', 'email_confirmation' => 'email'",
      faker);
  // Four fields, not five: email already has an email_confirmation entry, so no second one is
  // inserted.
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[0].name, "password");
  const InferredField& confirmation = fields[1];
  // The inserted field sits right after its source. It copies the source's type, required flag and
  // example, but its only rule is "required".
  EXPECT_EQ(confirmation.name, "password_confirmation");
  EXPECT_EQ(confirmation.type, "string");
  EXPECT_TRUE(confirmation.required);
  EXPECT_EQ(confirmation.rules, Rules{"required"});
  EXPECT_EQ(confirmation.example, fields[0].example);
  // An existing confirmation field is not doubled.
  EXPECT_EQ(fields[2].name, "email");
  EXPECT_EQ(fields[3].name, "email_confirmation");
  EXPECT_EQ(fields[3].rules, Rules{"email"});
}

TEST(HandlerTest, ClassAndMethod) {
  struct Case {
    std::string_view handler, cls, method;
  };
  // The class is the text before the first "@" and the method is the text after the last "@". A
  // missing or blank method gives __invoke. The "@store" row shows that an empty class also yields
  // __invoke rather than store.
  const Case cases[] = {
      {"App\\Http\\Controllers\\UserController@store", "App\\Http\\Controllers\\UserController",
       "store"},
      {"App\\Http\\Controllers\\PingController", "App\\Http\\Controllers\\PingController",
       "__invoke"},
      {"App\\X@ ", "App\\X", "__invoke"},
      {"@store", "", "__invoke"},
      {"A@b@c", "A", "c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HandlerClass(c.handler), c.cls) << c.handler;
    EXPECT_EQ(HandlerMethod(c.handler), c.method) << c.handler;
  }
}

TEST(ClassToProjectPathTest, MapsAppNamespaceBelowApp) {
  struct Case {
    std::string_view cls;
    std::optional<std::string> want;
  };
  // Every case is mapped under the project root "/p". A leading backslash and an App or app prefix
  // both lead to app/, and other namespaces are also placed below app/. Either slash works as a
  // separator. A bare class name, an empty string and a path with ".." segments all give nullopt.
  const Case cases[] = {
      {"App\\Http\\Controllers\\UserController", "/p/app/Http/Controllers/UserController.php"},
      {"\\app\\Http\\Requests\\Users\\StoreUserRequest",
       "/p/app/Http/Requests/Users/StoreUserRequest.php"},
      {"App/Http/Controllers/X", "/p/app/Http/Controllers/X.php"},
      {"Vendor\\Pkg\\Controller", "/p/app/Vendor/Pkg/Controller.php"},
      {"UserController", std::nullopt},
      {"", std::nullopt},
      {"App\\..\\..\\etc\\passwd", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassToProjectPath("/p", c.cls), c.want) << c.cls;
  }
}

}  // namespace
}  // namespace norvale::laravel
