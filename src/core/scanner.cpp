/*
 * Keeps the registered drivers in registration order and picks one for a project, either by
 * highest detection confidence or by exact name; Scan runs Resolve and hands the project to the
 * chosen driver's own scan.
 */
#include "core/scanner.hpp"

namespace norvale {

void Scanner::Register(std::unique_ptr<FrameworkDriver> driver) {
  drivers_.push_back(std::move(driver));
}

// The returned pointers stay owned by the scanner and are only valid while it lives.
std::vector<const FrameworkDriver*> Scanner::Drivers() const {
  std::vector<const FrameworkDriver*> out;
  for (const auto& driver : drivers_) out.push_back(driver.get());
  return out;
}

Result<ResolvedDriver> Scanner::Resolve(const std::string& project_path) const {
  ResolvedDriver best;
  double best_confidence = 0;
  for (const auto& driver : drivers_) {
    DetectionResult result = driver->Detect(project_path);
    // Strict greater-than keeps the earlier driver on a tie: with detected confidences 0.8, 0.9,
    // 0.9 the second driver wins.
    if (result.detected && result.confidence > best_confidence) {
      best_confidence = result.confidence;
      best = {driver.get(), std::move(result)};
    }
  }
  if (best.driver == nullptr) return Fail(std::string(kNoDriverMatched));
  return best;
}

Result<const FrameworkDriver*> Scanner::ResolveByName(std::string_view name) const {
  for (const auto& driver : drivers_) {
    if (driver->Name() == name) return driver.get();
  }
  return Fail(std::string(kNoDriverMatched));
}

Result<std::vector<Endpoint>> Scanner::Scan(const Context& ctx,
                                            const std::string& project_path) const {
  ResolvedDriver resolved = TRY(Resolve(project_path));
  return resolved.driver->Scan(ctx, project_path);
}

}  // namespace norvale
