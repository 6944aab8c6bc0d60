// labels: pg mariadb e2e
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib_common/md5.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/standinstrict.h"
#include "tests/support/testenv.h"

namespace vandrel::test {
namespace {

// Record writes through the real server: inserts, updates, deletes and recalls, transactions with deletes
// that wait for the commit, and memos, on PostgreSQL and MariaDB, each outcome read from the database with
// its own client; on the MSSQL stand-in, which keeps the rows written, read from its rows.
class WriteRequests : public tBothDbmsTest {
protected:
    static inline tServers servers_;
    tServers &Servers() override { return servers_; }
    static void TearDownTestSuite() { servers_.clear(); }
    bool StrictStandin() const override { return true; }
    bool KeptRows() const override { return GetParam() == tDbms::StandIn("MSSQL"); }
    void Configure(tTableServer &server) override {
        server.AddEnvironment("E2ERD", {{"RealDelete", "1"}});
        server.AddEnvironment("E2EUNI", {{"DBUnified", "1"}});
        server.AddEnvironment("E2EIL1", {{"IsolationLevel", "1"}});
    }
};

INSTANTIATE_TEST_SUITE_P(Dbms, WriteRequests, ::testing::Values(tDbms::Postgres, tDbms::MySQL),
                         DbmsParamName);
INSTANTIATE_TEST_SUITE_P(StandIns, WriteRequests,
                         ::testing::Values(tDbms::StandIn("MSSQL"), tDbms::StandIn("DB2"),
                                           tDbms::StandIn("INFORMIX"), tDbms::StandIn("OPENEDGE")),
                         DbmsParamName);
INSTANTIATE_TEST_SUITE_P(Oracle, WriteRequests,
                         ::testing::Values(tDbms::StandIn("ORACLE"), tDbms::StandIn("TIBERO"),
                                           tDbms::StandIn("ORACLEODBC")),
                         DbmsParamName);

TEST_P(WriteRequests, InsertUpdateDeleteAndRecallReachTheTable) {
    if (!HoldsRows())
        GTEST_SKIP() << "each write is read back from the database; TableRequests checks the writes' texts "
                        "on the stand-in kinds";
    std::string t = Table(3, "W_");
    auto a = Session();
    ASSERT_EQ(a->Open(t), 0) << a->Error();
    double recno = 0;
    ASSERT_EQ(
        a->Write(a->Image({{"A1_COD", "N'1"}, {"A1_NOME", "first \\ one"}, {"A1_VAL", "12.345"}}), &recno), 0)
        << a->Error();
    EXPECT_EQ(recno, 4);
    // The stand-in's table registers the number with two decimals, to which the server rounds it.
    EXPECT_EQ(Db("select rtrim(a1_cod), rtrim(a1_nome), a1_val from " + t + " where r_e_c_n_o_ = 4"),
              IsStandIn() ? "N'1|first \\ one|12.35" : "N'1|first \\ one|12.345");

    // The new record is held by its writer: it may change it, another session may not.
    auto b = Session();
    ASSERT_EQ(b->Open(t), 0);
    ASSERT_EQ(b->Go(4), 0);
    EXPECT_EQ(b->Update(4, b->Image({{"A1_COD", "B"}})), -31);
    EXPECT_NE(b->Error().find("Update WITHOUT LOCK"), std::string::npos);
    EXPECT_EQ(b->Delete(4), -31);
    EXPECT_EQ(a->Update(4, a->Image({{"A1_COD", "N2"}, {"A1_NOME", "second"}})), 0) << a->Error();
    EXPECT_EQ(Db("select rtrim(a1_cod), rtrim(a1_nome), a1_val from " + t + " where r_e_c_n_o_ = 4"),
              "N2|second|0");

    EXPECT_EQ(a->Delete(4), 0) << a->Error();
    EXPECT_EQ(Db("select d_e_l_e_t_, r_e_c_d_e_l_ from " + t + " where r_e_c_n_o_ = 4"), "*|4");
    EXPECT_EQ(a->Recall(0), 0) << a->Error();
    EXPECT_EQ(Db("select case when d_e_l_e_t_ = ' ' then 'blank' end, r_e_c_d_e_l_ from " + t +
                 " where r_e_c_n_o_ = 4"),
              "blank|0");
    // A record that is not there is not reported deleted.
    EXPECT_NE(a->Delete(77), 0);

    // A record written deleted, through the second form of the insert.
    ASSERT_EQ(a->Write(a->Image({{"A1_COD", "DEL"}, {"D_E_L_E_T_", "*"}}), &recno, 0), 0) << a->Error();
    EXPECT_EQ(Db("select d_e_l_e_t_, r_e_c_d_e_l_ from " + t +
                 " where r_e_c_n_o_ = " + std::to_string(static_cast<long>(recno))),
              "*|" + std::to_string(static_cast<long>(recno)));
    EXPECT_EQ(Db("select count(*) from " + t), "5");
}

TEST_P(WriteRequests, DeletesInATransactionWaitForTheCommitAndDieWithARollback) {
    if (!HoldsRows())
        GTEST_SKIP() << "the rows left are read back from the database; TableRequests checks a rollback's "
                        "texts on the stand-in kinds";
    std::string t = Table(0, "W_");
    auto a = Session("E2ERD");
    ASSERT_EQ(a->Open(t), 0) << a->Error();
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(a->Write(a->Image({{"A1_COD", "R" + std::to_string(i + 1)}})), 0) << a->Error();
    // Outside a transaction the row goes at once.
    ASSERT_EQ(a->Delete(3), 0) << a->Error();
    EXPECT_EQ(List("select r_e_c_n_o_ from " + t + " order by r_e_c_n_o_"), "1,2");

    ASSERT_EQ(a->Transaction(OP_STRCMTCTL), 0);
    ASSERT_EQ(a->Delete(2), 0) << a->Error();
    ASSERT_EQ(a->Transaction(OP_ROLLBACK), 0);
    ASSERT_EQ(a->Transaction(OP_COMMIT), 0) << a->Error();
    EXPECT_EQ(List("select concat(r_e_c_n_o_, trim(d_e_l_e_t_)) from " + t + " order by r_e_c_n_o_"), "1,2");

    ASSERT_EQ(a->Delete(1), 0) << a->Error();
    // Another session does not see what is not committed yet; a stand-in's rows have no isolation.
    if (!IsStandIn()) {
        EXPECT_EQ(Db("select count(*) from " + t + " where r_e_c_n_o_ = 1 and d_e_l_e_t_ = '*'"), "0")
            << "the mark is not committed yet";
    }
    ASSERT_EQ(a->Transaction(OP_COMMIT), 0) << a->Error();
    ASSERT_EQ(a->Transaction(OP_ENDCMTCTL), 0);
    EXPECT_EQ(List("select r_e_c_n_o_ from " + t + " order by r_e_c_n_o_"), "2");
}

// With DBUnified the database numbers the records of a table it made: two sessions' inserts get the numbers
// the database gave, in order, and the rows hold them.
TEST_P(WriteRequests, TheDatabaseNumbersRecordsUnderDBUnified) {
    if (!HoldsRows())
        GTEST_SKIP() << "the numbers the database gives are read back from it";
    auto a = Session("E2EUNI");
    auto b = Session("E2EUNI");
    tFrame reply;
    ASSERT_EQ(a->Call(a->Request(OP_CREATEFILE)
                          .Text("W_UNIFIED")
                          .Short(1)
                          .Text("A1_COD")
                          .Char('C')
                          .Short(6)
                          .Short(0)
                          .Short(0),
                      reply),
              0)
        << a->Error();
    ASSERT_EQ(a->Open("W_UNIFIED"), 0) << a->Error();
    ASSERT_EQ(b->Open("W_UNIFIED"), 0) << b->Error();
    std::vector<long> issued;
    for (tTableClient *s : {a.get(), b.get(), a.get()}) {
        double recno = 0;
        ASSERT_EQ(s->Write(s->Image({{"A1_COD", "U" + std::to_string(issued.size() + 1)}}), &recno), 0)
            << s->Error();
        issued.push_back(static_cast<long>(recno));
    }
    EXPECT_EQ(issued, (std::vector<long>{1, 2, 3}));
    EXPECT_EQ(List("select concat(trim(A1_COD), '=', R_E_C_N_O_) from W_UNIFIED order by R_E_C_N_O_"),
              "U1=1,U2=2,U3=3");
    // The record just written is the current one, and reads back under its number.
    tRecordBlock record;
    ASSERT_EQ(b->Go(2, &record), 0) << b->Error();
    EXPECT_EQ(b->Value(record, "A1_COD"), "U2");
}

// At IsolationLevel 1 (read uncommitted) MariaDB shows another session's uncommitted insert; PostgreSQL reads
// only what is committed. After the rollback neither sees it.
TEST_P(WriteRequests, UncommittedRowsAtIsolationLevelOne) {
    if (IsStandIn())
        GTEST_SKIP() << "another session's view of uncommitted rows needs the DBMS";
    const std::string t = Table(2, "W_");
    auto writer = Session();
    auto reader = Session("E2EIL1");
    ASSERT_EQ(writer->Open(t), 0) << writer->Error();
    ASSERT_EQ(reader->Open(t), 0) << reader->Error();
    ASSERT_EQ(writer->Transaction(OP_STRCMTCTL), 0);
    double recno = 0;
    ASSERT_EQ(writer->Write(writer->Image({{"A1_COD", "DIRTY"}}), &recno), 0) << writer->Error();
    tRecordBlock record;
    EXPECT_EQ(reader->Go(recno, &record), IsMySQL() ? 0 : -25);
    if (IsMySQL()) {
        EXPECT_EQ(reader->Value(record, "A1_COD"), "DIRTY");
    }
    ASSERT_EQ(writer->Transaction(OP_ROLLBACK), 0);
    ASSERT_EQ(writer->Transaction(OP_ENDCMTCTL), 0);
    EXPECT_EQ(reader->Go(recno), -25);
    EXPECT_EQ(Db("select count(*) from " + t), "2");
}

// PACK takes out the rows marked deleted; ZAP inside a transaction is undone by its rollback (MariaDB's
// TRUNCATE would commit it) and outside one empties the table. On a stand-in kind the statements show it.
TEST_P(WriteRequests, PackAndZap) {
    const std::string t = Table(5, "W_");
    auto a = Session();
    ASSERT_EQ(a->Open(t), 0) << a->Error();
    for (double recno : {2.0, 4.0}) {
        ASSERT_EQ(a->Lock(recno), 0) << a->Error();
        ASSERT_EQ(a->Delete(recno), 0) << a->Error();
    }
    ASSERT_EQ(a->Unlock(0), 0);
    if (!HoldsRows()) {
        // The stand-in keeps no rows: what reaches it is a delete of the marked rows, then a clearing of the
        // table whose transaction the rollback ends, then one outside a transaction.
        const tStandinLog &log = StandinLog();
        // The clearing of the whole table, as each kind's driver names it.
        const std::string kind = GetParam().Name();
        tStandinScript rules;
        const bool oracle = GetParam().IsOracle();
        if (kind == "MSSQL")
            rules.On("TRUNCATE TABLE dbo.[" + t + "]");
        else if (oracle)
            rules.On("TRUNCATE TABLE " + t);
        else
            rules.On("DELETE FROM " + std::string(kind == "INFORMIX" ? "standin." : "STANDIN.") + t);
        ASSERT_EQ(server_->AddStandinRules(rules), "");
        size_t mark = log.Mark();
        auto clears = [&](size_t since) {
            size_t n = 0;
            for (const tStandinStatement &st : log.Statements(since))
                if (st.Sql.find(t) != std::string::npos &&
                    (st.Sql.rfind("DELETE", 0) == 0 || st.Sql.rfind("TRUNCATE", 0) == 0))
                    ++n;
            return n;
        };
        ASSERT_EQ(a->Simple(OP_PACK), 0) << a->Error() << log.Text(mark);
        bool marked = false;
        for (const tStandinStatement &st : log.Statements(mark))
            marked = marked || (st.Sql.rfind("DELETE", 0) == 0 && st.Sql.find(t) != std::string::npos &&
                                st.Sql.find("D_E_L_E_T_") != std::string::npos);
        EXPECT_TRUE(marked) << log.Text(mark);
        mark = log.Mark();
        ASSERT_EQ(a->Transaction(OP_STRCMTCTL), 0);
        if (oracle) {
            // Oracle's TRUNCATE would end the transaction: the clearing is refused in one, and nothing
            // reaches the DBMS.
            EXPECT_EQ(a->Simple(OP_CLEAR), -19);
            EXPECT_NE(a->Error().find("Unable to TRUNCATE TABLE inside active transaction."), std::string::npos);
        } else {
            ASSERT_EQ(a->Simple(OP_CLEAR), 0) << a->Error() << log.Text(mark);
        }
        ASSERT_EQ(a->Transaction(OP_ROLLBACK), 0) << a->Error();
        ASSERT_EQ(a->Transaction(OP_ENDCMTCTL), 0);
        if (oracle)
            EXPECT_EQ(clears(mark), 0u) << log.Text(mark);
        else
            EXPECT_GE(clears(mark), 1u) << log.Text(mark);
        EXPECT_NE(log.Text(mark).find("ROLLBACK"), std::string::npos) << log.Text(mark);
        mark = log.Mark();
        ASSERT_EQ(a->Simple(OP_CLEAR), 0) << a->Error() << log.Text(mark);
        EXPECT_GE(clears(mark), 1u) << log.Text(mark);
        return;
    }
    ASSERT_EQ(a->Simple(OP_PACK), 0) << a->Error();
    EXPECT_EQ(List("select R_E_C_N_O_ from " + t + " order by R_E_C_N_O_"), "1,3,5");

    ASSERT_EQ(a->Transaction(OP_STRCMTCTL), 0);
    ASSERT_EQ(a->Simple(OP_CLEAR), 0) << a->Error();
    ASSERT_EQ(a->Transaction(OP_ROLLBACK), 0) << a->Error();
    ASSERT_EQ(a->Transaction(OP_ENDCMTCTL), 0);
    EXPECT_EQ(Db("select count(*) from " + t), "3");
    ASSERT_EQ(a->Simple(OP_CLEAR), 0) << a->Error();
    EXPECT_EQ(Db("select count(*) from " + t), "0");
    EXPECT_EQ(a->First(), -25);
}

// A clearing Oracle refuses inside a transaction changes nothing of the open file: the memo written before it
// is saved with the next update, and the file still knows its last record.
TEST_P(WriteRequests, AClearingRefusedInATransactionLeavesTheFileAsItWas) {
    if (!GetParam().IsOracle())
        GTEST_SKIP() << "only Oracle refuses the clearing inside a transaction";
    const std::string t = Table(5, "W_");
    auto a = Session();
    ASSERT_EQ(a->Open(t), 0) << a->Error();
    const tStandinLog &log = StandinLog();
    const size_t mark = log.Mark();
    ASSERT_EQ(a->Lock(1), 0) << a->Error();
    const int16_t memo = 4; // A1_OBS
    ASSERT_EQ(a->BlobWrite(memo, "KEPT MEMO"), 0) << a->Error();
    ASSERT_EQ(a->Transaction(OP_STRCMTCTL), 0);
    EXPECT_EQ(a->Simple(OP_CLEAR), -19);
    ASSERT_EQ(a->Update(1, a->Image({{"A1_COD", "C999"}})), 0) << a->Error() << log.Text(mark);
    tStatusBlock status;
    ASSERT_EQ(a->Go(1, nullptr, &status), 0) << a->Error();
    EXPECT_EQ(status.Last, 5) << "the last record after the refused clearing";
    ASSERT_EQ(a->Transaction(OP_COMMIT), 0) << a->Error();
    ASSERT_EQ(a->Transaction(OP_ENDCMTCTL), 0);
    // Every write of the memo carries its text.
    int memoWrites = 0;
    for (const tStandinStatement &st : log.Statements(mark)) {
        if (st.Sql.rfind("UPDATE", 0) != 0 || st.Sql.find("A1_OBS") == std::string::npos)
            continue;
        ++memoWrites;
        std::string sent = st.Sql;
        for (const std::string &p : st.Params)
            sent += " " + p;
        EXPECT_TRUE(sent.find("KEPT MEMO") != std::string::npos ||
                    sent.find(tStandinScript::LoggedBytes("KEPT MEMO")) != std::string::npos)
            << sent;
    }
    EXPECT_GE(memoWrites, 1) << log.Text(mark);
    EXPECT_EQ(log.Text(mark).find("TRUNCATE"), std::string::npos) << log.Text(mark);
}

// A 'J' field carries a date: written and read as YYYYMMDD on both DBMSs. PostgreSQL's column keeps a time of
// day written by others (the server reads the date of it); MariaDB's is a DATE, which holds none.
TEST_P(WriteRequests, DateFieldsCarryTheDate) {
    if (!HoldsRows())
        GTEST_SKIP() << "the table is made and read back by the database's own client";
    auto s = Session();
    tFrame reply;
    ASSERT_EQ(s->Call(s->Request(OP_CREATEFILE)
                          .Text("W_DATES")
                          .Short(2)
                          .Text("A1_COD")
                          .Char('C')
                          .Short(4)
                          .Short(0)
                          .Short(0)
                          .Text("A1_DT")
                          .Char('J')
                          .Short(8)
                          .Short(0)
                          .Short(0),
                      reply),
              0)
        << s->Error();
    ASSERT_EQ(s->Open("W_DATES"), 0) << s->Error();
    double recno = 0;
    ASSERT_EQ(s->Write(s->Image({{"A1_COD", "D1"}, {"A1_DT", "20240229"}}), &recno), 0) << s->Error();
    ASSERT_EQ(s->Unlock(0), 0);
    EXPECT_EQ(Db("select A1_DT from W_DATES"), IsMySQL() ? "2024-02-29" : "2024-02-29 00:00:00");
    // The database's own client writes a time of day; a stand-in's rows are written through the server only.
    if (IsStandIn())
        return;
    ASSERT_EQ(Db("update W_DATES set A1_DT = '2024-03-01 13:45:00'"), "");
    EXPECT_EQ(Db("select A1_DT from W_DATES"), IsMySQL() ? "2024-03-01" : "2024-03-01 13:45:00");
    tRecordBlock record;
    ASSERT_EQ(s->Go(recno, &record), 0) << s->Error();
    EXPECT_EQ(s->Value(record, "A1_DT"), "20240301");
}

TEST_P(WriteRequests, MemosOfAnyBytesAreWrittenAndReadBackWhole) {
    if (!HoldsRows())
        GTEST_SKIP() << "the table is made and read back by the database's own client";
    const std::string t = "W_MEMOS";
    if (IsStandIn()) {
        tStandinTable table(t);
        table.Field("A1_COD", 'C', 6).Field("A1_BIN", 'M', 10);
        ASSERT_EQ(server_->AddStandinRules(StandinKeptTableRules(GetParam().Name(), table)), "");
    } else {
        ASSERT_EQ(Db("create table " + t + " (A1_COD char(6) not null default '      ', A1_BIN " +
                     (IsMySQL() ? "longblob" : "bytea") +
                     ", D_E_L_E_T_ char(1) not null default ' ', R_E_C_N_O_ int not null default 0, "
                     "constraint " +
                     t + "_PK primary key (R_E_C_N_O_))"),
                  "");
    }
    // 1.5 MiB of every byte value, zeros and quotes included.
    std::string content(3 << 19, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 7919 + i / 256) & 0xff);
    content[0] = '\0';
    content[1] = '\'';
    tMD5 md5;
    md5.Update(content.data(), content.size());
    md5.Final();
    char digest[33];
    md5.HexDigest(digest);

    auto a = Session();
    ASSERT_EQ(a->Open(t), 0) << a->Error();
    ASSERT_TRUE(a->Field("A1_BIN") && a->Field("A1_BIN")->Type == 'M');
    const int16_t ordinal = 2;
    ASSERT_EQ(a->BlobWrite(ordinal, content), 0) << a->Error();
    double recno = 0;
    ASSERT_EQ(a->Write(a->Image({{"A1_COD", "M1"}}), &recno), 0) << a->Error();
    if (IsStandIn())
        EXPECT_TRUE(Db("select datalength(a1_bin), a1_bin from " + t) ==
                    std::to_string(content.size()) + "|" + content);
    else
        EXPECT_EQ(Db("select octet_length(a1_bin), md5(a1_bin) from " + t),
                  std::to_string(content.size()) + "|" + digest);

    auto b = Session();
    ASSERT_EQ(b->Open(t), 0);
    std::string back;
    ASSERT_TRUE(b->BlobRead(ordinal, recno, back));
    EXPECT_EQ(back.size(), content.size());
    EXPECT_TRUE(back == content);
    // A memo field the file does not have is refused, and the session goes on.
    std::string none;
    EXPECT_FALSE(b->BlobRead(9, recno, none));
    EXPECT_NE(b->BlobWrite(9, "x"), 0);
    EXPECT_EQ(b->Go(recno), 0);

    // A changed memo of an existing record is written with its update.
    ASSERT_EQ(a->BlobWrite(ordinal, std::string("short\0'", 7)), 0);
    ASSERT_EQ(a->Update(recno, a->Image({{"A1_COD", "M2"}})), 0) << a->Error();
    EXPECT_EQ(Db(std::string("select trim(a1_cod), ") +
                 (IsMySQL() || IsStandIn() ? "lower(hex(a1_bin))" : "encode(a1_bin, 'hex')") + " from " + t),
              "M2|73686f72740027");
}

} // namespace
} // namespace vandrel::test
