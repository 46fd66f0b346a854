/*
 * Evaluates endpoint tests against one HTTP response. Run parses the body as JSON once. Evaluate
 * then dispatches each test by kind to a Check function that returns an Outcome, and the outcome
 * becomes a TestResult named by the test or by GeneratedName. Regex checks compile their pattern
 * anew for each test through Compile, so a bad pattern becomes a failure message. The file also
 * holds the JSON conversions for Test and TestResult.
 */
#include "assertions/runner.hpp"

#include <fmt/core.h>
#include <re2/re2.h>

#include <charconv>
#include <cmath>
#include <memory>
#include <optional>

#include "core/captures.hpp"
#include "core/json_path.hpp"
#include "core/json_value.hpp"
#include "util/json.hpp"
#include "util/json_fields.hpp"
#include "util/text.hpp"

namespace norvale::assertions {
namespace {

// Pass carries an empty message; a Failure carries the text shown to the user.
struct Outcome {
  bool pass = false;
  std::string message;
};

Outcome Pass() { return {true, ""}; }
Outcome Failure(std::string message) { return {false, std::move(message)}; }

// The compiled pattern, or the compiler's complaint. User patterns are
// routinely half-typed, so RE2 must not log them.
struct Compiled {
  // re is set even for an invalid pattern, so callers check error before using it.
  std::unique_ptr<RE2> re;
  std::string error;
};

Compiled Compile(const std::string& pattern) {
  RE2::Options options;
  options.set_log_errors(false);
  Compiled c;
  c.re = std::make_unique<RE2>(pattern, options);
  if (!c.re->ok()) c.error = "invalid regex: " + c.re->error();
  return c;
}

Outcome CheckStatus(const Test& test, int status) {
  // The expected text is trimmed and lowercased, so " 2XX " reads as "2xx".
  std::string expected = ToLower(TrimSpace(test.expected));
  if (expected.empty()) return Failure("missing expected status");
  // A class pattern covers a hundred codes. For "4xx", low is 400, so 400 to 499 pass and 500
  // fails. "xxx" fails the digit check, and "20x" falls through to the decimal parse.
  if (expected.size() == 3 && expected.ends_with("xx")) {
    char d = expected[0];
    if (d < '0' || d > '9') return Failure("invalid status pattern");
    int low = (d - '0') * 100;
    if (status >= low && status < low + 100) return Pass();
    return Failure(fmt::format("got {}, expected {}", status, expected));
  }
  auto code = ParseDecimalInt(expected);
  if (!code) return Failure("invalid status: " + expected);
  if (status == *code) return Pass();
  return Failure(fmt::format("got {}, expected {}", status, *code));
}

Outcome CheckMaxDuration(const Test& test, int64_t duration_ms) {
  auto limit = ParseDecimalInt(TrimSpace(test.expected));
  if (!limit) return Failure("invalid max_duration: " + test.expected);
  // The limit is inclusive: expected "500" passes a 500 ms response and fails one of 501 ms.
  if (duration_ms <= *limit) return Pass();
  return Failure(fmt::format("took {}ms, expected \u2264 {}ms", duration_ms, *limit));
}

Outcome CheckHeader(const Test& test, const HttpHeaders::Map& headers) {
  if (test.json_path.empty()) return Failure("missing header name");
  // A header present with an empty value counts as missing.
  std::string actual = FirstHeaderValue(headers, test.json_path);
  // An empty op means "exists". Any other op beyond these five fails as unknown and quotes the
  // original op text.
  std::string op = test.op.empty() ? "exists" : test.op;
  if (op == "exists") return actual.empty() ? Failure("header not present") : Pass();
  if (op == "not_exists") return actual.empty() ? Pass() : Failure("header present: " + actual);
  if (op == "equals") {
    // Value comparisons are case-sensitive; only the header-name lookup ignores case.
    if (actual == test.expected) return Pass();
    return Failure(fmt::format("got {}, expected {}", Quote(actual), Quote(test.expected)));
  }
  if (op == "contains") {
    if (actual.find(test.expected) != std::string::npos) return Pass();
    return Failure(fmt::format("{} does not contain {}", Quote(actual), Quote(test.expected)));
  }
  if (op == "matches") {
    Compiled c = Compile(test.expected);
    if (!c.error.empty()) return Failure(c.error);
    // PartialMatch lets the pattern match anywhere in the value; ^ and $ are needed to require a
    // whole-value match.
    if (RE2::PartialMatch(actual, *c.re)) return Pass();
    return Failure(fmt::format("{} does not match /{}/", Quote(actual), test.expected));
  }
  return Failure("unknown header op: " + test.op);
}

Outcome CheckBody(const Test& test, std::string_view body) {
  // Body tests have no default op, so an empty op fails as unknown. "contains" with an empty
  // expected string always passes.
  if (test.op == "contains") {
    if (body.find(test.expected) != std::string_view::npos) return Pass();
    return Failure("body does not contain expected");
  }
  if (test.op == "matches") {
    Compiled c = Compile(test.expected);
    if (!c.error.empty()) return Failure(c.error);
    if (RE2::PartialMatch(re2::StringPiece(body.data(), body.size()), *c.re)) return Pass();
    return Failure("body does not match regex");
  }
  return Failure("unknown body op: " + test.op);
}

// "null" (also for a path not found), "boolean", "integer", "number",
// "string", "array" or "object". A whole number is "integer" only.
std::string TypeName(const Json* value) {
  if (value == nullptr || value->is_null()) return "null";
  if (value->is_boolean()) return "boolean";
  if (value->is_number()) {
    double n = value->get<double>();
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    // A number counts as an integer only when it is finite, whole and within the signed 64-bit
    // range. So 3.0 is "integer", 3.5 is "number", and 1e19 is "number" because it is not below
    // 2^63.
    bool integral = std::isfinite(n) && n >= -kLimit && n < kLimit && n == std::trunc(n);
    return integral ? "integer" : "number";
  }
  if (value->is_string()) return "string";
  if (value->is_array()) return "array";
  return "object";
}

// Bytes of a string, elements of an array, keys of an object.
std::optional<int64_t> Length(const Json* value) {
  if (value == nullptr) return std::nullopt;
  // Length is counted in bytes, so a UTF-8 "é" has length 2.
  if (value->is_string()) return static_cast<int64_t>(value->get_ref<const std::string&>().size());
  if (value->is_array() || value->is_object()) return static_cast<int64_t>(value->size());
  return std::nullopt;
}

// Locale-independent: the window toolkit may switch the process locale to
// one with a decimal comma.
std::optional<double> ParseFloat(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);  // from_chars takes no '+'
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed, so "1.5x" and "" both give nullopt.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool CompareEquals(const Json& value, std::string_view raw_expected) {
  std::string_view expected = TrimSpace(raw_expected);
  // A null value matches "null" in any letter case, after trimming.
  if (value.is_null()) return ToLower(expected) == "null";
  if (value.is_number()) {
    auto parsed = ParseFloat(expected);
    // Numbers compare as doubles, so expected "1", "1.0", "+1" and "1e0" all equal a JSON 1.
    return parsed && *parsed == value.get<double>();
  }
  // A string value is compared exactly with the trimmed expected text, written without quotes;
  // expected hello matches "hello".
  if (value.is_string()) return value.get_ref<const std::string&>() == expected;
  if (value.is_boolean()) return ToLower(expected) == (value.get<bool>() ? "true" : "false");
  // Arrays and objects compare by their canonical encoding, so key order
  // and number spelling do not matter.
  std::string actual = EncodeCompactJson(value);
  if (auto parsed = ParseGenericJson(expected)) return actual == EncodeCompactJson(*parsed);
  // When the expected text is not valid JSON, it is compared as raw text with the value's compact
  // encoding.
  return actual == expected;
}

Outcome CheckJsonPath(const Test& test, const std::optional<Json>& json) {
  // Without a JSON body, only not_exists can pass. The path is then looked up in a null document.
  if (!json && test.op != "not_exists") return Failure("response body is not JSON");
  static const Json kNoJson;
  const Json* value =
      LookupJsonPath(json ? *json : kNoJson, test.json_path, PathQuotes::kBracketedOnly);
  std::string op = test.op.empty() ? "exists" : test.op;
  if (op == "exists") return value != nullptr ? Pass() : Failure("path not found");
  if (op == "not_exists") {
    if (value == nullptr) return Pass();
    return Failure("path resolved to " + FormatPlainValue(*value));
  }
  if (op == "equals") {
    if (value == nullptr) return Failure("path not found");
    if (CompareEquals(*value, test.expected)) return Pass();
    return Failure(fmt::format("got {}, expected {}", FormatPlainValue(*value), test.expected));
  }
  if (op == "type") {
    std::string actual = TypeName(value);
    // The expected type is lowercased. A missing path reports "null", so the expectation "null"
    // passes for it.
    if (actual == ToLower(test.expected)) return Pass();
    return Failure(fmt::format("type {}, expected {}", actual, test.expected));
  }
  if (op == "matches") {
    // Only string values qualify; numbers are not converted to text.
    if (value == nullptr || !value->is_string()) return Failure("value is not a string");
    Compiled c = Compile(test.expected);
    if (!c.error.empty()) return Failure(c.error);
    const std::string& text = value->get_ref<const std::string&>();
    if (RE2::PartialMatch(text, *c.re)) return Pass();
    return Failure(fmt::format("{} does not match /{}/", Quote(text), test.expected));
  }
  if (op == "min_length") {
    auto min = ParseDecimalInt(TrimSpace(test.expected));
    if (!min) return Failure("invalid min_length");
    auto length = Length(value);
    // Missing paths, numbers, booleans and null all have no length, so they fail here.
    if (!length) return Failure("value has no length");
    if (*length >= *min) return Pass();
    return Failure(fmt::format("length {}, expected \u2265 {}", *length, *min));
  }
  return Failure("unknown jsonpath op: " + test.op);
}

Outcome Evaluate(const Test& test, int status, const HttpHeaders::Map& headers,
                 std::string_view body, const std::optional<Json>& json, int64_t duration_ms) {
  // Kind names are matched exactly and case-sensitively; any other kind fails.
  if (test.kind == "status") return CheckStatus(test, status);
  if (test.kind == "max_duration") return CheckMaxDuration(test, duration_ms);
  if (test.kind == "header") return CheckHeader(test, headers);
  if (test.kind == "jsonpath") return CheckJsonPath(test, json);
  if (test.kind == "body") return CheckBody(test, body);
  return Failure("unknown test kind: " + test.kind);
}

}  // namespace

// Joins the fields with spaces, so empty fields leave extra spaces. A header test with name
// "X-Id", op "exists" and empty expected gives "Header X-Id exists " with a trailing space. An
// unknown kind returns the kind itself.
std::string GeneratedName(const Test& test) {
  if (test.kind == "body") return "Body " + test.op + " " + test.expected;
  if (test.kind == "header") {
    return "Header " + test.json_path + " " + test.op + " " + test.expected;
  }
  if (test.kind == "status") return "Status " + test.expected;
  if (test.kind == "jsonpath") return test.json_path + " " + test.op + " " + test.expected;
  if (test.kind == "max_duration") return "Max " + test.expected + "ms";
  return test.kind;
}

std::vector<TestResult> Run(const std::vector<Test>& tests, int status,
                            const HttpHeaders::Map& headers, std::string_view body,
                            int64_t duration_ms) {
  std::optional<Json> json = ParseResponseJson(body);  // parsed once for all tests
  std::vector<TestResult> results;
  results.reserve(tests.size());
  for (const Test& test : tests) {
    Outcome outcome = Evaluate(test, status, headers, body, json, duration_ms);
    // A test with an empty name gets a generated name in its result only; the test itself is left
    // unchanged.
    results.push_back(TestResult{test.id, test.name.empty() ? GeneratedName(test) : test.name,
                                 test.kind, outcome.pass, std::move(outcome.message)});
  }
  return results;
}

namespace {
// A file-local helper for the serializers below; empty strings are left out.
void PutIfSet(Json& json, const char* key, const std::string& value) {
  if (!value.empty()) json[key] = value;
}
}  // namespace

void to_json(Json& json, const Test& value) {
  json = Json::object();
  PutIfSet(json, "id", value.id);
  // name is written even when empty, unlike id.
  json["name"] = value.name;
  json["kind"] = value.kind;
  PutIfSet(json, "jsonPath", value.json_path);
  PutIfSet(json, "op", value.op);
  PutIfSet(json, "expected", value.expected);
}

void from_json(const Json& json, Test& value) {
  ReadField(json, "id", value.id);
  ReadField(json, "name", value.name);
  ReadField(json, "kind", value.kind);
  ReadField(json, "jsonPath", value.json_path);
  ReadField(json, "op", value.op);
  ReadField(json, "expected", value.expected);
}

void to_json(Json& json, const TestResult& value) {
  json = Json::object();
  PutIfSet(json, "id", value.id);
  json["name"] = value.name;
  json["kind"] = value.kind;
  json["pass"] = value.pass;
  PutIfSet(json, "message", value.message);
}

void from_json(const Json& json, TestResult& value) {
  ReadField(json, "id", value.id);
  ReadField(json, "name", value.name);
  ReadField(json, "kind", value.kind);
  auto pass = json.find("pass");
  // pass is true only for a JSON boolean true; a string "true" or a missing key reads as false.
  value.pass = pass != json.end() && pass->is_boolean() && pass->get<bool>();
  ReadField(json, "message", value.message);
}

}  // namespace norvale::assertions
