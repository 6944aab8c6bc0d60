// The login of a data session: from the environment text of the hello to a connected DBMS connection, with
// the first-login check-up of each environment.

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "lib_base/assertexp.h"
#include "lib_base/consolelog.h"
#include "lib_base/os/osthread.h"
#include "lib_base/translate.h"
#include "lib_common/configcache.h"
#include "lib_common/errorlog.h"
#include "lib_common/format.h"
#include "lib_common/statuscodes.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbserver/connectionjob.h"
#include "lib_vandrel/dbserver/connfactory.h"
#include "lib_vandrel/dbserver/dbserver.h"
#include "lib_vandrel/qorglobals/auditlink.h"
#include "lib_vandrel/qorglobals/dbpool.h"
#include "lib_vandrel/qorglobals/namedlock.h"
#include "lib_vandrel/qorglobals/qorglobals.h"

namespace vandrel {

namespace {

constexpr const char *kSource = "tDBServer::ConnectToDB";

const char *Tr(const char *text) {
    return Translate("tDBServer", text);
}

// Takes the named lock of name/tag when there is a registry of them and when asked.
class tOptionalNamedLock {
public:
    // When take is false or there are no globals, guard_ stays empty and nothing is locked.
    // Otherwise the named lock is held until this object goes out of scope, so the caller's block
    // decides how long.
    tOptionalNamedLock(bool take, const char *name, const char *tag) {
        if (take)
            if (tQORGlobals *globals = QORGlobals())
                guard_.emplace(globals->NamedLocks(), name, tag);
    }

private:
    std::optional<tNamedLockGuard> guard_;
};

// Environments whose login took General/user, each reported once per run.
bool FirstFallbackOf(const std::string &environment) {
    // Both statics live as long as the process. The mutex covers them because logins can run on
    // several threads, and insert reports true only for a name not yet in the set.
    static std::mutex lock;
    static std::set<std::string> seen;
    std::lock_guard<std::mutex> guard(lock);
    return seen.insert(environment).second;
}

} // namespace

// Runs the login in a fixed order: parse, refusals, configuration, pool or new connection,
// connect, check-up, audit link, reply. Each way out leaves a complete reply in buffer_ whose code
// equals the returned status, 0 meaning success. On entry environment_ must still hold the raw
// environment text, as it is replaced by the bare alias on the way.
int16_t tDBServer::ConnectToDB(bool withAudit) {
    if (connection_)
        DoAssert("login", __LINE__, "ConnectToDB called twice");
    // Clears the buffer before writing, so nothing of the request or a half-written reply precedes
    // the code. It hands the status back so that a refusal can be a single return statement.
    auto reply = [this](int16_t status, const char *text) {
        buffer_->Reset();
        buffer_->SetRetCode(status);
        buffer_->PutPChar(Tr(text));
        return status;
    };

    tEnvironmentText env = tEnvironmentText::Parse(environment_);
    if (!env.Valid)
        return reply(NO_DB_CONNECTION, "Invalid or Missing Connection data");
    dbmsName_ = env.DBMS;
    options_ = env.Options;
    environment_ = env.Alias;
    // Both pointers look into the member strings, so dbmsName_ and environment_ must not be
    // changed for the rest of this method.
    const char *dbms = dbmsName_.c_str();
    const char *alias = environment_.c_str();

    if (std::strcmp(dbms, "MSADO") == 0) {
        tString text;
        text.sprintf(Tr("*** MSADO CONNECTION (%s) NOT SUPPORTED ***\n"), alias);
        text += Tr("*** CONFIGURE MSSQL CONNECTION VIA ODBC ***");
        LogError(text.c_str(), false, 0, 1);
        return reply(NO_DB_CONNECTION, "MSSQL ADO Conenction NOT SUPPORTED");
    }
    // Tested ahead of the pool and the connect, so a disabled environment is refused even when a
    // pooled connection to it exists.
    if (tDBConnection::GetConfigBool(dbms, alias, "Disable", false)) {
        ConsoleLogPrintf("[WARN] %s\n", Tr("Maintenance database"));
        return reply(NO_CONN_ALLOWED, "Database connection disabled for maintenance");
    }

    // The DBMS user belongs to the environment; the administrative General/user is only a fallback, and a
    // logged one.
    tConfigCache *config = tDBConnection::GetConfigCache();
    tString section(dbms);
    section += "/";
    section += alias;
    if (config != nullptr) {
        // The user is looked up from the narrowest section to the widest, stopping at the first
        // non-empty value. For DBMS "MSSQL" and alias "Sales" the order is [MSSQL/Sales], [MSSQL],
        // [General].
        config->GetString(section.c_str(), "user", "", user_);
        if (user_.IsEmpty())
            config->GetString(dbms, "user", "", user_);
        if (user_.IsEmpty()) {
            config->GetString("General", "user", "", user_);
            // FirstFallbackOf marks the environment as reported, so it has to stay behind the test
            // for a user. The other way round, a login that found no user would use up the one
            // warning.
            if (!user_.IsEmpty() && FirstFallbackOf(section.c_str())) {
                tString text;
                text.sprintf(
                    Tr("[WARN] Environment %s has no DBMS user of its own: its logins use General/user. "
                       "Set user and password in the section [%s].\n"),
                    section.c_str(), section.c_str());
                ConsoleLogPrintf("%s", text.c_str());
            }
        }
        // Only an undecodable password ends the login here. With any other result it goes on, and
        // the DBMS decides at the connect.
        if (config->GetEnvPassword(dbms, alias, "password", password_) == tSecretRead::Undecodable)
            return reply(NO_DB_CONNECTION,
                         "Unable to establish Database connection. Check VANDREL LOG for details.");
    }

    settings_.LogAction = tDBConnection::GetConfigBool(dbms, alias, "LogAction", false);
    trace_.UseTraceLog = tDBConnection::GetConfigBool(dbms, alias, "UseTraceLog", false);
    trace_.TraceLogPerThread = tDBConnection::GetConfigBool(dbms, alias, "TraceLogPerThread", true);
    settings_.UseVerboseLog = tDBConnection::GetConfigBool(dbms, alias, "UseVerboseLog", false);
    settings_.MaxTransactionTimer = tDBConnection::GetConfigInt(dbms, alias, "MaxTransactionTimer", 0);
    // A missing or blank entry keeps the value trace_ already has. Text that does not start with a
    // number becomes 0, since atof reports no error.
    tString timer;
    if (tDBConnection::GetConfigStr(dbms, alias, "MaxOperationTimer", "", timer) && !timer.Trim().IsEmpty())
        trace_.MaxOperationTimer = std::atof(timer.c_str());
    settings_.UseDBPool = tDBConnection::GetConfigBool(dbms, alias, "UseDBPool", false);
    settings_.TraceRecord = tDBConnection::GetConfigBool(dbms, alias, "TraceRecord", false);
    settings_.MemoInQuery = tDBConnection::GetConfigBool(dbms, alias, "MemoInQuery", false);
    settings_.TraceTempTables = tDBConnection::GetConfigBool(dbms, alias, "TraceTempTables", false);
    settings_.SharedTempKeepAlive = tDBConnection::GetConfigInt(dbms, alias, "SharedTempKeepAlive", 300);

    tQORGlobals *globals = QORGlobals();
    std::unique_ptr<tDBConnection> connection;
    // A connection made for options of the client's (read-only among them) is not shared through the pool.
    // A pool is made for an environment with a section of its own in the ini file, or once a login to it
    // has connected: an alias that a client names before any DBMS login makes none.
    const bool pooled = settings_.UseDBPool && options_.IsEmpty() && globals != nullptr;
    tDBCommonEnv *pool = nullptr;
    if (pooled) {
        pool = globals->GetDBPools().Find(alias, dbms);
        if (pool == nullptr && config != nullptr && config->HasSection(section.c_str()))
            pool = globals->GetDBPool(alias, dbms);
        // The pool may hand back no connection, in which case the factory below makes one just as
        // for an environment without a pool.
        if (pool != nullptr)
            connection = pool->RetrieveConnection(this);
    }
    if (!connection)
        connection =
            CreateDBConnection(dbmsName_, environment_, user_, password_, !options_.IsEmpty(), env.ReadOnly);
    // A null result from the factory means it has no connection type for this DBMS. No connection
    // object has been given to the session yet, so there is nothing to undo.
    if (!connection) {
        tString text;
        text.sprintf(Tr("*** UNSUPPORTED CONNECTION TO [%s/%s] ***\n"), dbms, alias);
        LogError(text.c_str(), false, 0, 1);
        return reply(NO_DB_CONNECTION,
                     "Failed to obtain database connection. Check VANDREL LOG for details.");
    }
    connection->SetVerbose(settings_.UseVerboseLog);
    connection->SetDBServer(this);
    // Taken before the move, because SetConnection takes over ownership and leaves the local
    // pointer empty. db is valid only while the session keeps the connection.
    tDBConnection *db = connection.get();
    SetConnection(std::move(connection));

    int16_t status = 0;
    // A connection from the pool can arrive already connected. It then skips the delay, the name
    // check, the connect and the check-up, and goes straight to the audit step.
    if (!db->IsConnected()) {
        // A DBCONNDELAY of 5 gives five waits of one second. Termination is tested before each
        // wait, so a session that is being ended stops waiting after about a second at most.
        for (int n = tDBConnection::GetConfigInt(dbms, alias, "DBCONNDELAY", 0); n > 0 && !IsTerminated();
             --n) {
            tString text;
            text.sprintf(Tr("DELAY TEST ... (%d)\n"), n);
            ConsoleLogTagged(kSource, text.c_str());
            os::SleepMs(1000);
        }
        bool serialize = tDBConnection::GetConfigBool(dbms, alias, "DBConnSerialize", false);
        tString message;
        // A result of 2 means the name is already taken by another database. This has to be known
        // before Connect, and message then holds the detail that is stored as the last error.
        if (globals != nullptr && globals->CheckConnectionName(alias, dbms, message) == 2) {
            db->SetError(COMMAND_FAILED, kSource, message.c_str(), true);
            return reply(NO_DB_CONNECTION,
                         "DSN entry already in use for another DATABASE. Check VANDREL LOG for details.");
        }
        {
            // The lock is named after the DBMS and not the alias, so logins to different
            // environments of one DBMS share it. The inner block releases it right after the
            // connect, before the check-up and the audit link.
            tOptionalNamedLock connectLock(serialize, dbms, "#CONNECT#");
            status = db->Connect() ? 0 : NO_DB_CONNECTION;
        }
        // A link lost during the connect's set-up statements leaves the connection connected in name only:
        // the login fails with the DBMS's text of it, before a reply of 0 the session could not keep.
        if (status == 0 && db->IsConnectionLost()) {
            // Written out instead of using reply, which would pass the DBMS's own text through the
            // translation. The text is put into the buffer before Disconnect.
            buffer_->Reset();
            buffer_->SetRetCode(NO_DB_CONNECTION);
            buffer_->PutPChar(db->GetLossText().c_str());
            db->Disconnect();
            return NO_DB_CONNECTION;
        }
        if (status == 0 && db->IsConnected()) {
            tString report;
            bool ran = false;
            // A failed check-up disconnects again and falls through to the common refusal below.
            // The report is printed whenever the check-up ran in this login, passed or not.
            if (!RunInitialCheckUpOnce(*db, report, ran)) {
                db->Disconnect();
                status = NO_DB_CONNECTION;
            }
            if (ran) {
                report.Insert(0, "\n");
                ConsoleLogTagged(kSource, report.c_str());
            }
        }
        if (status != 0 || !db->IsConnected())
            return reply(NO_DB_CONNECTION,
                         "Unable to establish Database connection. Check VANDREL LOG for details.");
        // Reached only after a successful connect, for an environment that had no pool until now.
        // This login keeps the connection it made; the pool is there for later ones.
        if (pooled && pool == nullptr)
            globals->GetDBPool(alias, dbms);
    }
    if (withAudit && auditClient_ != nullptr) {
        tString server;
        if (tConfigCache *settings = tDBConnection::GetConfigCache())
            settings->GetString("General", "AuditServer", "", server);
        // The audit user has the form user\computer, for example clerk\PC7. Without properties_
        // the part before the backslash stays empty.
        auditUser_.Clear();
        if (properties_ != nullptr)
            properties_->AppendUserName(auditUser_);
        auditUser_ += "\\";
        auditUser_ += clientComputer_;
        // An empty AuditServer counts as a failed link, so a login that asks for the audit never
        // succeeds without it. The DBMS connection is taken from the session and destroyed, and db
        // must not be used after that.
        if (server.IsEmpty() || auditClient_->Connect(server.c_str(), auditUser_.c_str()) != 0) {
            TakeConnection().reset();
            return reply(NO_AUDIT_CONNECTION, "Audit Trail connection error. Check VANDREL LOG for details.");
        }
    }
    buffer_->Reset();
    buffer_->SetRetCode(0);
    buffer_->PutString(GetOSName());
    // Left to the very end, so that only a login that passed every step, the audit link included,
    // takes part.
    if (lockEngine_ != nullptr)
        ElectSharedCleanup(*db, *lockEngine_);
    return 0;
}

} // namespace vandrel
