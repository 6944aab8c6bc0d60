#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "lib_base/critsec.h"
#include "lib_base/stringz.h"
#include "lib_base/threads.h"

namespace vandrel {

class tDBConnection;
class tDBSessionServices;
class tLockClock;
class tQORGlobals;

// One pooled connection and the time (steady seconds of the pool's clock) it entered the pool. Owns the
// connection; deleting the entry deletes it, which disconnects it.
struct tDBPoolConn {
    tDBPoolConn(std::unique_ptr<tDBConnection> c, double at);
    ~tDBPoolConn();
    std::unique_ptr<tDBConnection> connection;
    double storedAt;
};

// Makes an unconnected connection for a pool (the connection factory unless a test gives another).
using tPoolConnectionMaker = std::function<std::unique_ptr<tDBConnection>(
    const tString &dbms, const tString &alias, const tString &user, const tString &password)>;

// The connection pool of one environment: ready, connected DBMS connections of a DBMS name and an alias that
// sessions with UseDBPool take at login and give back at their end, most recently stored first. Its
// settings (user, password, DBPoolMin, DBPoolMax, DBPoolTimeOut, DBPoolInfo, each read with the environment
// fallback) are read once by the constructor. The pool job fills it and closes connections that stayed idle
// too long (Maintain); sessions retrieve and store on their own threads. The pool's lock (the base) guards
// the entries and is never held across a connect, a ping or a disconnect, so a slow database delays no one
// else. Failures are logged: a connect that fails is retried on a later pass, a dead connection is dropped.
class tDBCommonEnv : public tCriticalSection {
public:
    tDBCommonEnv(const char *alias, const char *database, tLockClock *clock = nullptr);
    ~tDBCommonEnv() override;

    const tString &GetAlias() const { return alias_; }
    const tString &GetDatabase() const { return database_; }
    int32_t GetMinimum() const { return minimum_; }
    int32_t GetMaximum() const { return maximum_; }
    int32_t GetTimeOut() const { return timeOut_; }
    int32_t Count();

    // A connected connection for the session, or null when the pool holds none that still answers. The most
    // recently stored one is tried first; one that fails its ping is deleted.
    std::unique_ptr<tDBConnection> RetrieveConnection(tDBSessionServices *session);
    // Takes the connection: kept (first place) while the pool holds fewer than DBPoolMax, else deleted. A
    // connection a session used (used) gets its environment switches back (SetUp) and its session
    // parameters removed first, so the next session does not inherit them.
    void StoreConnection(std::unique_ptr<tDBConnection> connection, bool used = true);
    // One maintenance pass on the caller's thread: Fill, then the idle sweep and the summary line.
    bool Maintain(tQORGlobals *globals);
    // True while the pool is below min(DBPoolMin, DBPoolMax), its last failed connect is at least two
    // seconds old, and it has not given up: a pool that never had a connection stops after five failed
    // connects in a row (one log line) until a session stores a connection into it.
    bool NeedsFill();
    bool HasGivenUp();
    // Connects towards min(DBPoolMin, DBPoolMax), 100 ms apart, until the pool is there, a connect fails or
    // the shutdown begins. Holds the "#CONNECT#" named lock of the DBMS during each attempt and no other
    // lock. True when a connection was added.
    bool Fill(tQORGlobals *globals);
    // The idle sweep alone: entries behind the first DBPoolMin that stayed longer than DBPoolTimeOut seconds
    // are closed. Returns how many.
    int32_t Sweep();

    // The "[DBPOOL] Pool [...] Instances ..." line, when DBPoolInfo is on and the pool changed.
    void WriteSummary();
    void SetConnectionMaker(tPoolConnectionMaker maker) { maker_ = std::move(maker); }

private:
    bool FillOnce(tQORGlobals *globals);
    int32_t Target() const;

    tString alias_;
    tString database_;
    tString user_;
    tString password_;
    int32_t minimum_;
    int32_t maximum_;
    int32_t timeOut_;
    bool info_;
    bool changed_ = true;
    double lastFailure_ = -1;
    bool connected_ = false; // a connection of this pool's environment has ever been made
    int32_t failures_ = 0;   // failed connects in a row
    bool gaveUp_ = false;    // never connected and stopped trying, until a session brings a connection
    tLockClock *clock_;
    tPoolConnectionMaker maker_;
    std::vector<std::unique_ptr<tDBPoolConn>> connections_; // [0] most recently stored
};

// The pools of the process in creation order, owned by the global state. Its lock (the base) guards the list
// only; pools are never removed before the process ends, so a pointer handed out stays valid.
class tDBPoolList : public tCriticalSection {
public:
    tDBPoolList();
    ~tDBPoolList() override;

    // The first pool of that alias and DBMS name, or null.
    tDBCommonEnv *Find(const char *alias, const char *database);
    tDBCommonEnv *Add(std::unique_ptr<tDBCommonEnv> pool);
    // Find, else a new pool appended.
    tDBCommonEnv *Get(const char *alias, const char *database);
    // The pools as they are now.
    std::vector<tDBCommonEnv *> Snapshot();
    // Appends a pool per item of a GENERAL/POOLS text: "DATABASE/ALIAS" items separated by ",", each part
    // trimmed and upper-cased; an item with fewer than two parts makes none. Returns how many were made.
    int32_t AddFromSetting(const char *text, tLockClock *clock = nullptr);

private:
    std::vector<std::unique_ptr<tDBCommonEnv>> pools_;
};

// The pool job: creates the pools of GENERAL/POOLS, then once a second runs Maintain on every pool until the
// shutdown. Self-deleting, in the thread registry (type 22).
class tDBPoolJob : public tJobThread {
public:
    explicit tDBPoolJob(tQORGlobals &globals);
    ~tDBPoolJob() override;
    int32_t GetThreadType() override { return 22; }
    const char *GetClassName() override { return "tDBPoolJob"; }
    void Execute() override;

private:
    tQORGlobals &globals_;
};

// The start routine's hook: creates and starts the pool job; false (the job deleted) when it does not start.
bool StartDBPoolJob(tQORGlobals &globals);

} // namespace vandrel
