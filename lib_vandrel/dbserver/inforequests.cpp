// Information requests: numbered information items about the server, the session and its connection, the
// sessions' I/O, objects and table columns of the database, the connection's check-up, a whole query result
// in one reply, the session's SQL-replay trace, its DBMS session ids and the client-cache switch.

#include <cstdlib>
#include <cstring>

#include "lib_base/dates.h"
#include "lib_base/memalloc.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"
#include "lib_common/statuscodes.h"
#include "lib_vandrel/dbconn/alterstatus.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/dbserver/callinfo.h"
#include "lib_vandrel/dbserver/dbproperties.h"
#include "lib_vandrel/dbserver/dbserver.h"
#include "lib_vandrel/dbserver/dbserverlist.h"
#include "lib_vandrel/dbserver/fieldreader.h"
#include "lib_vandrel/dbserver/queryvalues.h"
#include "lib_vandrel/dbserver/replyblocks.h"
#include "lib_vandrel/dbserver/requests.h"
#include "lib_vandrel/dbserver/sessionconfig.h"
#include "lib_vandrel/dbserver/traceserver.h"
#include "lib_vandrel/isam/genericfile.h"
#include "lib_vandrel/isam/queryfile.h"
#include "lib_vandrel/lockserver/lockengine.h"
#include "lib_vandrel/qorglobals/qorglobals.h"
#include "lib_vandrel/qorglobals/serverparts.h"
#include "lib_vandrel/qorglobals/sysinfo.h"

namespace vandrel {

namespace {

// Answers information requests by reading the arguments from the session's buffer, resetting it
// and writing the reply into the same buffer, so arguments have to be copied out before the reset.
// Numbered items pass through InfoItem and replay words through ReplayCommand; both fill a text
// that their request handler then sends. Server-wide facts come from QORGlobals and session facts
// from the connection and the properties, and where one of these is null the reply mostly falls
// back to empty text or zero. Several handlers also add a line to the session's trace text while
// tracing is active.
constexpr const char *kSqlToArrSource = "tDBServer::ROP_SQLTOARR";
// A whole-result reply stops once it passes this many bytes.
constexpr int32_t kSqlToArrLimit = 1048576;
// A replay block stops after the entry that passes this many characters.
constexpr int kReplayBlockLimit = 12288;

// Works on its own copy, so the caller's text keeps its tabs while the result has one line per
// tab-separated part.
tString Tabless(tString text) {
    text.ReplaceChar('\t', '\n');
    return text;
}

// Leaves out untouched when no address is set, so the client then gets an empty text and not ":0".
void AddressText(bool set, const tString &host, int32_t port, tString &out) {
    if (set)
        out.sprintf("%s:%d", host.c_str(), static_cast<int>(port));
}

} // namespace

// The handlers are member function pointers without parameters, which is why each one reads its
// arguments from the buffer itself.
void RegisterInfoRequests(tRequestTable &table) {
    table.Add(OP_GETINFO, &tDBServer::ROP_GETINFO);
    table.Add(OP_GETIO, &tDBServer::ROP_GETIO);
    table.Add(OP_GETOBJECT, &tDBServer::ROP_GETOBJECT);
    table.Add(OP_CHECKUP, &tDBServer::ROP_CHECKUP);
    table.Add(OP_SQLTOARR, &tDBServer::ROP_SQLTOARR);
    table.Add(OP_SQLREPLAY, &tDBServer::ROP_SQLREPLAY);
    table.Add(OP_STRUCT, &tDBServer::ROP_STRUCT);
    table.Add(OP_GETDBSID, &tDBServer::ROP_GETDBSID);
    table.Add(OP_SETCACHE, &tDBServer::ROP_SETCACHE);
}

// A malformed request still gets a reply, an empty string, because only the lookup is skipped.
void tDBServer::ROP_GETINFO() {
    uint8_t item = 0;
    tString argument;
    bool hasArgument = false;
    const bool wellFormed = ReadCodeAndArgument(Buffer(), item, argument, hasArgument);
    tString text;
    if (wellFormed)
        InfoItem(item, hasArgument ? argument.c_str() : nullptr, text);
    // The reset comes after the argument has been read, as request and reply share this buffer.
    Buffer().Reset();
    Buffer().PutString(text);
    if (IsTraceActive()) {
        tString line;
        // A finished trace line looks like "-- GetInfo OP_14 [12] Return [...]"; the brackets are
        // left out for a missing argument or an empty answer.
        line.sprintf("-- GetInfo OP_%u", static_cast<unsigned>(item));
        if (hasArgument) {
            line += " [";
            line += argument;
            line += "]";
        }
        if (!text.IsEmpty()) {
            line += " Return [";
            line += text;
            line += "]";
        }
        TraceText() += line;
    }
}

// Fills text for one item number. A number without a case, such as 8, leaves the text as it came,
// which is empty when called from ROP_GETINFO.
void tDBServer::InfoItem(uint8_t item, const char *argument, tString &text) {
    tQORGlobals *globals = QORGlobals();
    tDBConnection *connection = GetConnection();
    // Gives the number conversions below a valid string; an absent argument then reads as 0. Items
    // that must tell absent from empty test argument itself.
    const char *arg = argument ? argument : "";
    auto flag = [&](bool on) { text = on ? "1" : "0"; };
    switch (item) {
    case 1:
        if (globals)
            text = globals->GetBanner();
        break;
    case 2:
        // The numeric items print a zero when the globals are missing, so the client still gets a
        // number to parse.
        text.sprintf("%.2f", globals ? globals->GetCPUUsage() : 0.0);
        break;
    case 3:
        text.sprintf("%.2f KB", globals ? globals->GetProcessMemory() : 0.0);
        break;
    case 4:
        QORCheckOS(text);
        break;
    case 5:
        if (ServerParts().appendMemoryStatus)
            ServerParts().appendMemoryStatus(text);
        break;
    case 6:
        text.sprintf("%d", globals ? static_cast<int>(globals->GetConnectionCount()) : 0);
        break;
    case 7:
        text.sprintf("%d", connection && connection->Ping() ? 1 : 0);
        break;
    case 9:
        // Turns bytes into kilobytes, so 1536 allocated bytes read "1.50 KB".
        text.sprintf("%.2f KB", static_cast<double>(GetThreadAllocated()) / 1024.0);
        break;
    case 10:
        if (globals)
            DbSessions(*globals).GetThreadList(text);
        break;
    case 11:
        // Items 11 and 12 make the same engine call: 11 passes its argument as the last, integer
        // parameter and 12 as the middle, fractional one, each with 0 for the other.
        if (tRecordLockEngine *engine = GetLockEngine())
            engine->InspectLocks(text, 0, static_cast<uint32_t>(std::strtoul(arg, nullptr, 10)));
        break;
    case 12:
        if (tRecordLockEngine *engine = GetLockEngine())
            engine->InspectLocks(text, std::atof(arg), 0);
        break;
    case 13: {
        tString line;
        // The status is built in a separate line first because its tabs have to become line
        // breaks.
        AppendThreadStatus(line);
        text = Tabless(line);
        break;
    }
    case 14:
        // Needs an explicit argument; without this test a missing one would be read as thread 0.
        if (argument && globals)
            DbSessions(*globals).GetThreadStatus(static_cast<int32_t>(std::strtol(arg, nullptr, 10)), text);
        break;
    case 15:
        if (globals)
            text = globals->GetModeName();
        break;
    case 16:
    case 23:
        if (globals) {
            // Items 16 and 23 share this code and differ only in asking for the master or the
            // mirror address.
            tString host;
            int32_t port = 0;
            const bool set =
                item == 16 ? globals->GetMasterAddress(host, port) : globals->GetMirrorAddress(host, port);
            AddressText(set, host, port, text);
        }
        break;
    case 17:
        if (globals)
            DbSessions(*globals).GetBusyThreads(text, std::atof(arg));
        break;
    case 18:
        text = "64";
        break;
    case 19:
        text = "WINDOWS";
        break;
    case 20:
        text = "RELEASE";
        break;
    case 21:
        flag(Audit().AuditLog);
        break;
    case 22:
        text.sprintf("%ld", static_cast<long>(GetStringSizeLimit()));
        break;
    case 24:
        if (argument && connection) {
            // The lookup uses the upper-case name, and it passes false as the last argument where
            // the other lookups in this code pass true.
            tString table(arg);
            table.Upper();
            tTableDefPtr definition =
                connection->GetCacheTableDef(table.c_str(), connection->GetAlias(), false);
            if (definition)
                if (tRecordLockEngine *engine = GetLockEngine())
                    engine->GetOpen(definition->GetHashId(), definition->GetFullName(), text);
        }
        break;
    case 25:
        if (connection)
            flag(connection->IsReadOnly() || connection->GetSettings().DataReadOnly);
        break;
    case 26:
        if (connection)
            flag(connection->IsReadOnly());
        break;
    case 27:
        if (connection)
            text = connection->GetSettings().TableSpace;
        break;
    case 28:
        if (connection)
            text = connection->GetSettings().IndexSpace;
        break;
    case 29:
        if (connection)
            flag(connection->GetDBMSType() != DBMS_ORACLE ||
                 tDBConnection::GetConfigBool(connection->GetDBMSName(), connection->GetAlias(), "OracleODBC",
                                              false));
        break;
    case 30:
        // Uses argument and not arg, so Report can tell a missing argument from an empty one.
        if (connection)
            text = RunningAlterTables().Report(argument, connection->GetAlias());
        break;
    case 31:
        if (connection)
            text = connection->GetSettings().LobSpace;
        break;
    default:
        break;
    }
}

// The count and thread id of every session and its I/O rate. Thread ids that do not fit the int16 field go
// as -1. The rate is the monitor's sampling of the session list; this server reports 0.
void tDBServer::ROP_GETIO() {
    Buffer().Reset();
    tString list;
    int16_t count = 0;
    if (tQORGlobals *globals = QORGlobals())
        count = static_cast<int16_t>(DbSessions(*globals).GetThreadList(list));
    // The count goes out before the entries, each of which is a pair of int16 values: the thread
    // id and the rate.
    Buffer().PutShort(count);
    const char *p = list.c_str();
    for (int16_t i = 0; i < count && *p; ++i) {
        char *end = nullptr;
        const long thread = std::strtol(p, &end, 10);
        // With the list "12,40000" the ids sent are 12 and -1, as 40000 is above 32767.
        Buffer().PutShort(thread >= 0 && thread <= 32767 ? static_cast<int16_t>(thread) : -1);
        Buffer().PutShort(0);
        // Steps over the comma when there is one; otherwise p stays at the end of the number, and
        // the loop stops if that is the end of the list.
        p = *end == ',' ? end + 1 : end;
    }
}

// Replies with a found flag and the kind of the object. An incomplete request returns before the
// reset and writes no reply here.
void tDBServer::ROP_GETOBJECT() {
    tFieldReader fields = Fields();
    tString name = fields.Text();
    if (!fields.Complete())
        return;
    Buffer().Reset();
    tDBConnection *connection = GetConnection();
    bool found = false;
    tString kind;
    if (connection != nullptr && !name.IsEmpty()) {
        // A native temporary name is looked up among the session's own temporary tables, without
        // its first character and after MakeNativeTempName has converted it. Other names are asked
        // of the connection.
        if (connection->IsNativeTempName(name.c_str())) {
            tString native = name.Copy(1);
            if (connection->MakeNativeTempName(native) && FindTempTableDef(native.c_str()) != nullptr) {
                found = true;
                kind = "TEMPORARY TABLE";
            }
        } else {
            found = connection->GetObject(name.c_str(), kind);
            // Drops whatever the failed lookup may have left, so "not found" goes out with an
            // empty kind.
            if (!found)
                kind.Clear();
        }
    }
    if (IsTraceActive()) {
        TraceText() += "-- GetObject ";
        TraceText() += name;
        TraceText() += found ? " Return [" : " NOT FOUND";
        if (found) {
            TraceText() += kind;
            TraceText() += "]";
        }
    }
    Buffer().PutChar(found ? 1 : 0);
    Buffer().PutString(kind);
}

// The check-up report; its length goes in the int16 before it, so a longer report is cut to fit.
void tDBServer::ROP_CHECKUP() {
    Buffer().Reset();
    tString report;
    // The connection's error text is added only when the check-up failed and there is one; without
    // a connection the report is empty and its length 0.
    if (tDBConnection *connection = GetConnection())
        if (!connection->InitialCheckUp(report) && *connection->GetLastErrorText() != '\0')
            report += connection->GetLastErrorText();
    // 32767 is the largest int16, so the cut has to come before the length is written.
    if (report.Length() > 32767)
        report.SetLength(32767);
    Buffer().PutShort(static_cast<int16_t>(report.Length()));
    Buffer().PutString(report);
}

// A query's whole result in one reply: the open reply, then each row as int16 0, its record block and its
// memo fields, ended by -25 after the last row or by -56 once the reply has passed 1 MB. The work area is
// free again afterwards.
void tDBServer::ROP_SQLTOARR() {
    tFieldReader fields = Fields();
    tString sql = fields.Text();
    tString values = fields.Text();
    if (!fields.Complete())
        return;
    if (IsTraceActive()) {
        TraceText() += "-- SqlToArr ";
        TraceText() += sql;
    }
    // The checks of the other query requests: a query, and on a read-only connection no procedure run.
    const int16_t area = QueryWorkArea(kSqlToArrSource, sql);
    if (area < 1)
        return;
    tDBConnection *connection = GetConnection();
    // The values are split and checked against the query before its markers are converted and
    // before any file exists, so a mismatch ends with just a return code.
    std::unique_ptr<tBindParamList> params = SplitQueryValues(values);
    if (!QueryValuesFit(*connection, sql, *params, kSqlToArrSource)) {
        Buffer().SetRetCode(COMMAND_FAILED);
        return;
    }
    connection->ConvertParamMarkers(sql);
    // The release hands the parameter list over to the call; params is empty afterwards and must
    // not be used again.
    std::unique_ptr<tGenericFile> file(connection->GetQueryFile(
        &Buffer(), static_cast<int32_t>(GetThreadId()), sql.c_str(), params.release()));
    if (!file) {
        Buffer().Reset();
        Buffer().SetRetCode(COMMAND_FAILED);
        return;
    }
    file->SetSession(this);
    file->SetOwner(static_cast<uint32_t>(GetThreadId()));
    // Clears what was written so far, so that the reply begins with the return code and the area
    // number, followed by what Open adds.
    Buffer().Reset();
    Buffer().SetRetCode(ZQ_NO_ERROR);
    Buffer().PutShort(area);
    // On failure the half-written open reply is thrown away. The file is still owned here and not
    // yet stored in the area, so leaving the function frees it.
    if (int16_t status = file->Open(Buffer(), area); status != 0) {
        Buffer().Reset();
        Buffer().SetRetCode(status);
        return;
    }
    // The raw pointer is taken before ownership moves to the work area, and it must not be used
    // once CloseWorkArea has run.
    tGenericFile *rows = file.get();
    StoreFile(area, file.release());
    CountOpenFiles(1);

    int16_t end = NO_RECORD_FOUND;
    int32_t count = 0;
    // Clears older errors first, so that the status worked out after the loop reflects this read.
    ClearConnectionError(*rows);
    for (bool row = rows->GoTop(); row; row = rows->Skip(1)) {
        Buffer().PutShort(ZQ_NO_ERROR);
        rows->SendRecord(Buffer());
        rows->SendBlobs(Buffer());
        ++count;
        // The test follows the row, so the row that passes 1048576 bytes is still sent whole and
        // the reply can exceed the limit by its size.
        if (Buffer().GetTotalLength() > kSqlToArrLimit) {
            end = TOO_MANY_ROWS;
            break;
        }
    }
    // A row that failed to read (a value its field cannot hold, a failed fetch) is no end of the rows.
    if (end == NO_RECORD_FOUND)
        end = MissStatus(GetConnection(), *rows);
    Buffer().PutShort(end);
    // Restart needs the file, so it has to run before the work area is closed; the open-file count
    // is then lowered to balance the increase above.
    rows->Restart();
    CloseWorkArea(area);
    CountOpenFiles(-1);
    if (IsTraceActive()) {
        tString line;
        line.sprintf(" ( %d rows%s )", static_cast<int>(count), end == TOO_MANY_ROWS ? ", cut at 1 MB" : "");
        TraceText() += line;
    }
}

// Only the sub-code 'n' is served; a malformed request or another sub-code gets an empty string.
void tDBServer::ROP_SQLREPLAY() {
    uint8_t sub = 0;
    tString word;
    bool hasWord = false;
    const bool wellFormed = ReadCodeAndArgument(Buffer(), sub, word, hasWord);
    tString text;
    if (wellFormed && sub == 'n')
        ReplayCommand(hasWord ? word.c_str() : nullptr, text);
    Buffer().Reset();
    Buffer().PutString(text);
}

// The replay report: the heading, the session's status line, its call statistics and, when asked, the time
// the replay has run.
void tDBServer::ReplayReport(const char *heading, bool withTimer, tString &out) {
    // Overwrites out with the heading, then appends. Without properties the statistics and the
    // timer are left out, but the heading and the status line remain.
    tDBProperties *properties = GetProperties();
    out = heading;
    tString line;
    AppendThreadStatus(line);
    out += Tabless(line);
    out += "\r\n";
    out += "[INFO] Operation Calls :\n";
    if (properties != nullptr) {
        // Held just while the call statistics are read, and released before the timer part.
        tWaiting record(properties);
        properties->Calls().GetCallsText(out, false);
    }
    out += "\r\n";
    if (withTimer && properties != nullptr) {
        tString seconds;
        // Rounded to whole seconds, so 12.4 is shown as 12.
        seconds.sprintf("%.0f", properties->GetTraceElapsed());
        tString timer;
        timer.sprintf("[INFO] SQLReplay Trace Timer ( %s) s.\r\n", seconds.c_str());
        out += timer;
    }
}

// Carries out one replay word, ignoring case. No word at all answers "SQLREPLAY", which differs
// from an unknown word, whose answer is empty.
void tDBServer::ReplayCommand(const char *word, tString &text) {
    text.Clear();
    if (word == nullptr) {
        text = "SQLREPLAY";
        return;
    }
    tDBProperties *properties = GetProperties();
    if (properties == nullptr)
        return;
    tTraceServer &queue = properties->ReplayQueue();
    tString sessionId;
    // Read up front because ON, OFF and TRACEUSERINFO all store this id with the entry they queue;
    // it stays empty without a connection.
    if (tDBConnection *connection = GetConnection())
        connection->GetDBSessionId(sessionId);
    // Reads the flag under its own short tWaiting, which is gone when the lambda returns, so
    // callers can take another one.
    auto replaying = [&] {
        tWaiting record(properties);
        return properties->SQLReplay;
    };
    tString command(word);
    if (command.CompareNoCase("ON") == 0) {
        // A second ON queues no new begin entry and keeps the running start time, but still
        // answers "ON".
        if (!replaying()) {
            {
                // The braces end the tWaiting before the status line is built and the entry is
                // queued.
                tWaiting record(properties);
                properties->SQLReplay = true;
                properties->ReplayStart = GetSecondsOfDay();
            }
            tString line;
            AppendThreadStatus(line);
            tString entry("-- Begin AdvSQLReplay at ");
            entry += Tabless(line);
            queue.AddReplay("SET_ADVSQLREPLAY_ON", 0, entry.c_str(), sessionId.c_str());
        }
        text = "ON";
    } else if (command.CompareNoCase("OFF") == 0) {
        if (replaying()) {
            tString report;
            // The report has to be made before the flag and ReplayStart change, so that it still
            // shows the time of the replay that is ending.
            ReplayReport("-- EndSQLReplay at ", true, report);
            queue.AddReplay("SET_ADVSQLREPLAY_OFF", 0, report.c_str(), sessionId.c_str());
            tWaiting record(properties);
            properties->SQLReplay = false;
            properties->ReplayStart = GetSecondsOfDay();
        }
        text = "OFF";
    } else if (command.CompareNoCase("COUNT") == 0) {
        text.sprintf("%d", static_cast<int>(queue.GetCount()));
    } else if (command.CompareNoCase("GETBLOCK") == 0) {
        double seconds = 0;
        tString entryText, operation, stamp, data;
        bool first = true;
        // Takes entries until the queue gives no more or the block is full. Each is written as
        // thread id, data, stamp, seconds and operation, each followed by "|", and then its text;
        // a form feed separates the entries.
        while (queue.GetReplay(seconds, entryText, operation, stamp, data)) {
            if (!first)
                text += '\x0C';
            first = false;
            tString head;
            head.sprintf("%ld|%s|%s|%.3f|%s|", static_cast<long>(GetThreadId()), data.c_str(), stamp.c_str(),
                         seconds, operation.c_str());
            text += head;
            text += entryText;
            // The entry that passes 12288 characters is kept whole, so a block can be longer than
            // the limit.
            if (text.Length() > kReplayBlockLimit) {
                // A form feed at the end of the block tells the client that more entries are
                // waiting; a block that emptied the queue ends without one.
                if (queue.GetCount() > 0)
                    text += '\x0C';
                break;
            }
        }
    } else if (command.CompareNoCase("TRACEUSERINFO") == 0) {
        // The timer appears only while the replay is on. The same report is both returned to the
        // client and queued as an entry.
        ReplayReport("-- Current connection running at ", replaying(), text);
        queue.AddReplay("GET_ADVSQLREPLAY_INFO", 0, text.c_str(), sessionId.c_str());
    } else if (command.CompareNoCase("CLEAR") == 0) {
        queue.Clear();
        text = "CLEAR";
    }
}

// The columns of a table: a native temporary table of the session, or the definition cache (built from the
// DBMS when absent). Type letters go only to clients built after 20171117.
void tDBServer::ROP_STRUCT() {
    tFieldReader fields = Fields();
    tString name = fields.Text();
    if (!fields.Complete())
        return;
    Buffer().Reset();
    tDBConnection *connection = GetConnection();
    const tTableDefinition *definition = nullptr;
    // Keeps the cached definition alive for as long as the raw pointer to it is used below.
    tTableDefPtr cached;
    bool nativeTemp = false;
    if (connection != nullptr && !name.IsEmpty()) {
        if (connection->IsNativeTempName(name.c_str())) {
            tString native = name.Copy(1);
            nativeTemp = true;
            if (connection->MakeNativeTempName(native))
                definition = FindTempTableDef(native.c_str());
        } else {
            cached = connection->GetCacheTableDef(name.c_str(), connection->GetAlias(), true);
            definition = cached.get();
        }
    }
    // An unknown table is answered with 0 columns and no error code.
    const int32_t count = definition ? definition->GetFieldCount() : 0;
    if (IsTraceActive()) {
        tString line;
        line.sprintf("-- Struct %s ( %d fields )", name.c_str(), static_cast<int>(count));
        TraceText() += line;
    }
    Buffer().PutInt(count);
    const bool withType = GetClientBuild() > 20171117;
    for (int32_t i = 0; i < count; ++i) {
        const tField *field = definition->GetField(i);
        Buffer().PutString(field->Name);
        Buffer().PutString(field->DBTypeName);
        Buffer().PutChar(field->Registered ? 1 : 0);
        int32_t length = field->Length;
        // For a memo column the length sent is the string size limit less 1024, not the stored
        // one; a limit of 65536 would give 64512. Native temporary tables keep the stored length.
        if (field->Type == 'M' && !nativeTemp)
            length = GetStringSizeLimit() - 1024;
        Buffer().PutInt(length);
        Buffer().PutInt(field->Decimals);
        // The type letter is one more field per column, so an older client must not get it or it
        // would misread the columns that follow. Type 'R' is sent as 'N'.
        if (withType)
            Buffer().PutChar(field->Type == 'R' ? 'N' : field->Type);
    }
}

void tDBServer::ROP_GETDBSID() {
    Buffer().Reset();
    tString text;
    // Without properties the client gets an empty string, not an error.
    if (tDBProperties *properties = GetProperties())
        text = properties->GetDBSessionText();
    Buffer().PutString(text);
}

void tDBServer::ROP_SETCACHE() {
    tFieldReader fields = Fields();
    tString command = fields.Text();
    if (!fields.Complete())
        return;
    Buffer().Reset();
    tString name;
    tString value;
    // The words are compared exactly, so only SET_CACHE with ON or OFF in upper case changes the
    // switch.
    SplitCommand(command, name, value);
    const char *answer = nullptr;
    if (name == "SET_CACHE") {
        if (value == "ON") {
            SetCacheNotify(true);
            answer = "OK - SET_CACHE=ON";
        } else if (value == "OFF") {
            SetCacheNotify(false);
            answer = "OK - SET_CACHE=OFF";
        }
    }
    // An unknown command also returns ZQ_NO_ERROR; the client can tell it was not applied only by
    // the missing answer text.
    Buffer().SetRetCode(ZQ_NO_ERROR);
    if (answer != nullptr)
        Buffer().PutPChar(answer);
}

} // namespace vandrel
