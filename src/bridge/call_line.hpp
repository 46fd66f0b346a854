// The words after `norvale call`: an operation name, its arguments (each
// one JSON value, kept whole: '["x",5]' is one array argument), and the
// flags --events and --list, accepted anywhere among them.
//
// Thread-safety: free functions, no shared state.
#pragma once

#include <string>
#include <vector>

#include "bridge/dispatcher.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace norvale {

struct CallLine {
  std::string operation;  // empty with --list or --help
  Json args = Json::array();
  bool events = false;  // print emitted events on standard error
  bool list = false;    // print every operation instead of calling one
  bool help = false;
};

// Errors: "argument <n> is not valid JSON: <reason>" (nesting deeper than
// 512 levels included), "an operation name is required".
Result<CallLine> ParseCallLine(const std::vector<std::string>& words);

// One line per operation, in name order: "Name(arg1, arg2)".
std::string ListOperations(const Dispatcher& dispatcher);

// The usage text of `norvale call`.
std::string CallUsage();

}  // namespace norvale
