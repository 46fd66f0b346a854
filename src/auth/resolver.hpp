// Turns one account into what a request needs: one header to set or one
// query parameter to add. OAuth2 accounts get (and keep fresh) an access
// token from their token endpoint; the refreshed token is written back to
// the account. TOTP codes go out as a header or parameter of their own.
//
// Thread-safety: a Resolver keeps no state of its own; its methods may run
// on many threads at once. Two requests that refresh the same account at
// once both save it, and the later save wins.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "auth/oauth2.hpp"
#include "domain/account.hpp"
#include "secrets/vault.hpp"
#include "util/clock.hpp"
#include "util/context.hpp"
#include "util/result.hpp"

namespace norvale {

// Callers add the header only when both `header` and `value` are set, and
// the query parameter only when both `query_key` and `query_value` are.
struct HeaderInjection {
  std::string header;
  std::string value;
  std::string query_key;
  std::string query_value;

  bool operator==(const HeaderInjection&) const = default;
};

class Resolver {
 public:
  // `accounts` (may be null: refreshed tokens are then not saved) and
  // `clock` must outlive the resolver. `transport` carries OAuth2 token
  // requests (ClientTokenTransport in the program).
  Resolver(AccountRepository* accounts, std::shared_ptr<const Vault> vault,
           std::unique_ptr<TokenTransport> transport, const Clock& clock = SystemClock::Instance());

  // The account's credentials by kind: "bearer" and "login" (token after
  // Scheme, default "Bearer"), "basic", "apikey" (header or query),
  // "oauth2" (refreshed when missing or expiring within 30 seconds; a failed
  // refresh keeps an old token silently). No account or an unknown kind
  // gives an empty injection. An OAuth2 refresh updates `*account` and saves
  // it through the repository.
  Result<HeaderInjection> Resolve(const Context& ctx, ProjectAccount* account) const;

  // The current TOTP code under TOTPParam: "?name" puts it in the query
  // parameter name, anything else names a header; empty means "X-OTP".
  Result<HeaderInjection> MergeTOTP(const ProjectAccount& account) const;

  // GenerateTOTP at the resolver's clock.
  Result<std::string> GenerateTOTP(std::string_view secret) const;

  const Vault& vault() const { return *vault_; }

 private:
  Result<HeaderInjection> ResolveOAuth2(const Context& ctx, ProjectAccount& account) const;
  Result<std::string> RefreshOAuth2(const Context& ctx, ProjectAccount& account) const;

  AccountRepository* accounts_;
  std::shared_ptr<const Vault> vault_;
  std::unique_ptr<TokenTransport> transport_;
  const Clock& clock_;
};

}  // namespace norvale
