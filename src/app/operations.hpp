#pragma once

namespace norvale {

class App;
class Dispatcher;

// Registers every public operation: the application's own and each feature
// module's. `app` must outlive the dispatcher's use.
void RegisterOperations(App& app, Dispatcher& dispatcher);

}  // namespace norvale
