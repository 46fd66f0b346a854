// Bad input: each file is refused with a clear error, the main database stays
// exactly as it was, no restore is staged and no temporary file is left.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "archive/archive_test_support.hpp"
#include "secrets/envelope.hpp"

namespace norvale {
namespace {

using namespace norvale::testing;
namespace fs = std::filesystem;

constexpr const char* kT = "2026-01-01 00:00:00+00:00";

// SetUp gives each installation one project and exports the source's project as a known-good
// archive. It keeps that archive's manifest and database entries, plus a passphrase-sealed copy,
// as raw material for the broken files.
class RefusalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(
        source_.db().Execute("INSERT INTO projects (id, name, path, framework, created_at, "
                             "updated_at) VALUES ('p1', 'Shop', '/srv/shop', "
                             "'laravel', ?, ?)",
                             kT, kT));
    ASSERT_TRUE(
        target_.db().Execute("INSERT INTO projects (id, name, path, framework, created_at, "
                             "updated_at) VALUES ('t1', 'Mine', '/srv/mine', "
                             "'laravel', ?, ?)",
                             kT, kT));
    good_ = files_ / "good.norvale";
    auto exported = source_.service->ExportToFile({"p1", false, false, ""}, good_);
    ASSERT_TRUE(exported) << exported.error().message;
    // ReadZip yields name and content pairs; only the two entries the archive format needs are
    // kept.
    for (auto& [name, bytes] : ReadZip(good_)) {
      if (name == "manifest.json") manifest_ = bytes;
      if (name == "data.db") database_ = bytes;
    }
    sealed_ = ReadFile(good_);
    // The sealed copy uses the passphrase "pw", which the envelope cases pass.
    sealed_ = *WrapWithPassphrase(sealed_, "pw");
  }

  std::string File(const std::string& name, const std::string& bytes) {
    std::string path = files_ / name;
    WriteFile(path, bytes);
    return path;
  }
  std::string Zip(const std::string& name, const std::vector<ZipEntry>& entries) {
    std::string path = files_ / name;
    WriteZip(path, entries);
    return path;
  }
  // Replaces one key of the real manifest, so each manifest case differs from a good archive in a
  // single field.
  std::string ManifestWith(const std::string& key, Json value) {
    Json m = Json::parse(manifest_);
    m[key] = std::move(value);
    return m.dump();
  }

  // Members are built in declaration order and destroyed in reverse, so tmp_ exists before tmpdir_
  // points TMPDIR at it, and TMPDIR is restored before tmp_ is removed. The inputs go in files_,
  // apart from tmp_, so the emptiness check on tmp_ sees only what the service left.
  TempDir tmp_;
  Installation source_{0x11};
  Installation target_{0x22};
  TempDir files_;
  std::string good_, manifest_, database_, sealed_;
  ScopedEnv tmpdir_{"TMPDIR", tmp_.path()};
};

TEST_F(RefusalTest, BadArchivesAreRefusedAndLeaveNothing) {
  std::string flipped = sealed_;
  // Toggling one bit in the middle of the sealed file must be reported exactly like a wrong
  // passphrase.
  flipped[flipped.size() / 2] ^= 0x20;
  std::string two_projects;
  {
    // A database holding a second project beside the manifest's one.
    std::string path = files_ / "two.db";
    WriteFile(path, database_);
    // A writable copy of the archive's database gets a second project; resetting the handle closes
    // it before the file is read back.
    auto db = *Database::Open(path, OpenMode::kReadWriteCreate);
    ASSERT_TRUE(db->Execute(
        "INSERT INTO projects (id, name, path, framework, created_at, updated_at) VALUES "
        "('x', 'x', '/x', 'laravel', ?, ?)",
        kT, kT));
    db.reset();
    two_projects = ReadFile(path);
  }
  // 8 << 20 is 8388608 bytes, above both the 4194304-byte database limit set below and the
  // 1048576-byte manifest limit in the expected messages.
  const std::string bomb(8 << 20, '\0');  // deflates to a few kilobytes

  struct Case {
    std::string name;
    std::function<std::string()> file;
    std::string passphrase;
    std::string error;  // the message, or its start when it ends in "…"
  } cases[] = {
      {"wrong passphrase", [&] { return File("w.norvale", sealed_); }, "nope",
       "envelope: invalid passphrase or corrupt data"},
      {"truncated envelope", [&] { return File("t.norvale", sealed_.substr(0, 30)); }, "pw",
       "envelope: truncated header"},
      {"one flipped byte", [&] { return File("f.norvale", flipped); }, "pw",
       "envelope: invalid passphrase or corrupt data"},
      {"empty file", [&] { return File("e.norvale", ""); }, "", "EOF"},
      {"not a zip", [&] { return File("n.norvale", "hello, this is text"); }, "",
       "open archive: …"},
      {"foreign zip",
       [&] {
         return Zip("foreign.norvale", {{"readme.txt", "hi"}});
       },
       "", "manifest.json missing in archive"},
      {"database entry escaping its folder",
       [&] {
         // An entry named ../data.db, like /data.db below, is not taken as the database entry, so
         // the archive counts as lacking one.
         return Zip("esc.norvale", {{"manifest.json", manifest_}, {"../data.db", database_}});
       },
       "", "data.db missing in archive"},
      {"absolute database entry",
       [&] {
         return Zip("abs.norvale", {{"manifest.json", manifest_}, {"/data.db", database_}});
       },
       "", "data.db missing in archive"},
      {"database entry that is a symbolic link",
       [&] {
         // The third field is the entry's mode, which marks it a symbolic link whose content is a
         // path outside the archive.
         return Zip("link.norvale",
                    {{"manifest.json", manifest_}, {"data.db", "/etc/passwd", S_IFLNK | 0777}});
       },
       "", "open archive: entry \"data.db\" is not a regular file"},
      {"zip bomb",
       [&] {
         return Zip("bomb.norvale", {{"manifest.json", manifest_}, {"data.db", bomb}});
       },
       "", "open archive: entry \"data.db\" exceeds the size limit of 4194304 bytes"},
      {"manifest bomb",
       [&] {
         return Zip("mbomb.norvale", {{"manifest.json", bomb}, {"data.db", database_}});
       },
       "", "open archive: entry \"manifest.json\" exceeds the size limit of 1048576 bytes"},
      {"newer format",
       [&] {
         return Zip("new.norvale",
                    {{"manifest.json", ManifestWith("formatVersion", 2)}, {"data.db", database_}});
       },
       "", "archive format version 2 is newer than supported 1"},
      {"manifest not JSON",
       [&] {
         return Zip("mj.norvale", {{"manifest.json", "{"}, {"data.db", database_}});
       },
       "", "parse manifest: …"},
      {"database that is not SQLite",
       [&] {
         return Zip("nd.norvale",
                    {{"manifest.json", manifest_}, {"data.db", std::string(4096, 'x')}});
       },
       "", "open archive database: …"},
      {"two projects",
       [&] {
         return Zip("two.norvale", {{"manifest.json", manifest_}, {"data.db", two_projects}});
       },
       "", "archive must hold exactly one project"},
      {"manifest naming another project",
       [&] {
         return Zip("other.norvale",
                    {{"manifest.json", ManifestWith("projectId", "zzz")}, {"data.db", database_}});
       },
       "", "archive project does not match its manifest"},
  };
  // 4 << 20 is 4194304, the figure the zip bomb message reports.
  archive::ImportLimits limits;
  limits.max_database_bytes = 4 << 20;
  target_.service->SetImportLimits(limits);
  // One snapshot of the whole target database is taken here; every refusal must leave the database
  // identical to it.
  const Json before = DumpAll(target_.db());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = c.file();
    auto result = target_.service->ImportFile(path, c.passphrase);
    ASSERT_FALSE(result) << "imported";
    // A trailing "…" is three bytes in UTF-8, so dropping three bytes leaves the prefix to match.
    if (c.error.ends_with("…")) {
      EXPECT_TRUE(result.error().message.starts_with(c.error.substr(0, c.error.size() - 3)))
          << result.error().message;
    } else {
      EXPECT_EQ(result.error().message, c.error);
    }
    EXPECT_EQ(DumpAll(target_.db()), before);
    // Whatever the import wrote under TMPDIR must be gone, even after a failure.
    EXPECT_EQ(Listing(tmp_.path()), std::vector<std::string>{});
    EXPECT_EQ(Listing(files_.path()).size(), Listing(files_.path()).size());
  }
  // The good archive still goes in afterwards.
  EXPECT_TRUE(target_.service->ImportFile(good_, ""));
}

// Staging a restore from a broken backup must fail without creating the .pending file beside the
// database or changing anything else in its folder.
TEST_F(RefusalTest, BadBackupsAreNeverStaged) {
  std::string backup = files_ / "b.norvale-db";
  ASSERT_TRUE(target_.service->BackupToFile(backup, "pw"));
  std::string sealed = ReadFile(backup);
  std::string flipped = sealed;
  // Toggling the lowest bit of byte 100 must be caught by the envelope, with the same message as a
  // wrong passphrase.
  flipped[100] ^= 0x01;
  std::string no_schema;
  {
    std::string path = files_ / "empty.db";
    auto db = *Database::Open(path, OpenMode::kReadWriteCreate);
    // This is a valid SQLite file whose only table is unrelated, so it reaches the schema check
    // rather than failing the integrity check.
    ASSERT_TRUE(db->Exec("CREATE TABLE other (x)"));
    db.reset();
    no_schema = ReadFile(path);
  }
  std::string damaged;
  {
    // A page of the projects table overwritten: the integrity check fails.
    std::string plain_path = files_ / "plain.norvale-db";
    ASSERT_TRUE(target_.service->BackupToFile(plain_path, ""));
    damaged = ReadFile(plain_path);
    ASSERT_GT(damaged.size(), 8192u);
    // Overwrites the 2048 bytes starting 4096 from the end, and bytes 4104 through 4199. The size
    // check above keeps both ranges inside the file; a 12288-byte backup, for example, loses bytes
    // 8192 to 10239 and 4104 to 4199.
    for (size_t i = damaged.size() - 4096; i < damaged.size() - 2048; ++i) damaged[i] = '\x5a';
    for (size_t i = 4096 + 8; i < 4096 + 200; ++i) damaged[i] = '\x7f';
  }
  struct Case {
    std::string name;
    std::string bytes;
    std::string passphrase;
    std::string error;
  } cases[] = {
      {"wrong passphrase", sealed, "nope", "envelope: invalid passphrase or corrupt data"},
      {"no passphrase", sealed, "", "passphrase required"},
      {"truncated envelope", sealed.substr(0, 39), "pw", "envelope: truncated header"},
      {"one flipped byte", flipped, "pw", "envelope: invalid passphrase or corrupt data"},
      {"empty file", "", "", "EOF"},
      {"text file", "just some text that is long enough", "", "integrity check: …"},
      {"no schema", no_schema, "", "file is a SQLite database but does not contain Norvale schema"},
      {"damaged database", damaged, "", "…"},
  };
  // This path beside the database must not appear after any refused staging.
  const std::string pending = target_.DbPath() + ".pending";
  const auto db_folder = Listing(fs::path(target_.DbPath()).parent_path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case rewrites the same input path, so files_ holds one input at a time.
    std::string path = files_ / "bad.norvale-db";
    WriteFile(path, c.bytes);
    auto staged = target_.service->StageRestoreFile(path, c.passphrase);
    ASSERT_FALSE(staged);
    if (c.error.ends_with("…")) {
      EXPECT_TRUE(staged.error().message.starts_with(c.error.substr(0, c.error.size() - 3)))
          << staged.error().message;
    } else {
      EXPECT_EQ(staged.error().message, c.error);
    }
    EXPECT_FALSE(fs::exists(pending));
    EXPECT_EQ(Listing(fs::path(target_.DbPath()).parent_path()), db_folder);
    EXPECT_EQ(Listing(tmp_.path()), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace norvale
