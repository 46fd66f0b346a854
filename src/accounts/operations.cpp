/*
 * Publishes the account and project-login operations under dispatcher names. Each lambda captures
 * the service by reference and forwards its decoded arguments unchanged to the method of the same
 * name. The name list passed after each lambda gives the JSON argument names in parameter order.
 * For example, SetDefaultProjectAccount reads "projectID" into its first parameter and "accountID"
 * into its second.
 */
#include "accounts/operations.hpp"

#include "accounts/service.hpp"
#include "bridge/dispatcher.hpp"

namespace norvale::accounts {

// Every binding captures s by reference, so nothing here copies the service.
void Register(Service& s, Dispatcher& d) {
  d.Bind("ListProjectAccounts",
         [&s](std::string project_id) { return s.ListProjectAccounts(project_id); }, {"projectID"});
  d.Bind("SaveProjectAccount", [&s](SaveAccountInput input) { return s.SaveProjectAccount(input); },
         {"input"});
  d.Bind("SetDefaultProjectAccount",
         [&s](std::string project_id, std::string account_id) {
           return s.SetDefaultProjectAccount(project_id, account_id);
         },
         {"projectID", "accountID"});
  d.Bind("DeleteProjectAccount",
         [&s](std::string account_id) { return s.DeleteProjectAccount(account_id); },
         {"accountID"});
  d.Bind("GetAccountSecrets",
         [&s](std::string account_id) { return s.GetAccountSecrets(account_id); }, {"accountID"});
  d.Bind("GenerateAccountTOTP",
         [&s](std::string account_id) { return s.GenerateAccountTOTP(account_id); }, {"accountID"});
  d.Bind("RefreshAccountToken",
         [&s](std::string account_id) { return s.RefreshAccountToken(account_id); }, {"accountID"});
  d.Bind("GetProjectAuth", [&s](std::string project_id) { return s.GetProjectAuth(project_id); },
         {"projectID"});
  d.Bind("ClearProjectAuth",
         [&s](std::string project_id) { return s.ClearProjectAuth(project_id); }, {"projectID"});
  d.Bind("SetProjectAuthManual",
         [&s](SetProjectAuthInput input) { return s.SetProjectAuthManual(input); }, {"input"});
  // The four names map to the four string parameters by position alone, so reordering one list
  // without the other would swap values silently.
  d.Bind("UpdateProjectAuthRoutes",
         [&s](std::string project_id, std::string login_endpoint_id, std::string logout_endpoint_id,
              std::string login_token_path) {
           return s.UpdateProjectAuthRoutes(project_id, login_endpoint_id, logout_endpoint_id,
                                            login_token_path);
         },
         {"projectID", "loginEndpointID", "logoutEndpointID", "loginTokenPath"});
}

}  // namespace norvale::accounts
