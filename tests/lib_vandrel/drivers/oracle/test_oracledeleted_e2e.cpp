// labels: e2e
// The deletion mark of the record image through the real server on ORACLE, TIBERO and the Oracle driver's
// ODBC mode: under SET DELETED a record marked deleted elsewhere after its page was read is passed over by
// the step that reaches it, and OP_WRITE2's deleted flag gives the new record's number to R_E_C_D_E_L_.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/standinstrict.h"

namespace vandrel::test {
namespace {

class OracleDeleted : public tBothDbmsTest {
protected:
    static inline tServers servers_;
    tServers &Servers() override { return servers_; }
    static void TearDownTestSuite() { servers_.clear(); }
    bool StrictStandin() const override { return true; }
};

INSTANTIATE_TEST_SUITE_P(Oracle, OracleDeleted,
                         ::testing::Values(tDbms::StandIn("ORACLE"), tDbms::StandIn("TIBERO"),
                                           tDbms::StandIn("ORACLEODBC")),
                         DbmsParamName);

TEST_P(OracleDeleted, SetDeletedPassesOverARecordDeletedAfterItsPageWasRead) {
    const std::string name = TableName("D_");
    tStandinTable table(name);
    table.Field("A1_COD", 'C', 6);
    // Record 3 is marked deleted by the time the walk reads it; the first page was read before.
    for (int r = 1; r <= 5; ++r)
        table.Record({{"A1_COD", "C" + std::to_string(r)}}, r == 3);
    tStandinScript rules;
    auto page = [&](const std::string &from, const std::vector<int> &recnos) {
        rules
            .Contains("FROM " + name + " WHERE R_E_C_N_O_  " + from +
                      " AND D_E_L_E_T_ = ' ' ORDER BY R_E_C_N_O_")
            .Columns({"R_E_C_N_O_:#2:22"});
        for (int r : recnos)
            rules.Row({std::to_string(r)});
    };
    page("> 0", {1, 2, 3, 4, 5});
    page("< 4", {2, 1});
    page("> 2", {4, 5});
    page("< 5", {4, 2, 1});
    rules.Contains("INSERT INTO " + name + "(A1_COD,D_E_L_E_T_,R_E_C_D_E_L_,R_E_C_N_O_)").RowCount(1);
    ASSERT_EQ(server_->AddStandinRules(rules), "");
    ASSERT_EQ(server_->AddStandinRules(StandinTableRules(GetParam().Name(), table)), "");
    auto s = Session();
    ASSERT_EQ(s->Open(name), 0) << s->Error();
    tFrame reply;
    ASSERT_EQ(s->Call(s->Request(OP_SETDELEON).Short(s->Area).Char(1), reply), 0);

    const size_t mark = StandinLog().Mark();
    tRecordBlock record;
    std::vector<std::string> met;
    ASSERT_EQ(s->First(&record), 0) << s->Error() << StandinLog().Text(mark);
    met.push_back(s->Value(record, "A1_COD"));
    // A skip of two steps reads its page first, which leaves record 3 out.
    for (int count : {1, 1, -1, 2, -2}) {
        const int16_t status = s->Skip(count, &record);
        met.push_back(status == 0 ? s->Value(record, "A1_COD") : std::to_string(status));
    }
    EXPECT_EQ(met, (std::vector<std::string>{"C1", "C2", "C4", "C2", "C5", "C2"})) << StandinLog().Text(mark);

    // The flag alone: the image's mark stays blank, the marker column takes the new number.
    const size_t written = StandinLog().Mark();
    double recno = 0;
    ASSERT_EQ(s->Write(s->Image({{"A1_COD", "NEW"}}), &recno, 1), 0) << s->Error();
    EXPECT_EQ(recno, 6);
    const auto inserts = StandinLog().Find({"INSERT INTO " + name + "("}, written);
    ASSERT_EQ(inserts.size(), 1u) << StandinLog().Text(written);
    const std::string six = GetParam().Name() == std::string("TIBERO") ? "'6'" : "6";
    EXPECT_EQ(inserts[0].Values(), "'NEW   ',' '," + six + "," + six) << StandinLog().Text(written);
    EXPECT_EQ(StandinUnanswered(mark), "");
}

} // namespace
} // namespace vandrel::test
