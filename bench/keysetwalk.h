#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib_vandrel/odbc/odbclib.h"

namespace vandrel::bench {

// One column the keyset program reads of each record, and the C type it is bound as.
struct tKeysetColumn {
    std::string Name;
    SQLSMALLINT CType; // SQL_C_CHAR or SQL_C_DOUBLE
};

// The baseline of the walk benchmarks: what a walk in record-number order does, written directly on the
// driver manager. A prepared page SELECT of 40 record numbers after the last one, then a prepared SELECT of
// each record with its columns bound. Returns the records read, or -1 when a statement failed.
inline int64_t KeysetWalk(const tODBCApi &api, SQLHDBC hdbc, const std::string &table,
                          const std::vector<tKeysetColumn> &columns) {
    constexpr int kPage = 40;
    SQLHSTMT page = SQL_NULL_HSTMT, row = SQL_NULL_HSTMT;
    api.SQLAllocHandle(SQL_HANDLE_STMT, hdbc, &page);
    api.SQLAllocHandle(SQL_HANDLE_STMT, hdbc, &row);
    std::string list;
    for (const tKeysetColumn &c : columns)
        list += (list.empty() ? "" : ",") + c.Name;
    const std::string pageSql =
        "SELECT R_E_C_N_O_ FROM " + table + " WHERE R_E_C_N_O_ > ? ORDER BY R_E_C_N_O_ LIMIT 40";
    const std::string rowSql = "SELECT " + list + " FROM " + table + " WHERE R_E_C_N_O_ = ?";
    api.SQLPrepare(page, (SQLCHAR *)pageSql.c_str(), SQL_NTS);
    api.SQLPrepare(row, (SQLCHAR *)rowSql.c_str(), SQL_NTS);
    SQLINTEGER after = 0, recno = 0, found = 0;
    SQLLEN foundInd = 0;
    std::vector<std::vector<char>> values(columns.size(), std::vector<char>(256));
    std::vector<SQLLEN> indicators(columns.size());
    api.SQLBindParameter(page, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &after, 0, nullptr);
    api.SQLBindParameter(row, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &recno, 0, nullptr);
    api.SQLBindCol(page, 1, SQL_C_SLONG, &found, 0, &foundInd);
    for (size_t i = 0; i < columns.size(); ++i)
        api.SQLBindCol(row, static_cast<SQLUSMALLINT>(i + 1), columns[i].CType, values[i].data(),
                       static_cast<SQLLEN>(values[i].size()), &indicators[i]);
    int64_t rows = 0;
    for (;;) {
        SQLINTEGER recnos[kPage];
        int n = 0;
        if (!SQL_SUCCEEDED(api.SQLExecute(page))) {
            rows = -1;
            break;
        }
        while (n < kPage && SQL_SUCCEEDED(api.SQLFetch(page)))
            recnos[n++] = found;
        api.SQLFreeStmt(page, SQL_CLOSE);
        if (n == 0)
            break;
        for (int i = 0; i < n && rows >= 0; ++i) {
            recno = recnos[i];
            if (!SQL_SUCCEEDED(api.SQLExecute(row)) || !SQL_SUCCEEDED(api.SQLFetch(row)))
                rows = -2;
            api.SQLFreeStmt(row, SQL_CLOSE);
            ++rows;
        }
        if (rows < 0) {
            rows = -1;
            break;
        }
        after = recnos[n - 1];
    }
    api.SQLFreeHandle(SQL_HANDLE_STMT, page);
    api.SQLFreeHandle(SQL_HANDLE_STMT, row);
    return rows;
}

} // namespace vandrel::bench
