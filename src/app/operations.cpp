#include "app/operations.hpp"

#include "app/app.hpp"
#include "bridge/dispatcher.hpp"

namespace norvale {

namespace {

void RegisterAppInfo(App& app, Dispatcher& d) {
  d.Bind("AppVersion", [&app] { return app.AppVersion(); });
  d.Bind("AppPlatform", [&app] { return app.AppPlatform(); });
  d.Bind("AppChannel", [&app] { return app.AppChannel(); });
}

}  // namespace

void RegisterOperations(App& app, Dispatcher& dispatcher) {
  RegisterAppInfo(app, dispatcher);
  RegisterProjectOperations(app, dispatcher);
  RegisterScanOperations(app, dispatcher);
  RegisterAccountOperations(app, dispatcher);
  RegisterTestOperations(app, dispatcher);
  RegisterEnvironmentOperations(app, dispatcher);
  RegisterRequestOperations(app, dispatcher);
  RegisterExampleOperations(app, dispatcher);
}

}  // namespace norvale
