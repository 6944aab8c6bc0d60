/*
 * Checks the way from a client's environment text to a driver object. Parse splits the text into
 * DBMS, alias and options, CheckEnvironmentText judges its form, and CreateDBConnection picks the
 * driver class by the DBMS name or returns null. The tests stop at the made object and never ask
 * it to connect. The Oracle test also sets the error log path and TNS_ADMIN for the whole process,
 * and reads the reason for a refusal from the log.
 */
#include "lib_vandrel/dbserver/connfactory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>

#include "lib_common/errorlog.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/drivers/db2/db2connection.h"
#include "lib_vandrel/drivers/informix/informixconnection.h"
#include "lib_vandrel/drivers/mssql/mssqlconnection.h"
#include "lib_vandrel/drivers/mysql/mysqlconnection.h"
#include "lib_vandrel/drivers/openedge/oeconnection.h"
#include "lib_vandrel/drivers/postgres/pgconnection.h"
#include "lib_vandrel/odbc/genericodbc.h"

namespace vandrel {
namespace {

// Empty parts between slashes are skipped, so "//POSTGRES//demo/" still gives POSTGRES and DEMO,
// while "/POSTGRES/" has a single part and is invalid. DBMS and alias are put in upper case;
// everything after them is kept as sent.
TEST(EnvironmentText, Parse) {
    struct Case {
        const char *text;
        bool valid;
        const char *dbms, *alias, *options;
        bool readOnly;
    };
    // READONLY=1 counts only as a whole option, in any case, with blanks around "=", and between
    // "/" or ";". NOTREADONLY=1 and READONLY=10 contain the same letters and must not make the
    // connection read-only.
    const Case cases[] = {
        {"MSSQL", false, "", "", "", false},
        {"/POSTGRES/", false, "", "", "", false},
        {"", false, "", "", "", false},
        {"mssql7/dsn", true, "MSSQL", "DSN", "", false},
        {"POSTGRES/demo", true, "POSTGRES", "DEMO", "", false},
        {"//POSTGRES//demo/", true, "POSTGRES", "DEMO", "", false},
        {"MSSQL/DSN/X/Y", true, "MSSQL", "DSN", "X/Y", false},
        {"MSSQL/DSN/READONLY=1", true, "MSSQL", "DSN", "READONLY=1", true},
        {"MSSQL/DSN/X/readonly = 1;Z", true, "MSSQL", "DSN", "X/readonly = 1;Z", true},
        {"MSSQL/DSN/NOTREADONLY=1", true, "MSSQL", "DSN", "NOTREADONLY=1", false},
        {"MSSQL/DSN/READONLY=10", true, "MSSQL", "DSN", "READONLY=10", false},
    };
    for (const Case &c : cases) {
        tEnvironmentText env = tEnvironmentText::Parse(c.text);
        EXPECT_EQ(env.Valid, c.valid) << c.text;
        // For an invalid text the other fields are not compared, so the test promises nothing
        // about them.
        if (!c.valid)
            continue;
        EXPECT_STREQ(env.DBMS.c_str(), c.dbms) << c.text;
        EXPECT_STREQ(env.Alias.c_str(), c.alias) << c.text;
        EXPECT_STREQ(env.Options.c_str(), c.options) << c.text;
        EXPECT_EQ(env.ReadOnly, c.readOnly) << c.text;
    }
}

TEST(EnvironmentText, FormCheck) {
    struct Case {
        const char *text;
        int expected;
    };
    // The answer is 1 for a known DBMS with an alias, 0 for anything else in plain characters, and
    // -1 for a control or non-ASCII byte in the DBMS or alias. POST\x01GRES is no known DBMS
    // either, yet gives -1, so the bad byte decides first. In the options such a byte is let
    // through.
    for (const Case &c :
         {Case{"POSTGRES/DEMO", 1}, Case{" postgres /demo/opt\x01", 1}, Case{"MSSQL7/X", 1},
          Case{"CTREESQL/X", 1}, Case{"POSTGRES", 0}, Case{"MSADO/X", 0}, Case{"PG/X", 0}, Case{"", 0},
          Case{"POST\x01GRES/X", -1}, Case{"POSTGRES/DE\x7FMO", -1}, Case{"POSTGRES/\xC3\xA9", -1}}) {
        EXPECT_EQ(CheckEnvironmentText(c.text), c.expected) << c.text;
    }
}

TEST(ConnectionFactory, MakesTheDriversThisBuildHas) {
    // The last argument is the read-only flag. The one before it says whether the environment has
    // options, which matters for Oracle.
    auto pg = CreateDBConnection("POSTGRES", "DEMO", "u", "p", false, true);
    ASSERT_NE(pg, nullptr);
    EXPECT_NE(dynamic_cast<tPostgresConnection *>(pg.get()), nullptr);
    EXPECT_FALSE(pg->IsConnected());
    EXPECT_TRUE(pg->IsReadOnly());
    EXPECT_STREQ(pg->GetAlias(), "DEMO");
    EXPECT_STREQ(pg->GetUser(), "u");

    auto my = CreateDBConnection("MYSQL", "SHOP", "u", "p", false, false);
    ASSERT_NE(my, nullptr);
    EXPECT_NE(dynamic_cast<tMySQLConnection *>(my.get()), nullptr);
    EXPECT_FALSE(my->GetSettings().PreparedStmt); // off by default for MySQL only

    // MSSQL7 reaches the factory as MSSQL.
    auto ms = CreateDBConnection("MSSQL", "SALES", "u", "p", false, true);
    ASSERT_NE(ms, nullptr);
    EXPECT_NE(dynamic_cast<tMSSQLConnection *>(ms.get()), nullptr);
    EXPECT_TRUE(ms->IsReadOnly());
    EXPECT_STREQ(ms->GetSessionIdColumn(), "SPID");

    auto odbc = CreateDBConnection("ODBC", "DSN", "", "", false, false);
    ASSERT_NE(odbc, nullptr);
    EXPECT_NE(dynamic_cast<tGenericODBCConnection *>(odbc.get()), nullptr);
    EXPECT_FALSE(odbc->IsReadOnly());

    auto db2 = CreateDBConnection("DB2", "SALES", "u", "p", false, false);
    ASSERT_NE(db2, nullptr);
    EXPECT_NE(dynamic_cast<tDB2Connection *>(db2.get()), nullptr);
    // The owner prefix is the user name and a dot. DB2 and OpenEdge put it in upper case, so "u"
    // becomes "U.", while Informix keeps the case it was given.
    EXPECT_STREQ(db2->GetOwner(), "U.");

    auto ifx = CreateDBConnection("INFORMIX", "IFX", "maria", "p", false, false);
    ASSERT_NE(ifx, nullptr);
    EXPECT_NE(dynamic_cast<tInformixConnection *>(ifx.get()), nullptr);
    EXPECT_STREQ(ifx->GetOwner(), "maria.");

    auto oe = CreateDBConnection("OPENEDGE", "PROGRESS", "u", "p", false, true);
    ASSERT_NE(oe, nullptr);
    EXPECT_NE(dynamic_cast<tOpenEdgeConnection *>(oe.get()), nullptr);
    EXPECT_TRUE(oe->IsReadOnly());
    EXPECT_TRUE(oe->GetSettings().PreparedStmt); // the setup's default wins over the driver's own
    EXPECT_STREQ(oe->GetOwner(), "U.");

    // The factory compares names exactly, so lower-case "postgres" finds no driver; Parse has put
    // the name in upper case before. CTREESQL passes the form check and still gets null here.
    for (const char *name : {"CTREESQL", "MSADO", "postgres", "XYZ"})
        EXPECT_EQ(CreateDBConnection(name, "A", "", "", false, false), nullptr) << name;
}

TEST(ConnectionFactory, OracleWithoutItsNamesFileIsRefusedWithTheReason) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // directory.
    auto dir = std::filesystem::temp_directory_path() / ("factory-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    SetErrorLogPath((dir / "vandrel.log").c_str());
    // The file is opened again on each call, so the text includes what was written since the last
    // one. A log that does not exist reads as empty.
    auto log = [&] {
        std::ifstream in(dir / "vandrel.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    ::unsetenv("TNS_ADMIN");
    EXPECT_EQ(CreateDBConnection("ORACLE", "ORA", "", "", false, false), nullptr);
    EXPECT_NE(log().find("[ERROR][ORACLE] Environment variable TNS_ADMIN not found."), std::string::npos);

    ::setenv("TNS_ADMIN", dir.c_str(), 1);
    // TIBERO goes through the same names file check, and its message carries the ORACLE tag too.
    // The directory exists but holds no tnsnames.ora.
    EXPECT_EQ(CreateDBConnection("TIBERO", "ORA", "", "", false, false), nullptr);
    EXPECT_NE(log().find("[ERROR][ORACLE] File tnsnames.ora does not exist on " + dir.string() + "."),
              std::string::npos);

    // With options the names file is not needed: the connection is made without a word about TNS_ADMIN.
    std::filesystem::remove(dir / "vandrel.log");
    ::unsetenv("TNS_ADMIN");
    // The log was removed first because the earlier refusal had written TNS_ADMIN into it, which
    // would make the search below find the old message.
    std::unique_ptr<tDBConnection> made(CreateDBConnection("ORACLE", "ORA", "", "", true, false));
    EXPECT_NE(made, nullptr);
    EXPECT_EQ(log().find("TNS_ADMIN"), std::string::npos);
    made.reset();
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace vandrel
