// Request-body schemas inferred from the project's validation rules, stored
// on each endpoint as JSON text. The scan calls this after normalisation and
// before auth-role detection.
//
// Per route handled by a controller method: the form request that the
// method type-hints, else rules validated inline in its body. The PHP source
// is parsed and the rule expressions folded (php/); files are read from disk
// as they are now, and within one call every file is read and parsed once.
//
// Thread-safety: may run on any thread; each call keeps its own cache and
// draws examples from the shared, locked faker.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/endpoint.hpp"
#include "core/request_schema.hpp"
#include "drivers/laravel/examples.hpp"
#include "drivers/laravel/source_utils.hpp"

namespace norvale::laravel {

// Fills `RequestSchema` in place for the endpoints whose rules can be found
// in the project's source; the others stay empty. Closures are skipped.
// Never fails. Examples come from the process faker.
void InferRequestSchemas(const std::string& project_root, std::vector<Endpoint>& endpoints);
// The same with a given faker and cache (tests, the benchmark).
void InferRequestSchemas(SourceCache& sources, SharedFaker& faker,
                         std::vector<Endpoint>& endpoints);

// The form-request schema of the handler's method, else its inline one;
// empty when neither is found. `http_method` is the route's method ("PUT"),
// or "" when unknown: rules that depend on it fold with it.
std::optional<RequestSchema> TryInferSchema(SourceCache& sources, SharedFaker& faker,
                                            std::string_view handler, const std::string& method,
                                            std::string_view http_method = "");

}  // namespace norvale::laravel
