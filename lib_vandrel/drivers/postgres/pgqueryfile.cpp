// Query files of PostgreSQL: the client's text rewritten so that the result columns have the types ISAM
// clients expect (pgqueryrewrite.cpp), run under EXPLAIN when it asks for a plan, and served as a query file.

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "lib_base/translate.h"
#include "lib_common/configcache.h"
#include "lib_vandrel/dbconn/resultdef.h"
#include "lib_vandrel/drivers/postgres/pgconnection.h"
#include "lib_vandrel/drivers/postgres/pgquery.h"
#include "lib_vandrel/drivers/postgres/pgstatement.h"
#include "lib_vandrel/isam/queryfile.h"

namespace vandrel {

namespace {

constexpr const char *kWhere = "tPostgresConnection::GetQueryFile";

const char *Tr(const char *text) {
    return Translate("tPostgresConnection", text);
}

// The statement after an EXPLAIN prefix (and its ANALYZE), or null when the text has none.
const char *Explained(const char *sql) {
    auto word = [](const char *p, const char *w) {
        size_t n = std::strlen(w);
        return strncasecmp(p, w, n) == 0 && (p[n] == ' ' || p[n] == '\t' || p[n] == '\n' || p[n] == '\r');
    };
    auto skip = [](const char *p) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
            ++p;
        return p;
    };
    const char *p = skip(sql);
    if (!word(p, "EXPLAIN"))
        return nullptr;
    p = skip(p + 7);
    if (word(p, "ANALYZE"))
        p = skip(p + 7);
    return p;
}

} // namespace

bool tPostgresConnection::IsQueryStatement(const char *sql) {
    // The plan of a query is a query; EXPLAIN ANALYZE runs its statement, so only a query may follow.
    if (sql != nullptr)
        if (const char *inner = Explained(sql))
            return tODBCConnection::IsQueryStatement(inner);
    return tODBCConnection::IsQueryStatement(sql);
}

const char *tPostgresConnection::ReadOnlyTextFault(const char *sql) {
    static constexpr std::string_view kNames =
        "SET_CONFIG PG_TERMINATE_BACKEND PG_CANCEL_BACKEND PG_RELOAD_CONF PG_ROTATE_LOGFILE PG_NOTIFY "
        "PG_LOGICAL_EMIT_MESSAGE QUERY_TO_XML QUERY_TO_XMLSCHEMA QUERY_TO_XML_AND_XMLSCHEMA LO_CREAT "
        "LO_CREATE LO_IMPORT LO_EXPORT LO_UNLINK LO_OPEN LO_CLOSE LO_PUT LO_GET LO_FROM_BYTEA LO_TRUNCATE "
        "LO_TRUNCATE64 LO_LSEEK LO_LSEEK64 LO_TELL LO_TELL64 LOWRITE LOREAD";
    const bool named =
        SqlNamesAny(sql ? sql : "", GetSqlReadings(), kNames, "PG_ADVISORY_ PG_TRY_ADVISORY_ DBLINK");
    return named ? "it calls a function that changes the session or reaches beyond it" : nullptr;
}

tQueryFile *tPostgresConnection::GetQueryFile(tCommBuffer *request, int32_t mode, const char *sql,
                                              tBindParamList *params) {
    std::unique_ptr<tBindParamList> ownedParams(params);
    if (!IsConnected())
        return nullptr;

    const char *text = sql ? sql : "";
    const bool concat = GetSettings().Concat;
    tString query;
    if (!RecentRewrite(text, concat, query)) {
        std::string rewritten;
        tPgPlanMode plan = tPgPlanMode::None;
        switch (PgRewriteQuery(text, rewritten, plan)) {
        case tPgRewriteStatus::InvalidPlanMode:
            SetError(-19, kWhere, Tr("Invalid Query Plan Mode -- Valid Ranges Between 1 and 2.\n"), true);
            return nullptr;
        case tPgRewriteStatus::InvalidFields: {
            tString message;
            message.sprintf(Tr("Invalid Query Fields ( Syntax Error ).\nQuery : %s\n"), sql);
            SetError(-19, kWhere, message.c_str(), true);
            return nullptr;
        }
        case tPgRewriteStatus::Ok:
            break;
        }
        query = tString(rewritten.c_str(), static_cast<int>(rewritten.size()));
        if (concat)
            AdjustSQL(query);
        if (plan == tPgPlanMode::Explain)
            query.Insert(0, "EXPLAIN ");
        else if (plan == tPgPlanMode::ExplainAnalyze)
            query.Insert(0, "EXPLAIN ANALYZE ");
        KeepRewrite(text, concat, query);
    }

    tDBSessionServices *session = GetDBServer();
    const bool memo = (session != nullptr && session->GetMemoInQuery()) || MemoInQuerySetting();
    const bool keep = ownedParams != nullptr && GetSettings().PreparedStmt && SeenQueryText(query);
    std::unique_ptr<tStatement> statement;
    bool ok = false;
    // A kept statement may fail where a new one would not (its table's columns changed since it was
    // prepared) and is then tried once more; inside a transaction that a failed statement aborts (the
    // driver's rollback on errors off) that failure would end the client's transaction, so there a text
    // is prepared anew (and kept for later).
    if (keep && (!IsInTransaction() || DriverRollsBackStatements())) {
        statement = TakeKeptQuery(query);
        if (statement) {
            statement->SetMemoInQuery(memo);
            // Unlogged: a failure here (a table changed under the prepared text) is tried once more below on
            // a new statement, which reports it.
            ok = statement->ExecuteWithParams(query.c_str(), ownedParams.get(), kWhere, false, true);
        }
    }
    if (!ok) {
        statement.reset(CreateStatement());
        statement->SetMemoInQuery(memo);
        statement->SetReexecuted(keep);
        ok = ownedParams != nullptr
                 ? statement->ExecuteWithParams(query.c_str(), ownedParams.get(), kWhere, true, true)
                 : statement->ExecDirect(query.c_str(), kWhere, true, true);
    }
    if (!ok)
        return nullptr;
    std::unique_ptr<tTableDefinition> definition;
    if (statement->GetColumnCount() > 0)
        definition = BuildResultDefinition(*this, *statement, kWhere);
    if (!definition || definition->GetFieldCount() == 0) {
        tString text;
        text.sprintf(Tr("Query does not return any supported column.\nQuery : %s\n"), query.c_str());
        SetError(-19, kWhere, text.c_str(), true);
        return nullptr;
    }
    auto *file = new tQueryFile(this, std::move(definition), request, static_cast<uint32_t>(mode),
                                std::move(statement), query.c_str(), std::move(ownedParams));
    if (keep) {
        std::weak_ptr<std::vector<tKeptQuery>> kept = m_keptQueries;
        file->SetStatementReturn([kept, query](std::unique_ptr<tStatement> returned) {
            std::shared_ptr<std::vector<tKeptQuery>> list = kept.lock();
            if (!list || returned->GetHandle() == nullptr) // gone, or closed by a failure
                return;
            // The rows the driver holds go; the text stays prepared.
            if (!returned->ReleasePreparedStmt())
                return;
            // A text whose statement is here already (two files of it were open) keeps the newer one.
            for (auto it = list->begin(); it != list->end(); ++it)
                if (it->Sql == query) {
                    list->erase(it);
                    break;
                }
            if (list->size() >= kKeptQueries)
                list->pop_back();
            list->insert(list->begin(), tKeptQuery{query, std::move(returned)});
        });
    }
    return file;
}

std::unique_ptr<tStatement> tPostgresConnection::TakeKeptQuery(const tString &sql) {
    std::vector<tKeptQuery> &list = *m_keptQueries;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->Sql == sql) {
            std::unique_ptr<tStatement> statement = std::move(it->Stmt);
            list.erase(it);
            return statement;
        }
    }
    return nullptr;
}

bool tPostgresConnection::SeenQueryText(const tString &sql) {
    for (auto it = m_seenQueries.begin(); it != m_seenQueries.end(); ++it) {
        if (*it == sql) {
            std::rotate(m_seenQueries.begin(), it, it + 1);
            return true;
        }
    }
    if (m_seenQueries.size() >= kSeenQueries)
        m_seenQueries.pop_back();
    m_seenQueries.insert(m_seenQueries.begin(), sql);
    return false;
}

bool tPostgresConnection::MemoInQuerySetting() {
    tConfigCache *config = GetConfigCache();
    if (config == nullptr)
        return false;
    // The count is read before the value: a write in between moves it, and the next call reads again.
    const uint64_t generation = config->Generation();
    if (m_memoSetting.Config != config || m_memoSetting.Generation != generation) {
        m_memoSetting.Value = config->GetEnvBoolean(GetDBMSName(), GetAlias(), "MemoInQuery", false);
        m_memoSetting.Config = config;
        m_memoSetting.Generation = generation;
    }
    return m_memoSetting.Value;
}

bool tPostgresConnection::RecentRewrite(const char *sql, bool concat, tString &query) {
    for (auto it = m_rewrites.begin(); it != m_rewrites.end(); ++it) {
        if (it->Concat == concat && std::strcmp(it->Client.c_str(), sql) == 0) {
            query = it->Query;
            std::rotate(m_rewrites.begin(), it, it + 1);
            return true;
        }
    }
    return false;
}

void tPostgresConnection::KeepRewrite(const char *sql, bool concat, const tString &query) {
    if (m_rewrites.size() >= kSeenQueries)
        m_rewrites.pop_back();
    m_rewrites.insert(m_rewrites.begin(), tRewrite{tString(sql), concat, query});
}

void tPostgresConnection::DropKeptStatements() {
    m_keptQueries->clear();
    // Their handles, kept with their plans, go too: nothing stays prepared on the server.
    FreeKeptStatementHandles();
}

} // namespace vandrel
