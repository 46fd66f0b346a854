/*
 * Splits the words after `norvale call` into flags, an operation name and JSON arguments, and
 * formats the operation list and usage text.
 */
#include "bridge/call_line.hpp"

#include "util/json_io.hpp"

namespace norvale {

Result<CallLine> ParseCallLine(const std::vector<std::string>& words) {
  CallLine line;
  std::vector<const std::string*> values;
  bool flags_done = false;
  for (const std::string& word : words) {
    // Only these exact words are flags: any other word, "-1" included, is
    // the operation or a JSON argument. "--" ends the flags.
    if (!flags_done && word == "--") {
      flags_done = true;
    } else if (!flags_done && word == "--events") {
      line.events = true;
    } else if (!flags_done && word == "--list") {
      line.list = true;
    } else if (!flags_done && (word == "--help" || word == "-h")) {
      line.help = true;
    } else if (line.operation.empty() && values.empty()) {
      line.operation = word;
    } else {
      values.push_back(&word);
    }
  }
  // With --list or --help nothing else is checked, so a missing operation or a bad JSON argument
  // is no error then.
  if (line.list || line.help) return line;
  if (line.operation.empty()) return Fail("an operation name is required");
  for (size_t i = 0; i < values.size(); ++i) {
    // Each word is parsed whole as one JSON value, and errors count the arguments from 1.
    auto arg = ParseJson(*values[i]);
    if (!arg) {
      return Fail("argument " + std::to_string(i + 1) +
                  " is not valid JSON: " + arg.error().message);
    }
    line.args.push_back(std::move(*arg));
  }
  return line;
}

std::string ListOperations(const Dispatcher& dispatcher) {
  std::string out;
  // The dispatcher's names come from its ordered map, so the lines are already in name order.
  for (const std::string& name : dispatcher.Names()) {
    out += name + "(";
    std::vector<std::string> args = dispatcher.ArgumentNames(name);
    // ListHistory with argument names projectID and limit gives "ListHistory(projectID, limit)".
    for (size_t i = 0; i < args.size(); ++i) out += (i > 0 ? ", " : "") + args[i];
    out += ")\n";
  }
  return out;
}

std::string CallUsage() {
  return "Usage: norvale call [--events] OPERATION [ARG...]\n"
         "       norvale call --list\n"
         "Runs one operation and prints its JSON result. Each ARG is one JSON value\n"
         "(quote it for the shell: '\"text\"', '[\"x\",5]'). --events prints emitted\n"
         "events on standard error as JSON lines; --list prints every operation with\n"
         "its argument names.\n";
}

}  // namespace norvale
