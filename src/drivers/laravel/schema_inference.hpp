// Request-body schemas inferred from the project's validation rules, stored
// on each endpoint as JSON text. The scan calls this after normalisation and
// before auth-role detection.
#pragma once

#include <string>
#include <vector>

#include "core/endpoint.hpp"

namespace norvale::laravel {

// Fills `RequestSchema` in place for the endpoints whose rules can be found
// in the project's source; the others stay empty. Never fails.
void InferRequestSchemas(const std::string& project_root, std::vector<Endpoint>& endpoints);

}  // namespace norvale::laravel
