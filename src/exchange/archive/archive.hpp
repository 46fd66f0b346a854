// Project archives: one project with everything that hangs on it, as a ZIP
// ("manifest.json", "data.db", "shards/<table>.json") that another
// installation imports as a new project.
//
// The writer and the reader work on database files through short-lived
// connections of their own, never through the application's connection:
// the writer snapshots the live file with SQLite's backup API, the reader
// merges through a second connection in one transaction.
//
// Vault texts ("v1:…") can only be opened by the installation that wrote
// them. An archive sealed with a passphrase may therefore carry secrets in
// clear (the envelope protects them) and the reader seals them again with
// the importing installation's vault; an unsealed archive never holds a
// secret in clear.
//
// Every temporary file lives in a private folder (0700) that is removed on
// every way out. Thread-safety: stateless; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/database.hpp"
#include "util/clock.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace norvale {
class Vault;
}  // namespace norvale

namespace norvale::archive {

inline constexpr int kFormatVersion = 1;

struct TableSpec {
  std::string_view name;
  // An SQL condition with one `?` (the project ID); "{db}" stands for the
  // schema name of the database the rows come from.
  std::string_view filter;
  std::vector<std::string_view> secret_columns;
};

// The exportable tables in copy, dump and merge order; `request_history`
// is last and only included on request.
const std::vector<TableSpec>& ExportableTables();
const TableSpec* FindTable(std::string_view name);

struct Manifest {
  int format_version = kFormatVersion;
  std::string exported_at;  // RFC 3339 UTC with fraction
  std::string project_id;
  std::string project_name;
  std::string framework;
  std::string base_url;
  bool include_history = false;
  bool include_secrets = false;
  std::vector<std::string> tables;
};
void to_json(Json& json, const Manifest& m);
void from_json(const Json& json, Manifest& m);

enum class SecretsMode {
  kStrip,           // secret columns become empty text
  kKeepVaultTexts,  // vault texts kept (readable only by this installation);
                    // secrets stored in clear are left out
  kOpenForSealing,  // vault texts opened into clear; only with a passphrase
};

struct ExportOptions {
  bool include_history = false;
  SecretsMode secrets = SecretsMode::kStrip;
  // Seals the archive when not empty; kOpenForSealing needs it.
  std::string passphrase;
  const Vault* vault = nullptr;  // opens vault texts for kOpenForSealing
  const Clock* clock = nullptr;  // the manifest's time; system clock if null
};

struct ExportSummary {
  // Vault texts left as they were (kKeepVaultTexts, or texts this
  // installation's vault could not open).
  int vault_texts_kept = 0;
  // Secrets stored in clear (login cookies, headers) that an unsealed
  // archive with secrets left out.
  int clear_secrets_left_out = 0;
};

// The rows of `table` as a shard: a JSON array, indented by two spaces, of
// one object per row mapping column names (in alphabetical order) to values;
// integers and reals as numbers, NULL as null, text and BLOBs as strings.
Result<std::string> DumpShard(Database& db, std::string_view table);

// DumpShard a piece at a time, for a shard written straight into the
// archive without being held whole in memory.
class ShardWriter {
 public:
  static Result<ShardWriter> Open(Database& db, std::string_view table);
  // Appends whole rows to `out` until it holds at least `want` bytes or the
  // shard is complete; false once everything has been written.
  Result<bool> Fill(std::string& out, size_t want);

 private:
  explicit ShardWriter(Statement stmt);
  Statement stmt_;
  std::vector<int> order_;
  std::vector<std::string> keys_;
  bool started_ = false;
  bool first_row_ = true;
  bool done_ = false;
};

// Writes the archive of `project_id` from the database file `db_path` to
// `output`: built in a private folder, sealed there when a passphrase is
// given, then renamed into place, so `output` never holds a partial or an
// unsealed archive. Errors carry the failing step ("copy endpoints: …").
Result<ExportSummary> Export(const std::string& db_path, const std::string& project_id,
                             const std::string& output, const ExportOptions& options);

struct ImportLimits {
  uint64_t max_manifest_bytes = 1 << 20;
  uint64_t max_database_bytes = uint64_t{4} << 30;
  uint64_t max_entries = 100000;
};

struct ImportOptions {
  const Vault* vault = nullptr;  // seals clear secrets; null drops them
  ImportLimits limits;
};

struct ImportResult {
  std::string new_project_id;
  std::string project_name;
  std::vector<std::string> tables;
  int secrets_sealed = 0;       // clear secrets sealed with this vault
  int secrets_dropped = 0;      // clear secrets dropped: no vault here
  int foreign_vault_texts = 0;  // vault texts this vault cannot open
};
void to_json(Json& json, const ImportResult& r);

// Imports the plain (unsealed) archive at `archive_path` into the database
// file `db_path` as a new project. All or nothing: the rows are merged in
// one transaction. Refuses entries that are not regular files, oversized
// entries, archives of a newer format, and databases that do not hold
// exactly the one project of the manifest.
Result<ImportResult> Import(const std::string& archive_path, const std::string& db_path,
                            const ImportOptions& options);

// Replaces the values of sensitive headers in one stored header text (a
// JSON object of lists or of texts) by "[redacted]"; other text unchanged.
std::string RedactHeaders(const std::string& text);

// "<name>-YYYYMMDD.norvale" with every character of the lower-cased name
// other than ASCII letters, digits, "-" and "_" replaced by "-".
std::string DefaultArchiveName(std::string_view project_name, TimePoint now);

}  // namespace norvale::archive
