/*
 * Runs the requests of one client session and takes the session apart at its end. ExecuteOP finds
 * the handler for a request code, calls it, and then settles a lost transaction, the statistics
 * and the trace. Terminate and PrepareKill may come from another thread, so they work under the
 * session lock, and the connection and the record pointer are swapped out under that lock too.
 * Done is the single way down: it rolls back, closes the work areas, releases the locks, pools or
 * drops the connection, lets go of the shared links and gives up the record last.
 */
#include "lib_vandrel/dbserver/dbserver.h"

#include <string>

#include "lib_base/consolelog.h"
#include "lib_base/os/osthread.h"
#include "lib_base/translate.h"
#include "lib_common/crypto.h"
#include "lib_common/errorlog.h"
#include "lib_common/statuscodes.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/dbconn/threadstatus.h"
#include "lib_vandrel/dbserver/callinfo.h"
#include "lib_vandrel/dbserver/connfactory.h"
#include "lib_vandrel/dbserver/dbserverlist.h"
#include "lib_vandrel/dbserver/requests.h"
#include "lib_vandrel/dbserver/tablelock.h"
#include "lib_vandrel/dbserver/traceserver.h"
#include "lib_vandrel/isam/genericfile.h"
#include "lib_vandrel/isam/insertlock.h"
#include "lib_vandrel/lockserver/lockengine.h"
#include "lib_vandrel/qorglobals/auditlink.h"
#include "lib_vandrel/qorglobals/dbpool.h"
#include "lib_vandrel/qorglobals/qorglobals.h"
#include "lib_vandrel/qorglobals/serverparts.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tDBServer", text);
}

} // namespace

tDBServer::tDBServer(std::unique_ptr<tCommBuffer> buffer)
    : buffer_(std::move(buffer)), requests_(&DataPortRequests()),
      threadId_(static_cast<int32_t>(os::GetThreadId())) {
    // The other methods use the buffer without a null check, so a session made without one gets an
    // empty one.
    if (!buffer_)
        buffer_ = std::make_unique<tCommBuffer>();
    if (tQORGlobals *globals = QORGlobals())
        connectionId_ = globals->NewConnectionId();
}

tDBServer::~tDBServer() {
    // Done frees the temporary tables while there is still a connection, so definitions found here
    // were missed. They can only be reported by name now.
    if (!tempTables_.empty()) {
        tString text(Tr("*** MISSED TEMPORARY TABLES ***\n"));
        for (const auto &definition : tempTables_) {
            text += definition->GetName();
            text += "\n";
        }
        ConsoleLogPrintf("[FATAL] %s\n", text.c_str());
    }
    if (connectionId_ >= 0)
        if (tQORGlobals *globals = QORGlobals())
            globals->FreeConnectionId(connectionId_);
}

// Reads environment_ as the whole "DBMS/ALIAS" text, while the pool, the locks and
// GetConnectionParams use the same field as the alias. The check therefore belongs before the
// login.
int8_t tDBServer::CheckEnvironment() {
    return CheckEnvironmentText(environment_);
}

// True means that the reply is already set to COMM_PARAM_ERROR, so the caller has nothing left to
// do but return.
bool tDBServer::RequestIsShort() {
    if (!buffer_->Overrun())
        return false;
    buffer_->Reset();
    buffer_->SetRetCode(COMM_PARAM_ERROR);
    return true;
}

// Code 0x8001, for example, is logged as 0x(FFFF8001).
void tDBServer::ReplyUnknown(int16_t code) {
    tString text;
    // The code prints as its sign-extended 16-bit value.
    text.sprintf(Tr("[tDBServer::ExecuteOP] Unknow Operation 0x(%X) - Thread (%ld)\n"),
                 static_cast<unsigned>(static_cast<int>(code)), static_cast<long>(threadId_));
    LogError(text.c_str(), false, 0, 1);
    buffer_->Reset();
    buffer_->SetRetCode(UNKNOW_OPERATION);
}

void tDBServer::ExecuteOP(int16_t code) {
    // Asked once, before the handler runs. A request that switches the trace on is not logged
    // itself, as its text was not cleared and its timer was not started.
    bool traced = IsTraceActive();
    tMSTimer traceTimer;
    if (traced) {
        traceText_.Clear();
        traceTimer.Start();
    }
    tRequestHandler handler = requests_->Find(code);
    // Cleared before and after the handler, so a mark set during one request does not make
    // HoldsClientSql answer true for the next.
    clientSqlRequest_ = false;
    if (handler == nullptr)
        ReplyUnknown(code);
    else
        (this->*handler)();
    clientSqlRequest_ = false;
    // A statement of the request met an error with which the DBMS ended the whole transaction (a deadlock
    // victim): the session learns it now, before a later request could commit what is left of it.
    // A lost connection has ended its transaction already, and its loss is what the next requests answer.
    if (tDBConnection *connection = GetConnection();
        connection != nullptr && connection->IsTransactionLost() && !connection->IsConnectionLost()) {
        // Copied before the call, so the text stays valid whatever AbandonTransaction does to the
        // connection's last error.
        const tString error(connection->GetLastErrorText());
        connection->AbandonTransaction(error.c_str());
    }
    // opTimer_ is not started in this method, unlike traceTimer, so the two times can differ for
    // the same request.
    double elapsed = opTimer_.Elapsed();
    // The statistics hold the codes 0..255 only.
    if (properties_ != nullptr && code >= 0 && code <= 255 && properties_->IsProfiling())
        properties_->CountOperation(code, elapsed);
    if (traced && !traceText_.IsEmpty())
        TraceLog("tDBServer", traceTimer.Elapsed(), traceText_.c_str());
}

namespace {

// Inserts whose record number the DBMS gives hold the table's named lock until they have read it back.
const bool kInsertLockSet = [] {
    // The initialiser registers the maker as a side effect when the program's statics are set up;
    // the constant's value itself is not used. The lock is handed out as a shared_ptr<void>, which
    // still runs tTableLock's destructor when the last holder lets go.
    SetTableLockMaker([](const char *alias, const char *table) -> std::shared_ptr<void> {
        return std::make_shared<tTableLock>(alias, table);
    });
    return true;
}();

} // namespace

bool tDBServer::HoldsClientSql() {
    if (clientSqlRequest_)
        return true;
    // The client's SQL can outlive its request in an open work area, so the files are searched
    // too. Get may return null for a slot, hence the test.
    for (int32_t i = 0; i < files_.Count(); ++i)
        if (tGenericFile *file = files_.Get(i); file != nullptr && file->HoldsClientSql())
            return true;
    return false;
}

bool tDBServer::IsTraceActive() {
    return properties_ != nullptr && trace_.IsActive(*properties_);
}

void tDBServer::TraceLog(const char *source, double elapsed, const char *text, bool) {
    if (properties_ != nullptr)
        trace_.Write(*properties_, currentCode_, source, elapsed, text);
}

void tDBServer::AppendThreadStatus(tString &text) {
    if (properties_ != nullptr)
        vandrel::AppendThreadStatus(*properties_, text);
}

void tDBServer::GetConnectionParams(tString &dbms, tString &alias, tString &user, tString &password,
                                    tString &options) {
    dbms = dbmsName_;
    alias = environment_;
    user = user_;
    password = password_;
    options = options_;
}

// Empties the member under the session lock but lets the caller destroy or pass on the connection
// after the lock is released. Another thread in Terminate or PrepareKill finds either the whole
// connection or none.
std::unique_ptr<tDBConnection> tDBServer::TakeConnection() {
    tWaiting guard(this);
    return std::move(connection_);
}

void tDBServer::SetConnection(std::unique_ptr<tDBConnection> connection) {
    tWaiting guard(this);
    connection_ = std::move(connection);
}

// lockEngine_ can also point to an engine the session does not own, so only ownLockEngine_ decides
// what is deleted. Pointers taken from an earlier own engine are invalid after this call.
void tDBServer::SetOwnLockEngine(std::unique_ptr<tRecordLockEngine> engine) {
    ownLockEngine_ = std::move(engine);
    lockEngine_ = ownLockEngine_.get();
}

void tDBServer::SetSQLCipher(std::unique_ptr<tCrypto> cipher) {
    sqlCipher_ = std::move(cipher);
}

void tDBServer::Terminate(bool) {
    // The session lock keeps the record and the connection in place while another thread is here.
    tWaiting guard(this);
    tString status;
    AppendThreadStatus(status);
    // The exchange lets one caller through, even when several threads end the session at once;
    // later ones only log a warning.
    if (terminated_.exchange(true)) {
        tString text;
        text.sprintf(Tr("WARNING : Thread (%ld) HAS ALREADY TERMINATED - %s\n"), static_cast<long>(threadId_),
                     status.c_str());
        ConsoleLogTagged("tDBServer::Terminate][WARN", text.c_str());
        return;
    }
    if (properties_ != nullptr) {
        tString text;
        text.sprintf(Tr("Thread (%ld) KILLED / TERMINATED - %s\n"), static_cast<long>(threadId_),
                     status.c_str());
        ConsoleLogTagged("tDBServer::Terminate", text.c_str());
        // SetCurrentOp takes the record's lock again, so this block needs that lock to be
        // re-entrant. Holding it over both lines shows the operation "TERM" and the killed mark
        // together.
        tWaiting record(properties_);
        properties_->SetCurrentOp("TERM");
        properties_->Killed = true;
    }
    // The lock engine is left alone: the session thread releases the locks once it has rolled back.
    if (connection_ && connection_->IsConnected())
        connection_->CancelRunningStmt();
}

void tDBServer::SetLockLink(tLockClientLink *link, int32_t location) {
    lockLink_ = link;
    loginLocation_ = link != nullptr ? location : 0;
    if (properties_ != nullptr) {
        tWaiting record(properties_);
        properties_->LockLocation = loginLocation_;
    }
}

// Checks the link to the lock server at each use of the engine. A link that is missing, not ready
// or at another location ends the session, because its locks live where it logged in: a login at
// location 3 with the link now at 5 terminates it. The engine is returned even then, so the caller
// must not take a result as proof that the link is up.
tRecordLockEngine *tDBServer::GetLockEngine() {
    tLockClientLink *link = lockLink_.load();
    // Without a link the engine needs no check, and once Done has begun a broken link must not
    // start another termination.
    if (link == nullptr || done_.load())
        return lockEngine_;
    tString text;
    if (!link->WaitLockClient()) {
        text.sprintf(Tr("*** DBSERVER (Thread %ld) LOCK ENGINE NOT AVAILABLE ***\n"),
                     static_cast<long>(threadId_));
    } else if (!link->IsReady()) {
        text.sprintf(Tr("*** DBSERVER (Thread %ld) LOCK ENGINE NOT READY ***\n"),
                     static_cast<long>(threadId_));
    } else {
        const int32_t current = link->GetLinkLocation();
        // Location 0 means none was recorded at login, so there is nothing to compare.
        if (loginLocation_ > 0 && current != loginLocation_)
            text.sprintf(Tr("*** DBSERVER (Thread %ld) LOCK LOCATION CHANGED FROM %d to %d ***\n"),
                         static_cast<long>(threadId_), loginLocation_, current);
    }
    if (text.IsEmpty())
        return lockEngine_;
    ConsoleLogPrintf("[ERROR] %s", text.c_str());
    bool killed = false;
    if (properties_ != nullptr) {
        // The mark is copied out and the record's lock released before Terminate is called.
        // Terminate takes the session lock first and the record's lock second, and calling it with
        // the record held would reverse that order.
        tWaiting record(properties_);
        killed = properties_->Killed;
    }
    if (!killed && !terminated_.load())
        Terminate();
    return lockEngine_;
}

std::unique_ptr<tDBConnection> tDBServer::PrepareKill(tString &dbSessionIds) {
    tWaiting guard(this);
    dbSessionIds.Clear();
    // The cancel stands last, so it is tried only on a connected connection. When it succeeds,
    // null goes back with an empty id list.
    if (!connection_ || !connection_->IsConnected() || connection_->CancelRunningStmt())
        return nullptr;
    connection_->GetDBSessionInfo(dbSessionIds);
    if (dbSessionIds.IsEmpty())
        return nullptr;
    auto killer = CreateDBConnection(dbmsName_, environment_, user_, password_, !options_.IsEmpty(), false);
    return killer;
}

// Both calls identify the holder by threadId_, so they fit only locks taken under that number.
// They use lockEngine_ directly and so run no link check.
void tDBServer::ReleaseLocks() {
    if (lockEngine_ == nullptr)
        return;
    lockEngine_->FUnLock(static_cast<uint32_t>(threadId_), 0, nullptr, 0);
    lockEngine_->VUnLock(static_cast<uint32_t>(threadId_), nullptr, 0, environment_.c_str());
}

// Needs a connection that is connected. False tells Done to keep the connection out of the pool,
// and it is then closed with the session.
bool tDBServer::ResetPooledSession() {
    // The environment's settings, not the session's switches of them, are what the next login gets.
    connection_->SetUp();
    if (connection_->ResetSession())
        return true;
    tString id;
    connection_->GetDBSessionId(id);
    ConsoleLogPrintf(Tr("[DBPOOL] Pool [%s] Connection [%s] closed: its session could not be reset\n"),
                     environment_.c_str(), id.c_str());
    return false;
}

bool tDBServer::Done() {
    // Only the first call does the work; a later one returns at once. The flag also switches off
    // the link check in GetLockEngine for the rest of the teardown.
    if (done_.exchange(true))
        return true;
    tQORGlobals *globals = QORGlobals();
    if (properties_ != nullptr) {
        tWaiting record(properties_);
        properties_->SetCurrentOp("DONE");
    }

    bool rolledBack = false;
    if (connection_ && connection_->IsConnected() && connection_->IsInTransaction()) {
        connection_->Rollback();
        connection_->EndCmtCtl();
        // Remembered because a connection that had to be rolled back here is not pooled.
        rolledBack = true;
        if (audit_.AuditLog && audit_.Level > 2 && auditClient_ != nullptr)
            AuditEndRollback();
    }
    // A transaction left open (or one a lost connection ended) is rolled back.
    TransactionEnded();
    // After the rollback: the work areas' locks go with them, over changes that are undone.
    CloseAllWorkAreas();
    // A refused session skips both the connection count and the lock release.
    if (!refused_) {
        if (connectionCounted_ && globals != nullptr) {
            globals->DecConnectionCount();
            connectionCounted_ = false;
        }
        ReleaseLocks();
    }
    // A pooled connection goes back clean and outside any transaction; one that was rolled back goes, and so
    // does one whose DBMS session cannot be made new again, whatever the client's texts did to it. The
    // reset comes after the drops: a transaction a text opened may undo them, and the reset drops what a
    // session made temporary where it can (else the connection goes).
    if (settings_.UseDBPool && options_.IsEmpty() && !rolledBack && connection_ &&
        connection_->IsConnected() && globals != nullptr) {
        if (HasTempTables())
            FreeTempTables();
        FreeTRNTempTables("tDBServer::Done()");
        if (ResetPooledSession()) {
            connection_->ClosePoolConnections();
            // TakeConnection empties the member, so the reset further down finds nothing and the
            // pooled connection stays open.
            globals->GetDBPool(environment_.c_str(), dbmsName_.c_str())->StoreConnection(TakeConnection());
        }
    }
    // Covers the sessions that did not go through the pool branch. It must come before the
    // connection is dropped, which the tables' removal still needs.
    if (HasTempTables())
        FreeTempTables();
    TakeConnection().reset();
    {
        tWaiting guard(this);
        tempConnection_.reset();
    }

    if (auditClient_ != nullptr) {
        // The reference is given back and the pointer cleared under the link's lock, since the
        // audit client is shared with other sessions.
        tWaiting link(AuditLinkLock());
        auditClient_->ReleaseReference();
        auditClient_ = nullptr;
    }
    // Cleared before the reference is released, so that GetLockEngine cannot reach a link this
    // session no longer holds.
    lockLink_ = nullptr;
    if (lockLinkHeld_ && globals != nullptr) {
        tWaiting link(LockClientLinkLock());
        globals->ReleaseLockClientThread();
        lockLinkHeld_ = false;
    }
    EndProperties();
    ownLockEngine_.reset();
    // May point to the engine just deleted, so it is cleared with it.
    lockEngine_ = nullptr;
    return true;
}

// The counter is padded to nine digits: session "S1" with counter 42 gives "S1000000042". Without
// a connection the counter part is all zeros.
tString tDBServer::GetAuditTransId() {
    tString id;
    id.sprintf("%s%09u", sessionId_.c_str(),
               static_cast<unsigned>(connection_ ? connection_->GetImplicitTranCounter() : 0));
    return id;
}

// Returns 0 without an audit client, the same value AuditEndRollback takes as success, so sessions
// without an audit trail pass as written. An empty new value is sent as null. The record number
// travels as a double, which is exact up to 2 to the power of 53.
int32_t tDBServer::WriteAudit(const char *operation, const char *table, int64_t recno, const char *field,
                              const char *oldValue, const char *newValue) {
    if (auditClient_ == nullptr)
        return 0;
    const bool details = newValue != nullptr && *newValue != '\0';
    return auditClient_->WriteAudit(operation, table, static_cast<double>(recno), field, oldValue,
                                    GetAuditTransId().c_str(), auditUser_.c_str(),
                                    details ? newValue : nullptr);
}

// Uses auditClient_ and connection_ unchecked; Done calls it only with both in place and right
// after the rollback.
void tDBServer::AuditEndRollback() {
    const int16_t status =
        auditClient_->WriteAudit("R", "", 0, "", "", GetAuditTransId().c_str(), auditUser_.c_str(), nullptr);
    if (status == 0)
        return;
    const char *text = Tr(
        "Audit Trail connection failed. Audit Trail Database is down and/or Audit Trail Vandrel is down\n");
    // The setting decides between a critical error on the connection and a mere log entry.
    if (audit_.DisconnectOnError) {
        connection_->SetError(status, "tDBServer:Done", text, true);
        connection_->SetCriticalError(true);
    } else {
        connection_->VerboseLog("tDBServer:Done", text, true);
    }
}

// The trace has to be drained, reported on and closed while the record still exists, so the record
// is given up at the very end.
void tDBServer::EndProperties() {
    if (properties_ == nullptr)
        return;
    if (IsTraceActive())
        TraceLog("tDBServer", -1, "-- Done Process.");

    // A monitor that traces the session gets a few seconds to take what is queued: the wait ends after four
    // seconds without progress.
    tTraceServer &queue = properties_->MonitorQueue();
    int32_t lowest = queue.GetCount();
    for (int idle = 0; idle < 4 && IsTraceActive() && queue.GetCount() > 0;) {
        tString text;
        text.sprintf(Tr("[TRACE] Waiting for Monitor retrieve trace cache (%u messages) ...\n"),
                     static_cast<unsigned>(queue.GetCount()));
        ConsoleLogTagged("tDBServer:Execute()", text.c_str());
        os::SleepMs(1000);
        int32_t count = queue.GetCount();
        // Progress means falling below the lowest count so far, not below the previous one. With a
        // lowest count of 5, readings of 8 and then 6 still count as idle, so a queue that keeps
        // being refilled cannot hold the session for ever.
        if (count < lowest) {
            lowest = count;
            idle = 0;
        } else {
            ++idle;
        }
    }
    if (IsTraceActive() && queue.GetCount() > 0) {
        ConsoleLogPrintf(
            "[WARN] %s",
            Tr("Trace in progress EXIT without notify Pellscope -- Remaining messages clear.\n"));
        queue.Clear();
    }

    bool profiled;
    {
        // The flags are copied under the record's lock, so the report can be built and written
        // without holding it.
        tWaiting record(properties_);
        profiled = properties_->Profiling || properties_->SQLReplay;
    }
    if (profiled) {
        const std::string dashes(79, '-');
        tString report(dashes.c_str());
        report += "\n";
        AppendThreadStatus(report);
        report += "\n[INFO] Operation Calls :\n";
        properties_->Calls().GetCallsText(report, true);
        report += "\n";
        report += dashes.c_str();
        report += "\n";
        trace_.WriteReport(report.c_str());
    }
    trace_.Close();

    tDBProperties *properties;
    {
        // Once the pointer is cleared under the session lock, Terminate on another thread no
        // longer reaches the record. Unregister, which deletes it, is called after the lock is
        // released: the registry calls Terminate and PrepareKill with its own lock held, and they
        // then take the session lock, so the opposite order here could deadlock.
        tWaiting guard(this);
        properties = properties_;
        properties_ = nullptr;
    }
    if (tQORGlobals *globals = QORGlobals())
        DbSessions(*globals).Unregister(properties);
}

} // namespace vandrel
