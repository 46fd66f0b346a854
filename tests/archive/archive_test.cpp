/*
 * Tests project archives end to end by seeding two projects in a source installation, exporting
 * one to an archive file and importing it into a second installation whose vault uses a different
 * key. Seed writes one row into each of the 16 tables the archive carries, and ProjectRows strips
 * the project ID so that rows from the two installations compare equal table by table. Further
 * cases cover header redaction, the secrets note for archives that carry secrets without a
 * passphrase, passphrase sealing, export during another process's open write, and the exact text
 * of shards. The fixture points TMPDIR at a private folder, so each test can check that export and
 * import left no temporary files behind.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "archive/archive_test_support.hpp"
#include "secrets/envelope.hpp"
#include "storage/database.hpp"

namespace norvale {
namespace {

using namespace norvale::testing;
namespace fs = std::filesystem;

// Every time column gets this one value, so rows compare equal across installations whatever their
// clocks say.
constexpr const char* kT = "2026-01-01 00:00:00+00:00";

// One project with a row in every exportable table, secrets in the vault
// and sensitive headers in its history.
void Seed(Installation& in, const std::string& id, const std::string& path) {
  Database& db = in.db();
  // ASSERT_TRUE inside a void lambda returns only from the lambda, not from Seed, so later inserts
  // still run after a failure; the failing SQL is streamed into the message.
  auto exec = [&](const std::string& sql, auto... args) {
    ASSERT_TRUE(db.Execute(sql, args...)) << sql;
  };
  exec(
      "INSERT INTO projects (id, name, path, framework, base_url, created_at, updated_at) VALUES "
      "(?, ?, ?, 'laravel', "
      "'http://shop.test', ?, ?)",
      id, "Shop " + id, path, kT, kT);
  exec(
      "INSERT INTO endpoints (id, project_id, method, path, scanned_at, created_at, updated_at) "
      "VALUES (?, ?, 'GET', "
      "'/api/items', ?, ?, ?)",
      id + "#0", id, kT, kT, kT);
  // The token is stored as vault ciphertext, which is why the sealed test can later decrypt it
  // with the target's vault.
  exec(
      "INSERT INTO project_auth (project_id, scheme, token, user_json, captured_at, updated_at) "
      "VALUES (?, 'bearer', "
      "?, '{\"id\":1}', ?, ?)",
      id, *in.vault->Encrypt("legacy-token"), kT, kT);
  // These cookies are stored in clear; the test of unsealed archives with secrets checks that this
  // string never reaches the file.
  exec(
      "UPDATE project_auth SET cookies_json = '[{\"name\":\"session=s3cr3t\"}]' WHERE project_id = "
      "?",
      id);
  // A vault-encrypted value nested inside a JSON column, so imports must also handle secrets that
  // sit within JSON.
  Json oauth = {{"grantType", "client_credentials"},
                {"clientSecret", *in.vault->Encrypt("client-secret")}};
  exec(
      "INSERT INTO project_accounts (id, project_id, label, token_enc, password_enc, username, "
      "oauth_config_json, "
      "created_at, updated_at) VALUES (?, ?, 'admin', ?, ?, 'ann', ?, ?, ?)",
      "acc-" + id, id, *in.vault->Encrypt("tok-" + id), *in.vault->Encrypt("pw"), oauth.dump(), kT,
      kT);
  exec(
      "INSERT INTO environments (id, project_id, name, created_at, updated_at) VALUES (?, ?, "
      "'local', ?, ?)",
      "env-" + id, id, kT, kT);
  exec(
      "INSERT INTO captured_values (project_id, name, value, captured_at) VALUES (?, 'orderId', "
      "'42', ?)",
      id, kT);
  exec(
      "INSERT INTO collections (id, project_id, name, created_at, updated_at) VALUES (?, ?, "
      "'smoke', ?, ?)",
      "col-" + id, id, kT, kT);
  // collection_items and collection_runs have no project_id and link through collection_id, so
  // ProjectRows keeps both projects' rows for them.
  exec(
      "INSERT INTO collection_items (id, collection_id, endpoint_id, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?)",
      "item-" + id, "col-" + id, id + "#0", kT, kT);
  exec(
      "INSERT INTO collection_runs (collection_id, run_json, started_at, created_at, updated_at) "
      "VALUES (?, '{}', ?, "
      "?, ?)",
      "col-" + id, kT, kT, kT);
  exec(
      "INSERT INTO endpoint_datasets (project_id, endpoint_key, created_at, updated_at) VALUES (?, "
      "'GET /api/items', "
      "?, ?)",
      id, kT, kT);
  exec(
      "INSERT INTO endpoint_snapshots (id, project_id, hash, payload_json, scanned_at, created_at) "
      "VALUES (?, ?, "
      "'h', '[]', ?, ?)",
      "snap-" + id, id, kT, kT);
  exec(
      "INSERT INTO endpoint_tests (id, project_id, endpoint_key, kind, created_at, updated_at) "
      "VALUES (?, ?, 'GET "
      "/api/items', 'status', ?, ?)",
      "test-" + id, id, kT, kT);
  exec(
      "INSERT INTO endpoint_captures (id, project_id, endpoint_key, name, source, path, "
      "sort_order, created_at, "
      "updated_at) VALUES (?, ?, 'GET /api/items', 'x', 'body', '$.id', 0, ?, ?)",
      "cap-" + id, id, kT, kT);
  exec(
      "INSERT INTO mock_overrides (id, project_id, endpoint_id, created_at, updated_at) VALUES (?, "
      "?, ?, ?, ?)",
      "mock-" + id, id, id + "#0", kT, kT);
  exec("INSERT INTO scratch_requests (id, project_id, created_at, updated_at) VALUES (?, ?, ?, ?)",
       "scr-" + id, id, kT, kT);
  // Request headers use the array form and response headers the plain-string form, each holding
  // one sensitive header, so both redaction forms are exercised.
  exec(
      "INSERT INTO request_history (id, project_id, method, url, request_headers, "
      "response_headers, created_at) "
      "VALUES (?, ?, 'GET', 'http://shop.test/api/items', ?, ?, ?)",
      "hist-" + id, id, R"({"Authorization":["Bearer abc"],"Accept":["application/json"]})",
      R"({"Set-Cookie":"s=1","Content-Type":"application/json"})", kT);
}

// The rows of `table` that belong to a project, with the project's ID and
// the columns named in `blank` left out, for comparing across installations.
Json ProjectRows(Database& db, const std::string& table, const std::string& project_id) {
  Json out = Json::array();
  for (Json row : DumpRows(db, table)) {
    // Rows match on project_id when the table has one, and on id for projects. Tables with neither
    // column keep every row, and the caller must narrow them itself.
    bool mine = row.contains("project_id") ? row["project_id"] == project_id
                : table == "projects"      ? row["id"] == project_id
                                           : true;
    if (!mine) continue;
    // The import gives the project a new ID, so IDs are dropped; a source row for p1 and its
    // imported copy then compare equal.
    if (row.contains("project_id")) row.erase("project_id");
    if (table == "projects") row.erase("id");
    out.push_back(row);
  }
  return out;
}

// Returns the first column of the first row, or "" when the query yields no row; the argument is
// bound only when it is non-empty.
std::string Scalar(Database& db, const std::string& sql, const std::string& arg = "") {
  auto stmt = db.Prepare(sql);
  if (!arg.empty()) stmt->BindAll(arg);
  return *stmt->Step() ? stmt->Text(0) : "";
}

// Two projects are seeded so that an export has to pick out p1's rows only.
class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Seed(source_, "p1", "/srv/shop");
    Seed(source_, "p2", "/srv/other");
  }
  TempDir tmp_;
  // The two installations get different key fills, so their vaults hold different keys and
  // ciphertext from one cannot be read by the other.
  Installation source_{0x11};
  Installation target_{0x22};
  TempDir files_;
  // A private temporary folder for the code under test, set last so the
  // test's own folders are not in it.
  ScopedEnv tmpdir_{"TMPDIR", tmp_.path()};
};

TEST_F(ArchiveTest, PlainRoundTripCarriesEveryTableWithoutSecrets) {
  std::string file = files_ / "shop.norvale";
  // The second field matches the manifest's includeSecrets, checked below as false, and the empty
  // last field leaves the file unsealed.
  archive::NorvaleExportRequest request{"p1", false, true, ""};
  auto exported = source_.service->ExportToFile(request, file);
  ASSERT_TRUE(exported) << exported.error().message;
  EXPECT_EQ(exported->secrets_note, "");

  // The file: manifest, database, one shard per table, in order.
  auto entries = ReadZip(file);
  // Manifest and data.db, followed by one shard per exportable table.
  ASSERT_EQ(entries.size(), 2u + 16u);
  EXPECT_EQ(entries[0].first, "manifest.json");
  EXPECT_EQ(entries[1].first, "data.db");
  EXPECT_EQ(entries[2].first, "shards/projects.json");
  EXPECT_EQ(entries[17].first, "shards/request_history.json");
  Json manifest = Json::parse(entries[0].second);
  EXPECT_EQ(manifest["formatVersion"], 1);
  EXPECT_EQ(manifest["projectId"], "p1");
  EXPECT_EQ(manifest["projectName"], "Shop p1");
  EXPECT_EQ(manifest["baseUrl"], "http://shop.test");
  EXPECT_EQ(manifest["includeSecrets"], false);
  EXPECT_EQ(manifest["tables"].size(), 16u);
  // Index 5 is the project_accounts shard; without secrets the vault-encrypted token is emptied
  // while plain columns stay.
  Json accounts = Json::parse(entries[5].second);
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0]["token_enc"], "");
  EXPECT_EQ(accounts[0]["username"], "ann");
  Json history = Json::parse(entries[17].second);
  // Redaction rewrites keys in sorted order and collapses an array of values into a single
  // "[redacted]".
  EXPECT_EQ(history[0]["request_headers"],
            R"({"Accept":["application/json"],"Authorization":["[redacted]"]})");
  EXPECT_EQ(history[0]["response_headers"],
            R"({"Content-Type":"application/json","Set-Cookie":"[redacted]"})");

  auto imported = target_.service->ImportFile(file, "");
  ASSERT_TRUE(imported) << imported.error().message;
  EXPECT_EQ(imported->project_name, "Shop p1");
  EXPECT_NE(imported->new_project_id, "p1");
  const std::string id = imported->new_project_id;

  // Each exportable table is compared after both sides have been narrowed to their own project and
  // stripped of its ID.
  for (const auto& spec : archive::ExportableTables()) {
    std::string table(spec.name);
    Json expected = ProjectRows(source_.db(), table, "p1");
    Json got = ProjectRows(target_.db(), table, id);
    if (table == "collection_items" || table == "collection_runs") {
      // The target holds only the imported project, while the source holds p1's and p2's rows
      // here, so only the first source row is expected.
      expected = Json::array({expected[0]});  // p1's rows sort first
    }
    for (Json* rows : {&expected, &got}) {
      for (Json& row : *rows) {
        // Secret columns differ by design (emptied in the target) and the history headers are
        // redacted; both are checked on their own elsewhere.
        for (std::string_view column : spec.secret_columns) row.erase(std::string(column));
        if (table == "request_history") row.erase("request_headers"), row.erase("response_headers");
      }
    }
    EXPECT_EQ(got, expected) << table;
  }
  EXPECT_EQ(Scalar(target_.db(), "SELECT token_enc FROM project_accounts WHERE project_id = ?", id),
            "");
  EXPECT_EQ(Scalar(target_.db(), "SELECT token FROM project_auth WHERE project_id = ?", id), "");
  // Endpoint IDs keep their values, so references still resolve.
  EXPECT_EQ(Scalar(target_.db(), "SELECT id FROM endpoints WHERE project_id = ?", id), "p1#0");
  // An empty private TMPDIR shows that export and import removed their temporary files.
  EXPECT_EQ(Listing(tmp_.path()), std::vector<std::string>{});

  // The same archive again collides on the project's folder and adds nothing.
  Json before = DumpAll(target_.db());
  auto again = target_.service->ImportFile(file, "");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "merge projects: UNIQUE constraint failed: projects.path");
  EXPECT_EQ(DumpAll(target_.db()), before);
}

TEST_F(ArchiveTest, SealedArchiveCarriesSecretsIntoAnotherVault) {
  std::string file = files_ / "sealed.norvale";
  // Secrets included and a passphrase given, so the file is written as a passphrase envelope.
  auto exported = source_.service->ExportToFile({"p1", true, false, "correct horse"}, file);
  ASSERT_TRUE(exported) << exported.error().message;
  EXPECT_EQ(exported->secrets_note, "");
  EXPECT_EQ(*IsPassphraseEnvelopeFile(file), true);

  auto wrong = target_.service->ImportFile(file, "wrong");
  ASSERT_FALSE(wrong);
  // A wrong passphrase and a missing one are told apart by their messages.
  EXPECT_EQ(wrong.error().message, "envelope: invalid passphrase or corrupt data");
  EXPECT_EQ(target_.service->ImportFile(file, "").error().message, "passphrase required");

  auto imported = target_.service->ImportFile(file, "correct horse");
  ASSERT_TRUE(imported) << imported.error().message;
  EXPECT_EQ(imported->secrets_note, "");
  const std::string id = imported->new_project_id;
  std::string token =
      Scalar(target_.db(), "SELECT token_enc FROM project_accounts WHERE project_id = ?", id);
  // The "v1:" prefix marks vault ciphertext; a secret written back in clear would fail here.
  ASSERT_TRUE(token.starts_with("v1:")) << "stored in clear: " << token;
  // The target's vault decrypts the token and the source's does not, so the secret was
  // re-encrypted under the target's key.
  EXPECT_EQ(*target_.vault->Decrypt(token), "tok-p1");
  EXPECT_FALSE(source_.vault->Decrypt(token));
  Json oauth = Json::parse(Scalar(
      target_.db(), "SELECT oauth_config_json FROM project_accounts WHERE project_id = ?", id));
  // The secret nested in the OAuth JSON is re-encrypted too.
  EXPECT_EQ(*target_.vault->Decrypt(oauth["clientSecret"].get<std::string>()), "client-secret");
  EXPECT_EQ(*target_.vault->Decrypt(
                Scalar(target_.db(), "SELECT token FROM project_auth WHERE project_id = ?", id)),
            "legacy-token");
  EXPECT_EQ(Listing(tmp_.path()), std::vector<std::string>{});
}

TEST_F(ArchiveTest, UnsealedArchiveWithSecretsKeepsVaultTextsAndSaysSo) {
  std::string file = files_ / "vault.norvale";
  // Secrets included without a passphrase: the note joins the two constants with "; ".
  auto exported = source_.service->ExportToFile({"p1", true, false, ""}, file);
  ASSERT_TRUE(exported) << exported.error().message;
  EXPECT_EQ(exported->secrets_note, std::string(archive::kSecretsStayWithVault) + "; " +
                                        std::string(archive::kClearSecretsLeftOut));
  // No secret in clear anywhere in the unsealed file: vault texts stay,
  // the login's cookies (stored in clear) are left out.
  for (auto& [name, content] : ReadZip(file)) {
    EXPECT_EQ(content.find("tok-p1"), std::string::npos) << name;
    EXPECT_EQ(content.find("client-secret"), std::string::npos) << name;
    EXPECT_EQ(content.find("session=s3cr3t"), std::string::npos) << name;
    if (name == "shards/project_accounts.json") {
      EXPECT_TRUE(Json::parse(content)[0]["token_enc"].get<std::string>().starts_with("v1:"));
    }
  }

  // Importing elsewhere succeeds, but the note warns that the carried ciphertext belongs to
  // another vault.
  auto elsewhere = target_.service->ImportFile(file, "");
  ASSERT_TRUE(elsewhere) << elsewhere.error().message;
  EXPECT_NE(elsewhere->secrets_note.find("another installation's vault"), std::string::npos);

  // The same installation (after the project was removed) can use them.
  ASSERT_TRUE(source_.db().Execute("DELETE FROM projects WHERE id = 'p1'"));
  for (const char* t :
       {"endpoints", "project_accounts", "project_auth", "environments", "collections",
        "endpoint_snapshots", "endpoint_tests", "endpoint_captures", "mock_overrides",
        "scratch_requests", "captured_values", "endpoint_datasets", "request_history"}) {
    ASSERT_TRUE(source_.db().Execute(std::string("DELETE FROM ") + t + " WHERE project_id = 'p1'"));
  }
  // These two tables have no project_id, so their rows are removed through the collection ID.
  ASSERT_TRUE(source_.db().Execute("DELETE FROM collection_items WHERE collection_id = 'col-p1'"));
  ASSERT_TRUE(source_.db().Execute("DELETE FROM collection_runs WHERE collection_id = 'col-p1'"));
  auto home = source_.service->ImportFile(file, "");
  ASSERT_TRUE(home) << home.error().message;
  // Unlike the import into the target, this import gives no note, and the source's own vault
  // decrypts the token.
  EXPECT_EQ(home->secrets_note, "");
  std::string token =
      Scalar(source_.db(), "SELECT token_enc FROM project_accounts WHERE project_id = ?",
             home->new_project_id);
  EXPECT_EQ(*source_.vault->Decrypt(token), "tok-p1");
}

TEST_F(ArchiveTest, ExportReadsCommittedRowsWhileAnotherProcessWrites) {
  // Another process in the middle of a write: the export neither waits for
  // it nor takes its uncommitted rows.
  auto other = *Database::Open(source_.DbPath(), OpenMode::kReadWriteCreate, 100);
  auto writing = *other->Begin();
  auto inserted = other->Execute(
      "INSERT INTO endpoints (id, project_id, method, path, scanned_at, created_at, updated_at) "
      "VALUES ('p1#late', 'p1', 'GET', '/late', ?, ?, ?)",
      kT, kT, kT);
  ASSERT_TRUE(inserted) << inserted.error().message;

  std::string file = files_ / "a.norvale";
  // This export runs while that write is still uncommitted, and it must neither block nor include
  // the late endpoint.
  auto exported = source_.service->ExportToFile({"p1", false, false, ""}, file);
  ASSERT_TRUE(exported) << exported.error().message;
  // Index 3 is the endpoints shard.
  Json endpoints = Json::parse(ReadZip(file)[3].second);
  ASSERT_EQ(endpoints.size(), 1u);
  EXPECT_EQ(endpoints[0]["id"], "p1#0");
  ASSERT_TRUE(writing.Commit());
}

TEST_F(ArchiveTest, EmptyCollectionsGiveEmptyShards) {
  // p1's collection is removed together with its items and runs.
  ASSERT_TRUE(source_.db().Execute("DELETE FROM collections WHERE project_id = 'p1'"));
  ASSERT_TRUE(source_.db().Execute("DELETE FROM collection_items WHERE collection_id = 'col-p1'"));
  ASSERT_TRUE(source_.db().Execute("DELETE FROM collection_runs WHERE collection_id = 'col-p1'"));
  std::string file = files_ / "a.norvale";
  ASSERT_TRUE(source_.service->ExportToFile({"p1", false, false, ""}, file));
  auto entries = ReadZip(file);
  // One entry fewer than a full export, yet the shard at index 9 and the one after it are still
  // written, as empty arrays rather than left out.
  ASSERT_EQ(entries.size(), 2u + 15u);
  EXPECT_EQ(entries[9].first, "shards/collection_items.json");
  EXPECT_EQ(entries[9].second, "[]");
  EXPECT_EQ(entries[10].second, "[]");
}

// Input that is not a JSON object, or is truncated or followed by trailing text, comes back
// unchanged. Objects are rewritten compactly with sorted keys, escapes decoded and the last of
// duplicate keys kept. Sensitive names are matched without regard to case, and objects that mix
// the string and array forms, or hold a non-string value, are left alone.
TEST(ArchiveText, RedactsSensitiveHeadersInEitherForm) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"not json", "not json"},
      {"[1,2]", "[1,2]"},
      {R"({"AUTHORIZATION":["a","b"],"b":["x"]})", R"({"AUTHORIZATION":["[redacted]"],"b":["x"]})"},
      {R"({"x-api-key":"k","Accept":"*/*"})", R"({"Accept":"*/*","x-api-key":"[redacted]"})"},
      {R"({"Cookie":"c","Proxy-Authorization":"p","X-Auth-Token":"t","X-Otp":"1"})",
       R"({"Cookie":"[redacted]","Proxy-Authorization":"[redacted]","X-Auth-Token":"[redacted]","X-Otp":"[redacted]"})"},
      {R"({"b": "1",  "a": "2"})", R"({"a":"2","b":"1"})"},
      {R"({"a":"1","b":["2"]})", R"({"a":"1","b":["2"]})"},  // mixed forms: left alone
      {R"({ "Cookie" : [ "a" , "b" ] , "a" : [ ] })", R"({"Cookie":["[redacted]"],"a":[]})"},
      {"{}", "{}"},
      {R"({"a":"x\"y","Cookie":"c"})", R"({"Cookie":"[redacted]","a":"x\"y"})"},
      {"{\"a\":\"caf\xc3\xa9\",\"Cookie\":\"c\"}",
       "{\"Cookie\":\"[redacted]\",\"a\":\"caf\xc3\xa9\"}"},
      {R"({"a":"\u0041"})", R"({"a":"A"})"},
      {R"({"a":"1","a":"2","Cookie":"c"})", R"({"Cookie":"[redacted]","a":"2"})"},
      {R"({"a":1,"Cookie":"c"})", R"({"a":1,"Cookie":"c"})"},
      {R"({"Cookie":"c"} x)", R"({"Cookie":"c"} x)"},
      {R"({"Cookie":"c")", R"({"Cookie":"c")"},
  };
  for (const Case& c : cases) EXPECT_EQ(archive::RedactHeaders(c.in), c.out) << c.in;
}

// A shard must equal a two-space JSON dump of the rows with invalid UTF-8 replaced.
TEST(ArchiveText, ShardsAreTheTwoSpaceDumpOfEveryRow) {
  auto db = *Database::Open(":memory:", OpenMode::kReadWriteCreate);
  ASSERT_TRUE(
      db->Exec("CREATE TABLE empty (a TEXT); CREATE TABLE t (zeta TEXT, alpha INTEGER, "
               "\"Mixed\" REAL, b BLOB, n TEXT)"));
  // One text value holds a newline, quotes, a backslash, a tab, valid UTF-8 and an invalid byte,
  // to test escaping and replacement.
  ASSERT_TRUE(db->Execute("INSERT INTO t VALUES (?, 1, 2.5, 'blob', NULL)",
                          std::string("line\n\"quoted\" \\ tab\t caf\xc3\xa9 bad\xff")));
  // An integer beyond double precision must keep its exact digits; the huge float and the blob
  // with zero and high bytes test the other storage classes.
  ASSERT_TRUE(db->Execute("INSERT INTO t VALUES ('', -9007199254740993, 1e300, x'00ff', 'x')"));

  // What a JSON value of the rows dumps to, keys sorted, invalid UTF-8 replaced.
  Json rows = Json::array();
  auto stmt = *db->Prepare("SELECT * FROM t");
  while (*stmt.Step()) {
    Json row = Json::object();
    for (int i = 0; i < stmt.ColumnCount(); ++i) {
      // Expected values follow SQLite's storage class: integers, reals and nulls map directly,
      // while text and blobs become strings.
      switch (stmt.ColumnType(i)) {
        case SQLITE_INTEGER: row[stmt.ColumnName(i)] = stmt.Int(i); break;
        case SQLITE_FLOAT: row[stmt.ColumnName(i)] = stmt.Real(i); break;
        case SQLITE_NULL: row[stmt.ColumnName(i)] = nullptr; break;
        default: row[stmt.ColumnName(i)] = stmt.Text(i); break;
      }
    }
    rows.push_back(row);
  }
  EXPECT_EQ(*archive::DumpShard(*db, "t"),
            rows.dump(2, ' ', false, Json::error_handler_t::replace));
  EXPECT_EQ(*archive::DumpShard(*db, "empty"), "[]");

  // Made a row at a time, as an archive writes it, the shard is the same.
  for (const char* table : {"t", "empty"}) {
    auto writer = *archive::ShardWriter::Open(*db, table);
    std::string pieces;
    // Each call passes a limit one past the text written so far, and the loop ends when Fill
    // reports false.
    while (*writer.Fill(pieces, pieces.size() + 1)) {
    }
    EXPECT_EQ(pieces, *archive::DumpShard(*db, table)) << table;
  }
}

TEST(ArchiveText, DefaultFileName) {
  TimePoint march = *ParseDbTime("2026-03-01 12:00:00+00:00");
  // Letters are lowercased and each other character but underscore becomes one dash, without
  // collapsing runs; the day of the time point follows in eight digits.
  EXPECT_EQ(archive::DefaultArchiveName("My API (v2)", march), "my-api--v2--20260301.norvale");
  // The two-byte UTF-8 letter turns into a single dash, and the underscore is kept.
  EXPECT_EQ(archive::DefaultArchiveName("Café_x", march), "caf-_x-20260301.norvale");
}

}  // namespace
}  // namespace norvale
