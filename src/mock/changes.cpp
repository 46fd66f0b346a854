#include <atomic>

#include <sqlite3.h>

#include "mock/server.hpp"

namespace norvale::mock {

ChangeCounter CountDatabaseChanges(Database& db) {
  return [&db]() -> uint64_t {
    DbLock lock = db.Lock();
    // Rows changed through this connection, committed or not yet: a
    // transaction under way holds the connection, so the rows read after
    // this are the ones it leaves.
    auto own = static_cast<uint64_t>(sqlite3_total_changes64(db.raw()));
    uint64_t others = 0;
    if (auto stmt = db.Prepare("PRAGMA data_version"); stmt && stmt->Step().value_or(false)) {
      others = static_cast<uint64_t>(stmt->Int(0));
    } else {
      // Unknown: a value no earlier call gave, so nothing kept is used.
      static std::atomic<uint64_t> unknown{0};
      others = (uint64_t{1} << 63) + unknown.fetch_add(1);
    }
    // Both only grow, so their sum moves whenever either does.
    return own + others;
  };
}

}  // namespace norvale::mock
