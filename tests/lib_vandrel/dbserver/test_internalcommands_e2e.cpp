// labels: pg mariadb e2e
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>
#include <string>

#include "tests/lib_vandrel/dbserver/sessionclient.h"
#include "tests/support/standinstrict.h"
#include "tests/support/testenv.h"

namespace vandrel::test {
namespace {

// Runs the numbered sub-codes of the internal command against a live server and compares the
// replies, then looks for the effect somewhere else: in another request, a second session, a
// database query or the server's output. The servers live in a static map that the tests of a
// suite share, and Configure gives them the extra environments and the administrator that the
// tests rely on. Session logs a client in and Table makes a table named after the running test.
// Order matters inside the tests, because settings, locks and the administrative mark belong to a
// session and later steps build on them. The shutdown test stops its server, so it starts one of
// its own.
class InternalCommands : public tBothDbmsTest {
protected:
    // Static, so it outlives the single test objects. GoogleTest makes one suite of each
    // INSTANTIATE prefix below, so TearDownTestSuite empties the map after each group, not once at
    // the end.
    static inline tServers servers_;
    tServers &Servers() override { return servers_; }
    static void TearDownTestSuite() { servers_.clear(); }
    bool StrictStandin() const override { return true; }
    // The read-only environment serves IndexCommands and the one with AllowCredentials serves the
    // connection information test. A change here reaches every test of the fixture.
    void Configure(tTableServer &server) override {
        server.AddEnvironment("E2ERO", {{"ReadOnly", "1"}});
        // The connection text carries the password, as many do.
        server.AddEnvironment(
            "E2ECR", {{"AllowCredentials", "1"},
                      {"ConnectionString", server.ConnectionString() + ";PWD=" + server.Password()}});
        // The tests log on as "ADMIN" and "admin" against this "Admin", so they also hold the
        // server to ignoring the case of the user name.
        server.SetGeneral("user", "Admin");
        server.SetGeneral("password", StoredPassword("Secret1"));
    }

    // Builds the name from the test's own name. OtherSessionsLocksNeedTheAdministrativeMark gives
    // N_OTHERSESSIONSLOCKSNEEDTHEADMINISTR at 36 characters and N_OTHERSESSIONSLOCKS at 20. Tests
    // whose names agree up to the cut would get the same table unless they pass different
    // suffixes; the suffix is added after the cut, so it is never lost.
    std::string Table(int rows, const std::string &suffix = "") {
        std::string name =
            "N_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A parameterized test's name ends in a slash and the parameter's name, which has no place
        // in a table name. Without a slash, find gives npos and the whole name stays.
        name = name.substr(0, name.find('/'));
        for (char &c : name)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // OpenEdge's names have at most 32 characters.
        name = name.substr(0, std::string(GetParam().Name()) == "OPENEDGE" ? 20 : 36) + suffix;
        // An ASSERT cannot stand in a function that returns a value, so a failed creation is
        // recorded here and the caller still gets the name and runs on.
        EXPECT_EQ(server_->MakeTable(name, rows), "");
        return name;
    }

    // A failed login is recorded with the server's output, but the client is returned all the
    // same, so the steps after it may fail as a consequence.
    std::unique_ptr<tSessionClient> Session(const std::string &alias = "E2E") {
        auto client = std::make_unique<tSessionClient>();
        EXPECT_TRUE(client->Login(server_->Port(), Environment(alias))) << server_->Process().Output();
        return client;
    }
};

INSTANTIATE_TEST_SUITE_P(Dbms, InternalCommands,
                         ::testing::Values(tDbms::Postgres, tDbms::MySQL, tDbms::StandIn("POSTGRES")),
                         DbmsParamName);
INSTANTIATE_TEST_SUITE_P(MSSQL, InternalCommands, ::testing::Values(tDbms::StandIn("MSSQL")), DbmsParamName);
INSTANTIATE_TEST_SUITE_P(Informix, InternalCommands, ::testing::Values(tDbms::StandIn("INFORMIX")),
                         DbmsParamName);
INSTANTIATE_TEST_SUITE_P(DB2, InternalCommands, ::testing::Values(tDbms::StandIn("DB2")), DbmsParamName);
INSTANTIATE_TEST_SUITE_P(OpenEdge, InternalCommands, ::testing::Values(tDbms::StandIn("OPENEDGE")),
                         DbmsParamName);
// Three kinds under one prefix share one suite, and so one life of the server map.
INSTANTIATE_TEST_SUITE_P(Oracle, InternalCommands,
                         ::testing::Values(tDbms::StandIn("ORACLE"), tDbms::StandIn("TIBERO"),
                                           tDbms::StandIn("ORACLEODBC")),
                         DbmsParamName);

// The sub-codes on session, connection and server settings and reports, with their exact words, and what
// each switch changes where another request can see it.
TEST_P(InternalCommands, SettingsAndReports) {
    auto s = Session();
    // The thread number identifies the session in the listings, so replies that list sessions can
    // be searched for it.
    const std::string self = std::to_string(s->ThreadId());
    // One call and its check. A null argument sends the sub-code with no argument, which several
    // sub-codes treat differently from a given one.
    struct Case {
        uint8_t code;
        const char *argument; // null: none
        std::function<bool(const std::string &)> ok;
    };
    // The inner lambda copies the wanted text, because the parameter is gone by the time the check
    // runs.
    auto is = [](std::string wanted) { return [wanted](const std::string &t) { return t == wanted; }; };
    // regex_match must cover the whole reply, so "[0-9]+" refuses an empty reply or one with
    // anything around the digits. Only the pointer is kept, so pass string literals.
    auto like = [](const char *pattern) {
        return [pattern](const std::string &t) { return std::regex_match(t, std::regex(pattern)); };
    };
    auto has = [](std::string part) {
        return [part](const std::string &t) { return t.find(part) != std::string::npos; };
    };
    // Compared as a whole, spacing and last line break included. The numbers are fixed words of
    // the reply, such as 4 for a long int and for the handles, and do not follow the sizes of the
    // build that runs the test.
    const std::string sizes = "--------- Structure Sizes ---------\n"
                              "char         1\nshort        2\nint          4\nfloat        4\n"
                              "double       8\nlong int     4\nlong double  8\nmschar       1\n"
                              "msint16      2\nmsint        4\nmsfloat      4\nmsdouble     8\n"
                              "mshandleF    4\nmshandleT    4\n-----------------------------------\n";
    // Longer than the 128 characters that the server shows of it, so the cut can be seen in
    // sub-code 85 and in the status below.
    const std::string comment(200, 'k');
    const bool my = IsMySQL();
    // Neither MySQL nor Informix tables carry row stamps; Informix keeps no locks in the database.
    const bool ifx = std::string(GetParam().Name()) == "INFORMIX";
    const bool oe = std::string(GetParam().Name()) == "OPENEDGE";
    // DB2 and OpenEdge keep neither locks in the database nor row stamps.
    const bool noLocksInDb = ifx || oe || std::string(GetParam().Name()) == "DB2";
    // MySQL differs from the others here: it takes SET_USELOCKINDB_ON but refuses the row stamp
    // and auto stamp switches.
    const bool noStamps = my || noLocksInDb;
    // The rows run in this order on one session, and many depend on earlier ones. Sub-code 35
    // without an argument only reports, so it says DISABLED before the switch and ENABLED after
    // it, while 31 without one turns the setting off. After 33 sets "@", sub-code 32 accepts
    // @MYTEMP and answers #MYTEMP with nothing, until 33 sets "#" again. The comment of sub-code 1
    // must come before 85 looks for it. Case counts: "clob" disables what "CLOB" enables. Sub-code
    // 41 expects 50 * 1048576 + 1024 = 52429824.
    const Case cases[] = {
        {2, nullptr, is(server_->User() + "/")},
        {6, nullptr, is(self)},
        {14, nullptr, like("[1-9][0-9]*")},
        {15, nullptr, is("")},
        {16, nullptr, like("[0-9]+")},
        {17, nullptr, like("[0-9]+")},
        // The memo column type: MariaDB's and Oracle's.
        {18, nullptr, is(my || GetParam().IsOracle() ? "BLOB" : "")},
        {20, nullptr, is("")},
        {22, nullptr, [](const std::string &t) { return !t.empty(); }},
        {23, nullptr,
         [](const std::string &t) {
             // Several lines, with no tab in them.
             return t.find('\n') != std::string::npos && t.find('\t') == std::string::npos;
         }},
        {24, nullptr, is(sizes)},
        {25, "clob", is("CLOB DISABLED")},
        {25, "CLOB", is("CLOB ENABLED")},
        {27, nullptr,
         [](const std::string &t) {
             // rfind from position 0 tests the beginning only, since the rest of this reply is
             // left open.
             return t == "LEGACY" || t == "DB-UNIFIED" || t.rfind("NOT IMPLEMENTED ( ", 0) == 0;
         }},
        {29, nullptr, is("NOT CAPABLE")},
        {30, "autorecno", is("AUTORECNO DISABLED")},
        {30, "AUTORECNO", is("AUTORECNO ENABLED")},
        {31, "NATIVEDATE", is("NATIVEDATE ENABLED")},
        {31, nullptr, is("NATIVEDATE DISABLED")},
        {32, "%SHTMP%", is("")},
        {32, "NOMARK", is("")},
        {32, "#MYTEMP", [](const std::string &t) { return !t.empty(); }},
        {33, "@", is("@")},
        {32, "@MYTEMP", [](const std::string &t) { return !t.empty(); }},
        {32, "#MYTEMP", is("")},
        {33, "#", is("#")},
        {33, nullptr, is("")},
        {35, nullptr, is("REALDELETE DISABLED")},
        {35, "REALDELETE", is("REALDELETE ENABLED")},
        {35, nullptr, is("REALDELETE ENABLED")},
        {35, "realdelete", is("REALDELETE DISABLED")},
        {38, "ACCEPTNULLFIELDS", is("ACCEPT NULL ENABLED")},
        {38, nullptr, is("ACCEPT NULL ENABLED")},
        {38, "x", is("ACCEPT NULL DISABLED")},
        {40, "SET_QUERYBINDLOBFIELDS_ON", is("SET_QUERYBINDLOBFIELDS_ON")},
        {40, "GET_QUERYBINDLOBFIELDS", is("ON")},
        {40, "SET_QUERYBINDLOBFIELDS_OFF", is("SET_QUERYBINDLOBFIELDS_OFF")},
        {40, "GET_QUERYBINDLOBFIELDS", is("OFF")},
        {40, "SET_USELARGERECNO_OFF", is("SET_USELARGERECNO_OFF")},
        {40, "GET_USELARGERECNO", is("OFF")},
        {40, "SET_USELOCKINDB_ON", is(noLocksInDb ? "USELOCKINDB NOT SUPPORTED" : "SET_USELOCKINDB_ON")},
        {40, "GET_USELOCKINDB", is(noLocksInDb ? "OFF" : "ON")},
        {40, "SET_USELOCKINDB_OFF", is("SET_USELOCKINDB_OFF")},
        {40, "GET_TESTLARGERECNO", is("OFF")},
        {40, "SET_USEROWSTAMP_ON", is(noStamps ? "ROWSTAMP NOT SUPPORTED" : "SET_USEROWSTAMP_ON")},
        {40, "GET_USEROWSTAMP", is(noStamps ? "OFF" : "ON")},
        {40, "SET_AUTOSTAMP_ON", is(noStamps ? "AUTOSTAMP NOT SUPPORTED" : "SET_AUTOSTAMP_ON")},
        {40, "get_autostamp", is("")},
        {40, "GET_AUTOSTAMP", is(noStamps ? "OFF" : "ON")},
        {41, nullptr, is(std::to_string(50 * 1048576 + 1024))},
        {56, nullptr, is("SERVICE")},
        {89, nullptr, is("CLOB_SUPPORTED")},
        {1, comment.c_str(), is("")},
        {8, "erpuser", is("")},
        {109, "desk-7", is("")},
        {36, nullptr, is("GETLOCKSTATS;SETPROFILEON;SETPROFILEOFF;")},
        {36, "getlockstats", is("UNKNOWN OPERATION [getlockstats]")},
        {36, "GETLOCKSTATS", [](const std::string &t) { return !t.empty(); }},
        {36, "SETPROFILEON", is("THREAD PROFILE ENABLED")},
        {36, "SETPROFILEOFF", is("THREAD PROFILE DISABLED")},
        {50, nullptr, is("Virtual Locks Ok")},
        {53, nullptr, is("")},
        {68, nullptr, is("Virtual Index Ok")},
        {80, nullptr, like("20220303-[0-9]{8}")},
        {81, nullptr, has(self)},
        {82, nullptr, has(self)},
        {85, nullptr, has(self + "|" + comment.substr(0, 128) + "\n")},
        {87, nullptr, [](const std::string &t) { return !t.empty(); }},
        {88, nullptr, [](const std::string &t) { return !t.empty(); }},
        {91, self.c_str(), has("<")},
        {91, "abc", is("")},
        {26, nullptr, is("0001|Audit Trail not enabled.")},
        {26, "myfield=1", is("0001|Audit Trail not enabled.")},
        {97, "GET_QOR_MODE", is("0")},
        {97, "GET_MASTER", is("")},
        {97, "GET_MIRROR", is("")},
        {97, "GET_ACTIVE_MASTER", is("")},
        {97, "CACHE_ON", is("OK")},
        {97, "CACHE_OFF", is("OK")},
        {97, "cache_on", is("")},
        {97, "SET_KVAPI_LOCATION,host,77", is("")},
        {200, nullptr, is("")},
        {200, "anything", is("")},
    };
    // EXPECT lets the remaining rows run after a wrong one, but a switch that failed to set can
    // make later rows fail too, so look at the first failure first.
    for (const Case &c : cases) {
        const std::string reply = c.argument ? s->Internal(c.code, c.argument) : s->Internal(c.code);
        EXPECT_TRUE(c.ok(reply)) << "sub-code " << int(c.code) << " [" << (c.argument ? c.argument : "")
                                 << "]: [" << reply << "]";
    }
    // Where the switches show elsewhere.
    EXPECT_EQ(s->Config("GETAUTORECNO"), "ON");
    // A refused switch must leave the setting OFF here as well, not only answer with the refusal.
    EXPECT_EQ(s->Config("GETUSEROWSTAMP"), noStamps ? "OFF" : "ON");
    EXPECT_EQ(s->Config("GETAUTOSTAMP"), noStamps ? "OFF" : "ON");
    // The status must show what sub-codes 1, 8 and 109 stored, though all three answered with an
    // empty text.
    const std::string status = s->Info(13);
    EXPECT_NE(status.find(comment.substr(0, 128)), std::string::npos) << status;
    // One character more must not be found: with 128 present and 129 absent, the cut is exactly at
    // 128.
    EXPECT_EQ(status.find(comment.substr(0, 129)), std::string::npos);
    EXPECT_NE(status.find("erpuser"), std::string::npos) << status;
    EXPECT_NE(status.find("desk-7"), std::string::npos) << status;

    // Sub-code 10 records its warning as the last error; sub-code 200 shows in the trace.
    EXPECT_EQ(s->Internal(10), "0");
    EXPECT_NE(s->Error().find("[WARNING] OP_INTERNAL 10 UNAVAILABLE."), std::string::npos);
    // The trace must be on before the call and is read after it is switched off. The reply to
    // sub-code 200 is empty in any case, so the block is the only proof that the call arrived.
    EXPECT_EQ(s->Replay("ON"), "ON");
    EXPECT_EQ(s->Internal(200, "x"), "");
    EXPECT_EQ(s->Replay("OFF"), "OFF");
    EXPECT_NE(s->Replay("GETBLOCK").find("-- Internal OP_200 [x]"), std::string::npos);
}

// Virtual locks between two sessions: the release without a lock, the empty name, the holder's text for
// the refused session, and the lock passing on after its release.
TEST_P(InternalCommands, VirtualLocksBetweenSessions) {
    auto a = Session();
    auto b = Session();
    // This comment is the text by which the refused session later recognizes the holder.
    EXPECT_EQ(a->Internal(1, "holder-a"), "");
    EXPECT_EQ(a->Internal(52, "E2E_V1"), "0");
    // The missing name is refused with "0", and sub-code 54 then gives the reason. The next
    // successful lock empties that text again.
    EXPECT_EQ(a->Internal(51), "0");
    EXPECT_EQ(a->Internal(54), "Invalid Empty Virtual Lock");
    EXPECT_EQ(a->Internal(51, "E2E_V1"), "1");
    EXPECT_EQ(a->Internal(54), "");
    EXPECT_EQ(b->Internal(51, "E2E_V1"), "0");
    EXPECT_NE(b->Internal(54).find("holder-a"), std::string::npos) << b->Internal(54);
    EXPECT_EQ(a->Internal(52, "E2E_V1"), "1");
    EXPECT_EQ(b->Internal(51, "E2E_V1"), "1");
    // The former holder gets no preference: once the other session has the lock, it is refused
    // like anyone else.
    EXPECT_EQ(a->Internal(51, "E2E_V1"), "0");
    // Without a name the session's virtual locks of the environment all go.
    EXPECT_EQ(b->Internal(51, "E2E_V2"), "1");
    EXPECT_EQ(b->Internal(52), "1");
    EXPECT_EQ(b->Internal(52, "E2E_V1"), "0");
    EXPECT_EQ(a->Internal(51, "E2E_V1"), "1");
    EXPECT_EQ(a->Internal(51, "E2E_V2"), "1");
}

// Lock listings by owner and age; the direct unlock and the release of an owner's locks change another
// session's locks only for an administrative session, which stays one after a later failed check.
TEST_P(InternalCommands, OtherSessionsLocksNeedTheAdministrativeMark) {
    // Skipped before any table or session is made.
    if (std::string(GetParam().Name()) == "INFORMIX")
        GTEST_SKIP()
            << "the listings and releases are the same on every kind; LocksAndSeeks has Informix's locks";
    const std::string table = Table(3);
    auto a = Session();
    auto b = Session();
    auto c = Session();
    // The first session owns the locks, the second lists and releases them, and the third tries to
    // take them, which shows whether they are really free.
    const std::string owner = std::to_string(a->ThreadId());
    ASSERT_EQ(a->Open(table), 0) << a->Error();
    ASSERT_EQ(c->Open(table), 0) << c->Error();
    ASSERT_EQ(a->Internal(51, "E2E_VA"), "1");
    // Record locks of the work areas, where the table files take them.
    const bool recordLocks = a->Lock(2) == 0;
    // The fields are environment, table, record number and the owner's thread number, split by
    // bars.
    const std::string unlock = "E2E|" + table + "|2|" + owner;
    // Where the record lock was not granted, the record lock checks are left out and the virtual
    // lock still tests the rest.
    if (recordLocks) {
        EXPECT_NE(b->Internal(83, owner).find(table), std::string::npos) << b->Internal(83, owner);
        // The third session has the same table open but no lock, so the listing must go by owner
        // and not by open table.
        EXPECT_EQ(b->Internal(83, std::to_string(c->ThreadId())).find(table), std::string::npos);
        // The argument is a least age: 0 includes the lock just taken, and 86400 further down
        // leaves it out.
        EXPECT_NE(b->Internal(99, "0").find(table), std::string::npos);
        EXPECT_NE(b->Info(11, owner).find(table), std::string::npos);
        // Without the mark the unlock answers with nothing, and the refusal with -31 shows that
        // the record is still locked.
        EXPECT_EQ(b->Internal(84, unlock), "");
        EXPECT_EQ(c->Lock(2), -31);
    }
    EXPECT_EQ(b->Internal(83, "abc"), "");
    EXPECT_EQ(b->Internal(99, "86400").find(table), std::string::npos);
    EXPECT_EQ(b->Internal(99, "abc"), "");
    // The same empty reply comes later from a release that works, so only the attempt on E2E_VA in
    // the next step tells the two apart.
    EXPECT_EQ(b->Internal(98, owner), "");
    EXPECT_EQ(c->Internal(51, "E2E_VA"), "0");

    ASSERT_EQ(b->CheckAdmin("ADMIN", "Secret1"), 0);
    // A wrong password is refused with -33 but does not take away the mark that the check before
    // it gave; the commands below depend on that.
    ASSERT_EQ(b->CheckAdmin("ADMIN", "wrong"), -33);
    // An unknown table gives "*", while a missing or empty owner gives an empty reply. Neither may
    // touch the real lock, which is released only after these calls.
    EXPECT_EQ(b->Internal(84, "E2E|NO_SUCH_TABLE|2|" + owner), "*");
    EXPECT_EQ(b->Internal(84, "E2E|" + table + "|2"), "");
    EXPECT_EQ(b->Internal(84, "E2E|" + table + "|2|"), "");
    if (recordLocks) {
        EXPECT_EQ(b->Internal(84, unlock), "1");
        // The server's output must name the table, environment, record and owner of a lock that
        // another session removed.
        EXPECT_NE(server_->Process().Output().find("Direct RUnlock on Table " + table +
                                                   " Env E2E RECNO 2 Thread (" + owner + ")"),
                  std::string::npos);
        EXPECT_EQ(c->Lock(2), 0);
    }
    // Neither 0 nor a text that is no number may count as "all owners": E2E_VA must still be held
    // afterwards.
    EXPECT_EQ(b->Internal(98, "0"), "");
    EXPECT_EQ(b->Internal(98, "x"), "");
    EXPECT_EQ(c->Internal(51, "E2E_VA"), "0");
    EXPECT_EQ(b->Internal(98, owner), "");
    EXPECT_EQ(c->Internal(51, "E2E_VA"), "1");
}

// The connection information leaves only for an administrative session, with every password masked.
TEST_P(InternalCommands, ConnectionInformationIsMaskedAndAdministrative) {
    // In the default environment even the administrative mark brings no connection text. The
    // session in E2ECR, which sets AllowCredentials, gets it, but only after the check.
    auto plain = Session();
    ASSERT_EQ(plain->CheckAdmin("admin", "Secret1"), 0);
    EXPECT_EQ(plain->Internal(37), "");

    auto s = Session("E2ECR");
    EXPECT_EQ(s->Internal(37), "");
    ASSERT_EQ(s->CheckAdmin("admin", "Secret1"), 0);
    const std::string info = s->Internal(37);
    // Two checks are needed: the mask could be there while the password also appeared in a second
    // place.
    EXPECT_NE(info.find("PWD=*****"), std::string::npos) << info;
    EXPECT_EQ(info.find("PWD=" + server_->Password()), std::string::npos) << info;
    // The OCI kinds log on with no connection text: their user.
    EXPECT_NE(info.find(GetParam().IsOci() ? "UID=" + server_->User()
                        : IsStandIn()      ? "LOGTAG=1"
                        : IsMySQL()        ? "DATABASE=vandrel_e2e_"
                                           : "ConnSettings"),
              std::string::npos)
        << info;
}

// The index commands on a table with a real and a virtual index, and on a read-only connection.
TEST_P(InternalCommands, IndexCommands) {
    if (IsStandIn())
        GTEST_SKIP() << "the table and its indexes are made by DDL on the DBMS";
    // A fixed name instead of Table, because the test needs its own columns and indexes. The table
    // is dropped first if an earlier run left it.
    const std::string table = "N_IDX";
    // Three real indexes, ending in 1, R and _UNQ, and a virtual one ending in V that exists only
    // as a row in QOR_VIRTUALIDX.
    ASSERT_EQ(
        Db("drop table if exists " + table + "; create table " + table +
           " (A1_COD char(6) not null default ' ', A1_NOME char(20) not null default ' ', "
           "D_E_L_E_T_ char(1) not null default ' ', R_E_C_N_O_ int not null default 0, "
           "R_E_C_D_E_L_ int not null default 0); create index " +
           table + "1 on " + table + " (A1_COD, R_E_C_N_O_); create unique index " + table + "R on " + table +
           " (R_E_C_N_O_); create unique index " + table + "_UNQ on " + table +
           " (A1_NOME, A1_COD, R_E_C_D_E_L_); insert into QOR_VIRTUALIDX (idx_env, idx_table, idx_name, "
           "idx_key) values ('E2E', '" +
           table + "', '" + table + "V', 'A1_NOME,A1_COD,R_E_C_N_O_')"),
        "");
    // Counts the real indexes. MySQL's statistics view has a row for each column of an index,
    // hence the distinct; PostgreSQL stores unquoted names in lower case, hence the lower.
    const std::string real =
        IsMySQL()
            ? "select count(distinct index_name) from information_schema.statistics where table_schema = "
              "database() and table_name = '" +
                  table + "'"
            : "select count(*) from pg_indexes where schemaname = current_schema() and tablename = lower('" +
                  table + "')";
    // The read-only session goes first, while all three indexes exist, so the count of 3 shows
    // that its refused commands changed nothing.
    auto ro = Session("E2ERO");
    EXPECT_EQ(ro->Internal(60, table + "|" + table + "1"), "0");
    EXPECT_EQ(ro->Internal(69, table), "0");
    EXPECT_EQ(ro->Internal(62, "SOME_TRIGGER"), "0");
    EXPECT_EQ(Db(real), "3");

    auto s = Session();
    // Raised to upper case so that one comparison fits whichever case the database gives its names
    // in.
    std::string list = s->Internal(71, table);
    for (char &ch : list)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // An entry has the index name, R for real or V for virtual, and then the key columns.
    EXPECT_NE(list.find(table + "1,R,A1_COD,R_E_C_N_O_"), std::string::npos) << list;
    EXPECT_NE(list.find(table + "V,V,A1_NOME,A1_COD,R_E_C_N_O_"), std::string::npos) << list;
    EXPECT_EQ(s->Internal(71), "");
    // The key of the unique index _UNQ, without its last column R_E_C_D_E_L_.
    EXPECT_EQ(s->Internal(13, table), "A1_NOME+A1_COD");
    EXPECT_EQ(s->Internal(68, table + "V"), "1");
    EXPECT_EQ(s->Internal(68, table + "X"), "0");
    EXPECT_EQ(s->Internal(70, table + "." + table + "1"), "0");
    EXPECT_EQ(s->Internal(70, table), "0");
    // Dropping the virtual index removes its row, which the query below confirms; dropping a real
    // one lowers the count from 3 to 2.
    EXPECT_EQ(s->Internal(60, table + "|" + table + "V"), "1");
    EXPECT_EQ(s->Internal(68, table + "V"), "0");
    EXPECT_EQ(Db("select count(*) from QOR_VIRTUALIDX where idx_table = '" + table + "'"), "0");
    EXPECT_EQ(s->Internal(60, table + "|" + table + "1"), "1");
    EXPECT_EQ(Db(real), "2");
    // Sub-code 60 needs the index name too. With the table alone it answers "0" and drops nothing,
    // which leaves _UNQ for sub-code 69.
    EXPECT_EQ(s->Internal(60, table), "0");
    // The index on the record number alone is no index of the definition, so it stays.
    EXPECT_EQ(s->Internal(69, table), "1");
    EXPECT_EQ(Db(real), "1");
    EXPECT_EQ(s->Internal(71, table), "");
}

// The shutdown word: nothing from a session that is not administrative, the stop from one that is.
TEST_P(InternalCommands, ShutdownNeedsTheAdministrativeMark) {
    if (std::string(GetParam().Name()) == "INFORMIX")
        GTEST_SKIP() << "the stop is the same on every kind; its own server is one more start";
    // The shared server must not be stopped, since other tests may still use it. This one gets the
    // administrator's name and password passed in again.
    auto started = StartServerLike(*server_, {{"user", "Admin"}, {"password", StoredPassword("Secret1")}});
    tVandrelProcess &process = *started;
    ASSERT_TRUE(process.Running()) << process.Output();
    tSessionClient s;
    ASSERT_TRUE(s.Login(process.Port(), Environment())) << process.Output();
    EXPECT_EQ(s.Internal(86, "QORSHUTDOWN"), "");
    EXPECT_EQ(s.CheckAdmin("admin", "Secret1"), 0);
    // The word must match in case too: the lower-case form from an administrative session leaves
    // the server answering, running and without the log entry.
    EXPECT_EQ(s.Internal(86, "qorshutdown"), "");
    EXPECT_TRUE(s.Answers());
    EXPECT_TRUE(process.Running());
    EXPECT_EQ(process.Output().find("[INTERNAL] Qor ShutDown Test"), std::string::npos);
    // The reply is not checked, since the server is going down. The end of the process and the log
    // entry are the proof.
    s.Internal(86, "QORSHUTDOWN");
    // WaitExit needs somewhere to put the exit code; the test only requires that the process ends
    // within the limit.
    int code = -1;
    EXPECT_TRUE(process.WaitExit(60000, code)) << process.Output();
    EXPECT_NE(process.Output().find("[INTERNAL] Qor ShutDown Test"), std::string::npos);
}

} // namespace
} // namespace vandrel::test
