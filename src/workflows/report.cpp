/*
 * Turns a finished collection run into text for outside readers: a per-item line, a summary line,
 * and a JUnit XML document. FailureReasons is shared by the line and XML forms, so both explain a
 * failure the same way. Every user-supplied string that enters the XML passes through Xml first.
 * Durations are stored in milliseconds and converted to seconds only for JUnit.
 */
#include "workflows/report.hpp"

#include <fmt/core.h>

#include <chrono>

#include "util/clock.hpp"

namespace norvale::workflows {
namespace {

// Why an executed item failed, one reason per entry.
std::vector<std::string> FailureReasons(const CollectionRunItemDTO& item) {
  // A request error means no response came back, so it is the only reason given even if tests
  // exist.
  if (!item.error.empty()) return {item.error};
  std::vector<std::string> reasons;
  for (const TestResultDTO& t : item.test_results) {
    if (!t.pass) reasons.push_back(t.message.empty() ? t.name : t.name + ": " + t.message);
  }
  // The status is a reason only when nothing else explains the failure. For example, a 404 with
  // every test passing gives "status 404".
  if (reasons.empty() && item.status >= 400)
    reasons.push_back(fmt::format("status {}", item.status));
  return reasons;
}

// Text fit for an XML attribute or element: markup escaped, and the control
// characters XML 1.0 forbids dropped.
std::string Xml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // Tab, newline and carriage return become character references. Written literally, XML
      // attribute normalization would turn them into plain spaces.
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default:
        // Bytes 0x80 and above pass through unchanged, which keeps multi-byte UTF-8 sequences
        // intact.
        if (static_cast<unsigned char>(c) >= 0x20) out += c;
    }
  }
  return out;
}

// JUnit times are seconds with three decimals, for example 1234 ms gives "1.234".
std::string Seconds(int64_t ms) { return fmt::format("{:.3f}", static_cast<double>(ms) / 1000.0); }

}  // namespace

std::string StepLine(const CollectionRunItemDTO& item) {
  // Items with no method are the ones whose endpoint was not found. Those fall back to the
  // endpoint id.
  std::string target = item.method.empty() ? item.endpoint_id : item.method + " " + item.path;
  if (item.skipped) return fmt::format("SKIP {}: {}", target, item.error);
  std::string line = fmt::format("{} {} {} {} ms", item.pass ? "PASS" : "FAIL", target, item.status,
                                 item.duration_ms);
  if (!item.pass) {
    std::string why;
    for (const std::string& reason : FailureReasons(item)) {
      why += why.empty() ? reason : "; " + reason;
    }
    line += ": " + why;
  }
  return line;
}

std::string SummaryLine(const CollectionRunDTO& run) {
  return fmt::format("{} requests, {} passed, {} failed, {} skipped in {} ms{}",
                     run.pass_count + run.fail_count, run.pass_count, run.fail_count,
                     run.skip_count, run.duration_ms, run.cancelled ? ", cancelled" : "");
}

std::string JUnitReport(const std::string& collection_name, const CollectionRunDTO& run) {
  // Counts every item, skipped steps and each dataset row included. The counts can therefore
  // exceed the number of steps in the collection.
  const auto tests = static_cast<int64_t>(run.items.size());
  const std::string name = Xml(collection_name);
  // started_at holds Unix seconds. It is turned back into a time point measured from the epoch
  // before formatting.
  const std::string timestamp = FormatRfc3339(TimePoint{} + std::chrono::seconds(run.started_at));
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += fmt::format(
      "<testsuites name=\"norvale\" tests=\"{}\" failures=\"{}\" skipped=\"{}\" time=\"{}\">\n",
      tests, run.fail_count, run.skip_count, Seconds(run.duration_ms));
  out += fmt::format(
      "  <testsuite name=\"{}\" tests=\"{}\" failures=\"{}\" errors=\"0\" skipped=\"{}\" "
      "time=\"{}\" timestamp=\"{}\">\n",
      name, tests, run.fail_count, run.skip_count, Seconds(run.duration_ms), Xml(timestamp));
  for (const CollectionRunItemDTO& item : run.items) {
    std::string case_name = item.method.empty() ? item.endpoint_id : item.method + " " + item.path;
    out += fmt::format("    <testcase classname=\"{}\" name=\"{}\" time=\"{}\"", name,
                       Xml(case_name), Seconds(item.duration_ms));
    // Only passing items close at once. Skipped items have pass false, so they reach the branch
    // below.
    if (item.pass) {
      out += "/>\n";
      continue;
    }
    out += ">\n";
    if (item.skipped) {
      out += fmt::format("      <skipped message=\"{}\"/>\n", Xml(item.error));
    } else {
      for (const std::string& reason : FailureReasons(item)) {
        out += fmt::format("      <failure message=\"{}\" type=\"{}\">{}</failure>\n", Xml(reason),
                           item.error.empty() ? "assertion" : "error", Xml(reason));
      }
    }
    out += "    </testcase>\n";
  }
  out += "  </testsuite>\n</testsuites>\n";
  return out;
}

}  // namespace norvale::workflows
