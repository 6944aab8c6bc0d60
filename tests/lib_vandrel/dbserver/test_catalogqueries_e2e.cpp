// labels: pg mariadb e2e
// What a session reads and is told, seen against the database itself: the catalogue pseudo-table QOR_FILES
// walked like a table, record numbers selected by a query, and the status of an insert the DBMS refuses as
// a duplicate of another unique key.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib_common/opcodes.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/standinstrict.h"
#include "tests/support/testenv.h"

namespace vandrel::test {
namespace {

class CatalogQueries : public tBothDbmsTest {
protected:
    static inline tServers servers_;
    tServers &Servers() override { return servers_; }
    static void TearDownTestSuite() { servers_.clear(); }
    bool StrictStandin() const override { return true; }

    static std::vector<std::string> Lines(const std::string &text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
};

INSTANTIATE_TEST_SUITE_P(Dbms, CatalogQueries, ::testing::Values(tDbms::Postgres, tDbms::MySQL),
                         DbmsParamName);
INSTANTIATE_TEST_SUITE_P(StandIns, CatalogQueries,
                         ::testing::Values(tDbms::StandIn("MSSQL"), tDbms::StandIn("DB2"),
                                           tDbms::StandIn("INFORMIX"), tDbms::StandIn("OPENEDGE")),
                         DbmsParamName);

// QOR_FILES opens as a query over the DBMS's table list: its one column is FNAMF1 and its rows are the
// catalogue's tables (the metadata tables left out on PostgreSQL), whatever case the name is asked in.
TEST_P(CatalogQueries, QorFilesListsTheCatalogue) {
    if (IsStandIn())
        GTEST_SKIP() << "the catalogue walked is compared with the database's own table list";
    const std::string first = Table(1, "CATA_");
    const std::string second = Table(0, "CATB_");
    auto s = Session();
    ASSERT_EQ(s->Open("QOR_FILES"), 0) << s->Error();
    ASSERT_EQ(s->Fields.size(), 1u);
    EXPECT_EQ(s->Fields[0].Name, "FNAMF1");
    EXPECT_EQ(s->Fields[0].Type, 'C');
    std::vector<std::string> walked;
    tRecordBlock r;
    for (int16_t status = s->First(&r); status == 0 && walked.size() < 10000; status = s->Skip(1, &r))
        walked.push_back(s->Value(r, "FNAMF1"));

    std::vector<std::string> catalogue =
        Lines(IsMySQL() ? Db("show tables")
                        : Db("select tablename from pg_tables where schemaname = current_schema() and "
                             "tablename not in ('qor_field', 'qor_param', 'qor_idxstats', 'qor_virtualidx', "
                             "'qor_sp', 'qor_view') union select viewname from pg_views where schemaname = "
                             "current_schema()"));
    std::sort(walked.begin(), walked.end());
    std::sort(catalogue.begin(), catalogue.end());
    EXPECT_EQ(walked, catalogue);
    auto has = [&](std::string name) {
        if (!IsMySQL())
            std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        return std::find(walked.begin(), walked.end(), name) != walked.end();
    };
    EXPECT_TRUE(has(first) && has(second));
    EXPECT_EQ(s->Close(), 0);

    // Only the exact name is the catalogue: another case is an ordinary table open.
    EXPECT_EQ(s->Open("qor_files"), -19);
}

// A query that selects the record-number column reads the numbers the table holds, through every query
// request, as an alias of the column already did.
TEST_P(CatalogQueries, QueriesReadTheRecordNumberColumn) {
    const std::string table = TableName();
    const std::string sql =
        "select A1_COD, R_E_C_N_O_, R_E_C_N_O_ as N from " + table + " where R_E_C_N_O_ = ";
    if (IsStandIn()) {
        // The row the database answers, through each request's text: the value list bound to the marker.
        // Ahead of the table's rules, whose memo reads hold the same words.
        tStandinScript rules;
        for (const std::string &text : {sql + "4", sql + "?"}) {
            rules.On(text)
                .Columns({"A1_COD:C:6", "R_E_C_N_O_:N:15:0", "N:N:15:0"})
                .Row({"'C002  '", "4", "4"});
        }
        ASSERT_EQ(server_->AddStandinRules(rules), "");
    }
    ASSERT_EQ(Table(5), table);
    if (!IsStandIn()) {
        ASSERT_EQ(Db("select R_E_C_N_O_ from " + table + " where A1_COD = 'C002'"), "4");
    }
    auto s = Session();
    const size_t mark = IsStandIn() ? StandinLog().Mark() : 0;

    auto check = [&](const char *request, const tRecordBlock &r) {
        EXPECT_EQ(s->Value(r, "A1_COD"), "C002") << request;
        EXPECT_EQ(s->Value(r, "R_E_C_N_O_"), "4") << request;
        EXPECT_EQ(s->Value(r, "N"), "4") << request;
    };
    tFrame reply;
    ASSERT_EQ(s->Call(s->Request(OP_QUERY).Char(0).Text(sql + "4"), reply), 0) << s->Error();
    s->ReadOpenReply(reply);
    tRecordBlock r;
    ASSERT_EQ(s->First(&r), 0);
    check("OP_QUERY", r);
    ASSERT_EQ(s->Close(), 0);

    ASSERT_EQ(s->Call(s->Request(OP_QUERY2).Text(sql + "?").Text("4"), reply), 0) << s->Error();
    s->ReadOpenReply(reply);
    ASSERT_EQ(s->First(&r), 0);
    check("OP_QUERY2", r);
    ASSERT_EQ(s->Close(), 0);

    ASSERT_EQ(s->Call(s->Request(OP_SQLTOARR).Text(sql + "4").Text(""), reply), 0) << s->Error();
    s->ReadOpenReply(reply);
    tTableClient::ReadStatus(reply);
    ASSERT_EQ(reply.GetShort(), 0);
    check("OP_SQLTOARR", s->ReadRecord(reply));
    EXPECT_EQ(reply.GetShort(), -25);
    if (IsStandIn()) {
        const auto bound = StandinLog().Find({sql + "?"}, mark);
        ASSERT_EQ(bound.size(), 1u) << StandinLog().Text(mark);
        EXPECT_EQ(bound[0].Values(), "'4'") << StandinLog().Text(mark);
        EXPECT_EQ(StandinUnanswered(mark), "") << StandinLog().Text(mark);
    }
}

// An insert that repeats the value of a unique key other than the record number is refused with -37, the
// status clients handle duplicates by, and nothing is stored. The value, which the refusal quotes back, holds
// _RECNO: it is still the client's duplicate, not a collision of record numbers tried again.
TEST_P(CatalogQueries, DuplicateOfAnotherUniqueKeyIsAnIntegrityFailure) {
    const std::string table = TableName();
    // On a stand-in kind the insert of the code _RECNO is refused as a duplicate in the unique index.
    StandinRefusedInsert(table, "_RECNO", table + "_UQ");
    ASSERT_EQ(Table(3), table);
    StandinInserts(table);
    if (!IsStandIn()) {
        ASSERT_EQ(Db("update " + table + " set A1_NOME = 'N_RECNO' where A1_NOME = 'NAME2'"), "");
        ASSERT_EQ(Db("create unique index " + table + "_UQ on " + table + " (A1_NOME)"), "");
    }
    auto s = Session();
    ASSERT_EQ(s->Open(table), 0) << s->Error();
    const size_t mark = IsStandIn() ? StandinLog().Mark() : 0;
    double recno = 0;
    EXPECT_EQ(s->Write(s->Image({{"A1_COD", "_RECNO"}, {"A1_NOME", "N_RECNO"}}), &recno), -37);
    if (IsStandIn()) {
        // One insert, not taken for a collision of record numbers and tried again.
        EXPECT_EQ(StandinLog().Find({"INSERT INTO"}, mark).size(), 1u) << StandinLog().Text(mark);
    } else {
        EXPECT_EQ(Db("select count(*) from " + table), "3");
        EXPECT_EQ(Db("select count(*) from " + table + " where A1_NOME = 'N_RECNO'"), "1");
    }
    // The session goes on: a distinct value is written.
    ASSERT_EQ(s->Write(s->Image({{"A1_COD", "X02"}, {"A1_NOME", "OTHER"}}), &recno), 0) << s->Error();
    // The refused insert took one number at most, not one for each try.
    EXPECT_LE(recno, 5);
    if (IsStandIn()) {
        EXPECT_EQ(StandinUnanswered(mark), "") << StandinLog().Text(mark);
    } else {
        EXPECT_EQ(Db("select rtrim(A1_COD) from " + table +
                     " where R_E_C_N_O_ = " + std::to_string(static_cast<long>(recno))),
                  "X02");
    }
}

// OpenEdge: an insert refused as a duplicate of the record-number key is a collision of record numbers:
// the engine's count is set after the highest number the table holds and the insert is tried again with
// the next one, which the client gets. A refusal that names the key is taken at its word; one that names no
// index has the table asked, and a probe that fails counts as taken.
TEST_P(CatalogQueries, ACollisionOfRecordNumbersIsTriedAgainAfterTheHighest) {
    if (std::string(GetParam().Name()) != "OPENEDGE")
        GTEST_SKIP() << "the collision as OpenEdge reports it";
    const struct {
        const char *Prefix;
        bool NamesKey;
    } cases[] = {{"CLA_", true}, {"CLB_", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Prefix);
        const std::string table = TableName(c.Prefix);
        const std::string insert = "INSERT INTO " + StandinNamed(table) + "({*}) VALUES ( ";
        const std::string message =
            c.NamesKey ? "Index " + table + "_PK: uniqueness constraint violation"
                       : std::string("uniqueness constraint violation");
        tStandinScript rules;
        // Number 4 is taken already (another server's row): the table's highest is 7.
        rules.On(insert + "{*},4)").Diag("23000", -10102, message);
        rules.On(insert + "{*}").ParamIs(4, "4").Diag("23000", -10102, message);
        rules.On("SELECT MAX(R_E_C_N_O_) FROM STANDIN." + table).Times(1).Columns({"M:I"}).Row({"3"});
        rules.On("SELECT MAX(R_E_C_N_O_) FROM STANDIN." + table).Columns({"M:I"}).Row({"7"});
        // Read afterwards, the table no longer shows the row that collided (deleted since, or another
        // connection's not committed yet); where the refusal names no index, the probe fails.
        auto &probe = rules.On("SELECT R_E_C_N_O_ FROM STANDIN." + table + " WHERE R_E_C_N_O_ = {v}");
        if (c.NamesKey)
            probe.Columns({"R_E_C_N_O_:I"});
        else
            probe.Diag("HY000", -20000, "probe failed");
        ASSERT_EQ(server_->AddStandinRules(rules), "");
        ASSERT_EQ(Table(3, c.Prefix), table);
        StandinInserts(table);
        auto s = Session();
        ASSERT_EQ(s->Open(table), 0) << s->Error();
        const size_t mark = StandinLog().Mark();
        double recno = 0;
        ASSERT_EQ(s->Write(s->Image({{"A1_COD", "X01"}, {"A1_NOME", "NAME2"}}), &recno), 0)
            << s->Error() << StandinLog().Text(mark);
        EXPECT_EQ(recno, 8);
        const auto inserts = StandinLog().Find({"INSERT INTO"}, mark);
        ASSERT_EQ(inserts.size(), 2u) << StandinLog().Text(mark);
        EXPECT_EQ(StandinLog().Find({"WHERE R_E_C_N_O_ ="}, mark).size(), c.NamesKey ? 0u : 1u)
            << StandinLog().Text(mark);
        // The second insert carries the number after the highest.
        EXPECT_EQ(inserts[1].Params.back(), "1 4 8") << StandinLog().Text(mark);
        EXPECT_EQ(StandinUnanswered(mark), "") << StandinLog().Text(mark);
    }
}

} // namespace
} // namespace vandrel::test
