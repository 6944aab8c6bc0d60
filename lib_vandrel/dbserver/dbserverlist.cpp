/*
 * Keeps the live data sessions in one vector and answers questions about all of them by walking
 * it. Register adds a record and returns a raw pointer that stays good until Unregister deletes
 * the record; the vector is the sole owner. Walks run under the registry's lock, and a record's
 * lock is taken inside it, not the other way round. All kills end in KillThread, which collects
 * what it needs under the locks, ends DBMS sessions without them, and finds the session again by
 * registration number. InstallDbSessionList must run before the global state is made, or
 * DbSessions finds no registry.
 */
#include "lib_vandrel/dbserver/dbserverlist.h"

#include <cstdio>

#include "lib_base/assertexp.h"
#include "lib_base/consolelog.h"
#include "lib_base/dates.h"
#include "lib_base/threads.h"
#include "lib_base/translate.h"
#include "lib_common/configcache.h"
#include "lib_common/format.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbserver/callinfo.h"
#include "lib_vandrel/dbserver/dbproperties.h"
#include "lib_vandrel/dbserver/traceserver.h"
#include "lib_vandrel/qorglobals/namedlock.h"
#include "lib_vandrel/qorglobals/qorglobals.h"

namespace vandrel {

namespace {

const char *T(const char *text) {
    return Translate("tDbServerInstanceList", text);
}

void SummaryLine(tString &out, const char *label, int64_t value) {
    out += T(label);
    out += Int64ToStr(value);
    out += "\n";
}

// Ends the DBMS sessions named in ids ("|" between them) over a connection of the session's parameters.
void EndDBSessions(tDBConnection &connection, const tString &ids) {
    // When no connection can be made nothing is ended here; KillThread goes on to terminate the
    // session all the same.
    if (!connection.Connect())
        return;
    int start = 0;
    while (start <= ids.Length()) {
        // For "12|34" the first pass finds the bar at 2 and ends "12", the second starts at 3,
        // finds no bar and ends "34". Empty pieces, as in "12||34", are skipped.
        int bar = ids.FindChar('|', start);
        int end = bar < 0 ? ids.Length() : bar;
        if (end > start)
            connection.KillInDatabase(ids.Copy(start, end - start).c_str());
        if (bar < 0)
            break;
        start = bar + 1;
    }
    connection.Disconnect();
}

} // namespace

tDbServerInstanceList::tDbServerInstanceList(tConfigCache *config) : calls_(new tDBCallInfo()) {
    // Without a configuration dropDBSessions_ keeps its initial true, the same value GetBoolean
    // gets as its default.
    if (config != nullptr)
        dropDBSessions_ = config->GetBoolean("General", "DropDatabaseConnection", true);
    // Room for 512 sessions without reallocation, not a limit. Growth moves only the unique_ptr
    // objects, so record pointers already handed out stay good.
    sessions_.reserve(512);
}

// Defined here because the header only declares tDBProperties and tDBCallInfo, and unique_ptr
// needs the complete types to delete them.
tDbServerInstanceList::~tDbServerInstanceList() = default;

tDBProperties *tDbServerInstanceList::Register(tCommBuffer *buffer) {
    tWaiting guard(this);
    // The count is never lowered, so it serves as the running total of the summary and as a number
    // that tells a session from any later one with the same thread id.
    ++registrations_;
    auto properties = std::unique_ptr<tDBProperties>(new tDBProperties());
    {
        tWaiting record(properties.get());
        properties->CommBuffer = buffer;
        properties->GlobalCalls = calls_.get();
        properties->RegistrationNumber = registrations_;
    }
    sessions_.push_back(std::move(properties));
    return sessions_.back().get();
}

void tDbServerInstanceList::Unregister(tDBProperties *properties) {
    // Declared outside the locked block, so the record is destroyed after the registry's lock is
    // released.
    std::unique_ptr<tDBProperties> gone;
    {
        tWaiting guard(this);
        for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
            if (it->get() == properties) {
                gone = std::move(*it);
                sessions_.erase(it);
                break;
            }
        }
    }
    if (!gone)
        DoAssert(__FILE__, __LINE__, "tDbServerInstanceList::Unregister of a record that is not registered");
}

// The caller must hold the registry's lock, and may use the result only while holding it:
// Unregister could delete the record as soon as the lock is free.
tDBProperties *tDbServerInstanceList::Find(int32_t thread) {
    for (auto &session : sessions_) {
        tWaiting record(session.get());
        if (session->ThreadId == thread)
            return session.get();
    }
    return nullptr;
}

void tDbServerInstanceList::GetUserInfo(tString &out) {
    tWaiting guard(this);
    for (auto &session : sessions_)
        session->GetUserInfo(out);
}

bool tDbServerInstanceList::SetThreadTrace(int32_t thread, int32_t monitor, bool on, tString &out) {
    tWaiting guard(this);
    tDBProperties *session = Find(thread);
    if (session == nullptr)
        return false;
    tWaiting record(session);
    if (on) {
        if (session->Traced)
            return false;
        session->Traced = true;
        session->TraceStart = GetSecondsOfDay();
        session->TraceOwner = monitor;
        // The queue is emptied on start and on stop, so a monitor does not receive lines left from
        // an earlier trace.
        session->MonitorQueue().Clear();
        session->Profiling = true;
        tString text(T("-- Running at "));
        AppendThreadStatus(*session, text);
        // The build text ends in a tab as well, so turning the tabs into line breaks also ends the
        // last line.
        text += "ZQBuild [";
        text += GetBuildString();
        text += "]\t";
        text.ReplaceChar('\t', '\n');
        session->MonitorQueue().Add("SetThreadTrace", 0, text.c_str());
        return true;
    }
    // A trace can be stopped only by the monitor that started it.
    if (!session->Traced || session->TraceOwner != monitor)
        return false;
    session->Traced = false;
    session->MonitorQueue().Clear();
    session->Profiling = false;
    out += "[INFO] Operation Calls :\n";
    // The second argument resets the session's statistics once they are printed, as in GetSummary.
    session->Calls().GetCallsText(out, true);
    tString line;
    line.sprintf(T("[INFO] Trace Total Timer ( %s) s.\n"),
                 DoubleToStr(SecondsOfDaySince(session->TraceStart, GetSecondsOfDay())));
    out += line;
    return true;
}

tTraceServer *tDbServerInstanceList::GetTraceServer(int32_t thread, int32_t monitor) {
    tWaiting guard(this);
    tDBProperties *session = Find(thread);
    if (session == nullptr)
        return nullptr;
    tWaiting record(session);
    return session->TraceOwner == monitor ? &session->MonitorQueue() : nullptr;
}

void tDbServerInstanceList::GetSummary(tString &out, bool withCalls, bool reset) {
    tWaiting guard(this);
    int64_t openTables = 0, memory = 0;
    int32_t inProcedure = 0, inTrace = 0, inReplay = 0, inTransaction = 0;
    // The sums are taken in one pass, so no record's lock is held when the global state is asked
    // below.
    for (auto &session : sessions_) {
        tWaiting record(session.get());
        openTables += session->OpenTables;
        memory += session->Memory;
        inProcedure += session->StoredProcedure.IsEmpty() ? 0 : 1;
        inTrace += session->Traced ? 1 : 0;
        inReplay += session->SQLReplay ? 1 : 0;
        inTransaction += session->InTransaction ? 1 : 0;
    }
    tQORGlobals *globals = QORGlobals();
    out += T("\n--------------- Application Summary -------------------------------------------\n");
    SummaryLine(out, "Total Connections ............: ", registrations_);
    SummaryLine(out, "Active connections ...........: ", static_cast<int64_t>(sessions_.size()));
    // Without a global state these counts show 0 and the connection status below shows ENABLED.
    SummaryLine(out, "User connections .............: ", globals ? globals->GetConnectionCount() : 0);
    SummaryLine(out, "Maximum connections (Peak)....: ", globals ? globals->GetConnectionPeak() : 0);
    tThreadList *registry = globals ? globals->GetRegistry() : nullptr;
    SummaryLine(out, "Total Application Threads ....: ", registry ? registry->CountRunning() : 0);
    // The sum is shown in units of 1024 * 1024, so 3145728 prints as "3.00 MB."; a sum of zero
    // leaves the line out.
    if (memory > 0) {
        char number[48];
        std::snprintf(number, sizeof number, "%.2f", static_cast<double>(memory) / 1024 / 1024);
        out += T("Total Threads Memory .........: ");
        out += number;
        out += " MB.\n";
    }
    out += T("Connection Status ............: ");
    out += (globals == nullptr || globals->AreConnectionsEnabled()) ? T("ENABLED") : T("DISABLED");
    out += "\n";
    SummaryLine(out, "Current open tables ..........: ", openTables);
    SummaryLine(out, "Global Named Locks ...........: ", globals ? globals->NamedLocks().Count() : 0);
    SummaryLine(out, "Connections in Procedure .....: ", inProcedure);
    SummaryLine(out, "Connections in Trace .........: ", inTrace);
    SummaryLine(out, "Connections in SQLReplay .....: ", inReplay);
    SummaryLine(out, "Connections in Transaction ...: ", inTransaction);
    out += "\n";
    if (withCalls) {
        out += "\n";
        calls_->GetCallsText(out, reset);
    }
    out += tString(80, '-');
    out += "\n\n";
}

uint16_t tDbServerInstanceList::GetThreadList(tString &out) {
    tWaiting guard(this);
    uint16_t count = 0;
    for (auto &session : sessions_) {
        tWaiting record(session.get());
        // The comma depends on out, not on count, so ids are joined correctly to text the caller
        // already had there.
        if (!out.IsEmpty())
            out += ",";
        out += Int64ToStr(session->ThreadId);
        ++count;
    }
    return count;
}

uint16_t tDbServerInstanceList::GetThreadObs(tString &out) {
    tWaiting guard(this);
    uint16_t count = 0;
    for (auto &session : sessions_) {
        tWaiting record(session.get());
        out += Int64ToStr(session->ThreadId);
        out += "|";
        out += session->Comment;
        out += "\n";
        ++count;
    }
    return count;
}

bool tDbServerInstanceList::GetThreadStatus(int32_t thread, tString &out) {
    tWaiting guard(this);
    for (auto &session : sessions_) {
        bool same;
        {
            tWaiting record(session.get());
            same = session->ThreadId == thread;
        }
        if (same) {
            AppendThreadStatus(*session, out);
            return true;
        }
    }
    return false;
}

uint16_t tDbServerInstanceList::GetThreadXMLInfo(int32_t thread, tString &out) {
    tWaiting guard(this);
    uint16_t count = 0;
    for (auto &session : sessions_) {
        tWaiting record(session.get());
        if (session->ThreadId == thread) {
            session->GetThreadXMLInfo(out);
            ++count;
        }
    }
    return count;
}

int32_t tDbServerInstanceList::GetBusyThreads(tString &out, double seconds) {
    tWaiting guard(this);
    int32_t count = 0;
    // One reading of the clock serves the whole walk, so all sessions are measured against the
    // same moment.
    double now = GetSecondsOfDay();
    for (auto &session : sessions_) {
        tWaiting record(session.get());
        if (session->CurrentOperation.IsEmpty())
            continue;
        if (seconds != 0) {
            // Both values are seconds of the day; a plain subtraction would turn negative over
            // midnight (10 - 86390). With seconds = 5, a session at 4.9 is skipped and one at 5.0
            // is listed. For 0 this block is skipped and LastOperationSeconds keeps its old value.
            session->LastOperationSeconds = SecondsOfDaySince(session->OperationStart, now);
            if (seconds > session->LastOperationSeconds)
                continue;
        }
        if (!out.IsEmpty())
            out += ",";
        out += Int64ToStr(session->ThreadId);
        ++count;
    }
    return count;
}

bool tDbServerInstanceList::KillThread(int32_t thread) {
    std::unique_ptr<tDBConnection> connection;
    tString ids;
    int64_t number = 0;
    {
        tWaiting guard(this);
        tDBProperties *session = Find(thread);
        if (session == nullptr)
            return false;
        tString operation;
        tSessionControl *owner;
        {
            tWaiting record(session);
            operation = session->CurrentOperation;
            owner = session->Owner;
            number = session->RegistrationNumber;
        }
        // Only a session inside an operation has something to end in the DBMS. PrepareKill
        // supplies the connection and fills ids, and runs after the record's lock is released.
        if (dropDBSessions_ && !operation.IsEmpty() && owner != nullptr)
            connection = owner->PrepareKill(ids);
        // With nothing to end in the DBMS the session is terminated at once; its pointer is still
        // good because the registry's lock has been held since Find.
        if (!connection || ids.IsEmpty()) {
            TerminateOnce(session);
            return true;
        }
    }
    // The DBMS work runs outside the registry's lock; the connection belongs to this call alone.
    EndDBSessions(*connection, ids);
    connection.reset();
    // The session may have unregistered while the lock was free, so the old pointer must not be
    // used. If its number is no longer in the list there is nothing left to terminate, and the
    // call still returns true.
    tWaiting guard(this);
    for (auto &session : sessions_) {
        bool same;
        {
            tWaiting record(session.get());
            same = session->RegistrationNumber == number;
        }
        if (same) {
            TerminateOnce(session.get());
            break;
        }
    }
    return true;
}

void tDbServerInstanceList::TerminateOnce(tDBProperties *session) {
    tSessionControl *owner;
    {
        tWaiting record(session);
        // Test and set happen under one hold of the record's lock, so of two kills only the first
        // reaches Terminate, which is called after that lock is released.
        if (session->Killed)
            return;
        session->Killed = true;
        owner = session->Owner;
    }
    if (owner != nullptr)
        owner->Terminate(true);
}

void tDbServerInstanceList::KillAll() {
    KillWhere([](const tDBProperties &) { return true; });
}

int32_t tDbServerInstanceList::KillLockLocation(int32_t location) {
    // Refusing zero and below keeps a request for location 0 from picking every session whose
    // LockLocation is 0.
    if (location <= 0)
        return 0;
    return KillWhere([location](const tDBProperties &session) { return session.LockLocation == location; });
}

int32_t tDbServerInstanceList::KillWhere(const std::function<bool(const tDBProperties &)> &chosen) {
    // Thread ids are collected first and killed after the lock is released, since KillThread must
    // do its DBMS work without it. A session that ends in between still counts as picked.
    std::vector<int32_t> threads;
    {
        tWaiting guard(this);
        for (auto &session : sessions_) {
            tWaiting record(session.get());
            if (chosen(*session))
                threads.push_back(static_cast<int32_t>(session->ThreadId));
        }
    }
    for (int32_t thread : threads)
        KillThread(thread);
    return static_cast<int32_t>(threads.size());
}

int32_t tDbServerInstanceList::Count() {
    tWaiting guard(this);
    return static_cast<int32_t>(sessions_.size());
}

int32_t tDbServerInstanceList::GetRegistrations() {
    tWaiting guard(this);
    return registrations_;
}

tDbServerInstanceList &DbSessions(tQORGlobals &globals) {
    auto *sessions = dynamic_cast<tDbServerInstanceList *>(&globals.SessionList());
    if (sessions == nullptr)
        DoAssert(__FILE__, __LINE__, "The global state was made without the data-session registry");
    return *sessions;
}

void InstallDbSessionList() {
    SetSessionListMaker([](tConfigCache *config) { return std::make_unique<tDbServerInstanceList>(config); });
}

} // namespace vandrel
