/*
 * Checks the assertion runner, which judges one HTTP response against user-written tests. It
 * returns one result per test, carrying a pass flag, a message, the test's kind, its id and a
 * name. A table of cases runs each test alone against one of two canned responses and compares the
 * exact failure text. A second test feeds eight tests at once to check ordering, ids and the names
 * generated when none is given. A third converts results and a test definition to JSON and back.
 */
#include "assertions/runner.hpp"

#include <gtest/gtest.h>

#include "util/json.hpp"

namespace norvale {
namespace {

// Inside a TEST body the names Test and Run belong to gtest.
using Check = assertions::Test;
using assertions::TestResult;

// Bundles the four response parts Run takes; headers map a name to a list of values, so a header
// can repeat or carry an empty value.
struct Response {
  int status = 200;
  HttpHeaders::Map headers;
  std::string body;
  int64_t duration_ms = 0;
};

// The JSON response covers every value type: whole and fractional numbers, a two-byte UTF-8
// string, a boolean, null, an array, an object and 1e6. Its 120 ms lets a limit of 120 pass,
// showing that max_duration allows equality. Its X-Trace header carries two values, of which
// equals and contains see only abc-123.
const Response kJson{200,
                     {{"Content-Type", {"application/json; charset=utf-8"}},
                      {"X-Empty", {""}},
                      {"X-Trace", {"abc-123", "second"}}},
                     R"({"data":{"id":5,"ratio":0.5,"name":"Ada","nick":"é","ok":true,
                         "none":null,"tags":["a","b"],"obj":{"a":1,"b":2},"big":1e6}})",
                     120};
// A non-JSON body with markup and digits serves the body and not-JSON cases; 501 ms fails a 500 ms
// limit by one.
const Response kText{500, {}, "Internal <b>error</b> 42", 501};

// response refers to one of the two constants above, which outlive the table; message is empty on
// a pass.
struct Case {
  const char* name;
  Check test;
  const Response& response;
  bool pass;
  const char* message;
};

// Every kind and operator, with the failure texts the user reads.
const Case kCases[] = {
    // status
    {"exact status", {.kind = "status", .expected = "200"}, kJson, true, ""},
    {"status class upper case", {.kind = "status", .expected = " 2XX "}, kJson, true, ""},
    {"status class miss", {.kind = "status", .expected = "2xx"}, kText, false,
     "got 500, expected 2xx"},
    {"status mismatch", {.kind = "status", .expected = "201"}, kJson, false,
     "got 200, expected 201"},
    {"status missing", {.kind = "status", .expected = "  "}, kJson, false,
     "missing expected status"},
    {"status too short", {.kind = "status", .expected = "2x"}, kJson, false,
     "invalid status: 2x"},
    {"status bad class", {.kind = "status", .expected = "axx"}, kJson, false,
     "invalid status pattern"},
    {"status not a number", {.kind = "status", .expected = "OK"}, kJson, false,
     "invalid status: ok"},
    // max_duration
    {"duration at limit", {.kind = "max_duration", .expected = "120"}, kJson, true, ""},
    {"duration over limit", {.kind = "max_duration", .expected = " 500 "}, kText, false,
     "took 501ms, expected \u2264 500ms"},
    {"duration invalid", {.kind = "max_duration", .expected = " 1s"}, kJson, false,
     "invalid max_duration:  1s"},
    // header
    {"header exists by default", {.kind = "header", .json_path = "content-type"}, kJson, true,
     ""},
    {"header missing", {.kind = "header", .json_path = "X-None", .op = "exists"}, kJson, false,
     "header not present"},
    {"header with empty value is missing", {.kind = "header", .json_path = "X-Empty"}, kJson,
     false, "header not present"},
    {"header not_exists", {.kind = "header", .json_path = "X-Empty", .op = "not_exists"}, kJson,
     true, ""},
    {"header present", {.kind = "header", .json_path = "x-trace", .op = "not_exists"}, kJson,
     false, "header present: abc-123"},
    {"header equals first value", {.kind = "header", .json_path = "X-Trace", .op = "equals",
                                   .expected = "abc-123"},
     kJson, true, ""},
    {"header equals mismatch", {.kind = "header", .json_path = "X-Trace", .op = "equals",
                                .expected = "abc"},
     kJson, false, R"(got "abc-123", expected "abc")"},
    {"header contains", {.kind = "header", .json_path = "Content-Type", .op = "contains",
                         .expected = "json"},
     kJson, true, ""},
    {"header contains miss", {.kind = "header", .json_path = "X-Trace", .op = "contains",
                              .expected = "x\"y"},
     kJson, false, R"("abc-123" does not contain "x\"y")"},
    {"header matches", {.kind = "header", .json_path = "X-Trace", .op = "matches",
                        .expected = "\\d+$"},
     kJson, true, ""},
    {"header matches miss", {.kind = "header", .json_path = "X-Trace", .op = "matches",
                             .expected = "^\\d"},
     kJson, false, R"("abc-123" does not match /^\d/)"},
    {"header bad regex", {.kind = "header", .json_path = "X-Trace", .op = "matches",
                          .expected = "(a"},
     kJson, false, "invalid regex: missing ): (a"},
    {"header no name", {.kind = "header", .op = "exists"}, kJson, false, "missing header name"},
    {"header unknown op", {.kind = "header", .json_path = "X-Trace", .op = "starts"}, kJson,
     false, "unknown header op: starts"},
    // body
    {"body contains", {.kind = "body", .op = "contains", .expected = "<b>error"}, kText, true,
     ""},
    {"body contains miss", {.kind = "body", .op = "contains", .expected = "ok"}, kText, false,
     "body does not contain expected"},
    {"body matches", {.kind = "body", .op = "matches", .expected = "error</b> \\d+"}, kText, true,
     ""},
    {"body matches miss", {.kind = "body", .op = "matches", .expected = "^error"}, kText, false,
     "body does not match regex"},
    {"body bad regex", {.kind = "body", .op = "matches", .expected = "a**"}, kText, false,
     "invalid regex: bad repetition operator: **"},
    {"body no op", {.kind = "body", .expected = "x"}, kText, false, "unknown body op: "},
    // jsonpath: exists / not_exists
    {"root exists", {.kind = "jsonpath", .json_path = "$", .op = "exists"}, kJson, true, ""},
    {"exists by default", {.kind = "jsonpath", .json_path = "data.id"}, kJson, true, ""},
    {"null counts as found", {.kind = "jsonpath", .json_path = "data.none"}, kJson, true, ""},
    {"exists miss", {.kind = "jsonpath", .json_path = "data.nope"}, kJson, false,
     "path not found"},
    {"root on non-JSON", {.kind = "jsonpath", .json_path = "$", .op = "exists"}, kText, false,
     "response body is not JSON"},
    {"not_exists on non-JSON", {.kind = "jsonpath", .json_path = "data.id", .op = "not_exists"},
     kText, true, ""},
    {"not_exists root on non-JSON", {.kind = "jsonpath", .json_path = "$", .op = "not_exists"},
     kText, false, "path resolved to <nil>"},
    {"not_exists found", {.kind = "jsonpath", .json_path = "data.tags", .op = "not_exists"},
     kJson, false, "path resolved to [a b]"},
    {"quoted key needs brackets", {.kind = "jsonpath", .json_path = "data['name']"}, kJson, true,
     ""},
    {"quoted key outside brackets", {.kind = "jsonpath", .json_path = "'data'.name"}, kJson,
     false, "path not found"},
    // jsonpath: equals
    {"number equals", {.kind = "jsonpath", .json_path = "data.id", .op = "equals",
                       .expected = "5.0"},
     kJson, true, ""},
    {"number mismatch", {.kind = "jsonpath", .json_path = "data.ratio", .op = "equals",
                         .expected = "1"},
     kJson, false, "got 0.5, expected 1"},
    {"number against text", {.kind = "jsonpath", .json_path = "data.id", .op = "equals",
                             .expected = "five"},
     kJson, false, "got 5, expected five"},
    {"big number renders in exponent form", {.kind = "jsonpath", .json_path = "data.big",
                                             .op = "equals", .expected = "1"},
     kJson, false, "got 1e+06, expected 1"},
    {"string equals trimmed", {.kind = "jsonpath", .json_path = "data.name", .op = "equals",
                               .expected = " Ada "},
     kJson, true, ""},
    {"string quotes are literal", {.kind = "jsonpath", .json_path = "data.name", .op = "equals",
                                   .expected = "\"Ada\""},
     kJson, false, "got Ada, expected \"Ada\""},
    {"bool equals any case", {.kind = "jsonpath", .json_path = "data.ok", .op = "equals",
                              .expected = "TRUE"},
     kJson, true, ""},
    {"null equals", {.kind = "jsonpath", .json_path = "data.none", .op = "equals",
                     .expected = "Null"},
     kJson, true, ""},
    {"null mismatch", {.kind = "jsonpath", .json_path = "data.none", .op = "equals",
                       .expected = "0"},
     kJson, false, "got <nil>, expected 0"},
    {"object equals in any key order", {.kind = "jsonpath", .json_path = "data.obj",
                                        .op = "equals", .expected = R"({"b":2,"a":1})"},
     kJson, true, ""},
    {"array equals", {.kind = "jsonpath", .json_path = "data.tags", .op = "equals",
                      .expected = R"([ "a", "b" ])"},
     kJson, true, ""},
    {"object mismatch", {.kind = "jsonpath", .json_path = "data.obj", .op = "equals",
                         .expected = "{a:1}"},
     kJson, false, "got map[a:1 b:2], expected {a:1}"},
    {"equals missing path", {.kind = "jsonpath", .json_path = "data.x", .op = "equals",
                             .expected = "1"},
     kJson, false, "path not found"},
    // jsonpath: type
    {"type integer", {.kind = "jsonpath", .json_path = "data.id", .op = "type",
                      .expected = "integer"},
     kJson, true, ""},
    {"whole number is not number", {.kind = "jsonpath", .json_path = "data.id", .op = "type",
                                    .expected = "number"},
     kJson, false, "type integer, expected number"},
    {"type number", {.kind = "jsonpath", .json_path = "data.ratio", .op = "type",
                     .expected = "number"},
     kJson, true, ""},
    {"type any case", {.kind = "jsonpath", .json_path = "data.obj", .op = "type",
                       .expected = "Object"},
     kJson, true, ""},
    {"type of null", {.kind = "jsonpath", .json_path = "data.none", .op = "type",
                      .expected = "null"},
     kJson, true, ""},
    {"missing path has type null", {.kind = "jsonpath", .json_path = "data.x", .op = "type",
                                    .expected = "null"},
     kJson, true, ""},
    {"type mismatch keeps expected as written", {.kind = "jsonpath", .json_path = "data.tags",
                                                 .op = "type", .expected = "String"},
     kJson, false, "type array, expected String"},
    {"type boolean", {.kind = "jsonpath", .json_path = "data.ok", .op = "type",
                      .expected = "boolean"},
     kJson, true, ""},
    // jsonpath: matches
    {"value matches", {.kind = "jsonpath", .json_path = "data.name", .op = "matches",
                       .expected = "^A"},
     kJson, true, ""},
    {"value matches miss", {.kind = "jsonpath", .json_path = "data.name", .op = "matches",
                            .expected = "^a"},
     kJson, false, R"("Ada" does not match /^a/)"},
    {"matches a number", {.kind = "jsonpath", .json_path = "data.id", .op = "matches",
                          .expected = "5"},
     kJson, false, "value is not a string"},
    {"matches missing path", {.kind = "jsonpath", .json_path = "data.x", .op = "matches",
                              .expected = "5"},
     kJson, false, "value is not a string"},
    {"matches bad regex", {.kind = "jsonpath", .json_path = "data.name", .op = "matches",
                           .expected = "[a"},
     kJson, false, "invalid regex: missing ]: [a"},
    // jsonpath: min_length
    {"two-byte string has length 2", {.kind = "jsonpath", .json_path = "data.nick",
                                      .op = "min_length", .expected = "2"},
     kJson, true, ""},
    {"array too short", {.kind = "jsonpath", .json_path = "data.tags", .op = "min_length",
                         .expected = " 3 "},
     kJson, false, "length 2, expected \u2265 3"},
    {"object key count", {.kind = "jsonpath", .json_path = "data.obj", .op = "min_length",
                          .expected = "2"},
     kJson, true, ""},
    {"number has no length", {.kind = "jsonpath", .json_path = "data.id", .op = "min_length",
                              .expected = "1"},
     kJson, false, "value has no length"},
    {"min_length not integer", {.kind = "jsonpath", .json_path = "data.tags", .op = "min_length",
                                .expected = "two"},
     kJson, false, "invalid min_length"},
    {"unknown jsonpath op", {.kind = "jsonpath", .json_path = "data.id", .op = "gt"}, kJson,
     false, "unknown jsonpath op: gt"},
    // kinds
    {"unknown kind", {.kind = "latency", .expected = "5"}, kJson, false,
     "unknown test kind: latency"},
    {"kinds compare exactly", {.kind = "Status", .expected = "200"}, kJson, false,
     "unknown test kind: Status"},
};

// Worked examples from the table: the status " 2XX " is trimmed and lower-cased, so 200 passes,
// and "OK" is reported as "ok". Header names match in any case. A jsonpath value of 5 equals "5.0"
// yet has type integer, not number. min_length counts bytes, so "é" has length 2. A missing path
// passes not_exists and has type null, but fails matches as not a string.
TEST(AssertionRunner, EveryKindAndOperator) {
  for (const Case& c : kCases) {
    const Response& r = c.response;
    // Each test runs alone, passed as a one-element list together with the response's status,
    // headers, body and duration.
    auto results = assertions::Run({c.test}, r.status, r.headers, r.body, r.duration_ms);
    // The size check is fatal, so the lines below never index an empty result list.
    ASSERT_EQ(results.size(), 1u) << c.name;
    EXPECT_EQ(results[0].pass, c.pass) << c.name;
    EXPECT_EQ(results[0].message, c.message) << c.name;
    // The kind comes back exactly as written, including unknown kinds such as latency and Status.
    EXPECT_EQ(results[0].kind, c.test.kind) << c.name;
  }
}

// An explicit name is kept; otherwise the name is generated from the kind: Status, Max with ms,
// Header with name, op and value, and Body with op and value. Jsonpath names join path, op and
// expected with single spaces, so an empty op or value leaves trailing spaces. An unknown kind is
// named by the kind itself.
TEST(AssertionRunner, KeepsOrderIdsAndGeneratesNames) {
  std::vector<Check> tests = {
      {.id = "t1", .name = "Created", .kind = "status", .expected = "201"},
      {.kind = "status", .expected = "2xx"},
      {.kind = "max_duration", .expected = "300"},
      {.kind = "header", .json_path = "X-Trace", .op = "equals", .expected = "a"},
      {.kind = "jsonpath", .json_path = "data.id", .op = "exists"},
      {.kind = "jsonpath", .json_path = "data.id"},
      {.kind = "body", .op = "contains", .expected = "x"},
      {.kind = "latency"},
  };
  // Run returns one result per test, in input order, including the unknown kind at the end.
  auto results = assertions::Run(tests, kJson.status, kJson.headers, kJson.body, kJson.duration_ms);
  std::vector<std::string> names;
  for (const auto& r : results) names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Created", "Status 2xx", "Max 300ms",
                                             "Header X-Trace equals a", "data.id exists ",
                                             "data.id  ", "Body contains x", "latency"}));
  EXPECT_EQ(results[0].id, "t1");
  // A test without an id yields an empty id rather than a generated one.
  EXPECT_EQ(results[1].id, "");
}

// In the expected text, keys come in alphabetical order; an empty id or message is left out, while
// pass appears even when false.
TEST(AssertionRunner, ResultsRoundTripThroughTheirJsonForm) {
  std::vector<TestResultDTO> results = {{.id = "a", .name = "Status 200", .kind = "status",
                                         .pass = true},
                                        {.name = "n", .kind = "body", .message = "why"}};
  Json json = results;
  EXPECT_EQ(json.dump(),
            R"([{"id":"a","kind":"status","name":"Status 200","pass":true},)"
            R"({"kind":"body","message":"why","name":"n","pass":false}])");
  // Reading the JSON back gives results equal to the originals.
  EXPECT_EQ(json.get<std::vector<TestResultDTO>>(), results);

  // Test definitions use the key jsonPath for json_path, and parsing fills only the fields that
  // are given.
  Check test = Json::parse(R"({"name":"","kind":"header","jsonPath":"X-A","op":"exists"})");
  EXPECT_EQ(test, (Check{.kind = "header", .json_path = "X-A", .op = "exists"}));
  // Written back out, the empty name stays while the unset id and expected are left out.
  EXPECT_EQ(Json(test).dump(), R"({"jsonPath":"X-A","kind":"header","name":"","op":"exists"})");
}

}  // namespace
}  // namespace norvale
