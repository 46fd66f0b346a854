// The exported command line, run by a real shell with the real curl, sends
// the same request as the HTTP client; reading the line back gives the
// request again.
#include <gtest/gtest.h>

#include <mutex>

#include "curl_har/curl.hpp"
#include "httpclient/client.hpp"
#include "support/local_http_server.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace norvale::curl_har {
namespace {

using namespace std::string_literals;

// Holds what the echo server saw of one request and is compared with the defaulted operator==.
// Header names are stored in lower case, so the client's and curl's capitalisation compare equal.
struct SeenRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;

  bool operator==(const SeenRequest&) const = default;
};

// Lets EXPECT_EQ print both requests when they differ, with values and body passed through Quote.
std::ostream& operator<<(std::ostream& os, const SeenRequest& r) {
  os << r.method << " " << r.target << "\n";
  for (const auto& [name, value] : r.headers) os << name << ": " << Quote(value) << "\n";
  return os << "body " << Quote(r.body);
}

// Records every request it answers.
class EchoServer {
 public:
  // The handler captures this and uses mu_ and seen_. These are declared before server_, so they
  // are built first and, because members are destroyed in reverse order, they outlive it.
  EchoServer()
      : server_([this](httplib::Server& s) {
          auto record = [this](const httplib::Request& req, httplib::Response& res) {
            SeenRequest seen{req.method, req.target, {}, req.body};
            for (const auto& [name, value] : req.headers) {
              std::string lower = ToLower(name);
              // What the two user agents are free to differ in, and what the
              // server library adds itself.
              if (lower == "host" || lower == "user-agent" || lower == "accept-encoding" ||
                  lower == "content-length" || lower == "connection" || lower == "expect" ||
                  lower.starts_with("remote_") || lower.starts_with("local_")) {
                continue;
              }
              // When a name repeats, the value met last replaces the earlier one.
              seen.headers[lower] = value;
            }
            std::lock_guard lock(mu_);
            seen_.push_back(std::move(seen));
            res.set_content("ok", "text/plain");
          };
          // There is one catch-all pattern per method. cpp-httplib answers HEAD through the Get
          // handlers, so the HEAD case needs no separate route.
          s.Get(".*", record);
          s.Post(".*", record);
          s.Put(".*", record);
          s.Patch(".*", record);
          s.Delete(".*", record);
          s.Options(".*", record);
        }) {}

  std::string Url(const std::string& path) const { return server_.Url(path); }

  // Returns the last recorded request and clears the list, so each Take reports only what arrived
  // since the previous one. nullopt means nothing reached the server.
  std::optional<SeenRequest> Take() {
    std::lock_guard lock(mu_);
    if (seen_.empty()) return std::nullopt;
    SeenRequest last = seen_.back();
    seen_.clear();
    return last;
  }

 private:
  std::mutex mu_;
  std::vector<SeenRequest> seen_;
  testing::LocalHttpServer server_;
};

// Runs the line with sh, as a user pasting it into a terminal would, with
// no proxy in the way.
ProcessResult RunShell(const std::string& line) {
  std::vector<std::string> env;
  for (const std::string& entry : CurrentEnvironment()) {
    // Drops each variable whose name contains "proxy" in any case, such as HTTP_PROXY or no_proxy,
    // so curl connects straight to the local server.
    if (ToLower(entry.substr(0, entry.find('='))).find("proxy") == std::string::npos) {
      env.push_back(entry);
    }
  }
  SystemProcessRunner runner;
  ProcessSpec spec{.program = "sh",
                   .args = {"-c", line + " --silent --show-error --output /dev/null"},
                   .env = env,
                   .timeout = std::chrono::seconds(20)};
  auto result = runner.Run(Context::Background(), spec);
  // A runner failure still yields a value, a default ProcessResult, so the caller always has a
  // result to check.
  return result ? *result : ProcessResult{};
}

TEST(CurlRoundTripTest, TheShellLineSendsWhatTheClientSends) {
  // Without a curl on PATH the test is skipped rather than failed.
  if (FindInPath("curl", EnvValue(CurrentEnvironment(), "PATH")).empty()) {
    GTEST_SKIP() << "no curl binary";
  }
  struct Case {
    const char* name;
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;
    std::string body;
  };
  // The cases aim at shell quoting, non-ASCII bytes, line breaks, NUL bytes, and bodies curl could
  // take for options or @file references. The method "options" is lower case to check that it gets
  // upper-cased.
  const Case cases[] = {
      {"JSON with quotes, $ and backquotes",
       "POST",
       "/api/run?x=1&y=$HOME",
       {{"X-Quote", "it's \"quoted\""}, {"X-Shell", "$PATH `whoami` $(id) \\n"}},
       R"({"cmd":"echo $HOME `id` 'x' \"y\" \\ !!","n":1})"},
      {"UTF-8 everywhere",
       "PUT",
       "/api/caf%C3%A9?q=%E2%9C%93",
       {{"X-Name", "Zo\xc3\xab \xe2\x80\x94 \xf0\x9f\x91\x8b"},
        {"content-type", "text/plain; charset=utf-8"}},
       "Gr\xc3\xbc\xc3\x9f"
       "e \xf0\x9f\x91\x8b \xe2\x80\x94 \xc3\xbcn\xc3\xaf"
       "c\xc3\xb6"
       "d\xc3\xa9"},
      {"line breaks and tabs",
       "PATCH",
       "/api/text",
       {{"Content-Type", "text/plain"}},
       "line1\nline2\r\n\tindented\n\n"},
      {"binary-looking bytes",
       "POST",
       "/api/bin",
       {{"Content-Type", "application/octet-stream"}},
       std::string("\x01\x02\x7f\x1b[0m \xc3\xbf\xef\xbf\xbd \\x00 %s %n", 24)},
      {"NUL bytes",
       "POST",
       "/api/nul",
       {{"Content-Type", "application/octet-stream"}},
       "-lead\0mid\0\0001%%\\\\"s},
      {"data that looks like options and files",
       "POST",
       "/api/form",
       {{"Content-Type", "application/x-www-form-urlencoded"}},
       "@/etc/passwd&-d=x&--url=y"},
      {"GET with a body and an awkward query",
       "GET",
       "/search?a=1&b=two%20words&c=%24x#frag",
       {{"accept", "text/html"}, {"Accept-Encoding", "br"}},
       "dropped"},
      {"DELETE with a body and an empty header",
       "DELETE",
       "/api/items/7",
       {{"X-Empty", ""}, {"Authorization", "Bearer a.b.c"}},
       "dropped"},
      {"HEAD", "HEAD", "/api/head", {{"X-Trace", "1"}}, ""},
      {"OPTIONS", "options", "/api/opts", {{"Origin", "http://example.test"}}, "dropped"},
  };
  EchoServer echo;
  httpclient::Client client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string url = echo.Url(c.path);
    auto sent = client.Send(Context::Background(),
                            {.method = c.method, .url = url, .headers = c.headers, .body = c.body});
    // The client sends first, then the curl line, with a Take after each, so the two recorded
    // requests cannot be mixed up.
    ASSERT_TRUE(sent) << sent.error().message;
    std::optional<SeenRequest> by_client = echo.Take();
    ASSERT_TRUE(by_client.has_value());

    std::string line = FormatCurl(c.method, url, c.headers, c.body);
    ProcessResult run = RunShell(line);
    ASSERT_TRUE(run.Succeeded()) << line << "\n" << run.err << run.start_error;
    std::optional<SeenRequest> by_curl = echo.Take();
    ASSERT_TRUE(by_curl.has_value()) << line;
    EXPECT_EQ(*by_curl, *by_client) << line;

    if (line.starts_with("printf ")) continue;  // a pipeline, not a curl line
    std::optional<CurlImport> back = ParseCurl(line);
    ASSERT_TRUE(back.has_value());
    // Applies the parser's normalisation to the expected method, so "options" is expected back as
    // "OPTIONS".
    std::string method = ToUpper(TrimSpace(c.method));
    EXPECT_EQ(back->method, method);
    EXPECT_EQ(back->url, url);
    // These four methods are sent without a body, so the parsed line carries none. For example,
    // the GET case's body "dropped" comes back as "".
    bool has_body =
        method != "GET" && method != "HEAD" && method != "DELETE" && method != "OPTIONS";
    EXPECT_EQ(back->body, has_body ? c.body : "");
    // The headers come back under their canonical names, with the client's
    // defaults written out and without Accept-Encoding.
    std::map<std::string, std::string> want;
    for (const auto& [name, value] : c.headers) {
      if (ToLower(name) != "accept-encoding") want[CanonicalHeaderName(name)] = value;
    }
    // Adds the defaults the exported line writes out: Accept unless one was given, and a JSON
    // Content-Type only when a non-empty body is sent. The PATCH case already names Content-Type,
    // so it only gains Accept.
    if (!want.contains("Accept")) want["Accept"] = "application/json";
    if (has_body && !c.body.empty() && !want.contains("Content-Type")) {
      want["Content-Type"] = "application/json";
    }
    EXPECT_EQ(back->headers, want);
  }
}

}  // namespace
}  // namespace norvale::curl_har
