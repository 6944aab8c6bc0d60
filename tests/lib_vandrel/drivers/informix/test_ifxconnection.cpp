// The Informix connection over the stand-in ODBC driver: the statements of connect, transactions, ping and
// the connection description, the check-up and grants, and the error codes the driver reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/lib_vandrel/drivers/informix/ifxtestenv.h"

namespace vandrel::test {
namespace {

using S = tStandinScript;
using Lines = std::vector<std::string>;

class IfxConnection : public IfxTest {};

// Connect by isolation level: DIRTY READ and LOCK MODE TO WAIT for 0 and 1, the ODBC attribute otherwise;
// then the session id and the host name.
TEST_F(IfxConnection, ConnectSendsTheSessionStatementsOfItsIsolationLevel) {
    struct tCase {
        const char *ini;
        Lines sent;
        bool attribute;
    } cases[] = {
        {"",
         {"SET ISOLATION TO DIRTY READ", "SET LOCK MODE TO WAIT",
          "select dbinfo('sessionid') as param_session from systables where tabid = 1",
          "SELECT FIRST 1 DBINFO('dbhostname') FROM systables"},
         false},
        {"IsolationLevel=2",
         {"select dbinfo('sessionid') as param_session from systables where tabid = 1",
          "SELECT FIRST 1 DBINFO('dbhostname') FROM systables"},
         true},
    };
    Script(SessionRules());
    for (const tCase &c : cases) {
        SCOPED_TRACE(c.ini);
        conn_.reset();
        const size_t mark = Mark();
        tInformixConnection *db = Make(c.ini);
        EXPECT_EQ(Sent(mark), c.sent);
        tString id;
        db->GetDBSessionId(id);
        EXPECT_STREQ(id.c_str(), "77");
        EXPECT_STREQ(db->GetHostName(), "ifxhost");
        bool attribute = false;
        for (const std::string &line : log_.Lines(mark))
            attribute = attribute || line == "CONNATTR 108 2";
        EXPECT_EQ(attribute, c.attribute);
    }
}

// The session id is written into statements and temporary names: a failed query, no row, or a value that is
// no whole number above 0 (it would not write as plain digits) fails the connect.
TEST_F(IfxConnection, AFailedSessionIdFailsTheConnectAndDisconnects) {
    const char *const query = "select dbinfo('sessionid')";
    const char *const column = "PARAM_SESSION:N:10:2";
    const S answers[] = {
        S().Contains(query).Diag("HY000", -201, "A syntax error has occurred."),
        S().Contains(query).Columns({column}),
        S().Contains(query).Columns({column}).Row({"NULL"}),
        S().Contains(query).Columns({column}).Row({"-5"}),
        S().Contains(query).Columns({column}).Row({"2.5"}),
        S().Contains(query).Columns({"PARAM_SESSION:N:400:0"}).Row({"1" + std::string(300, '0')}),
    };
    for (const S &answer : answers) {
        Script(answer);
        const size_t mark = Mark();
        tInformixConnection *db = Make("", "", false);
        EXPECT_FALSE(db->Connect());
        EXPECT_FALSE(db->IsConnected());
        EXPECT_NE(ErrorLog().find("[ERROR] INFORMIX - " + alias_ + " - Unable to get SESSIONID value."),
                  std::string::npos)
            << ErrorLog();
        EXPECT_EQ(log_.Lines(mark).back(), "DISCONNECT");
    }
}

// The user name is put before every table name: one that is no plain name never reaches the driver.
TEST_F(IfxConnection, AUserNameThatIsNoPlainNameFailsTheConnectWith35) {
    for (const char *user : {"a;b", "x'y", "o.wner", "a b", "--"}) {
        SCOPED_TRACE(user);
        const size_t mark = Mark();
        tInformixConnection *db = Make("", user, false);
        EXPECT_FALSE(db->Connect());
        EXPECT_EQ(db->GetLastErrorCode(), -35);
        EXPECT_TRUE(log_.Lines(mark).empty());
    }
    tInformixConnection *db = Make("", "maria");
    EXPECT_STREQ(db->GetOwner(), "maria.");
    EXPECT_STREQ(db->GetCatalogOwner(), "MARIA.");
    EXPECT_STREQ(db->GetTempOwner(), "");
    EXPECT_STREQ(Make("", "")->GetOwner(), "");
}

// COMMIT WORK and ROLLBACK WORK only in transaction mode; their failure reaches the caller.
TEST_F(IfxConnection, CommitAndRollbackSendTheirStatementsInTransactionModeOnly) {
    tInformixConnection *db = Make();
    size_t mark = Mark();
    EXPECT_TRUE(db->Commit());
    EXPECT_TRUE(db->Rollback());
    EXPECT_EQ(Sent(mark), Lines{});

    ASSERT_TRUE(db->StrCmtCtl());
    mark = Mark();
    EXPECT_TRUE(db->Commit());
    EXPECT_TRUE(db->Rollback());
    EXPECT_EQ(Sent(mark), (Lines{"COMMIT WORK", "ROLLBACK WORK"}));

    Script(S().Contains("COMMIT WORK")
               .Diag("HY000", -255, "Not in transaction.")
               .Contains("ROLLBACK WORK")
               .Diag("HY000", -255, "Not in transaction."));
    EXPECT_FALSE(db->Commit());
    EXPECT_FALSE(db->Rollback());
    db->EndCmtCtl();
}

TEST_F(IfxConnection, PingAndTheConnectionDescription) {
    tInformixConnection *db = Make();
    size_t mark = Mark();
    EXPECT_EQ(db->Ping(0), 0u);
    EXPECT_EQ(Sent(mark), Lines{});
    db->Ping(3);
    EXPECT_EQ(Sent(mark), Lines(3, "SELECT CURRENT FROM SYSTABLES WHERE TABID=1"));

    tString info;
    db->GetConnStrInfo(info);
    const std::string text = info.c_str();
    EXPECT_NE(text.find("SERVER=ifxhost\n"), std::string::npos) << text;
    EXPECT_NE(text.find("SERVERNAME="), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 7), "PORT=0\n") << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

TEST_F(IfxConnection, DuplicateKeysAndTheRecordNumberKey) {
    tInformixConnection *db = Make();
    EXPECT_TRUE(db->IsDuplicateKey(-239, "23000"));
    EXPECT_TRUE(db->IsDuplicateKey(-268, "23000"));
    EXPECT_FALSE(db->IsDuplicateKey(-100, "23000"));

    tTableDefinition def("SA1010", alias_.c_str());
    Script(S().Contains("INSERT INTO SA1010")
               .Diag("23000", -268, "Unique constraint (informix.sa1010_pk) violated.")
               .DiagField(13, -100)
               .Contains("INSERT INTO SB1010")
               .Diag("23000", -268, "Unique constraint (informix.sb1010_key) violated."));
    EXPECT_FALSE(db->Exec("INSERT INTO SA1010 VALUES (1)", "test"));
    // The ISAM error is a diagnostic field of the ODBC 3.0 API (test_ifxisamerror runs at that level).
    EXPECT_EQ(std::string(db->GetLastErrorText()).find("[ISAM Error -100]") != std::string::npos,
              tODBCConnection::IsODBC30())
        << db->GetLastErrorText();
    EXPECT_TRUE(db->IsRecnoKeyViolation(def));
    EXPECT_FALSE(db->Exec("INSERT INTO SB1010 VALUES (1)", "test"));
    EXPECT_FALSE(db->IsRecnoKeyViolation(def));
}

// A broken network connection marks the connection lost whether the driver says so with SQLSTATE 08S01 or
// with Informix's own codes under HY000; other errors do not.
TEST_F(IfxConnection, ABrokenNetworkConnectionMarksTheConnectionLost) {
    struct {
        const char *state;
        int native;
        bool lost;
    } cases[] = {
        {"08S01", -11020, true}, {"HY000", -25582, true},      {"HY000", -25580, true},
        {"HY000", -201, false},  {"42000", -25582 + 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.state) + " " + std::to_string(c.native));
        Script(S().Contains("SELECT 1 FROM T").Diag(c.state, c.native, "failure"));
        tInformixConnection *db = Make();
        EXPECT_FALSE(db->Exec("SELECT 1 FROM T", "test"));
        EXPECT_EQ(db->GetLastErrorCode(), c.native);
        EXPECT_EQ(db->HasCriticalError(), c.lost);
    }
}

// The check-up: the Informix block, MSCHARINDEX made once when missing and never on a read-only connection.
TEST_F(IfxConnection, TheCheckUpReportsAndMakesMSCharIndexWhenMissing) {
    S missing;
    missing.Contains("FROM SYSPROCEDURES WHERE UPPER(PROCNAME) = 'MSCHARINDEX'").Columns({"PROCNAME:C:128"});
    // The procedure's body is the driver's text of many lines; its start is enough to tell it.
    missing.Contains("Create procedure MSCHARINDEX (sExpr1 varchar(255)");
    Script(missing);
    tInformixConnection *db = Make();
    size_t mark = Mark();
    tString report;
    EXPECT_TRUE(db->InitialCheckUp(report));
    const std::string text = report.c_str();
    for (const char *line :
         {"Database......: INFORMIX\n", "ZQALTER using ForceAlterTable [1] CleanAddFields [0]\n",
          "Memo Field ...: BYTE\n", "ZQALTER Multi-Thread EXCLUSIVE using Critical Section.\n",
          "Use First Hint: NO\n", "DB Collation..: EN_US.1252\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    EXPECT_EQ(log_.Find({"Create procedure MSCHARINDEX"}, mark).size(), 1u);
    EXPECT_TRUE(db->CheckCodePage());

    Script(S());
    mark = Mark();
    report.Clear();
    EXPECT_TRUE(db->InitialCheckUp(report));
    EXPECT_EQ(log_.Find({"Create procedure MSCHARINDEX"}, mark).size(), 0u);

    Script(missing);
    db = Make("ReadOnly=1");
    mark = Mark();
    report.Clear();
    EXPECT_TRUE(db->InitialCheckUp(report));
    EXPECT_EQ(log_.Find({"MSCHARINDEX"}, mark).size(), 0u);
}

TEST_F(IfxConnection, GrantsAndCodePage) {
    tInformixConnection *db = Make("", "MARIA");
    size_t mark = Mark();
    EXPECT_TRUE(db->CheckGrants());
    EXPECT_EQ(Sent(mark),
              Lines{"select username from sysusers where username = 'maria' and usertype in ('D', 'R')"});

    struct {
        const char *site;
        bool recommended;
    } cases[] = {{"en_US.1252", true},
                 {"EN_US.1252", true},
                 {"en_US.819", false},
                 {"pt_BR.1252", false},
                 {"1252", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.site);
        Script(S().Contains("SELECT SITE FROM SYSTABLES WHERE TABID = 90")
                   .Columns({"SITE:C:64"})
                   .Row({S::Value(c.site)}));
        tString report;
        db->InitialCheckUp(report);
        EXPECT_EQ(db->CheckCodePage(), c.recommended);
    }
}

} // namespace
} // namespace vandrel::test
