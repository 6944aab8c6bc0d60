#include "lib_vandrel/dbconn/dbconnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "lib_base/consolelog.h"
#include "lib_common/configcache.h"
#include "lib_common/format.h"
#include "tests/lib_vandrel/dbconn/dbconn_test_util.h"
#include "tests/lib_vandrel/dbconn/standin_connection.h"

namespace vandrel {
namespace {

using test::AssertTextOf;
using test::tRecordingSession;
using test::tStandInConnection;
using test::tStandInStatement;

// A configuration cache over an ini file of the given text, installed for the connections of one test.
class DBConnectionSettings : public ::testing::Test {
protected:
    // Writes the text to a new directory, loads it into a cache and makes that the cache
    // connections read. Call it before constructing a connection: some settings, TrimRightSpace
    // for one, are already read by the constructor.
    void UseIni(const std::string &text) {
        // The clock's tick count in the name gives the test a directory of its own, so an ini file
        // left by an earlier one is not picked up.
        dir_ =
            std::filesystem::temp_directory_path() /
            ("vandrel-dbconn-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        std::filesystem::create_directories(dir_);
        std::string path = (dir_ / "vandrel.ini").string();
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the cache opens it.
        std::ofstream(path) << text;
        cache_ = std::make_unique<tConfigCache>(path.c_str());
        tDBConnection::SetConfigCache(cache_.get());
    }
    // The static pointer is cleared before the cache is destroyed, so tDBConnection is not left
    // pointing at freed memory for the tests that follow.
    void TearDown() override {
        tDBConnection::SetConfigCache(nullptr);
        cache_.reset();
        // Still empty if the test did not call UseIni; then there is no directory to remove.
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
    }

    std::filesystem::path dir_;
    // Owned here, while tDBConnection keeps a raw pointer to it. The connections are locals of the
    // test bodies and are gone before TearDown frees the cache.
    std::unique_ptr<tConfigCache> cache_;
};

// Returns what f writes to stdout. The console log is flushed before the capture ends, or lines it
// still held would be missing from the result. Calls must not be nested: googletest allows one
// stdout capture at a time.
std::string Captured(const std::function<void()> &f) {
    ::testing::internal::CaptureStdout();
    f();
    FlushConsoleLog();
    return ::testing::internal::GetCapturedStdout();
}

// With an empty General section each setting keeps its default, so the table shows which defaults
// depend on the DBMS kind: MySQL turns prepared statements off, DB2 turns binding off, and
// SeekBind follows UseBind. The lower-case mysql shows that the kind is recognised whatever its
// case.
TEST_F(DBConnectionSettings, SetUpDefaultsPerDBMSKind) {
    UseIni("[General]\n");
    struct {
        const char *dbms;
        bool preparedStmt;
        bool useBind;
    } cases[] = {
        {"POSTGRES", true, true}, {"mysql", false, true}, {"DB2", true, false}, {"ODBC", true, true}};
    for (const auto &c : cases) {
        tStandInConnection conn(c.dbms, "ENV");
        conn.SetUp();
        const tConnectionSettings &s = conn.GetSettings();
        EXPECT_EQ(s.PreparedStmt, c.preparedStmt) << c.dbms;
        EXPECT_EQ(s.UseBind, c.useBind) << c.dbms;
        EXPECT_EQ(s.SeekBind, c.useBind) << c.dbms;
        EXPECT_FALSE(s.UnicodeCharFields);
        EXPECT_FALSE(s.TrimRightSpace);
        EXPECT_TRUE(s.AdjustColName);
        EXPECT_TRUE(s.IsamConnection);
        EXPECT_TRUE(s.DDLExclusive);
        EXPECT_FALSE(s.ReadOnly);
        EXPECT_FALSE(s.DataReadOnly);
        EXPECT_FALSE(s.MsgWarnings);
        EXPECT_TRUE(s.UseLargeRecno);
        EXPECT_TRUE(s.Concat);
        EXPECT_FALSE(s.UseLockInDB);
        // Stays 0 as long as UseLockInDB is not asked for; asking for it brings a default of 5, as
        // the next test shows.
        EXPECT_EQ(s.LockTimeout, 0);
        EXPECT_EQ(s.IsolationLevel, 0);
        EXPECT_EQ(s.ConnectionMode, 0);
        EXPECT_EQ(s.ViewType, 0);
        EXPECT_TRUE(s.TableSpace.IsEmpty());
        EXPECT_TRUE(s.ConnectionString.IsEmpty());
    }
}

// Each of the three sections supplies different keys and the connection ends up with all of them:
// TableSpace from General, IsolationLevel from the DBMS section, ReadOnly from the environment's
// own.
TEST_F(DBConnectionSettings, SetUpReadsTheEnvironmentChain) {
    UseIni("[General]\nTableSpace=TS_GEN\nMsgWarnings=1\n"
           "[POSTGRES]\nUseLockInDB=1\nSeekBind=0\nIsolationLevel=3\nTrimRightSpace=1\n"
           "[POSTGRES/"
           "ENV]\nReadOnly=1\nViewType=2\nMaxLockTimer=30\nConnectionString=DSN=pg\nConnectionMode=2\n");
    tStandInConnection conn("POSTGRES", "ENV");
    // MsgWarnings=1 in General is what lets the refusal of UseLockInDB reach the console; without
    // it SetUp refuses silently.
    std::string out = Captured([&] { conn.SetUp(); });
    const tConnectionSettings &s = conn.GetSettings();
    EXPECT_TRUE(s.TrimRightSpace); // read by the constructor
    EXPECT_STREQ(s.TableSpace.c_str(), "TS_GEN");
    EXPECT_TRUE(s.ReadOnly);
    // Not in the ini: ReadOnly=1 turns it on as well.
    EXPECT_TRUE(s.DataReadOnly);
    // SeekBind=0 does not touch UseBind. The two share a default but are separate settings.
    EXPECT_TRUE(s.UseBind);
    EXPECT_FALSE(s.SeekBind);
    EXPECT_EQ(s.ViewType, 2);
    EXPECT_DOUBLE_EQ(s.MaxLockTimer, 30);
    EXPECT_EQ(s.IsolationLevel, 3);
    EXPECT_EQ(s.ConnectionMode, 2);
    // Only the first equals sign of the ini line separates key from value, so DSN=pg survives
    // whole.
    EXPECT_STREQ(s.ConnectionString.c_str(), "DSN=pg");
    // UseLockInDB was asked for but the driver cannot: off again, with the default time-out of the request
    EXPECT_FALSE(s.UseLockInDB);
    EXPECT_EQ(s.LockTimeout, 5);
    // The start of the line and its message are searched separately, because the thread's id that
    // follows the prefix is not fixed.
    EXPECT_NE(out.find("[WARN] [Thread "), std::string::npos) << out;
    EXPECT_NE(
        out.find("[POSTGRES/ENV] (tDBConnection::SetUp) UseLockInDB=1 IGNORED -- Not supported/available on "
                 "this SGDB.\n"),
        std::string::npos)
        << out;

    // another environment of the same DBMS shares only the DBMS and General levels
    tStandInConnection other("POSTGRES", "OTHER");
    // Must be set before SetUp, which decides there whether the request from [POSTGRES] can be
    // kept.
    other.lockInDB = true;
    other.SetUp();
    EXPECT_FALSE(other.GetSettings().ReadOnly);
    EXPECT_TRUE(other.GetSettings().UseLockInDB);
    EXPECT_EQ(other.GetSettings().LockTimeout, 5);
}

// A read-only request made before SetUp outlives the ini's ReadOnly=0 and brings DataReadOnly with
// it.
TEST_F(DBConnectionSettings, ReadOnlyBeforeSetUpAndPoolConnections) {
    UseIni("[MSSQL/ENV]\nReadOnly=0\nConnectionString=DSN=own\n[MSSQL/POOL]\nConnectionString=DSN=pool\n");
    tStandInConnection conn("MSSQL", "ENV");
    conn.SetReadOnly(true);
    conn.SetUp();
    EXPECT_TRUE(conn.GetSettings().ReadOnly);
    EXPECT_TRUE(conn.GetSettings().DataReadOnly);
    EXPECT_STREQ(conn.GetSettings().ConnectionString.c_str(), "DSN=own");

    // Constructed with conn as its parent, pooled takes the connection string from it: DSN=own
    // wins over the DSN=pool of its own section.
    tStandInConnection pooled("MSSQL", "POOL", &conn);
    pooled.SetUp();
    EXPECT_STREQ(pooled.GetSettings().ConnectionString.c_str(), "DSN=own");
}

// UseLockInDB is refused here too, but MsgWarnings is not set, so neither SetUp's warning nor a
// direct LogWarning is written. LogInfo does not depend on that setting.
TEST_F(DBConnectionSettings, MissingWarningsStayQuietInfoAlwaysWrites) {
    UseIni("[POSTGRES]\nUseLockInDB=1\n");
    tStandInConnection conn("POSTGRES", "ENV");
    std::string out = Captured([&] {
        conn.SetUp();
        conn.LogWarning("here", "warned");
        conn.LogInfo("there", "informed");
    });
    EXPECT_EQ(out.find("[WARN]"), std::string::npos) << out;
    EXPECT_NE(out.find("[INFO] [Thread "), std::string::npos) << out;
    EXPECT_NE(out.find("][POSTGRES/ENV] (there) informed\n"), std::string::npos) << out;
}

// The clause is appended to the statement in place, with one space before and one after it, and
// the statement stays as it was when the environment has no PartKey. SetUp is not called on either
// connection, so the key must be available without it.
TEST_F(DBConnectionSettings, PartKeyClause) {
    UseIni("[POSTGRES/PART]\nPartKey=PARTITION BY HASH (R_E_C_N_O_)\n");
    tString sql("CREATE TABLE T (A INT)");
    tStandInConnection plain("POSTGRES", "ENV");
    plain.GetPartKeyClause(sql);
    EXPECT_STREQ(sql.c_str(), "CREATE TABLE T (A INT)");
    tStandInConnection parted("POSTGRES", "PART");
    parted.GetPartKeyClause(sql);
    EXPECT_STREQ(sql.c_str(), "CREATE TABLE T (A INT) PARTITION BY HASH (R_E_C_N_O_) ");
}

// No cache is installed here, so SetUp has to cope with a null one and still apply the default of
// the kind, such as prepared statements off for MySQL.
TEST(DBConnection, WithoutConfigurationEverySettingIsItsDefault) {
    tStandInConnection conn("MYSQL", "ENV");
    conn.SetUp();
    EXPECT_FALSE(conn.GetSettings().PreparedStmt);
    EXPECT_TRUE(conn.GetSettings().AdjustColName);
    EXPECT_EQ(conn.GetDBMSType(), DBMS_MYSQL);
}

// The database's limit holds the last part of an owner-prefixed name, the registry's column the whole name as
// it is stored; a name the server does not register is held to the database only.
TEST(DBConnection, NameRoomMeasuresTheLastPartAgainstTheDatabase) {
    // Fixes the database's own limit at 32, the figure CheckNameRoom falls back on when its caller
    // passes a limit of 0.
    class tLimited : public tStandInConnection {
    public:
        using tStandInConnection::tStandInConnection;
        int32_t IdentifierLimit() override { return 32; }
    };
    tLimited conn("OPENEDGE", "ENV");
    // Longer than the database's 32 on its own, so a name accepted with it proves that the owner
    // is not counted against that limit.
    const std::string owner(40, 'O');
    struct tCase {
        std::string name;
        tRegistryName kind;
        bool registered;
        // 0 uses the connection's limit of 32, 48 replaces it with a wider one, and INT32_MAX
        // rules the database out so that only the registry can refuse.
        int32_t databaseLimit;
        const char *refusal; // null: taken
    };
    // The owner, a dot and 24 letters make 40 + 1 + 24 = 65 characters: the last part fits the
    // database's 32, but the registry's 64 for table names is exceeded by one. The same name is
    // taken when it is not registered. Field names and a virtual index's table have only 32 in the
    // registry, so 33 characters fail there even without a database limit.
    const tCase cases[] = {
        {"PUB." + std::string(32, 'T'), tRegistryName::Table, true, 0, nullptr},
        {"PUB." + std::string(33, 'T'), tRegistryName::Table, true, 0,
         "has 33 characters: the database takes 32"},
        {owner + "." + std::string(24, 'T'), tRegistryName::Table, true, 0,
         "has 65 characters: the server's own tables hold 64"},
        {owner + "." + std::string(24, 'T'), tRegistryName::Table, false, 0, nullptr},
        {std::string(33, 'F'), tRegistryName::Field, false, 0, "the database takes 32"},
        {std::string(33, 'F'), tRegistryName::Field, true, INT32_MAX,
         "has 33 characters: the server's own tables hold 32"},
        {std::string(40, 'I'), tRegistryName::VirtualIndex, false, 48, nullptr},
        {std::string(33, 'T'), tRegistryName::VirtualIndexTable, true, INT32_MAX,
         "the server's own tables hold 32"},
    };
    for (const tCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so the code and text checked below cannot be left over from the
        // one before.
        conn.ClearLastError();
        EXPECT_EQ(conn.CheckNameRoom(c.name.c_str(), c.kind, "x", c.registered, c.databaseLimit),
                  c.refusal == nullptr);
        if (c.refusal) {
            EXPECT_EQ(conn.GetLastErrorCode(), -19);
            EXPECT_NE(std::string(conn.GetLastErrorText()).find(c.refusal), std::string::npos)
                << conn.GetLastErrorText();
        }
    }
}

// SetError composes one report, an error line followed by thread and build details, keeps it as
// the last error text and sends the same text to the session under the name of the reporting
// method.
TEST(DBConnection, ErrorReport) {
    tRecordingSession session;
    tStandInConnection conn("POSTGRES", "ENV");
    conn.SetDBServer(&session);
    conn.SetError(-19, "tDBConnection::UniqueKey", "Unable to create unique index over a VIEW", false);
    EXPECT_EQ(conn.GetLastErrorCode(), -19);
    std::string expected = std::string("QOR Error -19 - Unable to create unique index over a VIEW ( From "
                                       "tDBConnection::UniqueKey )\nThread ID [7]\tZQBuild [") +
                           GetBuildString().c_str() + "]\tZQVersion [" + kProductVersion +
                           "]\tARCH [64]\tOS [LINUX]\tBUILD [RELEASE]\t\n";
    EXPECT_EQ(conn.GetLastErrorText(), expected);
    ASSERT_EQ(session.entries.size(), 1u);
    EXPECT_EQ(session.entries[0].source, "tDBConnection::UniqueKey");
    EXPECT_EQ(session.entries[0].text, expected);

    // With the trace inactive the report is still kept on the connection but no longer sent, so
    // the session stays at one entry.
    session.traceActive = false;
    conn.SetErrorText("plain", nullptr, false);
    EXPECT_EQ(session.entries.size(), 1u);
    // rfind from position 0 tests for a prefix. SetErrorText adds no code, source or line break,
    // so the details follow directly on the given text.
    EXPECT_EQ(std::string(conn.GetLastErrorText()).rfind("plainThread ID [7]\tZQBuild [", 0), 0u);

    // Without a session the thread and build details give way to a fixed note, and a null text is
    // treated as empty.
    tStandInConnection lone("POSTGRES", "ENV");
    lone.SetError(-35, "x", nullptr, false);
    EXPECT_STREQ(lone.GetLastErrorText(), "QOR Error -35 -  ( From x )\n( DBSERVER NOT SET )");
}

// The clock is set by hand, in seconds of the day, which makes the elapsed times exact. TraceBegin
// keeps the statement and the start time; the TraceEnd calls measure from there.
TEST(DBConnection, TraceTimesStatementsAcrossMidnight) {
    tRecordingSession session;
    tStandInConnection conn("POSTGRES", "ENV");
    EXPECT_FALSE(conn.IsTraceOn());
    conn.SetDBServer(&session);
    EXPECT_TRUE(conn.IsTraceOn());

    conn.clock = 86399.5;
    conn.TraceBegin("SELECT 1");
    // The clock has wrapped: 0.25 - 86399.5 is negative, so a day of 86400 seconds has to be
    // added, which gives 0.75.
    conn.clock = 0.25;
    conn.TraceEnd("done");
    ASSERT_EQ(session.entries.size(), 1u);
    EXPECT_EQ(session.entries[0].source, "SELECT 1");
    EXPECT_DOUBLE_EQ(session.entries[0].elapsed, 0.75);
    EXPECT_EQ(session.entries[0].text, "done");

    conn.clock = 10;
    // A null statement is recorded with an empty source.
    conn.TraceBegin(nullptr);
    conn.clock = 12.5;
    // The value is written without decimals, so 42.4 appears as R = 42.
    conn.TraceEndValue("rows", 42.4);
    conn.TraceEndResult("exec", "0");
    // Takes the elapsed time from the caller, here 3, and not from the clock, which would give
    // 2.5.
    conn.TraceElapsed("given", 3);
    ASSERT_EQ(session.entries.size(), 4u);
    EXPECT_EQ(session.entries[1].source, "");
    EXPECT_DOUBLE_EQ(session.entries[1].elapsed, 2.5);
    EXPECT_EQ(session.entries[1].text, "rows -- ( R = 42 )");
    EXPECT_EQ(session.entries[2].text, "exec -- ( R = 0 )");
    EXPECT_DOUBLE_EQ(session.entries[3].elapsed, 3);
}

// SetJoinInfo cuts the text at semicolons, skips empty parts and adds one entry for each full
// group of three: table, fields, join. The result is the number of parts left over, so seven parts
// give two entries and "1", and "0" means the text came out even.
TEST(DBConnection, JoinTexts) {
    struct {
        const char *text;
        const char *result;
        int entries;
    } cases[] = {{"T1|P1;A,B;X=Y", "0", 1}, {"T1;A,B", "2", 0},        {"T1", "1", 0},        {"", "0", 0},
                 {"A;B;C;D;E;F", "0", 2},   {"A;B;C;D;E;F;G", "1", 2}, {";;A;;B;;C;", "0", 1}};
    for (const auto &c : cases) {
        tStandInConnection conn("POSTGRES", "ENV");
        tString result;
        conn.SetJoinInfo(c.text, result);
        EXPECT_STREQ(result.c_str(), c.result) << c.text;
        // The list exists after the call even when no group was complete.
        ASSERT_NE(conn.GetJoinInfo(), nullptr);
        EXPECT_EQ(conn.GetJoinInfo()->Count(), c.entries) << c.text;
    }

    tRecordingSession session;
    tStandInConnection conn("POSTGRES", "ENV");
    conn.SetDBServer(&session);
    tString result;
    conn.SetJoinInfo("T1|P1;A,B;X=Y", result);
    // A bar in first place does not split off a prefix, so the table is "|P". A bar in last place
    // does split and leaves table T with an empty prefix.
    conn.SetJoinInfo("|P;F;J", result);
    conn.SetJoinInfo("T|;F;J", result);
    // Hands the list to the caller and leaves the connection without one. The entries of
    // successive calls had been gathered in it in call order.
    auto list = conn.TakeJoinInfo();
    EXPECT_EQ(conn.GetJoinInfo(), nullptr);
    ASSERT_EQ(list->Count(), 3);
    tJoinInfo *first = list->Get(0);
    EXPECT_STREQ(first->Table.c_str(), "T1");
    EXPECT_STREQ(first->Prefix.c_str(), "P1");
    EXPECT_STREQ(first->Fields.c_str(), "A,B");
    EXPECT_STREQ(first->Join.c_str(), "X=Y");
    EXPECT_STREQ(list->Get(1)->Table.c_str(), "|P");
    EXPECT_STREQ(list->Get(1)->Prefix.c_str(), "");
    EXPECT_STREQ(list->Get(2)->Table.c_str(), "T");
    EXPECT_STREQ(list->Get(2)->Prefix.c_str(), "");
    ASSERT_EQ(session.entries.size(), 3u);
    EXPECT_EQ(session.entries[0].source, "tDBConnection::SetJoinInfo");
    EXPECT_EQ(session.entries[0].text, "-- Set IsamFile Join Fields [T1|P1;A,B;X=Y] RET [0]");

    EXPECT_FALSE(conn.IsNativeTempName(""));
    EXPECT_TRUE(conn.IsNativeTempName("#T"));
    // Replaces the default mark '#' and does not add to it, so #T stops counting as a temporary
    // name.
    conn.SetTempTableMark('@');
    EXPECT_FALSE(conn.IsNativeTempName("#T"));
    EXPECT_TRUE(conn.IsNativeTempName("@T"));
}

// tAutoRunningStmt registers a statement as the running one for the length of its scope.
// CancelRunningStmt passes the request on to it and returns its answer, or true when none is
// registered.
TEST(DBConnection, RunningStatementCancel) {
    tStandInConnection conn("POSTGRES", "ENV");
    EXPECT_TRUE(conn.CancelRunningStmt()); // idle: nothing to cancel
    std::unique_ptr<tStatement> owned(conn.CreateStatement());
    auto *stmt = static_cast<tStandInStatement *>(owned.get());
    // The opposite of the idle answer, so a false below can only have come from the statement.
    stmt->cancelAnswer = false;
    try {
        tAutoRunningStmt running(stmt);
        EXPECT_FALSE(conn.CancelRunningStmt());
        EXPECT_EQ(stmt->cancels, 1);
        // Leaves the scope by an exception; a registration that survived it would keep the
        // connection pointing at a finished statement.
        throw 1;
    } catch (int) {
    }
    // unregistered on the way out of the exception
    EXPECT_TRUE(conn.CancelRunningStmt());
    EXPECT_EQ(stmt->cancels, 1);
}

// The counter starts at 1, and ImplicitTranStep raises it only while an implicit transaction is
// open.
TEST(DBConnection, ImplicitTransactionsAndUUIDFields) {
    tStandInConnection conn("POSTGRES", "ENV");
    EXPECT_EQ(conn.GetImplicitTranCounter(), 1);
    conn.ImplicitTranStep();
    EXPECT_EQ(conn.GetImplicitTranCounter(), 1);
    conn.BeginImplicitTran();
    // A second begin inside an open transaction does not count: the counter goes from 1 to 2, not
    // to 3.
    conn.BeginImplicitTran();
    EXPECT_EQ(conn.GetImplicitTranCounter(), 2);
    conn.ImplicitTranStep();
    EXPECT_EQ(conn.GetImplicitTranCounter(), 3);
    // From here on a step no longer counts, and the counter stays at 3.
    conn.StrCmtCtl();
    conn.ImplicitTranStep();
    EXPECT_EQ(conn.GetImplicitTranCounter(), 3);
    conn.EndImplicitTran();
    EXPECT_FALSE(conn.IsImplicitTranOpen());

    // The empty entry does not hide the one after it. Names are compared with exact case, and a
    // later call replaces the list instead of extending it.
    conn.SetUUIDFields("ID1,,ID2");
    EXPECT_TRUE(conn.IsUUIDField("ID2"));
    EXPECT_FALSE(conn.IsUUIDField("id1"));
    conn.SetUUIDFields("X");
    EXPECT_FALSE(conn.IsUUIDField("ID1"));
}

TEST(DBConnection, DefaultAnswers) {
    tStandInConnection conn("ODBC", "ENV");
    // Filled beforehand, so the checks show that the calls below replace the text and do not
    // append to it.
    tString text("keep");
    EXPECT_STREQ(conn.GetSessionIdColumn(), "ID");
    conn.GetDBSessionId(text);
    EXPECT_STREQ(text.c_str(), " ");
    conn.GetDBSessionInfo(text);
    EXPECT_STREQ(text.c_str(), " ");
    EXPECT_TRUE(conn.IsUserRaisedError(50000));
    EXPECT_FALSE(conn.IsUserRaisedError(547));
    EXPECT_EQ(conn.GetDateBindType(), 9);
    EXPECT_STREQ(conn.GetNullFunction(), "coalesce");
    EXPECT_STREQ(conn.GetTempOwner(), "");
    EXPECT_STREQ(conn.GetParamMarker(3), "?");
    EXPECT_EQ(conn.GetInsertedRecno(nullptr, nullptr), -1);
    EXPECT_EQ(conn.GetDBInfo(), -1);
    EXPECT_EQ(conn.GetQueryConnection(), &conn);
    EXPECT_TRUE(conn.SupportsISAM());
    EXPECT_FALSE(conn.SupportsRowStamp());
    conn.AdjustInsertSQL(text, "INSERT INTO T VALUES (?)", 1, tTableDefinition("T", "ENV"));
    EXPECT_STREQ(text.c_str(), "INSERT INTO T VALUES (?)");
    conn.GetRecnoIndex(text, nullptr);
    EXPECT_TRUE(text.IsEmpty());
    conn.SetViewType(3);
    EXPECT_EQ(conn.GetViewType(), 3);
    // A client can open a view, so a driver without views refuses it with an error instead.
    EXPECT_FALSE(conn.ViewTest("V"));
    EXPECT_EQ(conn.GetLastErrorCode(), -19);
    EXPECT_NE(std::string(conn.GetLastErrorText()).find("ViewTest not supported"), std::string::npos);
    // Unlike ViewTest, these two stop at an assertion, whose text AssertTextOf returns.
    EXPECT_EQ(AssertTextOf([&] { conn.GetDropView(text, "V"); }), "GetDropView Not Implemented");
    EXPECT_EQ(AssertTextOf([&] { conn.CreateStampTrigger("T"); }), "CreateStampTrigger Not Implemented");
}

// The text alone decides. Leading blanks, an opening parenthesis and a single #PLANn# mark are
// skipped; then a whole first word of select, show or with, in either case, makes a query. A
// SELECT with INTO outside quotes is none, because it writes a table.
TEST(DBConnection, QueryStatements) {
    struct {
        const char *sql;
        bool query;
    } cases[] = {{"  (select 1", true},
                 {"SELECT A INTO B FROM T", false},
                 {"SELECT 'A INTO B' FROM T", true},
                 {"SELECTED", false},
                 {"#PLANX SELECT", false},
                 {"#PLAN1#SELECT 1", true},
                 {"#PLAN2#delete from T", false},
                 {"#PLAN1##PLAN1#select 1", false},
                 {"select a  into b from t", false},
                 {"show tables", true},
                 {"WITH X AS (SELECT 1) SELECT * FROM X", true},
                 {"DELETE FROM T", false},
                 {"", false},
                 {nullptr, false}};
    tStandInConnection conn("POSTGRES", "ENV");
    for (const auto &c : cases)
        EXPECT_EQ(conn.IsQueryStatement(c.sql), c.query) << (c.sql ? c.sql : "(null)");
}

TEST(DBConnection, DeletedWhileConnectedIsReportedOnce) {
    auto conn = std::make_unique<tStandInConnection>("POSTGRES", "ENV");
    conn->Connected(true);
    conn->disconnectOnDelete = false;
    std::string out = Captured([&] { conn.reset(); });
    std::string line = "[FATAL] *** tDBConnection DELETED BEFORE DISCONNECT !!! ***\n";
    size_t at = out.find(line);
    ASSERT_NE(at, std::string::npos) << out;
    // The search resumes one character after the first hit, so a second report from another
    // destructor in the hierarchy would be found.
    EXPECT_EQ(out.find(line, at + 1), std::string::npos);
    tStandInConnection quiet("POSTGRES", "ENV");
    EXPECT_EQ(Captured([&] { quiet.Disconnect(); }), "");
}

// The pool deletes its connections in the order they were added. Only B is both connected and in a
// transaction, so only B is rolled back and ended, and that happens before its deletion.
TEST(DBConnection, PoolTeardownRollsBackOpenTransactionsOnly) {
    // Declared outside the inner scope, because the connections still write to it while the pool
    // is being destroyed.
    std::vector<std::string> journal;
    {
        tConnectionPool pool;
        // Handed over to the pool, which deletes it; the raw pointers must not be used after the
        // pool's scope ends.
        auto *first = new tStandInConnection("MSSQL", "A", nullptr, &journal);
        auto *second = new tStandInConnection("MSSQL", "B", nullptr, &journal);
        auto *third = new tStandInConnection("MSSQL", "C", nullptr, &journal);
        first->Connected(true);
        second->Connected(true);
        second->InTransaction(true);
        third->InTransaction(true); // not connected: nothing to roll back
        pool.Add(first);
        pool.Add(second);
        pool.Add(third);
    }
    EXPECT_EQ(journal, (std::vector<std::string>{"delete A", "rollback B", "end B", "delete B", "delete C"}));
}

} // namespace
} // namespace vandrel
