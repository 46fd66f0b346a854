// A stored login token still authenticates against the real Laravel fixture
// application after the project moved, sealed with a passphrase, to another
// installation whose vault key differs.
#include <gtest/gtest.h>

#include "archive/archive_test_support.hpp"
#include "httpclient/client.hpp"
#include "support/php_fixture_server.hpp"
#include "util/context.hpp"

namespace norvale {
namespace {

using namespace norvale::testing;

constexpr const char* kFixtureDir = NORVALE_SOURCE_DIR "/tests/fixtures/laravel-app";
constexpr const char* kT = "2026-01-01 00:00:00+00:00";

TEST(ArchiveLaravel, SealedTokenAuthenticatesAfterImportElsewhere) {
  // The fixture server runs the real application; a null pointer means it never started and the
  // test stops at once.
  auto server = PhpFixtureServer::Start(kFixtureDir);
  ASSERT_NE(server, nullptr) << "the fixture server did not start";
  httpclient::Client client;
  // Sends one JSON request and adds a bearer header only when a token is given. A transport
  // failure is recorded without stopping the test and yields a default Response, so the later
  // status checks fail rather than crash.
  auto send = [&](const std::string& method, const std::string& path, const std::string& token,
                  const std::string& body = "") {
    httpclient::Request request;
    request.method = method;
    request.url = server->base_url() + path;
    request.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
    if (!token.empty()) request.headers["Authorization"] = "Bearer " + token;
    request.body = body;
    auto response = client.Send(Context::Background(), request);
    EXPECT_TRUE(response) << response.error().message;
    return response ? *response : httpclient::Response{};
  };
  auto login = send("POST", "/api/auth/login", "",
                    R"({"email":"demo@example.test","password":"fixture-password"})");
  ASSERT_EQ(login.status, 200) << login.body;
  // This is the plain token the application issued; everything below must carry it intact across
  // the export and the import.
  std::string token = Json::parse(login.body)["data"]["token"];

  TempDir tmp;
  Installation source(0x44), target(0x55);
  ScopedEnv tmpdir("TMPDIR", tmp.path());
  ASSERT_TRUE(source.db().Execute(
      "INSERT INTO projects (id, name, path, framework, base_url, created_at, updated_at) "
      "VALUES ('p', 'Fixture', ?, 'laravel', ?, ?, ?)",
      kFixtureDir, server->base_url(), kT, kT));
  // The token enters the source database only in the form the source vault encrypted.
  ASSERT_TRUE(source.db().Execute(
      "INSERT INTO project_accounts (id, project_id, label, kind, token_enc, created_at, "
      "updated_at) VALUES ('acc', 'p', 'demo', 'bearer', ?, ?, ?)",
      *source.vault->Encrypt(token), kT, kT));
  // The archive sits beside the temporary directory, not inside it, and the process id keeps
  // concurrent runs apart. It is removed before the import result is checked, so a failed import
  // leaves no file behind.
  std::string file = tmp.path() + "/../fixture-" + std::to_string(::getpid()) + ".norvale";
  ASSERT_TRUE(source.service->ExportToFile({"p", true, false, "s3cret phrase"}, file));
  auto imported = target.service->ImportFile(file, "s3cret phrase");
  std::remove(file.c_str());
  ASSERT_TRUE(imported) << imported.error().message;

  auto stmt = target.db().Prepare("SELECT token_enc FROM project_accounts WHERE project_id = ?");
  stmt->BindAll(imported->new_project_id);
  ASSERT_TRUE(*stmt->Step());
  std::string stored = stmt->Text(0);
  // Failing under the source key shows that the import re-sealed the token for the target
  // installation.
  EXPECT_FALSE(source.vault->Decrypt(stored)) << "still sealed with the source's key";
  auto opened = target.vault->Decrypt(stored);
  ASSERT_TRUE(opened) << opened.error().message;
  // Both calls answering 200 shows that the decrypted token is the one the application issued.
  EXPECT_EQ(send("GET", "/api/auth/me", *opened).status, 200);
  EXPECT_EQ(send("POST", "/api/auth/logout", *opened).status, 200);
}

}  // namespace
}  // namespace norvale
