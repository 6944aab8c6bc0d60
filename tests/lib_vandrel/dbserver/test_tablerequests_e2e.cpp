// labels: pg mariadb e2e
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "lib_common/statuscodes.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/standinstrict.h"
#include "tests/support/testenv.h"

namespace vandrel::test {
namespace {

class TableRequests : public tBothDbmsTest {
protected:
    static inline tServers servers_;
    tServers &Servers() override { return servers_; }
    static void TearDownTestSuite() { servers_.clear(); }
    bool StrictStandin() const override { return true; }
    void Configure(tTableServer &server) override {
        server.AddEnvironment("E2ERD", {{"RealDelete", "1"}});
        server.AddEnvironment("E2ERO", {{"ReadOnly", "1"}});
        // PostgreSQL opens views only where the environment says so.
        if (server.Dbms() == tDbms::Postgres)
            server.AddEnvironment("E2EVW", {{"ViewEnabled", "1"}});
        // The Oracle kinds' first and last pages in their own form, rows numbered by row_number(); the main
        // environment keeps the ISAM layer's pages (EnforceHint).
        if (server.Dbms().IsOracle())
            server.AddEnvironment("E2ERN", {{"EnforceHint", "0"}});
    }
    // The environments a walk runs on: the main one, and on the Oracle kinds the one of numbered end pages.
    std::vector<std::string> WalkEnvironments() const {
        if (GetParam().IsOracle())
            return {"E2E", "E2ERN"};
        return {"E2E"};
    }

    // On a stand-in Oracle kind, the statements since the mark: the environment without EnforceHint reads
    // its end pages with rows numbered by row_number(), the main one never.
    size_t WalkMark() const { return IsStandIn() && IsOracle() ? StandinLog().Mark() : 0; }
    void ExpectEndPagesOf(const std::string &alias, size_t mark) const {
        if (!IsStandIn() || !IsOracle())
            return;
        const size_t numbered = StandinLog().Find({"row_number() over ("}, mark).size();
        if (alias == "E2ERN")
            EXPECT_GT(numbered, 0u) << StandinLog().Text(mark);
        else
            EXPECT_EQ(numbered, 0u) << StandinLog().Text(mark);
    }

    static std::string Join(const std::vector<long> &values) {
        std::string out;
        for (long v : values)
            out += (out.empty() ? "" : ",") + std::to_string(v);
        return out;
    }
    // The record numbers of a table in the order of an index (0: record numbers), each way: from the
    // database, or on a stand-in from the table its rules were written from.
    std::string Order(const std::string &table, int order, bool descending) const {
        if (IsStandIn()) {
            std::vector<int> recnos = StandinTable(table).Order(order - 1);
            if (descending)
                std::reverse(recnos.begin(), recnos.end());
            return Join(std::vector<long>(recnos.begin(), recnos.end()));
        }
        const std::string desc = descending ? " desc" : "";
        return List("select R_E_C_N_O_ from " + table + " order by " +
                    (order == 1 ? "A1_COD" + desc + ", " : "") + "R_E_C_N_O_" + desc);
    }
    bool IsInformix() const { return std::string(GetParam().Name()) == "INFORMIX"; }
    bool IsMssql() const { return std::string(GetParam().Name()) == "MSSQL"; }
    bool IsDb2() const { return std::string(GetParam().Name()) == "DB2"; }
    bool IsOracle() const { return GetParam().IsOracle(); }
    bool IsDb2OrOpenEdge() const {
        return std::string(GetParam().Name()) == "DB2" || std::string(GetParam().Name()) == "OPENEDGE";
    }
    static std::string Range(long from, long to, long step = 1) {
        std::vector<long> values;
        for (long v = from; v <= to; v += step)
            values.push_back(v);
        return Join(values);
    }
};

INSTANTIATE_TEST_SUITE_P(Dbms, TableRequests,
                         ::testing::Values(tDbms::Postgres, tDbms::MySQL, tDbms::StandIn("POSTGRES")),
                         DbmsParamName);
INSTANTIATE_TEST_SUITE_P(Informix, TableRequests, ::testing::Values(tDbms::StandIn("INFORMIX")),
                         DbmsParamName);
INSTANTIATE_TEST_SUITE_P(MSSQL, TableRequests, ::testing::Values(tDbms::StandIn("MSSQL")), DbmsParamName);
INSTANTIATE_TEST_SUITE_P(DB2, TableRequests, ::testing::Values(tDbms::StandIn("DB2")), DbmsParamName);
INSTANTIATE_TEST_SUITE_P(OpenEdge, TableRequests, ::testing::Values(tDbms::StandIn("OPENEDGE")),
                         DbmsParamName);
INSTANTIATE_TEST_SUITE_P(Oracle, TableRequests,
                         ::testing::Values(tDbms::StandIn("ORACLE"), tDbms::StandIn("TIBERO"),
                                           tDbms::StandIn("ORACLEODBC")),
                         DbmsParamName);

// A table walked both ways, record by record and in skip-ahead blocks, in record-number and index order,
// against what the database itself returns.
TEST_P(TableRequests, WalksBothWaysAsTheDatabaseOrdersRows) {
    const std::string table = Table(45);
    for (const std::string &alias : WalkEnvironments()) {
        SCOPED_TRACE(alias);
        const size_t mark = WalkMark();
        // Backwards first on a file of its own, so that each order's last page is read from the database.
        auto back = Session(alias);
        ASSERT_EQ(back->Open(table), 0) << back->Error();
        EXPECT_EQ(Join(back->Walk(-1)), Order(table, 0, true));
        ASSERT_EQ(back->SetOrder(1), 0);
        EXPECT_EQ(Join(back->Walk(-1)), Order(table, 1, true));

        auto s = Session(alias);
        ASSERT_EQ(s->Open(table), 0) << s->Error();
        EXPECT_EQ(Join(s->Walk(1)), Order(table, 0, false));
        EXPECT_EQ(Join(s->Walk(-1)), Order(table, 0, true));

        ASSERT_EQ(s->SetOrder(1), 0);
        EXPECT_EQ(Join(s->Walk(1)), Order(table, 1, false));
        EXPECT_EQ(Join(s->Walk(-1)), Order(table, 1, true));

        // Skip by 3 and a skip past the end.
        ASSERT_EQ(s->SetOrder(0), 0);
        EXPECT_EQ(Join(s->Walk(3)), Range(1, 45, 3));
        tRecordBlock record;
        tStatusBlock status;
        ASSERT_EQ(s->Last(&record, &status), 0);
        EXPECT_EQ(record.Recno, 45);
        EXPECT_EQ(s->Value(record, "A1_NOME"), "NAME45");
        EXPECT_EQ(s->Value(record, "A1_VAL"), "67.5");
        EXPECT_EQ(s->Skip(1, &record, &status), -25);
        EXPECT_TRUE(status.Eof);

        // Skip ahead from the top: every record after the first, then the entry that found none.
        ASSERT_EQ(s->First(), 0);
        tFrame reply;
        ASSERT_TRUE(s->Client.Call(s->Request(OP_SKIPEX).Short(s->Area).Int(10), reply));
        const int32_t entries = reply.GetInt();
        const int32_t bytes = reply.GetInt();
        EXPECT_EQ(reply.GetInt(), 0);
        EXPECT_EQ(entries, 45);
        EXPECT_EQ(static_cast<size_t>(bytes), reply.Remaining());
        std::vector<long> ahead;
        for (int32_t i = 0; i < entries; ++i) {
            tFrame entry;
            entry.SetPayload(reply.GetBytes(static_cast<size_t>(reply.GetInt())));
            int16_t entryStatus = entry.GetShort();
            if (entryStatus == 0)
                ahead.push_back(static_cast<long>(s->ReadRecord(entry).Recno));
            else
                EXPECT_EQ(entryStatus, -25);
        }
        EXPECT_EQ(Join(ahead), Range(2, 45));

        // Go to an existing, a missing and a zero record number.
        EXPECT_EQ(s->Go(7, &record), 0);
        EXPECT_EQ(s->Value(record, "A1_COD"),
                  IsStandIn() ? "C039" : Db("select rtrim(A1_COD) from " + table + " where R_E_C_N_O_ = 7"));
        EXPECT_EQ(s->Go(999), -25);
        EXPECT_EQ(s->Go(0), -25);
        // A record number with a fraction goes to the whole number below it.
        EXPECT_EQ(s->Go(2.5, &record), 0);
        EXPECT_EQ(record.Recno, 2);
        EXPECT_EQ(s->Go(0.5), -25);
        EXPECT_EQ(s->Close(), 0);
        ExpectEndPagesOf(alias, mark);
    }
}

// A record the database fails to read (a view whose column raises an error for two of its rows, one in the
// first page and one inside a later one, both past the rows the server's check of the view reads) is no end
// of the table and hides no row: the rows before it are met in order, then each move onto it answers the
// error with the database's text, never -25; past it the walk goes on with the rows after it.
TEST_P(TableRequests, ARecordTheDatabaseFailsToReadIsAnsweredAfterTheRowsBeforeIt) {
    if (IsStandIn())
        GTEST_SKIP() << "the view whose rows fail is made on the database";
    // Names that the server's register of views holds (32 characters).
    const std::string t = "RF_ROWS", v = "RF_VIEW";
    ASSERT_EQ(server_->MakeTable(t, 100), "");
    auto s = Session(IsMySQL() ? "E2E" : "E2EVW");
    // The view over the table with A1_VAL a scalar subquery of more than one row for records 13 and 43; on
    // PostgreSQL first made and registered by the server, then made again with its columns in their order.
    std::string columns = "A1_COD,A1_NOME,A1_VAL,A1_OBS,D_E_L_E_T_,R_E_C_N_O_,R_E_C_D_E_L_";
    if (!IsMySQL()) {
        tFrame reply;
        ASSERT_EQ(s->Call(s->Request(OP_VIEWONE).Text(v).Text(t), reply), 0) << s->Error();
        columns =
            Db("select string_agg(upper(column_name), ',' order by ordinal_position) from "
               "information_schema.columns where table_schema = current_schema() and table_name = 'rf_view'");
    }
    std::string select;
    for (size_t at = 0; at < columns.size();) {
        const size_t comma = std::min(columns.find(',', at), columns.size());
        const std::string column = columns.substr(at, comma - at);
        select +=
            (select.empty() ? "" : ", ") +
            (column == "A1_VAL" ? "case when T.R_E_C_N_O_ in (13, 43) then (select X.A1_VAL from " + t +
                                      " X where X.R_E_C_N_O_ <> T.R_E_C_N_O_) else T.A1_VAL end as A1_VAL"
                                : "T." + column);
        at = comma + 1;
    }
    ASSERT_EQ(Db("create or replace view " + v + " as select " + select + " from " + t + " T"), "");
    ASSERT_EQ(s->Open(v), 0) << s->Error();
    auto failsOn = [&](int16_t status, const char *what) {
        EXPECT_EQ(status, -19) << what;
        const std::string text = s->Error();
        EXPECT_NE(text.find(IsMySQL() ? "more than 1 row" : "more than one row"), std::string::npos)
            << what << ": " << text;
    };
    tRecordBlock record;
    // Walks on from the current record: the record numbers met until a move fails, and its status.
    auto walkOn = [&](std::vector<long> &met) {
        int16_t status;
        while ((status = s->Skip(1, &record)) == 0 && met.size() < 200)
            met.push_back(static_cast<long>(record.Recno));
        return status;
    };
    std::vector<long> met;
    ASSERT_EQ(s->First(&record), 0) << s->Error();
    met.push_back(static_cast<long>(record.Recno));
    failsOn(walkOn(met), "the move onto record 13");
    std::vector<long> expected;
    for (long r = 1; r <= 12; ++r)
        expected.push_back(r);
    EXPECT_EQ(met, expected);
    failsOn(s->Skip(1), "the move onto record 13 again");
    ASSERT_EQ(s->Go(14, &record), 0) << s->Error();
    met = {14};
    failsOn(walkOn(met), "the move onto record 43");
    expected.clear();
    for (long r = 14; r <= 42; ++r)
        expected.push_back(r);
    EXPECT_EQ(met, expected);
    ASSERT_EQ(s->Go(44, &record), 0) << s->Error();
    met = {44};
    EXPECT_EQ(walkOn(met), -25);
    expected.clear();
    for (long r = 44; r <= 100; ++r)
        expected.push_back(r);
    EXPECT_EQ(met, expected);
    // Backwards onto it as well.
    ASSERT_EQ(s->Go(44), 0) << s->Error();
    failsOn(s->Skip(-1), "the move back onto record 43");
}

// A write, an update and a delete in a transaction, a record and a file lock and a memo read: on the
// databases the rows are checked there, on a stand-in by the statements and values the server sent.
TEST_P(TableRequests, WritesLocksAndTransactions) {
    const std::string table = Table(3);
    const size_t mark = IsStandIn() ? StandinLog().Mark() : 0;
    StandinInserts(table);
    auto s = Session();
    ASSERT_EQ(s->Open(table), 0) << s->Error();
    int16_t ordinal = 0;
    for (size_t i = 0; i < s->Fields.size(); ++i)
        if (s->Fields[i].Name == "A1_OBS")
            ordinal = static_cast<int16_t>(i + 1);
    std::string memo = "<unread>";
    EXPECT_TRUE(s->BlobRead(ordinal, 2, memo)) << s->Error();
    EXPECT_EQ(memo, "");

    ASSERT_EQ(s->Transaction(OP_STRCMTCTL), 0);
    double recno = -1;
    ASSERT_EQ(s->Write(s->Image({{"A1_COD", "W01"}, {"A1_NOME", "written"}, {"A1_VAL", "7.5"}}), &recno), 0)
        << s->Error();
    EXPECT_EQ(recno, 4);
    ASSERT_EQ(s->Lock(2), 0) << s->Error();
    ASSERT_EQ(s->Update(2, s->Image({{"A1_COD", "U02"}, {"A1_NOME", "updated"}})), 0) << s->Error();
    ASSERT_EQ(s->Lock(3), 0) << s->Error();
    ASSERT_EQ(s->Delete(3), 0) << s->Error();
    ASSERT_EQ(s->Transaction(OP_COMMIT), 0) << s->Error();
    ASSERT_EQ(s->Transaction(OP_ENDCMTCTL), 0);
    ASSERT_EQ(s->Lock(0, true), 0) << s->Error();
    ASSERT_EQ(s->Unlock(0, true), 0) << s->Error();

    if (IsStandIn()) {
        const tStandinLog &log = StandinLog();
        auto values = [&](const std::vector<std::string> &fragments) {
            std::string out;
            for (const tStandinStatement &st : log.Find(fragments, mark))
                out += (out.empty() ? "" : ";") + st.Values();
            return out;
        };
        const std::string named = StandinNamed(table);
        if (IsDb2()) {
            // DB2 writes the values into the text.
            EXPECT_EQ(log.Find({"INSERT INTO " + named +
                                "(A1_COD,A1_NOME,A1_VAL,D_E_L_E_T_,R_E_C_N_O_) VALUES ( 'W01   ','written   "
                                "          ',7.50,' ',4)"},
                               mark)
                          .size(),
                      1u)
                << log.Text(mark);
            EXPECT_EQ(log.Find({"UPDATE " + named +
                                " SET A1_COD = 'U02   ',A1_NOME = 'updated             ',A1_VAL = 0.00 WHERE "
                                "R_E_C_N_O_ = 2"},
                               mark)
                          .size(),
                      1u)
                << log.Text(mark);
        } else {
            // Tibero's statements bind numbers as texts, record numbers too; the Oracle driver's ODBC mode
            // binds its numbers as texts.
            const std::string kind = GetParam().Name();
            const bool tibero = kind == "TIBERO", texts = tibero || kind == "ORACLEODBC";
            const std::string recno4 = tibero ? "'4'" : "4", recno2 = tibero ? "'2'" : "2";
            EXPECT_EQ(values({"INSERT INTO " + named + "(A1_COD,A1_NOME,A1_VAL,D_E_L_E_T_,R_E_C_N_O_)"}),
                      "'W01   ','written             '," + std::string(texts ? "'7.5000000000'" : "7.5") +
                          ",' '," + recno4)
                << log.Text(mark);
            EXPECT_EQ(values({Marked("UPDATE " + named +
                                     " SET A1_COD = ?,A1_NOME = ?,A1_VAL = ? WHERE R_E_C_N_O_ = ?")}),
                      "'U02   ','updated             '," + std::string(texts ? "'0.0000000000'" : "0") + "," +
                          recno2)
                << log.Text(mark);
        }
        EXPECT_EQ(
            log.Find({"UPDATE " + named + " SET D_E_L_E_T_ = '*'", "WHERE R_E_C_N_O_ = 3"}, mark).size(), 1u)
            << log.Text(mark);
        EXPECT_FALSE(log.Find({"SELECT A1_OBS FROM " + named + " WHERE R_E_C_N_O_ = 2"}, mark).empty());
        const std::string text = log.Text(mark);
        if (IsInformix()) {
            // Informix commits with its own statement.
            EXPECT_EQ(log.Find({"COMMIT WORK"}, mark).size(), 1u) << text;
        } else if (IsMssql() || IsDb2OrOpenEdge() || IsOracle()) {
            // SQL Server, DB2, OpenEdge and Oracle end a statement that fails on its own: no savepoint, one
            // commit.
            EXPECT_EQ(text.find("SAVEPOINT"), std::string::npos) << text;
            EXPECT_NE(text.find("\nCOMMIT\n"), std::string::npos) << text;
        } else {
            // psqlODBC names its level of rollback on errors in the string it completes at the connect; the
            // stand-in hands back the string it was given, which names none, so the insert runs under a
            // savepoint of ours.
            EXPECT_NE(text.find("RELEASE SAVEPOINT VANDREL_STMT\n"), std::string::npos) << text;
            EXPECT_NE(text.find("\nCOMMIT\n"), std::string::npos) << text;
        }
    } else {
        EXPECT_EQ(Db("select rtrim(A1_COD), rtrim(A1_NOME) from " + table + " where R_E_C_N_O_ = 4"),
                  "W01|written");
        EXPECT_EQ(Db("select rtrim(A1_NOME) from " + table + " where R_E_C_N_O_ = 2"), "updated");
        EXPECT_EQ(Db("select D_E_L_E_T_ from " + table + " where R_E_C_N_O_ = 3"), "*");
    }
}

// A rollback undoes the transaction's insert and update, and a delete of a RealDelete environment, queued
// for the commit, is never sent. On a stand-in the log shows what reached the DBMS: the writes, then the
// rollback and no commit.
TEST_P(TableRequests, ARollbackUndoesTheTransactionsWrites) {
    const std::string table = Table(3);
    const size_t mark = IsStandIn() ? StandinLog().Mark() : 0;
    StandinInserts(table);
    auto s = Session("E2ERD");
    ASSERT_EQ(s->Open(table), 0) << s->Error();
    ASSERT_EQ(s->Transaction(OP_STRCMTCTL), 0);
    ASSERT_EQ(s->Write(s->Image({{"A1_COD", "R01"}, {"A1_NOME", "rolled back"}})), 0) << s->Error();
    ASSERT_EQ(s->Lock(2), 0) << s->Error();
    ASSERT_EQ(s->Update(2, s->Image({{"A1_COD", "R02"}, {"A1_NOME", "rolled back"}})), 0) << s->Error();
    ASSERT_EQ(s->Lock(3), 0) << s->Error();
    ASSERT_EQ(s->Delete(3), 0) << s->Error();
    ASSERT_EQ(s->Transaction(OP_ROLLBACK), 0) << s->Error();
    ASSERT_EQ(s->Transaction(OP_ENDCMTCTL), 0) << s->Error();

    if (IsStandIn()) {
        const tStandinLog &log = StandinLog();
        const std::string text = log.Text(mark);
        const std::string named = StandinNamed(table);
        EXPECT_EQ(log.Find({"INSERT INTO " + named + "("}, mark).size(), 1u) << text;
        EXPECT_EQ(log.Find({"UPDATE " + named +
                            (IsDb2() ? " SET A1_COD = 'R02   '" : Marked(" SET A1_COD = ?,A1_NOME = ?"))},
                           mark)
                      .size(),
                  1u)
            << text;
        EXPECT_TRUE(log.Find({"DELETE FROM " + named}, mark).empty()) << text;
        const size_t insert = text.find("INSERT INTO " + named + "(");
        const size_t update = text.find("UPDATE " + named + " SET A1_COD");
        // Informix ends the transaction with its own statements.
        const size_t rollback = text.find(IsInformix() ? " ROLLBACK WORK\n" : "\nROLLBACK\n");
        EXPECT_NE(rollback, std::string::npos) << text;
        EXPECT_LT(update, rollback) << text;
        // Nothing of the transaction is committed (Oracle commits what came before it at its start, and
        // again at its end, when nothing is left).
        EXPECT_GT(text.find(IsInformix() ? "COMMIT WORK" : "\nCOMMIT\n", insert), rollback) << text;
        if (!IsOracle()) {
            EXPECT_EQ(text.find(IsInformix() ? "COMMIT WORK" : "\nCOMMIT\n"), std::string::npos) << text;
        }
    } else {
        EXPECT_EQ(List("select concat(R_E_C_N_O_, rtrim(A1_NOME), case when D_E_L_E_T_ = '*' then '*' "
                       "else '-' end) from " +
                       table + " order by R_E_C_N_O_"),
                  "1NAME1-,2NAME2-,3NAME3-");
    }
}

// OP_CANOPEN on the Oracle kinds: an open table and a metadata table are there, a table the dictionary does
// not hold is an unknown file.
TEST_P(TableRequests, CanOpenAnswersWhatTheDictionaryHolds) {
    if (!IsOracle())
        GTEST_SKIP() << "the Oracle kinds ask their dictionary by name";
    const std::string table = Table(1);
    auto s = Session();
    ASSERT_EQ(s->Open(table), 0) << s->Error();
    auto canOpen = [&](const std::string &name) {
        tFrame reply;
        return s->Call(s->Request(OP_CANOPEN).Text(name).Text(""), reply);
    };
    EXPECT_EQ(canOpen(table), 0);
    EXPECT_EQ(canOpen("QOR_FIELD"), 0);
    EXPECT_EQ(canOpen("T_NOWHERE"), UNKNOWN_FILE);
    if (IsStandIn()) {
        EXPECT_EQ(StandinUnanswered(0), "");
    }
}

// A ReadOnly environment refuses locks (with the refusal as the lock message), transactions, ZAP and PACK.
TEST_P(TableRequests, ReadOnlyEnvironmentRefusesChanges) {
    const std::string table = Table(2);
    // From the login on: the session's own start sends nothing but reads and options either.
    const size_t mark = IsStandIn() ? StandinLog().Mark() : 0;
    auto s = Session("E2ERO");
    ASSERT_EQ(s->Open(table), 0) << s->Error();
    std::string message;
    EXPECT_EQ(s->Lock(1, false, &message), -19);
    EXPECT_EQ(message, "Vandrel|Lock Operation not supported on READONLY Connection.");
    EXPECT_EQ(s->Transaction(OP_STRCMTCTL), -19);
    std::string error;
    EXPECT_EQ(s->LastError(error), 19);
    EXPECT_NE(error.find("Transaction Control not supported on READONLY Connection."), std::string::npos)
        << error;
    EXPECT_EQ(s->Simple(OP_CLEAR), -19);
    EXPECT_EQ(s->Simple(OP_PACK), -19);
    if (IsStandIn()) {
        // Only reads reached the DBMS, and no lock: a statement it refused would read as the same -19.
        EXPECT_EQ(StandinBeyondReads(mark), "") << StandinLog().Text(mark);
        EXPECT_TRUE(StandinLog().Find({"FOR UPDATE"}, mark).empty()) << StandinLog().Text(mark);
    } else {
        EXPECT_EQ(Db("select count(*) from " + table), "2");
    }
}

// A filter translated whole keeps exactly the rows the database selects; a part that cannot be translated
// is reported, and the rows returned are still a superset.
TEST_P(TableRequests, FiltersTranslatedWholeOrNot) {
    const std::string table = Table(20);
    // On a stand-in the pages of each condition the filters below write, and the rows kept from its table.
    std::string wanted, wantedBack; // backwards: on the stand-in Oracle kinds only
    if (IsStandIn()) {
        const tStandinTable &t = StandinTable(table);
        auto above = [&](int recno) { return std::stod(t.ValueOf(recno, *t.FindField("A1_VAL"))) > 15; };
        StandinFilterPages(table, "A1_VAL > 15", above);
        StandinFilterPages(table, "1=1 AND A1_VAL > 15", above);
        StandinFilterPages(table, "1=1 OR A1_VAL > 15", [](int) { return true; });
        std::vector<long> kept;
        for (int recno : t.Order(-1))
            if (above(recno))
                kept.push_back(recno);
        wanted = Join(kept);
        std::reverse(kept.begin(), kept.end());
        wantedBack = Join(kept);
    } else {
        wanted = List("select R_E_C_N_O_ from " + table + " where A1_VAL > 15 order by R_E_C_N_O_");
    }
    for (const std::string &alias : WalkEnvironments()) {
        SCOPED_TRACE(alias);
        const size_t mark = WalkMark();
        bool translated = false;
        if (alias == "E2ERN") {
            // Backwards on a file of its own, so that the filter's last page in numbered rows is read.
            auto back = Session(alias);
            ASSERT_EQ(back->Open(table), 0) << back->Error();
            ASSERT_EQ(back->First(), 0);
            back->Filter("'A1_VAL *GT 15'", &translated);
            EXPECT_TRUE(translated);
            EXPECT_EQ(Join(back->Walk(-1)), wantedBack) << StandinLog().Text(mark);
            EXPECT_EQ(StandinLog()
                          .Find({"row_number() over (  ORDER BY R_E_C_N_O_ DESC", "A1_VAL > 15"}, mark)
                          .size(),
                      1u)
                << StandinLog().Text(mark);
        }

        auto s = Session(alias);
        ASSERT_EQ(s->Open(table), 0) << s->Error();
        ASSERT_EQ(s->First(), 0);
        s->Filter("'A1_VAL *GT 15'", &translated);
        EXPECT_TRUE(translated);
        EXPECT_EQ(Join(s->Walk(1)), wanted);

        // An untranslatable part matches every row: the flag says so, and the rows are a superset.
        s->Filter("'A1_VAL + 1 *EQ 2 *AND A1_VAL *GT 15'", &translated);
        EXPECT_FALSE(translated);
        EXPECT_EQ(Join(s->Walk(1)), wanted);
        s->Filter("'A1_VAL + 1 *EQ 2 *OR A1_VAL *GT 15'", &translated);
        EXPECT_FALSE(translated);
        EXPECT_EQ(s->Walk(1).size(), 20u);

        // An empty expression clears the filter, on the current record.
        ASSERT_EQ(s->First(), 0);
        EXPECT_EQ(s->Filter("", &translated), 0);
        EXPECT_TRUE(translated);
        EXPECT_EQ(s->Walk(1).size(), 20u);
        ExpectEndPagesOf(alias, mark);
    }
}

// Requests whose fields are cut short, whose counts and lengths reach past what was sent or below zero, and
// that name work areas that hold no file: each gets an error status, the session goes on, and the server
// still serves a fresh session that reads a record.
TEST_P(TableRequests, MalformedRequestsAreRefusedAndEveryoneGoesOn) {
    if (IsInformix() || IsMssql() || IsDb2OrOpenEdge() || IsOracle())
        GTEST_SKIP() << "the requests are read alike on every kind; the stand-in of POSTGRES has them";
    const std::string table = Table(3);
    auto s = Session();
    ASSERT_EQ(s->Open(table), 0) << s->Error();
    const int16_t area = s->Area;
    ASSERT_EQ(s->Open(table), 0) << s->Error();
    const int16_t closed = s->Area;
    ASSERT_EQ(s->Close(), 0);
    s->Area = area;
    const double nan = std::nan("");

    struct Case {
        const char *name;
        tFrame request;
        int16_t status; // 0: any negative status
    };
    auto R = [&](int16_t code) { return s->Request(code); };
    const Case cases[] = {
        {"open: name without its end", R(OP_OPEN).Bytes("T", 1), -86},
        {"open: no flags", R(OP_OPEN).Text(table), -86},
        {"open: empty name", R(OP_OPEN).Text("").Char(0).Char(0), -19},
        {"close: no work area", R(OP_CLOSE), -86},
        {"close: work area 0", R(OP_CLOSE).Short(0), -10},
        {"close: work area 999", R(OP_CLOSE).Short(999), -10},
        {"close: a closed work area", R(OP_CLOSE).Short(closed), -10},
        {"first: work area -1", R(OP_FIRST).Short(-1), -10},
        {"skip: no count", R(OP_SKIP).Short(area).Short(1), -86},
        {"skip ahead: closed work area", R(OP_SKIPEX).Short(closed).Int(5), -10},
        {"go: record number cut short", R(OP_GO).Short(area).Int(1), -86},
        {"go: record number not a number", R(OP_GO).Short(area).Double(nan), -19},
        {"go: record number beyond any table", R(OP_GO).Short(area).Double(1e300), -19},
        {"set order: no order", R(OP_SETKEY).Short(area), -86},
        {"seek: negative key length", R(OP_SEEK).Short(area).Short(1).Short(-4).Char(0).Char(0), -19},
        {"seek: record image cut short",
         R(OP_SEEK).Short(area).Short(1).Short(0).Char(0).Char(0).Bytes("C", 1), -19},
        {"seek by text: key without its end", R(OP_SEEK2).Short(area).Bytes("C00", 3), -86},
        {"write: record image cut short", R(OP_WRITE).Short(area).Bytes("C", 1), -19},
        {"write2: no extra byte", R(OP_WRITE2).Short(area), -86},
        {"update: record number cut short", R(OP_UPDATE).Short(area).Short(0), -86},
        {"soft flush: image cut short", R(OP_SOFTFLUSH).Short(area).Double(1).Bytes("C", 1), -19},
        {"delete: work area 999", R(OP_DELETE).Short(999).Double(1), -10},
        {"recall: record number cut short", R(OP_RECALL).Short(area), -86},
        {"set deleted: no switch", R(OP_SETDELEON).Short(area), -86},
        {"lock: no record number", R(OP_LOCK).Short(area).Char(0), -86},
        {"unlock: closed work area", R(OP_UNLOCK).Short(closed).Char(0).Double(0), -10},
        {"soft lock: record number cut short", R(OP_SOFTLOCK).Short(area).Int(1), -86},
        {"multi-lock: list without its end", R(OP_MULTLOCK).Short(area).Bytes("1,2", 3), -86},
        {"filter: expression without its end", R(OP_FILTER).Short(area).Bytes("A1_COD", 6), -86},
        {"extended filter: no level", R(OP_FILTEREX).Short(area), -86},
        {"field map: work area 0", R(OP_SETFIELDMAP).Short(0).Text("A1_COD"), -10},
        {"memo read: negative length", R(OP_BLOBREAD).Short(area).Short(1).Double(0).Int(-5), -19},
        {"memo read2: no record number", R(OP_BLOBREAD2).Short(area).Short(1), -86},
        {"memo write: length past the end", R(OP_BLOBWRITE).Short(area).Short(1).Int(100).Bytes("abc", 3),
         -19},
        {"memo write: negative length", R(OP_BLOBWRITE).Short(area).Short(1).Int(-1), -19},
        {"memo write: no length", R(OP_BLOBWRITE).Short(area).Short(1), -86},
        {"clear: no work area", R(OP_CLEAR), -86},
        {"pack: work area 999", R(OP_PACK).Short(999), -10},
        {"last record number: closed work area", R(OP_GETLASTREC).Short(closed), -10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tFrame reply;
        ASSERT_TRUE(s->Client.Call(c.request, reply, 60000)) << "the session must answer";
        const int16_t status = reply.GetShort();
        if (c.status != 0)
            EXPECT_EQ(status, c.status);
        else
            EXPECT_LT(status, 0);
        // The session goes on with its open table.
        tRecordBlock record;
        ASSERT_EQ(s->First(&record), 0);
        EXPECT_EQ(record.Recno, 1);
        // And the server serves a fresh session.
        auto fresh = Session();
        ASSERT_EQ(fresh->Open(table), 0);
        ASSERT_EQ(fresh->Go(2, &record), 0);
        EXPECT_EQ(fresh->Value(record, "A1_NOME"), "NAME2");
    }
}

} // namespace
} // namespace vandrel::test
