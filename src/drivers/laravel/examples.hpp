// Example values for inferred request fields: our own fake-data generator
// and the Laravel rule table that picks a kind of value from a field's type
// and name.
//
// The process shares one generator (ProcessFaker), seeded with 0 when first
// used, so the first scan after start always yields the same examples.
// Regeneration reseeds it from the clock right before each value, so
// re-rolled values are fresh; later scans continue from that state.
//
// Thread-safety: FakeData is a plain value for one thread. SharedFaker
// serialises every draw and reseed on its own lock, so scans and
// regenerations may use the process generator from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace norvale::laravel {

// The fixed placeholder for password fields: a field and its confirmation
// field always carry the same text.
inline constexpr std::string_view kPasswordPlaceholder = "password";
// A public placeholder-image service answering with a 640 x 480 picture.
inline constexpr std::string_view kPlaceholderImageUrl = "https://picsum.photos/640/480";

// A deterministic fake-data source: the same seed gives the same sequence
// of values on every machine (a 64-bit Mersenne twister and our own range
// mapping, no library distributions whose output may differ between
// standard libraries).
class FakeData {
 public:
  explicit FakeData(uint64_t seed = 0) : engine_(seed) {}
  void Seed(uint64_t seed) { engine_.seed(seed); }

  // Inclusive range; lo <= hi.
  int64_t IntRange(int64_t lo, int64_t hi);
  // A value in [lo, hi).
  double FloatRange(double lo, double hi);
  // Every "#" replaced by a random digit.
  std::string Digits(std::string_view pattern);
  // N random ASCII letters, either case.
  std::string Letters(int n);

  std::string Url();
  // A point in time in 2000..2030: "YYYY-MM-DD" or RFC 3339 in UTC with "Z".
  std::string Date();
  std::string DateTime();
  std::string Uuid();  // version 4 text form
  std::string Email();
  std::string Word();
  std::string Sentence();
  std::string Paragraph();
  std::string StreetAddress();
  std::string City();
  std::string Country();
  std::string State();
  std::string PostalCode();
  double Latitude();
  double Longitude();
  std::string HexColor();
  std::string IPv4();
  std::string CurrencyCode();
  std::string UserName();
  std::string CompanyName();
  std::string FirstName();
  std::string LastName();
  std::string FullName();

 private:
  uint64_t Next() { return engine_(); }
  template <size_t N>
  std::string_view Pick(const std::string_view (&list)[N]) {
    return list[IntRange(0, static_cast<int64_t>(N) - 1)];
  }
  // The seconds of a random moment in 2000-01-01 .. 2030-12-31 (UTC).
  int64_t RandomUnixSeconds();

  std::mt19937_64 engine_;
};

// One generator behind a lock.
class SharedFaker {
 public:
  explicit SharedFaker(uint64_t seed = 0) : data_(seed) {}

  // Runs `fn(FakeData&)` under the lock, so a value made of several draws is
  // never interleaved with another thread's draws.
  template <class F>
  auto With(F&& fn) {
    std::lock_guard lock(mu_);
    return fn(data_);
  }

 private:
  std::mutex mu_;
  FakeData data_;
};

// The generator of the whole process, seeded with 0 at first use.
SharedFaker& ProcessFaker();

// The Laravel example rule: by type first ("file" gives null, no example),
// then for "string" and unknown types by the lower-cased name; rules that
// the value must satisfy (rule_examples.hpp) steer or adjust the value.
Json GenerateExample(FakeData& faker, std::string_view name, std::string_view type,
                     const std::vector<std::string>& rules);
// The same on the shared generator, in its current state.
Json GenerateExample(SharedFaker& faker, std::string_view name, std::string_view type,
                     const std::vector<std::string>& rules);

// Reseeds `faker` with `seed`, then GenerateExample, as one locked step.
Json RegenerateValue(SharedFaker& faker, uint64_t seed, std::string_view name,
                     std::string_view type, const std::vector<std::string>& rules);
// On the process generator, reseeded from the clock (Unix nanoseconds).
Json RegenerateValue(std::string_view name, std::string_view type,
                     const std::vector<std::string>& rules);

}  // namespace norvale::laravel
