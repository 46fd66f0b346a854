/*
 * Builds the Laravel statistics cards from a scan's endpoints. Controllers, middleware names and
 * form-request handlers are collected in sets, so duplicates count once; routes are the endpoint
 * count, and models are counted from disk.
 */
#include "drivers/laravel/stats.hpp"

#include <filesystem>
#include <set>

namespace norvale::laravel {
namespace {

// Counts ".php" files at any depth below app/Models, skipping folders it may not read. A missing
// folder gives 0; an error mid-walk stops early and keeps the count so far.
int64_t CountModelFiles(const std::string& project_root) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path models = fs::path(project_root) / "app" / "Models";
  fs::recursive_directory_iterator it(models, fs::directory_options::skip_permission_denied, ec);
  if (ec) return 0;
  int64_t count = 0;
  for (fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (it->is_directory(type_ec)) continue;
    if (it->path().filename().string().ends_with(".php")) ++count;
  }
  return count;
}

StatCard Card(const char* key, const char* label, int64_t value) {
  return StatCard{key, key, label, value, ""};
}

}  // namespace

std::string ControllerOf(const std::string& handler) {
  size_t at = handler.rfind('@');
  // An "@" at index 0, as in "@show", is no separator, so the whole handler is returned.
  if (at == std::string::npos || at == 0) return handler;
  return handler.substr(0, at);
}

StatsReport Stats(const std::string& project_root, const std::vector<Endpoint>& endpoints) {
  std::set<std::string> controllers;
  std::set<std::string> middleware;
  std::set<std::string> form_requests;
  for (const Endpoint& endpoint : endpoints) {
    // Closure routes and routes without a handler add no controller.
    if (!endpoint.handler.empty() && endpoint.handler != "Closure") {
      controllers.insert(ControllerOf(endpoint.handler));
    }
    middleware.insert(endpoint.middleware.begin(), endpoint.middleware.end());
    // Keyed by handler, so two routes sharing one form-request handler count once.
    if (endpoint.request_schema.find("form_request") != std::string::npos) {
      form_requests.insert(endpoint.handler);
    }
  }
  StatsReport report;
  report.cards = {
      Card("routes", "Routes", static_cast<int64_t>(endpoints.size())),
      Card("controllers", "Controllers", static_cast<int64_t>(controllers.size())),
      Card("middleware", "Middleware", static_cast<int64_t>(middleware.size())),
      Card("form_requests", "Form Requests", static_cast<int64_t>(form_requests.size())),
      Card("models", "Models", CountModelFiles(project_root)),
  };
  return report;
}

}  // namespace norvale::laravel
