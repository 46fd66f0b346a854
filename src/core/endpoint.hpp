// The endpoint record every feature works on, the contract a framework
// driver fulfils to produce it, and the optional capabilities a driver may
// offer besides.
//
// A caller holding a `FrameworkDriver` asks for a capability with
// `AsCapability<AuthCapable>(driver)`; nullptr means the driver lacks it.
//
// Thread-safety: records are plain values. Drivers are read-only after
// start and may be called from any thread.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/http.hpp"
#include "util/clock.hpp"
#include "util/context.hpp"
#include "util/result.hpp"

namespace norvale {

// Upper-case HTTP method as the framework reports it.
using HTTPMethod = std::string;
// "login", "logout", "refresh", "csrf", "" (none); an override may hold "none".
using AuthRole = std::string;
// "high", "medium" or "low".
using AuthConfidence = std::string;
// Scheme a token is sent under; the Laravel driver's default is "bearer".
using AuthScheme = std::string;
using StatCardKind = std::string;

inline constexpr std::string_view kAuthRoleLogin = "login";
inline constexpr std::string_view kAuthRoleLogout = "logout";
inline constexpr std::string_view kAuthRoleRefresh = "refresh";
inline constexpr std::string_view kAuthRoleCsrf = "csrf";
inline constexpr std::string_view kAuthRoleNone = "none";

struct Parameter {
  std::string name;
  std::string in;  // where it travels, e.g. "path"
  std::string type;
  bool required = false;

  bool operator==(const Parameter&) const = default;
};

struct EndpointSource {
  std::string file;
  int line = 0;

  bool operator==(const EndpointSource&) const = default;
};

struct Endpoint {
  std::string id;
  HTTPMethod method;
  std::string path;  // begins with "/"; parameters in the framework's notation
  std::string name;
  std::string handler;  // "Class@method", an invokable class, or "Closure"
  std::vector<std::string> middleware;
  std::vector<Parameter> parameters;
  std::vector<std::string> tags;
  EndpointSource source;
  std::map<std::string, std::string> metadata;  // never persisted
  std::string framework;
  double confidence = 0;
  std::string request_schema;  // JSON text, "" when none was inferred
  AuthRole auth_role;
  std::string auth_hint;  // "<confidence>: <reason>"
  AuthRole auth_role_override;
  std::string token_path_override;

  // The override when set ("none" meaning no role), else the detected role.
  AuthRole EffectiveAuthRole() const;
  // Method, one blank, path: the key under which overrides carry over.
  std::string MethodPathKey() const { return method + " " + path; }

  bool operator==(const Endpoint&) const = default;
};

struct DetectionResult {
  bool detected = false;
  double confidence = 0;  // 0..1
  std::string version;
  std::vector<std::string> markers;  // relative paths of the marker files found
};

struct DriverDefaults {
  std::string base_url;
  std::vector<int> ports;
};

struct DriverCapabilities {
  bool scan_routes = false;
  bool scan_controllers = false;
  bool resolve_auth = false;
  bool watch_changes = false;
  bool run_requests = false;
  std::vector<std::string> stats;
  bool has_models = false;
  bool has_controllers = false;
  bool has_middleware = false;
  bool has_form_requests = false;
  bool has_jobs = false;
  bool has_mailers = false;
  bool has_services = false;
};

struct AuthRoleHint {
  AuthRole role;  // empty: no auth function
  AuthConfidence confidence;
  std::string reason;
};

struct AuthResponse {
  int status = 0;
  HttpHeaders headers;
  std::string body;
};

struct AuthUser {
  std::string id;
  std::string name;
  std::string username;
  std::string email;
  std::string role;
  std::string raw;  // the whole user object as compact JSON, keys sorted

  bool operator==(const AuthUser&) const = default;
};

struct AuthExtraction {
  std::string token;
  std::string token_path;  // dotted path where the token was found
  std::vector<HttpCookie> cookies;
  std::optional<AuthUser> user;
  std::string user_path;
  std::optional<TimePoint> expires_at;
};

// The credentials to put on an outgoing request.
struct AuthContext {
  AuthScheme scheme;
  std::string token;
  std::string token_path;
  std::vector<HttpCookie> cookies;
  std::map<std::string, std::string> headers;
  std::optional<AuthUser> user;
  std::optional<TimePoint> expires_at;
};

struct FormattedTraceFrame {
  std::string file;
  int line = 0;
  std::string function;
};

struct FormattedException {
  std::string message;
  std::string class_name;
  std::string file;
  int line = 0;
  std::vector<FormattedTraceFrame> trace;
  std::map<std::string, nlohmann::json> extra;
};

struct StatCard {
  std::string key;
  StatCardKind kind;
  std::string label;
  int64_t value = 0;
  std::string hint;
};

struct StatsReport {
  std::vector<StatCard> cards;
};

// The contract every framework driver fulfils.
class FrameworkDriver {
 public:
  virtual ~FrameworkDriver() = default;

  virtual DriverCapabilities Capabilities() const = 0;
  // The usual development-server address and ports of the framework.
  virtual DriverDefaults Defaults() const = 0;
  // Cheap file-system checks only; never runs the framework.
  virtual DetectionResult Detect(const std::string& project_path) const = 0;
  // Lower-case identifier, stored as a project's framework.
  virtual std::string Name() const = 0;
  // Lists the project's routes. The error's message is shown to the user as
  // it stands.
  virtual Result<std::vector<Endpoint>> Scan(const Context& ctx,
                                             const std::string& project_path) const = 0;
};

// Auth handling (login/logout roles, token extraction, token application).
class AuthCapable {
 public:
  virtual ~AuthCapable() = default;
  // Puts the context's credentials on an outgoing request's headers.
  virtual void ApplyAuth(HttpHeaders& request_headers, const AuthContext& auth) const = 0;
  virtual AuthScheme DefaultScheme() const = 0;
  // Empty role when the route has no auth function.
  virtual AuthRoleHint DetectAuthRole(const Endpoint& endpoint) const = 0;
  // The credentials of a login response; empty when none were found.
  virtual std::optional<AuthExtraction> ExtractCredentials(const AuthResponse& response) const = 0;
};

class StatsCapable {
 public:
  virtual ~StatsCapable() = default;
  virtual Result<StatsReport> Stats(const Context& ctx, const std::string& project_path,
                                    const std::vector<Endpoint>& endpoints) const = 0;
};

class ExceptionFormatter {
 public:
  virtual ~ExceptionFormatter() = default;
  // Empty when the body is not a recognisable framework exception.
  virtual std::optional<FormattedException> FormatException(const std::string& body,
                                                            int status) const = 0;
};

// A request body field as a value generator sees it.
struct BodyFieldSpec {
  std::string name;  // a dotted path for nested values: "address.city", "items.*.id"
  std::string type;
  std::vector<std::string> rules;
};

class BodyValueGen {
 public:
  virtual ~BodyValueGen() = default;
  // One example JSON value for a field (text, number, bool, [], {} or null).
  virtual nlohmann::json GenerateValue(const std::string& field_name, const std::string& field_type,
                                       const std::vector<std::string>& rules) const = 0;
  // One value per field of the same body, in the fields' order. A driver
  // whose values depend on each other (an array built from its "name.*"
  // fields, a confirmation equal to its field) draws them together; by
  // default each is drawn alone.
  virtual std::vector<nlohmann::json> GenerateValues(
      const std::vector<BodyFieldSpec>& fields) const;
};

// A driver whose scan runs a child process under a time limit that the
// user may change (the route listing for Laravel).
class ScanTimeLimited {
 public:
  virtual ~ScanTimeLimited() = default;
  // Zero or less restores the driver's default.
  virtual void SetScanTimeout(std::chrono::milliseconds timeout) const = 0;
  virtual std::chrono::milliseconds ScanTimeout() const = 0;
};

// A driver that runs an interpreter the user may choose (PHP for Laravel).
class InterpreterConfigurable {
 public:
  virtual ~InterpreterConfigurable() = default;
  // The interpreter chosen by the user ("" for none); the next lookup
  // searches again. The error says why the choice is unusable (it is kept
  // all the same, and scans report it).
  virtual Status SetInterpreterOverride(std::string_view path) const = 0;
  // The interpreter a scan would use now, or an error saying none is found.
  virtual Result<std::string> ResolveInterpreter(const Context& ctx) const = 0;
};

// The driver's `Capability` interface, or nullptr when it lacks it.
template <class Capability>
const Capability* AsCapability(const FrameworkDriver& driver) {
  return dynamic_cast<const Capability*>(&driver);
}

// JSON forms crossing to the user interface (keys in lowerCamelCase; empty
// optional fields are left out).
void to_json(nlohmann::json& json, const Parameter& value);
void from_json(const nlohmann::json& json, Parameter& value);
void to_json(nlohmann::json& json, const EndpointSource& value);
void from_json(const nlohmann::json& json, EndpointSource& value);
void to_json(nlohmann::json& json, const Endpoint& value);
void from_json(const nlohmann::json& json, Endpoint& value);
void to_json(nlohmann::json& json, const DetectionResult& value);
void from_json(const nlohmann::json& json, DetectionResult& value);
void to_json(nlohmann::json& json, const DriverDefaults& value);
void to_json(nlohmann::json& json, const DriverCapabilities& value);
void to_json(nlohmann::json& json, const AuthUser& value);
void from_json(const nlohmann::json& json, AuthUser& value);
void to_json(nlohmann::json& json, const FormattedTraceFrame& value);
void to_json(nlohmann::json& json, const FormattedException& value);
void to_json(nlohmann::json& json, const StatCard& value);
void to_json(nlohmann::json& json, const StatsReport& value);

}  // namespace norvale
