// No secret is kept in clear anywhere the program writes: with accounts of
// every kind stored, a login through the real Laravel fixture application
// and requests that carry {{account.*}} variables in the URL, headers and
// body, none of the secrets appears in the database, its WAL, the process
// log or any other file under the program's folders, in clear, base64 or
// hex; and every file the program wrote is readable by its owner only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/app.hpp"
#include "app/operations.hpp"
#include "auth/token_server.hpp"
#include "bridge/dispatcher.hpp"
#include "support/php_fixture_server.hpp"
#include "support/temp_dir.hpp"

namespace norvale {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TokenAnswer;
using testing::TokenRequest;
using testing::TokenServer;

constexpr const char* kFixtureDir = NORVALE_SOURCE_DIR "/tests/fixtures/laravel-app";
constexpr const char* kFixtureUser = "demo@example.test";
constexpr const char* kFixturePassword = "fixture-password";

std::string Base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t group = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
  }
  return out;
}

std::string Hex(std::string_view bytes, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The forms a secret can take in a file: as written, hex in either case,
// and base64 at each of the three alignments it can have inside a longer
// encoded text (the characters that depend on its neighbours left out).
std::vector<std::pair<std::string, std::string>> Forms(const std::string& secret) {
  std::vector<std::pair<std::string, std::string>> forms = {
      {"clear", secret}, {"hex", Hex(secret, false)}, {"HEX", Hex(secret, true)}};
  for (size_t shift = 0; shift < 3; ++shift) {
    std::string encoded = Base64(std::string(shift, '\0') + secret);
    size_t head = shift == 0 ? 0 : 4;
    size_t tail = 4;
    if (encoded.size() < head + tail + 8) continue;
    forms.emplace_back("base64/" + std::to_string(shift),
                       encoded.substr(head, encoded.size() - head - tail));
  }
  return forms;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

class SecretsAtRestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture_ = testing::PhpFixtureServer::Start(kFixtureDir);
    ASSERT_NE(fixture_, nullptr) << "the fixture server did not start";
    for (const char* folder : {"config", "home", "data", "cache", "state", "tmp"}) {
      fs::create_directories(dir_ / folder);
    }
    ::testing::internal::CaptureStderr();
    auto app = App::New();
    ASSERT_TRUE(app.has_value()) << app.error().message;
    app_ = std::move(*app);
    RegisterOperations(*app_, dispatcher_);
  }
  void TearDown() override {
    if (app_) app_->Shutdown();
    if (!log_taken_) ::testing::internal::GetCapturedStderr();
  }

  Json Call(const std::string& name, const Json& args) {
    auto result = dispatcher_.Call(name, args);
    EXPECT_TRUE(result) << name << ": " << result.error().message;
    return result ? *result : Json();
  }
  Json Account(Json input) {
    input["projectID"] = project_id_;
    return Call("SaveProjectAccount", Json::array({input}));
  }
  Json Execute(Json input) {
    input["projectID"] = project_id_;
    return Call("ExecuteRequest", Json::array({input}));
  }

  // Every secret form found in every file under the test's folder.
  std::vector<std::string> Findings(const std::vector<std::string>& secrets) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
      if (!entry.is_regular_file()) continue;
      std::string bytes = ReadAll(entry.path());
      for (const std::string& secret : secrets) {
        for (const auto& [form, text] : Forms(secret)) {
          if (bytes.find(text) != std::string::npos) {
            found.push_back(entry.path().string() + ": " + form + " of \"" + secret + "\"");
          }
        }
      }
    }
    return found;
  }

  TempDir dir_;
  ScopedEnv config_{"XDG_CONFIG_HOME", dir_ / "config"};
  ScopedEnv home_{"HOME", dir_ / "home"};
  ScopedEnv data_{"XDG_DATA_HOME", dir_ / "data"};
  ScopedEnv cache_{"XDG_CACHE_HOME", dir_ / "cache"};
  ScopedEnv state_{"XDG_STATE_HOME", dir_ / "state"};
  ScopedEnv tmp_{"TMPDIR", dir_ / "tmp"};
  // No Secret Service here: the key goes to a key file, which is checked
  // like every other file.
  ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "no-bus")};
  ScopedEnv key_file_{"NORVALE_KEY_FILE", dir_ / "config/vault.key"};
  std::unique_ptr<testing::PhpFixtureServer> fixture_;
  std::unique_ptr<App> app_;
  Dispatcher dispatcher_;
  std::string project_id_;
  bool log_taken_ = false;
};

TEST_F(SecretsAtRestTest, NoSecretIsWrittenInClearAndEveryFileIsPrivate) {
  TokenServer tokens([](const TokenRequest&) {
    return TokenAnswer{
        200,
        R"({"access_token":"oauth-Access-Token-7f3a9","refresh_token":"oauth-Refresh-Token-2c81",)"
        R"("expires_in":3600})"};
  });
  project_id_ = Call("SaveProject", Json::array({{{"name", "Fixture"},
                                                  {"path", kFixtureDir},
                                                  {"framework", "laravel"},
                                                  {"baseUrl", fixture_->base_url()}}}))["id"];
  std::string login_id;
  for (const Json& e : Call("ScanWorkspace", Json::array({project_id_}))) {
    if (e["method"] == "POST" && e["path"] == "/api/auth/login") login_id = e["id"];
  }
  ASSERT_FALSE(login_id.empty());
  ASSERT_TRUE(
      Call("UpdateProjectAuthRoutes", Json::array({project_id_, login_id, "", ""})).is_null());

  std::vector<std::string> secrets = {
      kFixturePassword,           "basic-Password-4e2",      "ann:basic-Password-4e2",
      "bearer-Token-91d2e7",      "apikey-Header-5b7c1e",    "apikey-Query-8e0f4d",
      "JBSWY3DPEHPK3PXP",         "oauth-Client-Secret-6d2", "oauth-User-Password-3a1",
      "oauth-Access-Token-7f3a9", "oauth-Refresh-Token-2c81"};
  Json accounts[] = {
      // The fixture's user: the login's token lands in this account.
      Account({{"label", "Demo"},
               {"kind", "bearer"},
               {"username", kFixtureUser},
               {"password", kFixturePassword},
               {"isDefault", true}}),
      Account({{"label", "Basic"},
               {"kind", "basic"},
               {"username", "ann"},
               {"password", "basic-Password-4e2"}}),
      Account({{"label", "Bearer"},
               {"kind", "bearer"},
               {"token", "bearer-Token-91d2e7"},
               {"totpSecret", "JBSWY3DPEHPK3PXP"}}),
      Account({{"label", "Header key"},
               {"kind", "apikey"},
               {"apiKey", "apikey-Header-5b7c1e"},
               {"apiKeyHeader", "X-API-Key"}}),
      Account({{"label", "Query key"},
               {"kind", "apikey"},
               {"apiKey", "apikey-Query-8e0f4d"},
               {"apiKeyIn", "query"}}),
      Account({{"label", "OAuth"},
               {"kind", "oauth2"},
               {"username", "ann"},
               {"password", "oauth-User-Password-3a1"},
               {"oauth",
                {{"grantType", "password"},
                 {"tokenUrl", tokens.url()},
                 {"clientId", "cid"},
                 {"clientSecret", "oauth-Client-Secret-6d2"},
                 {"username", "ann"}}}}),
  };

  // The login: its body is built from the default account's variables; its
  // answer's token is captured for later requests.
  Json login =
      Execute({{"method", "POST"},
               {"path", "/api/auth/login"},
               {"endpointID", login_id},
               {"headers", {{"Content-Type", "application/json"}, {"Accept", "application/json"}}},
               {"body", R"({"email":"{{account.username}}","password":"{{account.password}}"})"}});
  ASSERT_EQ(login["status"], 200) << login.dump();
  std::string token = Json::parse(login["body"].get<std::string>())["data"]["token"];
  ASSERT_GE(token.size(), 8u);
  secrets.push_back(token);
  ASSERT_EQ(Execute({{"method", "GET"},
                     {"path", "/api/auth/me"},
                     {"headers", {{"Accept", "application/json"}}}})["status"],
            200)
      << "the captured token is carried";

  // Every account, with its variables in the URL, headers and body.
  for (const Json& account : accounts) {
    SCOPED_TRACE(account["label"].get<std::string>());
    Json response = Execute(
        {{"method", "POST"},
         {"path", "/api/orders?p={{account.password}}&t={{account.token}}&k={{account.apiKey}}"},
         {"accountID", account["id"]},
         {"headers",
          {{"Accept", "application/json"},
           {"Content-Type", "application/json"},
           {"X-Echo",
            "{{account.password}} {{account.token}} {{account.apiKey}} {{account.totp}}"}}},
         {"body",
          R"({"p":"{{account.password}}","t":"{{account.token}}","k":"{{account.apiKey}}"})"}});
    EXPECT_GT(response.value("status", 0), 0) << response.dump();
  }
  EXPECT_EQ(tokens.requests().size(), 1u) << "the OAuth2 account fetched its token";
  EXPECT_EQ(tokens.requests().at(0).form.at("client_secret"), "oauth-Client-Secret-6d2");

  // While the program runs (the WAL holds the newest pages) and after it
  // stopped (everything checkpointed into the database file).
  std::vector<std::string> running = Findings(secrets);
  EXPECT_TRUE(running.empty()) << ::testing::PrintToString(running);
  app_->Shutdown();
  app_.reset();
  std::string log = ::testing::internal::GetCapturedStderr();
  log_taken_ = true;
  testing::WriteFile(dir_ / "state/process.log", log);
  std::vector<std::string> stopped = Findings(secrets);
  EXPECT_TRUE(stopped.empty()) << ::testing::PrintToString(stopped);
  fs::remove(dir_ / "state/process.log");

  // The program's folder is its owner's alone, and so is every file in it.
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir_ / "config")) {
    struct stat st {};
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    if (entry.is_directory()) {
      EXPECT_EQ(st.st_mode & 0777, 0700u) << entry.path();
    } else {
      ++files;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
    }
  }
  EXPECT_GE(files, 2u) << "the database and the key file at least";
  struct stat folder {};
  ASSERT_EQ(::stat((dir_ / "config/Norvale").c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace norvale
