// Connection-string assembly, login keys, transaction control and isolation, checked on what the stand-in
// driver was sent.

#include <gtest/gtest.h>

#include "lib_common/format.h"
#include "lib_vandrel/dbserver/sessionconfig.h"
#include "lib_vandrel/odbc/connstring.h"
#include "tests/lib_vandrel/odbc/odbctestconn.h"
#include "tests/support/standinstrict.h"

namespace vandrel::test {
namespace {

class ODBCConnStringTest : public tODBCTestBase {
protected:
    // Returns the first connect line in the log, without its line end, or an empty string when
    // there is none. The blank after CONNECT keeps a "DISCONNECT" line from matching. Since the
    // first hit wins, a test that connects more than once has to delete standin.log in between, or
    // it reads the older line. An empty result also satisfies every check for absent text, so pair
    // such checks with one for text that must be there.
    std::string ConnectLine() {
        std::string log = StandinLog();
        size_t at = log.find("CONNECT ");
        return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
    }
};

TEST_F(ODBCConnStringTest, CredentialsAreWrittenInBracesSoTheyCannotAddAttributes) {
    // Both values try to break out of their attribute: the user name with a semicolon, the
    // password with a closing brace followed by a semicolon and a DRIVER of its own.
    auto conn = StandinConnection("MSSQL", "", "", "sa;DATABASE=evil", "pw}x;DRIVER=/tmp/x.so");
    ASSERT_TRUE(conn->Connect()) << conn->GetLastErrorText();
    std::string line = ConnectLine();
    EXPECT_NE(line.find("UID={sa;DATABASE=evil}"), std::string::npos) << line;
    // The trailing semicolon matters in this search. Inside the braces the text reads
    // ";DATABASE=evil}", which does not match; only a real attribute followed by another one
    // would.
    EXPECT_EQ(line.find(";DATABASE=evil;"), std::string::npos) << line;
    EXPECT_EQ(line.find("x.so"), std::string::npos) << line; // inside the masked password
    EXPECT_NE(line.find("PWD=***"), std::string::npos) << line;
    EXPECT_EQ(line.find("DRIVER=/tmp/x.so"), std::string::npos) << line;
}

TEST_F(ODBCConnStringTest, UserAndPasswordInTheConfiguredStringAreNotAppendedAgain) {
    // the settings string holds the login already, in lower case and followed by another attribute
    std::string alias = Unique("ENV");
    WriteSettings("[MSSQL/" + alias + "]\nConnectionMode=2\nConnectionString=" + StandinConnStr("") +
                  "uid=bob;pwd=p1;APP=x\n");
    // The login given here differs from the configured one, so its name in the log would show that
    // it had been added to the string.
    auto fresh = std::make_unique<tTestODBCConnection>("MSSQL", alias.c_str(), "ignored", "ignored");
    fresh->SetUp();
    ASSERT_TRUE(fresh->Connect());
    std::string line = ConnectLine();
    EXPECT_EQ(line.find("ignored"), std::string::npos) << line;
    // The key comes out in upper case although the settings spell it "uid", while the value keeps
    // its case. APP=x, which follows the login, has to survive as well.
    EXPECT_NE(line.find("UID=bob"), std::string::npos) << line;
    EXPECT_NE(line.find("APP=x"), std::string::npos) << line;
    tString info;
    fresh->GetConnStrInfo(info);
    // The report holds one KEY=value per line, so the line end in the search proves that the value
    // stops after "bob".
    EXPECT_NE(std::string(info.c_str()).find("UID=bob\n"), std::string::npos) << info.c_str();
}

// Two outcomes are kept apart: a key that chooses the driver, the data source or a file makes the
// whole connect fail, while a key that is merely not on the list is left out and the connect goes
// on.
TEST_F(ODBCConnStringTest, ALoginMayChooseOnlyAllowedKeys) {
    struct {
        const char *login;
        // FOO=bar is not allowed either, yet its case is true, because unknown keys are dropped
        // instead of refused. The refused keys are spelled in mixed case so that matching cannot
        // depend on it.
        bool connects;
    } cases[] = {
        {"DRIVER=/tmp/evil.so", false}, {"dsn=OTHER", false},        {"FILEDSN=/etc/x.dsn", false},
        {"SaveFile=/tmp/x", false},     {"UID=bob;PWD={p;w}", true}, {"DATABASE=other;FOO=bar", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.login);
        auto conn = StandinConnection("POSTGRES", "", "LoginConnectionKeys=Database\n");
        conn->SetLoginConnectionString(c.login);
        // Without this, the check for an empty log would see the connects of earlier cases, and
        // ConnectLine() after the loop would return the first of them.
        std::filesystem::remove(dir_ / "standin.log");
        EXPECT_EQ(conn->Connect(), c.connects);
        if (!c.connects) {
            // The connection's own code for an error that has no native number from the driver.
            EXPECT_EQ(conn->GetLastErrorCode(), -19);
            EXPECT_EQ(StandinLog(), ""); // nothing reached the driver manager
        }
        EXPECT_EQ(conn->GetConnectionMode(), 2);
    }
    // The log was cleared for each case, so this is the line of the last one,
    // "DATABASE=other;FOO=bar". DATABASE passes although the allow-list spells it "Database".
    std::string line = ConnectLine();
    EXPECT_NE(line.find("DATABASE=other"), std::string::npos) << line;
    EXPECT_EQ(line.find("FOO"), std::string::npos) << line;

    // without the allow-list only user and password are taken
    auto conn = StandinConnection("POSTGRES", "");
    std::filesystem::remove(dir_ / "standin.log");
    conn->SetLoginConnectionString("UID=bob;PWD={p;w};DATABASE=other");
    ASSERT_TRUE(conn->Connect());
    line = ConnectLine();
    EXPECT_NE(line.find("UID=bob"), std::string::npos) << line;
    // DATABASE goes the way FOO went above: it is left out and the connect still succeeds.
    EXPECT_EQ(line.find("DATABASE"), std::string::npos) << line;
}

// POSTGRES runs as the counterpart: the same settings must keep the attribute there, which shows
// that the removal depends on the kind and not on the ReadOnly setting alone.
TEST_F(ODBCConnStringTest, OracleReadOnlyDropsTheReadOnlyAttributeAndSetsAccessMode) {
    for (const char *dbms : {"ORACLE", "POSTGRES"}) {
        SCOPED_TRACE(dbms);
        std::string alias = Unique("ENV");
        // The attribute stands on both sides of X=2 and in two spellings, so taking it out must
        // not take X=2 along.
        WriteSettings(std::string("[") + dbms + "/" + alias + "]\nReadOnly=1\nConnectionMode=2\n" +
                      "ConnectionString=" + StandinConnStr("") + "READONLY=1;X=2;readonly=1\n");
        tTestODBCConnection conn(dbms, alias.c_str(), "sa", "pw");
        conn.SetUp();
        ASSERT_TRUE(conn.Connect());
        std::string line = ConnectLine();
        bool oracle = std::string(dbms) == "ORACLE";
        // One comparison serves both kinds: the attribute has to be found exactly when the kind is
        // not ORACLE.
        EXPECT_EQ(line.find("READONLY=1") != std::string::npos, !oracle) << line;
        EXPECT_NE(line.find("X=2"), std::string::npos) << line;
        // the DBMS is told as well, whatever the kind
        EXPECT_NE(StandinLog().find("CONNATTR 101 1\n"), std::string::npos) << StandinLog();
        conn.Disconnect();
        // ConnectLine() returns the first connect in the log, so the ORACLE line must be gone
        // before POSTGRES connects.
        std::filesystem::remove(dir_ / "standin.log");
    }
}

TEST_F(ODBCConnStringTest, CredentialsTextCarriesThePasswordOnlyWhenAllowed) {
    // The word "extra" after the address must not reach the SERVER line. The comparison of the
    // whole text also shows that no PWD line is written by default.
    auto conn = StandinConnection("MSSQL", "info SERVER_NAME 127.0.0.1 extra\n", "", "sa", "pw");
    ASSERT_TRUE(conn->Connect());
    tString info;
    conn->GetConnStrInfo(info);
    EXPECT_STREQ(info.c_str(), "DATABASE=standin\nSERVER=127.0.0.1\nUID=sa\n");

    // The expected name is asked for at run time because it differs from machine to machine. A
    // server that calls itself "LocalHost", in whatever case, is to be shown under this name.
    char host[261] = {0};
    ASSERT_TRUE(GetHostComputerName(host, sizeof host));
    auto local = StandinConnection("MSSQL", "info SERVER_NAME LocalHost\n", "", "sa", "pw");
    ASSERT_TRUE(local->Connect());
    EXPECT_STREQ(local->GetServerName(), host);

    auto open = StandinConnection("MSSQL", "", "CredentialsWithPassword=1\n", "sa", "pw");
    ASSERT_TRUE(open->Connect());
    open->GetConnStrInfo(info);
    EXPECT_NE(std::string(info.c_str()).find("PWD=pw\n"), std::string::npos) << info.c_str();

    // The masker of command 37 reads the text line by line: a password with a line end leaks no part of it.
    auto lines = StandinConnection("MSSQL", "", "CredentialsWithPassword=1\n", "sa", "p1\nTAIL2\rEND3");
    ASSERT_TRUE(lines->Connect());
    lines->GetConnStrInfo(info);
    MaskConnectionSecrets(info);
    const std::string masked = info.c_str();
    // Five stars stand for a password of 13 characters, so the mask does not follow the length.
    EXPECT_NE(masked.find("PWD=*****\n"), std::string::npos) << masked;
    EXPECT_EQ(masked.find("TAIL2"), std::string::npos) << masked;
    EXPECT_EQ(masked.find("END3"), std::string::npos) << masked;
}

// What the driver is sent is read back as the values it was built from, blanks at either end included.
TEST(ConnString, ValuesReadBackAsWritten) {
    // The values cover blanks, tabs and carriage returns at either end, the separator, braces in
    // several places, text that looks like an attribute, and the empty string.
    for (const char *value : {"plain", " lead", "trail ", "\tlead", "trail\t", "\rx", "x\r", "a;b", "{a",
                              "a}b", "PWD=x", "}}", ""}) {
        SCOPED_TRACE(value);
        tConnString conn;
        conn.Set("DRIVER", "d");
        conn.Set("PWD", value);
        // UID is set after PWD on purpose: a value that ran past its end would swallow this pair
        // or change it.
        conn.Set("UID", "u");
        const tConnString back(conn.ToString());
        // Three pairs went in, so three must come out. "a;b" written bare would end at "a" and
        // leave "b" as a stray piece, and an empty PWD must still count as a pair.
        ASSERT_EQ(back.Pairs().size(), 3u) << conn.ToString();
        EXPECT_EQ(back.Get("PWD"), value) << conn.ToString();
        EXPECT_EQ(back.Get("UID"), "u");
    }
}

TEST_F(ODBCConnStringTest, TransactionsAndIsolationReachTheDriver) {
    auto conn = StandinConnection("MSSQL", "");
    ASSERT_TRUE(conn->Connect());
    // Both calls report success although there is nothing to end; the log checks further down
    // prove that the driver was not asked.
    EXPECT_TRUE(conn->Commit()); // outside a transaction: no call
    EXPECT_TRUE(conn->Rollback());
    EXPECT_TRUE(conn->StrCmtCtl());
    EXPECT_TRUE(conn->IsInTransaction());
    EXPECT_TRUE(conn->Commit());
    EXPECT_TRUE(conn->Rollback());
    EXPECT_TRUE(conn->IsInTransaction()); // neither ends transaction mode
    EXPECT_TRUE(conn->EndCmtCtl());
    EXPECT_FALSE(conn->IsInTransaction());
    // Levels 1 to 4 arrive as 1, 2, 4 and 8, that is 1 shifted left by level - 1. Levels 0 and 5
    // probe just outside that range.
    for (int level = 0; level <= 5; ++level)
        conn->SetIsolation(level);
    std::string log = StandinLog();
    // Starts at the connect so that calls made before it do not count. The successful Connect
    // above guarantees a hit; substr would throw on npos.
    std::string tail = log.substr(log.find("CONNECT "));
    // Searched as one piece, so order and adjacency count: StrCmtCtl sends the first line, Commit
    // and Rollback the next two, EndCmtCtl the last.
    EXPECT_NE(tail.find("CONNATTR 102 0\nCOMMIT\nROLLBACK\nCONNATTR 102 1\n"), std::string::npos) << tail;
    EXPECT_NE(tail.find("CONNATTR 108 1\nCONNATTR 108 2\nCONNATTR 108 4\nCONNATTR 108 8\n"),
              std::string::npos)
        << tail;
    EXPECT_EQ(tail.find("CONNATTR 108 0"), std::string::npos);
    // The same first and last position means a single occurrence, so the Commit made before
    // StrCmtCtl sent nothing.
    EXPECT_EQ(tail.find("COMMIT\n"), tail.rfind("COMMIT\n")); // one commit only
}

TEST_F(ODBCConnStringTest, DataSourceModesGoThroughOdbcIni) {
    // mode 0 (SQLConnect of the alias) and mode 1 ("DSN=alias;" and the configured string)
    ::setenv("VANDREL_STANDIN_LOG", (dir_ / "standin.log").c_str(), 1);
    ::setenv("VANDREL_STANDIN_SCRIPT", (dir_ / "none.script").c_str(), 1);
    // This name is the DSN and the connection's alias at once, which is why it also appears in the
    // section names of the settings.
    std::string dsn = Unique("DSN");
    WriteDSN(dsn, std::string("Driver=") + VANDREL_STANDIN_ODBC_PATH + "\n");
    // The kind in the section name picks the mode, so ODBC runs in mode 0 and MSSQL in mode 1
    // against the same data source.
    WriteSettings("[ODBC/" + dsn + "]\nConnectionMode=0\n[MSSQL/" + dsn + "]\nConnectionMode=1\n" +
                  "ConnectionString=APP=vandrel\n");
    for (const char *dbms : {"ODBC", "MSSQL"}) {
        SCOPED_TRACE(dbms);
        std::filesystem::remove(dir_ / "standin.log");
        tTestODBCConnection conn(dbms, dsn.c_str(), "sa", "pw");
        conn.SetUp();
        ASSERT_TRUE(conn.Connect()) << conn.GetLastErrorText();
        std::string line = ConnectLine();
        EXPECT_NE(line.find("DSN=" + dsn), std::string::npos) << line;
        EXPECT_NE(line.find("UID=sa"), std::string::npos) << line;
        // The configured string belongs to mode 1 only, so APP must show up for MSSQL and be
        // absent for ODBC.
        EXPECT_EQ(line.find("APP=vandrel") != std::string::npos, std::string(dbms) == "MSSQL") << line;
        EXPECT_STREQ(conn.GetDataSourceDriver(), "test");
        tString report;
        EXPECT_TRUE(conn.ODBCCheckUp(report));
        EXPECT_NE(std::string(report.c_str())
                      .find(std::string("ODBC Connection Mode ......: ") +
                            (std::string(dbms) == "MSSQL" ? "Connection String with DSN\n" : "DSN\n")),
                  std::string::npos)
            << report.c_str();
        EXPECT_TRUE(conn.Disconnect());
        EXPECT_FALSE(conn.IsConnected());
        EXPECT_NE(StandinLog().find("DISCONNECT\n"), std::string::npos);
        // the same object connects again on its handles
        ASSERT_TRUE(conn.Connect());
    }
    ::unsetenv("VANDREL_STANDIN_LOG");
    ::unsetenv("VANDREL_STANDIN_SCRIPT");
}

TEST_F(ODBCConnStringTest, ListsTheInstalledDriversTwoLinesEach) {
    // Never connected, so the listing has nothing to ask and must leave the text empty.
    tTestODBCConnection none("ODBC", "NONE");
    tString out;
    ::testing::internal::CaptureStdout();
    none.GetDrivers(out); // no environment handle yet
    ::testing::internal::GetCapturedStdout();
    EXPECT_STREQ(out.c_str(), "");

    // the drivers installed on this machine (the driver manager reads its own odbcinst.ini)
    auto conn = StandinConnection("ODBC", "");
    ASSERT_TRUE(conn->Connect());
    conn->GetDrivers(out);
    std::vector<std::string> lines;
    std::stringstream in(out.c_str());
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // A fatal check, because an empty list would pass the even count and skip the loop below.
    ASSERT_GE(lines.size(), 2u) << out.c_str();
    EXPECT_EQ(lines.size() % 2, 0u);
    // Each driver takes a name line and an attribute line, so the odd indexes hold the attributes.
    for (size_t i = 1; i < lines.size(); i += 2) {
        EXPECT_NE(lines[i].find('='), std::string::npos) << lines[i];
        EXPECT_EQ(lines[i].find('\0'), std::string::npos);
    }
    // Needs the SQLite3 driver installed. Its attributes share one line with a tab between them.
    EXPECT_NE(std::string(out.c_str()).find("SQLite3\nDescription=SQLite3 ODBC Driver\tDriver="),
              std::string::npos)
        << out.c_str();
}

TEST_F(ODBCConnStringTest, DisconnectClosesTheStatementsStillOpen) {
    auto conn = StandinConnection("MSSQL", "contains SELECT\n  columns A:C:5\n  row 'x'\n  row 'y'\n");
    ASSERT_TRUE(conn->Connect());
    tODBCStatement open(conn.get());
    ASSERT_TRUE(open.ExecDirect("SELECT A FROM T", "Test::Open", true, false));
    // Only the first of two rows is read, so this statement still has a row pending when the
    // connection closes.
    ASSERT_TRUE(open.Fetch());
    tODBCStatement prepared(conn.get());
    ASSERT_TRUE(prepared.Prepare("SELECT A FROM T WHERE A = ?", "Test::Prepare"));
    // A statement that was prepared but never run counts as open too.
    EXPECT_EQ(conn->GetOpenStatements(), 2);
    EXPECT_TRUE(conn->Disconnect());
    EXPECT_EQ(conn->GetOpenStatements(), 0);
    // Disconnect has to reach into the statement objects: one that kept its old handle would go on
    // using it after the connection had given it up.
    EXPECT_EQ(open.GetHandle(), nullptr);
    EXPECT_FALSE(prepared.IsPrepared());
    // the statements stay usable objects after the connection comes back
    ASSERT_TRUE(conn->Connect());
    ASSERT_TRUE(open.ExecDirect("SELECT A FROM T", "Test::Open", true, false));
    EXPECT_TRUE(open.Fetch());
}

} // namespace
} // namespace vandrel::test
