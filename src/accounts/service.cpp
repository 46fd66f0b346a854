// Accounts and the legacy project login: the management operations, the
// choice of credentials for a request, and the capture of a login answer.
//
// Secrets are decrypted only on the way into a request or through
// GetAccountSecrets; everything else sees flags and previews, and nothing
// here logs a secret.
#include "accounts/service.hpp"

#include "auth/resolver.hpp"
#include "auth/totp.hpp"
#include "util/json_io.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"

namespace norvale::accounts {
namespace {

// The error returned by operations that need the vault or resolver when it was not supplied.
constexpr std::string_view kNotInitialized = "accounts subsystem not initialized";

// Blank text or exactly "[]" counts as no cookies; any other text counts as cookies, even when it
// would not parse.
bool HasCookies(const std::string& cookies_json) {
  std::string_view text = TrimSpace(cookies_json);
  return !text.empty() && text != "[]";
}

// Blank or unreadable cookie JSON yields no cookies rather than an error, so a damaged column
// never stops a request.
std::vector<HttpCookie> ParseCookies(const std::string& cookies_json) {
  if (TrimSpace(cookies_json).empty()) return {};
  try {
    return Json::parse(cookies_json).get<std::vector<HttpCookie>>();
  } catch (const std::exception&) {
    return {};
  }
}

// Same rule for headers: the text must be an object of string values, or the result is empty.
std::map<std::string, std::string> ParseHeaders(const std::string& headers_json) {
  if (TrimSpace(headers_json).empty()) return {};
  try {
    return Json::parse(headers_json).get<std::map<std::string, std::string>>();
  } catch (const std::exception&) {
    return {};
  }
}

// Sets the header only when the caller has none of exactly that name, and
// the query parameter whenever one is given.
void ApplyInjection(const HeaderInjection& injection, AppliedAuth& out) {
  // An injection with an empty header name or value, or an empty query key or value, adds nothing.
  if (!injection.header.empty() && !injection.value.empty() &&
      !out.headers.contains(injection.header)) {
    out.headers[injection.header] = injection.value;
  }
  if (!injection.query_key.empty() && !injection.query_value.empty()) {
    out.query[injection.query_key] = injection.query_value;
  }
}

void AddAbsentHeaders(const std::string& headers_json, AppliedAuth& out) {
  // try_emplace keeps any header already set by the caller or by an injection, so stored extra
  // headers only fill gaps.
  for (auto& [name, value] : ParseHeaders(headers_json)) out.headers.try_emplace(name, value);
}

// The user as the log may show it: identity only, never the raw object
// (a login answer's user record can carry tokens of its own).
std::string UserSummary(const std::optional<AuthUser>& user) {
  // An absent user logs as "<nil>".
  if (!user) return "<nil>";
  return "{id:" + user->id + " name:" + user->name + " email:" + user->email + "}";
}

}  // namespace

// ---- helpers -------------------------------------------------------------

ProjectAccountDTO Service::AccountDTO(const ProjectAccount& a) const {
  // Every secret becomes a has_* flag based on whether its encrypted text is non-empty; only the
  // token is decrypted, and only for its preview, so a token that fails to decrypt still shows
  // hasToken with no preview.
  ProjectAccountDTO dto;
  dto.id = a.id;
  dto.project_id = a.project_id;
  dto.label = a.label;
  dto.kind = a.kind;
  dto.scheme = a.scheme;
  dto.username = a.username;
  dto.has_password = !a.password_enc.empty();
  dto.has_api_key = !a.api_key_enc.empty();
  dto.api_key_header = a.api_key_header;
  dto.api_key_in = a.api_key_in;
  dto.has_token = !a.token_enc.empty();
  if (auto token = DecryptStored(a.token_enc); token && !token->empty())
    dto.token_preview = TokenPreview(*token);
  dto.has_refresh_token = !a.refresh_token_enc.empty();
  dto.expires_at = a.expires_at;
  if (!a.oauth_config_json.empty()) {
    try {
      // The client secret is reduced to a flag; the DTO never carries its text.
      OAuth2Config config = Json::parse(a.oauth_config_json).get<OAuth2Config>();
      dto.oauth = OAuthConfigDTO{
          config.grant_type, config.token_url, config.client_id, !config.client_secret.empty(),
          config.scopes,     config.audience,  config.username};
    } catch (const std::exception&) {
      // An unreadable configuration shows as none.
    }
  }
  dto.has_totp = !a.totp_secret_enc.empty();
  dto.totp_param = a.totp_param;
  dto.login_endpoint_id = a.login_endpoint_id;
  dto.login_body_template = a.login_body_template;
  dto.token_path = a.token_path;
  dto.user_json = a.user_json;
  dto.extra_headers_json = a.headers_json;
  dto.has_cookies = HasCookies(a.cookies_json);
  dto.is_default = a.is_default;
  dto.sort_order = a.sort_order;
  dto.created_at = a.created_at;
  dto.updated_at = a.updated_at;
  return dto;
}

// With the vault, any decryption failure gives nullopt; without it, text carrying the vault prefix
// is unreadable and anything else is returned as stored.
std::optional<std::string> Service::DecryptStored(const std::string& stored) const {
  if (d_.vault != nullptr) {
    auto plain = d_.vault->Decrypt(stored);
    if (!plain) return std::nullopt;
    return std::move(*plain);
  }
  // Without the vault only values stored before encryption are readable.
  if (stored.starts_with(kVaultPrefix)) return std::nullopt;
  return stored;
}

// Turns a legacy project login into a default bearer account. It returns false when no legacy
// record exists or when the record has no token, no cookies and no headers to carry over.
Result<bool> Service::MigrateLegacyAuth(const std::string& project_id) {
  auto legacy = TRY(d_.auth.Get(project_id));
  if (!legacy) return false;
  bool has_headers = !ParseHeaders(legacy->headers_json).empty();
  if (legacy->token.empty() && !HasCookies(legacy->cookies_json) && !has_headers) return false;
  std::string token_enc;
  if (!legacy->token.empty()) {
    // A token cannot be carried into an account without the vault.
    if (d_.vault == nullptr) return false;
    // The token is decrypted and then encrypted again through the vault; a failure in either step
    // is returned as the error.
    std::string token = TRY(d_.vault->Decrypt(legacy->token));
    token_enc = TRY(d_.vault->Encrypt(token));
  }
  ProjectAccount account;
  account.id = NewUuid();
  account.project_id = project_id;
  account.label = "Default";
  account.kind = std::string(kAccountBearer);
  // An empty legacy scheme becomes "Bearer".
  account.scheme = legacy->scheme.empty() ? "Bearer" : legacy->scheme;
  account.token_enc = std::move(token_enc);
  account.token_path = legacy->token_path;
  account.user_json = legacy->user_json;
  account.cookies_json = legacy->cookies_json;
  account.headers_json = legacy->headers_json;
  account.expires_at = legacy->expires_at;
  account.is_default = true;
  // The new account's creation time is the moment the legacy login was captured.
  account.created_at = legacy->captured_at;
  TRY(d_.accounts.Save(account));
  return true;
}

// ---- operations ----------------------------------------------------------

Result<std::vector<ProjectAccountDTO>> Service::ListProjectAccounts(const std::string& project_id) {
  if (project_id.empty()) return Fail("project id required");
  auto accounts = TRY(d_.accounts.List(project_id));
  if (accounts.empty()) {
    // A failed migration is logged but not returned, so the listing still answers, with an empty
    // list.
    auto migrated = MigrateLegacyAuth(project_id);
    if (!migrated) Log("migrate legacy auth: {}", migrated.error().message);
    // The list is read again only when migration actually saved an account.
    if (migrated && *migrated) accounts = TRY(d_.accounts.List(project_id));
  }
  std::vector<ProjectAccountDTO> out;
  out.reserve(accounts.size());
  for (const auto& a : accounts) out.push_back(AccountDTO(a));
  return out;
}

Result<std::optional<ProjectAccountDTO>> Service::SaveProjectAccount(const SaveAccountInput& in) {
  // The vault is required up front because any secret in the input must be encrypted.
  if (d_.vault == nullptr) return Fail(std::string(kNotInitialized));
  if (in.project_id.empty()) return Fail("project id required");
  std::string label(TrimSpace(in.label));
  if (label.empty()) return Fail("label required");

  std::string id(TrimSpace(in.id));
  std::optional<ProjectAccount> stored;
  // A stored record is looked up only when an id is given; an id that matches nothing produces a
  // new account under that id.
  if (!id.empty()) stored = TRY(d_.accounts.Get(id));

  ProjectAccount a;
  a.id = id.empty() ? NewUuid() : id;
  a.project_id = in.project_id;
  a.label = label;
  a.kind = std::string(TrimSpace(in.kind));
  if (a.kind.empty()) a.kind = std::string(kAccountBearer);
  a.scheme = std::string(TrimSpace(in.scheme));
  a.username = std::string(TrimSpace(in.username));
  a.api_key_header = std::string(TrimSpace(in.api_key_header));
  a.api_key_in = std::string(TrimSpace(in.api_key_in));
  // An empty key placement defaults to the header.
  if (a.api_key_in.empty()) a.api_key_in = std::string(kAPIKeyInHeader);
  a.totp_param = std::string(TrimSpace(in.totp_param));
  a.login_endpoint_id = std::string(TrimSpace(in.login_endpoint_id));
  a.token_path = std::string(TrimSpace(in.token_path));
  a.login_body_template = in.login_body_template;
  a.is_default = in.is_default;
  a.sort_order = in.sort_order;
  a.expires_at = in.expires_at;
  // Secrets and JSON columns are carried over from the stored record, so fields absent from the
  // input keep their stored values.
  if (stored) {
    a.created_at = stored->created_at;
    a.password_enc = stored->password_enc;
    a.api_key_enc = stored->api_key_enc;
    a.token_enc = stored->token_enc;
    a.refresh_token_enc = stored->refresh_token_enc;
    a.totp_secret_enc = stored->totp_secret_enc;
    a.oauth_config_json = stored->oauth_config_json;
    a.user_json = stored->user_json;
    a.cookies_json = stored->cookies_json;
    a.headers_json = stored->headers_json;
  }
  // Present secrets replace (an empty one clears: it encrypts to "").
  if (in.password) a.password_enc = TRY(d_.vault->Encrypt(*in.password));
  if (in.api_key) a.api_key_enc = TRY(d_.vault->Encrypt(*in.api_key));
  if (in.token) a.token_enc = TRY(d_.vault->Encrypt(*in.token));
  if (in.refresh_token) a.refresh_token_enc = TRY(d_.vault->Encrypt(*in.refresh_token));
  if (in.totp_secret) a.totp_secret_enc = TRY(d_.vault->Encrypt(*in.totp_secret));

  // A present OAuth block replaces the whole configuration; a new secret is encrypted, or else the
  // already-encrypted secret is kept from the stored configuration when it parses, or else it
  // stays empty.
  if (in.oauth) {
    OAuth2Config config{in.oauth->grant_type, in.oauth->token_url, in.oauth->client_id, "",
                        in.oauth->scopes,     in.oauth->audience,  in.oauth->username};
    if (in.oauth->client_secret) {
      config.client_secret = TRY(d_.vault->Encrypt(*in.oauth->client_secret));
    } else if (stored && !stored->oauth_config_json.empty()) {
      try {
        config.client_secret =
            Json::parse(stored->oauth_config_json).get<OAuth2Config>().client_secret;
      } catch (const std::exception&) {
        // The stored configuration is unreadable: no secret to keep.
      }
    }
    a.oauth_config_json = DumpJson(Json(config));
  }
  if (in.user_json) a.user_json = *in.user_json;
  if (in.extra_headers) a.headers_json = DumpJson(Json(*in.extra_headers));

  TRY(d_.accounts.Save(a));
  // SetDefault runs after Save so the switch applies to the row that was just written.
  if (a.is_default) TRY(d_.accounts.SetDefault(a.project_id, a.id));
  // Reading the row back makes the DTO show what the store now holds, including any effect of
  // SetDefault; a row that has gone yields an empty optional.
  auto saved = TRY(d_.accounts.Get(a.id));
  if (!saved) return std::optional<ProjectAccountDTO>();
  return std::optional<ProjectAccountDTO>(AccountDTO(*saved));
}

Status Service::SetDefaultProjectAccount(const std::string& project_id,
                                         const std::string& account_id) {
  return d_.accounts.SetDefault(project_id, account_id);
}

Status Service::DeleteProjectAccount(const std::string& account_id) {
  return d_.accounts.Delete(account_id);
}

Result<std::optional<AccountSecretsDTO>> Service::GetAccountSecrets(const std::string& account_id) {
  if (d_.vault == nullptr) return Fail(std::string(kNotInitialized));
  auto account = TRY(d_.accounts.Get(account_id));
  if (!account) return std::optional<AccountSecretsDTO>();
  AccountSecretsDTO secrets;
  secrets.username = account->username;
  // A secret that no longer decrypts (another machine's key) is left out.
  secrets.password = d_.vault->Decrypt(account->password_enc).value_or("");
  secrets.token = d_.vault->Decrypt(account->token_enc).value_or("");
  secrets.api_key = d_.vault->Decrypt(account->api_key_enc).value_or("");
  return std::optional<AccountSecretsDTO>(std::move(secrets));
}

Result<std::string> Service::GenerateAccountTOTP(const std::string& account_id) {
  if (d_.vault == nullptr) return Fail(std::string(kNotInitialized));
  auto account = TRY(d_.accounts.Get(account_id));
  // A missing account or an account without a TOTP secret gives an empty code rather than an
  // error; a secret that fails to decrypt is an error.
  if (!account || account->totp_secret_enc.empty()) return std::string();
  std::string secret = TRY(d_.vault->Decrypt(account->totp_secret_enc));
  return GenerateTOTP(secret);
}

Result<std::optional<ProjectAccountDTO>> Service::RefreshAccountToken(
    const std::string& account_id) {
  if (d_.resolver == nullptr) return Fail(std::string(kNotInitialized));
  auto account = TRY(d_.accounts.Get(account_id));
  if (!account) return std::optional<ProjectAccountDTO>();
  // Only an error from Resolve is passed on; its injection result is discarded, and the account is
  // read again so the DTO shows the stored state after resolving.
  TRY(d_.resolver->Resolve(d_.ctx, &*account));
  auto stored = TRY(d_.accounts.Get(account_id));
  if (!stored) return std::optional<ProjectAccountDTO>();
  return std::optional<ProjectAccountDTO>(AccountDTO(*stored));
}

Result<std::optional<ProjectAuthState>> Service::GetProjectAuth(const std::string& project_id) {
  auto legacy = TRY(d_.auth.Get(project_id));
  if (!legacy) return std::optional<ProjectAuthState>();
  ProjectAuthState state;
  state.project_id = legacy->project_id;
  state.scheme = legacy->scheme;
  state.has_token = !legacy->token.empty();
  // A preview appears only when the token decrypts to non-empty text.
  if (auto token = DecryptStored(legacy->token); token && !token->empty())
    state.token_preview = TokenPreview(*token);
  state.token_path = legacy->token_path;
  if (!legacy->user_json.empty()) {
    try {
      state.user = Json::parse(legacy->user_json).get<AuthUser>();
    } catch (const std::exception&) {
      // Not a user record: shown as none.
    }
  }
  state.has_cookies = HasCookies(legacy->cookies_json);
  state.expires_at = legacy->expires_at;
  state.captured_from_endpoint = legacy->captured_from_endpoint;
  state.captured_at = legacy->captured_at;
  return std::optional<ProjectAuthState>(std::move(state));
}

Status Service::ClearProjectAuth(const std::string& project_id) {
  return d_.auth.Clear(project_id);
}

Status Service::SetProjectAuthManual(const SetProjectAuthInput& input) {
  if (input.project_id.empty()) return Fail("project id required");
  ProjectAuth record;
  record.project_id = input.project_id;
  // An empty scheme is stored as "bearer".
  record.scheme = input.scheme.empty() ? std::string("bearer") : input.scheme;
  std::string token(TrimSpace(input.token));
  // A token is never stored in clear: without the vault there is nowhere
  // safe to keep it.
  if (d_.vault == nullptr && !token.empty()) return Fail(std::string(kNotInitialized));
  // With the vault even an empty token is encrypted, so a blank input clears the stored token.
  if (d_.vault != nullptr) record.token = TRY(d_.vault->Encrypt(token));
  record.captured_at = d_.clock.Now();
  return d_.auth.Save(record);
}

Status Service::UpdateProjectAuthRoutes(const std::string& project_id,
                                        const std::string& login_endpoint_id,
                                        const std::string& logout_endpoint_id,
                                        const std::string& login_token_path) {
  return d_.projects.UpdateAuthRoutes(project_id, login_endpoint_id, logout_endpoint_id,
                                      login_token_path);
}

// ---- the request pipeline's side -----------------------------------------

Result<std::optional<ProjectAccount>> Service::ResolveActiveAccount(const std::string& project_id,
                                                                    const std::string& account_id) {
  // An explicit id naming an account of this project wins; an id naming another project's account
  // falls back to this project's default.
  if (!account_id.empty()) {
    auto account = TRY(d_.accounts.Get(account_id));
    // An id that matches no account gives none, with no fallback to the default.
    if (!account) return account;
    if (account->project_id == project_id) return account;
    // An account of another project: the project's own default instead.
  }
  return d_.accounts.GetDefault(project_id);
}

AppliedAuth Service::ApplyProjectAuth(const Context& ctx, const std::string& project_id,
                                      const std::string& account_id,
                                      const std::map<std::string, std::string>& headers) {
  AppliedAuth out;
  out.headers = headers;
  // The account path is tried only when a resolver is configured; a lookup error or a missing
  // account falls through to the legacy login.
  if (d_.resolver != nullptr) {
    auto account = ResolveActiveAccount(project_id, account_id);
    if (account && *account) {
      ProjectAccount& a = **account;
      // A failing credential is skipped; the request still goes out.
      if (auto injection = d_.resolver->Resolve(ctx, &a)) ApplyInjection(*injection, out);
      // The TOTP injection is applied after the credential, so it cannot replace a header the
      // credential set, though it does replace a query value.
      if (auto totp = d_.resolver->MergeTOTP(a)) ApplyInjection(*totp, out);
      AddAbsentHeaders(a.headers_json, out);
      out.cookies = ParseCookies(a.cookies_json);
      // Returning here means that a project with an active account never consults the legacy
      // login.
      return out;
    }
  }

  // A failed legacy read is treated the same as no legacy record.
  auto legacy = d_.auth.Get(project_id);
  if (!legacy || !*legacy) return out;
  const ProjectAuth& record = **legacy;
  std::string token = DecryptStored(record.token).value_or("");
  // An Authorization header the caller set itself is never replaced.
  if (!token.empty() && !out.headers.contains("Authorization"))
    ApplyAuthScheme(project_id, record.scheme, token, out);
  AddAbsentHeaders(record.headers_json, out);
  out.cookies = ParseCookies(record.cookies_json);
  return out;
}

void Service::ApplyAuthScheme(const std::string& project_id, const std::string& scheme,
                              const std::string& token, AppliedAuth& out) {
  const AuthCapable* auth = nullptr;
  if (auto project = d_.projects.GetByID(project_id)) {
    if (auto driver = d_.scanner.ResolveByName(project->framework))
      auth = AsCapability<AuthCapable>(**driver);
  }
  // Without a driver that handles authentication, only an empty or "bearer" scheme produces a
  // header; any other scheme adds nothing.
  if (auth == nullptr) {
    if (scheme.empty() || scheme == "bearer") out.headers["Authorization"] = "Bearer " + token;
    return;
  }
  // The driver knows how its framework wants the token (header, cookie...):
  // let it dress a scratch request and take its headers over.
  HttpHeaders scratch;
  // The scratch headers are seeded with the current ones so the driver sees them; afterwards the
  // first value of every header is copied back, overwriting what was there.
  for (const auto& [name, value] : out.headers) scratch.Set(name, value);
  AuthContext context;
  // An empty scheme falls back to the driver's default.
  context.scheme = scheme.empty() ? auth->DefaultScheme() : scheme;
  context.token = token;
  auth->ApplyAuth(scratch, context);
  for (const auto& [name, values] : scratch.map()) {
    if (!values.empty()) out.headers[name] = values.front();
  }
}

void Service::InjectAccountVars(VariableMap& vars, const std::string& project_id,
                                const std::string& account_id) {
  // Without a vault no account variables are set at all, not even the username.
  if (d_.vault == nullptr) return;
  auto found = ResolveActiveAccount(project_id, account_id);
  if (!found || !*found) return;
  const ProjectAccount& a = **found;
  if (!a.username.empty()) vars["account.username"] = a.username;
  auto put_secret = [&](const char* name, const std::string& stored) {
    if (stored.empty()) return;
    // A secret that fails to decrypt leaves its variable unset.
    if (auto plain = d_.vault->Decrypt(stored)) vars[name] = std::move(*plain);
  };
  put_secret("account.password", a.password_enc);
  put_secret("account.token", a.token_enc);
  put_secret("account.apiKey", a.api_key_enc);
  if (!a.totp_secret_enc.empty()) {
    auto secret = d_.vault->Decrypt(a.totp_secret_enc);
    if (!secret) return;
    auto code = GenerateTOTP(*secret);
    // A failed or empty code leaves account.totp unset.
    if (code && !code->empty()) vars["account.totp"] = std::move(*code);
  }
}

std::vector<std::string> Service::FollowLoginState(const std::string& project_id,
                                                   const std::string& endpoint_id,
                                                   const std::string& account_id,
                                                   const AuthResponse& response) {
  auto project = d_.projects.GetByID(project_id);
  // A request counts as a logout only when the project has a non-empty logout endpoint and it is
  // this endpoint.
  bool is_logout =
      project && !project->logout_endpoint_id.empty() && project->logout_endpoint_id == endpoint_id;
  // A status below 400 counts as a successful logout; a failed logout goes on to the capture step,
  // which ignores statuses of 400 and above.
  if (is_logout && response.status < 400) {
    // A successful logout ends the stored login; accounts keep their tokens.
    if (auto cleared = d_.auth.Clear(project_id); !cleared) {
      Log("clear auth on logout: {}", cleared.error().message);
    }
    return {};
  }
  return CaptureAuthFromResponse(project_id, endpoint_id, account_id, response);
}

// Returns the captured token, when there is one, as the list of secrets found in the answer,
// whether or not it could be stored.
std::vector<std::string> Service::CaptureAuthFromResponse(const std::string& project_id,
                                                          const std::string& endpoint_id,
                                                          const std::string& account_id,
                                                          const AuthResponse& response) {
  if (response.status >= 400) return {};
  auto project = d_.projects.GetByID(project_id);
  if (!project) {
    Log("capture: project nil err={}", project.error().message);
    return {};
  }
  // Only answers from the project's configured login endpoint are captured.
  if (project->login_endpoint_id.empty() || project->login_endpoint_id != endpoint_id) return {};
  auto driver = d_.scanner.ResolveByName(project->framework);
  if (!driver) return {};
  const AuthCapable* auth = AsCapability<AuthCapable>(**driver);
  if (auth == nullptr) return {};

  // A driver extraction failure counts as an empty extraction; a configured token path replaces
  // the driver's token only when it yields a non-empty string.
  AuthExtraction found = auth->ExtractCredentials(response).value_or(AuthExtraction{});
  if (!project->login_token_path.empty()) {
    std::string token = ExtractTokenAtPath(response.body, project->login_token_path);
    if (!token.empty()) {
      found.token = std::move(token);
      found.token_path = project->login_token_path;
    }
  }
  // Nothing worth recording leaves the stored login unchanged.
  if (found.token.empty() && !found.user && found.cookies.empty()) return {};
  std::vector<std::string> found_secrets;
  if (!found.token.empty()) found_secrets.push_back(found.token);

  // A login answer is whatever bytes the server sent: invalid UTF-8 in the
  // user's name or a cookie is replaced, never a reason to lose the login.
  std::string user_json = found.user ? DumpJson(Json(*found.user)) : "";
  std::string cookies_json = found.cookies.empty() ? "" : DumpJson(Json(found.cookies));
  ProjectAuth record;
  record.project_id = project_id;
  record.scheme = auth->DefaultScheme();
  record.token_path = found.token_path;
  record.user_json = user_json;
  record.cookies_json = cookies_json;
  record.expires_at = found.expires_at;
  record.captured_from_endpoint = endpoint_id;
  record.captured_at = d_.clock.Now();
  // saved starts as success; a failure to encrypt the token turns it into that error, so the
  // record is not saved.
  Status saved;
  bool token_kept = false;
  // Without a vault record.token stays empty, so the token is dropped while the user and cookies
  // are still saved.
  if (d_.vault != nullptr) {
    auto sealed = d_.vault->Encrypt(found.token);
    if (sealed) {
      record.token = std::move(*sealed);
      // An empty token is encrypted too, so token_kept is set only when a real token was sealed.
      token_kept = !found.token.empty();
    } else {
      saved = std::unexpected(sealed.error());
    }
  }
  if (saved) saved = d_.auth.Save(record);
  if (!saved) {
    Log("save project auth: {}", saved.error().message);
  } else if (token_kept) {
    Log("capture: saved token_len={} user={}", found.token.size(), UserSummary(found.user));
  } else if (!found.token.empty()) {
    // Never kept in clear; the user and cookies are still recorded.
    Log("capture: token discarded (no vault to keep it); saved user={}", UserSummary(found.user));
  } else {
    Log("capture: no token in the answer; saved user={}", UserSummary(found.user));
  }

  // The active account is updated only when there is a vault and a token.
  if (d_.vault == nullptr || found.token.empty()) return found_secrets;
  // The account is chosen the same way as for requests, so the token goes to the account the
  // request used, or to the project default.
  auto account = ResolveActiveAccount(project_id, account_id);
  if (!account || !*account) return found_secrets;
  ProjectAccount& a = **account;
  // The token is sealed a second time for the account rather than reusing the record's ciphertext.
  auto sealed = d_.vault->Encrypt(found.token);
  if (!sealed) {
    Log("save account token: {}", sealed.error().message);
    return found_secrets;
  }
  // The account's scheme, token path, expiry, user and cookies are all replaced by this capture,
  // even when the capture found no user or cookies.
  a.token_enc = std::move(*sealed);
  a.scheme = auth->DefaultScheme();
  a.token_path = found.token_path;
  a.expires_at = found.expires_at;
  a.user_json = user_json;
  a.cookies_json = cookies_json;
  if (auto stored = d_.accounts.Save(a); !stored)
    Log("save account token: {}", stored.error().message);
  return found_secrets;
}

}  // namespace norvale::accounts
