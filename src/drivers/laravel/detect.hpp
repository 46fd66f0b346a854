// Recognising a Laravel project folder by its marker files, without running
// anything.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/endpoint.hpp"

namespace norvale::laravel {

// Relative paths, tested in this order.
inline constexpr std::array<std::string_view, 5> kMarkers = {
    "artisan", "composer.json", "routes/web.php", "routes/api.php", "app/Http/Kernel.php"};

// Confidence is the share of markers present; detected from two markers on.
DetectionResult Detect(const std::string& project_path);

}  // namespace norvale::laravel
