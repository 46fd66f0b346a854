/*
 * Exercises the snapshot repository on the shared migrated-database fixture, which seeds projects
 * p1 and p2. Snapshots are saved with scan times from At, so the number given to Save fixes the
 * ordering the listing, predecessor and trim queries must respect. The tests cover full reads by
 * id and latest, newest-first listing that leaves out payloads and falls back to a default limit,
 * a predecessor strictly earlier in scan time within one project, and trimming down to the newest
 * scans.
 */
#include "repository/snapshot_repository.hpp"

#include <gtest/gtest.h>

#include "repo_fixture.hpp"

namespace norvale {
namespace {

using testing::At;

class SnapshotRepositoryTest : public testing::MigratedDatabase {
 protected:
  void SetUp() override {
    MigratedDatabase::SetUp();
    repo_ = std::make_unique<SqlSnapshotRepository>(db(), clock_);
  }

  // The hash and payload are derived from the id so any row read back can be traced to the call
  // that wrote it; every snapshot counts one endpoint.
  void Save(const std::string& id, const std::string& project, int scanned) {
    ASSERT_TRUE(repo_->Save({.id = id,
                             .project_id = project,
                             .hash = "hash-" + id,
                             .payload_json = "[\"" + id + "\"]",
                             .endpoint_count = 1,
                             .scanned_at = At(scanned)}));
  }

  // Flags an error result as a failure and returns an empty id when nothing was found, so "not
  // found" and a found id compare the same way.
  static std::string IdOf(const Result<std::optional<EndpointSnapshot>>& found) {
    EXPECT_TRUE(found);
    return found && found->has_value() ? (*found)->id : "";
  }

  std::unique_ptr<SqlSnapshotRepository> repo_;
};

TEST_F(SnapshotRepositoryTest, SavesAndReadsFullRows) {
  // No id is given, so Save assigns a 36-character UUID; created_at comes from the clock, which is
  // not advanced, while scanned_at keeps the value passed in.
  ASSERT_TRUE(repo_->Save({.project_id = "p1",
                           .hash = "abc",
                           .payload_json = "[1]",
                           .endpoint_count = 3,
                           .scanned_at = At(10)}));
  auto latest = repo_->Latest("p1");
  ASSERT_TRUE(latest && latest->has_value());
  const EndpointSnapshot& s = **latest;
  EXPECT_EQ(s.id.size(), 36u);
  EXPECT_EQ(s.hash, "abc");
  EXPECT_EQ(s.payload_json, "[1]");
  EXPECT_EQ(s.endpoint_count, 3);
  EXPECT_EQ(s.scanned_at, At(10));
  EXPECT_EQ(s.created_at, clock_.Now());
  EXPECT_EQ(IdOf(repo_->GetByID(s.id)), s.id);
  EXPECT_EQ(IdOf(repo_->GetByID("missing")), "");
  EXPECT_EQ(IdOf(repo_->Latest("p2")), "");
}

TEST_F(SnapshotRepositoryTest, ListsNewestScanFirstWithoutPayloads) {
  for (int i = 0; i < 55; ++i) Save("s" + std::to_string(i), "p1", i);
  struct Case {
    int limit;
    size_t want_size;
  } cases[] = {{0, 50}, {3, 3}, {100, 55}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    auto listed = repo_->List("p1", c.limit);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), c.want_size);
    EXPECT_EQ(listed->front().id, "s54");
    EXPECT_EQ(listed->front().hash, "hash-s54");
    // Listed rows carry their hash but not the payload.
    EXPECT_EQ(listed->front().payload_json, "");
  }
}

TEST_F(SnapshotRepositoryTest, PredecessorIsStrictlyEarlier) {
  Save("first", "p1", 1);
  Save("twin-a", "p1", 5);
  Save("twin-b", "p1", 5);
  Save("last", "p1", 9);
  Save("foreign", "p2", 4);
  struct Case {
    int at;
    const char* want;
  } cases[] = {{1, ""}, {5, "first"}, {6, "twin"}, {9, "twin"}, {100, "last"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    std::string id = IdOf(repo_->Predecessor("p1", At(c.at)));
    // The prefix check lets either twin pass, and the emptiness comparison is needed because every
    // id starts with the empty string.
    EXPECT_TRUE(id.starts_with(c.want) && (id.empty() == std::string(c.want).empty())) << id;
  }
}

TEST_F(SnapshotRepositoryTest, TrimKeepsTheNewestScans) {
  for (int i = 0; i < 6; ++i) Save("s" + std::to_string(i), "p1", i);
  Save("other", "p2", 0);
  // TrimOldest with 0 does not remove the scans the next call keeps, since four are still there
  // after trimming to 4.
  ASSERT_TRUE(repo_->TrimOldest("p1", 0));
  ASSERT_TRUE(repo_->TrimOldest("p1", 4));
  auto listed = repo_->List("p1", 0);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 4u);
  // After trimming to four, the newest-first list ends at s2, so s0 and s1 were removed, and p2's
  // snapshot is untouched.
  EXPECT_EQ(listed->back().id, "s2");
  EXPECT_EQ(IdOf(repo_->GetByID("other")), "other");
}

}  // namespace
}  // namespace norvale
