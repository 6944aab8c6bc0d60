// A scripted ODBC driver for tests: the unixODBC driver manager loads it by file name, it writes every SQL
// text and bound value it receives to a log and answers from a script (see README.md beside this file).

#include <sql.h>
#include <sqlext.h>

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

#define STANDIN_API extern "C" __attribute__((visibility("default"))) SQLRETURN SQL_API

namespace {

struct Diag {
    std::string state;
    SQLINTEGER native = 0;
    std::string message;
};

struct Column {
    std::string name;
    char kind = 'C';
    SQLULEN size = 0;
    SQLSMALLINT sqlType = 0; // described type when the script names one ("NAME:=-9:30"), else by kind
};

using Value = std::optional<std::string>;

struct Rule {
    std::string match; // upper-cased; "connect", "catalog <fn>" or a text to find in the SQL
    int times = -1;    // -1: unlimited
    std::vector<Column> columns;
    std::vector<std::vector<Value>> rows;
    SQLLEN rowCount = 0;
    std::vector<Diag> diags;
    std::string result; // "", "error", "info", "nodata", "success"
    int delayMs = 0;
};

std::string Upper(std::string s) {
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Splits a row line on "|" outside single quotes; 'text' is a value (with '' for a quote), NULL is null,
// anything else is taken as written.
std::vector<Value> ParseRow(const std::string &line) {
    std::vector<Value> values;
    size_t i = 0;
    while (i <= line.size()) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        if (i < line.size() && line[i] == '\'') {
            std::string text;
            ++i;
            while (i < line.size()) {
                if (line[i] == '\'' && i + 1 < line.size() && line[i + 1] == '\'') {
                    text += '\'';
                    i += 2;
                } else if (line[i] == '\'') {
                    ++i;
                    break;
                } else {
                    text += line[i++];
                }
            }
            values.emplace_back(text);
            while (i < line.size() && line[i] != '|')
                ++i;
        } else {
            size_t end = line.find('|', i);
            std::string raw = Trim(line.substr(i, end == std::string::npos ? std::string::npos : end - i));
            if (raw == "NULL")
                values.emplace_back(std::nullopt);
            else
                values.emplace_back(raw);
            i = end == std::string::npos ? line.size() : end;
        }
        if (i >= line.size())
            break;
        ++i; // the "|"
    }
    return values;
}

struct Script {
    std::vector<Rule> rules;
    std::map<std::string, std::string> info;

    void Load(const std::string &path) {
        std::ifstream in(path);
        std::string line;
        Rule *rule = nullptr;
        while (std::getline(in, line)) {
            std::string t = Trim(line);
            if (t.empty() || t[0] == '#')
                continue;
            std::string word = t.substr(0, t.find(' '));
            std::string rest = word.size() < t.size() ? Trim(t.substr(word.size())) : "";
            if (word == "info") {
                std::string key = rest.substr(0, rest.find(' '));
                info[key] = key.size() < rest.size() ? Trim(rest.substr(key.size())) : "";
            } else if (word == "on") {
                rules.emplace_back();
                rule = &rules.back();
                rule->match = Upper(rest);
            } else if (rule == nullptr) {
                continue;
            } else if (word == "times") {
                rule->times = std::atoi(rest.c_str());
            } else if (word == "columns") {
                std::istringstream cols(rest);
                std::string column;
                while (cols >> column) {
                    Column c;
                    size_t a = column.find(':');
                    c.name = column.substr(0, a);
                    if (a != std::string::npos && a + 1 < column.size() && column[a + 1] == '=') {
                        c.sqlType = static_cast<SQLSMALLINT>(std::strtol(column.c_str() + a + 2, nullptr, 10));
                        size_t b = column.find(':', a + 2);
                        if (b != std::string::npos)
                            c.size = std::strtoul(column.c_str() + b + 1, nullptr, 10);
                    } else if (a != std::string::npos && a + 1 < column.size()) {
                        c.kind = column[a + 1];
                        size_t b = column.find(':', a + 1);
                        if (b != std::string::npos)
                            c.size = std::strtoul(column.c_str() + b + 1, nullptr, 10);
                    }
                    if (c.size == 0 && c.sqlType == 0)
                        c.size = c.kind == 'C' || c.kind == 'B' ? 255 : (c.kind == 'T' ? 26 : 15);
                    rule->columns.push_back(c);
                }
            } else if (word == "row") {
                rule->rows.push_back(ParseRow(rest));
            } else if (word == "rowcount") {
                rule->rowCount = std::atol(rest.c_str());
            } else if (word == "diag") {
                std::istringstream d(rest);
                Diag diag;
                d >> diag.state >> diag.native;
                std::getline(d, diag.message);
                diag.message = Trim(diag.message);
                rule->diags.push_back(diag);
            } else if (word == "result") {
                rule->result = rest;
            } else if (word == "delay") {
                rule->delayMs = std::atoi(rest.c_str());
            }
        }
    }
};

class Log {
public:
    void Open(const std::string &path) { path_ = path; }
    void Line(const std::string &text) {
        if (path_.empty())
            return;
        std::lock_guard<std::mutex> guard(mutex_);
        FILE *f = std::fopen(path_.c_str(), "a");
        if (f == nullptr)
            return;
        std::fprintf(f, "%s\n", text.c_str());
        std::fclose(f);
    }

private:
    std::string path_;
    std::mutex mutex_;
};

struct Handle {
    std::vector<Diag> diags;
    void Clear() { diags.clear(); }
};

struct Env : Handle {
    SQLINTEGER odbcVersion = SQL_OV_ODBC3;
};

struct Dbc : Handle {
    Env *env = nullptr;
    bool connected = false;
    Script script;
    Log log;
    std::mutex scriptMutex;
    std::map<SQLINTEGER, SQLULEN> attrs;
};

struct BoundParam {
    SQLSMALLINT cType = SQL_C_CHAR;
    SQLSMALLINT sqlType = SQL_VARCHAR;
    SQLPOINTER value = nullptr;
    SQLLEN bufferLength = 0;
    SQLLEN *indicator = nullptr;
    std::string putData; // collected SQLPutData bytes
    bool putDataNull = false;
};

struct BoundCol {
    SQLSMALLINT cType = SQL_C_CHAR;
    SQLPOINTER target = nullptr;
    SQLLEN bufferLength = 0;
    SQLLEN *indicator = nullptr;
};

struct Stmt : Handle {
    Dbc *dbc = nullptr;
    std::string prepared;
    std::map<SQLUSMALLINT, BoundParam> params;
    std::map<SQLUSMALLINT, BoundCol> cols;
    std::vector<Column> columns;
    std::vector<std::vector<Value>> rows;
    SQLLEN rowCount = -1;
    long current = -1; // index of the fetched row
    size_t getDataOffset = 0;
    SQLUSMALLINT getDataColumn = 0;
    SQLULEN paramsetSize = 1;
    SQLULEN *paramsProcessed = nullptr;
    SQLUSMALLINT *paramStatus = nullptr;
    SQLULEN bindOffset = 0;
    SQLULEN paramBindType = SQL_PARAM_BIND_BY_COLUMN;
    // SQLParamData state for data-at-execution parameters
    std::vector<SQLUSMALLINT> pendingDae;
    size_t daeIndex = 0;
    std::string daeSql;
    std::atomic<bool> cancelled{false};
    std::mutex waitMutex;
    std::condition_variable waitCv;
};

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

std::string Text(SQLCHAR *s, SQLINTEGER len) {
    if (s == nullptr)
        return "";
    if (len == SQL_NTS)
        return std::string(reinterpret_cast<char *>(s));
    return std::string(reinterpret_cast<char *>(s), static_cast<size_t>(len));
}

// Parses "key=value;key={va;lue}" into upper-cased keys.
std::map<std::string, std::string> ParseConnStr(const std::string &s) {
    std::map<std::string, std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        size_t eq = s.find('=', i);
        if (eq == std::string::npos)
            break;
        std::string key = Upper(Trim(s.substr(i, eq - i)));
        std::string value;
        size_t j = eq + 1;
        if (j < s.size() && s[j] == '{') {
            ++j;
            while (j < s.size()) {
                if (s[j] == '}' && j + 1 < s.size() && s[j + 1] == '}') {
                    value += '}';
                    j += 2;
                } else if (s[j] == '}') {
                    ++j;
                    break;
                } else {
                    value += s[j++];
                }
            }
            size_t semi = s.find(';', j);
            i = semi == std::string::npos ? s.size() : semi + 1;
        } else {
            size_t semi = s.find(';', j);
            value = s.substr(j, semi == std::string::npos ? std::string::npos : semi - j);
            i = semi == std::string::npos ? s.size() : semi + 1;
        }
        out[key] = value;
    }
    return out;
}

std::string MaskPassword(const std::string &s) {
    std::string out;
    for (const auto &[key, value] : ParseConnStr(s)) {
        if (!out.empty())
            out += ';';
        std::string shown = value;
        if (shown.find_first_of(";{}") != std::string::npos) {
            // written back in braces, so a test sees which text was one value
            shown = "{";
            for (char c : value)
                shown += c == '}' ? std::string("}}") : std::string(1, c);
            shown += "}";
        }
        out += key + "=" + (key == "PWD" || key == "PASSWORD" ? std::string("***") : shown);
    }
    return out;
}

// Finds the rule for a subject and spends one of its uses.
const Rule *Match(Dbc *dbc, const std::string &subject) {
    std::lock_guard<std::mutex> guard(dbc->scriptMutex);
    std::string up = Upper(subject);
    for (Rule &r : dbc->script.rules) {
        if (r.times == 0)
            continue;
        bool hit;
        if (r.match == "CONNECT" || r.match.rfind("CATALOG ", 0) == 0)
            hit = up == r.match;
        else
            hit = r.match == "*" || up.find(r.match) != std::string::npos;
        if (hit) {
            if (r.times > 0)
                --r.times;
            return &r;
        }
    }
    return nullptr;
}

SQLRETURN Answer(Handle *h, const Rule *rule) {
    if (rule == nullptr)
        return SQL_SUCCESS;
    h->diags = rule->diags;
    if (rule->result == "success")
        return SQL_SUCCESS;
    if (rule->result == "info")
        return SQL_SUCCESS_WITH_INFO;
    if (rule->result == "nodata")
        return SQL_NO_DATA;
    if (rule->result == "error" || !rule->diags.empty())
        return SQL_ERROR;
    return SQL_SUCCESS;
}

std::string Hex(const unsigned char *p, size_t n) {
    static const char *digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::string FormatParam(Stmt *st, const BoundParam &p, SQLULEN row) {
    if (p.value == nullptr && p.putData.empty() && !p.putDataNull)
        return "UNBOUND";
    SQLLEN *indp = p.indicator;
    size_t elem = 0;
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
    size_t stride = st->paramBindType == SQL_PARAM_BIND_BY_COLUMN ? elem : st->paramBindType;
    size_t indStride = st->paramBindType == SQL_PARAM_BIND_BY_COLUMN ? sizeof(SQLLEN) : st->paramBindType;
    const unsigned char *base = static_cast<const unsigned char *>(p.value);
    if (base != nullptr)
        base += st->bindOffset + row * stride;
    SQLLEN ind = SQL_NTS;
    if (indp != nullptr)
        ind = *reinterpret_cast<SQLLEN *>(reinterpret_cast<unsigned char *>(indp) + st->bindOffset +
                                          row * indStride);
    if (ind == SQL_NULL_DATA || p.putDataNull)
        return "NULL";
    if (ind == SQL_DATA_AT_EXEC || ind <= SQL_LEN_DATA_AT_EXEC_OFFSET) {
        if (p.cType == SQL_C_BINARY)
            return "x'" + Hex(reinterpret_cast<const unsigned char *>(p.putData.data()), p.putData.size()) +
                   "'";
        return "'" + p.putData + "'";
    }
    char buf[64];
    switch (p.cType) {
    case SQL_C_LONG:
    case SQL_C_SLONG: {
        SQLINTEGER v;
        std::memcpy(&v, base, sizeof v);
        return std::to_string(v);
    }
    case SQL_C_SHORT:
    case SQL_C_SSHORT: {
        SQLSMALLINT v;
        std::memcpy(&v, base, sizeof v);
        return std::to_string(v);
    }
    case SQL_C_SBIGINT: {
        SQLBIGINT v;
        std::memcpy(&v, base, sizeof v);
        return std::to_string(v);
    }
    case SQL_C_DOUBLE: {
        double v;
        std::memcpy(&v, base, sizeof v);
        std::snprintf(buf, sizeof buf, "%.17g", v);
        return buf;
    }
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP: {
        SQL_TIMESTAMP_STRUCT ts;
        std::memcpy(&ts, base, sizeof ts);
        std::snprintf(buf, sizeof buf, "ts'%04d-%02u-%02u %02u:%02u:%02u.%09u'", ts.year, ts.month, ts.day,
                      ts.hour, ts.minute, ts.second, static_cast<unsigned>(ts.fraction));
        return buf;
    }
    case SQL_C_BINARY:
        return "x'" + Hex(base, ind >= 0 ? static_cast<size_t>(ind) : 0) + "'";
    default: {
        const char *s = reinterpret_cast<const char *>(base);
        // An input text ended by its NUL may come with no buffer length at all.
        size_t n = ind >= 0             ? static_cast<size_t>(ind)
                   : p.bufferLength > 0 ? strnlen(s, static_cast<size_t>(p.bufferLength))
                                        : std::strlen(s);
        return "'" + std::string(s, n) + "'";
    }
    }
}

void LogParams(Stmt *st) {
    for (SQLULEN row = 0; row < st->paramsetSize; ++row)
        for (const auto &[n, p] : st->params)
            st->dbc->log.Line("PARAM " + std::to_string(row + 1) + " " + std::to_string(n) + " " +
                              FormatParam(st, p, row));
}

// Waits for a rule's delay; SQLCancel from another thread ends it early.
bool Delay(Stmt *st, int ms) {
    std::unique_lock<std::mutex> lock(st->waitMutex);
    return !st->waitCv.wait_for(lock, std::chrono::milliseconds(ms), [st] { return st->cancelled.load(); });
}

SQLRETURN RunSql(Stmt *st, const std::string &sql) {
    st->Clear();
    st->columns.clear();
    st->rows.clear();
    st->current = -1;
    st->rowCount = 0;
    st->getDataColumn = 0;
    st->cancelled = false;
    LogParams(st);
    const Rule *rule = Match(st->dbc, sql);
    if (rule != nullptr && rule->delayMs > 0 && !Delay(st, rule->delayMs)) {
        st->diags = {{"HY008", 0, "Operation canceled"}};
        return SQL_ERROR;
    }
    SQLRETURN rc = Answer(st, rule);
    if (rule != nullptr && SQL_SUCCEEDED(rc)) {
        st->columns = rule->columns;
        st->rows = rule->rows;
        st->rowCount = rule->columns.empty() ? rule->rowCount : static_cast<SQLLEN>(rule->rows.size());
    }
    if (st->paramsProcessed != nullptr)
        *st->paramsProcessed = st->paramsetSize;
    if (st->paramStatus != nullptr)
        for (SQLULEN i = 0; i < st->paramsetSize; ++i)
            st->paramStatus[i] = SQL_SUCCEEDED(rc) ? SQL_PARAM_SUCCESS : SQL_PARAM_ERROR;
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

SQLRETURN Execute(Stmt *st, const std::string &sql) {
    st->pendingDae = DataAtExecParams(st);
    if (!st->pendingDae.empty()) {
        st->daeIndex = 0;
        st->daeSql = sql;
        return SQL_NEED_DATA;
    }
    return RunSql(st, sql);
}

SQLRETURN Catalog(Stmt *st, const char *fn, const std::string &names) {
    st->dbc->log.Line(std::string("CATALOG ") + fn + " " + names);
    st->Clear();
    st->columns.clear();
    st->rows.clear();
    st->current = -1;
    const Rule *rule = Match(st->dbc, std::string("catalog ") + fn);
    SQLRETURN rc = Answer(st, rule);
    if (rule != nullptr && SQL_SUCCEEDED(rc)) {
        st->columns = rule->columns;
        st->rows = rule->rows;
    }
    st->rowCount = static_cast<SQLLEN>(st->rows.size());
    return rc;
}

SQLRETURN CopyText(const std::string &s, SQLPOINTER out, SQLLEN bufLen, SQLLEN *ind, size_t offset = 0) {
    size_t avail = offset < s.size() ? s.size() - offset : 0;
    if (ind != nullptr)
        *ind = static_cast<SQLLEN>(avail);
    if (out == nullptr || bufLen <= 0)
        return avail > 0 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    size_t n = std::min(avail, static_cast<size_t>(bufLen - 1));
    std::memcpy(out, s.data() + offset, n);
    static_cast<char *>(out)[n] = '\0';
    return n < avail ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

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
    const Value &v = st->rows[static_cast<size_t>(st->current)][col - 1];
    if (!v) {
        if (ind == nullptr) {
            st->diags = {{"22002", 0, "Indicator variable required but not supplied"}};
            return SQL_ERROR;
        }
        *ind = SQL_NULL_DATA;
        return SQL_SUCCESS;
    }
    const std::string &s = *v;
    switch (cType) {
    case SQL_C_LONG:
    case SQL_C_SLONG: {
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
            st->diags = {{"22018", 0, "Invalid character value for cast"}};
            return SQL_ERROR;
        }
        std::memcpy(out, &ts, sizeof ts);
        if (ind)
            *ind = sizeof ts;
        return SQL_SUCCESS;
    }
    case SQL_C_BINARY: {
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
            st->diags = {{"01004", 0, "String data, right truncated"}};
        return rc;
    }
    }
}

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
    case SQL_HANDLE_STMT:
        delete static_cast<Stmt *>(h);
        return SQL_SUCCESS;
    default:
        return SQL_INVALID_HANDLE;
    }
}

STANDIN_API SQLSetEnvAttr(SQLHENV env, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER) {
    if (attr == SQL_ATTR_ODBC_VERSION)
        static_cast<Env *>(env)->odbcVersion = static_cast<SQLINTEGER>(reinterpret_cast<SQLLEN>(value));
    return SQL_SUCCESS;
}

STANDIN_API SQLGetEnvAttr(SQLHENV env, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER, SQLINTEGER *) {
    if (attr == SQL_ATTR_ODBC_VERSION && value != nullptr)
        *static_cast<SQLINTEGER *>(value) = static_cast<Env *>(env)->odbcVersion;
    return SQL_SUCCESS;
}

static SQLRETURN ConnectWith(Dbc *dbc, const std::string &connStr) {
    dbc->Clear();
    auto attrs = ParseConnStr(connStr);
    std::string script = attrs.count("SCRIPT") ? attrs["SCRIPT"] : "";
    std::string log = attrs.count("LOG") ? attrs["LOG"] : "";
    if (script.empty() && std::getenv("VANDREL_STANDIN_SCRIPT"))
        script = std::getenv("VANDREL_STANDIN_SCRIPT");
    if (log.empty() && std::getenv("VANDREL_STANDIN_LOG"))
        log = std::getenv("VANDREL_STANDIN_LOG");
    dbc->script = Script();
    if (!script.empty())
        dbc->script.Load(script);
    dbc->log.Open(log);
    dbc->log.Line("CONNECT " + MaskPassword(connStr));
    SQLRETURN rc = Answer(dbc, Match(dbc, "connect"));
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
        CopyText(connStr, out, outMax, &len);
        if (outLen != nullptr)
            *outLen = static_cast<SQLSMALLINT>(len);
    }
    return rc;
}

STANDIN_API SQLConnect(SQLHDBC h, SQLCHAR *dsn, SQLSMALLINT dsnLen, SQLCHAR *uid, SQLSMALLINT uidLen,
                       SQLCHAR *pwd, SQLSMALLINT pwdLen) {
    return ConnectWith(static_cast<Dbc *>(h), "DSN=" + Text(dsn, dsnLen) + ";UID=" + Text(uid, uidLen) +
                                                  ";PWD=" + Text(pwd, pwdLen));
}

STANDIN_API SQLDisconnect(SQLHDBC h) {
    auto *dbc = static_cast<Dbc *>(h);
    dbc->log.Line("DISCONNECT");
    dbc->connected = false;
    return SQL_SUCCESS;
}

STANDIN_API SQLSetConnectAttr(SQLHDBC h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER len) {
    auto *dbc = static_cast<Dbc *>(h);
    // Only these attributes carry text; the driver manager replays the others with lengths of its own.
    bool text =
        attr == SQL_ATTR_CURRENT_CATALOG || attr == SQL_ATTR_TRACEFILE || attr == SQL_ATTR_TRANSLATE_LIB;
    if (!text) {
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
    case SQL_DATA_SOURCE_READ_ONLY:
        return text("DATA_SOURCE_READ_ONLY", "N");
    case SQL_GETDATA_EXTENSIONS:
        return number(SQL_GD_ANY_COLUMN | SQL_GD_ANY_ORDER);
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
    if (type == SQL_HANDLE_DBC)
        static_cast<Dbc *>(h)->log.Line(completion == SQL_COMMIT ? "COMMIT" : "ROLLBACK");
    return SQL_SUCCESS;
}

STANDIN_API SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec, SQLCHAR *state, SQLINTEGER *native,
                          SQLCHAR *msg, SQLSMALLINT msgMax, SQLSMALLINT *msgLen) {
    Handle *handle = AsHandle(type, h);
    if (handle == nullptr)
        return SQL_INVALID_HANDLE;
    if (rec < 1 || static_cast<size_t>(rec) > handle->diags.size())
        return SQL_NO_DATA;
    const Diag &d = handle->diags[static_cast<size_t>(rec - 1)];
    if (state != nullptr) {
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
    default:
        if (value != nullptr && bufLen == SQL_IS_INTEGER)
            *static_cast<SQLINTEGER *>(value) = 0;
        return SQL_SUCCESS;
    }
}

STANDIN_API SQLSetStmtAttr(SQLHSTMT h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER) {
    auto *st = static_cast<Stmt *>(h);
    switch (attr) {
    case SQL_ATTR_PARAMSET_SIZE:
        st->paramsetSize = std::max<SQLULEN>(1, reinterpret_cast<SQLULEN>(value));
        break;
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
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
    st->dbc->log.Line("STMTATTR " + std::to_string(attr) + " " +
                      std::to_string(reinterpret_cast<SQLULEN>(value)));
    return SQL_SUCCESS;
}

STANDIN_API SQLGetStmtAttr(SQLHSTMT, SQLINTEGER, SQLPOINTER value, SQLINTEGER, SQLINTEGER *len) {
    if (value != nullptr)
        *static_cast<SQLULEN *>(value) = 0;
    if (len != nullptr)
        *len = sizeof(SQLULEN);
    return SQL_SUCCESS;
}

STANDIN_API SQLExecDirect(SQLHSTMT h, SQLCHAR *sql, SQLINTEGER len) {
    auto *st = static_cast<Stmt *>(h);
    std::string text = Text(sql, len);
    st->dbc->log.Line("EXEC " + text);
    return Execute(st, text);
}

STANDIN_API SQLPrepare(SQLHSTMT h, SQLCHAR *sql, SQLINTEGER len) {
    auto *st = static_cast<Stmt *>(h);
    st->Clear();
    st->prepared = Text(sql, len);
    st->dbc->log.Line("PREPARE " + st->prepared);
    return SQL_SUCCESS;
}

STANDIN_API SQLExecute(SQLHSTMT h) {
    auto *st = static_cast<Stmt *>(h);
    st->dbc->log.Line("EXECUTE");
    return Execute(st, st->prepared);
}

STANDIN_API SQLParamData(SQLHSTMT h, SQLPOINTER *value) {
    auto *st = static_cast<Stmt *>(h);
    if (st->daeIndex < st->pendingDae.size()) {
        SQLUSMALLINT n = st->pendingDae[st->daeIndex++];
        BoundParam &p = st->params[n];
        st->dbc->log.Line("NEEDDATA " + std::to_string(n) + " " + std::to_string(*p.indicator));
        if (value != nullptr)
            *value = p.value;
        return SQL_NEED_DATA;
    }
    st->pendingDae.clear();
    return RunSql(st, st->daeSql);
}

STANDIN_API SQLPutData(SQLHSTMT h, SQLPOINTER data, SQLLEN len) {
    auto *st = static_cast<Stmt *>(h);
    if (st->daeIndex == 0 || st->daeIndex > st->pendingDae.size())
        return SQL_ERROR;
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
    BoundParam &p = st->params[n];
    p.cType = cType;
    p.sqlType = sqlType;
    p.value = value;
    p.bufferLength = bufLen;
    p.indicator = ind;
    return SQL_SUCCESS;
}

STANDIN_API SQLNumParams(SQLHSTMT h, SQLSMALLINT *count) {
    auto *st = static_cast<Stmt *>(h);
    if (count != nullptr)
        *count = static_cast<SQLSMALLINT>(std::count(st->prepared.begin(), st->prepared.end(), '?'));
    return SQL_SUCCESS;
}

STANDIN_API SQLNumResultCols(SQLHSTMT h, SQLSMALLINT *count) {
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
        st->diags = {{"07009", 0, "Invalid descriptor index"}};
        return SQL_ERROR;
    }
    const Column &c = st->columns[col - 1];
    SQLLEN len = 0;
    CopyText(c.name, name, nameMax, &len);
    if (nameLen)
        *nameLen = static_cast<SQLSMALLINT>(len);
    if (type)
        *type = c.sqlType != 0 ? c.sqlType : SqlTypeOf(c.kind);
    if (size)
        *size = c.size;
    if (digits)
        *digits = c.kind == 'N' ? 2 : 0;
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
            *number = SqlTypeOf(c.kind);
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
        st->current = static_cast<long>(st->rows.size());
        return SQL_NO_DATA;
    }
    ++st->current;
    st->getDataColumn = 0;
    SQLRETURN result = SQL_SUCCESS;
    for (auto &[col, b] : st->cols) {
        if (col < 1 || col > st->columns.size())
            continue;
        SQLRETURN rc = Deliver(st, col, b.cType, b.target, b.bufferLength, b.indicator, 0);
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
        st->diags = {{"24000", 0, "Invalid cursor state"}};
        return SQL_ERROR;
    }
    if (col < 1 || col > st->columns.size()) {
        st->diags = {{"07009", 0, "Invalid descriptor index"}};
        return SQL_ERROR;
    }
    if (st->getDataColumn != col) {
        st->getDataColumn = col;
        st->getDataOffset = 0;
    }
    const Value &v = st->rows[static_cast<size_t>(st->current)][col - 1];
    bool piecewise = cType == SQL_C_CHAR || cType == SQL_C_BINARY || cType == SQL_C_DEFAULT;
    if (piecewise && v && st->getDataOffset > 0 && st->getDataOffset >= v->size())
        return SQL_NO_DATA;
    SQLRETURN rc = Deliver(st, col, cType, out, bufLen, ind, st->getDataOffset);
    if (piecewise && v) {
        size_t room = cType == SQL_C_BINARY ? static_cast<size_t>(std::max<SQLLEN>(bufLen, 0))
                                            : static_cast<size_t>(std::max<SQLLEN>(bufLen - 1, 0));
        st->getDataOffset += std::min(room, v->size() - std::min(v->size(), st->getDataOffset));
        if (v->empty())
            st->getDataOffset = 1; // the next call on this column reports the end
    }
    return rc;
}

STANDIN_API SQLMoreResults(SQLHSTMT) {
    return SQL_NO_DATA;
}

STANDIN_API SQLCloseCursor(SQLHSTMT h) {
    auto *st = static_cast<Stmt *>(h);
    st->rows.clear();
    st->current = -1;
    return SQL_SUCCESS;
}

STANDIN_API SQLFreeStmt(SQLHSTMT h, SQLUSMALLINT option) {
    auto *st = static_cast<Stmt *>(h);
    switch (option) {
    case SQL_CLOSE:
        st->rows.clear();
        st->columns.clear();
        st->current = -1;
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
    {
        std::lock_guard<std::mutex> guard(st->waitMutex);
        st->cancelled = true;
    }
    st->waitCv.notify_all();
    return SQL_SUCCESS;
}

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
