// An installation for archive tests: its own configuration folder, migrated
// database, vault key and archive service, with a private temporary folder
// so a test can prove that nothing was left behind.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "exchange/archive/archive.hpp"
#include "exchange/archive/operations.hpp"
#include "exchange/archive/service.hpp"
#include "repository/repo_fixture.hpp"
#include "secrets/vault.hpp"
#include "storage/storage.hpp"
#include "support/temp_dir.hpp"

namespace norvale::testing {

// Dialogs that answer from a queue of paths ("" = cancel).
class ScriptedDialogs final : public Dialogs {
 public:
  // Answers are used up from the front by Next; titles and default_names record each call so tests
  // can check what was shown.
  std::vector<std::string> answers;
  std::vector<std::string> titles;
  std::vector<std::string> default_names;
  Result<std::string> SelectFolder(const std::string&) override { return Fail("unused"); }
  Result<std::string> OpenFile(const std::string& title, const std::vector<FileFilter>&) override {
    titles.push_back(title);
    return Next();
  }
  Result<std::string> SaveFile(const std::string& title, const std::string& name,
                               const std::vector<FileFilter>&) override {
    titles.push_back(title);
    default_names.push_back(name);
    return Next();
  }

 private:
  // Once the queue runs dry every dialog answers as cancelled, so a test that queues nothing gets
  // cancelled dialogs.
  Result<std::string> Next() {
    if (answers.empty()) return std::string();
    std::string next = answers.front();
    answers.erase(answers.begin());
    return next;
  }
};

struct Installation {
  // Builds a vault from a key filled with one byte, opens and migrates the database under this
  // installation's own folder, wires the service to the scripted dialogs and a relaunch counter,
  // then registers its operations on the dispatcher.
  explicit Installation(uint8_t key_fill) {
    VaultKey key;
    key.fill(key_fill);
    vault = std::make_shared<const Vault>(key);
    EXPECT_TRUE(storage.Open(DbPath()));
    EXPECT_TRUE(storage.Migrate());
    service = std::make_unique<archive::Service>(archive::ServiceDeps{
        storage, vault, clock, [this] { return static_cast<Dialogs*>(&dialogs); },
        [this] { ++relaunches; }});
    archive::Register(*service, dispatcher);
  }

  // The database sits in a Norvale subfolder of the installation's temporary folder.
  std::string DbPath() const { return dir / "Norvale/norvale.db"; }
  Database& db() { return storage.db(); }

  // Declared first, so it is destroyed last, after the storage that uses a file inside it.
  TempDir dir;
  Storage storage{"0.1.0-beta.2"};
  ManualClock clock;
  std::shared_ptr<const Vault> vault;
  ScriptedDialogs dialogs;
  int relaunches = 0;
  std::unique_ptr<archive::Service> service;
  Dispatcher dispatcher;
};

// Every row of a table, in a stable order, as JSON (for whole-table checks).
inline Json DumpRows(Database& db, const std::string& table) {
  Json rows = Json::array();
  // The table name is quoted and rows are sorted by their first two columns; every non-null value
  // is read as text, so the comparisons see the same text for the same data.
  auto stmt = db.Prepare("SELECT * FROM \"" + table + "\" ORDER BY 1, 2");
  EXPECT_TRUE(stmt) << table;
  if (!stmt) return rows;
  while (*stmt->Step()) {
    Json row = Json::object();
    for (int i = 0; i < stmt->ColumnCount(); ++i) {
      row[stmt->ColumnName(i)] = stmt->IsNull(i) ? Json(nullptr) : Json(stmt->Text(i));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Every user table of the database.
inline Json DumpAll(Database& db) {
  Json all = Json::object();
  std::vector<std::string> tables;
  {
    // The statement is scoped so it is finalized before the tables are dumped.
    auto stmt = db.Prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    while (*stmt->Step()) tables.push_back(stmt->Text(0));
  }
  for (const std::string& t : tables) all[t] = DumpRows(db, t);
  return all;
}

struct ZipEntry {
  std::string name;
  std::string bytes;
  uint32_t unix_mode = 0;  // 0: leave libzip's default
};

// Each buffer source is given without ownership and is read when zip_close writes the archive, so
// the entries must outlive that call.
inline void WriteZip(const std::string& path, const std::vector<ZipEntry>& entries) {
  int code = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(za, nullptr);
  for (const ZipEntry& e : entries) {
    zip_source_t* src = zip_source_buffer(za, e.bytes.data(), e.bytes.size(), 0);
    zip_int64_t index = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0) << e.name;
    if (e.unix_mode != 0) {
      // A Unix mode goes into the upper 16 bits of the external attributes.
      zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       e.unix_mode << 16);
    }
  }
  ASSERT_EQ(zip_close(za), 0);
}

// The entries of a ZIP file, by name, in order.
inline std::vector<std::pair<std::string, std::string>> ReadZip(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> out;
  int code = 0;
  // The archive is opened read-only and discarded afterwards, since nothing in it changes.
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &code);
  EXPECT_NE(za, nullptr) << path;
  if (za == nullptr) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    std::string bytes(st.size, '\0');
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    zip_fread(f, bytes.data(), st.size);
    zip_fclose(f);
    out.emplace_back(st.name, bytes);
  }
  zip_discard(za);
  return out;
}

// Names in a folder (the private temporary folder of a test).
inline std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // The error_code overload makes a missing folder give an empty list instead of throwing; names
  // are sorted so comparisons are stable.
  for (auto& e : std::filesystem::directory_iterator(dir, ec))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace norvale::testing
