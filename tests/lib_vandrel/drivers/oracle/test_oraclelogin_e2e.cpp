// labels: e2e
// Logins of the real server binary to an ORACLE and a TIBERO environment over the stand-in OCI library
// (tests/standins/oci): the logon and the session setup it sends, and the logins that must fail without
// stopping the server.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib_base/stringz.h"
#include "lib_common/opcodes.h"
#include "lib_common/passwords.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/lib_vandrel/drivers/oracle/ocie2ehome.h"
#include "tests/lib_vandrel/drivers/oracle/ocistandin.h"
#include "tests/support/standinscript.h"
#include "tests/support/standinstrict.h"
#include "tests/support/vandrelprocess.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;
using test::tFrame;
using test::tRecordBlock;
using test::tStandinLog;
using test::tStandinScript;
using test::tTableClient;
using test::tVandrelProcess;

class OracleLoginE2E : public ::testing::Test {
protected:
    // What a 19c Oracle server (and a Tibero one, whose version a case answers ahead of these) answers to
    // the logon, the session statements of a connect, the check-up of the first login (the server's own
    // tables there) and the ping, each a whole statement.
    static tStandinScript Server() {
        tStandinScript rules;
        rules.Line("clientversion 19.3.0.0.0").On("connect").Result("success");
        rules.Append(test::OracleLoginRules("101,2345,1"))
            .On("ALTER SESSION SET nls_language= 'AMERICAN' nls_territory = 'AMERICA' nls_currency = '$' "
                "nls_iso_currency = 'AMERICA' nls_numeric_characters = '.,' nls_date_format = 'YYYYMMDD' "
                "nls_date_language = 'AMERICAN' nls_sort = 'BINARY' nls_calendar = 'GREGORIAN'")
            .On("SELECT 1 FROM DUAL")
            .Columns({"X:#2:22"})
            .Row({"1"});
        // The check-up: nothing set, the client's character set, a DBA, the server's tables there.
        rules.On("select upper(value) from v$parameter where upper(name) = 'OPTIMIZER_ADAPTIVE_FEATURES'")
            .Columns({"V:#1:10"})
            .On("select PROPERTY_NAME,substr(PROPERTY_VALUE,1,40) from DATABASE_PROPERTIES")
            .Columns({"N:#1:40", "V:#1:40"})
            .On("select NAME,substr(VALUE,1,40) from DATABASE_PROPERTIES")
            .Columns({"N:#1:40", "V:#1:40"})
            .On("select PARAMETER,substr(VALUE,1,40) from V$NLS_PARAMETERS")
            .Columns({"N:#1:40", "V:#1:40"})
            .Row({"'NLS_CHARACTERSET'", "'WE8MSWIN1252'"})
            .On("select PARAMETER,substr(VALUE,1,40) from NLS_SESSION_PARAMETERS")
            .Columns({"N:#1:40", "V:#1:40"})
            .Row({"'NLS_CHARACTERSET'", "'WE8MSWIN1252'"})
            .On("select name,substr(VALUE,1,40) from v$parameter where name in "
                "('open_cursors','cursor_sharing','sessions')")
            .Columns({"N:#1:40", "V:#1:40"})
            .On("SELECT PRIVILEGE FROM SESSION_PRIVS")
            .Columns({"P:#1:40"})
            .Row({"'UNLIMITED TABLESPACE'"})
            .Row({"'CREATE VIEW'"})
            .On("SELECT ROLE FROM SESSION_ROLES ORDER BY 1")
            .Columns({"R:#1:40"})
            .Row({"'DBA'"})
            .On("DELETE FROM QOR_PARAM WHERE PARAM_SESSION > 0 AND PARAM_SESSION NOT IN ( SELECT AUDSID FROM "
                "GV$SESSION )")
            .On("DELETE FROM QOR_IDXSTATS WHERE IDX_ENV = {v}");
        for (const char *table :
             {"QOR_FIELD", "QOR_PARAM", "QOR_IDXSTATS", "QOR_VIRTUALIDX", "QOR_SP", "QOR_VIEW"})
            rules.On("SELECT TABLE_NAME FNAMF1 FROM USER_TABLES WHERE TABLE_NAME = {v}")
                .ParamIs(1, std::string("'") + table + "'")
                .Columns({"FNAMF1:#1:128"})
                .Row({std::string("'") + table + "'"});
        return rules;
    }

    void SetUp() override {
        home_.Make("oraclelogin");
        dir_ = home_.dir;
        script_ = home_.script;
        log_ = home_.log;
        Server().WriteTo(script_);
    }
    void TearDown() override {
        if (process_)
            process_->Stop();
        home_.Remove();
    }
    test::tOCIE2EHome home_;

    // A server with the environments ORACLE/E2E, TIBERO/E2E, TIBERO/TBE2E and ORACLE/E2ELK (locks in the
    // database), and ORACLE/ODBCE2E in ODBC mode over the stand-in ODBC driver (the same script, its own log
    // OdbcLog()); `tns` false leaves TNS_ADMIN unset.
    // tns: TNS_ADMIN in the server's environment; tnsInConfig: General/TNS_ADMIN names the folder.
    bool Start(bool tns = true, bool tnsInConfig = false) {
        process_ = std::make_unique<tVandrelProcess>();
        if (tnsInConfig)
            process_->Set("General", "TNS_ADMIN", home_.TnsAdmin());
        tString stored;
        EncryptPassword(tString("tiger"), stored);
        for (const char *section : {"ORACLE/E2E", "TIBERO/E2E", "TIBERO/TBE2E", "ORACLE/E2ELK"}) {
            process_->Set(section, "user", "scott");
            process_->Set(section, "password", std::string(kPasswordMarker) + stored.c_str());
            // No clean-up job connects in the background meanwhile: the cases' rules answer once.
            process_->Set(section, "CheckSharedTempInterval", "0");
            process_->Set(section, "CheckTempInterval", "0");
            // The walks here are of the keyset pages; the first and last pages of the numbered-rows form
            // have their own cases (test_oraclerequests_e2e.cpp).
            process_->Set(section, "EnforceHint", "1");
        }
        process_->Set("ORACLE/ODBCE2E", "EnforceHint", "1");
        process_->Set("ORACLE/ODBCE2E", "user", "scott");
        process_->Set("ORACLE/ODBCE2E", "password", std::string(kPasswordMarker) + stored.c_str());
        process_->Set("ORACLE/ODBCE2E", "CheckSharedTempInterval", "0");
        process_->Set("ORACLE/ODBCE2E", "CheckTempInterval", "0");
        process_->Set("ORACLE/ODBCE2E", "OracleODBC", "1");
        process_->Set("ORACLE/ODBCE2E", "ConnectionMode", "2");
        process_->Set("ORACLE/ODBCE2E", "ConnectionString",
                      "DRIVER=" + test::StandinDriverPath() + ";SCRIPT=" + script_ +
                          ";LOG=" + OdbcLog().Path() + ";LOGTAG=1");
        process_->Set("ORACLE/E2ELK", "UseLockInDB", "1");
        process_->Set("ORACLE/E2ELK", "LockTimeout", "3");
        process_->Set("ORACLE", "ORACLE_HOME", (dir_ / "orahome").string());
        process_->Set("TIBERO", "TB_HOME", (dir_ / "tbhome").string());
        process_->SetEnv("VANDREL_STANDIN_SCRIPT", script_);
        process_->SetEnv("VANDREL_STANDIN_LOG", log_.Path());
        process_->SetEnv("VANDREL_STANDIN_LOGTAG", "1");
        if (tns)
            process_->SetEnv("TNS_ADMIN", (dir_ / "tns").string());
        return process_->Start();
    }
    tStandinLog OdbcLog() const { return tStandinLog((dir_ / "odbc.log").string()); }
    bool Login(const std::string &environment) {
        tTableClient client;
        return client.Login(process_->Port(), environment);
    }

    fs::path dir_;
    std::string script_;
    tStandinLog log_;
    std::unique_ptr<tVandrelProcess> process_;
};

TEST_F(OracleLoginE2E, OracleLogsOnWithTheSessionSetupAndTheServerGoesOnAfterFailedLogins) {
    ASSERT_TRUE(Start()) << process_->Output();
    ASSERT_TRUE(Login("ORACLE/E2E")) << process_->Output() << log_.Text();
    std::string log = log_.Text();
    EXPECT_NE(log.find("CONNECT UID=scott;PWD=***;DBQ=E2E"), std::string::npos) << log;
    EXPECT_EQ(log.find("tiger"), std::string::npos) << log;
    EXPECT_FALSE(log_.Find({"select * from v$version"}).empty()) << log;
    EXPECT_FALSE(log_.Find({"ALTER SESSION  SET nls_language= 'AMERICAN'"}).empty()) << log;
    // The session's id is asked Oracle's way, never Tibero's.
    size_t sessionIds = 0;
    for (const auto &st : log_.Statements())
        sessionIds += st.Sql == test::kOracleSessionIdSql;
    EXPECT_EQ(sessionIds, 1u) << log;
    EXPECT_TRUE(log_.Find({"userenv('tid')"}).empty()) << log;

    // A refused logon, then a lost connection at the session setup: the logins fail, the server goes on.
    tStandinScript()
        .On("connect")
        .Times(1)
        .Line("  ora logon 1017 ORA-01017: invalid username/password; logon denied")
        .On("ALTER SESSION SET {*}")
        .Times(1)
        .Line("  ora execute 3113 ORA-03113: end-of-file on communication channel")
        .Append(Server())
        .WriteTo(script_);
    size_t mark = log_.Mark();
    EXPECT_FALSE(Login("ORACLE/E2E")) << log_.Text(mark);
    EXPECT_FALSE(Login("ORACLE/E2E")) << log_.Text(mark);
    EXPECT_TRUE(Login("ORACLE/E2E")) << process_->Output();
    EXPECT_TRUE(process_->Running());
}

TEST_F(OracleLoginE2E, TiberoLogsOnThroughTbHomeWithoutTheOracleSessionSetup) {
    test::TiberoLoginRules("7", "101,2345,1").Append(Server()).WriteTo(script_);
    ASSERT_TRUE(Start()) << process_->Output();
    ASSERT_TRUE(Login("TIBERO/E2E")) << process_->Output() << log_.Text();
    EXPECT_TRUE(log_.Find({"ALTER SESSION"}).empty()) << log_.Text();
    EXPECT_FALSE(log_.Find({"userenv('tid')"}).empty()) << log_.Text();
}

TEST_F(OracleLoginE2E, WithoutTnsAdminTheLoginFailsAndTheServerGoesOn) {
    ASSERT_TRUE(Start(false)) << process_->Output();
    EXPECT_FALSE(Login("ORACLE/E2E"));
    EXPECT_TRUE(process_->Running());
    EXPECT_EQ(log_.Text(), "");
}

// Without TNS_ADMIN in the environment the configuration's General/TNS_ADMIN is the folder the client reads.
TEST_F(OracleLoginE2E, TnsAdminFromTheConfigurationWhenTheEnvironmentHasNone) {
    ASSERT_TRUE(Start(false, true)) << process_->Output();
    EXPECT_TRUE(Login("ORACLE/E2E")) << process_->Output() << log_.Text();
}

// Through the real server on both kinds: a statement with its row count, a prepared query run with its
// bound value, a stored procedure (Oracle), PING, and a session whose connection is lost by a scripted 3113
// while the server goes on serving new logins.
TEST_F(OracleLoginE2E, StatementsPreparedQueriesProceduresPingAndALostSessionOnBothKinds) {
    auto script = [&](bool tibero) {
        tStandinScript rules;
        if (tibero)
            rules.Append(test::TiberoLoginRules("7", "101,2345,1"));
        rules.Line("procedure PKG.P_OUT X:2:0 MSG:1:1")
            .On("begin PKG.P_OUT(:1,:2); end;")
            .ParamIs(1, "7")
            .Line("  out 2 'done'")
            .On("UPDATE T_E2E SET A = 1")
            .RowCount(3)
            .On("SELECT CODE FROM Q WHERE CODE > {v}")
            .Columns({"CODE:#1:6"})
            .Row({"'000007'"})
            .On("UPDATE T_LOST SET A = 1")
            .Line("  ora execute 3113 ORA-03113: end-of-file on communication channel")
            .Append(Server())
            .WriteTo(script_);
    };
    // An alias names one DBMS in a server: Tibero's environment is TIBERO/TBE2E here.
    script(false);
    ASSERT_TRUE(Start()) << process_->Output();
    for (const std::string environment : {"ORACLE/E2E", "TIBERO/TBE2E"}) {
        SCOPED_TRACE(environment);
        const std::string kind = environment.substr(0, environment.find('/'));
        script(kind == "TIBERO");
        tTableClient client;
        ASSERT_TRUE(client.Login(process_->Port(), environment)) << process_->Output() << log_.Text();
        tFrame reply;
        size_t mark = log_.Mark();
        ASSERT_EQ(client.Call(client.Request(OP_SQLEXEC).Char(0).Text("UPDATE T_E2E SET A = 1"), reply), 0)
            << client.Error() << log_.Text(mark) << process_->Output();
        EXPECT_EQ(reply.GetInt(), 3);
        EXPECT_NE(log_.Text(mark).find("EXECUTE UPDATE T_E2E SET A = 1\n"), std::string::npos)
            << log_.Text(mark);

        // Prepared once, run by each bind with the value bound, never written into the text.
        ASSERT_EQ(client.Call(client.Request(OP_SQLPREPARE).Text("SELECT CODE FROM Q WHERE CODE > ?"), reply),
                  0)
            << client.Error();
        const int16_t area = reply.GetShort();
        for (const std::string value : {"000001", "0'--"}) {
            mark = log_.Mark();
            ASSERT_EQ(
                client.Call(client.Request(OP_SQLBIND).Short(area).Short(1).Char('A').Text(value), reply), 0)
                << client.Error() << log_.Text(mark) << process_->Output();
            client.Area = area;
            EXPECT_EQ(client.First(), 0) << client.Error();
            const auto runs = log_.Find({"SELECT CODE FROM Q WHERE CODE > :1"}, mark);
            ASSERT_EQ(runs.size(), 1u) << log_.Text(mark);
            EXPECT_EQ(runs[0].Values(), "'" + value + "'");
            ASSERT_EQ(client.Call(client.Request(OP_JUSTCLOSE).Short(area), reply), 0) << client.Error();
        }
        EXPECT_EQ(client.Call(client.Request(OP_SQLFREE).Short(area), reply), 0) << client.Error();

        if (kind == "ORACLE") {
            ASSERT_EQ(
                client.Call(client.Request(OP_SPEXEC).Text("PKG.P_OUT").Short(1).Char('F').Double(7), reply),
                1)
                << client.Error() << log_.Text();
            EXPECT_EQ(reply.GetChar(), 'C');
            EXPECT_EQ(reply.GetText(), "done");
            mark = log_.Mark();
            EXPECT_EQ(client.Call(client.Request(OP_SPEXEC).Text("P;DROP").Short(0), reply), -19);
            EXPECT_TRUE(log_.Find({"DESCRIBE"}, mark).empty());
        }

        mark = log_.Mark();
        ASSERT_TRUE(client.Client.Call(client.Request(OP_PING).Int(2), reply, 60000));
        EXPECT_GE(reply.GetInt(), 0);
        EXPECT_EQ(log_.Find({"SELECT 1 FROM DUAL"}, mark).size(), 2u) << log_.Text(mark);

        // The connection is lost: the statement fails and the session with it; the server goes on.
        EXPECT_LT(client.Call(client.Request(OP_SQLEXEC).Char(0).Text("UPDATE T_LOST SET A = 1"), reply), 0);
        EXPECT_TRUE(process_->Running());
        tTableClient next;
        EXPECT_TRUE(next.Login(process_->Port(), environment)) << process_->Output();
    }
}

// A table of 100 records opened through the real server (its columns, indexes, sequence and trigger from
// the catalogue), walked both ways across the keyset pages of 40 with the optimiser hint, and a record read
// by its number with the record number bound, its text whole; then written: an insert, an update and a
// deletion.
// Without the client library (TB_HOME holds none) the login fails and the server goes on serving others.
TEST_F(OracleLoginE2E, WithoutTheClientLibraryTheLoginFailsAndTheServerGoesOn) {
    fs::remove(dir_ / "tbhome" / "lib" / "libtboci.so");
    ASSERT_TRUE(Start()) << process_->Output();
    EXPECT_FALSE(Login("TIBERO/E2E"));
    EXPECT_TRUE(process_->Running());
    EXPECT_TRUE(Login("ORACLE/E2E")) << process_->Output();
}

class OracleWalkE2E : public OracleLoginE2E {
protected:
    static constexpr const char *kSeek =
        "SELECT /*+ FIRST_ROWS(50) INDEX_ASC(T_WALK T_WALK1) */ R_E_C_N_O_, "
        "D_E_L_E_T_, A1_COD, A1_VAL FROM T_WALK WHERE A1_COD >= {v} ORDER BY "
        "A1_COD,R_E_C_N_O_";
    // The catalogue of T_WALK (a record number and an index on A1_COD, with R_E_C_D_E_L_ when `recDel`), its
    // sequence, trigger and locks.
    // The text of a page of record numbers after (or before) one: `where` "> 40", "< 59 AND ...".
    static std::string Page(const std::string &where) {
        return "SELECT /*+ FIRST_ROWS(50) */ R_E_C_N_O_ FROM T_WALK WHERE R_E_C_N_O_ " + where +
               " ORDER BY R_E_C_N_O_" + (where[0] == '<' ? " DESC" : "");
    }
    static tStandinScript WalkTable(bool tibero, bool recDel = false) {
        tStandinScript rules;
        if (tibero)
            rules.Append(test::TiberoLoginRules("7", "101,2345,1"));
        // No view of the name, no field registered for it.
        rules.On("SELECT VIEW_NAME FNAMF1 FROM USER_VIEWS WHERE VIEW_NAME = {v}")
            .ParamIs(1, "'T_WALK'")
            .Columns({"V:#1:128"})
            .On("SELECT FIELD_TABLE , FIELD_NAME , FIELD_TYPE , FIELD_PREC , FIELD_DEC FROM QOR_FIELD WHERE "
                "FIELD_TABLE ={v} ORDER BY 1,2")
            .Columns({"T:#1:64", "N:#1:32", "Y:#1:2", "P:#1:4", "D:#1:4"})
            .On("SELECT IDX_NAME,IDX_KEY FROM QOR_VIRTUALIDX WHERE IDX_ENV = {v} AND IDX_TABLE = 'T_WALK' "
                "ORDER BY 1")
            .Columns({"N:#1:64", "K:#1:250"})
            .On("SELECT VIEW_NAME from QOR_VIEW where TABLE_NAME = {v} GROUP BY VIEW_NAME ORDER BY VIEW_NAME")
            .ParamIs(1, "'SCOTT.T_WALK'")
            .Columns({"V:#1:32"})
            .On("INSERT INTO T_WALK(A1_COD,A1_VAL,D_E_L_E_T_) VALUES ( {list})")
            .On("INSERT INTO T_WALK(A1_COD,A1_VAL,D_E_L_E_T_,R_E_C_D_E_L_) VALUES ( {list})")
            .On("INSERT INTO T_WALK(A1_COD,D_E_L_E_T_) VALUES ( {list})");
        rules
            .On("SELECT COLUMN_NAME, CAST ( DATA_TYPE AS VARCHAR(64) ) , DATA_LENGTH , CHAR_COL_DECL_LENGTH "
                ", "
                "NULLABLE , COLUMN_ID FROM USER_TAB_COLUMNS WHERE TABLE_NAME = {v} ORDER BY 6")
            .ParamIs(1, "'T_WALK'")
            .Columns({"NAME:#1:128", "TYPE:#1:64", "LEN:#2:22", "FORM:#2:22", "NUL:#1:1"})
            .Row({"'A1_COD'", "'VARCHAR2'", "6", "6", "'N'"})
            .Row({"'A1_VAL'", "'NUMBER'", "22", "0", "'N'"})
            .Row({"'D_E_L_E_T_'", "'CHAR'", "1", "1", "'N'"})
            .Row({"'R_E_C_N_O_'", "'NUMBER'", "22", "0", "'N'"});
        if (recDel)
            rules.Row({"'R_E_C_D_E_L_'", "'NUMBER'", "22", "0", "'N'"});
        rules.On("SELECT SEQUENCE_NAME FNAMF1 FROM USER_SEQUENCES WHERE SEQUENCE_NAME = {v}")
            .ParamIs(1, "'T_WALK_SEQ'")
            .Columns({"S:#1:128"})
            .Row({"'T_WALK_SEQ'"})
            .On("SELECT TRIGGER_NAME FNAMF1 FROM USER_TRIGGERS WHERE TRIGGER_NAME = {v}")
            .ParamIs(1, "'T_WALK_BIR'")
            .Columns({"S:#1:128"})
            .Row({"'T_WALK_BIR'"})
            .On("SELECT INDEX_NAME, CAST ( COLUMN_NAME AS VARCHAR(64) ) , COLUMN_POSITION FROM "
                "USER_IND_COLUMNS "
                "WHERE TABLE_NAME = {v} ORDER BY 1, 3")
            .ParamIs(1, "'T_WALK'")
            .Columns({"I:#1:128", "C:#1:64", "P:#2:22"})
            .Row({"'T_WALK_PK'", "'R_E_C_N_O_'", "1"})
            .Row({"'T_WALK1'", "'A1_COD'", "1"})
            .On("SELECT MAX(R_E_C_N_O_) FROM T_WALK")
            .Columns({"M:#2:22"})
            .Row({"100"})
            .On("SELECT R_E_C_N_O_ FROM T_WALK WHERE R_E_C_N_O_ = 61 FOR UPDATE WAIT {v}")
            .Line("  ora execute 60 ORA-00060: deadlock detected while waiting for resource")
            .On("SELECT R_E_C_N_O_ FROM T_WALK WHERE R_E_C_N_O_ = {v} FOR UPDATE WAIT {v}")
            .Line("  ora execute 30006 ORA-30006: resource busy; acquire with WAIT timeout expired")
            .On("UPDATE T_WALK SET A1_COD = {v},A1_VAL = {v} WHERE R_E_C_N_O_ = {v}")
            .RowCount(1)
            .On("UPDATE T_WALK SET D_E_L_E_T_ = '*' WHERE R_E_C_N_O_ = {v}")
            .RowCount(1)
            .On("UPDATE T_WALK SET D_E_L_E_T_ = '*' ,R_E_C_D_E_L_ = R_E_C_N_O_ WHERE R_E_C_N_O_ = {v}")
            .RowCount(1)
            .On("SELECT T_WALK_SEQ.CURRVAL FROM dual")
            .Columns({"C:#2:22"})
            .Row({"101"})
            .On("SELECT TABLE_NAME FNAMF1 FROM USER_TABLES WHERE TABLE_NAME = {v}")
            .ParamIs(1, "'T_WALK'")
            .Columns({"FNAMF1:#1:128"})
            .Row({"'T_WALK'"});
        return rules;
    }
    // The reads of records first..last by their number: codes C<n>, values n, the deletion mark blank.
    static void Reads(tStandinScript &rules, int first, int last) {
        for (int r = first; r <= last; ++r)
            rules.On("SELECT A1_COD,A1_VAL,TBL.D_E_L_E_T_ FROM T_WALK TBL WHERE TBL.R_E_C_N_O_ = {v}")
                .ParamIs(1, "'" + std::to_string(r) + "'")
                .Columns({"A1_COD:#1:6", "A1_VAL:#2:22", "D_E_L_E_T_:#1:1"})
                .Row({"'C" + std::to_string(r) + "'", std::to_string(r), "' '"});
    }

    // The keyset pages of 40 of the 100 records.
    static void Pages(tStandinScript &rules) {
        for (int after : {0, 40, 80}) {
            rules.On(Page("> " + std::to_string(after))).Columns({"R_E_C_N_O_:#2:22"});
            for (int r = after + 1; r <= std::min(after + 40, 100); ++r)
                rules.Row({std::to_string(r)});
        }
    }
    // Walks the 100 records of T_WALK forwards across the pages, each page selected once with the optimiser
    // hint, then backwards.
    static void WalkBothWays(tTableClient &client, const tStandinLog &log) {
        const size_t mark = log.Mark();
        std::vector<long> expected;
        for (long r = 1; r <= 100; ++r)
            expected.push_back(r);
        EXPECT_EQ(client.Walk(1), expected) << log.Text(mark);
        for (int after : {0, 40, 80})
            EXPECT_EQ(log.Find({"SELECT  /*+ FIRST_ROWS(50) */ R_E_C_N_O_ FROM T_WALK WHERE R_E_C_N_O_  > " +
                                std::to_string(after) + " ORDER BY R_E_C_N_O_"},
                               mark)
                          .size(),
                      1u)
                << after << log.Text(mark);
        std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(client.Walk(-1), expected);
    }

    void WalkAndWrite(bool tibero) {
        tStandinScript rules = WalkTable(tibero);
        Pages(rules);
        Reads(rules, 1, 100);
        rules.Append(Server()).WriteTo(script_);
        ASSERT_TRUE(Start()) << process_->Output();
        tTableClient client;
        ASSERT_TRUE(client.Login(process_->Port(), tibero ? "TIBERO/E2E" : "ORACLE/E2E"));
        size_t mark = log_.Mark();
        ASSERT_EQ(client.Open("T_WALK"), 0) << client.Error() << log_.Text(mark);
        WalkBothWays(client, log_);
        tRecordBlock record;
        mark = log_.Mark();
        ASSERT_EQ(client.Go(50, &record), 0) << client.Error();
        EXPECT_EQ(client.Value(record, "A1_VAL"), "50");
        EXPECT_EQ(client.Value(record, "A1_COD"), "C50"); // the whole text, not its first byte
        const auto reads = log_.Find(
            {"SELECT A1_COD,A1_VAL,TBL.D_E_L_E_T_ FROM T_WALK TBL WHERE TBL.R_E_C_N_O_ = :1"}, mark);
        ASSERT_FALSE(reads.empty()) << log_.Text(mark);
        EXPECT_EQ(reads.back().Values(), "'50'");

        // An insert with its values bound and the record number from the sequence's CURRVAL; an update and a
        // deletion mark of a locked record.
        const std::string insert = "INSERT INTO T_WALK(A1_COD,A1_VAL,D_E_L_E_T_) VALUES ( :1,:2,:3)";
        const std::string update = "UPDATE T_WALK SET A1_COD = :1,A1_VAL = :2 WHERE R_E_C_N_O_ = :3";
        mark = log_.Mark();
        double recno = 0;
        ASSERT_EQ(client.Write(client.Image({{"A1_COD", "NEW"}, {"A1_VAL", "7"}}), &recno), 0)
            << client.Error() << log_.Text(mark) << process_->Output();
        EXPECT_EQ(recno, 101);
        auto inserts = log_.Find({insert}, mark);
        ASSERT_EQ(inserts.size(), 1u) << log_.Text(mark);
        // Tibero takes its numbers as text.
        EXPECT_EQ(inserts[0].Values(), tibero ? "'NEW   ','7.0000000000',' '" : "'NEW   ',7,' '");
        EXPECT_EQ(log_.Find({"SELECT T_WALK_SEQ.CURRVAL"}, mark).size(), 1u);
        ASSERT_EQ(client.Lock(50), 0) << client.Error();
        mark = log_.Mark();
        ASSERT_EQ(client.Update(50, client.Image({{"A1_COD", "UPD"}})), 0) << client.Error();
        ASSERT_EQ(client.Delete(50), 0) << client.Error();
        auto updates = log_.Find({update}, mark);
        ASSERT_EQ(updates.size(), 1u) << log_.Text(mark);
        EXPECT_EQ(updates[0].Values(), tibero ? "'UPD   ','0.0000000000','50'" : "'UPD   ',0,50");
        EXPECT_EQ(log_.Find({"UPDATE T_WALK SET D_E_L_E_T_ = '*' WHERE R_E_C_N_O_ = 50"}, mark).size(), 1u);

        // Locks of two sessions: the second is refused with -31 while the first holds the record.
        tTableClient other;
        ASSERT_TRUE(other.Login(process_->Port(), tibero ? "TIBERO/E2E" : "ORACLE/E2E"));
        ASSERT_EQ(other.Open("T_WALK"), 0) << other.Error();
        EXPECT_EQ(other.Lock(50), -31);
        EXPECT_EQ(other.Lock(51), 0) << other.Error();
        if (tibero)
            return;
        // With the locks in the database, a row the database reports busy (30006) is a lock conflict.
        tTableClient inDb;
        ASSERT_TRUE(inDb.Login(process_->Port(), "ORACLE/E2ELK"));
        ASSERT_EQ(inDb.Open("T_WALK"), 0) << inDb.Error();
        ASSERT_EQ(inDb.Transaction(OP_STRCMTCTL), 0) << inDb.Error();
        mark = log_.Mark();
        EXPECT_EQ(inDb.Lock(60), -31) << inDb.Error() << log_.Text(mark);
        EXPECT_FALSE(log_.Find({"FOR UPDATE WAIT"}, mark).empty()) << log_.Text(mark);
        // A deadlock (60) is a lock conflict too, and the transaction is rolled back.
        std::string message;
        EXPECT_EQ(inDb.Lock(61, false, &message), -31);
        EXPECT_EQ(message.rfind("#ROLLBACK|", 0), 0u) << message;
        // A transaction's work goes to the database at its commit, or is rolled back.
        inDb.Transaction(OP_ENDCMTCTL);
        for (const int16_t end : {OP_COMMIT, OP_ROLLBACK}) {
            ASSERT_EQ(inDb.Transaction(OP_STRCMTCTL), 0) << inDb.Error();
            ASSERT_EQ(inDb.Write(inDb.Image({{"A1_COD", "TRN"}})), 0) << inDb.Error();
            mark = log_.Mark();
            ASSERT_EQ(inDb.Transaction(end), 0) << inDb.Error();
            EXPECT_NE(log_.Text(mark).find(end == OP_COMMIT ? "COMMIT" : "ROLLBACK"), std::string::npos)
                << log_.Text(mark);
            ASSERT_EQ(inDb.Transaction(OP_ENDCMTCTL), 0) << inDb.Error();
        }
        EXPECT_TRUE(process_->Running());
    }
};

// A soft seek on the index of A1_COD: the index's hint, its key bound, the record the database answers.
TEST_F(OracleWalkE2E, OracleSoftSeekOnAnIndex) {
    tStandinScript rules = WalkTable(false);
    rules.On(kSeek)
        .Columns({"R_E_C_N_O_:#2:22", "D_E_L_E_T_:#1:1", "A1_COD:#1:6", "A1_VAL:#2:22"})
        .Row({"50", "' '", "'C50'", "50"})
        .Append(Server())
        .WriteTo(script_);
    ASSERT_TRUE(Start()) << process_->Output();
    tTableClient client;
    ASSERT_TRUE(client.Login(process_->Port(), "ORACLE/E2E"));
    ASSERT_EQ(client.Open("T_WALK"), 0) << client.Error();
    size_t mark = log_.Mark();
    ASSERT_EQ(client.SetOrder(1), 0) << client.Error();
    tRecordBlock record;
    EXPECT_EQ(client.SeekText("C50", true, &record), 0) << client.Error() << log_.Text(mark);
    EXPECT_EQ(client.Value(record, "A1_COD"), "C50");
    auto seeks = log_.Find({"SELECT  /*+ FIRST_ROWS(50) INDEX_ASC(T_WALK T_WALK1) */ R_E_C_N_O_, D_E_L_E_T_, "
                            "A1_COD, A1_VAL FROM T_WALK WHERE  A1_COD  >= :1 ORDER BY A1_COD,R_E_C_N_O_"},
                           mark);
    ASSERT_EQ(seeks.size(), 1u) << log_.Text(mark);
    EXPECT_EQ(seeks[0].Values(), "'C50   '"); // the key padded to the field's width
}

// The walk cases that run on both kinds (true: Tibero).
class OracleKindsWalkE2E : public OracleWalkE2E, public ::testing::WithParamInterface<bool> {
protected:
    bool Tibero() const { return GetParam(); }
    std::string Environment() const { return Tibero() ? "TIBERO/E2E" : "ORACLE/E2E"; }
};

INSTANTIATE_TEST_SUITE_P(Kinds, OracleKindsWalkE2E, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "Tibero" : "Oracle");
                         });

// A fetch that fails inside a page is no end of the table, and no row it fetched before is lost: the rows
// that came are met in order, then the move past them answers the failure with its text, never -25, and
// the move after that asks again from there. Failing once on the third row of the first page and once on
// the third of the page after record 42, the walk meets every record, with the two failures where the rows
// stopped. A seek whose row fails answers the error, not "not found".
TEST_P(OracleKindsWalkE2E, AFetchErrorInsideAPageIsAnsweredAfterTheRowsBeforeIt) {
    tStandinScript rules = WalkTable(Tibero());
    rules.On(Page("> 0"))
        .Times(1)
        .Columns({"R_E_C_N_O_:#2:22"})
        .Line("  series 40 100")
        .Row({"$n"})
        .Line("  ora fetch:3 1406 ORA-01406: fetched column value was truncated");
    rules.On(Page("> 42"))
        .Times(1)
        .Columns({"R_E_C_N_O_:#2:22"})
        .Row({"43"})
        .Row({"44"})
        .Row({"45"})
        .Line("  ora fetch:3 1555 ORA-01555: snapshot too old");
    rules.On(Page("> {v}")).Columns({"R_E_C_N_O_:#2:22"}).Line("  series 40 100").Row({"$n"});
    rules.On(kSeek)
        .Columns({"R_E_C_N_O_:#2:22", "D_E_L_E_T_:#1:1", "A1_COD:#1:6", "A1_VAL:#2:22"})
        .Row({"50", "' '", "'C50'", "50"})
        .Line("  ora fetch 1406 ORA-01406: fetched column value was truncated");
    Reads(rules, 1, 100);
    rules.Append(Server()).WriteTo(script_);
    ASSERT_TRUE(Start()) << process_->Output();
    tTableClient client;
    ASSERT_TRUE(client.Login(process_->Port(), Environment()));
    ASSERT_EQ(client.Open("T_WALK"), 0) << client.Error();
    const size_t mark = log_.Mark();
    std::vector<std::string> texts;
    const std::vector<std::string> met = client.WalkOnPastFailures(1, 5, &texts);
    std::vector<std::string> expected;
    for (long r = 1; r <= 100; ++r) {
        expected.push_back(std::to_string(r));
        if (r == 2 || r == 44)
            expected.push_back("error -19");
    }
    expected.push_back("end -25");
    EXPECT_EQ(met, expected) << log_.Text(mark);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NE(texts[0].find("1406"), std::string::npos) << texts[0];
    EXPECT_NE(texts[1].find("1555"), std::string::npos) << texts[1];
    // A seek whose row the DBMS fails to give answers the error, not "not found".
    ASSERT_EQ(client.SetOrder(1), 0) << client.Error();
    EXPECT_EQ(client.SeekText("C50", false), -19) << client.Error();
    EXPECT_NE(client.Error().find("1406"), std::string::npos) << client.Error();
    EXPECT_TRUE(process_->Running());
}

// The last page cut short by a failed fetch is no top of the table either: the walk backwards from the last
// record meets the rows the page brought, the failure, and then every record before them, the window
// loading on before the rows it kept. A last page that fails before its first row, or whose execution
// fails, is no empty table: the next move to the last record asks the DBMS again.
TEST_P(OracleKindsWalkE2E, AFetchErrorInTheLastPageIsNoTopOfTheTable) {
    tStandinScript rules = WalkTable(Tibero());
    rules.On("SELECT /*+ FIRST_ROWS(50) */ R_E_C_N_O_ FROM T_WALK ORDER BY R_E_C_N_O_ DESC")
        .Times(1)
        .Line("  ora execute 1555 ORA-01555: snapshot too old");
    rules.On("SELECT /*+ FIRST_ROWS(50) */ R_E_C_N_O_ FROM T_WALK ORDER BY R_E_C_N_O_ DESC")
        .Times(1)
        .Columns({"R_E_C_N_O_:#2:22"})
        .Row({"100"})
        .Line("  ora fetch:1 1555 ORA-01555: snapshot too old");
    rules.On("SELECT /*+ FIRST_ROWS(50) */ R_E_C_N_O_ FROM T_WALK ORDER BY R_E_C_N_O_ DESC")
        .Times(1)
        .Columns({"R_E_C_N_O_:#2:22"})
        .Row({"100"})
        .Row({"99"})
        .Row({"98"})
        .Line("  ora fetch:3 1555 ORA-01555: snapshot too old");
    for (int below : {99, 59, 19}) {
        rules.On(Page("< " + std::to_string(below))).Columns({"R_E_C_N_O_:#2:22"});
        for (int r = below - 1; r >= std::max(below - 40, 1); --r)
            rules.Row({std::to_string(r)});
    }
    Reads(rules, 1, 100);
    rules.Append(Server()).WriteTo(script_);
    ASSERT_TRUE(Start()) << process_->Output();
    tTableClient client;
    ASSERT_TRUE(client.Login(process_->Port(), Environment()));
    ASSERT_EQ(client.Open("T_WALK"), 0) << client.Error();
    const size_t mark = log_.Mark();
    tRecordBlock record;
    EXPECT_NE(client.Last(&record), 0);
    EXPECT_NE(client.Last(&record), 0);
    std::vector<std::string> expected;
    for (long r = 100; r >= 1; --r) {
        expected.push_back(std::to_string(r));
        if (r == 99)
            expected.push_back("error -19");
    }
    expected.push_back("end -25");
    EXPECT_EQ(client.WalkOnPastFailures(-1, 5, nullptr), expected) << log_.Text(mark);
    EXPECT_TRUE(process_->Running());
}

TEST_F(OracleWalkE2E, OracleOpenWalkBothWaysAcrossPagesGoAndWrite) {
    WalkAndWrite(false);
}

TEST_F(OracleWalkE2E, TiberoOpenWalkBothWaysAcrossPagesGoAndWrite) {
    WalkAndWrite(true);
}

// OracleODBC: the ORACLE kind over an ODBC driver (the stand-in ODBC driver) through the real server: the
// logon with the session setup, the table described with "?" markers, a walk both ways across the pages, a
// record read by its number and an insert with its record number from CURRVAL.
TEST_F(OracleWalkE2E, OracleOdbcModeLogsOnOpensWalksAndWrites) {
    // The rules' value placeholders take the ODBC markers as they take OCI's.
    tStandinScript rules = WalkTable(false);
    Pages(rules);
    rules.On("SELECT A1_COD,A1_VAL,TBL.D_E_L_E_T_ FROM T_WALK TBL WHERE TBL.R_E_C_N_O_ = {v}")
        .Columns({"A1_COD:#1:6", "A1_VAL:#2:22", "D_E_L_E_T_:#1:1"})
        .Row({"'C50'", "50", "' '"});
    rules.Append(Server()).WriteTo(script_);
    ASSERT_TRUE(Start()) << process_->Output();
    const tStandinLog odbc = OdbcLog();
    tTableClient client;
    ASSERT_TRUE(client.Login(process_->Port(), "ORACLE/ODBCE2E")) << process_->Output() << odbc.Text();
    EXPECT_FALSE(odbc.Find({"ALTER SESSION  SET nls_language= 'AMERICAN'"}).empty()) << odbc.Text();
    EXPECT_FALSE(odbc.Find({"select * from v$version"}).empty()) << odbc.Text();
    EXPECT_EQ(odbc.Text().find("tiger"), std::string::npos) << odbc.Text();
    EXPECT_EQ(log_.Text().find("CONNECT"), std::string::npos) << "no OCI logon: " << log_.Text();

    size_t mark = odbc.Mark();
    ASSERT_EQ(client.Open("T_WALK"), 0) << client.Error() << odbc.Text(mark);
    const auto describe = odbc.Find({"FROM USER_TAB_COLUMNS  WHERE TABLE_NAME = ? ORDER BY 6"}, mark);
    ASSERT_EQ(describe.size(), 1u) << odbc.Text(mark);
    EXPECT_EQ(describe[0].Values(), "'T_WALK'");
    WalkBothWays(client, odbc);
    tRecordBlock record;
    mark = odbc.Mark();
    ASSERT_EQ(client.Go(50, &record), 0) << client.Error();
    EXPECT_EQ(client.Value(record, "A1_COD"), "C50");
    const auto reads =
        odbc.Find({"SELECT A1_COD,A1_VAL,TBL.D_E_L_E_T_ FROM T_WALK TBL WHERE TBL.R_E_C_N_O_ = ?"}, mark);
    ASSERT_FALSE(reads.empty()) << odbc.Text(mark);
    EXPECT_NE(reads.back().Values().find("50"), std::string::npos) << reads.back().Values();

    mark = odbc.Mark();
    double recno = 0;
    ASSERT_EQ(client.Write(client.Image({{"A1_COD", "NEW"}, {"A1_VAL", "7"}}), &recno), 0)
        << client.Error() << odbc.Text(mark) << process_->Output();
    EXPECT_EQ(recno, 101);
    const auto inserts = odbc.Find({"INSERT INTO T_WALK(A1_COD,A1_VAL,D_E_L_E_T_) VALUES ( ?,?,?)"}, mark);
    ASSERT_EQ(inserts.size(), 1u) << odbc.Text(mark);
    EXPECT_EQ(inserts[0].Values(), "'NEW   ','7.0000000000',' '"); // the ODBC layer binds numbers as text
    EXPECT_EQ(odbc.Find({"SELECT T_WALK_SEQ.CURRVAL"}, mark).size(), 1u) << odbc.Text(mark);
    EXPECT_TRUE(process_->Running());
}

// With SET DELETED on, a record deleted through the server leaves the walk at the next step either way (the
// image it stood on carries the mark, so the step drops the page it came from), and an insert marked deleted
// writes D_E_L_E_T_ '*' beside R_E_C_D_E_L_ and is passed over by the steps around it.
TEST_F(OracleWalkE2E, SetDeletedPassesOverRecordsDeletedOrInsertedDeleted) {
    tStandinScript rules = WalkTable(false, true);
    auto page = [&](const std::string &where, std::vector<int> recnos) {
        rules.On(Page(where + " AND D_E_L_E_T_ = ' '")).Columns({"R_E_C_N_O_:#2:22"});
        for (int r : recnos)
            rules.Row({std::to_string(r)});
    };
    // The first page before any deletion; the later ones as the database answers once 3, then 2 are deleted.
    page("> 0", {1, 2, 3, 4, 5});
    page("< 4", {2, 1});
    page("> 1", {4, 5});
    page("< 101", {5, 4, 1});
    page("> 5", {});
    Reads(rules, 1, 5);
    rules.On("SELECT A1_COD,A1_VAL,TBL.D_E_L_E_T_ FROM T_WALK TBL WHERE TBL.R_E_C_N_O_ = {v}")
        .ParamIs(1, "'101'")
        .Columns({"A1_COD:#1:6", "A1_VAL:#2:22", "D_E_L_E_T_:#1:1"})
        .Row({"'DEL'", "9", "'*'"});
    rules.Append(Server()).WriteTo(script_);
    ASSERT_TRUE(Start()) << process_->Output();
    tTableClient client;
    ASSERT_TRUE(client.Login(process_->Port(), "ORACLE/E2E"));
    ASSERT_EQ(client.Open("T_WALK"), 0) << client.Error();
    EXPECT_NE(client.Field("D_E_L_E_T_"), nullptr);
    tFrame reply;
    ASSERT_EQ(client.Call(client.Request(OP_SETDELEON).Short(client.Area).Char(1), reply), 0);

    size_t mark = log_.Mark();
    tRecordBlock record;
    std::vector<double> met;
    auto step = [&](int count) {
        const int16_t status = client.Skip(count, &record);
        met.push_back(status == 0 ? record.Recno : -status);
    };
    ASSERT_EQ(client.First(&record), 0) << client.Error() << log_.Text(mark);
    step(1);
    step(1);
    ASSERT_EQ(client.Lock(3), 0) << client.Error();
    ASSERT_EQ(client.Delete(3), 0) << client.Error() << log_.Text(mark);
    EXPECT_EQ(
        log_.Find({"UPDATE T_WALK SET D_E_L_E_T_ = '*' ,R_E_C_D_E_L_ = R_E_C_N_O_ WHERE R_E_C_N_O_ = 3"},
                  mark)
            .size(),
        1u)
        << log_.Text(mark);
    step(1);  // 4
    step(-1); // 2, not the deleted 3
    ASSERT_EQ(client.Lock(2), 0) << client.Error();
    ASSERT_EQ(client.Delete(2), 0) << client.Error();
    step(-1); // 1
    step(1);  // 4, not the deleted 2
    EXPECT_EQ(met, (std::vector<double>{2, 3, 4, 2, 1, 4})) << log_.Text(mark);

    // Written deleted: the mark and the marker column go with the insert; the record is skipped both ways.
    mark = log_.Mark();
    double recno = 0;
    ASSERT_EQ(
        client.Write(client.Image({{"A1_COD", "DEL"}, {"A1_VAL", "9"}, {"D_E_L_E_T_", "*"}}), &recno, 1), 0)
        << client.Error() << log_.Text(mark) << process_->Output();
    EXPECT_EQ(recno, 101);
    const auto inserts =
        log_.Find({"INSERT INTO T_WALK(A1_COD,A1_VAL,D_E_L_E_T_,R_E_C_D_E_L_) VALUES ( :1,:2,:3,:4)"}, mark);
    ASSERT_EQ(inserts.size(), 1u) << log_.Text(mark);
    EXPECT_EQ(inserts[0].Values().rfind("'DEL   ',9,'*',", 0), 0u) << inserts[0].Values();
    met.clear();
    step(-1); // 5
    step(1);  // the end: 101 is not served from the page
    ASSERT_EQ(met.size(), 2u);
    EXPECT_EQ(met[0], 5) << log_.Text(mark);
    EXPECT_NE(met[1], 101) << log_.Text(mark);
    EXPECT_FALSE(log_.Find({"R_E_C_N_O_  > 5 AND D_E_L_E_T_ = ' '"}, mark).empty()) << log_.Text(mark);
}

} // namespace
} // namespace vandrel
