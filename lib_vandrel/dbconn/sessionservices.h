#pragma once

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
    // The session's temporary-table definition of exactly that name, or null; owned by the session.
    virtual tTableDefinition *FindTempTableDef(const char * /*table*/) { return nullptr; }
    // Values the first-login check-up reports.
    virtual double GetMaxOperationTimer() { return 0; }
    virtual bool GetTraceTempTables() { return false; }
    virtual bool GetMemoInQuery() { return false; }
    // True once the session's thread has been told to stop; long loops over the DBMS end early.
    virtual bool IsTerminated() { return false; }
};

} // namespace vandrel
