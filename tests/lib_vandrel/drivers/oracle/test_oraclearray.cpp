// Array executions, plan queries and the view test of an Oracle connection in OCI mode, over the stand-in OCI
// library: what is bound for each row, what the client gets back, and what is refused before anything runs.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "lib_base/consolelog.h"
#include "lib_common/commbuffer.h"
#include "lib_vandrel/dbconn/serverstate.h"
#include "lib_vandrel/dbconn/tablecache.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/oracle/oci8.h"
#include "lib_vandrel/drivers/oracle/oracleconnection.h"
#include "lib_vandrel/drivers/oracle/oraclestatement.h"
#include "lib_vandrel/isam/queryfile.h"
#include "tests/lib_vandrel/drivers/oracle/ocistandin.h"
#include "tests/support/bulkrows.h"
#include "tests/support/standinstrict.h"

namespace vandrel {
namespace {

using test::tStandinScript;

test::tOCIStandinEnvironment *g_standin = static_cast<test::tOCIStandinEnvironment *>(
    ::testing::AddGlobalTestEnvironment(new test::tOCIStandinEnvironment(
        "[ORACLE/UTF]\nCODEPAGE=AL32UTF8\n[ORACLE/VIEWS]\nViewEnabled=1\n")));

// The connect, its session set-up included.
tStandinScript Login() {
    return tStandinScript().Contains("ALTER SESSION  SET nls_language").Append(test::OracleLoginRules());
}

long LiveLobs() {
    void *library = dlopen(VANDREL_STANDIN_OCI_PATH, RTLD_NOW | RTLD_NOLOAD);
    auto *live = library ? reinterpret_cast<long (*)()>(dlsym(library, "VandrelStandinLiveLobs")) : nullptr;
    return live ? live() : -1;
}

class OracleArrayTest : public ::testing::Test {
protected:
    void Connect(const tStandinScript &rules) {
        ASSERT_TRUE(g_standin->Rules(Login().Append(rules)));
        conn_ = std::make_unique<tOracleConnection>("ORACLE", "ENV", "scott", "tiger");
        conn_->SetUp();
        ASSERT_TRUE(conn_->Connect()) << conn_->GetLastErrorText();
        mark_ = g_standin->Log().Mark();
    }
    void TearDown() override {
        if (conn_)
            conn_->Disconnect();
    }
    // The PARAM lines of the statement since the mark that contains the fragment: "row position value".
    std::vector<std::string> Params(const std::string &fragment) const {
        auto found = g_standin->Log().Find({fragment}, mark_);
        return found.empty() ? std::vector<std::string>{} : found.back().Params;
    }
    bool Sent(const std::string &fragment) const { return !g_standin->Log().Find({fragment}, mark_).empty(); }
    std::string Error() const { return conn_->GetLastErrorText(); }

    std::unique_ptr<tOracleConnection> conn_;
    size_t mark_ = 0;
};

// A list's rows are one array execution: empty values keep their column, each column is as wide as its longest
// value, and a shorter value is sent without the zeros behind it.
TEST_F(OracleArrayTest, AListIsOneArrayExecutionWithEmptyValuesInPlace) {
    Connect(tStandinScript().Contains("UPDATE T SET A = :1, B = :2 WHERE C = :3"));
    tOracleStmt stmt(conn_.get());
    ASSERT_TRUE(stmt.ExecArrayFromList("UPDATE T SET A = :1, B = :2 WHERE C = :3", "test",
                                       "ab\x02\x02" "c1\x01" "abcd\x02x\x02" "c2\x01"))
        << Error();
    EXPECT_EQ(stmt.GetArrayRowCount(), 2);
    EXPECT_EQ(Params("UPDATE T SET A"),
              (std::vector<std::string>{"1 1 'ab'", "1 2 ''", "1 3 'c1'", "2 1 'abcd'", "2 2 'x'", "2 3 'c2'"}))
        << g_standin->Log().Text(mark_);
    auto lines = g_standin->Log().Lines(mark_);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ITERS 2 MODE 32"), lines.end()) << g_standin->Log().Text(mark_);
}

TEST_F(OracleArrayTest, AListRowWithMoreValuesOrAValueOverTheLimitIsRefusedBeforeItRuns) {
    struct Case {
        std::string rows;
        const char *text;
    } cases[] = {
        {"a\x02" "b\x01" "c\x02" "d\x02" "e", "Invalid bind parameter count 3 - Expected 2 (Row 1)"},
        {"a\x01" + std::string(513, 'x'), "Invalid bind parameter size 513 - Limit is 512 (Row 1 Col 0)"},
        // A small list whose arrays would take gigabytes: 50,000 values wide, 50,000 rows long.
        {std::string(49999, '\x02') + std::string(50000, '\x01'), "the arrays would exceed 512 MB"},
    };
    Connect(tStandinScript());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        tOracleStmt stmt(conn_.get());
        EXPECT_FALSE(stmt.ExecArrayFromList("INSERT INTO T VALUES (:1, :2)", "test", c.rows.c_str()));
        EXPECT_EQ(conn_->GetLastErrorCode(), -19);
        EXPECT_NE(Error().find(c.text), std::string::npos) << Error();
        EXPECT_FALSE(Sent("INSERT INTO T"));
    }
}

// A bulk insert binds one array per field: texts and numbers filled with blanks, the record numbers counted
// from the first one given, the memos as temporary LOBs of their own bytes, freed after the execution.
TEST_F(OracleArrayTest, AStreamIsOneArrayInsertWithTemporaryLobsForMemos) {
    Connect(tStandinScript().Contains("INSERT INTO T (CODE,VAL,NOTE,R_E_C_N_O_)"));
    test::tBulk bulk;
    bulk.Field("CODE", 'C', 4).Field("VAL", 'N', 12).Field("NOTE", 'M', 11).Field("R_E_C_N_O_", 'R', 15);
    const std::string big(70000, 'q');
    bulk.Value("A").Value("1.5").Value("first note");
    bulk.Value("BBBB").Value("-2").Value("");
    bulk.Value("C").Value("3").Value(big);
    const long before = LiveLobs();
    tOracleStmt stmt(conn_.get());
    ASSERT_TRUE(stmt.ExecArrayFromStream("INSERT INTO T (CODE,VAL,NOTE,R_E_C_N_O_) VALUES (:1,:2,:3,:4)", "test",
                                         bulk.Fields(), bulk.Stream(), 3, true, 1001))
        << Error();
    EXPECT_EQ(stmt.GetArrayRowCount(), 3);
    std::vector<std::string> params = Params("INSERT INTO T (CODE");
    ASSERT_EQ(params.size(), 12u) << g_standin->Log().Text(mark_);
    const std::string pad32 = std::string(29, ' ');
    EXPECT_EQ(params[0], "1 1 'A   '");
    EXPECT_EQ(params[1], "1 2 '1.5" + pad32 + "'");
    EXPECT_EQ(params[2], "1 3 'first note'");
    EXPECT_EQ(params[3], "1 4 '1001" + std::string(28, ' ') + "'");
    EXPECT_EQ(params[6], "2 3 ''"); // an empty memo: an empty LOB, no byte in it
    EXPECT_EQ(params[7], "2 4 '1002" + std::string(28, ' ') + "'");
    // A long memo is stored as the ordinary write stores it: behind its length header (the log's line of a
    // text ends at the header's zero byte).
    EXPECT_EQ(params[10], "3 3 '" + std::string("\xcf\xfb\x70\x11\x01", 5));
    auto lines = g_standin->Log().Lines(mark_);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "LOB WRITE 1 70006 PIECE 0"), lines.end());
    EXPECT_EQ(params[11], "3 4 '1003" + std::string(28, ' ') + "'");
    EXPECT_EQ(LiveLobs(), before);
}

// A memo's write and a bulk insert store the same bytes: a value of 65535 bytes or more behind the 6-byte
// header that gives its length, a shorter one as it is, whatever its first bytes.
TEST_F(OracleArrayTest, EveryWritePathStoresAMemoAsTheOthersDo) {
    Connect(tStandinScript()
                .Contains("UPDATE T SET M =:1 WHERE R_E_C_N_O_ = 1")
                .Contains("INSERT INTO T (M,R_E_C_N_O_)"));
    auto header = [](uint32_t n) {
        std::string h("\xcf\xfb", 2);
        for (int shift = 0; shift < 32; shift += 8)
            h += static_cast<char>((n >> shift) & 0xFF);
        return h;
    };
    struct Case {
        size_t size;
        bool behindHeader;
    } cases[] = {{0, false}, {65534, false}, {65535, true}, {70000, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        // Shaped like a header itself: the stored bytes keep it as the value's own.
        std::string value = c.size >= 6 ? header(static_cast<uint32_t>(c.size - 6)) : "";
        value.resize(c.size, 'v');
        const std::string stored = c.behindHeader ? header(static_cast<uint32_t>(c.size)) + value : value;
        tOracleStmt stmt(conn_.get());
        ASSERT_TRUE(stmt.ExecParam("UPDATE T SET M = ? WHERE R_E_C_N_O_ = 1", value.data(),
                                   static_cast<int32_t>(value.size()), 10))
            << Error();
        EXPECT_TRUE(Params("UPDATE T SET M") ==
                    std::vector<std::string>{"1 1 " + tStandinScript::Bytes(stored)});
        test::tBulk bulk;
        bulk.Field("M", 'M', 10).Field("R_E_C_N_O_", 'R', 15);
        bulk.Value(value);
        ASSERT_TRUE(stmt.ExecArrayFromStream("INSERT INTO T (M,R_E_C_N_O_) VALUES (:1,:2)", "test",
                                             bulk.Fields(), bulk.Stream(), 1, true, 1))
            << Error();
        const std::vector<std::string> params = Params("INSERT INTO T (M");
        ASSERT_EQ(params.size(), 2u);
        EXPECT_TRUE(params[0] == "1 1 " + tStandinScript::Bytes(stored));
    }
}

TEST_F(OracleArrayTest, AStreamThatDoesNotHoldItsRowsOrHasANativeDateIsRefused) {
    Connect(tStandinScript());
    {
        test::tBulk bulk;
        bulk.Field("CODE", 'C', 2).Value("ABC");
        tOracleStmt stmt(conn_.get());
        EXPECT_FALSE(stmt.ExecArrayFromStream("INSERT INTO T (CODE) VALUES (:1)", "test", bulk.Fields(),
                                              bulk.Stream(), 1, false, 0));
        EXPECT_NE(Error().find("Invalid bind parameter size 3 - Expected 2 (Row 1 Col 1)"), std::string::npos)
            << Error();
    }
    // A stream refused in its last row makes no temporary LOB for the rows before it.
    struct Memo {
        const char *name;
        std::function<void(test::tBulk &)> last;
        const char *text;
    } memos[] = {
        {"cut short", [](test::tBulk &b) { b.Value("AB").Raw(1000); },
         "value length 1000 with 0 bytes left (Row 3 Col 2)"},
        {"too long", [](test::tBulk &b) { b.Value("ABC").Value("x"); },
         "Invalid bind parameter size 3 - Expected 2 (Row 3 Col 1)"},
    };
    for (const Memo &m : memos) {
        SCOPED_TRACE(m.name);
        test::tBulk bulk;
        bulk.Field("CODE", 'C', 2)
            .Field("NOTE", 'M', 10)
            .Value("A1")
            .Value("first")
            .Value("A2")
            .Value("second");
        m.last(bulk);
        const long before = LiveLobs();
        const size_t mark = g_standin->Log().Mark();
        tOracleStmt stmt(conn_.get());
        EXPECT_FALSE(stmt.ExecArrayFromStream("INSERT INTO T (CODE,NOTE) VALUES (:1,:2)", "test",
                                              bulk.Fields(), bulk.Stream(), 3, false, 0));
        EXPECT_NE(Error().find(m.text), std::string::npos) << Error();
        EXPECT_EQ(LiveLobs(), before);
        EXPECT_EQ(g_standin->Log().Text(mark).find("LOB TEMPORARY"), std::string::npos)
            << g_standin->Log().Text(mark);
    }
    {
        test::tBulk bulk;
        bulk.Field("WHEN", 'J', 8).Value("20240101");
        tOracleStmt stmt(conn_.get());
        EXPECT_FALSE(stmt.ExecArrayFromStream("INSERT INTO T (WHEN) VALUES (:1)", "test", bulk.Fields(),
                                              bulk.Stream(), 1, false, 0));
        EXPECT_NE(Error().find("Native Date not supported."), std::string::npos) << Error();
    }
    EXPECT_FALSE(Sent("INSERT INTO T"));
}

// A plan marker explains the rest of the text under an id of its own and serves DBMS_XPLAN's rows in the
// format the marker names; any other plan marker is refused with nothing sent.
TEST_F(OracleArrayTest, PlanMarkersExplainTheQueryAndServeThePlan) {
    Connect(tStandinScript()
                .Contains("EXPLAIN PLAN SET STATEMENT_ID = '")
                .Contains("DBMS_XPLAN.DISPLAY")
                .Columns({"PLAN_TABLE_OUTPUT:#1:300"})
                .Row({"'Plan hash value: 1'"})
                .Row({"'| 0 | SELECT STATEMENT |'"}));
    tCommBuffer buffer;
    std::string firstId;
    for (const auto &[marker, format] : std::vector<std::pair<std::string, std::string>>{
             {"#PLAN1#", "BASIC"}, {"#PLAN2#", "TYPICAL"}, {"#PLAN3#", "ALL"}}) {
        SCOPED_TRACE(marker);
        const size_t mark = g_standin->Log().Mark();
        std::unique_ptr<tQueryFile> file(conn_->GetQueryFile(&buffer, 7, (marker + "SELECT A FROM T").c_str(), nullptr));
        ASSERT_NE(file, nullptr) << Error();
        auto statements = g_standin->Log().Statements(mark);
        ASSERT_EQ(statements.size(), 2u) << g_standin->Log().Text(mark);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(statements[0].Sql, m,
                                     std::regex("EXPLAIN PLAN SET STATEMENT_ID = '([0-9A-F]{20})' FOR SELECT A FROM T")))
            << statements[0].Sql;
        EXPECT_EQ(statements[1].Sql, "SELECT * FROM table( DBMS_XPLAN.DISPLAY (statement_id =>'" + m[1].str() +
                                         "' , FORMAT=>'" + format + "') )");
        EXPECT_NE(m[1].str(), firstId);
        firstId = m[1].str();
        const tTableDefinition &def = *file->GetTableDef();
        ASSERT_EQ(def.GetFieldCount(), 1);
        ASSERT_TRUE(file->GoTop());
        EXPECT_EQ(std::string(file->GetRecordImage() + def.GetField(0)->BufferOffset, 17), "Plan hash value: ");
        EXPECT_TRUE(file->Skip(1));
    }
    for (const char *bad : {"#PLAN4#SELECT A FROM T", "#PLAN0#SELECT A FROM T", "#PLAN1SELECT A FROM T"}) {
        SCOPED_TRACE(bad);
        const size_t mark = g_standin->Log().Mark();
        EXPECT_EQ(conn_->GetQueryFile(&buffer, 7, bad, nullptr), nullptr);
        EXPECT_EQ(conn_->GetLastErrorCode(), -19);
        EXPECT_NE(Error().find("Invalid Query Plan Mode -- Valid Ranges Between 1 and 3."), std::string::npos);
        EXPECT_TRUE(g_standin->Log().Statements(mark).empty()) << g_standin->Log().Text(mark);
    }
    // A read-only session gets the plan of a query, and its session stays read-only; the plan of a write is
    // refused before anything is sent.
    conn_->SetReadOnly(true);
    size_t mark = g_standin->Log().Mark();
    std::unique_ptr<tQueryFile> file(conn_->GetQueryFile(&buffer, 7, "#PLAN1#SELECT A FROM T", nullptr));
    ASSERT_NE(file, nullptr) << Error();
    ASSERT_TRUE(file->GoTop());
    EXPECT_EQ(std::string(file->GetRecordImage() + file->GetTableDef()->GetField(0)->BufferOffset, 17),
              "Plan hash value: ");
    EXPECT_EQ(g_standin->Log().Statements(mark).size(), 2u) << g_standin->Log().Text(mark);
    EXPECT_TRUE(conn_->IsReadOnly());
    mark = g_standin->Log().Mark();
    EXPECT_EQ(conn_->GetQueryFile(&buffer, 7, "#PLAN1#DELETE FROM T", nullptr), nullptr);
    EXPECT_NE(Error().find("READONLY"), std::string::npos) << Error();
    EXPECT_TRUE(g_standin->Log().Statements(mark).empty()) << g_standin->Log().Text(mark);
    EXPECT_TRUE(conn_->IsReadOnly());
}

// The view test asks the dictionary with the name upper-cased and bound.
TEST_F(OracleArrayTest, AViewIsToldFromATableByTheDictionary) {
    Connect(tStandinScript()
                .On("SELECT VIEW_NAME FNAMF1 FROM USER_VIEWS  WHERE VIEW_NAME = :1")
                .ParamIs(1, "'V1'")
                .Columns({"V:#1:128"})
                .Row({"'V1'"})
                .On("SELECT VIEW_NAME FNAMF1 FROM USER_VIEWS  WHERE VIEW_NAME = :1")
                .Columns({"V:#1:128"}));
    EXPECT_TRUE(conn_->isView("v1"));
    EXPECT_FALSE(conn_->isView("T1"));
    auto statements = g_standin->Log().Statements(mark_);
    ASSERT_EQ(statements.size(), 2u);
    EXPECT_EQ(statements[0].Values(), "'V1'");
}

// The dictionary is asked with the name upper-cased and bound, in the texts of each object's view: a
// sequence, a trigger, a table (with the views when views are on, or among the schema's objects of
// SYS.OBJ$ for a connection that reads the system tables).
TEST(OracleDictionaryTest, ObjectsAreFoundWithTheirNameBound) {
    const std::string tables = "SELECT TABLE_NAME FNAMF1 FROM USER_TABLES  WHERE TABLE_NAME = :1";
    const std::string objects =
        "SELECT NAME FROM SYS.OBJ$  WHERE NAME = :1 AND OWNER# = USERENV('SCHEMAID')  "
        "AND TYPE# IN (2,3,4)";
    tStandinScript rules;
    rules.Contains("ALTER SESSION  SET nls_language").Append(test::OracleLoginRules());
    for (const std::string &sql :
         {std::string("SELECT SEQUENCE_NAME FNAMF1 FROM USER_SEQUENCES  WHERE SEQUENCE_NAME = :1"),
          std::string("SELECT TRIGGER_NAME FNAMF1 FROM USER_TRIGGERS  WHERE TRIGGER_NAME = :1"), tables,
          tables + " UNION SELECT VIEW_NAME FNAMF1 FROM USER_VIEWS  WHERE VIEW_NAME = :2", objects})
        rules.On(sql).ParamIs(1, "'X1'").Columns({"N:#1:128"}).Row({"'X1'"}).On(sql).Columns({"N:#1:128"});
    ASSERT_TRUE(g_standin->Rules(rules));
    const struct {
        const char *alias;
        bool sysTables;
        std::function<bool(tOracleConnection &, const char *)> ask;
        const char *values; // of the first question
    } cases[] = {
        {"ENV", false, [](tOracleConnection &c, const char *n) { return c.isSequence(n); }, "'X1'"},
        {"ENV", false, [](tOracleConnection &c, const char *n) { return c.isTrigger(n); }, "'X1'"},
        {"ENV", false, [](tOracleConnection &c, const char *n) { return c.CanOpen(n); }, "'X1'"},
        {"VIEWS", false, [](tOracleConnection &c, const char *n) { return c.CanOpen(n); }, "'X1','X1'"},
        {"ENV", true, [](tOracleConnection &c, const char *n) { return c.CanOpen(n); }, "'X1'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.alias) + (c.sysTables ? " SYS" : "") + " " + c.values);
        tOracleConnection conn("ORACLE", c.alias, "scott", "tiger", c.sysTables);
        conn.SetUp();
        ASSERT_TRUE(conn.Connect()) << conn.GetLastErrorText();
        const size_t mark = g_standin->Log().Mark();
        EXPECT_TRUE(c.ask(conn, "x1"));
        EXPECT_FALSE(c.ask(conn, "x2"));
        const auto statements = g_standin->Log().Statements(mark);
        ASSERT_EQ(statements.size(), 2u) << g_standin->Log().Text(mark);
        EXPECT_EQ(statements[0].Values(), c.values);
        conn.Disconnect();
    }
}

// A further table of a view takes the master's record number for each row written through the view: one that
// numbers its own records is refused before any statement is made, with the reason.
TEST_F(OracleArrayTest, AViewRefusesAFurtherTableThatNumbersItsOwnRecords) {
    Connect(tStandinScript());
    tTableCache cache;
    SetGlobalTableCache(&cache);
    for (bool autoRecno : {false, true}) {
        SCOPED_TRACE(autoRecno ? "AUTORECNO" : "plain");
        cache.Flush();
        for (const char *name : {"T1", "T2"}) {
            auto def = std::make_unique<tTableDefinition>(name, "ENV");
            def->AddField(name[1] == '1' ? "A" : "B", 'C', 3, 0, true, true);
            def->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
            def->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
            def->SetAutoRecno(autoRecno && name[1] == '2');
            cache.AddTable(std::move(def), "ENV");
        }
        tTableDefPtr master = conn_->GetCacheTableDef("T1", "ENV", false);
        ASSERT_TRUE(master);
        tField va("VA", 'C', 3, 0, true, true), vb("VB", 'C', 3, 0, true, true);
        std::vector<tField *> fields{&va, &vb};
        tStringList tables, columns, distinct, statements;
        tables.Add("T1");
        tables.Add("T2");
        columns.Add("A");
        columns.Add("B");
        distinct.Add("T1");
        distinct.Add("T2");
        conn_->ClearLastError();
        EXPECT_EQ(conn_->BuildViewSQL(statements, "T1", "V1", fields, *master, tables, columns, distinct),
                  !autoRecno);
        EXPECT_EQ(statements.Count(), autoRecno ? 0 : 4);
        if (autoRecno) {
            EXPECT_EQ(conn_->GetLastErrorCode(), -19);
            EXPECT_NE(Error().find("Table T2 numbers its own records (AUTORECNO)"), std::string::npos)
                << Error();
        }
    }
    SetGlobalTableCache(nullptr);
    EXPECT_TRUE(g_standin->Log().Statements(mark_).empty()) << g_standin->Log().Text(mark_);
}

// An error's text reads the error and where it was met, then the version block, then the statement.
TEST_F(OracleArrayTest, AnErrorTextNamesWhereBeforeTheStatement) {
    Connect(tStandinScript()
                .On("SELECT X FROM MISSING")
                .Line("  ora execute 942 ORA-00942: table or view does not exist"));
    tOracleStmt stmt(conn_.get());
    EXPECT_FALSE(stmt.ExecDirect("SELECT X FROM MISSING", "test", true, false));
    const std::string text = Error();
    EXPECT_EQ(text.rfind("Error : 942 - ORA-00942: table or view does not exist ( From test )\n", 0), 0u)
        << text;
    const size_t sql = text.find("SELECT X FROM MISSING");
    ASSERT_NE(sql, std::string::npos) << text;
    EXPECT_EQ(sql + std::strlen("SELECT X FROM MISSING"), text.size()) << text;
    EXPECT_EQ(conn_->GetLastErrorCode(), 942);
}

// A duplicate is one of the record-number key when the error names the table's own key after its owner; the
// key of a table whose name only ends the same is another one.
TEST_F(OracleArrayTest, ARecnoKeyViolationNamesTheTablesOwnKey) {
    Connect(tStandinScript());
    const struct {
        const char *table;
        const char *error;
        bool recno;
    } cases[] = {
        {"T", "ORA-00001: unique constraint (SCOTT.T_PK) violated", true},
        {"t", "ORA-00001: unique constraint (SCOTT.T_PK) violated", true},
        {"T", "ORA-00001: unique constraint (SCOTT.MYT_PK) violated", false},
        {"T", "ORA-00001: unique constraint (SCOTT.T_UNQ) violated", false},
        {"T", "ORA-00001: unique constraint (SCOTT.T_RECNO) violated", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        tTableDefinition def(c.table, "ENV");
        conn_->SetError(1, "test", c.error, false);
        EXPECT_EQ(conn_->IsRecnoKeyViolation(def), c.recno);
    }
}

// The database address is the host the server runs on, as the database names it.
TEST_F(OracleArrayTest, TheDatabaseAddressIsTheServersHost) {
    Connect(tStandinScript()
                .On("SELECT sys_context('USERENV', 'SERVER_HOST') FROM dual")
                .Columns({"H:#1:64"})
                .Row({"'dbhost1'"}));
    tString address;
    conn_->GetDBAddr(address);
    EXPECT_STREQ(address.c_str(), "dbhost1");
}

// The connection's description names the server by the address its host resolves to.
TEST_F(OracleArrayTest, TheConnectionsServerIsTheResolvedHost) {
    Connect(tStandinScript()
                .Contains("SELECT SYS_CONTEXT('USERENV','INSTANCE_NAME') , SYS_CONTEXT('USERENV','SERVER_HOST')")
                .Columns({"I:#1:64", "H:#1:64"})
                .Row({"'ORCL'", "'localhost'"}));
    tString info;
    conn_->GetConnStrInfo(info);
    EXPECT_EQ(std::string(info.c_str()).substr(0, 31), "DATABASE=ORCL\nSERVER=127.0.0.1\n") << info.c_str();
}

// A text column's buffer holds its characters in the client character set: ten characters of two bytes each
// in AL32UTF8 are read whole, not cut (ORA-01406); a column of 10,000 bytes is still read, its buffer held to
// the largest a field takes.
TEST(OracleCharsetTest, TextBuffersHoldTheColumnsCharactersInTheClientCharacterSet) {
    const std::string name = "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9";
    ASSERT_TRUE(g_standin->Rules(Login()
                                     .Contains("SELECT NAME, BIG FROM P")
                                     .Columns({"NAME:#1:10", "BIG:#1:10000"})
                                     .Row({"'" + name + "'", "'big'"})));
    tOCI8::ResetProcessCharsetForTests();
    {
        tOracleConnection conn("ORACLE", "UTF", "scott", "tiger");
        conn.SetUp();
        ASSERT_TRUE(conn.Connect()) << conn.GetLastErrorText();
        tOracleStmt stmt(&conn);
        ASSERT_TRUE(stmt.ExecDirect("SELECT NAME, BIG FROM P", "test", true, false)) << conn.GetLastErrorText();
        ASSERT_TRUE(stmt.Fetch()) << conn.GetLastErrorText();
        EXPECT_EQ(std::string(stmt.FieldAsString(0).c_str()), name);
        ASSERT_EQ(stmt.GetColumnCount(), 2);
        EXPECT_EQ(std::string(stmt.FieldAsString(1).c_str()), "big");
        stmt.Close();
        conn.Disconnect();
    }
    tOCI8::ResetProcessCharsetForTests();
}

// Unless MaxIdentifierLength is set, the room of a name is the server's: 128 from Oracle 12.2 on, so that a
// client's temporary table gets its native name whatever the length of the session's id; 30 before and on
// Tibero.
TEST(OracleTempNameTest, TheRoomOfANameIsTheServersUnlessSet) {
    const struct {
        const char *name;
        std::string banner;
        int room;
    } cases[] = {
        {"19c", "Oracle Database 19c Enterprise Edition Release 19.0.0.0.0 - Production", 128},
        {"12.2", "Oracle Database 12c Enterprise Edition Release 12.2.0.1.0 - 64bit Production", 128},
        {"12.1", "Oracle Database 12c Enterprise Edition Release 12.1.0.2.0 - 64bit Production", 30},
        {"11g", "Oracle Database 11g Enterprise Edition Release 11.2.0.4.0 - 64bit Production", 30},
        {"Tibero", "", 30},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const bool tibero = c.banner.empty();
        tStandinScript rules;
        rules.Contains("ALTER SESSION  SET nls_language").Contains("select * from v$version");
        if (tibero)
            rules.Columns({"NAME:#1:30", "VALUE:#1:30"})
                .Row({"'PRODUCT_NAME'", "'Tibero'"})
                .Row({"'PRODUCT_MAJOR'", "'6'"});
        else
            rules.Columns({"BANNER:#1:80"}).Row({"'" + c.banner + "'"});
        rules.Contains("from gv$session").Columns({"CODE:#1:64"}).Row({"'1234,56789,1'"});
        ASSERT_TRUE(g_standin->Rules(rules));
        tOracleConnection conn(tibero ? "TIBERO" : "ORACLE", "ENV", "scott", "tiger");
        conn.SetUp();
        ASSERT_TRUE(conn.Connect()) << conn.GetLastErrorText();
        EXPECT_EQ(conn.MaxIdentifierLength(), c.room);
        tString name("orders_of_the_day");
        EXPECT_EQ(conn.MakeNativeTempName(name), c.room == 128) << conn.GetLastErrorText();
        if (c.room == 128) {
            EXPECT_STREQ(name.c_str(), "TORDERS_OF_THE_DAY_1234_56789_1");
        }
        // With 30 characters a name fits or not whatever the session: the room is that of the longest id,
        // here two characters more than this session's.
        tString fits("orders_day"), over("orders_days");
        EXPECT_TRUE(conn.MakeNativeTempName(fits)) << conn.GetLastErrorText();
        EXPECT_EQ(conn.MakeNativeTempName(over), c.room == 128);
        conn.Disconnect();
    }
}

// The fields of a definition as "NAME:T" joined by blanks.
std::string Fields(const tTableDefinition &def) {
    std::string out;
    for (int i = 0; i < def.GetFieldCount(); ++i)
        out += (i ? " " : "") + std::string(def.GetField(i)->Name.c_str()) + ":" + def.GetField(i)->Type;
    return out;
}

// A session whose describe adds the row stamp and the insert date a table lacks.
void AskForStampAndInsertDate(tOracleConnection &conn) {
    conn.SetUseRowStamp(true);
    conn.SetUseRowInsDt(true);
    conn.SetAutoStampAdjust(true);
    conn.SetAutoInsDtAdjust(true);
}

// With the row stamp and the insert date asked for, the describe adds both columns with their UTC default, the
// stamp index and the stamp trigger; a table with a stamp whose trigger was dropped gets it back; inside a
// transaction nothing is added (Oracle commits DDL) and the table is described as it is.
TEST(OracleDescribeTest, TheRowStampAndInsertDateAreAddedOutsideATransaction) {
    auto rules = [](bool withStamp) {
        tStandinScript script = Login();
        script.Contains("FROM USER_TAB_COLUMNS")
            .Columns({"NAME:#1:128", "TYPE:#1:64", "LEN:#2:22", "FORM:#2:22", "NUL:#1:1"})
            .Row({"'CODE'", "'VARCHAR2'", "6", "6", "'Y'"})
            .Row({"'R_E_C_N_O_'", "'NUMBER'", "22", "0", "'N'"});
        if (withStamp)
            script.Line("  row 'S_T_A_M_P_'|'TIMESTAMP(6)'|11|0|'Y'");
        script.Contains("FROM USER_SEQUENCES")
            .Columns({"S:#1:128"})
            .Contains("FROM USER_TRIGGERS  WHERE TRIGGER_NAME = :1")
            .ParamIs(1, "'T1_BIR'")
            .Columns({"S:#1:128"})
            .Contains("FROM USER_TRIGGERS  WHERE TRIGGER_NAME = :1")
            .Columns({"S:#1:128"})
            .Contains("alter table t1 add s_t_a_m_p_ timestamp default")
            .Contains("alter table t1 add i_n_s_d_t_ timestamp default")
            .Contains("CREATE INDEX T1_ST ON T1(S_T_A_M_P_)")
            .Contains("CREATE OR REPLACE TRIGGER T1_STAMP");
        return script;
    };
    struct Case {
        const char *name;
        bool withStamp, inTransaction;
        bool readOnly;
        const char *shape;
        std::vector<std::string> ddl;
    } cases[] = {
        {"both added", false, false, false, "CODE:C R_E_C_N_O_:R S_T_A_M_P_:J I_N_S_D_T_:J",
         {"alter table t1 add s_t_a_m_p_ timestamp default sys_extract_utc(systimestamp)",
          "CREATE INDEX T1_ST ON T1(S_T_A_M_P_)", "CREATE OR REPLACE TRIGGER T1_STAMP",
          "alter table t1 add i_n_s_d_t_ timestamp default sys_extract_utc(systimestamp)"}},
        {"trigger repaired", true, false, false, "CODE:C R_E_C_N_O_:R S_T_A_M_P_:J I_N_S_D_T_:J",
         {"CREATE OR REPLACE TRIGGER T1_STAMP",
          "alter table t1 add i_n_s_d_t_ timestamp default sys_extract_utc(systimestamp)"}},
        {"in a transaction", false, true, false, "CODE:C R_E_C_N_O_:R", {}},
        // A read-only session describes the table as it is, and the open goes on.
        {"read-only", false, false, true, "CODE:C R_E_C_N_O_:R", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(g_standin->Rules(rules(c.withStamp)));
        tOracleConnection conn("ORACLE", "ENV", "scott", "tiger");
        conn.SetUp();
        ASSERT_TRUE(conn.Connect());
        AskForStampAndInsertDate(conn);
        conn.SetReadOnly(c.readOnly);
        if (c.inTransaction) {
            ASSERT_TRUE(conn.StrCmtCtl());
        }
        tTableDefinition def("T1", "ENV");
        size_t mark = g_standin->Log().Mark();
        ASSERT_TRUE(conn.DescribeTable(&def)) << conn.GetLastErrorText();
        EXPECT_EQ(Fields(def), c.shape);
        EXPECT_EQ(def.HasRowStamp(), !c.inTransaction && !c.readOnly);
        EXPECT_EQ(def.HasRowInsDt(), !c.inTransaction && !c.readOnly);
        std::vector<std::string> ddl;
        for (const auto &st : g_standin->Log().Statements(mark))
            if (st.Sql.rfind("SELECT", 0) != 0 && st.Sql.rfind("select", 0) != 0)
                ddl.push_back(st.Sql.rfind("CREATE OR REPLACE TRIGGER", 0) == 0 ? "CREATE OR REPLACE TRIGGER T1_STAMP"
                                                                                : st.Sql);
        EXPECT_EQ(ddl, c.ddl);
        if (c.inTransaction)
            conn.EndCmtCtl();
        conn.Disconnect();
    }
}

// A table without its record-number key gets it at its first describe, but not inside the client's
// transaction: Oracle commits before DDL, and the client's open writes with it.
TEST(OracleDescribeTest, TheRecordNumberKeyIsAddedOutsideATransactionOnly) {
    ASSERT_TRUE(g_standin->Rules(Login()
                                     .Contains("FROM USER_IND_COLUMNS")
                                     .ParamIs(1, "'T3'")
                                     .Columns({"I:#1:128", "C:#1:64", "P:#2:22"})
                                     .Row({"'T31'", "'CODE'", "1"})
                                     .On("ALTER TABLE T3 ADD CONSTRAINT T3_PK PRIMARY KEY (R_E_C_N_O_)")));
    for (const bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction);
        tOracleConnection conn("ORACLE", "ENV", "scott", "tiger");
        conn.SetUp();
        ASSERT_TRUE(conn.Connect());
        if (inTransaction) {
            ASSERT_TRUE(conn.StrCmtCtl());
        }
        tTableDefinition def("T3", "ENV");
        def.AddField("CODE", 'C', 6, 0, true, false);
        def.AddField("R_E_C_N_O_", 'R', 4, 0, false, true);
        const size_t mark = g_standin->Log().Mark();
        ASSERT_TRUE(conn.DescribeIndexes(&def)) << conn.GetLastErrorText();
        EXPECT_EQ(def.GetIndexCount(), 1);
        EXPECT_EQ(g_standin->Log().Find({"ADD CONSTRAINT T3_PK"}, mark).empty(), inTransaction)
            << g_standin->Log().Text(mark);
        if (inTransaction)
            conn.EndCmtCtl();
        conn.Disconnect();
    }
}

// Another session's open writes on a table keep DDL out (ORA-00054) of every step that completes it: the
// table is described as it is, with a warning for each step, its open going on, and is not kept for the
// process; a later open, the lock gone, makes what was put off. The columns come with their default in the
// statement that makes them, and a stamp whose index the lock kept out gets it at the next open.
TEST(OracleDescribeTest, ABusyTableIsDescribedWithoutTheStampItCouldNotTake) {
    const char *busy = "  ora execute 54 ORA-00054: resource busy and acquire with NOWAIT specified or timeout expired";
    auto rules = [&](bool withStamp, bool columnsBusy, bool indexBusy) {
        tStandinScript script = Login();
        script.On("delete from QOR_PARAM where PARAM_SESSION =  userenv('SESSIONID')")
            .Contains("FROM USER_VIEWS")
            .Columns({"V:#1:128"})
            .Contains("FROM USER_TAB_COLUMNS")
            .Columns({"NAME:#1:128", "TYPE:#1:64", "LEN:#2:22", "FORM:#2:22", "NUL:#1:1"})
            .Row({"'CODE'", "'VARCHAR2'", "6", "6", "'Y'"})
            .Row({"'R_E_C_N_O_'", "'NUMBER'", "22", "0", "'N'"});
        if (withStamp)
            script.Line("  row 'S_T_A_M_P_'|'TIMESTAMP(6)'|11|0|'Y'").Line("  row 'I_N_S_D_T_'|'TIMESTAMP(6)'|11|0|'Y'");
        script.Contains("FROM USER_SEQUENCES")
            .Columns({"S:#1:128"})
            .Contains("FROM USER_TRIGGERS")
            .Columns({"S:#1:128"})
            .On("alter table t1 add s_t_a_m_p_ timestamp default sys_extract_utc(systimestamp)");
        if (columnsBusy)
            script.Line(busy);
        script.On("alter table t1 add i_n_s_d_t_ timestamp default sys_extract_utc(systimestamp)");
        if (columnsBusy)
            script.Line(busy);
        script.On("CREATE INDEX T1_ST ON T1(S_T_A_M_P_)");
        if (indexBusy)
            script.Line(busy);
        script.Contains("CREATE OR REPLACE TRIGGER T1_STAMP")
            .Contains("FROM USER_IND_COLUMNS")
            .Columns({"I:#1:128", "C:#1:64", "P:#2:22"})
            .Row({"'T1_PK'", "'R_E_C_N_O_'", "1"});
        // The stamp index is there once made.
        if (!withStamp && !columnsBusy && !indexBusy)
            script.Row({"'T1_ST'", "'S_T_A_M_P_'", "1"});
        return script;
    };
    const struct {
        const char *name;
        bool withStamp, columnsBusy, indexBusy;
        const char *shape;
        std::vector<std::string> warnings; // what was put off
        std::vector<std::string> ddl;
    } cases[] = {
        {"both columns kept out", false, true, false, "CODE:C R_E_C_N_O_:R", {"STAMP COLUMN", "INSDT COLUMN"},
         {"alter table t1 add s_t_a_m_p_ timestamp default sys_extract_utc(systimestamp)",
          "alter table t1 add i_n_s_d_t_ timestamp default sys_extract_utc(systimestamp)"}},
        {"the stamp index kept out", false, false, true, "CODE:C R_E_C_N_O_:R S_T_A_M_P_:J I_N_S_D_T_:J",
         {"STAMP INDEX"},
         {"alter table t1 add s_t_a_m_p_ timestamp default sys_extract_utc(systimestamp)",
          "CREATE INDEX T1_ST ON T1(S_T_A_M_P_)", "CREATE OR REPLACE TRIGGER T1_STAMP",
          "alter table t1 add i_n_s_d_t_ timestamp default sys_extract_utc(systimestamp)"}},
        // The later open of each: the columns are made, or the stamp is there without its index.
        {"columns made later", false, false, false, "CODE:C R_E_C_N_O_:R S_T_A_M_P_:J I_N_S_D_T_:J", {},
         {"alter table t1 add s_t_a_m_p_ timestamp default sys_extract_utc(systimestamp)",
          "CREATE INDEX T1_ST ON T1(S_T_A_M_P_)", "CREATE OR REPLACE TRIGGER T1_STAMP",
          "alter table t1 add i_n_s_d_t_ timestamp default sys_extract_utc(systimestamp)"}},
        {"index made later", true, false, false, "CODE:C R_E_C_N_O_:R S_T_A_M_P_:J I_N_S_D_T_:J", {},
         {"CREATE OR REPLACE TRIGGER T1_STAMP", "CREATE INDEX T1_ST ON T1(S_T_A_M_P_)"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(g_standin->Rules(rules(c.withStamp, c.columnsBusy, c.indexBusy)));
        tOracleConnection conn("ORACLE", "ENV", "scott", "tiger");
        conn.SetUp();
        ASSERT_TRUE(conn.Connect());
        AskForStampAndInsertDate(conn);
        conn.EditSettings().MsgWarnings = true;
        const size_t mark = g_standin->Log().Mark();
        std::unique_ptr<tTableDefinition> def;
        ::testing::internal::CaptureStdout();
        def = conn.DescribeNewTable("T1", "ENV");
        FlushConsoleLog();
        const std::string out = ::testing::internal::GetCapturedStdout();
        ASSERT_NE(def, nullptr) << conn.GetLastErrorText() << g_standin->Log().Text(mark);
        EXPECT_EQ(Fields(*def), c.shape);
        EXPECT_EQ(conn.GetLastErrorCode(), 0) << conn.GetLastErrorText();
        std::vector<std::string> ddl;
        for (const auto &st : g_standin->Log().Statements(mark))
            if (st.Sql.rfind("SELECT", 0) != 0)
                ddl.push_back(st.Sql.rfind("CREATE OR REPLACE TRIGGER", 0) == 0 ? "CREATE OR REPLACE TRIGGER T1_STAMP"
                                                                                : st.Sql);
        EXPECT_EQ(ddl, c.ddl);
        for (const std::string &what : c.warnings)
            EXPECT_NE(out.find("Table T1 - Unable to ADD " + what + " WHILE THE TABLE IS IN USE."), std::string::npos)
                << out;
        if (c.warnings.empty()) {
            EXPECT_EQ(out.find("WHILE THE TABLE IS IN USE"), std::string::npos) << out;
        }
        // What was put off is not kept for the process: the next open describes the table again.
        tTableCache cache;
        SetGlobalTableCache(&cache);
        conn.AddCacheTableDef(std::move(def), "ENV");
        EXPECT_EQ(conn.FindCacheTableDef("T1", "ENV") == nullptr, !c.warnings.empty());
        SetGlobalTableCache(nullptr);
        conn.Disconnect();
    }
}

// The record-number key skipped inside the client's transaction is added by the first open after it: the
// definition described inside is not kept for the process.
TEST(OracleDescribeTest, TheKeyPutOffInATransactionIsAddedByTheNextOpen) {
    ASSERT_TRUE(g_standin->Rules(Login()
                                     .Contains("FROM USER_VIEWS")
                                     .Columns({"V:#1:128"})
                                     .Contains("FROM USER_TAB_COLUMNS")
                                     .Columns({"NAME:#1:128", "TYPE:#1:64", "LEN:#2:22", "FORM:#2:22", "NUL:#1:1"})
                                     .Row({"'CODE'", "'VARCHAR2'", "6", "6", "'Y'"})
                                     .Row({"'R_E_C_N_O_'", "'NUMBER'", "22", "0", "'N'"})
                                     .Contains("FROM USER_SEQUENCES")
                                     .Columns({"S:#1:128"})
                                     .Contains("FROM USER_TRIGGERS")
                                     .Columns({"S:#1:128"})
                                     .Contains("FROM USER_IND_COLUMNS")
                                     .Columns({"I:#1:128", "C:#1:64", "P:#2:22"})
                                     .Row({"'T31'", "'CODE'", "1"})
                                     .On("ALTER TABLE T3 ADD CONSTRAINT T3_PK PRIMARY KEY (R_E_C_N_O_)")));
    tTableCache cache;
    SetGlobalTableCache(&cache);
    tOracleConnection conn("ORACLE", "ENV", "scott", "tiger");
    conn.SetUp();
    ASSERT_TRUE(conn.Connect());
    // The open of a table: the kept definition, else one described and kept.
    auto open = [&]() {
        tTableDefPtr found = conn.FindCacheTableDef("T3", "ENV");
        return found ? found : conn.AddCacheTableDef(conn.DescribeNewTable("T3", "ENV"), "ENV");
    };
    ASSERT_TRUE(conn.StrCmtCtl());
    size_t mark = g_standin->Log().Mark();
    ASSERT_NE(open(), nullptr) << conn.GetLastErrorText();
    EXPECT_TRUE(g_standin->Log().Find({"ADD CONSTRAINT"}, mark).empty()) << g_standin->Log().Text(mark);
    ASSERT_TRUE(conn.EndCmtCtl());
    mark = g_standin->Log().Mark();
    tTableDefPtr def = open();
    ASSERT_NE(def, nullptr) << conn.GetLastErrorText();
    EXPECT_EQ(g_standin->Log().Find({"ALTER TABLE T3 ADD CONSTRAINT T3_PK"}, mark).size(), 1u)
        << g_standin->Log().Text(mark);
    EXPECT_EQ(def->GetIndexCount(), 1);
    // Complete now, it is kept: a third open sends nothing.
    mark = g_standin->Log().Mark();
    EXPECT_EQ(open(), def);
    EXPECT_TRUE(g_standin->Log().Statements(mark).empty()) << g_standin->Log().Text(mark);
    SetGlobalTableCache(nullptr);
    conn.Disconnect();
}

// Two sessions that open one table at once both describe it without its row stamp and insert date, and both
// complete it: the one whose DDL comes second finds the columns and the stamp index made (ORA-01430,
// ORA-00955), takes them as there, and its open goes on with the table as the first one made it.
TEST(OracleDescribeTest, TwoSessionsThatCompleteOneTableAtOnceBothDescribeIt) {
    tStandinScript script = Login();
    script.Line("catalogue ORACLE")
        .Line("declare CREATE TABLE T2 (CODE VARCHAR2(6), R_E_C_N_O_ NUMBER)")
        .On("SELECT COLUMN_NAME, CAST ( DATA_TYPE AS VARCHAR(64) ) , DATA_LENGTH , CHAR_COL_DECL_LENGTH , "
            "NULLABLE , COLUMN_ID FROM USER_TAB_COLUMNS  WHERE TABLE_NAME = :1 ORDER BY 6")
        .ParamIs(1, "'T2'")
        .Columns({"NAME:#1:128", "TYPE:#1:64", "LEN:#2:22", "FORM:#2:22", "NUL:#1:1"})
        .Row({"'CODE'", "'VARCHAR2'", "6", "6", "'Y'"})
        .Row({"'R_E_C_N_O_'", "'NUMBER'", "22", "0", "'N'"})
        .On("SELECT SEQUENCE_NAME FNAMF1 FROM USER_SEQUENCES  WHERE SEQUENCE_NAME = :1")
        .ParamIs(1, "'T2_SEQ'")
        .Columns({"S:#1:128"})
        .On("SELECT TRIGGER_NAME FNAMF1 FROM USER_TRIGGERS  WHERE TRIGGER_NAME = :1")
        .Columns({"S:#1:128"})
        .On("delete from QOR_PARAM where PARAM_SESSION =  userenv('SESSIONID')");
    ASSERT_TRUE(g_standin->Rules(script));
    std::unique_ptr<tOracleConnection> sessions[2];
    for (auto &conn : sessions) {
        conn = std::make_unique<tOracleConnection>("ORACLE", "ENV", "scott", "tiger");
        conn->SetUp();
        ASSERT_TRUE(conn->Connect()) << conn->GetLastErrorText();
        AskForStampAndInsertDate(*conn);
    }
    const size_t mark = g_standin->Log().Mark();
    for (auto &conn : sessions) {
        tTableDefinition def("T2", "ENV");
        ASSERT_TRUE(conn->DescribeTable(&def)) << conn->GetLastErrorText() << g_standin->Log().Text(mark);
        EXPECT_EQ(Fields(def), "CODE:C R_E_C_N_O_:R S_T_A_M_P_:J I_N_S_D_T_:J");
        EXPECT_TRUE(def.HasRowStamp());
        EXPECT_TRUE(def.HasRowInsDt());
        EXPECT_EQ(conn->GetLastErrorCode(), 0) << conn->GetLastErrorText();
    }
    // What each session made or found made (the catalogue also follows the MODIFY that sets a column's
    // default, which is not at stake here).
    std::vector<std::string> catalogue;
    for (const std::string &line : g_standin->Log().Lines(mark))
        if (line.rfind("CATALOGUE ", 0) == 0 && line.find(" MODIFY") == std::string::npos)
            catalogue.push_back(
                line.substr(0, line.find(':') == std::string::npos ? line.size() : line.find(':')));
    EXPECT_EQ(catalogue,
              (std::vector<std::string>{
                  "CATALOGUE ALTER TABLE T2 ADD", "CATALOGUE CREATE INDEX T2_ST",
                  "CATALOGUE CREATE TRIGGER T2_STAMP", "CATALOGUE ALTER TABLE T2 ADD",
                  "CATALOGUE REFUSED HY000 1430 ORA-01430", "CATALOGUE REFUSED HY000 955 ORA-00955",
                  "CATALOGUE CREATE TRIGGER T2_STAMP", "CATALOGUE REFUSED HY000 1430 ORA-01430"}))
        << g_standin->Log().Text(mark);
    for (auto &conn : sessions)
        conn->Disconnect();
}

} // namespace
} // namespace vandrel
