/*
 * Stores the ordered assertions attached to one endpoint of a project in endpoint_tests. List
 * reads them back in order. Replace swaps the whole set inside one transaction by deleting the
 * endpoint's rows and inserting the new ones in multi-row batches built with the workflow_sql
 * helpers.
 */
#include "repository/test_repo.hpp"

#include "repository/project_rows.hpp"

#include <algorithm>

#include "repository/workflow_sql.hpp"
#include "util/uuid.hpp"

namespace norvale {

Status SqlTestRepository::DeleteByEndpoint(const std::string& project_id,
                                           const std::string& endpoint_key) {
  return db_.Execute("DELETE FROM endpoint_tests WHERE project_id = ? AND endpoint_key = ?",
                     project_id, endpoint_key);
}

Result<std::vector<EndpointTest>> SqlTestRepository::List(const std::string& project_id,
                                                          const std::string& endpoint_key) {
  auto stmt = TRY(db_.Prepare(R"sql(
    SELECT id, project_id, endpoint_key, name, kind, json_path, op, expected, sort_order,
           created_at, updated_at
    FROM endpoint_tests
    WHERE project_id = ? AND endpoint_key = ?
    ORDER BY sort_order ASC, created_at ASC)sql"));
  stmt.BindAll(project_id, endpoint_key);
  std::vector<EndpointTest> tests;
  while (TRY(stmt.Step())) {
    EndpointTest& t = tests.emplace_back();
    t.id = stmt.Text(0);
    t.project_id = stmt.Text(1);
    t.endpoint_key = stmt.Text(2);
    t.name = stmt.Text(3);
    t.kind = stmt.Text(4);
    t.json_path = stmt.Text(5);
    t.op = stmt.Text(6);
    t.expected = stmt.Text(7);
    t.sort_order = stmt.Int(8);
    t.created_at = workflow_sql::ReadTime(stmt.Text(9));
    t.updated_at = workflow_sql::ReadTime(stmt.Text(10));
  }
  return tests;
}

Status SqlTestRepository::Replace(const std::string& project_id, const std::string& endpoint_key,
                                  const std::vector<EndpointTest>& tests) {
  // One timestamp for the whole batch, so every replaced test gets the same created_at and
  // updated_at.
  const std::string now = FormatDbTime(clock_.Now());
  auto tx = TRY(db_.Begin());
  // Deleting inside the transaction means a failed insert does not leave the endpoint half
  // replaced once the transaction is not committed. An empty list simply clears the endpoint.
  TRY(DeleteByEndpoint(project_id, endpoint_key));
  for (size_t start = 0; start < tests.size(); start += workflow_sql::kMaxRowsPerInsert) {
    // Each statement carries at most kMaxRowsPerInsert rows. If the cap were 100, 250 tests would
    // go out as 100, 100 and 50.
    size_t count = std::min(workflow_sql::kMaxRowsPerInsert, tests.size() - start);
    auto stmt = TRY(db_.Prepare(workflow_sql::InsertSql(
        "INSERT INTO endpoint_tests (id, project_id, endpoint_key, name, kind, json_path, op, "
        "expected, sort_order, created_at, updated_at)",
        11, count)));
    // Parameter positions restart at 1 for each batch statement.
    int index = 1;
    for (size_t i = start; i < start + count; ++i) {
      const EndpointTest& t = tests[i];
      // sort_order is the test's position in `tests`, not its own sort_order field, so List
      // returns them in the order given here.
      workflow_sql::BindRow(stmt, index, t.id.empty() ? NewUuid() : t.id, project_id, endpoint_key,
                            t.name, t.kind, t.json_path, t.op, t.expected, static_cast<int64_t>(i),
                            now, now);
    }
    TRY(ProjectMustExist(stmt.Run()));
  }
  return tx.Commit();
}

}  // namespace norvale
