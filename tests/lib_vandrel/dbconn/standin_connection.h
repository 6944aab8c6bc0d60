#pragma once

#include <string>
#include <vector>

#include "lib_vandrel/dbconn/dbconnection.h"

namespace vandrel::test {

// A session that records its trace entries and shows a fixed status line.
class tRecordingSession : public tDBSessionServices {
public:
    struct tEntry {
        std::string source;
        double elapsed;
        std::string text;
    };
    bool traceActive = true;
    std::vector<tEntry> entries;

    bool IsTraceActive() override { return traceActive; }
    void TraceLog(const char *source, double elapsed, const char *text, bool) override {
        // Copies both texts, so entries stay valid after the caller's buffers are gone. Neither
        // pointer may be null.
        entries.push_back({source, elapsed, text});
    }
    void AppendThreadStatus(tString &text) override { text += "Thread ID [7]\t"; }
};

// A statement whose cancel and fetch are recorded.
class tStandInStatement : public tStatement {
public:
    using tStatement::tStatement;
    int cancels = 0;
    // What CancelStmt reports back; the call is counted either way.
    bool cancelAnswer = true;
    void *GetHandle() override { return nullptr; }
    void Close() override {}
    bool Fetch() override { return false; }
    bool CancelStmt() override {
        ++cancels;
        return cancelAnswer;
    }
    // Puts the statement into a failed state without running any SQL.
    void SetError(int32_t code, const char *state) {
        SetLastError(code);
        SetSQLState(state);
    }
};

// A connection that does no DBMS work: it records what the base asks of it and lets tests steer the clock,
// the connected and transaction flags and the lock-in-DB support.
class tStandInConnection : public tDBConnection {
public:
    tStandInConnection(const char *dbms, const char *alias, tDBConnection *parent = nullptr,
                       std::vector<std::string> *journal = nullptr)
        : tDBConnection(dbms, alias, "user", "secret", parent), journal_(journal) {}
    ~tStandInConnection() override {
        // as a driver does before the base destructor runs
        if (disconnectOnDelete)
            SetConnected(false);
        if (journal_)
            journal_->push_back("delete " + std::string(GetAlias()));
    }

    bool lockInDB = false;
    bool disconnectOnDelete = true;
    // Time moves only when a test changes this value, so elapsed times come out exact.
    double clock = 0;

    void Connected(bool on) { SetConnected(on); }
    void InTransaction(bool on) { SetTransactionMode(on); }

    tStatement *CreateStatement() override { return new tStandInStatement(this); }
    void GetCharTypeName(tString &out, int32_t) override { out = "char"; }
    void GetVarCharTypeName(tString &out, int32_t) override { out = "varchar"; }
    bool Connect() override {
        SetConnected(true);
        return true;
    }
    bool Disconnect() override {
        SetConnected(false);
        return true;
    }
    void *GetConnHandle() override { return nullptr; }
    bool StrCmtCtl() override {
        SetTransactionMode(true);
        return true;
    }
    bool EndCmtCtl() override {
        // Noted before the flag is cleared. Commit, unlike this and Rollback, leaves no note.
        Note("end");
        SetTransactionMode(false);
        return true;
    }
    bool Commit() override { return true; }
    bool Rollback() override {
        Note("rollback");
        return true;
    }
    bool CanOpen(const char *) override { return true; }
    bool SPExist(const char *) override { return false; }
    bool CreateQORParam() override { return true; }
    tISAMFile *CreateISAMFile(tCommBuffer *, tTableDefinition *, int32_t) override { return nullptr; }
    tQueryFile *GetQueryFile(tCommBuffer *, int32_t, const char *, tBindParamList *) override {
        return nullptr;
    }
    int64_t GetRecCount(const char *, bool) override { return 0; }
    void GetDBAddr(tString &out) override { out = "127.0.0.1"; }
    bool Ping() override { return true; }
    bool SupportsLockInDB() override { return lockInDB; }

protected:
    double TraceClock() override { return clock; }

private:
    void Note(const char *what) {
        // Entries read as action and alias, such as "rollback PROD". Without a journal nothing is
        // noted.
        if (journal_)
            journal_->push_back(std::string(what) + " " + GetAlias());
    }
    // Borrowed, and written to even by the destructor, so the journal must outlive the connection.
    std::vector<std::string> *journal_;
};

} // namespace vandrel::test
