#pragma once

#include "lib_vandrel/odbc/odbcconnection.h"

namespace vandrel {

class tBindParam;

// Builds the result file of a query for a connection: the query file of the ISAM layer, installed once at
// start-up. It takes ownership of the definition, the statement and the parameter list (which may be null).
using tQueryFileMaker = tQueryFile *(*)(tDBConnection *connection, tTableDefinition *definition,
                                        tCommBuffer *request, int32_t mode, tStatement *statement,
                                        const char *sql, tBindParamList *params);

// The connection of the DBMS kind ODBC: any data source reached through the driver manager for which the
// server has no driver of its own. SQL only: queries come back as forward-only result files, everything else
// is the ODBC connection's; no ISAM files, no metadata tables, no views. Used by its session's thread.
class tGenericODBCConnection : public tODBCConnection {
public:
    tGenericODBCConnection(const char *dbmsName, const char *alias, const char *user, const char *password);
    ~tGenericODBCConnection() override;

    bool SupportsISAM() override { return false; }
    tStatement *CreateStatement() override;
    void GetCharTypeName(tString &out, int32_t) override { out = "CHAR"; }
    void GetVarCharTypeName(tString &out, int32_t) override { out = "CHAR"; }
    bool Connect() override;
    bool CheckGrants() override { return true; }
    bool CheckCodePage() override { return true; }
    bool CanOpen(const char *) override { return false; }
    bool SPExist(const char *) override { return false; }
    bool CreateQORParam() override { return false; }
    tISAMFile *CreateISAMFile(tCommBuffer *, tTableDefinition *, int32_t) override { return nullptr; }
    // Runs the query (prepared with the parameters when there are any, else directly) and returns its result
    // file, or null: not connected, the statement failed (its error recorded), no supported column (-19), or
    // no query-file maker installed. Takes ownership of the parameter list.
    tQueryFile *GetQueryFile(tCommBuffer *request, int32_t mode, const char *sql,
                             tBindParamList *params) override;
    int64_t GetRecCount(const char *, bool) override { return -1; }
    // Answers without asking the data source.
    bool Ping() override { return false; }

    // The definition of a query result (BuildResultDefinition).
    std::unique_ptr<tTableDefinition> BuildQueryDefinition(tStatement &statement);

    static void SetQueryFileMaker(tQueryFileMaker maker);
};

// Registers the generic ODBC kind under "ODBC" in the driver registry.
void RegisterGenericODBCDriver();

} // namespace vandrel
