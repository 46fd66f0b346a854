// Collections, datasets and scratch requests: storage-facing operations.
// The runners are in runner.cpp, collection files in collection_file.cpp.
#include "workflows/service.hpp"

#include <sys/random.h>

#include <chrono>

#include "core/example_body.hpp"
#include "core/request_schema.hpp"
#include "util/json.hpp"
#include "util/log.hpp"
#include "workflows/raw_json.hpp"

namespace norvale::workflows {
namespace {

// Copies every field of a stored scratch request into the DTO the front receives.
// SaveScratchRequest does the reverse mapping inline, so a field added to one side must be added
// to both.
ScratchRequestDTO ToDTO(const ScratchRequest& r) {
  return {.id = r.id,
          .project_id = r.project_id,
          .name = r.name,
          .method = r.method,
          .url = r.url,
          .headers_json = r.headers_json,
          .body = r.body,
          .response_json = r.response_json,
          .sort_order = r.sort_order};
}

// "scr_", the Unix time in nanoseconds, "_" and six characters drawn from
// the system's secure random source: requests made in the same instant
// still get different IDs.
Result<std::string> NewScratchID(const Clock& clock) {
  constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix;
  // Each pass draws 16 bytes and keeps the ones below 252. Only 4 of 256 byte values are rejected,
  // so one pass nearly always fills all six characters; the loop covers the rare batch with too
  // many rejections.
  while (suffix.size() < 6) {
    unsigned char bytes[16];
    // A short read or -1 counts as failure and is not retried. With flags 0, getrandom waits until
    // the kernel's pool is initialised rather than returning weak bytes.
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
      return Fail("random source unavailable");
    }
    for (unsigned char b : bytes) {
      // 252 = 7 * 36: larger bytes would favour the first letters.
      if (b < 252 && suffix.size() < 6) suffix += kAlphabet[b % kAlphabet.size()];
    }
  }
  // The nanosecond prefix comes from the injected clock, not the system clock. Under a fixed test
  // clock, two IDs share the prefix and differ only in the random suffix.
  auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(clock.Now().time_since_epoch()).count();
  return "scr_" + std::to_string(ns) + "_" + suffix;
}

}  // namespace

// The value goes out as a one-element array because the emitter receives the array of the event's
// values. Without an emitter the event is dropped and nothing fails.
void Service::Emit(const std::string& name, Json value) const {
  if (d_.emit) d_.emit(name, Json::array({std::move(value)}));
}

// When a resolver is set it is asked even for an empty project ID; GenerateDatasetRows passes ""
// when the endpoint's project cannot be found.
const BodyValueGen& Service::ValueGen(const std::string& project_id) const {
  return d_.value_gen ? d_.value_gen(project_id) : FallbackValueGen();
}

Result<std::vector<CollectionDTO>> Service::ListCollections(const std::string& project_id) {
  std::vector<CollectionDTO> out;
  // An empty project answers an empty list without asking the repository. Any repository failure
  // propagates through TRY.
  if (project_id.empty()) return out;
  for (const Collection& c : TRY(d_.collections.List(project_id)))
    out.push_back(ToCollectionDTO(c));
  return out;
}

Result<std::optional<CollectionDTO>> Service::SaveCollection(const SaveCollectionInput& input) {
  if (input.project_id.empty() || input.name.empty()) {
    return Fail("project id and name required");
  }
  Collection collection{.id = input.id,
                        .project_id = input.project_id,
                        .name = input.name,
                        .description = input.description,
                        .sort_order = input.sort_order};
  // Create answers the stored collection, and `collection` is overwritten with it. This gives the
  // items below the new ID; without the assignment they would carry the input's empty ID.
  if (input.id.empty()) {
    collection = TRY(d_.collections.Create(collection));
  } else {
    TRY(d_.collections.Update(collection));
  }
  std::vector<CollectionItem> items;
  items.reserve(input.items.size());
  // The stored order is the position in the input, not any order the DTO may carry: items given as
  // [a, b, c] get sort orders 0, 1, 2.
  for (size_t i = 0; i < input.items.size(); ++i) {
    const CollectionItemDTO& in = input.items[i];
    items.push_back({.id = in.id,
                     .collection_id = collection.id,
                     .endpoint_id = in.endpoint_id,
                     .sort_order = static_cast<int64_t>(i),
                     .body_override = in.body_override,
                     .headers_override = in.headers_override,
                     .skip_on_failure = in.skip_on_failure,
                     .iterate_dataset = in.iterate_dataset});
  }
  TRY(d_.collections.ReplaceItems(collection.id, items));
  // The collection is read back after the writes, so the answer is what storage now holds. When
  // Get finds no row, the answer is an empty optional rather than an error.
  std::optional<Collection> stored = TRY(d_.collections.Get(collection.id));
  if (!stored) return std::optional<CollectionDTO>();
  return std::optional<CollectionDTO>(ToCollectionDTO(*stored));
}

Status Service::DeleteCollection(const std::string& id) {
  if (id.empty()) return Fail("id required");
  return d_.collections.Delete(id);
}

Result<std::string> Service::GetEndpointDataset(const std::string& project_id,
                                                const std::string& endpoint_key) {
  // Missing keys read as an empty array instead of failing, while SaveEndpointDataset rejects the
  // same input.
  if (project_id.empty() || endpoint_key.empty()) return std::string("[]");
  return d_.datasets.Get(project_id, endpoint_key);
}

Status Service::SaveEndpointDataset(const std::string& project_id, const std::string& endpoint_key,
                                    const std::string& rows_json) {
  if (project_id.empty() || endpoint_key.empty()) {
    return Fail("project id and endpoint key required");
  }
  // Empty text is stored as "[]". The accept check only requires text that parses as JSON; it does
  // not require an array.
  const std::string rows = rows_json.empty() ? "[]" : rows_json;
  if (!Json::accept(rows)) return Fail("invalid rows json");
  // Stored exactly as given: rows are request bodies, byte for byte.
  return d_.datasets.Save(project_id, endpoint_key, rows);
}

Result<std::string> Service::GenerateDatasetRows(const std::string& endpoint_id, int count) {
  if (endpoint_id.empty()) return std::string("[]");
  std::optional<Endpoint> endpoint = TRY(d_.endpoints.GetByID(endpoint_id));
  // An unknown endpoint answers "[]" rather than an error. Only a failing lookup propagates.
  if (!endpoint) return std::string("[]");
  // A failed project lookup is not propagated; generation continues with the generator chosen for
  // an empty project ID.
  Result<std::string> project_id = d_.endpoints.ProjectIDOf(endpoint_id);
  const BodyValueGen& gen = ValueGen(project_id ? *project_id : "");

  std::vector<RegenerateFieldInput> fields;
  // If the endpoint has no schema, or the schema fails to decode, `fields` stays empty and every
  // row is whatever RegenerateFromFields makes of no fields.
  if (!endpoint->request_schema.empty()) {
    if (auto schema = DecodeRequestSchema(endpoint->request_schema)) {
      for (InferredField& field : schema->fields) {
        fields.push_back({std::move(field.name), std::move(field.type), std::move(field.rules)});
      }
    }
  }
  // A count below 1 becomes 1 and one above 500 becomes 500, so 0 yields one row and 1000 yields
  // 500.
  count = std::clamp(count, 1, 500);
  // The array is built as text with a comma before every row but the first: count 3 gives
  // "[r0,r1,r2]". ordered_json keeps the generator's key order, which plain nlohmann::json would
  // sort alphabetically.
  std::string out = "[";
  for (int i = 0; i < count; ++i) {
    std::string row = TRY(RegenerateFromFields(fields, gen));
    if (i > 0) out += ',';
    // The generator indents; a dataset row is compact, keys in field order.
    out += nlohmann::ordered_json::parse(row).dump();
  }
  out += ']';
  return out;
}

Result<std::vector<ScratchRequestDTO>> Service::ListScratchRequests(const std::string& project_id) {
  std::vector<ScratchRequestDTO> out;
  // Unlike ListCollections, an empty project ID is passed on to the repository.
  for (const ScratchRequest& r : TRY(d_.scratch.List(project_id))) out.push_back(ToDTO(r));
  return out;
}

Result<ScratchRequestDTO> Service::SaveScratchRequest(ScratchRequestDTO request) {
  ScratchRequest row{.id = request.id,
                     .project_id = request.project_id,
                     .name = request.name,
                     .method = request.method,
                     .url = request.url,
                     .headers_json = request.headers_json,
                     .body = request.body,
                     .response_json = request.response_json,
                     .sort_order = request.sort_order};
  // A request that already has an ID is written with Save and echoed back as given, without a
  // re-read.
  if (!row.id.empty()) {
    TRY(d_.scratch.Save(row));
    return request;
  }
  // A new request is inserted, never upserted: should its ID ever meet a
  // stored one, the insert fails and another ID is drawn.
  Status inserted = Fail("no id");
  // The status starts as a failure so the loop runs at least once, and the loop makes up to three
  // insert attempts. A failure of the random source ends the call at once through TRY, with no
  // further attempt.
  for (int attempt = 0; attempt < 3 && !inserted; ++attempt) {
    row.id = TRY(NewScratchID(d_.clock));
    inserted = d_.scratch.Insert(row);
  }
  // After three rejected inserts, the answer is the error from the last attempt.
  if (!inserted) return std::unexpected(inserted.error());
  request.id = row.id;
  return request;
}

// Unlike DeleteCollection, an empty ID is not rejected here.
Status Service::DeleteScratchRequest(const std::string& id) { return d_.scratch.Delete(id); }

}  // namespace norvale::workflows
