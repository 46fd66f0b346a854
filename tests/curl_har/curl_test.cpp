/*
 * Tests the curl side of import and export. ParseCurl turns a command line into a CurlImport, and
 * TokenizeShell splits such a line into words. ShellQuote and FormatCurl go the other way, and
 * CurlImport converts to and from Json. The bulk parsing cases come from a data file and are
 * compared as Json, while the rule tables are written inline.
 */
#include "curl_har/curl.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.hpp"

namespace norvale::curl_har {
namespace {

struct CommandCase {
  std::string name;
  std::string command;
  std::string expect;
};

// Reads testdata/curl_commands.txt: "### name", the command, "--- expect",
// the expected JSON.
std::vector<CommandCase> LoadCommandCases() {
  // If the file cannot be opened, no cases are read, and the size check in the test then fails.
  std::ifstream in(std::string(NORVALE_TEST_DATA) + "/testdata/curl_commands.txt");
  std::vector<CommandCase> cases;
  std::string line;
  bool in_expect = false;
  while (std::getline(in, line)) {
    if (line.starts_with("### ")) {
      cases.push_back({line.substr(4), "", ""});
      in_expect = false;
    } else if (cases.empty()) {
      continue;
    } else if (line == "--- expect") {
      in_expect = true;
    } else if (in_expect) {
      // Both parts keep their line breaks, so a command split with trailing backslashes reaches
      // ParseCurl as written.
      cases.back().expect += line + "\n";
    } else {
      cases.back().command += line + "\n";
    }
  }
  return cases;
}

TEST(ParseCurlTest, ReadsRealCommandLines) {
  std::vector<CommandCase> cases = LoadCommandCases();
  // The lower bound catches a moved or truncated data file, which would otherwise pass with few or
  // no cases.
  ASSERT_GE(cases.size(), 20u);
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<CurlImport> parsed = ParseCurl(c.command);
    ASSERT_TRUE(parsed.has_value());
    Json want = Json::parse(c.expect);
    // Comparing parsed Json ignores key order and layout in the expected text, and the dump shows
    // what the parser produced.
    EXPECT_EQ(Json(*parsed), want) << "got " << Json(*parsed).dump();
  }
}

TEST(ParseCurlTest, EmptyCommandsGiveNothing) {
  // Blank text and a lone continuation split into no words, so there is no command at all.
  for (std::string_view command : {"", "   \n\t", "\\\n"}) {
    EXPECT_FALSE(ParseCurl(command).has_value()) << command;
  }
  // Just the program name: a request without a URL.
  std::optional<CurlImport> bare = ParseCurl("curl");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->method, "GET");
  EXPECT_EQ(bare->url, "");
}

TEST(ParseCurlTest, FollowsTheBasicOptionRules) {
  struct Case {
    const char* name;
    const char* command;
    const char* method;
    const char* url;
    const char* body;
  };
  // Methods are upper-cased. Only the first positional word is the URL, but --url overrides it. A
  // trailing option without a value is ignored. An unknown option consumes the next word unless
  // that word starts with "-". -d switches to POST unless -X names a method, wherever -X stands.
  const Case cases[] = {
      {"lower-case method value", "curl -X post http://h/x", "POST", "http://h/x", ""},
      {"any case program name", "CURL http://h/x", "GET", "http://h/x", ""},
      {"later positionals ignored", "curl http://h/a http://h/b", "GET", "http://h/a", ""},
      {"--url replaces an earlier URL", "curl http://h/a --url http://h/b", "GET", "http://h/b",
       ""},
      {"option value missing at the end", "curl http://h/x -X", "GET", "http://h/x", ""},
      {"unknown option takes a value", "curl --frobnicate v http://h/x", "GET", "http://h/x", ""},
      {"unknown option before an option", "curl --frobnicate -X PUT http://h/x", "PUT",
       "http://h/x", ""},
      {"repeated -d joined with &", "curl http://h/x -d x=1 -d y=2", "POST", "http://h/x",
       "x=1&y=2"},
      {"line continuation", "curl \\\n  -X DELETE \\\n  http://h/x", "DELETE", "http://h/x", ""},
      {"continuation with CR LF", "curl \\\r\n  -X DELETE \\\r\n  http://h/x", "DELETE",
       "http://h/x", ""},
      {"-X after data keeps the given method", "curl -d a http://h/x -X PUT", "PUT", "http://h/x",
       "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<CurlImport> parsed = ParseCurl(c.command);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->method, c.method);
    EXPECT_EQ(parsed->url, c.url);
    EXPECT_EQ(parsed->body, c.body);
  }
}

TEST(TokenizeShellTest, SplitsLikeAPosixShell) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> words;
  };
  // Unclosed quotes end the word at the end of the text instead of failing. In "ansi-c NUL ends
  // the text", the \0 inside $'…' drops "cd", but "ef" after the closing quote still joins the
  // word, giving "abef".
  const Case cases[] = {
      {"blanks of every kind", "a \t b\r\nc", {"a", "b", "c"}},
      {"single quotes are literal", R"('a "b" \n $x')", {R"(a "b" \n $x)"}},
      {"double-quote escapes", R"("a\"b\$c\\d\`e\f")", {"a\"b$c\\d`e\\f"}},
      {"double quotes join a line", "\"a\\\nb\"", {"ab"}},
      {"backslash outside quotes", R"(a\ b \'c)", {"a b", "'c"}},
      {"trailing backslash dropped", "ab\\", {"ab"}},
      {"quotes glue into one word", R"(a'b'"c"d)", {"abcd"}},
      {"empty quotes are words", R"(-d '' "" x)", {"-d", "", "", "x"}},
      {"unclosed single quote", "a 'b c", {"a", "b c"}},
      {"unclosed double quote", "a \"b c", {"a", "b c"}},
      {"ansi-c escapes", R"($'\a\b\e\f\n\r\t\v\\\'\"\?')", {"\a\b\x1b\f\n\r\t\v\\'\"?"}},
      {"ansi-c hex octal unicode control",
       R"($'\x41\x7e\101\0101\u00e9\U0001F600\cA')",
       {"A~A\b1\xc3\xa9\xf0\x9f\x98\x80\x01"}},
      {"ansi-c unknown escapes kept", R"($'\q\x')", {"\\q\\x"}},
      {"ansi-c NUL ends the text", R"($'ab\0cd'ef)", {"abef"}},
      {"ansi-c surrogate replaced", R"($'\ud800')", {"\xef\xbf\xbd"}},
      {"dollar double quote", R"($"a b")", {"a b"}},
      {"dollar alone is literal", "$HOME $", {"$HOME", "$"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TokenizeShell(c.text), c.words) << c.name;
  }
}

TEST(ShellQuoteTest, QuotesEverythingOutsideTheSafeSet) {
  struct Case {
    std::string word;
    std::string quoted;
  };
  // Words made only of safe characters, such as a plain URL, stay bare; anything else is wrapped
  // in single quotes. An embedded quote is written as '\'' because nothing can be escaped inside
  // single quotes, and an empty word becomes '' so it still counts as an argument.
  const Case cases[] = {
      {"", "''"},
      {"http://h:8000/a-b_c.d/@x=1%20,+", "http://h:8000/a-b_c.d/@x=1%20,+"},
      {"http://h/?a=1&b=2", "'http://h/?a=1&b=2'"},
      {"a b", "'a b'"},
      {"it's", "'it'\\''s'"},
      {"$HOME `id` \"x\" \\", "'$HOME `id` \"x\" \\'"},
      {"line\nbreak", "'line\nbreak'"},
      {"Grüße", "'Grüße'"},
      {"~user", "'~user'"},
      {"a*b?[c]{d}!#;|<>()", "'a*b?[c]{d}!#;|<>()'"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShellQuote(c.word), c.quoted) << c.word;
}

TEST(FormatCurlTest, WritesTheRequestTheClientWouldSend) {
  struct Case {
    const char* name;
    std::string method;
    std::string url;
    std::map<std::string, std::string> headers;
    std::string body;
    std::string line;
  };
  // The method is upper-cased and omitted for GET or a blank method, and HEAD is written as
  // --head. Bodies are left out for GET, HEAD, DELETE and OPTIONS, so "ignored" and "x" never
  // appear.
  const Case cases[] = {
      {"GET with a blank in the URL",
       "GET",
       "http://h/a b",
       {},
       "",
       "curl 'http://h/a b' -H 'Accept: application/json'"},
      {"blank method is GET, body left out",
       " ",
       "http://h/x",
       {},
       "ignored",
       "curl http://h/x -H 'Accept: application/json'"},
      {"POST gets the default content type",
       "post",
       "http://h/x?a=1&b=2",
       {},
       "{\"a\":1}",
       "curl -X POST 'http://h/x?a=1&b=2' -H 'Accept: application/json' "
       "-H 'Content-Type: application/json' --data-raw '{\"a\":1}'"},
      {"quote in the body",
       "PUT",
       "http://h/x",
       {{"content-type", "text/plain"}},
       "it's",
       "curl -X PUT http://h/x -H 'Accept: application/json' -H 'Content-Type: text/plain' "
       "--data-raw 'it'\\''s'"},
      {"DELETE and OPTIONS drop the body",
       "DELETE",
       "http://h/x",
       {{"accept", "*/*"}},
       "x",
       "curl -X DELETE http://h/x -H 'Accept: */*'"},
      {"HEAD does not wait for a body",
       "head",
       "http://h/x",
       {},
       "x",
       "curl --head http://h/x -H 'Accept: application/json'"},
      {"Accept-Encoding is the transport's, empty values use ;",
       "GET",
       "http://h/x",
       {{"Accept-Encoding", "br"}, {"x-empty", ""}, {" ", "blank name"}},
       "",
       "curl http://h/x -H 'Accept: application/json' -H 'X-Empty;'"},
      {"a URL that looks like an option",
       "GET",
       "-K/etc/x",
       {},
       "",
       "curl --url -K/etc/x -H 'Accept: application/json'"},
      {"NUL in the body goes through printf",
       "POST",
       "http://h/x",
       {},
       std::string("-a\0%\\", 5),
       "printf '\\055a\\000%%\\\\' | curl -X POST http://h/x -H 'Accept: application/json' "
       "-H 'Content-Type: application/json' --data-binary @-"},
  };
  // "X-Empty;" is curl's form for a header with an empty value, and a blank header name is
  // dropped. A URL starting with "-" follows --url, so curl cannot take it for an option. A body
  // holding NUL cannot travel in an argument, so printf writes it to stdin for --data-binary @-,
  // with % doubled and the leading dash and NUL escaped for printf.
  for (const Case& c : cases) {
    EXPECT_EQ(FormatCurl(c.method, c.url, c.headers, c.body), c.line) << c.name;
  }
}

TEST(CurlImportJsonTest, LeavesOutEmptyOptionalKeys) {
  CurlImport in;
  in.url = "http://h/";
  Json json = in;
  // method, url, baseURL, path and headers are always written, while empty body, query and
  // multipart are left out.
  EXPECT_EQ(json, Json::parse(
                      R"({"method":"GET","url":"http://h/","baseURL":"","path":"","headers":{}})"));
  in.body = "b";
  in.query = {{"a", "1"}};
  in.multipart = {{.name = "f", .file_path = "/p"}};
  // Once filled, the optional members survive the round trip through Json.
  CurlImport back = Json(in).get<CurlImport>();
  EXPECT_EQ(back.body, "b");
  EXPECT_EQ(back.query, in.query);
  EXPECT_EQ(back.multipart, in.multipart);
}

}  // namespace
}  // namespace norvale::curl_har
