/*
 * Stores collections and their ordered items in collections and collection_items. Reads map rows
 * by column position through ReadCollection and ReadItem. List loads all items of a project in one
 * second query and attaches them through a map of collection ids. Item lists are replaced as a
 * whole in one transaction, in batches built by the workflow_sql helpers.
 */
#include "repository/collection_repo.hpp"

#include "repository/project_rows.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <map>

#include "util/uuid.hpp"

namespace norvale {
namespace {

// The column order must match the indexes that ReadCollection and ReadItem use. The item list is
// also the insert column list of ReplaceItems.
constexpr std::string_view kCollectionColumns =
    "id, project_id, name, description, sort_order, created_at, updated_at";
constexpr std::string_view kItemColumns =
    "id, collection_id, endpoint_id, sort_order, body_override, headers_override, "
    "skip_on_failure, iterate_dataset, created_at, updated_at";

Collection ReadCollection(const Statement& stmt) {
  Collection c;
  c.id = stmt.Text(0);
  c.project_id = stmt.Text(1);
  c.name = stmt.Text(2);
  c.description = stmt.Text(3);
  c.sort_order = stmt.Int(4);
  c.created_at = workflow_sql::ReadTime(stmt.Text(5));
  c.updated_at = workflow_sql::ReadTime(stmt.Text(6));
  return c;
}

CollectionItem ReadItem(const Statement& stmt) {
  CollectionItem item;
  item.id = stmt.Text(0);
  item.collection_id = stmt.Text(1);
  item.endpoint_id = stmt.Text(2);
  item.sort_order = stmt.Int(3);
  item.body_override = stmt.Text(4);
  item.headers_override = stmt.Text(5);
  item.skip_on_failure = stmt.Int(6) != 0;
  item.iterate_dataset = stmt.Int(7) != 0;
  item.created_at = workflow_sql::ReadTime(stmt.Text(8));
  item.updated_at = workflow_sql::ReadTime(stmt.Text(9));
  return item;
}

}  // namespace

// The returned copy carries the id used and the timestamps as stored. Any times given by the
// caller are overwritten with now.
Result<Collection> SqlCollectionRepository::Create(const Collection& collection) {
  Collection copy = collection;
  if (copy.id.empty()) copy.id = NewUuid();
  TimePoint now = clock_.Now();
  copy.created_at = now;
  copy.updated_at = now;
  const std::string stamp = FormatDbTime(now);
  TRY(ProjectMustExist(db_.Execute(
      "INSERT INTO collections (id, project_id, name, description, sort_order, created_at, "
      "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
      copy.id, copy.project_id, copy.name, copy.description, copy.sort_order, stamp, stamp)));
  return copy;
}

Status SqlCollectionRepository::Delete(const std::string& id) {
  return db_.Execute("DELETE FROM collections WHERE id = ?", id);
}

Result<std::optional<Collection>> SqlCollectionRepository::Get(const std::string& id) {
  std::optional<Collection> found;
  {
    // If no collection matches, an empty optional is returned and the items are not queried.
    auto stmt = TRY(
        db_.Prepare(fmt::format("SELECT {} FROM collections WHERE id = ?", kCollectionColumns)));
    stmt.BindAll(id);
    if (!TRY(stmt.Step())) return found;
    found = ReadCollection(stmt);
  }
  // The items come in sort_order, so the collection's steps arrive in run order.
  auto stmt = TRY(db_.Prepare(
      fmt::format("SELECT {} FROM collection_items WHERE collection_id = ? ORDER BY sort_order ASC",
                  kItemColumns)));
  stmt.BindAll(id);
  while (TRY(stmt.Step())) found->items.push_back(ReadItem(stmt));
  return found;
}

Result<std::vector<Collection>> SqlCollectionRepository::List(const std::string& project_id) {
  std::vector<Collection> collections;
  {
    auto stmt = TRY(db_.Prepare(fmt::format(
        "SELECT {} FROM collections WHERE project_id = ? ORDER BY sort_order ASC, created_at ASC",
        kCollectionColumns)));
    stmt.BindAll(project_id);
    while (TRY(stmt.Step())) collections.push_back(ReadCollection(stmt));
  }
  // Skips the item query when the project has no collections.
  if (collections.empty()) return collections;

  // All steps of the project's collections in one query, handed out by ID.
  std::map<std::string, Collection*> by_id;
  // The pointers stay valid because nothing is added to the vector after this point.
  for (Collection& c : collections) by_id[c.id] = &c;
  // The ORDER BY keeps each collection's items in sort_order while they are appended one by one.
  auto stmt =
      TRY(db_.Prepare(fmt::format("SELECT {} FROM collection_items WHERE collection_id IN "
                                  "(SELECT id FROM collections WHERE project_id = ?) "
                                  "ORDER BY collection_id, sort_order ASC",
                                  kItemColumns)));
  stmt.BindAll(project_id);
  while (TRY(stmt.Step())) {
    CollectionItem item = ReadItem(stmt);
    auto owner = by_id.find(item.collection_id);
    // An item is attached only to the collection whose id it names.
    if (owner != by_id.end()) owner->second->items.push_back(std::move(item));
  }
  return collections;
}

Status SqlCollectionRepository::ReplaceItems(const std::string& collection_id,
                                             const std::vector<CollectionItem>& items) {
  const std::string now = FormatDbTime(clock_.Now());
  auto tx = TRY(db_.Begin());
  // Clears the old items inside the transaction; a failing batch leaves the old steps in place.
  TRY(db_.Execute("DELETE FROM collection_items WHERE collection_id = ?", collection_id));
  for (size_t start = 0; start < items.size(); start += workflow_sql::kMaxRowsPerInsert) {
    // Batches of at most kMaxRowsPerInsert rows, with 10 bound columns per row.
    size_t count = std::min(workflow_sql::kMaxRowsPerInsert, items.size() - start);
    auto stmt = TRY(db_.Prepare(workflow_sql::InsertSql(
        fmt::format("INSERT INTO collection_items ({})", kItemColumns), 10, count)));
    int index = 1;
    for (size_t i = start; i < start + count; ++i) {
      const CollectionItem& item = items[i];
      // sort_order is the item's position in the whole vector, and created_at is reset to now for
      // every item, including those that keep their id.
      workflow_sql::BindRow(stmt, index, item.id.empty() ? NewUuid() : item.id, collection_id,
                            item.endpoint_id, static_cast<int64_t>(i), item.body_override,
                            item.headers_override, item.skip_on_failure, item.iterate_dataset, now,
                            now);
    }
    TRY(stmt.Run());
  }
  return tx.Commit();
}

Status SqlCollectionRepository::Update(const Collection& collection) {
  // Only the name, description, sort order and update time change; project_id and created_at stay
  // as stored.
  return db_.Execute(
      "UPDATE collections SET name = ?, description = ?, sort_order = ?, updated_at = ? "
      "WHERE id = ?",
      collection.name, collection.description, collection.sort_order, FormatDbTime(clock_.Now()),
      collection.id);
}

}  // namespace norvale
