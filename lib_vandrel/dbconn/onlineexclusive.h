#pragma once

// The wait of an online restructuring for the exclusive open of its table, shared by the drivers that
// restructure online: the session's stop and the environment's AlterOnlineTimeout (seconds, 0 for none) end
// it, and an open once granted is released when the object goes.

#include <cstdint>

namespace vandrel {

class tDBConnection;
class tDBSessionServices;
class tRecordLockEngine;
class tTableDefinition;

class tOnlineExclusive {
public:
    tOnlineExclusive(tDBConnection &connection, const tTableDefinition &definition);
    ~tOnlineExclusive();
    tOnlineExclusive(const tOnlineExclusive &) = delete;
    tOnlineExclusive &operator=(const tOnlineExclusive &) = delete;

    // Seconds on a clock that does not wrap at midnight.
    static double Now();
    // When AlterOnlineTimeout runs out, on that clock; 0 without one.
    double Deadline() const { return m_deadline; }
    // The session was told to stop, or the time-out passed.
    bool Stopped() const;
    // Starts the time-out again from now: the drivers call it where their wait begins, after the copy, so
    // that a copy longer than the time-out is not counted against the wait.
    void StartWait();
    bool Granted() const { return m_granted; }
    // Asks the session's lock engine for the exclusive open (granted at once without an engine: nobody opens
    // tables through this server then). Refused, it waits a second, cut short by a stop. False, with -19
    // reported from `where`, when the wait was stopped; else true, Granted() telling whether to go on.
    bool TryOpen(const char *where);
    // When stopped, reports -19 from `where` (over whatever a step cut short by the stop reported) and
    // answers true.
    bool ReportStop(const char *where);

private:
    tDBConnection &m_connection;
    const tTableDefinition &m_definition;
    tDBSessionServices *m_session;
    tRecordLockEngine *m_engine;
    uint32_t m_owner;
    double m_deadline = 0;
    int32_t m_timeout = 0;
    bool m_granted = false;
};

} // namespace vandrel
