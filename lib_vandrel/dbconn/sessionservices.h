#pragma once

#include <cstdint>

#include "lib_base/stringz.h"

namespace vandrel {

class tRecordLockEngine;
class tTableDefinition;

// What a connection needs of the client session that uses it: its trace and the status line of its thread.
// The session implements it and hands itself to the connection (tDBConnection::SetDBServer); pool and job
// connections have none. Called on the session's own thread only.
class tDBSessionServices {
public:
    virtual ~tDBSessionServices() = default;

    // True when any trace output of the session is on; callers build trace texts only then.
    virtual bool IsTraceActive() = 0;
    // One trace entry: the source (an origin or a traced SQL text), the elapsed seconds and the text.
    virtual void TraceLog(const char *source, double elapsed, const char *text, bool flag) = 0;
    // Appends the status line of the session's thread (see AppendThreadStatus).
    virtual void AppendThreadStatus(tString &text) = 0;

    // The session's lock engine: the master's (through the lock-client link) on a SLAVE, else the server's
    // own. Null when the session has none; definition building and the index trace then refuse.
    virtual tRecordLockEngine *GetLockEngine() { return nullptr; }
    // The session's owner number in its lock engine.
    virtual uint32_t GetLockOwnerId() { return 0; }
    // The session's temporary-table definition of exactly that name, or null; owned by the session.
    virtual tTableDefinition *FindTempTableDef(const char * /*table*/) { return nullptr; }
    // Values the first-login check-up reports.
    virtual double GetMaxOperationTimer() { return 0; }
    virtual bool GetTraceTempTables() { return false; }
    virtual bool GetMemoInQuery() { return false; }
    // True once the session's thread has been told to stop; long loops over the DBMS end early.
    virtual bool IsTerminated() { return false; }
    // The session may run a client's own SQL on its connection: the query of the request it serves, or a
    // work area whose statements carry one (a query file, a raw SQL filter).
    virtual bool HoldsClientSql() { return false; }

    // ---- what a connection with child connections (MSSQL) tells the session
    // The session's list of DBMS session ids: its label, and an id added once or removed.
    virtual void AddDBSessionId(const char * /*label*/, const char * /*id*/) {}
    virtual void RemoveDBSessionId(const char * /*id*/) {}
    // The session holds temporary tables.
    virtual bool HasTempTables() { return false; }
    // Closes the statements of every work area that is not a query.
    virtual void CloseTableStatements() {}

    // ---- what the session's open files use of it
    // The session's lock counter: the record locks all its files hold. The session guards it.
    virtual void AddLockCount(int32_t /*delta*/) {}
    // A file released record locks of the table (bucket, key) inside the connection's transaction: the lock
    // engine told the table's client caches at once, before the changes made under those locks were
    // committed, so the session tells them again once the transaction is committed.
    virtual void LocksReleasedInTransaction(int32_t /*bucket*/, const char * /*table*/) {}
    // Whether a file of the session lists a record lock of the table (bucket, key): recno's, or any for 0.
    // The engine holds one owner's locks per session, so a release through one file can take another's.
    virtual bool ListsLocksOf(int32_t /*bucket*/, const char * /*table*/, int64_t /*recno*/) { return false; }
    // A status the session reports to its client later (-54 after the DBMS rolled the transaction back).
    virtual void SetPendingStatus(int16_t /*status*/) {}
    // The DBMS ended the session's transaction by itself (a deadlock victim's rollback): every open file
    // forgets the deletes it queued for the commit and the rows of its page window.
    virtual void TransactionRolledBack() {}
    // The client's build is later than 20180221: status blocks carry record numbers as doubles.
    virtual bool IsRecnoAsDouble() { return true; }
    // The environment's TraceRecord setting: record replies list their fields in the trace.
    virtual bool GetTraceRecord() { return false; }
    // The monitor traces this session: statements record the file they work for.
    virtual bool IsMonitorTraceOn() { return false; }
    // The request code being served.
    virtual int16_t GetCurrentRequest() { return 0; }
    // The options part of the client's environment text ("DBMS/ALIAS/OPTIONS"); empty without one.
    virtual const char *GetConnectOptions() { return ""; }
    // The session writes an audit trail.
    virtual bool HasAuditTrail() { return false; }
    // Writes one audit record under the session's transaction id and origin; 0, or the audit client's
    // non-zero answer.
    virtual int32_t WriteAudit(const char * /*operation*/, const char * /*table*/, int64_t /*recno*/,
                               const char * /*field*/, const char * /*oldValue*/, const char * /*newValue*/) {
        return 0;
    }
};

} // namespace vandrel
