/*
 * Keeps the live state of one session and renders it in two forms, a line of fields ended by
 * control bytes and an XML record. The setters and both renderers hold the record's own lock while
 * they work, so a reader on another thread sees texts and times that belong together. Start times
 * are stored as seconds of the day and become durations when somebody reads them or when the
 * transaction ends. Client texts are cleaned when they are stored, and the user line relies on
 * that because it writes them unescaped.
 */
#include "lib_vandrel/dbserver/dbproperties.h"

#include <cinttypes>
#include <cstdio>

#include "lib_base/dates.h"
#include "lib_base/memalloc.h"
#include "lib_common/commbuffer.h"
#include "lib_common/format.h"
#include "lib_vandrel/dbserver/callinfo.h"
#include "lib_vandrel/dbserver/traceserver.h"
#include "lib_vandrel/qorglobals/qorglobals.h"

namespace vandrel {

namespace {

// The end byte is written after an empty text too, so the fields behind it keep their positions.
void Field(tString &out, const char *text) {
    out += text;
    out += '\x02';
}

void Field(tString &out, int64_t number) {
    char text[32];
    std::snprintf(text, sizeof text, "%" PRId64, number);
    Field(out, text);
}

// Only the value can be escaped; tag names go out as given. The number overload passes false,
// since digits and a sign need no escaping.
void Element(tString &out, const char *tag, const char *value, bool escape) {
    out += "<";
    out += tag;
    out += ">";
    if (escape)
        out.XmlEscape(value);
    else
        out += value;
    out += "</";
    out += tag;
    out += ">\n";
}

void Element(tString &out, const char *tag, int64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%" PRId64, value);
    Element(out, tag, text, false);
}

} // namespace

// Works on a copy and keeps the length: "AB", 0x02, "C" becomes "AB C". The unsigned cast matters,
// because with a signed char the bytes from 0x80 up would count as below 0x20 and accented or
// multi-byte characters would turn into blanks.
tString CleanClientText(const char *text) {
    tString clean(text);
    char *data = clean.Data();
    for (int i = 0; i < clean.Length(); ++i)
        if (static_cast<unsigned char>(data[i]) < 0x20)
            data[i] = ' ';
    return clean;
}

// Both operators name the same class code to the tracked allocator, so change them together.
void *tDBProperties::operator new(std::size_t size) {
    return MemAlloc(size, MC_tDBProperties, __FILE__, __LINE__);
}
void tDBProperties::operator delete(void *block) {
    MemFree(block, MC_tDBProperties, __FILE__, __LINE__);
}

tDBProperties::tDBProperties()
    : monitorQueue_(new tTraceServer()), replayQueue_(new tTraceServer()), calls_(new tDBCallInfo()) {}

// Defaulted here and not in the header, because the unique_ptr members need the complete types of
// the queues and the statistics to delete them.
tDBProperties::~tDBProperties() = default;

void tDBProperties::SetUserName(const char *name) {
    tWaiting guard(this);
    User = CleanClientText(name);
}

void tDBProperties::AppendUserName(tString &out) {
    tWaiting guard(this);
    if (!User.IsEmpty())
        out += User;
}

void tDBProperties::SetComment(const char *comment) {
    tWaiting guard(this);
    Comment = CleanClientText(comment);
}

void tDBProperties::SetSourceDetail(const char *detail) {
    tWaiting guard(this);
    ClientDetail = CleanClientText(detail);
}

void tDBProperties::GetSourceIP(tString &out) {
    tWaiting guard(this);
    out = ClientAddress;
}

void tDBProperties::SetProfiling(bool on) {
    tWaiting guard(this);
    Profiling = on;
}

bool tDBProperties::IsProfiling() {
    tWaiting guard(this);
    return Profiling || SQLReplay;
}

int32_t tDBProperties::GetIOCount() {
    tWaiting guard(this);
    return static_cast<int32_t>(IOCount);
}

void tDBProperties::SetCurrentOp(const char *name) {
    tWaiting guard(this);
    if (name != nullptr) {
        ++IOCount;
        CurrentOperation = name;
        OperationStart = GetSecondsOfDay();
    } else if (!CurrentOperation.IsEmpty()) {
        // Reached only when an operation was running, so a second null in a row leaves the end
        // time alone and the idle time goes on counting from the first.
        LastOperationEnd = GetSecondsOfDay();
        CurrentOperation.Clear();
    }
}

void tDBProperties::SetDBSessionLabel(const char *label) {
    tWaiting guard(this);
    DBSessionLabel = label;
}

// Keeps the id list and its summary text in step. With the label "SID", adding 12 gives "(SID 12)"
// and adding 15 then gives "(SID 12,15)"; an id that is already known changes neither.
void tDBProperties::AddDBSessionId(const char *id) {
    tWaiting guard(this);
    tString text(id);
    for (const tString &known : DBSessionIds)
        if (known == text)
            return;
    DBSessionIds.push_back(text);
    // The first id builds the text anew, which also picks up the current label and replaces what
    // the removal of the last id left behind.
    if (DBSessionIds.size() == 1) {
        DBThread = "(";
        DBThread += DBSessionLabel;
        DBThread += " ";
        DBThread += text;
        DBThread += ")";
    } else {
        // Takes off the closing bracket so that the next id can follow.
        if (!DBThread.IsEmpty())
            DBThread.Delete(DBThread.Length() - 1, 1);
        DBThread += ",";
        DBThread += text;
        DBThread += ")";
    }
}

// Rebuilds the summary from the ids that are left, so removing an unknown id does no harm to the
// list.
void tDBProperties::RemoveDBSessionId(const char *id) {
    tWaiting guard(this);
    tString text(id);
    DBThread = "(";
    DBThread += DBSessionLabel;
    DBThread += " ";
    std::erase_if(DBSessionIds, [&](const tString &known) { return known == text; });
    for (const tString &known : DBSessionIds) {
        DBThread += known;
        DBThread += ",";
    }
    // Cuts the comma after the last id. With no id left it cuts the blank after the label instead,
    // which gives "(SID)".
    DBThread.Delete(DBThread.Length() - 1, 1);
    DBThread += ")";
}

tString tDBProperties::GetDBSessionText() {
    tWaiting guard(this);
    return DBThread;
}

double tDBProperties::GetTraceElapsed() {
    tWaiting guard(this);
    return SecondsOfDaySince(ReplayStart, GetSecondsOfDay());
}

void tDBProperties::CountOperation(int16_t code, double seconds) {
    calls_->AddCall(code, seconds);
    if (GlobalCalls != nullptr)
        GlobalCalls->AddCall(code, seconds);
}

void tDBProperties::BeginTransaction() {
    tWaiting guard(this);
    InTransaction = true;
    TransactionStart = GetSecondsOfDay();
}

// LastTransactionDone takes each duration, while LongestTransaction only grows: after transactions
// of 5 and 3 seconds they read 3 and 5.
void tDBProperties::EndTransaction() {
    tWaiting guard(this);
    InTransaction = false;
    double elapsed = SecondsOfDaySince(TransactionStart, GetSecondsOfDay());
    LastTransactionDone = elapsed;
    if (elapsed > LongestTransaction)
        LongestTransaction = elapsed;
}

void tDBProperties::RefreshCounters() {
    tWaiting guard(this);
    if (CommBuffer != nullptr) {
        BytesReceived = CommBuffer->GetTotalRead();
        BytesSent = CommBuffer->GetTotalWritten();
    }
    Memory = GetThreadAllocated();
}

bool tDBProperties::IsKilled() {
    tWaiting guard(this);
    return Killed;
}

// The order of the Field calls is the format, as the line carries no field names. A value that
// does not apply is written as "-", a blank or an empty text and is not left out, because that
// would shift the fields after it.
void tDBProperties::GetUserInfo(tString &out) {
    tWaiting guard(this);
    // Read once, so that the idle time and the transaction time refer to the same moment.
    double now = GetSecondsOfDay();
    char number[48];
    Field(out, ThreadId);
    Field(out, User.c_str());
    Field(out, IOCount);
    Field(out, OpenTables);
    Field(out, Comment.c_str());
    Field(out, StoredProcedure.IsEmpty() ? " " : StoredProcedure.c_str());
    Field(out, Environment.c_str());
    Field(out, DBThread.c_str());
    Field(out, Started.c_str());
    tString address = ClientAddress;
    if (!ClientDetail.IsEmpty()) {
        address += ":";
        address += ClientDetail;
    }
    Field(out, address.c_str());
    if (CurrentOperation.IsEmpty()) {
        // The idle seconds and the operation name exclude each other: an idle session shows its
        // seconds here and "-" for the operation, a busy one the reverse. The figure is also
        // stored in the record, so rendering writes as well as reads and needs the lock for both.
        LastIdleSeconds = SecondsOfDaySince(LastOperationEnd, now);
        std::snprintf(number, sizeof number, "%.0f", LastIdleSeconds);
        Field(out, number);
    } else {
        Field(out, "-");
    }
    if (InTransaction) {
        LastTransactionSeconds = SecondsOfDaySince(TransactionStart, now);
        std::snprintf(number, sizeof number, "%.0f", LastTransactionSeconds);
        Field(out, number);
    } else {
        Field(out, "-");
    }
    Field(out, Memory);
    Field(out, CurrentOperation.IsEmpty() ? "-" : CurrentOperation.c_str());
    Field(out, Counter15);
    Field(out, StatusFlag);
    tString own;
    // Without the global state the address is sent as an empty field.
    if (tQORGlobals *globals = QORGlobals()) {
        own = globals->GetOwnAddress();
        own += ":";
        own += IntToStr(globals->Settings().Port);
    }
    Field(out, own.c_str());
    Field(out, OriginThreadId);
    out += '\x01';
}

// Unlike the user line, this form escapes its texts, names each value and writes an empty element
// where the other writes "-" or a blank. It also adds the request statistics, which calls_ writes
// as its own markup between the profiler tags.
void tDBProperties::GetThreadXMLInfo(tString &out) {
    tWaiting guard(this);
    char number[48];
    out += "<threadinfo v=\"1.120705\">\n";
    Element(out, "id", ThreadId);
    Element(out, "username", User.c_str(), true);
    Element(out, "iocount", IOCount);
    Element(out, "currentopentables", OpenTables);
    Element(out, "maxopentables", MaxOpenTables);
    Element(out, "comment", Comment.c_str(), true);
    Element(out, "currentop", CurrentOperation.c_str(), true);
    Element(out, "inprocedure", StoredProcedure.c_str(), true);
    Element(out, "intrace", Traced ? 1 : 0);
    Element(out, "intransaction", InTransaction ? 1 : 0);
    if (InTransaction) {
        LastTransactionSeconds = SecondsOfDaySince(TransactionStart, GetSecondsOfDay());
        std::snprintf(number, sizeof number, "%.0f", LastTransactionSeconds);
        Element(out, "currenttransactiontime", number, false);
    } else {
        Element(out, "currenttransactiontime", "0.0", false);
    }
    // "%.0f" rounds to whole seconds, so 12.6 is shown as 13.
    std::snprintf(number, sizeof number, "%.0f", LongestTransaction);
    Element(out, "maxtransactiontime", number, false);
    Element(out, "inprofile", Profiling ? 1 : 0);
    Element(out, "dbenv", Environment.c_str(), true);
    Element(out, "dbthreadid", DBThread.c_str(), true);
    Element(out, "start", Started.c_str(), true);
    tString address = ClientAddress;
    if (!ClientDetail.IsEmpty()) {
        address += ":";
        address += ClientDetail;
    }
    Element(out, "sourceip", address.c_str(), true);
    Element(out, "commbytesreceived", BytesReceived);
    Element(out, "commbytessend", BytesSent);
    out += "<profiler>\n";
    calls_->GetCallsXML(out);
    out += "</profiler>\n";
    out += "</threadinfo>\n";
}

} // namespace vandrel
