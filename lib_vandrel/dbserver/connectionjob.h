#pragma once

#include <cstdint>
#include <memory>

#include "lib_base/stringz.h"
#include "lib_base/threads.h"

namespace vandrel {

class tDBConnection;
class tRecordLockEngine;

// A one-shot background job on a connection of its own: made through the connection factory for the same
// DBMS, alias, user and password as the session that starts it (not read-only), connected when the job runs,
// disconnected and deleted with the job. The job runs once and deletes itself (thread registry of the global
// state, type 22). A connect failure is logged by the job (OnConnectFailed) and nothing else runs.
class tDBConnectionJob : public tJobThread {
public:
    tDBConnectionJob(const tString &dbms, const tString &alias, const tString &user, const tString &password);
    ~tDBConnectionJob() override;
    int32_t GetThreadType() override { return 22; }
    void Execute() override;

    const tString &GetDBMSName() const { return dbms_; }
    const tString &GetAlias() const { return alias_; }

    // Starts the job, waiting until its body runs; a job that cannot start is deleted. False then.
    static bool StartJob(tDBConnectionJob *job);

protected:
    // Connects the job's connection; true when it is connected.
    virtual bool Open(tDBConnection &connection);
    // The work, on the connected connection.
    virtual void Run(tDBConnection &connection) = 0;
    virtual void OnConnectFailed() = 0;
    // After Run or OnConnectFailed, whatever happened.
    virtual void Finish() {}

private:
    tString dbms_;
    tString alias_;
    std::unique_ptr<tDBConnection> connection_;
};

// Drops the shared temporary tables ("SH__" names) of one environment that no session uses any more, with
// their sequences and insert triggers. A table is kept while its cached definition was used within its
// keep-alive, and while any session of any instance has it open: the drop runs only under the table's named
// lock and while the job holds an exclusive open registration of the table in the lock engine, given back
// after. Started at most once per interval per alias by the login's election (lock command 13).
class tSharedCleanupJob : public tDBConnectionJob {
public:
    // lockEngine: the engine the sessions register their opens with (the global state's when null).
    tSharedCleanupJob(const tDBConnection &session, tRecordLockEngine *lockEngine = nullptr);
    const char *GetClassName() override { return "tSharedCleanupJob"; }

protected:
    void Run(tDBConnection &connection) override;
    void OnConnectFailed() override;

private:
    tRecordLockEngine *lockEngine_;
};

// The Oracle environments' orphan clean-up: runs the connection's CleanOrphanTables and reports the end of
// the cleanup (lock command 12) to the lock engine that gave the turn, also when the connect failed or the
// work threw, so the environment's next turn comes after the interval. One line goes to the error log at the
// end: the count, or the failed connect, with the failed end of the cleanup behind it.
//
// A SLAVE session's engine is its own and ends with it, while the job may still run: the job then sends its
// end through an engine of its own on the same link.
class tOracleCleanupJob : public tDBConnectionJob {
public:
    tOracleCleanupJob(const tString &dbms, const tString &alias, const tString &user, const tString &password,
                      tRecordLockEngine &lockEngine);
    ~tOracleCleanupJob() override;
    const char *GetClassName() override { return "tOracleCleanUp"; }

protected:
    // What the connect throws is logged and ends in a failed connect, so that the end still goes out.
    bool Open(tDBConnection &connection) override;
    void Run(tDBConnection &connection) override;
    void OnConnectFailed() override;
    void Finish() override;

private:
    std::unique_ptr<tRecordLockEngine> ownEngine_;
    tRecordLockEngine &lockEngine_;
    // "[INFO][ORACLE] n Orphan temporary tables cleaned.", written after the end of the cleanup is sent.
    tString message_;
};

// The election of the shared temporary-table cleanup at login: with CheckSharedTempInterval above 0 sends
// lock command 13 ("ALIAS,seconds") and on "OK" starts a tSharedCleanupJob for the session's connection. True
// when a job was started.
bool ElectSharedCleanup(tDBConnection &session, tRecordLockEngine &lockEngine);

// One Oracle cleanup round: under the virtual lock "#ORACLEAN_" + alias (none started when another holds
// it), command 10 with the alias and the interval; on a reply that begins with "1", command 11 and, when it
// succeeded, the cleanup job, which sends command 12 at its end. True when a job was started.
bool StartOracleCleanupRound(const tDBConnection &session, int32_t intervalSeconds,
                             tRecordLockEngine &lockEngine);

} // namespace vandrel
