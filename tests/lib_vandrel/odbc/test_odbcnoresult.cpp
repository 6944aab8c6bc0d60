#include "tests/lib_vandrel/odbc/odbctestconn.h"
#include "tests/support/standinstrict.h"

namespace vandrel::test {
namespace {

class ODBCNoResultTest : public tODBCTestBase {};

// A prepared write by record number, or by one number, returns no rows: there is nothing to bind, and the
// execution has still succeeded.
TEST_F(ODBCNoResultTest, WritesByNumberSucceedWithoutResultColumns) {
    auto conn = StandinConnection("ODBC", "contains UPDATE\n  rowcount 1\n");
    ASSERT_TRUE(conn->Connect());

    tODBCStatement byRecno(conn.get());
    const char *sql = "UPDATE T SET A = 1 WHERE R_E_C_N_O_ = ?";
    ASSERT_TRUE(byRecno.Prepare(sql, "Test::Recno"));
    EXPECT_TRUE(byRecno.ExecRecnoStmt(sql, 5, "Test::Recno")) << conn->GetLastErrorText();
    EXPECT_TRUE(byRecno.ExecRecnoStmt(sql, 6, "Test::Recno")) << conn->GetLastErrorText();
    EXPECT_EQ(byRecno.GetRowCount(), 1);

    tODBCStatement byNumber(conn.get());
    EXPECT_TRUE(byNumber.ExecWithNumber("UPDATE T SET A = 2 WHERE R_E_C_N_O_ = ?", 7, "Test::Number"))
        << conn->GetLastErrorText();
    std::string log = StandinLog();
    EXPECT_NE(log.find("PARAM 1 1 '5'"), std::string::npos) << log;
    EXPECT_NE(log.find("PARAM 1 1 '6'"), std::string::npos) << log;
    EXPECT_NE(log.find("PARAM 1 1 '7'"), std::string::npos) << log;
}

} // namespace
} // namespace vandrel::test
