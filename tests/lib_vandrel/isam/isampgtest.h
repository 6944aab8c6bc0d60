#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lib_common/commbuffer.h"
#include "lib_vandrel/dbconn/joininfo.h"
#include "lib_vandrel/dbconn/serverstate.h"
#include "lib_vandrel/dbconn/tablecache.h"
#include "lib_vandrel/drivers/postgres/pgisamfile.h"
#include "lib_vandrel/lockserver/lockserver.h"
#include "tests/lib_vandrel/drivers/postgres/pgtestenv.h"
#include "tests/support/tcpproxy.h"

namespace vandrel::test {

// The session of ISAM tests: a lock engine, the lock counter and the switches files read of their session.
class tIsamSession : public tDBSessionServices {
public:
    explicit tIsamSession(tRecordLockEngine *engine) : engine(engine) {}

    bool IsTraceActive() override { return trace; }
    void TraceLog(const char *source, double, const char *text, bool) override {
        traceLines.push_back(std::string(source) + ": " + text);
    }
    void AppendThreadStatus(tString &) override {}
    tRecordLockEngine *GetLockEngine() override { return engine; }
    void AddLockCount(int32_t delta) override { lockCount += delta; }
    void SetPendingStatus(int16_t status) override { pendingStatus = status; }
    bool IsRecnoAsDouble() override { return recnoAsDouble; }
    bool GetTraceRecord() override { return traceRecord; }

    tRecordLockEngine *engine;
    bool trace = false;
    bool traceRecord = false;
    bool recnoAsDouble = true;
    int32_t lockCount = 0;
    int16_t pendingStatus = 0;
    std::vector<std::string> traceLines;
};

// ISAM files on the real PostgreSQL: one lock engine and definition cache per test, tables made the way
// the server makes them (GetCreateTableSQL), files opened through the connection's factory.
class IsamPgTest : public PgTest {
protected:
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        SetGlobalTableCache(&cache_);
        db_->SetDBServer(&session_);
        // The metadata tables the definition cache reads, made once in the process's schema.
        static bool checkedUp = false;
        if (!checkedUp) {
            tString report;
            ASSERT_TRUE(db_->InitialCheckUp(report)) << report.c_str();
            checkedUp = true;
        }
    }
    void TearDown() override {
        files_.clear();
        if (direct_)
            db_ = std::move(direct_); // the clean-up goes on the direct connection
        proxy_.reset();
        connections_.clear();
        sessions_.clear();
        for (const std::string &t : tables_)
            Exec("drop table if exists " + t);
        SetGlobalTableCache(nullptr);
    }

    // Creates table `name` from a definition of fields and fills it with `rows` rows from a SELECT list over
    // g = 1..rows (one expression per field, the record number last).
    void MakeTable(const std::string &name, tTableDefinition &def, int rows, const std::string &values) {
        tString sql;
        db_->GetCreateTableSQL(sql, &def);
        ASSERT_TRUE(Exec(sql.c_str())) << sql.c_str();
        tables_.push_back(name);
        if (rows > 0) {
            std::string columns;
            for (int i = 0; i < def.GetFieldCount(); ++i) {
                const tField *f = def.GetField(i);
                if (f->Type == 'M' || std::string(f->Name.c_str()) == "R_E_C_N_O_" ||
                    std::string(f->Name.c_str()) == "R_E_C_D_E_L_")
                    continue;
                columns += std::string(f->Name.c_str()) + ",";
            }
            ASSERT_TRUE(Exec("insert into " + name + " (" + columns + "R_E_C_N_O_) select " + values +
                             ", g from generate_series(1, " + std::to_string(rows) + ") g"));
        }
    }

    // Opens the table as the dispatcher does: the cached definition, the connection's file, Open (with the
    // joins of a join request text, when given); the lock engine knows the table's highest record number.
    tISAMFile *OpenFile(const std::string &name, tCommBuffer *reply = nullptr,
                        tPostgresConnection *on = nullptr, const char *joins = nullptr) {
        tPostgresConnection &db = on ? *on : *db_;
        db.SetDBServer(&session_);
        tTableDefPtr def = db.GetCacheTableDef(name.c_str(), db.GetAlias(), true);
        EXPECT_TRUE(def) << db.GetLastErrorText();
        if (!def)
            return nullptr;
        engine_.SetRecCount(def->GetHashId(), def->GetFullName(), db.GetRecCount(name.c_str(), false));
        tCommBuffer local;
        tCommBuffer &buffer = reply ? *reply : local;
        std::unique_ptr<tISAMFile> file(
            db.CreateISAMFile(&buffer, const_cast<tTableDefinition *>(def.get()), ++owner_));
        if (file && joins != nullptr) {
            auto list = std::make_unique<tJoinInfoList>();
            EXPECT_STREQ(ParseJoinInfo(joins, *list), "0");
            file->SetJoins(std::move(list));
        }
        if (!file || file->Open(buffer, static_cast<int16_t>(files_.size() + 1)) != 0)
            return nullptr;
        files_.push_back(std::move(file));
        return files_.back().get();
    }

    // A further connection of the alias (null when it cannot connect), kept until the files are closed.
    tPostgresConnection *Connection(const char *alias) {
        connections_.push_back(tPgTestEnv::Connect(alias));
        return connections_.back().get();
    }
    // A further session on the test's lock engine, kept as long as the connections.
    tIsamSession *Session() {
        sessions_.push_back(std::make_unique<tIsamSession>(&engine_));
        return sessions_.back().get();
    }

    // Record numbers of a query's first column, in result order.
    std::vector<int64_t> Recnos(const std::string &sql) {
        std::vector<int64_t> out;
        std::unique_ptr<tPostgresStmt> stmt(db_->NewStmt());
        if (!stmt->ExecDirect(sql.c_str(), "test", true, false))
            return {-1};
        while (stmt->Fetch())
            out.push_back(static_cast<int64_t>(stmt->FieldAsDouble(0)));
        return out;
    }

    // GoTop and Skip(step) until a skip fails; the record numbers met. A backward walk starts at GoBottom.
    static std::vector<int64_t> Walk(tISAMFile &file, int step) {
        std::vector<int64_t> out;
        bool ok = step > 0 ? file.GoTop() : file.GoBottom();
        while (ok) {
            out.push_back(file.GetRecno());
            ok = file.Skip(step);
            if (out.size() > 100000)
                break;
        }
        return out;
    }

    // The statements the server logged for this test's backend since the last call. A marker statement ends
    // the span, so that everything sent before it is in the log when it is read.
    std::vector<std::string> LoggedStatements() {
        std::vector<std::string> sent;
        std::string log = EnvOrEmpty("VANDREL_TEST_PG_LOG");
        if (log.empty())
            return sent;
        const std::string marker = "SELECT 'end of span " + std::to_string(++marks_) + "'";
        Exec(marker);
        tString pid;
        db_->GetDBSessionId(pid);
        const std::string tag = "[" + std::string(pid.c_str()) + "] LOG:  ";
        for (int attempt = 0; attempt < 100; ++attempt) {
            sent.clear();
            std::ifstream in(log);
            in.seekg(logOffset_);
            std::string line;
            std::streamoff end = logOffset_;
            bool found = false;
            while (!found && std::getline(in, line)) {
                end = in.tellg();
                size_t at = line.find(tag);
                size_t colon = at == std::string::npos ? at : line.find(": ", at + tag.size());
                if (colon == std::string::npos)
                    continue;
                std::string text = line.substr(colon + 2);
                // In a transaction psqlODBC sends its statement savepoint in the same text as the marker.
                const std::string joined = ";" + marker;
                if (text == marker || (text.size() > joined.size() &&
                                       text.compare(text.size() - joined.size(), joined.size(), joined) == 0))
                    found = true;
                else
                    sent.push_back(text);
            }
            if (found) {
                logOffset_ = end;
                return sent;
            }
            usleep(50000);
        }
        ADD_FAILURE() << "the server log never showed " << marker;
        return sent;
    }
    void SkipLog() { LoggedStatements(); }
    // Makes the test's connection one through a relay that counts its round trips (proxy_); the direct one
    // comes back for the clean-up. The files opened before stay on the direct one.
    tPostgresConnection *UseProxy() {
        proxy_ = std::make_unique<tTcpProxy>(tPgTestEnv::ServerPort());
        direct_ = std::move(db_);
        db_ = tPgTestEnv::ConnectOn(proxy_->Port());
        EXPECT_TRUE(db_);
        if (db_)
            db_->SetDBServer(direct_->GetDBServer());
        return db_.get();
    }
    static bool HasLog() { return !EnvOrEmpty("VANDREL_TEST_PG_LOG").empty(); }

    tTableCache cache_;
    tRecordLockServer engine_;
    tIsamSession session_{&engine_};
    uint32_t owner_ = 100;
    std::vector<std::string> tables_;
    std::vector<std::unique_ptr<tIsamSession>> sessions_;
    std::vector<std::unique_ptr<tPostgresConnection>> connections_;
    std::vector<std::unique_ptr<tISAMFile>> files_;
    std::streamoff logOffset_ = 0;
    int marks_ = 0;
    std::unique_ptr<tTcpProxy> proxy_;
    std::unique_ptr<tPostgresConnection> direct_;
};

} // namespace vandrel::test
