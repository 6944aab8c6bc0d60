#include "lib_vandrel/dbserver/connectionjob.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "lib_base/assertexp.h"
#include "lib_base/consolelog.h"
#include "lib_base/os/osthread.h"
#include "lib_base/translate.h"
#include "lib_common/errorlog.h"
#include "lib_common/tablekeyhash.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/sqlident.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/dbserver/connfactory.h"
#include "lib_vandrel/dbserver/ddltransaction.h"
#include "lib_vandrel/lockserver/lockclock.h"
#include "lib_vandrel/lockserver/lockengine.h"
#include "lib_vandrel/dbserver/tablelock.h"
#include "lib_vandrel/lockcli/recordlockclient.h"
#include "lib_vandrel/qorglobals/namedlock.h"
#include "lib_vandrel/qorglobals/qorglobals.h"
#include "lib_vandrel/qorglobals/serverparts.h"

namespace vandrel {

namespace {

constexpr const char *kCleanupSource = "tSharedCleanupJob::Execute()";
constexpr int16_t kSharedTempTurn = 13;
constexpr int16_t kOracleCleanTurn = 10;
constexpr int16_t kOracleCleanBegin = 11;
constexpr int16_t kOracleCleanEnd = 12;

const char *Tr(const char *text) {
    return Translate("tSharedCleanupJob", text);
}

tThreadList *Registry() {
    tQORGlobals *globals = QORGlobals();
    return globals ? globals->GetRegistry() : nullptr;
}

} // namespace

tDBConnectionJob::tDBConnectionJob(const tString &dbms, const tString &alias, const tString &user,
                                   const tString &password)
    : tJobThread(Registry(), true), dbms_(dbms), alias_(alias),
      connection_(CreateDBConnection(dbms, alias, user, password, false, false)) {}

tDBConnectionJob::~tDBConnectionJob() {
    if (connection_ && connection_->IsConnected())
        connection_->Disconnect();
}

void tDBConnectionJob::Execute() {
    ApplySessionStringLimit();
    if (connection_ && Open(*connection_))
        Run(*connection_);
    else
        OnConnectFailed();
    Finish();
}

bool tDBConnectionJob::Open(tDBConnection &connection) {
    return connection.Connect();
}

bool tDBConnectionJob::StartJob(tDBConnectionJob *job) {
    if (job->Start(1))
        return true;
    delete job;
    return false;
}

tSharedCleanupJob::tSharedCleanupJob(const tDBConnection &session, tRecordLockEngine *lockEngine)
    : tDBConnectionJob(session.GetDBMSName(), session.GetAlias(), session.GetUser(), session.GetPassword()),
      lockEngine_(lockEngine) {}

void tSharedCleanupJob::OnConnectFailed() {
    LogError(Tr("[ERROR] Failed to execute shared temporary tables cleanup.\n"), false, 0, 1);
}

void tSharedCleanupJob::Run(tDBConnection &connection) {
    tStringList names;
    {
        tString sql;
        connection.GetTableListSQL(sql);
        tAutoStatement statement(sql.IsEmpty() ? nullptr : connection.CreateStatement());
        if (statement.Get() && statement->ExecDirect(sql.c_str(), kCleanupSource, true, false)) {
            while (statement->Fetch()) {
                tString name = statement->FieldAsString(0);
                name.Trim();
                name.Upper();
                if (IsTempTableName(name.c_str()))
                    names.Add(name.c_str());
            }
        }
    }
    tQORGlobals *globals = QORGlobals();
    // The engine every instance registers its opens with: a SLAVE's is its master's.
    tRecordLockEngine *engine = lockEngine_;
    std::unique_ptr<tRecordLockEngine> remote;
    if (engine == nullptr && globals != nullptr) {
        if (globals->GetServerMode() == SERVER_SLAVE && globals->GetLockClientLink() != nullptr) {
            remote = globals->GetLockClientLink()->CreateRemoteEngine(false);
            engine = remote.get();
        } else {
            engine = globals->GetLockEngine();
        }
    }
    const char *alias = GetAlias().c_str();
    const uint32_t owner = static_cast<uint32_t>(GetThreadId());
    for (int32_t i = 0; i < names.Count() && !IsTerminated(); ++i) {
        const char *table = names.Get(i);
        // A name from the catalogue still reaches DDL only when it is a plain name.
        if (!IsSafeSQLName(table, false))
            continue;
        tTableLock tableLock(globals, alias, table);
        if (tTableDefPtr definition = connection.FindCacheTableDef(table, alias)) {
            if (definition->GetKeepAlive() > 0 && definition->GetTimerElapsed() < definition->GetKeepAlive())
                continue;
        }
        // Only a table nobody has open anywhere goes; the exclusive registration keeps new opens out
        // until the drop is done.
        tString fullName(alias);
        fullName += "|";
        fullName += table;
        fullName.Upper();
        const int32_t bucket = TableKeyHash(fullName.c_str());
        if (engine == nullptr || !engine->SetOpen(owner, bucket, fullName.c_str(), 1, 0))
            continue;
        bool dropped = connection.DropTable(table, kCleanupSource);
        tString text;
        text.sprintf("[INFO] [%s/%s] Cleanup Shared Temporary Table %s %s\n", GetDBMSName().c_str(), alias,
                     table, dropped ? "OK" : "***FAILED***");
        ConsoleLogPrintf("%s", text.c_str());
        if (dropped) {
            connection.DropSequence(table, kCleanupSource);
            connection.DropInsertTrigger(table, kCleanupSource);
            connection.RemoveCacheTableDef(table, alias);
        }
        engine->SetClose(owner, bucket, fullName.c_str(), 0);
    }
}

namespace {

// The engine a job that may outlive its session keeps: a remote engine of its own on the session's link, or
// none when the session's engine is the process's own.
std::unique_ptr<tRecordLockEngine> EngineOfItsOwn(tRecordLockEngine &sessionEngine) {
    if (auto *remote = dynamic_cast<tRecordLockClient *>(&sessionEngine))
        return remote->NewOnTheSameLink();
    return nullptr;
}

} // namespace

tOracleCleanupJob::tOracleCleanupJob(const tString &dbms, const tString &alias, const tString &user,
                                     const tString &password, tRecordLockEngine &lockEngine)
    : tDBConnectionJob(dbms, alias, user, password), ownEngine_(EngineOfItsOwn(lockEngine)),
      lockEngine_(ownEngine_ ? *ownEngine_ : lockEngine) {}

tOracleCleanupJob::~tOracleCleanupJob() = default;

namespace {

// Runs a step of the Oracle clean-up job: an assertion or any other exception is logged as the job's own
// lines and answered false, so that the end of the cleanup still goes out.
template <class tWork> bool Guarded(tWork &&work) {
    try {
        work();
        return true;
    } catch (tAssertException *e) {
        const char *text = e->GetExtraText() ? e->GetExtraText() : Translate("tOracleCleanUp", "assert failed");
        ConsoleLogPrintf(
            Translate("tOracleCleanUp", "[tOracleCleanUp][tAssertException] %s in file %s at line %u\n"), text,
            e->GetSourceFile() ? e->GetSourceFile() : "", static_cast<unsigned>(e->GetLine()));
        delete e;
    } catch (...) {
        ConsoleLogPrintf(
            "%s", Translate("tOracleCleanUp", "*** [tOracleCleanUp] UNEXPECTED EXCEPTION FOUND ***\n"));
    }
    return false;
}

} // namespace

bool tOracleCleanupJob::Open(tDBConnection &connection) {
    // The connect runs the session's set-up and its checks: what it throws ends in a failed connect.
    bool connected = false;
    Guarded([&] { connected = connection.Connect(); });
    return connected;
}

void tOracleCleanupJob::Run(tDBConnection &connection) {
    // An assertion or any other exception inside the work is logged and the end of the cleanup still goes
    // out (Finish), so that the environment does not stay "CLEANING" for ever.
    const bool done = Guarded([&] {
        const tConnectionSettings &s = connection.GetSettings();
        const int32_t count = s.ReadOnly || s.DataReadOnly ? 0 : connection.CleanOrphanTables();
        message_.sprintf(Translate("tOracleCleanUp", "[INFO][ORACLE] %d Orphan temporary tables cleaned.\n"),
                         static_cast<int>(count));
    });
    if (!done)
        message_.Clear();
}

void tOracleCleanupJob::OnConnectFailed() {
    message_ =
        Translate("tOracleCleanUp", "[ERROR][ORACLE] Failed to execute orphan temporary tables cleanup.\n");
}

void tOracleCleanupJob::Finish() {
    tString reply;
    // A failed end is logged whatever came before it: after a failed connect or an exception too.
    if (lockEngine_.LockCommand(kOracleCleanEnd, GetAlias().c_str(), reply) != 0)
        message_ +=
            Translate("tOracleCleanUp", "[ERROR][ORACLE] Error stopping orphan temporary tables cleanup.\n");
    if (!message_.IsEmpty())
        LogError(message_.c_str(), false, 0, 1);
}

bool ElectSharedCleanup(tDBConnection &session, tRecordLockEngine &lockEngine) {
    tString interval;
    tDBConnection::GetConfigStr(session.GetDBMSName(), session.GetAlias(), "CheckSharedTempInterval", "28800",
                                interval);
    interval.Trim();
    if (std::atoi(interval.c_str()) <= 0)
        return false;
    tString key(session.GetAlias());
    key += ",";
    key += interval;
    tString reply;
    if (lockEngine.LockCommand(kSharedTempTurn, key.c_str(), reply) != 0 ||
        std::strcmp(reply.c_str(), "OK") != 0)
        return false;
    // The session's own engine may end before the job: the job finds the shared one itself.
    return tDBConnectionJob::StartJob(new tSharedCleanupJob(session));
}

bool StartOracleCleanupRound(const tDBConnection &session, int32_t intervalSeconds,
                             tRecordLockEngine &lockEngine) {
    if (intervalSeconds <= 0)
        return false;
    // The turn and its mark (commands 10 and 11) are taken under the environment's virtual lock: two servers
    // of a group asking at once would otherwise both be given a due turn before either marked it.
    tString lockName, holder(session.GetAlias());
    lockEngine.GetOracleCleanLockName(lockName, session.GetAlias());
    const uint32_t owner = static_cast<uint32_t>(os::GetThreadId());
    if (!lockEngine.VLock(owner, lockName.c_str(), 0, "", holder))
        return false;
    tString key(session.GetAlias());
    key += ",";
    key += std::to_string(intervalSeconds).c_str();
    tString reply, ignored;
    bool due;
    {
        // Released however the commands end, an exception of theirs included.
        tAutoVUnlock unlock(&lockEngine, owner, lockName.c_str(), "");
        due = lockEngine.LockCommand(kOracleCleanTurn, key.c_str(), reply) == 0 && reply.c_str()[0] == '1' &&
              lockEngine.LockCommand(kOracleCleanBegin, session.GetAlias(), ignored) == 0;
    }
    if (!due)
        return false;
    if (tDBConnectionJob::StartJob(new tOracleCleanupJob(
            session.GetDBMSName(), session.GetAlias(), session.GetUser(), session.GetPassword(), lockEngine)))
        return true;
    // Without the job nobody would end the cleanup, and the environment would never get its turn again.
    lockEngine.LockCommand(kOracleCleanEnd, session.GetAlias(), ignored);
    return false;
}

} // namespace vandrel
