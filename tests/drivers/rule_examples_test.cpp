// Example values that satisfy the rules the generator can satisfy: each
// case draws from many seeds and checks the value against the rule as the
// application's validator reads it.
#include "drivers/laravel/rule_examples.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "core/example_body.hpp"
#include "drivers/laravel/rules_parser.hpp"

namespace norvale::laravel {
namespace {

using Check = std::function<bool(const Json&)>;

// Every string passes, whatever its content; the checks below pair it with length rules so that a
// non-string value fails.
bool IsText(const Json& v) { return v.is_string(); }
// Gives 0 for any non-string, so a check such as Len(v) >= 20 already rejects non-strings, while
// Len(v) <= 10 would accept them, which is why the max case also calls IsText.
size_t Len(const Json& v) { return v.is_string() ? v.get<std::string>().size() : 0; }
bool Matches(const Json& v, const char* re) {
  // std::regex_match must match the whole string, so the patterns passed here need no ^ or $
  // anchors; the pattern is compiled again on every call.
  return v.is_string() && std::regex_match(v.get<std::string>(), std::regex(re));
}

// One table row: a label for failure messages, the field name and declared type handed to the
// generator, the rule strings as the validator lists them, and a predicate that accepts a drawn
// value.
struct Case {
  const char* name;
  std::string field;
  std::string type;
  std::vector<std::string> rules;
  // Tests the JSON value the generator returned, not its text form, so a number and a numeric
  // string are told apart.
  Check ok;
};

TEST(RuleExamplesTest, ValuesSatisfyTheirRules) {
  // Several predicates are stricter than their rule; "digits:6" must begin with 1 to 9, so 012345
  // would fail here although it has six digits.
  const Case cases[] = {
      {"in",
       "role",
       "string",
       {"required", "in:admin,editor,viewer"},
       [](const Json& v) { return v == "admin" || v == "editor" || v == "viewer"; }},
      {"in on integers",
       "level",
       "integer",
       {"integer", "in:1,2,3"},
       [](const Json& v) { return v.is_number_integer() && v >= 1 && v <= 3; }},
      {"not_in",
       "name",
       "string",
       {"string", "not_in:alpha,amber,anchor,arch,atlas,autumn"},
       [](const Json& v) { return IsText(v) && v != "alpha" && v != "amber"; }},
      {"between on an integer",
       "rating",
       "integer",
       {"integer", "between:1,5"},
       [](const Json& v) { return v.is_number_integer() && v >= 1 && v <= 5; }},
      {"min on an integer",
       "age",
       "integer",
       {"nullable", "integer", "min:18"},
       [](const Json& v) { return v.is_number_integer() && v >= 18; }},
      {"max on an integer id",
       "team_id",
       "integer",
       {"integer", "max:10"},
       [](const Json& v) { return v.is_number_integer() && v <= 10 && v >= 0; }},
      {"min and max on a number",
       "price",
       "numeric",
       {"numeric", "min:5", "max:6.5"},
       [](const Json& v) { return v.is_number() && v >= 5 && v <= 6.5; }},
      {"size on an integer",
       "count",
       "integer",
       {"integer", "size:7"},
       [](const Json& v) { return v == 7; }},
      {"min on text",
       "nickname",
       "string",
       {"string", "min:20"},
       [](const Json& v) { return Len(v) >= 20; }},
      {"max on text",
       "title",
       "string",
       {"string", "max:10"},
       [](const Json& v) { return IsText(v) && Len(v) <= 10; }},
      {"size on text", "code", "string", {"size:4"}, [](const Json& v) { return Len(v) == 4; }},
      {"digits",
       "pin",
       "string",
       {"required", "digits:6"},
       [](const Json& v) { return Matches(v, "[1-9][0-9]{5}"); }},
      {"digits on an integer",
       "year",
       "integer",
       {"integer", "digits:4"},
       [](const Json& v) { return v.is_number_integer() && v >= 1000 && v <= 9999; }},
      {"digits_between",
       "account",
       "string",
       {"digits_between:8,10"},
       [](const Json& v) { return Matches(v, "[0-9]{8,10}"); }},
      {"simple regex",
       "sku",
       "string",
       {"regex:/^[A-Z]{3}-\\d{4}$/"},
       [](const Json& v) { return Matches(v, "[A-Z]{3}-[0-9]{4}"); }},
      {"regex with groups and alternation",
       "ref",
       "string",
       {"regex:#^(INV|CRN)_[a-z0-9]+$#i"},
       [](const Json& v) { return Matches(v, "(INV|CRN)_[a-z0-9]+"); }},
      {"date_format",
       "starts",
       "date",
       {"date_format:d/m/Y H:i"},
       [](const Json& v) {
         // Accepts a day 00 to 39 and a month 00 to 19, so it checks the d/m/Y H:i layout rather
         // than a real calendar date.
         return Matches(v, "[0-3][0-9]/[01][0-9]/[0-9]{4} [0-2][0-9]:[0-5][0-9]");
       }},
      {"after a fixed date",
       "due",
       "date",
       {"date", "after:2029-06-01"},
       [](const Json& v) { return IsText(v) && v.get<std::string>() > "2029-06-01"; }},
      {"before a fixed date",
       "born",
       "date",
       {"date", "before:2001-01-01"},
       [](const Json& v) { return IsText(v) && v.get<std::string>() < "2001-01-01"; }},
      {"after today",
       "deadline",
       "date",
       {"date", "after:today"},
       [](const Json& v) { return IsText(v) && v.get<std::string>() > "2090"; }},
      {"accepted", "terms", "string", {"accepted"}, [](const Json& v) { return v == true; }},
      {"a password rule's character classes",
       "password",
       "string",
       {"required", "string", "min:12", "mixed_case", "numbers", "symbols"},
       [](const Json& v) {
         // Four separate whole-string matches, one for each class, because a single pattern cannot
         // easily require all four in any order.
         return Len(v) >= 12 && Matches(v, ".*[A-Z].*") && Matches(v, ".*[a-z].*") &&
                Matches(v, ".*[0-9].*") && Matches(v, ".*[^A-Za-z0-9].*");
       }},
      {"character classes survive a tight max",
       "pin_code",
       "string",
       {"string", "min:4", "max:4", "letters", "numbers"},
       [](const Json& v) {
         // With min:4 and max:4 the value must be exactly four characters and still hold at least
         // one letter and one digit, for example "a1b2".
         return Len(v) == 4 && Matches(v, ".*[A-Za-z].*") && Matches(v, ".*[0-9].*");
       }},
      {"boolean", "flag", "boolean", {"boolean"}, [](const Json& v) { return v.is_boolean(); }},
      {"email",
       "contact",
       "email",
       {"email"},
       [](const Json& v) { return Matches(v, "[a-z.]+@example\\.(com|org|net)"); }},
      {"url", "home", "url", {"url"}, [](const Json& v) { return Matches(v, "https://.*"); }},
      {"uuid",
       "ref",
       "uuid",
       {"uuid"},
       [](const Json& v) {
         // Requires version 4 (the digit after the second dash) and a variant digit of 8, 9, a or
         // b, all in lowercase hex.
         return Matches(v, "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
       }},
      {"ip on any name",
       "origin",
       "string",
       {"ip"},
       [](const Json& v) { return Matches(v, "[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+"); }},
      {"ipv6",
       "origin",
       "string",
       {"ipv6"},
       [](const Json& v) { return Matches(v, "2001:db8::.*"); }},
      {"json is a string holding JSON",
       "meta",
       "object",
       {"json"},
       [](const Json& v) { return v == "{}"; }},
      {"a number-like name under the string rule",
       "price",
       "string",
       {"required", "string"},
       [](const Json& v) { return IsText(v); }},
      {"alpha_dash",
       "slug_name",
       "string",
       {"alpha_dash"},
       [](const Json& v) { return Matches(v, "[A-Za-z0-9_-]+"); }},
  };
  // Each case runs for seeds 0 to 39, so a rule that only holds for some draws is likely to show
  // up.
  for (const Case& c : cases) {
    for (uint64_t seed = 0; seed < 40; ++seed) {
      // A fresh FakeData for each seed makes every draw depend on the seed alone, not on what
      // earlier cases consumed.
      FakeData faker(seed);
      Json value = GenerateExample(faker, c.field, c.type, c.rules);
      // EXPECT_TRUE lets the loop keep going, and the message gives the case, the seed and the
      // dumped value so a failure can be replayed from its seed.
      EXPECT_TRUE(c.ok(value)) << c.name << " seed " << seed << ": " << value.dump();
    }
  }
}

TEST(RuleExamplesTest, FieldsWithoutRulesDrawAsBefore) {
  // No rule that constrains the value: the same draws as the plain table,
  // so that seeding keeps its meaning.
  for (uint64_t seed = 0; seed < 10; ++seed) {
    // Two fakers with the same seed must give equal values when neither call adds a constraint.
    FakeData a(seed);
    FakeData b(seed);
    // The left call lists only rules that say whether the field is present, not what it holds, so
    // it has to match the call with no rules at all.
    EXPECT_EQ(GenerateExample(a, "city", "string", {"required", "nullable", "sometimes"}),
              GenerateExample(b, "city", "string", {}));
  }
}

TEST(RuleExamplesTest, CrossFieldRulesAndArrayElements) {
  // SharedFaker, unlike FakeData, is what FieldsFromRulesArray takes; seed 3 fixes every draw in
  // this test.
  SharedFaker faker(3);
  // The input is the body of a PHP rules array as text, with dotted and wildcard keys that the
  // parser must put back together into nested examples.
  std::vector<InferredField> fields = FieldsFromRulesArray(R"(
      'items' => 'required|array|min:2',
      'items.*.id' => 'required|integer|between:1,3',
      'items.*.size' => 'in:s,m',
      'items.*.meta.color' => 'string|size:3',
      'tags' => 'array',
      'tags.*' => 'in:a,b',
      'address' => 'array',
      'address.city' => 'required|string',
      'email' => 'email',
      'email_again' => 'same:email',
      'backup_email' => 'email|different:email',
      'list' => 'required|array',
  )",
                                                           faker);
  std::map<std::string, Json> ex;
  // Keyed by field name so that later lookups are direct; the wildcard and dotted entries are read
  // through their parent's example.
  for (const InferredField& f : fields) ex[f.name] = f.example;
  ASSERT_TRUE(ex["items"].is_array()) << ex["items"].dump();
  // min:2 on the array gives exactly two elements, not just at least two.
  ASSERT_EQ(ex["items"].size(), 2u) << ex["items"].dump();
  for (const Json& item : ex["items"]) {
    EXPECT_TRUE(item["id"].is_number_integer()) << item.dump();
    EXPECT_TRUE(item["size"] == "s" || item["size"] == "m") << item.dump();
    // The doubly nested meta.color inside each element is built as an object holding a
    // three-character string.
    EXPECT_EQ(item["meta"]["color"].get<std::string>().size(), 3u) << item.dump();
  }
  // An array with an element rule and no size rule gets a single element.
  ASSERT_EQ(ex["tags"].size(), 1u);
  EXPECT_TRUE(ex["tags"][0] == "a" || ex["tags"][0] == "b");
  EXPECT_TRUE(ex["address"].is_object() && ex["address"]["city"].is_string()) << ex["address"];
  // same:email copies the other field's value, so both hold the same address.
  EXPECT_EQ(ex["email_again"], ex["email"]);
  // different:email must produce a value other than email's, even though both are drawn by the
  // same email rule.
  EXPECT_NE(ex["backup_email"], ex["email"]);
  // A required array without element rules still gets an element.
  EXPECT_EQ(ex["list"].size(), 1u);
}

TEST(RuleExamplesTest, RegexAndDateFormats) {
  FakeData faker(1);
  // An anchored literal pattern has only one match, so the example is exactly that text.
  EXPECT_EQ(ExampleForRegex(faker, "/^abc$/"), "abc");
  // Patterns the generator cannot build from, such as a lookahead, a back reference, a pattern
  // with no delimiters or an unclosed class, give std::nullopt instead of a value.
  EXPECT_EQ(ExampleForRegex(faker, "/(?=x)y/"), std::nullopt);  // lookahead
  EXPECT_EQ(ExampleForRegex(faker, "/a\\1/"), std::nullopt);    // back reference
  EXPECT_EQ(ExampleForRegex(faker, "nodelimiter"), std::nullopt);
  EXPECT_EQ(ExampleForRegex(faker, "/[/"), std::nullopt);
  // Timestamp 0 is midnight UTC on a Thursday, 1 January 1970; the format letters follow PHP's
  // date(), so g prints hour 0 as 12, A gives AM, jS gives 1st and the escaped T stays literal.
  EXPECT_EQ(FormatPhpDate(0, "Y-m-d\\TH:i:sP D, jS F y g:i A U"),
            "1970-01-01T00:00:00+00:00 Thu, 1st January 70 12:00 AM 0");
}

// A regenerated body: the values drawn together and nested as the client
// sends them, from many seeds.
TEST(RegenerateValuesTest, BodiesNestAndAgreeAcrossFields) {
  // A body case lists field specs as the client sends them and a predicate over the nested,
  // order-keeping JSON body.
  struct BodyCase {
    const char* name;
    std::vector<BodyFieldSpec> fields;
    std::function<bool(const nlohmann::ordered_json&)> ok;
  };
  const BodyCase cases[] = {
      {"array elements from items.*.name",
       {{"items", "array", {"required", "array", "min:2"}},
        {"items.*.name", "string", {"required", "in:a,b"}},
        {"items.*.qty", "integer", {"integer", "between:1,3"}}},
       [](const auto& b) {
         // b.size() != 1 makes sure wildcard children end up inside items and are not left as
         // top-level keys.
         if (!b["items"].is_array() || b["items"].size() < 2 || b.size() != 1) return false;
         for (const auto& e : b["items"]) {
           if (e["name"] != "a" && e["name"] != "b") return false;
           if (!e["qty"].is_number_integer() || e["qty"] < 1 || e["qty"] > 3) return false;
         }
         return true;
       }},
      {"an object from address.city without an address field",
       {{"address.city", "string", {"required", "string"}},
        {"address.zip", "string", {"required", "digits:5"}}},
       [](const auto& b) {
         // There is no address spec, yet the dotted names alone must build an address object
         // holding both children.
         return b.size() == 1 && b["address"]["city"].is_string() &&
                b["address"]["zip"].is_string() &&
                b["address"]["zip"].template get<std::string>().size() == 5;
       }},
      {"an array field with keyed children becomes an object",
       {{"meta", "array", {"array"}}, {"meta.source", "string", {"in:web,app"}}},
       [](const auto& b) { return b["meta"]["source"] == "web" || b["meta"]["source"] == "app"; }},
      {"wildcard elements without an array field",
       {{"tags.*", "integer", {"integer", "between:5,6"}}},
       [](const auto& b) {
         // A lone tags.* spec must still produce a tags array, here with one element between 5 and
         // 6.
         return b["tags"].size() == 1 && b["tags"][0] >= 5 && b["tags"][0] <= 6;
       }},
      {"a confirmation repeats its padded field",
       {{"password", "string", {"required", "confirmed", "min:14", "mixed_case"}},
        {"password_confirmation", "string", {"required"}}},
       [](const auto& b) {
         // min:14 forces the password to be padded to length, and the confirmation must hold that
         // same padded text rather than a draw of its own.
         return b["password"].is_string() && b["password"] == b["password_confirmation"] &&
                b["password"].template get<std::string>().size() >= 14;
       }},
  };
  // A single SharedFaker serves every case; each call passes its own seed to RegenerateValues.
  SharedFaker faker(0);
  for (const BodyCase& c : cases) {
    for (uint64_t seed = 1; seed <= 40; ++seed) {
      // RegenerateValues draws flat values per spec, then NestFields turns dotted and wildcard
      // names into nested objects and arrays.
      nlohmann::ordered_json body = NestFields(c.fields, RegenerateValues(faker, seed, c.fields));
      if (!c.ok(body)) {
        ADD_FAILURE() << c.name << " (seed " << seed << "): " << body.dump();
        // Only the first failing seed of a case is reported, then the loop moves on to the next
        // case.
        break;
      }
    }
  }
}

}  // namespace
}  // namespace norvale::laravel
