// labels: pg
#include <cstring>
#include <memory>
#include <string>

#include "lib_vandrel/dbconn/datafields.h"
#include "lib_vandrel/isam/queryfile.h"
#include "tests/lib_vandrel/isam/isampgtest.h"

namespace vandrel::test {
namespace {

using PreparedMemosPg = IsamPgTest;

// A prepared query run again (a restart and a new bind) sends the memo block of its new first row; the
// first row's block is kept for the replays of that row only.
TEST_F(PreparedMemosPg, ARunAgainSendsTheMemosOfItsNewFirstRow) {
    const std::string t = Name("pqmemo");
    tTableDefinition def(t.c_str(), db_->GetAlias());
    def.AddField("A1_COD", 'C', 6, 0, true, true);
    def.AddField("A1_MEMO", 'M', 10, 0, true, true);
    def.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    MakeTable(t, def, 0, "");
    ASSERT_TRUE(Exec("insert into " + t +
                     " (a1_cod, a1_memo, r_e_c_n_o_) values ('A', 'memo A'::bytea, 1), " +
                     "('B', 'memo B'::bytea, 2), ('C', 'memo C'::bytea, 3)"));

    std::unique_ptr<tStatement> statement(db_->CreateStatement());
    statement->SetMemoInQuery(true);
    const std::string sql = "select a1_cod, a1_memo from " + t + " where r_e_c_n_o_ = ?";
    ASSERT_TRUE(statement->Prepare(sql.c_str(), "test"));
    tQueryFile file(db_.get(), nullptr, nullptr, 7, std::move(statement), sql.c_str());
    file.SetPreparedQuery(true);
    auto bind = [&](int32_t recno) {
        auto params = new tDATAFieldList;
        auto *value = new tNumericField("P1", 'E', 10, 0);
        value->SetInt32(recno);
        params->Add(value);
        return file.BindParams(params);
    };
    // The first row's code and the memo block that follows it.
    auto first = [&] {
        if (!file.GoTop())
            return std::string("<none>");
        tCommBuffer reply;
        file.SendBlobs(reply);
        int32_t length = -1;
        std::memcpy(&length, reply.GetMessage() + 4, 4);
        std::string code(file.GetRecordImage(), 1);
        return code + "|" +
               (length > 0 ? std::string(reply.GetMessage() + 8, static_cast<size_t>(length)) : "");
    };

    ASSERT_TRUE(bind(1));
    tCommBuffer open;
    ASSERT_EQ(file.Open(open, 1), 0);
    EXPECT_EQ(first(), "A|memo A");
    EXPECT_EQ(first(), "A|memo A");
    ASSERT_TRUE(file.Restart());
    ASSERT_TRUE(bind(2));
    EXPECT_EQ(first(), "B|memo B");
    ASSERT_TRUE(file.Restart());
    ASSERT_TRUE(bind(3));
    EXPECT_EQ(first(), "C|memo C");
}

} // namespace
} // namespace vandrel::test
