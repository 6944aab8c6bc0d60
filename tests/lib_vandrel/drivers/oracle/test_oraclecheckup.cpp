#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib_vandrel/drivers/oracle/oracleconnection.h"
#include "tests/lib_vandrel/drivers/oracle/ocistandin.h"
#include "tests/support/standinstrict.h"

namespace vandrel {
namespace {

using test::tStandinScript;

// Googletest takes ownership of the environment and hands the same pointer back, so it must not be
// deleted here. Registration happens during static initialisation, before the tests run. The ENV
// section supplies the DATA1 table space and the 600 seconds that the report test expects; SHORT
// holds the 24-character identifier limit that the temporary-name test depends on.
test::tOCIStandinEnvironment *g_standin = static_cast<test::tOCIStandinEnvironment *>(
    ::testing::AddGlobalTestEnvironment(new test::tOCIStandinEnvironment(
        "[ORACLE/ENV]\nCompression=6\nTableSpace=DATA1\nCheckTempInterval=600\n[ORACLE/"
        "SHORT]\nMaxIdentifierLength=24\n")));

tStandinScript Version(const std::string &release) {
    return tStandinScript()
        .Contains("select * from v$version")
        .Columns({"BANNER:#1:80"})
        .Row({"'Oracle Database " + release + " Enterprise Edition Release " + release +
              ".0.0.0 - Production'"});
}

// The session id arrives as one comma-separated string. Its parts 12, 345 and 2 come back joined
// by underscores in the native names that the temporary-name test expects.
tStandinScript Session() {
    return tStandinScript().Contains("from gv$session").Columns({"CODE:#1:64"}).Row({"'12,345,2'"});
}

// What the rest of the check-up reads of a server that a case does not script: nothing set, no privilege or
// role, the metadata tables there. A case's own rules come first and win.
tStandinScript CheckUpDefaults() {
    // A rule with columns but no row answers with an empty result, which is how "nothing set" is
    // expressed. The QOR_FIELD row is the exception, since an empty answer there would mean a
    // missing table.
    return tStandinScript()
        .Contains("OPTIMIZER_ADAPTIVE_FEATURES")
        .Columns({"V:#1:10"})
        .Contains("from DATABASE_PROPERTIES")
        .Columns({"N:#1:40", "V:#1:40"})
        .Contains("from V$NLS_PARAMETERS")
        .Columns({"N:#1:40", "V:#1:40"})
        .Contains("from NLS_SESSION_PARAMETERS")
        .Columns({"N:#1:40", "V:#1:40"})
        .Contains("where name in ('open_cursors'")
        .Columns({"N:#1:40", "V:#1:40"})
        .Contains("FROM SESSION_PRIVS")
        .Columns({"P:#1:40"})
        .Contains("FROM SESSION_ROLES")
        .Columns({"R:#1:40"})
        .Contains("SYS.DBA_TAB_PRIVS")
        .Columns({"N:#1:80"})
        .Contains("FROM USER_TABLES  WHERE TABLE_NAME = :1")
        .Columns({"T:#1:128"})
        .Row({"'QOR_FIELD'"})
        .Contains("DELETE FROM QOR_IDXSTATS WHERE IDX_ENV =");
}

// The Oracle section: the report up to the first closing line.
std::string Section(const tString &report) {
    std::string text(report.c_str());
    // The dashes must be followed by an empty line to count as the end. If they are not found, the
    // whole report is returned, so a failed expectation still prints everything there is.
    size_t end = text.find("-----------------------------------------------------------\n\n");
    return end == std::string::npos ? text : text.substr(0, end);
}

TEST(OracleCheckUpTest, TheReportOfAnOracleServer) {
    tStandinScript script = Version("19");
    // The case's rules go in before the defaults, which match the same query texts with empty
    // results and would otherwise hide these rows. The failing open_cursors query must not abort
    // the check-up: the report shows "NOT AVAILABLE" for the parameters and carries on to the lock
    // timeout.
    script.Append(Session())
        .Contains("OPTIMIZER_ADAPTIVE_FEATURES")
        .Columns({"V:#1:10"})
        .Row({"'TRUE'"})
        .Contains("from DATABASE_PROPERTIES")
        .Columns({"N:#1:40", "V:#1:40"})
        .Row({"'DEFAULT_TEMP_TABLESPACE'", "'TEMP'"})
        .Contains("from V$NLS_PARAMETERS")
        .Columns({"N:#1:40", "V:#1:40"})
        .Row({"'NLS_LANGUAGE'", "'AMERICAN'"})
        .Row({"'NLS_CHARACTERSET'", "'we8mswin1252'"})
        .Contains("where name in ('open_cursors'")
        .Line("  ora execute 942 ORA-00942: table or view does not exist")
        .Append(CheckUpDefaults());
    ASSERT_TRUE(g_standin->Rules(script));
    tOracleConnection conn("ORACLE", "ENV", "scott", "tiger");
    conn.SetUp();
    ASSERT_TRUE(conn.Connect());
    EXPECT_FALSE(conn.CheckCodePage()) << "nothing read yet";
    tString report;
    // The check-up is also what reads the character set, so the code page check is false before
    // this call and true after it.
    conn.InitialCheckUp(report);
    const std::string section = Section(report);
    // Each entry is one unbroken block, so the order, spacing and blank lines inside it are fixed
    // by the test. What the report prints between the two blocks is left open.
    for (const char *line :
         {"--------------- Initial Connection Check-Up ---------------\nDatabase......: "
          "ORACLE\nEnvironment...: "
          "ENV\nShareOCIEnv...: NO\nUseSecureFiles: NO\nMemo Type.....: BLOB\nTableSpace....: DATA1\n"
          "IndexSpace....: \nLobSpace......: \nUseHintFirst..: ENABLED\nUseHintIndex..: ENABLED\nTemp Tables "
          "Check Interval ....: 600 second(s).\nCompression ..: \nAdaptive features: YES (WARNING: This "
          "setting "
          "can affect query performance)\n\n\nClientVersion.: 19.3.0.0:0\n\nProduct Version Info --- --- --- "
          "--- --- --- --- --- --- ---\nOracle Database 19 Enterprise Edition Release 19.0.0.0 - Production\n"
          "Database Properties --- --- --- --- --- --- --- --- --- ---\n                 "
          "DEFAULT_TEMP_TABLESPACE "
          "TEMP\nSession NLS Properties  --- --- --- --- --- --- --- --- ---\n                            "
          "NLS_LANGUAGE AMERICAN\n",
          "Oracle Parameters *** NOT AVAILABLE ***\nLock timeout ...: 0\nDebugOCIMemory .: "
          "DISABLED\nConnection "
          "Mode : TNS\n"})
        EXPECT_NE(section.find(line), std::string::npos) << section;
    EXPECT_TRUE(conn.CheckCodePage());
    // The server answered in lower case, "we8mswin1252"; the stored name is upper case.
    EXPECT_STREQ(conn.GetDatabaseCharSet(), "WE8MSWIN1252");
}

TEST(OracleCheckUpTest, VersionGate) {
    // Both sides of the Oracle limit are covered: release 8 is refused and 9 passes. Tibero
    // describes itself in name and value rows instead of a banner, and major version 4 falls under
    // its limit of 5. A version query that fails gives a warning and does not refuse the server.
    struct Case {
        const char *dbms;
        tStandinScript version;
        bool refused;
        const char *line;
    } cases[] = {
        {"ORACLE", Version("8"), true, "**** ORACLE DATABASE VERSION ( UNDER 9.x ) NOT SUPPORTED ****\n\n"},
        {"ORACLE", Version("9"), false, "Lock timeout"},
        {"TIBERO",
         tStandinScript()
             .Contains("select * from v$version")
             .Columns({"NAME:#1:40", "VALUE:#1:40"})
             .Row({"'PRODUCT_NAME'", "'Tibero'"})
             .Row({"'PRODUCT_MAJOR'", "'4'"}),
         true, "**** TIBERO DATABASE VERSION ( UNDER 5.x ) NOT SUPPORTED ****\n\n"},
        {"ORACLE",
         tStandinScript().Contains("select * from v$version").Line("  ora execute 942 ORA-00942: no access"),
         false, "**** WARNING: THE DATABASE VERSION COULD NOT BE READ ****\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        tStandinScript script = c.version;
        script.Append(Session()).Append(CheckUpDefaults());
        ASSERT_TRUE(g_standin->Rules(script));
        tOracleConnection conn(c.dbms, "ENV", "scott", "tiger");
        conn.SetUp();
        ASSERT_TRUE(conn.Connect());
        tString report;
        const bool ok = conn.InitialCheckUp(report);
        const std::string section = Section(report);
        EXPECT_NE(section.find(c.line), std::string::npos) << section;
        if (c.refused) {
            EXPECT_FALSE(ok);
            // A refusal must end the report early. The search covers the full text, not just the
            // section, so the later lines cannot turn up after the closing line either.
            EXPECT_EQ(std::string(report.c_str()).find("Lock timeout"), std::string::npos);
        } else {
            EXPECT_NE(section.find("Connection Mode : TNS"), std::string::npos);
        }
    }
}

TEST(OracleCheckUpTest, GrantsFromPrivilegesRolesAndObjects) {
    // The order matters, because a case grants the first objectCount entries. The first 24 end at
    // SYS.ALL_VIEWS, and the 25th, which tips the result, is SYS.DATABASE_PROPERTIES.
    const std::vector<std::string> objects = {"SYS.COL$",
                                              "SYS.OBJ$",
                                              "SYS.IND$",
                                              "SYS.ICOL$",
                                              "SYS.USER_ARGUMENTS",
                                              "SYS.USER_INDEXES",
                                              "SYS.USER_IND_COLUMNS",
                                              "SYS.USER_OBJECTS",
                                              "SYS.USER_PROCEDURES",
                                              "SYS.USER_SEQUENCES",
                                              "SYS.USER_TABLES",
                                              "SYS.USER_TAB_COLUMNS",
                                              "SYS.USER_TRIGGERS",
                                              "SYS.USER_VIEWS",
                                              "SYS.ALL_ARGUMENTS",
                                              "SYS.ALL_INDEXES",
                                              "SYS.ALL_IND_COLUMNS",
                                              "SYS.ALL_OBJECTS",
                                              "SYS.ALL_PROCEDURES",
                                              "SYS.ALL_SEQUENCES",
                                              "SYS.ALL_TABLES",
                                              "SYS.ALL_TAB_COLUMNS",
                                              "SYS.ALL_TRIGGERS",
                                              "SYS.ALL_VIEWS",
                                              "SYS.DATABASE_PROPERTIES",
                                              "SYS.GV_$SESSION",
                                              "SYS.V_$PARAMETER"};
    // CREATE VIEW is required even with the DBA role. Beyond it, read access can come from the DBA
    // role, from the three SELECT ANY privileges, or from at least 25 of the listed objects. ALTER
    // SYSTEM makes no difference: the CONNECT case has it and is still refused.
    struct Case {
        const char *title;
        std::vector<std::string> privileges;
        std::vector<std::string> roles;
        size_t objectCount;
        bool granted;
    } cases[] = {
        {"no ALTER SYSTEM needed, SELECT ANY",
         {"UNLIMITED TABLESPACE", "CREATE VIEW", "SELECT ANY TABLE", "SELECT ANY SEQUENCE",
          "SELECT ANY DICTIONARY"},
         {"CONNECT", "RESOURCE"},
         0,
         true},
        {"without CREATE VIEW", {"UNLIMITED TABLESPACE", "ALTER SYSTEM"}, {"DBA"}, 0, false},
        {"DBA", {"UNLIMITED TABLESPACE", "CREATE VIEW"}, {"DBA"}, 0, true},
        {"CONNECT only", {"UNLIMITED TABLESPACE", "CREATE VIEW", "ALTER SYSTEM"}, {"CONNECT"}, 0, false},
        {"24 objects", {"UNLIMITED TABLESPACE", "CREATE VIEW"}, {"CONNECT", "RESOURCE"}, 24, false},
        {"25 objects", {"UNLIMITED TABLESPACE", "CREATE VIEW"}, {"CONNECT", "RESOURCE"}, 25, true},
        {"27 objects", {"UNLIMITED TABLESPACE", "CREATE VIEW"}, {"CONNECT", "RESOURCE"}, 27, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        tStandinScript script = Version("19");
        // The rule stays open after its columns, and the rows added next belong to it. Starting
        // another rule before the loop has finished would attach the remaining privileges to the
        // wrong query.
        script.Append(Session()).Contains("FROM SESSION_PRIVS").Columns({"P:#1:40"});
        for (const std::string &p : c.privileges)
            script.Row({"'" + p + "'"});
        script.Contains("FROM SESSION_ROLES").Columns({"R:#1:40"});
        for (const std::string &r : c.roles)
            script.Row({"'" + r + "'"});
        // The user's name bound to the first and second markers.
        script
            .On("SELECT NAME FROM ( SELECT R.OWNER || '.' || R.TABLE_NAME NAME FROM SYS.ROLE_TAB_PRIVS R, "
                "SYS.DBA_ROLE_PRIVS P WHERE R.ROLE = P.GRANTED_ROLE AND P.GRANTEE = :1 UNION SELECT T.OWNER || '.' "
                "|| T.TABLE_NAME NAME FROM SYS.DBA_TAB_PRIVS T WHERE T.GRANTEE = :2 ) ORDER BY NAME")
            .ParamIs(1, "'SCOTT'")
            .ParamIs(2, "'SCOTT'")
            .Columns({"N:#1:80"});
        for (size_t i = 0; i < c.objectCount; ++i)
            script.Row({"'" + objects[i] + "'"});
        // An object outside the list must not count. In the "24 objects" case the query returns 25
        // rows, yet the grant is still refused.
        script.Row({"'SCOTT.OTHER'"});
        ASSERT_TRUE(g_standin->Rules(script));
        // The login is given in lower case, while the rule above expects both markers bound as
        // 'SCOTT'.
        tOracleConnection conn("ORACLE", "ENV", "scott", "tiger");
        conn.SetUp();
        ASSERT_TRUE(conn.Connect());
        EXPECT_EQ(conn.CheckGrants(), c.granted);
    }
}

TEST(OracleTempTest, NativeNamesKeepTheSessionsSeparators) {
    ASSERT_TRUE(g_standin->Rules(Version("19").Append(Session())));
    tOracleConnection conn("ORACLE", "SHORT", "scott", "tiger");
    conn.SetUp();
    ASSERT_TRUE(conn.Connect());
    // 24 characters leave a client's name 4 of them: the room of the longest session id ("99999_65535_99")
    // is kept, whatever the id of this session.
    struct Case {
        // A native name is T, the name in upper case without a leading #, then the session id:
        // "tmp1" becomes TTMP1_12_345_2. "tmp12" is refused for its fifth character, although its
        // result would have just 15. The other two refusals are short enough and fail on the quote
        // and the at sign.
        const char *name;
        bool index;
        const char *native; // null: refused
    } cases[] = {
        {"tmp1", false, "TTMP1_12_345_2"}, {"#idx", true, "TIDX_12_345_2"}, {"abc", true, "TABC_12_345_2"},
        {"tmp12", false, nullptr},         {"t'1", false, nullptr},         {"t@db", false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The name is rewritten in place, so each case works on its own copy.
        tString name(c.name);
        const bool ok = c.index ? conn.ToNativeTempName(name) : conn.MakeNativeTempName(name);
        EXPECT_EQ(ok, c.native != nullptr);
        if (c.native) {
            EXPECT_STREQ(name.c_str(), c.native);
        } else {
            // Names that are too long and names with a forbidden character report the same code.
            EXPECT_EQ(conn.GetLastErrorCode(), -19);
        }
    }
}

TEST(OracleTempTest, OrphansAreDroppedAndCountedAFailedDropSkipped) {
    // Before the session-id rule: the orphan query reads gv$session too.
    tStandinScript script;
    // Three orphans are offered. TA_9_9_1 goes through completely, the name containing a quote
    // must cause no statement, and the drop of TB_8_8_1 fails. The sequence query returns a row,
    // so a sequence is taken to exist and its drop is expected.
    script.Contains("FROM user_tables a WHERE a.TEMPORARY = 'Y'")
        .Columns({"T:#1:128"})
        .Row({"'TA_9_9_1'"})
        .Row({"'T''X_1_1_1'"})
        .Row({"'TB_8_8_1'"})
        .Contains("DROP TABLE TB_8_8_1")
        .Line("  ora execute 14452 ORA-14452: attempt to drop a temporary table already in use")
        .Contains("FROM USER_SEQUENCES")
        .Columns({"S:#1:128"})
        .Row({"'X'"})
        .Contains("TRUNCATE TABLE T")
        .Contains("DROP TABLE TA_9_9_1")
        .Contains("DROP SEQUENCE T")
        .Append(Version("19"))
        .Append(Session());
    ASSERT_TRUE(g_standin->Rules(script));
    tOracleConnection conn("ORACLE", "ENV", "scott", "tiger");
    conn.SetUp();
    ASSERT_TRUE(conn.Connect());
    // The mark is taken after connecting, so the statements of the connection itself stay out of
    // the comparison.
    size_t mark = g_standin->Log().Mark();
    // The count covers tables really dropped: TA_9_9_1 alone, giving 1.
    EXPECT_EQ(conn.CleanOrphanTables(), 1);
    std::vector<std::string> sqls;
    for (const auto &st : g_standin->Log().Statements(mark))
        if (st.Sql.find("USER_SEQUENCES") == std::string::npos)
            sqls.push_back(st.Sql);
    // The checks below read the first element and step past it, which needs at least one
    // statement.
    ASSERT_FALSE(sqls.empty());
    // The pattern must put the session's parts in the order used by native names. For session
    // 12,345,2 it becomes ^T.*_12_345_2$, which matches TTMP1_12_345_2.
    EXPECT_NE(
        sqls[0].find("REGEXP_LIKE(a.table_name, '^T.*_' || g.sid || '_' || g.serial# || '_' || g.inst_id || "
                     "'$')"),
        std::string::npos)
        << sqls[0];
    // The exact list also proves that the quoted name was skipped and that the failed drop of
    // TB_8_8_1 stopped neither the clean-up nor the drop of its sequence.
    EXPECT_EQ(std::vector<std::string>(sqls.begin() + 1, sqls.end()),
              (std::vector<std::string>{"TRUNCATE TABLE TA_9_9_1", "DROP TABLE TA_9_9_1",
                                        "DROP SEQUENCE TA_9_9_1_SEQ", "TRUNCATE TABLE TB_8_8_1",
                                        "DROP TABLE TB_8_8_1", "DROP SEQUENCE TB_8_8_1_SEQ"}));
}

} // namespace
} // namespace vandrel
