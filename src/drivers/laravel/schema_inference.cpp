#include "drivers/laravel/schema_inference.hpp"

#include "drivers/laravel/form_request.hpp"
#include "drivers/laravel/inline_validation.hpp"

namespace norvale::laravel {

std::optional<RequestSchema> TryInferSchema(SourceCache& sources, SharedFaker& faker,
                                            std::string_view handler, const std::string& method) {
  // The failures only steer the choice between the two ways; a route whose
  // rules cannot be read simply has no schema.
  if (auto schema = InferFromFormRequest(sources, faker, handler, method)) return *schema;
  if (auto schema = InferFromInlineValidation(sources, faker, handler, method)) return *schema;
  return std::nullopt;
}

void InferRequestSchemas(SourceCache& sources, SharedFaker& faker,
                         std::vector<Endpoint>& endpoints) {
  for (Endpoint& endpoint : endpoints) {
    if (endpoint.handler.empty() || endpoint.handler == "Closure") continue;
    std::optional<RequestSchema> schema =
        TryInferSchema(sources, faker, endpoint.handler, HandlerMethod(endpoint.handler));
    if (schema) endpoint.request_schema = EncodeRequestSchema(*schema);
  }
}

void InferRequestSchemas(const std::string& project_root, std::vector<Endpoint>& endpoints) {
  SourceCache sources(project_root);
  InferRequestSchemas(sources, ProcessFaker(), endpoints);
}

}  // namespace norvale::laravel
