// Collection files: one collection with its steps, and per step the
// endpoint's tests, capture rules and dataset rows, naming endpoints by
// method and path so the file outlives rescans and moves between projects.
#include <fcntl.h>
#include <fmt/core.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "util/json.hpp"
#include "util/json_io.hpp"
#include "util/text.hpp"
#include "workflows/raw_json.hpp"
#include "workflows/service.hpp"

namespace norvale::workflows {
namespace {

using OrderedJson = nlohmann::ordered_json;

// `text` (the output of dump(2)) moved `level` steps of two blanks right.
std::string Indented(const std::string& text, int level) {
  // Each newline in the dump is followed by the pad, so nested lines line up under their member.
  // The first line gets no pad because Member has already indented the key. At level 1 the pad is
  // two blanks.
  std::string pad(static_cast<size_t>(level) * 2, ' ');
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\n') out += pad;
  }
  return out;
}

// Appends `"key": value` as one member of an object at `level`.
void Member(std::string& out, bool& first, int level, std::string_view key,
            const std::string& value_text) {
  // The first member opens on a new line and later ones follow a comma. `first` persists across
  // calls, so each object being written needs its own flag.
  out += first ? "\n" : ",\n";
  first = false;
  out += std::string(static_cast<size_t>(level) * 2, ' ');
  // The key is written through a JSON dump, so quotes and control bytes in it come out escaped.
  out += Json(key).dump();
  out += ": ";
  out += value_text;
}

// One exported step. The fields are dumped normally, while the rows stay raw texts that WriteFile
// splices in verbatim.
struct ExportedItem {
  OrderedJson fields;             // every key but "dataset", in file order
  std::vector<std::string> rows;  // the dataset rows' own texts
};

// The file text with two-space indentation. Dataset rows go in as the text
// they are stored with, so a row's keys and numbers survive the round trip.
std::string WriteFile(const OrderedJson& head, const std::vector<ExportedItem>& items) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : head.items())
    Member(out, first, 1, key, Indented(value.dump(2), 1));
  // An empty item list stays on one line as []. Otherwise each item opens on its own line at four
  // blanks, and the closing bracket is added after the loop.
  std::string list = items.empty() ? "[]" : "[";
  for (size_t i = 0; i < items.size(); ++i) {
    list += i == 0 ? "\n    {" : ",\n    {";
    bool first_field = true;
    for (const auto& [key, value] : items[i].fields.items()) {
      Member(list, first_field, 3, key, Indented(value.dump(2), 3));
    }
    // Rows are inserted as raw text at eight blanks, not re-dumped, and the dataset member comes
    // last in its item. An empty row list writes no dataset member.
    if (!items[i].rows.empty()) {
      std::string rows = "[";
      for (size_t r = 0; r < items[i].rows.size(); ++r) {
        rows += r == 0 ? "\n        " : ",\n        ";
        rows += items[i].rows[r];
      }
      rows += "\n      ]";
      Member(list, first_field, 3, "dataset", rows);
    }
    list += "\n    }";
  }
  if (!items.empty()) list += "\n  ]";
  Member(out, first, 1, "items", list);
  out += "\n}";
  return out;
}

// A text member of a file object; absent or null reads as "". Any other
// type is a shape error.
std::string TextField(const Json& object, const char* key) {
  auto it = object.find(key);
  // For example, {"name": null} and {} both give "", while {"name": 3} throws.
  if (it == object.end() || it->is_null()) return "";
  if (!it->is_string()) throw std::invalid_argument(fmt::format("\"{}\" must be a string", key));
  return it->get<std::string>();
}

bool FlagField(const Json& object, const char* key) {
  auto it = object.find(key);
  // The same rule as TextField: missing or null reads as false, and any other non-boolean throws.
  if (it == object.end() || it->is_null()) return false;
  if (!it->is_boolean())
    throw std::invalid_argument(fmt::format("\"{}\" must be true or false", key));
  return it->get<bool>();
}

// The array member `key` of `object` (empty when absent); a shape error
// for anything but an array of objects.
const Json& ObjectList(const Json& object, const char* key) {
  // The static empty array lets the absent case return a reference too.
  static const Json kEmpty = Json::array();
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return kEmpty;
  if (!it->is_array()) throw std::invalid_argument(fmt::format("\"{}\" must be an array", key));
  // Every element is checked here, so callers can iterate without type checks.
  for (const Json& element : *it) {
    if (!element.is_object()) {
      throw std::invalid_argument(fmt::format("\"{}\" must hold objects", key));
    }
  }
  return *it;
}

struct ImportedItem {
  std::string key;
  std::string method;
  std::string path;
  CollectionItem step;
  std::vector<EndpointTest> tests;
  std::vector<EndpointCapture> captures;
  // These are views into the payload passed to ReadFile, so an ImportedItem must not outlive that
  // string.
  std::vector<std::string_view> rows;
};

struct ImportedFile {
  std::string name;
  std::string description;
  std::vector<ImportedItem> items;
};

// Reads and checks the whole file before anything is written. Throws
// std::invalid_argument for a wrong shape.
ImportedFile ReadFile(const std::string& payload, const Json& root) {
  if (!root.is_object()) throw std::invalid_argument("a collection file is a JSON object");
  ImportedFile file{.name = TextField(root, "name"), .description = TextField(root, "description")};
  const Json& items = ObjectList(root, "items");
  // The parsed tree is used for shape checks, while the raw payload is scanned for each item's
  // exact text. raw_items[i] is the text of items[i].
  std::vector<std::string_view> raw_items;
  if (!items.empty()) {
    // The raw scan runs only when the parsed array has elements, so an absent or empty items
    // member needs none.
    raw_items = RawArrayElements(*RawObjectMember(payload, "items")).value();
  }
  for (size_t i = 0; i < items.size(); ++i) {
    const Json& item = items[i];
    // The method is upper-cased before the key is built, so "get" and "GET" name the same
    // endpoint.
    ImportedItem out{.method = ToUpper(TextField(item, "method")), .path = TextField(item, "path")};
    out.key = EndpointKey(out.method, out.path);
    out.step = {.body_override = TextField(item, "bodyOverride"),
                .headers_override = TextField(item, "headersOverride"),
                .skip_on_failure = FlagField(item, "skipOnFailure"),
                .iterate_dataset = FlagField(item, "iterateDataset")};
    for (const Json& t : ObjectList(item, "tests")) {
      out.tests.push_back({.name = TextField(t, "name"),
                           .kind = TextField(t, "kind"),
                           .json_path = TextField(t, "jsonPath"),
                           .op = TextField(t, "op"),
                           .expected = TextField(t, "expected")});
    }
    for (const Json& c : ObjectList(item, "captures")) {
      out.captures.push_back({.name = TextField(c, "name"),
                              .source = TextField(c, "source"),
                              .path = TextField(c, "path")});
    }
    // A null dataset counts as absent, and anything other than an array throws before the raw text
    // is read.
    if (auto dataset = item.find("dataset"); dataset != item.end() && !dataset->is_null()) {
      if (!dataset->is_array()) throw std::invalid_argument("\"dataset\" must be an array");
      // Rows come from the item's raw text, so each row keeps its original key order and number
      // spelling.
      out.rows = RawArrayElements(*RawObjectMember(raw_items[i], "dataset")).value();
    }
    file.items.push_back(std::move(out));
  }
  return file;
}

Status WriteWholeFile(const std::string& path, const std::string& text) {
  // The target is truncated and written in place, created with mode 0644 before the umask applies.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(fmt::format("write {}: {}", path, std::strerror(errno)));
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // An interrupted write is retried. Any other failure, or a write of zero bytes, closes the
    // descriptor and reports errno as it stood before the close.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = errno;
      ::close(fd);
      return Fail(fmt::format("write {}: {}", path, std::strerror(err)));
    }
    done += static_cast<size_t>(n);
  }
  // close is checked as well, since a write error can first surface there.
  if (::close(fd) != 0) return Fail(fmt::format("write {}: {}", path, std::strerror(errno)));
  return Ok();
}

}  // namespace

std::string ExportFileName(const std::string& collection_name) {
  // For example, "My Flow" gives my_flow.norvale.json. Only ASCII capitals are lowered and only
  // blanks are replaced, so other characters stay in the name.
  if (collection_name.empty()) return "collection.norvale.json";
  std::string name = ToLower(collection_name);
  for (char& c : name) {
    if (c == ' ') c = '_';
  }
  return name + ".norvale.json";
}

Result<std::string> Service::ExportCollection(const std::string& id) {
  if (id.empty()) return Fail("id required");
  auto collection = d_.collections.Get(id);
  // Both a failed lookup and an absent collection report not found.
  if (!collection || !*collection) return Fail("collection not found");
  std::map<std::string, Endpoint> endpoints;
  // Endpoints are indexed by ID, so each step can be matched to its method and path.
  for (Endpoint& e : TRY(d_.endpoints.List((*collection)->project_id))) {
    std::string endpoint_id = e.id;
    endpoints.emplace(std::move(endpoint_id), std::move(e));
  }
  const std::string& project_id = (*collection)->project_id;

  // ordered_json keeps insertion order, so the head is written as version, name, description,
  // exportedAt.
  OrderedJson head{{"norvaleVersion", "1"}, {"name", (*collection)->name}};
  if (!(*collection)->description.empty()) head["description"] = (*collection)->description;
  // Whole seconds since the epoch of the service's clock.
  head["exportedAt"] =
      std::chrono::duration_cast<std::chrono::seconds>(d_.clock.Now().time_since_epoch()).count();

  std::vector<ExportedItem> items;
  for (const CollectionItem& step : (*collection)->items) {
    auto found = endpoints.find(step.endpoint_id);
    if (found == endpoints.end()) continue;  // its endpoint is gone: nothing to name
    const Endpoint& e = found->second;
    // Tests, captures and datasets are stored per project under this method-and-path key, not
    // under the endpoint ID.
    const std::string key = EndpointKey(e.method, e.path);
    ExportedItem item;
    item.fields = OrderedJson{{"method", e.method}, {"path", e.path}};
    // Flags and overrides are written only when set. ReadFile reads an absent member back as false
    // or empty.
    if (step.iterate_dataset) item.fields["iterateDataset"] = true;
    if (step.skip_on_failure) item.fields["skipOnFailure"] = true;
    if (!step.body_override.empty()) item.fields["bodyOverride"] = step.body_override;
    if (!step.headers_override.empty()) item.fields["headersOverride"] = step.headers_override;
    // A failed or empty lookup leaves the tests member out instead of failing the export.
    if (auto tests = d_.tests.List(project_id, key); tests && !tests->empty()) {
      OrderedJson list = OrderedJson::array();
      for (const EndpointTest& t : *tests) {
        OrderedJson test = OrderedJson::object();
        if (!t.name.empty()) test["name"] = t.name;
        test["kind"] = t.kind;
        if (!t.json_path.empty()) test["jsonPath"] = t.json_path;
        if (!t.op.empty()) test["op"] = t.op;
        if (!t.expected.empty()) test["expected"] = t.expected;
        list.push_back(std::move(test));
      }
      item.fields["tests"] = std::move(list);
    }
    if (auto captures = d_.captures.List(project_id, key); captures && !captures->empty()) {
      OrderedJson list = OrderedJson::array();
      for (const EndpointCapture& c : *captures) {
        list.push_back(OrderedJson{{"name", c.name}, {"source", c.source}, {"path", c.path}});
      }
      item.fields["captures"] = std::move(list);
    }
    // Rows are exported only for steps that iterate the dataset. A stored text that does not scan
    // as an array is left out without an error.
    if (step.iterate_dataset) {
      if (auto text = d_.datasets.Get(project_id, key)) {
        if (auto rows = RawArrayElements(*text)) {
          for (std::string_view row : *rows) item.rows.emplace_back(row);
        }
      }
    }
    items.push_back(std::move(item));
  }
  return WriteFile(head, items);
}

Result<std::string> Service::ExportCollectionToFile(const std::string& id) {
  // Exporting first means an unknown collection fails before any dialog opens.
  std::string text = TRY(ExportCollection(id));
  std::string name = "collection.norvale.json";
  if (auto collection = d_.collections.Get(id); collection && *collection) {
    name = ExportFileName((*collection)->name);
  }
  // dialogs is an optional getter; an unset getter and a null result both fail the export.
  Dialogs* dialogs = d_.dialogs ? d_.dialogs() : nullptr;
  if (dialogs == nullptr) return Fail("dialogs are not available");
  std::string path = TRY(dialogs->SaveFile("Export collection", name, {{"JSON", "*.json"}}));
  // An empty path from the dialog is answered with an empty string, and no file is written.
  if (path.empty()) return std::string();
  TRY(WriteWholeFile(path, text));
  return path;
}

Result<ImportCollectionResult> Service::ImportCollection(const std::string& project_id,
                                                         const std::string& payload) {
  if (project_id.empty()) return Fail("project id required");
  if (payload.empty()) return Fail("payload required");
  // The size check runs before parsing. The message rounds the limit down to whole megabytes.
  if (payload.size() > kMaxCollectionFileBytes) {
    return Fail(fmt::format("collection file too large (over {} MB)",
                            kMaxCollectionFileBytes / (1024 * 1024)));
  }
  Result<Json> parsed = ParseJson(payload);
  if (!parsed) return Fail(fmt::format("invalid JSON: {}", parsed.error().message));
  ImportedFile file;
  try {
    // Any std::exception thrown while reading, such as a shape error, is reported as invalid JSON
    // before anything is written.
    file = ReadFile(payload, *parsed);
  } catch (const std::exception& e) {
    return Fail(fmt::format("invalid JSON: {}", e.what()));
  }
  if (file.name.empty()) file.name = "Imported collection";

  std::map<std::string, std::string> endpoint_ids;  // key -> ID
  // With duplicate keys, emplace keeps the first endpoint listed.
  for (const Endpoint& e : TRY(d_.endpoints.List(project_id))) {
    endpoint_ids.emplace(EndpointKey(e.method, e.path), e.id);
  }

  // One transaction: a failed write leaves nothing of the import behind.
  ImportCollectionResult result;
  std::string collection_id;
  {
    auto tx = TRY_WRAP("import collection", d_.db.Begin());
    Collection created = TRY(d_.collections.Create(
        {.project_id = project_id, .name = file.name, .description = file.description}));
    collection_id = created.id;
    std::vector<CollectionItem> steps;
    for (ImportedItem& item : file.items) {
      auto found = endpoint_ids.find(item.key);
      // A step whose endpoint is not in this project is dropped and its key reported, instead of
      // failing the import.
      if (found == endpoint_ids.end()) {
        result.missing_endpoints.push_back(item.key);
        continue;
      }
      item.step.endpoint_id = found->second;
      steps.push_back(item.step);
      // Tests, captures and rows are written only when the file has some. An item without them
      // leaves whatever the project already stores under that key.
      if (!item.tests.empty()) TRY(d_.tests.Replace(project_id, item.key, item.tests));
      if (!item.captures.empty()) TRY(d_.captures.Replace(project_id, item.key, item.captures));
      if (!item.rows.empty()) {
        // Rows are joined into one compact array text with each row verbatim, for example
        // [{"a":1},{"a":2}].
        std::string rows = "[";
        for (size_t r = 0; r < item.rows.size(); ++r) {
          if (r > 0) rows += ',';
          rows += item.rows[r];
        }
        rows += ']';
        TRY(d_.datasets.Save(project_id, item.key, rows));
      }
    }
    // Steps are stored in file order, without the dropped ones.
    TRY(d_.collections.ReplaceItems(collection_id, steps));
    TRY_WRAP("import collection", tx.Commit());
  }
  // The collection is read back after the commit to build the returned DTO. If it is not found,
  // the result carries no collection.
  std::optional<Collection> stored = TRY(d_.collections.Get(collection_id));
  if (stored) result.collection = ToCollectionDTO(*stored);
  return result;
}

}  // namespace norvale::workflows
