/*
 * Holds the life of an OpenEdge connection and the helpers its other methods are built on:
 * statements, one-row queries, name checks, date expressions and temporary names. Connect opens
 * the link, sets the isolation and reads the session id, which the destructor later uses to remove
 * the session's parameter rows. Statements run through Exec or QueryRowState, each with a
 * statement object of its own that is freed on return. Names that go into SQL text are checked
 * first, since identifiers are pasted in rather than bound. The duplicate-key methods work from
 * the connection's last error, so they must be asked before another statement replaces it.
 */
#include "lib_vandrel/drivers/openedge/oeconnection.h"

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "lib_base/os/osthread.h"
#include "lib_base/translate.h"
#include "lib_common/errorlog.h"
#include "lib_common/format.h"
#include "lib_vandrel/dbconn/sqlident.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/openedge/oesql.h"
#include "lib_vandrel/drivers/openedge/oestatement.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tOpenEdgeConnection", text);
}

} // namespace

tOpenEdgeConnection::tOpenEdgeConnection(const char *dbmsName, const char *alias, const char *user,
                                         const char *password)
    : tODBCConnection(dbmsName, alias, user, password) {
    const char *db = GetDBMSName();
    const char *env = GetAlias();
    tString stringType;
    GetConfigStr(db, env, "StringType", "VARCHAR", stringType);
    stringType.Trim();
    stringType.Upper();
    SetStringTypeName(stringType.c_str());
    // A user "adm" gives the prefix "ADM.". Without a user the prefix stays empty, and Connect
    // tries once more.
    if (GetUser()[0] != '\0') {
        m_ownerPrefix = GetUser();
        m_ownerPrefix += ".";
        OeUpperAscii(m_ownerPrefix);
    }
    SetUnifiedMode(GetConfigBool(db, env, "DBUnified", false) ? 2 : 1);
    m_enableDecimal = GetConfigBool(db, env, "EnableDecimal", false);
}

// The clean-up needs a live link, so it comes before Disconnect. It runs only for a writable ISAM
// connection whose session id is known, since an empty id would leave the condition without a
// value. The id can stand unquoted because Connect made it from a number, and a failed delete is
// not reported.
tOpenEdgeConnection::~tOpenEdgeConnection() {
    if (!IsConnected())
        return;
    if (GetSettings().IsamConnection && !IsReadOnly() && !m_sessionId.IsEmpty()) {
        tString sql("DELETE FROM ");
        sql += m_ownerPrefix;
        sql += "QOR_PARAM WHERE PARAM_SESSION = ";
        sql += m_sessionId;
        Exec(sql.c_str(), "tOpenEdgeConnection::~tOpenEdgeConnection", false);
    }
    Disconnect();
}

tStatement *tOpenEdgeConnection::CreateStatement() {
    return NewStmt();
}

tOpenEdgeStmt *tOpenEdgeConnection::NewStmt() {
    return new tOpenEdgeStmt(this);
}

tString tOpenEdgeConnection::OwnerName() const {
    tString owner(GetUser());
    OeUpperAscii(owner);
    return owner;
}

bool tOpenEdgeConnection::Exec(const char *sql, const char *where, bool report) {
    std::unique_ptr<tOpenEdgeStmt> stmt(NewStmt());
    return stmt->ExecDirect(sql, where, report, false);
}

// Failure and "no row" both come back as false here; a caller that must tell them apart uses
// QueryRowState.
bool tOpenEdgeConnection::QueryRow(const char *sql, const char *where, tString *out, bool report) {
    return QueryRowState(sql, where, out, report) > 0;
}

// Returns 1 for a row, 0 for none and -1 for a failure. Only the first row is read, and out is
// written only when there is one.
int tOpenEdgeConnection::QueryRowState(const char *sql, const char *where, tString *out, bool report) {
    std::unique_ptr<tOpenEdgeStmt> stmt(NewStmt());
    stmt->SetLongAsChar(true);
    if (!stmt->ExecDirect(sql, where, report, false))
        return -1;
    // A fetch gives false both at the end of the data and on an error; the statement's last error
    // decides between 0 and -1.
    if (stmt->GetColumnCount() < 1 || !stmt->Fetch())
        return stmt->GetLastError() != 0 ? -1 : 0;
    if (out != nullptr)
        *out = stmt->FieldText(0);
    return 1;
}

int32_t tOpenEdgeConnection::IdentifierLimit() {
    return kOeMaxNameLength;
}

bool tOpenEdgeConnection::IsSafeName(const char *name, bool allowOwner) {
    return OeIsIdentifier(name, 0, allowOwner);
}

// A refusal is recorded as error -19, so the caller only has to return. The room is the number of
// characters the name must leave free for names made from it.
bool tOpenEdgeConnection::CheckName(const char *name, const char *where, int room) {
    if (OeIsIdentifier(name, room))
        return true;
    tString text;
    // The precision bounds how much of a refused name gets into the message, and a null name is
    // shown as empty.
    text.sprintf(Tr("Invalid object name [%.*s] refused."), 2 * kOeMaxNameLength, name ? name : "");
    SetError(-19, where, text.c_str(), true);
    return false;
}

void tOpenEdgeConnection::AppendLiteral(tString &sql, const char *value) {
    OeAppendLiteral(sql, value);
}

bool tOpenEdgeConnection::Connect() {
    const char *where = "tOpenEdgeConnection::Connect";
    // The user name is the owner prefix of every table the driver writes: a plain name or none.
    if (GetUser()[0] != '\0' && !OeIsIdentifier(GetUser())) {
        SetError(-35, where, Tr("Invalid user name refused."), true);
        return false;
    }
    // The handles must exist before the base class connects through them.
    if (!AllocHandles() || !tODBCConnection::Connect())
        return false;
    // Covers a user name that was still empty at construction and has been set since.
    if (m_ownerPrefix.IsEmpty() && GetUser()[0] != '\0') {
        m_ownerPrefix = GetUser();
        m_ownerPrefix += ".";
        OeUpperAscii(m_ownerPrefix);
    }
    Settings().IsolationLevel = 2;
    SetIsolation(2);
    // Cleared first, so that a reconnect whose query fails cannot go on under the id of the former
    // session.
    m_sessionId.Clear();
    {
        std::unique_ptr<tOpenEdgeStmt> stmt(NewStmt());
        if (stmt->ExecDirect("SELECT \"_Myconn-UserId\" from pub.\"_MyConnection\"", where, true, false) &&
            stmt->GetColumnCount() > 0 && stmt->Fetch())
            m_sessionId = DoubleToStr(stmt->FieldAsDouble(0));
    }
    // A connection without its session id is of no use to the driver: it is logged, closed again
    // and reported as not connected.
    if (!m_sessionId.IsEmpty())
        return true;
    tString text;
    text.sprintf(Tr("[ERROR] OPENEDGE - %s - Unable to get \"_Myconn-UserId\" value.\n"), GetAlias());
    LogError(text.c_str(), false, 0, 1);
    Disconnect();
    return false;
}

void tOpenEdgeConnection::GetCharTypeName(tString &out, int32_t) {
    out = "VARCHAR";
}

void tOpenEdgeConnection::GetVarCharTypeName(tString &out, int32_t) {
    out = "VARCHAR";
}

// Decided by the native code alone; the message is not looked at.
bool tOpenEdgeConnection::IsDuplicateKey(int32_t nativeCode, const char *) {
    return nativeCode == -10102;
}

namespace {

// Which index a refusal of a duplicate names: "Index <name>: uniqueness constraint violation".
enum class tRefusedIndex { kNotDuplicate, kNone, kRecnoKey, kOther };

// For the table SA1010, "Index ADM.SA1010_PK: uniqueness constraint violation" gives kRecnoKey.
// The same phrase without an index name gives kNone, and a message without the phrase
// kNotDuplicate.
tRefusedIndex RefusedIndex(const char *message, const char *table) {
    const char *violation = std::strstr(message, "uniqueness constraint violation");
    if (violation == nullptr)
        return tRefusedIndex::kNotDuplicate;
    const char *named = nullptr;
    // The last "Index " before the phrase wins. The character in front must not be a letter or
    // digit, so the end of a word such as "Reindex " is not mistaken for it.
    for (const char *at = message; at < violation; ++at)
        if (strncasecmp(at, "Index ", 6) == 0 &&
            (at == message || !std::isalnum(static_cast<unsigned char>(at[-1]))))
            named = at + 6;
    if (named == nullptr)
        return tRefusedIndex::kNone;
    while (*named == ' ' || *named == '"')
        ++named;
    const char *end = named;
    while (end < violation && *end != ':' && *end != ' ' && *end != '"')
        ++end;
    if (end == named)
        return tRefusedIndex::kNone;
    // The name may carry its owner.
    for (const char *dot = named; dot < end; ++dot)
        if (*dot == '.')
            named = dot + 1;
    const std::string key = std::string(table) + "_PK";
    // The lengths are compared as well because strncasecmp looks only at the key's length:
    // SA1010_PK2 would otherwise pass for SA1010_PK.
    return static_cast<size_t>(end - named) == key.size() && strncasecmp(named, key.c_str(), key.size()) == 0
               ? tRefusedIndex::kRecnoKey
               : tRefusedIndex::kOther;
}

} // namespace

// A duplicate that names no index counts as one of the record key, since it cannot be ruled out;
// RecnoTaken can then look further.
bool tOpenEdgeConnection::IsRecnoKeyViolation(const tTableDefinition &definition) {
    const tRefusedIndex index = RefusedIndex(GetLastErrorText(), definition.GetName());
    return index == tRefusedIndex::kNone || index == tRefusedIndex::kRecnoKey;
}

// Only a duplicate that names no index leads to a look at the table; any other error text answers
// true at once.
bool tOpenEdgeConnection::RecnoTaken(const tTableDefinition &definition, int64_t recno) {
    // The refusal's own word first: the table read afterwards, without locks, may no longer show the row
    // that collided (deleted since) or not show it yet (another connection's, uncommitted).
    if (RefusedIndex(GetLastErrorText(), definition.GetName()) != tRefusedIndex::kNone)
        return true;
    if (!OeIsIdentifier(definition.GetName(), 0))
        return true;
    // The look-ups leave the refusal as the client is to get it.
    const int32_t code = GetLastErrorCode();
    const tString text(GetLastErrorText());
    const tString state(GetLastSQLState());
    bool taken = false;
    // A number the sequence gave: the refused try's, which its trigger took. Not known, it is not taken:
    // the refusal stands rather than the insert running again for a duplicate that may be the client's.
    const char *where = "tOpenEdgeConnection::RecnoTaken";
    if (recno <= 0 && !ReadSequenceCurrent(definition.GetName(), where, false, recno))
        recno = 0;
    if (recno > 0) {
        tString sql;
        sql.sprintf("SELECT R_E_C_N_O_ FROM %s%s WHERE R_E_C_N_O_ = %lld", GetOwner(), definition.GetName(),
                    static_cast<long long>(recno));
        // A probe that fails cannot tell: the insert is tried again.
        taken = QueryRowState(sql.c_str(), where, nullptr, false) != 0;
    }
    // The look-ups above may have overwritten the last error, so all three parts are put back. A
    // return added between the saving and this point would have to do the same.
    SetLastErrorCode(code);
    SetLastErrorTextOnly(text.c_str());
    SetLastSQLState(state.c_str());
    return taken;
}

// Appends to out. A null date becomes eight blanks, the same width as a written date.
void tOpenEdgeConnection::DateToCharExpr(tString &out, const char *expression) {
    out += "COALESCE( TO_CHAR( ";
    out += expression ? expression : "";
    out += " , 'YYYYmmdd') , '        ')";
}

// An expression that is null, empty, starts with a blank or is the word NULL becomes a plain NULL.
// Anything else is wrapped, so '20240131' with its quotes gives TO_DATE( '20240131' , 'YYYYmmdd'
// ).
void tOpenEdgeConnection::CharToDateExpr(tString &out, const char *expression) {
    if (expression == nullptr || expression[0] == '\0' || expression[0] == ' ' ||
        std::strcmp(expression, "NULL") == 0) {
        out += "NULL";
        return;
    }
    out += " TO_DATE( ";
    out += expression;
    out += " , 'YYYYmmdd' ) ";
}

// The steady clock keeps a change of the system time out of the result. A fast answer can be 0, so
// failure is -1 and Ping tests for zero or more.
int32_t tOpenEdgeConnection::PingMilliseconds() {
    const auto start = std::chrono::steady_clock::now();
    if (!Exec("SELECT 1 FROM SYSPROGRESS.SYSCALCTABLE", "tOpenEdgeConnection::Ping"))
        return -1;
    return static_cast<int32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count());
}

bool tOpenEdgeConnection::Ping() {
    return PingMilliseconds() >= 0;
}

// TMP<NAME>_<thread>_<process> when it leaves room for the names made from it (the table is numbered by a
// sequence); otherwise TMP and a digest of that long form, the same for the same session and name.
bool tOpenEdgeConnection::MakeNativeTempName(tString &name) {
    const char *where = "tOpenEdgeConnection::MakeNativeTempName";
    tString upper(name);
    OeUpperAscii(upper);
    // CheckName is called for the error it records; the name is refused whatever it returns.
    if (!IsSafeSQLName(upper.c_str(), false)) {
        CheckName(upper.c_str(), where);
        return false;
    }
    tString out;
    // For the name SC5 on thread 4711 of process 812 this gives TMPSC5_4711_812.
    out.sprintf("TMP%s_%ld_%ld", upper.c_str(), os::GetThreadId(), static_cast<long>(::getpid()));
    // The probe carries the flags the real table will have, so that NameRoom can reckon the space
    // for a temporary table numbered by a sequence.
    tTableDefinition probe(out.c_str(), GetAlias());
    probe.SetTemporary(true);
    probe.SetAutoRecno(true);
    if (!OeIsIdentifier(out.c_str(), NameRoom(probe))) {
        tString digest("TMP");
        digest += OeDigest(out.c_str(), 10);
        out = digest;
    }
    // Whichever form was chosen must pass with the same room. The caller's name is replaced only
    // after that, so a refusal leaves it unchanged.
    if (!CheckName(out.c_str(), where, NameRoom(probe)))
        return false;
    name = out;
    return true;
}

} // namespace vandrel
