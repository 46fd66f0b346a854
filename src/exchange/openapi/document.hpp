// The OpenAPI 3.0.3 document of a project's stored endpoints.
//
// The scan knows paths, methods, route names, middleware and inferred
// request bodies, not responses, so every operation declares one generic
// success response. Where the framework's notation has no OpenAPI form the
// document uses the nearest valid one:
// - an optional parameter "{id?}" is written "{id}" (path parameters are
//   always required in OpenAPI);
// - every "{name}" in a path is declared, also inside a segment
//   ("user-{id}", "{a}.{b}"), and a ":name" segment becomes "{name}";
// - a route name shared by several operations (a PUT|PATCH pair) is the
//   operation ID of the first; the others get "_<method>" appended;
// - "numeric" fields are numbers, not integers;
// - a field named twice keeps its last definition, and is required once.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/project.hpp"

namespace norvale::openapi {

// Members in the order the document is written.
using Document = nlohmann::ordered_json;

Document Build(const Project& project, const std::vector<Endpoint>& endpoints);

// Two-space indented JSON; map keys (paths, properties, responses) are in
// alphabetical order, and "<", ">", "&" are written as \u escapes.
std::string ToJSON(const Document& document);

// "{name}" for each ":name" segment; braces kept, "?" of optional
// parameters dropped; a leading "/" added when missing.
std::string ToOASPath(const std::string& path);
// The parameter names of an OpenAPI path, in order, each once.
std::vector<std::string> PathParameters(const std::string& oas_path);

}  // namespace norvale::openapi
