#pragma once

// What the drivers' joined views have in common: a master table joined one-to-one with its auxiliary tables
// on R_E_C_N_O_, the view's CREATE text, and inside its INSTEAD OF triggers the per-table insert lists, the
// update pairs and the delete of every table. A driver describes its dialect in a few parameters (how its
// trigger names the new row, its join keyword, its select item) and keeps its own quoting, casts, letter
// case, the reading back of an automatic record number and the rest of its trigger syntax.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib_base/list.h"
#include "lib_base/stringz.h"

namespace vandrel {

class tField;
class tTableDefinition;

namespace joinedview {

// The empty value of a field as a literal; none for a field that has none.
tString EmptyValue(const tField &field);

// The view as BuildViewSQL gets it: field i comes from column i of table i; the distinct tables, the master
// first; and the control columns of the master.
class tJoinedView {
public:
    tJoinedView(const char *master, const std::vector<tField *> &fields, const tTableDefinition &masterDef,
                const tStringList &tables, const tStringList &columns, const tStringList &distinct);

    const char *Master() const { return m_master; }
    size_t Count() const { return m_fields.size(); }
    const tField &Field(size_t i) const { return *m_fields[i]; }
    const char *NameOf(size_t i) const;
    const char *TableOf(size_t i) const { return m_tables.Get(static_cast<int32_t>(i)); }
    const char *ColumnOf(size_t i) const { return m_columns.Get(static_cast<int32_t>(i)); }
    bool IsMaster(size_t i) const;
    // Whether field i comes from the distinct table t.
    bool IsIn(size_t i, int32_t t) const;
    int32_t TableCount() const { return m_distinct.Count(); }
    const char *Table(int32_t t) const { return m_distinct.Get(t); }

    const bool HasDeleted;
    const bool HasRecDel;
    const bool HasRecno;
    const bool AutoRecno;

private:
    const char *m_master;
    const std::vector<tField *> &m_fields;
    const tStringList &m_tables;
    const tStringList &m_columns;
    const tStringList &m_distinct;
};

// One item of the select list: the column of a field, or the empty value in its place when the column is
// NULL (`coalesce`: an auxiliary table's column of an outer join whose field has an empty value).
using tSelectItem = void (*)(tString &sql, const tField &field, const char *table, const char *column,
                             bool coalesce, const tString &empty);
// "  table.column", or "  COALESCE(table.column,empty)".
void PlainSelectItem(tString &sql, const tField &field, const char *table, const char *column, bool coalesce,
                     const tString &empty);

// How a dialect writes the CREATE VIEW.
struct tViewForm {
    const char *view; // the view's name as written
    const char *from; // the master's name after FROM
    int32_t viewType; // the connection's view type: 0 joins outer, with the empty values
    const char *join; // before each auxiliary table: "  LEFT OUTER JOIN "
    tSelectItem item = PlainSelectItem;
};
// "  LEFT OUTER JOIN " for view type 0, "  INNER JOIN " for 1, nothing for any other.
const char *JoinKeyword(int32_t viewType);
// CREATE VIEW view (fields and control columns) AS ( SELECT ... FROM from joins ).
tString ViewText(const tJoinedView &view, const tViewForm &form);

// How a trigger names a value of the row written through the view: a prefix ("NEWREC.", ":N.", "NEW.") and
// the view's field name, or the table's column name.
struct tTriggerRow {
    const char *prefix;
    bool byColumn = false;
};

// The column list and the values of the INSERT into table t, the master first: the table's fields (each
// with its empty value for a NULL), then the master's control columns, or an auxiliary table's record number
// `auxRecno`.
void AppendInsertLists(tString &names, tString &values, const tJoinedView &view, int32_t t,
                       const tTriggerRow &row, const char *auxRecno);
// "  INSERT INTO table ( names )\n  VALUES ( values)".
tString InsertText(const char *table, const tString &names, const tString &values);

// The master's UPDATE of its fields and control columns from the row, up to the end of its line.
void AppendMasterUpdate(tString &sql, const tJoinedView &view, const tTriggerRow &row);

// How the update of an auxiliary table inserts its row when there was none.
struct tAuxiliaryForm {
    const char *whenMissing;    // the test that no row was updated, up to its THEN and line end
    bool targetsByName = false; // the table's columns written as the view's field names
    bool skipUnused = false;    // nothing for a table no field of the view comes from
};
// The UPDATE of auxiliary table t, and the INSERT of its row where the UPDATE found none.
void AppendAuxiliaryUpdate(tString &sql, const tJoinedView &view, int32_t t, const tTriggerRow &row,
                           const tAuxiliaryForm &form);

// head table tail, for every table of the view, the master first.
void AppendPerTable(tString &sql, const tJoinedView &view, const char *head, const char *tail);

// "CREATE TRIGGER <view><suffix> INSTEAD OF <event> ON <view>\nREFERENCING <referencing>\nFOR EACH ROW\n".
tString TriggerHead(const char *view, const char *suffix, const char *event, const char *referencing);

} // namespace joinedview

} // namespace vandrel
