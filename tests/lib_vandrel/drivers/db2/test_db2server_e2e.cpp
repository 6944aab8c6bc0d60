// labels: e2e
// A DB2 environment through the real server binary and the client library, over the stand-in ODBC driver:
// the first login runs the check-up, later logins only connect; tables open from their SYSCAT rows, walk
// across pages, take writes of hostile values, resync after a duplicate record number and number records by
// their sequence; seeks and filters write DB2 literals; two sessions' locks refuse each other; transactions
// commit and roll back; a lost connection is no missing record; CREATEFILE and ALTERFILE send DB2's DDL;
// SETPARAM and GETOBJECT bind their values; the capabilities DB2 lacks answer NOT SUPPORTED.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "client/include/kvapi.h"
#include "lib_common/opcodes.h"
#include "tests/client/kvapidir.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/standinstrict.h"

namespace vandrel::test {
namespace {

class Db2Server : public tBothDbmsTest {
protected:
    static inline tServers servers_;
    tServers &Servers() override { return servers_; }
    static void TearDownTestSuite() { servers_.clear(); }

    // The reads of the DB2 driver's ISAM file on a table of Table(), in record-number order: pages of the
    // DB2 dialect both ways, the highest record number and the current record by its bound number. The
    // table lives in the schema of the stand-in's user.
    static tStandinScript Db2Reads(const tStandinTable &table) {
        using S = tStandinScript;
        const std::string from = "FROM STANDIN." + table.Name();
        const std::string suffix = " FETCH FIRST 40 ROWS ONLY OPTIMIZE FOR 40 ROWS FOR READ ONLY";
        tStandinScript script;
        script.Contains("SELECT MAX(R_E_C_N_O_) " + from)
            .Columns({"M:I"})
            .Row({std::to_string(table.Records())});
        const int n = table.Records();
        auto page = [&](const std::string &match, int first, int step) {
            script.Contains(match).Columns({"R_E_C_N_O_:I"});
            for (int r = first, k = 0; r >= 1 && r <= n && k < 40; r += step, ++k)
                script.Row({std::to_string(r)});
        };
        for (int after = 0; after <= n; ++after)
            page("SELECT R_E_C_N_O_ " + from + " WHERE R_E_C_N_O_  > " + std::to_string(after) +
                     " ORDER BY R_E_C_N_O_" + suffix,
                 after + 1, 1);
        for (int before = 1; before <= n; ++before)
            page("SELECT R_E_C_N_O_ " + from + " WHERE R_E_C_N_O_  < " + std::to_string(before) +
                     " ORDER BY R_E_C_N_O_ DESC" + suffix,
                 before - 1, -1);
        page("SELECT R_E_C_N_O_ " + from + " WHERE R_E_C_N_O_  < 4294967295 ORDER BY R_E_C_N_O_ DESC" +
                 suffix,
             n, -1);
        page("SELECT R_E_C_N_O_ " + from + " ORDER BY R_E_C_N_O_ DESC" + suffix, n, -1);
        page("SELECT R_E_C_N_O_ " + from + " ORDER BY R_E_C_N_O_" + suffix, 1, 1);
        for (int r = 1; r <= n; ++r) {
            script.Contains(from + " TBL WHERE TBL.R_E_C_N_O_").ParamIs(1, S::LoggedText(std::to_string(r)));
            script.Columns({"A1_COD:C:6", "A1_NOME:C:20", "A1_VAL:N:15:2", "D_E_L_E_T_:C:1"});
            const tStandinTable::tField *cod = table.FindField("A1_COD");
            const tStandinTable::tField *nome = table.FindField("A1_NOME");
            const tStandinTable::tField *val = table.FindField("A1_VAL");
            script.Row({S::Value(table.ValueOf(r, *cod)), S::Value(table.ValueOf(r, *nome)),
                        table.ValueOf(r, *val), "' '"});
        }
        script.On("INSERT INTO STANDIN." + table.Name() + "({*}) VALUES ({*})").RowCount(1);
        script.Contains("UPDATE STANDIN." + table.Name() + " SET").RowCount(1);
        script.Contains("DELETE FROM STANDIN." + table.Name() + " WHERE").RowCount(1);
        return script;
    }
    static std::string Join(const std::vector<long> &values) {
        std::string out;
        for (long v : values)
            out += (out.empty() ? "" : ",") + std::to_string(v);
        return out;
    }
};

// A data connection of the client library to the server's environment, released at the end of the scope.
struct tLibraryConnection {
    tLibraryConnection(int port, const std::string &environment)
        : Handle(ZQ_GetQorConn(0, static_cast<int16_t>(port))),
          Status(ZQ_Connect(Handle, "127.0.0.1", environment.c_str(), "sqlapp")) {}
    ~tLibraryConnection() {
        ZQ_DisConnect(Handle);
        ZQ_Release(Handle);
    }
    void *Handle;
    int16_t Status;
};

INSTANTIATE_TEST_SUITE_P(Dbms, Db2Server, ::testing::Values(tDbms::StandIn("DB2")), DbmsParamName);

TEST_P(Db2Server, FirstLoginRunsTheCheckUpAndLaterLoginsOnlyConnect) {
    // The server's start made the first login.
    const std::vector<std::string> checkUp = {
        "FROM SYSIBMADM.DBCFG", "SELECT CURRENT ISOLATION FROM sysibm.sysdummy1", "create table QOR_PARAM"};
    for (const std::string &fragment : checkUp)
        EXPECT_FALSE(StandinLog().Find({fragment}).empty()) << fragment << "\n" << StandinLog().Text();
    const size_t mark = StandinLog().Mark();
    auto session = Session();
    ASSERT_TRUE(session);
    const std::vector<tStandinStatement> later = StandinLog().Statements(mark);
    bool applId = false;
    for (const tStandinStatement &st : later) {
        EXPECT_EQ(st.Sql.find("SYSIBMADM.DBCFG"), std::string::npos) << "a later login ran the check-up";
        applId = applId || st.Sql == "select application_id() AS APPLID from sysibm.sysdummy1";
    }
    EXPECT_TRUE(applId) << StandinLog().Text(mark);
}

// A table opened from its SYSCAT rows and walked both ways across pages of the DB2 dialect.
TEST_P(Db2Server, OpensATableAndWalksItBothWaysAcrossPages) {
    const std::string table = Table(45);
    ASSERT_EQ(server_->AddStandinRules(Db2Reads(StandinTable(table))), "");
    auto s = Session();
    ASSERT_TRUE(s);
    const size_t mark = StandinLog().Mark();
    ASSERT_EQ(s->Open(table), 0) << s->Error() << "\n" << StandinLog().Text(mark);
    std::string up, down;
    for (int r = 1; r <= 45; ++r) {
        up += (up.empty() ? "" : ",") + std::to_string(r);
        down += (down.empty() ? "" : ",") + std::to_string(46 - r);
    }
    EXPECT_EQ(Join(s->Walk(1)), up) << StandinLog().Text(mark);
    EXPECT_EQ(Join(s->Walk(-1)), down);
    tRecordBlock record;
    ASSERT_EQ(s->First(&record), 0);
    EXPECT_EQ(s->Value(record, "A1_NOME"), "NAME1");
    EXPECT_EQ(s->Value(record, "A1_COD"), "C045");
    // The pages were DB2's.
    EXPECT_FALSE(
        StandinLog().Find({"FETCH FIRST 40 ROWS ONLY OPTIMIZE FOR 40 ROWS FOR READ ONLY"}, mark).empty());
    EXPECT_TRUE(StandinLog().Find({" LIMIT "}, mark).empty());
}

// Writes with values a literal cannot carry as they are: DB2 environments write values into the text, so
// quotes and odd bytes go out as CHR() pieces joined to the quoted runs, never as a stray quote.
TEST_P(Db2Server, WritesCarryHostileValuesAsChrJoins) {
    const std::string table = Table(3);
    ASSERT_EQ(server_->AddStandinRules(Db2Reads(StandinTable(table))), "");
    auto s = Session();
    ASSERT_TRUE(s);
    const size_t mark = StandinLog().Mark();
    ASSERT_EQ(s->Open(table), 0) << s->Error();
    double recno = -1;
    ASSERT_EQ(s->Write(s->Image({{"A1_COD", "W'1"}, {"A1_NOME", "a\x01z\xe9"}, {"A1_VAL", "7.5"}}), &recno),
              0)
        << s->Error() << StandinLog().Text(mark);
    EXPECT_EQ(recno, 4);
    ASSERT_EQ(s->Lock(2), 0) << s->Error();
    ASSERT_EQ(s->Update(2, s->Image({{"A1_COD", "x' OR"}, {"A1_NOME", "--"}})), 0) << s->Error();
    ASSERT_EQ(s->Delete(2), 0) << s->Error();
    const std::string text = StandinLog().Text(mark);
    EXPECT_NE(text.find("'W' || CHR(39) || '1   '"), std::string::npos) << text;
    EXPECT_NE(text.find("'a' || CHR(1) || 'z' || CHR(233) || '" + std::string(16, ' ') + "'"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("'x' || CHR(39) || ' OR '"), std::string::npos) << text;
}

// An insert refused with -803 naming the IID of the record-number key makes the file read the highest
// record number again and insert once more; the client sees one good write.
TEST_P(Db2Server, ADuplicateRecordNumberMakesTheInsertResync) {
    const std::string table = Table(3);
    tStandinScript rules;
    rules.Contains("INSERT INTO STANDIN." + table).Times(1);
    rules.Diag(
        "23505", -803,
        "[IBM][CLI Driver][DB2/LINUXX8664] SQL0803N One or more values in the INSERT statement are not valid "
        "because the primary key, unique constraint or unique index identified by \"1\" constrains table");
    ASSERT_EQ(server_->AddStandinRules(rules), "");
    ASSERT_EQ(server_->AddStandinRules(Db2Reads(StandinTable(table))), "");
    auto s = Session();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->Open(table), 0) << s->Error();
    const size_t mark = StandinLog().Mark();
    double recno = -1;
    ASSERT_EQ(s->Write(s->Image({{"A1_COD", "W01"}}), &recno), 0) << s->Error() << StandinLog().Text(mark);
    // The refused number 4 stays taken in the lock engine; the retry takes the next.
    EXPECT_EQ(recno, 5);
    std::vector<std::string> sent;
    for (const tStandinStatement &st : StandinLog().Statements(mark))
        if (st.Sql.rfind("INSERT", 0) == 0 || st.Sql.find("MAX(R_E_C_N_O_)") != std::string::npos)
            sent.push_back(st.Sql.substr(0, st.Sql.find('(')));
    EXPECT_EQ(sent, (std::vector<std::string>{"INSERT INTO STANDIN." + table, "SELECT MAX",
                                              "INSERT INTO STANDIN." + table}))
        << StandinLog().Text(mark);
}

// A table numbered by its sequence and insert trigger: the insert leaves the number to the database and
// reads it back from the sequence.
TEST_P(Db2Server, ASequenceNumbersTheInsertedRecord) {
    const std::string table = Table(3, "Q_");
    tStandinScript rules;
    rules.Contains("FROM SYSCAT.SEQUENCES").ParamIs(1, "'" + table + "_SEQ'").Columns({"SEQNAME:C:128"});
    rules.Row({"'" + table + "_SEQ'"});
    rules.Contains("FROM SYSCAT.TRIGGERS").ParamIs(1, "'" + table + "_BIR'").Columns({"TRIGNAME:C:128"});
    rules.Row({"'" + table + "_BIR'"});
    rules.Contains(table + "_SEQ.CURRVAL").Columns({"LASTID:I"}).Row({"17"});
    ASSERT_EQ(server_->AddStandinRules(rules), "");
    ASSERT_EQ(server_->AddStandinRules(Db2Reads(StandinTable(table))), "");
    auto s = Session();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->Open(table), 0) << s->Error();
    const size_t mark = StandinLog().Mark();
    double recno = -1;
    ASSERT_EQ(s->Write(s->Image({{"A1_COD", "W01"}}), &recno), 0) << s->Error() << StandinLog().Text(mark);
    EXPECT_EQ(recno, 17) << StandinLog().Text(mark);
    const auto inserts = StandinLog().Find({"INSERT INTO STANDIN." + table}, mark);
    ASSERT_EQ(inserts.size(), 1u) << StandinLog().Text(mark);
    EXPECT_EQ(inserts[0].Sql.find("R_E_C_N_O_"), std::string::npos) << inserts[0].Sql;
    EXPECT_EQ(
        StandinLog()
            .Find({"SELECT " + table + "_SEQ.CURRVAL AS LASTID FROM SYSIBM.SYSDUMMY1 FOR READ ONLY"}, mark)
            .size(),
        1u);
}

// A table whose record number is an IDENTITY column: the insert leaves the number to the database and
// reads it back with IDENTITY_VAL_LOCAL().
TEST_P(Db2Server, AnIdentityColumnNumbersTheInsertedRecord) {
    using S = tStandinScript;
    // A table of its own whose catalogue names R_E_C_N_O_ an IDENTITY column (the rule before the rest of
    // its catalogue answers first).
    const std::string table = "I_IDENTITY";
    const tStandinTable t = tTableServer::E2ETable(table, 3);
    tStandinScript rules;
    rules.Contains("FROM SYSCAT.COLUMNS").ParamIs(2, S::LoggedText(table));
    rules.Columns({"COLNAME:C:128", "TYPENAME:C:128", "LENGTH:I", "IDENTITY:C:1", "NULLS:C:1"});
    rules.Row({"'A1_COD'", "'VARCHAR'", "6", "'N'", "'N'"})
        .Row({"'A1_NOME'", "'VARCHAR'", "20", "'N'", "'N'"});
    rules.Row({"'A1_VAL'", "'DOUBLE'", "8", "'N'", "'N'"});
    rules.Row({"'D_E_L_E_T_'", "'VARCHAR'", "1", "'N'", "'N'"})
        .Row({"'R_E_C_N_O_'", "'INTEGER'", "4", "'Y'", "'N'"});
    rules.Row({"'R_E_C_D_E_L_'", "'INTEGER'", "4", "'N'", "'N'"});
    rules.Contains("IDENTITY_VAL_LOCAL()").Columns({"LASTID:I"}).Row({"23"});
    rules.Append(StandinTableRules("DB2", t));
    ASSERT_EQ(server_->AddStandinRules(rules), "");
    ASSERT_EQ(server_->AddStandinRules(Db2Reads(t)), "");
    auto s = Session();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->Open(table), 0) << s->Error();
    const size_t mark = StandinLog().Mark();
    double recno = -1;
    ASSERT_EQ(s->Write(s->Image({{"A1_COD", "W01"}}), &recno), 0) << s->Error() << StandinLog().Text(mark);
    EXPECT_EQ(recno, 23) << StandinLog().Text(mark);
    const auto inserts = StandinLog().Find({"INSERT INTO STANDIN." + table}, mark);
    ASSERT_EQ(inserts.size(), 1u) << StandinLog().Text(mark);
    EXPECT_EQ(inserts[0].Sql.find("R_E_C_N_O_"), std::string::npos) << inserts[0].Sql;
    EXPECT_EQ(StandinLog()
                  .Find({"SELECT IDENTITY_VAL_LOCAL() AS LASTID FROM SYSIBM.SYSDUMMY1 FOR READ ONLY"}, mark)
                  .size(),
              1u);
}

// A native temporary table is a declared global temporary table in SESSION, numbered by its identity: it is
// made, opened, written to (the number the identity gave comes back) and dropped.
TEST_P(Db2Server, ATemporaryTableIsDeclaredWrittenAndDropped) {
    const std::string client = "#TMPE2E";
    const std::string native = "SESSION.TMPTMPE2E";
    tStandinScript rules;
    rules.Contains("SELECT MAX(R_E_C_N_O_) FROM " + native).Columns({"M:I"}).Row({"NULL"});
    rules.Contains("IDENTITY_VAL_LOCAL()").Columns({"LASTID:I"}).Row({"1"});
    rules.On("INSERT INTO " + native + "({*}) VALUES ({*})").RowCount(1);
    ASSERT_EQ(server_->AddStandinRules(rules), "");
    auto s = Session();
    ASSERT_TRUE(s);
    size_t mark = StandinLog().Mark();
    tFrame reply;
    ASSERT_EQ(s->CreateCodeTable(client), 0) << s->Error() << StandinLog().Text(mark);
    const auto declared = StandinLog().Find({"DECLARE GLOBAL TEMPORARY TABLE " + native + "("}, mark);
    ASSERT_EQ(declared.size(), 1u) << StandinLog().Text(mark);
    EXPECT_NE(declared[0].Sql.find("ON COMMIT PRESERVE ROWS"), std::string::npos) << declared[0].Sql;
    ASSERT_EQ(s->Open(client), 0) << s->Error() << StandinLog().Text(mark);
    mark = StandinLog().Mark();
    double recno = -1;
    ASSERT_EQ(s->Write(s->Image({{"A1_COD", "T01"}}), &recno), 0) << s->Error() << StandinLog().Text(mark);
    EXPECT_GE(recno, 1);
    EXPECT_EQ(StandinLog().Find({"INSERT INTO " + native}, mark).size(), 1u) << StandinLog().Text(mark);
    EXPECT_EQ(StandinLog().Find({"SELECT IDENTITY_VAL_LOCAL()"}, mark).size(), 1u) << StandinLog().Text(mark);
    ASSERT_EQ(s->Close(), 0);
    mark = StandinLog().Mark();
    ASSERT_EQ(s->Call(s->Request(OP_DELETEFILE).Text(client), reply), 0)
        << s->Error() << StandinLog().Text(mark);
    EXPECT_EQ(StandinLog().Find({"DROP TABLE " + native}, mark).size(), 1u) << StandinLog().Text(mark);
}

// A stored procedure through the server: its parameters come from the driver's description, each gets a
// marker, the client's input is bound to the input one, and the reply carries what the call wrote into the
// output and input-output ones, a text as long as the description allows whole.
TEST_P(Db2Server, StoredProcedureAnswersItsOutputAndInputOutputValues) {
    using S = tStandinScript;
    const std::string longOut(150, 'X');
    S rules;
    rules.On("catalog SQLProcedureColumns")
        .Columns({"PROCEDURE_CAT:C:128", "PROCEDURE_SCHEM:C:128", "PROCEDURE_NAME:C:128", "COLUMN_NAME:C:128",
                  "COLUMN_TYPE:I", "DATA_TYPE:I", "TYPE_NAME:C:128", "COLUMN_SIZE:I", "BUFFER_LENGTH:I"});
    for (const auto &[name, type, data, length] : std::vector<std::tuple<const char *, int, int, int>>{
             {"NOTE", 2, 12, 200}, {"QTY", 1, 8, 8}, {"TOTAL", 4, 8, 8}})
        rules.Row({"NULL", S::Value("STANDIN"), S::Value("E2E_PROC"), S::Value(name), std::to_string(type),
                   std::to_string(data), S::Value("t"), std::to_string(length), std::to_string(length)});
    rules.Contains("{ call STANDIN.E2E_PROC(?,?,?) }").Line("  out 1 '" + longOut + "'").Line("  out 3 12.5");
    ASSERT_EQ(server_->AddStandinRules(rules), "");
    auto s = Session();
    ASSERT_TRUE(s);
    const size_t mark = StandinLog().Mark();
    tFrame reply;
    ASSERT_EQ(s->Call(s->Request(OP_SPEXEC).Text("E2E_PROC").Short(1).Char('F').Double(2.5), reply), 2)
        << s->Error() << StandinLog().Text(mark);
    EXPECT_EQ(reply.GetChar(), 'C');
    EXPECT_EQ(reply.GetText(), longOut);
    EXPECT_EQ(reply.GetChar(), 'N');
    EXPECT_EQ(reply.GetDouble(), 12.5);
    const std::vector<tStandinStatement> calls =
        StandinLog().Find({"{ call STANDIN.E2E_PROC(?,?,?) }"}, mark);
    ASSERT_EQ(calls.size(), 1u) << StandinLog().Text(mark);
    EXPECT_NE(calls[0].Values().find("2.5"), std::string::npos) << calls[0].Values();
}

// SETPARAM writes the session's QOR_PARAM row with bound values under its application id; GETOBJECT
// answers the kinds of a name, bound as well.
TEST_P(Db2Server, SetParamAndGetObjectBindTheirValues) {
    const std::string table = Table(1);
    auto s = Session();
    ASSERT_TRUE(s);
    const size_t mark = StandinLog().Mark();
    tFrame reply;
    EXPECT_EQ(s->Call(s->Request(OP_SETPARAM).Text("E2E'P").Text("V1"), reply), 0) << s->Error();
    const auto inserts =
        StandinLog().Find({"INSERT INTO QOR_PARAM(PARAM_NAME,PARAM_VALUE,PARAM_SESSION)"}, mark);
    ASSERT_EQ(inserts.size(), 1u) << StandinLog().Text(mark);
    EXPECT_EQ(inserts[0].Values().substr(0, 12), "'E2E'P','V1'") << inserts[0].Values();

    ASSERT_TRUE(s->Client.Call(s->Request(OP_GETOBJECT).Text(table), reply));
    EXPECT_EQ(reply.GetChar(), 1);
    EXPECT_EQ(reply.GetText(), "TABLE");
    const auto objects = StandinLog().Find({"FROM SYSIBMADM.OBJECTOWNERS"}, mark);
    ASSERT_FALSE(objects.empty());
    EXPECT_EQ(objects.back().Values(), "'" + table + "'");
}

// CREATEFILE makes the table in the user's schema with its record-number key (BIGINT: large record numbers
// are the default).
TEST_P(Db2Server, CreateFileMakesTheTableAndItsKey) {
    auto s = Session();
    ASSERT_TRUE(s);
    const size_t mark = StandinLog().Mark();
    tFrame reply;
    ASSERT_EQ(s->CreateCodeTable("C_NEW"), 0) << s->Error() << StandinLog().Text(mark);
    std::vector<std::string> ddl;
    for (const tStandinStatement &st : StandinLog().Statements(mark))
        if (st.Sql.find("C_NEW") != std::string::npos && st.Sql.find("SYSCAT") == std::string::npos &&
            st.Sql.find("QOR_") == std::string::npos && st.Sql.rfind("SELECT", 0) != 0)
            ddl.push_back(st.Sql);
    EXPECT_EQ(
        ddl,
        (std::vector<std::string>{
            "CREATE TABLE STANDIN.C_NEW(A1_COD VARCHAR(6) NOT NULL  DEFAULT '      ',D_E_L_E_T_ VARCHAR(1) "
            "NOT NULL  DEFAULT ' ',R_E_C_N_O_ BIGINT NOT NULL  DEFAULT 0,R_E_C_D_E_L_ BIGINT NOT NULL  "
            "DEFAULT 0)",
            "CREATE UNIQUE INDEX C_NEW_PK ON C_NEW(R_E_C_N_O_ ASC) PCTFREE 10 MINPCTUSED 10 ALLOW REVERSE "
            "SCANS",
            "ALTER TABLE STANDIN.C_NEW ADD PRIMARY KEY (R_E_C_N_O_)"}))
        << StandinLog().Text(mark);
}

// ALTERFILE that adds a field and widens a character field changes the table in place with one ALTER
// TABLE, then runs the REORG check.
TEST_P(Db2Server, AlterFileChangesTheTableInPlace) {
    const std::string table = Table(2);
    ASSERT_EQ(server_->AddStandinRules(Db2Reads(StandinTable(table))), "");
    auto field = [](const std::string &name, const std::string &type, int length, int decimals) {
        return name + "\x02" + type + "\x02" + std::to_string(length) + "\x02" + std::to_string(decimals);
    };
    const std::string old = field("A1_COD", "C", 6, 0) + "\x01" + field("A1_NOME", "C", 20, 0) + "\x01" +
                            field("A1_VAL", "N", 15, 2) + "\x01" + field("A1_OBS", "M", 11, 0);
    const std::string wanted = field("A1_COD", "C", 6, 0) + "\x01" + field("A1_NOME", "C", 30, 0) + "\x01" +
                               field("A1_VAL", "N", 15, 2) + "\x01" + field("A1_OBS", "M", 11, 0) + "\x01" +
                               field("A1_NEW", "C", 5, 0);
    auto s = Session();
    ASSERT_TRUE(s);
    const size_t mark = StandinLog().Mark();
    tFrame reply;
    ASSERT_EQ(s->Call(s->Request(OP_ALTERFILE).Text(table).Text(old).Text(wanted), reply), 0)
        << s->Error() << StandinLog().Text(mark);
    const auto alters = StandinLog().Find({"ALTER TABLE STANDIN." + table}, mark);
    ASSERT_EQ(alters.size(), 1u) << StandinLog().Text(mark);
    EXPECT_EQ(alters[0].Sql,
              "ALTER TABLE STANDIN." + table +
                  " ALTER A1_NOME SET DATA TYPE VARCHAR(30) ADD A1_NEW VARCHAR(5) NOT NULL  DEFAULT "
                  "'     '");
    EXPECT_EQ(StandinLog().Find({"FUNCNAME='ADMIN_GET_TAB_INFO'"}, mark).size(), 1u);
}

// Record locks of two sessions are the lock engine's (DB2 takes no lock in the database): the second
// session's lock, update and delete of a record the first one holds are refused with -31 until it lets go.
TEST_P(Db2Server, LocksOfTwoSessionsRefuseEachOther) {
    const std::string table = Table(3);
    ASSERT_EQ(server_->AddStandinRules(Db2Reads(StandinTable(table))), "");
    auto a = Session();
    auto b = Session();
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->Open(table), 0) << a->Error();
    ASSERT_EQ(b->Open(table), 0) << b->Error();
    ASSERT_EQ(a->Lock(2), 0) << a->Error();
    std::string message;
    EXPECT_EQ(b->Lock(2, false, &message), -31);
    EXPECT_FALSE(message.empty()) << "the holder of the record";
    EXPECT_EQ(b->Update(2, b->Image({{"A1_COD", "B"}})), -31);
    EXPECT_EQ(b->Delete(2), -31);
    EXPECT_EQ(b->Lock(0, true), -31) << "a holds a record";
    ASSERT_EQ(a->Unlock(2), 0);
    EXPECT_EQ(b->Lock(2), 0) << b->Error();
    EXPECT_EQ(a->Lock(2), -31);
}

// A transaction: autocommit off at its start, the ODBC end of the transaction for commit and rollback, and
// autocommit on again at its end.
TEST_P(Db2Server, CommitAndRollbackEndTheTransaction) {
    const std::string table = Table(2);
    ASSERT_EQ(server_->AddStandinRules(Db2Reads(StandinTable(table))), "");
    auto s = Session();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->Open(table), 0) << s->Error();
    const size_t mark = StandinLog().Mark();
    ASSERT_EQ(s->Transaction(OP_STRCMTCTL), 0) << s->Error();
    ASSERT_EQ(s->Write(s->Image({{"A1_COD", "R1"}})), 0) << s->Error();
    ASSERT_EQ(s->Transaction(OP_ROLLBACK), 0) << s->Error();
    ASSERT_EQ(s->Write(s->Image({{"A1_COD", "C1"}})), 0) << s->Error();
    ASSERT_EQ(s->Transaction(OP_COMMIT), 0) << s->Error();
    ASSERT_EQ(s->Transaction(OP_ENDCMTCTL), 0) << s->Error();
    std::vector<std::string> ends;
    for (const std::string &line : StandinLog().Lines(mark))
        if (line == "COMMIT" || line == "ROLLBACK" || line.rfind("CONNATTR 102 ", 0) == 0 ||
            line.rfind("EXEC INSERT", 0) == 0 || line.rfind("EXECUTE INSERT", 0) == 0)
            ends.push_back(line.rfind("EXEC", 0) == 0 ? "INSERT" : line);
    EXPECT_EQ(ends, (std::vector<std::string>{"CONNATTR 102 0", "INSERT", "ROLLBACK", "INSERT", "COMMIT",
                                              "CONNATTR 102 1"}))
        << StandinLog().Text(mark);
}

// A communication error of DB2 (-30081, -30108) on a record read or a page ends the session as a lost
// connection: the client hears that the database connection is gone (-35), never that the record is missing
// (-25).
TEST_P(Db2Server, ALostConnectionIsNoMissingRecord) {
    using S = tStandinScript;
    const std::string table = TableName();
    tStandinScript rules;
    rules.Contains("FROM STANDIN." + table + " TBL WHERE TBL.R_E_C_N_O_").ParamIs(1, S::LoggedText("2"));
    rules.Diag("40003", -30081, "[IBM][CLI Driver] SQL30081N A communication error has been detected.");
    ASSERT_EQ(server_->AddStandinRules(rules), "");
    ASSERT_EQ(server_->MakeTable(table, 3), "");
    ASSERT_EQ(server_->AddStandinRules(Db2Reads(StandinTable(table))), "");
    auto s = Session();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->Open(table), 0) << s->Error();
    const size_t mark = StandinLog().Mark();
    EXPECT_EQ(s->Go(2), -35) << StandinLog().Text(mark);

    // The same for a page select that meets -30108 (the connection was moved to another member).
    const std::string paged = TableName("L_");
    tStandinScript pages;
    pages.Contains("SELECT R_E_C_N_O_ FROM STANDIN." + paged);
    pages.Diag("40003", -30108,
               "[IBM][CLI Driver] SQL30108N A connection failed but has been re-established.");
    ASSERT_EQ(server_->AddStandinRules(pages), "");
    ASSERT_EQ(server_->MakeTable(paged, 3), "");
    ASSERT_EQ(server_->AddStandinRules(Db2Reads(StandinTable(paged))), "");
    auto other = Session();
    ASSERT_TRUE(other);
    ASSERT_EQ(other->Open(paged), 0) << other->Error();
    EXPECT_EQ(other->First(), -35) << StandinLog().Text(mark);
}

// Seeks on the index of the codes (record 1 holds C005, record 5 C001): the key goes into the select as a
// literal of the DB2 dialect, a quote and a control byte as CHR() joins; a hard seek lands on its key, a
// soft one on the first record after it.
TEST_P(Db2Server, SeeksWriteTheirKeysAsDb2Literals) {
    using S = tStandinScript;
    const std::string table = Table(5);
    const tStandinTable &t = StandinTable(table);
    tStandinScript rules;
    auto rows = [&](const std::string &literal, std::vector<int> records) {
        rules.Contains("FROM STANDIN." + table + " WHERE  A1_COD  >= " + literal +
                       " ORDER BY A1_COD,R_E_C_N_O_");
        rules.Columns({"R_E_C_N_O_:I", "D_E_L_E_T_:C:1", "A1_COD:C:6", "A1_NOME:C:20", "A1_VAL:N:15:2"});
        for (int r : records)
            rules.Row({std::to_string(r), "' '", S::Value(t.ValueOf(r, *t.FindField("A1_COD"))),
                       S::Value(t.ValueOf(r, *t.FindField("A1_NOME"))),
                       t.ValueOf(r, *t.FindField("A1_VAL"))});
    };
    rows("'C002  '", {4, 3, 2, 1});
    rows("'C' || CHR(39) || CHR(1) || '   '", {5, 4, 3, 2, 1});
    ASSERT_EQ(server_->AddStandinRules(rules), "");
    ASSERT_EQ(server_->AddStandinRules(Db2Reads(t)), "");
    auto s = Session();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->Open(table), 0) << s->Error();
    ASSERT_EQ(s->SetOrder(1), 0) << s->Error();
    const size_t mark = StandinLog().Mark();
    tRecordBlock record;
    EXPECT_EQ(s->SeekText("C002", false, &record), 0) << s->Error() << StandinLog().Text(mark);
    EXPECT_EQ(record.Recno, 4);
    EXPECT_EQ(s->Value(record, "A1_COD"), "C002");
    EXPECT_EQ(s->SeekText("C'\x01", true, &record), -28) << s->Error() << StandinLog().Text(mark);
    EXPECT_EQ(record.Recno, 5);
    EXPECT_EQ(s->Value(record, "A1_COD"), "C001");
}

// A filter of a value with a quote goes into the pages' condition as a DB2 literal with the quote doubled.
TEST_P(Db2Server, FiltersGoIntoThePagesAsDb2Conditions) {
    const std::string table = Table(5);
    tStandinScript rules;
    rules.Contains("FROM STANDIN." + table +
                   " WHERE R_E_C_N_O_  > 0 AND (A1_COD = 'C''02') ORDER BY R_E_C_N_O_");
    rules.Columns({"R_E_C_N_O_:I"}).Row({"4"});
    ASSERT_EQ(server_->AddStandinRules(rules), "");
    ASSERT_EQ(server_->AddStandinRules(Db2Reads(StandinTable(table))), "");
    auto s = Session();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->Open(table), 0) << s->Error();
    const size_t mark = StandinLog().Mark();
    bool translated = false;
    s->Filter("'A1_COD *EQ \"C'02\"'", &translated);
    EXPECT_TRUE(translated);
    EXPECT_EQ(Join(s->Walk(1)), "4") << StandinLog().Text(mark);
    EXPECT_EQ(
        StandinLog().Find({" FETCH FIRST 250 ROWS ONLY OPTIMIZE FOR 250 ROWS FOR READ ONLY"}, mark).size(),
        1u)
        << StandinLog().Text(mark);
}

// ALTERFILE that changes a number into a character field rebuilds the table through T_BKP: the copy
// carries every row with its control columns, the index is made again by name, and T_BKP goes only after.
TEST_P(Db2Server, AlterFileRebuildsTheTableThroughItsBackup) {
    const std::string table = Table(2);
    tStandinScript rules;
    rules.On("SELECT COUNT(*) AS TOTAL FROM STANDIN." + table).Columns({"TOTAL:I"}).Row({"2"});
    rules.On("SELECT COUNT(*) AS TOTAL FROM STANDIN." + table + "_BKP").Columns({"TOTAL:I"}).Row({"2"});
    rules.On("SELECT COUNT(*) AS TOTAL FROM STANDIN." + table + "_BKP WHERE NOT EXISTS {*}")
        .Columns({"TOTAL:I"})
        .Row({"0"});
    rules.On("SELECT COUNT(*) AS TOTAL FROM STANDIN." + table + " WHERE {*}").Columns({"TOTAL:I"}).Row({"0"});
    rules.On("INSERT INTO STANDIN." + table + "({*}) SELECT {*}").RowCount(1);
    rules.Append(Db2Reads(StandinTable(table)));
    ASSERT_EQ(server_->AddStandinRules(rules), "");
    auto field = [](const std::string &name, const std::string &type, int length, int decimals) {
        return name + "\x02" + type + "\x02" + std::to_string(length) + "\x02" + std::to_string(decimals);
    };
    const std::string old = field("A1_COD", "C", 6, 0) + "\x01" + field("A1_NOME", "C", 20, 0) + "\x01" +
                            field("A1_VAL", "N", 15, 2) + "\x01" + field("A1_OBS", "M", 11, 0);
    const std::string wanted = field("A1_COD", "C", 6, 0) + "\x01" + field("A1_NOME", "C", 20, 0) + "\x01" +
                               field("A1_VAL", "C", 18, 0) + "\x01" + field("A1_OBS", "M", 11, 0);
    auto s = Session();
    ASSERT_TRUE(s);
    const size_t mark = StandinLog().Mark();
    tFrame reply;
    ASSERT_EQ(s->Call(s->Request(OP_ALTERFILE).Text(table).Text(old).Text(wanted), reply), 0)
        << s->Error() << StandinLog().Text(mark);
    std::vector<std::string> changes;
    for (const tStandinStatement &st : StandinLog().Statements(mark))
        if (st.Sql.find("SYSCAT") == std::string::npos && st.Sql.rfind("SELECT", 0) != 0 &&
            st.Sql.find("QOR_") == std::string::npos)
            changes.push_back(st.Sql);
    const std::string t = "STANDIN." + table;
    const std::string b = table + "_BKP";
    const std::string copy =
        "INSERT INTO " + t +
        "(A1_COD,A1_NOME,A1_VAL,A1_OBS,D_E_L_E_T_,R_E_C_N_O_,R_E_C_D_E_L_) SELECT A1_COD,A1_NOME,"
        "cast(decimal(A1_VAL,15,2) as char(18)),A1_OBS,D_E_L_E_T_,R_E_C_N_O_,R_E_C_D_E_L_ FROM STANDIN." +
        b + " WHERE R_E_C_N_O_ ";
    EXPECT_EQ(
        changes,
        (std::vector<std::string>{
            "LOCK TABLE " + t + " IN EXCLUSIVE MODE", "DROP INDEX " + table + "1",
            "ALTER TABLE " + t + " DROP PRIMARY KEY", "DROP INDEX " + table + "_PK",
            "RENAME TABLE " + t + " TO " + b,
            "CREATE UNIQUE INDEX " + b + "_PK ON " + b +
                "(R_E_C_N_O_ ASC) PCTFREE 10 MINPCTUSED 10 ALLOW REVERSE SCANS",
            "ALTER TABLE STANDIN." + b + " ADD PRIMARY KEY (R_E_C_N_O_)",
            "CREATE TABLE " + t +
                "(A1_COD VARCHAR(6) NOT NULL  DEFAULT '      ',A1_NOME VARCHAR(20) NOT NULL  DEFAULT '" +
                std::string(20, ' ') + "',A1_VAL VARCHAR(18) NOT NULL  DEFAULT '" + std::string(18, ' ') +
                "',A1_OBS CLOB(52428800),D_E_L_E_T_ VARCHAR(1) NOT NULL  DEFAULT ' ',R_E_C_N_O_ INTEGER "
                "NOT NULL  DEFAULT 0,R_E_C_D_E_L_ INTEGER NOT NULL  DEFAULT 0)",
            copy + "<= 0", copy + "> 0 AND R_E_C_N_O_ <= 4096",
            "CREATE UNIQUE INDEX " + table + "_PK ON " + table +
                "(R_E_C_N_O_ ASC) PCTFREE 10 MINPCTUSED 10 ALLOW REVERSE SCANS",
            "ALTER TABLE " + t + " ADD PRIMARY KEY (R_E_C_N_O_)",
            "CREATE INDEX " + table + "1 ON " + t + " (A1_COD,R_E_C_N_O_,D_E_L_E_T_) ALLOW REVERSE SCANS",
            "DROP TABLE STANDIN." + b}))
        << StandinLog().Text(mark);
}

// OP_SQLPREPARE prepares a text with a marker; each OP_SQLBIND runs it with its value bound, never written
// into the text; a run is ended with OP_JUSTCLOSE and the statement freed.
TEST_P(Db2Server, APreparedQueryRunsWithItsBoundValue) {
    const std::string table = Table(2);
    const std::string sql = "SELECT A1_COD FROM STANDIN." + table + " WHERE A1_COD = ?";
    tStandinScript rules;
    rules.Contains(sql).Columns({"A1_COD:C:6"}).Row({tStandinScript::Value("C'02  ")});
    ASSERT_EQ(server_->AddStandinRules(rules), "");
    auto s = Session();
    ASSERT_TRUE(s);
    const size_t mark = StandinLog().Mark();
    tFrame reply;
    ASSERT_EQ(s->Call(s->Request(OP_SQLPREPARE).Text(sql), reply), 0)
        << s->Error() << StandinLog().Text(mark);
    const int16_t area = reply.GetShort();
    ASSERT_GT(area, 0);
    for (const std::string value : {"C'02", "x'--"}) {
        SCOPED_TRACE(value);
        const size_t run = StandinLog().Mark();
        ASSERT_EQ(s->Call(s->Request(OP_SQLBIND).Short(area).Short(1).Char('A').Text(value), reply), 0)
            << s->Error() << StandinLog().Text(run);
        s->Area = area;
        EXPECT_EQ(s->First(), 0) << s->Error() << StandinLog().Text(run);
        const auto runs = StandinLog().Find({sql}, run);
        ASSERT_FALSE(runs.empty()) << StandinLog().Text(run);
        EXPECT_EQ(runs.back().Sql, sql);
        EXPECT_NE(runs.back().Values().find(value), std::string::npos) << runs.back().Values();
        ASSERT_EQ(s->Call(s->Request(OP_JUSTCLOSE).Short(area), reply), 0) << s->Error();
    }
    EXPECT_EQ(s->Call(s->Request(OP_SQLFREE).Short(area), reply), 0) << s->Error();
}

// A memo of a mebibyte holding every byte value: the write binds it whole, as one value, to the update of
// its column; the read gives back what the database holds, byte for byte.
TEST_P(Db2Server, AMebibyteMemoOfEveryByteIsWrittenAndReadBackWhole) {
    using S = tStandinScript;
    const std::string table = Table(2);
    std::string memo(1 << 20, '\0');
    for (size_t i = 0; i < memo.size(); ++i)
        memo[i] = static_cast<char>(i % 256);
    const std::string write = "UPDATE STANDIN." + table + " SET A1_OBS = ? WHERE R_E_C_N_O_ = 1";
    tStandinScript rules;
    rules.Contains("SELECT A1_OBS FROM STANDIN." + table + " WHERE R_E_C_N_O_ = 1").Columns({"A1_OBS:M:0"});
    rules.Row({S::Bytes(memo)});
    ASSERT_EQ(server_->AddStandinRules(rules), "");
    ASSERT_EQ(server_->AddStandinRules(Db2Reads(StandinTable(table))), "");
    auto s = Session();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->Open(table), 0) << s->Error();
    int16_t ordinal = 0;
    for (size_t i = 0; i < s->Fields.size(); ++i)
        if (s->Fields[i].Name == "A1_OBS")
            ordinal = static_cast<int16_t>(i + 1);
    ASSERT_GT(ordinal, 0);
    const size_t mark = StandinLog().Mark();
    ASSERT_EQ(s->Lock(1), 0) << s->Error();
    ASSERT_EQ(s->BlobWrite(ordinal, memo), 0) << s->Error();
    ASSERT_EQ(s->Update(1, s->Image({{"A1_COD", "M01"}})), 0) << s->Error();
    const std::vector<tStandinStatement> writes = StandinLog().Find({write}, mark);
    ASSERT_EQ(writes.size(), 1u) << StandinLog().Text(mark).substr(0, 2000);
    EXPECT_EQ(writes[0].Sql, write);
    const std::string bound = writes[0].Values();
    EXPECT_TRUE(bound == S::Bytes(memo)) << bound.substr(0, 200) << " [" << bound.size() << "]";

    std::string back;
    ASSERT_TRUE(s->BlobRead(ordinal, 1, back)) << s->Error();
    ASSERT_EQ(back.size(), memo.size());
    EXPECT_TRUE(back == memo) << "the memo read back differs";
}

// A query through the client library on a DB2 environment is read whole into the client, whatever its
// cache: a work area from 16384 on, every row read ahead in blocks and the server's query closed; a second
// run of the same text sends it again, since such a result is the run's own.
TEST_P(Db2Server, AQueryIsReadWholeByTheClientLibrary) {
    const std::string table = Table(0, "Q_");
    const std::string sql = "SELECT A1_COD,R_E_C_N_O_ FROM STANDIN." + table + " ORDER BY R_E_C_N_O_";
    tStandinScript rules;
    rules.Contains(sql).Columns({"A1_COD:C:6", "R_E_C_N_O_:I"});
    std::string expected;
    for (int r = 1; r <= 150; ++r) {
        const std::string code = "Q" + std::to_string(1000 + r);
        rules.Row({"'" + code + " '", std::to_string(r)});
        expected += code + ",";
    }
    ASSERT_EQ(server_->AddStandinRules(rules), "");
    tKvapiDir dir;
    tLibraryConnection connection(server_->Port(), Environment());
    void *c = connection.Handle;
    ASSERT_EQ(connection.Status, 0);
    const size_t mark = StandinLog().Mark();
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const int16_t wa = ZQ_Query(c, sql.c_str());
        EXPECT_GE(wa, 16384);
        std::string codes;
        for (int16_t status = ZQ_First(c, wa); status == 0; status = ZQ_Skip(c, wa, 0, 1)) {
            const char *value = ZQ_GetInternalFld(c, wa, "A1_COD");
            codes += value ? std::string(value, 5) + "," : "<none>,";
        }
        EXPECT_EQ(codes, expected);
        EXPECT_EQ(ZQ_Close(c, wa), 0);
        EXPECT_EQ(StandinLog().Find({sql}, mark).size(), static_cast<size_t>(run)) << StandinLog().Text(mark);
    }
}

// OP_REFRESHFILE describes the table again from SYSCAT before its next open; a table the catalogue does not
// know and a name that is no plain name are refused, the bad name before any statement.
TEST_P(Db2Server, RefreshDescribesTheTableAgain) {
    const std::string table = Table(2);
    ASSERT_EQ(server_->AddStandinRules(Db2Reads(StandinTable(table))), "");
    auto s = Session();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->Open(table), 0) << s->Error();
    ASSERT_EQ(s->Close(), 0);
    size_t mark = StandinLog().Mark();
    tFrame reply;
    EXPECT_EQ(s->Call(s->Request(OP_REFRESHFILE).Text(table), reply), 0) << s->Error();
    ASSERT_EQ(s->Open(table), 0) << s->Error();
    EXPECT_FALSE(StandinLog().Find({"FROM SYSCAT.COLUMNS"}, mark).empty()) << StandinLog().Text(mark);
    EXPECT_EQ(s->Close(), 0);
    EXPECT_EQ(s->Call(s->Request(OP_REFRESHFILE).Text("T_NOSUCHTABLE"), reply), -19);
    mark = StandinLog().Mark();
    EXPECT_EQ(s->Call(s->Request(OP_REFRESHFILE).Text("X';DROP TABLE Y"), reply), -19);
    EXPECT_TRUE(StandinLog().Find({"DROP TABLE Y"}, mark).empty()) << StandinLog().Text(mark);
}

// OP_VIEWONE makes a view of one table in the user's schema: the view over the table's fields and its
// control columns, and no GRANT, since the login user owns it.
TEST_P(Db2Server, AViewOfOneTableIsMadeThroughTheServer) {
    const std::string table = Table(2, "M_");
    ASSERT_EQ(server_->AddStandinRules(Db2Reads(StandinTable(table))), "");
    auto s = Session();
    ASSERT_TRUE(s);
    const std::string view = "V_" + table.substr(2, 30);
    const size_t mark = StandinLog().Mark();
    tFrame reply;
    ASSERT_EQ(s->Call(s->Request(OP_VIEWONE).Text(view).Text(table), reply), 0)
        << s->Error() << StandinLog().Text(mark);
    const std::vector<tStandinStatement> made = StandinLog().Find({"CREATE VIEW"}, mark);
    ASSERT_EQ(made.size(), 1u) << StandinLog().Text(mark);
    // The log holds the text of many lines as it went out.
    std::string columns;
    for (const char *c :
         {"A1_COD", "A1_NOME", "A1_VAL", "A1_OBS", "D_E_L_E_T_", "R_E_C_D_E_L_", "R_E_C_N_O_"})
        columns += "\n  " + table + "." + c + ",";
    columns.pop_back();
    const std::string text = StandinLog().Text(mark);
    EXPECT_NE(text.find("EXEC CREATE VIEW STANDIN." + view +
                        " (A1_COD,A1_NOME,A1_VAL,A1_OBS,D_E_L_E_T_,R_E_C_D_E_L_,R_E_C_N_O_)\n  AS ( SELECT " +
                        columns + "\n  FROM STANDIN." + table + "\n )\n"),
              std::string::npos)
        << text;
    EXPECT_TRUE(StandinLog().Find({"GRANT"}, mark).empty()) << StandinLog().Text(mark);
    EXPECT_TRUE(StandinLog().Find({"CREATE TRIGGER"}, mark).empty());
}

// A delete marks the record and a recall takes the mark back, each one UPDATE of the record that keeps
// R_E_C_D_E_L_ in step.
TEST_P(Db2Server, DeleteMarksTheRecordAndRecallTakesTheMarkBack) {
    const std::string table = Table(3);
    ASSERT_EQ(server_->AddStandinRules(Db2Reads(StandinTable(table))), "");
    auto s = Session();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->Open(table), 0) << s->Error();
    ASSERT_EQ(s->Lock(2), 0) << s->Error();
    const size_t mark = StandinLog().Mark();
    ASSERT_EQ(s->Delete(2), 0) << s->Error();
    ASSERT_EQ(s->Recall(2), 0) << s->Error();
    std::vector<std::string> updates;
    for (const tStandinStatement &st : StandinLog().Statements(mark))
        if (st.Sql.rfind("UPDATE", 0) == 0)
            updates.push_back(st.Sql);
    const std::string t = "UPDATE STANDIN." + table;
    EXPECT_EQ(updates, (std::vector<std::string>{
                           t + " SET D_E_L_E_T_ = '*' ,R_E_C_D_E_L_ = R_E_C_N_O_ WHERE R_E_C_N_O_ = 2",
                           t + " SET D_E_L_E_T_ = ' ' ,R_E_C_D_E_L_ = 0 WHERE R_E_C_N_O_ = 2"}))
        << StandinLog().Text(mark);
}

// SQL statements through the client library run as they are on the session's connection, with the row
// count the driver reports.
TEST_P(Db2Server, SqlStatementsRunAsTheyAreWithTheirRowCount) {
    const std::string table = TableName();
    const std::string sql = "UPDATE STANDIN." + table + " SET A1_NOME = 'SQL' WHERE R_E_C_N_O_ <= 3";
    tStandinScript rules;
    rules.Contains(sql).RowCount(3);
    ASSERT_EQ(server_->AddStandinRules(rules), "");
    ASSERT_EQ(server_->MakeTable(table, 3), "");
    tKvapiDir dir;
    tLibraryConnection connection(server_->Port(), Environment());
    void *c = connection.Handle;
    ASSERT_EQ(connection.Status, 0);
    const size_t mark = StandinLog().Mark();
    EXPECT_EQ(ZQ_Execute(c, sql.c_str(), 0), 0);
    uint32_t rows = 0;
    ZQ_RowCount(c, &rows);
    EXPECT_EQ(rows, 3u);
    const std::vector<tStandinStatement> run = StandinLog().Find({sql}, mark);
    ASSERT_EQ(run.size(), 1u) << StandinLog().Text(mark);
    EXPECT_EQ(run[0].Sql, sql);
}

TEST_P(Db2Server, CapabilitiesDb2LacksAnswerNotSupported) {
    auto session = Session();
    ASSERT_TRUE(session);
    const std::string on[] = {"SET_USELOCKINDB_ON", "SET_USEROWSTAMP_ON", "SET_AUTOSTAMP_ON"};
    const std::string answers[] = {"USELOCKINDB NOT SUPPORTED", "ROWSTAMP NOT SUPPORTED",
                                   "AUTOSTAMP NOT SUPPORTED"};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(session->CodeAndArgument(OP_INTERNALF, 40, &on[i]), answers[i]);
}

} // namespace
} // namespace vandrel::test
