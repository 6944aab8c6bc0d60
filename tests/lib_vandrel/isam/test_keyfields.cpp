// KEYFLD orders of a work area with joined fields, on a connection that runs nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lib_common/commbuffer.h"
#include "lib_vandrel/dbconn/serverstate.h"
#include "lib_vandrel/dbconn/tablecache.h"
#include "lib_vandrel/isam/isamfile.h"
#include "lib_vandrel/lockserver/lockserver.h"
#include "tests/lib_vandrel/dbconn/sql_recorder.h"

namespace vandrel {
namespace {

using test::IsamTable;

class KeyFields : public ::testing::Test {
protected:
    void SetUp() override {
        SetGlobalTableCache(&cache);
        conn.SetDBServer(&session);
        conn.SetPreparedStmt(false);
        conn.tables["T2"] = IsamTable({{"K", 'C', 4, 0}, {"X", 'C', 5, 0}});
    }
    void TearDown() override { SetGlobalTableCache(nullptr); }

    tTableCache cache;
    tRecordLockServer engine;
    test::tEngineSession session{&engine};
    test::tSQLRecorderConnection conn{"ODBC", "ENV1"};
    tCommBuffer reply;
};

// A memo or a joined column has no value the next page's key condition can compare: such a KEYFLD is
// refused with -19 and names the field; real columns order the table.
TEST_F(KeyFields, MemoAndJoinedFieldsCannotOrderTheTable) {
    auto def = std::make_unique<tTableDefinition>("T1", "ENV1");
    def->AddField("A", 'C', 10, 0, true, true);
    def->AddField("K", 'C', 4, 0, true, true);
    def->AddField("NOTE", 'M', 10, 0, true, true);
    def->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    def->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    tISAMFile file(&conn, std::move(def), nullptr, 7);
    auto joins = std::make_unique<tJoinInfoList>();
    ASSERT_STREQ(ParseJoinInfo("T2;X;T2.K = TBL.K", *joins), "0");
    file.SetJoins(std::move(joins));
    ASSERT_EQ(file.Open(reply, 3), 0) << conn.GetLastErrorText();

    for (const char *expression : {"KEYFLD(NOTE)", "A > 'B' KEYFLD(X)", "KEYFLD(A NOTE)", "KEYFLD(K, X)"}) {
        tString text(expression);
        bool translated = false;
        EXPECT_EQ(file.SetFilter(text, translated), -19) << expression;
        const std::string error = conn.GetLastErrorText();
        EXPECT_TRUE(error.find("NOTE") != std::string::npos || error.find(" X ") != std::string::npos)
            << expression << ": " << error;
    }
    EXPECT_FALSE(file.HasFilter());
    tString text("KEYFLD(A K)");
    bool translated = false;
    EXPECT_NE(file.SetFilter(text, translated), -19) << conn.GetLastErrorText();
}

} // namespace
} // namespace vandrel
