/*
 * Tests the example-value generator and its seeding. A table pairs field names and types with a
 * predicate, and each predicate must hold for 20 draws from one FakeData seeded with 0. Further
 * tests check that one seed gives one sequence, that integer ranges are inclusive, that '#' digit
 * templates are filled, and that RegenerateValue reseeds before drawing. They also check that the
 * driver's BodyValueGen gives varied tokens and that a SharedFaker used by four threads still
 * yields well-formed emails.
 */
#include "drivers/laravel/examples.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <regex>
#include <set>
#include <thread>

#include "drivers/laravel/driver.hpp"

namespace norvale::laravel {
namespace {

// regex_match needs the whole string to match, so a trailing space fails. A non-string value, such
// as a number, fails before any pattern is compiled.
bool MatchesText(const Json& value, const char* pattern) {
  return value.is_string() && std::regex_match(value.get<std::string>(), std::regex(pattern));
}

// Accepts any JSON number, integer or float, compared as double and inclusive at both ends; for
// example, 0 and 1000 both pass the ratio row.
bool InRange(const Json& value, double lo, double hi) {
  return value.is_number() && value.get<double>() >= lo && value.get<double>() <= hi;
}

// is_number_integer rejects 5.0 and the string "5". So "user_id" and "id" typed "string" must
// still come back as JSON integers.
bool IsInteger(const Json& value, int64_t lo, int64_t hi) {
  return value.is_number_integer() && value.get<int64_t>() >= lo && value.get<int64_t>() <= hi;
}

// A lower-case first.last name at one of three example domains.
constexpr const char* kEmail = R"([a-z]+\.[a-z]+@example\.(com|org|net))";
constexpr const char* kUrl = R"(https://www\.[a-z]+\.[a-z]+/[a-z]+)";
// Years 2000 to 2039, months 01 to 12 and days 01 to 31, with no time part. This keeps the date
// type apart from kDateTime, which is used for published_at.
constexpr const char* kDate = R"(20[0-3]\d-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01]))";
constexpr const char* kDateTime = R"(20[0-3]\d-\d\d-\d\dT\d\d:\d\d:\d\dZ)";
// Lower-case hex with version nibble 4 and a variant nibble of 8, 9, a or b.
constexpr const char* kUuid =
    R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})";
constexpr const char* kOneName = R"([A-Z][a-z]+)";
constexpr const char* kFullName = R"([A-Z][a-z]+ [A-Z][a-z]+)";
constexpr const char* kUserName = R"([a-z]+[0-9]{1,3})";
constexpr const char* kCompany = R"([A-Z][a-z]+ .+)";
constexpr const char* kWord = R"([a-z]+)";
constexpr const char* kSentence = R"([A-Z][a-z]+( [a-z]+)+\.)";

// One table row: the name and type passed to GenerateExample, a predicate on the result, and the
// note printed when the predicate fails.
struct ExampleCase {
  std::string_view name;
  std::string_view type;
  std::function<bool(const Json&)> check;
  const char* what;
};

// The table shows that the type decides before the name. "contact" typed email gets an email, and
// "avatar" typed file gets null. "hotel" gets ten digits because it contains "tel". "misc" with an
// unknown type falls back to the name rules like a string.
TEST(GenerateExampleTest, RuleTable) {
  // The predicate keeps only the pattern pointer. Each pointer is a string literal or a constexpr
  // constant, so it outlives the table.
  auto text = [](const char* pattern) {
    return [pattern](const Json& v) { return MatchesText(v, pattern); };
  };
  const ExampleCase cases[] = {
      // By type first.
      {"homepage", "url", text(kUrl), "url"},
      {"created_at", "date", text(kDate), "date type prints a plain date"},
      {"avatar", "file", [](const Json& v) { return v.is_null(); }, "no example for files"},
      {"ref", "uuid", text(kUuid), "uuid"},
      {"tags", "array", [](const Json& v) { return v == Json::array(); }, "empty array"},
      {"contact", "email", text(kEmail), "email type"},
      {"meta", "object", [](const Json& v) { return v == Json::object(); }, "empty object"},
      {"active", "boolean", [](const Json& v) { return v.is_boolean(); }, "bool"},
      {"user_id", "integer", [](const Json& v) { return IsInteger(v, 1, 9999); }, "id range"},
      {"count", "integer", [](const Json& v) { return IsInteger(v, 0, 100); }, "0..100"},
      {"ratio", "numeric", [](const Json& v) { return InRange(v, 0, 1000); }, "float 0..1000"},
      // Then by name.
      {"email", "string", text(kEmail), "email name"},
      {"Contact_Email", "string", text(kEmail), "email anywhere, any case"},
      {"first_name", "string", text(kOneName), "first name"},
      {"last_name", "string", text(kOneName), "last name"},
      {"username", "string", text(kUserName), "ends with name, has user"},
      {"company_name", "string", text(kCompany), "company, not a person"},
      {"name", "string", text(kFullName), "full name"},
      {"password", "string", [](const Json& v) { return v == "password"; }, "fixed placeholder"},
      {"new_password", "string", [](const Json& v) { return v == "password"; }, "placeholder"},
      {"phone", "string", text(R"(\d{10})"), "ten digits"},
      {"hotel", "string", text(R"(\d{10})"), "hotel counts as tel"},
      {"website", "string", text(kUrl), "url by name"},
      {"slug", "string", text(R"([a-z]+-[a-z]+)"), "two words"},
      {"title", "string", text(kSentence), "sentence"},
      {"description", "string", text(R"([A-Z].*\.)"), "paragraph, before ip"},
      {"user_id", "string", [](const Json& v) { return IsInteger(v, 1, 9999); }, "_id"},
      {"id", "string", [](const Json& v) { return IsInteger(v, 1, 9999); }, "id"},
      {"address", "string", text(R"(\d+ [A-Z][a-z]+ [A-Z][a-z]+)"), "street line"},
      {"city", "string", text(R"([A-Z][a-z]+)"), "city"},
      {"country", "string", text(R"([A-Z][A-Za-z ]+)"), "country"},
      {"state", "string", text(R"([A-Z][A-Za-z ]+)"), "state"},
      {"zip", "string", text(R"(\d{5})"), "postal code"},
      {"lat", "string", [](const Json& v) { return InRange(v, -90, 90); }, "latitude"},
      {"lng", "string", [](const Json& v) { return InRange(v, -180, 180); }, "longitude"},
      {"color", "string", text(R"(#[0-9a-f]{6})"), "hex colour"},
      {"ip", "string", text(R"(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3})"), "ipv4"},
      {"currency", "string", text(R"([A-Z]{3})"), "currency"},
      {"price", "string", [](const Json& v) { return InRange(v, 1, 1000); }, "price"},
      {"code", "string", text(R"([A-Za-z]{6})"), "6 letters"},
      {"api_token", "string", text(R"([A-Za-z]{32})"), "32 letters"},
      {"login", "string", text(kUserName), "user name"},
      {"organization", "string", text(kCompany), "company"},
      {"photo", "string", [](const Json& v) { return v == kPlaceholderImageUrl; }, "image"},
      {"published_at", "string", text(kDateTime), "RFC 3339"},
      {"misc", "string", text(kWord), "word"},
      {"misc", "weird-type", text(kWord), "unknown type goes by name"},
  };
  // One generator serves the whole table, so each row draws from the state left by earlier rows.
  FakeData faker(0);
  for (const ExampleCase& c : cases) {
    // Several draws, so a range or format fault shows whatever the seed.
    for (int i = 0; i < 20; ++i) {
      Json value = GenerateExample(faker, c.name, c.type, {});
      // ASSERT stops at the first bad draw and prints the name, type, note and dumped value.
      ASSERT_TRUE(c.check(value)) << c.name << " (" << c.type << "): " << c.what << ", got "
                                  << value.dump();
    }
  }
}

// draw runs five generations in a fixed order on a fresh FakeData. Equal results for seed 0 twice
// show that the whole sequence is reproducible. A different result for seed 42 only needs one of
// the five values to differ.
TEST(FakeDataTest, SameSeedSameSequence) {
  auto draw = [](uint64_t seed) {
    FakeData faker(seed);
    std::vector<std::string> out;
    for (std::string_view name : {"email", "name", "city", "published_at", "ref"}) {
      // "ref" is given the uuid type so the sequence also covers a type rule; the other four names
      // go by the name rules under "string".
      out.push_back(GenerateExample(faker, name, name == "ref" ? "uuid" : "string", {}).dump());
    }
    return out;
  };
  EXPECT_EQ(draw(0), draw(0));
  EXPECT_NE(draw(0), draw(42));
}

TEST(FakeDataTest, RangesAreInclusiveAndCovered) {
  FakeData faker(7);
  std::set<int64_t> seen;
  for (int i = 0; i < 2000; ++i) {
    // 2000 draws from 0..9 must stay within the bounds and hit all ten values, so both ends are
    // reachable.
    int64_t v = faker.IntRange(0, 9);
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 9);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 10u);
  // A single-value range returns that value.
  EXPECT_EQ(faker.IntRange(5, 5), 5);
  // Each '#' becomes a digit and the other characters are kept: "+1 ###-##" gives, for example,
  // "+1 482-07".
  EXPECT_TRUE(std::regex_match(faker.Digits("+1 ###-##"), std::regex(R"(\+1 \d{3}-\d{2})")));
}

TEST(RegenerateValueTest, ReseedsBeforeEveryValue) {
  SharedFaker faker(0);
  // The same seed gives the same value, whatever was drawn before.
  Json a = RegenerateValue(faker, 123, "email", "string", {});
  (void)GenerateExample(faker, "city", "string", {});
  // The draw for "city" in between does not change the result, so RegenerateValue starts from seed
  // 123 each time rather than continuing the shared sequence.
  Json b = RegenerateValue(faker, 123, "email", "string", {});
  EXPECT_EQ(a, b);
  // Different clock readings give different values.
  std::set<std::string> seen;
  // The seeds are 1000003, 2000006, … 20000060, and all 20 tokens must differ.
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    seen.insert(RegenerateValue(faker, seed * 1000003, "token", "string", {}).get<std::string>());
  }
  EXPECT_EQ(seen.size(), 20u);
}

// The capability's GenerateValue takes no seed. Five api_token values must give at least two
// distinct tokens, and a file field gives null even with a non-empty last argument.
TEST(RegenerateValueTest, DriverDrawsFreshValuesFromTheClock) {
  Driver driver;
  const BodyValueGen* gen = AsCapability<BodyValueGen>(driver);
  ASSERT_NE(gen, nullptr);
  std::set<std::string> tokens;
  for (int i = 0; i < 5; ++i) {
    Json value = gen->GenerateValue("api_token", "string", {});
    ASSERT_TRUE(MatchesText(value, "[A-Za-z]{32}")) << value.dump();
    tokens.insert(value.get<std::string>());
  }
  EXPECT_GT(tokens.size(), 1u);
  EXPECT_EQ(gen->GenerateValue("avatar", "file", {"image"}), nullptr);
}

// Even threads continue the shared sequence, and odd threads reseed it on every draw. Any mix of
// the two on one SharedFaker must still produce a matching email for each of the 2000 draws.
TEST(SharedFakerTest, ConcurrentDrawsStayWellFormed) {
  SharedFaker faker(0);
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t) {
    // faker and bad are captured by reference; t is captured by value so each thread keeps its own
    // index.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        Json v = (t % 2 == 0)
                     ? GenerateExample(faker, "email", "string", {})
                     : RegenerateValue(faker, static_cast<uint64_t>(i), "email", "string", {});
        // bad is atomic because all four threads may increment it at once.
        if (!MatchesText(v, kEmail)) ++bad;
      }
    });
  }
  // All threads are joined before bad is read, so every draw has been counted.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace norvale::laravel
