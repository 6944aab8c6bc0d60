/*
 * Answers SQL from a script instead of a database, so that tests can check the texts that
 * connection code sends. A statement hands its text to Run of its connection, which logs it, picks
 * the first matching rule and notes created or dropped objects; the statement then copies the
 * rule's rows and Fetch steps through them. The existence lookups read the same set of objects
 * that Run updates, so SQL that ran earlier changes later answers. A small session with a lock
 * engine, temporary error logs and a builder of table descriptions complete the setting.
 */
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include <unistd.h>
#include <vector>

#include "lib_common/errorlog.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/lockserver/lockengine.h"

namespace vandrel::test {

// A unique suffix per call, so that tests in one process never share table or environment names.
inline std::string Unique(const std::string &prefix) {
    // One counter serves the whole program, whatever the prefix, and being atomic it gives
    // concurrent calls different numbers. The first call with "CHK" yields "CHK1", and a following
    // one with "log" yields "log2".
    static std::atomic<int> counter{0};
    return prefix + std::to_string(++counter);
}

// Points the error log at a fresh file of this process and answers its path; the files go when the process
// ends.
inline std::string UseTempErrorLog() {
    struct tCleanup {
        std::vector<std::string> paths;
        ~tCleanup() {
            // The error_code form of remove does not throw on a file system error, which matters
            // because an exception leaving a destructor would end the process.
            std::error_code ec;
            for (const auto &path : paths)
                std::filesystem::remove(path, ec);
        }
    };
    // Being static, it is destroyed at normal process exit, so a log stays readable for the whole
    // run even after a later call has switched to another file.
    static tCleanup cleanup;
    std::string path = (std::filesystem::temp_directory_path() /
                        ("vandrel-dbgeneric-" + std::to_string(::getpid()) + "-" + Unique("log") + ".log"))
                           .string();
    // A process id can come round again, so a file left by an earlier run is removed first. A
    // missing file is no error here.
    std::filesystem::remove(path);
    SetErrorLogPath(path.c_str());
    cleanup.paths.push_back(path);
    return path;
}

inline std::string ReadText(const std::string &path) {
    // A file that can't be opened reads as an empty string, just like an empty file.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A session that offers an in-process lock engine and lets a test stop its thread.
class tEngineSession : public tDBSessionServices {
public:
    explicit tEngineSession(tRecordLockEngine *engine = nullptr) : engine(engine) {}
    // Borrowed: the session never deletes the engine, so the engine has to outlive its use here.
    // Null means that no engine is offered.
    tRecordLockEngine *engine;
    bool terminated = false;
    // Keyed by exact table name. The definitions stay the property of the test that enters them.
    std::map<std::string, tTableDefinition *> tempDefs;

    bool IsTraceActive() override { return false; }
    void TraceLog(const char *, double, const char *, bool) override {}
    void AppendThreadStatus(tString &) override {}
    tRecordLockEngine *GetLockEngine() override { return engine; }
    tTableDefinition *FindTempTableDef(const char *table) override {
        auto it = tempDefs.find(table);
        return it == tempDefs.end() ? nullptr : it->second;
    }
    double GetMaxOperationTimer() override { return 12.5; }
    bool IsTerminated() override { return terminated; }
};

// One scripted answer: the first rule whose text occurs in the SQL answers it.
struct tSQLRule {
    // Plain, case-sensitive substring search. An empty text would match every statement and hide
    // the rules after it.
    std::string match;
    bool fail = false;
    std::string sqlState;    // of a failure
    int32_t nativeError = 0; // of a failure
    // Run counts this down on success and failure alike, and passes over a rule that has reached
    // 0. With times = 1 on a failing rule and a second rule for the same text, the first try fails
    // and the next gets the second rule's answer.
    int times = -1;          // answers left; -1 without limit
    // One inner vector per row, holding the column values as text; columns count from 0.
    std::vector<std::vector<std::string>> rows;
};

// Statement and connection refer to each other, so the statement's constructor and ExecDirect are
// defined below the connection, where Run is known.
class tSQLRecorderConnection;

// A statement that hands its SQL to the connection's script and serves the scripted rows.
class tSQLRecorderStatement : public tStatement {
public:
    explicit tSQLRecorderStatement(tSQLRecorderConnection *connection);
    void *GetHandle() override { return nullptr; }
    void Close() override {}
    bool ExecDirect(const char *sql, const char *where, bool log, bool queryTrace) override;
    // Must be called before the first row can be read. Past the last row it answers false and
    // leaves the current row as it was.
    bool Fetch() override {
        if (m_next >= m_rows.size())
            return false;
        m_current = m_rows[m_next++];
        return true;
    }
    tString FieldAsString(int16_t column) override { return tString(Value(column).c_str()); }
    char *FieldAsPChar(int16_t column) override {
        // The member keeps the text alive after the return. The pointer holds only until the next
        // call of this method or the end of the statement.
        m_scratch = Value(column);
        return m_scratch.data();
    }
    double FieldAsDouble(int16_t column) override { return std::atof(Value(column).c_str()); }

private:
    std::string Value(int16_t column) const {
        // A negative column, one past the end of the row, or a read before any row was fetched
        // gives an empty text, which FieldAsDouble turns into 0.
        return column >= 0 && static_cast<size_t>(column) < m_current.size() ? m_current[column] : "";
    }
    tSQLRecorderConnection *m_owner;
    std::vector<std::vector<std::string>> m_rows;
    std::vector<std::string> m_current;
    std::string m_scratch;
    size_t m_next = 0;
};

// A connection that runs nothing: it records every SQL text (and BEGIN, COMMIT, ROLLBACK, END) in `log`,
// answers from `rules`, describes tables from `tables`, and keeps a set of existing objects that CREATE
// TABLE / CREATE INDEX texts add to, so a second check-up sees what the first created.
class tSQLRecorderConnection : public tDBConnection {
public:
    tSQLRecorderConnection(const char *dbms, const char *alias) : tDBConnection(dbms, alias, "user", "pw") {
        SetConnected(true);
    }
    // Clears the connected flag before the base destructor runs.
    ~tSQLRecorderConnection() override { SetConnected(false); }

    std::vector<std::string> log;
    std::vector<tSQLRule> rules;
    // All kinds share this one set, so a name entered as a table also answers as a trigger or
    // sequence. Views are kept apart.
    std::set<std::string> existing; // tables, indexes, triggers, sequences
    std::set<std::string> views;
    // Callbacks that add the fields to the definition DescribeTable is given. A table without an
    // entry can't be described, even when `existing` holds its name.
    std::map<std::string, std::function<void(tTableDefinition &)>> tables;
    std::map<std::string, int64_t> recCounts;
    int describeCalls = 0;
    bool supportsISAM = true;
    bool qorParamCheck = true;
    bool alterAnswer = true;
    int cleanCalls = 0;
    int pingCalls = 0;

    // The reference points into the vector, so finish setting up a rule before adding the next
    // one, which may move them all. Rules are tried in the order they were added: put the narrower
    // text first.
    tSQLRule &On(const std::string &match) {
        tSQLRule rule;
        rule.match = match;
        rules.push_back(rule);
        return rules.back();
    }
    // The SQL texts that contain the text.
    std::vector<std::string> Matching(const std::string &text) const {
        std::vector<std::string> out;
        for (const auto &line : log)
            if (line.find(text) != std::string::npos)
                out.push_back(line);
        return out;
    }
    void SetMode(int32_t mode) { SetUnifiedMode(mode); }
    void SetTraceIndex(bool on) { Settings().TraceIndex = on; }
    void SetIsam(bool on) { Settings().IsamConnection = on; }
    void SetLockTimeout(int32_t seconds) { Settings().LockTimeout = seconds; }
    void SetIsolation(int32_t level) { Settings().IsolationLevel = level; }
    void SetPreparedStmt(bool on) { Settings().PreparedStmt = on; }

    tStatement *CreateStatement() override { return new tSQLRecorderStatement(this); }
    void GetCharTypeName(tString &out, int32_t) override { out = "char"; }
    void GetVarCharTypeName(tString &out, int32_t) override { out = "varchar"; }
    bool Connect() override { return true; }
    bool Disconnect() override { return true; }
    void *GetConnHandle() override { return nullptr; }
    bool StrCmtCtl() override {
        log.push_back("BEGIN");
        SetTransactionMode(true);
        return true;
    }
    bool EndCmtCtl() override {
        log.push_back("END");
        SetTransactionMode(false);
        return true;
    }
    // Only logs: the transaction flag set by StrCmtCtl stays on until EndCmtCtl, and the same goes
    // for Rollback.
    bool Commit() override {
        log.push_back("COMMIT");
        return true;
    }
    bool Rollback() override {
        log.push_back("ROLLBACK");
        return true;
    }
    bool CanOpen(const char *name) override { return existing.count(name) > 0; }
    bool CanOpen(const char *table, const char *index) override {
        // A null or empty index name asks for the table alone. Otherwise both names must be in the
        // set, but nothing checks that the index belongs to that table.
        return existing.count(table) > 0 && (index == nullptr || *index == '\0' || existing.count(index) > 0);
    }
    bool SPExist(const char *) override { return false; }
    bool CreateQORParam() override {
        // A marker rather than real SQL. It does not pass through Run, so no rule can make it
        // fail.
        log.push_back("CREATE QOR_PARAM");
        existing.insert("QOR_PARAM");
        return true;
    }
    bool CheckQORParam() override { return qorParamCheck; }
    int32_t CleanQorParam() override {
        ++cleanCalls;
        return 0;
    }
    bool SupportsISAM() override { return supportsISAM; }
    tISAMFile *CreateISAMFile(tCommBuffer *, tTableDefinition *, int32_t) override { return nullptr; }
    tQueryFile *GetQueryFile(tCommBuffer *, int32_t, const char *, tBindParamList *) override {
        return nullptr;
    }
    int64_t GetRecCount(const char *table, bool) override {
        auto it = recCounts.find(table);
        return it == recCounts.end() ? 0 : it->second;
    }
    void GetDBAddr(tString &out) override { out = "127.0.0.1"; }
    bool Ping() override {
        ++pingCalls;
        return true;
    }
    bool isView(const char *name) override { return views.count(name) > 0; }
    bool isTrigger(const char *name) override { return existing.count(name) > 0; }
    bool isSequence(const char *name) override { return existing.count(name) > 0; }
    bool DescribeTable(tTableDefinition *definition) override {
        ++describeCalls;
        auto it = tables.find(definition->GetName());
        if (it == tables.end())
            return false;
        it->second(*definition);
        return true;
    }
    bool DescribeIndexes(tTableDefinition *) override { return true; }
    bool AlterTable(tTableDefinition *definition, tActionFieldList &actions) override {
        // Builds one line per call, with a plus sign after each field whose action has flags: two
        // actions, the first with flags, give "ALTER T A+ B". The described table itself does not
        // change.
        std::string line = std::string("ALTER ") + definition->GetName();
        for (int32_t i = 0; i < actions.Count(); ++i)
            line += " " + std::string(actions[i]->Name.c_str()) + (actions[i]->Flags ? "+" : "");
        log.push_back(line);
        return alterAnswer;
    }
    // Writes each field as name, type letter, length and decimals, such as "IDX_USE N(8,0)", so a
    // test can compare the whole definition as text. The blank after the table name is where Run
    // ends the name.
    void GetCreateTableSQL(tString &out, tTableDefinition *definition) override {
        out = "CREATE TABLE ";
        out += definition->GetName();
        out += " (";
        for (uint16_t i = 0; i < definition->GetFieldCount(); ++i) {
            tField *field = definition->GetField(i);
            char text[96];
            std::snprintf(text, sizeof text, "%s%s %c(%u,%u)", i ? ", " : "", field->Name.c_str(),
                          field->Type, field->Length, field->Decimals);
            out += text;
        }
        out += ")";
    }

    // What ExecDirect does: record, apply the script, keep track of created and dropped objects.
    bool Run(const std::string &sql, tSQLRule *&answer) {
        // Logged before any rule is applied, so refused statements show up in the log too.
        log.push_back(sql);
        answer = nullptr;
        for (auto &rule : rules) {
            if (rule.times == 0 || sql.find(rule.match) == std::string::npos)
                continue;
            if (rule.times > 0)
                --rule.times;
            // Points into `rules` and is valid only while that vector is unchanged; ExecDirect
            // uses it at once.
            answer = &rule;
            break;
        }
        // A refused statement leaves `existing` alone, so a refused CREATE does not make the
        // object appear.
        if (answer && answer->fail)
            return false;
        static const char *const creates[] = {"CREATE TABLE ", "CREATE UNIQUE INDEX ", "CREATE INDEX "};
        // The name runs from the prefix to the next blank or parenthesis. In "CREATE TABLE QOR_SP
        // (SP_NOME" the prefix takes 13 characters and the blank stands at 19, which leaves the 6
        // characters of QOR_SP.
        for (const char *prefix : creates)
            if (sql.rfind(prefix, 0) == 0)
                existing.insert(
                    sql.substr(strlen(prefix), sql.find_first_of(" (", strlen(prefix)) - strlen(prefix)));
        static const char *const drops[] = {"DROP TABLE ", "DROP INDEX ", "DROP TRIGGER ", "DROP SEQUENCE "};
        // Here everything after the prefix counts as the name, so the text must end with it.
        for (const char *prefix : drops)
            if (sql.rfind(prefix, 0) == 0)
                existing.erase(sql.substr(strlen(prefix)));
        return true;
    }
};

inline tSQLRecorderStatement::tSQLRecorderStatement(tSQLRecorderConnection *connection)
    : tStatement(connection), m_owner(connection) {}

inline bool tSQLRecorderStatement::ExecDirect(const char *sql, const char *, bool, bool) {
    // Rows of the previous statement go first, so a failed or unmatched one has nothing to fetch.
    // Without a matching rule the statement still succeeds, with no rows.
    m_rows.clear();
    m_next = 0;
    tSQLRule *answer = nullptr;
    bool ok = m_owner->Run(sql ? sql : "", answer);
    // Error code and state come from a failing rule only; any other outcome resets them to 0 and
    // an empty text.
    SetLastError(answer && answer->fail ? answer->nativeError : 0);
    SetSQLState(answer && answer->fail ? answer->sqlState.c_str() : "");
    if (answer && !answer->fail)
        m_rows = answer->rows;
    return ok;
}

// A table with the usual control columns plus the given (name, type, length, decimals) fields.
inline std::function<void(tTableDefinition &)>
IsamTable(std::vector<std::tuple<std::string, char, int, int>> fields, bool recno = true,
          bool deleted = true) {
    // Captures by value, because the callback is stored and runs long after the arguments are
    // gone. The control columns come after the given fields, with R_E_C_N_O_ last.
    return [=](tTableDefinition &definition) {
        for (const auto &[name, type, length, decimals] : fields)
            definition.AddField(name.c_str(), type, length, decimals, true, true);
        if (deleted)
            definition.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
        if (recno)
            definition.AddField("R_E_C_N_O_", 'R', 15, 0, true, true);
    };
}

} // namespace vandrel::test
