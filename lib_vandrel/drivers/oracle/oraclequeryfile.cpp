// Query files of Oracle: the client's text run as it is (the server has turned its "?" markers into :n
// through ConvertParamMarkers; its values are bound when it has some) and served as a query file of the
// result's columns. The server's kind test has refused what is no query before this runs.

#include <cstring>
#include <memory>

#include "lib_base/translate.h"
#include "lib_common/crypto.h"

#include "lib_vandrel/drivers/oracle/oracleconnection.h"
#include "lib_vandrel/drivers/oracle/oraclestatement.h"
#include "lib_vandrel/isam/queryfile.h"

namespace vandrel {

const char *tOracleConnection::ReadOnlyTextFault(const char *sql) {
    const bool named =
        SqlNamesAny(sql ? sql : "", GetSqlReadings(), "NEXTVAL DBMS_LOCK DBMS_PIPE DBMS_ALERT", "");
    return named ? "it calls a function that changes the session or reaches beyond it" : nullptr;
}

tQueryFile *tOracleConnection::GetQueryFile(tCommBuffer *request, int32_t mode, const char *sql,
                                            tBindParamList *params) {
    const char *where = "tOracleConnection::GetQueryFile";
    std::unique_ptr<tBindParamList> ownedParams(params);
    if (!IsConnected() || sql == nullptr)
        return nullptr;
    tString text(sql);
    // A plan marker at the very start asks for the execution plan of the rest of the text, in one of
    // DBMS_XPLAN's formats, in place of its rows.
    if (std::strncmp(text.c_str(), "#PLAN", 5) == 0) {
        static const char *const kFormats[] = {"BASIC", "TYPICAL", "ALL"};
        const char digit = text.Length() >= 7 && text[6] == '#' ? text[5] : '\0';
        if (digit < '1' || digit > '3') {
            SetError(-19, where, Translate("tOracleConnection",
                                           "Invalid Query Plan Mode -- Valid Ranges Between 1 and 3.\n"),
                     true);
            return nullptr;
        }
        // The plan table is shared by the schema's sessions: each plan is kept under an id of its own.
        const tString id = RandomHex(10);
        tString explain("EXPLAIN PLAN SET STATEMENT_ID = '");
        explain += id;
        explain += "' FOR ";
        explain += text.c_str() + 7;
        {
            // EXPLAIN PLAN writes the session's plan rows, none of the schema's data: a read-only session may
            // ask for the plan of a query.
            struct tPlanWrite {
                tOracleConnection &connection;
                const bool lifted;
                ~tPlanWrite() {
                    if (lifted)
                        connection.SetReadOnly(true);
                }
            } planWrite{*this, IsReadOnly() && IsQueryStatement(sql)};
            if (planWrite.lifted)
                SetReadOnly(false);
            std::unique_ptr<tStatement> statement(CreateStatement());
            if (ownedParams ? !statement->ExecuteWithParams(explain.c_str(), ownedParams.get(), where, true, false)
                            : !statement->ExecDirect(explain.c_str(), where, true, false))
                return nullptr;
        }
        text = "SELECT * FROM table( DBMS_XPLAN.DISPLAY (statement_id =>'";
        text += id;
        text += "' , FORMAT=>'";
        text += kFormats[digit - '1'];
        text += "') )";
        ownedParams.reset();
    }
    return RunQueryFile(*this, std::unique_ptr<tStatement>(CreateStatement()), request, mode, text.c_str(),
                        std::move(ownedParams), where, "tOracleConnection");
}

tQueryFile *tOracleConnection::PrepareStmt(tCommBuffer *request, int32_t mode, const char *sql) {
    const char *where = "tOracleConnection::PrepareStmt";
    if (!IsConnected() || sql == nullptr)
        return nullptr;
    tString text(sql);
    text.TrimRight();
    text.TrimLeft();
    // The server does not number the markers of a prepared text: OCI wants :1, :2, ...
    ConvertParamMarkers(text);
    std::unique_ptr<tStatement> statement(CreateStatement());
    if (!statement->Prepare(text.c_str(), where))
        return nullptr;
    auto definition = std::make_unique<tTableDefinition>("", GetAlias());
    return new tQueryFile(this, std::move(definition), request, static_cast<uint32_t>(mode),
                          std::move(statement), text.c_str());
}

} // namespace vandrel
