// The request pipeline, environments and the history through the
// operations table, against a real HTTP server on the loopback address.
#include <gtest/gtest.h>

#include <mutex>

#include "app/app.hpp"
#include "app/operations.hpp"
#include "bridge/dispatcher.hpp"
#include "support/local_http_server.hpp"
#include "support/temp_dir.hpp"
#include "util/json_io.hpp"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using testing::ClosedLoopbackPort;
using testing::LocalHttpServer;
using testing::ScopedEnv;
using testing::TempDir;

// Holds one request as the record handler captured it. The tests read it back through LastSeen.
struct Seen {
  std::string method;
  std::string path;
  std::string query;
  std::string body;
  httplib::Headers headers;
  std::map<std::string, std::string> form;  // multipart field -> content
  // Returns the "<absent>" marker for a missing header so tests can tell absent from empty. When a
  // header repeats, it returns the first value found.
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "<absent>" : it->second;
  }
};

class RequestsTest : public ::testing::Test {
 protected:
  RequestsTest()
      : server_([this](httplib::Server& s) {
          auto record = [this](const httplib::Request& req, httplib::Response& res) {
            // Handlers run on the server's threads, so every access to seen_ goes through mutex_.
            std::lock_guard lock(mutex_);
            std::string query;
            // The query is rebuilt from the decoded params multimap, which is ordered by name. For
            // example, ?page=1 plus an added api_key is seen as "api_key=s3cret&page=1", and
            // q=a%20b is seen as "q=a b".
            for (const auto& [name, value] : req.params) {
              query += (query.empty() ? "" : "&") + name + "=" + value;
            }
            std::map<std::string, std::string> form;
            // The map key is the part name and the value is "filename:content". A text part has an
            // empty filename, so it shows as ":value".
            for (const auto& [name, file] : req.files)
              form[name] = file.filename + ":" + file.content;
            seen_.push_back(Seen{req.method, req.path, query, req.body, req.headers, form});
            // ?status=N selects the response code, which the logout test uses. A 204 gets no body,
            // while any other status gets {"ok":true}.
            res.status = req.has_param("status") ? std::stoi(req.get_param_value("status")) : 200;
            res.set_header("X-Served", "yes");
            if (res.status != 204) res.set_content(R"({"ok":true})", "application/json");
          };
          s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            // Sleeps 300 ms, far beyond the 1 ms timeoutMs the tests give, so a deadline error is
            // certain.
            std::this_thread::sleep_for(300ms);
            res.set_content("late", "text/plain");
          });
          // Sends back everything it received, as a server that echoes a
          // request (or its error page) would.
          s.Get("/echo.*", [](const httplib::Request& req, httplib::Response& res) {
            // req.target is the path and query exactly as sent, undecoded. This is what lets the
            // secrets test search for encoded forms.
            std::string echo = req.target + "\n" + req.body;
            for (const auto& [name, value] : req.headers) echo += "\n" + name + ": " + value;
            res.set_header("X-Echo-Target", req.target);
            res.set_content(echo, "text/plain");
          });
          s.Post("/echo.*", [](const httplib::Request& req, httplib::Response& res) {
            // The POST echo returns only the target and body, without headers.
            res.set_content(req.target + "\n" + req.body, "text/plain");
          });
          // Bytes that are not UTF-8 in a header and the body.
          s.Get("/latin1", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("X-Name", "caf\xe9");
            res.set_content("{\"name\":\"caf\xe9\"} \xff\xfe", "application/json");
          });
          s.Get("/hop", [this](const httplib::Request& req, httplib::Response& res) {
            // To the same server under another host name, or the same one,
            // keeping the query as many servers do.
            std::string host = req.has_param("same") ? "127.0.0.1" : "localhost";
            std::string query;
            for (const auto& [name, value] : req.params)
              query += (query.empty() ? "?" : "&") + name + "=" + value;
            // A 307 keeps the method, and the original query is appended. Any api_key or otp param
            // would therefore reach /landing unless the client drops it on a host change.
            res.set_redirect(server_.Url("/landing", host) + query, 307);
          });
          s.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
            // The body exceeds the client's default maximum by 4096 bytes, so it must be cut.
            res.set_content(std::string(httpclient::kDefaultMaxBodyBytes + 4096, 'x'),
                            "text/plain");
          });
          // The catch-alls record every other request so tests can inspect it with LastSeen.
          s.Get(".*", record);
          s.Post(".*", record);
          s.Put(".*", record);
          s.Delete(".*", record);
        }) {}

  void SetUp() override {
    auto app = App::New();
    ASSERT_TRUE(app.has_value()) << app.error().message;
    app_ = std::move(*app);
    RegisterOperations(*app_, dispatcher_);
    // The base URL is the server root, so request paths map one-to-one onto server paths.
    auto project = Call("SaveProject", Json::array({{{"name", "Shop"},
                                                     {"path", dir_ / "shop"},
                                                     {"framework", "laravel"},
                                                     {"baseUrl", server_.Url("/")}}}));
    ASSERT_TRUE(project) << project.error().message;
    project_id_ = (*project)["id"];
  }
  void TearDown() override {
    if (app_) app_->Shutdown();
  }

  Result<Json> Call(const std::string& name, const Json& args) {
    return dispatcher_.Call(name, args);
  }
  Result<Json> Execute(Json input) {
    // Fills projectID only when it is absent, so tests can pass "" or an unknown id on purpose.
    if (!input.contains("projectID")) input["projectID"] = project_id_;
    return Call("ExecuteRequest", Json::array({input}));
  }
  Json History() { return Call("ListHistory", Json::array({project_id_, 0})).value(); }
  // Returns null Json for an unknown id, and value() throws if the operation itself failed.
  Json Detail(const std::string& id) { return Call("GetHistoryEntry", Json::array({id})).value(); }
  // Counts history rows across all projects. It returns -1 if the statement could not be prepared.
  int64_t HistoryRows() {
    auto stmt = app_->storage().db().Prepare("SELECT COUNT(*) FROM request_history");
    EXPECT_TRUE(stmt && stmt->Step().value_or(false));
    return stmt ? stmt->Int(0) : -1;
  }
  // Every stored text of every history row, for searching.
  std::string StoredHistoryText() {
    auto stmt = app_->storage().db().Prepare(
        "SELECT url || request_headers || request_body || response_headers || response_body || "
        "error || COALESCE(test_results_json, '') FROM request_history");
    std::string all;
    while (stmt && stmt->Step().value_or(false)) all += stmt->Text(0) + "\n";
    return all;
  }
  Seen LastSeen() {
    std::lock_guard lock(mutex_);
    // Returns a default Seen when the server has recorded nothing yet.
    return seen_.empty() ? Seen{} : seen_.back();
  }
  void UseEnvironment(const Json& vars) {
    // Always saves a new environment named "Local" and makes it the active one for the project.
    auto env = Call("SaveEnvironment",
                    Json::array({{{"projectID", project_id_}, {"name", "Local"}, {"vars", vars}}}));
    ASSERT_TRUE(env && env->is_object()) << (env ? env->dump() : env.error().message);
    ASSERT_TRUE(Call("SetActiveEnvironment", Json::array({project_id_, (*env)["id"]})));
  }

  TempDir dir_;
  ScopedEnv config_{"XDG_CONFIG_HOME", dir_.path()};
  ScopedEnv key_file_{"NORVALE_KEY_FILE", dir_ / "vault.key"};
  // mutex_ and seen_ are declared before server_. They are therefore built before it and destroyed
  // after it, and its handler threads use both.
  std::mutex mutex_;
  std::vector<Seen> seen_;
  LocalHttpServer server_;
  // Declared after server_, so the App is torn down before the server it may be talking to.
  std::unique_ptr<App> app_;
  Dispatcher dispatcher_;
  std::string project_id_;
};

TEST_F(RequestsTest, SubstitutesVariablesAndRecordsTheExchange) {
  UseEnvironment({{"id", "7"}, {"suffix", "Trace"}, {"token", "abc"}, {"name", "Ada"}});
  // The endpointID is only echoed into the history row. A header whose name has an unknown
  // placeholder is dropped, while an unknown placeholder in the body stays literal.
  auto response = Execute({{"endpointID", project_id_ + "#2"},
                           {"method", "post"},
                           {"path", "api/users/{{ id }}?page=2&q=a%20b"},
                           {"headers",
                            {{"X-{{suffix}}", "{{token}}"},
                             {"X-{{unknown}}", "dropped"},
                             {"Content-Type", "application/json"}}},
                           {"body", R"({"name":"{{name}}","keep":"{{missing}}"})"}});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ((*response)["status"], 200);
  EXPECT_EQ((*response)["statusText"], "200 OK");
  EXPECT_EQ((*response)["body"], R"({"ok":true})");
  EXPECT_EQ((*response)["headers"]["X-Served"], Json::array({"yes"}));

  Seen seen = LastSeen();
  // The server sees the method upper-cased, the path substituted and the query decoded.
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.path, "/api/users/7");
  EXPECT_EQ(seen.query, "page=2&q=a b");
  EXPECT_EQ(seen.Header("X-Trace"), "abc");
  EXPECT_EQ(seen.body, R"({"name":"Ada","keep":"{{missing}}"})");

  Json history = History();
  ASSERT_EQ(history.size(), 1u);
  const Json& item = history[0];
  EXPECT_EQ(item["method"], "post");
  // The stored URL keeps the query encoded as typed (a%20b), while the method stays in lower case.
  EXPECT_EQ(item["url"], server_.Url("/api/users/7?page=2&q=a%20b"));
  EXPECT_EQ(item["responseStatus"], 200);
  EXPECT_EQ(item["endpointID"], project_id_ + "#2");
  EXPECT_FALSE(item.contains("error"));
  // createdAt is serialised in UTC with a trailing Z.
  EXPECT_TRUE(item["createdAt"].get<std::string>().ends_with("Z"));

  Json detail = Detail(item["id"]);
  // The body is stored as written, with placeholders. The headers are stored substituted, in
  // sorted key order, without the dropped header.
  EXPECT_EQ(detail["requestBody"], R"({"name":"{{name}}","keep":"{{missing}}"})");
  EXPECT_EQ(detail["requestHeaders"], R"({"Content-Type":"application/json","X-Trace":"abc"})");
  EXPECT_EQ(detail["responseBody"], R"({"ok":true})");
  EXPECT_EQ(Json::parse(detail["responseHeaders"].get<std::string>())["X-Served"],
            Json::array({"yes"}));
  // The testResults key is absent when the endpoint has no saved tests.
  EXPECT_FALSE(detail.contains("testResults"));
}

TEST_F(RequestsTest, UnknownVariablesStayLiteralInThePath) {
  auto response =
      Execute({{"method", "GET"}, {"path", "/items/{{missing}}/my file"}, {"skipAuth", true}});
  ASSERT_TRUE(response) << response.error().message;
  // The braces and space are percent-encoded in the recorded URL, yet the server decodes them back
  // to the literal path.
  EXPECT_EQ(History()[0]["url"], server_.Url("/items/%7B%7Bmissing%7D%7D/my%20file"));
  EXPECT_EQ(LastSeen().path, "/items/{{missing}}/my file");
}

TEST_F(RequestsTest, TheBaseUrlTakesVariablesToo) {
  // The toolbar shows {{variables}} in the base URL as pills; they resolve
  // like every other field of the request.
  std::string base = server_.Url("/");
  // With "{{ host }}/api" as the base URL and host set to the server root minus its trailing
  // slash, the request /ping resolves to /api/ping.
  ASSERT_TRUE(Call("UpdateProjectBaseURL", Json::array({project_id_, "{{ host }}/api"})));
  UseEnvironment({{"host", base.substr(0, base.size() - 1)}});
  auto response = Execute({{"method", "GET"}, {"path", "/ping"}, {"skipAuth", true}});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(LastSeen().path, "/api/ping");
}

TEST_F(RequestsTest, RecordsNullHeadersOnlyWithoutAnyHeaderMap) {
  struct Case {
    const char* name;
    Json input;
    std::string want_headers;
  } cases[] = {
      {"no headers, auth skipped", {{"method", "GET"}, {"path", "/a"}, {"skipAuth", true}}, "null"},
      {"no headers, auth applied", {{"method", "GET"}, {"path", "/a"}}, "{}"},
      {"empty headers, auth skipped",
       {{"method", "GET"}, {"path", "/a"}, {"skipAuth", true}, {"headers", Json::object()}},
       "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // History is cleared per case so that the single row checked belongs to this case.
    ASSERT_TRUE(Call("ClearHistory", Json::array({project_id_})));
    ASSERT_TRUE(Execute(c.input));
    Json history = History();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(Detail(history[0]["id"])["requestHeaders"], c.want_headers);
  }
}

TEST_F(RequestsTest, MissingBaseUrlRecordsNothing) {
  // A base URL of only whitespace counts as missing. A base URL of "///" is present but reduces to
  // empty. An unknown project fails before anything is sent. None of the three stores a row.
  ASSERT_TRUE(Call("UpdateProjectBaseURL", Json::array({project_id_, "  "})));
  auto response = Execute({{"method", "GET"}, {"path", "/a"}});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message, "missing base url");

  auto bad = Execute({{"method", "GET"}, {"path", "/a"}, {"baseUrl", "///"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "empty base url");

  auto unknown = Execute({{"projectID", "nope"}, {"method", "GET"}, {"path", "/a"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "project not found");
  EXPECT_EQ(HistoryRows(), 0);
}

TEST_F(RequestsTest, TransportFailuresAreInTheHistory) {
  struct Case {
    const char* name;
    Json input;
    std::string want_prefix;
  } cases[] = {
      {"refused",
       {{"method", "GET"},
        {"path", "/a"},
        {"baseUrl", "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort())}},
       "connection refused: "},
      {"deadline", {{"method", "GET"}, {"path", "/slow"}, {"timeoutMs", 1}}, "request timed out: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Call("ClearHistory", Json::array({project_id_})));
    auto response = Execute(c.input);
    ASSERT_FALSE(response);
    EXPECT_TRUE(response.error().message.starts_with(c.want_prefix)) << response.error().message;
    Json history = History();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["responseStatus"], 0);
    EXPECT_EQ(history[0]["error"], response.error().message);
    EXPECT_EQ(Detail(history[0]["id"])["responseHeaders"], "");
  }
}

TEST_F(RequestsTest, WithoutAProjectOnlyTheExchangeHappens) {
  // With an empty projectID, nothing is substituted ({{kept}} goes out literally) and nothing is
  // recorded. The base URL must then come with the request, as the second call shows.
  auto response = Execute({{"projectID", ""},
                           {"method", "PUT"},
                           {"path", "/x"},
                           {"baseUrl", server_.Url("/")},
                           {"body", "{{kept}}"}});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(LastSeen().body, "{{kept}}");
  EXPECT_EQ(HistoryRows(), 0);

  auto missing = Execute({{"projectID", ""}, {"method", "GET"}, {"path", "/x"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing base url");
}

TEST_F(RequestsTest, MultipartReplacesTheBodyButHistoryKeepsTheInput) {
  testing::WriteFile(dir_ / "notes.txt", "file bytes");
  // The multipart parts are sent instead of the body, and part values are not substituted. The
  // history still stores the body input and the multipart Content-Type.
  auto response = Execute({{"method", "POST"},
                           {"path", "/upload"},
                           {"body", "ignored {{x}}"},
                           {"multipart",
                            {{{"name", "title"}, {"value", "{{not-substituted}}"}},
                             {{"name", "file"}, {"filePath", dir_ / "notes.txt"}}}}});
  ASSERT_TRUE(response) << response.error().message;
  Seen seen = LastSeen();
  EXPECT_TRUE(seen.Header("Content-Type").starts_with("multipart/form-data; boundary="));
  EXPECT_EQ(seen.form, (std::map<std::string, std::string>{{"file", "notes.txt:file bytes"},
                                                           {"title", ":{{not-substituted}}"}}));
  Json detail = Detail(History()[0]["id"]);
  EXPECT_EQ(detail["requestBody"], "ignored {{x}}");
  EXPECT_TRUE(Json::parse(detail["requestHeaders"].get<std::string>())["Content-Type"]
                  .get<std::string>()
                  .starts_with("multipart/form-data"));

  // A part naming a missing file fails with "open <path>" before sending, and adds no row, so the
  // count stays at 1.
  auto broken = Execute({{"method", "POST"},
                         {"path", "/upload"},
                         {"multipart", {{{"name", "f"}, {"filePath", dir_ / "none.bin"}}}}});
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message.starts_with("open " + dir_ / "none.bin"));
  EXPECT_EQ(History().size(), 1u);
}

TEST_F(RequestsTest, HistoryIsCappedAtTheNewest5000) {
  {
    auto tx = app_->storage().db().Begin();
    ASSERT_TRUE(tx);
    // Prefills kHistoryKeep rows with rising timestamps, so the next request evicts exactly old-0
    // and keeps old-1.
    for (int i = 0; i < kHistoryKeep; ++i) {
      ASSERT_TRUE(app_->history().Save(
          {.id = "old-" + std::to_string(i),
           .project_id = project_id_,
           .method = "GET",
           .url = "/",
           .created_at = *ParseDbTime("2026-01-01 00:00:00+00:00") + std::chrono::seconds(i)}));
    }
    ASSERT_TRUE(tx->Commit());
  }
  ASSERT_TRUE(Execute({{"method", "GET"}, {"path", "/newest"}}));
  EXPECT_EQ(HistoryRows(), kHistoryKeep);
  EXPECT_TRUE(Call("GetHistoryEntry", Json::array({"old-0"}))->is_null());
  EXPECT_FALSE(Call("GetHistoryEntry", Json::array({"old-1"}))->is_null());
  EXPECT_EQ(History()[0]["url"], server_.Url("/newest"));
  // ListHistory with a limit of 0 returns 100 entries here.
  EXPECT_EQ(History().size(), 100u);
}

TEST_F(RequestsTest, LogoutSuccessClearsTheStoredLogin) {
  struct Case {
    int status;
    bool want_cleared;
  } cases[] = {{204, true}, {401, false}};
  std::string logout = project_id_ + "#5";
  // The second route slot is set to the logout endpoint id. A request carrying that endpointID is
  // then treated as a logout.
  ASSERT_TRUE(Call("UpdateProjectAuthRoutes", Json::array({project_id_, "", logout, ""})));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Manual bearer auth is set again each case, because the 204 case clears it.
    ASSERT_TRUE(Call(
        "SetProjectAuthManual",
        Json::array({{{"projectID", project_id_}, {"scheme", "bearer"}, {"token", "t0k3n"}}})));
    auto response = Execute({{"endpointID", logout},
                             {"method", "POST"},
                             {"path", "/logout?status=" + std::to_string(c.status)}});
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ((*response)["status"], c.status);
    EXPECT_EQ(LastSeen().Header("Authorization"), "Bearer t0k3n");
    // Only the 2xx logout (204) clears the stored login, while the 401 leaves it in place. In both
    // cases the history stores the Authorization header as "[redacted]".
    EXPECT_EQ(Call("GetProjectAuth", Json::array({project_id_}))->is_null(), c.want_cleared);
    Json stored = Json::parse(Detail(History()[0]["id"])["requestHeaders"].get<std::string>());
    EXPECT_EQ(stored, Json({{"Authorization", "[redacted]"}}));
  }
}

TEST_F(RequestsTest, KeepsAccountCredentialsOutOfTheHistory) {
  auto account = Call("SaveProjectAccount", Json::array({{{"projectID", project_id_},
                                                          {"label", "Key"},
                                                          {"kind", "apikey"},
                                                          {"apiKey", "s3cret"},
                                                          {"apiKeyIn", "query"},
                                                          {"isDefault", true}}}));
  ASSERT_TRUE(account) << account.error().message;

  // The account places its key in the query as api_key. The server gets the real value, while the
  // stored URL carries it redacted and percent-encoded, and the stored headers omit it.
  auto sent =
      Execute({{"method", "GET"}, {"path", "/keyed?page=1"}, {"headers", {{"X-Mine", "visible"}}}});
  ASSERT_TRUE(sent) << sent.error().message;
  EXPECT_EQ(LastSeen().query, "api_key=s3cret&page=1");
  Json detail = Detail(History()[0]["id"]);
  EXPECT_EQ(detail["url"], server_.Url("/keyed?api_key=%5Bredacted%5D&page=1"));
  EXPECT_EQ(detail["requestHeaders"], R"({"X-Mine":"visible"})");

  // A failed request names its URL in the error; the key stays out of it.
  auto late = Execute({{"method", "GET"}, {"path", "/slow"}, {"timeoutMs", 1}});
  ASSERT_FALSE(late);
  // The timeout error names the URL too, with the key in its redacted form, and the history's
  // error field matches it exactly.
  EXPECT_EQ(late.error().message, "request timed out: Get \"" +
                                      server_.Url("/slow?api_key=%5Bredacted%5D") +
                                      "\": context deadline exceeded");
  EXPECT_EQ(History()[0]["error"], late.error().message);
  EXPECT_EQ(History()[0]["url"].get<std::string>().find("s3cret"), std::string::npos);

  // Skipping authentication leaves the account out entirely.
  ASSERT_TRUE(Execute({{"method", "GET"}, {"path", "/keyed"}, {"skipAuth", true}}));
  EXPECT_EQ(LastSeen().query, "");
}

// {{account.*}} variables go out with their real values wherever the user
// wrote them, and the history keeps "[redacted]" in their place: in the
// URL, the headers, and in what a server echoes back.
TEST_F(RequestsTest, AccountSecretsInVariablesNeverReachTheHistory) {
  const std::string password = "pw-Secret/1&x";  // a path and a query take it apart
  const std::string token = "tok-Secret-2";
  const std::string api_key = "key-Secret-3";
  struct Case {
    const char* name;
    Json account;
    std::vector<std::string> secrets;
  } cases[] = {
      {"basic", {{"kind", "basic"}, {"username", "ann"}, {"password", password}}, {password}},
      {"bearer", {{"kind", "bearer"}, {"token", token}}, {token}},
      {"api key with TOTP",
       {{"kind", "apikey"},
        {"apiKey", api_key},
        {"apiKeyHeader", "X-Key"},
        {"totpSecret", "JBFHX9CSUMMI2IFV"}},
       {api_key}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Call("ClearHistory", Json::array({project_id_})));
    Json input = c.account;
    input["projectID"] = project_id_;
    input["label"] = c.name;
    input["isDefault"] = true;
    ASSERT_TRUE(Call("SaveProjectAccount", Json::array({input})));
    // Picks the placeholder that reads this account kind's secret.
    std::string var = c.account["kind"] == "basic"    ? "{{account.password}}"
                      : c.account["kind"] == "bearer" ? "{{account.token}}"
                                                      : "{{account.apiKey}}";
    // GET reaches the echo route that returns headers as well. POST reaches the one that returns
    // only the target and body.
    for (const std::string method : {"GET", "POST"}) {
      auto response =
          Execute({{"method", method},
                   {"path", "/echo/" + var + "?q=" + var},
                   {"headers", {{"X-Mine", "v=" + var}, {"X-Code", "{{account.totp}}"}}},
                   {"body", R"({"secret":")" + var + R"("})"}});
      ASSERT_TRUE(response) << response.error().message;
      // Sent (and echoed back to the caller) with the real value.
      EXPECT_NE((*response)["body"].get<std::string>().find(c.secrets[0]), std::string::npos);
    }
    // Every secret contains "Secret", so searching for that word also catches any encoded or
    // partial form of it that may have been stored.
    std::string stored = StoredHistoryText();
    for (const std::string& secret : c.secrets)
      EXPECT_EQ(stored.find(secret), std::string::npos) << stored;
    EXPECT_EQ(stored.find("Secret"), std::string::npos) << "no encoded form either: " << stored;
    EXPECT_NE(stored.find("[redacted]"), std::string::npos);
    EXPECT_NE(stored.find(var), std::string::npos) << "the body is kept as written";
    Json history = History();
    // history[1] is the older GET. Its path carries the redacted value percent-encoded, while the
    // query keeps the brackets.
    ASSERT_EQ(history.size(), 2u);
    // The path is encoded; the query goes out as typed.
    EXPECT_EQ(history[1]["url"], server_.Url("/echo/%5Bredacted%5D?q=[redacted]"));
    Json headers = Json::parse(Detail(history[1]["id"])["requestHeaders"].get<std::string>());
    EXPECT_EQ(headers["X-Mine"], "v=[redacted]");
    // With a TOTP secret, both the {{account.totp}} header and the X-OTP header that
    // authentication adds are stored redacted.
    if (c.account.contains("totpSecret")) {
      EXPECT_EQ(headers["X-Code"], "[redacted]");
      EXPECT_EQ(headers["X-OTP"], "[redacted]");
    }
  }
}

// A header or body that is not UTF-8 is stored with replacement characters;
// the caller still gets the response and the history its entry.
TEST_F(RequestsTest, ResponsesThatAreNotUtf8AreAnsweredAndRecorded) {
  // The expected value cannot equal the header, so exactly one failing result shows that the tests
  // still ran on a response that is not UTF-8.
  ASSERT_TRUE(Call("SaveEndpointTests", Json::array({{{"projectID", project_id_},
                                                      {"endpointKey", "GET /latin1"},
                                                      {"tests",
                                                       {{{"kind", "header"},
                                                         {"jsonPath", "X-Name"},
                                                         {"op", "equals"},
                                                         {"expected", "cafe"}}}}}})));
  auto response = Execute({{"method", "GET"}, {"path", "/latin1"}});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ((*response)["body"], "{\"name\":\"caf\xe9\"} \xff\xfe")
      << "the caller gets the bytes unchanged";
  // Turning the raw response into JSON text must not throw despite the invalid bytes.
  EXPECT_NO_THROW(DumpJson(*response));
  Json history = History();
  ASSERT_EQ(history.size(), 1u);
  Json detail = Detail(history[0]["id"]);
  // In the stored response headers, the invalid byte becomes U+FFFD.
  EXPECT_EQ(Json::parse(detail["responseHeaders"].get<std::string>())["X-Name"],
            Json::array({"caf\uFFFD"}));
  EXPECT_EQ(detail["responseBody"], "{\"name\":\"caf\xe9\"} \xff\xfe");
  ASSERT_EQ(detail["testResults"].size(), 1u);
  EXPECT_EQ(detail["testResults"][0]["pass"], false);
}

// Credentials that authentication adds stay with the host they were meant
// for: a redirect to another host name drops every one of them.
TEST_F(RequestsTest, ARedirectToAnotherHostCarriesNoAddedCredentials) {
  struct Case {
    const char* name;
    Json account;
    std::vector<std::string> headers;  // added by authentication
    std::vector<std::string> params;
  } cases[] = {
      {"key and code in headers, extra headers",
       {{"kind", "apikey"},
        {"apiKey", "k-1"},
        {"apiKeyHeader", "X-API-Key"},
        {"totpSecret", "JBFHX9CSUMMI2IFV"},
        {"totpParam", "X-TOTP"},
        {"extraHeaders", {{"X-Tenant", "shop"}}}},
       {"X-Api-Key", "X-Totp", "X-Tenant"},
       {}},
      {"key and code in the query",
       {{"kind", "apikey"},
        {"apiKey", "k-2"},
        {"apiKeyIn", "query"},
        {"totpSecret", "JBFHX9CSUMMI2IFV"},
        {"totpParam", "?otp"}},
       {},
       {"api_key", "otp"}},
      {"bearer token", {{"kind", "bearer"}, {"token", "t-3"}}, {"Authorization"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json input = c.account;
    input["projectID"] = project_id_;
    input["label"] = c.name;
    input["isDefault"] = true;
    ASSERT_TRUE(Call("SaveProjectAccount", Json::array({input})));
    // A redirect to the same host keeps the added credentials. A redirect to localhost drops them
    // all, while the user's own X-Mine header survives both.
    for (bool same_host : {true, false}) {
      SCOPED_TRACE(same_host ? "same host" : "other host");
      auto response = Execute({{"method", "GET"},
                               {"path", same_host ? "/hop?same=1" : "/hop"},
                               {"headers", {{"X-Mine", "kept"}}}});
      ASSERT_TRUE(response) << response.error().message;
      Seen seen = LastSeen();
      ASSERT_EQ(seen.path, "/landing");
      EXPECT_EQ(seen.Header("X-Mine"), "kept");
      for (const std::string& name : c.headers) {
        EXPECT_EQ(seen.Header(name) != "<absent>", same_host) << name;
      }
      for (const std::string& name : c.params) {
        EXPECT_EQ(seen.query.find(name + "=") != std::string::npos, same_host) << seen.query;
      }
    }
  }
}

TEST_F(RequestsTest, TheHistoryTellsWhenTheBodyWasCut) {
  // /huge is cut to exactly kDefaultMaxBodyBytes and flagged in both the response and the history.
  // /small hits the catch-all, so there the flag is absent and reads as false.
  for (const char* path : {"/huge", "/small"}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(Call("ClearHistory", Json::array({project_id_})));
    auto response = Execute({{"method", "GET"}, {"path", path}});
    ASSERT_TRUE(response) << response.error().message;
    bool cut = std::string(path) == "/huge";
    EXPECT_EQ(response->value("bodyTruncated", false), cut);
    Json detail = Detail(History()[0]["id"]);
    EXPECT_EQ(detail.value("bodyTruncated", false), cut);
    if (cut) {
      EXPECT_EQ(detail["responseBody"].get<std::string>().size(), httpclient::kDefaultMaxBodyBytes);
    }
  }
}

// Operations that store rows under a project say so when the project does
// not exist, instead of passing SQLite's foreign-key failure on.
TEST_F(RequestsTest, AnUnknownProjectIsToldInTheUsersTerms) {
  const std::string nope = "no-such-project";
  struct Case {
    const char* op;
    Json args;
  } cases[] = {
      {"ExecuteRequest", Json::array({{{"projectID", nope},
                                       {"method", "GET"},
                                       {"path", "/a"},
                                       {"baseUrl", server_.Url("/")}}})},
      {"SaveEnvironment", Json::array({{{"projectID", nope}, {"name", "Local"}}})},
      {"SaveEndpointTests",
       Json::array({{{"projectID", nope},
                     {"endpointKey", "GET /a"},
                     {"tests", {{{"kind", "status"}, {"expected", "200"}}}}}})},
      {"SaveEndpointCaptures",
       Json::array({{{"projectID", nope},
                     {"endpointKey", "GET /a"},
                     {"captures", {{{"name", "t"}, {"source", "body"}, {"path", "a"}}}}}})},
      {"SaveProjectAccount", Json::array({{{"projectID", nope}, {"label", "A"}, {"token", "t"}}})},
      {"SetProjectAuthManual", Json::array({{{"projectID", nope}, {"token", "t"}}})},
      {"UpdateProjectAuthRoutes", Json::array({nope, "", "", ""})},
      {"SaveCollection", Json::array({{{"projectID", nope}, {"name", "Flow"}}})},
      {"SaveEndpointDataset", Json::array({nope, "GET /a", "[]"})},
      {"SaveScratchRequest",
       Json::array({{{"projectID", nope}, {"name", "Try"}, {"method", "GET"}}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    auto result = Call(c.op, c.args);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "project not found");
  }
  // Nothing reached the server, and no history row was written.
  EXPECT_EQ(seen_.size(), 0u) << "nothing was sent for the unknown project";
  EXPECT_EQ(HistoryRows(), 0);
}

TEST_F(RequestsTest, RenamingAVariableRewritesTheProjectsBaseUrl) {
  // The rename rewrites the placeholder inside the base URL and stores it in the tight form
  // {{api_host}}.
  ASSERT_TRUE(Call("UpdateProjectBaseURL", Json::array({project_id_, "http://{{ host }}:8000"})));
  ASSERT_TRUE(Call("RenameEnvironmentVariable", Json::array({project_id_, "host", "api_host"})));
  auto projects = Call("ListProjects", Json::array()).value();
  EXPECT_EQ(projects[0]["baseUrl"], "http://{{api_host}}:8000");

  // A new name containing a space is rejected.
  auto bad = Call("RenameEnvironmentVariable", Json::array({project_id_, "host", "two words"}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid variable name");
}

TEST_F(RequestsTest, HistoryOperationsTreatAbsenceAsEmpty) {
  // An empty project id lists as an empty array, and an unknown entry id gives null rather than an
  // error.
  EXPECT_EQ(Call("ListHistory", Json::array({"", 10})).value(), Json::array());
  EXPECT_TRUE(Call("GetHistoryEntry", Json::array({"missing"}))->is_null());
  ASSERT_TRUE(Execute({{"method", "GET"}, {"path", "/a"}}));
  ASSERT_TRUE(Call("ClearHistory", Json::array({project_id_})));
  EXPECT_EQ(History(), Json::array());
}

TEST_F(RequestsTest, EnvironmentOperations) {
  EXPECT_EQ(Call("ListEnvironments", Json::array({""})).value(), Json::array());
  // A save without projectID is an error. A save naming an environment id that does not exist
  // returns null.
  auto no_project = Call("SaveEnvironment", Json::array({{{"name", "x"}}}));
  ASSERT_FALSE(no_project);
  EXPECT_EQ(no_project.error().message, "project id required");
  EXPECT_TRUE(Call("SaveEnvironment",
                   Json::array({{{"id", "missing"}, {"projectID", project_id_}, {"name", "x"}}}))
                  ->is_null());

  auto second =
      Call("SaveEnvironment",
           Json::array({{{"projectID", project_id_}, {"name", "Staging"}, {"sortOrder", 1}}}));
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["vars"], Json::object());
  UseEnvironment({{"who", "env"}});
  Json listed = Call("ListEnvironments", Json::array({project_id_})).value();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["name"], "Local");
  EXPECT_EQ(listed[0]["vars"], Json({{"who", "env"}}));
  EXPECT_EQ(listed[0]["projectID"], project_id_);
  EXPECT_EQ(listed[1]["sortOrder"], 1);

  // With the active environment's vars in effect, {{who}} resolves to "env".
  ASSERT_TRUE(Execute({{"method", "GET"}, {"path", "/{{who}}"}}));
  EXPECT_EQ(LastSeen().path, "/env");
  // Deleting the active environment leaves the project pointing at nothing:
  // requests run without its variables and without error.
  ASSERT_TRUE(Call("DeleteEnvironment", Json::array({listed[0]["id"]})));
  // After the active environment is deleted, the placeholder goes out literally and the request
  // still succeeds.
  ASSERT_TRUE(Execute({{"method", "GET"}, {"path", "/{{who}}"}}));
  EXPECT_EQ(LastSeen().path, "/{{who}}");
}

}  // namespace
}  // namespace norvale
