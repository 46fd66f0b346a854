// Invented response bodies for endpoints that have neither a custom body nor
// a recorded response: a JSON API envelope whose records use the endpoint's
// request-schema field names as keys, with values chosen from each name, and
// the route's path parameters filled in from the request URL.
//
// Values come from short fixed lists and a per-thread pseudo-random source
// seeded unpredictably, not from the fake-data generator of example bodies.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/endpoint.hpp"
#include "util/json.hpp"

namespace norvale::mock {

// Path-parameter name -> raw value from the request path.
using PathParams = std::map<std::string, std::string>;

// The body as JSON text, indented by two spaces, object keys sorted. A
// listing route (GET whose last segment ends in "s" or is "list"/"index")
// answers three records under "data" with paging under "meta"; any other
// route one record under "data" and "message": "OK".
std::string GenerateBody(std::string_view method, std::string_view path_template,
                         const std::vector<std::string>& field_names, const PathParams& params);

// The names of the endpoint's inferred request-schema fields, in order,
// empty names left out; an empty or unreadable schema gives none.
std::vector<std::string> EndpointSchemaFieldNames(const Endpoint& endpoint);

bool PathLooksLikeListEndpoint(std::string_view method, std::string_view path_template);

// A value of ASCII digits that fits a 64-bit integer becomes that number;
// anything else stays text.
Json CoercePathParamValue(const std::string& value);

// The value for a field, chosen by the first rule that its lower-cased name
// matches (ids, e-mails, names, dates, ...); "" when none does.
Json FakeValueForFieldName(std::string_view name);

}  // namespace norvale::mock
