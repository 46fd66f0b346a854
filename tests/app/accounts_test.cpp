// Accounts and the legacy project login through the operations table:
// encryption at rest, what crosses to the user interface, the account
// branch of the request pipeline and the capture of login answers, against
// real HTTP servers on the loopback address.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "accounts/account_types.hpp"
#include "app/app.hpp"
#include "app/operations.hpp"
#include "auth/token_server.hpp"
#include "auth/totp.hpp"
#include "bridge/dispatcher.hpp"
#include "support/local_http_server.hpp"
#include "support/temp_dir.hpp"

namespace norvale {
namespace {

using testing::LocalHttpServer;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TokenAnswer;
using testing::TokenRequest;
using testing::TokenServer;

// Each app opened with this source gets a vault from the same fixed key.
std::shared_ptr<const Vault> FixedVault() {
  VaultKey key;
  key.fill(9);
  return std::make_shared<const Vault>(key);
}

// The application's own requests, answered by one loopback server that
// records the credentials each request carried.
class AccountsTest : public ::testing::Test {
 protected:
  AccountsTest()
      : server_([this](httplib::Server& s) {
          s.Post("/login", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            res.status = login_status_;
            res.set_header("Set-Cookie", login_cookie_);
            res.set_content(login_body_, "application/json");
          });
          s.Post("/logout", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            res.status = logout_status_;
          });
          // Only GET requests are recorded. POSTs to /login and /logout are answered from the
          // configurable fields instead.
          s.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            seen_.push_back(req);
            res.set_content("{}", "application/json");
          });
        }) {}

  void SetUp() override { Open(FixedVault); }
  void TearDown() override {
    if (app_) app_->Shutdown();
  }

  // Callable again from a test: it shuts down the current app and installs a fresh dispatcher, so
  // no operation stays bound to the old app. It then saves both projects again.
  void Open(std::function<Result<std::shared_ptr<const Vault>>()> vault_source) {
    if (app_) app_->Shutdown();
    AppOptions options;
    options.vault_source = std::move(vault_source);
    auto app = App::New(options);
    ASSERT_TRUE(app.has_value()) << app.error().message;
    app_ = std::move(*app);
    dispatcher_ = Dispatcher();
    RegisterOperations(*app_, dispatcher_);
    project_id_ = SaveProject("Shop", "laravel");
    other_project_id_ = SaveProject("Blog", "laravel");
  }

  std::string SaveProject(const std::string& name, const std::string& framework) {
    auto project = Call("SaveProject", Json::array({{{"name", name},
                                                     {"path", dir_ / name},
                                                     {"framework", framework},
                                                     {"baseUrl", server_.Url("/")}}}));
    EXPECT_TRUE(project) << project.error().message;
    // On failure the ID is empty, and the test continues with that.
    return project ? (*project)["id"].get<std::string>() : "";
  }

  Result<Json> Call(const std::string& name, const Json& args) {
    return dispatcher_.Call(name, args);
  }

  Json SaveAccount(Json input) {
    if (!input.contains("projectID")) input["projectID"] = project_id_;
    auto saved = Call("SaveProjectAccount", Json::array({input}));
    EXPECT_TRUE(saved) << saved.error().message;
    return saved ? *saved : Json();
  }

  Json Accounts(const std::string& project_id) {
    return Call("ListProjectAccounts", Json::array({project_id})).value();
  }

  // Sends a GET through the pipeline and returns what the server saw.
  httplib::Request Send(Json input) {
    if (!input.contains("projectID")) input["projectID"] = project_id_;
    if (!input.contains("method")) input["method"] = "GET";
    auto response = Call("ExecuteRequest", Json::array({input}));
    EXPECT_TRUE(response) << response.error().message;
    std::lock_guard lock(mutex_);
    return seen_.empty() ? httplib::Request() : seen_.back();
  }

  Json Execute(Json input) {
    // Always overwrites projectID with the main project.
    input["projectID"] = project_id_;
    auto response = Call("ExecuteRequest", Json::array({input}));
    EXPECT_TRUE(response) << response.error().message;
    return response ? *response : Json();
  }

  // The app keeps its database under the configuration directory, which is the temporary dir_.
  std::string DatabasePath() { return dir_ / "Norvale/norvale.db"; }

  // The response body of the newest history entry of a POST to /login.
  std::string StoredLoginBody() {
    // The first matching entry is returned, so this relies on ListHistory listing the newest entry
    // first.
    Json history = Call("ListHistory", Json::array({project_id_, 0})).value();
    for (const Json& item : history) {
      if (item["method"] != "POST" ||
          item["url"].get<std::string>().find("/login") == std::string::npos)
        continue;
      return Call("GetHistoryEntry", Json::array({item["id"]})).value()["responseBody"];
    }
    // This sentinel cannot equal a stored body, so a missing entry fails the comparison.
    return "<none>";
  }

  TempDir dir_;
  ScopedEnv config_{"XDG_CONFIG_HOME", dir_.path()};
  std::mutex mutex_;
  std::vector<httplib::Request> seen_;
  int login_status_ = 200;
  int logout_status_ = 204;
  std::string login_cookie_ = "laravel_session=abc123; Path=/; HttpOnly";
  std::string login_body_ =
      R"({"data":{"token":"T-login-1","user":{"id":7,"name":"Ann","email":"ann@shop.test"}}})";
  LocalHttpServer server_;
  std::unique_ptr<App> app_;
  Dispatcher dispatcher_;
  std::string project_id_;
  std::string other_project_id_;
};

std::string Header(const httplib::Request& req, const std::string& name) {
  // "<absent>" lets tests tell a missing header from an empty one.
  return req.has_header(name) ? req.get_header_value(name) : "<absent>";
}

TEST_F(AccountsTest, SecretsAreEncryptedAtRestAndOnlyRevealedOnRequest) {
  const std::vector<std::string> secrets = {
      "pw-Secret-1",  "key-Secret-2",     "tok-Secret-3-abcdefghijklmnopqrstuvwx",
      "ref-Secret-4", "GEZDGNBVGY3TQOJQ", "cs-Secret-5"};
  ::testing::internal::CaptureStderr();
  Json saved = SaveAccount({{"label", "Admin"},
                            {"kind", "oauth2"},
                            {"username", "admin"},
                            {"password", secrets[0]},
                            {"apiKey", secrets[1]},
                            {"token", secrets[2]},
                            {"refreshToken", secrets[3]},
                            {"totpSecret", secrets[4]},
                            {"oauth",
                             {{"grantType", "password"},
                              {"tokenUrl", "https://id.test/token"},
                              {"clientId", "cid"},
                              {"clientSecret", secrets[5]},
                              {"scopes", {"a", "b"}}}},
                            {"extraHeaders", {{"X-Tenant", "t1"}}},
                            {"user", {{"id", 1}}},
                            {"isDefault", true}});
  EXPECT_EQ(saved["label"], "Admin");
  EXPECT_EQ(saved["kind"], "oauth2");
  EXPECT_EQ(saved["apiKeyIn"], "header");
  for (const char* flag :
       {"hasPassword", "hasApiKey", "hasToken", "hasRefreshToken", "hasTotp", "isDefault"}) {
    EXPECT_EQ(saved[flag], true) << flag;
  }
  EXPECT_EQ(saved["hasCookies"], false);
  // The token is 37 characters long, so the preview keeps its first 6 and last 4 characters around
  // an ellipsis.
  EXPECT_EQ(saved["tokenPreview"], "tok-Se\u2026uvwx");
  // The client secret is reported only as hasSecret.
  EXPECT_EQ(saved["oauth"], Json({{"grantType", "password"},
                                  {"tokenUrl", "https://id.test/token"},
                                  {"clientId", "cid"},
                                  {"hasSecret", true},
                                  {"scopes", {"a", "b"}}}));
  EXPECT_EQ(saved["extraHeaders"], Json({{"X-Tenant", "t1"}}));
  EXPECT_EQ(saved["user"], Json({{"id", 1}}));
  std::string id = saved["id"];

  // These outputs, including the TOTP code, are all meant to be free of secrets. revealed is left
  // out on purpose, because it carries them.
  std::vector<std::string> results = {saved.dump(), Accounts(project_id_).dump(),
                                      Call("GetProjectAuth", Json::array({project_id_}))->dump(),
                                      Call("GenerateAccountTOTP", Json::array({id}))->dump()};
  Json revealed = Call("GetAccountSecrets", Json::array({id})).value();
  // Only the user name, password, token and API key are revealed. The refresh token, TOTP secret
  // and client secret never are.
  EXPECT_EQ(revealed, Json({{"username", "admin"},
                            {"password", secrets[0]},
                            {"token", secrets[2]},
                            {"apiKey", secrets[1]}}));
  // A request with the account's variables goes through the pipeline too.
  Send({{"path", "/me?u={{account.username}}"}, {"accountID", id}});
  // The app is shut down and destroyed before the log capture ends and before the database files
  // are read.
  app_->Shutdown();
  app_.reset();
  std::string log = ::testing::internal::GetCapturedStderr();

  std::string raw;
  // The write-ahead log and shared-memory files are read too, so a secret sitting in either one is
  // caught.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    if (std::filesystem::exists(DatabasePath() + suffix))
      raw += testing::ReadFile(DatabasePath() + suffix);
  }
  // Finding the plain label proves the bytes were really read, so the missing secrets are not just
  // the result of an empty read.
  ASSERT_NE(raw.find("Admin"), std::string::npos) << "the file was read";
  for (const std::string& secret : secrets) {
    EXPECT_EQ(raw.find(secret), std::string::npos) << secret << " in the database file";
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in the log";
    for (const std::string& result : results)
      EXPECT_EQ(result.find(secret), std::string::npos) << secret;
  }
}

// Secret fields follow three rules on update: absent keeps the stored value, a value replaces it,
// and an empty string clears it.
TEST_F(AccountsTest, SecretsAreThreeWayOnSave) {
  Json first = SaveAccount({{"label", "Ops"},
                            {"kind", "basic"},
                            {"username", "ops"},
                            {"password", "one"},
                            {"oauth", {{"tokenUrl", "https://id/t"}, {"clientSecret", "cs"}}}});
  std::string id = first["id"];
  auto secrets = [&] { return Call("GetAccountSecrets", Json::array({id})).value(); };

  Json kept = SaveAccount({{"id", id},
                           {"label", "Ops"},
                           {"kind", "basic"},
                           {"username", "ops"},
                           {"oauth", {{"tokenUrl", "https://id/t2"}, {"scopes", "read, write"}}}});
  // A scopes text is split on commas and trimmed, so "read, write" becomes two entries.
  EXPECT_EQ(kept["oauth"]["scopes"], Json({"read", "write"})) << "scopes typed as one text";
  EXPECT_EQ(secrets().value("password", ""), "one") << "absent keeps";
  EXPECT_EQ(kept["oauth"]["hasSecret"], true) << "a new oauth object without clientSecret keeps it";
  EXPECT_EQ(kept["oauth"]["tokenUrl"], "https://id/t2");
  EXPECT_EQ(kept["createdAt"], first["createdAt"]);

  Json replaced =
      SaveAccount({{"id", id}, {"label", " Ops "}, {"kind", "basic"}, {"password", "two"}});
  EXPECT_EQ(secrets().value("password", ""), "two") << "a value replaces";
  EXPECT_EQ(replaced["label"], "Ops") << "trimmed";
  // Non-secret fields are not kept when absent: the username missing from this save becomes empty.
  EXPECT_EQ(replaced["username"], "") << "plain fields are taken as given";

  Json cleared = SaveAccount({{"id", id},
                              {"label", "Ops"},
                              {"kind", "basic"},
                              {"password", ""},
                              {"oauth", {{"tokenUrl", "https://id/t"}, {"clientSecret", ""}}}});
  EXPECT_FALSE(secrets().contains("password")) << "empty clears";
  EXPECT_EQ(cleared["hasPassword"], false);
  EXPECT_EQ(cleared["oauth"]["hasSecret"], false);
  // Saving with an id updates in place, so still only one account exists.
  EXPECT_EQ(Accounts(project_id_).size(), 1u);
}

TEST_F(AccountsTest, SaveChecksAndDefaults) {
  struct Case {
    const char* name;
    Json input;
    const char* error;
  };
  for (const Case& c :
       {Case{"no project", {{"projectID", ""}, {"label", "A"}}, "project id required"},
        Case{"blank label", {{"label", "   "}}, "label required"}}) {
    Json input = c.input;
    if (!input.contains("projectID")) input["projectID"] = project_id_;
    auto saved = Call("SaveProjectAccount", Json::array({input}));
    ASSERT_FALSE(saved.has_value()) << c.name;
    EXPECT_EQ(saved.error().message, c.error) << c.name;
  }
  Json plain = SaveAccount({{"label", "Plain"}});
  // With no kind given, it defaults to bearer and the API key goes in the header.
  EXPECT_EQ(plain["kind"], "bearer");
  EXPECT_EQ(plain["apiKeyIn"], "header");
  // Without a token, the preview key is omitted rather than set to empty.
  EXPECT_FALSE(plain.contains("tokenPreview"));
  EXPECT_FALSE(plain.contains("expiresAt"));

  Json dated =
      SaveAccount({{"id", plain["id"]}, {"label", "Plain"}, {"expiresAt", "2026-07-01T10:00:00Z"}});
  EXPECT_EQ(dated["expiresAt"], "2026-07-01T10:00:00Z");
  Json undated = SaveAccount({{"id", plain["id"]}, {"label", "Plain"}});
  EXPECT_FALSE(undated.contains("expiresAt")) << "an absent expiry clears the stored one";

  auto clash =
      Call("SaveProjectAccount", Json::array({{{"projectID", project_id_}, {"label", "Plain"}}}));
  ASSERT_FALSE(clash.has_value());
  // The second "Plain" in the same project is refused by the database's uniqueness rule, whose
  // text reaches the caller.
  EXPECT_NE(clash.error().message.find("UNIQUE"), std::string::npos) << clash.error().message;

  EXPECT_EQ(Call("ListProjectAccounts", Json::array({""})).error().message, "project id required");
  // Unknown IDs give null secrets and an empty TOTP code, not an error.
  EXPECT_EQ(Call("GetAccountSecrets", Json::array({"nope"})).value(), Json(nullptr));
  EXPECT_EQ(Call("GenerateAccountTOTP", Json::array({"nope"})).value(), "");
}

TEST_F(AccountsTest, PreviewsAndCookieFlags) {
  struct Case {
    std::string token;
    std::string preview;
  };
  for (const Case& c :
       {Case{std::string(40, 'x').replace(0, 6, "abcdef").replace(36, 4, "wxyz"),
             "abcdef\u2026wxyz"},
        Case{"exactly12chr", "exactly12chr"}, Case{"thirteen-char", "thirte\u2026char"}}) {
    Json saved = SaveAccount({{"label", "T" + c.token}, {"token", c.token}});
    EXPECT_EQ(saved["tokenPreview"], c.preview) << c.token;
    EXPECT_EQ(TokenPreview(c.token), c.preview);
  }
  // Eleven two-byte characters make 22 bytes, so the text is shortened. It keeps 3 characters (6
  // bytes) before the ellipsis and 2 (4 bytes) after, never half a character.
  EXPECT_EQ(TokenPreview("ééééééééééé"), "ééé\u2026éé") << "whole characters only";

  Json account = SaveAccount({{"label", "Cookies"}});
  Database& db = app_->storage().db();
  // An empty array or empty text counts as no cookies. Any stored cookie entry sets the flag.
  for (auto [stored, flag] : {std::pair{"[]", false}, std::pair{"", false},
                              std::pair{R"([{"Name":"s","Value":"1"}])", true}}) {
    // cookies_json is written straight into the table, so this works with no login at all.
    ASSERT_TRUE(db.Execute("UPDATE project_accounts SET cookies_json = ? WHERE id = ?", stored,
                           account["id"].get<std::string>()));
    EXPECT_EQ(Accounts(project_id_).back()["hasCookies"], flag) << stored;
  }
}

TEST_F(AccountsTest, LegacyLoginBecomesTheDefaultAccountOnFirstListing) {
  ASSERT_TRUE(Call("SetProjectAuthManual", Json::array({{{"projectID", project_id_},
                                                         {"token", "  legacy-token-123456  "}}})));
  Json legacy = Call("GetProjectAuth", Json::array({project_id_})).value();
  EXPECT_EQ(legacy["scheme"], "bearer");
  EXPECT_EQ(legacy["hasToken"], true);
  EXPECT_EQ(legacy["tokenPreview"], "legacy\u20263456");
  EXPECT_FALSE(legacy.contains("user"));

  // The first listing turns the legacy login into an account named "Default" and marks it as the
  // default.
  Json accounts = Accounts(project_id_);
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0]["label"], "Default");
  EXPECT_EQ(accounts[0]["isDefault"], true);
  EXPECT_EQ(accounts[0]["hasToken"], true);
  EXPECT_EQ(accounts[0]["scheme"], "bearer");
  // The migrated account takes the legacy login's capture time as its creation time.
  EXPECT_EQ(accounts[0]["createdAt"], legacy["capturedAt"]);
  EXPECT_EQ(Call("GetAccountSecrets", Json::array({accounts[0]["id"]}))->value("token", ""),
            "legacy-token-123456");
  EXPECT_NE(Call("GetProjectAuth", Json::array({project_id_})).value(), Json(nullptr))
      << "legacy record kept";
  // A second listing does not migrate again, and the other project is untouched.
  EXPECT_EQ(Accounts(project_id_).size(), 1u) << "migrated once";
  EXPECT_EQ(Accounts(other_project_id_).size(), 0u);

  ASSERT_TRUE(Call("ClearProjectAuth", Json::array({project_id_})));
  EXPECT_EQ(Call("GetProjectAuth", Json::array({project_id_})).value(), Json(nullptr));
  EXPECT_EQ(Call("SetProjectAuthManual", Json::array({{{"token", "x"}}})).error().message,
            "project id required");
}

TEST_F(AccountsTest, WithoutAVaultAccountsRefuseAndNothingIsStoredInClear) {
  // The app still opens without a vault. Only the account operations refuse.
  Open([]() -> Result<std::shared_ptr<const Vault>> { return Fail("no key"); });
  for (auto [op, args] : {std::pair{"SaveProjectAccount",
                                    Json::array({{{"projectID", project_id_}, {"label", "A"}}})},
                          std::pair{"GetAccountSecrets", Json::array({"id"})},
                          std::pair{"GenerateAccountTOTP", Json::array({"id"})},
                          std::pair{"RefreshAccountToken", Json::array({"id"})},
                          std::pair{"SetProjectAuthManual",
                                    Json::array({{{"projectID", project_id_}, {"token", "t"}}})}}) {
    auto result = Call(op, args);
    ASSERT_FALSE(result.has_value()) << op;
    EXPECT_EQ(result.error().message, "accounts subsystem not initialized") << op;
  }
  // Listing returns an empty array instead of the error the other operations give.
  EXPECT_EQ(Accounts(project_id_), Json::array());
  // Login answers still record who logged in, but never keep a clear token,
  // and the log says the token was dropped rather than saved.
  ASSERT_TRUE(
      Call("UpdateProjectAuthRoutes", Json::array({project_id_, project_id_ + "#1", "", ""})));
  ::testing::internal::CaptureStderr();
  Execute({{"method", "POST"}, {"path", "/login"}, {"endpointID", project_id_ + "#1"}});
  std::string log = ::testing::internal::GetCapturedStderr();
  // With no vault, no token length is logged, because the token is dropped rather than saved.
  EXPECT_EQ(log.find("token_len"), std::string::npos) << log;
  EXPECT_NE(log.find("capture: token discarded (no vault to keep it); saved user={"),
            std::string::npos)
      << log;
  Json legacy = Call("GetProjectAuth", Json::array({project_id_})).value();
  // The user from the answer is still kept, but no token is.
  EXPECT_EQ(legacy["hasToken"], false);
  EXPECT_EQ(legacy["user"]["name"], "Ann");
  // Nor is the dropped token in the stored login answer.
  EXPECT_EQ(
      StoredLoginBody(),
      R"({"data":{"token":"[redacted]","user":{"id":7,"name":"Ann","email":"ann@shop.test"}}})");
}

TEST_F(AccountsTest, RefreshAndTotpOperations) {
  // Every token request is answered with the same access token, valid for 3600 seconds.
  TokenServer tokens([](const TokenRequest&) {
    return TokenAnswer{200, R"({"access_token":"oauth-access-token-1","expires_in":3600})"};
  });
  Json oauth = SaveAccount({{"label", "Machine"},
                            {"kind", "oauth2"},
                            {"oauth",
                             {{"grantType", "client_credentials"},
                              {"tokenUrl", tokens.url()},
                              {"clientId", "cid"},
                              {"clientSecret", "shh"}}}});
  // A client-credentials account holds no token until it is refreshed.
  EXPECT_EQ(oauth["hasToken"], false);
  Json refreshed = Call("RefreshAccountToken", Json::array({oauth["id"]})).value();
  EXPECT_EQ(refreshed["hasToken"], true);
  EXPECT_EQ(refreshed["tokenPreview"], "oauth-\u2026en-1");
  EXPECT_TRUE(refreshed.contains("expiresAt"));
  // The client secret travels as a form field of the token request.
  EXPECT_EQ(tokens.requests().at(0).form.at("client_secret"), "shh");
  Call("RefreshAccountToken", Json::array({oauth["id"]})).value();
  // The stored token is still within its 3600 seconds, so the second refresh makes no request.
  EXPECT_EQ(tokens.requests().size(), 1u) << "a fresh token is not refreshed again";

  Json bearer = SaveAccount(
      {{"label", "Bearer"}, {"token", "b-token"}, {"totpSecret", "jbsw y3dp ehpk 3pxp"}});
  Json same = Call("RefreshAccountToken", Json::array({bearer["id"]})).value();
  // Refreshing a bearer account returns it exactly as saved.
  EXPECT_EQ(same, bearer) << "other kinds are unchanged";
  EXPECT_EQ(Call("RefreshAccountToken", Json::array({"missing"})).value(), Json(nullptr));

  std::string code = Call("GenerateAccountTOTP", Json::array({bearer["id"]})).value();
  EXPECT_EQ(code.size(), 6u);
  // The TOTP secret is normalised: lowercase with spaces gives the same code as the uppercase form
  // without spaces.
  EXPECT_EQ(code, GenerateTOTP("JBFHX9CSUMMI2IFV").value());

  Json broken = SaveAccount({{"label", "Broken"}, {"kind", "oauth2"}});
  // An oauth2 account without oauth settings cannot refresh, and the error names the account.
  EXPECT_EQ(Call("RefreshAccountToken", Json::array({broken["id"]})).error().message,
            R"(oauth2: account "Broken" missing config)");
}

TEST_F(AccountsTest, RequestsCarryTheChosenOrDefaultAccount) {
  // Main is the default account, so it applies whenever no account is chosen. Its totpParam "?otp"
  // sends a six-digit code as the otp query parameter.
  Json main = SaveAccount({{"label", "Main"},
                           {"token", "main-token"},
                           {"isDefault", true},
                           {"extraHeaders", {{"X-Tenant", "shop"}, {"Accept", "text/plain"}}},
                           {"totpSecret", "JBFHX9CSUMMI2IFV"},
                           {"totpParam", "?otp"}});
  Json keys = SaveAccount(
      {{"label", "Keys"}, {"kind", "apikey"}, {"apiKey", "k-123"}, {"apiKeyIn", "query"}});
  Json foreign = SaveAccount(
      {{"projectID", other_project_id_}, {"label", "Foreign"}, {"token", "foreign-token"}});

  httplib::Request seen = Send({{"path", "/me"}});
  EXPECT_EQ(Header(seen, "Authorization"), "Bearer main-token");
  EXPECT_EQ(Header(seen, "X-Tenant"), "shop");
  EXPECT_EQ(seen.get_param_value("otp").size(), 6u);

  seen = Send({{"path", "/me"}, {"accountID", foreign["id"]}});
  // An account from another project is ignored, and the request falls back to this project's
  // default.
  EXPECT_EQ(Header(seen, "Authorization"), "Bearer main-token")
      << "another project's account is not used";

  seen = Send({{"path", "/me"}, {"accountID", keys["id"]}});
  // An API key set for the query goes in as api_key and adds no Authorization header.
  EXPECT_EQ(seen.get_param_value("api_key"), "k-123");
  EXPECT_EQ(Header(seen, "Authorization"), "<absent>");
  seen = Send({{"path", "/me?api_key=mine"}, {"accountID", keys["id"]}});
  EXPECT_EQ(seen.get_param_value("api_key"), "mine") << "the request's own parameter wins";

  seen = Send({{"path", "/me"}, {"headers", {{"Authorization", "Basic own"}}}});
  // A header the caller set is never replaced by the account's credentials.
  EXPECT_EQ(Header(seen, "Authorization"), "Basic own") << "the caller's own header wins";

  seen = Send(
      {{"path", "/me"}, {"headers", {{"X-Who", "t={{account.token}} u={{account.username}}"}}}});
  // Main has a token but no user name, so only the token variable is replaced and the other stays
  // literal.
  EXPECT_EQ(Header(seen, "X-Who"), "t=main-token u={{account.username}}")
      << "no user name, no variable";

  // skipAuth sends the request with no credentials at all.
  seen = Send({{"path", "/me"}, {"skipAuth", true}});
  EXPECT_EQ(Header(seen, "Authorization"), "<absent>");
}

TEST_F(AccountsTest, LoginAnswerIsCapturedAndLogoutClearsIt) {
  std::string login = project_id_ + "#1";
  std::string logout = project_id_ + "#2";
  // The fourth argument is the token path. Empty leaves the search for the token to the default
  // lookup.
  ASSERT_TRUE(Call("UpdateProjectAuthRoutes", Json::array({project_id_, login, logout, ""})));

  // A failed login stores nothing.
  login_status_ = 422;
  // A 422 answer to the login route stores nothing.
  Execute({{"method", "POST"}, {"path", "/login"}, {"endpointID", login}});
  EXPECT_EQ(Call("GetProjectAuth", Json::array({project_id_})).value(), Json(nullptr));

  login_status_ = 200;
  ::testing::internal::CaptureStderr();
  Execute({{"method", "POST"}, {"path", "/login"}, {"endpointID", login}});
  std::string log = ::testing::internal::GetCapturedStderr();
  // The token "T-login-1" has 9 characters. Only its length is logged.
  EXPECT_NE(log.find("capture: saved token_len=9 user="), std::string::npos) << log;
  EXPECT_EQ(log.find("T-login-1"), std::string::npos) << "no token in the log";

  EXPECT_EQ(
      StoredLoginBody(),
      R"({"data":{"token":"[redacted]","user":{"id":7,"name":"Ann","email":"ann@shop.test"}}})")
      << "the history keeps the answer without its token";

  Json state = Call("GetProjectAuth", Json::array({project_id_})).value();
  EXPECT_EQ(state["hasToken"], true);
  // At 9 characters, the token is short enough to be previewed whole.
  EXPECT_EQ(state["tokenPreview"], "T-login-1");
  EXPECT_EQ(state["tokenPath"], "data.token");
  EXPECT_EQ(state["user"]["name"], "Ann");
  EXPECT_EQ(state["user"]["email"], "ann@shop.test");
  // The Set-Cookie header from the login answer is kept as well, and sent back below.
  EXPECT_EQ(state["hasCookies"], true);
  EXPECT_EQ(state["capturedFromEndpoint"], login);
  EXPECT_EQ(state["scheme"], "bearer");

  httplib::Request seen = Send({{"path", "/orders"}});
  EXPECT_EQ(Header(seen, "Authorization"), "Bearer T-login-1");
  EXPECT_NE(Header(seen, "Cookie").find("laravel_session=abc123"), std::string::npos);

  logout_status_ = 401;
  // A 401 from the logout route leaves the stored login in place.
  Execute({{"method", "POST"}, {"path", "/logout"}, {"endpointID", logout}});
  EXPECT_NE(Call("GetProjectAuth", Json::array({project_id_})).value(), Json(nullptr))
      << "a failed logout keeps it";
  logout_status_ = 204;
  Execute({{"method", "POST"}, {"path", "/logout"}, {"endpointID", logout}});
  EXPECT_EQ(Call("GetProjectAuth", Json::array({project_id_})).value(), Json(nullptr));
  seen = Send({{"path", "/orders"}});
  // Once the login is cleared and no account exists, nothing supplies an Authorization header.
  EXPECT_EQ(Header(seen, "Authorization"), "<absent>");
}

// A login answer with bytes that are not UTF-8 in its headers still gives
// the caller the response, the history its entry and the login its token.
TEST_F(AccountsTest, ALoginAnswerThatIsNotUtf8IsStillCaptured) {
  ASSERT_TRUE(
      Call("UpdateProjectAuthRoutes", Json::array({project_id_, project_id_ + "#1", "", ""})));
  // The byte \xe9 on its own is not valid UTF-8, so the answer's headers carry non-UTF-8 bytes.
  login_cookie_ = "laravel_session=caf\xe9; Path=/";
  auto response = Call("ExecuteRequest", Json::array({{{"projectID", project_id_},
                                                       {"method", "POST"},
                                                       {"path", "/login"},
                                                       {"endpointID", project_id_ + "#1"}}}));
  ASSERT_TRUE(response) << response.error().message;
  Json state = Call("GetProjectAuth", Json::array({project_id_})).value();
  EXPECT_EQ(state["hasToken"], true);
  // Exactly one history entry is written for the login despite the bad bytes.
  EXPECT_EQ(Call("ListHistory", Json::array({project_id_, 0})).value().size(), 1u);
}

TEST_F(AccountsTest, LoginTokenPathOverridesTheDriversFind) {
  std::string login = project_id_ + "#1";
  struct Case {
    const char* name;
    const char* body;
    const char* token;
    const char* path;
  };
  // A string found at the configured path wins. A number there, or a path running through an
  // array, falls back to the lookup that found "token". tokenPath reports which one was used.
  for (const Case& c : {
           Case{"string at the path wins", R"({"token":"driver-tok","data":{"jwt":"path-tok"}})",
                "path-tok", "data.jwt"},
           Case{"a number at the path", R"({"token":"driver-tok","data":{"jwt":5}})", "driver-tok",
                "token"},
           Case{"through an array", R"({"token":"driver-tok","data":[{"jwt":"x"}]})", "driver-tok",
                "token"},
       }) {
    // The routes are set again on each pass, with "data.jwt" as the token path.
    ASSERT_TRUE(Call("UpdateProjectAuthRoutes", Json::array({project_id_, login, "", "data.jwt"})));
    login_body_ = c.body;
    Execute({{"method", "POST"}, {"path", "/login"}, {"endpointID", login}});
    Json state = Call("GetProjectAuth", Json::array({project_id_})).value();
    EXPECT_EQ(state["tokenPreview"], c.token) << c.name;
    EXPECT_EQ(state["tokenPath"], c.path) << c.name;
  }
  // An empty string at the path counts as no token, and so does text that is not JSON.
  EXPECT_EQ(ExtractTokenAtPath(R"({"a":{"b":""}})", "a.b"), "");
  EXPECT_EQ(ExtractTokenAtPath("not json", "a"), "");
}

TEST_F(AccountsTest, LoginAlsoRefreshesTheActiveAccount) {
  Json account = SaveAccount({{"label", "Ann"}, {"token", "old-token"}, {"user", {{"id", 1}}}});
  ASSERT_TRUE(
      Call("UpdateProjectAuthRoutes", Json::array({project_id_, project_id_ + "#1", "", ""})));
  Execute({{"method", "POST"}, {"path", "/login"}, {"endpointID", project_id_ + "#1"}});
  // Only one account exists, and the login rewrote it: new token, scheme, token path, cookies, and
  // the user from the login answer in place of {"id":1}.
  Json after = Accounts(project_id_)[0];
  EXPECT_EQ(after["tokenPreview"], "T-login-1");
  EXPECT_EQ(after["scheme"], "bearer");
  EXPECT_EQ(after["tokenPath"], "data.token");
  EXPECT_EQ(after["user"]["name"], "Ann");
  EXPECT_EQ(after["hasCookies"], true);
  // The next request carries the refreshed account's new token.
  EXPECT_EQ(Header(Send({{"path", "/me"}}), "Authorization"), "Bearer T-login-1");
}

}  // namespace
}  // namespace norvale
