#include "drivers/laravel/schema_inference.hpp"

namespace norvale::laravel {

void InferRequestSchemas(const std::string& project_root, std::vector<Endpoint>& endpoints) {
  // No inference yet: every endpoint keeps an empty schema.
  (void)project_root;
  (void)endpoints;
}

}  // namespace norvale::laravel
