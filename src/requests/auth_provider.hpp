// What the request pipeline needs from accounts and the stored login. The
// pipeline owns no credentials: the composition root hands it an
// implementation backed by the accounts module.
//
// Thread-safety: implementations are called from many request threads at
// once.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/endpoint.hpp"
#include "core/http.hpp"
#include "core/variables.hpp"
#include "util/context.hpp"

namespace norvale::requests {

class AuthProvider {
 public:
  virtual ~AuthProvider() = default;

  // The headers with the chosen (or default) account's credentials added
  // where the caller set none of that exact name, plus cookies and query
  // parameters. Failing credentials are skipped.
  virtual AppliedAuth Apply(const Context& ctx, const std::string& project_id,
                            const std::string& account_id,
                            const std::map<std::string, std::string>& headers) = 0;
  // Adds the account's "account.*" variables.
  virtual void InjectVars(VariableMap& vars, const std::string& project_id,
                          const std::string& account_id) = 0;
  // Called after an answer of one of the project's endpoints: a logout
  // clears the stored login, a login answer is searched for credentials.
  // Returns the credentials found in the answer (the login token), kept or
  // not, so the history can leave them out. Failures are logged, never
  // returned.
  virtual std::vector<std::string> FollowLoginState(const std::string& project_id,
                                                    const std::string& endpoint_id,
                                                    const std::string& account_id,
                                                    const AuthResponse& response) = 0;
};

}  // namespace norvale::requests
