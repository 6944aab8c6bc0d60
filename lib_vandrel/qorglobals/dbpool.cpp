/*
 * Keeps ready database connections for pairs of alias and database, so that a session can take one
 * instead of connecting. RetrieveConnection() takes from the front of a pool and StoreConnection()
 * puts back at the front, so the longest idle gather at the back, where Sweep() closes them. A
 * background job creates the configured pools, then about once a second starts fillers for pools
 * below their target and sweeps each pool. A pool's lock guards its list and failure state and is
 * not held while connecting or pinging.
 */
#include "lib_vandrel/qorglobals/dbpool.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "lib_base/consolelog.h"
#include "lib_base/os/osthread.h"
#include "lib_base/translate.h"
#include "lib_common/configcache.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/driverregistry.h"
#include "lib_vandrel/lockserver/lockclock.h"
#include "lib_vandrel/qorglobals/initialcheckup.h"
#include "lib_vandrel/qorglobals/namedlock.h"
#include "lib_vandrel/qorglobals/qorglobals.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tDBCommonEnv", text);
}

// A failing database is tried again after this many seconds.
constexpr double kRetrySeconds = 2.0;
// A pool that has never had a connection stops trying after this many failed connects in a row.
constexpr int32_t kGiveUpAttempts = 5;

tString SessionIdOf(tDBConnection &connection) {
    tString id;
    connection.GetDBSessionId(id);
    return id;
}

tString Stripped(const std::string &part) {
    tString text(part.c_str());
    text.Trim();
    text.Upper();
    return text;
}

} // namespace

tDBPoolConn::tDBPoolConn(std::unique_ptr<tDBConnection> c, double at)
    : connection(std::move(c)), storedAt(at) {}

tDBPoolConn::~tDBPoolConn() = default;

// Settings are read here for this database and alias, with defaults of 2 connections kept, 10 at
// most and 60 seconds idle. Without a configuration cache no password is read.
tDBCommonEnv::tDBCommonEnv(const char *alias, const char *database, tLockClock *clock)
    : alias_(alias ? alias : ""), database_(database ? database : ""),
      clock_(clock ? clock : &SystemLockClock()) {
    const char *db = database_.c_str();
    const char *env = alias_.c_str();
    tDBConnection::GetConfigStr(db, env, "user", "", user_);
    if (tConfigCache *config = tDBConnection::GetConfigCache())
        config->GetEnvPassword(db, env, "password", password_);
    minimum_ = tDBConnection::GetConfigInt(db, env, "DBPoolMin", 2);
    maximum_ = tDBConnection::GetConfigInt(db, env, "DBPoolMax", 10);
    timeOut_ = tDBConnection::GetConfigInt(db, env, "DBPoolTimeOut", 60);
    info_ = tDBConnection::GetConfigBool(db, env, "DBPoolInfo", false);
    maker_ = [](const tString &dbms, const tString &a, const tString &user, const tString &password) {
        return CreateDBConnection(dbms, a, user, password, false, false);
    };
}

tDBCommonEnv::~tDBCommonEnv() = default;

int32_t tDBCommonEnv::Count() {
    tWaiting guard(this);
    return static_cast<int32_t>(connections_.size());
}

// Returns null once the pool is empty, and the caller must do without. Each pass removes one
// connection under the lock and tests it outside, so a slow ping does not block other users of the
// pool.
std::unique_ptr<tDBConnection> tDBCommonEnv::RetrieveConnection(tDBSessionServices *session) {
    for (;;) {
        std::unique_ptr<tDBConnection> connection;
        {
            tWaiting guard(this);
            changed_ = true;
            if (connections_.empty())
                return nullptr;
            connection = std::move(connections_.front()->connection);
            connections_.erase(connections_.begin());
        }
        // A connection the database has dropped since it was stored (a restart, an idle time-out) is not
        // handed out.
        if (!connection->IsConnected() || !connection->Ping()) {
            ConsoleLogPrintf(Tr("[DBPOOL] Pool [%s] Dropped dead connection [%s]\n"), alias_.c_str(),
                             SessionIdOf(*connection).c_str());
            connection.reset();
            continue;
        }
        connection->ClearLastError();
        connection->SetDBServer(session);
        if (info_)
            ConsoleLogPrintf("[DBPOOL] Pool [%s] Retrieve connection [%s]\n", alias_.c_str(),
                             SessionIdOf(*connection).c_str());
        return connection;
    }
}

// Takes ownership in every case. A used connection is first cleared of its session's settings, so
// the next session does not inherit them; a new one from FillOnce() skips that. With DBPoolMax 10
// and 10 already stored, the eleventh is closed instead.
void tDBCommonEnv::StoreConnection(std::unique_ptr<tDBConnection> connection, bool used) {
    if (!connection)
        return;
    // Unbound before others can retrieve it, as the session may end while the connection waits in
    // the pool.
    connection->SetDBServer(nullptr);
    if (used) {
        connection->ClearSessionParams();
        connection->SetUp();
        connection->SetVerbose(false);
        connection->ClearLastError();
    }
    std::unique_ptr<tDBConnection> surplus;
    {
        tWaiting guard(this);
        // The database answers after all: a pool that had given up is filled again.
        connected_ = true;
        gaveUp_ = false;
        failures_ = 0;
        if (static_cast<int32_t>(connections_.size()) < maximum_) {
            if (info_)
                ConsoleLogPrintf("[DBPOOL] Pool [%s] Stored Connection [%s]\n", alias_.c_str(),
                                 SessionIdOf(*connection).c_str());
            connections_.insert(connections_.begin(), std::make_unique<tDBPoolConn>(
                                                          std::move(connection), clock_->MonotonicSeconds()));
            changed_ = true;
        } else {
            surplus = std::move(connection);
        }
    }
    // Disconnected outside the pool's lock.
    surplus.reset();
}

bool tDBCommonEnv::FillOnce(tQORGlobals *globals) {
    const char *db = database_.c_str();
    const char *env = alias_.c_str();
    // Held to the end of the function, so connect, check-up and store are one step for users of
    // this lock name. Declared before the connection, it is released only after a failed
    // connection is destroyed. Without globals no lock is taken.
    std::optional<tNamedLockGuard> connectLock;
    if (globals != nullptr)
        connectLock.emplace(globals->NamedLocks(), db, "#CONNECT#");
    std::unique_ptr<tDBConnection> connection = maker_(database_, alias_, user_, password_);
    if (info_)
        ConsoleLogPrintf("[DBPOOL] Pool [%s] Creating new pool connection ...\n", env);
    if (!connection || !connection->Connect()) {
        ConsoleLogPrintf("[DBPOOL] CONNECT ERROR (%s/%s)\n", db, env);
        return false;
    }
    // The same once-per-name check-up as a login's, so that a pool and a login never run it side by side.
    tString report;
    bool ran = false;
    const bool passed = RunInitialCheckUpOnce(*connection, report, ran);
    if (ran)
        ConsoleLogPrintf("%s", report.c_str());
    if (!passed)
        return false;
    StoreConnection(std::move(connection), false);
    return true;
}

// With DBPoolMin 5 and DBPoolMax 3 the target is 3; aiming at 5 would keep Fill() connecting
// without end, as the count never gets there. A negative setting gives 0.
int32_t tDBCommonEnv::Target() const {
    // Every connection beyond DBPoolMax would be deleted as soon as it is stored.
    return std::max(0, std::min(minimum_, maximum_));
}

// A negative lastFailure_ means no failure is waiting out its delay. After a failure at 100.0 s
// the answer is false until 102.0 s. A pool that gave up stays false until StoreConnection()
// clears the flag.
bool tDBCommonEnv::NeedsFill() {
    tWaiting guard(this);
    if (gaveUp_ || static_cast<int32_t>(connections_.size()) >= Target())
        return false;
    return lastFailure_ < 0 || clock_->MonotonicSeconds() - lastFailure_ >= kRetrySeconds;
}

bool tDBCommonEnv::HasGivenUp() {
    tWaiting guard(this);
    return gaveUp_;
}

// Connects until the target, the first failure or the shutdown; true when at least one connection
// was added. It looks at neither the retry delay nor gaveUp_, so callers ask NeedsFill() first.
bool tDBCommonEnv::Fill(tQORGlobals *globals) {
    tThreadList *registry = globals ? globals->GetRegistry() : nullptr;
    bool added = false;
    while (Count() < Target() && !(registry && registry->IsShuttingDown())) {
        {
            tWaiting guard(this);
            changed_ = true;
        }
        const bool ok = FillOnce(globals);
        bool givingUp = false;
        {
            tWaiting guard(this);
            lastFailure_ = ok ? -1 : clock_->MonotonicSeconds();
            failures_ = ok ? 0 : failures_ + 1;
            // A failure ends Fill() and the next try waits two seconds, so the fifth failure in a
            // row comes at least eight seconds after the first. Once a connection has been stored,
            // connected_ keeps the pool trying.
            givingUp = !ok && !connected_ && !gaveUp_ && failures_ >= kGiveUpAttempts;
            gaveUp_ = gaveUp_ || givingUp;
        }
        if (givingUp)
            ConsoleLogPrintf(Tr("[DBPOOL] Pool [%s] never connected (%s/%s): no further attempts after %i "
                                "failures\n"),
                             alias_.c_str(), database_.c_str(), alias_.c_str(),
                             static_cast<int>(kGiveUpAttempts));
        if (!ok)
            break;
        added = true;
        if (Count() < Target())
            os::SleepMs(100);
    }
    return added;
}

bool tDBCommonEnv::Maintain(tQORGlobals *globals) {
    const bool added = NeedsFill() && Fill(globals);
    Sweep();
    WriteSummary();
    return added;
}

int32_t tDBCommonEnv::Sweep() {
    // Outlives the guard below, so the expired connections are destroyed after the lock is
    // released.
    std::vector<std::unique_ptr<tDBPoolConn>> closed;
    {
        tWaiting guard(this);
        const double now = clock_->MonotonicSeconds();
        // The first DBPoolMin entries are not closed for idleness. With minimum 2, time-out 60 and
        // entries idle 1, 5, 61 and 90 seconds, the last two go. Unclamped, a negative minimum
        // would become a huge index and skip the loop.
        for (size_t i = std::max<int32_t>(minimum_, 0); i < connections_.size();) {
            double idle = now - connections_[i]->storedAt;
            if (idle > timeOut_) {
                changed_ = true;
                if (info_)
                    ConsoleLogPrintf("[DBPOOL] Disconnected [%s] due inactive timeout (%.0f s.)\n",
                                     alias_.c_str(), idle);
                closed.push_back(std::move(connections_[i]));
                connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
    }
    return static_cast<int32_t>(closed.size());
}

void tDBCommonEnv::WriteSummary() {
    tWaiting guard(this);
    if (!changed_ || !info_)
        return;
    ConsoleLogPrintf("[DBPOOL] Pool [%s] Instances [%i] Min [%i] Max [%i] TimeOut [%i]\n", alias_.c_str(),
                     static_cast<int>(connections_.size()), minimum_, maximum_, timeOut_);
    changed_ = false;
}

tDBPoolList::tDBPoolList() = default;

tDBPoolList::~tDBPoolList() = default;

// The comparison is exact, case included; names from the POOLS setting are stored in upper case.
// Null counts as an empty name.
tDBCommonEnv *tDBPoolList::Find(const char *alias, const char *database) {
    tWaiting guard(this);
    for (auto &pool : pools_)
        if (std::strcmp(pool->GetAlias().c_str(), alias ? alias : "") == 0 &&
            std::strcmp(pool->GetDatabase().c_str(), database ? database : "") == 0)
            return pool.get();
    return nullptr;
}

tDBCommonEnv *tDBPoolList::Add(std::unique_ptr<tDBCommonEnv> pool) {
    tWaiting guard(this);
    pools_.push_back(std::move(pool));
    return pools_.back().get();
}

// The outer guard joins search and creation into one step; otherwise two threads could both miss
// and add the same pool. Find() and Add() take the lock again, so it must be re-entrant.
tDBCommonEnv *tDBPoolList::Get(const char *alias, const char *database) {
    tWaiting guard(this);
    if (tDBCommonEnv *pool = Find(alias, database))
        return pool;
    return Add(std::make_unique<tDBCommonEnv>(alias, database));
}

std::vector<tDBCommonEnv *> tDBPoolList::Snapshot() {
    tWaiting guard(this);
    std::vector<tDBCommonEnv *> out;
    for (auto &pool : pools_)
        out.push_back(pool.get());
    return out;
}

// Items are parted by commas, each as database/alias, the reverse of the constructor's order.
// Empty parts are dropped, parts after the second ignored, and items with fewer than two skipped:
// "ora/main, db2//test/x,foo" makes ORA/MAIN and DB2/TEST and returns 2.
int32_t tDBPoolList::AddFromSetting(const char *text, tLockClock *clock) {
    int32_t made = 0;
    std::string all = text ? text : "";
    size_t pos = 0;
    while (pos <= all.size()) {
        size_t comma = all.find(',', pos);
        std::string item = all.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        pos = comma == std::string::npos ? all.size() + 1 : comma + 1;
        std::vector<std::string> parts;
        size_t p = 0;
        while (p <= item.size()) {
            size_t slash = item.find('/', p);
            std::string part = item.substr(p, slash == std::string::npos ? std::string::npos : slash - p);
            if (!part.empty())
                parts.push_back(part);
            p = slash == std::string::npos ? item.size() + 1 : slash + 1;
        }
        if (parts.size() < 2)
            continue;
        tString database = Stripped(parts[0]);
        tString alias = Stripped(parts[1]);
        Add(std::make_unique<tDBCommonEnv>(alias.c_str(), database.c_str(), clock));
        ++made;
    }
    return made;
}

tDBCommonEnv *tQORGlobals::GetDBPool(const char *alias, const char *database) {
    return pools_->Get(alias, database);
}

tDBPoolJob::tDBPoolJob(tQORGlobals &globals) : tJobThread(globals.GetRegistry(), true), globals_(globals) {}

tDBPoolJob::~tDBPoolJob() = default;

void tDBPoolJob::Execute() {
    ApplySessionStringLimit();
    tString pools;
    globals_.Config().GetString("GENERAL", "POOLS", "", pools);
    globals_.GetDBPools().AddFromSetting(pools.c_str());
    tThreadList *registry = globals_.GetRegistry();
    auto stopping = [&] { return IsTerminated() || (registry != nullptr && registry->IsShuttingDown()); };
    // Each pool connects on a filler of its own, outside the list's lock, so a database that does not answer
    // holds up neither the logins nor the other pools.
    struct tFiller {
        tDBCommonEnv *pool;
        std::shared_ptr<std::atomic<bool>> done;
        std::thread thread;
    };
    std::vector<tFiller> fillers;
    // Without wait only threads that have set done are joined, so the round is not held up; with
    // wait all are.
    auto reap = [&](bool wait) {
        for (auto it = fillers.begin(); it != fillers.end();) {
            if (wait || it->done->load()) {
                it->thread.join();
                it = fillers.erase(it);
            } else {
                ++it;
            }
        }
    };
    while (!stopping()) {
        reap(false);
        for (tDBCommonEnv *pool : globals_.GetDBPools().Snapshot()) {
            const bool busy =
                std::any_of(fillers.begin(), fillers.end(), [&](const tFiller &f) { return f.pool == pool; });
            // One filler per pool: two at once would both see the same gap and connect too many.
            if (!busy && pool->NeedsFill()) {
                auto done = std::make_shared<std::atomic<bool>>(false);
                std::thread thread([this, pool, done] {
                    ApplySessionStringLimit();
                    pool->Fill(&globals_);
                    done->store(true);
                });
                fillers.push_back({pool, done, std::move(thread)});
            }
            pool->Sweep();
            pool->WriteSummary();
        }
        // Ten waits of 100 ms make a round last about a second, while a stop is noticed after
        // about a tenth of that.
        for (int slice = 0; slice < 10 && !stopping(); ++slice)
            os::SleepMs(100);
    }
    // The fillers use globals_ through this job, and destroying a joinable std::thread ends the
    // program, so all are joined first.
    reap(true);
}

bool StartDBPoolJob(tQORGlobals &globals) {
    // The pools' constructors read their settings through tDBConnection, so the cache must be set
    // before the job starts.
    tDBConnection::SetConfigCache(&globals.Config());
    auto *job = new tDBPoolJob(globals);
    if (job->Start(1))
        return true;
    // Only a job that did not start is deleted here.
    delete job;
    return false;
}

} // namespace vandrel
