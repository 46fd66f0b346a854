// Generated mock bodies: the value rules by field name, path parameters, the
// listing envelope and the JSON form.
#include "mock/generator.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "core/request_schema.hpp"
#include "mock/records.hpp"

namespace norvale::mock {
namespace {

// How a generated value is checked: a fixed value, or a shape.
struct ValueCase {
  // Field name handed to FakeValueForFieldName; case, underscores and dots are kept as written
  // because the rules are matched against the name as given.
  const char* field;
  // Predicate on one generated value; it may capture, as the display_name check captures
  // full_names by reference.
  std::function<bool(const Json&)> check;
  const char* expected;  // shown on failure
};

// A non-string such as a number never passes, even if it would print the same text.
bool IsText(const Json& v, std::string_view text) { return v.is_string() && v == text; }
// Bounds are inclusive, and the value must be stored as an integer, so 5.0 fails where 5 passes.
bool IntIn(const Json& v, int64_t low, int64_t high) {
  return v.is_number_integer() && v.get<int64_t>() >= low && v.get<int64_t>() <= high;
}
// FullMatch anchors the whole string, so "xbob" fails the pattern "alice|bob|...".
bool Matches(const Json& v, const char* pattern) {
  return v.is_string() && RE2::FullMatch(v.get<std::string>(), pattern);
}
// Whole seconds and a literal Z with no fraction, unlike the event timestamps checked in
// server_test, which carry a fraction and may carry an offset.
constexpr const char* kTimestamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)";

// The cases pin the rule order: "paid" ends in "id" and counts as an id, yet "external_uuid_id"
// gets a uuid, so the uuid rule is tried first; "address.city" gets a street address, not the
// city; "Contact_Email" shows letter case does not matter; "age" matches no rule and gets empty
// text.
TEST(MockGenerator, ValueForFieldNameFollowsTheFirstMatchingRule) {
  // display_name must be exactly one of these, never a given name alone.
  const std::vector<std::string> full_names = {"Alice Johnson", "Bob Smith", "Carol Williams",
                                               "David Brown", "Emma Davis"};
  const ValueCase cases[] = {
      {"id", [](const Json& v) { return IntIn(v, 1, 9999); }, "1..9999"},
      {"user_id", [](const Json& v) { return IntIn(v, 1, 9999); }, "1..9999"},
      {"paid", [](const Json& v) { return IntIn(v, 1, 9999); }, "an id: ends with id"},
      {"external_uuid_id",
       [](const Json& v) {
         // Lowercase hex in 8-4-4-4-12 groups.
         return Matches(v, "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
       },
       "uuid"},
      {"Contact_Email",
       [](const Json& v) { return Matches(v, "(alice|bob|carol|david|emma|frank)@example\\.com"); },
       "name@example.com"},
      {"username", [](const Json& v) { return Matches(v, "alice|bob|carol|david|emma|frank"); },
       "given name"},
      {"user_name", [](const Json& v) { return Matches(v, "alice|bob|carol|david|emma|frank"); },
       "given name"},
      {"first_name", [](const Json& v) { return IsText(v, "Jane"); }, "Jane"},
      {"last_name", [](const Json& v) { return IsText(v, "Doe"); }, "Doe"},
      {"display_name",
       [&](const Json& v) {
         // A count of 1 means the value equals one entry of full_names.
         return v.is_string() && std::ranges::count(full_names, v.get<std::string>()) == 1;
       },
       "a full name"},
      {"phone", [](const Json& v) { return IsText(v, "+1 555-0100"); }, "+1 555-0100"},
      {"address.city", [](const Json& v) { return IsText(v, "742 Evergreen Terrace"); },
       "address before city"},
      {"city", [](const Json& v) { return IsText(v, "Springfield"); }, "Springfield"},
      {"country", [](const Json& v) { return IsText(v, "US"); }, "US"},
      {"profile_url", [](const Json& v) { return IsText(v, "https://example.com"); },
       "https://example.com"},
      {"permalink", [](const Json& v) { return IsText(v, "https://example.com"); }, "link"},
      {"photo", [](const Json& v) { return IsText(v, "https://example.com/avatar.png"); },
       "avatar url"},
      {"is_active", [](const Json& v) { return v == false; }, "false"},
      {"can_edit", [](const Json& v) { return v == false; }, "false"},
      {"password", [](const Json& v) { return v.is_null(); }, "null"},
      {"created_at", [](const Json& v) { return Matches(v, kTimestamp); }, "timestamp"},
      {"date", [](const Json& v) { return Matches(v, kTimestamp); }, "timestamp"},
      {"due_date", [](const Json& v) { return Matches(v, kTimestamp); }, "timestamp"},
      {"item_count", [](const Json& v) { return IntIn(v, 0, 999); }, "0..999"},
      {"price",
       [](const Json& v) {
         // is_number accepts both integer and floating values, so a whole price such as 12 passes
         // too.
         if (!v.is_number()) return false;
         double d = v.get<double>();
         // Two decimals means d * 100 is within 1e-6 of a whole number: 12.34 gives
         // 1234.0000000001 and passes, 12.345 gives 1234.5 and fails.
         return d >= 0 && d <= 99.99 && std::abs(d * 100 - std::round(d * 100)) < 1e-6;
       },
       "0..99.99, two decimals"},
      {"bio",
       [](const Json& v) {
         return IsText(v, "Lorem ipsum dolor sit amet, consectetur adipiscing elit.");
       },
       "filler"},
      {"roles", [](const Json& v) { return IsText(v, "user"); }, "user"},
      {"status", [](const Json& v) { return IsText(v, "active"); }, "active"},
      {"api_token", [](const Json& v) { return Matches(v, "tok_[A-Za-z0-9]{24}"); }, "tok_ + 24"},
      {"age", [](const Json& v) { return IsText(v, ""); }, "empty text"},
  };
  // Each case is drawn 20 times because the values come from random choices; a rule that only
  // sometimes picks the wrong shape is likely to show up.
  for (const ValueCase& c : cases) {
    // Random choices: look at several draws.
    for (int i = 0; i < 20; ++i) {
      Json value = FakeValueForFieldName(c.field);
      // ASSERT stops at the first bad draw, so one broken rule does not flood the log with 20
      // failures.
      ASSERT_TRUE(c.check(value)) << c.field << " gave " << value.dump() << ", want " << c.expected;
    }
  }
}

// Only a string of ASCII digits that fits a signed 64-bit integer becomes a number; anything else
// comes back unchanged as text.
TEST(MockGenerator, PathParameterValuesBecomeNumbersOnlyWhenAllDigits) {
  // "007" loses its leading zeros; "9223372036854775807" is the largest int64 and converts, one
  // more overflows and stays text; "٣" is a digit outside ASCII and stays text; signs, decimals
  // and the empty string stay text.
  const std::pair<const char*, Json> cases[] = {
      {"42", 42},
      {"007", 7},
      {"12a", "12a"},
      {"-1", "-1"},
      {"+1", "+1"},
      {"1.5", "1.5"},
      {"", ""},
      {"9223372036854775807", 9223372036854775807LL},
      {"9223372036854775808", "9223372036854775808"},
      {"٣", "٣"},
  };
  // Json equality compares types, so 42 and "42" are not equal here.
  for (const auto& [raw, want] : cases) EXPECT_EQ(CoercePathParamValue(raw), want) << raw;
}

TEST(MockGenerator, ListingRoutesAreGetsEndingInSOrListOrIndex) {
  struct Case {
    const char* method;
    const char* path;
    bool listing;
  };
  // Method case is ignored, a trailing slash or a missing leading slash still counts, and the test
  // is on the text ending, so "/status" counts as a listing; a path whose last segment holds a
  // parameter never does, even "/items-{kinds}".
  const Case cases[] = {
      {"GET", "/users", true},   {"get", "/api/users/", true},  {"GET", "/status", true},
      {"GET", "/list", true},    {"GET", "/index", true},       {"GET", "users", true},
      {"POST", "/users", false}, {"GET", "/users/{id}", false}, {"GET", "/users/{id}/", false},
      {"GET", "/user", false},   {"GET", "/", false},           {"GET", "/items-{kinds}", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathLooksLikeListEndpoint(c.method, c.path), c.listing) << c.method << " " << c.path;
  }
}

TEST(MockGenerator, ListingAnswersThreeRecordsWithPagingFigures) {
  // Arguments: method, path template, field names, path parameter values; a GET on a path ending
  // in "s" takes the listing envelope.
  Json body = Json::parse(GenerateBody("GET", "/api/users", {"email", "name"}, {}));
  ASSERT_EQ(body["data"].size(), 3u);
  // meta reports page 1 with per_page and total both equal to the 3 records generated.
  EXPECT_EQ(body["meta"], (Json{{"page", 1}, {"per_page", 3}, {"total", 3}}));
  for (const Json& record : body["data"]) {
    // Exactly the two given fields: when fields are given, no id or created_at is added.
    EXPECT_EQ(record.size(), 2u) << record.dump();
    EXPECT_TRUE(record["email"].get<std::string>().ends_with("@example.com"));
  }
  // Only the single-record envelope carries a message.
  EXPECT_FALSE(body.contains("message"));
}

TEST(MockGenerator, SingleRecordTakesPathParametersOverFieldValues) {
  // The fields name "user" twice and the parameters add "slug", which is not in the template: data
  // ends up with user, name and slug, so duplicates collapse and every parameter becomes a key.
  Json body = Json::parse(GenerateBody("GET", "/api/users/{user}", {"user", "name", "user"},
                                       {{"user", "0042"}, {"slug", "a b"}}));
  EXPECT_EQ(body["message"], "OK");
  // The parameter "0042" wins over a generated id and is coerced to 42.
  EXPECT_EQ(body["data"]["user"], 42);
  // "a b" is not all digits, so it stays text.
  EXPECT_EQ(body["data"]["slug"], "a b");
  EXPECT_EQ(body["data"].size(), 3u);
}

TEST(MockGenerator, WithoutFieldsARecordHasIdAndCreationTime) {
  // No fields and no parameters: the record falls back to id and created_at.
  Json plain = Json::parse(GenerateBody("POST", "/api/orders", {}, {}));
  ASSERT_EQ(plain["data"].size(), 2u);
  EXPECT_TRUE(IntIn(plain["data"]["id"], 1, 9999));
  EXPECT_TRUE(Matches(plain["data"]["created_at"], kTimestamp));

  Json with_id = Json::parse(GenerateBody("GET", "/api/orders/{id}", {}, {{"id", "77"}}));
  // A path parameter named id replaces the generated id: "77" becomes 77.
  EXPECT_EQ(with_id["data"]["id"], 77);
}

TEST(MockGenerator, OutputIsIndentedByTwoWithSortedKeys) {
  // DELETE is never a listing, so this takes the single-record envelope; zeta and alpha match no
  // rule and get empty text.
  std::string text = GenerateBody("DELETE", "/x", {"zeta", "alpha"}, {{"mid", "m"}});
  // Two-space indent, keys in alphabetical order at every level (alpha, mid, zeta, then data
  // before message), and no trailing newline.
  EXPECT_EQ(text,
            "{\n"
            "  \"data\": {\n"
            "    \"alpha\": \"\",\n"
            "    \"mid\": \"m\",\n"
            "    \"zeta\": \"\"\n"
            "  },\n"
            "  \"message\": \"OK\"\n"
            "}");
}

TEST(MockGenerator, InvalidBytesInAPathParameterDoNotBreakTheBody) {
  // The byte 0xff cannot start valid UTF-8.
  std::string text = GenerateBody("GET", "/files/{name}", {}, {{"name", "a\xff"}});
  Json body = Json::parse(text);
  // The bad byte becomes the Unicode replacement character's UTF-8 bytes, so the body still parses
  // as JSON.
  EXPECT_EQ(body["data"]["name"], "a\xef\xbf\xbd");
}

TEST(MockGenerator, SchemaFieldNamesInOrderWithoutEmptyNames) {
  // The field with an empty name must be skipped while the others keep their order.
  RequestSchema schema{.source = "form_request",
                       .confidence = "high",
                       .fields = {{.name = "email"}, {.name = ""}, {.name = "address.city"}}};
  // The schema travels inside the Endpoint as encoded text, and EndpointSchemaFieldNames decodes
  // it.
  Endpoint with_schema{.request_schema = EncodeRequestSchema(schema)};
  EXPECT_EQ(EndpointSchemaFieldNames(with_schema),
            (std::vector<std::string>{"email", "address.city"}));
  // A missing schema and text that is not JSON both yield no names rather than an error.
  EXPECT_TRUE(EndpointSchemaFieldNames(Endpoint{}).empty());
  EXPECT_TRUE(EndpointSchemaFieldNames(Endpoint{.request_schema = "not json"}).empty());
}

TEST(MockRecords, RequestLineForTheCommandLineLog) {
  Json event = {{"timestamp", "2026-03-01T10:00:00Z"},
                {"method", "GET"},
                {"path", "/api/users/42"},
                {"status", 200},
                {"durationMs", 3},
                {"source", "generated"},
                {"endpointId", "p#1"},
                {"bodySize", 111}};
  // Fields go out as method, path, status, source, duration with "ms" and body size with "B", one
  // space apart; timestamp and endpointId are left out.
  EXPECT_EQ(FormatRequestLine(event), "GET /api/users/42 200 generated 3ms 111B");
  // Missing values become empty text or 0, yet all separators stay: "" + " " + "" + " " + "0" + "
  // " + "" + " " + "0ms" + " " + "0B".
  EXPECT_EQ(FormatRequestLine(Json::object()), "  0  0ms 0B");
}

}  // namespace
}  // namespace norvale::mock
