/*
 * Checks how Resolver turns a saved ProjectAccount into a HeaderInjection, which is either a
 * header name and value or a query parameter name and value, chosen by the account's kind. Secrets
 * are stored encrypted by a Vault built from a fixed test key and are decrypted during resolution.
 * For oauth2 accounts the resolver fetches or refreshes a token from a local TokenServer through
 * ClientTokenTransport. It then writes the new encrypted token back into the caller's record and
 * saves it through MemoryAccounts. MergeTOTP is tested separately, for where a generated one-time
 * code is placed.
 */
#include "auth/resolver.hpp"

#include <gtest/gtest.h>

#include <map>

#include "auth/token_server.hpp"
#include "auth/totp.hpp"
#include "util/json.hpp"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using testing::TokenAnswer;
using testing::TokenRequest;
using testing::TokenServer;

// Frozen clock: Now returns the settable now field, so refresh windows and expiries compare
// exactly.
class FixedClock final : public Clock {
 public:
  TimePoint Now() const override { return now; }
  TimePoint now = *ParseDbTime("2026-05-01 12:00:00+00:00");
};

// Keeps saved accounts in memory; enough for the resolver's write-back.
class MemoryAccounts final : public AccountRepository {
 public:
  Status Delete(const std::string& id) override {
    rows.erase(id);
    return {};
  }
  // An unknown id is a successful, empty optional rather than an error.
  Result<std::optional<ProjectAccount>> Get(const std::string& id) override {
    auto it = rows.find(id);
    if (it == rows.end()) return std::optional<ProjectAccount>();
    return std::optional<ProjectAccount>(it->second);
  }
  // GetDefault and List always come back empty; the resolver tests only read and save by id.
  Result<std::optional<ProjectAccount>> GetDefault(const std::string&) override {
    return std::optional<ProjectAccount>();
  }
  Result<std::vector<ProjectAccount>> List(const std::string&) override {
    return std::vector<ProjectAccount>();
  }
  // Counts every attempt, including failed ones, before checking fail_saves, so a test can tell
  // "never called" from "called and failed".
  Status Save(const ProjectAccount& account) override {
    ++saves;
    if (fail_saves) return Fail("disk full");
    rows[account.id] = account;
    return {};
  }
  Status SetDefault(const std::string&, const std::string&) override { return {}; }

  std::map<std::string, ProjectAccount> rows;
  int saves = 0;
  bool fail_saves = false;
};

// A key filled with one repeated byte: Vaults made here can decrypt each other's output, while a
// key filled differently cannot.
std::shared_ptr<const Vault> TestVault() {
  VaultKey key;
  key.fill(42);
  return std::make_shared<const Vault>(key);
}

class ResolverTest : public ::testing::Test {
 protected:
  // Encrypt is expected to succeed; value() is taken without a check.
  std::string Enc(std::string_view plain) { return vault_->Encrypt(plain).value(); }

  ProjectAccount Account(std::string kind) {
    ProjectAccount a;
    a.id = "acc-1";
    a.project_id = "p1";
    a.label = "Main";
    a.kind = std::move(kind);
    return a;
  }

  // Passes the account by pointer so the resolver can update the caller's record, which the oauth2
  // tests check.
  Result<HeaderInjection> Resolve(ProjectAccount& account) {
    return resolver_.Resolve(Context::Background(), &account);
  }

  std::shared_ptr<const Vault> vault_ = TestVault();
  FixedClock clock_;
  MemoryAccounts accounts_;
  httpclient::Client http_;
  // Members are built in declaration order, so vault_, clock_, accounts_ and http_ already exist
  // when resolver_ takes them; its transport wraps the same http_ client.
  Resolver resolver_{&accounts_, vault_, std::make_unique<ClientTokenTransport>(http_), clock_};
};

// Rules per kind. bearer and login send Authorization with the scheme, which defaults to Bearer
// and turns a lower-case "bearer" into Bearer; a token_enc without vault formatting is used as
// stored. basic encodes user and password, and an empty password is allowed. apikey uses a header
// (X-API-Key unless api_key_header names one) unless api_key_in is exactly "query"; then
// api_key_header names the parameter, defaulting to api_key. Missing secrets and unknown kinds
// give an empty injection, not an error.
TEST_F(ResolverTest, InjectionPerKind) {
  struct Case {
    const char* name;
    std::function<void(ProjectAccount&)> fill;
    const char* kind;
    HeaderInjection want;
  };
  std::vector<Case> cases = {
      {"bearer without scheme",
       [&](auto& a) { a.token_enc = Enc("tok"); },
       "bearer",
       {"Authorization", "Bearer tok", "", ""}},
      {"bearer with scheme Token",
       [&](auto& a) {
         a.token_enc = Enc("tok");
         a.scheme = "Token";
       },
       "bearer",
       {"Authorization", "Token tok", "", ""}},
      {"bearer with the driver's lower-case scheme",
       [&](auto& a) {
         a.token_enc = Enc("tok");
         a.scheme = "bearer";
       },
       "bearer",
       {"Authorization", "Bearer tok", "", ""}},
      {"login acts as bearer",
       [&](auto& a) { a.token_enc = Enc("tok"); },
       "login",
       {"Authorization", "Bearer tok", "", ""}},
      {"bearer with a plain token stored earlier",
       [&](auto& a) { a.token_enc = "plain"; },
       "bearer",
       {"Authorization", "Bearer plain", "", ""}},
      {"bearer without token", [&](auto&) {}, "bearer", {}},
      {"basic",
       [&](auto& a) {
         a.username = "ann";
         a.password_enc = Enc("pw");
       },
       "basic",
       {"Authorization", "Basic YW5uOnB3", "", ""}},
      {"basic with user name only",
       [&](auto& a) { a.username = "ann"; },
       "basic",
       {"Authorization", "Basic YW5uOg==", "", ""}},
      {"basic with nothing", [&](auto&) {}, "basic", {}},
      {"apikey default header",
       [&](auto& a) {
         a.api_key_enc = Enc("k1");
         a.api_key_in = "header";
       },
       "apikey",
       {"X-API-Key", "k1", "", ""}},
      {"apikey named header",
       [&](auto& a) {
         a.api_key_enc = Enc("k1");
         a.api_key_header = "X-Key";
       },
       "apikey",
       {"X-Key", "k1", "", ""}},
      {"apikey query default name",
       [&](auto& a) {
         a.api_key_enc = Enc("k1");
         a.api_key_in = "query";
       },
       "apikey",
       {"", "", "api_key", "k1"}},
      {"apikey query named",
       [&](auto& a) {
         a.api_key_enc = Enc("k1");
         a.api_key_in = "query";
         a.api_key_header = "key";
       },
       "apikey",
       {"", "", "key", "k1"}},
      {"apikey Query is not query",
       [&](auto& a) {
         a.api_key_enc = Enc("k1");
         a.api_key_in = "Query";
       },
       "apikey",
       {"X-API-Key", "k1", "", ""}},
      {"apikey without key", [&](auto& a) { a.api_key_in = "query"; }, "apikey", {}},
      {"unknown kind", [&](auto& a) { a.token_enc = Enc("tok"); }, "digest", {}},
  };
  for (const Case& c : cases) {
    ProjectAccount account = Account(c.kind);
    c.fill(account);
    auto got = Resolve(account);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.name;
  }
  // A null account resolves to an empty injection rather than to an error.
  EXPECT_EQ(resolver_.Resolve(Context::Background(), nullptr).value(), HeaderInjection{});
}

// This resolver has a vault with a different key, no repository and no transport. Every kind fails
// on decryption with the cipher's message unchanged, and oauth2 fails there too rather than on its
// missing config.
TEST_F(ResolverTest, UndecryptableSecretIsTheError) {
  Resolver other{nullptr,
                 [] {
                   VaultKey key;
                   key.fill(1);
                   return std::make_shared<const Vault>(key);
                 }(),
                 nullptr, clock_};
  for (const char* kind : {"bearer", "basic", "apikey", "oauth2"}) {
    ProjectAccount account = Account(kind);
    // All three secret fields get the same ciphertext, so whichever field a kind reads fails the
    // same way.
    account.token_enc = account.password_enc = account.api_key_enc = Enc("secret");
    auto got = other.Resolve(Context::Background(), &account);
    ASSERT_FALSE(got.has_value()) << kind;
    EXPECT_EQ(got.error().message, "cipher: message authentication failed") << kind;
  }
}

class OAuthResolverTest : public ResolverTest {
 protected:
  // The client secret is stored encrypted inside the config JSON; the resolver decrypts it before
  // sending, as the first oauth test checks.
  ProjectAccount OAuthAccount(const std::string& url) {
    ProjectAccount a = Account("oauth2");
    a.oauth_config_json =
        Json(OAuth2Config{"client_credentials", url, "cid", Enc("csecret"), {}, "", ""}).dump();
    return a;
  }
  // The handler reads answer_ when each request arrives, so a test can replace answer_ after
  // construction and before resolving.
  TokenServer server_{[this](const TokenRequest&) { return answer_; }};
  TokenAnswer answer_{200, R"({"access_token":"fresh","refresh_token":"r2","expires_in":600})"};
};

// With no stored token, the resolver fetches one, encrypts both the token and the refresh token,
// stores the absolute expiry, saves once, and updates the passed record as well.
TEST_F(OAuthResolverTest, FetchesAMissingTokenAndSavesIt) {
  ProjectAccount account = OAuthAccount(server_.url());
  auto got = Resolve(account);
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(got->value, "Bearer fresh");
  EXPECT_EQ(server_.requests().at(0).form.at("client_secret"), "csecret") << "sent decrypted";
  ASSERT_EQ(accounts_.saves, 1);
  const ProjectAccount& saved = accounts_.rows.at("acc-1");
  EXPECT_EQ(vault_->Decrypt(saved.token_enc).value(), "fresh");
  EXPECT_EQ(vault_->Decrypt(saved.refresh_token_enc).value(), "r2");
  EXPECT_TRUE(saved.token_enc.starts_with("v1:"));
  EXPECT_EQ(saved.expires_at, clock_.now + 600s);
  EXPECT_EQ(account.token_enc, saved.token_enc) << "the caller's record is updated too";
}

// A token is refreshed when 30 seconds or less remain, including when it has already expired. 20 s
// and -5 s both refresh using the stored refresh token, while 40 s keeps the old token without
// sending a request.
TEST_F(OAuthResolverTest, RefreshesOnlyWithinThirtySecondsOfExpiry) {
  for (auto [left, refreshed] :
       {std::pair{20s, true}, std::pair{40s, false}, std::pair{-5s, true}}) {
    ProjectAccount account = OAuthAccount(server_.url());
    account.token_enc = Enc("old");
    account.refresh_token_enc = Enc("r1");
    account.expires_at = clock_.now + left;
    size_t before = server_.requests().size();
    auto got = Resolve(account);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(got->value, refreshed ? "Bearer fresh" : "Bearer old") << left.count();
    EXPECT_EQ(server_.requests().size(), before + (refreshed ? 1 : 0));
    if (refreshed) {
      EXPECT_EQ(server_.requests().back().form.at("grant_type"), "refresh_token");
    }
  }
}

// An answer without expires_in or refresh_token replaces only the access token; the earlier expiry
// and refresh token stay, even though that expiry is already past.
TEST_F(OAuthResolverTest, AnswerWithoutLifetimeOrRefreshTokenKeepsTheOldOnes) {
  answer_ = {200, R"({"access_token":"fresh"})"};
  ProjectAccount account = OAuthAccount(server_.url());
  account.refresh_token_enc = Enc("r1");
  account.expires_at = clock_.now - 1s;
  ASSERT_TRUE(Resolve(account).has_value());
  EXPECT_EQ(account.expires_at, clock_.now - 1s);
  EXPECT_EQ(vault_->Decrypt(account.refresh_token_enc).value(), "r1");
  EXPECT_EQ(vault_->Decrypt(account.token_enc).value(), "fresh");
}

// A failed refresh falls back without error to an old token that is still present, even at expiry.
// With no old token, the endpoint's error is returned and nothing is saved.
TEST_F(OAuthResolverTest, FailedRefreshKeepsAnOldTokenSilently) {
  answer_ = {500, "down"};
  ProjectAccount with_old = OAuthAccount(server_.url());
  with_old.token_enc = Enc("old");
  with_old.expires_at = clock_.now;
  EXPECT_EQ(Resolve(with_old).value().value, "Bearer old");

  ProjectAccount without = OAuthAccount(server_.url());
  auto got = Resolve(without);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "oauth2: token endpoint returned 500: down");
  EXPECT_EQ(accounts_.saves, 0);
}

// The missing-config message quotes the label with its own quotes escaped. A save failure becomes
// the resolver's error even though a token was fetched. With a null repository, resolution still
// succeeds.
TEST_F(OAuthResolverTest, ConfigAndSaveErrors) {
  ProjectAccount no_config = Account("oauth2");
  no_config.label = "CI \"bot\"";
  EXPECT_EQ(Resolve(no_config).error().message, R"(oauth2: account "CI \"bot\"" missing config)");

  ProjectAccount bad_config = Account("oauth2");
  bad_config.oauth_config_json = "{";
  EXPECT_TRUE(Resolve(bad_config).error().message.starts_with("oauth2: parse config: "));

  accounts_.fail_saves = true;
  ProjectAccount account = OAuthAccount(server_.url());
  EXPECT_EQ(Resolve(account).error().message, "disk full");

  // Without a repository the token is used but not stored anywhere.
  Resolver unsaved{nullptr, vault_, std::make_unique<ClientTokenTransport>(http_), clock_};
  ProjectAccount loose = OAuthAccount(server_.url());
  EXPECT_EQ(unsaved.Resolve(Context::Background(), &loose).value().value, "Bearer fresh");
}

// totp_param is trimmed: empty or blank means the X-OTP header, a leading '?' means a query
// parameter named by the rest, and a bare '?' yields nothing. The expected code is computed at the
// frozen clock's time, which is the time MergeTOTP is expected to use.
TEST_F(ResolverTest, TotpGoesToItsHeaderOrQueryParameter) {
  constexpr const char* kSecret = "JBFHX9CSUMMI2IFV";
  std::string code = GenerateTOTPAt(kSecret, clock_.now).value();
  struct Case {
    const char* param;
    HeaderInjection want;
  };
  for (Case c : {Case{"", {"X-OTP", code, "", ""}}, Case{"  ", {"X-OTP", code, "", ""}},
                 Case{"X-Code", {"X-Code", code, "", ""}}, Case{"?otp", {"", "", "otp", code}},
                 Case{" ?otp ", {"", "", "otp", code}}, Case{"?", {}}}) {
    ProjectAccount account = Account("bearer");
    account.totp_secret_enc = Enc(kSecret);
    account.totp_param = c.param;
    auto got = resolver_.MergeTOTP(account);
    ASSERT_TRUE(got.has_value()) << c.param;
    EXPECT_EQ(*got, c.want) << "param '" << c.param << "'";
  }
  // An account with no TOTP secret gives an empty injection.
  EXPECT_EQ(resolver_.MergeTOTP(Account("bearer")).value(), HeaderInjection{});
  ProjectAccount bad = Account("bearer");
  bad.totp_secret_enc = Enc("not base32!");
  // A secret that decrypts but is not base32 surfaces the decoder's message, while a blank secret
  // gives nothing, just as GenerateTOTPAt returns an empty code for it.
  EXPECT_EQ(resolver_.MergeTOTP(bad).error().message, "Decoding of secret as base32 failed.");
  ProjectAccount blank = Account("bearer");
  blank.totp_secret_enc = Enc("   ");
  EXPECT_EQ(resolver_.MergeTOTP(blank).value(), HeaderInjection{});
}

}  // namespace
}  // namespace norvale
