// Accounts and the legacy project login: the management operations, the
// choice of credentials for a request, and the capture of a login answer.
//
// Secrets are decrypted only on the way into a request or through
// GetAccountSecrets; everything else sees flags and previews.
//
// Thread-safety: every method may run on any thread at once.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/account_types.hpp"
#include "auth/resolver.hpp"
#include "core/endpoint.hpp"
#include "core/http.hpp"
#include "core/scanner.hpp"
#include "core/variables.hpp"
#include "domain/account.hpp"
#include "domain/project.hpp"
#include "secrets/vault.hpp"
#include "util/clock.hpp"
#include "util/context.hpp"
#include "util/result.hpp"

namespace norvale::accounts {

// What the service works with; references must outlive it.
struct Dependencies {
  AccountRepository& accounts;
  AuthRepository& auth;  // the legacy project login
  ProjectRepository& projects;
  const Scanner& scanner;              // the project's driver knows its login answers
  std::shared_ptr<const Vault> vault;  // null when no vault could be set up
  Resolver* resolver;                  // null exactly when vault is
  const Clock& clock;
  const Context& ctx;  // ends at shutdown
};

class Service {
 public:
  explicit Service(Dependencies deps) : d_(std::move(deps)) {}

  // Results that read one account are empty (null) when it does not exist.
  Result<std::vector<ProjectAccountDTO>> ListProjectAccounts(const std::string& project_id);
  Result<std::optional<ProjectAccountDTO>> SaveProjectAccount(const SaveAccountInput& input);
  Status SetDefaultProjectAccount(const std::string& project_id, const std::string& account_id);
  Status DeleteProjectAccount(const std::string& account_id);
  // The only operation whose result carries secrets.
  Result<std::optional<AccountSecretsDTO>> GetAccountSecrets(const std::string& account_id);
  Result<std::string> GenerateAccountTOTP(const std::string& account_id);
  Result<std::optional<ProjectAccountDTO>> RefreshAccountToken(const std::string& account_id);
  Result<std::optional<ProjectAuthState>> GetProjectAuth(const std::string& project_id);
  Status ClearProjectAuth(const std::string& project_id);
  Status SetProjectAuthManual(const SetProjectAuthInput& input);
  Status UpdateProjectAuthRoutes(const std::string& project_id,
                                 const std::string& login_endpoint_id,
                                 const std::string& logout_endpoint_id,
                                 const std::string& login_token_path);

  // The request pipeline's side.
  // The given account when it belongs to the project, else the project's
  // default; a given ID that names no account gives none.
  Result<std::optional<ProjectAccount>> ResolveActiveAccount(const std::string& project_id,
                                                             const std::string& account_id);
  // The headers with the account's (or else the legacy login's)
  // credentials added where the caller set none of that exact name, plus
  // cookies and query parameters. Failing credentials are skipped.
  AppliedAuth ApplyProjectAuth(const Context& ctx, const std::string& project_id,
                               const std::string& account_id,
                               const std::map<std::string, std::string>& headers);
  // Adds "account.username", "account.password", "account.token",
  // "account.apiKey" and "account.totp" where the account has them.
  void InjectAccountVars(VariableMap& vars, const std::string& project_id,
                         const std::string& account_id);
  // A logout endpoint's success clears the stored login; a login endpoint's
  // answer is searched for credentials (CaptureAuthFromResponse). Returns
  // the token found in a login answer (none otherwise).
  std::vector<std::string> FollowLoginState(const std::string& project_id,
                                            const std::string& endpoint_id,
                                            const std::string& account_id,
                                            const AuthResponse& response);
  // Stores the token, user and cookies of a successful answer of the
  // project's login endpoint (legacy record and active account); failures
  // are logged, never returned. Returns the token found, whether or not it
  // could be kept (without a vault it is not), so callers can keep it out
  // of what they store.
  std::vector<std::string> CaptureAuthFromResponse(const std::string& project_id,
                                                   const std::string& endpoint_id,
                                                   const std::string& account_id,
                                                   const AuthResponse& response);

 private:
  ProjectAccountDTO AccountDTO(const ProjectAccount& account) const;
  // The plain value, or none when it cannot be decrypted.
  std::optional<std::string> DecryptStored(const std::string& stored) const;
  // Turns a legacy login into a default account "Default"; true if made.
  Result<bool> MigrateLegacyAuth(const std::string& project_id);
  void ApplyAuthScheme(const std::string& project_id, const std::string& scheme,
                       const std::string& token, AppliedAuth& out);

  Dependencies d_;
};

}  // namespace norvale::accounts
