/*
 * Checks the text InitialCheckUp writes about an MSSQL connection, and the answers of
 * CheckCodePage and CheckGrants, against scripted server answers. Each test scripts what the
 * driver and the server say, connects, then matches pieces of the report as one string. The
 * connect reads the collation too, so a test that makes that read fail has to change the script
 * between connecting and reporting. With MARS the generic check-up follows the MSSQL part; without
 * it the report ends at the error.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/lib_vandrel/drivers/mssql/mstestenv.h"
#include "tests/support/standinstrict.h"

namespace vandrel::test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

class MsCheckUp : public MsTest {};

TEST_F(MsCheckUp, ReportWithMars) {
    tMSSQLConnection &conn = Connected("TableSpace=DATA1\nCompression=3\nLockTimeout=0\n");
    tString report;
    conn.InitialCheckUp(report);
    const std::string text = report.c_str();
    // The lines are matched as one piece, so their order and the blank IndexSpace are checked as
    // well as their presence.
    EXPECT_THAT(
        text, HasSubstr("--------------- Initial Connection Check-Up ---------------\nDatabase......: MSSQL\n"
                        "Environment...: " +
                        alias_ +
                        "\nTableSpace....: DATA1\nIndexSpace....: \nMemo Type.....: VARBINARY(MAX)\nClob "
                        "Type.....: VARCHAR(MAX)\nPrimary Key ..: CLUSTERED\nCompression ..: \n"
                        "DB Collation..: LATIN1_GENERAL_BIN\nDB Version....: \n\tMicrosoft SQL Server 2019"));
    EXPECT_THAT(text,
                HasSubstr("SQL ServerName: STANDIN\nSQL Collation.: SQL_Latin1_General_CP1_CI_AS\n"
                          "SQL Edition...: Developer Edition (64-bit)\nSQL Version...: 15.0.2000.5\n"
                          "SQL P.Level...: RTM\nMARS .........: ENABLED\nDBMS Isolation: Read Committed\n"
                          "Schema as User: NO\nLock timeout..: 0\n"
                          "-----------------------------------------------------------\n\n"));
    // The generic part follows and asks the grants and the collation.
    EXPECT_THAT(text, HasSubstr("Generic Connection Check-Up"));
    EXPECT_THAT(text, HasSubstr("Using Recommended Collation: YES"));
    EXPECT_TRUE(conn.CheckCodePage());
    EXPECT_TRUE(conn.CheckGrants());
}

// A driver without MARS still lets the connection open; it is the check-up that returns false.
// EndsWith shows that nothing is written after the error, so the generic part is not reached.
TEST_F(MsCheckUp, WithoutMarsTheCheckUpFails) {
    ScriptAfterFixture(tStandinScript().Info("DRIVER_NAME", "SQLSRV32.DLL"));
    tMSSQLConnection &conn = Connected();
    tString report;
    EXPECT_FALSE(conn.InitialCheckUp(report));
    EXPECT_THAT(report.c_str(),
                EndsWith("MARS .........: DISABLED\n\n[ERROR][tMSSQLConnection.InitialCheckUp] - MARS "
                         "IS REQUIRED. Please, check ODBC Driver Version.\n"));
    EXPECT_THAT(report.c_str(), Not(HasSubstr("Generic Connection Check-Up")));
    EXPECT_THAT(ErrorLog(), HasSubstr("MARS IS REQUIRED"));
}

TEST_F(MsCheckUp, NotAvailableAnswersAndOldServer) {
    tStandinScript rules;
    for (const char *failing :
         {"DATABASEPROPERTYEX", "@@version", "@@SERVERNAME", "SERVERPROPERTY", "transaction_isolation_level"})
        rules.Contains(failing).Diag("42000", 102, "Incorrect syntax");
    Script(rules);
    tMSSQLConnection &ok = Make();
    // The connect reads the collation too: give the failure only to the report.
    Script(tStandinScript());
    // The failing rules must be out of the script here: a collation read that fails makes Connect
    // itself fail. They go back in once the session is open.
    ASSERT_TRUE(ok.Connect());
    Script(rules);
    tString report;
    ok.InitialCheckUp(report);
    const std::string text = report.c_str();
    EXPECT_THAT(text,
                HasSubstr("DB Collation..: *** NOT AVAILABLE ***\nDB Version....: *** NOT AVAILABLE ***\n"
                          "SQL ServerName: *** NOT AVAILABLE ***\nSQL Collation.: *** NOT AVAILABLE ***\n"));
    EXPECT_THAT(text, HasSubstr("DBMS Isolation: (UNDETERMINED)\n"));
    // A collation that could not be read counts as a wrong code page, not as a pass.
    EXPECT_FALSE(ok.CheckCodePage());

    // For a version 7 server the report leaves the collation line out altogether, instead of
    // marking it as not available.
    ScriptAfterFixture(tStandinScript().Info("DBMS_VER", "07.00.0623"));
    tMSSQLConnection &old = Connected();
    tString oldReport;
    old.InitialCheckUp(oldReport);
    EXPECT_THAT(oldReport.c_str(), Not(HasSubstr("DB Collation")));
}

// The server answers 'app' each time. User APP fails on case alone, app matches, and the last
// connection fails because without SchemaAsUser the schema expected is dbo.
TEST_F(MsCheckUp, GrantsCompareTheSchemaExactly) {
    tStandinScript rules;
    rules.Contains("SCHEMA_NAME()").Columns({"S:C:128"}).Row({"'app'"});
    Script(rules);
    EXPECT_FALSE(Connected("SchemaAsUser=1\n", "APP").CheckGrants());
    EXPECT_TRUE(Connected("SchemaAsUser=1\n", "app").CheckGrants());
    EXPECT_FALSE(Connected().CheckGrants());
}

TEST_F(MsCheckUp, CollationNames) {
    tStandinScript rules;
    rules.Contains("DATABASEPROPERTYEX").Columns({"C:C:128"}).Row({"'Latin1_General_CI_AS'"});
    Script(rules);
    tMSSQLConnection &conn = Connected();
    tString report;
    conn.InitialCheckUp(report);
    // The collation differs from the recommended one by more than case, so the code page is
    // refused, while the report still prints the name, in upper case.
    EXPECT_FALSE(conn.CheckCodePage());
    EXPECT_THAT(report.c_str(), HasSubstr("DB Collation..: LATIN1_GENERAL_CI_AS\n"));
}

} // namespace
} // namespace vandrel::test
