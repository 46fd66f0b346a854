#pragma once

namespace norvale {

class App;
class Dispatcher;

// Registers every public operation of `app` in `dispatcher`. `app` must
// outlive the dispatcher's use.
void RegisterOperations(App& app, Dispatcher& dispatcher);

// One registration function per domain, called by RegisterOperations.
void RegisterProjectOperations(App& app, Dispatcher& dispatcher);
void RegisterScanOperations(App& app, Dispatcher& dispatcher);
void RegisterAccountOperations(App& app, Dispatcher& dispatcher);
void RegisterTestOperations(App& app, Dispatcher& dispatcher);
void RegisterEnvironmentOperations(App& app, Dispatcher& dispatcher);
void RegisterRequestOperations(App& app, Dispatcher& dispatcher);
void RegisterExampleOperations(App& app, Dispatcher& dispatcher);

}  // namespace norvale
