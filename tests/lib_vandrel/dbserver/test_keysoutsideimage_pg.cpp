// labels: pg
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/testenv.h"

namespace vandrel::test {
namespace {

// Indexes of the database whose keys the record image does not hold, through the real server on
// PostgreSQL: a control column the definition leaves out, a text memo, a column of a type the driver does
// not read.
class KeysOutsideImage : public tBothDbmsTest {
protected:
    static inline tServers servers_;
    tServers &Servers() override { return servers_; }
    static void TearDownTestSuite() { servers_.clear(); }
};

INSTANTIATE_TEST_SUITE_P(Dbms, KeysOutsideImage, ::testing::Values(tDbms::Postgres), DbmsParamName);

// Such an order is answered as one that does not exist, the index logged once when the table is described;
// the session goes on, and the good orders before and after it keep their numbers, walk and seek.
TEST_P(KeysOutsideImage, AnOrderOverAColumnTheImageLacksIsRefusedAndTheOthersWork) {
    const std::string t = Table(5); // order 1 on A1_COD: C005 is record 1, C001 record 5
    ASSERT_EQ(Db("alter table " + t + " add A1_FLAG boolean; create index " + t + "_D on " + t +
                 " (A1_NOME, R_E_C_D_E_L_); create index " + t + "_M on " + t + " (A1_OBS); create index " + t +
                 "_F on " + t + " (A1_COD, A1_FLAG); create index " + t + "_N on " + t +
                 " (A1_NOME, R_E_C_N_O_)"),
              "");
    auto s = Session();
    ASSERT_EQ(s->Open(t), 0) << s->Error();
    EXPECT_TRUE(server_->Process().WaitForOutput("Index [" + t + "_D] of table [" + t +
                                                 "] has the key column [R_E_C_D_E_L_]"));
    EXPECT_EQ(server_->Process().CountOutput("Index [" + t + "_D]"), 1);

    for (int16_t order : {2, 3, 4}) {
        EXPECT_EQ(s->SetOrder(order), -14) << order;
        EXPECT_EQ(s->SeekText("NAME3", true), -25) << "still in record-number order";
    }
    ASSERT_EQ(s->SetOrder(1), 0);
    EXPECT_EQ(s->Walk(1), (std::vector<long>{5, 4, 3, 2, 1}));
    ASSERT_EQ(s->SetOrder(5), 0) << s->Error();
    EXPECT_EQ(s->Walk(1), (std::vector<long>{1, 2, 3, 4, 5}));
    EXPECT_EQ(s->Walk(-1), (std::vector<long>{5, 4, 3, 2, 1}));
    tRecordBlock r;
    ASSERT_EQ(s->SeekText("NAME3", false, &r), 0) << s->Error();
    EXPECT_EQ(r.Recno, 3);
    EXPECT_EQ(s->SetOrder(3), -14);

    // A second session of the same table meets the same refusal; nothing is logged again.
    auto other = Session();
    ASSERT_EQ(other->Open(t), 0) << other->Error();
    EXPECT_EQ(other->SetOrder(2), -14);
    ASSERT_EQ(other->SetOrder(5), 0);
    EXPECT_EQ(other->Walk(1), (std::vector<long>{1, 2, 3, 4, 5}));
    EXPECT_EQ(server_->Process().CountOutput("Index [" + t + "_D]"), 1);
}

// A table's structure reloaded under an open work area (OP_UNIQUE rereads it) after columns were dropped: the
// KEYFLD order keeps its keys by name, and where a key's column is gone it stops before that key; the field
// map and the walk go on by the new columns.
TEST_P(KeysOutsideImage, AKeyFieldOrderFollowsTheReloadedColumnsByName) {
    struct Case {
        const char *keys, *dropped;
        std::vector<long> walked;
    } cases[] = {
        // A1_VAL moves from field 2 to 1 and R_E_C_N_O_ from 5 to 3, past the old field list's end of 4.
        {"A1_VAL", "A1_COD, drop column A1_OBS", {5, 4, 3, 2, 1}},
        // A1_NOME is gone: A1_VAL after it no longer orders, the record number does.
        {"A1_NOME, A1_VAL", "A1_NOME", {1, 2, 3, 4, 5}},
    };
    const char *prefixes[] = {"R_", "S_"};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.keys);
        const std::string t = Table(5, prefixes[i]);
        ASSERT_EQ(Db("update " + t + " set A1_VAL = 10 - R_E_C_N_O_, A1_NOME = 'SAME'"), "");
        auto s = Session();
        ASSERT_EQ(s->Open(t, false, true), 0) << s->Error();
        EXPECT_NE(s->Filter(std::string("A1_VAL > 0 KEYFLD(") + c.keys + ")"), -19) << s->Error();
        tFrame reply;
        ASSERT_EQ(s->Call(s->Request(OP_SETFIELDMAP).Short(s->Area).Text("A1_VAL"), reply), 0);
        EXPECT_EQ(s->Walk(1), (std::vector<long>{5, 4, 3, 2, 1}));

        ASSERT_EQ(Db("alter table " + t + " drop column " + c.dropped), "");
        ASSERT_EQ(s->Call(s->Request(OP_UNIQUE).Text(t).Text("R_E_C_N_O_"), reply), 0) << s->Error();
        EXPECT_EQ(s->SetOrder(0), 0);
        EXPECT_EQ(s->Walk(1), c.walked);
        EXPECT_EQ(s->Walk(-1), std::vector<long>(c.walked.rbegin(), c.walked.rend()));
        EXPECT_EQ(server_->Process().CountOutput("Invalid FielNo"), 0);
    }
}

} // namespace
} // namespace vandrel::test
