#pragma once

// The Informix driver's catalogue reads of one table as it sends them, in one place for the fixtures that
// match them whole and for the stand-in that answers them. `table` (or `index`) is the quoted lower-case
// name ("'sa1010'") or a pattern's "{v}"; `owner` the owner every read compares with, as it is written:
// "upper(USER)" for a session without a login user, the login's user in capitals and quotes ("'APP'"), a
// pattern's "{*}", or empty for the read as it would be without the condition (which lists every owner's
// rows).

#include <string>

namespace vandrel::test::ifx {

// The owner condition on the systables row `alias`: that owner's table, or where that owner has none the
// one table of the name.
inline std::string OwnerCondition(const std::string &alias, const std::string &owner = "upper(USER)") {
    if (owner.empty())
        return "";
    return " and (upper(" + alias + ".owner) = " + owner +
           " or (not exists (select O.tabid from informix.systables O where O.tabname = " + alias +
           ".tabname and upper(O.owner) = " + owner +
           ") and (select count(*) from informix.systables O where O.tabname = " + alias + ".tabname) = 1))";
}

// The column count ("ncols") or index count ("nindexes") of a table.
inline std::string CountRead(const std::string &count, const std::string &table,
                             const std::string &owner = "upper(USER)") {
    return "SELECT " + count + " from systables a where tabtype = 'T' and tabname = " + table +
           OwnerCondition("a", owner);
}

// The columns of a described table.
inline std::string ColumnsRead(const std::string &table, const std::string &owner = "upper(USER)") {
    return "select colname as colname, collength, coltype, colno from systables a, syscolumns b where "
           "a.tabname = " +
           table + " and a.tabid = b.tabid" + OwnerCondition("a", owner) + " order by colno asc";
}

// The indexes of a described table (with their owner and tabid).
inline std::string IndexesRead(const std::string &table, const std::string &owner = "upper(USER)") {
    std::string parts;
    for (int k = 1; k <= 16; ++k)
        parts += ", b.part" + std::to_string(k);
    return "select b.idxname, b.owner, b.tabid" + parts +
           " from informix.systables a, informix.sysindexes b where a.tabname = " + table +
           " and b.tabid=a.tabid" + OwnerCondition("a", owner);
}

// Whether a table, or an index of a table, can be opened.
inline std::string TableRead(const std::string &table, const std::string &owner = "upper(USER)") {
    return "select tabname from systables a where tabname = " + table + OwnerCondition("a", owner);
}
inline std::string IndexRead(const std::string &index, const std::string &owner = "upper(USER)") {
    return "select idxname from sysindexes b, systables a where idxname = " + index +
           " and b.tabid = a.tabid" + OwnerCondition("a", owner);
}

// Whether a name is a view: the count of its systables rows of tabtype 'V'.
inline std::string ViewRead(const std::string &table, const std::string &owner = "upper(USER)") {
    return "select count(tabname) from systables a where tabname = " + table + " and tabtype = 'V'" +
           OwnerCondition("a", owner);
}

// The kinds of object of a name (`name` the value its marker takes, "?" as sent): its tables, views,
// sequences and synonyms of the owner, every owner's constraints, indexes and triggers, and its procedures.
inline std::string ObjectKindsRead(const std::string &owner = "upper(USER)", const std::string &name = "?") {
    return "select distinct(object_type) from ( select tabname as object_name, case tabtype when 'T' then "
           "'TABLE' when 'E' then 'EXTERNAL TABLE' when 'V' then 'VIEW' when 'Q' then 'SEQUENCE' when 'P' "
           "then 'PRIVATE SYNONYM' when 'S' then 'PUBLIC SYNONYM' else upper(tabtype) end as object_type "
           "from systables a where tabtype <> ''" +
           OwnerCondition("a", owner) +
           " union select name as object_name, case objtype when 'C' then 'CONSTRAINT' when 'I' then "
           "'INDEX' when 'T' then 'TRIGGER' else upper(objtype) end as object_type from sysobjstate union "
           "select procname as object_name, case isproc when 't' then 'PROCEDURE' when 'f' then 'FUNCTION' "
           "end as object_ytpe from sysprocedures ) O where object_name = lower(" +
           name + ")";
}

} // namespace vandrel::test::ifx
