/*
 * Tests ParseHAR, which reads HAR text into HAREntry records, and ReadHAR, which does the same
 * from a stream. A browser recording and hand-made files from the test data folder check the
 * fields taken from each entry and error messages that give the JSON path of a bad member. Further
 * cases check that string and stream reading agree, that very deep nesting is handled, and that
 * peak memory stays low on a large file.
 */
#include "curl_har/har.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <sstream>

#include "support/temp_dir.hpp"

namespace norvale::curl_har {
namespace {

std::string TestData(const std::string& name) {
  return testing::ReadFile(std::string(NORVALE_TEST_DATA) + "/testdata/" + name);
}

// Recorded by record_har.cjs: Chromium calling the fixture app.
TEST(ParseHARTest, ReadsAChromiumRecording) {
  auto entries = ParseHAR(TestData("chromium_fixture.har"));
  ASSERT_TRUE(entries) << entries.error().message;
  ASSERT_EQ(entries->size(), 7u);
  std::vector<std::string> lines;
  // Method plus path gives the request line without host or query.
  for (const HAREntry& e : *entries) lines.push_back(e.method + " " + e.path);
  EXPECT_EQ(lines, (std::vector<std::string>{"GET /api/health", "POST /api/auth/login",
                                             "GET /api/users", "POST /api/users", "POST /api/posts",
                                             "DELETE /api/users/1", "GET /api/errors/boom"}));

  const HAREntry& health = (*entries)[0];
  EXPECT_EQ(health.url, "http://127.0.0.1:8765/api/health?probe=1");
  // base_url is scheme and authority only; path and query are split off the URL.
  EXPECT_EQ(health.base_url, "http://127.0.0.1:8765");
  EXPECT_EQ(health.query, (std::map<std::string, std::string>{{"probe", "1"}}));
  EXPECT_EQ(health.headers.at("Host"), "127.0.0.1:8765");
  EXPECT_TRUE(health.headers.contains("User-Agent"));
  EXPECT_EQ(health.status, 200);
  // size comes from response.content.size; the 204 entry below reads -1.
  EXPECT_EQ(health.size, 15);
  EXPECT_EQ(health.started_at, "2026-12-15T22:21:47.752Z");
  EXPECT_EQ(health.body, "");

  EXPECT_EQ((*entries)[1].body, R"({"email":"demo@example.test","password":"fixture-password"})");
  EXPECT_EQ((*entries)[1].headers.at("Content-Type"), "application/json");
  // Repeated parameters: the later one wins.
  EXPECT_EQ((*entries)[2].query,
            (std::map<std::string, std::string>{{"page", "2"}, {"sort", "email"}}));
  EXPECT_TRUE((*entries)[2].headers.at("Authorization").starts_with("Bearer "));
  EXPECT_EQ((*entries)[3].body,
            "{\"name\":\"Zo\xc3\xab O'Neil\",\"email\":\"zoe@example.test\",\"note\":\"a\\nb $HOME "
            "`id`\"}");
  EXPECT_EQ((*entries)[3].status, 422);
  EXPECT_TRUE((*entries)[4].body.starts_with("------WebKitFormBoundary"));
  EXPECT_TRUE(
      (*entries)[4].headers.at("Content-Type").starts_with("multipart/form-data; boundary="));
  EXPECT_EQ((*entries)[5].status, 204);
  EXPECT_EQ((*entries)[5].size, -1);
  EXPECT_EQ((*entries)[6].status, 500);
}

TEST(ParseHARTest, MissingMembersReadAsEmpty) {
  auto entries = ParseHAR(TestData("missing_members.har"));
  ASSERT_TRUE(entries) << entries.error().message;
  // Absent members are left out of the Json form, so each object lists only what its file held.
  // Header names differing only in case stay apart, and of two query values for "x" the later is
  // kept. URLs without a usable scheme or host get no baseURL or path.
  Json want = Json::parse(R"([
    {"method":"GET","url":"https://example.com","status":301,"startedAt":"2026-12-01T10:00:00.000+01:00",
     "headers":{"Host":"example.com","X-Twice":"second","x-twice":"other case"}},
    {"method":"POST","url":"http://127.0.0.1:8000/api/items?x=1&x=2","baseURL":"http://127.0.0.1:8000",
     "path":"/api/items","query":{"x":"2","empty":""},"status":201},
    {"method":"PUT","url":"://no-scheme/path","body":"{\"a\":1}"},
    {"method":"GET","url":"http:///no-host/x","size":12},
    {"method":"","url":""}
  ])");
  EXPECT_EQ(Json(*entries), want) << Json(*entries).dump();
}

TEST(ParseHARTest, RejectsWhatIsNoHAR) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  // Type errors give the path to the bad member and what was found there. Syntax errors, trailing
  // text and invalid UTF-8 give a message with a position, so those rows only check its prefix.
  const Case cases[] = {
      {"empty", "", "empty HAR"},
      {"blank", " \n\t", "empty HAR"},
      {"an array", "[1, 2]", "invalid HAR JSON: expected an object, got an array"},
      {"a string", "\"log\"", "invalid HAR JSON: expected an object, got a string"},
      {"other JSON", TestData("not_har.json"), "invalid HAR JSON: missing log.entries"},
      {"null entries", R"({"log":{"entries":null}})", "invalid HAR JSON: missing log.entries"},
      {"log of the wrong type", R"({"log":[]})",
       "invalid HAR JSON: log: expected an object, got an array"},
      {"status as text", TestData("wrong_types.har"),
       "invalid HAR JSON: log.entries[0].response.status: expected an integer, got a string"},
      {"fractional size", R"({"log":{"entries":[{"response":{"content":{"size":1.5}}}]}})",
       "invalid HAR JSON: log.entries[0].response.content.size: expected an integer, got a number"},
      {"entry of the wrong type", R"({"log":{"entries":[{}, 7]}})",
       "invalid HAR JSON: log.entries[1]: expected an object, got a number"},
      {"headers as an object", R"({"log":{"entries":[{"request":{"headers":{}}}]}})",
       "invalid HAR JSON: log.entries[0].request.headers: expected an array, got an object"},
      {"header value as a number",
       R"({"log":{"entries":[{"request":{"headers":[{"name":"a","value":"b"},{"name":"c","value":1}]}}]}})",
       "invalid HAR JSON: log.entries[0].request.headers[1].value: expected a string, got a "
       "number"},
      {"trailing garbage", R"({"log":{"entries":[]}} x)", ""},
      {"truncated", TestData("truncated.har"), ""},
      {"invalid UTF-8", "{\"log\":{\"entries\":[{\"request\":{\"url\":\"\xff\"}}]}}", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = ParseHAR(c.text);
    ASSERT_FALSE(parsed);
    if (c.error.empty()) {
      EXPECT_TRUE(parsed.error().message.starts_with("invalid HAR JSON: parse error at line "))
          << parsed.error().message;
    } else {
      EXPECT_EQ(parsed.error().message, c.error);
    }
  }
  // An empty entries array is valid and gives an empty list, not an error.
  EXPECT_TRUE(ParseHAR(R"({"log":{"entries":[]}})").value().empty());
}

TEST(ParseHARTest, StreamReadsTheSameEntries) {
  std::string text = TestData("missing_members.har");
  std::istringstream in(text);
  // On the same text the stream reader must give the same entries as ParseHAR.
  auto streamed = ReadHAR(in);
  ASSERT_TRUE(streamed) << streamed.error().message;
  EXPECT_EQ(*streamed, ParseHAR(text).value());
  std::istringstream blank("  \n");
  EXPECT_EQ(ReadHAR(blank).error().message, "empty HAR");
}

// Whatever the text, reading it from a string and from a stream gives the
// same entries or the same error. A vertical tab before the document (found
// by fuzzing) was skipped by the stream reader only, so one accepted the
// file and the other refused it.
TEST(ParseHARTest, StringAndStreamAgree) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  const std::string doc = R"({"log":{"entries":[{"request":{"method":"GET","url":"h9"}}]}})";
  // Only JSON's four white-space characters may come before the document. A vertical tab or form
  // feed is a syntax error for both readers, while a UTF-8 byte order mark is skipped, even after
  // blanks.
  const Case cases[] = {
      {"vertical tab first", "\v" + doc + "\n", false},
      {"form feed first", "\f" + doc, false},
      {"only a vertical tab", "\v", false},
      {"JSON white space first", " \t\r\n" + doc, true},
      {"byte order mark", "\xEF\xBB\xBF" + doc, true},
      {"byte order mark after blanks", "  \xEF\xBB\xBF" + doc, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = ParseHAR(c.text);
    std::istringstream in(c.text);
    auto streamed = ReadHAR(in);
    ASSERT_EQ(parsed.has_value(), c.ok) << (parsed ? "" : parsed.error().message);
    ASSERT_EQ(streamed.has_value(), c.ok) << (streamed ? "" : streamed.error().message);
    if (c.ok) {
      EXPECT_EQ(*parsed, *streamed);
      ASSERT_EQ(parsed->size(), 1u);
      EXPECT_EQ((*parsed)[0].url, "h9");
    } else {
      EXPECT_TRUE(parsed.error().message.starts_with("invalid HAR JSON: parse error at line "))
          << parsed.error().message;
      // The stream reader must fail with the very same message, position included.
      EXPECT_EQ(parsed.error().message, streamed.error().message);
    }
  }
}

TEST(ParseHARTest, DeepNestingIsNoCrash) {
  // 200000 nested arrays sit under a member the reader does not use. The text is valid JSON, so
  // ParseHAR must get through it without exhausting the stack and return the empty entry list.
  std::string deep =
      R"({"log":{"entries":[],"x":)" + std::string(200000, '[') + std::string(200000, ']') + "}}";
  auto parsed = ParseHAR(deep);
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_TRUE(parsed->empty());
}

long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // ru_maxrss is the process's peak resident size, in kilobytes on Linux. Because it is a
  // high-water mark, a difference shows only growth beyond the earlier peak.
  return usage.ru_maxrss;
}

// A 100 MB recording whose bulk is response bodies, as real ones are: the
// reader keeps the requests and drops the bodies, so reading it adds little
// to the memory the text itself takes.
TEST(ParseHARTest, LargeFileInBoundedMemory) {
  const std::string body(4000, 'x');
  std::string text = R"({"log":{"version":"1.2","entries":[)";
  // Reserving the full size up front keeps the string from reallocating as it grows. A
  // reallocation would copy the buffer and raise the peak before the measurement, hiding the
  // parser's own growth below it.
  text.reserve(101 * 1024 * 1024);
  int count = 0;
  // Entries are appended until the text reaches 100 MiB, and count tracks them so the size and the
  // last path can be checked.
  while (text.size() < 100u * 1024 * 1024) {
    if (count) text += ',';
    text +=
        R"({"startedDateTime":"2026-12-15T10:00:00Z","request":{"method":"GET","url":"http://h/api/items/)" +
        std::to_string(count) +
        R"(","headers":[{"name":"Accept","value":"application/json"}],"queryString":[]},"response":{"status":200,"content":{"size":4000,"text":")" +
        body + R"("}}})";
    ++count;
  }
  text += "]}}";
  long before = PeakRssKb();
  auto entries = ParseHAR(text);
  // The growth is converted from kilobytes to whole megabytes, rounding down.
  long grown_mb = (PeakRssKb() - before) / 1024;
  ASSERT_TRUE(entries) << entries.error().message;
  EXPECT_EQ(entries->size(), static_cast<size_t>(count));
  EXPECT_EQ(entries->back().path, "/api/items/" + std::to_string(count - 1));
  // The kept entries are ~25000 small records; the file is 100 MB.
  EXPECT_LT(grown_mb, 40) << "reading a 100 MB HAR grew the peak by " << grown_mb << " MB";
}

}  // namespace
}  // namespace norvale::curl_har
