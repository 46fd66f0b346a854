/*
 * Counts the marker paths present under the folder, treating a failed existence check as absent;
 * confidence is that count over the marker total, so two of five give 0.4, just enough to be
 * detected.
 */
#include "drivers/laravel/detect.hpp"

#include <filesystem>

namespace norvale::laravel {

DetectionResult Detect(const std::string& project_path) {
  DetectionResult result;
  if (project_path.empty()) return result;
  std::filesystem::path root(project_path);
  for (std::string_view marker : kMarkers) {
    std::error_code ec;
    if (std::filesystem::exists(root / marker, ec)) result.markers.emplace_back(marker);
  }
  if (result.markers.empty()) return result;
  result.confidence = static_cast<double>(result.markers.size()) / kMarkers.size();
  result.detected = result.confidence >= 0.4;
  return result;
}

}  // namespace norvale::laravel
