#pragma once

// The script reader and the log writer that the stand-in libraries of the tests share (the ODBC driver in
// tests/standins/odbc, the OCI library in tests/standins/oci): rules matched against each SQL text, their
// result sets and answers, and the one-line-per-event log. See tests/standins/odbc/README.md.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../../support/ifxcatalogtexts.h"
#include "catalogue.h"
#include "normalised.h"
#include "rowstore.h"
#include "scriptlock.h"

namespace standin {

namespace ifx = vandrel::test::ifx;

struct Diag {
    std::string state;
    int32_t native = 0;
    std::string message;
    std::map<int16_t, std::string> fields; // scripted fields: an integer, or a text in quotes
};

struct Column {
    std::string name;
    char kind = 'C';
    uint64_t size = 0;
    int16_t sqlType = 0;  // described type when the script names one ("NAME:=-9:30"), else by kind
    int digits = -1;      // decimal digits when the script names them ("VAL:N:12:2"), else by kind
    uint16_t ociType = 0; // OCI data type when the script names one ("NAME:#1:200:2"), else by kind
    int form = 1;         // OCI character-set form ("NAME:#1:200:2": 2, national)
};

// An OCI error record of a rule: the stage it fails ("logon", "prepare", "bind", "execute", "fetch" with the
// row number it fails at, "commit", "lobread"), its code and text.
struct OraRecord {
    std::string stage;
    int row = 0;
    int32_t code = 0;
    std::string text;
};

// An argument of a described procedure: name, OCI data type, mode (0 IN, 1 OUT, 2 IN/OUT).
struct ProcArg {
    std::string name;
    uint16_t type = 1;
    int mode = 0;
};

using Value = std::optional<std::string>;

// A row value as the script writes it: a literal, NULL, a bound parameter (?n) or the connection number.
struct Cell {
    enum Kind { Literal, Null, Param, Conn, Serial } kind = Literal;
    std::string text;
    int param = 0;
};

struct ResultSet {
    std::vector<Column> columns;
    std::vector<std::vector<Cell>> rows;
    int64_t rowCount = 0;
    std::vector<std::string> noTotal; // column names or numbers
    // "series <count> <last>": the rows are made from the row lines as templates, $n taking the numbers
    // after the one written after the matched text in the SQL (0 without one): count at most, none past last.
    bool series = false;
    int64_t seriesCount = 0;
    int64_t seriesLast = 0;
};

// The most rows one series makes: a script asking for more is refused, not answered out of memory.
constexpr int64_t kMaxSeriesCount = 1000000;

// The number written after the matched text in the SQL (spaces skipped), 0 when none follows.
inline int64_t SeriesStart(const std::string &sql, const std::string &upperMatch) {
    std::string up;
    for (char c : sql)
        up += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    size_t at = up.find(upperMatch);
    if (at == std::string::npos)
        return 0;
    at += upperMatch.size();
    while (at < up.size() && up[at] == ' ')
        ++at;
    int64_t n = 0;
    while (at < up.size() && up[at] >= '0' && up[at] <= '9' && n < (int64_t(1) << 50))
        n = n * 10 + (up[at++] - '0');
    return n;
}

// The rows of a set for one execution, as row(cells, serial): the row lines as written (serial 0), or under
// a series the row lines once per number of the series after start, in order.
template <class Row> void ForEachRow(const ResultSet &set, int64_t start, Row row) {
    if (!set.series) {
        for (const auto &cells : set.rows)
            row(cells, int64_t(0));
        return;
    }
    for (int64_t n = start + 1; n <= start + set.seriesCount && n <= set.seriesLast; ++n)
        for (const auto &cells : set.rows)
            row(cells, n);
}

struct StmtAttrRule {
    int32_t attr = 0;
    uint64_t value = 0;
    bool next = false; // value, then one more per use of the rule
};

struct Rule {
    // "on <statement>": the whole text, normalised (blanks folded, case kept), with placeholders;
    // "contains <fragment>": upper-cased, found anywhere in the upper-cased text; "on connect",
    // "on catalog <fn>", "on trans <what>", "on describe <what>": upper-cased subjects matched exactly.
    std::string match;
    bool whole = false;
    bool subject = false; // connect, catalog, trans, describe: not tried on SQL texts
    int times = -1;       // -1: unlimited
    int conn = 0;         // 0: any connection
    std::vector<std::pair<int, std::string>> params; // parameter number and its logged form
    std::vector<ResultSet> sets{1};
    std::vector<Diag> diags;
    std::string result; // "", "error", "info", "nodata", "success"
    int delayMs = 0;
    int refusedCancels = 0; // SQLCancels that fail (SQL_ERROR) while a statement of the rule waits its delay
    bool failColumnCount = false; // SQLNumResultCols fails after the execution (a link lost once it ran)
    std::vector<StmtAttrRule> stmtAttrs;
    long uses = 0; // executions answered so far
    // OCI answers
    int stmtType = -1;                             // OCI_ATTR_STMT_TYPE; -1: from the first word
    std::vector<OraRecord> ora;                    // error records by stage
    std::vector<std::pair<int, std::string>> outs; // OUT values by position, as row cells are written
    std::vector<ProcArg> args;                     // the arguments of a described procedure
};

inline std::string Upper(std::string s) {
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

inline std::string Lower(std::string s) {
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

inline std::string Trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

inline int HexDigit(char c) {
    return rows::HexValue(c);
}

// Reads a quoted text from line[i] (the opening quote) with '' for a quote; i ends after the closing quote.
inline bool ReadQuoted(const std::string &line, size_t &i, std::string &text) {
    ++i;
    while (i < line.size()) {
        if (line[i] == '\'' && i + 1 < line.size() && line[i + 1] == '\'') {
            text += '\'';
            i += 2;
        } else if (line[i] == '\'') {
            ++i;
            return true;
        } else {
            text += line[i++];
        }
    }
    return false;
}

// Reads x'<hex>' from line[i] (the x); i ends after the closing quote.
inline bool ReadHex(const std::string &line, size_t &i, std::string &bytes, std::string &error) {
    size_t close = line.find('\'', i + 2);
    if (close == std::string::npos) {
        error = "unclosed quote";
        return false;
    }
    std::string digits = line.substr(i + 2, close - i - 2);
    if (digits.size() % 2 != 0) {
        error = "bad hex";
        return false;
    }
    for (size_t k = 0; k < digits.size(); k += 2) {
        int hi = HexDigit(digits[k]), lo = HexDigit(digits[k + 1]);
        if (hi < 0 || lo < 0) {
            error = "bad hex";
            return false;
        }
        bytes += static_cast<char>(hi * 16 + lo);
    }
    i = close + 1;
    return true;
}

// A parameter number of the script: 1..32767.
inline bool ParamNumber(const std::string &text, int &n) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    n = std::atoi(text.c_str());
    return n >= 1 && n <= 32767;
}

// An OUT value of the script: a quoted text (with '' for a quote) and nothing after it, a number, or NULL.
inline bool OutValue(const std::string &text) {
    if (text == "NULL")
        return true;
    if (!text.empty() && text[0] == '\'') {
        size_t at = 0;
        std::string quoted;
        return ReadQuoted(text, at, quoted) && at == text.size();
    }
    char *end = nullptr;
    std::strtod(text.c_str(), &end);
    return !text.empty() && std::strchr("0123456789+-.", text[0]) != nullptr &&
           end == text.c_str() + text.size();
}

namespace pattern {

inline bool IdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#' || c == '@';
}

// The end of one value starting at t[i]: a quoted text ('' for a quote; N'..' and X'..' too), a number, NULL,
// a marker (? or :name); npos when none starts there.
inline size_t ValueEnd(const std::string &t, size_t i) {
    const size_t n = t.size();
    if (i >= n)
        return std::string::npos;
    size_t j = i;
    if ((t[j] == 'N' || t[j] == 'n' || t[j] == 'X' || t[j] == 'x') && j + 1 < n && t[j + 1] == '\'')
        ++j;
    if (t[j] == '\'') {
        for (++j; j < n; ++j)
            if (t[j] == '\'') {
                if (j + 1 < n && t[j + 1] == '\'') {
                    ++j;
                    continue;
                }
                return j + 1;
            }
        return std::string::npos;
    }
    if (t[i] == '?')
        return i + 1;
    if (t[i] == ':' && i + 1 < n && IdentChar(t[i + 1])) {
        for (j = i + 1; j < n && IdentChar(t[j]);)
            ++j;
        return j;
    }
    if (n - i >= 4 && (t.compare(i, 4, "NULL") == 0 || t.compare(i, 4, "null") == 0) &&
        (i + 4 == n || !IdentChar(t[i + 4])))
        return i + 4;
    if (t[j] == '-' || t[j] == '+')
        ++j;
    const size_t first = j;
    size_t digits = 0;
    for (; j < n && std::isdigit(static_cast<unsigned char>(t[j])); ++j)
        ++digits;
    if (j < n && t[j] == '.')
        for (++j; j < n && std::isdigit(static_cast<unsigned char>(t[j])); ++j)
            ++digits;
    if (digits == 0 || j == first)
        return std::string::npos;
    if (j < n && (t[j] == 'e' || t[j] == 'E')) {
        size_t k = j + 1;
        if (k < n && (t[k] == '-' || t[k] == '+'))
            ++k;
        if (k < n && std::isdigit(static_cast<unsigned char>(t[k]))) {
            while (k < n && std::isdigit(static_cast<unsigned char>(t[k])))
                ++k;
            j = k;
        }
    }
    return j < n && IdentChar(t[j]) ? std::string::npos : j;
}

// The end of one name part starting at t[i]: letters, digits, _ $ # @, or a name in "", [] or ``.
inline size_t NameEnd(const std::string &t, size_t i) {
    if (i >= t.size())
        return std::string::npos;
    if (t[i] == '"' || t[i] == '[' || t[i] == '`') {
        size_t close = t.find(t[i] == '[' ? ']' : t[i], i + 1);
        return close == std::string::npos ? std::string::npos : close + 1;
    }
    size_t j = i;
    while (j < t.size() && IdentChar(t[j]))
        ++j;
    return j == i ? std::string::npos : j;
}

// The ends a placeholder can take at t[i], longest last.
inline std::vector<size_t> Ends(const std::string &kind, const std::string &t, size_t i) {
    std::vector<size_t> ends;
    if (kind == "{*}") {
        for (size_t e = i; e <= t.size(); ++e)
            ends.push_back(e);
    } else if (kind == "{name}") {
        size_t e = NameEnd(t, i);
        if (e != std::string::npos)
            ends.push_back(e);
    } else if (kind == "{v}") {
        size_t e = ValueEnd(t, i);
        if (e != std::string::npos)
            ends.push_back(e);
    } else { // {list}: values parted by "," with a blank before or after it or none
        size_t e = ValueEnd(t, i);
        while (e != std::string::npos) {
            ends.push_back(e);
            size_t j = e;
            if (j < t.size() && t[j] == ' ')
                ++j;
            if (j >= t.size() || t[j] != ',')
                break;
            ++j;
            if (j < t.size() && t[j] == ' ')
                ++j;
            e = ValueEnd(t, j);
        }
    }
    return ends;
}

inline const char *const kPlaceholders[] = {"{v}", "{list}", "{name}", "{*}"};

// The placeholder that starts at p[i], or an empty text.
inline std::string PlaceholderAt(const std::string &p, size_t i) {
    if (p[i] != '{')
        return {};
    for (const char *k : kPlaceholders)
        if (p.compare(i, std::strlen(k), k) == 0)
            return k;
    return {};
}

inline bool MatchFrom(const std::string &p, size_t pi, const std::string &t, size_t ti,
                      std::vector<std::string> &taken) {
    while (pi < p.size()) {
        const std::string kind = PlaceholderAt(p, pi);
        if (kind.empty()) {
            if (ti >= t.size() || p[pi] != t[ti])
                return false;
            ++pi;
            ++ti;
            continue;
        }
        for (size_t e : Ends(kind, t, ti)) {
            taken.push_back(t.substr(ti, e - ti));
            if (MatchFrom(p, pi + kind.size(), t, e, taken))
                return true;
            taken.pop_back();
        }
        return false;
    }
    return ti == t.size();
}

} // namespace pattern

// Whether a normalised text is the whole of a pattern: its characters as written, case kept, with {v} one
// value, {list} values parted by commas, {name} one name and {*} any text; taken gets what each placeholder
// took, in order.
inline bool MatchesWhole(const std::string &pat, const std::string &text,
                         std::vector<std::string> *taken = nullptr) {
    std::vector<std::string> parts;
    bool hit = pattern::MatchFrom(pat, 0, text, 0, parts);
    if (hit && taken != nullptr)
        *taken = std::move(parts);
    return hit;
}

// Splits a row line on "|" outside quotes: 'text' (with '' for a quote), x'<hex>' bytes, NULL, ?<n> the
// value of parameter n, $conn the connection's number, anything else the text as written.
inline bool ParseRow(const std::string &line, std::vector<Cell> &cells, std::string &error) {
    size_t i = 0;
    while (i <= line.size()) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        Cell cell;
        if (i < line.size() && line[i] == '\'') {
            if (!ReadQuoted(line, i, cell.text)) {
                error = "unclosed quote";
                return false;
            }
            while (i < line.size() && line[i] != '|')
                ++i;
        } else if (i + 1 < line.size() && (line[i] == 'x' || line[i] == 'X') && line[i + 1] == '\'') {
            if (!ReadHex(line, i, cell.text, error))
                return false;
            while (i < line.size() && line[i] != '|')
                ++i;
        } else {
            size_t end = line.find('|', i);
            std::string raw = Trim(line.substr(i, end == std::string::npos ? std::string::npos : end - i));
            if (raw == "NULL") {
                cell.kind = Cell::Null;
            } else if (raw == "$conn") {
                cell.kind = Cell::Conn;
            } else if (raw == "$n") {
                cell.kind = Cell::Serial;
            } else if (!raw.empty() && raw[0] == '?') {
                cell.kind = Cell::Param;
                if (!ParamNumber(raw.substr(1), cell.param)) {
                    error = "bad parameter number " + raw;
                    return false;
                }
            } else {
                cell.text = raw;
            }
            i = end == std::string::npos ? line.size() : end;
        }
        cells.push_back(cell);
        if (i >= line.size())
            break;
        ++i; // the "|"
    }
    return true;
}

struct FileStamp {
    std::string path;
    off_t size = -1;
    long long mtimeNs = -1;
    bool operator==(const FileStamp &o) const {
        return path == o.path && size == o.size && mtimeNs == o.mtimeNs;
    }
};

inline FileStamp Stamp(const std::string &path) {
    FileStamp f;
    f.path = path;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        f.size = st.st_size;
        f.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    }
    return f;
}

struct Script {
    std::vector<Rule> rules;
    std::map<std::string, std::string> info;
    bool busy = false;        // one active result set per connection
    bool marsAllowed = false; // ... unless the connection set attribute 1224 to 1
    std::vector<FileStamp> files;
    std::vector<std::string> problems;        // "SCRIPT <line>: <reason>"
    std::map<std::string, uint16_t> charsets; // OCI character-set names and their ids
    std::string clientVersion;                // OCIClientVersion: "major.minor.update.patch.port"
    long lobReadExtra = 0;                    // OCILobRead claims this many bytes more than it wrote
    // OCIDescribeAny's procedures by upper-cased name: each argument's name, OCI data type and I/O mode.
    struct ProcArgument {
        std::string name;
        int type = 0;
        int mode = 0;
    };
    std::map<std::string, std::vector<ProcArgument>> procedures;
    // A statement that no rule answers fails with strictState (an OCI library: the ORA code strictNative)
    // and "no rule answers: <text>", as a DBMS fails a statement it cannot run: the default. "strict on
    // [<state> [<native>]]" names the kind's own state, "strict off" answers such a statement with success
    // and no rows; VANDREL_STANDIN_STRICT=0 in the environment turns it off before the script is read (a
    // way to see a suite run without it), =1 on.
    bool strict = true;
    std::string strictState = "42000";
    int32_t strictNative = 0;
    // "catalogue <KIND> [<limit>]": the DDL sent is followed and refused as that kind would; "declare <DDL>"
    // makes an object the database already holds (once per process); "duplicates <table> <key>[,<key>...]"
    // marks keys whose values repeat, so a unique index on them is refused; "nulls <table>
    // <column>[,<column>...]" marks columns of a declared table that hold NULL in some row (once per
    // process, as a declaration), so that a NULL copied or restated into a NOT NULL column is refused;
    // "owned <owner> <DDL>" makes an object of another owner than the sessions' user (once per process),
    // which only the catalogue reads that list every owner's tables show.
    std::string catalogueKind;
    int catalogueLimit = 0;
    std::vector<std::string> declared;
    std::vector<std::pair<std::string, std::string>> owned;
    std::vector<std::pair<std::string, std::vector<std::string>>> duplicated;
    std::vector<std::pair<std::string, std::vector<std::string>>> nulled;
    // "rows on": the catalogue's tables keep the rows written to them, and the statements no rule answers
    // read and write them (rowstore.h); "declare INSERT .." then writes a row the database holds already.
    bool rowsKept = false;

    void Load(const std::string &path) {
        const char *env = std::getenv("VANDREL_STANDIN_STRICT");
        strict = env == nullptr || std::strcmp(env, "0") != 0;
        Rule *rule = nullptr;
        LoadFile(path, rule, 0, true);
    }

private:
    void Problem(int lineNo, const std::string &reason, const std::string &path, bool main) {
        problems.push_back("SCRIPT " + std::to_string(lineNo) + ": " + reason +
                           (main ? std::string() : " (in " + path + ")"));
    }

    void LoadFile(const std::string &path, Rule *&rule, int depth, bool main) {
        // The text and its stamp as they are between two appends.
        const ScriptFileLock lock(path, false);
        files.push_back(Stamp(path));
        std::ifstream in(path, std::ios::binary);
        std::string line;
        int lineNo = 0;
        while (std::getline(in, line)) {
            ++lineNo;
            std::string t = Trim(line);
            if (t.empty() || t[0] == '#')
                continue;
            std::string word = t.substr(0, t.find(' '));
            std::string rest = word.size() < t.size() ? Trim(t.substr(word.size())) : "";
            std::string error;
            if (word == "info") {
                std::string key = rest.substr(0, rest.find(' '));
                info[key] = key.size() < rest.size() ? Trim(rest.substr(key.size())) : "";
            } else if (word == "include") {
                if (depth >= 8) {
                    error = "includes nested too deep";
                } else if (rest.empty()) {
                    error = "include without a file";
                } else {
                    std::string file = rest;
                    if (file[0] != '/') {
                        size_t slash = path.rfind('/');
                        file =
                            (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + file;
                    }
                    if (::access(file.c_str(), R_OK) != 0)
                        error = "cannot read " + rest;
                    else
                        LoadFile(file, rule, depth + 1, false);
                }
            } else if (word == "busy") {
                if (rest == "on")
                    busy = true;
                else if (rest == "off")
                    busy = false;
                else
                    error = "busy takes on or off";
            } else if (word == "charset") {
                std::istringstream c(rest);
                std::string name;
                long id = -1;
                c >> name >> id;
                if (name.empty() || id < 0 || id > 65535)
                    error = "bad charset " + rest;
                else
                    charsets[Upper(name)] = static_cast<uint16_t>(id);
            } else if (word == "clientversion") {
                clientVersion = rest;
            } else if (word == "procedure") {
                // procedure <name> [<argument>:<type>:<mode> ...]
                std::istringstream c(rest);
                std::string name, argument;
                c >> name;
                std::vector<ProcArgument> arguments;
                while (error.empty() && c >> argument) {
                    size_t a = argument.find(':'), b = argument.rfind(':');
                    if (a == std::string::npos || a == b) {
                        error = "bad procedure argument " + argument;
                        break;
                    }
                    ProcArgument p;
                    p.name = argument.substr(0, a);
                    p.type = std::atoi(argument.substr(a + 1, b - a - 1).c_str());
                    p.mode = std::atoi(argument.substr(b + 1).c_str());
                    arguments.push_back(p);
                }
                if (name.empty())
                    error = "procedure needs a name";
                else if (error.empty())
                    procedures[Upper(name)] = arguments;
            } else if (word == "lobreadextra") {
                lobReadExtra = std::atol(rest.c_str());
            } else if (word == "mars") {
                if (rest == "allowed")
                    marsAllowed = true;
                else
                    error = "mars takes allowed";
            } else if (word == "catalogue") {
                std::istringstream c(rest);
                std::string kind;
                int limit = 0;
                c >> kind >> limit;
                static const std::set<std::string> kinds = {"MSSQL", "ORACLE",   "TIBERO",
                                                            "DB2",   "INFORMIX", "OPENEDGE"};
                if (kinds.count(Upper(kind)) == 0 || limit < 0)
                    error =
                        "catalogue takes a kind (MSSQL, ORACLE, TIBERO, DB2, INFORMIX, OPENEDGE) [<limit>]";
                else {
                    catalogueKind = Upper(kind);
                    catalogueLimit = limit;
                }
            } else if (word == "rows") {
                if (rest == "on")
                    rowsKept = true;
                else
                    error = "rows takes on";
            } else if (word == "declare") {
                if (rest.empty())
                    error = "declare without a statement";
                else
                    declared.push_back(rest);
            } else if (word == "owned") {
                const std::string owner = rest.substr(0, rest.find(' '));
                const std::string ddl = owner.size() < rest.size() ? Trim(rest.substr(owner.size())) : "";
                if (owner.empty() || ddl.empty())
                    error = "owned takes an owner and a statement";
                else
                    owned.emplace_back(owner, ddl);
            } else if (word == "duplicates" || word == "nulls") {
                std::istringstream c(rest);
                std::string table, keys;
                c >> table >> keys;
                std::vector<std::string> list;
                std::istringstream k(keys);
                for (std::string key; std::getline(k, key, ',');)
                    list.push_back(key);
                if (table.empty() || list.empty())
                    error = word + " takes a table and its " + (word == "nulls" ? "columns" : "keys");
                else
                    (word == "nulls" ? nulled : duplicated).emplace_back(table, list);
            } else if (word == "strict") {
                std::istringstream c(rest);
                std::string mode, state, native;
                c >> mode >> state >> native;
                if (mode == "off" && state.empty()) {
                    strict = false;
                } else if (mode != "on" || (!native.empty() &&
                                            native.find_first_not_of("-0123456789") != std::string::npos)) {
                    error = "strict takes on [<state> [<native>]] or off";
                } else {
                    strict = true;
                    strictState = state.empty() ? "42000" : state;
                    strictNative = static_cast<int32_t>(std::atol(native.c_str()));
                }
            } else if (word == "on" || word == "contains") {
                rules.emplace_back();
                rule = &rules.back();
                const std::string up = Upper(rest);
                rule->subject = up == "CONNECT" || up.rfind("CATALOG ", 0) == 0 ||
                                up.rfind("TRANS ", 0) == 0 || up.rfind("DESCRIBE ", 0) == 0;
                if (rest.empty())
                    error = word + " without a text";
                else if (word == "on" && !rule->subject && rest != "*") {
                    rule->whole = true;
                    rule->match = Normalised(rest);
                } else {
                    rule->match = up;
                }
            } else if (rule == nullptr) {
                error = "unknown word " + word + " outside a rule";
            } else {
                RuleLine(*rule, word, rest, error);
            }
            if (!error.empty())
                Problem(lineNo, error, path, main);
        }
    }

    static void RuleLine(Rule &rule, const std::string &word, const std::string &rest, std::string &error) {
        ResultSet &set = rule.sets.back();
        if (word == "times") {
            rule.times = std::atoi(rest.c_str());
        } else if (word == "conn") {
            if (!ParamNumber(rest, rule.conn))
                error = "bad connection number " + rest;
        } else if (word == "param") {
            std::string number = rest.substr(0, rest.find(' '));
            std::string value = number.size() < rest.size() ? Trim(rest.substr(number.size())) : "";
            int n = 0;
            if (!ParamNumber(number, n)) {
                error = "bad parameter number " + number;
            } else if (value.empty()) {
                error = "param without a value";
            } else if (value.back() != '\'' && (value[0] == '\'' || value.find('\'') != std::string::npos)) {
                error = "unclosed quote";
            } else if (value.size() > 1 && (value[0] == 'x' || value[0] == 'X') && value[1] == '\'') {
                size_t i = 0;
                std::string bytes;
                if (ReadHex(value, i, bytes, error))
                    rule.params.emplace_back(n, "x'" + Lower(value.substr(2, value.size() - 3)) + "'");
            } else {
                rule.params.emplace_back(n, value);
            }
        } else if (word == "more") {
            rule.sets.emplace_back();
        } else if (word == "columns") {
            std::istringstream cols(rest);
            std::string column;
            while (cols >> column) {
                Column c;
                size_t a = column.find(':');
                c.name = column.substr(0, a);
                size_t sizeAt = std::string::npos;
                if (a != std::string::npos && a + 1 < column.size() && column[a + 1] == '#') {
                    c.ociType = static_cast<uint16_t>(std::strtol(column.c_str() + a + 2, nullptr, 10));
                    c.kind = c.ociType == 2 || c.ociType == 3 || c.ociType == 4 || c.ociType == 8 ? 'N' : 'C';
                    size_t sizeAt2 = column.find(':', a + 2);
                    if (sizeAt2 != std::string::npos) {
                        c.size = std::strtoul(column.c_str() + sizeAt2 + 1, nullptr, 10);
                        size_t formAt = column.find(':', sizeAt2 + 1);
                        if (formAt != std::string::npos)
                            c.form = std::atoi(column.c_str() + formAt + 1);
                    }
                    set.columns.push_back(c);
                    continue;
                }
                if (a != std::string::npos && a + 1 < column.size() && column[a + 1] == '=') {
                    c.sqlType = static_cast<int16_t>(std::strtol(column.c_str() + a + 2, nullptr, 10));
                    sizeAt = column.find(':', a + 2);
                } else if (a != std::string::npos && a + 1 < column.size()) {
                    c.kind = column[a + 1];
                    sizeAt = column.find(':', a + 1);
                }
                if (sizeAt != std::string::npos) {
                    c.size = std::strtoul(column.c_str() + sizeAt + 1, nullptr, 10);
                    size_t digitsAt = column.find(':', sizeAt + 1);
                    if (digitsAt != std::string::npos)
                        c.digits = std::atoi(column.c_str() + digitsAt + 1);
                }
                if (c.size == 0 && c.sqlType == 0)
                    c.size = c.kind == 'C' || c.kind == 'B' ? 255 : (c.kind == 'T' ? 26 : 15);
                set.columns.push_back(c);
            }
        } else if (word == "row") {
            std::vector<Cell> cells;
            if (ParseRow(rest, cells, error))
                set.rows.push_back(std::move(cells));
        } else if (word == "rowcount") {
            set.rowCount = std::atol(rest.c_str());
        } else if (word == "series") {
            std::istringstream numbers(rest);
            std::string extra;
            int64_t count = 0, last = 0;
            if (!(numbers >> count >> last) || (numbers >> extra) || count < 0 || count > kMaxSeriesCount) {
                error = "bad series " + rest;
            } else {
                set.series = true;
                set.seriesCount = count;
                set.seriesLast = last;
            }
        } else if (word == "nototal") {
            if (rest.empty())
                error = "nototal without a column";
            else
                set.noTotal.push_back(Upper(rest));
        } else if (word == "diag") {
            std::istringstream d(rest);
            Diag diag;
            d >> diag.state >> diag.native;
            std::getline(d, diag.message);
            diag.message = Trim(diag.message);
            rule.diags.push_back(diag);
        } else if (word == "diagfield") {
            std::string id = rest.substr(0, rest.find(' '));
            std::string value = id.size() < rest.size() ? Trim(rest.substr(id.size())) : "";
            if (rule.diags.empty()) {
                error = "diagfield before a diag";
            } else if (id.empty() || id.find_first_not_of("-0123456789") != std::string::npos) {
                error = "bad diagnostic field " + id;
            } else if (!value.empty() && value[0] == '\'') {
                size_t i = 0;
                std::string text;
                if (!ReadQuoted(value, i, text))
                    error = "unclosed quote";
                else
                    rule.diags.back().fields[static_cast<int16_t>(std::atoi(id.c_str()))] = "'" + text;
            } else {
                rule.diags.back().fields[static_cast<int16_t>(std::atoi(id.c_str()))] = value;
            }
        } else if (word == "stmtattr") {
            std::istringstream a(rest);
            std::string attr, value, start;
            a >> attr >> value >> start;
            StmtAttrRule s;
            s.attr = static_cast<int32_t>(std::atol(attr.c_str()));
            if (value == "next") {
                s.next = true;
                value = start;
            }
            if (attr.empty() || value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
                error = "bad stmtattr " + rest;
            else {
                s.value = std::strtoull(value.c_str(), nullptr, 10);
                rule.stmtAttrs.push_back(s);
            }
        } else if (word == "stmttype") {
            rule.stmtType = std::atoi(rest.c_str());
        } else if (word == "ora") {
            // ora <stage>[:<row>] <code> <text>
            std::istringstream o(rest);
            OraRecord rec;
            std::string stage;
            o >> stage >> rec.code;
            std::getline(o, rec.text);
            rec.text = Trim(rec.text);
            size_t colon = stage.find(':');
            if (colon != std::string::npos) {
                rec.row = std::atoi(stage.c_str() + colon + 1);
                stage = stage.substr(0, colon);
            }
            rec.stage = Lower(stage);
            if (rec.stage.empty() || rec.code == 0)
                error = "bad ora " + rest;
            else
                rule.ora.push_back(rec);
        } else if (word == "out") {
            std::string number = rest.substr(0, rest.find(' '));
            int n = 0;
            const std::string value = number.size() < rest.size() ? Trim(rest.substr(number.size())) : "";
            if (!ParamNumber(number, n) || !OutValue(value))
                error = "bad out " + rest;
            else
                rule.outs.emplace_back(n, value);
        } else if (word == "arg") {
            std::istringstream g(rest);
            ProcArg arg;
            std::string mode;
            int type = 0;
            g >> arg.name >> type >> mode;
            arg.type = static_cast<uint16_t>(type);
            arg.mode = mode == "OUT" ? 1 : (mode == "INOUT" ? 2 : 0);
            if (arg.name.empty() || type <= 0)
                error = "bad arg " + rest;
            else
                rule.args.push_back(arg);
        } else if (word == "result") {
            rule.result = rest;
        } else if (word == "delay") {
            rule.delayMs = std::atoi(rest.c_str());
        } else if (word == "refusecancel") {
            rule.refusedCancels = rest.empty() ? 1 : std::atoi(rest.c_str());
        } else if (word == "numresultcols" && rest == "error") {
            rule.failColumnCount = true;
        } else {
            error = "unknown word " + word;
        }
    }
};

class Log {
public:
    void Open(const std::string &path, const std::string &tag) {
        path_ = path;
        tag_ = tag;
    }
    void Line(const std::string &text) {
        if (path_.empty())
            return;
        std::lock_guard<std::mutex> guard(mutex_);
        FILE *f = std::fopen(path_.c_str(), "a");
        if (f == nullptr)
            return;
        std::fprintf(f, "%s%s\n", tag_.c_str(), text.c_str());
        std::fclose(f);
    }

private:
    std::string path_;
    std::string tag_;
    std::mutex mutex_;
};

// Parses "key=value;key={va;lue}" into upper-cased keys.
inline std::map<std::string, std::string> ParseConnStr(const std::string &s) {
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

inline std::string MaskPassword(const std::string &s) {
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

// The rule found for an execution.
struct Match {
    Rule rule;                     // a copy: a reload may replace the script meanwhile
    std::vector<bool> matchedRows; // the rows of the parameter set that hold the rule's parameters
    int64_t seriesStart = 0;       // the number a series of the rule starts after
};

// Whether a rule answers an SQL text (of which up is the upper-cased and norm the normalised form); taken
// gets what a whole rule's placeholders took.
inline bool AnswersSql(const Rule &r, const std::string &up, const std::string &norm,
                       std::vector<std::string> *taken = nullptr) {
    if (r.subject)
        return false;
    if (r.whole)
        return MatchesWhole(r.match, norm, taken);
    return r.match == "*" || up.find(r.match) != std::string::npos;
}

// The first rule with uses left that answers an SQL text, or null.
inline const Rule *RuleForSql(const Script &script, const std::string &sql) {
    const std::string up = Upper(sql), norm = Normalised(sql);
    for (const Rule &r : script.rules)
        if (r.times != 0 && AnswersSql(r, up, norm))
            return &r;
    return nullptr;
}

// The text a statement that no rule answers fails with, and the log line that records it.
inline std::string NoRuleText(const std::string &sql) {
    return "no rule answers: " + sql;
}

inline std::string Hex(const unsigned char *p, size_t n) {
    static const char *digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// A bound parameter's value at execution.
struct ParamValue {
    enum Kind { Unbound, Null, Number, Text, Bytes, Timestamp } kind = Unbound;
    std::string raw;
};

// The form the log writes a parameter in, which "param" lines of the script also use.
inline std::string Logged(const ParamValue &v) {
    switch (v.kind) {
    case ParamValue::Unbound:
        return "UNBOUND";
    case ParamValue::Null:
        return "NULL";
    case ParamValue::Number:
        return v.raw;
    case ParamValue::Bytes:
        return "x'" + Hex(reinterpret_cast<const unsigned char *>(v.raw.data()), v.raw.size()) + "'";
    case ParamValue::Timestamp:
        return "ts'" + v.raw + "'";
    default:
        return "'" + v.raw + "'";
    }
}

// The parameters of each row of the parameter set, by number.
using ParamRows = std::vector<std::map<int, ParamValue>>;

// Where the markers ("?") of a statement are: outside literals, quoted names and comments.
inline std::vector<size_t> MarkerOffsets(const std::string &sql) {
    std::vector<size_t> out;
    size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == '\'' || c == '"' || c == '`' || c == '[') {
            const char close = c == '[' ? ']' : c;
            ++i;
            while (i < sql.size()) {
                if (sql[i] == close && i + 1 < sql.size() && sql[i + 1] == close && close != ']') {
                    i += 2;
                } else if (sql[i] == close) {
                    ++i;
                    break;
                } else {
                    ++i;
                }
            }
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            const size_t end = sql.find('\n', i);
            i = end == std::string::npos ? sql.size() : end + 1;
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            const size_t end = sql.find("*/", i + 2);
            i = end == std::string::npos ? sql.size() : end + 2;
        } else {
            if (c == '?')
                out.push_back(i);
            ++i;
        }
    }
    return out;
}

// The statement with each marker replaced by the value bound to it as a literal of the text ('it''s',
// 12, NULL), so that what a driver binds reads as what it could have written; an unbound marker stays.
inline std::string WithValues(const std::string &sql, const std::map<int, ParamValue> &row) {
    std::string out;
    size_t from = 0;
    int n = 0;
    for (const size_t at : MarkerOffsets(sql)) {
        out += sql.substr(from, at - from);
        from = at + 1;
        auto it = row.find(++n);
        if (it == row.end() || it->second.kind == ParamValue::Unbound) {
            out += "?";
        } else if (it->second.kind == ParamValue::Text) {
            out += "'";
            for (const char c : it->second.raw)
                out += c == '\'' ? std::string("''") : std::string(1, c);
            out += "'";
        } else {
            out += Logged(it->second);
        }
    }
    return out + sql.substr(from);
}

// Reads the script again when one of its files changed since it was read (use counts start again); true
// when it did.
inline bool ReloadIfChanged(Script &script, const std::string &path) {
    bool same = true;
    for (const FileStamp &f : script.files)
        if (!(Stamp(f.path) == f)) {
            same = false;
            break;
        }
    if (same)
        return false;
    script = Script();
    script.Load(path);
    return true;
}

// Finds the rule for a subject on connection conn and spends one of its uses. "connect", "commit" and
// "catalog <fn>" rules match that subject exactly, "contains" rules a part of the SQL text, the others the
// whole text.
inline std::optional<Match> FindRule(Script &script, int conn, const std::string &subject,
                                     const ParamRows *params = nullptr) {
    const std::string up = Upper(subject), norm = Normalised(subject);
    const bool sql = !(up == "CONNECT" || up.rfind("CATALOG ", 0) == 0 || up.rfind("TRANS ", 0) == 0 ||
                       up.rfind("DESCRIBE ", 0) == 0);
    for (Rule &r : script.rules) {
        if (r.times == 0)
            continue;
        if (r.conn != 0 && r.conn != conn)
            continue;
        std::vector<std::string> taken;
        // A fragment rule may still answer a subject, as "*" answers everything.
        const bool hit =
            r.subject ? !sql && up == r.match : (sql || !r.whole) && AnswersSql(r, up, norm, &taken);
        if (!hit)
            continue;
        std::vector<bool> rows;
        if (!r.params.empty()) {
            // Some row of the parameter set holds every value the rule names.
            bool any = false;
            if (params != nullptr)
                for (const auto &row : *params) {
                    bool all = true;
                    for (const auto &[n, value] : r.params) {
                        auto it = row.find(n);
                        if (it == row.end() || Logged(it->second) != value) {
                            all = false;
                            break;
                        }
                    }
                    rows.push_back(all);
                    any = any || all;
                }
            if (!any)
                continue;
        }
        if (r.times > 0)
            --r.times;
        ++r.uses;
        Match m{r, std::move(rows), 0};
        if (!r.whole) {
            m.seriesStart = SeriesStart(subject, r.match);
        } else if (!taken.empty() && !taken[0].empty() &&
                   taken[0].find_first_not_of("0123456789") == std::string::npos && taken[0].size() < 16) {
            m.seriesStart = std::atoll(taken[0].c_str());
        }
        return m;
    }
    return std::nullopt;
}

// A result of the kept rows as a result set of the script: each value a literal (NULL none).
inline ResultSet SetOfRows(const rows::Result &r) {
    ResultSet set;
    for (const rows::ResultColumn &c : r.columns) {
        Column col;
        col.name = c.name;
        col.sqlType = c.described.sqlType;
        col.size = c.described.size;
        col.digits = c.described.digits;
        switch (c.described.sqlType) {
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
        case -5:
        case -6:
            col.kind = 'N';
            break;
        case -2:
        case -3:
        case -4:
        case -98:
            col.kind = 'B';
            break;
        case 91:
        case 93:
            col.kind = 'T';
            break;
        default:
            col.kind = 'C';
            break;
        }
        set.columns.push_back(col);
    }
    for (const auto &row : r.rows) {
        std::vector<Cell> cells;
        for (const rows::Datum &d : row) {
            Cell cell;
            if (d)
                cell.text = *d;
            else
                cell.kind = Cell::Null;
            cells.push_back(std::move(cell));
        }
        set.rows.push_back(std::move(cells));
    }
    set.rowCount = r.rowCount;
    return set;
}

// The tables of a catalogue as the kept rows read them.
inline rows::Store::Lookup RowsLookup(const Catalogue &cat) {
    return [&cat](const std::string &name) -> std::optional<rows::TableDef> {
        const Catalogue::Table *tb = cat.FindTable(name);
        if (tb == nullptr)
            return std::nullopt;
        return rows::DefOf(cat, rows::Up(name), *tb);
    };
}

// A statement run on the rows a script keeps, under the catalogue's lock: each row of the bound values runs
// it once (a parameter array), the first refused row ends it.
inline rows::Store::Answer RunOnRowsLocked(SharedCatalogue &shared, const std::string &sql,
                                           const std::vector<std::map<int, ParamValue>> &params, int conn,
                                           bool inTransaction) {
    const Catalogue &cat = shared.catalogue;
    const rows::Store::Lookup lookup = RowsLookup(cat);
    const std::function<Refusal(const rows::TableDef &, const std::string &)> nullRefused =
        [&cat](const rows::TableDef &def, const std::string &column) {
            return cat.NullInto(def.key, column);
        };
    auto bound = [](const std::map<int, ParamValue> &row) {
        std::vector<rows::Bound> out;
        for (const auto &[n, v] : row) {
            if (n < 1)
                continue;
            out.resize(std::max<size_t>(out.size(), static_cast<size_t>(n)));
            rows::Bound &b = out[static_cast<size_t>(n - 1)];
            b.raw = v.raw;
            b.kind = v.kind == ParamValue::Number      ? rows::Bound::Number
                     : v.kind == ParamValue::Text      ? rows::Bound::Text
                     : v.kind == ParamValue::Bytes     ? rows::Bound::Bytes
                     : v.kind == ParamValue::Timestamp ? rows::Bound::Timestamp
                                                       : rows::Bound::Null;
        }
        return out;
    };
    if (params.size() <= 1)
        return shared.rows->Run(cat.Kind(), lookup, sql,
                                params.empty() ? std::vector<rows::Bound>{} : bound(params[0]), conn,
                                inTransaction, nullRefused);
    rows::Store::Answer all;
    int64_t count = 0;
    for (const auto &row : params) {
        rows::Store::Answer a =
            shared.rows->Run(cat.Kind(), lookup, sql, bound(row), conn, inTransaction, nullRefused);
        if (!a.understood || a.refusal)
            return a;
        for (const rows::Result &r : a.results)
            count += std::max<int64_t>(r.rowCount, 0);
        all = std::move(a);
    }
    if (!all.results.empty())
        all.results.back().rowCount = count;
    return all;
}

// Writes what the kept rows hold beside the script (<script>.rows), for the test to read: replaced whole, so
// that a reader never meets half a file.
inline void DumpRowsLocked(SharedCatalogue &shared, const std::string &scriptPath) {
    if (!shared.rows || scriptPath.empty())
        return;
    const std::string text = rows::DumpText(shared.catalogue.Kind(), shared.catalogue, *shared.rows);
    const std::string temporary = scriptPath + ".rows.new";
    if (FILE *f = std::fopen(temporary.c_str(), "wb")) {
        const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        if (std::fclose(f) == 0 && written)
            std::rename(temporary.c_str(), (scriptPath + ".rows").c_str());
    }
}

// Brings the shared catalogue of a script in line with what the script declares (each declaration once). A
// script replaced by another file (a new one renamed over it, as a test writes a case's script) or without a
// catalogue line starts it afresh; one appended to keeps it. A catalogue line appended to a script that had
// none turns the catalogue on late: it starts from the declarations, then the DDL the connections ran
// before (a table the first login made is there). Answers the log lines of the declarations the catalogue
// refused or does not follow, and of the earlier statements it refused, so that a test sees a table it
// declared that is not there.
// The connection's script is first read again if the file changed since: under the catalogue's lock, so that
// no connection brings the catalogue in line with a copy older than one another connection already brought it
// in line with (a copy from before the catalogue line turns the catalogue off, under a statement of another
// connection that it was about to follow). The file only grows between rewrites, so each copy read here holds
// at least what the ones before it did.
inline std::vector<std::string> SyncCatalogue(SharedCatalogue &shared, Script &script,
                                              const std::string &path) {
    std::vector<std::string> lines;
    std::lock_guard<std::mutex> guard(shared.mutex);
    if (!path.empty() && ReloadIfChanged(script, path))
        lines = script.problems;
    struct stat st;
    const long long inode = ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_ino) : -1;
    const bool late = !script.catalogueKind.empty() && inode == shared.inode && !shared.catalogue.On();
    if (inode != shared.inode)
        shared.earlier.clear();
    if (script.catalogueKind.empty() || inode != shared.inode ||
        shared.catalogue.Kind() != script.catalogueKind || shared.limit != script.catalogueLimit) {
        shared.catalogue = Catalogue();
        shared.rows.reset();
        shared.seeded.clear();
        shared.Forget();
        shared.rowsBefore.clear();
        shared.inode = inode;
        shared.limit = script.catalogueLimit;
        if (script.catalogueKind.empty())
            return lines;
        shared.catalogue.Configure(script.catalogueKind, script.catalogueLimit);
    }
    if (script.rowsKept && !shared.rows)
        shared.rows = std::make_shared<rows::Store>();
    for (const std::string &ddl : script.declared)
        if (shared.seeded.insert(ddl).second) {
            // A row the database holds already.
            if (shared.rows && Upper(Trim(ddl)).rfind("INSERT", 0) == 0) {
                const rows::Store::Answer a = RunOnRowsLocked(shared, ddl, {}, 0, false);
                if (!a.understood || a.refusal)
                    lines.push_back("ROWS REFUSED DECLARATION " +
                                    (a.refusal ? a.refusal->state + " " + std::to_string(a.refusal->native) +
                                                     " " + a.refusal->message
                                               : a.why) +
                                    ": " + ddl);
                continue;
            }
            bool understood = false;
            const std::optional<Refusal> refused = shared.catalogue.Apply(ddl, understood, nullptr, true);
            if (refused)
                lines.push_back("CATALOGUE REFUSED DECLARATION " + refused->state + " " +
                                std::to_string(refused->native) + " " + refused->message + ": " + ddl);
            else if (!understood)
                lines.push_back("CATALOGUE DOES NOT FOLLOW DECLARATION " + ddl);
            else
                shared.Journal(0, ddl, nullptr, true);
        }
    for (const auto &[owner, ddl] : script.owned)
        if (shared.seeded.insert("owned " + owner + " " + ddl).second) {
            bool understood = false;
            const std::optional<Refusal> refused = shared.catalogue.DeclareOwned(owner, ddl, understood);
            if (refused)
                lines.push_back("CATALOGUE REFUSED DECLARATION " + refused->state + " " +
                                std::to_string(refused->native) + " " + refused->message + ": " + ddl);
            else if (!understood)
                lines.push_back("CATALOGUE DOES NOT FOLLOW DECLARATION " + ddl);
        }
    for (const auto &[table, keys] : script.duplicated)
        shared.catalogue.MarkDuplicates(table, keys);
    for (const auto &[table, columns] : script.nulled) {
        std::string line = "nulls " + table;
        for (const std::string &c : columns)
            line += " " + c;
        if (shared.seeded.insert(line).second && !shared.catalogue.MarkNulls(table, columns))
            lines.push_back("CATALOGUE REFUSED NULLS OF A TABLE IT DOES NOT HOLD: " + table);
    }
    // A statement of a transaction still open goes through the journal as it would have, with the catalogue
    // as it was before that connection's first one, so that its rollback takes them back.
    const bool transactional = script.catalogueKind != "ORACLE" && script.catalogueKind != "TIBERO";
    if (late)
        for (const SharedCatalogue::Earlier &earlier : shared.earlier) {
            bool understood = false;
            std::optional<Catalogue> before;
            if (transactional && earlier.pending && shared.open.count(earlier.conn) == 0)
                before = shared.catalogue;
            if (const std::optional<Refusal> refused = shared.catalogue.Apply(earlier.sql, understood))
                lines.push_back("CATALOGUE TURNED ON LATE TAKES NOT " + refused->state + " " +
                                std::to_string(refused->native) + " " + refused->message + ": " +
                                earlier.sql);
            else if (understood)
                shared.Journal(earlier.conn, earlier.sql, before ? &*before : nullptr);
        }
    if (shared.catalogue.On())
        shared.earlier.clear();
    DumpRowsLocked(shared, path);
    return lines;
}

// A statement no rule and no catalogue reader answered, run on the kept rows (understood false when the
// script keeps none, or the store cannot run it); what it wrote reaches the rows' file.
inline rows::Store::Answer RunOnRows(SharedCatalogue &shared, const std::string &path, const std::string &sql,
                                     const std::vector<std::map<int, ParamValue>> &params, int conn,
                                     bool inTransaction) {
    std::lock_guard<std::mutex> guard(shared.mutex);
    if (!shared.rows || !shared.catalogue.On())
        return {};
    rows::Store::Answer a = RunOnRowsLocked(shared, sql, params, conn, inTransaction);
    if (a.understood && !a.refusal)
        DumpRowsLocked(shared, path);
    return a;
}

// DDL the catalogue followed, as the kept rows follow it.
inline void FollowOnRows(SharedCatalogue &shared, const std::string &path, const std::string &sql, int conn,
                         bool inTransaction) {
    std::lock_guard<std::mutex> guard(shared.mutex);
    if (!shared.rows)
        return;
    shared.rows->Follow(sql, RowsLookup(shared.catalogue), conn, inTransaction);
    DumpRowsLocked(shared, path);
}

// The end of a connection's transaction (a rollback takes its writes back), or of its session.
inline void EndRowsTransaction(SharedCatalogue &shared, const std::string &path, int conn, bool commit) {
    std::lock_guard<std::mutex> guard(shared.mutex);
    if (!shared.rows)
        return;
    shared.rows->End(conn, commit);
    if (!commit)
        DumpRowsLocked(shared, path);
}
inline void EndRowsSession(SharedCatalogue &shared, int conn) {
    std::lock_guard<std::mutex> guard(shared.mutex);
    if (shared.rows)
        shared.rows->EndSession(conn);
}

// Whether a statement may change what a catalogue holds: the statements a catalogue turned on late takes
// from before it was on.
inline bool MayBeDdl(const std::string &sql) {
    std::istringstream words(sql);
    std::string first;
    words >> first;
    first = Upper(first);
    static const std::set<std::string> ddl = {"CREATE",   "DROP",          "ALTER",          "RENAME",
                                              "DECLARE",  "EXEC",          "EXECUTE",        "SP_RENAME",
                                              "TRUNCATE", "SP_BINDEFAULT", "SP_UNBINDEFAULT"};
    return ddl.count(first) > 0 || (first == "SELECT" && Upper(sql).find(" INTO ") != std::string::npos);
}

// A statement put to the catalogue: refusal holds the kind's error, understood whether it is DDL the
// catalogue follows, line what the log gets ("" for none).
struct CatalogueAnswer {
    std::optional<Refusal> refusal;
    bool understood = false;
    std::string line;
};

// conn and inTransaction: the connection that sends the statement, and whether it has a transaction open
// (its autocommit off), so that a rollback can take the change back.
// answered: whether the statement gets an answer other than a failure (a rule's, or the leniency's); with
// the catalogue off such a statement that may be DDL is kept for a catalogue turned on later.
inline CatalogueAnswer PutToCatalogue(SharedCatalogue &shared, const std::string &sql, int conn = 0,
                                      bool inTransaction = false, bool answered = true) {
    CatalogueAnswer a;
    std::lock_guard<std::mutex> guard(shared.mutex);
    if (!shared.catalogue.On()) {
        if (answered && MayBeDdl(sql))
            shared.earlier.push_back({conn, sql, inTransaction});
        return a;
    }
    std::string change;
    const bool transactional =
        inTransaction && shared.catalogue.Kind() != "ORACLE" && shared.catalogue.Kind() != "TIBERO";
    std::optional<Catalogue> before;
    if (transactional && shared.open.count(conn) == 0)
        before = shared.catalogue;
    std::map<std::string, Catalogue::Rows> rows;
    if (transactional)
        rows = shared.catalogue.RowsOfTables();
    a.refusal = shared.catalogue.Apply(sql, a.understood, &change);
    if (!a.refusal && a.understood)
        shared.Journal(conn, sql, before ? &*before : nullptr);
    if (transactional)
        shared.NoteRows(conn, rows);
    if (!a.refusal && shared.catalogue.Kind() == "MSSQL")
        a.refusal = shared.catalogue.IdentityInsertState(sql, shared.identityInsert[conn]);
    if (a.refusal)
        a.line = "CATALOGUE REFUSED " + a.refusal->state + " " + std::to_string(a.refusal->native) + " " +
                 a.refusal->message;
    else if (!change.empty())
        a.line = "CATALOGUE " + change;
    return a;
}

// The end of a connection's transaction (a commit, a rollback, autocommit turned on, a disconnect), as the
// catalogue follows it; the line the log gets ("" for none).
inline std::string EndCatalogueTransaction(SharedCatalogue &shared, int conn, bool commit) {
    std::lock_guard<std::mutex> guard(shared.mutex);
    // Kept for a later catalogue: the statements of a transaction rolled back go, a commit keeps them.
    auto &earlier = shared.earlier;
    for (auto it = earlier.begin(); it != earlier.end();) {
        if (it->conn == conn && it->pending && !commit) {
            it = earlier.erase(it);
            continue;
        }
        if (it->conn == conn)
            it->pending = false;
        ++it;
    }
    if (!shared.Changed(conn))
        return "";
    shared.EndTransaction(conn, commit);
    return commit ? "" : "CATALOGUE ROLLBACK";
}

// A connection that ends: the session settings the catalogue keeps for it go.
inline void EndCatalogueSession(SharedCatalogue &shared, int conn) {
    std::lock_guard<std::mutex> guard(shared.mutex);
    shared.identityInsert.erase(conn);
}

// The catalogue queries a driver sends, answered from what the catalogue holds: the readers of each kind,
// tried on a statement no rule answers. A test's rule on such a query still comes first.
namespace reader {

inline Column Col(const std::string &name, char kind, uint64_t size, int digits = -1) {
    Column c;
    c.name = name;
    c.kind = kind;
    c.size = size;
    c.digits = digits;
    return c;
}

inline Cell Text(const std::string &text) {
    Cell c;
    c.text = text;
    return c;
}

// A column type as a CREATE TABLE wrote it ("VARCHAR(10)", "NUMERIC(12,2) DEFAULT 0.0 NOT NULL"): its
// first word lower-cased, the numbers in its parentheses, and whether it allows nulls.
struct ColumnType {
    std::string name;
    std::vector<int> numbers;
    bool nullable = true;
};

inline ColumnType TypeOf(const std::string &written) {
    ColumnType t;
    size_t i = 0;
    while (i < written.size() && (std::isalnum(static_cast<unsigned char>(written[i])) || written[i] == '_'))
        t.name += static_cast<char>(std::tolower(static_cast<unsigned char>(written[i++])));
    while (i < written.size() && written[i] == ' ')
        ++i;
    if (i < written.size() && written[i] == '(') {
        std::string inner = written.substr(i + 1, written.find(')', i) - i - 1);
        std::istringstream n(inner);
        for (std::string part; std::getline(n, part, ',');)
            t.numbers.push_back(std::atoi(Trim(part).c_str()));
    }
    t.nullable = Upper(written).find("NOT NULL") == std::string::npos;
    return t;
}

// The answer of a query for one name: a column of that width, the name when it was found, else no row.
inline ResultSet NameIfFound(bool found, const std::string &column, const std::string &value,
                             uint64_t width) {
    ResultSet set;
    set.columns = {Col(column, 'C', width)};
    if (found)
        set.rows.push_back({Text(value)});
    return set;
}

// The name OpenEdge's catalogue gives the type of a column as the creation wrote it ("CHAR(5)" varchar).
inline std::string OpenEdgeColumnType(const std::string &written) {
    const std::string name = TypeOf(written).name;
    if (name == "char" || name == "character")
        return "varchar";
    if (name == "int")
        return "integer";
    if (name == "decimal")
        return "numeric";
    if (name == "blob")
        return "lvarbinary";
    return name;
}

// What a table keeps beside its columns, indexes and defaults, as a rebuild's read of the catalogue lists it
// (the object, then its kind): its CHECKs (C) and foreign keys (F), the foreign keys of other tables pointing
// at it (RF), its triggers but the gateway's `own` (TR), the grantees of the table and of its columns (GR),
// and with `comments` its comment (named `tableComment`) and its columns' (CM). `lower`: as Informix lists
// them, names in lower case and PUBLIC's privileges of the table apart.
inline ResultSet TableObjects(const Catalogue &cat, const std::string &table, const std::string &own,
                              bool comments, const std::string &tableComment, bool lower, int width) {
    ResultSet set;
    set.columns = {Col("OBJNAME", 'C', width), Col("KIND", 'C', 2)};
    const Catalogue::Table *tb = cat.FindTable(table);
    if (tb == nullptr || tb->view)
        return set;
    auto add = [&](const std::string &name, const char *kind) {
        set.rows.push_back({Text(lower ? Lower(name) : name), Text(kind)});
    };
    for (const auto &[name, kind] : cat.ConstraintsOf(table))
        if (kind == "C" || kind == "F")
            add(name, kind == "C" ? "C" : "F");
    for (const std::string &key : cat.ForeignKeysTo(table))
        add(key, "RF");
    for (const std::string &trigger : cat.TriggersOf(table))
        if (Upper(trigger) != Upper(own))
            add(trigger, "TR");
    for (const std::string &grantee : tb->grantees)
        if (!lower || grantee != "PUBLIC")
            add(grantee, "GR");
    for (const std::string &grantee : tb->columnGrantees)
        add(grantee, "GR");
    if (comments) {
        if (!tb->comment.empty())
            add(tableComment, "CM");
        for (const auto &[column, text] : tb->columnComments)
            if (!text.empty())
                add(column, "CM");
    }
    return set;
}

// OpenEdge: the SYSPROGRESS views the driver reads (whole texts, upper-cased as it sends them).
inline std::optional<ResultSet> OpenEdge(const Catalogue &cat, const std::string &sql) {
    std::vector<std::string> v;
    ResultSet set;
    auto one = [](bool found, const std::string &column, const std::string &value) {
        return NameIfFound(found, column, value, 32);
    };
    if (MatchesWhole(
            "SELECT CNSTRNAME, 'C' FROM SYSPROGRESS.SYS_TBL_CONSTRS WHERE CNSTRTYPE = 'C' AND TBLNAME = "
            "{v} AND OWNER = {v} UNION ALL SELECT CNSTRNAME, 'F' FROM SYSPROGRESS.SYS_TBL_CONSTRS WHERE "
            "CNSTRTYPE = 'F' AND TBLNAME = {v} AND OWNER = {v} UNION ALL SELECT CNSTRNAME, 'RF' FROM "
            "SYSPROGRESS.SYS_REF_CONSTRS WHERE REFTBLNAME = {v} AND REFTBLOWNER = {v} AND NOT (TBLNAME = "
            "{v} AND OWNER = {v}) UNION ALL SELECT TRIGGERNAME, 'TR' FROM SYSPROGRESS.SYSTRIGGER WHERE TBL "
            "= {v} AND TBLOWNER = {v} AND TRIGGERNAME <> {v} UNION ALL SELECT GRANTEE, 'GR' FROM "
            "SYSPROGRESS.SYSTABAUTH WHERE TBL = {v} AND TBLOWNER = {v} AND GRANTEE <> TBLOWNER UNION ALL "
            "SELECT GRANTEE, 'GR' FROM SYSPROGRESS.SYSCOLAUTH WHERE TBL = {v} AND TBLOWNER = {v} AND "
            "GRANTEE <> TBLOWNER",
            sql, &v))
        return TableObjects(cat, Literal(v[0]), Literal(v[10]), false, "", false, 32);
    if (MatchesWhole(
            "SELECT TBL FROM SYSPROGRESS.SYSTABLES WHERE TBL = {v} AND TBLTYPE = 'T' AND OWNER = {v} "
            "WITH (NOLOCK)",
            sql, &v)) {
        const Catalogue::Table *tb = cat.FindTable(Literal(v[0]));
        return one(tb != nullptr && !tb->view, "TBL", Literal(v[0]));
    }
    if (MatchesWhole("SELECT IDXNAME FROM SYSPROGRESS.SYSINDEXES WHERE IDXNAME = {v} AND TBL = {v} AND "
                     "IDXOWNER = {v} WITH (NOLOCK)",
                     sql, &v))
        return one(cat.FindIndex(Literal(v[1]), Literal(v[0])) != nullptr, "IDXNAME", Literal(v[0]));
    if (MatchesWhole("SELECT \"SEQ-NAME\" FROM SYSPROGRESS.SYSSEQUENCES WHERE \"SEQ-NAME\" = {v}", sql, &v))
        return one(cat.HasObject("SEQUENCE", Literal(v[0])), "SEQ-NAME", Literal(v[0]));
    if (MatchesWhole("SELECT TRIGGERNAME FROM SYSPROGRESS.SYSTRIGGER WHERE TRIGGERNAME = {v} AND OWNER={v}",
                     sql, &v))
        return one(cat.HasObject("TRIGGER", Literal(v[0])), "TRIGGERNAME", Literal(v[0]));
    if (MatchesWhole(
            "SELECT TBL FNAMF1 FROM SYSPROGRESS.SYSTABLES WHERE TBLTYPE = 'T' AND TBL NOT LIKE '%FK' "
            "AND OWNER = {v} ORDER BY TBL WITH (NOLOCK)",
            sql, &v)) {
        set.columns = {Col("FNAMF1", 'C', 32)};
        for (const std::string &name : cat.TableNames())
            if (name.size() < 2 || name.compare(name.size() - 2, 2, "FK") != 0)
                set.rows.push_back({Text(name)});
        return set;
    }
    if (MatchesWhole("SELECT COL, COLTYPE, WIDTH, NULLFLAG FROM SYSPROGRESS.SYSCOLUMNS WHERE TBL = {v} AND "
                     "OWNER = {v} ORDER BY ID WITH (NOLOCK)",
                     sql, &v)) {
        set.columns = {Col("COL", 'C', 32), Col("COLTYPE", 'C', 32), Col("WIDTH", 'N', 10, 0),
                       Col("NULLFLAG", 'C', 1)};
        const Catalogue::Table *tb = cat.FindTable(Literal(v[0]));
        if (tb != nullptr)
            for (const auto &[name, written] : tb->columns) {
                ColumnType t = TypeOf(written);
                t.name = OpenEdgeColumnType(written);
                int width = t.name == "varchar"                       ? (t.numbers.empty() ? 1 : t.numbers[0])
                            : t.name == "bigint" || t.name == "float" ? 8
                            : t.name == "integer" || t.name == "date" ? 4
                            : t.name == "numeric" ? (t.numbers.empty() ? 10 : t.numbers[0])
                            : t.name == "bit"     ? 1
                                                  : 0;
                set.rows.push_back(
                    {Text(name), Text(t.name), Text(std::to_string(width)), Text(t.nullable ? "Y" : "N")});
            }
        return set;
    }
    // Each column's default as OpenEdge keeps it (a literal without its quotes), NULL for none.
    if (MatchesWhole("SELECT COL, COLTYPE, DFLT_VALUE FROM SYSPROGRESS.SYSCOLUMNS WHERE TBL = {v} AND "
                     "OWNER = {v} ORDER BY ID WITH (NOLOCK)",
                     sql, &v)) {
        set.columns = {Col("COL", 'C', 32), Col("COLTYPE", 'C', 32), Col("DFLT_VALUE", 'C', 250)};
        if (const Catalogue::Table *tb = cat.FindTable(Literal(v[0])))
            for (const auto &[name, written] : tb->columns) {
                Cell stored;
                if (const std::optional<std::string> d = Catalogue::OpenEdgeStoredDefault(written))
                    stored = Text(*d);
                else
                    stored.kind = Cell::Null;
                set.rows.push_back({Text(name), Text(OpenEdgeColumnType(written)), stored});
            }
        return set;
    }
    // The index list, with or without each index's uniqueness (IDXTYPE 'U' or 'D') and key direction.
    const bool withKinds = MatchesWhole(
        "SELECT IDXNAME, COLNAME, IDXTYPE, IDXORDER FROM SYSPROGRESS.SYSINDEXES WHERE TBL = {v} AND "
        "IDXOWNER = {v} AND COLNAME <> '' ORDER BY IDXNAME, IDXSEQ WITH (NOLOCK)",
        sql, &v);
    if (withKinds ||
        MatchesWhole("SELECT IDXNAME, COLNAME FROM SYSPROGRESS.SYSINDEXES WHERE TBL = {v} AND IDXOWNER = {v} "
                     "AND COLNAME <> '' ORDER BY IDXNAME, IDXSEQ WITH (NOLOCK)",
                     sql, &v)) {
        set.columns = {Col("IDXNAME", 'C', 32), Col("COLNAME", 'C', 32)};
        if (withKinds)
            set.columns.insert(set.columns.end(), {Col("IDXTYPE", 'C', 1), Col("IDXORDER", 'C', 1)});
        const std::string table = Literal(v[0]);
        const Catalogue::Table *tb = cat.FindTable(table);
        struct Listed {
            std::string name;
            std::vector<std::string> keys;
            bool unique;
            bool operator<(const Listed &o) const { return name < o.name; }
        };
        std::vector<Listed> indexes;
        // A primary key is an index of its own, named after its constraint.
        if (tb != nullptr && !tb->primaryKey.empty())
            indexes.push_back(
                {tb->primaryKey == "PRIMARY KEY" ? Upper(table) + "_PK" : tb->primaryKey,
                 tb->keyColumns.empty() ? std::vector<std::string>{"R_E_C_N_O_"} : tb->keyColumns, true});
        for (const Catalogue::Index *ix : cat.IndexesOf(table))
            indexes.push_back({ix->name, ix->keys, ix->unique});
        std::sort(indexes.begin(), indexes.end());
        for (const Listed &ix : indexes)
            for (const std::string &k : ix.keys) {
                set.rows.push_back({Text(ix.name), Text(k)});
                if (withKinds)
                    set.rows.back().insert(set.rows.back().end(), {Text(ix.unique ? "U" : "D"), Text("A")});
            }
        return set;
    }
    return std::nullopt;
}

// The indexes of a table as a catalogue lists them: the primary key's own index (an index made before it
// on exactly its keys serves it, as DB2 and Informix do; else one named after the constraint, or
// systemName when it has none), then the others in name order.
struct ListedIndex {
    std::string name;
    std::vector<std::string> keys;
    std::vector<bool> descending;
    char rule = 'D'; // P primary key, U unique, D duplicates allowed
    bool clustered = false;
};

inline std::vector<ListedIndex> IndexList(const Catalogue &cat, const std::string &table,
                                          const std::string &systemName) {
    std::vector<ListedIndex> out;
    const Catalogue::Table *tb = cat.FindTable(table);
    if (tb == nullptr)
        return out;
    bool keyServed = tb->primaryKey.empty();
    for (const Catalogue::Index *ix : cat.IndexesOf(table)) {
        ListedIndex l{ix->name, ix->keys, ix->descending, ix->unique ? 'U' : 'D', ix->clustered};
        if (!keyServed && ix->unique && ix->keys == tb->keyColumns) {
            l.rule = 'P';
            keyServed = true;
        }
        out.push_back(l);
    }
    if (!keyServed)
        out.push_back({tb->primaryKey == "PRIMARY KEY" ? systemName : tb->primaryKey, tb->keyColumns,
                       std::vector<bool>(tb->keyColumns.size(), false), 'P'});
    std::sort(out.begin(), out.end(), [](const ListedIndex &a, const ListedIndex &b) {
        return (a.rule == 'P') != (b.rule == 'P') ? a.rule == 'P' : a.name < b.name;
    });
    return out;
}

// The length in bytes of a large object as a DDL writes it: BLOB(1048576), CLOB(50M), BLOB(2 K).
inline int64_t LobLength(const std::string &written) {
    const size_t open = written.find('(');
    if (open == std::string::npos)
        return 1048576;
    int64_t n = 0;
    size_t i = open + 1;
    while (i < written.size() &&
           (written[i] == ' ' || std::isdigit(static_cast<unsigned char>(written[i])))) {
        if (written[i] != ' ')
            n = std::min<int64_t>(n * 10 + (written[i] - '0'), 2147483647);
        ++i;
    }
    const char unit =
        i < written.size() ? static_cast<char>(std::toupper(static_cast<unsigned char>(written[i]))) : ')';
    const int64_t scale = unit == 'K' ? 1024 : unit == 'M' ? 1048576 : unit == 'G' ? 1073741824 : 1;
    return std::min<int64_t>(n * scale, 2147483647);
}

// DB2: the SYSCAT views the driver reads, its markers' values written in. Names are upper-cased as DB2
// keeps them; a schema is not compared (the catalogue keeps none).
inline std::optional<ResultSet> Db2(const Catalogue &cat, const std::string &sql) {
    std::vector<std::string> v;
    ResultSet set;
    auto one = [](bool found, const std::string &column, const std::string &value) {
        return NameIfFound(found, column, value, 128);
    };
    auto isTable = [&](const std::string &name) {
        const Catalogue::Table *tb = cat.FindTable(name);
        return tb != nullptr && !tb->view;
    };
    auto isView = [&](const std::string &name) {
        const Catalogue::Table *tb = cat.FindTable(name);
        return tb != nullptr && tb->view;
    };
    if (MatchesWhole(
            "SELECT CONSTNAME, 'C' FROM SYSCAT.CHECKS WHERE TABSCHEMA = {v} AND TABNAME = {v} UNION ALL "
            "SELECT "
            "CONSTNAME, 'F' FROM SYSCAT.REFERENCES WHERE TABSCHEMA = {v} AND TABNAME = {v} UNION ALL SELECT "
            "CONSTNAME, 'RF' FROM SYSCAT.REFERENCES WHERE REFTABSCHEMA = {v} AND REFTABNAME = {v} AND NOT "
            "(TABSCHEMA = {v} AND TABNAME = {v}) UNION ALL SELECT TRIGNAME, 'TR' FROM SYSCAT.TRIGGERS WHERE "
            "TABSCHEMA = {v} AND TABNAME = {v} AND TRIGNAME <> {v} UNION ALL SELECT GRANTEE, 'GR' FROM "
            "SYSCAT.TABAUTH WHERE TABSCHEMA = {v} AND TABNAME = {v} AND GRANTEE <> USER UNION ALL SELECT "
            "GRANTEE, 'GR' FROM SYSCAT.COLAUTH WHERE TABSCHEMA = {v} AND TABNAME = {v} AND GRANTEE <> USER "
            "UNION ALL SELECT TABNAME, 'CM' FROM SYSCAT.TABLES WHERE TABSCHEMA = {v} AND TABNAME = {v} AND "
            "REMARKS IS NOT NULL UNION ALL SELECT COLNAME, 'CM' FROM SYSCAT.COLUMNS WHERE TABSCHEMA = {v} "
            "AND "
            "TABNAME = {v} AND REMARKS IS NOT NULL FOR READ ONLY",
            sql, &v)) {
        const std::string table = Upper(Literal(v[1]));
        return TableObjects(cat, table, Literal(v[10]), true, table, false, 128);
    }
    if (MatchesWhole(
            "SELECT INDNAME FROM SYSCAT.INDEXES WHERE TABSCHEMA = {v} AND INDNAME = {v} FOR READ ONLY", sql,
            &v))
        return one(cat.FindIndex("", Literal(v[1])) != nullptr, "INDNAME", Literal(v[1]));
    if (MatchesWhole("SELECT TABNAME FNAMF1 FROM SYSCAT.TABLES WHERE ( TABNAME = {v} AND TABSCHEMA = {v} ) "
                     "FOR READ ONLY",
                     sql, &v))
        return one(isTable(Literal(v[0])), "FNAMF1", Literal(v[0]));
    if (MatchesWhole(
            "SELECT TABNAME FNAMF1 FROM SYSCAT.TABLES WHERE ( TABNAME = {v} AND TABSCHEMA = {v} ) "
            "UNION SELECT VIEWNAME FNAMF1 FROM SYSCAT.VIEWS WHERE ( VIEWNAME = {v} AND VIEWSCHEMA = {v} "
            ") FOR READ ONLY",
            sql, &v))
        return one(isTable(Literal(v[0])) || isView(Literal(v[2])), "FNAMF1", Literal(v[0]));
    if (MatchesWhole(
            "SELECT VIEWNAME FROM SYSCAT.VIEWS WHERE ( VIEWNAME = {v} AND VIEWSCHEMA = {v} ) FOR READ "
            "ONLY",
            sql, &v))
        return one(isView(Literal(v[0])), "VIEWNAME", Literal(v[0]));
    if (MatchesWhole(
            "SELECT SEQNAME FROM SYSCAT.SEQUENCES WHERE ( SEQNAME = {v} AND SEQSCHEMA = {v}) FOR READ "
            "ONLY",
            sql, &v))
        return one(cat.HasObject("SEQUENCE", Literal(v[0])), "SEQNAME", Literal(v[0]));
    if (MatchesWhole("SELECT TRIGNAME FROM SYSCAT.TRIGGERS WHERE ( TRIGNAME = {v} AND TRIGSCHEMA = {v} ) FOR "
                     "READ ONLY",
                     sql, &v))
        return one(cat.HasObject("TRIGGER", Literal(v[0])), "TRIGNAME", Literal(v[0]));
    if (MatchesWhole(
            "SELECT COLNAME,TYPENAME,LENGTH,IDENTITY,NULLS FROM SYSCAT.COLUMNS WHERE ( TABSCHEMA = {v} "
            "AND TABNAME = {v} ) ORDER BY COLNO FOR READ ONLY",
            sql, &v)) {
        set.columns = {Col("COLNAME", 'C', 128), Col("TYPENAME", 'C', 128), Col("LENGTH", 'I', 10),
                       Col("IDENTITY", 'C', 1), Col("NULLS", 'C', 1)};
        const Catalogue::Table *tb = cat.FindTable(Literal(v[1]));
        if (tb != nullptr)
            for (const auto &[name, written] : tb->columns) {
                const ColumnType t = TypeOf(written);
                const std::string up = Upper(written);
                std::string type = Upper(t.name);
                if (type == "CHAR")
                    type = "CHARACTER";
                else if (type == "INT")
                    type = "INTEGER";
                else if (type == "FLOAT")
                    type = "DOUBLE";
                else if (type == "NUMERIC" || type == "DEC")
                    type = "DECIMAL";
                else if (type == "LONG")
                    type = "LONG VARCHAR";
                int64_t length = 0;
                if (type == "VARCHAR" || type == "CHARACTER" || type == "DECIMAL")
                    length = t.numbers.empty() ? (type == "DECIMAL" ? 5 : 1) : t.numbers[0];
                else if (type == "BLOB" || type == "CLOB")
                    length = LobLength(written);
                else
                    length = type == "BIGINT" || type == "DOUBLE"  ? 8
                             : type == "INTEGER" || type == "DATE" ? 4
                             : type == "SMALLINT"                  ? 2
                             : type == "TIMESTAMP"                 ? 10
                                                                   : 0;
                const bool identity =
                    up.find("GENERATED") != std::string::npos && up.find("IDENTITY") != std::string::npos;
                const bool key =
                    std::find(tb->keyColumns.begin(), tb->keyColumns.end(), name) != tb->keyColumns.end();
                set.rows.push_back({Text(name), Text(type), Text(std::to_string(length)),
                                    Text(identity ? "Y" : "N"),
                                    Text(t.nullable && !key && !identity ? "Y" : "N")});
            }
        return set;
    }
    // Each column's default as DB2 keeps its text, as written ('X', 0, CURRENT DATE); an identity column
    // has none, and GENERATED is blank for every column the catalogue makes.
    if (MatchesWhole("SELECT COLNAME,\"DEFAULT\",IDENTITY,GENERATED FROM SYSCAT.COLUMNS WHERE ( TABSCHEMA = "
                     "{v} AND TABNAME = {v} AND \"DEFAULT\" IS NOT NULL ) ORDER BY COLNO FOR READ ONLY",
                     sql, &v)) {
        set.columns = {Col("COLNAME", 'C', 128), Col("DEFAULT", 'C', 254), Col("IDENTITY", 'C', 1),
                       Col("GENERATED", 'C', 1)};
        if (const Catalogue::Table *tb = cat.FindTable(Literal(v[1])))
            for (const auto &[name, written] : tb->columns) {
                const std::string up = Upper(written);
                const std::string text = Catalogue::DefaultExpression(written);
                if (!text.empty() && up.find("IDENTITY") == std::string::npos)
                    set.rows.push_back({Text(name), Text(text), Text("N"), Text(" ")});
            }
        return set;
    }
    // The index list of a describe (with the keys in one text before DB2 9.1) and of a rebuild.
    const bool oldKeys =
        MatchesWhole("SELECT INDNAME,INDSCHEMA,IID,REVERSE_SCANS,COLNAMES FROM SYSCAT.INDEXES "
                     "WHERE TABNAME = {v} AND TABSCHEMA = {v} FOR READ ONLY",
                     sql, &v);
    if (oldKeys ||
        MatchesWhole("SELECT INDNAME,INDSCHEMA,IID,REVERSE_SCANS FROM SYSCAT.INDEXES WHERE TABNAME = "
                     "{v} AND TABSCHEMA = {v} FOR READ ONLY",
                     sql, &v)) {
        set.columns = {Col("INDNAME", 'C', 128), Col("INDSCHEMA", 'C', 128), Col("IID", 'I', 5),
                       Col("REVERSE_SCANS", 'C', 1)};
        if (oldKeys)
            set.columns.push_back(Col("COLNAMES", 'C', 640));
        int iid = 0;
        for (const ListedIndex &ix : IndexList(cat, Literal(v[0]), "SQL" + Upper(Literal(v[0])) + "PK")) {
            std::string keys;
            for (size_t k = 0; k < ix.keys.size(); ++k)
                keys += (k < ix.descending.size() && ix.descending[k] ? "-" : "+") + ix.keys[k];
            set.rows.push_back({Text(ix.name), Text(Literal(v[1])), Text(std::to_string(++iid)), Text("Y")});
            if (oldKeys)
                set.rows.back().push_back(Text(keys));
        }
        return set;
    }
    // With INDEXTYPE: 'CLUS' for the clustering index, 'REG' for the others.
    const bool withType =
        MatchesWhole("SELECT INDNAME,INDSCHEMA,UNIQUERULE,INDEXTYPE FROM SYSCAT.INDEXES WHERE "
                     "TABNAME = {v} AND TABSCHEMA = {v} FOR READ ONLY",
                     sql, &v);
    if (withType ||
        MatchesWhole("SELECT INDNAME,INDSCHEMA,UNIQUERULE FROM SYSCAT.INDEXES WHERE TABNAME = {v} AND "
                     "TABSCHEMA = {v} FOR READ ONLY",
                     sql, &v)) {
        set.columns = {Col("INDNAME", 'C', 128), Col("INDSCHEMA", 'C', 128), Col("UNIQUERULE", 'C', 1)};
        if (withType)
            set.columns.push_back(Col("INDEXTYPE", 'C', 4));
        for (const ListedIndex &ix : IndexList(cat, Literal(v[0]), "SQL" + Upper(Literal(v[0])) + "PK")) {
            std::vector<Cell> row = {Text(ix.name), Text(Literal(v[1])), Text(std::string(1, ix.rule))};
            if (withType)
                row.push_back(Text(ix.clustered ? "CLUS" : "REG "));
            set.rows.push_back(row);
        }
        return set;
    }
    const bool withOrder =
        MatchesWhole("SELECT COLNAME,COLORDER FROM SYSCAT.INDEXCOLUSE WHERE INDSCHEMA = {v} "
                     "AND INDNAME = {v} ORDER BY COLSEQ FOR READ ONLY",
                     sql, &v);
    if (withOrder ||
        MatchesWhole("SELECT COLNAME FROM SYSCAT.INDEXCOLUSE WHERE INDSCHEMA = {v} AND INDNAME = "
                     "{v} ORDER BY COLSEQ FOR READ ONLY",
                     sql, &v)) {
        set.columns = {Col("COLNAME", 'C', 128)};
        if (withOrder)
            set.columns.push_back(Col("COLORDER", 'C', 1));
        const std::string name = Upper(Literal(v[1]));
        for (const std::string &table : cat.TableNames())
            for (const ListedIndex &ix : IndexList(cat, table, "SQL" + table + "PK"))
                if (ix.name == name)
                    for (size_t k = 0; k < ix.keys.size(); ++k) {
                        set.rows.push_back({Text(ix.keys[k])});
                        if (withOrder)
                            set.rows.back().push_back(
                                Text(k < ix.descending.size() && ix.descending[k] ? "D" : "A"));
                    }
        return set;
    }
    const bool withViews =
        MatchesWhole("SELECT TABNAME FNAMF1 FROM SYSCAT.TABLES WHERE (TYPE = 'T' AND TABSCHEMA "
                     "= {v} AND TABNAME NOT LIKE '%FK' ) UNION SELECT VIEWNAME FNAMF1 FROM "
                     "SYSCAT.VIEWS WHERE ( VIEWSCHEMA = {v} ) ORDER BY 1 FOR READ ONLY",
                     sql, &v);
    if (withViews ||
        MatchesWhole("SELECT TABNAME FNAMF1 FROM SYSCAT.TABLES WHERE (TYPE = 'T' AND TABSCHEMA = "
                     "{v} AND TABNAME NOT LIKE '%FK' ) ORDER BY 1 FOR READ ONLY",
                     sql, &v)) {
        set.columns = {Col("FNAMF1", 'C', 128)};
        std::set<std::string> names;
        for (const std::string &name : cat.TableNames())
            if (name.size() < 2 || name.compare(name.size() - 2, 2, "FK") != 0)
                names.insert(name);
        if (withViews)
            for (const std::string &name : cat.ViewNames())
                names.insert(name);
        for (const std::string &name : names)
            set.rows.push_back({Text(name)});
        return set;
    }
    if (MatchesWhole("SELECT DISTINCT(OBJECT_TYPE) FROM ( SELECT OBJECTNAME AS OBJECT_NAME, OBJECTTYPE AS "
                     "OBJECT_TYPE, OBJECTSCHEMA AS OBJECT_SCHEMA FROM SYSIBMADM.OBJECTOWNERS ) O WHERE "
                     "OBJECT_SCHEMA = CURRENT_SCHEMA AND OBJECT_NAME = {v}",
                     sql, &v)) {
        set.columns = {Col("OBJECT_TYPE", 'C', 20)};
        for (const std::string &kind : cat.KindsOf(Literal(v[0])))
            set.rows.push_back({Text(kind)});
        return set;
    }
    return std::nullopt;
}

// Informix: the system tables the driver reads. Informix keeps unquoted names lower-cased, so a name asked
// for in capitals finds nothing.
inline std::optional<ResultSet> Informix(const Catalogue &cat, const std::string &sql) {
    std::vector<std::string> v;
    ResultSet set;
    auto stored = [](const std::string &literal) {
        const std::string name = Literal(literal);
        return Lower(name) == name ? name : std::string();
    };
    auto tableIn = [&](const Catalogue &c, const std::string &literal) -> const Catalogue::Table * {
        const std::string name = stored(literal);
        return name.empty() ? nullptr : c.FindTable(name);
    };
    auto one = [](bool found, const std::string &column, const std::string &value) {
        return NameIfFound(found, column, value, 128);
    };
    // syscolumns' coltype (256 more for NOT NULL) and collength of a column as a DDL wrote it.
    auto coltype = [](const Catalogue::Table &tb, const std::string &name, const std::string &written) {
        const ColumnType t = TypeOf(written);
        const std::string type = Upper(t.name);
        const int n = t.numbers.empty() ? 1 : t.numbers[0];
        std::pair<int, int> c =
            type == "CHAR" || type == "CHARACTER"    ? std::make_pair(0, n)
            : type == "VARCHAR"                      ? std::make_pair(13, n)
            : type == "LVARCHAR"                     ? std::make_pair(43, n)
            : type == "INTEGER" || type == "INT"     ? std::make_pair(2, 4)
            : type == "SMALLINT"                     ? std::make_pair(1, 2)
            : type == "BIGINT" || type == "INT8"     ? std::make_pair(52, 8)
            : type == "SERIAL"                       ? std::make_pair(6, 4)
            : type == "BIGSERIAL"                    ? std::make_pair(53, 8)
            : type == "FLOAT" || type == "DOUBLE"    ? std::make_pair(3, 8)
            : type == "SMALLFLOAT" || type == "REAL" ? std::make_pair(4, 4)
            : type == "DECIMAL" || type == "NUMERIC" || type == "MONEY"
                ? std::make_pair(type == "MONEY" ? 8 : 5, (t.numbers.empty() ? 16 : n) * 256 +
                                                              (t.numbers.size() > 1 ? t.numbers[1] : 255))
            : type == "DATE"     ? std::make_pair(7, 4)
            : type == "DATETIME" ? std::make_pair(10, 8)
            : type == "BYTE"     ? std::make_pair(11, 56)
            : type == "TEXT"     ? std::make_pair(12, 56)
            : type == "BOOLEAN"  ? std::make_pair(45, 1)
                                 : std::make_pair(40, 0);
        const bool key = std::find(tb.keyColumns.begin(), tb.keyColumns.end(), name) != tb.keyColumns.end();
        if (!t.nullable || key)
            c.first += 256;
        return c;
    };
    auto position = [](const Catalogue::Table &tb, const std::string &column) {
        for (size_t i = 0; i < tb.columns.size(); ++i)
            if (tb.columns[i].first == column)
                return static_cast<int>(i) + 1;
        return 0;
    };
    // The catalogues (the sessions' own, then other owners') whose table `literal` a read lists, by the owner
    // its condition names (`owner`, as ifx::OwnerCondition writes it: "upper(USER)" or a quoted name): that
    // owner's table, or where it has none the one table of the name (none where two other owners have
    // one). A read without the condition (`owner` empty) lists every owner's table, the other owners'
    // first (their tables were there before). The sessions all log in as one user, who owns every table
    // their DDL makes: a name no table was declared for names them.
    auto owners = [&](const std::string &owner, const std::string &literal) {
        std::vector<const Catalogue *> all;
        for (const auto &[name, other] : cat.Owned())
            if (tableIn(*other, literal) != nullptr)
                all.push_back(other.get());
        if (tableIn(cat, literal) != nullptr)
            all.push_back(&cat);
        if (owner.empty())
            return all;
        const Catalogue *mine = &cat;
        if (owner != "upper(USER)") {
            const auto it = cat.Owned().find(Upper(Literal(owner)));
            mine = it == cat.Owned().end() ? &cat : it->second.get();
        }
        if (tableIn(*mine, literal) != nullptr)
            return std::vector<const Catalogue *>{mine};
        return all.size() == 1 ? all : std::vector<const Catalogue *>{};
    };
    // A read of the driver's (`text` of the owner it names) with or without its owner condition: the owner
    // in `owner` ("" without the condition), what the text's other placeholders took in `v`.
    auto read = [&](auto text, std::string &owner) {
        std::vector<std::string> w;
        if (MatchesWhole(text("{*}"), sql, &w) && w.size() >= 3 && w[w.size() - 1] == w[w.size() - 2] &&
            (w.back() == "upper(USER)" ||
             (w.back().size() >= 2 && w.back()[0] == '\'' && MatchesWhole("{v}", w.back())))) {
            owner = w.back();
            w.resize(w.size() - 2);
            v = w;
            return true;
        }
        owner.clear();
        return MatchesWhole(text(""), sql, &v);
    };
    // The tables of the name `literal` a read lists (by `owner`), with the catalogue each is in.
    auto tablesOf = [&](const std::string &owner, const std::string &literal) {
        std::vector<std::pair<const Catalogue *, const Catalogue::Table *>> out;
        for (const Catalogue *from : owners(owner, literal))
            out.emplace_back(from, tableIn(*from, literal));
        return out;
    };
    std::string owner;
    // An index of the name on a table the read lists; a table of the name (a sequence stands in systables as
    // a table does).
    if (read([](const std::string &o) { return ifx::IndexRead("{v}", o); }, owner)) {
        bool found = false;
        const std::string name = stored(v[0]);
        std::vector<const Catalogue *> every = {&cat};
        for (const auto &[ignored, other] : cat.Owned())
            every.push_back(other.get());
        for (const Catalogue *from : every) {
            const Catalogue::Index *ix = name.empty() ? nullptr : from->FindIndex("", name);
            if (ix == nullptr)
                continue;
            const std::string on = "'" + Lower(ix->table) + "'";
            for (const Catalogue *listed : owners(owner, on))
                found = found || listed == from;
        }
        return one(found, "IDXNAME", Literal(v[0]));
    }
    if (read([](const std::string &o) { return ifx::TableRead("{v}", o); }, owner))
        return one(!tablesOf(owner, v[0]).empty() ||
                       (!stored(v[0]).empty() && cat.HasObject("SEQUENCE", stored(v[0]))),
                   "TABNAME", Literal(v[0]));
    for (const char *count : {"ncols", "nindexes"})
        if (read([&](const std::string &o) { return ifx::CountRead(count, "{v}", o); }, owner)) {
            set.columns = {Col(Upper(count), 'I', 5)};
            for (const auto &[from, tb] : tablesOf(owner, v[0]))
                if (!tb->view)
                    set.rows.push_back({Text(std::to_string(std::string(count) == "ncols"
                                                                ? tb->columns.size()
                                                                : IndexList(*from, tb->name, "").size()))});
            return set;
        }
    if (read([](const std::string &o) { return ifx::ColumnsRead("{v}", o); }, owner)) {
        set.columns = {Col("COLNAME", 'C', 128), Col("COLLENGTH", 'I', 5), Col("COLTYPE", 'I', 5),
                       Col("COLNO", 'I', 5)};
        for (const auto &[from, tb] : tablesOf(owner, v[0]))
            for (const auto &[name, written] : tb->columns) {
                const auto [type, length] = coltype(*tb, name, written);
                set.rows.push_back({Text(Lower(name)), Text(std::to_string(length)),
                                    Text(std::to_string(type)), Text(std::to_string(position(*tb, name)))});
            }
        return set;
    }
    // What a rebuild would not make again, and PUBLIC's privileges of the table (any grant reads as SELECT).
    if (read(
            [](const std::string &o) {
                return "select O.objname, O.kind from (select tabid, constrname, 'C' from "
                       "informix.sysconstraints "
                       "where constrtype = 'C' union all select tabid, constrname, 'F' from "
                       "informix.sysconstraints where constrtype = 'R' union all select R.ptabid, "
                       "C.constrname, "
                       "'RF' from informix.sysreferences R, informix.sysconstraints C where C.constrid = "
                       "R.constrid and C.tabid <> R.ptabid union all select tabid, trigname, 'TR' from "
                       "informix.systriggers union all select tabid, grantee, 'GR' from informix.systabauth "
                       "where grantee <> 'public' union all select tabid, grantee, 'GR' from "
                       "informix.syscolauth union all select tabid, 'table', 'CM' from informix.syscomments "
                       "union all select M.tabid, L.colname, 'CM' from informix.syscolcomms M, "
                       "informix.syscolumns L where L.tabid = M.tabid and L.colno = M.colno) as O(tabid, "
                       "objname, kind), informix.systables A where A.tabname = {v} and O.tabid = A.tabid and "
                       "not (O.kind = 'GR' and O.objname = A.owner)" +
                       ifx::OwnerCondition("A", o);
            },
            owner)) {
        set.columns = {Col("OBJNAME", 'C', 128), Col("KIND", 'C', 2)};
        for (const auto &[from, tb] : tablesOf(owner, v[0])) {
            ResultSet one = TableObjects(*from, tb->name, "", true, "table", true, 128);
            set.rows.insert(set.rows.end(), one.rows.begin(), one.rows.end());
        }
        return set;
    }
    if (read(
            [](const std::string &o) {
                return "select U.tabauth from informix.systabauth U, informix.systables A where A.tabname = "
                       "{v} "
                       "and U.tabid = A.tabid and U.grantee = 'public'" +
                       ifx::OwnerCondition("A", o);
            },
            owner)) {
        set.columns = {Col("TABAUTH", 'C', 9)};
        for (const auto &[from, tb] : tablesOf(owner, v[0]))
            if (tb->grantees.count("PUBLIC") > 0)
                set.rows.push_back({Text("s--------")});
        return set;
    }
    // The reads of a restructuring, on systables A.
    if (read(
            [](const std::string &o) {
                return "select C.colno, C.colname from informix.syscolumns C, informix.systables A where "
                       "A.tabname = {v} and C.tabid = A.tabid" +
                       ifx::OwnerCondition("A", o);
            },
            owner)) {
        set.columns = {Col("COLNO", 'I', 5), Col("COLNAME", 'C', 128)};
        for (const auto &[from, tb] : tablesOf(owner, v[0]))
            for (const auto &col : tb->columns)
                set.rows.push_back({Text(std::to_string(position(*tb, col.first))), Text(Lower(col.first))});
        return set;
    }
    // sysdefaults of a table's columns as Informix keeps them: a character literal (L) without its quotes,
    // padded to the column's width, any other literal as an encoded form (here the text's hex), a blank and
    // its text; NULL, USER, CURRENT, TODAY and DBSERVERNAME by their letters, with no text.
    if (read(
            [](const std::string &o) {
                return "select C.colname, C.coltype, D.type, D.default from informix.sysdefaults D, "
                       "informix.syscolumns C, informix.systables A where A.tabname = {v} and C.tabid = "
                       "A.tabid and D.tabid = A.tabid and D.colno = C.colno and D.class = 'T'" +
                       ifx::OwnerCondition("A", o);
            },
            owner)) {
        set.columns = {Col("COLNAME", 'C', 128), Col("COLTYPE", 'I', 5), Col("TYPE", 'C', 1),
                       Col("DEFAULT", 'C', 256)};
        for (const auto &[from, tb] : tablesOf(owner, v[0]))
            for (const auto &[name, written] : tb->columns) {
                const std::string value = Catalogue::DefaultExpression(written);
                const bool null = value.empty() && Catalogue::DefaultsNull(written);
                if (value.empty() && !null)
                    continue;
                const std::string up = Upper(value);
                const std::string kind = null                                       ? "N"
                                         : up == "USER"                             ? "U"
                                         : up == "CURRENT"                          ? "C"
                                         : up == "TODAY"                            ? "T"
                                         : up == "DBSERVERNAME" || up == "SITENAME" ? "S"
                                                                                    : "L";
                const int code = coltype(*tb, name, written).first & 255;
                std::string stored = kind == "L" ? Literal(value) : "";
                if (kind == "L" && code != 0 && code != 13 && code != 40 && code != 43) {
                    static const char hex[] = "0123456789abcdef";
                    std::string encoded;
                    for (unsigned char c : stored)
                        encoded += {hex[c >> 4], hex[c & 15]};
                    stored = encoded + " " + stored;
                }
                stored.resize(std::max<size_t>(stored.size(), 256), ' ');
                set.rows.push_back({Text(Lower(name)),
                                    Text(std::to_string(coltype(*tb, name, written).first)), Text(kind),
                                    Text(stored)});
            }
        return set;
    }
    // The index lists of a describe (with owner and tabid) and of a rebuild (with the index type).
    std::string upperParts;
    for (int k = 1; k <= 16; ++k)
        upperParts += ", B.part" + std::to_string(k);
    const bool describe = read([](const std::string &o) { return ifx::IndexesRead("{v}", o); }, owner);
    // A rebuild's list may end with whether the index is the clustering one ('C').
    bool withClustered = false;
    auto rebuildList = [&](const char *clustered) {
        return read(
            [&](const std::string &o) {
                return "select B.idxname, B.idxtype" + upperParts + clustered +
                       " from informix.sysindexes B, informix.systables A where A.tabname = {v} "
                       "and B.tabid = A.tabid" +
                       ifx::OwnerCondition("A", o);
            },
            owner);
    };
    if (describe || (withClustered = rebuildList(", B.clustered")) || rebuildList("")) {
        set.columns = {Col("IDXNAME", 'C', 128)};
        if (describe)
            set.columns.insert(set.columns.end(), {Col("OWNER", 'C', 32), Col("TABID", 'I', 10)});
        else
            set.columns.push_back(Col("IDXTYPE", 'C', 1));
        for (int k = 1; k <= 16; ++k)
            set.columns.push_back(Col("PART" + std::to_string(k), 'I', 5));
        if (withClustered)
            set.columns.push_back(Col("CLUSTERED", 'C', 1));
        for (const auto &[from, tb] : tablesOf(owner, v[0])) {
            for (const ListedIndex &ix : IndexList(*from, tb->name, Lower(tb->name) + "_pk")) {
                std::vector<Cell> row = {Text(Lower(ix.name))};
                if (describe)
                    row.insert(row.end(), {Text("informix"), Text("100")});
                else
                    row.push_back(Text(ix.rule == 'D' ? "D" : "U"));
                for (size_t k = 0; k < 16; ++k) {
                    const int at = k < ix.keys.size() ? position(*tb, ix.keys[k]) : 0;
                    const bool down = k < ix.descending.size() && ix.descending[k];
                    row.push_back(Text(std::to_string(down ? -at : at)));
                }
                if (withClustered)
                    row.push_back(Text(ix.clustered ? "C" : "-"));
                set.rows.push_back(row);
            }
        }
        return set;
    }
    if (MatchesWhole(
            "SELECT tabname FNAMF1 FROM systables WHERE tabtype = 'T' and tabname not like '%fk' and "
            "tabid > 99 ORDER BY tabname",
            sql, &v)) {
        set.columns = {Col("FNAMF1", 'C', 128)};
        for (const std::string &name : cat.TableNames())
            if (Lower(name).size() < 2 || Lower(name).compare(name.size() - 2, 2, "fk") != 0)
                set.rows.push_back({Text(Lower(name))});
        return set;
    }
    // The views of the name the read lists (tabtype holds capitals: 'V' for a view).
    if (read(
            [](const std::string &o) {
                return "select count(tabname) from systables a where tabname = {v} and tabtype = {v}" +
                       ifx::OwnerCondition("a", o);
            },
            owner)) {
        set.columns = {Col("COUNT", 'I', 10)};
        size_t views = 0;
        for (const auto &[from, tb] : tablesOf(owner, v[0]))
            views += tb->view && Literal(v[1]) == "V";
        set.rows.push_back({Text(std::to_string(views))});
        return set;
    }
    if (MatchesWhole("select trigname from systriggers where trigname = {v} for read only", sql, &v))
        return one(!stored(v[0]).empty() && cat.HasObject("TRIGGER", stored(v[0])), "TRIGNAME",
                   Literal(v[0]));
    // The kinds of a name: its tables and views the systables part lists by its owner condition (every
    // owner's without one), the sequences and triggers of the sessions' own, and the indexes of any owner
    // (sysobjstate is not asked for an owner).
    std::vector<std::string> w;
    const bool kindsOwned =
        MatchesWhole(ifx::ObjectKindsRead("{*}", "{v}"), sql, &w) && w.size() == 3 && w[0] == w[1] &&
        (w[0] == "upper(USER)" || (w[0].size() >= 2 && w[0][0] == '\'' && MatchesWhole("{v}", w[0])));
    if (kindsOwned || MatchesWhole(ifx::ObjectKindsRead("", "{v}"), sql, &w)) {
        owner = kindsOwned ? w[0] : "";
        const std::string literal = w.back(), name = Literal(literal);
        set.columns = {Col("OBJECT_TYPE", 'C', 50)};
        std::vector<std::string> kinds;
        auto add = [&](const std::string &kind) {
            if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end())
                kinds.push_back(kind);
        };
        // The name is compared as the read lowers it.
        const std::string lowered = "'" + Lower(name) + "'";
        for (const auto &[from, tb] : tablesOf(owner, lowered))
            add(tb->view ? "VIEW" : "TABLE");
        for (const std::string &kind : cat.KindsOf(Lower(name)))
            if (kind != "TABLE" && kind != "VIEW")
                add(kind);
        for (const auto &[ignored, other] : cat.Owned())
            if (other->FindIndex("", Lower(name)) != nullptr)
                add("INDEX");
        for (const std::string &kind : kinds)
            set.rows.push_back({Text(kind)});
        return set;
    }
    return std::nullopt;
}

// SQL Server: the compatibility views (syscolumns, sysindexes, sysobjects), sys.objects and OBJECT_ID that
// the driver reads, its markers' values written in. An object is named as OBJECT_ID takes it ('dbo.T', its
// owner not compared); names are compared without case, as the default collation does.
inline std::optional<ResultSet> Mssql(const Catalogue &cat, const std::string &sql) {
    std::vector<std::string> v;
    ResultSet set;
    // The object a literal names: its last part, brackets off.
    auto object = [](const std::string &literal) {
        std::string name = Literal(literal);
        const size_t dot = name.rfind('.');
        name = dot == std::string::npos ? name : name.substr(dot + 1);
        return name.size() >= 2 && name.front() == '[' && name.back() == ']' ? name.substr(1, name.size() - 2)
                                                                             : name;
    };
    auto table = [&](const std::string &literal) -> const Catalogue::Table * {
        const Catalogue::Table *tb = cat.FindTable(object(literal));
        return tb != nullptr && !tb->view ? tb : nullptr;
    };
    auto keyName = [](const Catalogue::Table &tb) {
        return tb.primaryKey == "PRIMARY KEY" ? "PK__" + Upper(tb.name) : tb.primaryKey;
    };
    // The indexes of a table in the order SQL Server numbers them: the clustered one (the primary key or
    // an index made CLUSTERED) first, then the others, the primary key among them, as they were made.
    struct Listed {
        std::string name;
        std::vector<std::string> keys;
        std::vector<bool> descending;
        bool unique = false;
        bool key = false;
        std::string fileGroup;
        bool clustered = false;
        int serial = 0;
    };
    auto indexes = [&](const Catalogue::Table &tb) {
        std::vector<Listed> out;
        if (!tb.primaryKey.empty())
            out.push_back({keyName(tb), tb.keyColumns, std::vector<bool>(tb.keyColumns.size(), false), true,
                           true, tb.keyFileGroup, tb.keyClustered, tb.keySerial});
        for (const Catalogue::Index *ix : cat.IndexesOf(tb.name))
            out.push_back({ix->name, ix->keys, ix->descending, ix->unique, false, ix->fileGroup,
                           ix->clustered, ix->serial});
        std::stable_sort(out.begin(), out.end(), [](const Listed &a, const Listed &b) {
            return a.clustered != b.clustered ? a.clustered : a.serial < b.serial;
        });
        return out;
    };
    // FILEGROUP_NAME of a data space: NULL for a partition scheme.
    auto fileGroupName = [&](const std::string &space) {
        Cell c = Text(space.empty() ? "PRIMARY" : space);
        if (cat.PartitionScheme(space))
            c.kind = Cell::Null;
        return c;
    };
    auto isKeyColumn = [](const Catalogue::Table &tb, const std::string &column) {
        return std::find(tb.keyColumns.begin(), tb.keyColumns.end(), column) != tb.keyColumns.end();
    };
    if (MatchesWhole(
            "SELECT c.name, t.type, c.length , c.isnullable , c.cdefault , c.status , c.prec, t.name "
            "from syscolumns c , systypes t WHERE c.id = object_id({v}) AND c.xusertype = t.xusertype "
            "ORDER BY colid ASC",
            sql, &v)) {
        set.columns = {Col("NAME", 'C', 128),     Col("TYPE", 'I', 5),      Col("LENGTH", 'I', 5),
                       Col("ISNULLABLE", 'I', 5), Col("CDEFAULT", 'I', 10), Col("STATUS", 'I', 5),
                       Col("PREC", 'I', 5),       Col("TNAME", 'C', 128)};
        // A view's columns are listed as a table's.
        const Catalogue::Table *tb = cat.FindTable(object(v[0]));
        if (tb == nullptr)
            return set;
        int colid = 0;
        for (const auto &[name, written] : tb->columns) {
            ++colid;
            const ColumnType t = TypeOf(written);
            const std::string up = Upper(written);
            const bool max = up.find("MAX") != std::string::npos && !t.numbers.empty() && t.numbers[0] == 0;
            const int n = max ? -1 : t.numbers.empty() ? 1 : t.numbers[0];
            const int p = t.numbers.empty() ? 18 : t.numbers[0];
            const int decimalBytes = p <= 9 ? 5 : p <= 19 ? 9 : p <= 28 ? 13 : 17;
            std::string typeName = t.name == "integer"      ? "int"
                                   : t.name == "rowversion" ? "timestamp"
                                                            : t.name;
            // systypes.type, syscolumns.length and prec of each type the gateway or a test writes.
            struct Shape {
                int type, length, prec;
            };
            const Shape shape = typeName == "varchar"                       ? Shape{39, n, n}
                                : typeName == "nvarchar"                    ? Shape{39, n < 0 ? -1 : 2 * n, n}
                                : typeName == "char"                        ? Shape{47, n, n}
                                : typeName == "nchar"                       ? Shape{47, 2 * n, n}
                                : typeName == "varbinary"                   ? Shape{37, n, n}
                                : typeName == "binary"                      ? Shape{45, n, n}
                                : typeName == "text" || typeName == "ntext" ? Shape{35, 16, 0}
                                : typeName == "image"                       ? Shape{34, 16, 0}
                                : typeName == "int"                         ? Shape{56, 4, 10}
                                : typeName == "bigint"                      ? Shape{63, 8, 19}
                                : typeName == "smallint"                    ? Shape{52, 2, 5}
                                : typeName == "tinyint"                     ? Shape{48, 1, 3}
                                : typeName == "bit"                         ? Shape{50, 1, 1}
                                : typeName == "float"                       ? Shape{62, 8, 53}
                                : typeName == "real"                        ? Shape{59, 4, 24}
                                : typeName == "decimal"                     ? Shape{55, decimalBytes, p}
                                : typeName == "numeric"                     ? Shape{63, decimalBytes, p}
                                : typeName == "money"                       ? Shape{60, 8, 19}
                                : typeName == "datetime"                    ? Shape{61, 8, 23}
                                : typeName == "smalldatetime"               ? Shape{58, 4, 16}
                                : typeName == "uniqueidentifier"            ? Shape{37, 16, 0}
                                : typeName == "timestamp"                   ? Shape{45, 8, 0}
                                                                            : Shape{0, n, 0};
            const bool identity = up.find("IDENTITY") != std::string::npos;
            const bool nullable = t.nullable && !identity && !isKeyColumn(*tb, name);
            const bool hasDefault = up.find("DEFAULT") != std::string::npos;
            set.rows.push_back({Text(name), Text(std::to_string(shape.type)),
                                Text(std::to_string(shape.length)), Text(nullable ? "1" : "0"),
                                Text(hasDefault ? std::to_string(1000 + colid) : "0"),
                                Text(std::to_string((identity ? 128 : 0) + (nullable ? 8 : 0))),
                                Text(std::to_string(shape.prec)), Text(typeName)});
        }
        return set;
    }
    // Each default's text as SQL Server keeps it, for the columns that have one, whether it is a default
    // constraint (1) or a default bound to the column (0), whose definition is its CREATE DEFAULT, and the
    // default object's schema and name now (a constraint made without a name: NULL here).
    if (MatchesWhole("SELECT c.name, CAST(OBJECT_DEFINITION(c.cdefault) AS NVARCHAR(4000)), "
                     "OBJECTPROPERTY(c.cdefault, 'IsDefaultCnst'), OBJECT_SCHEMA_NAME(c.cdefault), "
                     "OBJECT_NAME(c.cdefault) FROM syscolumns c WHERE c.id = object_id({v}) AND c.cdefault "
                     "<> 0 ORDER BY c.colid",
                     sql, &v)) {
        set.columns = {Col("NAME", 'C', 128), Col("DEFINITION", 'C', 4000), Col("CONSTRAINT", 'I', 4),
                       Col("SCHEMA", 'C', 128), Col("OBJECT", 'C', 128)};
        Cell none;
        none.kind = Cell::Null;
        if (const Catalogue::Table *tb = cat.FindTable(object(v[0]))) {
            for (const auto &[name, written] : tb->columns) {
                if (Upper(written).find("DEFAULT") != std::string::npos) {
                    const std::string constraint = Catalogue::DefaultConstraint(written);
                    set.rows.push_back({Text(name), Text(Catalogue::DefaultText(written)), Text("1"),
                                        constraint.empty() ? none : Text("dbo"),
                                        constraint.empty() ? none : Text(constraint)});
                } else if (const std::string bound = cat.BoundDefault(*tb, name); !bound.empty()) {
                    const Catalogue::DefaultObject d = cat.DefaultObjectOf(tb->bound.at(name));
                    set.rows.push_back({Text(name), Text(bound), Text("0"), Text(d.schema), Text(d.name)});
                }
            }
        }
        return set;
    }
    if (MatchesWhole(
            "SELECT x.name as indexname, c.name as fieldname FROM sysindexes x, syscolumns c , "
            "sysindexkeys k WHERE x.id = object_id({v}) AND c.id = x.id AND k.id = x.id AND c.colid = "
            "k.colid AND k.indid = x.indid AND x.indid > 0 AND SUBSTRING(x.name,1,1) != '_' AND "
            "INDEXPROPERTY(x.id, x.name, 'IsStatistics') = 0 AND INDEXPROPERTY(x.id, x.name, "
            "'IsAutoStatistics') = 0 AND k.keyno > 0 ORDER BY x.indid, k.keyno",
            sql, &v)) {
        set.columns = {Col("INDEXNAME", 'C', 128), Col("FIELDNAME", 'C', 128)};
        if (const Catalogue::Table *tb = table(v[0]))
            for (const Listed &ix : indexes(*tb))
                if (ix.name.empty() || ix.name[0] != '_')
                    for (const std::string &k : ix.keys)
                        set.rows.push_back({Text(ix.name), Text(k)});
        return set;
    }
    if (MatchesWhole(
            "SELECT x.name, c.name, INDEXPROPERTY(x.id, x.name, 'IsUnique'), INDEXKEY_PROPERTY(x.id, "
            "x.indid, k.keyno, 'IsDescending'), FILEGROUP_NAME(x.groupid) FROM sysindexes x, syscolumns "
            "c, sysindexkeys k WHERE x.id = object_id({v}) AND c.id = x.id AND k.id = x.id AND c.colid "
            "= k.colid AND k.indid = x.indid AND x.indid > 0 AND k.keyno > 0 AND INDEXPROPERTY(x.id, "
            "x.name, 'IsStatistics') = 0 AND INDEXPROPERTY(x.id, x.name, 'IsAutoStatistics') = 0 AND "
            "x.name NOT IN (SELECT o.name FROM sysobjects o WHERE o.xtype = 'PK' AND o.parent_obj = "
            "x.id) ORDER BY x.indid, k.keyno",
            sql, &v)) {
        set.columns = {Col("NAME", 'C', 128), Col("COLUMN", 'C', 128), Col("ISUNIQUE", 'I', 5),
                       Col("ISDESCENDING", 'I', 5), Col("FILEGROUP", 'C', 128)};
        if (const Catalogue::Table *tb = table(v[0]))
            for (const Listed &ix : indexes(*tb))
                if (!ix.key)
                    for (size_t k = 0; k < ix.keys.size(); ++k)
                        set.rows.push_back({Text(ix.name), Text(ix.keys[k]), Text(ix.unique ? "1" : "0"),
                                            Text(k < ix.descending.size() && ix.descending[k] ? "1" : "0"),
                                            fileGroupName(ix.fileGroup)});
        return set;
    }
    // sys.indexes of a table but its primary key: name, type (1 clustered, 2 nonclustered), has_filter, the
    // number of its INCLUDE columns, and its options (ignore_dup_key, fill_factor, is_padded,
    // allow_row_locks, allow_page_locks: an index made WITH an option but the compression shows
    // ignore_dup_key set).
    if (MatchesWhole(
            "SELECT i.name, i.type, i.has_filter, (SELECT COUNT(*) FROM sys.index_columns k WHERE "
            "k.object_id "
            "= i.object_id AND k.index_id = i.index_id AND k.is_included_column = 1), i.ignore_dup_key, "
            "i.fill_factor, i.is_padded, i.allow_row_locks, i.allow_page_locks FROM sys.indexes i WHERE "
            "i.object_id = object_id({v}) AND i.index_id > 0 AND i.is_primary_key = 0 AND i.is_hypothetical "
            "= 0 ORDER BY i.index_id",
            sql, &v)) {
        set.columns = {Col("NAME", 'C', 128),    Col("TYPE", 'I', 3),       Col("HAS_FILTER", 'I', 1),
                       Col("INCLUDED", 'I', 10), Col("IGNORE_DUP", 'I', 1), Col("FILL_FACTOR", 'I', 3),
                       Col("IS_PADDED", 'I', 1), Col("ROW_LOCKS", 'I', 1),  Col("PAGE_LOCKS", 'I', 1)};
        if (const Catalogue::Table *tb = table(v[0]))
            for (const Catalogue::Index *ix : cat.IndexesOf(tb->name))
                set.rows.push_back({Text(ix->name), Text(ix->clustered ? "1" : "2"),
                                    Text(ix->filtered ? "1" : "0"), Text(std::to_string(ix->included.size())),
                                    Text(ix->options ? "1" : "0"), Text("0"), Text("0"), Text("1"),
                                    Text("1")});
        return set;
    }
    // A table's primary key: whether it is clustered, and its file group.
    if (MatchesWhole(
            "SELECT INDEXPROPERTY(x.id, x.name, 'IsClustered'), FILEGROUP_NAME(x.groupid) FROM "
            "sysindexes x WHERE x.id = object_id({v}) AND x.name IN (SELECT o.name FROM sysobjects o "
            "WHERE o.xtype = 'PK' AND o.parent_obj = x.id)",
            sql, &v)) {
        set.columns = {Col("ISCLUSTERED", 'I', 5), Col("FILEGROUP", 'C', 128)};
        if (const Catalogue::Table *tb = table(v[0]); tb != nullptr && !tb->primaryKey.empty())
            set.rows.push_back({Text(tb->keyClustered ? "1" : "0"), fileGroupName(tb->keyFileGroup)});
        return set;
    }
    // The file group of a table's rows: that of its clustered index, else of its heap (the table's own).
    if (MatchesWhole("SELECT FILEGROUP_NAME(groupid) FROM sysindexes WHERE id = object_id({v}) AND indid < 2",
                     sql, &v)) {
        set.columns = {Col("FILEGROUP", 'C', 128)};
        if (const Catalogue::Table *tb = table(v[0])) {
            std::string group = tb->fileGroup;
            for (const Listed &ix : indexes(*tb))
                if (ix.clustered)
                    group = ix.fileGroup;
            set.rows.push_back({fileGroupName(group)});
        }
        return set;
    }
    if (MatchesWhole(
            "SELECT DISTINCT OBJ_TYPE FROM ( SELECT o.name AS OBJ_NAME, {*} ) X WHERE OBJ_SCHEMA = {v} "
            "AND OBJ_NAME = {v}",
            sql, &v)) {
        set.columns = {Col("OBJ_TYPE", 'C', 60)};
        const std::string name = Literal(v[2]);
        for (const std::string &kind : cat.KindsOf(name))
            set.rows.push_back({Text(kind == "TABLE"      ? "USER_TABLE"
                                     : kind == "SEQUENCE" ? "SEQUENCE_OBJECT"
                                     : kind == "TRIGGER"  ? "SQL_TRIGGER"
                                     : kind == "INDEX"    ? "NONCLUSTERED INDEX"
                                                          : kind)});
        for (const std::string &t : cat.TableNames())
            if (Upper(keyName(*cat.FindTable(t))) == Upper(name)) {
                set.rows.push_back({Text("PRIMARY_KEY_CONSTRAINT")});
                set.rows.push_back({Text("CLUSTERED INDEX")});
                break;
            }
        return set;
    }
    for (const bool views : {true, false})
        if (MatchesWhole(std::string("SELECT name FNAMF1 FROM sysobjects WHERE sysstat & 0xf in ") +
                             (views ? "(2,3)" : "(3)") +
                             " and name not like '#%' and name not like '%FK' ORDER BY name",
                         sql, &v)) {
            set.columns = {Col("FNAMF1", 'C', 128)};
            std::vector<std::string> names = cat.TableNames();
            if (views)
                for (const std::string &view : cat.ViewNames())
                    names.push_back(view);
            std::sort(names.begin(), names.end());
            for (const std::string &key : names)
                if (key[0] != '#' && (key.size() < 2 || key.compare(key.size() - 2, 2, "FK") != 0))
                    set.rows.push_back({Text(cat.FindTable(key)->name)});
            return set;
        }
    if (MatchesWhole("SELECT name FROM sysindexes WHERE name = {v} AND id = object_id( {v}) AND indid > 0",
                     sql, &v)) {
        set.columns = {Col("NAME", 'C', 128)};
        if (const Catalogue::Table *tb = table(v[1]))
            for (const Listed &ix : indexes(*tb))
                if (Upper(ix.name) == Upper(Literal(v[0])))
                    set.rows.push_back({Text(ix.name)});
        return set;
    }
    for (const bool views : {true, false})
        if (MatchesWhole(std::string("SELECT name FROM sysobjects WHERE sysstat & 0xf IN ") +
                             (views ? "(2,3)" : "(3)") + " AND id = object_id({v})",
                         sql, &v)) {
            const Catalogue::Table *tb = cat.FindTable(object(v[0]));
            return NameIfFound(tb != nullptr && (views || !tb->view), "NAME", tb == nullptr ? "" : tb->name,
                               128);
        }
    // OBJECT_ID(name, kind): an id, or NULL for none.
    for (const char *kind : {"V", "TR"})
        if (MatchesWhole(std::string("SELECT OBJECT_ID({v},'") + kind + "') AS OBJID", sql, &v)) {
            set.columns = {Col("OBJID", 'I', 10)};
            const std::string name = object(v[0]);
            const Catalogue::Table *tb = cat.FindTable(name);
            const bool found =
                std::string(kind) == "V" ? tb != nullptr && tb->view : cat.HasObject("TRIGGER", name);
            Cell id = Text("1");
            if (!found)
                id.kind = Cell::Null;
            set.rows.push_back({id});
            return set;
        }
    // The highest record number of a table truncated since: none.
    if (MatchesWhole("SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM {name}.{name}", sql, &v) && !v.empty()) {
        const Catalogue::Table *tb = cat.FindTable(v.back());
        if (tb == nullptr || tb->view || !tb->emptied)
            return std::nullopt;
        set.columns = {Col("MAX_RECNO", 'I', 10)};
        Cell none;
        none.kind = Cell::Null;
        set.rows.push_back({none});
        return set;
    }
    if (MatchesWhole(
            "SELECT name FROM sysobjects WHERE parent_obj = OBJECT_ID({v} ) AND type = 'TR' ORDER BY 1", sql,
            &v)) {
        set.columns = {Col("NAME", 'C', 128)};
        for (const std::string &trigger : cat.TriggersOf(object(v[0])))
            set.rows.push_back({Text(trigger)});
        return set;
    }
    // A column's default constraint, and every default of a table.
    const bool oneColumn =
        MatchesWhole("SELECT o.name FROM sysobjects o, syscolumns c WHERE c.id = object_id({v}) "
                     "AND c.name = {v} AND o.id = c.cdefault AND o.parent_obj = c.id",
                     sql, &v);
    if (oneColumn ||
        MatchesWhole("SELECT name FROM sysobjects WHERE xtype = 'D' AND parent_obj = object_id({v})", sql,
                     &v)) {
        set.columns = {Col("NAME", 'C', 128)};
        if (const Catalogue::Table *tb = table(v[0]))
            for (const auto &[name, written] : tb->columns)
                if (!Catalogue::DefaultConstraint(written).empty() &&
                    (!oneColumn || name == Upper(Literal(v[1]))))
                    set.rows.push_back({Text(Catalogue::DefaultConstraint(written))});
        return set;
    }
    // What a table keeps beside its columns, indexes and defaults: its triggers and named constraints, the
    // foreign keys of other tables that point at it (privileges and extended properties are not kept).
    if (MatchesWhole(
            "SELECT o.name, o.xtype FROM sysobjects o WHERE o.parent_obj = object_id({v}) AND o.xtype IN "
            "('TR', 'C', 'F', 'UQ') UNION ALL SELECT o.name, 'RF' FROM sysforeignkeys k, sysobjects o "
            "WHERE k.rkeyid = object_id({v}) AND k.fkeyid <> k.rkeyid AND o.id = k.constid UNION ALL "
            "SELECT USER_NAME(grantee_principal_id), 'GR' FROM sys.database_permissions WHERE class = 1 "
            "AND major_id = object_id({v}) UNION ALL SELECT CAST(name AS VARCHAR(128)), 'EP' FROM "
            "sys.extended_properties WHERE class = 1 AND major_id = object_id({v})",
            sql, &v)) {
        set.columns = {Col("NAME", 'C', 128), Col("XTYPE", 'C', 2)};
        const std::string name = object(v[0]);
        for (const std::string &trigger : cat.TriggersOf(name))
            set.rows.push_back({Text(trigger), Text("TR")});
        for (const auto &[constraint, kind] : cat.ConstraintsOf(name))
            set.rows.push_back({Text(constraint), Text(kind)});
        for (const std::string &key : cat.ForeignKeysTo(name))
            set.rows.push_back({Text(key), Text("RF")});
        return set;
    }
    // What an online run left: the tables with its log triggers, and its log tables.
    if (MatchesWhole(
            "SELECT p.name FROM sysobjects t, sysobjects p WHERE t.xtype = 'TR' AND p.id = t.parent_obj "
            "AND t.name IN (p.name + '_ILOG', p.name + '_ULOG', p.name + '_DLOG') UNION SELECT LEFT(name, "
            "LEN(name) - 6) FROM sysobjects WHERE xtype = 'U' AND name LIKE '%[_]LOGOP'",
            sql, &v)) {
        set.columns = {Col("NAME", 'C', 128)};
        std::set<std::string> left;
        for (const std::string &tb : cat.TableNames()) {
            for (const std::string &trigger : cat.TriggersOf(tb))
                for (const char *suffix : {"_ILOG", "_ULOG", "_DLOG"})
                    if (trigger == tb + suffix)
                        left.insert(tb);
            if (tb.size() > 6 && tb.compare(tb.size() - 6, 6, "_LOGOP") == 0)
                left.insert(tb.substr(0, tb.size() - 6));
        }
        for (const std::string &tb : left)
            set.rows.push_back({Text(tb)});
        return set;
    }
    // Which objects of an online run's names a run made: a trigger of the table that runs the given text
    // (compared as CHARINDEX does, without case), a log table of the run's columns, a key of the given name.
    if (MatchesWhole("SELECT COUNT(*) FROM sysobjects WHERE xtype = 'TR' AND parent_obj = object_id({v}) AND "
                     "name = {v} AND CHARINDEX({v}, OBJECT_DEFINITION(id)) > 0",
                     sql, &v)) {
        set.columns = {Col("N", 'I', 10)};
        const std::string trigger = Literal(v[1]);
        bool found = false;
        for (const std::string &on : cat.TriggersOf(object(v[0])))
            found = found || Upper(on) == Upper(trigger);
        found = found && Upper(cat.TriggerText(trigger)).find(Upper(Literal(v[2]))) != std::string::npos;
        set.rows.push_back({Text(found ? "1" : "0")});
        return set;
    }
    if (MatchesWhole(
            "SELECT COUNT(*) FROM sysobjects o WHERE o.xtype = 'U' AND o.id = object_id({v}) AND (SELECT "
            "COUNT(*) FROM syscolumns c WHERE c.id = o.id) = 3 AND (SELECT COUNT(*) FROM syscolumns c WHERE "
            "c.id = o.id AND ((c.colid = 1 AND c.name = 'RECNO') OR (c.colid = 2 AND c.name = 'OP') OR "
            "(c.colid = 3 AND c.name = 'ID' AND COLUMNPROPERTY(o.id, 'ID', 'IsIdentity') = 1))) = 3",
            sql, &v)) {
        set.columns = {Col("N", 'I', 10)};
        const Catalogue::Table *tb = table(v[0]);
        const bool shaped = tb != nullptr && tb->columns.size() == 3 && tb->columns[0].first == "RECNO" &&
                            tb->columns[1].first == "OP" && tb->columns[2].first == "ID" &&
                            Upper(tb->columns[2].second).find("IDENTITY") != std::string::npos;
        set.rows.push_back({Text(shaped ? "1" : "0")});
        return set;
    }
    if (MatchesWhole("SELECT COUNT(*) FROM sysobjects WHERE xtype = 'PK' AND name = {v} AND parent_obj = "
                     "object_id({v})",
                     sql, &v)) {
        set.columns = {Col("N", 'I', 10)};
        const Catalogue::Table *tb = table(v[1]);
        const bool keyed =
            tb != nullptr && !tb->primaryKey.empty() && Upper(keyName(*tb)) == Upper(Literal(v[0]));
        set.rows.push_back({Text(keyed ? "1" : "0")});
        return set;
    }
    if (MatchesWhole("SELECT isnullable FROM syscolumns WHERE name = 'R_E_C_N_O_' AND id = object_id({v})",
                     sql, &v)) {
        set.columns = {Col("ISNULLABLE", 'I', 5)};
        if (const Catalogue::Table *tb = table(v[0]))
            for (const auto &[name, written] : tb->columns)
                if (name == "R_E_C_N_O_")
                    set.rows.push_back({Text(TypeOf(written).nullable && !isKeyColumn(*tb, name) &&
                                                     Upper(written).find("IDENTITY") == std::string::npos
                                                 ? "1"
                                                 : "0")});
        return set;
    }
    return std::nullopt;
}

// Oracle's answers to what a restructuring reads beside the dictionary's tables (through OCI and ODBC
// alike): the session's audit id, which the stand-in's session number stands for (as a guard trigger's
// text names it), and the comments of a table and of its columns (those with one).
inline std::optional<ResultSet> OracleChangeRecord(const Catalogue &cat, const std::string &sql) {
    std::vector<std::string> v;
    ResultSet set;
    if (MatchesWhole("SELECT USERENV('SESSIONID') FROM DUAL", sql, &v)) {
        set.columns = {Col("SESSIONID", 'N', 22)};
        Cell session;
        session.kind = Cell::Conn;
        set.rows.push_back({session});
        return set;
    }
    // A trigger's table and body; TRIGGER_BODY is a LONG, as Oracle has it.
    if (MatchesWhole("SELECT TABLE_NAME, TRIGGER_BODY FROM USER_TRIGGERS WHERE TRIGGER_NAME = {v}", sql,
                     &v)) {
        Column body = Col("TRIGGER_BODY", 'C', 0);
        body.ociType = 8;  // SQLT_LNG
        body.sqlType = -1; // SQL_LONGVARCHAR
        set.columns = {Col("TABLE_NAME", 'C', 128), body};
        if (const auto trigger = cat.Trigger(Literal(v[0])))
            set.rows.push_back({Text(trigger->first), Text(trigger->second)});
        return set;
    }
    // The triggers of a table.
    if (MatchesWhole("SELECT TRIGGER_NAME FROM USER_TRIGGERS WHERE TABLE_NAME = {v} ORDER BY 1", sql, &v)) {
        set.columns = {Col("TRIGGER_NAME", 'C', 128)};
        for (const std::string &trigger : cat.TriggersOf(Literal(v[0])))
            set.rows.push_back({Text(trigger)});
        return set;
    }
    // The tables with a trigger named after them with _ALT.
    if (MatchesWhole(
            "SELECT TABLE_NAME FROM USER_TRIGGERS WHERE TRIGGER_NAME = TABLE_NAME || '_ALT' ORDER BY 1", sql,
            &v)) {
        set.columns = {Col("TABLE_NAME", 'C', 128)};
        for (const std::string &table : cat.TableNames())
            if (const auto trigger = cat.Trigger(table + "_ALT"))
                if (trigger->first == table)
                    set.rows.push_back({Text(table)});
        return set;
    }
    // A table's check, foreign key and unique constraints by column; SEARCH_CONDITION is a LONG.
    if (MatchesWhole("SELECT C.CONSTRAINT_NAME, C.CONSTRAINT_TYPE, CC.COLUMN_NAME, C.SEARCH_CONDITION FROM "
                     "USER_CONSTRAINTS C LEFT JOIN USER_CONS_COLUMNS CC ON CC.CONSTRAINT_NAME = "
                     "C.CONSTRAINT_NAME AND CC.TABLE_NAME = C.TABLE_NAME WHERE C.TABLE_NAME = {v} AND "
                     "C.CONSTRAINT_TYPE IN ('C', 'R', 'U') ORDER BY 1, 3",
                     sql, &v)) {
        Column condition = Col("SEARCH_CONDITION", 'C', 0);
        condition.ociType = 8;  // SQLT_LNG
        condition.sqlType = -1; // SQL_LONGVARCHAR
        set.columns = {Col("CONSTRAINT_NAME", 'C', 128), Col("CONSTRAINT_TYPE", 'C', 1),
                       Col("COLUMN_NAME", 'C', 128), condition};
        Cell none;
        none.kind = Cell::Null;
        for (const auto &c : cat.OracleConstraintsOf(Literal(v[0])))
            set.rows.push_back({Text(c.name), Text(c.type), c.column.empty() ? none : Text(c.column),
                                c.type == "C" ? Text(c.condition) : none});
        return set;
    }
    // The foreign keys of other tables that point at a key of a table, with the key's columns.
    if (MatchesWhole(
            "SELECT R.CONSTRAINT_NAME, R.TABLE_NAME, CC.COLUMN_NAME FROM USER_CONSTRAINTS R, "
            "USER_CONSTRAINTS K, USER_CONS_COLUMNS CC WHERE R.CONSTRAINT_TYPE = 'R' AND "
            "R.R_CONSTRAINT_NAME = K.CONSTRAINT_NAME AND K.TABLE_NAME = {v} AND R.TABLE_NAME <> "
            "K.TABLE_NAME AND CC.CONSTRAINT_NAME = K.CONSTRAINT_NAME AND CC.TABLE_NAME = K.TABLE_NAME "
            "ORDER BY 1, 3",
            sql, &v)) {
        set.columns = {Col("CONSTRAINT_NAME", 'C', 128), Col("TABLE_NAME", 'C', 128),
                       Col("COLUMN_NAME", 'C', 128)};
        for (const auto &[fk, table, column] : cat.ForeignKeysToKeysOf(Literal(v[0])))
            set.rows.push_back({Text(fk), Text(table), Text(column)});
        return set;
    }
    // The grants on a table.
    if (MatchesWhole("SELECT GRANTEE, PRIVILEGE FROM USER_TAB_PRIVS WHERE TABLE_NAME = {v} AND OWNER = USER "
                     "ORDER BY 1, 2",
                     sql, &v)) {
        set.columns = {Col("GRANTEE", 'C', 128), Col("PRIVILEGE", 'C', 40)};
        for (const auto &[grantee, privilege] : cat.GrantsOn(Literal(v[0])))
            set.rows.push_back({Text(grantee), Text(privilege)});
        return set;
    }
    if (MatchesWhole("SELECT COMMENTS FROM USER_TAB_COMMENTS WHERE TABLE_NAME = {v}", sql, &v)) {
        set.columns = {Col("COMMENTS", 'C', 4000)};
        if (const Catalogue::Table *tb = cat.FindTable(Literal(v[0]))) {
            Cell comment = Text(tb->comment);
            if (tb->comment.empty())
                comment.kind = Cell::Null;
            set.rows.push_back({comment});
        }
        return set;
    }
    if (MatchesWhole(
            "SELECT COLUMN_NAME, COMMENTS FROM USER_COL_COMMENTS WHERE TABLE_NAME = {v} AND COMMENTS IS "
            "NOT NULL",
            sql, &v)) {
        set.columns = {Col("COLUMN_NAME", 'C', 128), Col("COMMENTS", 'C', 4000)};
        if (const Catalogue::Table *tb = cat.FindTable(Literal(v[0])))
            for (const auto &[name, text] : tb->columnComments)
                if (!text.empty())
                    set.rows.push_back({Text(name), Text(text)});
        return set;
    }
    return std::nullopt;
}

} // namespace reader

// The catalogue's answer to a query a driver of its kind sends to read it, or none.
inline std::optional<ResultSet> ReadCatalogue(SharedCatalogue &shared, const std::string &sql) {
    std::lock_guard<std::mutex> guard(shared.mutex);
    if (!shared.catalogue.On())
        return std::nullopt;
    const std::string norm = Normalised(sql);
    if (shared.catalogue.Kind() == "OPENEDGE")
        return reader::OpenEdge(shared.catalogue, norm);
    if (shared.catalogue.Kind() == "DB2")
        return reader::Db2(shared.catalogue, norm);
    if (shared.catalogue.Kind() == "INFORMIX")
        return reader::Informix(shared.catalogue, norm);
    if (shared.catalogue.Kind() == "MSSQL")
        return reader::Mssql(shared.catalogue, norm);
    if (shared.catalogue.Kind() == "ORACLE" || shared.catalogue.Kind() == "TIBERO")
        return reader::OracleChangeRecord(shared.catalogue, norm);
    return std::nullopt;
}

} // namespace standin
