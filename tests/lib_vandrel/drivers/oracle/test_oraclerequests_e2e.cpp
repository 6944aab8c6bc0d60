// labels: e2e
// Client requests through the real server binary on an ORACLE environment, and on a TIBERO one where a case
// runs on both kinds, over the stand-in OCI library (tests/standins/oci), every statement answered by a rule:
// a registered view opened, written through and told from a table; the bulk insert with memos and the array
// execution; plan queries; the first and last pages of an order.

#include <gtest/gtest.h>
#include <strings.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "lib_common/opcodes.h"
#include "lib_common/passwords.h"
#include "tests/lib_vandrel/dbserver/sessionclient.h"
#include "tests/lib_vandrel/drivers/oracle/ocie2ehome.h"
#include "tests/support/standinscript.h"
#include "tests/support/standinstrict.h"
#include "tests/support/vandrelprocess.h"

namespace vandrel {
namespace {

using test::tFrame;
using test::tRecordBlock;
using test::tStandinLog;
using test::tStandinScript;
using test::tTableClient;
using test::tVandrelProcess;

class OracleRequestsE2E : public ::testing::Test {
protected:
    void SetUp() override {
        home_.Make("oraclereq");
        script_ = home_.script;
        log_ = home_.log;
    }
    void TearDown() override {
        if (process_)
            process_->Stop();
        home_.Remove();
    }
    // A server with <kind>/E2E over a script of the rules given, then the login fixture.
    void Start(const tStandinScript &rules) {
        tStandinScript script;
        script.Append(rules);
        // Tibero tells itself from Oracle by its version rows, and sets up no session.
        if (Tibero())
            script.Contains("select * from v$version")
                .Columns({"NAME:#1:30", "VALUE:#1:30"})
                .Row({"'PRODUCT_NAME'", "'Tibero'"})
                .Row({"'PRODUCT_MAJOR'", "'7'"});
        // The session set-up and the check-up of the first login, answered as a plain 19c server.
        script.Contains("ALTER SESSION  SET nls_language")
            .Contains("OPTIMIZER_ADAPTIVE_FEATURES")
            .Columns({"V:#1:10"})
            .Contains("from DATABASE_PROPERTIES")
            .Columns({"N:#1:40", "V:#1:40"})
            .Contains(Tibero() ? "from NLS_SESSION_PARAMETERS" : "from V$NLS_PARAMETERS")
            .Columns({"N:#1:40", "V:#1:40"})
            .Row({"'NLS_CHARACTERSET'", "'WE8MSWIN1252'"})
            .Contains("where name in ('open_cursors'")
            .Columns({"N:#1:40", "V:#1:40"})
            .Contains("FROM SESSION_PRIVS")
            .Columns({"P:#1:40"})
            .Row({"'UNLIMITED TABLESPACE'"})
            .Row({"'CREATE VIEW'"})
            .Contains("FROM SESSION_ROLES")
            .Columns({"R:#1:40"})
            .Row({"'DBA'"})
            .Contains("DELETE FROM QOR_IDXSTATS")
            .Contains("FROM QOR_FIELD WHERE FIELD_TABLE =")
            .Columns({"T:#1:64", "N:#1:64", "Y:#1:1", "P:#2:22", "D:#2:22"})
            .Contains("FROM QOR_FIELD T, QOR_VIEW V WHERE V.VIEW_NAME =")
            .Columns({"T:#1:64", "N:#1:64", "Y:#1:1", "P:#2:22", "D:#2:22"})
            .Contains("FROM QOR_VIRTUALIDX WHERE IDX_ENV =")
            .Columns({"N:#1:64", "K:#1:250"});
        ASSERT_TRUE(script.Include(test::StandinFixture("ORACLE")).WriteTo(script_));
        process_ = std::make_unique<tVandrelProcess>();
        tString stored;
        EncryptPassword(tString("tiger"), stored);
        const std::string section = Environment();
        process_->Set(section, "user", "scott");
        process_->Set(section, "password", std::string(kPasswordMarker) + stored.c_str());
        process_->Set(section, "CheckSharedTempInterval", "0");
        process_->Set(section, "CheckTempInterval", "0");
        process_->Set(section, "ViewEnabled", "1");
        process_->Set("ORACLE", "ORACLE_HOME", home_.OracleHome());
        process_->Set("TIBERO", "TB_HOME", home_.TiberoHome());
        process_->SetEnv("VANDREL_STANDIN_SCRIPT", script_);
        process_->SetEnv("VANDREL_STANDIN_LOG", log_.Path());
        process_->SetEnv("TNS_ADMIN", home_.TnsAdmin());
        ASSERT_TRUE(process_->Start()) << process_->Output();
    }
    void Login(tTableClient &client) {
        ASSERT_TRUE(client.Login(process_->Port(), Environment())) << process_->Output() << log_.Text();
        // The server took the kind for what it is: Tibero's session id is asked with userenv('tid').
        EXPECT_EQ(log_.Find({"userenv('tid')"}).empty(), !Tibero()) << log_.Text();
    }
    // The kind the server's environment is of: ORACLE, or TIBERO in the cases of both kinds.
    virtual std::string Kind() const { return "ORACLE"; }
    bool Tibero() const { return Kind() == "TIBERO"; }
    std::string Environment() const { return Kind() + "/E2E"; }
    // What the server reads when it describes table `name`: A1_COD C 6, A1_VAL N, A1_DT (a date, with
    // datedIndex its index name1 on it, else on A1_COD), the deletion mark and the record number, the
    // record-number key, `highest` records, the sequence and insert trigger of automatic record numbers when
    // `autoRecno`; no view of that name.
    static void Table(tStandinScript &rules, const std::string &name, int highest, bool autoRecno = true,
                      bool datedIndex = false) {
        rules.Contains("FROM USER_VIEWS  WHERE VIEW_NAME = :1").ParamIs(1, "'" + name + "'").Columns({"V:#1:128"});
        rules.Contains("FROM USER_TAB_COLUMNS  WHERE TABLE_NAME = :1")
            .ParamIs(1, "'" + name + "'")
            .Columns({"NAME:#1:128", "TYPE:#1:64", "LEN:#2:22", "FORM:#2:22", "NUL:#1:1"})
            .Row({"'A1_COD'", "'CHAR'", "6", "6", "'N'"})
            .Row({"'A1_VAL'", "'NUMBER'", "22", "0", "'N'"})
            .Row({"'A1_DT'", "'DATE'", "7", "0", "'Y'"})
            .Row({"'D_E_L_E_T_'", "'CHAR'", "1", "1", "'N'"})
            .Row({"'R_E_C_N_O_'", "'NUMBER'", "22", "0", "'N'"});
        rules.Contains("FROM USER_SEQUENCES  WHERE SEQUENCE_NAME = :1")
            .ParamIs(1, "'" + name + "_SEQ'")
            .Columns({"S:#1:128"});
        if (autoRecno)
            rules.Row({"'" + name + "_SEQ'"});
        rules.Contains("FROM USER_TRIGGERS  WHERE TRIGGER_NAME = :1")
            .ParamIs(1, "'" + name + "_BIR'")
            .Columns({"S:#1:128"});
        if (autoRecno)
            rules.Row({"'" + name + "_BIR'"});
        rules.Contains("FROM USER_IND_COLUMNS")
            .ParamIs(1, "'" + name + "'")
            .Columns({"I:#1:128", "C:#1:64", "P:#2:22"})
            .Row({"'" + name + "_PK'", "'R_E_C_N_O_'", "1"})
            .Row({"'" + name + "1'", datedIndex ? "'A1_DT'" : "'A1_COD'", "1"});
        rules.Contains("SELECT MAX(R_E_C_N_O_) FROM " + name).Columns({"M:#2:22"}).Row({std::to_string(highest)});
    }
    std::vector<std::string> Executed(size_t mark) const {
        std::vector<std::string> out;
        for (const std::string &line : log_.Lines(mark))
            if (line.rfind("EXECUTE ", 0) == 0)
                out.push_back(line.substr(8));
        return out;
    }
    static bool Has(const std::vector<std::string> &lines, const std::string &text) {
        for (const std::string &line : lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    // Lines of the log where the stand-in met a statement that no rule answers.
    std::string Unanswered(size_t mark = 0) const {
        std::string out;
        for (const std::string &line : log_.Lines(mark))
            if (line.find("no rule answers") != std::string::npos)
                out += line + "\n";
        return out;
    }

    test::tOCIE2EHome home_;
    std::string script_;
    tStandinLog log_;
    std::unique_ptr<tVandrelProcess> process_;
};

// The cases that run on both kinds, Tibero answering with its own forms where the driver has them.
class OracleKindsRequestsE2E : public OracleRequestsE2E, public ::testing::WithParamInterface<const char *> {
protected:
    std::string Kind() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Kinds, OracleKindsRequestsE2E, ::testing::Values("ORACLE", "TIBERO"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param) == "TIBERO" ? "Tibero" : "Oracle";
                         });

// A registered view over a table with automatic record numbers is described as a view: no key is added to
// it, a write through it reads the number of the row from its master's sequence, the client is told the
// write worked, and the view request tells it from its master.
TEST_P(OracleKindsRequestsE2E, AViewIsOpenedWrittenThroughAndToldFromItsMaster) {
    tStandinScript rules;
    rules.Contains("FROM USER_VIEWS  WHERE VIEW_NAME = :1").ParamIs(1, "'V_VW'").Columns({"V:#1:128"}).Row({"'V_VW'"});
    rules.Contains("SELECT V.TABLE_NAME FROM QOR_VIEW V WHERE V.VIEW_NAME = 'V_VW'")
        .Columns({"T:#1:128"})
        .Row({"'SCOTT.T_VW'"});
    Table(rules, "T_VW", 4);
    rules.Contains("FROM USER_TAB_COLUMNS  WHERE TABLE_NAME = :1")
        .ParamIs(1, "'V_VW'")
        .Columns({"NAME:#1:128", "TYPE:#1:64", "LEN:#2:22", "FORM:#2:22", "NUL:#1:1"})
        .Row({"'A1_COD'", "'CHAR'", "6", "6", "'N'"})
        .Row({"'A1_VAL'", "'NUMBER'", "22", "0", "'N'"})
        .Row({"'D_E_L_E_T_'", "'CHAR'", "1", "1", "'N'"})
        .Row({"'R_E_C_N_O_'", "'NUMBER'", "22", "0", "'N'"});
    rules.Contains("FROM USER_IND_COLUMNS").ParamIs(1, "'V_VW'").Columns({"I:#1:128", "C:#1:64", "P:#2:22"});
    rules.Contains("SELECT MAX(R_E_C_N_O_) FROM V_VW").Columns({"M:#2:22"}).Row({"4"});
    rules.Contains("SELECT * FROM V_VW WHERE ROWNUM <= 1")
        .Columns({"A1_COD:#1:6", "A1_VAL:#2:22", "D_E_L_E_T_:#1:1", "R_E_C_N_O_:#2:22"});
    rules.Contains("INSERT INTO V_VW");
    rules.Contains("SELECT T_VW_SEQ.CURRVAL").Columns({"C:#2:22"}).Row({"5"});
    rules.Contains("FROM V_VW TBL WHERE TBL.R_E_C_N_O_ = :1")
        .Columns({"A1_COD:#1:6", "A1_VAL:#2:22", "D_E_L_E_T_:#1:1"})
        .Row({"'NEW'", "7", "' '"});
    Start(rules);
    tTableClient client;
    Login(client);
    const size_t mark = log_.Mark();
    ASSERT_EQ(client.Open("V_VW"), 0) << client.Error() << log_.Text(mark);
    double recno = 0;
    EXPECT_EQ(client.Write(client.Image({{"A1_COD", "NEW"}, {"A1_VAL", "7"}}), &recno), 0)
        << client.Error() << log_.Text(mark);
    EXPECT_EQ(recno, 5);
    const std::vector<std::string> sent = Executed(mark);
    EXPECT_FALSE(Has(sent, "ALTER TABLE V_VW")) << log_.Text(mark);
    EXPECT_FALSE(Has(sent, "V_VW_SEQ")) << log_.Text(mark);
    const auto inserts = log_.Find({"INSERT INTO V_VW"}, mark);
    ASSERT_EQ(inserts.size(), 1u) << log_.Text(mark);
    // Tibero takes its numbers as text.
    EXPECT_EQ(inserts[0].Values(), Tibero() ? "'NEW   ','7.0000000000',' '" : "'NEW   ',7,' '");

    tFrame reply;
    EXPECT_EQ(client.Call(client.Request(OP_ISVIEW).Text("V_VW"), reply), 0);
    EXPECT_NE(client.Call(client.Request(OP_ISVIEW).Text("T_VW"), reply), 0);
    EXPECT_EQ(Unanswered(mark), "");
}

// OP_DBINSERT stores its rows with one array execution, the memos as temporary LOBs of their bytes, the record
// numbers counted on from the table's highest; OP_SQLEXEC2 runs its list as one array execution.
TEST_P(OracleKindsRequestsE2E, BulkInsertWithMemosAndArrayExecution) {
    tStandinScript rules;
    rules.Contains("FROM USER_VIEWS  WHERE VIEW_NAME = :1").ParamIs(1, "'T_BLK'").Columns({"V:#1:128"});
    rules.Contains("FROM USER_TAB_COLUMNS  WHERE TABLE_NAME = :1")
        .ParamIs(1, "'T_BLK'")
        .Columns({"NAME:#1:128", "TYPE:#1:64", "LEN:#2:22", "FORM:#2:22", "NUL:#1:1"})
        .Row({"'A1_COD'", "'CHAR'", "6", "6", "'N'"})
        .Row({"'A1_OBS'", "'BLOB'", "4000", "0", "'Y'"})
        .Row({"'D_E_L_E_T_'", "'CHAR'", "1", "1", "'N'"})
        .Row({"'R_E_C_N_O_'", "'NUMBER'", "22", "0", "'N'"});
    rules.Contains("FROM USER_SEQUENCES  WHERE SEQUENCE_NAME = :1").Columns({"S:#1:128"});
    rules.Contains("FROM USER_TRIGGERS  WHERE TRIGGER_NAME = :1").Columns({"S:#1:128"});
    rules.Contains("FROM USER_IND_COLUMNS")
        .Columns({"I:#1:128", "C:#1:64", "P:#2:22"})
        .Row({"'T_BLK_PK'", "'R_E_C_N_O_'", "1"});
    rules.Contains("SELECT MAX(R_E_C_N_O_) FROM T_BLK").Times(1).Columns({"M:#2:22"}).Row({"10"});
    rules.Contains("SELECT MAX(R_E_C_N_O_) FROM T_BLK").Times(1).Columns({"M:#2:22"}).Row({"10"});
    rules.Contains("SELECT MAX(R_E_C_N_O_) FROM T_BLK").Columns({"M:#2:22"}).Row({"12"});
    rules.Contains("INSERT INTO T_BLK(A1_COD,A1_OBS,R_E_C_N_O_) VALUES (:1,:2,:3)");
    rules.Contains("UPDATE T_BLK SET A1_COD = :1 WHERE R_E_C_N_O_ = :2");
    Start(rules);
    tTableClient client;
    Login(client);
    ASSERT_EQ(client.Open("T_BLK"), 0) << client.Error() << log_.Text();
    const std::string big(70000, 'z');
    std::string data;
    auto put = [&](int32_t v) { data.append(reinterpret_cast<const char *>(&v), 4); };
    auto value = [&](const std::string &v) {
        put(static_cast<int32_t>(v.size()));
        data += v;
    };
    put(2);
    put(2);
    value("B1");
    value(big);
    value("B2");
    value("");
    size_t mark = log_.Mark();
    tFrame reply;
    ASSERT_EQ(client.Call(client.Request(OP_DBINSERT)
                              .Text("T_BLK")
                              .Text("A1_COD,A1_OBS")
                              .Int(static_cast<int32_t>(data.size()))
                              .Bytes(data.data(), data.size()),
                          reply),
              0)
        << client.Error() << log_.Text(mark);
    auto inserts = log_.Find({"INSERT INTO T_BLK("}, mark);
    ASSERT_EQ(inserts.size(), 1u) << log_.Text(mark);
    const std::vector<std::string> &p = inserts[0].Params;
    ASSERT_EQ(p.size(), 6u) << log_.Text(mark);
    EXPECT_EQ(p[0], "1 1 'B1    '");
    // Stored as the memo's own write stores it: behind the header that gives its length.
    EXPECT_EQ(p[1].substr(0, 24), "1 2 x'cffb701101007a7a7a");
    EXPECT_EQ(p[1].size(), std::string("1 2 x''").size() + 2 * (6 + big.size()));
    EXPECT_EQ(p[2], "1 3 '11" + std::string(30, ' ') + "'");
    EXPECT_EQ(p[4], "2 2 x''");
    EXPECT_EQ(p[5], "2 3 '12" + std::string(30, ' ') + "'");
    EXPECT_TRUE(Has(log_.Lines(mark), "ITERS 2 MODE ")) << log_.Text(mark);
    EXPECT_FALSE(Has(log_.Lines(mark), "LOB FREE TEMPORARY LEFT")) << log_.Text(mark);

    mark = log_.Mark();
    ASSERT_EQ(client.Call(client.Request(OP_SQLEXEC2)
                              .Text("UPDATE T_BLK SET A1_COD = ? WHERE R_E_C_N_O_ = ?")
                              .Int(0)
                              .Text(std::string("X1\x02") + "11\x01" + "\x02" + "12"),
                          reply),
              0)
        << client.Error() << log_.Text(mark);
    auto updates = log_.Find({"UPDATE T_BLK SET A1_COD = :1"}, mark);
    ASSERT_EQ(updates.size(), 1u) << log_.Text(mark);
    EXPECT_EQ(updates[0].Params, (std::vector<std::string>{"1 1 'X1'", "1 2 '11'", "2 1 ''", "2 2 '12'"}));
    EXPECT_EQ(Unanswered(), "");
}

// A plan marker gets the client DBMS_XPLAN's rows of the query; a marker out of range is refused.
TEST_P(OracleKindsRequestsE2E, PlanQueriesServeTheExecutionPlan) {
    tStandinScript rules;
    rules.Contains("EXPLAIN PLAN SET STATEMENT_ID = '");
    rules.Contains("DBMS_XPLAN.DISPLAY").Columns({"PLAN_TABLE_OUTPUT:#1:120"}).Row({"'Plan hash value: 42'"});
    Start(rules);
    tTableClient client;
    Login(client);
    size_t mark = log_.Mark();
    tFrame reply;
    ASSERT_EQ(client.Call(client.Request(OP_QUERY).Char(0).Text("#PLAN2#SELECT A1_COD FROM T_ANY"), reply), 0)
        << client.Error() << log_.Text(mark);
    client.ReadOpenReply(reply);
    tRecordBlock record;
    ASSERT_EQ(client.First(&record), 0) << client.Error();
    EXPECT_EQ(client.Value(record, "PLAN_TABLE_OUTPUT"), "Plan hash value: 42");
    const std::vector<std::string> sent = Executed(mark);
    ASSERT_EQ(sent.size(), 2u) << log_.Text(mark);
    EXPECT_TRUE(std::regex_match(sent[0], std::regex("EXPLAIN PLAN SET STATEMENT_ID = '[0-9A-F]{20}' FOR SELECT "
                                                     "A1_COD FROM T_ANY")))
        << sent[0];
    EXPECT_NE(sent[1].find("FORMAT=>'TYPICAL'"), std::string::npos) << sent[1];

    mark = log_.Mark();
    EXPECT_EQ(client.Call(client.Request(OP_QUERY).Char(0).Text("#PLAN4#SELECT A1_COD FROM T_ANY"), reply), -19);
    EXPECT_NE(client.Error().find("Invalid Query Plan Mode"), std::string::npos) << client.Error();
    EXPECT_TRUE(Executed(mark).empty()) << log_.Text(mark);
    EXPECT_EQ(Unanswered(), "");
}

// A read-only session's query that would advance a sequence or take or signal what other sessions share is
// refused before anything runs; the same words inside a literal are a query.
TEST_P(OracleKindsRequestsE2E, AReadOnlySessionAdvancesNoSequenceAndTakesNoLock) {
    tStandinScript rules;
    rules.Contains("SELECT 'T_SEQ.NEXTVAL', q'[DBMS_LOCK]' FROM DUAL").Columns({"A:#1:13", "B:#1:9"});
    Start(rules);
    tTableClient client;
    ASSERT_TRUE(client.Login(process_->Port(), Environment() + "/READONLY=1")) << process_->Output();
    const size_t mark = log_.Mark();
    tFrame reply;
    for (const char *sql : {"SELECT T_SEQ.NEXTVAL FROM DUAL", "SELECT DBMS_LOCK.REQUEST(1) FROM DUAL",
                            "SELECT \"DBMS_PIPE\".SEND_MESSAGE('p') FROM DUAL"}) {
        EXPECT_EQ(client.Call(client.Request(OP_QUERY).Char(0).Text(sql), reply), -19) << sql;
        EXPECT_NE(client.Error().find("READONLY"), std::string::npos) << client.Error();
    }
    EXPECT_TRUE(Executed(mark).empty()) << log_.Text(mark);
    EXPECT_EQ(
        client.Call(client.Request(OP_QUERY).Char(0).Text("SELECT 'T_SEQ.NEXTVAL', q'[DBMS_LOCK]' FROM DUAL"),
                    reply),
        0)
        << client.Error() << log_.Text(mark);
    EXPECT_EQ(Unanswered(), "");
}

// In an order whose first key is a date the first and last pages number the rows of that order, and the walk
// meets the records both ways.
TEST_P(OracleKindsRequestsE2E, AWalkInADateFirstOrderBothWays) {
    tStandinScript rules;
    Table(rules, "T_DT", 3, true, true);
    rules.Contains("row_number() over (  ORDER BY A1_DT NULLS FIRST")
        .Columns({"R_E_C_N_O_:#2:22"})
        .Row({"3"})
        .Row({"1"})
        .Row({"2"});
    rules.Contains("row_number() over (  ORDER BY A1_DT DESC NULLS FIRST")
        .Columns({"R_E_C_N_O_:#2:22"})
        .Row({"2"})
        .Row({"1"})
        .Row({"3"});
    rules.Contains("FROM T_DT TBL WHERE TBL.R_E_C_N_O_ = :1")
        .Columns({"A1_COD:#1:6", "A1_VAL:#2:22", "A1_DT:#12:7", "D_E_L_E_T_:#1:1"})
        .Row({"'C'", "1", "'2024-01-01 00:00:00'", "' '"});
    Start(rules);
    // Each way on a file of its own, so that each end is read from the database.
    for (bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "forward" : "backward");
        tTableClient client;
        Login(client);
        ASSERT_EQ(client.Open("T_DT"), 0) << client.Error() << log_.Text();
        ASSERT_EQ(client.SetOrder(1), 0) << client.Error();
        const size_t mark = log_.Mark();
        EXPECT_EQ(client.Walk(forward ? 1 : -1), forward ? (std::vector<long>{3, 1, 2}) : (std::vector<long>{2, 1, 3}))
            << client.Error() << log_.Text(mark);
        // The end leaves out records numbered 0 or below.
        EXPECT_EQ(log_.Find({"row_number()", "rn from T_DT WHERE R_E_C_N_O_ > 0"}, mark).size(), 1u) << log_.Text(mark);
    }
    EXPECT_EQ(Unanswered(), "");
}

} // namespace
} // namespace vandrel
