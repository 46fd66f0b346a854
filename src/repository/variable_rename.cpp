/*
 * Renames {{variable}} references in a project's stored text. RenameVariableReferences rewrites
 * one string, and RenameVariableInProject applies it, in one transaction, to a fixed list of
 * project-scoped text columns. Only rows whose text actually changes are written back, and their
 * count is returned.
 */
#include "repository/variable_rename.hpp"

#include <vector>

namespace norvale {

namespace {

// Names may contain letters, digits, '.', '_' and '-'.
bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

struct Column {
  std::string table;
  std::string key;  // the row's primary key column
  std::string column;
  std::string scope;  // a WHERE clause on the project (one parameter)
};

}  // namespace

bool IsVariableName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!IsNameChar(c)) return false;
  }
  return true;
}

std::string RenameVariableReferences(std::string_view text, std::string_view from,
                                     std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // A match is "{{", optional spaces or tabs, the name, optional blanks and "}}". For example,
    // renaming host to api turns "{{ host }}/v1" into "{{api}}/v1", dropping the inner blanks.
    if (text.compare(i, 2, "{{") == 0) {
      size_t p = i + 2;
      while (p < text.size() && IsBlank(text[p])) ++p;
      size_t name_start = p;
      while (p < text.size() && IsNameChar(text[p])) ++p;
      // A name that stops at a character like '{' is empty and never equals `from`. So "{{{host}}"
      // copies the first '{' and matches from the next position, giving "{" plus the renamed
      // reference.
      std::string_view name = text.substr(name_start, p - name_start);
      while (p < text.size() && IsBlank(text[p])) ++p;
      if (name == from && text.compare(p, 2, "}}") == 0) {
        out += "{{";
        out += to;
        out += "}}";
        i = p + 2;
        continue;
      }
    }
    // Anything that is not a matching reference is copied one character at a time, so text between
    // references is kept exactly.
    out += text[i];
    ++i;
  }
  return out;
}

Result<int64_t> RenameVariableInProject(Database& db, const std::string& project_id,
                                        const std::string& from, const std::string& to) {
  if (project_id.empty()) return Fail("project id required");
  if (!IsVariableName(from) || !IsVariableName(to)) return Fail("invalid variable name");
  // Nothing to change, so no transaction is opened.
  if (from == to) return int64_t{0};

  const std::string kCollectionScope =
      "collection_id IN (SELECT id FROM collections WHERE project_id = ?)";
  // Each entry's scope takes the project id as its only parameter. The collection items are
  // reached through their collection's project.
  const std::vector<Column> columns = {
      {"projects", "id", "base_url", "id = ?"},
      {"scratch_requests", "id", "url", "project_id = ?"},
      {"scratch_requests", "id", "headers_json", "project_id = ?"},
      {"scratch_requests", "id", "body", "project_id = ?"},
      {"collection_items", "id", "body_override", kCollectionScope},
      {"collection_items", "id", "headers_override", kCollectionScope},
  };

  // One transaction, so either every column is renamed or, on failure before the commit, none are.
  auto tx = TRY(db.Begin());
  int64_t changed = 0;
  for (const Column& c : columns) {
    // Table and column names come from the fixed list above, never from input.
    struct Row {
      std::string key;
      std::string text;
    };
    std::vector<Row> rows;
    {
      auto select = TRY(db.Prepare("SELECT " + c.key + ", " + c.column + " FROM " + c.table +
                                   " WHERE " + c.scope + " AND instr(" + c.column + ", '{{') > 0"));
      select.BindAll(project_id);
      while (TRY(select.Step())) rows.push_back({select.Text(0), select.Text(1)});
    }
    for (const Row& row : rows) {
      std::string next = RenameVariableReferences(row.text, from, to);
      if (next == row.text) continue;
      TRY(db.Execute("UPDATE " + c.table + " SET " + c.column + " = ? WHERE " + c.key + " = ?",
                     next, row.key));
      // Counts changed column values, so one scratch request changed in both url and body adds 2.
      ++changed;
    }
  }
  TRY(tx.Commit());
  return changed;
}

}  // namespace norvale
