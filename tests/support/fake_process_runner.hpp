// A ProcessRunner that answers from a table instead of starting programs,
// and remembers every spec it was given.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "util/process.hpp"

namespace norvale::testing {

class FakeProcessRunner final : public ProcessRunner {
 public:
  using Answer = std::function<Result<ProcessResult>(const ProcessSpec&)>;

  // Used for every call; by default every program "fails to start".
  void SetAnswer(Answer answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }

  Result<ProcessResult> Run(const Context&, const ProcessSpec& spec) override {
    std::lock_guard lock(mutex_);
    calls_.push_back(spec);
    if (answer_) return answer_(spec);
    ProcessResult result;
    result.start_error = "not started";
    return result;
  }

  std::vector<ProcessSpec> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  static ProcessResult Exited(int code, std::string out, std::string err = "") {
    ProcessResult result;
    result.end = ProcessEnd::kExited;
    result.exit_code = code;
    result.out = std::move(out);
    result.err = std::move(err);
    return result;
  }

 private:
  mutable std::mutex mutex_;
  Answer answer_;
  std::vector<ProcessSpec> calls_;
};

}  // namespace norvale::testing
