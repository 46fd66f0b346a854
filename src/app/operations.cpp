/*
 * Gathers every public operation into one dispatcher. The three application-information calls are
 * bound directly to App. Each feature module's Register is then given the App's service object for
 * that module, and it binds that module's own operations.
 */
#include "app/operations.hpp"

#include "accounts/operations.hpp"
#include "analytics/operations.hpp"
#include "app/app.hpp"
#include "bridge/dispatcher.hpp"
#include "curl_har/operations.hpp"
#include "exchange/archive/operations.hpp"
#include "exchange/openapi/operations.hpp"
#include "mock/operations.hpp"
#include "requests/operations.hpp"
#include "scanning/operations.hpp"
#include "snapshots/operations.hpp"
#include "updater/operations.hpp"
#include "workflows/operations.hpp"

namespace norvale {

// Every binding holds `app` by reference, as do the services each module receives from it.
void RegisterOperations(App& app, Dispatcher& d) {
  d.Bind("AppVersion", [&app] { return app.AppVersion(); });
  d.Bind("AppPlatform", [&app] { return app.AppPlatform(); });
  d.Bind("AppChannel", [&app] { return app.AppChannel(); });
  scanning::Register(app.scanning(), d);
  accounts::Register(app.accounts(), d);
  requests::Register(app.requests(), d);
  curl_har::Register(app.curl_har(), d);
  snapshots::Register(app.snapshots_service(), d);
  analytics::Register(app.analytics(), d);
  openapi::Register(app.openapi(), d);
  archive::Register(app.archives(), d);
  mock::Register(app.mock(), d);
  workflows::Register(app.workflows(), d);
  updater::Register(app.updater(), d);
}

}  // namespace norvale
