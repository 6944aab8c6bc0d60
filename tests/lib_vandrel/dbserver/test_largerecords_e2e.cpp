// labels: e2e
// Record numbers past the 32-bit range through the real server on the stand-in kinds: under TestLargeRecno
// a table whose record number is a BIGINT numbers its next records from 3000000000 on, by an ISAM append
// and by a bulk insert; each insert carries the whole number and the client gets it back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib_common/opcodes.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/standinscript.h"
#include "tests/support/standinstrict.h"

namespace vandrel::test {
namespace {

class LargeRecords : public tBothDbmsTest {
protected:
    static inline tServers servers_;
    tServers &Servers() override { return servers_; }
    static void TearDownTestSuite() { servers_.clear(); }
    bool StrictStandin() const override { return true; }
    void Configure(tTableServer &server) override { server.SetGeneral("TestLargeRecno", "1"); }

    // A table of Table() whose record number is a BIGINT.
    std::string LargeTable(int rows, const std::string &prefix) {
        const std::string name = TableName(prefix);
        tStandinTable::tShape shape;
        shape.LargeRecno = true;
        EXPECT_EQ(server_->MakeTable(name, rows, &shape), "");
        StandinInserts(name);
        return name;
    }
    // The inserts of the table sent since the mark, each text with its values.
    std::vector<std::string> Inserts(const std::string &table, size_t mark) const {
        std::vector<std::string> out;
        for (const tStandinStatement &st : StandinLog().Find({"INSERT INTO", table}, mark))
            out.push_back(st.Sql + " | " + st.Values());
        return out;
    }
};

INSTANTIATE_TEST_SUITE_P(StandIns, LargeRecords,
                         ::testing::Values(tDbms::StandIn("MSSQL"), tDbms::StandIn("DB2"),
                                           tDbms::StandIn("INFORMIX"), tDbms::StandIn("OPENEDGE")),
                         DbmsParamName);

// An append to a table of two records numbers the record 3000000001, the next one 3000000002: the insert
// carries the whole number, and the client is answered it.
TEST_P(LargeRecords, AnAppendIsNumberedPastTheThirtyTwoBitRange) {
    const std::string t = LargeTable(2, "L_");
    auto s = Session();
    ASSERT_EQ(s->Open(t), 0) << s->Error();
    const size_t mark = StandinLog().Mark();
    for (double expected : {3000000001.0, 3000000002.0}) {
        const size_t step = StandinLog().Mark();
        double recno = 0;
        ASSERT_EQ(s->Write(s->Image({{"A1_COD", "BIG"}}), &recno), 0) << s->Error() << StandinLog().Text(step);
        EXPECT_EQ(recno, expected);
        const std::vector<std::string> inserts = Inserts(t, step);
        ASSERT_EQ(inserts.size(), 1u) << StandinLog().Text(step);
        EXPECT_NE(inserts[0].find(std::to_string(static_cast<long long>(expected))), std::string::npos)
            << inserts[0];
    }
    EXPECT_EQ(StandinUnanswered(mark), "") << StandinLog().Text(mark);
}

} // namespace
} // namespace vandrel::test
