#include "drivers/laravel/rules_parser.hpp"

#include <gtest/gtest.h>

#include "drivers/laravel/source_utils.hpp"

namespace norvale::laravel {
namespace {

using Rules = std::vector<std::string>;

TEST(DecodeRulesValueTest, StringsAndLists) {
  struct Case {
    const char* name;
    std::string_view raw;
    Rules want;
  };
  const Case cases[] = {
      {"pipe string", "'required|email|unique:users'", {"required", "email", "unique:users"}},
      {"double quotes, blanks and empty parts", R"(" required || max:5 ")", {"required", "max:5"}},
      {"list", "['required', \"string\", 'min:8']", {"required", "string", "min:8"}},
      {"list with trailing comma", "['nullable',\n  'date',\n]", {"nullable", "date"}},
      {"empty string", "''", {}},
      {"empty list", "[]", {}},
      {"bare expression", "Rule::in(['a'])", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeRulesValue(c.raw), c.want) << c.name;
  }
}

TEST(EqualRuleTest, WordOrWordWithArguments) {
  struct Case {
    std::string_view rule, word;
    bool want;
  };
  const Case cases[] = {
      {"max:255", "max", true},       {" Required ", "required", true},
      {"date_format:Y-m-d", "date", false}, {"maximum", "max", false},
      {"max", "max", true},           {"max:", "max", true},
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
  EXPECT_TRUE(IsRequired({"required"}));
  EXPECT_TRUE(IsRequired({"string", "REQUIRED_IF:role,admin"}));
  EXPECT_TRUE(IsRequired({"required_with:a"}));
  EXPECT_FALSE(IsRequired({"nullable", "sometimes"}));
  EXPECT_FALSE(IsRequired({"requiredness"}));
  EXPECT_FALSE(IsRequired({}));
}

TEST(ParseRulePairsTest, ReadsPairsInOrderAndSkipsExpressions) {
  const std::string_view text = R"(
    'name' => 'required|string',
    "items.*.id" => ['required', 'integer'],
    'status' => Rule::in(['new', 'paid']),
    'role' => Role::class,
    'price-eur' => 'numeric',
    'name' => 'nullable',
  )";
  std::vector<RulePair> want = {
      {"name", {"required", "string"}},
      {"items.*.id", {"required", "integer"}},
      {"price-eur", {"numeric"}},
      {"name", {"nullable"}},
  };
  EXPECT_EQ(ParseRulePairs(text), want);
}

TEST(ParseRulePairsTest, RuleListStopsAtItsFirstClosingBracket) {
  // A rule object with an array argument cuts the list there; what follows
  // is read on as further text.
  std::vector<RulePair> pairs =
      ParseRulePairs("'kind' => ['required', Rule::in(['a', 'b'])], 'next' => 'string'");
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].name, "kind");
  EXPECT_EQ(pairs[0].rules, (Rules{"required", "Rule::in(['a", "b"}));
  EXPECT_EQ(pairs[1], (RulePair{"next", {"string"}}));
}

TEST(ExpandConfirmedFieldsTest, InsertsConfirmationAfterItsField) {
  SharedFaker faker(0);
  std::vector<InferredField> fields =
      FieldsFromRulesArray("'password' => ['required', 'string', 'min:8', 'confirmed'], "
                           "'email' => 'email|confirmed', 'email_confirmation' => 'email'",
                           faker);
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[0].name, "password");
  const InferredField& confirmation = fields[1];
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

TEST(BlockMatchTest, QuoteAwareMatching) {
  struct Case {
    const char* name;
    std::string_view text;
    std::optional<std::string_view> want;
  };
  const Case cases[] = {
      {"flat", "[a, b] tail", "a, b"},
      {"nested", "[a, [b, [c]], d]", "a, [b, [c]], d"},
      {"bracket in single quotes", "['x]', 'y'] z", "'x]', 'y'"},
      {"bracket in double quotes", R"(["x]" , "[" ])", R"("x]" , "[" )"},
      {"escaped quote inside quotes", R"(['it\'s ]', 1])", R"('it\'s ]', 1)"},
      {"never closed", "[a, [b]", std::nullopt},
      {"quote never closed", "['a]", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractArrayLiteral(c.text, 1), c.want) << c.name;
  }
  EXPECT_EQ(ExtractBraceBlock("{ if (x) { y('}'); } } rest", 1), " if (x) { y('}'); } ");
  // The position must follow the opening character.
  EXPECT_EQ(ExtractArrayLiteral("x[a]", 1), std::nullopt);
  EXPECT_EQ(ExtractArrayLiteral("", 0), std::nullopt);
}

TEST(HandlerTest, ClassAndMethod) {
  struct Case {
    std::string_view handler, cls, method;
  };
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
