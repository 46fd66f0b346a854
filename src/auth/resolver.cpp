/*
 * Turns a stored account into one header or query parameter by its kind, decrypting each
 * credential from the vault only when it is used. Resolve branches on kind, and OAuth2 accounts go
 * through ResolveOAuth2. ResolveOAuth2 calls RefreshOAuth2 when the token is missing or near
 * expiry. RefreshOAuth2 fetches a new token through the transport, re-encrypts it into the account
 * and saves it. MergeTOTP builds a separate injection with the current one-time code at the
 * resolver's clock.
 */
#include "auth/resolver.hpp"

#include "auth/totp.hpp"
#include "secrets/base64.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace norvale {
namespace {

// The lead time before expires_at at which ResolveOAuth2 starts refreshing.
constexpr auto kExpiryMargin = std::chrono::seconds(30);

HeaderInjection Authorization(std::string_view scheme, std::string_view token) {
  // Drivers name their scheme "bearer", and login capture stores that word
  // on the account; servers (Laravel's bearerToken() among them) match the
  // capitalised "Bearer " exactly, so the conventional spelling goes out.
  std::string word = scheme.empty() || ToLower(scheme) == "bearer" ? "Bearer" : std::string(scheme);
  // The query fields stay empty, so only the header is added; a stored scheme other than bearer,
  // such as "Token", is sent as written: "Token abc".
  return HeaderInjection{"Authorization", word + " " + std::string(token), "", ""};
}

}  // namespace

Resolver::Resolver(AccountRepository* accounts, std::shared_ptr<const Vault> vault,
                   std::unique_ptr<TokenTransport> transport, const Clock& clock)
    : accounts_(accounts),
      vault_(std::move(vault)),
      transport_(std::move(transport)),
      clock_(clock) {}

Result<HeaderInjection> Resolver::Resolve(const Context& ctx, ProjectAccount* account) const {
  // A null account means no credentials, not an error.
  if (account == nullptr) return HeaderInjection{};
  const std::string& kind = account->kind;
  if (kind == kAccountBearer || kind == kAccountLogin) {
    // A vault failure ends the resolve with its error, and a token that decrypts to empty sends no
    // header.
    std::string token = TRY(vault_->Decrypt(account->token_enc));
    if (token.empty()) return HeaderInjection{};
    return Authorization(account->scheme, token);
  }
  if (kind == kAccountBasic) {
    std::string password = TRY(vault_->Decrypt(account->password_enc));
    // A header is still sent when only one part is set: a username with an empty password encodes
    // "user:".
    if (account->username.empty() && password.empty()) return HeaderInjection{};
    return HeaderInjection{"Authorization",
                           "Basic " + Base64Encode(account->username + ":" + password), "", ""};
  }
  if (kind == kAccountAPIKey) {
    std::string key = TRY(vault_->Decrypt(account->api_key_enc));
    if (key.empty()) return HeaderInjection{};
    // Only the exact word "query" moves the key out of the headers.
    if (account->api_key_in == kAPIKeyInQuery) {
      // In the query the key goes under api_key_header, or under "api_key" when that is empty.
      return HeaderInjection{
          "", "", account->api_key_header.empty() ? "api_key" : account->api_key_header, key};
    }
    return HeaderInjection{account->api_key_header.empty() ? "X-API-Key" : account->api_key_header,
                           key, "", ""};
  }
  if (kind == kAccountOAuth2) return ResolveOAuth2(ctx, *account);
  return HeaderInjection{};
}

Result<HeaderInjection> Resolver::ResolveOAuth2(const Context& ctx, ProjectAccount& account) const {
  std::string token = TRY(vault_->Decrypt(account.token_enc));
  // Now plus 30 seconds must pass expires_at: a token expiring at 12:00:00 is refreshed once now
  // is past 11:59:30. An account without expires_at never counts as expiring.
  bool expiring =
      account.expires_at.has_value() && clock_.Now() + kExpiryMargin > *account.expires_at;
  if (token.empty() || expiring) {
    auto fresh = RefreshOAuth2(ctx, account);
    if (fresh) {
      token = std::move(*fresh);
    } else if (token.empty()) {
      // The refresh error reaches the caller only when there is no old token to fall back on.
      return std::unexpected(fresh.error());
    }
    // else: the old token still goes out; the endpoint may accept it.
  }
  if (token.empty()) return HeaderInjection{};
  return Authorization(account.scheme, token);
}

Result<std::string> Resolver::RefreshOAuth2(const Context& ctx, ProjectAccount& account) const {
  if (account.oauth_config_json.empty())
    return Fail("oauth2: account " + Quote(account.label) + " missing config");
  OAuth2Config config;
  try {
    // Json::parse throws on bad text and from_json on a non-object or a field of the wrong type;
    // both become a "parse config" error.
    config = Json::parse(account.oauth_config_json).get<OAuth2Config>();
  } catch (const std::exception& e) {
    return Fail(std::string("oauth2: parse config: ") + e.what());
  }
  // Both values are decrypted even when the chosen grant will not use them, and a decrypt failure
  // of either ends the refresh before any request.
  std::string refresh = TRY(vault_->Decrypt(account.refresh_token_enc));
  std::string password = TRY(vault_->Decrypt(account.password_enc));
  // The stored config holds vault text for the secret; only this local copy holds it in plain
  // text, and account.oauth_config_json is left unchanged.
  config.client_secret = TRY(vault_->Decrypt(config.client_secret));

  OAuth2Token token = TRY(FetchOAuth2Token(ctx, *transport_, clock_, refresh, password, config));
  // The account is updated in memory before the save, so a failed save still leaves the caller's
  // account holding the new token; a reply without refresh_token keeps the old one.
  account.token_enc = TRY(vault_->Encrypt(token.access_token));
  if (!token.refresh_token.empty())
    account.refresh_token_enc = TRY(vault_->Encrypt(token.refresh_token));
  // A reply without a lifetime keeps the previous expires_at.
  if (token.expires_at) account.expires_at = token.expires_at;
  if (accounts_ != nullptr) TRY(accounts_->Save(account));
  return token.access_token;
}

Result<HeaderInjection> Resolver::MergeTOTP(const ProjectAccount& account) const {
  // An account with no stored TOTP secret adds nothing.
  if (account.totp_secret_enc.empty()) return HeaderInjection{};
  std::string secret = TRY(vault_->Decrypt(account.totp_secret_enc));
  std::string code = TRY(GenerateTOTP(secret));
  if (code.empty()) return HeaderInjection{};
  std::string_view param = TrimSpace(account.totp_param);
  if (param.empty()) param = "X-OTP";
  // A leading '?' selects a query parameter: "?otp" sends otp=<code>, and a bare "?" sends
  // nothing.
  if (param.starts_with('?')) {
    param.remove_prefix(1);
    if (param.empty()) return HeaderInjection{};
    return HeaderInjection{"", "", std::string(param), code};
  }
  return HeaderInjection{std::string(param), code, "", ""};
}

Result<std::string> Resolver::GenerateTOTP(std::string_view secret) const {
  // The injected clock picks the time step, so a fixed clock gives a fixed code.
  return GenerateTOTPAt(secret, clock_.Now());
}

}  // namespace norvale
