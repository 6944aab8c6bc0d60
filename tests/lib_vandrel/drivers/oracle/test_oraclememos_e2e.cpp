// labels: e2e
// Values through the real server on ORACLE and TIBERO over the stand-in OCI library, byte for byte or failed
// with a status: memos read through their table and through a query (a memo stored behind the 6-byte length
// header of the write path reaches the client without it, one stored without a header reaches it as it is,
// whatever its first bytes) and written back as every write path stores them; a text the client library cut
// to its buffer fails the read, naming the column.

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

// The header the write path puts before a memo of 65535 bytes or more: CF FB and the length, low byte first.
std::string Header(uint32_t length) {
    std::string h("\xcf\xfb", 2);
    for (int shift = 0; shift < 32; shift += 8)
        h += static_cast<char>((length >> shift) & 0xFF);
    return h;
}

// n bytes of every value, starting with the text given.
std::string Binary(size_t n, const std::string &start = "") {
    std::string out = start;
    for (size_t i = out.size(); i < n; ++i)
        out += static_cast<char>((i * 7919 + i / 256) & 0xff);
    out.resize(n);
    return out;
}

int16_t Ordinal(const tTableClient &s, const std::string &name) {
    for (size_t i = 0; i < s.Fields.size(); ++i)
        if (s.Fields[i].Name == name)
            return static_cast<int16_t>(i + 1);
    return 0;
}

// Binary memos as the database holds them reach the client byte for byte, through the table and through a
// query, with no byte added: empty, one NUL, ending in NUL, starting with \x41, 65535 and 65536 bytes, and
// values whose first bytes look like the length header without being one. Written back, each is stored as
// every write path stores a memo: behind the header from 65535 bytes on, as it is below.
TEST_P(OracleMemos, BinaryMemosComeBackByteForByteAndAreStoredBackAsWritten) {
    struct Case {
        const char *name;
        std::string stored; // as the database holds it
        std::string value;  // what the client reads
    } cases[] = {
        {"empty", "", ""},
        {"one NUL", std::string(1, '\0'), std::string(1, '\0')},
        {"ending in NUL", Binary(9, "\\x41") + std::string(1, '\0'),
         Binary(9, "\\x41") + std::string(1, '\0')},
        {"65535 behind its header", Header(65535) + Binary(65535), Binary(65535)},
        {"65536 behind its header", Header(65536) + Binary(65536, Header(65530)),
         Binary(65536, Header(65530))},
        {"70006 shaped like a header of 16, stored without one", Binary(70006, Header(16)),
         Binary(70006, Header(16))},
        {"65540 shaped like a header of the rest, too short for one", Binary(65540, Header(65534)),
         Binary(65540, Header(65534))},
        {"70000 behind its header", Header(70000) + Binary(70000), Binary(70000)},
    };
    const std::string name = TableName("B_");
    tStandinTable table(name);
    table.Field("A1_COD", 'C', 6).Field("A1_OBS", 'M', 10);
    for (const Case &c : cases)
        table.Record({{"A1_COD", "R"}, {"A1_OBS", c.stored}});
    ASSERT_EQ(server_->AddStandinRules(StandinTableRules(GetParam().Name(), table)), "");
    // The same values through a query (of a table of its own, which the table's rules do not answer).
    const std::string select = "SELECT A1_COD, A1_OBS FROM " + TableName("Q_") + " ORDER BY R_E_C_N_O_";
    tStandinScript query;
    query.On(select).Columns({"A1_COD:#1:6", "A1_OBS:#113:0"});
    for (const Case &c : cases)
        query.Row({"'R'", tStandinScript::Bytes(c.stored)});
    ASSERT_EQ(server_->AddStandinRules(query), "");

    auto s = Session();
    ASSERT_EQ(s->Open(name), 0) << s->Error();
    const int16_t ordinal = Ordinal(*s, "A1_OBS");
    ASSERT_GT(ordinal, 0);
    double recno = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ++recno;
        std::string memo;
        ASSERT_TRUE(s->BlobRead(ordinal, recno, memo)) << s->Error();
        EXPECT_EQ(memo.size(), c.value.size());
        EXPECT_TRUE(memo == c.value);
        if (memo.empty())
            continue; // a write of no bytes is no write
        tRecordBlock record;
        ASSERT_EQ(s->Go(recno, &record), 0) << s->Error();
        ASSERT_EQ(s->Lock(recno), 0) << s->Error();
        const size_t mark = StandinLog().Mark();
        ASSERT_EQ(s->BlobWrite(ordinal, memo), 0) << s->Error();
        ASSERT_EQ(s->Update(recno, record.Image), 0) << s->Error();
        ASSERT_EQ(s->Unlock(recno), 0) << s->Error();
        const std::string stored =
            c.value.size() >= 65535 ? Header(static_cast<uint32_t>(c.value.size())) + c.value : c.value;
        const auto written = StandinLog().Find({"UPDATE " + name + " SET A1_OBS =:1"}, mark);
        ASSERT_EQ(written.size(), 1u) << StandinLog().Text(mark);
        EXPECT_TRUE(written[0].Values() == tStandinScript::Bytes(stored));
    }

    auto q = Session();
    tFrame reply;
    ASSERT_EQ(q->Call(q->Request(OP_CONFIG).Text("SETMEMOINQUERY=ON"), reply), 0);
    ASSERT_EQ(q->Call(q->Request(OP_QUERY).Char(0).Text(select), reply), 0) << q->Error();
    q->ReadOpenReply(reply);
    const int16_t column = Ordinal(*q, "A1_OBS");
    ASSERT_GT(column, 0);
    size_t row = 0;
    for (int16_t status = q->First(); status == 0; status = q->Skip(1), ++row) {
        ASSERT_LT(row, std::size(cases));
        SCOPED_TRACE(cases[row].name);
        std::string memo;
        ASSERT_TRUE(q->BlobRead(column, 0, memo)) << q->Error();
        EXPECT_TRUE(memo == cases[row].value);
    }
    EXPECT_EQ(row, std::size(cases));
    EXPECT_EQ(StandinUnanswered(0), "");
}

// A text the client library cut to its buffer never reaches the client as the whole value: the read answers
// -19 with a text naming the column. A LONG is read into 32766 bytes, so one of 5000 bytes comes back whole.
TEST_P(OracleMemos, ATextCutByTheClientLibraryFailsTheReadNamingTheColumn) {
    const std::string query = "SELECT A1_COD, A1_TXT FROM " + TableName("L_");
    const std::string whole(5000, 'w');
    tStandinScript rules;
    rules.On(query)
        .Columns({"A1_COD:#1:6", "A1_TXT:#8:0"})
        .Row({"'W'", "'" + whole + "'"})
        .Row({"'C'", "'" + std::string(40000, 'c') + "'"})
        .Row({"'A'", "'after'"});
    ASSERT_EQ(server_->AddStandinRules(rules), "");
    auto s = Session();
    tFrame reply;
    ASSERT_EQ(s->Call(s->Request(OP_QUERY).Char(0).Text(query), reply), 0) << s->Error();
    s->ReadOpenReply(reply);
    ASSERT_NE(s->Field("A1_TXT"), nullptr);
    tRecordBlock record;
    ASSERT_EQ(s->First(&record), 0) << s->Error();
    EXPECT_EQ(s->Value(record, "A1_TXT"), whole);
    EXPECT_EQ(s->Skip(1, &record), -19);
    const std::string error = s->Error();
    EXPECT_NE(error.find("Column A1_TXT holds a value of more than 32767 bytes"), std::string::npos) << error;
    EXPECT_EQ(StandinUnanswered(0), "");
}

} // namespace
} // namespace vandrel::test
