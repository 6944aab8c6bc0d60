// labels: e2e
// The INFORMIX kind through the real server binary and client library over the stand-in ODBC driver: the
// login with its session statements and check-up, the internal switches the kind does not support, and a
// table of the fixture writer walked both ways in both orders, and inserts into a table with a SERIAL record
// number, which take the number the DBMS issued. (Locks and seeks of two sessions: the LocksAndSeeks suite.)
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "lib_common/commbuffer.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/standintable.h"

namespace vandrel::test {
namespace {

class IfxLogin : public tBothDbmsTest {
protected:
    static inline tServers servers_;
    tServers &Servers() override { return servers_; }
    static void TearDownTestSuite() { servers_.clear(); }
};

INSTANTIATE_TEST_SUITE_P(Dbms, IfxLogin, ::testing::Values(tDbms::StandIn("INFORMIX")), DbmsParamName);

TEST_P(IfxLogin, LoginRunsTheSessionStatementsAndTheCheckUp) {
    const size_t mark = StandinLog().Mark();
    auto s = Session();
    std::vector<std::string> sent;
    for (const tStandinStatement &st : StandinLog().Statements(mark))
        sent.push_back(st.Sql);
    auto has = [&](const std::string &sql) {
        for (const std::string &line : sent)
            if (line == sql)
                return true;
        return false;
    };
    for (const char *sql : {"SET ISOLATION TO DIRTY READ", "SET LOCK MODE TO WAIT",
                            "select dbinfo('sessionid') as param_session from systables where tabid = 1",
                            "SELECT FIRST 1 DBINFO('dbhostname') FROM systables"})
        EXPECT_TRUE(has(sql)) << sql << "\n" << StandinLog().Text(mark);
    // The procedure is in place: the check-up asks and makes nothing.
    EXPECT_EQ(StandinLog().Find({"Create procedure"}, mark).size(), 0u);

    for (const auto &[argument, reply] :
         std::vector<std::pair<std::string, std::string>>{{"SET_USELOCKINDB_ON", "USELOCKINDB NOT SUPPORTED"},
                                                          {"SET_USEROWSTAMP_ON", "ROWSTAMP NOT SUPPORTED"},
                                                          {"SET_AUTOSTAMP_ON", "AUTOSTAMP NOT SUPPORTED"}})
        EXPECT_EQ(s->CodeAndArgument(OP_INTERNALF, 40, &argument), reply);
}

TEST_P(IfxLogin, ATableIsWalkedBothWaysInBothOrders) {
    const std::string table = Table(45);
    auto s = Session();
    ASSERT_EQ(s->Open(table), 0) << s->Error();
    auto join = [](const std::vector<long> &values) {
        std::string out;
        for (long v : values)
            out += (out.empty() ? "" : ",") + std::to_string(v);
        return out;
    };
    for (int16_t order : {0, 1}) {
        ASSERT_EQ(s->SetOrder(order), 0);
        std::vector<int> up = StandinTable(table).Order(order - 1);
        EXPECT_EQ(join(s->Walk(1)), join(std::vector<long>(up.begin(), up.end()))) << "order " << order;
        EXPECT_EQ(join(s->Walk(-1)), join(std::vector<long>(up.rbegin(), up.rend()))) << "order " << order;
    }
    // The pages went out in Informix's form: the owner before the table, no LIMIT.
    EXPECT_FALSE(
        StandinLog().Find({"FROM standin." + table + " WHERE R_E_C_N_O_  > 0 ORDER BY R_E_C_N_O_"}).empty());
    EXPECT_TRUE(StandinLog().Find({"LIMIT"}).empty());
    EXPECT_EQ(s->Close(), 0);
}

// A table whose record number is SERIAL: the insert lists no record number, the number is the one the
// DBMS issued (statement attribute 1049), and no query asks for it.
TEST_P(IfxLogin, InsertsTakeTheNumberTheDbmsIssued) {
    const std::string table = "T_IFXSERIAL";
    tStandinTable definition = tTableServer::E2ETable(table, 3);
    tStandinScript catalogue;
    InformixStandinCatalog(definition, catalogue);
    std::string text = catalogue.Text();
    const std::string integer = "'r_e_c_n_o_'|4|258|";
    ASSERT_NE(text.find(integer), std::string::npos) << text;
    text.replace(text.find(integer), integer.size(), "'r_e_c_n_o_'|4|262|");
    tStandinScript rules;
    rules.On("INSERT INTO standin." + table).StmtAttr(1049, 41, true);
    rules.Line(text.substr(0, text.size() - 1));
    ASSERT_EQ(server_->AddStandinRules(rules), "");

    auto s = Session();
    ASSERT_EQ(s->Open(table), 0) << s->Error();
    const size_t mark = StandinLog().Mark();
    for (double expected : {41.0, 42.0}) {
        double recno = -1;
        ASSERT_EQ(s->Write(s->Image({{"A1_COD", "W01"}, {"A1_NOME", "it's"}}), &recno), 0) << s->Error();
        EXPECT_EQ(recno, expected);
    }
    const std::vector<tStandinStatement> inserts = StandinLog().Find({"INSERT INTO standin." + table}, mark);
    ASSERT_EQ(inserts.size(), 2u) << StandinLog().Text(mark);
    EXPECT_EQ(inserts[0].Sql.find("R_E_C_N_O_"), std::string::npos) << inserts[0].Sql;
    EXPECT_TRUE(StandinLog().Find({"MAX(R_E_C_N_O_)"}, mark).empty()) << StandinLog().Text(mark);
    EXPECT_EQ(s->Close(), 0);
}

// A page the DBMS cannot send because the connection broke is no missing record: the answer is -35, not -25,
// whether the driver says so with SQLSTATE 08S01 or with Informix's -25582 under HY000.
TEST_P(IfxLogin, ALostConnectionIsNoMissingRecord) {
    for (const auto &[table, state, native] :
         std::vector<std::tuple<std::string, std::string, int>>{{"T_IFXLOST", "08S01", -11020},
                                                                {"T_IFXLOSTNET", "HY000", -25582}}) {
        SCOPED_TRACE(state);
        tStandinScript catalogue;
        InformixStandinCatalog(tTableServer::E2ETable(table, 3), catalogue);
        tStandinScript rules;
        rules.On("FROM standin." + table + " WHERE R_E_C_N_O_  > 0").Diag(state, native, "Connection broken.");
        rules.Line(catalogue.Text().substr(0, catalogue.Text().size() - 1));
        ASSERT_EQ(server_->AddStandinRules(rules), "");
        auto s = Session();
        ASSERT_EQ(s->Open(table), 0) << s->Error();
        EXPECT_EQ(s->First(), -35) << s->Error();
    }
}

// CREATEFILE makes the table in Informix's form; one whose name is no plain name sends nothing. ALTERFILE
// adds a column in place.
TEST_P(IfxLogin, CreateFileAndAlterFile) {
    auto s = Session();
    auto create = [&](const std::string &name) {
        tFrame reply;
        return s->Call(
            s->Request(OP_CREATEFILE).Text(name).Short(1).Text("A1_COD").Char('C').Short(6).Short(0).Short(0),
            reply);
    };
    size_t mark = StandinLog().Mark();
    ASSERT_EQ(create("W_IFXNEW"), 0) << s->Error();
    EXPECT_EQ(
        StandinLog()
            .Find({"CREATE TABLE standin.W_IFXNEW(A1_COD VARCHAR(6) DEFAULT '      ' NOT NULL, D_E_L_E_T_ "
                   "VARCHAR(1) DEFAULT ' ' NOT NULL, R_E_C_N_O_ BIGINT DEFAULT 0 NOT NULL PRIMARY KEY "
                   "CONSTRAINT W_IFXNEW_PK, R_E_C_D_E_L_ BIGINT DEFAULT 0 NOT NULL) LOCK MODE ROW"},
                  mark)
            .size(),
        1u)
        << StandinLog().Text(mark);
    for (const std::string &bad :
         std::vector<std::string>{"W;X", "W'X", "W]X", "W X", std::string(129, 'W')}) {
        mark = StandinLog().Mark();
        EXPECT_NE(create(bad), 0) << bad;
        EXPECT_TRUE(StandinLog().Find({"CREATE"}, mark).empty()) << StandinLog().Text(mark);
    }

    const std::string table = Table(3);
    // A1_COD C6, A1_NOME C20, A1_VAL N15.2, A1_OBS M, then a new A1_NEW C3.
    const std::string base = std::string("A1_COD\x02"
                                         "C\x02"
                                         "6\x02"
                                         "0\x01"
                                         "A1_NOME\x02"
                                         "C\x02"
                                         "20\x02"
                                         "0\x01") +
                             "A1_VAL\x02"
                             "N\x02"
                             "15\x02"
                             "2\x01"
                             "A1_OBS\x02"
                             "M\x02"
                             "11\x02"
                             "0";
    mark = StandinLog().Mark();
    tFrame reply;
    ASSERT_EQ(s->Call(s->Request(OP_ALTERFILE)
                          .Text(table)
                          .Text(base)
                          .Text(base + "\x01"
                                       "A1_NEW\x02"
                                       "C\x02"
                                       "3\x02"
                                       "0"),
                      reply),
              0)
        << s->Error() << StandinLog().Text(mark);
    EXPECT_EQ(
        StandinLog()
            .Find({"ALTER TABLE standin." + table + " ADD ( A1_NEW VARCHAR(3) DEFAULT '   ' NOT NULL)"}, mark)
            .size(),
        1u)
        << StandinLog().Text(mark);
}

} // namespace
} // namespace vandrel::test
