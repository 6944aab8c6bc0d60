#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib_common/configcache.h"
#include "lib_common/errorlog.h"
#include "lib_vandrel/dbconn/serverstate.h"
#include "lib_vandrel/dbconn/tablecache.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/informix/informixconnection.h"
#include "lib_vandrel/drivers/informix/informixstatement.h"
#include "lib_vandrel/lockserver/lockserver.h"
#include "tests/lib_vandrel/isam/isampgtest.h"
#include "tests/support/ifxcatalogtexts.h"
#include "tests/support/standinscript.h"
#include "tests/support/standinsession.h"

namespace vandrel::test {

// Informix connections over the stand-in ODBC driver: each test has its folder with the settings, the
// script (the test's rules first, then the INFORMIX login fixture) and the stand-in's log. A connection of
// the environment INFORMIX/<alias> is made by Connect; what it sent is read back with Sent().
class IfxTest : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> serial{0};
        dir_ = std::filesystem::temp_directory_path() /
               ("vifx-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
        std::filesystem::create_directories(dir_);
        SetErrorLogPath((dir_ / "vandrel.log").c_str());
        log_ = tStandinLog((dir_ / "standin.log").string());
        SetGlobalTableCache(&cache_);
    }
    void TearDown() override {
        conn_.reset();
        SetGlobalTableCache(nullptr);
        tDBConnection::SetConfigCache(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // The test's rules, tried before the fixture's. May be called again while connected.
    void Script(const tStandinScript &rules) {
        tStandinScript script(rules);
        // The check-up of the environment connected clears its own index trace (Make adds a new one's).
        if (!alias_.empty())
            script.Append(StandinIndexTraceClearing("INFORMIX", {alias_}));
        script.Include(StandinFixture("INFORMIX"));
        // An empty table's highest record number (tables with rows say theirs in the rules above).
        script.Contains("SELECT MAX(R_E_C_N_O_) FROM").Columns({"M:N:15:0"}).Row({"NULL"});
        // A table the rules above describe is no view (the catalogue, when they turn it on, tells), has no
        // registered field types and no virtual index.
        if (rules.Text().find("catalogue INFORMIX") == std::string::npos)
            script.On(ifx::ViewRead("{v}", "{*}")).Columns({"N:I"}).Row({"0"});
        script
            .On("SELECT FIELD_TABLE , FIELD_NAME , FIELD_TYPE , FIELD_PREC , FIELD_DEC FROM QOR_FIELD WHERE "
                "FIELD_TABLE ={v} ORDER BY 1,2")
            .Columns(
                {"FIELD_TABLE:C:64", "FIELD_NAME:C:32", "FIELD_TYPE:C:2", "FIELD_PREC:C:4", "FIELD_DEC:C:4"});
        script
            .On("SELECT IDX_NAME,IDX_KEY FROM QOR_VIRTUALIDX WHERE IDX_ENV = {v} AND IDX_TABLE = {v} ORDER "
                "BY 1")
            .Columns({"IDX_NAME:C:32", "IDX_KEY:C:250"});
        script.WriteTo((dir_ / "standin.script").string());
    }

    // A connection of a new environment with the settings lines `ini` (section INFORMIX/<alias>); connected
    // unless `connect` is off. The session id is 77 unless the rules say otherwise.
    tInformixConnection *Make(const std::string &ini = "", const char *user = "", bool connect = true,
                              const std::string &general = "") {
        static std::atomic<int> n{0};
        alias_ = "IFX" + std::to_string(n++);
        if (!std::filesystem::exists(dir_ / "standin.script"))
            Script(tStandinScript());
        StandinIndexTraceClearing("INFORMIX", {alias_}).AppendTo((dir_ / "standin.script").string());
        const std::string path = (dir_ / ("vandrel" + std::to_string(n) + ".ini")).string();
        std::ofstream(path) << "[General]\n"
                            << general << "\n[INFORMIX/" << alias_
                            << "]\nConnectionMode=2\nConnectionString=DRIVER=" << StandinDriverPath()
                            << ";SCRIPT=" << (dir_ / "standin.script").string()
                            << ";LOG=" << (dir_ / "standin.log").string() << (logTag_ ? ";LOGTAG=1" : "")
                            << "\n"
                            << ini << "\n";
        conn_.reset();
        config_ = std::make_unique<tConfigCache>(path.c_str());
        tDBConnection::SetConfigCache(config_.get());
        conn_ = std::make_unique<tInformixConnection>("INFORMIX", alias_.c_str(), user, "secret");
        conn_->SetUp();
        conn_->SetDBServer(&session_);
        if (connect) {
            EXPECT_TRUE(conn_->Connect()) << conn_->GetLastErrorText();
        }
        return conn_.get();
    }

    // The statements since the mark, one per line with its parameters: "SQL [PARAM 1 'x',...]".
    std::vector<std::string> Sent(size_t mark) const {
        std::vector<std::string> out;
        for (const tStandinStatement &st : log_.Statements(mark)) {
            std::string line = st.Sql;
            if (!st.Params.empty())
                line += " [" + st.Values() + "]";
            out.push_back(line);
        }
        return out;
    }
    size_t Mark() const { return log_.Mark(); }
    std::string ErrorLog() const {
        std::ifstream in(dir_ / "vandrel.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // The rules that give the session id 77.
    static tStandinScript SessionRules() {
        tStandinScript s;
        s.Contains("select dbinfo('sessionid') as param_session")
            .Columns({"PARAM_SESSION:N:10:0"})
            .Row({"77"});
        return s;
    }

    std::filesystem::path dir_;
    // The stand-in tags its lines with the connection (and names the text of every prepared execution).
    bool logTag_ = false;
    std::string alias_;
    tStandinLog log_;
    std::unique_ptr<tConfigCache> config_;
    tTableCache cache_;
    tRecordLockServer engine_;
    tIsamSession session_{&engine_};
    std::unique_ptr<tInformixConnection> conn_;
};

} // namespace vandrel::test
