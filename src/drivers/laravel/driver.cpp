/*
 * Adapts the Laravel helpers to the driver interfaces: most methods forward to the matching free
 * function, and Scan chains the artisan route listing, normalisation, request-schema inference and
 * auth-role tagging. The state consists of the shared process runner, the PHP resolver built on it
 * and the atomic scan time limit.
 */
#include "drivers/laravel/driver.hpp"

#include "drivers/laravel/auth.hpp"
#include "drivers/laravel/detect.hpp"
#include "drivers/laravel/errors.hpp"
#include "drivers/laravel/examples.hpp"
#include "drivers/laravel/exception.hpp"
#include "drivers/laravel/normalize.hpp"
#include "drivers/laravel/route_list.hpp"
#include "drivers/laravel/rules_parser.hpp"
#include "drivers/laravel/schema_inference.hpp"
#include "drivers/laravel/stats.hpp"

namespace norvale::laravel {

// The resolver is built from *runner_, which works because runner_ is declared before php_ and so
// is already moved in; reordering those members would dereference an empty pointer.
Driver::Driver(std::shared_ptr<ProcessRunner> runner, PhpLookupOptions php_options)
    : runner_(std::move(runner)),
      php_(std::make_unique<PhpResolver>(*runner_, std::move(php_options))),
      scan_timeout_ms_(kDefaultScanTimeout.count()) {}

DriverCapabilities Driver::Capabilities() const {
  DriverCapabilities caps;
  caps.scan_routes = true;
  caps.scan_controllers = true;
  caps.resolve_auth = true;
  caps.watch_changes = false;
  caps.run_requests = true;
  caps.stats = {"routes", "controllers", "middleware", "form_requests", "models"};
  caps.has_models = true;
  caps.has_controllers = true;
  caps.has_middleware = true;
  caps.has_form_requests = true;
  return caps;
}

DriverDefaults Driver::Defaults() const { return {"http://localhost:8000", {8000}}; }

DetectionResult Driver::Detect(const std::string& project_path) const {
  return laravel::Detect(project_path);
}

Result<std::vector<Endpoint>> Driver::Scan(const Context& ctx,
                                           const std::string& project_path) const {
  RouteListOptions options;
  options.timeout = ScanTimeout();
  // A failed listing ends the scan here with its own error, before any normalising.
  std::vector<RawRoute> routes =
      TRY(RunArtisanRouteList(ctx, *runner_, *php_, project_path, options));
  std::vector<Endpoint> endpoints = Normalize(routes);
  // A listing that normalises to nothing is an error rather than an empty success, carrying the
  // message the interface classifies as "no routes".
  if (endpoints.empty()) return Fail(std::string(kNoRoutes));
  InferRequestSchemas(project_path, endpoints);
  EnrichAuthRoles(endpoints);
  return endpoints;
}

void Driver::ApplyAuth(HttpHeaders& request_headers, const AuthContext& auth) const {
  laravel::ApplyAuth(request_headers, auth);
}

AuthScheme Driver::DefaultScheme() const { return std::string(kDefaultScheme); }

AuthRoleHint Driver::DetectAuthRole(const Endpoint& endpoint) const {
  return laravel::DetectAuthRole(endpoint);
}

std::optional<AuthExtraction> Driver::ExtractCredentials(const AuthResponse& response) const {
  return laravel::ExtractCredentials(response);
}

Result<StatsReport> Driver::Stats(const Context& ctx, const std::string& project_path,
                                  const std::vector<Endpoint>& endpoints) const {
  (void)ctx;
  // The context is not passed on.
  return laravel::Stats(project_path, endpoints);
}

std::optional<FormattedException> Driver::FormatException(const std::string& body,
                                                          int status) const {
  return laravel::FormatException(body, status);
}

Json Driver::GenerateValue(const std::string& field_name, const std::string& field_type,
                           const std::vector<std::string>& rules) const {
  // Goes through the clock-seeded overload, which reseeds the process faker before drawing, so
  // repeated calls start from new seeds.
  return RegenerateValue(field_name, field_type, rules);
}

std::vector<Json> Driver::GenerateValues(const std::vector<BodyFieldSpec>& fields) const {
  return RegenerateValues(fields);
}

Status Driver::SetPHPBinaryOverride(std::string_view path) const { return php_->SetOverride(path); }

void Driver::SetScanTimeout(std::chrono::milliseconds timeout) const {
  // Stored as a millisecond count so the atomic can hold it; a timeout of 0 or -5 ms stores the
  // default's count instead.
  scan_timeout_ms_ = timeout.count() > 0 ? timeout.count() : kDefaultScanTimeout.count();
}

std::chrono::milliseconds Driver::ScanTimeout() const {
  return std::chrono::milliseconds(scan_timeout_ms_.load());
}

Result<std::string> Driver::ResolvePHPBinary(const Context& ctx) const {
  return php_->Resolve(ctx);
}

}  // namespace norvale::laravel
