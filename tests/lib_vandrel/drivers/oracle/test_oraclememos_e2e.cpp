// labels: e2e
// Memos of 64 KiB and more through the real server on ORACLE and TIBERO over the stand-in OCI library, read
// through their table and through a query: a memo stored with the 6-byte length header of earlier writers
// reaches the client without it, one stored without a header reaches it as it is.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/standinstrict.h"

namespace vandrel::test {
namespace {

class OracleMemos : public tBothDbmsTest {
protected:
    static inline tServers servers_;
    tServers &Servers() override { return servers_; }
    static void TearDownTestSuite() { servers_.clear(); }
    bool StrictStandin() const override { return true; }
};

INSTANTIATE_TEST_SUITE_P(Oracle, OracleMemos,
                         ::testing::Values(tDbms::StandIn("ORACLE"), tDbms::StandIn("TIBERO")),
                         DbmsParamName);

// 70,000 bytes of memo, and the header earlier writers put before it: CF FB and the length in four bytes
// low first.
const std::string &LongMemo() {
    static const std::string data = [] {
        std::string out;
        for (int i = 0; i < 70000; ++i)
            out += static_cast<char>('a' + i % 26);
        return out;
    }();
    return data;
}
const std::string kHeader("\xcf\xfb\x70\x11\x01\x00", 6);

TEST_P(OracleMemos, AMemoOf70000BytesReachesTheClientWithoutItsLengthHeader) {
    const std::string &data = LongMemo();
    const std::string &header = kHeader;
    const std::string name = TableName("M_");
    tStandinTable table(name);
    table.Field("A1_COD", 'C', 6).Field("A1_OBS", 'M', 10);
    table.Record({{"A1_COD", "H"}, {"A1_OBS", header + data}}).Record({{"A1_COD", "P"}, {"A1_OBS", data}});
    ASSERT_EQ(server_->AddStandinRules(StandinTableRules(GetParam().Name(), table)), "");
    auto s = Session();
    ASSERT_EQ(s->Open(name), 0) << s->Error();
    int16_t ordinal = 0;
    for (size_t i = 0; i < s->Fields.size(); ++i)
        if (s->Fields[i].Name == "A1_OBS")
            ordinal = static_cast<int16_t>(i + 1);
    ASSERT_GT(ordinal, 0);
    for (double recno : {1.0, 2.0}) {
        SCOPED_TRACE(recno);
        std::string memo;
        ASSERT_TRUE(s->BlobRead(ordinal, recno, memo)) << s->Error();
        EXPECT_EQ(memo.size(), data.size());
        EXPECT_TRUE(memo == data) << memo.substr(0, 16);
    }
    EXPECT_EQ(StandinUnanswered(0), "");
}

// The memo column of a query, read on each row the query stands on.
TEST_P(OracleMemos, AMemoOf70000BytesThroughAQueryReachesTheClientWithoutItsLengthHeader) {
    const std::string &data = LongMemo();
    const std::string query = "SELECT A1_COD, A1_OBS FROM " + TableName("Q_");
    tStandinScript rules;
    rules.On(query)
        .Columns({"A1_COD:#1:6", "A1_OBS:#113:0"})
        .Row({"'H'", tStandinScript::Bytes(kHeader + data)})
        .Row({"'P'", tStandinScript::Bytes(data)});
    ASSERT_EQ(server_->AddStandinRules(rules), "");
    auto s = Session();
    tFrame reply;
    ASSERT_EQ(s->Call(s->Request(OP_CONFIG).Text("SETMEMOINQUERY=ON"), reply), 0);
    ASSERT_EQ(reply.GetText(), "OK");
    ASSERT_EQ(s->Call(s->Request(OP_QUERY).Char(0).Text(query), reply), 0) << s->Error();
    s->ReadOpenReply(reply);
    int16_t ordinal = 0;
    for (size_t i = 0; i < s->Fields.size(); ++i)
        if (s->Fields[i].Name == "A1_OBS")
            ordinal = static_cast<int16_t>(i + 1);
    ASSERT_GT(ordinal, 0);
    tRecordBlock record;
    int rows = 0;
    for (int16_t status = s->First(&record); status == 0; status = s->Skip(1, &record), ++rows) {
        SCOPED_TRACE(s->Value(record, "A1_COD"));
        std::string memo;
        ASSERT_TRUE(s->BlobRead(ordinal, 0, memo)) << s->Error();
        EXPECT_EQ(memo.size(), data.size());
        EXPECT_TRUE(memo == data) << memo.substr(0, 16);
    }
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(StandinUnanswered(0), "");
}

} // namespace
} // namespace vandrel::test
