// The registry of framework drivers: built once at start, then read-only.
//
// Thread-safety: Register only before the scanner is shared; every other
// method may then be called from any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/endpoint.hpp"

namespace norvale {

inline constexpr std::string_view kNoDriverMatched = "no driver matched project";

struct ResolvedDriver {
  const FrameworkDriver* driver = nullptr;  // owned by the scanner
  DetectionResult detection;
};

class Scanner {
 public:
  // Appends a driver; registration order is the order of every later walk.
  void Register(std::unique_ptr<FrameworkDriver> driver);
  std::vector<const FrameworkDriver*> Drivers() const;

  // The most confident detecting driver (the earliest on a tie; a detected
  // result of confidence 0 never wins), or "no driver matched project".
  Result<ResolvedDriver> Resolve(const std::string& project_path) const;
  // The first driver whose name equals `name` exactly.
  Result<const FrameworkDriver*> ResolveByName(std::string_view name) const;
  // Resolve, then that driver's scan; errors pass through unchanged.
  Result<std::vector<Endpoint>> Scan(const Context& ctx, const std::string& project_path) const;

 private:
  std::vector<std::unique_ptr<FrameworkDriver>> drivers_;
};

}  // namespace norvale
