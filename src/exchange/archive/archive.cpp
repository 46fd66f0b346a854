#include "exchange/archive/archive.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <numeric>
#include <optional>
#include <set>
#include <span>

#include "secrets/envelope.hpp"
#include "secrets/vault.hpp"
#include "storage/storage.hpp"
#include "util/file_io.hpp"
#include "util/handle.hpp"
#include "util/json_io.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"

namespace norvale::archive {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kManifestEntry = "manifest.json";
constexpr std::string_view kDatabaseEntry = "data.db";
constexpr std::string_view kRedacted = "[redacted]";

// Columns that hold vault texts: the only ones another installation's vault
// cannot read. `oauth_json` columns hold a JSON object whose "clientSecret"
// is the vault text.
struct VaultColumn {
  std::string_view table;
  std::string_view column;
  bool oauth_json = false;
};
constexpr VaultColumn kVaultColumns[] = {
    {"project_accounts", "token_enc"},
    {"project_accounts", "password_enc"},
    {"project_accounts", "api_key_enc"},
    {"project_accounts", "refresh_token_enc"},
    {"project_accounts", "totp_secret_enc"},
    {"project_accounts", "oauth_config_json", true},
    {"project_auth", "token"},
};

bool IsVaultColumn(std::string_view table, std::string_view column) {
  for (const VaultColumn& vc : kVaultColumns) {
    if (vc.table == table && vc.column == column) return true;
  }
  return false;
}

std::string QuoteIdent(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string FilterFor(const TableSpec& spec, std::string_view db) {
  std::string out(spec.filter);
  for (size_t at; (at = out.find("{db}")) != std::string::npos;) out.replace(at, 4, db);
  return out;
}

// The column names of `schema`.`table`, in table order; empty when the table
// does not exist.
Result<std::vector<std::string>> Columns(Database& db, std::string_view schema,
                                         std::string_view table) {
  auto stmt =
      TRY(db.Prepare("PRAGMA " + std::string(schema) + ".table_info(" + QuoteIdent(table) + ")"));
  std::vector<std::string> out;
  while (TRY(stmt.Step())) out.push_back(stmt.Text(1));
  return out;
}

std::string JoinColumns(const std::vector<std::string>& columns) {
  std::string out;
  for (const std::string& c : columns) {
    if (!out.empty()) out += ", ";
    out += QuoteIdent(c);
  }
  return out;
}

// Copies the rows of one table that pass its filter, naming the target's
// columns explicitly (a differing layout fails instead of shifting values).
// The columns in `redacted` are copied through redact_headers(). With
// `new_project_id`, the rows are those of `project_id` and arrive under the
// new ID (the project's own `id`, every other table's `project_id`).
Status CopyRows(Database& db, const TableSpec& spec, std::string_view from,
                const std::string& project_id, std::span<const std::string_view> redacted = {},
                const std::string* new_project_id = nullptr) {
  std::vector<std::string> columns = TRY(Columns(db, "main", spec.name));
  if (columns.empty()) return Fail("no such table: main." + std::string(spec.name));
  std::string_view id_column = spec.name == "projects" ? "id" : "project_id";
  std::string list = JoinColumns(columns);
  std::string select;
  bool remapped = false;
  for (const std::string& c : columns) {
    if (!select.empty()) select += ", ";
    bool redact = std::ranges::find(redacted, std::string_view(c)) != redacted.end();
    if (new_project_id != nullptr && c == id_column) {
      select += "?2";
      remapped = true;
    } else {
      select += redact ? "redact_headers(" + QuoteIdent(c) + ")" : QuoteIdent(c);
    }
  }
  std::string filter = FilterFor(spec, from);
  if (size_t at = filter.find('?'); at != std::string::npos) filter.replace(at, 1, "?1");
  std::string sql = "INSERT INTO main." + QuoteIdent(spec.name) + " (" + list + ") SELECT " +
                    select + " FROM " + std::string(from) + "." + QuoteIdent(spec.name) +
                    " WHERE " + filter;
  if (remapped) return db.Execute(sql, project_id, *new_project_id);
  return db.Execute(sql, project_id);
}

using SecretChange = std::function<Result<std::optional<std::string>>(const std::string& stored)>;

// Applies `change` to every non-empty vault value of the main database;
// a value is rewritten when `change` answers one.
Status ForEachVaultValue(Database& db, const SecretChange& change) {
  for (const VaultColumn& vc : kVaultColumns) {
    std::string table = QuoteIdent(vc.table), column = QuoteIdent(vc.column);
    std::vector<std::pair<int64_t, std::string>> rows;
    {
      auto stmt = TRY(db.Prepare("SELECT rowid, " + column + " FROM main." + table + " WHERE " +
                                 column + " IS NOT NULL AND " + column + " <> ''"));
      while (TRY(stmt.Step())) rows.emplace_back(stmt.Int(0), stmt.Text(1));
    }
    for (auto& [rowid, stored] : rows) {
      std::optional<std::string> replacement;
      if (vc.oauth_json) {
        Json config = Json::parse(stored, nullptr, false);
        if (config.is_discarded() || !config.is_object() || !config.contains("clientSecret") ||
            !config["clientSecret"].is_string() ||
            config["clientSecret"].get<std::string>().empty()) {
          continue;
        }
        auto secret = TRY(change(config["clientSecret"].get<std::string>()));
        if (!secret) continue;
        config["clientSecret"] = *secret;
        replacement = config.dump(-1, ' ', false, Json::error_handler_t::replace);
      } else {
        replacement = TRY(change(stored));
      }
      if (!replacement) continue;
      TRY(db.Execute("UPDATE main." + table + " SET " + column + " = ? WHERE rowid = ?",
                     *replacement, rowid));
    }
  }
  return {};
}

bool IsSensitiveHeader(std::string_view name) {
  static const std::set<std::string, std::less<>> kNames = {
      "authorization", "proxy-authorization", "cookie", "set-cookie",
      "x-api-key",     "x-auth-token",        "x-otp"};
  return kNames.contains(ToLower(name));
}

// RedactHeaders for the headers this program stores itself: an object of
// plain ASCII names to texts or lists of texts. Rebuilds the library's
// compact dump (names sorted) from the tokens without building a JSON value;
// answers nothing for any other input (escapes, other bytes, other values,
// a repeated name), which takes the general path.
std::optional<std::string> RedactPlainHeaders(std::string_view text) {
  size_t at = 0;
  auto skip_space = [&] {
    while (at < text.size() &&
           (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
      ++at;
  };
  auto plain_string = [&]() -> std::optional<std::string_view> {
    if (at >= text.size() || text[at] != '"') return std::nullopt;
    size_t from = ++at;
    for (; at < text.size() && text[at] != '"'; ++at) {
      auto c = static_cast<unsigned char>(text[at]);
      if (c < 0x20 || c > 0x7e || c == '\\') return std::nullopt;
    }
    if (at >= text.size()) return std::nullopt;
    return text.substr(from, at++ - from);
  };
  struct Header {
    std::string_view name;
    std::string value;  // as dumped
  };
  // Reads "item, item, ..." up to `close`, the opening bracket already
  // read; false for anything else.
  auto sequence = [&](char close, auto&& item) {
    skip_space();
    if (at < text.size() && text[at] == close) {
      ++at;
      return true;
    }
    for (;;) {
      skip_space();
      if (!item()) return false;
      skip_space();
      if (at >= text.size()) return false;
      char c = text[at++];
      if (c == close) return true;
      if (c != ',') return false;
    }
  };
  std::vector<Header> headers;
  bool any_list = false, any_text = false;
  auto header = [&] {
    auto name = plain_string();
    if (!name) return false;
    skip_space();
    if (at >= text.size() || text[at++] != ':') return false;
    skip_space();
    Header read{*name, {}};
    if (at < text.size() && text[at] == '[') {
      any_list = true;
      ++at;
      read.value = "[";
      bool listed = sequence(']', [&] {
        auto item = plain_string();
        if (!item) return false;
        if (read.value.size() > 1) read.value += ',';
        read.value.append("\"").append(*item).append("\"");
        return true;
      });
      if (!listed) return false;
      read.value += ']';
    } else {
      any_text = true;
      auto value = plain_string();
      if (!value) return false;
      read.value.append("\"").append(*value).append("\"");
    }
    headers.push_back(std::move(read));
    return true;
  };
  skip_space();
  if (at >= text.size() || text[at++] != '{' || !sequence('}', header)) return std::nullopt;
  skip_space();
  if (at != text.size()) return std::nullopt;
  // Texts and lists mixed: a shape of someone else's, left as it is.
  if (any_list && any_text) return std::string(text);
  std::ranges::sort(headers, {}, &Header::name);
  std::string out = "{";
  for (size_t i = 0; i < headers.size(); ++i) {
    if (i > 0) {
      if (headers[i].name == headers[i - 1].name) return std::nullopt;
      out += ',';
    }
    out.append("\"").append(headers[i].name).append("\":");
    if (IsSensitiveHeader(headers[i].name)) {
      out += any_list ? "[\"[redacted]\"]" : "\"[redacted]\"";
    } else {
      out += headers[i].value;
    }
  }
  return out + "}";
}

// redact_headers(text): RedactHeaders inside SQL, so that history rows are
// redacted as they are copied, without a second write of each row.
void RedactHeadersFunction(sqlite3_context* context, int /*argc*/, sqlite3_value** argv) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  std::string redacted = RedactHeaders(
      text == nullptr ? std::string()
                      : std::string(text, static_cast<size_t>(sqlite3_value_bytes(argv[0]))));
  sqlite3_result_text(context, redacted.data(), static_cast<int>(redacted.size()),
                      SQLITE_TRANSIENT);
}

Status RegisterRedactHeaders(Database& db) {
  auto lock = db.Lock();
  if (int rc = sqlite3_create_function_v2(db.raw(), "redact_headers", 1,
                                          SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                          RedactHeadersFunction, nullptr, nullptr, nullptr);
      rc != SQLITE_OK) {
    return Fail(std::string("register redact_headers: ") + sqlite3_errstr(rc));
  }
  return {};
}

std::string ZipErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

using ZipHandle = Handle<zip_t, zip_discard>;
using ZipFile = Handle<zip_file_t, zip_fclose>;

// Adds one Deflate entry without a modification time (the earliest DOS date).
Status AddEntry(zip_t* za, const std::string& name, zip_source_t* source) {
  if (source == nullptr) return Fail(zip_strerror(za));
  zip_int64_t index = zip_file_add(za, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (index < 0) {
    zip_source_free(source);
    return Fail(zip_strerror(za));
  }
  auto at = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(za, at, ZIP_CM_DEFLATE, 1) != 0 ||
      zip_file_set_dostime(za, at, 0, 0x21, 0) != 0) {
    return Fail(zip_strerror(za));
  }
  return {};
}

// A shard as a libzip source: its JSON is made while the archive is
// written, a piece at a time, from an open statement on the archive's
// database. The first failure is kept for the caller, as libzip reports only
// that a read failed.
struct ShardSource {
  Database* db;
  std::string table;
  Status* failure;
  std::optional<ShardWriter> writer;
  std::string pending;
  size_t offset = 0;
  zip_error_t error{};

  zip_int64_t Fail(const Error& e) {
    if (*failure) *failure = std::unexpected(Error::Wrap("read " + table, e));
    zip_error_set(&error, ZIP_ER_READ, 0);
    return -1;
  }

  static zip_int64_t Callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
    auto* self = static_cast<ShardSource*>(state);
    switch (cmd) {
      case ZIP_SOURCE_OPEN: {
        auto writer = ShardWriter::Open(*self->db, self->table);
        if (!writer) return self->Fail(writer.error());
        self->writer.emplace(std::move(*writer));
        self->pending.clear();
        self->offset = 0;
        return 0;
      }
      case ZIP_SOURCE_READ: {
        constexpr size_t kPiece = 256 << 10;
        if (self->pending.size() - self->offset < length && self->writer) {
          self->pending.erase(0, self->offset);
          self->offset = 0;
          auto more = self->writer->Fill(self->pending, std::max<size_t>(length, kPiece));
          if (!more) return self->Fail(more.error());
        }
        size_t n = std::min<size_t>(length, self->pending.size() - self->offset);
        std::memcpy(data, self->pending.data() + self->offset, n);
        self->offset += n;
        return static_cast<zip_int64_t>(n);
      }
      case ZIP_SOURCE_CLOSE: self->writer.reset(); return 0;
      case ZIP_SOURCE_STAT: zip_stat_init(static_cast<zip_stat_t*>(data)); return 0;
      case ZIP_SOURCE_ERROR: return zip_error_to_data(&self->error, data, length);
      case ZIP_SOURCE_FREE:
        zip_error_fini(&self->error);
        delete self;
        return 0;
      case ZIP_SOURCE_SUPPORTS: return ZIP_SOURCE_SUPPORTS_READABLE;
      default: zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
  }
};

zip_source_t* MakeShardSource(zip_t* za, Database& db, std::string_view table, Status& failure) {
  auto* state = new ShardSource{&db, std::string(table), &failure};
  zip_error_init(&state->error);
  zip_source_t* source = zip_source_function(za, &ShardSource::Callback, state);
  if (source == nullptr) {
    zip_error_fini(&state->error);
    delete state;
  }
  return source;
}

// Writes the archive: the manifest, the database file, and one shard per
// table made from `db` (the same database) as it is written.
Status WriteZip(const std::string& path, const std::string& manifest, const std::string& database,
                Database& db, const std::vector<std::string>& tables) {
  int code = 0;
  ZipHandle za(zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &code));
  if (!za) return Fail(ZipErrorText(code));
  TRY(AddEntry(za.get(), std::string(kManifestEntry),
               zip_source_buffer(za.get(), manifest.data(), manifest.size(), 0)));
  TRY(AddEntry(za.get(), std::string(kDatabaseEntry),
               zip_source_file(za.get(), database.c_str(), 0, -1)));
  Status shard_failure;
  for (const std::string& table : tables) {
    TRY(AddEntry(za.get(), "shards/" + table + ".json",
                 MakeShardSource(za.get(), db, table, shard_failure)));
  }
  if (zip_close(za.get()) != 0) {
    if (!shard_failure) return shard_failure;
    return Fail(zip_strerror(za.get()));
  }
  za.release();
  return {};
}

Status MakeParentDirs(const std::string& path) {
  fs::path parent = fs::path(path).parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return Fail("mkdir " + parent.string() + ": " + ec.message());
  return {};
}

std::string NowRfc3339(const ExportOptions& options) {
  SystemClock system;
  const Clock& clock = options.clock != nullptr ? *options.clock : system;
  return FormatRfc3339(clock.Now());
}

// Reads one archive entry through `sink`, refusing more than `limit` bytes
// whatever the entry claims (a ZIP bomb is stopped, not unpacked).
Status ReadEntry(zip_t* za, zip_uint64_t index, std::string_view name, uint64_t limit,
                 const std::function<Status(const char*, size_t)>& sink) {
  std::string too_big =
      "entry " + Quote(name) + " exceeds the size limit of " + std::to_string(limit) + " bytes";
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za, index, 0, &st) != 0) return Fail(zip_strerror(za));
  if ((st.valid & ZIP_STAT_SIZE) != 0 && st.size > limit) return Fail(too_big);
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE) {
    return Fail("entry " + Quote(name) + " is encrypted");
  }
  ZipFile file(zip_fopen_index(za, index, 0));
  if (!file) return Fail(zip_strerror(za));
  uint64_t total = 0;
  char buffer[1 << 16];
  for (;;) {
    zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
    if (n < 0) return Fail(zip_file_strerror(file.get()));
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    if (total > limit) return Fail(too_big);
    TRY(sink(buffer, static_cast<size_t>(n)));
  }
  return {};
}

bool IsRegularEntry(zip_t* za, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0) return false;
  if (opsys != ZIP_OPSYS_UNIX) return true;
  mode_t mode = attributes >> 16;
  return (mode & S_IFMT) == 0 || S_ISREG(mode);
}

struct Extracted {
  std::optional<Manifest> manifest;
  bool has_database = false;
};

Result<Extracted> ExtractArchive(const std::string& archive_path, const std::string& database_path,
                                 const ImportLimits& limits) {
  int code = 0;
  ZipHandle za(zip_open(archive_path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
  if (!za) return Fail("open archive: " + ZipErrorText(code));
  zip_int64_t count = zip_get_num_entries(za.get(), 0);
  if (count < 0 || static_cast<uint64_t>(count) > limits.max_entries) {
    return Fail("open archive: too many entries");
  }
  Extracted out;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    const char* raw_name = zip_get_name(za.get(), i, ZIP_FL_ENC_RAW);
    if (raw_name == nullptr) continue;
    std::string_view name = raw_name;
    // Names that climb out of a folder never match what is read; only the two
    // exact names are, and those are written to fixed paths of our own.
    if (name.find("..") != std::string_view::npos) continue;
    if (name != kManifestEntry && name != kDatabaseEntry) continue;
    if (!IsRegularEntry(za.get(), i)) {
      return Fail("open archive: entry " + Quote(name) + " is not a regular file");
    }
    if (name == kManifestEntry) {
      std::string text;
      auto read = ReadEntry(za.get(), i, name, limits.max_manifest_bytes,
                            [&](const char* data, size_t size) {
                              text.append(data, size);
                              return Ok();
                            });
      if (!read) return Wrapped("open archive", read.error());
      try {
        out.manifest = Json::parse(text).get<Manifest>();
      } catch (const std::exception& e) {
        return Fail(std::string("parse manifest: ") + e.what());
      }
    } else {
      // A later entry of the same name replaces an earlier one.
      int fd = ::open(database_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                      0600);
      if (fd < 0) return Fail("extract data.db: " + std::string(std::strerror(errno)));
      auto read =
          ReadEntry(za.get(), i, name, limits.max_database_bytes,
                    [&](const char* data, size_t size) -> Status {
                      for (size_t done = 0; done < size;) {
                        ssize_t w = ::write(fd, data + done, size - done);
                        if (w < 0) {
                          if (errno == EINTR) continue;
                          return Fail("extract data.db: " + std::string(std::strerror(errno)));
                        }
                        done += static_cast<size_t>(w);
                      }
                      return Ok();
                    });
      ::close(fd);
      if (!read) return Wrapped("open archive", read.error());
      out.has_database = true;
    }
  }
  return out;
}

// Opens a database file that came from outside: its schema may carry
// triggers or views written by someone else, so nothing of it runs.
Result<std::unique_ptr<Database>> OpenUntrusted(const std::string& path) {
  auto db = TRY(Database::Open(path, OpenMode::kReadWriteCreate));
  sqlite3_db_config(db->raw(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db->raw(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  TRY(db->Exec("PRAGMA foreign_keys=OFF"));
  auto check = TRY(db->Prepare("PRAGMA quick_check"));
  std::string verdict = TRY(check.Step()) ? check.Text(0) : "";
  if (verdict != "ok") return Fail("database failed integrity check: " + verdict);
  return db;
}

// The working copies of an export or import live in a scratch folder that
// is thrown away whole after a failure or a crash, so they need no journal
// on disk and no sync per statement: each row rewritten there would
// otherwise cost a journal file and two syncs. What leaves the folder (the
// archive, the merge into the user's database) keeps its own durability.
Status SkipDurability(Database& db) {
  return db.Exec("PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF");
}

Status DropForeignCode(Database& db) {
  std::vector<std::pair<std::string, std::string>> items;
  {
    auto stmt =
        TRY(db.Prepare("SELECT type, name FROM sqlite_master WHERE type IN ('trigger', 'view')"));
    while (TRY(stmt.Step())) items.emplace_back(stmt.Text(0), stmt.Text(1));
  }
  for (auto& [type, name] : items) {
    TRY(db.Exec("DROP " + std::string(type == "view" ? "VIEW" : "TRIGGER") + " IF EXISTS " +
                QuoteIdent(name)));
  }
  return {};
}

}  // namespace

const std::vector<TableSpec>& ExportableTables() {
  static const std::vector<TableSpec> kTables = {
      {"projects", "id = ?", {}},
      {"endpoints", "project_id = ?", {}},
      {"project_auth", "project_id = ?", {"token", "user_json", "cookies_json", "headers_json"}},
      {"project_accounts",
       "project_id = ?",
       {"token_enc", "password_enc", "api_key_enc", "refresh_token_enc", "totp_secret_enc",
        "oauth_config_json", "user_json", "cookies_json", "headers_json"}},
      {"environments", "project_id = ?", {}},
      {"captured_values", "project_id = ?", {}},
      {"collections", "project_id = ?", {}},
      {"collection_items",
       "collection_id IN (SELECT id FROM {db}.collections WHERE project_id = ?)",
       {}},
      {"collection_runs",
       "collection_id IN (SELECT id FROM {db}.collections WHERE project_id = ?)",
       {}},
      {"endpoint_datasets", "project_id = ?", {}},
      {"endpoint_snapshots", "project_id = ?", {}},
      {"endpoint_tests", "project_id = ?", {}},
      {"endpoint_captures", "project_id = ?", {}},
      {"mock_overrides", "project_id = ?", {}},
      {"scratch_requests", "project_id = ?", {}},
      {"request_history", "project_id = ?", {}},
  };
  return kTables;
}

const TableSpec* FindTable(std::string_view name) {
  for (const TableSpec& spec : ExportableTables()) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

void to_json(Json& json, const Manifest& m) {
  json = Json{{"formatVersion", m.format_version},
              {"exportedAt", m.exported_at},
              {"projectId", m.project_id},
              {"projectName", m.project_name},
              {"framework", m.framework},
              {"baseUrl", m.base_url},
              {"includeHistory", m.include_history},
              {"includeSecrets", m.include_secrets},
              {"tables", m.tables}};
}

void from_json(const Json& json, Manifest& m) {
  if (!json.is_object()) throw std::invalid_argument("manifest is not a JSON object");
  m.format_version = json.value("formatVersion", 0);
  m.exported_at = json.value("exportedAt", "");
  m.project_id = json.value("projectId", "");
  m.project_name = json.value("projectName", "");
  m.framework = json.value("framework", "");
  m.base_url = json.value("baseUrl", "");
  m.include_history = json.value("includeHistory", false);
  m.include_secrets = json.value("includeSecrets", false);
  m.tables = json.value("tables", std::vector<std::string>{});
}

void to_json(Json& json, const ImportResult& r) {
  json = Json{
      {"newProjectId", r.new_project_id}, {"projectName", r.project_name}, {"tables", r.tables}};
}

ShardWriter::ShardWriter(Statement stmt) : stmt_(std::move(stmt)) {
  // Keys in alphabetical order, as a JSON object keeps them.
  std::vector<std::string> names;
  for (int i = 0; i < stmt_.ColumnCount(); ++i) names.push_back(stmt_.ColumnName(i));
  order_.resize(names.size());
  std::iota(order_.begin(), order_.end(), 0);
  std::ranges::sort(order_, [&](int a, int b) { return names[a] < names[b]; });
  for (int i : order_) {
    std::string key;
    AppendJsonString(key, names[i]);
    keys_.push_back(key + ": ");
  }
}

Result<ShardWriter> ShardWriter::Open(Database& db, std::string_view table) {
  return ShardWriter(TRY(db.Prepare("SELECT * FROM " + QuoteIdent(table))));
}

// Written directly, in the layout of a two-space indented dump: a row at a
// time, without a JSON value per row.
Result<bool> ShardWriter::Fill(std::string& out, size_t want) {
  if (done_) return false;
  if (!started_) {
    out += '[';
    started_ = true;
  }
  while (out.size() < want) {
    if (!TRY(stmt_.Step())) {
      out += first_row_ ? "]" : "\n]";
      done_ = true;
      return true;
    }
    out += first_row_ ? "\n  {" : ",\n  {";
    first_row_ = false;
    for (size_t k = 0; k < order_.size(); ++k) {
      int column = order_[k];
      out += k == 0 ? "\n    " : ",\n    ";
      out += keys_[k];
      switch (stmt_.ColumnType(column)) {
        case SQLITE_INTEGER: out += std::to_string(stmt_.Int(column)); break;
        case SQLITE_FLOAT: out += Json(stmt_.Real(column)).dump(); break;
        case SQLITE_NULL: out += "null"; break;
        default: AppendJsonString(out, stmt_.TextView(column)); break;
      }
    }
    out += "\n  }";
  }
  return true;
}

Result<std::string> DumpShard(Database& db, std::string_view table) {
  ShardWriter writer = TRY(ShardWriter::Open(db, table));
  std::string out;
  while (TRY(writer.Fill(out, std::numeric_limits<size_t>::max()))) {
  }
  return out;
}

std::string RedactHeaders(const std::string& text) {
  if (text.empty()) return text;
  if (auto plain = RedactPlainHeaders(text)) return std::move(*plain);
  Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return text;
  bool lists = true, texts = true;
  for (const auto& [name, value] : parsed.items()) {
    bool list_of_texts = value.is_array();
    if (list_of_texts) {
      for (const Json& item : value) list_of_texts = list_of_texts && item.is_string();
    }
    lists = lists && list_of_texts;
    texts = texts && value.is_string();
  }
  if (!lists && !texts) return text;
  for (auto& [name, value] : parsed.items()) {
    if (!IsSensitiveHeader(name)) continue;
    value = lists ? Json::array({kRedacted}) : Json(kRedacted);
  }
  return parsed.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string DefaultArchiveName(std::string_view project_name, TimePoint now) {
  std::string name;
  for (unsigned char c : project_name) {
    if (c >= 0x80 && (c & 0xC0) == 0x80) continue;  // continuation byte: one "-" per character
    char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    bool keep = (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') || lower == '-' ||
                lower == '_';
    name += keep ? lower : '-';
  }
  std::string stamp = FormatDbTime(now).substr(0, 10);  // YYYY-MM-DD
  stamp.erase(std::remove(stamp.begin(), stamp.end(), '-'), stamp.end());
  return name + "-" + stamp + ".norvale";
}

namespace {

// The manifest's project fields, read from the finished archive database.
Status ReadProjectFields(Database& db, const std::string& project_id, Manifest& manifest) {
  auto stmt = TRY_WRAP("read project metadata",
                       db.Prepare("SELECT name, framework, base_url FROM projects WHERE id = ?"));
  stmt.BindAll(project_id);
  if (!TRY_WRAP("read project metadata", stmt.Step())) {
    return Fail("read project metadata: sql: no rows in result set");
  }
  manifest.project_name = stmt.Text(0);
  manifest.framework = stmt.Text(1);
  manifest.base_url = stmt.Text(2);
  return {};
}

}  // namespace

Result<ExportSummary> Export(const std::string& db_path, const std::string& project_id,
                             const std::string& output, const ExportOptions& options) {
  ScratchDir dir = TRY_WRAP("create temp dir", ScratchDir::Create("norvale-export-"));

  const bool open_secrets = options.secrets == SecretsMode::kOpenForSealing &&
                            !options.passphrase.empty() && options.vault != nullptr;
  ExportSummary summary;
  std::vector<const TableSpec*> tables;
  for (const TableSpec& spec : ExportableTables()) {
    if (spec.name == "request_history" && !options.include_history) continue;
    tables.push_back(&spec);
  }

  Manifest manifest;
  manifest.exported_at = NowRfc3339(options);
  manifest.project_id = project_id;
  manifest.include_history = options.include_history;
  manifest.include_secrets = options.secrets != SecretsMode::kStrip;
  std::string data = dir / "data.db";
  std::string zip_path = dir / "archive.zip";
  TRY_WRAP("open target db", CreatePrivateFile(data));
  {
    auto db = TRY_WRAP("open target db", Database::Open(data, OpenMode::kReadWriteCreate));
    TRY_WRAP("open target db", db->Exec("PRAGMA foreign_keys=OFF"));
    TRY_WRAP("open target db", SkipDurability(*db));
    TRY_WRAP("migrate target db", RunMigrations(*db, EmbeddedMigrations()));
    // The archive carries tables only: triggers would run for every copied
    // row, and an import drops whatever code an archive holds anyway.
    TRY_WRAP("migrate target db", DropForeignCode(*db));
    TRY_WRAP("open target db", RegisterRedactHeaders(*db));
    // The whole archive stays in this connection's cache until its shards
    // are made from it, instead of being read back from the file.
    TRY_WRAP("open target db", db->Exec("PRAGMA cache_size=-262144"));
    TRY_WRAP("attach source", db->Execute("ATTACH DATABASE ? AS src", db_path));
    // One transaction over every table: the live database is read at one
    // moment (a WAL snapshot), whatever another process writes meanwhile,
    // without copying the whole file first.
    auto tx = TRY_WRAP("snapshot source db", db->Begin(TransactionKind::kDeferred));
    for (const TableSpec* spec : tables) {
      static constexpr std::string_view kHeaderColumns[] = {"request_headers", "response_headers"};
      std::span<const std::string_view> redacted;
      if (spec->name == "request_history") redacted = kHeaderColumns;
      TRY_WRAP("copy " + std::string(spec->name),
               CopyRows(*db, *spec, "src", project_id, redacted));
      if (open_secrets) continue;
      for (std::string_view column : spec->secret_columns) {
        // An unsealed archive keeps only vault texts: secrets stored in clear
        // (login cookies and headers) would be readable by anyone.
        if (options.secrets == SecretsMode::kKeepVaultTexts && IsVaultColumn(spec->name, column))
          continue;
        std::string sql = "UPDATE main." + QuoteIdent(spec->name) + " SET " + QuoteIdent(column) +
                          " = '' WHERE " + QuoteIdent(column) + " <> ''";
        auto lock = db->Lock();
        TRY_WRAP("strip " + std::string(spec->name), db->Exec(sql));
        if (options.secrets != SecretsMode::kStrip)
          summary.clear_secrets_left_out += static_cast<int>(db->Changes());
      }
    }
    if (options.secrets != SecretsMode::kStrip) {
      // Sealed archives carry secrets in clear so that any installation can
      // take them into its own vault; a text this vault cannot open stays.
      TRY_WRAP("open secrets",
               ForEachVaultValue(
                   *db, [&](const std::string& stored) -> Result<std::optional<std::string>> {
                     if (!stored.starts_with(kVaultPrefix)) {
                       if (open_secrets) return std::nullopt;
                       ++summary.clear_secrets_left_out;
                       return std::optional<std::string>("");
                     }
                     if (open_secrets) {
                       if (auto plain = options.vault->Decrypt(stored))
                         return std::optional<std::string>(std::move(*plain));
                     }
                     ++summary.vault_texts_kept;
                     return std::nullopt;
                   }));
    }
    TRY_WRAP("snapshot source db", tx.Commit());
    TRY_WRAP("detach source", db->Exec("DETACH DATABASE src"));
    TRY(ReadProjectFields(*db, project_id, manifest));
    for (const TableSpec* spec : tables) manifest.tables.emplace_back(spec->name);
    std::string manifest_text = Json(manifest).dump(2);
    TRY_WRAP("write archive", WriteZip(zip_path, manifest_text, data, *db, manifest.tables));
  }

  TRY_WRAP("write archive", MakeParentDirs(output));
  if (options.passphrase.empty()) {
    TRY_WRAP("write archive", ReplaceFileWithCopy(zip_path, output));
  } else {
    TRY(WrapFileToPath(zip_path, output, options.passphrase));
  }
  return summary;
}

Result<ImportResult> Import(const std::string& archive_path, const std::string& db_path,
                            const ImportOptions& options) {
  ScratchDir dir = TRY_WRAP("create temp dir", ScratchDir::Create("norvale-import-"));
  std::string data = dir / "data.db";
  Extracted extracted = TRY(ExtractArchive(archive_path, data, options.limits));
  if (!extracted.manifest) return Fail("manifest.json missing in archive");
  if (!extracted.has_database) return Fail("data.db missing in archive");
  const Manifest& manifest = *extracted.manifest;
  if (manifest.format_version > kFormatVersion) {
    return Fail("archive format version " + std::to_string(manifest.format_version) +
                " is newer than supported " + std::to_string(kFormatVersion));
  }

  ImportResult result;
  result.new_project_id = NewUuid();
  result.project_name = manifest.project_name;
  result.tables = manifest.tables;
  std::string old_id;
  {
    auto db = TRY_WRAP("open archive database", OpenUntrusted(data));
    TRY_WRAP("open archive database", SkipDurability(*db));
    TRY_WRAP("open archive database", DropForeignCode(*db));
    // An archive from an older version is brought to this schema first, so
    // the merge can name the same columns on both sides.
    TRY_WRAP("migrate archive database", RunMigrations(*db, EmbeddedMigrations()));
    std::vector<std::string> ids;
    {
      auto stmt = TRY_WRAP("read archive project", db->Prepare("SELECT id FROM projects LIMIT 2"));
      while (TRY_WRAP("read archive project", stmt.Step())) ids.push_back(stmt.Text(0));
    }
    if (ids.size() != 1) return Fail("archive must hold exactly one project");
    old_id = ids[0];
    if (old_id != manifest.project_id) return Fail("archive project does not match its manifest");

    auto tx = TRY_WRAP("seal secrets", db->Begin());
    // Clear secrets (from a sealed archive) go into this installation's vault
    // at once; without a vault they are dropped rather than stored in clear.
    TRY_WRAP("seal secrets",
             ForEachVaultValue(
                 *db, [&](const std::string& stored) -> Result<std::optional<std::string>> {
                   if (stored.starts_with(kVaultPrefix)) {
                     if (options.vault == nullptr || !options.vault->Decrypt(stored))
                       ++result.foreign_vault_texts;
                     return std::nullopt;
                   }
                   if (options.vault == nullptr) {
                     ++result.secrets_dropped;
                     return std::optional<std::string>("");
                   }
                   ++result.secrets_sealed;
                   return std::optional<std::string>(TRY(options.vault->Encrypt(stored)));
                 }));
    TRY_WRAP("seal secrets", tx.Commit());
  }

  if (!fs::exists(db_path))
    return Fail("attach import db: main database " + Quote(db_path) + " does not exist");
  auto main = TRY_WRAP("open main db", Database::Open(db_path, OpenMode::kReadWriteCreate, 5000));
  TRY_WRAP("open main db", main->Exec("PRAGMA foreign_keys=OFF"));
  TRY_WRAP("attach import db", main->Execute("ATTACH DATABASE ? AS imp", data));
  {
    // One transaction: a failure at any table leaves the main database as it
    // was. The filters keep only the archived project's rows, whatever else
    // a crafted database holds, and the rows take the new project ID on the
    // way in.
    auto tx = TRY_WRAP("merge", main->Begin());
    std::set<std::string> merged;
    for (const std::string& name : manifest.tables) {
      const TableSpec* spec = FindTable(name);
      if (spec == nullptr || !merged.insert(name).second) continue;
      TRY_WRAP("merge " + name, CopyRows(*main, *spec, "imp", old_id, {}, &result.new_project_id));
    }
    TRY_WRAP("merge", tx.Commit());
  }
  TRY_WRAP("detach import", main->Exec("DETACH DATABASE imp"));
  return result;
}

}  // namespace norvale::archive
