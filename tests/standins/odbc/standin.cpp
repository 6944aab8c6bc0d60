// A scripted ODBC driver for tests: the unixODBC driver manager loads it by file name, it writes every SQL
// text and bound value it receives to a log and answers from a script (see README.md beside this file).

#include <fcntl.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../common/scriptcore.h"
#include "../common/tablelocks.h"

// Answers the ODBC calls of the driver manager from a script. Connecting loads the script and
// numbers the connection; statements then run through RunSql, which tries in turn the script's
// rules, the application locks, the catalogue and the kept rows, and in a strict script fails what
// none of them answers. Fill turns a scripted result set into rows held by the statement, which
// SQLFetch, SQLGetData and SQLMoreResults hand out. Connections with the same script path share
// catalogue, table locks and kept rows, so a statement can wait on or see another session's work.
// Calls are logged along the way.
#define STANDIN_API extern "C" __attribute__((visibility("default"))) SQLRETURN SQL_API

// The parameter markers of a text (defined with SQLNumParams).
SQLSMALLINT CountMarkers(const std::string &sql);

namespace {

using namespace standin;

// The standard statement attributes of SQLULEN width (and the pointers); every other one is 32 bits wide.
bool IsWideStmtAttr(SQLINTEGER attr) {
    // SQLGetStmtAttr picks the number of bytes it writes by this list. A wide attribute left out
    // of it would get four bytes written into the application's eight-byte variable, leaving the
    // upper half as it was.
    switch (attr) {
    case SQL_ATTR_QUERY_TIMEOUT:
    case SQL_ATTR_MAX_ROWS:
    case SQL_ATTR_NOSCAN:
    case SQL_ATTR_MAX_LENGTH:
    case SQL_ATTR_ASYNC_ENABLE:
    case SQL_ATTR_ROW_BIND_TYPE:
    case SQL_ATTR_CURSOR_TYPE:
    case SQL_ATTR_CONCURRENCY:
    case SQL_ATTR_KEYSET_SIZE:
    case SQL_ROWSET_SIZE:
    case SQL_ATTR_SIMULATE_CURSOR:
    case SQL_ATTR_RETRIEVE_DATA:
    case SQL_ATTR_USE_BOOKMARKS:
    case SQL_ATTR_ROW_NUMBER:
    case SQL_ATTR_ENABLE_AUTO_IPD:
    case SQL_ATTR_PARAM_BIND_TYPE:
    case SQL_ATTR_PARAMSET_SIZE:
    case SQL_ATTR_ROW_ARRAY_SIZE:
    case SQL_ATTR_CURSOR_SCROLLABLE:
    case SQL_ATTR_CURSOR_SENSITIVITY:
    case SQL_ATTR_FETCH_BOOKMARK_PTR:
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
    case SQL_ATTR_PARAM_OPERATION_PTR:
    case SQL_ATTR_PARAM_STATUS_PTR:
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
    case SQL_ATTR_ROW_BIND_OFFSET_PTR:
    case SQL_ATTR_ROW_OPERATION_PTR:
    case SQL_ATTR_ROW_STATUS_PTR:
    case SQL_ATTR_ROWS_FETCHED_PTR:
    case SQL_ATTR_APP_ROW_DESC:
    case SQL_ATTR_APP_PARAM_DESC:
    case SQL_ATTR_IMP_ROW_DESC:
    case SQL_ATTR_IMP_PARAM_DESC:
        return true;
    default:
        return false;
    }
}

// Connections are numbered in connect order across the process.
std::atomic<int> g_connections{0};

// Base of the three handle kinds, holding the diagnostics SQLGetDiagRec and SQLGetDiagField read
// back. It has no virtual destructor, so a handle must be deleted through its own type, as
// SQLFreeHandle does, and not through a Handle pointer.
struct Handle {
    std::vector<Diag> diags;
    void Clear() { diags.clear(); }
};

// The version is kept so that SQLGetEnvAttr can return what SQLSetEnvAttr stored; no answer here
// changes with it.
struct Env : Handle {
    SQLINTEGER odbcVersion = SQL_OV_ODBC3;
};

struct Stmt;

// One session. Its number, given at connect, is the identity under which the catalogue, the table
// locks and the kept rows know it, so work left open is ended by that number at a commit, a
// rollback or the disconnect.
struct Dbc : Handle {
    Env *env = nullptr;
    bool connected = false;
    int number = 0;
    bool tagged = false; // LOGTAG=1
    // Also the key by which CatalogueOf and LocksOf find the state sessions share. When it is
    // empty, Refresh and EndTransaction return at once, and the disconnect has no shared session
    // to end.
    std::string scriptPath;
    Script script;
    Log log;
    // Held while the script is matched, reloaded or synchronised, because a statement on another
    // thread may make Refresh replace it. Log lines are written after it is released.
    std::mutex scriptMutex;
    std::map<SQLINTEGER, SQLULEN> attrs;
    // Guards the list of statements, which SQLAllocHandle and SQLFreeHandle change while Busy
    // walks it. It is taken after scriptMutex has been let go, so the two are not held together.
    std::mutex stmtsMutex;
    std::vector<Stmt *> stmts;
    bool textTransaction = false; // a BEGIN WORK sent as SQL, not yet ended by a COMMIT or ROLLBACK sent so
    // SQL Server's application locks this session holds (sp_getapplock with the session as owner): per
    // resource, the lock file held under flock and how many times it was taken.
    std::map<std::string, std::pair<int, int>> appLocks;
};

// What SQLBindParameter was given. The pointers belong to the application and are read when the
// statement runs, not when they are bound, so the buffers must still exist then and values written
// after the binding are the ones sent.
struct BoundParam {
    SQLSMALLINT cType = SQL_C_CHAR;
    SQLSMALLINT sqlType = SQL_VARCHAR;
    // For a data-at-execution parameter this need not point to data: SQLParamData hands it back
    // unchanged, so that the application can tell which parameter is wanted.
    SQLPOINTER value = nullptr;
    SQLLEN bufferLength = 0;
    SQLLEN *indicator = nullptr;
    std::string putData; // collected SQLPutData bytes
    // A NULL sent through SQLPutData needs a flag of its own, since empty collected bytes also
    // stand for an empty text.
    bool putDataNull = false;
};

// A column binding, written at each SQLFetch. It outlives the result set: bindings stay until
// SQL_UNBIND or a null target removes them, and SQLFetch passes over those whose column the
// present result lacks.
struct BoundCol {
    SQLSMALLINT cType = SQL_C_CHAR;
    SQLPOINTER target = nullptr;
    SQLLEN bufferLength = 0;
    SQLLEN *indicator = nullptr;
};

// A result set with its values filled in for one execution.
struct Result {
    std::vector<Column> columns;
    std::vector<std::vector<Value>> rows;
    // The number of rows for a set with columns, else the count the script gives, as for an
    // UPDATE.
    SQLLEN rowCount = 0;
    std::vector<bool> noTotal; // per column
};

// One statement with its bindings, its open result and the state of a run in progress. The
// executing thread owns nearly all of it; SQLCancel, which may come from another thread, touches
// only the atomics, the wait mutex and the condition variable.
struct Stmt : Handle {
    Dbc *dbc = nullptr;
    std::string prepared;
    std::map<SQLUSMALLINT, BoundParam> params;
    std::map<SQLUSMALLINT, BoundCol> cols;
    std::vector<Column> columns;
    std::vector<std::vector<Value>> rows;
    std::vector<bool> noTotal;
    // Filled by Serve when the statement runs, so the values of later sets come from the
    // parameters as they stood at that time, whatever the application changes before
    // SQLMoreResults.
    std::vector<Result> more;            // the result sets SQLMoreResults serves next
    // Read by Busy on the other statements of the connection. It stays true past the last row
    // while further sets wait in more, and falls when these are used up or the cursor is closed.
    bool pending = false;                // holds a result the application has not read to its end
    std::map<SQLINTEGER, SQLULEN> attrs; // what SQLGetStmtAttr answers
    SQLLEN rowCount = -1;
    // Minus 1 before the first fetch, and the number of rows once SQLFetch has run past the end.
    // SQLGetData refuses both positions.
    long current = -1; // index of the fetched row
    // Bytes of the column in getDataColumn that earlier SQLGetData calls have handed out. It means
    // nothing for another column, which is why a change of column sets it back to 0.
    size_t getDataOffset = 0;
    SQLUSMALLINT getDataColumn = 0;
    // At least 1, which SQLSetStmtAttr keeps true. ParamsOf therefore returns at least one row,
    // even when nothing is bound.
    SQLULEN paramsetSize = 1;
    SQLULEN *paramsProcessed = nullptr;
    SQLUSMALLINT *paramStatus = nullptr;
    SQLULEN bindOffset = 0;
    SQLULEN paramBindType = SQL_PARAM_BIND_BY_COLUMN;
    // SQLParamData state for data-at-execution parameters
    std::vector<SQLUSMALLINT> pendingDae;
    // The index of the parameter SQLParamData asks for next, so the one now receiving data is at
    // daeIndex - 1, and 0 means that none has been asked for yet.
    size_t daeIndex = 0;
    std::string daeSql;
    // Atomic because SQLCancel sets it from another thread. RunSql clears it at the start, so a
    // cancel that came before a run does not stop that run.
    std::atomic<bool> cancelled{false};
    std::atomic<int> refusedCancels{0}; // of the delay under way
    bool failColumnCount = false;       // the answering rule's "numresultcols error"
    std::mutex waitMutex;
    std::condition_variable waitCv;

    // Makes one result the current one and puts the cursor before its first row. It leaves more
    // and pending alone: Serve and SQLMoreResults set pending afterwards, once they know what
    // still waits.
    void Take(Result r) {
        columns = std::move(r.columns);
        rows = std::move(r.rows);
        noTotal = std::move(r.noTotal);
        rowCount = r.rowCount;
        current = -1;
        getDataColumn = 0;
        getDataOffset = 0;
    }
    // Drops the open result and those behind it, but keeps rowCount, the bindings and the
    // attributes. RunSql and Catalog call it before Busy, so a statement's own unread result does
    // not block it.
    void CloseResults() {
        rows.clear();
        columns.clear();
        noTotal.clear();
        more.clear();
        current = -1;
        pending = false;
    }
};

// Each case casts to the exact type the handle was allocated as and lets the compiler convert to
// the base. Casting the untyped pointer straight to Handle would work only while the base lies at
// offset 0. An unknown type gives null, which the diagnostic calls answer with SQL_INVALID_HANDLE.
Handle *AsHandle(SQLSMALLINT type, SQLHANDLE h) {
    switch (type) {
    case SQL_HANDLE_ENV:
        return static_cast<Env *>(h);
    case SQL_HANDLE_DBC:
        return static_cast<Dbc *>(h);
    case SQL_HANDLE_STMT:
        return static_cast<Stmt *>(h);
    default:
        return nullptr;
    }
}

// SQL_NTS is a negative length, so it must be told apart before the conversion to size_t. A null
// pointer gives an empty text whatever the length says.
std::string Text(SQLCHAR *s, SQLINTEGER len) {
    if (s == nullptr)
        return "";
    if (len == SQL_NTS)
        return std::string(reinterpret_cast<char *>(s));
    return std::string(reinterpret_cast<char *>(s), static_cast<size_t>(len));
}

// Reads one parameter for one row of the parameter array (rows count from 0) out of the
// application's buffers and turns it into a kind and a text. ParamsOf calls it when the statement
// runs; for data-at-execution parameters the bytes collected by SQLPutData take the place of the
// buffer.
ParamValue ValueOf(Stmt *st, const BoundParam &p, SQLULEN row) {
    if (p.value == nullptr && p.putData.empty() && !p.putDataNull)
        return {ParamValue::Unbound, ""};
    SQLLEN *indp = p.indicator;
    size_t elem = 0;
    // The size of one element, needed to step through an array bound by column. Fixed-size types
    // ignore the buffer length, as ODBC does; texts and bytes use it as their step.
    switch (p.cType) {
    case SQL_C_LONG:
    case SQL_C_SLONG:
        elem = sizeof(SQLINTEGER);
        break;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
        elem = sizeof(SQLSMALLINT);
        break;
    case SQL_C_SBIGINT:
        elem = sizeof(SQLBIGINT);
        break;
    case SQL_C_DOUBLE:
        elem = sizeof(double);
        break;
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP:
        elem = sizeof(SQL_TIMESTAMP_STRUCT);
        break;
    default:
        elem = static_cast<size_t>(p.bufferLength);
        break;
    }
    // By column, values and indicators are two separate arrays with steps of their own; by row,
    // both lie in one structure and share its size. For row 2 of an SQL_C_LONG, column-wise
    // binding reads the value at byte 8 and, with 8-byte lengths, the indicator at byte 16; a
    // 24-byte structure puts both 48 bytes past their first.
    size_t stride = st->paramBindType == SQL_PARAM_BIND_BY_COLUMN ? elem : st->paramBindType;
    size_t indStride = st->paramBindType == SQL_PARAM_BIND_BY_COLUMN ? sizeof(SQLLEN) : st->paramBindType;
    const unsigned char *base = static_cast<const unsigned char *>(p.value);
    if (base != nullptr)
        base += st->bindOffset + row * stride;
    // A parameter with no indicator counts as ended by its NUL, which matters for texts; the
    // fixed-size types do not look at it.
    SQLLEN ind = SQL_NTS;
    if (indp != nullptr)
        ind = *reinterpret_cast<SQLLEN *>(reinterpret_cast<unsigned char *>(indp) + st->bindOffset +
                                          row * indStride);
    if (ind == SQL_NULL_DATA || p.putDataNull)
        return {ParamValue::Null, ""};
    // ODBC marks data at execution either by SQL_DATA_AT_EXEC or by a length coded as -100 minus
    // the length, so a 10-byte value arrives as -110. This must come before the cases below, since
    // the value pointer may then be no more than a token.
    if (ind == SQL_DATA_AT_EXEC || ind <= SQL_LEN_DATA_AT_EXEC_OFFSET) {
        return {p.cType == SQL_C_BINARY ? ParamValue::Bytes : ParamValue::Text, p.putData};
    }
    char buf[64];
    switch (p.cType) {
    case SQL_C_LONG:
    case SQL_C_SLONG: {
        SQLINTEGER v;
        // Copied rather than read through a cast pointer, because an element inside a row-wise
        // structure need not be aligned for its type.
        std::memcpy(&v, base, sizeof v);
        return {ParamValue::Number, std::to_string(v)};
    }
    case SQL_C_SHORT:
    case SQL_C_SSHORT: {
        SQLSMALLINT v;
        std::memcpy(&v, base, sizeof v);
        return {ParamValue::Number, std::to_string(v)};
    }
    case SQL_C_SBIGINT: {
        SQLBIGINT v;
        std::memcpy(&v, base, sizeof v);
        return {ParamValue::Number, std::to_string(v)};
    }
    case SQL_C_DOUBLE: {
        double v;
        std::memcpy(&v, base, sizeof v);
        // Seventeen significant digits are enough to bring any double back exactly, at the price
        // of texts such as 0.10000000000000001 for 0.1. A rule that compares the parameter sees
        // this form.
        std::snprintf(buf, sizeof buf, "%.17g", v);
        return {ParamValue::Number, buf};
    }
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP: {
        SQL_TIMESTAMP_STRUCT ts;
        std::memcpy(&ts, base, sizeof ts);
        // The fraction counts billionths of a second, so it is padded to nine digits: 500000000
        // becomes .500000000 and 7 becomes .000000007.
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u.%09u", ts.year, ts.month, ts.day,
                      ts.hour, ts.minute, ts.second, static_cast<unsigned>(ts.fraction));
        return {ParamValue::Timestamp, buf};
    }
    // Bytes have no terminator to look for, so a value whose indicator gives no length comes out
    // empty.
    case SQL_C_BINARY:
        return {ParamValue::Bytes,
                std::string(reinterpret_cast<const char *>(base), ind >= 0 ? static_cast<size_t>(ind) : 0)};
    default: {
        const char *s = reinterpret_cast<const char *>(base);
        // An input text ended by its NUL may come with no buffer length at all.
        size_t n = ind >= 0             ? static_cast<size_t>(ind)
                   : p.bufferLength > 0 ? strnlen(s, static_cast<size_t>(p.bufferLength))
                                        : std::strlen(s);
        return {ParamValue::Text, std::string(s, n)};
    }
    }
}

// Takes a copy of all bound values, one map per row keyed by parameter number. Matching, logging
// and filling results in RunSql work on this one copy, so they agree with each other.
ParamRows ParamsOf(Stmt *st) {
    ParamRows rows(st->paramsetSize);
    for (SQLULEN row = 0; row < st->paramsetSize; ++row)
        for (const auto &[n, p] : st->params)
            rows[row][n] = ValueOf(st, p, row);
    return rows;
}

// Rows are counted from 1 in the log: the second parameter of the first row starts with "PARAM 1
// 2".
void LogParams(Stmt *st, const ParamRows &rows) {
    for (size_t row = 0; row < rows.size(); ++row)
        for (const auto &[n, v] : rows[row])
            st->dbc->log.Line("PARAM " + std::to_string(row + 1) + " " + std::to_string(n) + " " + Logged(v));
}

// Reads the script again when one of its files changed since it was read; use counts start again.
void Refresh(Dbc *dbc) {
    if (dbc->scriptPath.empty())
        return;
    // Copied under the lock and logged after it, so no log write happens while the script is
    // locked.
    std::vector<std::string> problems;
    {
        std::lock_guard<std::mutex> guard(dbc->scriptMutex);
        if (!ReloadIfChanged(dbc->script, dbc->scriptPath))
            return;
        problems = dbc->script.problems;
    }
    for (const std::string &p : problems)
        dbc->log.Line(p);
}

// Finds the rule for a subject and spends one of its uses.
std::optional<Match> Find(Dbc *dbc, const std::string &subject, const ParamRows *params = nullptr) {
    std::lock_guard<std::mutex> guard(dbc->scriptMutex);
    return FindRule(dbc->script, dbc->number, subject, params);
}

// Turns a rule into a return code and hands its diagnostics to the handle. A result named by the
// rule comes first, so diagnostics beside "info" or "success" do not make it fail; with no result
// named, having diagnostics is enough for SQL_ERROR. No match at all is success.
SQLRETURN Answer(Handle *h, const std::optional<Match> &m) {
    if (!m)
        return SQL_SUCCESS;
    const Rule &rule = m->rule;
    h->diags = rule.diags;
    if (rule.result == "success")
        return SQL_SUCCESS;
    if (rule.result == "info")
        return SQL_SUCCESS_WITH_INFO;
    if (rule.result == "nodata")
        return SQL_NO_DATA;
    if (rule.result == "error" || !rule.diags.empty())
        return SQL_ERROR;
    return SQL_SUCCESS;
}

// A result set of the script with its values for this execution of sql: ?n from row 1 of the parameters,
// $n the number of a series row.
Result Fill(Stmt *st, const ResultSet &set, const ParamRows &params, int64_t seriesStart) {
    Result r;
    r.columns = set.columns;
    // The series start comes from the match, so the numbers of a series row belong to this
    // execution. Later sets of the same answer are filled with the same start.
    ForEachRow(set, seriesStart, [&](const std::vector<Cell> &cells, int64_t serial) {
        std::vector<Value> row;
        for (const Cell &c : cells) {
            switch (c.kind) {
            case Cell::Null:
                row.emplace_back(std::nullopt);
                break;
            case Cell::Conn:
                row.emplace_back(std::to_string(st->dbc->number));
                break;
            case Cell::Serial:
                row.emplace_back(std::to_string(serial));
                break;
            case Cell::Param: {
                const ParamValue *v = nullptr;
                if (!params.empty()) {
                    auto it = params[0].find(c.param);
                    if (it != params[0].end())
                        v = &it->second;
                }
                // A parameter that the text names but that is unbound, NULL or not in the first
                // row shows as NULL rather than failing. Catalog passes no parameters at all, so
                // such cells are NULL there too.
                if (v == nullptr || v->kind == ParamValue::Null || v->kind == ParamValue::Unbound)
                    row.emplace_back(std::nullopt);
                else
                    row.emplace_back(v->raw);
                break;
            }
            default:
                row.emplace_back(c.text);
                break;
            }
        }
        // A row the script wrote shorter than its columns has NULL in the rest; values past them are none.
        row.resize(set.columns.size());
        r.rows.push_back(std::move(row));
    });
    r.rowCount = set.columns.empty() ? set.rowCount : static_cast<SQLLEN>(r.rows.size());
    // One flag per column, matched by the column's name in upper case or by its position from 1.
    // With columns ID and NOTE, both NOTE and 2 mark the second one; SQLGetData then reports
    // SQL_NO_TOTAL for its unfinished pieces.
    r.noTotal.assign(set.columns.size(), false);
    for (const std::string &name : set.noTotal) {
        for (size_t i = 0; i < set.columns.size(); ++i)
            if (Upper(set.columns[i].name) == name || std::to_string(i + 1) == name)
                r.noTotal[i] = true;
    }
    return r;
}

// Takes the rule's answer: the first result set now, the others for SQLMoreResults; the statement
// attributes it scripts.
void Serve(Stmt *st, const Match &m, const ParamRows &params) {
    const Rule &rule = m.rule;
    st->Take(Fill(st, rule.sets[0], params, m.seriesStart));
    for (size_t i = 1; i < rule.sets.size(); ++i)
        st->more.push_back(Fill(st, rule.sets[i], params, m.seriesStart));
    // A single set without columns, as from an UPDATE, leaves nothing to read and so does not make
    // the connection busy. With further sets waiting it does, even if the first has no columns.
    st->pending = !st->columns.empty() || !st->more.empty();
    // A "next" attribute grows with the uses of the rule: with a value of 100, the rule answers
    // 100 when its use count is 1 and 102 when it is 3. The results land in the same map
    // SQLSetStmtAttr writes, so the later of the two wins.
    for (const StmtAttrRule &a : rule.stmtAttrs)
        st->attrs[a.attr] = a.next ? a.value + static_cast<SQLULEN>(rule.uses - 1) : a.value;
}

// Defined below, beside the readers of result values.
void DeliverOuts(Stmt *st, const Rule &rule);

// Whether the connection runs its statements in a transaction it ends itself (autocommit off).
bool InTransaction(Dbc *dbc) {
    auto it = dbc->attrs.find(SQL_ATTR_AUTOCOMMIT);
    return it != dbc->attrs.end() && it->second == SQL_AUTOCOMMIT_OFF;
}

// Ends the connection's transaction in the catalogue of its script and in its kept rows, as the DBMS ends
// it.
void EndTransaction(Dbc *dbc, bool commit) {
    if (dbc->scriptPath.empty())
        return;
    dbc->textTransaction = false;
    SharedCatalogue &shared = CatalogueOf(dbc->scriptPath);
    const std::string line = EndCatalogueTransaction(shared, dbc->number, commit);
    if (!line.empty())
        dbc->log.Line(line);
    LocksOf(dbc->scriptPath).End(dbc->number);
    EndRowsTransaction(shared, dbc->scriptPath, dbc->number, commit);
}

// A transaction begun or ended by a statement (Informix's BEGIN WORK, COMMIT WORK, ROLLBACK WORK), as the
// kept rows follow it.
void FollowTransactionText(Dbc *dbc, const std::string &sql) {
    const std::string u = Upper(Normalised(sql));
    if (u == "BEGIN WORK" || u == "BEGIN" || u == "BEGIN TRANSACTION") {
        dbc->textTransaction = true;
    } else if (u == "COMMIT WORK" || u == "COMMIT" || u == "ROLLBACK WORK" || u == "ROLLBACK") {
        // Tests for a prefix: rfind with start 0 can match only at the beginning, so both COMMIT
        // and COMMIT WORK count as a commit and the two ROLLBACK forms do not.
        const bool commit = u.rfind("COMMIT", 0) == 0;
        dbc->textTransaction = false;
        if (!dbc->scriptPath.empty())
            EndRowsTransaction(CatalogueOf(dbc->scriptPath), dbc->scriptPath, dbc->number, commit);
    }
}

// With "busy on", the connection serves one result set at a time (no MARS).
bool Busy(Stmt *st) {
    Dbc *dbc = st->dbc;
    {
        std::lock_guard<std::mutex> guard(dbc->scriptMutex);
        if (!dbc->script.busy)
            return false;
        // The application's attribute lifts the limit only when the script allows it; otherwise
        // setting it to 1 changes nothing here.
        if (dbc->script.marsAllowed) {
            auto it = dbc->attrs.find(1224);
            if (it != dbc->attrs.end() && it->second == 1)
                return false;
        }
    }
    std::lock_guard<std::mutex> guard(dbc->stmtsMutex);
    // The statement itself is left out. Its callers have closed its old result by now, and a
    // statement may be run again without first reading its last result to the end.
    for (Stmt *other : dbc->stmts)
        if (other != st && other->pending)
            return true;
    return false;
}

// Waits for a rule's delay; SQLCancel from another thread ends it early.
bool Delay(Stmt *st, int ms) {
    std::unique_lock<std::mutex> lock(st->waitMutex);
    return !st->waitCv.wait_for(lock, std::chrono::milliseconds(ms), [st] { return st->cancelled.load(); });
}

// Runs a statement; `execLine`, when given, is its EXEC line, logged once the rule that answers it is known,
// so a cancel sent by someone who saw the line meets the rule's refusals.
// SQL Server's application locks, as far as a session takes one exclusive with no wait and releases it:
// held per session, across the processes that read one script (a lock file beside it under flock), and
// given back when the session ends. sp_getapplock answers 0 when granted (again to its holder), -1 when
// another session holds it; sp_releaseapplock of a lock the session does not hold fails with error 1223.
std::optional<Match> AppLock(Dbc *dbc, const std::string &sql, std::optional<Diag> &refused) {
    std::vector<std::string> v;
    // The text must have one of these two forms as a whole, with the resource as the one part left
    // open. RunSql puts the parameter values into the text first, so a resource sent through a
    // marker matches as well.
    const bool take = MatchesWhole("SET NOCOUNT ON; DECLARE @r INT; EXEC @r = sp_getapplock @Resource = {v}, "
                                   "@LockMode = 'Exclusive', @LockOwner = 'Session', @LockTimeout = 0; "
                                   "SELECT @r",
                                   sql, &v);
    if (!take && !MatchesWhole("EXEC sp_releaseapplock @Resource = {v}, @LockOwner = 'Session'", sql, &v))
        return std::nullopt;
    // Folded to upper case so that names differing only in case are one lock, both in this
    // session's map and in the lock file's name.
    std::string resource = Literal(v[0]);
    for (char &c : resource)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    Match answer;
    answer.rule.sets.clear();
    auto held = dbc->appLocks.find(resource);
    if (!take) {
        if (held == dbc->appLocks.end()) {
            refused = Diag{"42000",
                           1223,
                           "Cannot release the application lock (Database Principal: 'public', Resource: '" +
                               Literal(v[0]) + "') because it is not currently held.",
                           {}};
            return answer;
        }
        // Each release undoes one grant, and only the last one closes the file, which gives up the
        // flock. After two grants the first release brings the count from 2 to 1 and other
        // sessions are still refused; the second brings it to 0 and frees the lock.
        if (--held->second.second == 0) {
            ::close(held->second.first);
            dbc->appLocks.erase(held);
        }
        return answer;
    }
    int granted = 0;
    // The session already holds the lock, so it is only counted. Opening the file again would make
    // a second open file whose flock conflicts with the session's own.
    if (held != dbc->appLocks.end()) {
        ++held->second.second;
    } else {
        char hex[20];
        // The hash gives a file name of fixed length from any resource text, with no characters a
        // path could not hold. Sixteen hexadecimal digits and the NUL fit in the 20 bytes.
        std::snprintf(hex, sizeof hex, "%016zx", std::hash<std::string>{}(resource));
        const std::string path = dbc->scriptPath + ".applock-" + hex;
        // A flock belongs to the open file, not to the process, so two connections of one process
        // that each open it also exclude each other. O_CLOEXEC keeps a program started by this
        // process from inheriting the descriptor and holding the lock on after it is closed here.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // LOCK_NB makes a lock held elsewhere fail at once, which matches the timeout of 0 in the
        // text. A file that cannot be opened is answered in the same way, with -1.
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            dbc->appLocks[resource] = {fd, 1};
        } else {
            if (fd >= 0)
                ::close(fd);
            granted = -1;
        }
    }
    ResultSet set;
    set.columns = {reader::Col("R", 'I', 10)};
    set.rows.push_back({reader::Text(std::to_string(granted))});
    answer.rule.sets = {set};
    return answer;
}

// The application locks a session held go with it.
void EndAppLocks(Dbc *dbc) {
    for (const auto &[resource, lock] : dbc->appLocks)
        ::close(lock.first);
    dbc->appLocks.clear();
}

// Runs one text with the values now bound; Execute calls it directly, or SQLParamData does once
// the data-at-execution values are in. The checks that need no rule come first, then the sources
// of an answer are tried until one gives a match. What follows serves that match, ends a
// transaction if the text did, and fills in the per-row status.
SQLRETURN RunSql(Stmt *st, const std::string &sql, const std::string &execLine = std::string()) {
    st->Clear();
    st->CloseResults();
    st->rowCount = 0;
    st->cancelled = false;
    // Before anything is matched, so a script edited between two statements takes effect with the
    // next one.
    Refresh(st->dbc);
    // Taken before the checks, because each path that logs the statement also logs its values.
    ParamRows params = ParamsOf(st);
    auto logStatement = [&] {
        if (!execLine.empty())
            st->dbc->log.Line(execLine);
        LogParams(st, params);
    };
    // Checked before Find, so a statement turned away for a busy connection spends no use of a
    // rule. The marker checks below stand before Find for the same reason.
    if (Busy(st)) {
        logStatement();
        st->diags = {{"HY000", 0, "Connection is busy with results for another command", {}}};
        if (st->paramStatus != nullptr)
            for (SQLULEN i = 0; i < st->paramsetSize; ++i)
                st->paramStatus[i] = SQL_PARAM_ERROR;
        return SQL_ERROR;
    }
    // Used where the statement fails as a whole: each row's status is set to error, unlike the end
    // of this method, which can fail single rows.
    auto failAll = [&](Diag diag) {
        st->diags = {std::move(diag)};
        if (st->paramStatus != nullptr)
            for (SQLULEN i = 0; i < st->paramsetSize; ++i)
                st->paramStatus[i] = SQL_PARAM_ERROR;
        return SQL_ERROR;
    };
    // As a server does before it runs anything: every marker bound, none bound past the last.
    const SQLSMALLINT markers = CountMarkers(sql);
    // For a text with two markers, a binding for parameter 3 is refused. Bindings stay on the
    // statement across texts, so one left over from a longer text leads here unless
    // SQL_RESET_PARAMS removed it.
    for (const auto &[n, p] : st->params)
        if (static_cast<int>(n) > markers) {
            logStatement();
            return failAll({"07009",
                            0,
                            "Invalid descriptor index: parameter " + std::to_string(n) +
                                " bound past the last of " + std::to_string(markers) + " markers",
                            {}});
        }
    for (SQLSMALLINT n = 1; n <= markers; ++n)
        if (st->params.find(static_cast<SQLUSMALLINT>(n)) == st->params.end()) {
            logStatement();
            return failAll(
                {"07002", 0, "COUNT field incorrect: marker " + std::to_string(n) + " is not bound", {}});
        }
    // The script's own rules come first, so a script can override how application locks, the
    // catalogue or the kept rows would answer the same text. The match is a value of its own and
    // stays valid if the script is reloaded meanwhile.
    std::optional<Match> m = Find(st->dbc, sql, &params);
    std::optional<Diag> appLockRefused;
    if (!m)
        m = AppLock(st->dbc, params.empty() ? sql : WithValues(sql, params[0]), appLockRefused);
    // Set afresh for each run, so refusals left over from an earlier delay do not carry over. It
    // stands before the statement is logged, since the log line is what another thread may wait
    // for before it cancels.
    st->refusedCancels = m ? m->rule.refusedCancels : 0;
    st->failColumnCount = m && m->rule.failColumnCount;
    logStatement();
    if (appLockRefused)
        return failAll(*appLockRefused);
    // The same cases in which Answer would give an error for an explicit "error" or for
    // diagnostics without a result. A statement the rule refuses must leave the catalogue, the
    // table locks and the kept rows as they were.
    const bool ruleRefuses =
        m && (m->rule.result == "error" || (!m->rule.diags.empty() && m->rule.result.empty()));
    bool followed = false; // DDL the catalogue took
    if (!ruleRefuses) {
        SharedCatalogue &shared = CatalogueOf(st->dbc->scriptPath);
        std::vector<std::string> declared;
        bool lenient = false;
        {
            // The script is read under its lock, and what is needed later is copied out, so the
            // lock is not held while lines are logged or while the statement waits for a table
            // lock.
            std::lock_guard<std::mutex> guard(st->dbc->scriptMutex);
            declared = SyncCatalogue(shared, st->dbc->script, st->dbc->scriptPath);
            lenient = !st->dbc->script.strict;
        }
        for (const std::string &line : declared)
            st->dbc->log.Line(line);
        // With a catalogue, the statement waits for the table locks other sessions hold.
        std::string kind;
        {
            std::lock_guard<std::mutex> guard(shared.mutex);
            kind = shared.catalogue.Kind();
        }
        // With no catalogue kind, an empty lock statement is passed on in place of what the text
        // would ask for.
        const LockStatement locking = kind.empty() ? LockStatement() : LockOf(sql);
        if (std::optional<Refusal> refused =
                LocksOf(st->dbc->scriptPath)
                    .Take(st->dbc->number, locking, InTransaction(st->dbc), kind,
                          [&](const std::string &line) { st->dbc->log.Line(line); }))
            return failAll({refused->state, refused->native, refused->message, {}});
        // Asked even when a rule matched, so DDL that a rule answers is still put to the
        // catalogue. The last argument tells it that a rule answers the text or that the script is
        // not strict.
        CatalogueAnswer c =
            PutToCatalogue(shared, sql, st->dbc->number, InTransaction(st->dbc), m.has_value() || lenient);
        if (!c.line.empty())
            st->dbc->log.Line(c.line);
        if (c.refusal)
            return failAll({c.refusal->state, c.refusal->native, c.refusal->message, {}});
        // LOCK TABLE and UNLOCK TABLE are the lock model's.
        followed = c.understood ||
                   (locking.what != LockStatement::What::None && locking.what != LockStatement::What::Write);
        if (c.understood)
            FollowOnRows(shared, st->dbc->scriptPath, sql, st->dbc->number,
                         InTransaction(st->dbc) || st->dbc->textTransaction);
        // A query of the kind's catalogue views is answered from the catalogue.
        if (!m && !followed)
            if (std::optional<ResultSet> read =
                    ReadCatalogue(shared, params.empty() ? sql : WithValues(sql, params[0]))) {
                // Packed as a match without a rule from the script, so the code below serves it
                // like any scripted answer.
                Match answer;
                answer.rule.sets = {*read};
                m = answer;
            }
        // Else the rows the script keeps answer it, when the store can run it.
        if (!m && !followed) {
            // The flag at the end counts a transaction begun by SQL text as well as one with
            // autocommit off.
            rows::Store::Answer kept = RunOnRows(shared, st->dbc->scriptPath, sql, params, st->dbc->number,
                                                 InTransaction(st->dbc) || st->dbc->textTransaction);
            if (kept.understood) {
                // The store ran the text and refused it, so the statement fails with the store's
                // own state and message. That differs from a text it cannot run, which is logged
                // with the reason and goes on to the strict check.
                if (kept.refusal)
                    return failAll({kept.refusal->state, kept.refusal->native, kept.refusal->message, {}});
                Match answer;
                answer.rule.sets.clear();
                for (const rows::Result &r : kept.results)
                    answer.rule.sets.push_back(SetOfRows(r));
                m = answer;
            } else if (!kept.why.empty()) {
                st->dbc->log.Line("ROWS CANNOT RUN (" + kept.why + ") " + sql);
            }
        }
    }
    FollowTransactionText(st->dbc, sql);
    // Nothing answered the text. A strict script fails it with the state it names; otherwise it
    // goes on without a match, and Answer makes that a success with no columns and a row count of
    // 0.
    if (!m && !followed) {
        std::string state;
        int32_t native = 0;
        {
            std::lock_guard<std::mutex> guard(st->dbc->scriptMutex);
            if (st->dbc->script.strict) {
                state = st->dbc->script.strictState;
                native = st->dbc->script.strictNative;
            }
        }
        if (!state.empty()) {
            st->dbc->log.Line("NORULE " + sql);
            return failAll({state, native, NoRuleText(sql), {}});
        }
    }
    // The delay comes after the catalogue and the locks have been dealt with, so table locks the
    // statement took are held while it waits, and other sessions can run into them.
    if (m && m->rule.delayMs > 0 && !Delay(st, m->rule.delayMs)) {
        st->diags = {{"HY008", 0, "Operation canceled", {}}};
        return SQL_ERROR;
    }
    SQLRETURN rc = Answer(st, m);
    if (m && SQL_SUCCEEDED(rc)) {
        // The result is filled only on success. A rule that ends in SQL_NO_DATA is not a success
        // in this sense, so its sets and output values are not delivered.
        Serve(st, *m, params);
        DeliverOuts(st, m->rule);
    }
    // Informix ends a transaction by SQL text too.
    if (SQL_SUCCEEDED(rc) && InTransaction(st->dbc)) {
        // Needs autocommit off: a transaction begun by text under autocommit was already handled
        // by FollowTransactionText. EndTransaction also releases the table locks and ends the
        // catalogue's part, which that method does not do.
        const std::string said = Upper(Normalised(sql));
        if (said == "COMMIT WORK" || said == "ROLLBACK WORK")
            EndTransaction(st->dbc, said == "COMMIT WORK");
    }
    if (st->paramsProcessed != nullptr)
        *st->paramsProcessed = st->paramsetSize;
    if (st->paramStatus != nullptr)
        for (SQLULEN i = 0; i < st->paramsetSize; ++i) {
            // A rule on parameters fails the rows that hold them only.
            bool failed = !SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA;
            // For three rows of which the rule matched the second, matchedRows holds false, true,
            // false, and the statuses become success, error, success although the call returns
            // SQL_ERROR. With no matched rows recorded, the failure is that of all rows.
            if (failed && m && !m->matchedRows.empty())
                failed = i < m->matchedRows.size() && m->matchedRows[i];
            st->paramStatus[i] = failed ? SQL_PARAM_ERROR : SQL_PARAM_SUCCESS;
        }
    return rc;
}

// Data-at-execution parameters of the current statement, in order.
std::vector<SQLUSMALLINT> DataAtExecParams(Stmt *st) {
    std::vector<SQLUSMALLINT> out;
    for (auto &[n, p] : st->params) {
        p.putData.clear();
        p.putDataNull = false;
        if (p.indicator != nullptr &&
            (*p.indicator == SQL_DATA_AT_EXEC || *p.indicator <= SQL_LEN_DATA_AT_EXEC_OFFSET))
            out.push_back(n);
    }
    return out;
}

// Decides between running now and asking for data first. With data-at-execution parameters the
// text is put aside in daeSql and SQL_NEED_DATA returned; the EXEC line is logged here already, so
// it comes before the NEEDDATA lines, and the later RunSql gets none.
SQLRETURN Execute(Stmt *st, const std::string &sql, const std::string &execLine = std::string()) {
    st->pendingDae = DataAtExecParams(st);
    if (!st->pendingDae.empty()) {
        if (!execLine.empty())
            st->dbc->log.Line(execLine);
        st->daeIndex = 0;
        st->daeSql = sql;
        return SQL_NEED_DATA;
    }
    return RunSql(st, sql, execLine);
}

// Shared by the catalogue functions. A rule is found by the function's name alone, as "catalog
// SQLTables"; the names asked for go to the log but take no part in the match. Without a rule the
// call succeeds with an empty result, in a strict script too.
SQLRETURN Catalog(Stmt *st, const char *fn, const std::string &names) {
    Refresh(st->dbc);
    st->dbc->log.Line(std::string("CATALOG ") + fn + " " + names);
    st->Clear();
    st->CloseResults();
    if (Busy(st)) {
        st->diags = {{"HY000", 0, "Connection is busy with results for another command", {}}};
        return SQL_ERROR;
    }
    std::optional<Match> m = Find(st->dbc, std::string("catalog ") + fn);
    SQLRETURN rc = Answer(st, m);
    if (m && SQL_SUCCEEDED(rc))
        Serve(st, *m, {});
    // Replaces the count from the rule by the number of rows really held, which is 0 when no rule
    // answered.
    st->rowCount = static_cast<SQLLEN>(st->rows.size());
    return rc;
}

// The one place that applies ODBC's rules for text: the indicator gets the full length still to
// come, even if it does not fit, and the buffer gets as much as leaves room for the NUL. "hello"
// into 4 bytes gives "hel", length 5 and SQL_SUCCESS_WITH_INFO; from offset 3 it gives "lo",
// length 2 and SQL_SUCCESS.
SQLRETURN CopyText(const std::string &s, SQLPOINTER out, SQLLEN bufLen, SQLLEN *ind, size_t offset = 0) {
    size_t avail = offset < s.size() ? s.size() - offset : 0;
    if (ind != nullptr)
        *ind = static_cast<SQLLEN>(avail);
    // With no room even for the NUL nothing is written, and the caller learns the length only.
    if (out == nullptr || bufLen <= 0)
        return avail > 0 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    size_t n = std::min(avail, static_cast<size_t>(bufLen - 1));
    std::memcpy(out, s.data() + offset, n);
    static_cast<char *>(out)[n] = '\0';
    return n < avail ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

// A procedure's output values: each "out <n> <value>" of the rule (a quoted text, a number or NULL) written
// into the buffer bound as parameter n, in the form its C type asks for.
void DeliverOuts(Stmt *st, const Rule &rule) {
    for (const auto &[n, text] : rule.outs) {
        auto it = st->params.find(static_cast<SQLUSMALLINT>(n));
        // A value for a parameter that is not bound, or bound without a buffer, is passed over and
        // the others are still delivered.
        if (it == st->params.end() || it->second.value == nullptr)
            continue;
        BoundParam &p = it->second;
        // Tested before the quotes are taken off, so a bare NULL is the null value while 'NULL' in
        // quotes is a text of four letters.
        if (text == "NULL") {
            if (p.indicator != nullptr)
                *p.indicator = SQL_NULL_DATA;
            continue;
        }
        std::string value = text;
        size_t at = 0;
        std::string quoted;
        if (!value.empty() && value[0] == '\'' && ReadQuoted(value, at, quoted))
            value = quoted;
        // Writes as many bytes as the argument's own type has, so the casts at the calls below
        // decide the width. Without the cast to SQLSMALLINT, a long would overwrite what lies
        // behind the application's two-byte variable.
        auto put = [&](const auto &number) {
            std::memcpy(p.value, &number, sizeof number);
            if (p.indicator != nullptr)
                *p.indicator = static_cast<SQLLEN>(sizeof number);
        };
        switch (p.cType) {
        case SQL_C_LONG:
        case SQL_C_SLONG:
            put(static_cast<SQLINTEGER>(std::strtol(value.c_str(), nullptr, 10)));
            break;
        case SQL_C_SHORT:
        case SQL_C_SSHORT:
            put(static_cast<SQLSMALLINT>(std::strtol(value.c_str(), nullptr, 10)));
            break;
        case SQL_C_SBIGINT:
            put(static_cast<SQLBIGINT>(std::strtoll(value.c_str(), nullptr, 10)));
            break;
        case SQL_C_DOUBLE:
            put(std::strtod(value.c_str(), nullptr));
            break;
        default:
            CopyText(value, p.value, p.bufferLength, p.indicator);
            break;
        }
    }
}

// Three parts read are enough, so a date alone passes with its time left at midnight, and
// "2024-05-06 07:08" gives a second of 0. The parts are not checked against the calendar.
bool ParseTimestamp(const std::string &s, SQL_TIMESTAMP_STRUCT &ts) {
    std::memset(&ts, 0, sizeof ts);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
    unsigned long frac = 0;
    int n = std::sscanf(s.c_str(), "%d-%d-%d %d:%d:%d.%lu", &y, &mo, &d, &h, &mi, &se, &frac);
    if (n < 3)
        return false;
    ts.year = static_cast<SQLSMALLINT>(y);
    ts.month = static_cast<SQLUSMALLINT>(mo);
    ts.day = static_cast<SQLUSMALLINT>(d);
    ts.hour = static_cast<SQLUSMALLINT>(h);
    ts.minute = static_cast<SQLUSMALLINT>(mi);
    ts.second = static_cast<SQLUSMALLINT>(se);
    ts.fraction = static_cast<SQLUINTEGER>(frac);
    return true;
}

// Converts one value of the current row into the C type the application asked for.
SQLRETURN Deliver(Stmt *st, SQLUSMALLINT col, SQLSMALLINT cType, SQLPOINTER out, SQLLEN bufLen, SQLLEN *ind,
                  size_t offset) {
    // The caller must have a current row and a column from 1 to the number of columns; SQLFetch
    // and SQLGetData check this. Fill makes each row as long as the columns, so the index then
    // holds for the row as well.
    const Value &v = st->rows[static_cast<size_t>(st->current)][col - 1];
    if (!v) {
        // ODBC can report a NULL only through the indicator, so without one the call has to fail
        // instead of leaving the buffer as it was without a word.
        if (ind == nullptr) {
            st->diags = {{"22002", 0, "Indicator variable required but not supplied", {}}};
            return SQL_ERROR;
        }
        *ind = SQL_NULL_DATA;
        return SQL_SUCCESS;
    }
    const std::string &s = *v;
    switch (cType) {
    case SQL_C_LONG:
    case SQL_C_SLONG: {
        // Parsing stops at the first character that does not belong to the number: "12.7" asked
        // for as an integer gives 12, and a text without digits gives 0.
        SQLINTEGER x = static_cast<SQLINTEGER>(std::strtol(s.c_str(), nullptr, 10));
        std::memcpy(out, &x, sizeof x);
        if (ind)
            *ind = sizeof x;
        return SQL_SUCCESS;
    }
    case SQL_C_SBIGINT: {
        SQLBIGINT x = std::strtoll(s.c_str(), nullptr, 10);
        std::memcpy(out, &x, sizeof x);
        if (ind)
            *ind = sizeof x;
        return SQL_SUCCESS;
    }
    case SQL_C_DOUBLE: {
        double x = std::strtod(s.c_str(), nullptr);
        std::memcpy(out, &x, sizeof x);
        if (ind)
            *ind = sizeof x;
        return SQL_SUCCESS;
    }
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP: {
        SQL_TIMESTAMP_STRUCT ts;
        if (!ParseTimestamp(s, ts)) {
            st->diags = {{"22018", 0, "Invalid character value for cast", {}}};
            return SQL_ERROR;
        }
        std::memcpy(out, &ts, sizeof ts);
        if (ind)
            *ind = sizeof ts;
        return SQL_SUCCESS;
    }
    case SQL_C_BINARY: {
        // Like CopyText but with no NUL, so the whole buffer can hold data: 5 bytes fit into a
        // buffer of 5, where a text of 5 would be cut to 4.
        size_t avail = offset < s.size() ? s.size() - offset : 0;
        if (ind)
            *ind = static_cast<SQLLEN>(avail);
        size_t n = std::min(avail, static_cast<size_t>(std::max<SQLLEN>(bufLen, 0)));
        if (out != nullptr)
            std::memcpy(out, s.data() + offset, n);
        return n < avail ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    }
    default: {
        SQLRETURN rc = CopyText(s, out, bufLen, ind, offset);
        if (rc == SQL_SUCCESS_WITH_INFO)
            st->diags = {{"01004", 0, "String data, right truncated", {}}};
        return rc;
    }
    }
}

// Used when the script gives a column no SQL type of its own. A letter without a case here is
// described as SQL_VARCHAR.
SQLSMALLINT SqlTypeOf(char kind) {
    switch (kind) {
    case 'N':
        return SQL_DOUBLE;
    case 'I':
        return SQL_INTEGER;
    case 'T':
        return SQL_TYPE_TIMESTAMP;
    case 'B':
        return SQL_VARBINARY;
    case 'M':
        return SQL_LONGVARCHAR;
    default:
        return SQL_VARCHAR;
    }
}

} // namespace

STANDIN_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE *output) {
    if (output == nullptr)
        return SQL_ERROR;
    switch (type) {
    case SQL_HANDLE_ENV:
        *output = new Env;
        return SQL_SUCCESS;
    case SQL_HANDLE_DBC: {
        auto *dbc = new Dbc;
        dbc->env = static_cast<Env *>(input);
        *output = dbc;
        return SQL_SUCCESS;
    }
    case SQL_HANDLE_STMT: {
        auto *st = new Stmt;
        st->dbc = static_cast<Dbc *>(input);
        {
            // The statement joins the connection's list so that Busy can see its unread result.
            std::lock_guard<std::mutex> guard(st->dbc->stmtsMutex);
            st->dbc->stmts.push_back(st);
        }
        *output = st;
        return SQL_SUCCESS;
    }
    default:
        return SQL_ERROR;
    }
}

STANDIN_API SQLFreeHandle(SQLSMALLINT type, SQLHANDLE h) {
    switch (type) {
    case SQL_HANDLE_ENV:
        delete static_cast<Env *>(h);
        return SQL_SUCCESS;
    case SQL_HANDLE_DBC:
        delete static_cast<Dbc *>(h);
        return SQL_SUCCESS;
    case SQL_HANDLE_STMT: {
        auto *st = static_cast<Stmt *>(h);
        {
            // Must happen before the delete, or Busy on another statement would follow a pointer
            // to freed memory.
            std::lock_guard<std::mutex> guard(st->dbc->stmtsMutex);
            auto &list = st->dbc->stmts;
            list.erase(std::remove(list.begin(), list.end(), st), list.end());
        }
        delete st;
        return SQL_SUCCESS;
    }
    default:
        return SQL_INVALID_HANDLE;
    }
}

STANDIN_API SQLSetEnvAttr(SQLHENV env, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER) {
    // ODBC passes integer attributes in the pointer argument itself, so the pointer is converted
    // and not followed.
    if (attr == SQL_ATTR_ODBC_VERSION)
        static_cast<Env *>(env)->odbcVersion = static_cast<SQLINTEGER>(reinterpret_cast<SQLLEN>(value));
    return SQL_SUCCESS;
}

STANDIN_API SQLGetEnvAttr(SQLHENV env, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER, SQLINTEGER *) {
    if (attr == SQL_ATTR_ODBC_VERSION && value != nullptr)
        *static_cast<SQLINTEGER *>(value) = static_cast<Env *>(env)->odbcVersion;
    return SQL_SUCCESS;
}

// Common to both ways of connecting. The log is opened before the script is loaded, so problems
// found in the script can be written to it, and the number is given before that because a tagged
// log carries it in front of each line.
static SQLRETURN ConnectWith(Dbc *dbc, const std::string &connStr) {
    dbc->Clear();
    auto attrs = ParseConnStr(connStr);
    std::string script = attrs.count("SCRIPT") ? attrs["SCRIPT"] : "";
    std::string log = attrs.count("LOG") ? attrs["LOG"] : "";
    // The environment is the fallback: SCRIPT and LOG in the connection string win over the two
    // variables.
    if (script.empty() && std::getenv("VANDREL_STANDIN_SCRIPT"))
        script = std::getenv("VANDREL_STANDIN_SCRIPT");
    if (log.empty() && std::getenv("VANDREL_STANDIN_LOG"))
        log = std::getenv("VANDREL_STANDIN_LOG");
    dbc->number = ++g_connections;
    dbc->tagged = attrs.count("LOGTAG") && attrs["LOGTAG"] == "1";
    dbc->log.Open(log, dbc->tagged ? "[" + std::to_string(dbc->number) + "] " : std::string());
    dbc->scriptPath = script;
    {
        std::lock_guard<std::mutex> guard(dbc->scriptMutex);
        // Starts from an empty script, so a handle that is connected again keeps no rules of its
        // last connection.
        dbc->script = Script();
        if (!script.empty())
            dbc->script.Load(script);
    }
    for (const std::string &problem : dbc->script.problems)
        dbc->log.Line(problem);
    dbc->log.Line("CONNECT " + MaskPassword(connStr));
    // A rule for "connect" can make the connection fail. The answer is kept in connected, from
    // which SQLGetConnectAttr tells whether the connection is dead.
    SQLRETURN rc = Answer(dbc, Find(dbc, "connect"));
    dbc->connected = SQL_SUCCEEDED(rc);
    return rc;
}

STANDIN_API SQLDriverConnect(SQLHDBC h, SQLHWND, SQLCHAR *in, SQLSMALLINT inLen, SQLCHAR *out,
                             SQLSMALLINT outMax, SQLSMALLINT *outLen, SQLUSMALLINT) {
    auto *dbc = static_cast<Dbc *>(h);
    std::string connStr = Text(in, inLen);
    SQLRETURN rc = ConnectWith(dbc, connStr);
    if (SQL_SUCCEEDED(rc)) {
        SQLLEN len = 0;
        // The string is returned as it came in. The length reported is the full one even if the
        // buffer cut it, and a cut does not change the return code.
        CopyText(connStr, out, outMax, &len);
        if (outLen != nullptr)
            *outLen = static_cast<SQLSMALLINT>(len);
    }
    return rc;
}

STANDIN_API SQLConnect(SQLHDBC h, SQLCHAR *dsn, SQLSMALLINT dsnLen, SQLCHAR *uid, SQLSMALLINT uidLen,
                       SQLCHAR *pwd, SQLSMALLINT pwdLen) {
    // Builds a string with DSN, UID and PWD, which names neither SCRIPT nor LOG, so these come
    // from the environment variables.
    return ConnectWith(static_cast<Dbc *>(h), "DSN=" + Text(dsn, dsnLen) + ";UID=" + Text(uid, uidLen) +
                                                  ";PWD=" + Text(pwd, pwdLen));
}

STANDIN_API SQLDisconnect(SQLHDBC h) {
    auto *dbc = static_cast<Dbc *>(h);
    dbc->log.Line("DISCONNECT");
    // The server takes back what a transaction left open, and the session's application locks.
    EndTransaction(dbc, false);
    // After the rollback, so another session granted one of these locks finds this session's open
    // transaction already ended.
    EndAppLocks(dbc);
    if (!dbc->scriptPath.empty()) {
        EndCatalogueSession(CatalogueOf(dbc->scriptPath), dbc->number);
        EndRowsSession(CatalogueOf(dbc->scriptPath), dbc->number);
    }
    dbc->connected = false;
    return SQL_SUCCESS;
}

STANDIN_API SQLSetConnectAttr(SQLHDBC h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER len) {
    auto *dbc = static_cast<Dbc *>(h);
    // Only these attributes carry text; the driver manager replays the others with lengths of its own.
    bool text =
        attr == SQL_ATTR_CURRENT_CATALOG || attr == SQL_ATTR_TRACEFILE || attr == SQL_ATTR_TRANSLATE_LIB;
    if (!text) {
        // Turning autocommit on commits the open transaction.
        if (attr == SQL_ATTR_AUTOCOMMIT && reinterpret_cast<SQLULEN>(value) == SQL_AUTOCOMMIT_ON)
            EndTransaction(dbc, true);
        // The value is the integer carried in the pointer. InTransaction and Busy read this map,
        // so a setting takes effect with the next statement.
        dbc->attrs[attr] = reinterpret_cast<SQLULEN>(value);
        dbc->log.Line("CONNATTR " + std::to_string(attr) + " " +
                      std::to_string(reinterpret_cast<SQLULEN>(value)));
    } else {
        dbc->log.Line("CONNATTR " + std::to_string(attr) + " '" + Text(static_cast<SQLCHAR *>(value), len) +
                      "'");
    }
    return SQL_SUCCESS;
}

STANDIN_API SQLGetConnectAttr(SQLHDBC h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER, SQLINTEGER *len) {
    auto *dbc = static_cast<Dbc *>(h);
    // A value the application set comes first, then the defaults for autocommit and the
    // connection's state, and 0 for the rest. It is written as 32 bits.
    SQLULEN v = 0;
    auto it = dbc->attrs.find(attr);
    if (it != dbc->attrs.end())
        v = it->second;
    else if (attr == SQL_ATTR_AUTOCOMMIT)
        v = SQL_AUTOCOMMIT_ON;
    else if (attr == SQL_ATTR_CONNECTION_DEAD)
        v = dbc->connected ? SQL_CD_FALSE : SQL_CD_TRUE;
    if (value != nullptr)
        *static_cast<SQLUINTEGER *>(value) = static_cast<SQLUINTEGER>(v);
    if (len != nullptr)
        *len = sizeof(SQLUINTEGER);
    return SQL_SUCCESS;
}

STANDIN_API SQLGetInfo(SQLHDBC h, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT bufLen,
                       SQLSMALLINT *outLen) {
    auto *dbc = static_cast<Dbc *>(h);
    // The script can replace each of these texts under its key; the second argument is what is
    // answered when it does not. The length is reported in full even when the buffer was too
    // small.
    auto text = [&](const char *key, const char *fallback) {
        auto it = dbc->script.info.find(key);
        SQLLEN len = 0;
        SQLRETURN rc = CopyText(it != dbc->script.info.end() ? it->second : fallback, value, bufLen, &len);
        if (outLen != nullptr)
            *outLen = static_cast<SQLSMALLINT>(len);
        return rc;
    };
    auto number = [&](SQLUINTEGER n) {
        if (value != nullptr)
            *static_cast<SQLUINTEGER *>(value) = n;
        if (outLen != nullptr)
            *outLen = sizeof n;
        return SQL_SUCCESS;
    };
    switch (type) {
    case SQL_DRIVER_ODBC_VER:
        return text("DRIVER_ODBC_VER", "03.51");
    case SQL_DBMS_NAME:
        return text("DBMS_NAME", "Standin");
    case SQL_DBMS_VER:
        return text("DBMS_VER", "01.00.0000");
    case SQL_DRIVER_NAME:
        return text("DRIVER_NAME", "libvandrel_odbc_standin.so");
    case SQL_DRIVER_VER:
        return text("DRIVER_VER", "01.00.0000");
    case SQL_SERVER_NAME:
        return text("SERVER_NAME", "standin");
    case SQL_DATABASE_NAME:
        return text("DATABASE_NAME", "standin");
    case SQL_USER_NAME:
        return text("USER_NAME", "standin");
    case SQL_IDENTIFIER_QUOTE_CHAR:
        return text("IDENTIFIER_QUOTE_CHAR", "\"");
    case SQL_SEARCH_PATTERN_ESCAPE:
        return text("SEARCH_PATTERN_ESCAPE", "\\");
    case SQL_DATA_SOURCE_READ_ONLY:
        return text("DATA_SOURCE_READ_ONLY", "N");
    case SQL_GETDATA_EXTENSIONS:
        return number(SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER);
    // These and SQL_TXN_CAPABLE are 16-bit values in ODBC, so they do not go through number(),
    // which would write four bytes into a two-byte variable.
    case SQL_CURSOR_COMMIT_BEHAVIOR:
    case SQL_CURSOR_ROLLBACK_BEHAVIOR:
        if (value != nullptr)
            *static_cast<SQLUSMALLINT *>(value) = SQL_CB_PRESERVE;
        if (outLen != nullptr)
            *outLen = sizeof(SQLUSMALLINT);
        return SQL_SUCCESS;
    case SQL_TXN_CAPABLE:
        if (value != nullptr)
            *static_cast<SQLUSMALLINT *>(value) = SQL_TC_ALL;
        if (outLen != nullptr)
            *outLen = sizeof(SQLUSMALLINT);
        return SQL_SUCCESS;
    default:
        return number(0);
    }
}

STANDIN_API SQLEndTran(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT completion) {
    if (type == SQL_HANDLE_DBC) {
        static_cast<Dbc *>(h)->log.Line(completion == SQL_COMMIT ? "COMMIT" : "ROLLBACK");
        EndTransaction(static_cast<Dbc *>(h), completion == SQL_COMMIT);
    }
    return SQL_SUCCESS;
}

STANDIN_API SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec, SQLCHAR *state, SQLINTEGER *native,
                          SQLCHAR *msg, SQLSMALLINT msgMax, SQLSMALLINT *msgLen) {
    Handle *handle = AsHandle(type, h);
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    // Records count from 1, and SQL_NO_DATA past the last one is what ends an application's loop
    // over them.
    if (rec < 1 || static_cast<size_t>(rec) > handle->diags.size())
        return SQL_NO_DATA;
    const Diag &d = handle->diags[static_cast<size_t>(rec - 1)];
    if (state != nullptr) {
        // A state is five characters and a NUL, so the buffer must hold six bytes. Clearing it
        // first ends a shorter state properly.
        std::memset(state, 0, 6);
        std::memcpy(state, d.state.data(), std::min<size_t>(d.state.size(), 5));
    }
    if (native != nullptr)
        *native = d.native;
    SQLLEN len = 0;
    SQLRETURN rc = CopyText(d.message, msg, msgMax, &len);
    if (msgLen != nullptr)
        *msgLen = static_cast<SQLSMALLINT>(len);
    return rc;
}

STANDIN_API SQLGetDiagField(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec, SQLSMALLINT id, SQLPOINTER value,
                            SQLSMALLINT bufLen, SQLSMALLINT *outLen) {
    Handle *handle = AsHandle(type, h);
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    // Record 0 is the header, of which the number of records is the one field answered.
    if (rec == 0 && id == SQL_DIAG_NUMBER) {
        if (value != nullptr)
            *static_cast<SQLINTEGER *>(value) = static_cast<SQLINTEGER>(handle->diags.size());
        return SQL_SUCCESS;
    }
    if (rec < 1 || static_cast<size_t>(rec) > handle->diags.size())
        return SQL_NO_DATA;
    const Diag &d = handle->diags[static_cast<size_t>(rec - 1)];
    SQLLEN len = 0;
    switch (id) {
    case SQL_DIAG_SQLSTATE: {
        SQLRETURN rc = CopyText(d.state, value, bufLen, &len);
        if (outLen)
            *outLen = static_cast<SQLSMALLINT>(len);
        return rc;
    }
    case SQL_DIAG_NATIVE:
        if (value != nullptr)
            *static_cast<SQLINTEGER *>(value) = d.native;
        return SQL_SUCCESS;
    case SQL_DIAG_MESSAGE_TEXT: {
        SQLRETURN rc = CopyText(d.message, value, bufLen, &len);
        if (outLen)
            *outLen = static_cast<SQLSMALLINT>(len);
        return rc;
    }
    default: {
        // Other fields come from what the script attached to the diagnostic. A value starting with
        // a quote is text and is returned without that first character; anything else is read as
        // an integer. A field not given still succeeds, with 0 written if the caller asked for an
        // integer.
        auto it = d.fields.find(id);
        if (it == d.fields.end()) {
            if (value != nullptr && bufLen == SQL_IS_INTEGER)
                *static_cast<SQLINTEGER *>(value) = 0;
            return SQL_SUCCESS;
        }
        if (!it->second.empty() && it->second[0] == '\'') {
            SQLRETURN rc = CopyText(it->second.substr(1), value, bufLen, &len);
            if (outLen)
                *outLen = static_cast<SQLSMALLINT>(len);
            return rc;
        }
        if (value != nullptr)
            *static_cast<SQLINTEGER *>(value) = static_cast<SQLINTEGER>(std::atol(it->second.c_str()));
        if (outLen)
            *outLen = sizeof(SQLINTEGER);
        return SQL_SUCCESS;
    }
    }
}

STANDIN_API SQLSetStmtAttr(SQLHSTMT h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER) {
    auto *st = static_cast<Stmt *>(h);
    switch (attr) {
    case SQL_ATTR_PARAMSET_SIZE:
        // An application's 0 becomes 1, since the rest of the driver counts on at least one row.
        // The map below keeps the value as it was sent.
        st->paramsetSize = std::max<SQLULEN>(1, reinterpret_cast<SQLULEN>(value));
        break;
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
        // This pointer and the status pointer return before the end of the method, so they reach
        // neither the log nor the answers of SQLGetStmtAttr.
        st->paramsProcessed = static_cast<SQLULEN *>(value);
        return SQL_SUCCESS;
    case SQL_ATTR_PARAM_STATUS_PTR:
        st->paramStatus = static_cast<SQLUSMALLINT *>(value);
        return SQL_SUCCESS;
    case SQL_ATTR_PARAM_BIND_TYPE:
        st->paramBindType = reinterpret_cast<SQLULEN>(value);
        break;
    default:
        break;
    }
    st->attrs[attr] = reinterpret_cast<SQLULEN>(value);
    st->dbc->log.Line("STMTATTR " + std::to_string(attr) + " " +
                      std::to_string(reinterpret_cast<SQLULEN>(value)));
    return SQL_SUCCESS;
}

// Answers what the last rule scripted or the application set, else 0, in the attribute's own width.
STANDIN_API SQLGetStmtAttr(SQLHSTMT h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER, SQLINTEGER *len) {
    auto *st = static_cast<Stmt *>(h);
    SQLULEN v = 0;
    auto it = st->attrs.find(attr);
    if (it != st->attrs.end())
        v = it->second;
    if (IsWideStmtAttr(attr)) {
        if (value != nullptr)
            std::memcpy(value, &v, sizeof v);
        if (len != nullptr)
            *len = sizeof(SQLULEN);
    } else {
        // Cut to 32 bits before copying; writing the eight bytes of v would run past the
        // application's variable.
        SQLUINTEGER narrow = static_cast<SQLUINTEGER>(v);
        if (value != nullptr)
            std::memcpy(value, &narrow, sizeof narrow);
        if (len != nullptr)
            *len = sizeof(SQLUINTEGER);
    }
    return SQL_SUCCESS;
}

STANDIN_API SQLExecDirect(SQLHSTMT h, SQLCHAR *sql, SQLINTEGER len) {
    auto *st = static_cast<Stmt *>(h);
    std::string text = Text(sql, len);
    return Execute(st, text, "EXEC " + text);
}

STANDIN_API SQLPrepare(SQLHSTMT h, SQLCHAR *sql, SQLINTEGER len) {
    auto *st = static_cast<Stmt *>(h);
    st->Clear();
    // Only kept and logged: no rule is looked up and no marker checked until SQLExecute, so a text
    // that fails does so there. An open result is left as it is.
    st->prepared = Text(sql, len);
    st->dbc->log.Line("PREPARE " + st->prepared);
    return SQL_SUCCESS;
}

STANDIN_API SQLExecute(SQLHSTMT h) {
    auto *st = static_cast<Stmt *>(h);
    // A tagged log names the text, since the statements of a connection run apart.
    st->dbc->log.Line(st->dbc->tagged ? "EXECUTE " + st->prepared : std::string("EXECUTE"));
    // No EXEC line is passed, because the EXECUTE line has just been logged.
    return Execute(st, st->prepared);
}

STANDIN_API SQLParamData(SQLHSTMT h, SQLPOINTER *value) {
    auto *st = static_cast<Stmt *>(h);
    // Called once per parameter and once more to run. With parameters 2 and 5 pending, the first
    // call asks for 2, the second for 5, and the third finds the index at 2 of 2 and executes the
    // text put aside by Execute.
    if (st->daeIndex < st->pendingDae.size()) {
        SQLUSMALLINT n = st->pendingDae[st->daeIndex++];
        BoundParam &p = st->params[n];
        st->dbc->log.Line("NEEDDATA " + std::to_string(n) + " " + std::to_string(*p.indicator));
        if (value != nullptr)
            *value = p.value;
        return SQL_NEED_DATA;
    }
    // Emptied before the run, so a late SQLPutData finds no parameter waiting and fails.
    st->pendingDae.clear();
    return RunSql(st, st->daeSql);
}

STANDIN_API SQLPutData(SQLHSTMT h, SQLPOINTER data, SQLLEN len) {
    auto *st = static_cast<Stmt *>(h);
    if (st->daeIndex == 0 || st->daeIndex > st->pendingDae.size())
        return SQL_ERROR;
    // SQLParamData has already moved the index on, so the parameter it asked for is one behind.
    // Repeated calls append, which lets a value arrive in pieces.
    BoundParam &p = st->params[st->pendingDae[st->daeIndex - 1]];
    if (len == SQL_NULL_DATA)
        p.putDataNull = true;
    else if (len == SQL_NTS)
        p.putData += static_cast<const char *>(data);
    else if (len > 0)
        p.putData.append(static_cast<const char *>(data), static_cast<size_t>(len));
    return SQL_SUCCESS;
}

STANDIN_API SQLBindParameter(SQLHSTMT h, SQLUSMALLINT n, SQLSMALLINT, SQLSMALLINT cType, SQLSMALLINT sqlType,
                             SQLULEN, SQLSMALLINT, SQLPOINTER value, SQLLEN bufLen, SQLLEN *ind) {
    auto *st = static_cast<Stmt *>(h);
    // Binding the same number again overwrites the earlier binding. The SQL type is kept, but
    // values are read by the C type alone.
    BoundParam &p = st->params[n];
    p.cType = cType;
    p.sqlType = sqlType;
    p.value = value;
    p.bufferLength = bufLen;
    p.indicator = ind;
    return SQL_SUCCESS;
}

// The parameter markers of a text: "?" outside literals, quoted names and comments.
SQLSMALLINT CountMarkers(const std::string &sql) {
    // Capped at the largest SQLSMALLINT, since a count such as 40000 would otherwise turn negative
    // in the conversion.
    return static_cast<SQLSMALLINT>(std::min<size_t>(standin::MarkerOffsets(sql).size(), 32767));
}

STANDIN_API SQLNumParams(SQLHSTMT h, SQLSMALLINT *count) {
    auto *st = static_cast<Stmt *>(h);
    // Counted from the prepared text, so a text given to SQLExecDirect has no part in the answer.
    if (count != nullptr)
        *count = CountMarkers(st->prepared);
    return SQL_SUCCESS;
}

STANDIN_API SQLNumResultCols(SQLHSTMT h, SQLSMALLINT *count) {
    auto *st = static_cast<Stmt *>(h);
    // Lets a script make the statement itself succeed and the next question about its result fail,
    // as when a link breaks between the two. The flag lasts until RunSql sets it again.
    if (st->failColumnCount) {
        st->diags = {{"08S01", 0, "Communication link failure", {}}};
        return SQL_ERROR;
    }
    if (count != nullptr)
        *count = static_cast<SQLSMALLINT>(static_cast<Stmt *>(h)->columns.size());
    return SQL_SUCCESS;
}

STANDIN_API SQLRowCount(SQLHSTMT h, SQLLEN *count) {
    if (count != nullptr)
        *count = static_cast<Stmt *>(h)->rowCount;
    return SQL_SUCCESS;
}

STANDIN_API SQLDescribeCol(SQLHSTMT h, SQLUSMALLINT col, SQLCHAR *name, SQLSMALLINT nameMax,
                           SQLSMALLINT *nameLen, SQLSMALLINT *type, SQLULEN *size, SQLSMALLINT *digits,
                           SQLSMALLINT *nullable) {
    auto *st = static_cast<Stmt *>(h);
    if (col < 1 || col > st->columns.size()) {
        st->diags = {{"07009", 0, "Invalid descriptor index", {}}};
        return SQL_ERROR;
    }
    const Column &c = st->columns[col - 1];
    SQLLEN len = 0;
    CopyText(c.name, name, nameMax, &len);
    if (nameLen)
        *nameLen = static_cast<SQLSMALLINT>(len);
    // A type the script gives outright wins; 0 means none was given, and the type then follows
    // from the column's kind.
    if (type)
        *type = c.sqlType != 0 ? c.sqlType : SqlTypeOf(c.kind);
    if (size)
        *size = c.size;
    if (digits)
        *digits =
            static_cast<SQLSMALLINT>(c.digits >= 0 ? c.digits : (c.kind == 'N' && c.sqlType == 0 ? 2 : 0));
    if (nullable)
        *nullable = SQL_NULLABLE;
    return SQL_SUCCESS;
}

STANDIN_API SQLColAttribute(SQLHSTMT h, SQLUSMALLINT col, SQLUSMALLINT field, SQLPOINTER text,
                            SQLSMALLINT textMax, SQLSMALLINT *textLen, SQLLEN *number) {
    auto *st = static_cast<Stmt *>(h);
    if (col < 1 || col > st->columns.size())
        return SQL_ERROR;
    const Column &c = st->columns[col - 1];
    SQLLEN len = 0;
    switch (field) {
    case SQL_DESC_NAME:
    case SQL_DESC_LABEL:
    case SQL_COLUMN_NAME:
        CopyText(c.name, text, textMax, &len);
        if (textLen)
            *textLen = static_cast<SQLSMALLINT>(len);
        return SQL_SUCCESS;
    case SQL_DESC_TYPE:
    case SQL_DESC_CONCISE_TYPE:
        if (number)
            *number = c.sqlType != 0 ? c.sqlType : SqlTypeOf(c.kind);
        return SQL_SUCCESS;
    case SQL_DESC_LENGTH:
    case SQL_DESC_OCTET_LENGTH:
    case SQL_DESC_DISPLAY_SIZE:
    case SQL_COLUMN_LENGTH:
    case SQL_DESC_PRECISION:
        if (number)
            *number = static_cast<SQLLEN>(c.size);
        return SQL_SUCCESS;
    default:
        if (number)
            *number = 0;
        return SQL_SUCCESS;
    }
}

STANDIN_API SQLBindCol(SQLHSTMT h, SQLUSMALLINT col, SQLSMALLINT cType, SQLPOINTER target, SQLLEN bufLen,
                       SQLLEN *ind) {
    auto *st = static_cast<Stmt *>(h);
    // In ODBC a null target unbinds the column, so the entry is removed and SQLFetch has no null
    // buffer to deal with.
    if (target == nullptr) {
        st->cols.erase(col);
        return SQL_SUCCESS;
    }
    st->cols[col] = BoundCol{cType, target, bufLen, ind};
    return SQL_SUCCESS;
}

STANDIN_API SQLFetch(SQLHSTMT h) {
    auto *st = static_cast<Stmt *>(h);
    st->Clear();
    if (st->current + 1 >= static_cast<long>(st->rows.size())) {
        // Parks the cursor behind the last row: a further fetch again gives SQL_NO_DATA, and
        // SQLGetData reports an invalid cursor state. The statement stops being busy only when no
        // other set waits.
        st->current = static_cast<long>(st->rows.size());
        if (st->more.empty())
            st->pending = false;
        return SQL_NO_DATA;
    }
    ++st->current;
    // Column 0 is never asked for, so the first SQLGetData of the new row sees a change of column
    // and starts at offset 0, even for the column read last.
    st->getDataColumn = 0;
    SQLRETURN result = SQL_SUCCESS;
    for (auto &[col, b] : st->cols) {
        if (col < 1 || col > st->columns.size())
            continue;
        SQLRETURN rc = Deliver(st, col, b.cType, b.target, b.bufferLength, b.indicator, 0);
        // The first column that fails ends the fetch with the columns after it unwritten. The
        // cursor already stands on the new row by then.
        if (rc == SQL_ERROR)
            return SQL_ERROR;
        if (rc == SQL_SUCCESS_WITH_INFO)
            result = SQL_SUCCESS_WITH_INFO;
    }
    return result;
}

STANDIN_API SQLFetchScroll(SQLHSTMT h, SQLSMALLINT orientation, SQLLEN) {
    if (orientation != SQL_FETCH_NEXT)
        return SQL_ERROR;
    return SQLFetch(h);
}

STANDIN_API SQLGetData(SQLHSTMT h, SQLUSMALLINT col, SQLSMALLINT cType, SQLPOINTER out, SQLLEN bufLen,
                       SQLLEN *ind) {
    auto *st = static_cast<Stmt *>(h);
    st->Clear();
    if (st->current < 0 || st->current >= static_cast<long>(st->rows.size())) {
        st->diags = {{"24000", 0, "Invalid cursor state", {}}};
        return SQL_ERROR;
    }
    if (col < 1 || col > st->columns.size()) {
        st->diags = {{"07009", 0, "Invalid descriptor index", {}}};
        return SQL_ERROR;
    }
    // Going to another column starts it from the beginning, so columns can be read in any order
    // and one read before can be read again after a visit elsewhere.
    if (st->getDataColumn != col) {
        st->getDataColumn = col;
        st->getDataOffset = 0;
    }
    const Value &v = st->rows[static_cast<size_t>(st->current)][col - 1];
    // Only texts and bytes are handed out in pieces. A number or timestamp is delivered whole at
    // each call, so asking twice gives the same value twice.
    bool piecewise = cType == SQL_C_CHAR || cType == SQL_C_BINARY || cType == SQL_C_DEFAULT;
    if (piecewise && v && st->getDataOffset > 0 && st->getDataOffset >= v->size())
        return SQL_NO_DATA;
    SQLRETURN rc = Deliver(st, col, cType, out, bufLen, ind, st->getDataOffset);
    // A driver that cannot tell the length left answers SQL_NO_TOTAL for each piece but the last.
    if (piecewise && v && rc == SQL_SUCCESS_WITH_INFO && ind != nullptr && col <= st->noTotal.size() &&
        st->noTotal[col - 1])
        *ind = SQL_NO_TOTAL;
    if (piecewise && v) {
        // What this call could hold: the whole buffer for bytes, one less for text because of the
        // NUL. "hello" read as text into 4 bytes moves the offset from 0 to 3, the next call to 5,
        // and the one after that returns SQL_NO_DATA.
        size_t room = cType == SQL_C_BINARY ? static_cast<size_t>(std::max<SQLLEN>(bufLen, 0))
                                            : static_cast<size_t>(std::max<SQLLEN>(bufLen - 1, 0));
        st->getDataOffset += std::min(room, v->size() - std::min(v->size(), st->getDataOffset));
        if (v->empty())
            st->getDataOffset = 1; // the next call on this column reports the end
    }
    return rc;
}

STANDIN_API SQLMoreResults(SQLHSTMT h) {
    auto *st = static_cast<Stmt *>(h);
    st->Clear();
    st->dbc->log.Line("MORERESULTS");
    // With no set left, the last one is closed too, so the statement no longer has columns and the
    // connection is free for others.
    if (st->more.empty()) {
        st->CloseResults();
        return SQL_NO_DATA;
    }
    Result next = std::move(st->more.front());
    st->more.erase(st->more.begin());
    st->Take(std::move(next));
    // Worked out again for the set just taken: without columns and with none behind it, there is
    // nothing left to read.
    st->pending = !st->columns.empty() || !st->more.empty();
    return SQL_SUCCESS;
}

STANDIN_API SQLCloseCursor(SQLHSTMT h) {
    auto *st = static_cast<Stmt *>(h);
    // Keeps the columns, so SQLNumResultCols and SQLDescribeCol still answer after the cursor is
    // closed; SQL_CLOSE in SQLFreeStmt drops them as well.
    st->rows.clear();
    st->more.clear();
    st->current = -1;
    st->pending = false;
    return SQL_SUCCESS;
}

STANDIN_API SQLFreeStmt(SQLHSTMT h, SQLUSMALLINT option) {
    auto *st = static_cast<Stmt *>(h);
    // The three options are independent: closing keeps both kinds of binding, so the statement can
    // be run again without binding anew.
    switch (option) {
    case SQL_CLOSE:
        st->CloseResults();
        break;
    case SQL_UNBIND:
        st->cols.clear();
        break;
    case SQL_RESET_PARAMS:
        st->params.clear();
        break;
    default:
        break;
    }
    return SQL_SUCCESS;
}

STANDIN_API SQLCancel(SQLHSTMT h) {
    auto *st = static_cast<Stmt *>(h);
    st->dbc->log.Line("CANCEL");
    // A refused cancel leaves the delay running; it sets no diagnostic, which the executing thread owns.
    if (st->refusedCancels.fetch_sub(1) > 0) {
        st->dbc->log.Line("CANCEL REFUSED");
        return SQL_ERROR;
    }
    {
        std::lock_guard<std::mutex> guard(st->waitMutex);
        // Set under the mutex the delay waits on. Otherwise the flag and the notification could
        // fall between its check of the flag and its going to sleep, and the delay would run to
        // its end.
        st->cancelled = true;
    }
    st->waitCv.notify_all();
    return SQL_SUCCESS;
}

// Joins the names with dots for the log. A dot is added only once something stands before it, so
// absent leading names leave no trace: null, dbo, t gives "dbo.t", while dbo, null, t gives
// "dbo..t".
static std::string Names(std::initializer_list<std::pair<SQLCHAR *, SQLSMALLINT>> parts) {
    std::string out;
    for (const auto &[p, n] : parts) {
        if (!out.empty())
            out += '.';
        out += p == nullptr ? std::string() : Text(p, n);
    }
    return out;
}

STANDIN_API SQLTables(SQLHSTMT h, SQLCHAR *c, SQLSMALLINT cl, SQLCHAR *s, SQLSMALLINT sl, SQLCHAR *t,
                      SQLSMALLINT tl, SQLCHAR *ty, SQLSMALLINT tyl) {
    return Catalog(static_cast<Stmt *>(h), "SQLTables", Names({{c, cl}, {s, sl}, {t, tl}, {ty, tyl}}));
}

STANDIN_API SQLColumns(SQLHSTMT h, SQLCHAR *c, SQLSMALLINT cl, SQLCHAR *s, SQLSMALLINT sl, SQLCHAR *t,
                       SQLSMALLINT tl, SQLCHAR *col, SQLSMALLINT coll) {
    return Catalog(static_cast<Stmt *>(h), "SQLColumns", Names({{c, cl}, {s, sl}, {t, tl}, {col, coll}}));
}

STANDIN_API SQLStatistics(SQLHSTMT h, SQLCHAR *c, SQLSMALLINT cl, SQLCHAR *s, SQLSMALLINT sl, SQLCHAR *t,
                          SQLSMALLINT tl, SQLUSMALLINT, SQLUSMALLINT) {
    // The two options on uniqueness and accuracy are not passed on, so neither the log nor the
    // rule can tell calls apart by them.
    return Catalog(static_cast<Stmt *>(h), "SQLStatistics", Names({{c, cl}, {s, sl}, {t, tl}}));
}

STANDIN_API SQLPrimaryKeys(SQLHSTMT h, SQLCHAR *c, SQLSMALLINT cl, SQLCHAR *s, SQLSMALLINT sl, SQLCHAR *t,
                           SQLSMALLINT tl) {
    return Catalog(static_cast<Stmt *>(h), "SQLPrimaryKeys", Names({{c, cl}, {s, sl}, {t, tl}}));
}

STANDIN_API SQLProcedureColumns(SQLHSTMT h, SQLCHAR *c, SQLSMALLINT cl, SQLCHAR *s, SQLSMALLINT sl,
                                SQLCHAR *p, SQLSMALLINT pl, SQLCHAR *col, SQLSMALLINT coll) {
    return Catalog(static_cast<Stmt *>(h), "SQLProcedureColumns",
                   Names({{c, cl}, {s, sl}, {p, pl}, {col, coll}}));
}
