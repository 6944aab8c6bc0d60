// How ODBC diagnostics become the connection's error report, through the stand-in driver's scripted answers.

#include <gtest/gtest.h>

#include "tests/lib_vandrel/dbconn/standin_connection.h"
#include "tests/lib_vandrel/odbc/odbctestconn.h"
#include "tests/support/standinstrict.h"

namespace vandrel::test {
namespace {

// Adds nothing to the base; it only gives these tests a suite name of their own.
class ODBCDiagTest : public tODBCTestBase {};

// One scripted diagnostic record and the verdict expected for it. Several rows repeat a state and
// native number under another kind, such as 1153 for MYSQL and MSSQL, to show that a rule holds
// for one kind and not for the other.
struct tDiagCase {
    const char *dbms;
    const char *state;
    // A 0 here cannot serve as the connection's error code, so -19 takes its place there.
    int native;
    const char *result; // the stand-in's answer: error or info
    // What HasCriticalError() must answer. It is independent of the call's success: every "error"
    // row fails, but only some of them are critical.
    bool critical;
    bool reported; // an error line reaches the report with DBWarnings off
};

// The classification rules: kind-specific natives, SQLSTATE classes, and the failed call's own result.
const tDiagCase kCases[] = {
    {"MSSQL", "HY000", 596, "error", true, true},
    {"MYSQL", "HY000", 596, "error", false, true}, // 596 is an MSSQL rule only
    {"ODBC", "08S01", 10054, "error", true, true},
    {"POSTGRES", "08006", 0, "error", true, true},
    {"DB2", "58004", -30081, "error", true, true},
    {"DB2", "58004", -30108, "error", true, true},
    {"MSSQL", "58004", -30108, "error", false, true},
    {"DB2", "01000", 437, "error", false, false},
    {"DB2", "HY000", 513, "error", false, false},
    {"DB2", "HY000", 598, "error", false, false},
    {"MYSQL", "HY000", 1153, "error", true, true},
    {"MSSQL", "HY000", 1153, "error", false, true},
    {"POSTGRES", "57P01", 7, "error", true, true},
    {"ODBC", "57P01", 7, "error", false, true},
    {"POSTGRES", "00000", -1, "error", false, false},
    {"ODBC", "01000", 5701, "error", false, false},
    {"MSSQL", "42S02", 208, "error", false, true},
    {"MSSQL", "01S02", 0, "info", false, false}, // a warning of a call that succeeded
};

TEST_F(ODBCDiagTest, ClassifiesRecordsByKindStateAndResult) {
    for (const tDiagCase &c : kCases) {
        SCOPED_TRACE(std::string(c.dbms) + " " + c.state + " " + std::to_string(c.native));
        // The first row, for example, scripts "diag HY000 596 scripted message" and "result error"
        // for any statement containing SELECT BAD.
        std::string script = std::string("contains SELECT BAD\n  diag ") + c.state + " " +
                             std::to_string(c.native) + " scripted message\n  result " + c.result + "\n";
        auto conn = StandinConnection(c.dbms, script);
        ASSERT_TRUE(conn->Connect()) << conn->GetLastErrorText();
        tODBCStatement st(conn.get());
        bool ok = st.ExecDirect("SELECT BAD FROM T", "Test::Exec", true, false);
        // Success follows the driver's result alone. DB2 with 437 fails like the rest even though
        // nothing is reported for it.
        EXPECT_EQ(ok, std::string(c.result) == "info");
        EXPECT_EQ(conn->HasCriticalError(), c.critical);
        std::string text = conn->GetLastErrorText();
        if (c.reported) {
            // RC=-1 can be fixed in the text because every row that is reported uses the result
            // "error".
            std::string head = "Error : " + std::to_string(c.native) + " (" + c.state + ") (RC=-1) - ";
            // rfind with position 0 looks only at the start, so this means "begins with".
            EXPECT_EQ(text.rfind(head + "scripted message\n", 0), 0u) << text;
            EXPECT_NE(text.find(" ( From Test::Exec )\n"), std::string::npos) << text;
            EXPECT_NE(text.find("SELECT BAD FROM T"), std::string::npos) << text;
            // POSTGRES with 08006 and native 0 gives -19, so a reported error never leaves the
            // code at 0.
            EXPECT_EQ(conn->GetLastErrorCode(), c.native != 0 ? c.native : -19);
            EXPECT_EQ(st.GetLastError(), conn->GetLastErrorCode());
            // With native 0 the connection keeps no SQLSTATE, although the statement still has it,
            // as the last check of the loop shows.
            EXPECT_STREQ(conn->GetLastSQLState(), c.native != 0 ? c.state : "");
        } else {
            // The call may have failed and still leave no text and code 0, so callers have to look
            // at the return value and not only at the connection's error.
            EXPECT_EQ(text, "");
            EXPECT_EQ(conn->GetLastErrorCode(), 0);
        }
        EXPECT_STREQ(st.GetSQLState(), c.state);
    }
}

TEST_F(ODBCDiagTest, WarningsAreReportedOnlyWithDBWarningsAndLeaveNoErrorTextBehind) {
    const char *script = "contains UPDATE\n  diag 01000 5701 changed database context\n  result info\n";
    auto quiet = StandinConnection("MSSQL", script);
    ASSERT_TRUE(quiet->Connect());
    tODBCStatement st1(quiet.get());
    EXPECT_TRUE(st1.ExecDirect("UPDATE T SET A = 1", "Test::Warn", true, false));
    // This has to be checked before the second connection runs, because that one logs the same
    // message.
    EXPECT_EQ(ErrorLog().find("changed database context"), std::string::npos);

    auto loud = StandinConnection("MSSQL", script, "DBWarnings=1\n");
    ASSERT_TRUE(loud->Connect());
    tODBCStatement st2(loud.get());
    EXPECT_TRUE(st2.ExecDirect("UPDATE T SET A = 1", "Test::Warn", true, false));
    std::string log = ErrorLog();
    // RC=1 is the result of a call that succeeded with information, against RC=-1 for the errors
    // above.
    EXPECT_NE(log.find("Warning : 5701 (01000) (RC=1) - changed database context"), std::string::npos) << log;
    EXPECT_EQ(std::string(loud->GetLastErrorText()), "");
    EXPECT_FALSE(loud->HasCriticalError());
}

TEST_F(ODBCDiagTest, EveryRecordIsReadAndTheFirstErrorSetsTheCode) {
    // The error stands between two warnings, so reading only the first record, or letting the last
    // one win, would both give a wrong code: 0 or 3621 instead of 2627.
    auto conn = StandinConnection("MSSQL", "contains INSERT\n  diag 01000 0 first a warning\n"
                                           "  diag 23000 2627 Violation of PRIMARY KEY constraint\n"
                                           "  diag 01000 3621 The statement has been terminated.\n");
    ASSERT_TRUE(conn->Connect());
    tODBCStatement st(conn.get());
    EXPECT_FALSE(st.ExecDirect("INSERT INTO T VALUES (1)", "Test::Insert", true, false));
    std::string text = conn->GetLastErrorText();
    EXPECT_EQ(text.rfind("Error : 2627 (23000) (RC=-1) - Violation of PRIMARY KEY constraint\n", 0), 0u)
        << text;
    // Without DBWarnings the leading warning is left out of the report, which therefore begins
    // with the second record.
    EXPECT_EQ(text.find("first a warning"), std::string::npos) << text;
    EXPECT_EQ(conn->GetLastErrorCode(), 2627);
    // the statement's SQLSTATE is the first record's, warning or not
    EXPECT_STREQ(st.GetSQLState(), "01000");
    EXPECT_EQ(st.GetHandle(), nullptr); // a failed execution closes the statement
}

TEST_F(ODBCDiagTest, ShowAllErrorsLogsEvenWhenTheCallerDoesNot) {
    auto conn = StandinConnection("ODBC", "contains DELETE\n  diag 42000 156 Incorrect syntax\n",
                                  "ShowAllErrors=1\n");
    ASSERT_TRUE(conn->Connect());
    tODBCStatement st(conn.get());
    ::testing::internal::CaptureStdout();
    // The third argument is false here and true in the other tests: the caller does not want the
    // error logged. ShowAllErrors overrides that, both on the console and in the error log.
    EXPECT_FALSE(st.ExecDirect("DELETE FROM", "Test::Quiet", false, false));
    std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("[WARN] SQLError 0 RC -1 State 42000 Message Incorrect syntax"), std::string::npos)
        << console;
    EXPECT_NE(ErrorLog().find("Error : 156 (42000) (RC=-1) - Incorrect syntax"), std::string::npos);

    auto silent = StandinConnection("ODBC", "contains DELETE\n  diag 42000 156 Incorrect syntax\n");
    ASSERT_TRUE(silent->Connect());
    tODBCStatement st2(silent.get());
    // Switched to a new file after connecting, since the first log already holds the message from
    // the connection above.
    SetErrorLogPath((dir_ / "second.log").c_str());
    EXPECT_FALSE(st2.ExecDirect("DELETE FROM", "Test::Quiet", false, false));
    EXPECT_EQ(ReadFile(dir_ / "second.log"), "");
    // Keeping quiet affects the log only; the connection still remembers the code.
    EXPECT_EQ(silent->GetLastErrorCode(), 156);
}

// The script sets a result but no diag line. The report is still written, with 0, an empty state
// and an empty message, and the code falls back to -19.
TEST_F(ODBCDiagTest, AFailureWithoutRecordsStillReportsAnError) {
    auto conn = StandinConnection("ODBC", "contains SELECT\n  result error\n");
    ASSERT_TRUE(conn->Connect());
    tODBCStatement st(conn.get());
    EXPECT_FALSE(st.ExecDirect("SELECT 1", "Test::NoDiag", true, false));
    EXPECT_EQ(std::string(conn->GetLastErrorText()).rfind("Error : 0 () (RC=-1) - \n", 0), 0u)
        << conn->GetLastErrorText();
    EXPECT_EQ(conn->GetLastErrorCode(), -19);
}

TEST_F(ODBCDiagTest, RecoveryErrorAndMessageReadTheFirstRecord) {
    // No result line is given: a scripted diag by itself makes the call fail.
    auto conn = StandinConnection("ODBC", "on connect\n  diag 28000 18456 Login failed for user 'sa'\n");
    EXPECT_FALSE(conn->Connect());
    EXPECT_EQ(conn->GetLastErrorCode(), 18456);
    EXPECT_NE(std::string(conn->GetLastErrorText()).find(" ( From tODBCConnection::Connect )"),
              std::string::npos);
    // Replaces the text left by Connect with a shorter one that has neither the RC part nor the
    // "From" line, so the check for the caller's name has to come before this call.
    EXPECT_EQ(conn->GetRecoveryError(), 18456);
    EXPECT_EQ(std::string(conn->GetLastErrorText()), "Error : 18456 (28000) - Login failed for user 'sa'");
    tString message;
    // Gives the bare message, without the number and state that the error text puts in front.
    EXPECT_TRUE(conn->GetErrorMessage(message));
    EXPECT_STREQ(message.c_str(), "Login failed for user 'sa'");
    EXPECT_FALSE(conn->IsConnected());
}

TEST_F(ODBCDiagTest, TheReportReachesTheSessionTrace) {
    auto conn = StandinConnection("ODBC", "contains SELECT\n  diag 42S02 208 Invalid object name 'T'\n");
    tRecordingSession session;
    conn->SetDBServer(&session);
    ASSERT_TRUE(conn->Connect());
    tODBCStatement st(conn.get());
    EXPECT_FALSE(st.ExecDirect("SELECT * FROM T", "Test::Traced", true, false));
    bool found = false;
    // All three marks must be in the same entry; spread over several they would not show that one
    // report carries them together.
    for (const auto &e : session.entries)
        if (e.source == "Test::Traced" && e.text.find("Error : 208 (42S02)") != std::string::npos &&
            e.text.find("Thread ID [7]") != std::string::npos)
            found = true;
    EXPECT_TRUE(found);
    // The session is declared after the connection and so is destroyed first; the connection must
    // let go of it before that.
    conn->SetDBServer(nullptr);
}

TEST_F(ODBCDiagTest, SuccessWithInfoFailsOnlyTheOperationsThatSaySo) {
    // The script returns a row together with the information result, so the data is there and only
    // the operation's own rule decides whether the call counts as a success.
    auto conn =
        StandinConnection("ODBC", "contains SELECT\n  columns A:C:5\n  row 'x'\n  diag 01S07 0 rounded\n"
                                  "  result info\n");
    ASSERT_TRUE(conn->Connect());
    tODBCStatement direct(conn.get());
    EXPECT_TRUE(direct.ExecDirect("SELECT A FROM T", "Test::Info", true, false));
    EXPECT_NE(direct.GetHandle(), nullptr);

    tODBCStatement prepared(conn.get());
    ASSERT_TRUE(prepared.Prepare("SELECT A FROM T WHERE A = ?", "Test::Info"));
    // Fails on the very result ExecDirect accepted, and closes the statement, so its handle is
    // gone afterwards.
    EXPECT_FALSE(prepared.ExecSqlStmt("Test::Info", nullptr));
    EXPECT_EQ(prepared.GetHandle(), nullptr);

    tODBCStatement recno(conn.get());
    ASSERT_TRUE(recno.Prepare("SELECT A FROM T WHERE A = ?", "Test::Info"));
    EXPECT_FALSE(recno.ExecRecnoStmt("SELECT A FROM T WHERE A = ?", 7, "Test::Info"));
    // The record number 7 was bound and sent before the result was judged, so the log shows it
    // although the call returned false.
    EXPECT_NE(StandinLog().find("PARAM 1 1 '7'"), std::string::npos) << StandinLog();
}

} // namespace
} // namespace vandrel::test
