// A scripted OCI client library for tests: the Oracle driver loads it by file name as it would load the real
// one. It writes what it is sent to a log and answers from a script in the format of the ODBC stand-in, with
// the OCI answers added (see README.md beside this file).

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "../common/scriptcore.h"
#include "../common/tablelocks.h"
#include "dictionary.h"
#include "lib_vandrel/drivers/oracle/ociapi.h"

// Runs a client session entirely in process: opaque OCI handles are heap structs here, and an
// execution takes its answer from a script rule, a modelled catalogue and table locks, or rows the
// script keeps. Logging on yields a numbered session; a prepared statement collects binds,
// StmtExecute works out the whole result and stores it in the statement, and each fetch copies one
// stored row into the defined buffers. Failures leave records in the error handle, which
// OCIErrorGet reads back. Script and log belong to one process-wide object whose mutex guards the
// script, while handles have no lock of their own.
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))
// The variants that leave an entry point out are these objects linked with a version script that keeps the
// entry point local (CMakeLists.txt), so the source is compiled once for all of them.

namespace {

using namespace standin;

// Every handle starts with its type, so that a wrong or freed handle is told apart.
struct Handle {
    // Has to equal the type constant the caller passes when freeing: OCIHandleFree and
    // OCIDescriptorFree refuse a handle whose type differs. Handles travel as void pointers and
    // are cast straight to Handle, so Handle must stay the first base of each struct below.
    ub4 type = 0;
    explicit Handle(ub4 t) : type(t) {}
    virtual ~Handle() { type = 0xdead; }
};

// The caller's memory hooks are kept because the scratch block must be released through the same
// family that allocated it, which happens in OCIHandleFree. The charset ids stay 0 for an
// environment made with OCIEnvCreate, which has no parameters for them.
struct Env : Handle {
    Env() : Handle(OCI_HTYPE_ENV) {}
    ub2 charset = 0;
    ub2 ncharset = 0;
    OCIMallocFn malloc = nullptr;
    OCIReallocFn realloc = nullptr;
    OCIFreeFn free = nullptr;
    void *scratch = nullptr; // a block of the environment's own, through the hooks when given
    int callbacks = 0;       // OCIUserCallbackRegister calls
    // The registered callbacks by function code and entry (1) or exit (2), with their contexts; the
    // statement execution (code 21) calls them.
    std::map<std::pair<ub4, ub4>, std::pair<OCIUserCallback, void *>> registered;
};

struct Err : Handle {
    Err() : Handle(OCI_HTYPE_ERROR) {}
    // Read by OCIErrorGet with record numbers from 1. Most calls empty the list on entry through
    // Clear and fill it on failure or on success with information.
    std::vector<OraRecord> records;
};

struct Svc : Handle {
    Svc() : Handle(OCI_HTYPE_SVCCTX) {}
    // Counts logon attempts from 1 and identifies the session everywhere: as the log tag, to the
    // rules, to the table locks and to the kept rows' transactions.
    int number = 0;
    std::string user;
    int release = 0; // the Oracle release the last v$version answer claimed (0: none read)
    // The session is gone (a statement failed with ORA-03113 or ORA-03135, the end of the channel): every
    // later call on it fails with ORA-03114, as a client library's on a broken connection.
    bool ended = false;
};

// Whether a record ends the session it is given on.
static bool EndsSession(const std::vector<OraRecord> &records) {
    // One such record anywhere in the list is enough. StmtExecute then marks the session ended and
    // releases its table locks.
    for (const OraRecord &r : records)
        if (r.code == 3113 || r.code == 3135)
            return true;
    return false;
}

struct Lob : Handle {
    Lob() : Handle(OCI_DTYPE_LOB) {}
    // Plain bytes for both kinds of LOB. Lengths and offsets count bytes even for a CLOB, as no
    // character set conversion is done.
    std::string data;
    ub1 temporary = 0; // OCI_TEMP_BLOB or OCI_TEMP_CLOB once created temporary
};

// Holds the addresses the caller bound, not the values. They are read when the statement executes,
// so the buffers must still be alive then, and values changed between bind and execute are the
// ones that count. For an array execution, value points at the first element and size is the step
// to the next.
struct Bound {
    void *value = nullptr;
    sb4 size = 0;
    ub2 dty = 0;
    sb2 *ind = nullptr;
};

// The output counterpart of Bound: a fetch writes through these addresses, so they must outlive
// the last fetch. Deliver takes one as its target, and StmtExecute builds one from a Bound to
// write OUT values back.
struct Defined {
    void *value = nullptr;
    sb4 size = 0;
    ub2 dty = 0;
    sb2 *ind = nullptr;
    ub2 *rlen = nullptr;
};

// Carries nothing beyond its type. The real target is the Defined entry in the statement, and this
// object gives OCIDefineByPos a handle to return.
struct Define : Handle {
    Define() : Handle(OCI_HTYPE_DEFINE) {}
};

struct Stmt;

struct Describe;

// Plays three parts, told apart by its pointers: a result column has column set and no owner, a
// procedure's own descriptor is the list member of its Describe, and an argument has both owner
// and argument set. OCIAttrGet picks its branch by these.
struct Param : Handle {
    Param() : Handle(OCI_DTYPE_PARAM) {}
    // Points into the statement's columns, so it is good until that statement is prepared or
    // executed again or freed.
    const Column *column = nullptr;
    Describe *owner = nullptr; // a procedure's describe: the handle the descriptor belongs to
    // A procedure's describe: the procedure itself (list), or one of its arguments.
    const std::vector<Script::ProcArgument> *arguments = nullptr;
    // Points into the owner's arguments vector, which a new describe on the same handle replaces.
    const Script::ProcArgument *argument = nullptr;
};

// A describe handle; its parameter descriptors live as long as it does.
struct Describe : Handle {
    Describe() : Handle(OCI_HTYPE_DESCRIBE) {}
    // A copy of the script's entry, so a reload of the script does not disturb a procedure already
    // described.
    std::vector<Script::ProcArgument> arguments;
    // Set by a successful OCIDescribeAny. Until then OCIAttrGet refuses to hand out the list
    // descriptor.
    bool described = false;
    Param list;
    // Owns the argument descriptors that OCIParamGet hands out. The caller must not free them
    // itself, or they would be deleted a second time with the describe handle.
    std::vector<std::unique_ptr<Param>> argumentParams;
};

// Holds both the input of an execution (text, binds) and its complete result (columns, rows).
// StmtExecute builds all rows at once, and a fetch merely advances through them.
struct Stmt : Handle {
    Stmt() : Handle(OCI_HTYPE_STMT) {}
    Env *env = nullptr; // the environment it was allocated on
    std::string sql;
    // Keyed by position from 1. Binding a position again replaces its entry, and preparing a new
    // text removes all of them.
    std::map<ub4, Bound> binds;
    std::map<ub4, Defined> defines;
    // Keeps each define handle alive until the statement is freed, even across a new prepare, so
    // that a pointer the caller still holds stays valid. OCIHandleFree accepts such a handle
    // without deleting it for this reason.
    std::vector<std::unique_ptr<Define>> defineHandles;
    std::vector<Column> columns;
    std::vector<std::vector<Value>> rows;
    // Records to raise while fetching. A record's row of 0 applies to each fetched row, another
    // number to that row alone, counted from 1.
    std::vector<OraRecord> fetchErrors;
    std::vector<OraRecord> lobErrors;
    size_t next = 0; // the row the next fetch delivers
    // For a query, the rows fetched so far; for a statement without result columns, the count its
    // rule or the kept rows gave.
    ub4 rowCount = 0;
    // Stored so that OCIAttrGet can return what OCIAttrSet was given. Fetching does not consult
    // it.
    ub4 prefetch = 0;
    ub2 stmtType = 0;
    bool executed = false;
};

// The script and the log of the process: the paths come from the environment.
struct Global {
    // Guards the script and the one-time setup in Refresh. It is not recursive, and Refresh, Find
    // and TypeOf lock it themselves, so none of them may be called by code that already holds it.
    std::mutex mutex;
    Script script;
    std::string scriptPath;
    Log log;
    bool tagged = false;
    bool loaded = false;
    // Counts attempts, refused logons included, so a rule for a connection number can be aimed at
    // the second or third try.
    std::atomic<int> connections{0};
    std::atomic<int> lobsLeft{0}; // temporary LOBs not freed with OCILobFreeTemporary
};

// Created on first use and deliberately left undeleted, so calls that arrive while the process is
// shutting down still find a script and a log. Initialisation of the static is thread-safe in
// C++11 and later.
Global &G() {
    static Global *g = new Global;
    return *g;
}

// Reads the script again when it changed (or for the first time).
void Refresh() {
    // Entry points that may consult the script call this first, so a test can rewrite the script
    // file between two calls of a running process and have the new rules apply to the next one.
    Global &g = G();
    // Collected while the lock is held and logged after it is released, which keeps log writing
    // out of the guarded section.
    std::vector<std::string> problems;
    {
        std::lock_guard<std::mutex> guard(g.mutex);
        if (!g.loaded) {
            // The three variables are read once, on the first call in the process; setting them
            // later has no effect. With no script path, no file is loaded and the default Script
            // stays in use.
            const char *script = std::getenv("VANDREL_STANDIN_SCRIPT");
            const char *log = std::getenv("VANDREL_STANDIN_LOG");
            const char *tag = std::getenv("VANDREL_STANDIN_LOGTAG");
            g.scriptPath = script ? script : "";
            g.log.Open(log ? log : "", "");
            g.tagged = tag != nullptr && std::strcmp(tag, "1") == 0;
            g.loaded = true;
            if (!g.scriptPath.empty()) {
                g.script.Load(g.scriptPath);
                problems = g.script.problems;
            }
        } else if (!g.scriptPath.empty() && ReloadIfChanged(g.script, g.scriptPath)) {
            problems = g.script.problems;
        }
    }
    for (const std::string &p : problems)
        G().log.Line(p);
}

// With tagging on, a line of session 3 comes out as "[3] EXECUTE ...". Session numbers start at 1,
// so callers pass 0 for events that belong to no session and those lines stay untagged.
void Line(int conn, const std::string &text) {
    Global &g = G();
    if (g.tagged && conn > 0)
        g.log.Line("[" + std::to_string(conn) + "] " + text);
    else
        g.log.Line(text);
}

// Returns the match by value, so the caller can go on using the rule after the lock is released,
// even if another thread reloads the script meanwhile. The parameters let a rule depend on the
// bound values as well as on the text.
std::optional<Match> Find(int conn, const std::string &subject, const ParamRows *params = nullptr) {
    Global &g = G();
    std::lock_guard<std::mutex> guard(g.mutex);
    return FindRule(g.script, conn, subject, params);
}

// The records of one stage of a rule (fetch records keep their row).
std::vector<OraRecord> Stage(const Rule &rule, const char *stage) {
    // An empty result means the rule scripts no failure at that stage, which is how callers decide
    // whether to go on.
    std::vector<OraRecord> out;
    for (const OraRecord &r : rule.ora)
        if (r.stage == stage)
            out.push_back(r);
    return out;
}

// Replaces the records rather than adding to them. A null error handle is tolerated, since
// OCIAttrGet and OCIAttrSet pass on whatever the caller gave them; the call then fails without a
// record.
sword Fail(Err *err, std::vector<OraRecord> records) {
    if (err != nullptr)
        err->records = std::move(records);
    return OCI_ERROR;
}

sword FailWith(Err *err, int32_t code, const std::string &text) {
    OraRecord r;
    r.code = code;
    r.text = text;
    return Fail(err, {r});
}

// Run at the start of a call so that records of an earlier failure are not read as those of this
// one.
void Clear(OCIError *errhp) {
    if (errhp != nullptr)
        reinterpret_cast<Err *>(errhp)->records.clear();
}

// OCI texts come with a length and need not end in a null byte, so the length decides. A null
// pointer gives an empty string whatever the length says.
std::string Text(const OraText *p, ub4 n) {
    return p == nullptr ? std::string() : std::string(reinterpret_cast<const char *>(p), n);
}

ub2 TypeOfText(const std::string &sql) {
    // An opening parenthesis is skipped like a blank, so "(select 1 from dual)" still counts as a
    // SELECT.
    size_t b = sql.find_first_not_of(" \t\r\n(");
    // Eight characters are enough, as the longest word in the table has seven. For a text of
    // nothing but skipped characters the search fails, the start falls back to 0, and no word
    // matches.
    std::string word = Upper(sql.substr(b == std::string::npos ? 0 : b, 8));
    static const struct {
        const char *word;
        ub2 type;
    } kinds[] = {{"SELECT", OCI_STMT_SELECT},  {"WITH", OCI_STMT_SELECT},   {"UPDATE", OCI_STMT_UPDATE},
                 {"DELETE", OCI_STMT_DELETE},  {"INSERT", OCI_STMT_INSERT}, {"CREATE", OCI_STMT_CREATE},
                 {"DROP", OCI_STMT_DROP},      {"ALTER", OCI_STMT_ALTER},   {"BEGIN", OCI_STMT_BEGIN},
                 {"DECLARE", OCI_STMT_DECLARE}};
    for (const auto &k : kinds)
        if (word.rfind(k.word, 0) == 0)
            return k.type;
    // Type 0 stands for a statement of none of these kinds. TRUNCATE or GRANT, for example, end up
    // here, which is why StmtExecute looks at their first word separately.
    return 0;
}

// The statement type of a text: the first rule that matches it and names one, else by its first word.
ub2 TypeOf(const std::string &sql) {
    // Takes the script's lock, so it must be called without it. A negative stmtType in the rule
    // means the rule names no type, and the text decides.
    Global &g = G();
    std::lock_guard<std::mutex> guard(g.mutex);
    const Rule *r = RuleForSql(g.script, sql);
    return r != nullptr && r->stmtType >= 0 ? static_cast<ub2>(r->stmtType) : TypeOfText(sql);
}

std::string Number(double v) {
    // Seventeen significant digits are enough to tell any two doubles apart, so the log shows the
    // exact value bound: 0.1 appears as 0.10000000000000001.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// A bound value of one row of an execution, in the log's form.
ParamValue BoundValue(const Bound &b, ub4 row) {
    // The indicator array has one entry per row, and -1 marks a NULL whatever the buffer holds. It
    // is tested before the buffer is touched, because the buffer of a NULL may be missing or
    // unset.
    if (b.ind != nullptr && b.ind[row] == -1)
        return {ParamValue::Null, ""};
    if (b.value == nullptr)
        return {ParamValue::Null, ""};
    // Elements of an array bind lie size bytes apart: with a size of 10, row 2 (the third row)
    // starts at byte 20.
    const char *p = static_cast<const char *>(b.value) + static_cast<size_t>(b.size) * row;
    switch (b.dty) {
    case SQLT_FLT: {
        double d = 0;
        // The type code does not give the width, so the bound size tells a float from a double.
        // Copying with memcpy avoids any need for the caller's buffer to be aligned.
        if (b.size == 4) {
            float f;
            std::memcpy(&f, p, 4);
            d = f;
        } else {
            std::memcpy(&d, p, 8);
        }
        return {ParamValue::Number, Number(d)};
    }
    case SQLT_INT: {
        long long v = 0;
        // Widths of 8 and 2 bytes are recognised, and any other size is read as a 4-byte integer.
        // Each is read as signed.
        if (b.size == 8) {
            int64_t x;
            std::memcpy(&x, p, 8);
            v = x;
        } else if (b.size == 2) {
            int16_t x;
            std::memcpy(&x, p, 2);
            v = x;
        } else {
            int32_t x;
            std::memcpy(&x, p, 4);
            v = x;
        }
        return {ParamValue::Number, std::to_string(v)};
    }
    case SQLT_STR:
        // The value ends at the first null byte, or at the buffer's size if there is none, so a
        // full buffer without a terminator is not read past its end.
        return {ParamValue::Text, std::string(p, strnlen(p, static_cast<size_t>(b.size)))};
    case SQLT_BIN:
    case SQLT_LBI:
        return {ParamValue::Bytes, std::string(p, static_cast<size_t>(b.size))};
    case SQLT_ODT: {
        OCIDate d;
        std::memcpy(&d, p, sizeof d);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u", d.OCIDateYYYY, d.OCIDateMM,
                      d.OCIDateDD, d.OCIDateTime.OCITimeHH, d.OCIDateTime.OCITimeMI, d.OCIDateTime.OCITimeSS);
        return {ParamValue::Timestamp, buf};
    }
    case SQLT_CLOB:
    case SQLT_BLOB: {
        // A LOB bind holds locator pointers, not data, so rows are stepped by the size of a
        // pointer instead of by the bound size. What is logged and matched is the content the
        // locator has at this moment, hence a temporary LOB must be written before the execution.
        Lob *lob = nullptr;
        std::memcpy(&lob, static_cast<const char *>(b.value) + sizeof(void *) * row, sizeof lob);
        if (lob == nullptr)
            return {ParamValue::Null, ""};
        return {b.dty == SQLT_BLOB ? ParamValue::Bytes : ParamValue::Text, lob->data};
    }
    default: // SQLT_CHR, SQLT_AFC, SQLT_LNG, SQLT_AVC: size bytes of text
        // The whole size is taken, trailing blanks and null bytes included, because these types
        // have no terminator to stop at.
        return {ParamValue::Text, std::string(p, static_cast<size_t>(b.size))};
    }
}

// A text cut to its define's buffer: with an indicator, the fetch succeeds with information (ORA-24345) and
// the indicator holds the length the value had (-2 past what it holds); without one it fails (ORA-01406).
bool Cut(const Defined &d, size_t length, int32_t &code) {
    // Called after the buffer has been filled with the part that fits. A value of 12 bytes for a
    // smaller buffer leaves 12 in the indicator with code 24345, and one of 40000 leaves -2, since
    // a signed 16-bit indicator ends at 32767. It returns false in both cases so that the caller
    // can return its result directly; the code tells them apart.
    if (d.ind == nullptr) {
        code = 1406;
        return false;
    }
    *d.ind = length > 32767 ? -2 : static_cast<sb2>(length);
    code = 24345;
    return false;
}

// Writes one fetched value into its define; false when it does not fit (Cut) or a NULL meets a define
// without an indicator (ORA-01405).
bool Deliver(const Defined &d, const Value &v, int32_t &code) {
    // A define without a buffer discards its column, and its indicator is left untouched.
    if (d.value == nullptr)
        return true;
    if (!v) {
        // Without an indicator there is nowhere to report the NULL, so this is an error instead of
        // an empty value.
        if (d.ind == nullptr) {
            code = 1405;
            return false;
        }
        *d.ind = -1;
        return true;
    }
    // Marks the value as present and complete. Cut overwrites it afterwards if the value turns out
    // too long, so this has to come first.
    if (d.ind != nullptr)
        *d.ind = 0;
    const std::string &s = *v;
    switch (d.dty) {
    case SQLT_FLT: {
        // Values are kept as text and converted here. A text that does not start with a number
        // becomes 0.
        double x = std::strtod(s.c_str(), nullptr);
        if (d.size == 4) {
            float f = static_cast<float>(x);
            std::memcpy(d.value, &f, 4);
        } else {
            std::memcpy(d.value, &x, 8);
        }
        return true;
    }
    case SQLT_DAT: {
        // "YYYY-MM-DD[ HH:MM:SS]": century + 100, year + 100, month, day, hour + 1, minute + 1, second + 1
        int y = 0, mo = 0, da = 0, h = 0, mi = 0, se = 0;
        // Parts missing from the text keep their 0. For "2024-03-15 13:05:09" the bytes are 120,
        // 124, 3, 15, 14, 6, 10; for the date alone the last three are 1, 1, 1, which is midnight.
        std::sscanf(s.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &da, &h, &mi, &se);
        unsigned char b[7] = {static_cast<unsigned char>(y / 100 + 100),
                              static_cast<unsigned char>(y % 100 + 100),
                              static_cast<unsigned char>(mo),
                              static_cast<unsigned char>(da),
                              static_cast<unsigned char>(h + 1),
                              static_cast<unsigned char>(mi + 1),
                              static_cast<unsigned char>(se + 1)};
        // Writes at most seven bytes, fewer into a smaller buffer; a negative size counts as 0.
        std::memcpy(d.value, b, std::min<size_t>(7, static_cast<size_t>(std::max(d.size, 0))));
        if (d.rlen != nullptr)
            *d.rlen = 7;
        return true;
    }
    case SQLT_CLOB:
    case SQLT_BLOB: {
        // The buffer holds a locator pointer the caller allocated beforehand. The value goes into
        // that object, where OCILobRead and OCILobGetLength find it, and it replaces the content
        // of the previous row.
        Lob *lob = *static_cast<Lob **>(d.value);
        if (lob != nullptr)
            lob->data = s;
        return true;
    }
    case SQLT_STR: {
        // One byte is set aside for the terminator. With a size of 5, "abcdefg" is written as
        // "abcd" plus the null byte, the returned length is 4, and an indicator gets the full
        // length 7.
        size_t room = d.size > 0 ? static_cast<size_t>(d.size) - 1 : 0;
        size_t n = std::min(room, s.size());
        std::memcpy(d.value, s.data(), n);
        if (d.size > 0) // a buffer of no bytes has no room for the terminator either
            static_cast<char *>(d.value)[n] = '\0';
        if (d.rlen != nullptr)
            *d.rlen = static_cast<ub2>(n);
        if (n < s.size())
            return Cut(d, s.size(), code);
        return true;
    }
    case SQLT_AFC: { // a fixed CHAR: the bytes, then blanks to the buffer's size
        const size_t room = static_cast<size_t>(std::max(d.size, 0));
        // With a size of 5, "ab" becomes "ab" and three blanks, and the returned length is 5: it
        // counts the padded buffer, not the value.
        const size_t n = std::min(room, s.size());
        std::memcpy(d.value, s.data(), n);
        std::memset(static_cast<char *>(d.value) + n, ' ', room - n);
        if (d.rlen != nullptr)
            *d.rlen = static_cast<ub2>(std::min<size_t>(room, 65535));
        if (n < s.size())
            return Cut(d, s.size(), code);
        return true;
    }
    default: { // SQLT_CHR, SQLT_BIN, SQLT_LBI: bytes without a terminator
        // With no terminator in the buffer, the returned length is what tells the caller where the
        // value ends. It is capped at 65535, the most a ub2 holds.
        size_t n = std::min(static_cast<size_t>(std::max(d.size, 0)), s.size());
        std::memcpy(d.value, s.data(), n);
        if (d.rlen != nullptr)
            *d.rlen = static_cast<ub2>(std::min<size_t>(n, 65535));
        if (n < s.size())
            return Cut(d, s.size(), code);
        return true;
    }
    }
}

ub2 DataType(const Column &c) {
    // An explicit type, from the script or from OciSetOfRows, overrides the one derived from the
    // column's kind letter.
    if (c.ociType != 0)
        return c.ociType;
    switch (c.kind) {
    case 'N':
    case 'I':
        return SQLT_NUM;
    case 'T':
        return SQLT_DAT;
    case 'B':
        return SQLT_BIN;
    case 'M':
        return SQLT_CLOB;
    default:
        return SQLT_CHR;
    }
}

ub2 DataSize(const Column &c) {
    // An explicit type or a character or binary kind reports the column's own size, capped at the
    // ub2 limit. The fixed sizes below serve the other kinds: 7 is the length of the date form
    // that Deliver writes.
    if (c.ociType != 0 || c.kind == 'C' || c.kind == 'B')
        return static_cast<ub2>(std::min<uint64_t>(c.size, 65535));
    if (c.kind == 'T')
        return 7;
    if (c.kind == 'M')
        return 4000;
    return 22;
}

// A statement's text with its bind placeholders (":name" outside literals, quoted names and comments) as
// the "?" markers the kept rows read: a SQL statement's positions are its placeholders in order, as
// OCIBindByPos numbers them.
std::string WithQuestionMarks(const std::string &sql) {
    // Works by spans: end is the last index copied unchanged in this step, normally the character
    // itself. Spans that are literals, quoted names or comments are copied whole, so a colon
    // inside them is not taken for a bind. "x = :id AND y = ':z'" becomes "x = ? AND y = ':z'".
    std::string out;
    for (size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        size_t end = i;
        if (c == '\'' || c == '"')
            end = sql.find(c, i + 1);
        else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-')
            end = sql.find('\n', i);
        else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*')
            end = sql.find("*/", i + 2) == std::string::npos ? std::string::npos : sql.find("*/", i + 2) + 1;
        else if (c == ':' && i + 1 < sql.size() &&
                 (std::isalnum(static_cast<unsigned char>(sql[i + 1])) || sql[i + 1] == '_')) {
            // The name is swallowed and one marker written. A repeated name gives a marker each
            // time, matching how PlaceholderCount counts a SQL statement. A colon not followed by
            // a letter, digit or underscore is ordinary text.
            size_t j = i + 1;
            while (j < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[j])) || sql[j] == '_'))
                ++j;
            out += '?';
            i = j - 1;
            continue;
        }
        // An unclosed literal or comment runs to the end of the text, which is then copied as it
        // stands.
        if (end == std::string::npos)
            end = sql.size() - 1;
        out.append(sql, i, end - i + 1);
        i = end;
    }
    return out;
}

// The written type of a result column of the kept rows: the column of that name of a table the statement
// reads (after FROM), as the catalogue holds it; "" when none is found.
std::string WrittenTypeOf(const Catalogue &cat, const std::string &sql, const std::string &column) {
    // The caller must hold the shared catalogue's mutex, as StmtExecute does around OciSetOfRows.
    const std::vector<std::string> words = Catalogue::TokensOf(sql);
    const std::string key = Upper(column);
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        if (Upper(words[i]) != "FROM")
            continue;
        // The word after FROM is the table, unless a dot follows it: for FROM, HR, ".", EMP the
        // name is EMP. The index check keeps the look ahead inside the list.
        std::string name = words[i + 1];
        if (i + 3 < words.size() && words[i + 2] == ".")
            name = words[i + 3];
        if (const Catalogue::Table *tb = cat.FindTable(name))
            for (const auto &[c, written] : tb->columns)
                if (c == key)
                    return written;
    }
    return "";
}

// A result of the kept rows as OCI describes it: the column's OCI data type, its size in bytes and form,
// from its type (a LOB, LONG and LONG RAW told by the type the table was made with).
ResultSet OciSetOfRows(const Catalogue &cat, const std::string &sql, const rows::Result &r) {
    // SetOfRows supplies names, sizes and rows. The loop then overwrites the type, and where OCI
    // has a fixed size also the size, column by column; the double bound covers results whose two
    // column lists differ in length.
    ResultSet set = SetOfRows(r);
    for (size_t k = 0; k < set.columns.size() && k < r.columns.size(); ++k) {
        Column &c = set.columns[k];
        const std::string written = Upper(WrittenTypeOf(cat, sql, c.name));
        auto begins = [&](const char *word) { return written.rfind(word, 0) == 0; };
        switch (r.columns[k].described.sqlType) {
        case 1:
        case -8:
            c.ociType = SQLT_AFC;
            break;
        case 12:
        case -9:
            c.ociType = SQLT_CHR;
            break;
        case -1:
        case -10:
            // The result's own type does not separate a LONG from a LOB, and the driver must
            // handle them differently, one as inline data and the other through a locator. The
            // type written when the table was made decides; with none found, begins is false and
            // the column counts as a LOB.
            c.ociType = begins("LONG") ? SQLT_LNG : SQLT_CLOB;
            break;
        case -4:
            c.ociType = begins("LONG") ? SQLT_LBI : SQLT_BLOB;
            break;
        case -2:
        case -3:
            c.ociType = SQLT_BIN;
            break;
        case 91:
        case 93:
            c.ociType = SQLT_DAT;
            c.size = 7;
            break;
        default:
            c.ociType = SQLT_NUM;
            c.size = 22;
            break;
        }
        // A national text's size is its bytes in the national character set (two a character).
        if (r.columns[k].described.sqlType == -8 || r.columns[k].described.sqlType == -9) {
            c.form = SQLCS_NCHAR;
            // A column of 10 characters is therefore described with 20 bytes. This has to follow
            // the switch, which does not touch the size of these two types.
            c.size *= 2;
        }
    }
    return set;
}

} // namespace

// ---- environment and handles

static sword MakeEnv(OCIEnv **envp, OCIMallocFn malocfp, OCIReallocFn ralocfp, OCIFreeFn mfreefp, ub2 charset,
                     ub2 ncharset) {
    if (envp == nullptr)
        return OCI_INVALID_HANDLE;
    // Comes before the failure switch below so that the log exists even for a process whose
    // environment cannot be created.
    Refresh();
    // The variable's presence is what counts, not its value. It is looked up on each call, so a
    // test can turn the failure on and off within a process. No error handle exists yet, so there
    // is no record to read.
    if (std::getenv("VANDREL_STANDIN_OCI_ENVFAIL") != nullptr) {
        *envp = nullptr;
        return OCI_ERROR;
    }
    Env *env = new Env;
    env->malloc = malocfp;
    env->realloc = ralocfp;
    env->free = mfreefp;
    env->charset = charset;
    env->ncharset = ncharset;
    // Puts the caller's hooks to work: a block is taken through the malloc hook and grown through
    // the realloc hook, and OCIHandleFree returns it through the free hook. The hooks are called
    // with a null context, not with the one the caller passed.
    env->scratch = malocfp != nullptr ? malocfp(nullptr, 256) : std::malloc(256);
    if (ralocfp != nullptr)
        env->scratch = ralocfp(nullptr, env->scratch, 512);
    *envp = reinterpret_cast<OCIEnv *>(env);
    return OCI_SUCCESS;
}

STANDIN_EXPORT sword OCIEnvCreate(OCIEnv **envp, ub4, void *, OCIMallocFn malocfp, OCIReallocFn ralocfp,
                                    OCIFreeFn mfreefp, size_t, void **) {
    return MakeEnv(envp, malocfp, ralocfp, mfreefp, 0, 0);
}

STANDIN_EXPORT sword OCIEnvNlsCreate(OCIEnv **envp, ub4, void *, OCIMallocFn malocfp, OCIReallocFn ralocfp,
                                     OCIFreeFn mfreefp, size_t, void **, ub2 charset, ub2 ncharset) {
    // The ids are logged after success, since a failed creation has no charset in force. Line
    // needs the log that Refresh opens inside MakeEnv.
    sword rc = MakeEnv(envp, malocfp, ralocfp, mfreefp, charset, ncharset);
    if (rc == OCI_SUCCESS)
        Line(0, "ENV CHARSET " + std::to_string(charset) + " " + std::to_string(ncharset));
    return rc;
}

STANDIN_EXPORT ub2 OCINlsCharSetNameToId(void *, const OraText *name) {
    if (name == nullptr)
        return 0;
    Refresh();
    // Folded to upper case for the lookup, so the caller may write the name in any case.
    std::string n = Upper(reinterpret_cast<const char *>(name));
    {
        std::lock_guard<std::mutex> guard(G().mutex);
        // The script's names come before the built-in ones, so a script can add a character set or
        // give a known one another id. The result 0 tells the caller that the name is unknown.
        auto it = G().script.charsets.find(n);
        if (it != G().script.charsets.end())
            return it->second;
    }
    static const std::map<std::string, ub2> known = {
        {"US7ASCII", 1}, {"WE8ISO8859P1", 31}, {"WE8MSWIN1252", 178}, {"UTF8", 871}, {"AL32UTF8", 873}};
    auto it = known.find(n);
    return it == known.end() ? 0 : it->second;
}

STANDIN_EXPORT sword OCIHandleAlloc(const void *parenth, void **hndlpp, ub4 type, size_t, void **) {
    if (parenth == nullptr || hndlpp == nullptr)
        return OCI_INVALID_HANDLE;
    // Environments, service contexts and define handles are not made here: they come from the
    // OCIEnvCreate calls, OCILogon and OCIDefineByPos.
    switch (type) {
    case OCI_HTYPE_ERROR:
        *hndlpp = new Err;
        return OCI_SUCCESS;
    case OCI_HTYPE_STMT: {
        Stmt *st = new Stmt;
        // The parent's type is checked before the cast. The environment is remembered because its
        // registered callbacks are run around each execution of this statement; without one,
        // OCIStmtExecute skips them.
        if (static_cast<const Handle *>(parenth)->type == OCI_HTYPE_ENV)
            st->env = static_cast<Env *>(const_cast<void *>(parenth));
        *hndlpp = st;
        return OCI_SUCCESS;
    }
    case OCI_HTYPE_DESCRIBE:
        *hndlpp = new Describe;
        return OCI_SUCCESS;
    default:
        return OCI_INVALID_HANDLE;
    }
}

STANDIN_EXPORT sword OCIHandleFree(void *hndlp, ub4 type) {
    if (hndlp == nullptr)
        return OCI_INVALID_HANDLE;
    Handle *h = static_cast<Handle *>(hndlp);
    // Catches a handle freed under the wrong type and leaves it alive. The log line gives the type
    // that was asked for, which lets a test find the faulty call.
    if (h->type != type) {
        Line(0, "HANDLE FREE " + std::to_string(type) + " WRONG");
        return OCI_INVALID_HANDLE;
    }
    if (type == OCI_HTYPE_DEFINE)
        return OCI_SUCCESS; // owned by its statement
    if (type == OCI_HTYPE_ENV) {
        // The scratch block must go back through the hook that matches its allocation, and before
        // the environment itself is deleted, since the hook is stored there.
        Env *env = static_cast<Env *>(h);
        if (env->free != nullptr)
            env->free(nullptr, env->scratch);
        else
            std::free(env->scratch);
    }
    delete h;
    return OCI_SUCCESS;
}

// LOB descriptors allocated and not freed yet: what a test counts to find leaked locators.
std::atomic<long> g_liveLobs{0};

// Not part of OCI: an extra export that a test can look up in the loaded library. It counts the
// descriptors of all environments together.
STANDIN_EXPORT long VandrelStandinLiveLobs() {
    return g_liveLobs.load();
}

// LOB locators are the one descriptor type a caller allocates itself. Column and argument
// descriptors come from OCIParamGet.
STANDIN_EXPORT sword OCIDescriptorAlloc(const void *parenth, void **descpp, ub4 type, size_t, void **) {
    if (parenth == nullptr || descpp == nullptr || type != OCI_DTYPE_LOB)
        return OCI_INVALID_HANDLE;
    *descpp = new Lob;
    ++g_liveLobs;
    return OCI_SUCCESS;
}

STANDIN_EXPORT sword OCIDescriptorFree(void *descp, ub4 type) {
    if (descp == nullptr)
        return OCI_INVALID_HANDLE;
    Handle *h = static_cast<Handle *>(descp);
    if (h->type != type)
        return OCI_INVALID_HANDLE;
    // The descriptor goes away while its temporary LOB was not released with OCILobFreeTemporary.
    // The free still succeeds and the log line records the omission; Global::lobsLeft keeps
    // counting that LOB.
    if (type == OCI_DTYPE_LOB && static_cast<Lob *>(h)->temporary != 0)
        Line(0, "LOB FREE TEMPORARY LEFT");
    if (type == OCI_DTYPE_LOB)
        --g_liveLobs;
    // Runs the right destructor through the virtual one in Handle, so this also frees the column
    // descriptors of OCIParamGet.
    delete h;
    return OCI_SUCCESS;
}

// ---- sessions

STANDIN_EXPORT sword OCILogon(OCIEnv *envhp, OCIError *errhp, OCISvcCtx **svchp, const OraText *user,
                              ub4 userLen, const OraText *, ub4, const OraText *target, ub4 targetLen) {
    if (envhp == nullptr || errhp == nullptr || svchp == nullptr)
        return OCI_INVALID_HANDLE;
    Clear(errhp);
    Refresh();
    // Taken before the rules are asked, so a refused logon uses up a number too. If the first
    // attempt is refused, the next session is number 2.
    int number = ++G().connections;
    // The password is replaced by a fixed text, so the log holds no credentials.
    Line(number, "CONNECT UID=" + Text(user, userLen) + ";PWD=***;DBQ=" + Text(target, targetLen));
    std::optional<Match> m = Find(number, "connect");
    sword rc = OCI_SUCCESS;
    if (m) {
        std::vector<OraRecord> records = m->rule.ora;
        if (m->rule.result == "info") {
            // The logon succeeds and the records remain readable, as for a password about to
            // expire. The session is still created below.
            reinterpret_cast<Err *>(errhp)->records = records;
            rc = OCI_SUCCESS_WITH_INFO;
        } else if (!records.empty() || m->rule.result == "error") {
            // A rule may script a failure without a record. The caller then gets the usual one for
            // a refused logon, so that OCIErrorGet has something to return.
            if (records.empty())
                records.push_back({"logon", 0, 1017, "ORA-01017: invalid username/password; logon denied"});
            *svchp = nullptr;
            return Fail(reinterpret_cast<Err *>(errhp), records);
        }
    }
    Svc *svc = new Svc;
    svc->number = number;
    svc->user = Text(user, userLen);
    *svchp = reinterpret_cast<OCISvcCtx *>(svc);
    return rc;
}

STANDIN_EXPORT sword OCILogon2(OCIEnv *envhp, OCIError *errhp, OCISvcCtx **svchp, const OraText *user,
                               ub4 userLen, const OraText *password, ub4 passwordLen, const OraText *target,
                               ub4 targetLen, ub4) {
    // The mode is dropped and the rest passed on, so both logon calls share the numbering, the log
    // line and the "connect" rules.
    return OCILogon(envhp, errhp, svchp, user, userLen, password, passwordLen, target, targetLen);
}

STANDIN_EXPORT sword OCILogoff(OCISvcCtx *svchp, OCIError *) {
    if (svchp == nullptr)
        return OCI_INVALID_HANDLE;
    Svc *svc = reinterpret_cast<Svc *>(svchp);
    Line(svc->number, "DISCONNECT");
    // Locks are released first, so other sessions that wait for a table can go on. The false below
    // rolls back the kept rows' open transaction, and EndRowsSession follows once that is done.
    LocksOf(G().scriptPath).End(svc->number);
    // The server takes back what a transaction left open.
    if (!G().scriptPath.empty()) {
        EndRowsTransaction(CatalogueOf(G().scriptPath), G().scriptPath, svc->number, false);
        EndRowsSession(CatalogueOf(G().scriptPath), svc->number);
    }
    return OCI_SUCCESS;
}

STANDIN_EXPORT sword OCIConnectionPoolCreate(OCIEnv *, OCIError *, void *, OraText **, sb4 *, const OraText *,
                                             sb4, ub4, ub4, ub4, const OraText *, sb4, const OraText *, sb4,
                                             ub4) {
    // Pools are refused outright, without an error record.
    return OCI_ERROR;
}

STANDIN_EXPORT sword OCIConnectionPoolDestroy(void *, OCIError *, ub4) {
    return OCI_ERROR;
}

static sword EndTran(OCISvcCtx *svchp, OCIError *errhp, const char *what) {
    if (svchp == nullptr || errhp == nullptr)
        return OCI_INVALID_HANDLE;
    Clear(errhp);
    Svc *svc = reinterpret_cast<Svc *>(svchp);
    Refresh();
    Line(svc->number, what);
    // Rules for the end of a transaction match the subjects "trans COMMIT" and "trans ROLLBACK".
    std::optional<Match> m = Find(svc->number, std::string("trans ") + what);
    // A scripted failure returns before anything is released, so the session keeps its locks and
    // its uncommitted rows and can try again or roll back.
    if (m && !m->rule.ora.empty())
        return Fail(reinterpret_cast<Err *>(errhp), m->rule.ora);
    LocksOf(G().scriptPath).End(svc->number);
    // The last argument tells a commit from a rollback. Locks and rows must end together, because
    // a lock held by a finished transaction would block the other sessions.
    if (!G().scriptPath.empty())
        EndRowsTransaction(CatalogueOf(G().scriptPath), G().scriptPath, svc->number,
                           std::strcmp(what, "COMMIT") == 0);
    return OCI_SUCCESS;
}

STANDIN_EXPORT sword OCITransCommit(OCISvcCtx *svchp, OCIError *errhp, ub4) {
    return EndTran(svchp, errhp, "COMMIT");
}

STANDIN_EXPORT sword OCITransRollback(OCISvcCtx *svchp, OCIError *errhp, ub4) {
    return EndTran(svchp, errhp, "ROLLBACK");
}

STANDIN_EXPORT sword OCIErrorGet(void *hndlp, ub4 recordno, OraText *, sb4 *errcodep, OraText *bufp,
                                 ub4 bufsiz, ub4 type) {
    if (hndlp == nullptr || type != OCI_HTYPE_ERROR)
        return OCI_INVALID_HANDLE;
    Err *err = static_cast<Err *>(hndlp);
    // Record numbers start at 1. Running past the last one gives OCI_NO_DATA, which ends the
    // caller's loop over the records.
    if (recordno < 1 || recordno > err->records.size())
        return OCI_NO_DATA;
    const OraRecord &r = err->records[recordno - 1];
    if (errcodep != nullptr)
        *errcodep = r.code;
    if (bufp != nullptr && bufsiz > 0) {
        // Keeps one byte for the terminator: a message of 40 bytes in a buffer of 10 is cut to 9
        // bytes and a null byte.
        size_t n = std::min<size_t>(r.text.size(), bufsiz - 1);
        std::memcpy(bufp, r.text.data(), n);
        bufp[n] = '\0';
    }
    return OCI_SUCCESS;
}

// ---- statements

STANDIN_EXPORT sword OCIStmtPrepare(OCIStmt *stmtp, OCIError *errhp, const OraText *text, ub4 textLen, ub4,
                                    ub4) {
    if (stmtp == nullptr || errhp == nullptr)
        return OCI_INVALID_HANDLE;
    Clear(errhp);
    Stmt *st = reinterpret_cast<Stmt *>(stmtp);
    st->sql = Text(text, textLen);
    // Binds and defines belong to one text. A handle prepared again must not carry over buffer
    // addresses of the previous statement, which may be gone by now.
    st->binds.clear();
    st->defines.clear();
    st->columns.clear();
    st->rows.clear();
    // Makes a fetch fail as out of sequence until the new text has been executed.
    st->executed = false;
    Refresh();
    // Settled at prepare, because a caller may ask for OCI_ATTR_STMT_TYPE before executing to
    // choose the iteration count.
    st->stmtType = TypeOf(st->sql);
    return OCI_SUCCESS;
}

STANDIN_EXPORT sword OCIBindByPos(OCIStmt *stmtp, OCIBind **bindpp, OCIError *errhp, ub4 position,
                                  void *valuep, sb4 valueSize, ub2 dty, void *indp, ub2 *, ub2 *, ub4, ub4 *,
                                  ub4) {
    if (stmtp == nullptr || errhp == nullptr || position == 0)
        return OCI_INVALID_HANDLE;
    Clear(errhp);
    Stmt *st = reinterpret_cast<Stmt *>(stmtp);
    // Just the addresses are recorded; the values are read by BoundValue during the execution. The
    // entry is stored before the scripted failure below is considered.
    Bound b;
    b.value = valuep;
    b.size = valueSize;
    b.dty = dty;
    b.ind = static_cast<sb2 *>(indp);
    st->binds[position] = b;
    if (bindpp != nullptr)
        *bindpp = nullptr;
    // A scripted bind failure: "ora bind:<position> ..." on the rule of the statement's text.
    Global &g = G();
    // Held to the end of the function, because the rule is a pointer into the script and a reload
    // would invalidate it.
    std::lock_guard<std::mutex> guard(g.mutex);
    if (const Rule *r = RuleForSql(g.script, st->sql))
        for (const OraRecord &o : r->ora)
            if (o.stage == "bind" && (o.row == 0 || static_cast<ub4>(o.row) == position))
                return Fail(reinterpret_cast<Err *>(errhp), {o});
    return OCI_SUCCESS;
}

STANDIN_EXPORT sword OCIDefineByPos(OCIStmt *stmtp, OCIDefine **defnpp, OCIError *errhp, ub4 position,
                                    void *valuep, sb4 valueSize, ub2 dty, void *indp, ub2 *rlenp, ub2 *,
                                    ub4) {
    if (stmtp == nullptr || errhp == nullptr || position == 0)
        return OCI_INVALID_HANDLE;
    Clear(errhp);
    Stmt *st = reinterpret_cast<Stmt *>(stmtp);
    Defined d;
    d.value = valuep;
    d.size = valueSize;
    d.dty = dty;
    d.ind = static_cast<sb2 *>(indp);
    d.rlen = rlenp;
    // Takes effect from the next fetch. Defining a position again replaces its target but leaves
    // the earlier define handle allocated.
    st->defines[position] = d;
    st->defineHandles.push_back(std::make_unique<Define>());
    if (defnpp != nullptr)
        *defnpp = reinterpret_cast<OCIDefine *>(st->defineHandles.back().get());
    return OCI_SUCCESS;
}

static sword StmtExecute(OCISvcCtx *svchp, OCIStmt *stmtp, OCIError *errhp, ub4 iters, ub4 mode);

// The execution between the entry and exit callbacks registered for it (OCI function code 21).
STANDIN_EXPORT sword OCIStmtExecute(OCISvcCtx *svchp, OCIStmt *stmtp, OCIError *errhp, ub4 iters, ub4,
                                    const OCISnapshot *, OCISnapshot *, ub4 mode) {
    Env *env = stmtp != nullptr ? reinterpret_cast<Stmt *>(stmtp)->env : nullptr;
    // Runs the callback stored for the function code and the moment, if there is one. Its return
    // value is ignored, so a callback observes the execution but cannot stop it.
    auto call = [&](ub4 when, sword status) {
        if (env == nullptr)
            return;
        auto it = env->registered.find({21, when});
        if (it != env->registered.end())
            it->second.first(it->second.second, env, OCI_HTYPE_ENV, 21, when, status, nullptr, nullptr);
    };
    call(OCI_UCBTYPE_ENTRY, OCI_SUCCESS);
    const sword status = StmtExecute(svchp, stmtp, errhp, iters, mode);
    // Runs after failed executions too, with the status the caller is about to receive.
    call(OCI_UCBTYPE_EXIT, status);
    return status;
}

// The bind positions a statement's text has, as the server counts them: each ":name" outside literals,
// quoted names and comments; in SQL every occurrence is a position, in a PL/SQL block each name once.
static size_t PlaceholderCount(const std::string &sql, bool block) {
    // In a block, "p(:a, :b, :A)" has two positions, since names are compared in upper case; in
    // SQL the same text has three. An assignment written ":=" is not counted, because a name has
    // to follow the colon.
    std::vector<std::string> names;
    size_t count = 0;
    for (size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (c == '\'' || c == '"') {
            const size_t end = sql.find(c, i + 1);
            // Nothing after an unclosed literal or comment can be a placeholder, so counting stops
            // with what was found before it.
            if (end == std::string::npos)
                break;
            i = end;
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            const size_t end = sql.find('\n', i);
            if (end == std::string::npos)
                break;
            i = end;
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            const size_t end = sql.find("*/", i + 2);
            if (end == std::string::npos)
                break;
            i = end + 1;
        } else if (c == ':' && i + 1 < sql.size() &&
                   (std::isalnum(static_cast<unsigned char>(sql[i + 1])) || sql[i + 1] == '_')) {
            size_t end = i + 1;
            while (end < sql.size() &&
                   (std::isalnum(static_cast<unsigned char>(sql[end])) || sql[end] == '_'))
                ++end;
            const std::string name = Upper(sql.substr(i + 1, end - i - 1));
            if (!block || std::find(names.begin(), names.end(), name) == names.end()) {
                names.push_back(name);
                ++count;
            }
            // Steps back by one because the loop adds one before the next character is read.
            i = end - 1;
        }
    }
    return count;
}

static sword StmtExecute(OCISvcCtx *svchp, OCIStmt *stmtp, OCIError *errhp, ub4 iters, ub4 mode) {
    if (svchp == nullptr || stmtp == nullptr || errhp == nullptr)
        return OCI_INVALID_HANDLE;
    Clear(errhp);
    Svc *svc = reinterpret_cast<Svc *>(svchp);
    Stmt *st = reinterpret_cast<Stmt *>(stmtp);
    Refresh();
    // A query is executed with 0 iterations but still has one row of bind values, so at least one
    // row is read. params[0] therefore exists for all the code below.
    ub4 rowsOfParams = std::max<ub4>(iters, 1);
    ParamRows params(rowsOfParams);
    for (ub4 row = 0; row < rowsOfParams; ++row)
        for (const auto &[pos, b] : st->binds)
            params[row][static_cast<int>(pos)] = BoundValue(b, row);
    int conn = svc->number;
    // Text, parameters, binds and mode are logged before any check, so the log shows the
    // executions that are refused as well. Parameter rows are numbered from 1 there and from 0 in
    // params.
    Line(conn, "EXECUTE " + st->sql);
    for (size_t row = 0; row < params.size(); ++row)
        for (const auto &[n, v] : params[row])
            Line(conn, "PARAM " + std::to_string(row + 1) + " " + std::to_string(n) + " " + Logged(v));
    for (const auto &[pos, b] : st->binds)
        Line(conn,
             "BIND " + std::to_string(pos) + " " + std::to_string(b.dty) + " " + std::to_string(b.size));
    Line(conn, "ITERS " + std::to_string(iters) + " MODE " + std::to_string(mode));
    if (svc->ended) {
        Line(conn, "NOT CONNECTED");
        return FailWith(reinterpret_cast<Err *>(errhp), 3114, "ORA-03114: not connected to ORACLE");
    }
    // An iteration count of 0 is the way a query asks for no prefetch at execution. For a
    // statement that is not a query it would mean running zero times, hence the error.
    if (iters == 0 && st->stmtType != OCI_STMT_SELECT)
        return FailWith(reinterpret_cast<Err *>(errhp), 24333, "ORA-24333: zero iteration count");
    // The server checks the binds against the text's placeholders before it runs anything. DDL has none: a
    // trigger body's :new and :old name the row, not a bind.
    const bool ddl = st->stmtType == OCI_STMT_CREATE || st->stmtType == OCI_STMT_DROP ||
                     st->stmtType == OCI_STMT_ALTER;
    const size_t placeholders =
        ddl ? 0 : PlaceholderCount(st->sql, st->stmtType == OCI_STMT_BEGIN || st->stmtType == OCI_STMT_DECLARE);
    // Two checks with different errors. For "WHERE a = :x AND b = :y", a bind at position 3 gives
    // ORA-01036, while binding just position 1 gives ORA-01008. The extra bind is looked for first
    // and wins when both apply.
    for (const auto &[pos, b] : st->binds)
        if (pos > placeholders)
            return FailWith(reinterpret_cast<Err *>(errhp), 1036, "ORA-01036: illegal variable name/number");
    for (size_t pos = 1; pos <= placeholders; ++pos)
        if (st->binds.find(static_cast<ub4>(pos)) == st->binds.end())
            return FailWith(reinterpret_cast<Err *>(errhp), 1008, "ORA-01008: not all variables bound");

    // Oracle refuses a LONG (the dictionary's DATA_DEFAULT) in a function, a comparison or an order.
    if (oracle::LongMisused(st->sql))
        return FailWith(reinterpret_cast<Err *>(errhp), 997, "ORA-00997: illegal use of LONG datatype");
    std::optional<Match> m = Find(conn, st->sql, &params);
    // A statement the script makes fail must not change the modelled tables, locks or rows, so the
    // whole block below is skipped for it. The failure itself is returned further down, after the
    // rule's delay.
    const bool ruleRefuses = m && (!Stage(m->rule, "execute").empty() || m->rule.result == "error");
    bool followed = false; // DDL the catalogue took
    if (!ruleRefuses) {
        Global &g = G();
        SharedCatalogue &shared = CatalogueOf(g.scriptPath);
        std::vector<std::string> declared;
        bool lenient = false;
        {
            // The script's lock is confined to this scope. The lock waits and catalogue calls that
            // follow must run without it, or other sessions could not reach the script meanwhile.
            std::lock_guard<std::mutex> guard(g.mutex);
            declared = SyncCatalogue(shared, g.script, g.scriptPath);
            lenient = !g.script.strict;
        }
        for (const std::string &line : declared)
            Line(conn, line);
        // Tibero's dictionary lacks the columns of Oracle 12c's, and an Oracle release the columns of a later
        // one's, whatever a rule would answer.
        if (oracle::UnknownToTibero(shared, st->sql) || oracle::UnknownToRelease(st->sql, svc->release))
            return FailWith(reinterpret_cast<Err *>(errhp), 904, "ORA-00904: invalid identifier");
        if (st->stmtType != OCI_STMT_SELECT && oracle::ClauseUnknownToRelease(st->sql, svc->release, oracle::IsTibero(shared)))
            return FailWith(reinterpret_cast<Err *>(errhp), 907, "ORA-00907: missing right parenthesis");
        // Oracle commits before DDL, and a statement run to commit on success ends the transaction: their
        // sessions' locks go. Every other statement waits for the locks of the others and for their guard
        // triggers, and a write in a transaction keeps its lock.
        TableLocks &locks = LocksOf(g.scriptPath);
        // Collects the leading letters in upper case: "  truncate table t" gives TRUNCATE. It
        // stops at the first character that is not a letter, so a text opening with a parenthesis
        // gives an empty word.
        std::string first;
        for (char c : st->sql.substr(st->sql.find_first_not_of(" \t\r\n") == std::string::npos
                                         ? st->sql.size()
                                         : st->sql.find_first_not_of(" \t\r\n"))) {
            if (!std::isalpha(static_cast<unsigned char>(c)))
                break;
            first += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        // The listed words have no type in TypeOfText, so ddl misses them although they commit as
        // well.
        const bool commits = ddl || first == "RENAME" || first == "COMMENT" || first == "TRUNCATE" ||
                             first == "GRANT" || first == "REVOKE";
        if (commits)
            locks.End(conn);
        std::string kind;
        {
            // Copied out under the catalogue's lock, which must be free again before Take runs:
            // the trigger check passed to it locks the same mutex.
            std::lock_guard<std::mutex> guard(shared.mutex);
            kind = shared.catalogue.Kind();
        }
        const LockStatement locking = kind.empty() || commits ? LockStatement() : LockOf(st->sql);
        if (locking.what != LockStatement::What::None) {
            // In commit-on-success mode the statement is its own transaction, so its lock has to
            // go as soon as the statement is through. That is done before a refusal is returned,
            // which keeps a refused statement from leaving a lock behind.
            const bool lasting = (mode & OCI_COMMIT_ON_SUCCESS) == 0;
            std::optional<Refusal> refused = locks.Take(
                conn, locking, lasting, kind, [&](const std::string &line) { Line(conn, line); },
                [&](const std::string &trigger) {
                    std::lock_guard<std::mutex> guard(shared.mutex);
                    return shared.catalogue.HasObject("TRIGGER", trigger);
                });
            if (!lasting)
                locks.End(conn);
            if (refused)
                return FailWith(reinterpret_cast<Err *>(errhp),
                                refused->native < 0 ? -refused->native : refused->native, refused->message);
        }
        // The catalogue sees the statement even when a rule matched. Its refusal then takes
        // precedence over the rule's answer.
        CatalogueAnswer c = PutToCatalogue(shared, st->sql, 0, false, m.has_value() || lenient);
        if (!c.line.empty())
            Line(conn, c.line);
        if (c.refusal) {
            // OCI error codes are positive, while a refusal may carry the negative form: -942 is
            // reported as 942.
            const int32_t code = c.refusal->native < 0 ? -c.refusal->native : c.refusal->native;
            return FailWith(reinterpret_cast<Err *>(errhp), code, c.refusal->message);
        }
        if (c.understood)
            if (std::optional<GuardText> guard = GuardOf(st->sql))
                locks.Guard(guard->trigger, guard->table, guard->allowed, guard->code, guard->message);
        // LOCK TABLE is the lock model's.
        followed = c.understood ||
                   (locking.what != LockStatement::What::None && locking.what != LockStatement::What::Write);
        // Oracle commits the connection's transaction before and after a DDL statement.
        if (c.understood) {
            // The commit has to come before the rows are changed to follow the DDL, so that work
            // pending in the old shape of the table is settled first.
            EndRowsTransaction(shared, g.scriptPath, conn, true);
            FollowOnRows(shared, g.scriptPath, st->sql, conn, false);
        }
        // A query of the data dictionary is answered from the catalogue.
        if (!m && !followed)
            if (std::optional<ResultSet> read =
                    oracle::ReadDictionary(shared, st->sql, params.empty() ? std::map<int, ParamValue>() : params[0])) {
                Match answer;
                answer.rule.sets = {*read};
                m = answer;
            }
        // Else the rows the script keeps answer it, when the store can run it. A statement run with commit on
        // success commits the transaction it is part of.
        if (!m && !followed && !(st->stmtType == OCI_STMT_BEGIN || st->stmtType == OCI_STMT_DECLARE)) {
            // The flag is handed over inverted, as whether the statement stays part of an open
            // transaction. When it does not, the transaction is committed below, after the
            // statement has succeeded.
            const bool committing = (mode & OCI_COMMIT_ON_SUCCESS) != 0;
            rows::Store::Answer kept =
                RunOnRows(shared, g.scriptPath, WithQuestionMarks(st->sql), params, conn, !committing);
            if (kept.understood) {
                if (kept.refusal) {
                    const int32_t code =
                        kept.refusal->native < 0 ? -kept.refusal->native : kept.refusal->native;
                    return FailWith(reinterpret_cast<Err *>(errhp), code, kept.refusal->message);
                }
                if (committing)
                    EndRowsTransaction(shared, g.scriptPath, conn, true);
                Match answer;
                answer.rule.sets.clear();
                for (const rows::Result &r : kept.results) {
                    // Taken for each result because OciSetOfRows looks up the written column types
                    // in the shared catalogue.
                    std::lock_guard<std::mutex> guard(shared.mutex);
                    answer.rule.sets.push_back(OciSetOfRows(shared.catalogue, st->sql, r));
                }
                // The delivery code below reads sets[0] without a check, so an answer without
                // results gets one empty set.
                if (answer.rule.sets.empty())
                    answer.rule.sets.emplace_back();
                m = answer;
            } else if (!kept.why.empty()) {
                // Records why the store could not run the text. The statement then goes on as one
                // nobody answered.
                Line(conn, "ROWS CANNOT RUN (" + kept.why + ") " + st->sql);
            }
        }
    }
    // Reached when neither a rule, the catalogue nor the rows took the statement. A strict script
    // fails it, with code 900 unless it names another; otherwise it succeeds with no columns and
    // no rows.
    if (!m && !followed) {
        int32_t code = 0;
        {
            Global &g = G();
            std::lock_guard<std::mutex> guard(g.mutex);
            if (g.script.strict)
                code = g.script.strictNative != 0 ? g.script.strictNative : 900;
        }
        if (code != 0) {
            Line(conn, "NORULE " + st->sql);
            char prefix[24];
            // OCI messages write the code with five digits: 942 gives the prefix "ORA-00942: ".
            std::snprintf(prefix, sizeof prefix, "ORA-%05d: ", static_cast<int>(code));
            return FailWith(reinterpret_cast<Err *>(errhp), code, prefix + NoRuleText(st->sql));
        }
    }
    // Sleeps on the calling thread with no lock held here, so other sessions keep running during a
    // slow statement.
    if (m && m->rule.delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(m->rule.delayMs));
    // Drops the previous result before the new one is built. Column descriptors obtained earlier
    // point into this vector and must not be used from here on.
    st->columns.clear();
    st->rows.clear();
    st->fetchErrors.clear();
    st->lobErrors.clear();
    st->next = 0;
    st->rowCount = 0;
    st->executed = true;
    if (m) {
        const Rule &rule = m->rule;
        std::vector<OraRecord> failed = Stage(rule, "execute");
        // OCIStmtPrepare raises no scripted failure, so records written for the prepare stage come
        // out here, provided the rule is marked as an error.
        if (failed.empty() && rule.result == "error")
            failed = Stage(rule, "prepare");
        if (!failed.empty()) {
            // The failure that ends the session is reported with its own record; the calls after
            // it get ORA-03114 from the check near the top. The locks go now because a broken
            // session will not commit or roll back.
            if (EndsSession(failed)) {
                svc->ended = true;
                LocksOf(G().scriptPath).End(conn);
            }
            return Fail(reinterpret_cast<Err *>(errhp), failed);
        }
        // A rule that says the statement fails, without the record to fail with, still fails it.
        if (rule.result == "error")
            return FailWith(reinterpret_cast<Err *>(errhp), 20000,
                            "ORA-20000: the script fails this statement");
        const ResultSet &set = rule.sets[0];
        st->columns = set.columns;
        // Turns one scripted row into values. Some cells depend on the execution: the session's
        // number, the row's serial number, or a bound value echoed from the first parameter row. A
        // parameter that is NULL or was not bound gives a NULL.
        auto fill = [&](const std::vector<Cell> &cells, int64_t serial) {
            std::vector<Value> row;
            for (const Cell &c : cells) {
                if (c.kind == Cell::Null) {
                    row.emplace_back(std::nullopt);
                } else if (c.kind == Cell::Conn) {
                    row.emplace_back(std::to_string(conn));
                } else if (c.kind == Cell::Serial) {
                    row.emplace_back(std::to_string(serial));
                } else if (c.kind == Cell::Param) {
                    auto it = params[0].find(c.param);
                    if (it == params[0].end() || it->second.kind == ParamValue::Null)
                        row.emplace_back(std::nullopt);
                    else
                        row.emplace_back(it->second.raw);
                } else {
                    row.emplace_back(c.text);
                }
            }
            st->rows.push_back(std::move(row));
        };
        // Expands the set into rows from the match's series start, and calls fill once for each.
        ForEachRow(set, m->seriesStart, fill);
        // The release the server claims, as its banner says: the dictionary's columns of a later one are
        // refused.
        if (Upper(st->sql).find("V$VERSION") != std::string::npos)
            svc->release = st->rows.empty() || st->rows[0].empty() || !st->rows[0][0]
                               ? 0
                               : oracle::BannerRelease(*st->rows[0][0]);
        st->fetchErrors = Stage(rule, "fetch");
        st->lobErrors = Stage(rule, "lobread");
        // A query keeps the 0 set above and counts up as rows are fetched.
        if (st->columns.empty())
            st->rowCount = static_cast<ub4>(set.rowCount);
        // Calls and array executions: an OUT value scripted for a position (a quoted text, a number or NULL)
        // is written back into its bound buffer. One that does not fit fails the call as PL/SQL fails the
        // assignment to a bind variable too small.
        for (const auto &[pos, written] : rule.outs) {
            // A value for a position that is not bound is skipped without an error.
            auto it = st->binds.find(static_cast<ub4>(pos));
            if (it == st->binds.end())
                continue;
            std::string value = written;
            size_t at = 0;
            std::string quoted;
            // Quotes are removed for the value, while the later test for NULL looks at the text as
            // written. So NULL in the script is a null value, and 'NULL' in quotes is the
            // four-letter text.
            if (!value.empty() && value[0] == '\'' && ReadQuoted(value, at, quoted))
                value = quoted;
            int32_t code = 0;
            // Borrows the bind's buffer as if it were a define. Its address is the start of the
            // array, so the value goes to the first element; rlen stays null and no length is
            // returned.
            Defined d;
            d.value = it->second.value;
            d.size = it->second.size;
            // Written as a fetch writes its define: a fixed CHAR blank-padded to its bound size, a SQLT_CHR
            // one's bytes without a terminator, a SQLT_STR one ended after the value.
            d.dty = it->second.dty;
            d.ind = it->second.ind;
            if (Deliver(d, written == "NULL" ? Value() : Value(value), code))
                continue;
            // Deliver reports 1406 without an indicator and 24345 with one. A fetch treats the
            // second as success with information, but an OUT value that is cut fails the call in
            // both cases.
            if (code == 1406 || code == 24345)
                return FailWith(
                    reinterpret_cast<Err *>(errhp), 6502,
                    "ORA-06502: PL/SQL: numeric or value error: character string buffer too small");
            // A NULL for a buffer bound without an indicator fails the execution, as it fails a fetch.
            return FailWith(reinterpret_cast<Err *>(errhp), 1405, "ORA-01405: fetched column value is NULL");
        }
        if (rule.result == "info")
            return OCI_SUCCESS_WITH_INFO;
    }
    return OCI_SUCCESS;
}

STANDIN_EXPORT sword OCIStmtFetch(OCIStmt *stmtp, OCIError *errhp, ub4 nrows, ub2, ub4) {
    if (stmtp == nullptr || errhp == nullptr)
        return OCI_INVALID_HANDLE;
    Clear(errhp);
    Stmt *st = reinterpret_cast<Stmt *>(stmtp);
    // One row is delivered per call however large nrows is, as each define describes a single
    // element.
    if (!st->executed || nrows == 0)
        return FailWith(reinterpret_cast<Err *>(errhp), 1002, "ORA-01002: fetch out of sequence");
    // Tested before the scripted errors, so a fetch record takes effect when a row is there to be
    // fetched, not at the end of the data.
    if (st->next >= st->rows.size())
        return OCI_NO_DATA;
    // The position moves on before anything is written, so a row that fails is consumed and the
    // next call delivers the following one. From here next equals the number of this row, counted
    // from 1, which the scripted rows are compared with.
    const std::vector<Value> &row = st->rows[st->next++];
    ++st->rowCount;
    int32_t code = 0;
    for (size_t i = 0; i < row.size(); ++i) {
        auto it = st->defines.find(static_cast<ub4>(i + 1));
        // Columns without a define are passed over, so a caller may define just the ones it wants.
        if (it == st->defines.end())
            continue;
        int32_t c = 0;
        // All columns are delivered even after one fails, and the first code is the one reported.
        // The indicators of the remaining columns are therefore set as well.
        if (!Deliver(it->second, row[i], c) && code == 0)
            code = c;
    }
    // A scripted record outranks a truncation or NULL error found while delivering. With a record
    // for row 2 of three, the first fetch succeeds, the second fails and the third succeeds again.
    for (const OraRecord &o : st->fetchErrors)
        if (o.row == 0 || static_cast<size_t>(o.row) == st->next)
            return Fail(reinterpret_cast<Err *>(errhp), {o});
    if (code == 1406)
        return FailWith(reinterpret_cast<Err *>(errhp), 1406,
                        "ORA-01406: fetched column value was truncated");
    if (code == 24345) {
        // The row counts as fetched. The caller finds the cut columns by their indicators, which
        // hold the full length or -2.
        reinterpret_cast<Err *>(errhp)->records = {
            {"fetch", 0, 24345, "ORA-24345: A Truncation or null fetch error occurred"}};
        return OCI_SUCCESS_WITH_INFO;
    }
    if (code == 1405)
        return FailWith(reinterpret_cast<Err *>(errhp), 1405, "ORA-01405: fetched column value is NULL");
    return OCI_SUCCESS;
}

STANDIN_EXPORT sword OCIParamGet(const void *hndlp, ub4 htype, OCIError *errhp, void **parmdpp, ub4 pos) {
    if (hndlp == nullptr || errhp == nullptr || parmdpp == nullptr)
        return OCI_INVALID_HANDLE;
    // Steps from a procedure's list descriptor to one argument, with positions from 1. An
    // argument's own descriptor has no arguments and is refused here.
    if (htype == OCI_DTYPE_PARAM) {
        const Param *list = static_cast<const Param *>(hndlp);
        if (list->arguments == nullptr)
            return OCI_ERROR;
        if (pos < 1 || pos > list->arguments->size())
            return FailWith(reinterpret_cast<Err *>(errhp), 24334, "ORA-24334: no descriptor for this position");
        auto argument = std::make_unique<Param>();
        argument->owner = list->owner;
        argument->argument = &(*list->arguments)[pos - 1];
        *parmdpp = argument.get();
        // Ownership passes to the describe handle after the raw pointer was given out. Each call
        // makes a new descriptor, even for a position asked for before.
        list->owner->argumentParams.push_back(std::move(argument));
        return OCI_SUCCESS;
    }
    if (htype != OCI_HTYPE_STMT)
        return OCI_ERROR;
    const Stmt *st = static_cast<const Stmt *>(hndlp);
    if (pos < 1 || pos > st->columns.size())
        return FailWith(reinterpret_cast<Err *>(errhp), 24334, "ORA-24334: no descriptor for this position");
    // This one belongs to the caller, who frees it with OCIDescriptorFree, unlike the argument
    // descriptors above.
    Param *p = new Param;
    p->column = &st->columns[pos - 1];
    *parmdpp = p;
    return OCI_SUCCESS;
}

STANDIN_EXPORT sword OCIAttrGet(const void *trgthndlp, ub4 trghndltyp, void *attributep, ub4 *sizep,
                                ub4 attrtype, OCIError *errhp) {
    if (trgthndlp == nullptr || attributep == nullptr)
        return OCI_INVALID_HANDLE;
    // The width written differs by attribute, and the caller's variable has to match it: the
    // statement type is a ub2, the row count and the prefetch count are ub4.
    if (trghndltyp == OCI_HTYPE_STMT) {
        const Stmt *st = static_cast<const Stmt *>(trgthndlp);
        switch (attrtype) {
        case OCI_ATTR_STMT_TYPE:
            *static_cast<ub2 *>(attributep) = st->stmtType;
            return OCI_SUCCESS;
        case OCI_ATTR_ROW_COUNT:
            *static_cast<ub4 *>(attributep) = st->rowCount;
            return OCI_SUCCESS;
        case OCI_ATTR_PREFETCH_ROWS:
            *static_cast<ub4 *>(attributep) = st->prefetch;
            return OCI_SUCCESS;
        default:
            return FailWith(reinterpret_cast<Err *>(errhp), 24315, "ORA-24315: illegal attribute type");
        }
    }
    if (trghndltyp == OCI_HTYPE_DESCRIBE) {
        Describe *d = static_cast<Describe *>(const_cast<void *>(trgthndlp));
        // The first step of reading a procedure. The list descriptor returned here then gives the
        // number of arguments and the list that OCIParamGet takes.
        if (d->type != OCI_HTYPE_DESCRIBE || !d->described || attrtype != OCI_ATTR_PARAM)
            return FailWith(reinterpret_cast<Err *>(errhp), 24315, "ORA-24315: illegal attribute type");
        *static_cast<void **>(attributep) = &d->list;
        return OCI_SUCCESS;
    }
    // A set owner marks the descriptors of a describe handle, so they are sorted out before the
    // column branch below, which would find no column in them.
    if (trghndltyp == OCI_DTYPE_PARAM && static_cast<const Param *>(trgthndlp)->owner != nullptr) {
        const Param *p = static_cast<const Param *>(trgthndlp);
        if (p->argument != nullptr) {
            switch (attrtype) {
            // Gives out the address of the stored name, not a copy, so it lasts as long as the
            // describe handle's current arguments. The length is returned separately.
            case OCI_ATTR_NAME:
                *static_cast<const OraText **>(attributep) =
                    reinterpret_cast<const OraText *>(p->argument->name.c_str());
                if (sizep != nullptr)
                    *sizep = static_cast<ub4>(p->argument->name.size());
                return OCI_SUCCESS;
            case OCI_ATTR_DATA_TYPE:
                *static_cast<ub2 *>(attributep) = static_cast<ub2>(p->argument->type);
                return OCI_SUCCESS;
            // Written as a ub4, wider than the ub2 of the data type beside it.
            case OCI_ATTR_IOMODE:
                *static_cast<ub4 *>(attributep) = static_cast<ub4>(p->argument->mode);
                return OCI_SUCCESS;
            default:
                break;
            }
        } else if (p == &p->owner->list && attrtype == OCI_ATTR_LIST_ARGUMENTS) {
            *static_cast<const void **>(attributep) = p; // the procedure's descriptor serves as its list
            return OCI_SUCCESS;
        } else if (p == &p->owner->list && attrtype == OCI_ATTR_NUM_PARAMS) {
            *static_cast<ub2 *>(attributep) = static_cast<ub2>(p->owner->arguments.size());
            return OCI_SUCCESS;
        }
        return FailWith(reinterpret_cast<Err *>(errhp), 24315, "ORA-24315: illegal attribute type");
    }
    if (trghndltyp == OCI_DTYPE_PARAM) {
        const Param *p = static_cast<const Param *>(trgthndlp);
        if (p->column == nullptr)
            return OCI_ERROR;
        const Column &c = *p->column;
        switch (attrtype) {
        case OCI_ATTR_DATA_TYPE:
            *static_cast<ub2 *>(attributep) = DataType(c);
            return OCI_SUCCESS;
        case OCI_ATTR_DATA_SIZE:
            *static_cast<ub2 *>(attributep) = DataSize(c);
            return OCI_SUCCESS;
        // A single byte is written here, so a caller's wider variable must be cleared beforehand.
        case OCI_ATTR_CHARSET_FORM:
            *static_cast<ub1 *>(attributep) = static_cast<ub1>(c.form);
            return OCI_SUCCESS;
        case OCI_ATTR_NAME:
            *static_cast<const OraText **>(attributep) = reinterpret_cast<const OraText *>(c.name.c_str());
            if (sizep != nullptr)
                *sizep = static_cast<ub4>(c.name.size());
            return OCI_SUCCESS;
        default:
            return FailWith(reinterpret_cast<Err *>(errhp), 24315, "ORA-24315: illegal attribute type");
        }
    }
    return FailWith(reinterpret_cast<Err *>(errhp), 24315, "ORA-24315: illegal attribute type");
}

STANDIN_EXPORT sword OCIAttrSet(void *trgthndlp, ub4 trghndltyp, void *attributep, ub4, ub4 attrtype,
                                OCIError *errhp) {
    if (trgthndlp == nullptr || attributep == nullptr)
        return OCI_INVALID_HANDLE;
    // The prefetch count of a statement is the one attribute accepted.
    if (trghndltyp == OCI_HTYPE_STMT && attrtype == OCI_ATTR_PREFETCH_ROWS) {
        static_cast<Stmt *>(trgthndlp)->prefetch = *static_cast<ub4 *>(attributep);
        return OCI_SUCCESS;
    }
    return FailWith(reinterpret_cast<Err *>(errhp), 24315, "ORA-24315: illegal attribute type");
}

// A procedure of the script's "procedure" lines is described with its arguments; any other name fails as a
// missing object. Logged as DESCRIBE PROC <name>.
STANDIN_EXPORT sword OCIDescribeAny(OCISvcCtx *svchp, OCIError *errhp, void *objptr, ub4 objnmLen, ub1, ub1,
                                    ub1 objtyp, OCIDescribe *dschp) {
    if (svchp == nullptr || errhp == nullptr || dschp == nullptr)
        return OCI_INVALID_HANDLE;
    Clear(errhp);
    Refresh();
    std::string name(static_cast<const char *>(objptr), objnmLen);
    Line(reinterpret_cast<Svc *>(svchp)->number, "DESCRIBE PROC " + name);
    Describe *d = reinterpret_cast<Describe *>(dschp);
    // Checked before any member is written, because the fields of a Describe do not exist in
    // another kind of handle.
    if (d->type != OCI_HTYPE_DESCRIBE)
        return OCI_INVALID_HANDLE;
    {
        Global &g = G();
        std::lock_guard<std::mutex> guard(g.mutex);
        auto it = g.script.procedures.find(Upper(name));
        if (objtyp == OCI_PTYPE_PROC && it != g.script.procedures.end()) {
            // Copied first, then the descriptors of an earlier describe are dropped, as they point
            // at the arguments just replaced. The list's pointers are set again to this handle's
            // own members.
            d->arguments = it->second;
            d->argumentParams.clear();
            d->list.owner = d;
            d->list.arguments = &d->arguments;
            d->described = true;
            return OCI_SUCCESS;
        }
    }
    return FailWith(reinterpret_cast<Err *>(errhp), 4043, "ORA-04043: object " + name + " does not exist");
}

// ---- LOBs

STANDIN_EXPORT sword OCILobGetLength(OCISvcCtx *svchp, OCIError *errhp, OCILobLocator *locp, ub4 *lenp) {
    if (svchp == nullptr || errhp == nullptr || locp == nullptr || lenp == nullptr)
        return OCI_INVALID_HANDLE;
    *lenp = static_cast<ub4>(reinterpret_cast<Lob *>(locp)->data.size());
    return OCI_SUCCESS;
}

STANDIN_EXPORT sword OCILobRead(OCISvcCtx *svchp, OCIError *errhp, OCILobLocator *locp, ub4 *amtp, ub4 offset,
                                void *bufp, ub4 bufl, void *, OCICallbackLobRead, ub2, ub1) {
    if (svchp == nullptr || errhp == nullptr || locp == nullptr || amtp == nullptr || offset < 1)
        return OCI_INVALID_HANDLE;
    const std::string &data = reinterpret_cast<Lob *>(locp)->data;
    // Offsets start at 1 and one past the end is pulled back to it. For 10 bytes and a buffer of
    // 4, offset 1 reads 4 bytes and returns OCI_NEED_DATA; offset 9 reads the last 2 and returns
    // OCI_SUCCESS.
    size_t from = std::min<size_t>(offset - 1, data.size());
    size_t n = std::min<size_t>(data.size() - from, bufl);
    std::memcpy(bufp, data.data() + from, n);
    long extra = 0;
    {
        std::lock_guard<std::mutex> guard(G().mutex);
        extra = G().script.lobReadExtra;
    }
    *amtp = static_cast<ub4>(n + static_cast<size_t>(extra));
    Line(reinterpret_cast<Svc *>(svchp)->number,
         "LOB READ " + std::to_string(offset) + " " + std::to_string(n));
    return from + n < data.size() ? OCI_NEED_DATA : OCI_SUCCESS;
}

STANDIN_EXPORT sword OCILobCreateTemporary(OCISvcCtx *svchp, OCIError *errhp, OCILobLocator *locp, ub2, ub1,
                                           ub1 lobtype, boolean, OCIDuration duration) {
    if (svchp == nullptr || errhp == nullptr || locp == nullptr)
        return OCI_INVALID_HANDLE;
    // Works on a locator the caller allocated with OCIDescriptorAlloc. Any content it had is
    // dropped, and the type is kept as the mark that OCILobFreeTemporary still has to be called.
    Lob *lob = reinterpret_cast<Lob *>(locp);
    lob->temporary = lobtype;
    lob->data.clear();
    ++G().lobsLeft;
    Line(reinterpret_cast<Svc *>(svchp)->number, std::string("LOB TEMPORARY ") +
                                                     (lobtype == OCI_TEMP_CLOB ? "CLOB" : "BLOB") + " " +
                                                     std::to_string(duration));
    return OCI_SUCCESS;
}

STANDIN_EXPORT sword OCILobWrite(OCISvcCtx *svchp, OCIError *errhp, OCILobLocator *locp, ub4 *amtp,
                                 ub4 offset, void *bufp, ub4 buflen, ub1 piece, void *, OCICallbackLobWrite,
                                 ub2, ub1) {
    if (svchp == nullptr || errhp == nullptr || locp == nullptr || amtp == nullptr || offset < 1)
        return OCI_INVALID_HANDLE;
    Lob *lob = reinterpret_cast<Lob *>(locp);
    // Writes the smaller of the amount asked for and the buffer's length.
    size_t n = std::min<size_t>(*amtp, buflen);
    // Grows the value when the write ends past it and leaves a longer one at its length. Writing 2
    // bytes at offset 3 of "abcdef" replaces "cd"; writing them at offset 9 makes the value 10
    // bytes long, with null bytes at positions 7 and 8.
    if (lob->data.size() < offset - 1 + n)
        lob->data.resize(offset - 1 + n);
    std::memcpy(&lob->data[offset - 1], bufp, n);
    Line(reinterpret_cast<Svc *>(svchp)->number,
         "LOB WRITE " + std::to_string(offset) + " " + std::to_string(n) + " PIECE " + std::to_string(piece));
    return OCI_SUCCESS;
}

STANDIN_EXPORT sword OCILobFreeTemporary(OCISvcCtx *svchp, OCIError *errhp, OCILobLocator *locp) {
    if (svchp == nullptr || errhp == nullptr || locp == nullptr)
        return OCI_INVALID_HANDLE;
    Lob *lob = reinterpret_cast<Lob *>(locp);
    // A locator that was not made temporary, or was released already, is refused. This also keeps
    // the count of open temporary LOBs from dropping twice for one LOB.
    if (lob->temporary == 0)
        return FailWith(reinterpret_cast<Err *>(errhp), 22275, "ORA-22275: invalid LOB locator specified");
    lob->temporary = 0;
    --G().lobsLeft;
    Line(reinterpret_cast<Svc *>(svchp)->number, "LOB FREE TEMPORARY");
    return OCI_SUCCESS;
}

// ---- optional entry points

STANDIN_EXPORT void OCIClientVersion(sword *major, sword *minor, sword *update, sword *patch,
                                      sword *portUpdate) {
    Refresh();
    // The version claimed unless the script gives one. The scan overwrites just the numbers it
    // finds, so "11.2" yields 11.2.0.0.0 and a lone "12" keeps the 3 as its second number.
    int v[5] = {19, 3, 0, 0, 0};
    {
        std::lock_guard<std::mutex> guard(G().mutex);
        if (!G().script.clientVersion.empty())
            std::sscanf(G().script.clientVersion.c_str(), "%d.%d.%d.%d.%d", &v[0], &v[1], &v[2], &v[3],
                        &v[4]);
    }
    sword *out[5] = {major, minor, update, patch, portUpdate};
    for (int i = 0; i < 5; ++i)
        if (out[i] != nullptr)
            *out[i] = v[i];
}

STANDIN_EXPORT sword OCIUserCallbackRegister(void *hndlp, ub4 type, void *, OCIUserCallback callback,
                                              void *context, ub4 fcode, ub4 when, OCIUcb *) {
    if (hndlp == nullptr || type != OCI_HTYPE_ENV)
        return OCI_INVALID_HANDLE;
    // Counted even when no callback is given, while the map takes real functions alone.
    // OCIStmtExecute can therefore call what it finds there without testing for null.
    ++static_cast<Env *>(hndlp)->callbacks;
    if (callback != nullptr)
        static_cast<Env *>(hndlp)->registered[{fcode, when}] = {callback, context};
    return OCI_SUCCESS;
}

// The stand-in's entry points carry the driver's signatures.
static_assert(std::is_same_v<decltype(&OCIEnvNlsCreate), tOCIEnvNlsCreateFn>);
// The driver finds these functions by name at run time, where a differing parameter list would go
// unnoticed and corrupt the call. Comparing each with the driver's own function type turns such a
// difference into a build error, so a new entry point should get its line here too.
static_assert(std::is_same_v<decltype(&OCIEnvCreate), tOCIEnvCreateFn>);
static_assert(std::is_same_v<decltype(&OCINlsCharSetNameToId), tOCINlsCharSetNameToIdFn>);
static_assert(std::is_same_v<decltype(&OCILogon), tOCILogonFn>);
static_assert(std::is_same_v<decltype(&OCILogon2), tOCILogon2Fn>);
static_assert(std::is_same_v<decltype(&OCILogoff), tOCILogoffFn>);
static_assert(std::is_same_v<decltype(&OCIConnectionPoolCreate), tOCIConnectionPoolCreateFn>);
static_assert(std::is_same_v<decltype(&OCIConnectionPoolDestroy), tOCIConnectionPoolDestroyFn>);
static_assert(std::is_same_v<decltype(&OCIHandleAlloc), tOCIHandleAllocFn>);
static_assert(std::is_same_v<decltype(&OCIHandleFree), tOCIHandleFreeFn>);
static_assert(std::is_same_v<decltype(&OCIStmtPrepare), tOCIStmtPrepareFn>);
static_assert(std::is_same_v<decltype(&OCIDefineByPos), tOCIDefineByPosFn>);
static_assert(std::is_same_v<decltype(&OCIBindByPos), tOCIBindByPosFn>);
static_assert(std::is_same_v<decltype(&OCIStmtExecute), tOCIStmtExecuteFn>);
static_assert(std::is_same_v<decltype(&OCIStmtFetch), tOCIStmtFetchFn>);
static_assert(std::is_same_v<decltype(&OCITransCommit), tOCITransCommitFn>);
static_assert(std::is_same_v<decltype(&OCITransRollback), tOCITransRollbackFn>);
static_assert(std::is_same_v<decltype(&OCIErrorGet), tOCIErrorGetFn>);
static_assert(std::is_same_v<decltype(&OCIParamGet), tOCIParamGetFn>);
static_assert(std::is_same_v<decltype(&OCIAttrGet), tOCIAttrGetFn>);
static_assert(std::is_same_v<decltype(&OCIAttrSet), tOCIAttrSetFn>);
static_assert(std::is_same_v<decltype(&OCIDescribeAny), tOCIDescribeAnyFn>);
static_assert(std::is_same_v<decltype(&OCIDescriptorFree), tOCIDescriptorFreeFn>);
static_assert(std::is_same_v<decltype(&OCIDescriptorAlloc), tOCIDescriptorAllocFn>);
static_assert(std::is_same_v<decltype(&OCILobGetLength), tOCILobGetLengthFn>);
static_assert(std::is_same_v<decltype(&OCILobRead), tOCILobReadFn>);
static_assert(std::is_same_v<decltype(&OCIClientVersion), tOCIClientVersionFn>);
static_assert(std::is_same_v<decltype(&OCILobCreateTemporary), tOCILobCreateTemporaryFn>);
static_assert(std::is_same_v<decltype(&OCILobWrite), tOCILobWriteFn>);
static_assert(std::is_same_v<decltype(&OCIUserCallbackRegister), tOCIUserCallbackRegisterFn>);
static_assert(std::is_same_v<decltype(&OCILobFreeTemporary), tOCILobFreeTemporaryFn>);
