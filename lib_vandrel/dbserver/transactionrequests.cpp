// Transaction requests: begin and leave transaction mode, commit and roll back the unit of work, with the
// physical deletes postponed until commit and the transaction's timing in the session's properties.

#include <cstring>
#include <utility>

#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"
#include "lib_common/statuscodes.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbserver/dbproperties.h"
#include "lib_vandrel/dbserver/dbserver.h"
#include "lib_vandrel/dbserver/requests.h"
#include "lib_vandrel/isam/isamfile.h"
#include "lib_vandrel/lockserver/lockengine.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tDBServer", text);
}

} // namespace

void RegisterTransactionRequests(tRequestTable &table) {
    table.Add(OP_STRCMTCTL, &tDBServer::ROP_STRCMTCTL);
    table.Add(OP_ENDCMTCTL, &tDBServer::ROP_ENDCMTCTL);
    table.Add(OP_COMMIT, &tDBServer::ROP_COMMIT);
    table.Add(OP_ROLLBACK, &tDBServer::ROP_ROLLBACK);
}

// Begin, commit and rollback are audited from AuditLevel 3 on. A failed audit write with
// AuditDisconnectonError answers its status and ends the session after the reply; the transaction step
// itself stands.
int16_t tDBServer::AuditTransaction(const char *kind, const char *source) {
    if (!Audit().AuditLog || Audit().Level <= 2)
        return ZQ_NO_ERROR;
    const int16_t status = AuditRecord(kind, "", 0, source);
    if (status != ZQ_NO_ERROR)
        if (tDBConnection *connection = GetConnection())
            connection->SetCriticalError(true);
    return status;
}

// Every table work area: forget the physical deletes queued for a commit, and with `pages` also the page
// cache (the rows may have changed back).
void tDBServer::ResetTableWorkAreas(bool pages) {
    for (int16_t area = 1; area <= GetFileCount(); ++area) {
        auto *file = dynamic_cast<tISAMFile *>(GetFile(area));
        if (file == nullptr)
            continue;
        file->ClearCommitDeletes();
        if (pages && !file->IsTempTable())
            file->InvalidateCache();
    }
}

bool tDBServer::ListsLocksOf(int32_t bucket, const char *table, int64_t recno) {
    for (int16_t area = 1; area <= GetFileCount(); ++area) {
        auto *file = dynamic_cast<tISAMFile *>(GetFile(area));
        const tTableDefinition *definition = file != nullptr ? file->GetTableDef() : nullptr;
        if (definition == nullptr || definition->GetHashId() != bucket || table == nullptr ||
            std::strcmp(definition->GetFullName(), table) != 0)
            continue;
        const tRecnoTimerList &locked = file->GetLockedRecords();
        if (recno == 0 ? locked.Count() > 0 : locked.Find(recno))
            return true;
    }
    return false;
}

void tDBServer::SendKeptChangeNotices() {
    // Most transactions end with none, and a slave's engine may wait for its link.
    if (releasedInTransaction_.empty())
        return;
    tRecordLockEngine *engine = GetLockEngine();
    if (engine != nullptr)
        for (const auto &[bucket, key] : releasedInTransaction_) {
            tString argument;
            argument.sprintf("%d,%s", static_cast<int>(bucket), key.c_str());
            tString answer;
            engine->LockCommand(kLockCmdTableChanged, argument.c_str(), answer);
        }
}

void tDBServer::TransactionEnded() {
    SendKeptChangeNotices();
    releasedInTransaction_.clear();
}

void tDBServer::SetPendingStatus(int16_t status) {
    if (pendingStatus_ != ZQ_NO_ERROR || status == ZQ_NO_ERROR)
        return;
    pendingStatus_ = status;
    pendingCode_ = connection_ ? connection_->GetLastErrorCode() : 0;
    pendingText_ = connection_ ? tString(connection_->GetLastErrorText()) : tString();
}

int16_t tDBServer::TakePendingStatus() {
    const int16_t status = std::exchange(pendingStatus_, int16_t{0});
    if (status != ZQ_NO_ERROR && connection_ && !pendingText_.IsEmpty())
        connection_->RestoreLastError(pendingCode_, pendingText_);
    pendingText_.Clear();
    return status;
}

int16_t tDBServer::LossStatus(int16_t status) {
    if (status == ZQ_NO_ERROR || !connection_ || !connection_->IsConnectionLost())
        return status;
    if (!connection_->GetLossText().IsEmpty())
        connection_->RestoreLastError(NO_DB_CONNECTION, connection_->GetLossText());
    return NO_DB_CONNECTION;
}

bool tDBServer::RefuseAfterRollback() {
    if (pendingStatus_ != TRN_ROLLED_BACK)
        return false;
    if (connection_ && !pendingText_.IsEmpty())
        connection_->RestoreLastError(pendingCode_, pendingText_);
    if (IsTraceActive())
        TraceText() += "-- Refused: the transaction was rolled back by the database";
    Buffer().Reset();
    Buffer().SetRetCode(TRN_ROLLED_BACK);
    return true;
}

void tDBServer::DiscardAfterRollback() {
    if (pendingStatus_ == TRN_ROLLED_BACK && connection_ && !connection_->IsConnectionLost())
        connection_->Rollback();
}

// A transaction request that finds the transaction ended by a failure answers that failure with its text
// in place of what it asks: the connection's loss, or the DBMS's rollback. 0 when there is none.
int16_t tDBServer::EndedByFailure() {
    const int16_t pending = TakePendingStatus();
    return connection_ && connection_->IsConnectionLost() ? LossStatus(NO_DB_CONNECTION) : pending;
}

void tDBServer::TraceOutcome(const char *what, int16_t status) {
    if (!IsTraceActive())
        return;
    TraceText() += what;
    TraceText() += status == ZQ_NO_ERROR ? "OK" : "FAILED";
}

void tDBServer::ROP_STRCMTCTL() {
    Buffer().Reset();
    tDBConnection *connection = GetConnection();
    int16_t status = INVALID_OPERATION;
    if (connection != nullptr) {
        if (connection->IsReadOnly()) {
            connection->SetError(COMMAND_FAILED, "tDBServer::ROP_STRCMTCTL",
                                 Tr("Transaction Control not supported on READONLY Connection.\n"), true);
            Buffer().SetRetCode(COMMAND_FAILED);
            return;
        }
        // A unit of work that a failure ended is reported before another one begins.
        DiscardAfterRollback();
        if (const int16_t pending = EndedByFailure(); pending != ZQ_NO_ERROR) {
            TraceOutcome("-- Begin Transaction ", pending);
            Buffer().SetRetCode(pending);
            return;
        }
        connection->EndImplicitTran();
        status = LossStatus(connection->StrCmtCtl() ? ZQ_NO_ERROR : INVALID_OPERATION);
        if (status == ZQ_NO_ERROR) {
            if (tDBProperties *properties = GetProperties())
                properties->BeginTransaction();
            status = AuditTransaction("B", "tDBServer:ROP_STRCMTCTL");
        }
    }
    TraceOutcome("-- Begin Transaction ", status);
    Buffer().SetRetCode(status);
}

void tDBServer::ROP_ENDCMTCTL() {
    Buffer().Reset();
    tDBConnection *connection = GetConnection();
    int16_t status = INVALID_OPERATION;
    double spent = 0;
    if (connection != nullptr && connection->IsConnectionLost()) {
        status = EndedByFailure();
        TransactionEnded();
    } else if (connection != nullptr) {
        // Leaving transaction mode commits what is open on some DBMSs (MariaDB's autocommit=1): after the
        // DBMS's own rollback, whatever reached it since is rolled back first.
        DiscardAfterRollback();
        status = LossStatus(connection->EndCmtCtl() ? ZQ_NO_ERROR : INVALID_OPERATION);
        TransactionEnded();
        connection->BeginImplicitTran();
        ResetTableWorkAreas(false);
        if (status == ZQ_NO_ERROR) {
            if (tDBProperties *properties = GetProperties()) {
                properties->EndTransaction();
                tWaiting guard(properties);
                spent = properties->LastTransactionDone;
            }
        }
    }
    if (IsTraceActive()) {
        TraceOutcome("-- End Transaction ", status);
        if (status == ZQ_NO_ERROR) {
            tString line;
            line.sprintf(" ( Spent %.3f s.)", spent);
            TraceText() += line;
        }
    }
    if (connection != nullptr && !connection->IsConnectionLost()) {
        if (status == ZQ_NO_ERROR && Settings().MaxTransactionTimer > 0 &&
            spent > Settings().MaxTransactionTimer) {
            tString text;
            text.sprintf(Tr("[WARNING] Transaction too long -- Active for %.0f second(s).\n"), spent);
            connection->SetErrorText(text.c_str(), "tDBServer::ROP_ENDCMTCTL", true);
        }
        FreeTRNTempTables("tDBServer::ROP_ENDCMTCTL");
        // The transaction ended; that the DBMS had rolled it back is the answer.
        if (const int16_t pending = TakePendingStatus(); pending != ZQ_NO_ERROR && status == ZQ_NO_ERROR)
            status = pending;
    }
    Buffer().SetRetCode(status);
}

void tDBServer::ROP_COMMIT() {
    Buffer().Reset();
    tDBConnection *connection = GetConnection();
    int16_t status = INVALID_OPERATION;
    if (connection != nullptr) {
        // A transaction that a failure ended is never reported committed; outside a transaction nothing is
        // committed either: the deletes queued in one were rolled back with it.
        DiscardAfterRollback();
        const int16_t pending = EndedByFailure();
        const bool open = pending == ZQ_NO_ERROR && connection->IsInTransaction();
        bool deleted = true;
        if (!open)
            ResetTableWorkAreas(false);
        for (int16_t area = 1; open && area <= GetFileCount() && deleted; ++area)
            if (auto *file = dynamic_cast<tISAMFile *>(GetFile(area)))
                deleted = file->RealDeleteList() == ZQ_NO_ERROR;
        if (pending != ZQ_NO_ERROR) {
            status = pending;
            TransactionEnded();
        } else if (!deleted) {
            // The rows were marked deleted in this transaction; committing without removing them would
            // report a success the client did not get.
            connection->Rollback();
            ResetTableWorkAreas(true);
            TransactionEnded();
            status = COMMAND_FAILED;
        } else {
            status = LossStatus(connection->Commit() ? ZQ_NO_ERROR : INVALID_OPERATION);
            if (open)
                TransactionEnded();
            if (status == ZQ_NO_ERROR)
                status = AuditTransaction("C", "tDBServer:ROP_COMMMIT");
        }
    }
    TraceOutcome("-- Commit Transaction ", status);
    Buffer().SetRetCode(status);
}

void tDBServer::ROP_ROLLBACK() {
    Buffer().Reset();
    tDBConnection *connection = GetConnection();
    int16_t status = INVALID_OPERATION;
    if (connection != nullptr && connection->IsConnectionLost()) {
        ResetTableWorkAreas(true);
        TransactionEnded();
        status = EndedByFailure();
    } else if (connection != nullptr) {
        status = connection->Rollback() ? ZQ_NO_ERROR : INVALID_OPERATION;
        ResetTableWorkAreas(true);
        TransactionEnded();
        if (status == ZQ_NO_ERROR)
            status = AuditTransaction("R", "tDBServer:ROP_ROLLBACK");
        if (const int16_t pending = TakePendingStatus(); pending != ZQ_NO_ERROR && status == ZQ_NO_ERROR)
            status = pending;
        status = LossStatus(status);
    }
    TraceOutcome("-- ROLLBACK Transaction ", status);
    Buffer().SetRetCode(status);
}

} // namespace vandrel
