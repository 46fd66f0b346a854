#include "app/operations.hpp"

#include "accounts/operations.hpp"
#include "app/app.hpp"
#include "bridge/dispatcher.hpp"
#include "requests/operations.hpp"
#include "scanning/operations.hpp"
#include "workflows/operations.hpp"

namespace norvale {

void RegisterOperations(App& app, Dispatcher& d) {
  d.Bind("AppVersion", [&app] { return app.AppVersion(); });
  d.Bind("AppPlatform", [&app] { return app.AppPlatform(); });
  d.Bind("AppChannel", [&app] { return app.AppChannel(); });
  scanning::Register(app.scanning(), d);
  accounts::Register(app.accounts(), d);
  requests::Register(app.requests(), d);
  workflows::Register(app.workflows(), d);
}

}  // namespace norvale
