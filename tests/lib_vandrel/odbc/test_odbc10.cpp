// The ODBC 1.0 level of the layer (ODBC30 off for the whole process): handles, options, transactions and
// diagnostics through the 1.0 entry points, which the driver manager maps onto the stand-in driver.

#include <gtest/gtest.h>

#include "tests/lib_vandrel/odbc/odbctestconn.h"
#include "tests/support/standinstrict.h"

namespace vandrel::test {
namespace {

// The flag is cleared before the base SetUp runs, so that the 1.0 level is in place before the
// fixture prepares anything and before a connection exists.
class ODBC10Test : public tODBCTestBase {
protected:
    void SetUp() override {
        odbc30_ = false;
        tODBCTestBase::SetUp();
    }
};

TEST_F(ODBC10Test, ConnectsExecutesAndReportsThroughTheOdbc10Calls) {
    auto conn = StandinConnection("MSSQL",
                                  "contains SELECT NAME\n  columns NAME:C:10\n  row 'anne'\n"
                                  "contains INSERT\n  diag 23000 2627 Violation of PRIMARY KEY constraint\n");
    ASSERT_TRUE(conn->Connect()) << conn->GetLastErrorText();
    ASSERT_FALSE(tODBCConnection::IsODBC30());
    {
        // The braces end each statement before the connection is used for transactions and then
        // disconnected.
        tODBCStatement st(conn.get());
        ASSERT_TRUE(st.ExecDirect("SELECT NAME FROM T", "Test::Select", true, false));
        ASSERT_TRUE(st.Fetch());
        EXPECT_STREQ(st.FieldAsString(0).c_str(), "anne");
    }
    {
        tODBCStatement st(conn.get());
        // The scripted diagnostic supplies both parts of the report: 2627 becomes the error code
        // and 23000 the state in brackets.
        EXPECT_FALSE(st.ExecDirect("INSERT INTO T VALUES (1)", "Test::Insert", true, false));
        EXPECT_EQ(conn->GetLastErrorCode(), 2627);
        EXPECT_EQ(std::string(conn->GetLastErrorText())
                      .rfind("Error : 2627 (23000) (RC=-1) - Violation of PRIMARY KEY constraint\n", 0),
                  0u)
            << conn->GetLastErrorText();
    }
    EXPECT_TRUE(conn->StrCmtCtl());
    EXPECT_TRUE(conn->Commit());
    EXPECT_TRUE(conn->EndCmtCtl());
    conn->SetIsolation(3);
    tString report;
    EXPECT_TRUE(conn->ODBCCheckUp(report));
    EXPECT_NE(std::string(report.c_str()).find("ODBC Mapped Functions .....: 1.0\n"), std::string::npos);
    EXPECT_TRUE(conn->Disconnect());
    std::string log = StandinLog();
    // The lines follow the calls above in order: StrCmtCtl sets 102 to 0, Commit logs COMMIT,
    // EndCmtCtl sets 102 back to 1, and SetIsolation(3) arrives as 4, the ODBC bit value for
    // repeatable read.
    EXPECT_NE(log.find("CONNATTR 102 0\nCOMMIT\nCONNATTR 102 1\nCONNATTR 108 4\n"), std::string::npos) << log;
}

} // namespace
} // namespace vandrel::test
