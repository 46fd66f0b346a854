// How a collection run reads outside the window: one line per result for
// a terminal, a summary line, and a JUnit XML report for CI systems.
//
// Thread-safety: pure functions.
#pragma once

#include <string>

#include "workflows/records.hpp"

namespace norvale::workflows {

// "PASS POST /api/login 200 12 ms", "FAIL GET /api/users/{id} 404 3 ms:
// <why>" or "SKIP DELETE /api/x: <reason>"; <why> is the error, else the
// failed tests' names and messages, else the status.
std::string StepLine(const CollectionRunItemDTO& item);

// "3 requests, 2 passed, 1 failed, 1 skipped in 120 ms" (and ", cancelled").
std::string SummaryLine(const CollectionRunDTO& run);

// A JUnit XML document: one test suite named after the collection, one test
// case per result item (skipped steps as <skipped/>), one <failure> per
// failed assertion, or one for a failed status or a request error.
std::string JUnitReport(const std::string& collection_name, const CollectionRunDTO& run);

}  // namespace norvale::workflows
