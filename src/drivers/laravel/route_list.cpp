#include "drivers/laravel/route_list.hpp"

#include <filesystem>

#include <fmt/core.h>

#include "drivers/laravel/errors.hpp"
#include "util/json_io.hpp"
#include "util/text.hpp"

namespace norvale::laravel {
namespace {

// A text field: absent or null reads as empty; any other non-text value is a
// decoding error.
Status ReadText(const Json& route, const char* key, size_t index, std::string& out) {
  auto it = route.find(key);
  if (it == route.end() || it->is_null()) return Ok();
  if (!it->is_string()) {
    return Fail(fmt::format("route {}: \"{}\" is {}, not a string", index, key, it->type_name()));
  }
  out = it->get<std::string>();
  return Ok();
}

Status ReadMethod(const Json& route, size_t index, std::string& out) {
  auto it = route.find("method");
  if (it != route.end() && it->is_array()) {
    for (const Json& item : *it) {
      if (!item.is_string()) {
        return Fail(
            fmt::format("route {}: \"method\" holds {}, not a string", index, item.type_name()));
      }
      if (!out.empty()) out += '|';
      out += item.get<std::string>();
    }
    return Ok();
  }
  return ReadText(route, "method", index, out);
}

}  // namespace

Result<std::vector<RawRoute>> DecodeRoutes(std::string_view text) {
  Json parsed = ParseJsonOrDiscarded(text);
  if (parsed.is_discarded()) return Fail("malformed JSON");
  if (!parsed.is_array())
    return Fail(fmt::format("expected an array, found {}", parsed.type_name()));
  std::vector<RawRoute> routes;
  routes.reserve(parsed.size());
  for (size_t i = 0; i < parsed.size(); ++i) {
    const Json& item = parsed[i];
    RawRoute route;
    if (item.is_null()) {
      routes.push_back(std::move(route));
      continue;
    }
    if (!item.is_object()) {
      return Fail(fmt::format("route {}: expected an object, found {}", i, item.type_name()));
    }
    TRY(ReadMethod(item, i, route.method));
    TRY(ReadText(item, "uri", i, route.uri));
    TRY(ReadText(item, "name", i, route.name));
    TRY(ReadText(item, "action", i, route.action));
    TRY(ReadText(item, "domain", i, route.domain));
    if (auto it = item.find("middleware"); it != item.end()) route.middleware = *it;
    routes.push_back(std::move(route));
  }
  return routes;
}

namespace {

// A '[' that could open a route list: the first element is an object or
// null. Arrays of arrays, numbers or strings never are one.
bool MayOpenRouteList(std::string_view text, size_t open) {
  size_t i = open + 1;
  while (i < text.size() && IsSpace(text[i])) ++i;
  return i < text.size() && (text[i] == '{' || text[i] == 'n');
}

}  // namespace

std::optional<std::string_view> ExtractJsonArray(std::string_view output) {
  // Every candidate is matched as if the scan started at it: strings start
  // at a quote after the '['. One scan from a candidate also settles every
  // candidate it meets outside a string, since from there on both scans
  // agree; only a candidate that one scan saw inside a string needs a scan
  // of its own. That keeps the work linear however the brackets nest, where
  // matching each '[' afresh was quadratic.
  constexpr size_t kUnknown = std::string_view::npos - 1;
  constexpr size_t kNever = std::string_view::npos;
  std::vector<size_t> opens;  // candidate positions, ascending
  for (size_t i = output.find('['); i != std::string_view::npos; i = output.find('[', i + 1)) {
    if (MayOpenRouteList(output, i)) opens.push_back(i);
  }
  std::vector<size_t> closes(opens.size(), kUnknown);

  auto scan_from = [&](size_t first) {
    std::vector<size_t> stack;  // indexes into opens, or kNever for others
    bool in_string = false;
    size_t next = first;  // the next candidate index the scan may meet
    for (size_t i = opens[first]; i < output.size(); ++i) {
      char c = output[i];
      if (in_string) {
        if (c == '\\') {
          ++i;
        } else if (c == '"') {
          in_string = false;
        }
        continue;
      }
      while (next < opens.size() && opens[next] < i) ++next;
      if (c == '"') {
        in_string = true;
      } else if (c == '[') {
        bool candidate = next < opens.size() && opens[next] == i;
        stack.push_back(candidate ? next : kNever);
      } else if (c == ']') {
        if (stack.back() != kNever) closes[stack.back()] = i;
        stack.pop_back();
        if (stack.empty()) return;
      }
    }
    for (size_t index : stack) {
      if (index != kNever) closes[index] = kNever;
    }
  };

  std::optional<std::string_view> best;
  size_t best_count = 0;
  size_t pos = 0;
  for (size_t k = 0; k < opens.size(); ++k) {
    if (opens[k] < pos) continue;
    if (closes[k] == kUnknown) scan_from(k);
    if (closes[k] == kNever) continue;
    std::string_view candidate = output.substr(opens[k], closes[k] - opens[k] + 1);
    auto routes = DecodeRoutes(candidate);
    if (routes && routes->size() > best_count) {
      best = candidate;
      best_count = routes->size();
    }
    pos = closes[k] + 1;
  }
  return best;
}

namespace {

// Why the listing ended without a listing, in the user's terms. Artisan
// prints most failures (a syntax error in a routes file, a missing class)
// on standard output, so the stream quoted is whichever holds text.
std::string DescribeFailedRun(const ProcessResult& run, const RouteListOptions& options) {
  std::string text(TrimSpace(run.err));
  if (text.empty()) text = std::string(TrimSpace(run.out));
  switch (run.end) {
    case ProcessEnd::kExited: return ArtisanFailedError{run.exit_code, std::move(text)}.Message();
    case ProcessEnd::kSignalled: {
      std::string message = fmt::format("artisan exited after a crash ({}, signal {})",
                                        SignalName(run.signal), run.signal);
      if (!text.empty()) message += ": " + QuotedTail(text);
      return message;
    }
    case ProcessEnd::kKilled:
      switch (run.kill_reason) {
        case KillReason::kCancelled: return "artisan exited: the scan was cancelled";
        case KillReason::kOutputTooLarge:
          return fmt::format("artisan exited: stopped after {} MB of output",
                             options.max_output >> 20);
        case KillReason::kDeadline: return "artisan exited: no answer before the scan's deadline";
        case KillReason::kTimedOut:
        case KillReason::kNone: break;
      }
      if (options.timeout.count() > 0) {
        int64_t ms = options.timeout.count();
        return fmt::format(
            "artisan exited: no answer within the scan time limit of {}",
            ms % 1000 == 0 ? fmt::format("{} s", ms / 1000) : fmt::format("{} ms", ms));
      }
      return "artisan exited: no answer before the scan's deadline";
    case ProcessEnd::kNotStarted: break;
  }
  return "artisan exited: php could not be started: " + std::string(TrimSpace(run.start_error));
}

// Output that holds no route array: say what it holds instead.
std::string DescribeMissingArray(std::string_view out) {
  auto whole = ParseJson(out);
  if (!whole) return std::string(kNoJsonArray);
  if (!whole->is_array()) {
    return fmt::format("expected an array of routes, found {}", whole->type_name());
  }
  if (whole->empty()) return std::string(kNoRoutes);
  auto routes = DecodeRoutes(out);
  if (!routes) return routes.error().message;
  return std::string(kNoJsonArray);
}

}  // namespace

Result<std::vector<RawRoute>> RunArtisanRouteList(const Context& ctx, ProcessRunner& runner,
                                                  PhpResolver& php, const std::string& project_root,
                                                  const RouteListOptions& options) {
  auto interpreter = php.Resolve(ctx);
  if (!interpreter) return Fail(std::string(kPhpNotFound));
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::path(project_root) / "artisan", ec)) {
    return Fail(std::string(kArtisanNotFound));
  }

  ProcessSpec spec;
  spec.program = *interpreter;
  spec.args = {"artisan", "route:list", "--json"};
  spec.working_dir = project_root;
  spec.env = php.ChildEnvironment(ctx);
  spec.timeout = options.timeout;
  spec.max_output = options.max_output;
  auto run = runner.Run(ctx, spec);
  if (!run)
    return Fail(ArtisanFailedError{-1, std::string(TrimSpace(run.error().message))}.Message());
  if (!run->Succeeded()) return Fail(DescribeFailedRun(*run, options));

  std::string_view out = TrimSpace(run->out);
  if (out.empty()) return Fail(std::string(kNoRoutes));
  auto array = ExtractJsonArray(out);
  if (!array) {
    std::string why = DescribeMissingArray(out);
    if (why == kNoRoutes) return Fail(std::string(kNoRoutes));  // a listing of no routes
    return Fail(fmt::format("{}: {}", kInvalidJson, why));
  }
  auto routes = DecodeRoutes(*array);
  if (!routes) return Fail(fmt::format("{}: {}", kInvalidJson, routes.error().message));
  return routes;
}

}  // namespace norvale::laravel
