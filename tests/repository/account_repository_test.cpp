/*
 * Exercises the SQL account and project-auth repositories against a migrated database whose clock
 * the tests move by hand. Each test saves rows through a repository, then reads them back with
 * Get, List or GetDefault and compares the stamped times against clock_.Now(), so every time can
 * be checked exactly. Results come as an outer success-or-error that wraps an inner optional: the
 * outer one must hold for every call here, and the inner one tells whether a row exists. The tests
 * pin down the upsert rules, the listing order, the single default mark per project, per-project
 * label uniqueness and accounts vanishing with their project.
 */
#include "repository/account_repository.hpp"

#include <gtest/gtest.h>

#include "repo_fixture.hpp"
#include "repository/project_auth_repository.hpp"
#include "storage/storage.hpp"

namespace norvale {
namespace {

using namespace std::chrono_literals;

class AccountRepositoryTest : public testing::MigratedDatabase {
 protected:
  // Both repositories share the fixture's database and clock, so the times they stamp equal
  // clock_.Now() until a test advances the clock.
  void SetUp() override {
    MigratedDatabase::SetUp();
    accounts_store_ = std::make_unique<SqlAccountRepository>(db(), clock_);
    auth_store_ = std::make_unique<SqlAuthRepository>(db(), clock_);
  }
  SqlAccountRepository& accounts() { return *accounts_store_; }
  SqlAuthRepository& auth() { return *auth_store_; }

  // Builds only what an account needs here; sort defaults to 0, so accounts that leave it out tie
  // on sort order and are then ordered by creation time.
  ProjectAccount Account(std::string id, std::string project, std::string label, int64_t sort = 0) {
    ProjectAccount a;
    a.id = std::move(id);
    a.project_id = std::move(project);
    a.label = std::move(label);
    a.kind = "bearer";
    a.api_key_in = "header";
    a.sort_order = sort;
    return a;
  }

  // Reduces a listing to its ids so that an order can be compared as one vector.
  std::vector<std::string> Ids(const std::vector<ProjectAccount>& accounts) {
    std::vector<std::string> ids;
    for (const auto& a : accounts) ids.push_back(a.id);
    return ids;
  }

  std::unique_ptr<SqlAccountRepository> accounts_store_;
  std::unique_ptr<SqlAuthRepository> auth_store_;
};

TEST_F(AccountRepositoryTest, SavesEveryColumnAndReadsItBack) {
  ProjectAccount a = Account("a", "p1", "Admin");
  a.kind = "oauth2";
  a.scheme = "Token";
  a.username = "admin@example.test";
  a.password_enc = "v1:pw";
  a.api_key_enc = "v1:key";
  a.api_key_header = "X-Key";
  a.api_key_in = "query";
  a.token_enc = "v1:tok";
  a.refresh_token_enc = "v1:ref";
  // The fractional second checks that expiry keeps sub-second precision through storage.
  a.expires_at = *ParseDbTime("2026-03-01 11:00:00.25+00:00");
  a.oauth_config_json = R"({"grantType":"client_credentials"})";
  a.totp_secret_enc = "v1:totp";
  a.totp_param = "?otp";
  a.login_endpoint_id = "p1#3";
  a.login_body_template = R"({"email":"{{account.username}}"})";
  a.token_path = "data.token";
  a.user_json = R"({"id":"1"})";
  a.cookies_json = "[]";
  a.headers_json = R"({"X-Tenant":"t1"})";
  a.is_default = true;
  a.sort_order = 4;
  ASSERT_TRUE(accounts().Save(a));

  auto got = accounts().Get("a");
  // The outer check fails on a storage error, the inner one when no row has the id.
  ASSERT_TRUE(got.has_value() && got->has_value());
  ProjectAccount b = **got;
  // created_at was left zero and Save stamped both times with the unmoved clock, so Now() is the
  // expected value for each.
  a.created_at = clock_.Now();
  a.updated_at = clock_.Now();
  // expires_at is optional and is compared on its own; the other two times are compared after
  // formatting with FormatDbTime.
  EXPECT_EQ(b.expires_at, a.expires_at);
  EXPECT_EQ(Json({b.id,
                  b.project_id,
                  b.label,
                  b.kind,
                  b.scheme,
                  b.username,
                  b.password_enc,
                  b.api_key_enc,
                  b.api_key_header,
                  b.api_key_in,
                  b.token_enc,
                  b.refresh_token_enc,
                  b.oauth_config_json,
                  b.totp_secret_enc,
                  b.totp_param,
                  b.login_endpoint_id,
                  b.login_body_template,
                  b.token_path,
                  b.user_json,
                  b.cookies_json,
                  b.headers_json,
                  FormatDbTime(b.created_at),
                  FormatDbTime(b.updated_at)}),
            Json({a.id,
                  a.project_id,
                  a.label,
                  a.kind,
                  a.scheme,
                  a.username,
                  a.password_enc,
                  a.api_key_enc,
                  a.api_key_header,
                  a.api_key_in,
                  a.token_enc,
                  a.refresh_token_enc,
                  a.oauth_config_json,
                  a.totp_secret_enc,
                  a.totp_param,
                  a.login_endpoint_id,
                  a.login_body_template,
                  a.token_path,
                  a.user_json,
                  a.cookies_json,
                  a.headers_json,
                  FormatDbTime(a.created_at),
                  FormatDbTime(a.updated_at)}));
  EXPECT_TRUE(b.is_default);
  EXPECT_EQ(b.sort_order, 4);

  // An unknown id is not an error: the call succeeds with an empty optional.
  EXPECT_FALSE(accounts().Get("missing")->has_value());
}

TEST_F(AccountRepositoryTest, UpsertKeepsCreationTimeAndClearsOptionalExpiry) {
  ProjectAccount a = Account("a", "p1", "Admin");
  // A set expiry that the update below leaves empty, to show that an update overwrites it rather
  // than keeping the old value.
  a.expires_at = clock_.Now() + 1h;
  ASSERT_TRUE(accounts().Save(a));
  TimePoint created = clock_.Now();

  clock_.Advance(60s);
  ProjectAccount update = Account("a", "p2", "Renamed");  // project_id is not changed by an update
  // A zero creation time on update must not overwrite the stored one.
  update.created_at = TimePoint{};
  ASSERT_TRUE(accounts().Save(update));
  ProjectAccount got = accounts().Get("a")->value();
  EXPECT_EQ(got.project_id, "p1");
  EXPECT_EQ(got.label, "Renamed");
  EXPECT_EQ(got.created_at, created);
  // Only updated_at moves to the advanced clock.
  EXPECT_EQ(got.updated_at, clock_.Now());
  EXPECT_FALSE(got.expires_at.has_value());
}

TEST_F(AccountRepositoryTest, ListsBySortOrderThenCreationAndFallsBackForDefault) {
  EXPECT_FALSE(accounts().GetDefault("p1")->has_value()) << "no accounts: none, no error";
  ASSERT_TRUE(accounts().Save(Account("late", "p1", "Late", 1)));
  clock_.Advance(1s);
  ASSERT_TRUE(accounts().Save(Account("second", "p1", "Second", 0)));
  clock_.Advance(1s);
  ASSERT_TRUE(accounts().Save(Account("third", "p1", "Third", 0)));
  ASSERT_TRUE(accounts().Save(Account("other", "p2", "Other", 0)));
  clock_.Advance(1s);
  // An explicit, earlier creation time sorts first among equal sort orders.
  ProjectAccount first = Account("first", "p1", "First", 0);
  first.created_at = clock_.Now() - 1h;
  ASSERT_TRUE(accounts().Save(first));

  // Sort order 0 comes before 1; within 0, first (an hour before the clock) precedes second (t+1s)
  // and third (t+2s), while late, though saved first, comes last with sort 1, and other belongs to
  // p2.
  EXPECT_EQ(Ids(accounts().List("p1").value()),
            (std::vector<std::string>{"first", "second", "third", "late"}));
  // No account is marked default, so GetDefault falls back to the head of the list.
  EXPECT_EQ(accounts().GetDefault("p1")->value().id, "first");

  ASSERT_TRUE(accounts().SetDefault("p1", "third"));
  EXPECT_EQ(accounts().GetDefault("p1")->value().id, "third");

  // Deleting the default leaves none marked: the first account again.
  ASSERT_TRUE(accounts().Delete("third"));
  ASSERT_TRUE(accounts().Delete("third")) << "a missing row is not an error";
  // With third gone and no mark left, the fallback is again the head of the list.
  EXPECT_EQ(accounts().GetDefault("p1")->value().id, "first");
}

TEST_F(AccountRepositoryTest, SetDefaultSwitchesTheOnlyMarkAndTouchesOnlyTheNewDefault) {
  ASSERT_TRUE(accounts().Save(Account("a", "p1", "A")));
  ASSERT_TRUE(accounts().Save(Account("b", "p1", "B")));
  ASSERT_TRUE(accounts().Save(Account("x", "p2", "X")));
  ASSERT_TRUE(accounts().SetDefault("p2", "x"));
  ASSERT_TRUE(accounts().SetDefault("p1", "a"));
  // Kept to show that losing the mark does not change a's update time.
  TimePoint a_updated = accounts().Get("a")->value().updated_at;

  clock_.Advance(30s);
  ASSERT_TRUE(accounts().SetDefault("p1", "b"));
  ProjectAccount a = accounts().Get("a")->value();
  ProjectAccount b = accounts().Get("b")->value();
  EXPECT_FALSE(a.is_default);
  EXPECT_TRUE(b.is_default);
  EXPECT_EQ(a.updated_at, a_updated);
  EXPECT_EQ(b.updated_at, clock_.Now());
  EXPECT_TRUE(accounts().Get("x")->value().is_default) << "other projects keep theirs";

  // An account of another project: the project is left with no mark.
  ASSERT_TRUE(accounts().SetDefault("p1", "x"));
  EXPECT_FALSE(accounts().Get("b")->value().is_default);
  EXPECT_TRUE(accounts().Get("x")->value().is_default);
  // With no mark left in p1, GetDefault falls back to the listing's head.
  EXPECT_EQ(accounts().GetDefault("p1")->value().id, "a");
}

TEST_F(AccountRepositoryTest, LabelIsUniquePerProject) {
  ASSERT_TRUE(accounts().Save(Account("a", "p1", "Admin")));
  // The same label in the same project makes Save return the database's uniqueness error instead
  // of overwriting.
  auto clash = accounts().Save(Account("b", "p1", "Admin"));
  ASSERT_FALSE(clash.has_value());
  EXPECT_NE(clash.error().message.find("UNIQUE constraint failed"), std::string::npos)
      << clash.error().message;
  // The same label in another project is allowed.
  EXPECT_TRUE(accounts().Save(Account("c", "p2", "Admin")));
}

TEST_F(AccountRepositoryTest, AccountsGoWithTheirProject) {
  ASSERT_TRUE(accounts().Save(Account("a", "p1", "A")));
  // Deleting the project row directly removes its accounts too, so Get finds nothing.
  ASSERT_TRUE(db().Execute("DELETE FROM projects WHERE id = 'p1'"));
  EXPECT_FALSE(accounts().Get("a")->has_value());
}

TEST_F(AccountRepositoryTest, ProjectAuthUpsertReplacesEveryFieldButTheProject) {
  EXPECT_FALSE(auth().Get("p1")->has_value());
  ProjectAuth first;
  first.project_id = "p1";
  first.scheme = "bearer";
  first.token = "v1:first";
  first.token_path = "token";
  first.user_json = R"({"id":"1"})";
  first.cookies_json = R"([{"Name":"s","Value":"1"}])";
  first.headers_json = R"({"X-A":"1"})";
  first.expires_at = clock_.Now() + 1h;
  first.captured_from_endpoint = "p1#1";
  ASSERT_TRUE(auth().Save(first));
  ProjectAuth got = auth().Get("p1")->value();
  EXPECT_EQ(got.token, "v1:first");
  EXPECT_EQ(got.captured_at, clock_.Now()) << "zero capture time becomes now";
  EXPECT_EQ(got.expires_at, first.expires_at);

  clock_.Advance(10s);
  ProjectAuth second;
  second.project_id = "p1";
  second.scheme = "cookie";
  second.token = "v1:second";
  // An explicit capture time, earlier than now, is kept as given.
  second.captured_at = clock_.Now() - 5s;
  ASSERT_TRUE(auth().Save(second));
  got = auth().Get("p1")->value();
  EXPECT_EQ(got.scheme, "cookie");
  EXPECT_EQ(got.token, "v1:second");
  // Fields the second save leaves empty replace the stored ones; nothing carries over from the
  // first save.
  EXPECT_EQ(got.token_path, "");
  EXPECT_EQ(got.user_json, "");
  EXPECT_EQ(got.cookies_json, "");
  EXPECT_EQ(got.headers_json, "");
  EXPECT_FALSE(got.expires_at.has_value());
  EXPECT_EQ(got.captured_from_endpoint, "");
  EXPECT_EQ(got.captured_at, clock_.Now() - 5s);
  // updated_at is stamped by each save even when captured_at is supplied.
  EXPECT_EQ(got.updated_at, clock_.Now());

  ASSERT_TRUE(auth().Clear("p1"));
  // Clearing a project that has no stored auth still succeeds.
  ASSERT_TRUE(auth().Clear("p1"));
  EXPECT_FALSE(auth().Get("p1")->has_value());
}

}  // namespace
}  // namespace norvale
