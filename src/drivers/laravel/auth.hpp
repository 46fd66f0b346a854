// Auth handling on Laravel's conventions, by names only: which routes log in,
// out or refresh a token, where a login response keeps its token and user,
// and how a stored token goes on a request.
//
// All functions are pure (ApplyAuth changes only the headers it is given)
// and may run on any thread.
#pragma once

#include <optional>
#include <vector>

#include "core/endpoint.hpp"

namespace norvale::laravel {

inline constexpr std::string_view kDefaultScheme = "bearer";

// First matching rule of csrf, logout, refresh, login; empty role when none.
AuthRoleHint DetectAuthRole(const Endpoint& endpoint);

// Sets AuthRole and AuthHint ("<confidence>: <reason>") on every endpoint
// that has a role; the others keep both empty.
void EnrichAuthRoles(std::vector<Endpoint>& endpoints);

// The token, user and cookies of a login response; empty when it holds none.
std::optional<AuthExtraction> ExtractCredentials(const AuthResponse& response);

// Bearer token (for scheme "" or "bearer"), extra headers where the request
// has none, and the cookies appended to its Cookie header.
void ApplyAuth(HttpHeaders& request_headers, const AuthContext& auth);

}  // namespace norvale::laravel
