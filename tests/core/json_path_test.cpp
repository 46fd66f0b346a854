/*
 * Covers path lookup into parsed JSON, generic JSON parsing, compact encoding and plain rendering,
 * strict decimal integer parsing and the extraction of captured values. LookupJsonPath returns a
 * pointer into the document, or null when any segment is missing. It and SplitJsonPath both take a
 * PathQuotes mode that decides whether quotes are stripped from every segment or only from
 * bracketed ones. ExtractCaptureValue takes an optional parsed body and the header map, and turns
 * the found value into text the way the Captures cases show.
 */
#include "core/json_path.hpp"

#include <gtest/gtest.h>

#include "core/captures.hpp"
#include "core/json_value.hpp"
#include "util/json.hpp"

namespace norvale {
namespace {

// Holds keys with an apostrophe, an empty name and an embedded quote, used by the quoting cases.
const Json kDoc = ParseGenericJson(R"({
  "data": {"items": [{"id": 7, "tags": ["a", "b"]}, {"id": 8.5}], "token": "abc", "none": null},
  "it's": 1, "": "empty key", "a\"b": 2
})")
                      .value();

TEST(JsonPath, ResolvesEverySpellingOfAPath) {
  struct Case {
    const char* path;
    const char* want;  // compact JSON of the value, or nullptr when not found
  };
  // "$", "$." and surrounding spaces are ignored. Indexes work in brackets or as dotted segments
  // and may carry "+", while negative, non-numeric or out-of-range indexes find nothing, as do
  // members of a string or null. Keys match case-sensitively.
  const Case cases[] = {
      {"data.token", R"("abc")"},
      {"$.data.token", R"("abc")"},
      {"$data.token", R"("abc")"},
      {"  data.token  ", R"("abc")"},
      {"data.items[0].id", "7"},
      {"data.items.0.id", "7"},
      {"data['items'][0]['id']", "7"},
      {"data[\"items\"][1][\"id\"]", "8.5"},
      {"data.items[0].tags[1]", R"("b")"},
      {"data.items[+1].id", "8.5"},
      {"data.none", "null"},
      {"data..token", R"("abc")"},  // empty segments are skipped
      {"data.items[2]", nullptr},
      {"data.items[-1]", nullptr},
      {"data.items[x]", nullptr},
      {"data.items.first", nullptr},
      {"data.token.length", nullptr},  // strings have no members
      {"data.none.x", nullptr},
      {"Data.token", nullptr},  // keys match exactly
      {"missing", nullptr},
  };
  for (const Case& c : cases) {
    // None of these paths quote a dotted segment, so both modes must agree.
    for (PathQuotes quotes : {PathQuotes::kEverySegment, PathQuotes::kBracketedOnly}) {
      const Json* got = LookupJsonPath(kDoc, c.path, quotes);
      if (c.want == nullptr) {
        EXPECT_EQ(got, nullptr) << c.path;
      } else {
        ASSERT_NE(got, nullptr) << c.path;
        EXPECT_EQ(EncodeCompactJson(*got), c.want) << c.path;
      }
    }
  }
}

// These spellings return the root pointer itself, even for a null document.
TEST(JsonPath, WholeDocumentIsAlwaysFound) {
  const Json none;
  for (const char* path : {"", "$", "  $ ", "$."}) {
    EXPECT_EQ(LookupJsonPath(kDoc, path, PathQuotes::kEverySegment), &kDoc) << path;
    const Json* got = LookupJsonPath(none, path, PathQuotes::kBracketedOnly);
    ASSERT_NE(got, nullptr) << path;
    EXPECT_TRUE(got->is_null());
  }
}

TEST(JsonPath, QuotesAreStrippedEverywhereForCapturesButOnlyInBracketsForTests) {
  struct Case {
    const char* path;
    PathQuotes quotes;
    std::vector<std::string> segments;
  };
  // A segment made only of quotes becomes the empty key, and leading brackets give bare index
  // segments.
  const Case cases[] = {
      {"a.'b'.c", PathQuotes::kEverySegment, {"a", "b", "c"}},
      {"a.'b'.c", PathQuotes::kBracketedOnly, {"a", "'b'", "c"}},
      {"a['b'].c", PathQuotes::kBracketedOnly, {"a", "b", "c"}},
      {"a[\"b\"]", PathQuotes::kEverySegment, {"a", "b"}},
      {"a.''", PathQuotes::kEverySegment, {"a", ""}},  // only quotes: the empty key
      {"[0][1]", PathQuotes::kBracketedOnly, {"0", "1"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitJsonPath(c.path, c.quotes), c.segments) << c.path;
  }
  EXPECT_EQ(*LookupJsonPath(kDoc, "['']", PathQuotes::kBracketedOnly), "empty key");
  EXPECT_EQ(LookupJsonPath(kDoc, "'data'.token", PathQuotes::kBracketedOnly), nullptr);
  EXPECT_EQ(*LookupJsonPath(kDoc, "'data'.token", PathQuotes::kEverySegment), "abc");
  // Quotes inside a key survive: only the ends are trimmed.
  EXPECT_EQ(*LookupJsonPath(kDoc, "[it's]", PathQuotes::kBracketedOnly), 1.0);
}

TEST(JsonValue, ResponseBodiesThatAreNotJson) {
  // Refused: an empty body, a literal null even with spaces, HTML, trailing text after a value and
  // single-quoted keys.
  for (const char* body : {"", "null", " null ", "<html>", "{\"a\":1} trailing", "{'a':1}"}) {
    EXPECT_FALSE(ParseResponseJson(body).has_value()) << body;
  }
  auto parsed = ParseResponseJson(R"({"n": 5})");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_TRUE((*parsed)["n"].is_number_float()) << "every number is a double";
}

TEST(JsonValue, CompactEncodingAndPlainRendering) {
  struct Case {
    const char* json;
    const char* compact;
    const char* plain;
  };
  const Case cases[] = {
      {"42", "42", "42"},
      {"42.0", "42", "42"},
      {"-0.5", "-0.5", "-0.5"},
      {"123456", "123456", "123456"},
      {"1000000", "1000000", "1e+06"},
      {"1234567.5", "1234567.5", "1.2345675e+06"},
      {"0.0001", "0.0001", "0.0001"},
      {"0.000015", "0.000015", "1.5e-05"},
      {"1e-7", "1e-7", "1e-07"},
      {"1.5e-10", "1.5e-10", "1.5e-10"},
      {"1e21", "1e+21", "1e+21"},
      {"1e20", "100000000000000000000", "1e+20"},
      {"0.1", "0.1", "0.1"},
      {"true", "true", "true"},
      {"null", "null", "<nil>"},
      {R"("a<b>&c")", R"("a\u003cb\u003e\u0026c")", "a<b>&c"},
      {R"("tab\tq\"\\")", R"("tab\tq\"\\")", "tab\tq\"\\"},
      {R"("é\u2028")", R"("é\u2028")", "é\u2028"},
      {R"({"b":2,"a":[1,"x",null]})", R"({"a":[1,"x",null],"b":2})", "map[a:[1 x <nil>] b:2]"},
      {"[]", "[]", "[]"},
      {"{}", "{}", "map[]"},
  };
  for (const Case& c : cases) {
    auto value = ParseGenericJson(c.json);
    ASSERT_TRUE(value.has_value()) << c.json;
    EXPECT_EQ(EncodeCompactJson(*value), c.compact) << c.json;
    EXPECT_EQ(FormatPlainValue(*value), c.plain) << c.json;
  }
}

TEST(JsonValue, DecimalIntegers) {
  EXPECT_EQ(ParseDecimalInt("200"), 200);
  EXPECT_EQ(ParseDecimalInt("+7"), 7);
  EXPECT_EQ(ParseDecimalInt("-7"), -7);
  EXPECT_EQ(ParseDecimalInt("-9223372036854775808"), INT64_MIN);
  // Only an optional sign and decimal digits within int64 are accepted; spaces, fractions, hex, a
  // bare sign and overflow all fail.
  for (const char* bad : {"", "+", "-", "2x", " 1", "1.0", "9223372036854775808", "0x10"}) {
    EXPECT_FALSE(ParseDecimalInt(bad).has_value()) << bad;
  }
}

TEST(Captures, ExtractsFromBodyOrHeader) {
  // X-Request-Id has two values, of which the first is captured; X-Empty has one empty value,
  // which counts as missing.
  const HttpHeaders::Map headers = {{"X-Request-Id", {"req-1", "req-2"}}, {"X-Empty", {""}}};
  struct Case {
    const char* name;
    const char* source;
    const char* path;
    const char* body;
    std::optional<std::string> want;
  };
  // An empty source means body; null gives empty text while a missing index gives no value. "$" on
  // a non-JSON body gives "", but any deeper path into it gives no value, and an unknown source
  // gives none.
  const Case cases[] = {
      {"string as is", "body", "data.token", R"({"data":{"token":"t0k"}})", "t0k"},
      {"empty source is body", "", "data.token", R"({"data":{"token":"t0k"}})", "t0k"},
      {"number", "body", "n", R"({"n":42})", "42"},
      {"boolean", "body", "b", R"({"b":true})", "true"},
      {"object with sorted keys", "body", "o", R"({"o":{"z":1,"a":"<"}})",
       R"({"a":"\u003c","z":1})"},
      {"null is empty text", "body", "v", R"({"v":null})", ""},
      {"whole body", "body", "$", R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
      {"whole string body", "body", "", R"("just text")", "just text"},
      {"whole non-JSON body", "body", "$", "plain text", ""},
      {"index out of range", "body", "data.items[1].id", R"({"data":{"items":[{"id":1}]}})",
       std::nullopt},
      {"path into non-JSON", "body", "data", "plain", std::nullopt},
      {"header ignores case", "header", "x-request-id", "", "req-1"},
      {"empty header", "header", "x-empty", "", std::nullopt},
      {"missing header", "header", "x-none", "", std::nullopt},
      {"unknown source", "cookie", "x-request-id", "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractCaptureValue(c.source, c.path, ParseResponseJson(c.body), headers), c.want)
        << c.name;
  }
}

}  // namespace
}  // namespace norvale
