// The request-body schema a driver infers from a project's validation rules,
// stored on an endpoint as compact JSON text (`Endpoint::request_schema`).
// Example bodies, snapshots, the mock server and the OpenAPI export read it
// back through DecodeRequestSchema.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace norvale {

// "form_request" or "inline_validation".
using SchemaSource = std::string;
// "high" for a form request, "medium" for inline validation.
using ConfidenceLevel = std::string;

inline constexpr std::string_view kSchemaSourceFormRequest = "form_request";
inline constexpr std::string_view kSchemaSourceInlineValidation = "inline_validation";
inline constexpr std::string_view kConfidenceHigh = "high";
inline constexpr std::string_view kConfidenceMedium = "medium";

struct InferredField {
  std::string name;  // the rules key: "email", "address.city", "items.*.id"
  // "email", "uuid", "url", "integer", "numeric", "boolean", "array",
  // "date", "file", "object" or "string".
  std::string type;
  bool required = false;
  std::vector<std::string> rules;  // as written, each trimmed
  Json example;                    // null: no example (the key is left out)

  bool operator==(const InferredField&) const = default;
};

struct RequestSchema {
  SchemaSource source;
  ConfidenceLevel confidence;
  std::vector<InferredField> fields;

  bool operator==(const RequestSchema&) const = default;
};

// Compact JSON with keys in the order source, confidence, fields, and per
// field name, type, required, rules (left out when empty), example (left out
// when null).
std::string EncodeRequestSchema(const RequestSchema& schema);

// Reads the stored text back. Missing keys keep their defaults; text that is
// not a JSON object, or keys of the wrong type, fail with the decoder's
// message.
Result<RequestSchema> DecodeRequestSchema(std::string_view text);

}  // namespace norvale
