/*
 * Takes and releases file and record locks through the lock engine and keeps the work area's own
 * list, m_locked, in step with it. Lock gets the engine's lock first, then, if configured and
 * inside a transaction, a row lock in the DBMS, and last reads the record; a failure on the way
 * gives back what was already taken. UnLock releases at the engine, removes the list entry and
 * tells the session about releases made inside a transaction. When the DBMS refuses a row lock,
 * the reason waits in m_pendingLockMessage until GetLockInfo hands it out.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib_base/consolelog.h"
#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/statement.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/isam/isamfile.h"
#include "lib_vandrel/isam/listitems.h"
#include "lib_vandrel/lockserver/lockengine.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tISAMFile", text);
}

// The number is passed on as text because the translated messages take it as %s. The longest
// 64-bit value has 20 characters and fits the buffer.
std::string RecnoText(int64_t recno) {
    char text[24];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(recno));
    return text;
}

constexpr int16_t kRecordLocked = -31;
constexpr int16_t kNoRecordFound = -25;
constexpr int16_t kLockClientFailed = -44;

} // namespace

// Records the error and returns its code, so that UnLock can return the result directly. It
// changes no lock state; the caller has already dropped its entry.
int16_t tISAMFile::UnlockNotAnswered(bool file, int64_t recno) {
    tString what;
    if (file)
        what = Tr("the file lock");
    else
        what.sprintf(Tr("the lock of record %s"), RecnoText(recno).c_str());
    tString text;
    text.sprintf(
        Tr("The lock server did not answer the release of %s of table [%s]: whether it is still held "
           "is not known. The release is sent again once the lock server is reached.\n"),
        what.c_str(), m_definition->GetFullName());
    m_connection->SetError(kLockClientFailed, "tISAMFile::UnLock", text.c_str(), true);
    return kLockClientFailed;
}

// Returns 0 when the row is locked, and also when there is no lock query for this DBMS: the
// engine's lock then stands alone. Otherwise the answer is kRecordLocked, with the reason left in
// m_pendingLockMessage.
int16_t tISAMFile::LockInDatabase(int64_t recno) {
    const char *source = "tISAMFile::Lock";
    tString sql;
    if (!GetDBLockQuery(sql, recno)) {
        tString text;
        text.sprintf(Tr("UseLockInDB not supported for %s\n"), m_connection->GetDBMSName());
        ConsoleLogTagged("tISAMFile::Lock][WARN", text.c_str());
        return 0;
    }
    // Inside a PostgreSQL transaction a failed row lock must not abort the transaction.
    const bool guarded = m_connection->SetStatementSavepoint();
    const bool ok = m_stmt->ExecDirect(sql.c_str(), source, true, false);
    // Error number and state are copied before the statement is closed and the savepoint ended, so
    // that no later call can replace them.
    const int32_t native = m_stmt->GetLastError();
    const tString state(m_stmt->GetSQLState());
    m_stmt->Close();
    if (guarded)
        m_connection->EndStatementSavepoint(!ok);
    if (ok)
        return 0;

    // The text is saved now because the query for the lock holders runs on the same connection.
    const tString error(m_connection->GetLastErrorText());
    bool deadlock = false;
    // Each DBMS names a deadlock in its own way. PostgreSQL is recognised by its SQLSTATE, the
    // others by the native error number.
    switch (m_connection->GetDBMSType()) {
    case DBMS_MSSQL:
        deadlock = native == 1205;
        break;
    case DBMS_ORACLE:
        deadlock = native == 60;
        break;
    case DBMS_MYSQL:
        deadlock = native == 1213;
        break;
    case DBMS_POSTGRES:
        deadlock = state == "40P01";
        break;
    default: {
        tString text;
        text.sprintf(Tr("UseLockInDB not supported for %s\n"), m_connection->GetDBMSName());
        ConsoleLogTagged("tISAMFile::Lock][WARN", text.c_str());
        break;
    }
    }

    tString holders;
    // Holders are looked up on SQL Server only, and not after a deadlock. The query leaves out the
    // connection's own session, whose locks are not what blocked it.
    if (m_connection->GetDBMSType() == DBMS_MSSQL && !deadlock) {
        tString query("SELECT request_session_id,request_mode FROM sys.dm_tran_locks ");
        query += " WHERE resource_associated_entity_id = object_id(";
        tString object(GetOwnerPrefix());
        object += m_definition->GetName();
        m_connection->AppendLiteral(query, object.c_str());
        query += ") and request_session_id != @@SPID";
        if (m_stmt->ExecDirect(query.c_str(), source, true, false)) {
            while (m_stmt->Fetch()) {
                tString entry;
                tString mode = m_stmt->FieldAsString(1);
                mode.Trim();
                entry.sprintf("LOCK(S)%s HELD BY SPID %.0f", mode.c_str(), m_stmt->FieldAsDouble(0));
                // Two holders give, for example, "TABLE HAS LOCK(S)X HELD BY SPID 52 AND LOCK(S)IX
                // HELD BY SPID 60".
                holders += holders.IsEmpty() ? "TABLE HAS " : " AND ";
                holders += entry;
            }
        }
        m_stmt->Close();
    }

    m_pendingLockMessage.Clear();
    // A deadlock puts "#ROLLBACK|" in front of "#LOCKFAILED|", so the reader of the message learns
    // that the whole transaction is lost and not just this lock.
    if (deadlock) {
        m_pendingLockMessage += "#ROLLBACK|";
        m_connection->AbandonTransaction(error.c_str());
        // What the transaction had queued for deletion at commit went with it (the session's other work
        // areas forget theirs through it).
        ClearCommitDeletes();
    }
    m_pendingLockMessage += "#LOCKFAILED|";
    m_pendingLockMessage += holders.IsEmpty() ? "LOCK OWNER INFO NOT AVAILABLE" : holders.c_str();
    return kRecordLocked;
}

// Returns 0 when the lock is held, kRecordLocked when it was refused, and kNoRecordFound when the
// record could not be read. In the last case the lock has been given back.
int16_t tISAMFile::Lock(bool file, int64_t recno) {
    tRecordLockEngine *engine = LockEngine();
    const tTableDefinition &def = *m_definition;
    if (file) {
        if (engine == nullptr || !engine->FLock(m_owner, def.GetHashId(), def.GetFullName(), 0))
            return kRecordLocked;
        // Record number 0 stands for the whole file in m_locked. If the current record cannot be
        // read, both this entry and the engine's lock are undone below.
        AddLockedRecord(0);
        // Nothing to read on a file without a current record; the lock stands.
        if (m_cache->GetRecno() == 0 || ReadCurrent(false))
            return 0;
        RemoveLockedRecord(0);
        engine->FUnLock(m_owner, def.GetHashId(), def.GetFullName(), 0);
        return kNoRecordFound;
    }

    // An exclusively opened table has no competitors for its records, so the call succeeds with
    // only a warning: no engine call, no list entry and no move to the record.
    if (m_exclusive) {
        tString text;
        text.sprintf(Tr("Lock not required in exclusive opened table [%s] recno [%s]\n"), def.GetFullName(),
                     RecnoText(recno).c_str());
        m_connection->LogWarning("tISAMFile::Lock", text.c_str());
        return 0;
    }
    // A number below 1 is caught before the engine is asked and answers kNoRecordFound. A missing
    // engine counts as a refused lock.
    if (recno < 1 || engine == nullptr ||
        !engine->RLock(m_owner, def.GetHashId(), def.GetFullName(), recno, 0))
        return recno < 1 ? kNoRecordFound : kRecordLocked;

    // A row lock lasts no longer than its transaction, so outside one it would protect nothing.
    if (m_connection->GetSettings().UseLockInDB && m_connection->IsInTransaction()) {
        int16_t status = LockInDatabase(recno);
        if (status != 0) {
            engine->RUnLock(m_owner, def.GetHashId(), def.GetFullName(), recno, 0);
            return status;
        }
    }

    AddLockedRecord(recno);
    // The position is noted before Goto moves away from it; 0 at end of file means that there is
    // nowhere to return to.
    const int64_t previous = m_eof ? 0 : m_cache->GetRecno();
    if (Goto(static_cast<double>(recno), true)) {
        // Locking a record beyond the known end raises the count at the engine and here: with 100
        // known, locking 105 makes it 105.
        if (recno > m_lastRecno) {
            engine->SetRecCount(def.GetHashId(), def.GetFullName(), recno);
            m_lastRecno = recno;
        }
        return 0;
    }
    // The record is not there, so list entry and engine lock are undone, and the work area goes
    // back to where it stood.
    RemoveLockedRecord(recno);
    engine->RUnLock(m_owner, def.GetHashId(), def.GetFullName(), recno, 0);
    if (previous > 0 && previous != recno)
        Goto(static_cast<double>(previous), true);
    return kNoRecordFound;
}

// The engine takes the list in a single call, and entries are added only after it agrees. Unlike
// Lock, this neither reads nor moves to a record and takes no row locks in the DBMS.
int16_t tISAMFile::MultLock(const char *list, tString &holder) {
    const tTableDefinition &def = *m_definition;
    if (m_exclusive) {
        tString text;
        text.sprintf(Tr("MultLock not required in exclusive opened table [%s]\n"), def.GetFullName());
        m_connection->LogWarning("tISAMFile::MultLock", text.c_str());
        return 0;
    }
    tRecordLockEngine *engine = LockEngine();
    if (engine == nullptr || !engine->RMultLock(m_owner, def.GetHashId(), def.GetFullName(), list, holder, 0))
        return kRecordLocked;
    // The items as the engine reads them; 0 would stand for the whole file here and is never listed.
    std::vector<int64_t> recnos;
    for (const std::string &item : SplitItems(list ? list : "", ',')) {
        char *stop = nullptr;
        const double value = std::strtod(item.c_str(), &stop);
        // An item counts if it starts with a number from 1 up; the upper bound keeps the cast
        // within 64 bits. "12, 15,x,0" yields 12 and 15.
        if (stop != item.c_str() && value >= 1 && value < 9.2e18)
            recnos.push_back(static_cast<int64_t>(value));
    }
    for (int64_t recno : recnos)
        AddLockedRecord(recno);
    return 0;
}

// Returns 0 when released, -19 when refused or without an engine, and kLockClientFailed when the
// server's answer was lost.
int16_t tISAMFile::UnLock(bool file, int64_t recno) {
    tRecordLockEngine *engine = LockEngine();
    const tTableDefinition &def = *m_definition;
    if (engine == nullptr)
        return -19;
    // A release the lock server never answered is no refusal: the session forgets the lock all the same
    // (the release stays queued on the link), and the answer says that its outcome is not known.
    if (file) {
        const bool released = engine->FUnLock(m_owner, def.GetHashId(), def.GetFullName(), 0);
        if (!released && !engine->LastCallLost())
            return -19;
        // The whole-file entry goes with the engine's lock, so that later writes need locks of their own. The
        // engine released every lock of the table the session's owner held, not only the file lock.
        const bool removed = m_locked.RemoveEntry(0);
        // The entry was taken straight out of m_locked, so the session's count has to be lowered
        // here as well.
        if (removed && m_session != nullptr)
            m_session->AddLockCount(-1);
        ReleasedInTransaction(0, removed);
        return released ? 0 : UnlockNotAnswered(true, 0);
    }
    if (recno < 0)
        return -19;
    if (!engine->RUnLock(m_owner, def.GetHashId(), def.GetFullName(), recno, 0)) {
        if (!engine->LastCallLost())
            return -19;
        // The release may have taken effect: its commit tells the caches again as for any release.
        ReleasedInTransaction(recno, RemoveLockedRecord(recno) > 0);
        return UnlockNotAnswered(false, recno);
    }
    // With a time limit set, LongHeldReport removes the entries itself and also names those held
    // too long. Without one, the plain removal does.
    const double limit = m_connection->GetSettings().MaxLockTimer;
    int32_t removed;
    if (limit > 0) {
        tString report;
        removed = m_locked.LongHeldReport(recno, limit, report);
        if (!report.IsEmpty()) {
            tString text;
            text.sprintf(Tr("LOCK WARNING - File %s HAD RECORD LOCKS HELD FOR A WHILE: \n%s"), def.GetName(),
                         report.c_str());
            // The report is only a warning: UnLock still goes on to answer 0.
            m_connection->SetErrorText(text.c_str(), "tISAMFile::UnLock", false);
        }
        if (removed > 0 && m_session != nullptr)
            m_session->AddLockCount(-removed);
    } else {
        removed = RemoveLockedRecord(recno);
    }
    ReleasedInTransaction(recno, removed > 0);
    return 0;
}

// Matters only with a session and an open transaction. The table is reported if an entry was
// removed here or if the session still lists a lock on this record, as another work area may hold
// one.
void tISAMFile::ReleasedInTransaction(int64_t recno, bool removed) {
    if (m_session == nullptr || !m_connection->IsInTransaction())
        return;
    const tTableDefinition &def = *m_definition;
    if (removed || m_session->ListsLocksOf(def.GetHashId(), def.GetFullName(), recno))
        m_session->LocksReleasedInTransaction(def.GetHashId(), def.GetFullName());
}

// A pending message goes first, whatever record is asked for, and is handed out once. Otherwise
// the engine names the owner; without an engine the text comes back empty.
void tISAMFile::GetLockInfo(int64_t recno, tString &text) {
    if (!m_pendingLockMessage.IsEmpty()) {
        text = m_pendingLockMessage;
        m_pendingLockMessage.Clear();
        return;
    }
    text.Clear();
    if (tRecordLockEngine *engine = LockEngine())
        engine->LockOwnerInfo(m_definition->GetHashId(), m_definition->GetFullName(), recno, text);
}

int32_t tISAMFile::GetLockCount() {
    return m_locked.Count();
}

// False means that there is no row-lock statement, on which LockInDatabase logs a warning and
// reports success.
bool tISAMFile::GetDBLockQuery(tString &, int64_t) {
    return false;
}

} // namespace vandrel
