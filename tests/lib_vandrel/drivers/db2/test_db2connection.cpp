// The DB2 connection over the stand-in ODBC driver: the statements of Connect by its settings, the session
// id, the owner, the connection description, ping, error classes, the destructor's clean-up, the check-up
// and the grant and code-page checks; and the factory making DB2 connections.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "lib_vandrel/dbconn/driverregistry.h"
#include "lib_vandrel/drivers/db2/db2driver.h"
#include "tests/lib_vandrel/drivers/db2/db2testenv.h"
#include "tests/support/standinstrict.h"

namespace vandrel::test {
namespace {

using S = tStandinScript;
using Lines = std::vector<std::string>;

// The fixture adds nothing to Db2Test. Tests that look at Connect itself start from
// tDb2TestEnv::Make, which hands out a connection not yet opened; the others take an open one from
// tDb2TestEnv::Connect and call Mark() where the statements of connecting must not be counted.
class Db2Connection : public Db2Test {};

// Compares whole lines and ignores their position, so it shows that a line was logged but not
// when.
bool Has(const Lines &lines, const std::string &text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// DB2ISO2 differs from DB2T in two ways: a lock timeout is sent before the application id is read,
// and the isolation attribute is 2 instead of 1. The attribute is set by a driver call and not by
// a statement, so it is looked up in the log and not in Sent().
TEST_F(Db2Connection, ConnectSendsTheStatementsOfItsSettings) {
    const struct {
        const char *alias;
        bool failApplId;
        bool ok;
        Lines statements;
        const char *isolation;
    } cases[] = {
        {"DB2T", false, true, {"select application_id() AS APPLID from sysibm.sysdummy1"}, "CONNATTR 108 1"},
        {"DB2ISO2",
         false,
         true,
         {"SET CURRENT LOCK TIMEOUT 30", "select application_id() AS APPLID from sysibm.sysdummy1"},
         "CONNATTR 108 2"},
        {"DB2T", true, false, {"select application_id() AS APPLID from sysibm.sysdummy1"}, "CONNATTR 108 1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.alias) + (c.failApplId ? " failing application id" : ""));
        tStandinScript rules;
        // The application id is required: when its query fails, the whole Connect fails.
        if (c.failApplId)
            rules.Contains("application_id()").Diag("42884", -440, "No routine APPLICATION_ID");
        Rules(rules);
        auto conn = tDb2TestEnv::Make(c.alias);
        EXPECT_EQ(conn->Connect(), c.ok);
        // There is no Mark() after Connect here, as its own statements are what is compared.
        EXPECT_EQ(Sent(), c.statements);
        EXPECT_TRUE(Has(LogLines(), c.isolation)) << env_->Log().Text(mark_);
        if (c.ok) {
            tString id;
            conn->GetDBSessionId(id);
            EXPECT_FALSE(id.IsEmpty());
            EXPECT_STREQ(conn->GetOwner(), "APP.");
            EXPECT_STREQ(conn->GetSchema(), "APP");
        } else {
            // The driver connection is already open when the id query fails, so Connect has to
            // close it again before returning false.
            EXPECT_FALSE(conn->IsConnected());
            EXPECT_TRUE(Has(LogLines(), "DISCONNECT"));
            EXPECT_NE(env_->ErrorLog().find("[ERROR] DB2 - DB2T - Unable to get APPLICATION_ID() value."),
                      std::string::npos);
        }
    }
}

TEST_F(Db2Connection, AUserNameThatIsNoPlainNameFailsConnectBeforeAnything) {
    for (const char *user : {"a'b", "a\"b", "a;b", "a--b", "a b", "x.y"}) {
        SCOPED_TRACE(user);
        Rules();
        auto conn = tDb2TestEnv::Make("DB2T", user);
        EXPECT_FALSE(conn->Connect());
        EXPECT_EQ(conn->GetLastErrorCode(), -35);
        // The log holds driver calls as well as statements, so an empty log means the name was
        // refused before the driver was touched.
        EXPECT_TRUE(LogLines().empty()) << env_->Log().Text(mark_);
    }
}

TEST_F(Db2Connection, AnEmptyUserTakesTheCurrentSchema) {
    auto conn = tDb2TestEnv::Make("DB2T", "");
    // Without a user there is no owner until Connect has asked for the schema.
    EXPECT_STREQ(conn->GetOwner(), "");
    Rules();
    ASSERT_TRUE(conn->Connect());
    // The schema is read before the application id. It becomes the owner with a dot added: STANDIN
    // gives "STANDIN.".
    EXPECT_EQ(Sent(), (Lines{"SELECT CURRENT SCHEMA FROM SYSIBM.SYSDUMMY1",
                             "select application_id() AS APPLID from sysibm.sysdummy1"}));
    EXPECT_STREQ(conn->GetOwner(), "STANDIN.");
    // An empty owner stays empty and gets no lone dot, which would spoil the table names it is put
    // before. Any other is put in upper case and ends in a dot: "app" gives "APP.". The owner of
    // temporary tables stays SESSION whatever is set here.
    conn->SetOwner("");
    EXPECT_STREQ(conn->GetOwner(), "");
    conn->SetOwner("app");
    EXPECT_STREQ(conn->GetOwner(), "APP.");
    EXPECT_STREQ(conn->GetTempOwner(), "SESSION.");
}

TEST_F(Db2Connection, DescriptionPingAndErrorClasses) {
    Rules();
    auto conn = tDb2TestEnv::Connect();
    ASSERT_TRUE(conn);
    Mark();
    tString info;
    conn->GetConnStrInfo(info);
    EXPECT_NE(std::string(info.c_str()).find("PORT=0\n"), std::string::npos) << info.c_str();
    EXPECT_EQ(std::string(info.c_str()).find("secret"), std::string::npos);
    tString addr;
    conn->GetDBAddr(addr);
    EXPECT_STREQ(addr.c_str(), "db2host");
    // The connection description and the address each ask for the host name, so the same statement
    // is expected twice; the first answer is not kept.
    EXPECT_EQ(Sent(),
              Lines(2, "select HOST_NAME from table(SYSPROC.ENV_GET_SYSTEM_RESOURCES()) FOR READ ONLY"));

    Mark();
    // The argument is the number of probes: 0 sends nothing and returns 0, 3 sends the statement
    // three times.
    EXPECT_EQ(conn->Ping(0), 0u);
    EXPECT_TRUE(Sent().empty());
    conn->Ping(3);
    EXPECT_EQ(Sent(), Lines(3, "SELECT 1 FROM SYSIBM.SYSDUMMY1"));

    EXPECT_TRUE(conn->IsDuplicateKey(-803, "23505"));
    // The sign of the native code counts: only -803 is a duplicate key, not 803.
    EXPECT_FALSE(conn->IsDuplicateKey(803, "23505"));
    EXPECT_FALSE(conn->IsDuplicateKey(-911, "40001"));
    EXPECT_STREQ(conn->GetSessionIdColumn(), "DB2ID");
    tString type;
    conn->GetVarCharTypeName(type, 10);
    EXPECT_STREQ(type.c_str(), "VARCHAR");
    // Fixed-length text is created as VARCHAR as well, in line with the catalogue tests, where a
    // CHARACTER column is unsupported.
    conn->GetCharTypeName(type, 10);
    EXPECT_STREQ(type.c_str(), "VARCHAR");
}

TEST_F(Db2Connection, TheDestructorDeletesTheSessionsParametersByItsBoundId) {
    Rules();
    auto conn = tDb2TestEnv::Connect();
    ASSERT_TRUE(conn);
    tString id;
    // The id has to be read now, as the connection is gone once the statement that binds it has
    // been sent.
    conn->GetDBSessionId(id);
    Mark();
    conn.reset();
    EXPECT_EQ(Sent(),
              (Lines{"DELETE FROM QOR_PARAM WHERE PARAM_SESSION = ? ['" + std::string(id.c_str()) + "']"}));
    EXPECT_TRUE(Has(LogLines(), "DISCONNECT"));

    Rules();
    // A read-only connection must not delete anything, so its destructor sends no statement.
    auto readOnly = tDb2TestEnv::Connect("DB2RO");
    ASSERT_TRUE(readOnly);
    Mark();
    readOnly.reset();
    EXPECT_TRUE(Sent().empty());
}

TEST_F(Db2Connection, CheckUpReportsTheSettingsAndReadsTheCodeSet) {
    tStandinScript rules;
    rules.Contains("FROM SYSIBMADM.DBCFG").Columns({"NAME:C:10", "VALUE:C:48"});
    // The name is padded to the ten characters of its column, and the report prints it with that
    // padding. The value appears in the report as it came, while GetCodeSet gives it in upper
    // case.
    rules.Row({"'codeset   '", "'utf-8'"});
    Rules(rules);
    {
        auto conn = tDb2TestEnv::Connect("DB2IDXONLY");
        ASSERT_TRUE(conn);
        // False before the check-up, when no code set has been read yet, and false again
        // afterwards, because UTF-8 is not accepted. The second connection reads code page 1252
        // and passes.
        EXPECT_FALSE(conn->CheckCodePage());
        tString report;
        conn->InitialCheckUp(report);
        const std::string text = report.c_str();
        EXPECT_NE(
            text.find("--------------- Initial Connection Check-Up ---------------\nDatabase......: DB2\n"
                      "Environment...: DB2IDXONLY\nTableSpace....: \nIndexSpace....: IDX1\n"
                      "Compression ..: \ncodeset    ...: utf-8\nDBMS Isolation ...: CS\n"
                      "Lock timeout..: 0\n"),
            std::string::npos)
            << text;
        EXPECT_STREQ(conn->GetCodeSet(), "UTF-8");
        EXPECT_FALSE(conn->CheckCodePage());
    }
    Rules();
    auto conn = tDb2TestEnv::Connect();
    ASSERT_TRUE(conn);
    tString report;
    conn->InitialCheckUp(report);
    EXPECT_NE(std::string(report.c_str()).find("Compression ..: NONE\ncodepage   ...: 1252\n"),
              std::string::npos)
        << report.c_str();
    EXPECT_TRUE(conn->CheckCodePage());
}

// One N among the answers is enough to fail, even with a Y after it. No rows at all passes, as
// nothing was found that is not grantable, but a query that fails is a failure and must not be
// taken for an empty answer.
TEST_F(Db2Connection, CheckGrantsFailsOnAnyPrivilegeThatIsNotGrantable) {
    const struct {
        std::vector<std::string> grantable;
        bool fails;
        bool ok;
    } cases[] = {
        {{"'Y'", "'Y'"}, false, true},
        {{"'Y'", "'N'", "'Y'"}, false, false},
        {{}, false, true},
        {{}, true, false},
    };
    for (const auto &c : cases) {
        tStandinScript rules;
        rules.Contains("FROM SYSIBMADM.PRIVILEGES");
        if (c.fails) {
            rules.Diag("42704", -204, "SYSIBMADM.PRIVILEGES is an undefined name");
        } else {
            rules.Columns({"PRIVILEGE:C:32", "GRANTABLE:C:1"});
            for (const std::string &g : c.grantable)
                rules.Row({"'CREATEIN'", g});
        }
        Rules(rules);
        auto conn = tDb2TestEnv::Connect();
        ASSERT_TRUE(conn);
        Mark();
        EXPECT_EQ(conn->CheckGrants(), c.ok);
        EXPECT_EQ(Sent(),
                  (Lines{"SELECT PRIVILEGE, GRANTABLE FROM SYSIBMADM.PRIVILEGES WHERE AUTHID = SESSION_USER "
                         "AND AUTHIDTYPE = 'U' AND OBJECTTYPE = 'SCHEMA'"}));
    }
}

TEST_F(Db2Connection, CommunicationErrorsEndTheSessionAsALostConnection) {
    // All cases share the SQLSTATE 40003, so the native number alone decides whether the
    // connection counts as lost. The ping itself fails in each of them.
    const struct {
        int native;
        bool lost;
    } cases[] = {{-30081, true}, {-30108, true}, {-911, false}, {-803, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.native);
        tStandinScript rules;
        rules.Contains("SELECT 1 FROM SYSIBM.SYSDUMMY1")
            .Diag("40003", c.native, "SQL" + std::to_string(c.native));
        Rules(rules);
        auto conn = tDb2TestEnv::Connect();
        ASSERT_TRUE(conn);
        EXPECT_FALSE(conn->Ping());
        EXPECT_EQ(conn->HasCriticalError(), c.lost);
    }
}

// The records DB2 sends as errors that are warnings (437: a query's cost estimate, 513 and 598: statements
// that change no row or ran with a changed index) are classed as warnings: with DBWarnings off nothing is
// reported; any other native number is an error line of its own.
TEST_F(Db2Connection, NativeWarningsOfDb2AreReportedAsWarnings) {
    const struct {
        int native;
        const char *state;
        bool error;
    } cases[] = {{437, "01602", false}, {513, "01504", false}, {598, "01550", false}, {-204, "42704", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.native);
        tStandinScript rules;
        rules.Contains("SELECT WARNED FROM T").Diag(c.state, c.native, "SQL" + std::to_string(c.native));
        Rules(rules);
        auto conn = tDb2TestEnv::Connect();
        ASSERT_TRUE(conn);
        // Declared after conn, the statement is destroyed before it at the end of each round.
        std::unique_ptr<tStatement> stmt(conn->CreateStatement());
        stmt->ExecDirect("SELECT WARNED FROM T", "test", true, false);
        const std::string text = conn->GetLastErrorText();
        if (c.error)
            EXPECT_NE(text.find("Error : -204 (42704)"), std::string::npos) << text;
        else
            EXPECT_EQ(text, "");
        // Even the real error, -204, concerns only its statement and leaves the session usable.
        EXPECT_FALSE(conn->HasCriticalError());
    }
}

TEST_F(Db2Connection, TheFactoryMakesDb2Connections) {
    // The driver is registered before the factory is asked for one by the name DB2.
    RegisterDB2Driver();
    auto conn = CreateDBConnection("DB2", "DB2T", "app", "secret", false, false);
    ASSERT_TRUE(conn);
    // The factory returns a general connection, so the cast checks that the object behind it is
    // the DB2 class. The last argument of the second call is what makes a connection read-only.
    EXPECT_NE(dynamic_cast<tDB2Connection *>(conn.get()), nullptr);
    EXPECT_EQ(conn->GetDBMSType(), DBMS_DB2);
    auto readOnly = CreateDBConnection("DB2", "DB2T", "app", "secret", false, true);
    ASSERT_TRUE(readOnly);
    EXPECT_TRUE(readOnly->IsReadOnly());
}

} // namespace
} // namespace vandrel::test
