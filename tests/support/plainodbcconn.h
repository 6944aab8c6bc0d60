#pragma once

#include "lib_vandrel/odbc/odbcconnection.h"
#include "lib_vandrel/odbc/odbcstatement.h"

namespace vandrel::test {

// The smallest driver over tODBCConnection: plain tODBCStatement statements, no catalogue work. For tests and
// benchmarks of the ODBC layer itself.
class tTestODBCConnection : public tODBCConnection {
public:
    tTestODBCConnection(const char *dbms, const char *alias, const char *user = "", const char *password = "")
        : tODBCConnection(dbms, alias, user, password) {}
    ~tTestODBCConnection() override {
        if (IsConnected())
            Disconnect();
    }
    tStatement *CreateStatement() override { return new tODBCStatement(this); }
    // Whether kept handles are given again with the text they hold prepared (as a driver may choose).
    bool reusePrepared = false;
    bool ReusesPreparedHandles() override { return reusePrepared; }
    // Whether a statement run once goes in one step (as a driver may choose).
    bool onceDirect = false;
    bool ExecutesOnceDirect() const override { return onceDirect; }
    void GetCharTypeName(tString &out, int32_t) override { out = "CHAR"; }
    void GetVarCharTypeName(tString &out, int32_t) override { out = "VARCHAR"; }
    bool Connect() override { return AllocHandles() && tODBCConnection::Connect(); }
    bool CanOpen(const char *) override { return false; }
    bool SPExist(const char *) override { return false; }
    bool CreateQORParam() override { return false; }
    tISAMFile *CreateISAMFile(tCommBuffer *, tTableDefinition *, int32_t) override { return nullptr; }
    tQueryFile *GetQueryFile(tCommBuffer *, int32_t, const char *, tBindParamList *) override {
        return nullptr;
    }
    int64_t GetRecCount(const char *, bool) override { return -1; }
    bool Ping() override { return true; }
};

} // namespace vandrel::test
