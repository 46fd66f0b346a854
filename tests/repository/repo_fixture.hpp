// A migrated database in a temporary folder with two projects, and a clock
// that moves only when told, for the repository tests.
#pragma once

#include <gtest/gtest.h>

#include "storage/storage.hpp"
#include "support/temp_dir.hpp"
#include "util/clock.hpp"

namespace norvale::testing {

class ManualClock final : public Clock {
 public:
  TimePoint Now() const override { return now_; }
  void Advance(std::chrono::microseconds by) { now_ += by; }

 private:
  TimePoint now_ = *ParseDbTime("2026-03-01 10:00:00+00:00");
};

class MigratedDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(storage_.Open(dir_ / "norvale.db"));
    ASSERT_TRUE(storage_.Migrate());
    for (const char* id : {"p1", "p2"}) {
      ASSERT_TRUE(db().Execute(
          "INSERT INTO projects (id, name, path, framework, created_at, updated_at) "
          "VALUES (?, ?, ?, 'laravel', '2026-01-01 00:00:00+00:00', '2026-01-01 00:00:00+00:00')",
          id, id, std::string("/") + id));
    }
  }
  Database& db() { return storage_.db(); }

  // The single value of a query, as text.
  std::string QueryText(const std::string& sql) {
    auto stmt = db().Prepare(sql);
    EXPECT_TRUE(stmt);
    if (!stmt) return "";
    auto row = stmt->Step();
    return row && *row ? stmt->Text(0) : "";
  }

  TempDir dir_;
  Storage storage_{"0.1.0-beta.2"};
  ManualClock clock_;
};

// A fixed instant `seconds` after a base time, for ordered test data.
inline TimePoint At(int64_t seconds) {
  return *ParseDbTime("2026-02-01 00:00:00+00:00") + std::chrono::seconds(seconds);
}

}  // namespace norvale::testing
