/*
 * Records route-list snapshots after scans and serves them back as summaries and diffs.
 * RecordSnapshot converts the endpoints with FromEndpoint, encodes and hashes the payload, skips
 * the write when the hash matches the project's latest snapshot, then saves and trims.
 * ListSnapshots and GetSnapshotDiff both compare stored payloads with ComputeDiff. The first
 * compares each snapshot with the next older one on its page; the second compares with the
 * repository's predecessor by scan time.
 */
#include "snapshots/service.hpp"

#include "util/json.hpp"
#include "util/uuid.hpp"

namespace norvale::snapshots {

Status Service::RecordSnapshot(const std::string& project_id,
                               const std::vector<Endpoint>& endpoints) {
  std::vector<SnapshotEndpoint> routes;
  routes.reserve(endpoints.size());
  for (const Endpoint& endpoint : endpoints) routes.push_back(FromEndpoint(endpoint));
  std::string payload = EncodePayload(routes);
  // The hash covers the encoded payload, so endpoints in a different order give a new snapshot
  // even though its diff is empty.
  std::string hash = HashString(payload);

  // A failed read of the latest snapshot only costs a duplicate snapshot,
  // so it does not stop the recording.
  if (auto latest = snapshots_.Latest(project_id); latest && *latest && (*latest)->hash == hash) {
    return Ok();
  }
  EndpointSnapshot snapshot;
  snapshot.id = NewUuid();
  snapshot.project_id = project_id;
  snapshot.hash = hash;
  snapshot.payload_json = std::move(payload);
  snapshot.endpoint_count = static_cast<int64_t>(endpoints.size());
  snapshot.scanned_at = clock_.Now();
  // Spelled out rather than TRY_WRAP: GCC 12 inlines the wrap here and
  // reports a false -Warray-bounds inside std::string.
  if (Status saved = snapshots_.Save(snapshot); !saved) {
    return Fail("save snapshot: " + saved.error().message);
  }
  // Trimming runs only after the save succeeds. If the trim fails, the new snapshot is already
  // stored and the call still reports an error.
  if (Status trimmed = snapshots_.TrimOldest(project_id, kKeepSnapshots); !trimmed) {
    return Fail("trim snapshots: " + trimmed.error().message);
  }
  return Ok();
}

Result<std::vector<SnapshotSummary>> Service::ListSnapshots(const std::string& project_id,
                                                            int limit) {
  if (project_id.empty()) return std::vector<SnapshotSummary>{};
  if (limit < 1) limit = kKeepSnapshots;
  std::vector<EndpointSnapshot> page = TRY(snapshots_.List(project_id, limit));

  // The listing carries no payloads; read each once.
  std::vector<std::string> payloads;
  payloads.reserve(page.size());
  for (const EndpointSnapshot& snapshot : page) {
    auto full = snapshots_.GetByID(snapshot.id);
    // A payload that cannot be read becomes the empty string, which decodes as no routes and so
    // feeds into its neighbours' counts.
    payloads.push_back(full && *full ? (*full)->payload_json : "");
  }

  std::vector<SnapshotSummary> summaries;
  summaries.reserve(page.size());
  // The page is newest first, so entry i is compared with i + 1, the older one. For a page s3, s2,
  // s1: s3 is counted against s2, s2 against s1, and s1 keeps zero counts even when older
  // snapshots exist beyond the page.
  for (size_t i = 0; i < page.size(); ++i) {
    SnapshotSummary summary{page[i].id, page[i].project_id, page[i].endpoint_count,
                            page[i].scanned_at};
    if (i + 1 < page.size()) {
      // A diff that fails to decode leaves the counts at zero rather than failing the listing.
      if (auto diff = ComputeDiff(payloads[i + 1], payloads[i])) {
        summary.added = static_cast<int64_t>(diff->added.size());
        summary.removed = static_cast<int64_t>(diff->removed.size());
        summary.changed = static_cast<int64_t>(diff->changed.size());
      }
    }
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

Result<std::optional<SnapshotDiff>> Service::GetSnapshotDiff(const std::string& id) {
  std::optional<EndpointSnapshot> snapshot = TRY(snapshots_.GetByID(id));
  if (!snapshot) return std::optional<SnapshotDiff>();
  std::optional<EndpointSnapshot> previous =
      TRY(snapshots_.Predecessor(snapshot->project_id, snapshot->scanned_at));
  SnapshotDiff result;
  result.id = snapshot->id;
  result.scanned_at = snapshot->scanned_at;
  if (previous) result.previous_id = previous->id;
  // With no predecessor the previous side is empty, so every route of the snapshot shows as added.
  // Decode failures here are returned.
  result.diff = TRY(ComputeDiff(previous ? previous->payload_json : "", snapshot->payload_json));
  return std::optional<SnapshotDiff>(std::move(result));
}

void to_json(Json& json, const SnapshotSummary& value) {
  json = Json{{"id", value.id},
              {"projectID", value.project_id},
              {"endpointCount", value.endpoint_count},
              {"scannedAt", FormatRfc3339(value.scanned_at)},
              {"added", value.added},
              {"removed", value.removed},
              {"changed", value.changed}};
}

void to_json(Json& json, const SnapshotDiff& value) {
  json = Json{{"id", value.id},
              {"scannedAt", FormatRfc3339(value.scanned_at)},
              {"added", value.diff.added},
              {"removed", value.diff.removed},
              {"changed", value.diff.changed}};
  if (!value.previous_id.empty()) json["previousID"] = value.previous_id;
}

}  // namespace norvale::snapshots
