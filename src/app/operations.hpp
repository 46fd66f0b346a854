#pragma once

namespace norvale {

class App;
class Dispatcher;

// Registers every public operation of `app` in `dispatcher`. `app` must
// outlive the dispatcher's use.
void RegisterOperations(App& app, Dispatcher& dispatcher);

}  // namespace norvale
