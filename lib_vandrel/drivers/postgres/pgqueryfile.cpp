// Query files of PostgreSQL: the client's text rewritten so that the result columns have the types ISAM
// clients expect (pgqueryrewrite.cpp), run under EXPLAIN when it asks for a plan, and served as a query file.

#include <strings.h>

#include <cstring>
#include <memory>
#include <string>

#include "lib_base/translate.h"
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

tQueryFile *tPostgresConnection::GetQueryFile(tCommBuffer *request, int32_t mode, const char *sql,
                                              tBindParamList *params) {
    std::unique_ptr<tBindParamList> ownedParams(params);
    if (!IsConnected())
        return nullptr;

    std::string rewritten;
    tPgPlanMode plan = tPgPlanMode::None;
    switch (PgRewriteQuery(sql ? sql : "", rewritten, plan)) {
    case tPgRewriteStatus::InvalidPlanMode:
        SetError(-19, kWhere, Tr("Invalid Query Plan Mode -- Valid Ranges Between 1 and 2.\n"), true);
        return nullptr;
    case tPgRewriteStatus::InvalidFields: {
        tString text;
        text.sprintf(Tr("Invalid Query Fields ( Syntax Error ).\nQuery : %s\n"), sql);
        SetError(-19, kWhere, text.c_str(), true);
        return nullptr;
    }
    case tPgRewriteStatus::Ok:
        break;
    }
    tString query(rewritten.c_str(), static_cast<int>(rewritten.size()));
    if (GetSettings().Concat)
        AdjustSQL(query);
    if (plan == tPgPlanMode::Explain)
        query.Insert(0, "EXPLAIN ");
    else if (plan == tPgPlanMode::ExplainAnalyze)
        query.Insert(0, "EXPLAIN ANALYZE ");

    return RunQueryFile(*this, std::unique_ptr<tStatement>(CreateStatement()), request, mode, query.c_str(),
                        std::move(ownedParams), kWhere, "tPostgresConnection");
}

} // namespace vandrel
