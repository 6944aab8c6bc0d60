// labels: pg e2e
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/lib_vandrel/dbserver/sessionclient.h"
#include "tests/support/testenv.h"

namespace vandrel::test {
namespace {

// One server is started for the whole suite and shared by its tests. They keep apart by using a
// table named after the test and sessions of their own.
class ConfigRequests : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string pg = EnvOrEmpty("VANDREL_TEST_PG");
        // Without the variable server_ stays null, so SetUp has to check the variable before
        // anything uses the pointer.
        if (pg.empty())
            return;
        server_ = new tTableServer(pg);
        server_->AddEnvironment("E2ERO", {{"ReadOnly", "1"}});
        // The administrator that AdministratorCheck logs in as. The password goes into the
        // settings in the form StoredPassword makes, while clients send the plain text.
        server_->SetGeneral("user", "Admin");
        server_->SetGeneral("password", StoredPassword("Secret1"));
        started_ = server_->Start();
    }
    static void TearDownTestSuite() {
        // Deleting a null pointer does nothing, so this also holds when no server was made.
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        VANDREL_REQUIRE_ENV(pg, "VANDREL_TEST_PG");
        ASSERT_TRUE(started_) << server_->Failure();
    }

    // The name is built from the running test, so a second call in the same test gives the same
    // table name.
    std::string Table(int rows) {
        std::string name =
            std::string("C_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF.
        for (char &c : name)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // UniqueIndexNeedsTheTableOpenExclusively gives 41 characters and loses its last Y here.
        // With the suffix _UNQ the index name then has 44, below PostgreSQL's default limit of 63
        // bytes.
        name = name.substr(0, 40);
        EXPECT_EQ(server_->MakeTable(name, rows), "");
        return name;
    }

    // Port 0 stands for the suite's own server. A failed login is reported with the server's
    // output, but the client is still returned and the test goes on.
    std::unique_ptr<tSessionClient> Session(int port = 0,
                                            const std::string &environment = tTableServer::kEnvironment) {
        auto client = std::make_unique<tSessionClient>();
        EXPECT_TRUE(client->Login(port ? port : server_->Port(), environment)) << server_->Process().Output();
        return client;
    }

    // The caller owns the process and has to keep it for as long as it uses sessions on its port.
    std::unique_ptr<tVandrelProcess>
    Variant(const std::vector<std::pair<std::string, std::string>> &general) {
        auto process = StartServerLike(*server_, general);
        EXPECT_TRUE(process->Running()) << process->Output();
        return process;
    }

    // Runs the SQL in the database beside the sessions under test, so a check does not rest on
    // what those sessions report.
    std::string Db(const std::string &sql) { return server_->Db().Run(sql); }

    static inline tTableServer *server_ = nullptr;
    static inline bool started_ = false;
};

// OP_SETPARAM stores the pair for the DBMS session (an empty value as one blank); a read-only connection
// refuses it with the reason as the last error.
TEST_F(ConfigRequests, SetParamStoresTheSessionRow) {
    auto s = Session();
    tFrame reply;
    EXPECT_EQ(s->Call(s->Request(OP_SETPARAM).Text("E2E_PARAM").Text("VALUE1"), reply), 0) << s->Error();
    EXPECT_EQ(s->Call(s->Request(OP_SETPARAM).Text("E2E_PARAM").Text("VALUE2"), reply), 0) << s->Error();
    EXPECT_EQ(s->Call(s->Request(OP_SETPARAM).Text("E2E_EMPTY").Text(""), reply), 0) << s->Error();
    // string_agg joins the values of all matching rows: had the second call added a row instead of
    // replacing the first, the answer would hold both VALUE1 and VALUE2.
    EXPECT_EQ(Db("select string_agg(param_value, ',') from qor_param where param_name = 'E2E_PARAM'"),
              "VALUE2");
    EXPECT_EQ(Db("select count(*) from qor_param where param_name = 'E2E_EMPTY'"), "1");

    auto ro = Session(0, "POSTGRES/E2ERO");
    EXPECT_EQ(ro->Call(ro->Request(OP_SETPARAM).Text("E2E_RO").Text("X"), reply), -19);
    EXPECT_NE(ro->Error().find("SetParam not supported on READONLY Connection."), std::string::npos);
    EXPECT_EQ(Db("select count(*) from qor_param where param_name = 'E2E_RO'"), "0");
}

// OP_UNIQUE: an unknown table, a table this session has not open, one open shared, one open exclusively
// (the index then exists in the database and its key is what internal command 13 reports), and the drop.
TEST_F(ConfigRequests, UniqueIndexNeedsTheTableOpenExclusively) {
    const std::string table = Table(4);
    auto unique = [](tSessionClient &s, const std::string &t, const std::string &key) {
        tFrame reply;
        return s.Call(s.Request(OP_UNIQUE).Text(t).Text(key), reply);
    };
    // PostgreSQL folds unquoted names to lower case, so the upper-case table name has to go
    // through lower() to match the catalogue.
    const std::string indexes =
        "select count(*) from pg_indexes where schemaname = current_schema() and indexname = lower('" +
        table + "_UNQ')";
    auto a = Session();
    auto b = Session();
    EXPECT_EQ(unique(*a, "NO_SUCH_TABLE", "A1_COD"), -11);
    // Session b holds the table open while a does not. The -24 that follows shows that only the
    // asking session's own open counts.
    ASSERT_EQ(b->Open(table), 0) << b->Error();
    EXPECT_EQ(unique(*a, table, "A1_COD"), -24);
    EXPECT_NE(a->Error().find("File NOT OPENED"), std::string::npos);
    ASSERT_EQ(a->Open(table), 0);
    EXPECT_EQ(unique(*a, table, "A1_COD"), -12);
    EXPECT_EQ(Db(indexes), "0");
    // Both shared opens have to end before a can take the table exclusively.
    ASSERT_EQ(a->Close(), 0);
    ASSERT_EQ(b->Close(), 0);

    ASSERT_EQ(a->Open(table, false, true), 0) << a->Error();
    EXPECT_EQ(unique(*a, table, "A1_COD"), 0) << a->Error();
    EXPECT_EQ(Db(indexes), "1");
    EXPECT_EQ(a->Internal(13, table), "A1_COD");
    // An empty key is the request to drop the index.
    EXPECT_EQ(unique(*a, table, ""), 0) << a->Error();
    EXPECT_EQ(Db(indexes), "0");
    EXPECT_EQ(a->Internal(13, table), "");
}

// Request 250: the user name in any case and blanks, the password exactly; a success marks the session
// for good; without a configured user or with an empty configured password nothing matches.
TEST_F(ConfigRequests, AdministratorCheck) {
    auto s = Session();
    // Blanks after the password are ignored, but its case counts. The refusals come after two
    // successes in the same session, so having passed once does not make a later wrong pair pass.
    struct Case {
        const char *user, *password;
        int16_t status;
    } cases[] = {{"admin", "Secret1", 0},
                 {" ADMIN ", "Secret1 ", 0},
                 {"admin", "secret1", -33},
                 {"other", "Secret1", -33},
                 {"", "", -33},
                 {"Admin", "", -33}};
    for (const Case &c : cases) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(s->CheckAdmin(c.user, c.password), c.status) << c.user << "/" << c.password;
        const auto spent = std::chrono::steady_clock::now() - start;
        if (c.status != 0) {
            // A refusal has to be held back for a while; 900 ms is the lower bound accepted. The
            // four refused pairs alone therefore make this loop last at least 3.6 seconds.
            EXPECT_GE(spent, std::chrono::milliseconds(900));
        }
    }
    // Neither the accepted nor the refused attempts may leave the plain password in the server's
    // output.
    EXPECT_EQ(server_->Process().Output().find("Secret1"), std::string::npos);

    // One server has no user configured, the other a user with an empty password. Empty input
    // equals these missing values, and it must still be refused.
    auto noUser = Variant({});
    auto empty = Variant({{"user", "Admin"}, {"password", ""}});
    for (tVandrelProcess *process : {noUser.get(), empty.get()}) {
        auto v = Session(process->Port());
        EXPECT_EQ(v->CheckAdmin("", ""), -33);
        EXPECT_EQ(v->CheckAdmin("admin", ""), -33);
        EXPECT_EQ(v->CheckAdmin("admin", "Secret1"), -33);
    }
}

// Request 251: every command with case and blanks, wrong values, unknown names and a leading "=".
TEST_F(ConfigRequests, ConfigurationCommands) {
    auto s = Session();
    EXPECT_EQ(
        s->Config("ALL_CONFIG_OPTIONS"),
        "ALL_CONFIG_OPTIONS;SETUSEROWSTAMP=ON|OFF;GETUSEROWSTAMP;SETAUTOSTAMP=ON|OFF;GETAUTOSTAMP;"
        "SETMEMOINQUERY=ON|OFF;GETMEMOINQUERY;SETUSEROWINSDT=ON|OFF;GETUSEROWINSDT;SETAUTOINSDT=ON|OFF;"
        "GETAUTOINSDT;SETALTERSTRUCTONLINE=ON|OFF;GETALTERSTRUCTONLINE;BEGIN_DDL_TRANSACTION;"
        "END_DDL_TRANSACTION;IS_DDL_TRANSACTION;TCSOFTREFRESH=ON|OFF;GETTCSOFTREFRESH;GETTEMPNAME=<TABLE>;"
        "SETAUTORECNO=ON|OFF;GETAUTORECNO;SETTEMPKEEPALIVE=<NNN>;SETUUIDFIELDS=<XXX,...>");
    // Each switch: its getter before, a SET in lower case with blanks, a wrong value, the getter after, off.
    const std::pair<const char *, const char *> switches[] = {
        {"SETUSEROWSTAMP", "GETUSEROWSTAMP"}, {"SETAUTOSTAMP", "GETAUTOSTAMP"},
        {"SETMEMOINQUERY", "GETMEMOINQUERY"}, {"SETUSEROWINSDT", "GETUSEROWINSDT"},
        {"SETAUTOINSDT", "GETAUTOINSDT"},     {"TCSOFTREFRESH", "GETTCSOFTREFRESH"},
        {"SETAUTORECNO", "GETAUTORECNO"}};
    // The getter after the wrong value still answers ON, so INVALID_OPTION leaves the switch as it
    // was. Each pass ends with OFF, so that no switch stays on for the commands that follow.
    for (const auto &[set, get] : switches) {
        std::string lower = set;
        for (char &c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(s->Config(get), "OFF") << get;
        EXPECT_EQ(s->Config(" " + lower + " = on "), "OK") << set;
        EXPECT_EQ(s->Config(std::string(set) + "=YES"), "INVALID_OPTION") << set;
        EXPECT_EQ(s->Config(std::string(" ") + get + " "), "ON") << get;
        EXPECT_EQ(s->Config(std::string(set) + "=OFF"), "OK") << set;
        EXPECT_EQ(s->Config(get), "OFF") << get;
    }
    // The online-restructuring value is taken as sent.
    EXPECT_EQ(s->Config("SETALTERSTRUCTONLINE=on"), "INVALID_OPTION");
    EXPECT_EQ(s->Config("GETALTERSTRUCTONLINE"), "OFF");
    // Only the value is case-sensitive here; the command name is still taken in lower case.
    EXPECT_EQ(s->Config("setalterstructonline=ON"), "OK");
    EXPECT_EQ(s->Config("GETALTERSTRUCTONLINE"), "ON");

    // The keep-alive number is read from the leading digits: "12abc" gives 12 and "abc" gives 0,
    // neither being an error. %SHTMP% is recognised in upper case only. A leading "=" leaves no
    // command name, which is answered with an empty text like an unknown command.
    const std::pair<const char *, const char *> answers[] = {
        {"GETTEMPNAME", "ERROR_ARGUMENT_MISSING"},
        {"GETTEMPNAME=%SHTMP%", ""},
        {"GETTEMPNAME=%shtmp%", "ERROR_INVALID_NAME"},
        {"GETTEMPNAME=SOMETABLE", "ERROR_INVALID_NAME"},
        {"SETTEMPKEEPALIVE=", "ERROR_ARGUMENT_MISSING"},
        {"SETTEMPKEEPALIVE=600", "OK - SETTEMPKEEPALIVE TO 600"},
        {"SETTEMPKEEPALIVE=12abc", "OK - SETTEMPKEEPALIVE TO 12"},
        {"SETTEMPKEEPALIVE=abc", "OK - SETTEMPKEEPALIVE TO 0"},
        {"SETUUIDFIELDS= a1_cod,a1_nome ", "OK"},
        {"=SETUSEROWSTAMP", ""},
        {"NO_SUCH_COMMAND", ""},
        {"", ""},
    };
    for (const auto &[command, answer] : answers)
        EXPECT_EQ(s->Config(command), answer) << command;
    const std::string native = s->Config("GETTEMPNAME=#MYTEMP");
    // The name made for a temporary table is not fixed, so the test only asks that there is one
    // and that it is no error text.
    EXPECT_NE(native, "");
    EXPECT_EQ(native.find("ERROR"), std::string::npos) << native;
}

// The DDL transaction between two sessions: the second gets the holder's text; a definition changed in the
// meantime is seen by others once the holder ends it.
TEST_F(ConfigRequests, DdlTransactionBetweenTwoSessions) {
    const std::string table = Table(1);
    auto a = Session();
    auto b = Session();
    // The count is the first integer of the reply, with no status before it, so the request goes
    // through Client.Call directly.
    auto columns = [&](tSessionClient &s) {
        tFrame reply;
        EXPECT_TRUE(s.Client.Call(s.Request(OP_STRUCT).Text(table), reply));
        return reply.GetInt();
    };
    // Session b reads the definition before the change, which gives the count it must go on seeing
    // until the transaction ends.
    const int32_t before = columns(*b);
    EXPECT_EQ(a->Config("IS_DDL_TRANSACTION"), "NO|");
    EXPECT_EQ(a->Config("begin_ddl_transaction"), "OK");
    const std::string holder = b->Config("BEGIN_DDL_TRANSACTION");
    EXPECT_NE(holder, "OK");
    EXPECT_NE(holder.find("tester"), std::string::npos) << holder;
    EXPECT_EQ(b->Config("IS_DDL_TRANSACTION"), "YES|" + holder);
    // Only the holder can end the transaction; the attempt by b fails and leaves it with a.
    EXPECT_EQ(b->Config("END_DDL_TRANSACTION"), "FAILED");

    // The table holds one row, so a NOT NULL column can only be added with a default. The change
    // goes straight to the database, not through either session.
    EXPECT_EQ(Db("alter table " + table + " add column A1_NEW char(3) not null default ' '"), "");
    EXPECT_EQ(columns(*b), before);
    EXPECT_EQ(a->Config("END_DDL_TRANSACTION"), "OK");
    EXPECT_EQ(columns(*b), before + 1);
    EXPECT_EQ(b->Config("IS_DDL_TRANSACTION"), "NO|");
    // Once a has ended its transaction, b can hold one itself.
    EXPECT_EQ(b->Config("BEGIN_DDL_TRANSACTION"), "OK");
    EXPECT_EQ(b->Config("END_DDL_TRANSACTION"), "OK");
}

// Request 155 raises the session thread's string-size limit in whole megabytes, never lowers it and
// clamps it to 500 MB; other keys and values below a megabyte change nothing.
TEST_F(ConfigRequests, SetConfigRaisesTheStringLimit) {
    auto s = Session();
    // The whole reply is one byte, 1 for accepted and 0 for ignored, with no status before it.
    auto setConfig = [&](char key, const std::string &value) {
        tFrame reply;
        EXPECT_TRUE(s->Client.Call(s->Request(OP_SETCONFIG).Char(key).Text(value), reply));
        EXPECT_EQ(reply.Remaining(), 1u);
        return static_cast<int>(reply.GetChar());
    };
    const std::string initial = std::to_string(50 * 1048576 + 1024);
    // The rows share one session, so the limit carries over. 1048576 is accepted but stays below
    // the initial 50 MB. 104857600 raises the limit to 100 MB, that is 104858624 with the 1024
    // added. 60000000 is 57 whole megabytes, accepted without lowering it. 9000000000 does not fit
    // in 32 bits and must still end at 500 MB.
    struct Case {
        char key;
        const char *value;
        int accepted;
        std::string limit;
    } cases[] = {{1, "1048575", 0, initial},
                 {2, "104857600", 0, initial},
                 {1, "abc", 0, initial},
                 {1, "1048576", 1, initial},
                 {1, "104857600", 1, std::to_string(100 * 1048576 + 1024)},
                 {1, "60000000", 1, std::to_string(100 * 1048576 + 1024)},
                 {1, "9000000000", 1, std::to_string(500 * 1048576 + 1024)}};
    for (const Case &c : cases) {
        EXPECT_EQ(setConfig(c.key, c.value), c.accepted) << int(c.key) << " " << c.value;
        // The limit can be read in two ways, by internal command 41 and by information item 22,
        // and both have to agree.
        EXPECT_EQ(s->Internal(41), c.limit) << c.value;
        EXPECT_EQ(s->Info(22), c.limit) << c.value;
    }
}

} // namespace
} // namespace vandrel::test
