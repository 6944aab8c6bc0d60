// Query files, prepared statements and the pool of child connections of the MSSQL connection.

#include <algorithm>
#include <cstring>
#include <memory>

#include "lib_base/dates.h"
#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/resultdef.h"
#include "lib_vandrel/drivers/mssql/mssqlconnection.h"
#include "lib_vandrel/drivers/mssql/mssqlisamfile.h"
#include "lib_vandrel/isam/queryfile.h"

namespace vandrel {

namespace {

// Opens query files on child connections and keeps those children for reuse. GetQueryFile strips a
// plan prefix, gets a connection from ObtainQueryConnection, runs the text there and moves the
// statement into a tQueryFile; a failed query goes through GiveBackQueryConnection instead. With
// m_mars, queries without a plan prefix share the child at pool index 0, or run on this connection
// in some transactions. Without it a child leaves m_pool while its query is open, and
// ReleasePoolConnection puts it back. Children whose link is gone wait in m_retired while
// something still reads on them.
constexpr const char *kQuery = "tMSSQLConnection::GetQueryFile";

const char *Tr(const char *text) {
    return Translate("tMSSQLConnection", text);
}

struct tPlanMode {
    const char *prefix;
    const char *statement;
    bool skipFirst;
};

// The position gives the mode number: #PLAN3# is entry 2 and becomes mode 3. GetQueryFile compares
// and cuts off exactly 7 characters and loops over exactly 5 entries, so both must match this
// table.
constexpr tPlanMode kPlanModes[] = {
    {"#PLAN1#", "SET SHOWPLAN_TEXT ON", true},  {"#PLAN2#", "SET SHOWPLAN_ALL ON", false},
    {"#PLAN3#", "SET SHOWPLAN_XML ON", false},  {"#PLAN4#", "SET STATISTICS PROFILE ON", true},
    {"#PLAN5#", "SET STATISTICS XML ON", true},
};

} // namespace

tISAMFile *tMSSQLConnection::CreateISAMFile(tCommBuffer *request, tTableDefinition *definition,
                                            int32_t mode) {
    if (definition == nullptr)
        return nullptr;
    return new tMSSQLISAMFile(this, CopyTableDef(*definition), request, static_cast<uint32_t>(mode));
}

tMSSQLConnection *tMSSQLConnection::MakeChild(bool linked) {
    auto child = std::make_unique<tMSSQLConnection>(this, m_pool);
    child->SetUp();
    if (linked)
        child->SetDBServer(GetDBServer());
    if (!child->Connect()) {
        // The child's connect failure is what the client must see.
        CopyLastError(*child);
        return nullptr;
    }
    return child.release();
}

// The two flags tell GiveBackQueryConnection how to undo the choice: dedicated marks a plan child
// made under m_mars, fromPool one taken out of m_pool. Both stay false for the shared child, for
// this connection and for a child newly made without m_mars.
tMSSQLConnection *tMSSQLConnection::ObtainQueryConnection(int planMode, bool &dedicated, bool &fromPool) {
    dedicated = false;
    fromPool = false;
    tMSSQLConnection *conn = nullptr;
    if (m_mars) {
        // A read of an open query file may have found the shared child's link gone.
        if (m_pool->Count() > 0 && static_cast<tMSSQLConnection *>(m_pool->Get(0))->HasCriticalError())
            RetireChild(static_cast<tMSSQLConnection *>(m_pool->Get(0)));
        // A SHOWPLAN or STATISTICS option stays on for the whole server session, so a plan query
        // needs its own child; on the shared one, later queries would be affected too.
        if (planMode != 0 || m_pool->Count() == 0) {
            tMSSQLConnection *child = MakeChild(false);
            if (child == nullptr)
                return nullptr;
            if (planMode != 0) {
                child->SetDBServer(GetDBServer());
                dedicated = true;
                conn = child;
            } else {
                m_pool->Add(child);
            }
        }
        if (conn == nullptr) {
            // A child would wait on the locks this session's own transaction holds.
            const int32_t level = GetSettings().IsolationLevel;
            if (IsInTransaction() && level >= 2 && level <= 4) {
                conn = this;
            } else {
                conn = static_cast<tMSSQLConnection *>(m_pool->Get(0));
                conn->SetDBServer(GetDBServer());
            }
        }
    } else if (m_pool->Count() > 0) {
        conn = static_cast<tMSSQLConnection *>(m_pool->Get(0));
        m_pool->Delete(0);
        conn->SetDBServer(GetDBServer());
        fromPool = true;
    } else {
        conn = MakeChild(true);
        if (conn == nullptr)
            return nullptr;
    }
    if (!conn->IsConnected()) {
        GiveBackQueryConnection(conn, dedicated, fromPool);
        return nullptr;
    }
    if (conn != this)
        if (tDBSessionServices *session = GetDBServer())
            session->AddDBSessionId(conn->GetSessionIdColumn(), conn->GetSessionIdText());
    return conn;
}

// Takes the child out of the pool first, then deletes it or parks it in m_retired. With two query
// files open, the first close leaves m_queryFiles at 1 and the child parked; the second brings it
// to 0 and, with no statement open, deletes it. Callers must not use the pointer afterwards.
void tMSSQLConnection::RetireChild(tMSSQLConnection *child) {
    for (int32_t i = 0; i < m_pool->Count(); ++i)
        if (m_pool->Get(i) == child) {
            m_pool->Delete(i);
            break;
        }
    if (tDBSessionServices *session = GetDBServer())
        session->RemoveDBSessionId(child->GetSessionIdText());
    auto kept = std::find(m_retired.begin(), m_retired.end(), child);
    // Under MARS other query files may still read on it: it goes when the last of them is closed.
    if (child->GetOpenStatements() > 0 || child->m_queryFiles > 0) {
        if (kept == m_retired.end())
            m_retired.push_back(child);
        return;
    }
    // Erased before the delete, or DeleteRetiredChildren would delete the same child again.
    if (kept != m_retired.end())
        m_retired.erase(kept);
    delete child;
}

bool tMSSQLConnection::IsRetired(tMSSQLConnection *child) const {
    return std::find(m_retired.begin(), m_retired.end(), child) != m_retired.end();
}

void tMSSQLConnection::GiveBackQueryConnection(tMSSQLConnection *conn, bool dedicated, bool fromPool) {
    if (conn == nullptr || conn == this)
        return;
    // A child whose link is gone would fail every later query of the session.
    if (conn->HasCriticalError()) {
        RetireChild(conn);
        return;
    }
    // The shared child is still in the pool and needs nothing. ReleasePoolConnection would take
    // one off m_queryFiles, which was not raised for a query that failed to open.
    if (m_mars) {
        if (dedicated)
            ReleasePoolConnection(conn);
        return;
    }
    if (fromPool) {
        ReleasePoolConnection(conn);
        return;
    }
    if (tDBSessionServices *session = GetDBServer())
        session->RemoveDBSessionId(conn->GetSessionIdText());
    delete conn;
}

// Owns params from the first line, which frees them on every early return. The text "#PLAN2#select
// 1" is run as "select 1" in mode 2.
tQueryFile *tMSSQLConnection::GetQueryFile(tCommBuffer *request, int32_t mode, const char *sql,
                                           tBindParamList *params) {
    std::unique_ptr<tBindParamList> ownedParams(params);
    tString text(sql ? sql : "");
    int planMode = 0;
    const tPlanMode *plan = nullptr;
    for (int i = 0; i < 5; ++i)
        if (std::strncmp(text.c_str(), kPlanModes[i].prefix, 7) == 0) {
            planMode = i + 1;
            plan = &kPlanModes[i];
            text.Delete(0, 7);
            break;
        }
    // Catches prefixes outside the table, such as #PLAN7#, before a connection is taken.
    if (planMode == 0 && std::strncmp(text.c_str(), "#PLAN", 5) == 0) {
        SetError(-19, kQuery, Tr("Invalid Query Plan Mode -- Valid Ranges Between 1 and 5.\n"), true);
        return nullptr;
    }
    if (!IsConnected())
        return nullptr;
    bool dedicated = false;
    bool fromPool = false;
    tMSSQLConnection *conn = ObtainQueryConnection(planMode, dedicated, fromPool);
    if (conn == nullptr)
        return nullptr;

    std::unique_ptr<tODBCStatement> statement(conn->NewStmt());
    tDBSessionServices *session = GetDBServer();
    if ((session != nullptr && session->GetMemoInQuery()) ||
        GetConfigBool(GetDBMSName(), GetAlias(), "MemoInQuery", false))
        statement->SetMemoInQuery(true);
    bool ok = true;
    if (plan != nullptr) {
        ok = statement->ExecDirect(plan->statement, kQuery, true, false);
        if (plan->skipFirst)
            conn->SetMoreResults(true);
        statement->Close();
        // Set even when the SET statement failed: ReleasePoolConnection deletes a marked child
        // instead of pooling it, as its session may still have the option on.
        conn->m_planMark = true;
    }
    if (ok)
        ok = ownedParams != nullptr
                 ? statement->ExecuteWithParams(text.c_str(), ownedParams.get(), kQuery, true, true)
                 : statement->ExecDirect(text.c_str(), kQuery, true, true);
    if (ok && statement->GetColumnCount() <= 0) {
        tString message;
        message.sprintf(Tr("Query does not return any supported column.\nQuery : %s\n"), text.c_str());
        conn->SetError(-19, kQuery, message.c_str(), true);
        ok = false;
    }
    if (ok) {
        std::unique_ptr<tTableDefinition> definition = BuildResultDefinition(*conn, *statement, kQuery);
        // Taken off again by ReleasePoolConnection; while it is above 0, RetireChild parks the
        // child instead of deleting it.
        if (conn != this)
            ++conn->m_queryFiles;
        return new tQueryFile(conn, std::move(definition), request, static_cast<uint32_t>(mode),
                              std::move(statement), text.c_str(), std::move(ownedParams));
    }
    // The statement was made on conn and must go first: GiveBackQueryConnection may delete conn,
    // and RetireChild looks at its open statements.
    statement.reset();
    // The caller reads errors from this connection, so the child's text is appended to the text
    // already here and the child's code replaces the code.
    if (conn != this && *conn->GetLastErrorText() != '\0') {
        tString combined(GetLastErrorText());
        combined += conn->GetLastErrorText();
        SetLastErrorTextOnly(combined.c_str());
        SetLastErrorCode(conn->GetLastErrorCode());
    }
    GiveBackQueryConnection(conn, dedicated, fromPool);
    return nullptr;
}

tQueryFile *tMSSQLConnection::PrepareStmt(tCommBuffer *request, int32_t mode, const char *sql) {
    if (!IsConnected())
        return nullptr;
    std::unique_ptr<tStatement> statement(CreateStatement());
    if (!statement->Prepare(sql, "tMSSQLConnection::PrepareStmt"))
        return nullptr;
    return new tQueryFile(this, std::make_unique<tTableDefinition>("", GetAlias()), request,
                          static_cast<uint32_t>(mode), std::move(statement), sql);
}

void tMSSQLConnection::ReleasePoolConnection(tDBConnection *connection) {
    auto *child = dynamic_cast<tMSSQLConnection *>(connection);
    if (child == nullptr || child == this)
        return;
    // A closed query file gives its child back here.
    if (child->m_queryFiles > 0)
        --child->m_queryFiles;
    if (child->HasCriticalError() || IsRetired(child)) {
        RetireChild(child);
        return;
    }
    tDBSessionServices *session = GetDBServer();
    // Under m_mars an unmarked child never left the pool, so there is nothing to put back; a plan
    // child goes on to be deleted.
    if (!child->m_planMark && m_mars)
        return;
    // A deleted child leaves the id list at once, so that a later kill never reaches its reused SPID.
    if (session != nullptr)
        session->RemoveDBSessionId(child->GetSessionIdText());
    // The + 1 counts the child being returned: with a limit of 5 it is kept when 4 are pooled and
    // deleted when 5 are. A limit of 0 or less means no limit.
    if (child->m_planMark || (m_poolLimit > 0 && m_pool->Count() + 1 > m_poolLimit)) {
        delete child;
        return;
    }
    child->SetDBServer(nullptr);
    m_pool->Add(child);
}

// MakeChild gives children the same m_pool, so a child returns at once and leaves the emptying to
// its parent.
void tMSSQLConnection::ClosePoolConnections() {
    if (m_pool == nullptr || m_child)
        return;
    tDBSessionServices *session = GetDBServer();
    while (m_pool->Count() > 0) {
        auto *child = static_cast<tMSSQLConnection *>(m_pool->Get(0));
        m_pool->Delete(0);
        const double start = GetSecondsOfDay();
        tString text;
        text.sprintf("-- Disconnect from %s/%s (%s)", GetDBMSName(), GetAlias(), child->GetSessionIdText());
        if (session != nullptr)
            session->RemoveDBSessionId(child->GetSessionIdText());
        delete child;
        if (session != nullptr && IsTraceOn()) {
            double elapsed = GetSecondsOfDay() - start;
            // The clock starts again at midnight: going from 86399.5 to 0.3 gives -86399.2, and
            // adding 86400 makes 0.8 seconds.
            if (elapsed < 0)
                elapsed += 86400;
            session->TraceLog("tDBServer", elapsed, text.c_str(), false);
        }
    }
    DeleteRetiredChildren();
}

// Does not look at m_queryFiles or open statements, so no query file may read on a retired child
// after this.
void tMSSQLConnection::DeleteRetiredChildren() {
    for (tMSSQLConnection *child : m_retired)
        delete child;
    m_retired.clear();
}

bool tMSSQLConnection::HasPoolConnections() {
    return m_pool != nullptr && m_pool->Count() > 0;
}

bool tMSSQLConnection::CheckPoolConnections() {
    if (m_pool == nullptr)
        return true;
    // Query files still read on a child whose link is gone.
    if (!m_retired.empty())
        return false;
    for (int32_t i = 0; i < m_pool->Count(); ++i) {
        auto *pooled = static_cast<tODBCConnection *>(m_pool->Get(i));
        tDBSessionServices *session = pooled->GetDBServer();
        if (session != nullptr && session->HasTempTables())
            return false;
        if (pooled->IsInTransaction())
            return false;
        // Closed first, so that the count below sees only the statements that remain after it.
        if (session != nullptr)
            session->CloseTableStatements();
        if (pooled->GetOpenStatements() != 0)
            return false;
    }
    return true;
}

} // namespace vandrel
