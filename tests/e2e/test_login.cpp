// labels: e2e pg
// Data sessions of the real server on the test PostgreSQL: the login with its first-login check-up, its
// refusals, the inline requests, bad frames, the idle release with its reconnect, and a kill during a long
// request.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

#include "tests/support/pgserver.h"
#include "tests/support/rawclient.h"
#include "tests/support/testenv.h"
#include "tests/support/vandrelprocess.h"

namespace vandrel::test {
namespace {

// Every test gets its own freshly started server, with the PostgreSQL environments DEMO, IDLE and
// OFF registered, and talks to it through raw clients that build the frames themselves. Results
// are checked from three sides: the reply frames, the server's captured output and the number of
// PostgreSQL backends counted under an application name. That name carries the test process's id,
// so runs sharing one database do not count each other's backends. Effects that follow a reply or
// a disconnect only after a delay are polled with a time limit instead of being checked once.
const char *kCheckUpHeader = "------------- Generic Connection Check-Up -----------------";

// The condition is tested before the clock, so it runs at least once even with a timeout of 0. The
// limit is looked at only between polls, so a slow condition can overrun it.
bool Eventually(const std::function<bool()> &condition, int timeoutMs = 30000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

class Login : public ::testing::Test {
protected:
    void SetUp() override {
        VANDREL_REQUIRE_ENV(conn, "VANDREL_TEST_PG");
        conn_ = conn;
        std::string error;
        app_ = "vl_login_" + std::to_string(::getpid());
        ASSERT_TRUE(AddPgEnvironment(server_, conn_, "DEMO", error, app_)) << error;
        // The suffix gives IDLE a backend count of its own, apart from DEMO's.
        ASSERT_TRUE(AddPgEnvironment(server_, conn_, "IDLE", error, app_ + "_idle")) << error;
        // The idle test polls for this release with Eventually's default of 30 seconds; a much
        // larger value here needs a longer wait there.
        server_.Set("POSTGRES/IDLE", "ReleaseInactiveConn", "5");
        ASSERT_TRUE(AddPgEnvironment(server_, conn_, "OFF", error)) << error;
        server_.Set("POSTGRES/OFF", "Disable", "1");
        ASSERT_TRUE(server_.Start()) << server_.Output();
    }
    uint16_t Port() { return static_cast<uint16_t>(server_.Port()); }

    // EXPECT instead of ASSERT, because gtest's ASSERT macros need a function returning void. A
    // failed connect is therefore recorded, and Login is still tried on that client.
    int16_t LoginTo(tRawClient &client, const std::string &environment, std::string *text = nullptr) {
        EXPECT_TRUE(client.Connect(Port()));
        return client.Login(environment, text);
    }

    tVandrelProcess server_;
    std::string conn_;
    std::string app_;
};

TEST_F(Login, FirstLoginChecksUpOnceAndSessionsHoldTheirBackends) {
    tRawClient first, second;
    std::string text;
    ASSERT_EQ(LoginTo(first, "POSTGRES/DEMO", &text), 0) << server_.Output();
    EXPECT_EQ(text, "Linux (x64)");
    // The same environment in lower case: the check-up header must still appear once after two
    // logins, so neither the spelling nor a second session triggers another check-up.
    ASSERT_EQ(LoginTo(second, "postgres/demo", &text), 0) << server_.Output();
    EXPECT_EQ(server_.CountOutput(kCheckUpHeader), 1) << server_.Output();
    EXPECT_NE(server_.Output().find("[tDBServer::ConnectToDB] \n"), std::string::npos);
    EXPECT_EQ(CountPgBackends(conn_, app_), 2);

    ASSERT_TRUE(first.Disconnect());
    ASSERT_TRUE(second.Disconnect());
    EXPECT_TRUE(first.WaitClosed());
    // The backends end some time after the clients' disconnect, so the count is polled down to 0.
    EXPECT_TRUE(Eventually([&] { return CountPgBackends(conn_, app_) == 0; }));
    EXPECT_TRUE(server_.WaitForOutput("End QorClient Thread"));
}

TEST_F(Login, Refusals) {
    struct Case {
        const char *environment;
        int16_t status;
        const char *text; // null: the status alone
    };
    const Case cases[] = {
        {"POSTGRES", -35, nullptr},
        {"NOSUCHDBMS/DEMO", -35, nullptr},
        {"POSTGRES/NOSUCHENV", -35,
         "Unable to establish Database connection. Check VANDREL LOG for details."},
        {"POSTGRES/OFF", -36, "Database connection disabled for maintenance"},
        {"CTREESQL/DEMO", -35, "Failed to obtain database connection. Check VANDREL LOG for details."},
        {"MSSQL/DEMO", -35, "Unable to establish Database connection. Check VANDREL LOG for details."},
    };
    for (const Case &c : cases) {
        tRawClient client;
        ASSERT_TRUE(client.Connect(Port()));
        tDataHelloFields fields;
        fields.Environment = tRawClient::EncipherEnvironment(c.environment);
        // The login is done step by step here, hello, then challenge, then reply, so that the
        // bytes behind the status can be examined too.
        ASSERT_TRUE(client.Send(tRawClient::DataHello(fields)));
        ASSERT_TRUE(client.AnswerChallenge());
        tFrame reply;
        ASSERT_TRUE(client.Receive(reply, 60000)) << c.environment;
        EXPECT_EQ(reply.GetShort(), c.status) << c.environment;
        // GetShort has consumed the status, so what remains is the text alone; a null text demands
        // that nothing follows.
        if (c.text == nullptr)
            EXPECT_EQ(reply.Remaining(), 0u) << c.environment;
        else
            EXPECT_EQ(reply.GetText(), c.text) << c.environment;
        EXPECT_TRUE(client.WaitClosed()) << c.environment;
    }
    std::string out = server_.Output();
    EXPECT_NE(out.find("Invalid environment received!"), std::string::npos);
    EXPECT_NE(out.find("*** UNSUPPORTED CONNECTION TO [CTREESQL/DEMO] ***"), std::string::npos);
    EXPECT_NE(out.find("Maintenance database"), std::string::npos);
}

TEST_F(Login, InlineRequestsAndUnknownCodes) {
    tRawClient client;
    ASSERT_EQ(LoginTo(client, "POSTGRES/DEMO"), 0) << server_.Output();
    tFrame reply;

    ASSERT_TRUE(client.Call(client.Request(87), reply));
    // The number returned by request 87 is the one the server logs for this session, which ties
    // the log lines checked below to this client.
    int32_t sid = reply.GetInt();
    EXPECT_EQ(reply.Remaining(), 0u);
    EXPECT_NE(server_.Output().find("Begin QorClient Thread (" + std::to_string(sid) + ",127.0.0.1"),
              std::string::npos);

    ASSERT_TRUE(client.Call(client.Request(138).Int(3), reply));
    EXPECT_GE(reply.GetInt(), 0);
    EXPECT_EQ(reply.Remaining(), 0u);
    ASSERT_TRUE(client.Call(client.Request(138).Int(0), reply));
    EXPECT_EQ(reply.Payload(), std::string(4, '\0'));

    ASSERT_TRUE(client.Call(client.Request(240), reply));
    // Length 9 for eight characters: the reply includes the terminating zero byte. The 13 for the
    // twelve characters below works the same way.
    EXPECT_EQ(reply.Payload(), std::string("20220303", 9));
    ASSERT_TRUE(client.Call(client.Request(246), reply));
    EXPECT_EQ(reply.Payload(), std::string("22.1.1.0_rc4", 13));
    ASSERT_TRUE(client.Call(client.Request(241), reply));
    EXPECT_EQ(reply.GetText().substr(0, 9), "20220303-");
    ASSERT_TRUE(client.Call(client.Request(249), reply));
    EXPECT_EQ(reply.GetInt(), 0);
    EXPECT_EQ(reply.GetChar(), 0);
    ASSERT_TRUE(client.Call(client.Request(144), reply));
    EXPECT_FALSE(reply.GetText().empty());

    // OP_SETLOCATION without its int32.
    EXPECT_EQ(client.CallStatus(151), -86);
    ASSERT_TRUE(client.Call(client.Request(151).Int(9), reply));
    // Two zero bytes are an int16 status of 0, so the -86 just before did not end the session.
    EXPECT_EQ(reply.Payload(), std::string(2, '\0'));
    ASSERT_TRUE(client.Call(client.Request(156).Int(4711), reply));
    EXPECT_EQ(reply.Payload(), std::string(2, '\0'));

    for (int16_t code : {int16_t(253), int16_t(0), int16_t(147), int16_t(64), int16_t(12)}) {
        ASSERT_TRUE(client.Call(client.Request(code), reply));
        // In little-endian order these bytes are 0xFFCC, which is -52 as an int16.
        EXPECT_EQ(reply.Payload(), std::string("\xCC\xFF", 2)) << code;
    }
    EXPECT_NE(server_.Output().find("Unknow Operation 0x(FD) - Thread (" + std::to_string(sid) + ")"),
              std::string::npos);
    // A known request still gets its normal answer after the five unknown codes.
    ASSERT_TRUE(client.Call(client.Request(240), reply));
    EXPECT_EQ(reply.Payload(), std::string("20220303", 9));
}

TEST_F(Login, BadFramesEndOnlyTheirSession) {
    tRawClient steady;
    ASSERT_EQ(LoginTo(steady, "POSTGRES/DEMO"), 0) << server_.Output();
    // Only eight bytes follow each prefix, so the -86 for 0x7FFFFFF0 (2147483632) has to come
    // without waiting for the announced length.
    for (uint32_t length : {3u, 5u, 0x7FFFFFF0u}) {
        tRawClient bad;
        ASSERT_EQ(LoginTo(bad, "POSTGRES/DEMO"), 0);
        char prefix[4];
        std::memcpy(prefix, &length, 4);
        ASSERT_TRUE(bad.SendRaw(std::string(prefix, 4) + std::string(8, 'x')));
        tFrame reply;
        ASSERT_TRUE(bad.Receive(reply)) << length;
        EXPECT_EQ(reply.GetShort(), -86) << length;
        EXPECT_TRUE(bad.WaitClosed()) << length;
    }
    EXPECT_TRUE(server_.WaitForOutput("invalid message length"));

    // A request of 20000 bytes that arrives in three pieces is read whole (MaxPacketLen is 8192).
    std::string wire = steady.Request(138).Int(0).Bytes(std::string(19990, 'p').data(), 19990).Wire();
    ASSERT_TRUE(steady.SendRaw(wire.substr(0, 7000)));
    // The pauses keep TCP from merging the pieces, so the server has to assemble the request from
    // several reads.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(steady.SendRaw(wire.substr(7000, 7000)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(steady.SendRaw(wire.substr(14000)));
    tFrame reply;
    ASSERT_TRUE(steady.Receive(reply));
    // The same four zero bytes as for a plain Int(0): the padding behind the int32 does not alter
    // the answer.
    EXPECT_EQ(reply.Payload(), std::string(4, '\0'));
    // Had bytes of the long request been left in the stream, this next one would be misread.
    ASSERT_TRUE(steady.Call(steady.Request(240), reply));
    EXPECT_EQ(reply.Payload(), std::string("20220303", 9));
}

TEST_F(Login, IdleSessionsReleaseTheirConnectionAndReconnect) {
    tRawClient client;
    ASSERT_EQ(LoginTo(client, "POSTGRES/IDLE"), 0) << server_.Output();
    const std::string app = app_ + "_idle";
    // The first login's check-up may still be ending its own backend; the session holds one.
    EXPECT_GE(CountPgBackends(conn_, app), 1);
    // The client sends nothing meanwhile, yet its session stays open; only the database connection
    // goes.
    EXPECT_TRUE(Eventually([&] { return CountPgBackends(conn_, app) == 0; })) << server_.Output();

    tFrame reply;
    // Sent on the same session without a new login, so the server has to reconnect by itself to
    // answer. The count below then falls to 0 again, which shows that the release repeats.
    ASSERT_TRUE(client.Call(client.Request(138).Int(2), reply)) << server_.Output();
    EXPECT_EQ(reply.Remaining(), 4u);
    EXPECT_GE(CountPgBackends(conn_, app), 1);
    EXPECT_TRUE(Eventually([&] { return CountPgBackends(conn_, app) == 0; }));
}

TEST_F(Login, ShutdownEndsASessionInsideALongRequest) {
    tRawClient client;
    ASSERT_EQ(LoginTo(client, "POSTGRES/DEMO"), 0) << server_.Output();
    // Send rather than Call, since the test must go on while the request is still running.
    ASSERT_TRUE(client.Send(client.Request(138).Int(1000000000)));
    // Gives the server time to enter the request; otherwise the stop could find the session still
    // idle.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(server_.Stop(), 0) << server_.Output();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_NE(server_.Output().find("KILLED / TERMINATED"), std::string::npos) << server_.Output();
    // Not polled: the backend has to be gone by the time Stop has returned.
    EXPECT_EQ(CountPgBackends(conn_, app_), 0);
}

} // namespace
} // namespace vandrel::test
