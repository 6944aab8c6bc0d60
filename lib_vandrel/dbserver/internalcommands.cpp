// The internal commands: one request code whose sub-code byte selects a small command with a text argument,
// answered with one text and no status. This file holds the request, its dispatch and trace and the
// commands on the session's, its connection's and the server's settings; internallocks.cpp the commands on
// locks, indexes, audit fields, reports and links.

#include <cstdlib>
#include <cstring>
#include <string>

#include "lib_base/consolelog.h"
#include "lib_base/misc.h"
#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/format.h"
#include "lib_common/opcodes.h"
#include "lib_common/statuscodes.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbserver/dbproperties.h"
#include "lib_vandrel/dbserver/dbserver.h"
#include "lib_vandrel/dbserver/requests.h"
#include "lib_vandrel/dbserver/sessionconfig.h"
#include "lib_vandrel/lockcli/stopevent.h"
#include "lib_vandrel/odbc/connstring.h"
#include "lib_vandrel/odbc/odbcconnection.h"
#include "lib_vandrel/qorglobals/auditlink.h"
#include "lib_vandrel/qorglobals/qorglobals.h"

namespace vandrel {

namespace {

// Carries out small session commands picked by a sub-code byte, each with an optional text in and
// one text out. ROP_INTERNALF decodes the request, runs InternalCall and sends back whatever text
// it left. InternalCall offers the code to InternalLockCall first and uses its own switch only
// when that returns false. Commands read or change this session's members, the connection's
// settings or the server globals, any of which may be absent. No status is returned, so a
// malformed request, an unknown code or, for many commands, a missing connection shows up as an
// empty text.
const char *Tr(const char *text) {
    return Translate("tDBServer", text);
}

constexpr const char *kInternalSource = "tDBServer::InternalCall";
constexpr int kMaxComment = 128;

// Compares exactly, case included, and takes a null argument as no match. Callers that assign the
// result to a switch therefore turn it off for anything but the one expected word: "ON" sets
// logicalDelete_, while "on", "" and no argument clear it.
bool Is(const char *argument, const char *word) {
    return argument != nullptr && std::strcmp(argument, word) == 0;
}

const char *OnOff(bool on) {
    return on ? "ON" : "OFF";
}

// A connection switch that needs a capability: "<NAME> ENABLED", "<NAME> DISABLED" or "<NAME> NOT SUPPORTED".
void Switch(const char *name, bool capable, bool on, const std::function<void(bool)> &apply, tString &reply) {
    // Returns before apply, so on a connection without the capability the setting keeps its value,
    // even when the request was to switch it off.
    if (!capable) {
        reply.sprintf("%s NOT SUPPORTED", name);
        return;
    }
    // The reply states the value that was requested; it is not read back after apply.
    apply(on);
    reply.sprintf("%s %s", name, on ? "ENABLED" : "DISABLED");
}

// The sizes are fixed numbers, not sizeof results, so the report is the same on every platform:
// "long int" shows 4 even where the server's own long has 8 bytes. Labels are padded to 13
// characters so that the numbers line up.
void StructureSizes(tString &reply) {
    static const struct {
        const char *Label;
        int Size;
    } kSizes[] = {{"char         ", 1}, {"short        ", 2}, {"int          ", 4}, {"float        ", 4},
                  {"double       ", 8}, {"long int     ", 4}, {"long double  ", 8}, {"mschar       ", 1},
                  {"msint16      ", 2}, {"msint        ", 4}, {"msfloat      ", 4}, {"msdouble     ", 8},
                  {"mshandleF    ", 4}, {"mshandleT    ", 4}};
    reply = Tr("--------- Structure Sizes ---------\n");
    for (const auto &size : kSizes) {
        tString line;
        line.sprintf("%s%d\n", size.Label, size.Size);
        reply += line;
    }
    reply += "-----------------------------------\n";
}

} // namespace

// Every PWD= and Password= value of a connection text (lines of connection strings) becomes "*****", read
// as the connection-string parser reads it for the driver.
void MaskConnectionSecrets(tString &text) {
    // The length is passed along so that the copy does not stop at an embedded zero byte.
    const std::string in(text.c_str(), static_cast<size_t>(text.Length()));
    std::string masked;
    size_t start = 0;
    // The test is <= so that the piece after a final line feed, though empty, still gets its turn.
    // For "a\n" the passes start at 0 and 2, and the next start, 3, ends the loop; the line feeds
    // of the input come out in the same number and places.
    while (start <= in.size()) {
        size_t end = in.find('\n', start);
        if (end == std::string::npos)
            end = in.size();
        // Each line is a connection string of its own, so it is masked separately and the line
        // feed is put back afterwards.
        masked += tConnString::MaskSecrets(in.substr(start, end - start), "*****", true);
        if (end < in.size())
            masked += '\n';
        start = end + 1;
    }
    text = tString(masked.c_str(), static_cast<int>(masked.size()));
}

// Only the one request code is registered. A new sub-code needs no entry here, just a case in
// InternalCall or InternalLockCall.
void RegisterInternalRequests(tRequestTable &table) {
    table.Add(OP_INTERNALF, &tDBServer::ROP_INTERNALF);
}

// The argument is copied out of the buffer first, because the same buffer is reset to carry the
// reply. InternalCall gets a pointer into that local copy, valid only until this method returns.
void tDBServer::ROP_INTERNALF() {
    uint8_t code = 0;
    tString argument;
    bool hasArgument = false;
    const bool wellFormed = ReadCodeAndArgument(Buffer(), code, argument, hasArgument);
    tString reply;
    // A text that was not sent is passed as null and one sent empty as "". Some commands depend on
    // the difference: sub-codes 35 and 38 only report their switch on null, but set it on "".
    if (wellFormed)
        InternalCall(code, hasArgument ? argument.c_str() : nullptr, reply);
    Buffer().Reset();
    Buffer().PutString(reply);
    // The trace line is made after the reply is in the buffer and does not affect it. Sub-code 12
    // with "ON" has no reply and gives "-- Internal OP_12 [ON]"; a command with a reply adds it in
    // a second pair of brackets.
    if (IsTraceActive()) {
        tString line;
        line.sprintf("-- Internal OP_%u", static_cast<unsigned>(code));
        if (hasArgument) {
            line += " [";
            line += argument;
            line += "]";
        }
        if (!reply.IsEmpty()) {
            line += Tr(" Return [");
            line += reply;
            line += "]";
        }
        TraceText() += line;
    }
}

// The argument may be null. The reply starts empty, and a case that cannot act simply leaves it
// so.
void tDBServer::InternalCall(uint8_t code, const char *argument, tString &reply) {
    reply.Clear();
    // This runs first, so a sub-code handled there never reaches the switch below, even if a case
    // for it is added here.
    if (InternalLockCall(code, argument, reply))
        return;
    tQORGlobals *globals = QORGlobals();
    tDBConnection *connection = GetConnection();
    tDBProperties *properties = GetProperties();
    // True only for a text with at least one character. Cases that must tell null from empty test
    // the argument itself instead.
    const bool has = argument != nullptr && *argument != '\0';
    switch (code) {
    case 1:
        // Tests for null rather than using has, so a text sent empty still replaces the earlier
        // comment. SetSessionComment itself needs a non-null pointer.
        if (argument != nullptr)
            SetSessionComment(argument);
        break;
    case 2:
        reply = user_;
        reply += "/";
        break;
    case 6:
        reply.sprintf("%ld", static_cast<long>(GetThreadId()));
        break;
    case 8:
        if (has && properties != nullptr) {
            properties->SetUserName(argument);
            // The audit server is told of the new name only with the audit log and ERPUserName
            // both on and a link open. auditUser_ is set before the call and is also the user sent
            // with the custom fields of sub-code 26.
            if (audit_.AuditLog && audit_.ERPUserName && auditClient_ != nullptr) {
                auditUser_ = argument;
                if (const int16_t status = auditClient_->AuditUser(auditUser_.c_str()); status != 0)
                    InternalAuditFailed(status);
            }
        }
        break;
    case 10:
        // The warning goes to the connection's error state; the text reply is "0" whether or not
        // there is a connection.
        if (connection)
            connection->SetError(COMMAND_FAILED, kInternalSource,
                                 Tr("[WARNING] OP_INTERNAL 10 UNAVAILABLE.\n"), true);
        reply = "0";
        break;
    case 12:
        logicalDelete_ = Is(argument, "ON");
        break;
    case 14:
        reply.sprintf("%d", globals ? static_cast<int>(globals->GetConnectionCount()) : 0);
        break;
    case 16:
        reply.sprintf("%.0f", globals ? globals->GetProcessMemory() : 0.0);
        break;
    case 17:
        reply.sprintf("%.0f", globals ? globals->GetCPUUsage() : 0.0);
        break;
    case 18:
        if (connection)
            MemoColumnType(*connection, reply);
        break;
    case 19:
        if (has && connection)
            connection->SetJoinInfo(argument, reply);
        break;
    case 20:
        reply = GetExtendedFilter();
        break;
    case 21:
        // dynamic_cast of a null pointer gives null, so this one test covers both a missing
        // connection and one that is not ODBC.
        if (auto *odbc = dynamic_cast<tODBCConnection *>(connection); odbc && has) {
            const long type = std::strtol(argument, nullptr, 10);
            // The range is checked before the cast to the 16-bit type; without it 65536 would wrap
            // to 0 and ask for a different item.
            if (type >= 0 && type <= 65535)
                odbc->GetDBInfo(static_cast<SQLUSMALLINT>(type), reply);
        }
        break;
    case 22:
        if (connection)
            connection->GetDBAddr(reply);
        break;
    case 23: {
        tString line;
        AppendThreadStatus(line);
        // Tabs in the status line become line feeds, so that its fields come out one below the
        // other.
        reply = line.ReplaceChar('\t', '\n');
        break;
    }
    case 24:
        StructureSizes(reply);
        break;
    case 25:
        // The argument "CLOB" turns the setting on and replies "CLOB ENABLED"; any other text, or
        // none, turns it off. The lambda captures by reference, which holds because Switch calls
        // it before returning.
        if (connection)
            Switch(
                "CLOB", connection->SupportsClob(), Is(argument, "CLOB"),
                [&](bool on) { connection->EditSettings().Clob = on; }, reply);
        break;
    case 27:
        if (connection) {
            const int32_t mode = connection->GetUnifiedMode();
            if (mode == 2)
                reply = "DB-UNIFIED";
            else if (mode == 1)
                reply = "LEGACY";
            else
                reply.sprintf("NOT IMPLEMENTED ( %s / %s ) ", connection->GetDBMSName(),
                              GetBuildString().c_str());
        }
        break;
    case 28:
        if (connection)
            connection->GetTableProperties(argument ? argument : "", reply);
        break;
    case 29:
        reply = "NOT CAPABLE";
        break;
    case 30:
        if (connection)
            Switch(
                "AUTORECNO", connection->SupportsAutoRecno(), Is(argument, "AUTORECNO"),
                [&](bool on) { connection->SetAutoRecnoMode(on); }, reply);
        break;
    case 31:
        if (connection)
            Switch(
                "NATIVEDATE", connection->SupportsNativeDate(), Is(argument, "NATIVEDATE"),
                [&](bool on) { connection->EditSettings().NativeDate = on; }, reply);
        break;
    case 32:
        // This word asks for the shared temporary name remembered in config_ and needs no
        // connection. Any other text is treated as a native temporary name to convert.
        if (Is(argument, "%SHTMP%")) {
            reply = config_.LastSharedTempName;
        } else if (connection && has && connection->IsNativeTempName(argument)) {
            // Drops the first character of the name. That stays within the text because has has
            // already ruled out an empty one. MakeNativeTempName works on this copy, and the owner
            // is put in front only when it succeeds.
            tString name(argument + 1);
            if (connection->MakeNativeTempName(name)) {
                reply = connection->GetTempOwner();
                reply += name;
            }
        }
        break;
    case 33:
        if (has && connection) {
            // Only the first byte of the argument is used, and the reply echoes that byte alone.
            connection->SetTempTableMark(argument[0]);
            reply = tString(argument, 1);
        }
        break;
    case 35:
        if (connection) {
            // A reference into the connection's settings, so the assignment takes effect at once.
            // With no argument the value is only reported; "REALDELETE" turns it on and any other
            // text, the empty one included, turns it off.
            bool &realDelete = connection->EditSettings().RealDelete;
            if (argument != nullptr)
                realDelete = Is(argument, "REALDELETE");
            reply = realDelete ? "REALDELETE ENABLED" : "REALDELETE DISABLED";
        }
        break;
    case 37:
        if (connection)
            ConnectionInformation(*connection, reply);
        break;
    case 38:
        if (connection) {
            // Works as sub-code 35 does: null reads the setting, any text writes it, and the reply
            // shows the value after that.
            bool &acceptNull = connection->EditSettings().AcceptNullContent;
            if (argument != nullptr)
                acceptNull = Is(argument, "ACCEPTNULLFIELDS");
            reply = acceptNull ? "ACCEPT NULL ENABLED" : "ACCEPT NULL DISABLED";
        }
        break;
    case 40:
        // Null becomes "", which matches none of the setting words and so gives an empty reply.
        SettingWord(argument ? argument : "", reply);
        break;
    case 41:
        reply.sprintf("%ld", static_cast<long>(GetStringSizeLimit()));
        break;
    case 56:
        reply = "SERVICE";
        break;
    case 86:
        // Both the exact word and an administrative session are needed before the stop event is
        // set. A refusal is written to the console only, so the client sees an empty text in
        // either case.
        if (Is(argument, "QORSHUTDOWN")) {
            if (config_.Administrative) {
                ConsoleLogPrintf("%s", Tr("[INTERNAL] Qor ShutDown Test\n"));
                SetStopEvent();
            } else {
                RefuseNotAdministrative("QORSHUTDOWN");
            }
        }
        break;
    case 89:
        if (connection && connection->SupportsClob())
            reply = "CLOB_SUPPORTED";
        break;
    case 109:
        if (has && properties != nullptr)
            properties->SetSourceDetail(argument);
        break;
    default:
        break;
    }
}

// The session comment: kept to 128 bytes, shown in the session list and handed to the lock engine with
// the session's next open or lock; with LogAction on, published on the DBMS session too.
void tDBServer::SetSessionComment(const char *argument) {
    // strnlen looks at no more than 128 bytes, so a longer text is cut rather than read to its
    // end: from 200 bytes the first 128 are kept.
    tString comment(argument, static_cast<int>(strnlen(argument, kMaxComment)));
    if (tDBProperties *properties = GetProperties())
        properties->SetComment(comment.c_str());
    SetLockOwnerPending();
    if (settings_.LogAction)
        if (tDBConnection *connection = GetConnection()) {
            tString user;
            if (tDBProperties *properties = GetProperties())
                properties->AppendUserName(user);
            // The user name is trimmed before the separator is added: user "ANNA " with comment
            // "nightly load" is published as "ANNA : nightly load".
            user.Trim();
            user += " : ";
            user += CleanClientText(comment.c_str());
            connection->LogAction(user.c_str());
        }
    // An audit record needs the log on, a level of 2 or more, ThreadComment on and an open link.
    // With DBMS name "ORACLE" and environment "PROD" its text reads "[ORACLE/PROD] nightly load".
    // If the write fails, the comment set above stays in place.
    if (audit_.AuditLog && audit_.Level > 1 && audit_.ThreadComment && auditClient_ != nullptr) {
        tString text("[");
        text += dbmsName_;
        text += "/";
        text += environment_;
        text += "] ";
        text += comment;
        if (const int32_t status = WriteAudit("O", "", 0, "", text.c_str(), ""); status != 0)
            InternalAuditFailed(status);
    }
}

// Decides what a failed audit call means for the session. With DisconnectOnError the status
// becomes the connection's error and is marked critical; otherwise the text is only logged and the
// command carries on. Without a connection there is nowhere to report it and the failure is
// dropped.
void tDBServer::InternalAuditFailed(int32_t status) {
    constexpr const char *kSource = "tDBServer:ROP_INTERNALF";
    tDBConnection *connection = GetConnection();
    if (connection == nullptr)
        return;
    const char *text = Tr(
        "Audit Trail connection failed. Audit Trail Database is down and/or Audit Trail Vandrel is down\n");
    if (audit_.DisconnectOnError) {
        connection->SetError(status, kSource, text, true);
        connection->SetCriticalError(true);
    } else {
        connection->VerboseLog(kSource, text, true);
    }
}

// The reply stays empty for a DBMS not listed. Oracle and Tibero share a case but look up
// MemoAsBlob under the connection's own DBMS name, so each can be configured separately.
void tDBServer::MemoColumnType(tDBConnection &connection, tString &reply) {
    switch (connection.GetDBMSType()) {
    case DBMS_ORACLE:
    case DBMS_TIBERO:
        reply =
            tDBConnection::GetConfigBool(connection.GetDBMSName(), connection.GetAlias(), "MemoAsBlob", true)
                ? "BLOB"
                : "LONG RAW";
        break;
    case DBMS_MYSQL:
        // The default the MySQL driver creates its memo columns with: longblob unless MemoAsBlob is off.
        reply = tDBConnection::GetConfigBool("MYSQL", connection.GetAlias(), "MemoAsBlob", true) ? "BLOB"
                                                                                                 : "TEXT";
        break;
    default:
        break;
    }
}

// The connection's parameters, for an administrative session whose address the environment's AllowHosts
// admits and only while AllowCredentials is on. Passwords never leave: every PWD= and Password= value is
// masked, whatever CredentialsWithPassword says.
void tDBServer::ConnectionInformation(tDBConnection &connection, tString &reply) {
    const char *dbms = connection.GetDBMSName();
    const char *alias = connection.GetAlias();
    // Off unless configured. This refusal is silent, while the next one, for a session that is not
    // administrative, leaves a line on the console.
    if (!tDBConnection::GetConfigBool(dbms, alias, "AllowCredentials", false))
        return;
    if (!config_.Administrative) {
        RefuseNotAdministrative("connection information");
        return;
    }
    tString hosts;
    tDBConnection::GetConfigStr(dbms, alias, "AllowHosts", "127.0.0.1", hosts);
    tString address;
    if (tDBProperties *properties = GetProperties())
        properties->GetSourceIP(address);
    bool admitted = false;
    const char *p = hosts.c_str();
    // Walks the comma-separated list until an entry matches. For "a, b" the first entry is "a", p
    // then moves past the comma, and " b" is trimmed to "b". After the last entry p stands on the
    // terminating zero, which ends the loop.
    while (!admitted && *p) {
        const char *end = std::strchr(p, ',');
        tString entry(p, end ? static_cast<int>(end - p) : static_cast<int>(std::strlen(p)));
        entry.Trim();
        // An empty entry would match every address.
        admitted = !entry.IsEmpty() && MatchWildcard(address.c_str(), entry.c_str());
        p = end ? end + 1 : p + std::strlen(p);
    }
    if (!admitted)
        return;
    if (connection.GetSettings().ConnectionMode == 2)
        reply = connection.GetSettings().ConnectionString;
    else
        connection.GetConnStrInfo(reply);
    // Has to stay after both branches, since either may bring in passwords. ROP_INTERNALF also
    // copies the reply into the trace, so masking here covers that as well.
    MaskConnectionSecrets(reply);
}

// Only writes to the console. Callers must return without acting and leave the reply as it is, so
// the client is not told why. A translation of the text has to keep %s and %ld in this order to
// fit the arguments.
void tDBServer::RefuseNotAdministrative(const char *what) {
    tString text;
    text.sprintf(Tr("Internal command [%s] refused: the session is not administrative - Thread (%ld)\n"),
                 what, static_cast<long>(GetThreadId()));
    ConsoleLogTagged("tSockDBServer][WARN", text.c_str());
}

// The setting words of sub-code 40, compared exactly.
void tDBServer::SettingWord(const char *word, tString &reply) {
    tDBConnection *connection = GetConnection();
    tQORGlobals *globals = QORGlobals();
    const tString w(word);
    // One comparison serves both words: _ON gives true, _OFF gives false. Echoing the word is the
    // confirmation, as for the other SET words that succeed.
    if (w == "SET_QUERYBINDLOBFIELDS_ON" || w == "SET_QUERYBINDLOBFIELDS_OFF") {
        config_.QueryBindLobFields = w == "SET_QUERYBINDLOBFIELDS_ON";
        reply = w;
    } else if (w == "GET_QUERYBINDLOBFIELDS") {
        // Reports the combined state, so after SET_QUERYBINDLOBFIELDS_OFF the answer is still ON
        // while MemoInQuery is set.
        reply = OnOff(config_.QueryBindLobFields || settings_.MemoInQuery);
    } else if (w == "GET_TESTLARGERECNO") {
        reply = OnOff(globals && globals->Settings().TestLargeRecno);
    } else if (connection == nullptr) {
        // The words above work without a connection; those below use the pointer unchecked, so a
        // new word that needs the connection belongs after this branch.
        return;
    } else if (w == "SET_USELARGERECNO_ON" || w == "SET_USELARGERECNO_OFF") {
        connection->EditSettings().UseLargeRecno = w == "SET_USELARGERECNO_ON";
        reply = w;
    } else if (w == "GET_USELARGERECNO") {
        reply = OnOff(connection->GetSettings().UseLargeRecno);
    } else if (w == "GET_USELOCKINDB") {
        reply = OnOff(connection->GetSettings().UseLockInDB);
    } else if (w == "SET_USELOCKINDB_ON") {
        // Support is tested only for switching on. When it is lacking the setting keeps its value
        // and the reply says so; switching off is always accepted.
        if (connection->SupportsLockInDB()) {
            connection->EditSettings().UseLockInDB = true;
            reply = w;
        } else {
            reply = "USELOCKINDB NOT SUPPORTED";
        }
    } else if (w == "SET_USELOCKINDB_OFF") {
        connection->EditSettings().UseLockInDB = false;
        reply = w;
    } else if (w == "SET_USEROWSTAMP_ON") {
        if (connection->SupportsRowStamp()) {
            connection->SetUseRowStamp(true);
            reply = w;
        } else {
            reply = "ROWSTAMP NOT SUPPORTED";
        }
    } else if (w == "SET_USEROWSTAMP_OFF") {
        connection->SetUseRowStamp(false);
        reply = w;
    } else if (w == "GET_USEROWSTAMP") {
        reply = OnOff(connection->GetSettings().UseRowStamp);
    } else if (w == "SET_AUTOSTAMP_ON") {
        // Automatic stamping depends on row stamps, so it is tested with the same capability as
        // USEROWSTAMP.
        if (connection->SupportsRowStamp()) {
            connection->SetAutoStampAdjust(true);
            reply = w;
        } else {
            reply = "AUTOSTAMP NOT SUPPORTED";
        }
    } else if (w == "SET_AUTOSTAMP_OFF") {
        connection->SetAutoStampAdjust(false);
        reply = w;
    } else if (w == "GET_AUTOSTAMP") {
        reply = OnOff(connection->GetAutoStampAdjust());
    }
}

} // namespace vandrel
