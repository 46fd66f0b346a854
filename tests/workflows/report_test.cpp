// Raw row texts, terminal lines and the JUnit report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "support/temp_dir.hpp"
#include "workflows/raw_json.hpp"
#include "workflows/report.hpp"
#include "workflows/service.hpp"

namespace norvale::workflows {
namespace {

using ::testing::ElementsAre;

// RawArrayElements returns each element's own text, with surrounding blanks trimmed and nothing
// reparsed, so number spelling, key order and oversized integers stay as written.
TEST(RawJsonTest, SplitsArraysIntoTheirOwnTexts) {
  // Brackets and escaped quotes inside strings must not end an element, as the brackets in strings
  // case shows.
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> elements;
  } cases[] = {
      {"empty", " [ ] ", {}},
      {"scalars", "[1,-2.50e3,true,null]", {"1", "-2.50e3", "true", "null"}},
      {"blanks trimmed", "[ {\"a\" : 1} ,\n\t\"x\" ]", {"{\"a\" : 1}", "\"x\""}},
      {"brackets in strings",
       R"([{"s":"]},[\"{"},["]",[]]])",
       {R"({"s":"]},[\"{"})", R"(["]",[]])"}},
      {"byte-order mark", "\xEF\xBB\xBF[2]", {"2"}},
      {"big integer", "[123456789012345678901234567890]", {"123456789012345678901234567890"}},
  };
  for (const Case& c : cases) {
    auto elements = RawArrayElements(c.text);
    ASSERT_TRUE(elements.has_value()) << c.name << ": " << elements.error().message;
    EXPECT_EQ(std::vector<std::string>(elements->begin(), elements->end()), c.elements) << c.name;
  }
  // An object is refused outright; a truncated array reports a parse error.
  EXPECT_EQ(RawArrayElements("{}").error().message, "not a JSON array");
  EXPECT_NE(RawArrayElements("[1,").error().message.find("parse error"), std::string::npos);
}

// RawObjectMember matches members by their decoded key and returns the value's raw text.
TEST(RawJsonTest, FindsObjectMembers) {
  const std::string text = R"({"a": [1, 2] , "b\u0022": {"x":"}"}, "a": "last"})";
  // For a duplicated key the last value wins: "last", not the array.
  EXPECT_EQ(RawObjectMember(text, "a"), "\"last\"");
  EXPECT_EQ(RawObjectMember(text, "b\""), R"({"x":"}"})");
  // A missing key, or text that is not an object, gives an empty optional.
  EXPECT_FALSE(RawObjectMember(text, "c").has_value());
  EXPECT_FALSE(RawObjectMember("[1]", "a").has_value());
}

// Each {name} or optional {name?} becomes {{name}}. A path with nothing to rewrite, already
// written with double braces, or whose braces do not hold a plain name gives an empty string.
TEST(RouteParamsTest, BecomeVariableReferences) {
  struct Case {
    std::string path;
    std::string want;
  } cases[] = {
      {"/api/users", ""},
      {"/api/users/{user}", "/api/users/{{user}}"},
      {"/posts/{post}/comments/{comment?}", "/posts/{{post}}/comments/{{comment}}"},
      {"/already/{{id}}", ""},
      {"/odd/{a b}/{}", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(RouteParamsAsVariables(c.path), c.want) << c.path;
}

// One run with each kind of item: a pass, a failed test, a transport error with no status, and a
// skipped missing endpoint. The counts are set by hand, not taken from items.
CollectionRunDTO SampleRun() {
  return {
      .collection_id = "c1",
      .started_at = 1772359200,
      .duration_ms = 1500,
      .pass_count = 1,
      .fail_count = 2,
      .skip_count = 1,
      .items = {
          {.method = "POST", .path = "/api/login", .status = 200, .duration_ms = 12, .pass = true},
          {.method = "GET",
           .path = "/api/users/{id}",
           .status = 200,
           .duration_ms = 3,
           .test_results = {{.name = "Body <ok>",
                             .kind = "jsonpath",
                             .pass = false,
                             .message = "expected \"a\" & got 'b'\x01"},
                            {.name = "Status", .kind = "status", .pass = true}}},
          {.method = "PUT", .path = "/api/users/{id}", .error = "connection refused"},
          {.endpoint_id = "p#9", .skipped = true, .error = "endpoint not found"},
      }};
}

TEST(ReportTest, OneLinePerResultAndASummary) {
  CollectionRunDTO run = SampleRun();
  std::vector<std::string> lines;
  // A sent item prints PASS or FAIL, method, path, status and duration. A failure adds the failed
  // test's name and message, or the error; a skipped item prints its endpoint id and reason.
  for (const auto& item : run.items) lines.push_back(StepLine(item));
  EXPECT_THAT(
      lines,
      ElementsAre("PASS POST /api/login 200 12 ms",
                  "FAIL GET /api/users/{id} 200 3 ms: Body <ok>: expected \"a\" & got 'b'\x01",
                  "FAIL PUT /api/users/{id} 0 0 ms: connection refused",
                  "SKIP p#9: endpoint not found"));
  // A failing status with no tests and no error is explained as status N.
  EXPECT_EQ(StepLine({.method = "GET", .path = "/x", .status = 404}),
            "FAIL GET /x 404 0 ms: status 404");
  // Requests are passes plus failures, 1 + 2 = 3; skipped steps are not counted as requests.
  EXPECT_EQ(SummaryLine(run), "3 requests, 1 passed, 2 failed, 1 skipped in 1500 ms");
  run.cancelled = true;
  // A cancelled run gets a trailing ", cancelled".
  EXPECT_EQ(SummaryLine(run), "3 requests, 1 passed, 2 failed, 1 skipped in 1500 ms, cancelled");
}

// The report is read back by Python's XML parser, as a CI system would.
TEST(ReportTest, JUnitReportParsesAsXml) {
  norvale::testing::TempDir dir;
  const std::string path = dir / "report.xml";
  // The suite name holds & and quotes, which must be escaped for the file to parse.
  norvale::testing::WriteFile(path, JUnitReport("Smoke & \"Test\"", SampleRun()));
  const std::string script = dir / "check.py";
  // The script prints the root tag and the suite's name and counts, then for each case its name,
  // its time in seconds and its child elements with their messages.
  norvale::testing::WriteFile(script, R"(import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
suite = root.find('testsuite')
cases = suite.findall('testcase')
print(root.tag, suite.get('name'), suite.get('tests'), suite.get('failures'), suite.get('skipped'))
for c in cases:
    kids = [k.tag + ':' + (k.get('message') or '') for k in c]
    print(c.get('name'), c.get('time'), '|'.join(kids))
)");
  // A nonzero exit status, such as from a parse error, fails the test and shows the script's
  // output.
  FILE* pipe = ::popen(("python3 " + script + " " + path).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ASSERT_EQ(::pclose(pipe), 0) << out;
  // Four cases, two failures, one skipped. 12 ms becomes 0.012. After parsing, the control
  // character is gone from the message.
  EXPECT_EQ(out,
            "testsuites Smoke & \"Test\" 4 2 1\n"
            "POST /api/login 0.012 \n"
            "GET /api/users/{id} 0.003 failure:Body <ok>: expected \"a\" & got 'b'\n"
            "PUT /api/users/{id} 0.000 failure:connection refused\n"
            "p#9 0.000 skipped:endpoint not found\n");
}

}  // namespace
}  // namespace norvale::workflows
