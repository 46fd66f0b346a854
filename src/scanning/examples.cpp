// Fresh example bodies: for an endpoint's inferred schema, or for the body
// the user is editing. Nothing is stored; the editor decides what to keep.
#include "core/request_schema.hpp"
#include "scanning/service.hpp"

namespace norvale::scanning {

const BodyValueGen& Service::BodyValueGenFor(const std::string& project_id) {
  const FrameworkDriver* driver = project_id.empty() ? nullptr : DriverForProject(project_id);
  const BodyValueGen* gen = driver == nullptr ? nullptr : AsCapability<BodyValueGen>(*driver);
  return gen != nullptr ? *gen : FallbackValueGen();
}

Result<std::string> Service::RegenerateExampleBody(const std::string& endpoint_id) {
  if (endpoint_id.empty()) return std::string("{}");
  std::optional<Endpoint> endpoint = TRY(d_.endpoints.GetByID(endpoint_id));
  if (!endpoint || endpoint->request_schema.empty()) return std::string("{}");
  RequestSchema schema = TRY(DecodeRequestSchema(endpoint->request_schema));
  std::vector<RegenerateFieldInput> fields;
  fields.reserve(schema.fields.size());
  for (InferredField& field : schema.fields) {
    fields.push_back({std::move(field.name), std::move(field.type), std::move(field.rules)});
  }
  // Without a known project the fallback generator still gives a body.
  Result<std::string> project_id = d_.endpoints.ProjectIDOf(endpoint_id);
  return RegenerateFromFields(fields, BodyValueGenFor(project_id ? *project_id : ""));
}

Result<std::string> Service::RegenerateBodyValues(const RegenerateBodyInput& input) {
  return norvale::RegenerateBodyValues(input.body, input.fields, BodyValueGenFor(input.project_id));
}

}  // namespace norvale::scanning
