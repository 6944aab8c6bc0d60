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
// each record with its columns bound. The walk can be taken in slices (Step), so that a benchmark can
// interleave it with what it is compared with and both meet the same load.
class tKeysetWalker {
public:
    static constexpr int kPage = 40;

    tKeysetWalker(const tODBCApi &api, SQLHDBC hdbc, const std::string &table,
                  const std::vector<tKeysetColumn> &columns)
        : api_(api), values_(columns.size(), std::vector<char>(256)), indicators_(columns.size()) {
        api_.SQLAllocHandle(SQL_HANDLE_STMT, hdbc, &page_);
        api_.SQLAllocHandle(SQL_HANDLE_STMT, hdbc, &row_);
        std::string list;
        for (const tKeysetColumn &c : columns)
            list += (list.empty() ? "" : ",") + c.Name;
        const std::string pageSql =
            "SELECT R_E_C_N_O_ FROM " + table + " WHERE R_E_C_N_O_ > ? ORDER BY R_E_C_N_O_ LIMIT 40";
        const std::string rowSql = "SELECT " + list + " FROM " + table + " WHERE R_E_C_N_O_ = ?";
        api_.SQLPrepare(page_, (SQLCHAR *)pageSql.c_str(), SQL_NTS);
        api_.SQLPrepare(row_, (SQLCHAR *)rowSql.c_str(), SQL_NTS);
        api_.SQLBindParameter(page_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &after_, 0, nullptr);
        api_.SQLBindParameter(row_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &recno_, 0, nullptr);
        api_.SQLBindCol(page_, 1, SQL_C_SLONG, &found_, 0, &foundInd_);
        for (size_t i = 0; i < columns.size(); ++i)
            api_.SQLBindCol(row_, static_cast<SQLUSMALLINT>(i + 1), columns[i].CType, values_[i].data(),
                            static_cast<SQLLEN>(values_[i].size()), &indicators_[i]);
    }
    ~tKeysetWalker() {
        api_.SQLFreeHandle(SQL_HANDLE_STMT, page_);
        api_.SQLFreeHandle(SQL_HANDLE_STMT, row_);
    }
    tKeysetWalker(const tKeysetWalker &) = delete;
    tKeysetWalker &operator=(const tKeysetWalker &) = delete;

    // Back to before the first record.
    void Restart() {
        after_ = 0;
        count_ = next_ = 0;
        ended_ = false;
    }

    // Reads up to n more records; returns the records read (fewer only at the end of the table), or -1 when a
    // statement failed.
    int64_t Step(int64_t n) {
        int64_t rows = 0;
        while (rows < n && !ended_) {
            if (next_ == count_ && !NextPage())
                return -1;
            if (ended_)
                break;
            recno_ = recnos_[next_++];
            bool ok = SQL_SUCCEEDED(api_.SQLExecute(row_)) && SQL_SUCCEEDED(api_.SQLFetch(row_));
            api_.SQLFreeStmt(row_, SQL_CLOSE);
            if (!ok)
                return -1;
            ++rows;
        }
        return rows;
    }

private:
    // The page after the last record number read; false when the statement failed.
    bool NextPage() {
        if (count_ > 0)
            after_ = recnos_[count_ - 1];
        count_ = next_ = 0;
        if (!SQL_SUCCEEDED(api_.SQLExecute(page_)))
            return false;
        while (count_ < kPage && SQL_SUCCEEDED(api_.SQLFetch(page_)))
            recnos_[count_++] = found_;
        api_.SQLFreeStmt(page_, SQL_CLOSE);
        ended_ = count_ == 0;
        return true;
    }

    const tODBCApi &api_;
    SQLHSTMT page_ = SQL_NULL_HSTMT;
    SQLHSTMT row_ = SQL_NULL_HSTMT;
    SQLINTEGER after_ = 0, recno_ = 0, found_ = 0;
    SQLLEN foundInd_ = 0;
    std::vector<std::vector<char>> values_;
    std::vector<SQLLEN> indicators_;
    SQLINTEGER recnos_[kPage] = {};
    int count_ = 0;
    int next_ = 0;
    bool ended_ = false;
};

// The whole walk at once. Returns the records read, or -1 when a statement failed.
inline int64_t KeysetWalk(const tODBCApi &api, SQLHDBC hdbc, const std::string &table,
                          const std::vector<tKeysetColumn> &columns) {
    tKeysetWalker walker(api, hdbc, table, columns);
    int64_t rows = 0;
    for (;;) {
        int64_t step = walker.Step(1 << 20);
        if (step < 0)
            return -1;
        rows += step;
        if (step < (1 << 20))
            return rows;
    }
}

} // namespace vandrel::bench
