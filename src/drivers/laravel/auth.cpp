/*
 * Recognises login, logout, refresh and CSRF routes from lower-cased path, handler and middleware
 * text, pulls a token, user and cookies out of a login response, and puts stored credentials on an
 * outgoing request. DetectAuthRole judges one endpoint and EnrichAuthRoles writes its verdict onto
 * a scan's endpoints. ExtractCredentials walks the key-path tables below over the parsed body, and
 * the first match in each table wins. No state is kept between calls.
 */
#include "drivers/laravel/auth.hpp"

#include <array>

#include "util/json.hpp"
#include "util/json_io.hpp"
#include "util/text.hpp"

namespace norvale::laravel {
namespace {

using KeyPath = std::vector<std::string_view>;

// Tried in order; the first string value wins.
const std::array<KeyPath, 11> kTokenPaths = {{
    {"data", "token"},
    {"data", "access_token"},
    {"data", "accessToken"},
    {"data", "auth", "token"},
    {"data", "user", "token"},
    {"token"},
    {"access_token"},
    {"accessToken"},
    {"auth", "token"},
    {"meta", "token"},
    {"result", "token"},
}};

// Tried in order for the first object BuildUser accepts; the bare "data" entry follows the nested
// ones, so a body with data.user yields user path "data.user", and a data object that is itself
// the user is taken only when those fail.
const std::array<KeyPath, 6> kUserPaths = {{
    {"data", "user"},
    {"data", "auth", "user"},
    {"user"},
    {"auth", "user"},
    {"data"},
    {"result", "user"},
}};

bool Contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

std::string JoinPath(const KeyPath& path) {
  std::string out;
  for (std::string_view key : path) {
    if (!out.empty()) out += '.';
    out += key;
  }
  return out;
}

// Answers null as soon as a step is not an object or lacks the key, so {"data":"x"} fails for
// data.token instead of throwing. The pointer refers into `root` and is valid only while it lives.
const Json* Walk(const Json& root, const KeyPath& path) {
  const Json* node = &root;
  for (std::string_view key : path) {
    if (!node->is_object()) return nullptr;
    auto it = node->find(key);
    if (it == node->end()) return nullptr;
    node = &*it;
  }
  return node;
}

// The first key of `keys` that `object` holds as a non-empty string.
std::string FirstText(const Json& object, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    auto it = object.find(key);
    // Only non-empty strings count: a numeric "id": 42 is skipped and the next key is tried.
    if (it != object.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return it->get<std::string>();
    }
  }
  return "";
}

std::optional<AuthUser> BuildUser(const Json& object) {
  AuthUser user;
  user.id = FirstText(object, {"id", "uuid", "sub"});
  user.name = FirstText(object, {"name", "full_name", "fullname", "display_name", "displayName"});
  user.username = FirstText(object, {"username", "user_name", "userName", "login", "handle"});
  user.email = FirstText(object, {"email", "email_address", "mail"});
  user.role = FirstText(object, {"role", "role_name", "type"});
  // Role alone does not make a user, so an object holding only a role or only numeric fields is
  // rejected and the next user path is tried.
  if (user.id.empty() && user.name.empty() && user.username.empty() && user.email.empty()) {
    return std::nullopt;
  }
  user.raw = DumpJson(object);  // nlohmann objects keep their keys sorted
  return user;
}

// "auth", "auth:sanctum", "auth.session": the route needs a logged-in user.
bool IsAuthMiddleware(const std::string& lowered) { return lowered.starts_with("auth"); }

}  // namespace

// The first matching rule wins, so a path holding both "logout" and "refresh" is a logout. The
// first three rules ignore the method; login scoring needs the exact upper-case method "POST".
AuthRoleHint DetectAuthRole(const Endpoint& endpoint) {
  std::string path = ToLower(endpoint.path);
  std::string handler = ToLower(endpoint.handler);
  std::vector<std::string> middleware;
  for (const std::string& entry : endpoint.middleware) middleware.push_back(ToLower(entry));

  if (Contains(path, "sanctum/csrf-cookie")) {
    return {std::string(kAuthRoleCsrf), "high", "Sanctum CSRF cookie endpoint"};
  }
  if (Contains(path, "logout") || Contains(handler, "logout")) {
    // Logout confidence is high only when some middleware starts with "auth" after lower-casing.
    bool guarded = std::any_of(middleware.begin(), middleware.end(), IsAuthMiddleware);
    return {std::string(kAuthRoleLogout), guarded ? "high" : "medium",
            "path or handler contains 'logout'"};
  }
  if (Contains(path, "refresh") || Contains(handler, "refresh")) {
    return {std::string(kAuthRoleRefresh), "medium", "path or handler contains 'refresh'"};
  }
  if (endpoint.method != "POST") return {};

  // Worked score: POST api/login, handler AuthController@login, middleware guest gets 3 (path) + 2
  // (handler word) + 1 (handler holds "auth") + 2 (guest) = 8, so high, with reason "path contains
  // 'login', handler contains 'login', guest middleware".
  int score = 0;
  std::vector<std::string> reasons;
  for (std::string_view word : {"login", "signin", "sign-in", "authenticate", "auth/token"}) {
    if (Contains(path, word)) {
      score += 3;
      reasons.push_back("path contains '" + std::string(word) + "'");
      break;
    }
  }
  for (std::string_view word : {"login", "signin", "authenticate"}) {
    if (Contains(handler, word)) {
      score += 2;
      reasons.push_back("handler contains '" + std::string(word) + "'");
      break;
    }
  }
  // This point adds no reason, so a score of 1 from it alone gives a low hint with an empty
  // reason.
  if (Contains(handler, "auth")) score += 1;
  for (const std::string& entry : middleware) {
    if (entry == "guest" || entry.starts_with("guest:")) {
      score += 2;
      reasons.emplace_back("guest middleware");
      break;
    }
  }
  if (score == 0) return {};
  std::string reason;
  for (const std::string& part : reasons) {
    if (!reason.empty()) reason += ", ";
    reason += part;
  }
  std::string confidence = score >= 5 ? "high" : score >= 3 ? "medium" : "low";
  return {std::string(kAuthRoleLogin), confidence, reason};
}

void EnrichAuthRoles(std::vector<Endpoint>& endpoints) {
  for (Endpoint& endpoint : endpoints) {
    AuthRoleHint hint = DetectAuthRole(endpoint);
    if (hint.role.empty()) continue;
    endpoint.auth_role = hint.role;
    endpoint.auth_hint = hint.confidence + ": " + hint.reason;
  }
}

std::optional<AuthExtraction> ExtractCredentials(const AuthResponse& response) {
  AuthExtraction extraction;
  extraction.cookies = ParseSetCookies(response.headers);

  // An empty body stays null, and a body that is not a JSON object skips both tables, leaving only
  // cookies.
  Json body = response.body.empty() ? Json() : ParseJsonOrDiscarded(response.body);
  if (body.is_object()) {
    for (const KeyPath& path : kTokenPaths) {
      const Json* value = Walk(body, path);
      if (value == nullptr || !value->is_string()) continue;
      // A token of blanks only does not end the search; the next path is tried.
      std::string token(TrimSpace(value->get_ref<const std::string&>()));
      if (token.empty()) continue;
      extraction.token = std::move(token);
      extraction.token_path = JoinPath(path);
      break;
    }
    for (const KeyPath& path : kUserPaths) {
      const Json* value = Walk(body, path);
      if (value == nullptr || !value->is_object()) continue;
      if (auto user = BuildUser(*value)) {
        extraction.user = std::move(user);
        extraction.user_path = JoinPath(path);
        break;
      }
    }
  }
  if (extraction.token.empty() && !extraction.user && extraction.cookies.empty()) {
    return std::nullopt;
  }
  return extraction;
}

void ApplyAuth(HttpHeaders& request_headers, const AuthContext& auth) {
  // The scheme comparison is exact, so a scheme of "Bearer" with a capital adds no Authorization
  // header here.
  if (!auth.token.empty() && (auth.scheme.empty() || auth.scheme == kDefaultScheme)) {
    request_headers.Set("Authorization", "Bearer " + auth.token);
  }
  for (const auto& [name, value] : auth.headers) {
    // Extra headers never replace a header the request already has a value for.
    if (request_headers.Get(name).empty()) request_headers.Set(name, value);
  }
  for (const HttpCookie& cookie : auth.cookies) {
    std::string pair = CookiePair(cookie);
    std::string existing = request_headers.Get("Cookie");
    // Each cookie is appended after "; ", so cookies the request already sends stay in front.
    request_headers.Set("Cookie", existing.empty() ? pair : existing + "; " + pair);
  }
}

}  // namespace norvale::laravel
