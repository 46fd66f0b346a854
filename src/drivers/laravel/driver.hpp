// The Laravel framework driver: detection by marker files, the scan through
// `php artisan route:list --json`, and the auth, statistics, exception and
// example-value capabilities.
//
// Thread-safety: every method may be called from any thread; the only state
// is the PHP interpreter setting, guarded inside PhpResolver, and the scan
// time limit, an atomic.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/endpoint.hpp"
#include "drivers/laravel/php_resolver.hpp"
#include "util/process.hpp"

namespace norvale::laravel {

inline constexpr std::string_view kDriverName = "laravel";

class Driver final : public FrameworkDriver,
                     public AuthCapable,
                     public StatsCapable,
                     public ExceptionFormatter,
                     public BodyValueGen,
                     public InterpreterConfigurable,
                     public ScanTimeLimited {
 public:
  // Runs PHP and the login shell through `runner`.
  explicit Driver(std::shared_ptr<ProcessRunner> runner = std::make_shared<SystemProcessRunner>(),
                  PhpLookupOptions php_options = {});

  // FrameworkDriver
  DriverCapabilities Capabilities() const override;
  DriverDefaults Defaults() const override;
  DetectionResult Detect(const std::string& project_path) const override;
  std::string Name() const override { return std::string(kDriverName); }
  // Route listing, then schema inference, then auth roles; in listing order.
  Result<std::vector<Endpoint>> Scan(const Context& ctx,
                                     const std::string& project_path) const override;

  // AuthCapable
  void ApplyAuth(HttpHeaders& request_headers, const AuthContext& auth) const override;
  AuthScheme DefaultScheme() const override;
  AuthRoleHint DetectAuthRole(const Endpoint& endpoint) const override;
  std::optional<AuthExtraction> ExtractCredentials(const AuthResponse& response) const override;

  // StatsCapable
  Result<StatsReport> Stats(const Context& ctx, const std::string& project_path,
                            const std::vector<Endpoint>& endpoints) const override;

  // ExceptionFormatter
  std::optional<FormattedException> FormatException(const std::string& body,
                                                    int status) const override;

  // BodyValueGen: the example rule on the process faker, reseeded from the
  // clock first, so every call yields fresh values.
  nlohmann::json GenerateValue(const std::string& field_name, const std::string& field_type,
                               const std::vector<std::string>& rules) const override;
  // Drawn together, as a scan draws them (rules_parser.hpp).
  std::vector<nlohmann::json> GenerateValues(
      const std::vector<BodyFieldSpec>& fields) const override;

  // InterpreterConfigurable: the PHP binary. The lookup's error is
  // "php not found in PATH".
  Status SetInterpreterOverride(std::string_view path) const override {
    return SetPHPBinaryOverride(path);
  }
  Result<std::string> ResolveInterpreter(const Context& ctx) const override {
    return ResolvePHPBinary(ctx);
  }

  // The interpreter chosen by the user ("" for none), resolved once; the
  // error says why it is unusable (it is kept, and scans report it).
  Status SetPHPBinaryOverride(std::string_view path) const;
  // ScanTimeLimited: how long the route listing may take; zero or less
  // restores the default.
  void SetScanTimeout(std::chrono::milliseconds timeout) const override;
  std::chrono::milliseconds ScanTimeout() const override;
  // The interpreter a scan would use now, or "php not found in PATH".
  Result<std::string> ResolvePHPBinary(const Context& ctx) const;

 private:
  std::shared_ptr<ProcessRunner> runner_;
  // Process-wide interpreter state; mutable behind its own locks.
  std::unique_ptr<PhpResolver> php_;
  mutable std::atomic<int64_t> scan_timeout_ms_;
};

}  // namespace norvale::laravel
