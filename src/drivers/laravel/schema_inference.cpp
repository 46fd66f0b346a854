#include "drivers/laravel/schema_inference.hpp"

#include "drivers/laravel/form_request.hpp"
#include "drivers/laravel/inline_validation.hpp"

namespace norvale::laravel {

std::optional<RequestSchema> TryInferSchema(SourceCache& sources, SharedFaker& faker,
                                            std::string_view handler, const std::string& method,
                                            std::string_view http_method) {
  // The failures only steer the choice between the two ways; a route whose
  // rules cannot be read simply has no schema.
  if (auto schema = InferFromFormRequest(sources, faker, handler, method, http_method)) {
    return *schema;
  }
  if (auto schema = InferFromInlineValidation(sources, faker, handler, method, http_method)) {
    return *schema;
  }
  return std::nullopt;
}

void InferRequestSchemas(SourceCache& sources, SharedFaker& faker,
                         std::vector<Endpoint>& endpoints) {
  for (Endpoint& endpoint : endpoints) {
    if (endpoint.handler.empty() || endpoint.handler == "Closure") continue;
    // A listing may join several methods ("GET|HEAD"): the first decides.
    std::string_view http_method = endpoint.method;
    http_method = http_method.substr(0, http_method.find('|'));
    std::optional<RequestSchema> schema = TryInferSchema(
        sources, faker, endpoint.handler, HandlerMethod(endpoint.handler), http_method);
    if (schema) endpoint.request_schema = EncodeRequestSchema(*schema);
  }
}

void InferRequestSchemas(const std::string& project_root, std::vector<Endpoint>& endpoints) {
  SourceCache sources(project_root);
  InferRequestSchemas(sources, ProcessFaker(), endpoints);
}

}  // namespace norvale::laravel
