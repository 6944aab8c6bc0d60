// labels: e2e pg
// The monitor side of the real server: admission, the administrative check before every other request, bad
// frames, the session list, kills and traces of data sessions on the test PostgreSQL, logs and diagnostic
// files, the ini requests, switching connections off and on, and the diagnostic report.
#include "client/include/kvapi.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lib_common/passwords.h"
#include "tests/support/pgserver.h"
#include "tests/support/rawclient.h"
#include "tests/support/testenv.h"
#include "tests/support/vandrelprocess.h"

namespace vandrel::test {
namespace {

// Both fixtures store only the encoded form of this text in the ini, while the clients send the
// text itself. Its lower-case letters matter: one check sends the same words in capitals and
// expects a refusal.
constexpr const char *kAdminPassword = "s3cret pass";
// Placed in the server's process environment by the fixture with data sessions, so that finding it
// in a diagnostic report would show that environment variables leak into it.
constexpr const char *kCanary = "canary_6f1e2d";

// The condition runs before the deadline is looked at, so it is tried at least once even with a
// timeout of 0. A call can outlast the timeout by one run of the condition plus one 100 ms sleep.
// Conditions are called repeatedly, so any side effect they have must bear repetition.
bool Eventually(const std::function<bool()> &condition, int timeoutMs = 20000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

std::string Stored(const char *password) {
    tString out;
    EncodeStoredPassword(tString(password), out, BuiltInPasswordKeys());
    return out.c_str();
}

// A raw monitor session up to its first reply.
bool OpenMonitor(tRawClient &c, int port, const std::string &build = "20220303") {
    if (!c.Connect(static_cast<uint16_t>(port)) || !c.Send(tRawClient::MonitorHello(build)))
        return false;
    // Builds are compared as text, which orders them like dates only because they are all eight
    // digits. "20220303" is greater than "20180605" and answers the challenge, while "20180101"
    // would go straight to reading the reply.
    if (build > "20180605" && !c.AnswerChallenge())
        return false;
    tFrame first;
    // The getters consume the frame in order, so the status must be read before the text. Taking
    // this frame here also leaves the next receive free for the reply to the first request.
    return c.Receive(first) && first.GetShort() == 0 && !first.GetText().empty();
}

// The value -32768 is made up locally for a call that got no reply, which keeps a broken
// connection apart from the server's own answers, 0 for accepted and -33 for refused.
int16_t Authenticate(tRawClient &c, const std::string &user, const std::string &password) {
    tFrame reply;
    if (!c.Call(c.Request(250).Text(user).Text(password), reply))
        return -32768;
    return reply.GetShort();
}

// A manager-client connection that has passed the administrative check.
struct tManager {
    void *h;
    explicit tManager(int port, const char *password = kAdminPassword)
        : h(ZQ_GetManager(static_cast<int16_t>(port))) {
        // The password is sent only if the connection succeeded. A failure does not stop the
        // constructor, so each test has to look at connected before it uses the handle.
        connected =
            ZQ_ConnectManager(h, "127.0.0.1") == 0 && ZQ_SetAuthenticationManager(h, "Admin", password) == 0;
    }
    // This also runs when connecting or authenticating failed. The handle is disconnected before
    // it is released, since nothing may use it after the release.
    ~tManager() {
        ZQ_DisconnectManager(h);
        ZQ_ReleaseManager(h);
    }
    bool connected = false;

    // The user list as lines of fields.
    std::vector<std::vector<std::string>> Users(uint32_t &count) {
        // A failed call gives no lines and looks the same as an empty list. The count is the
        // server's own figure and is not derived from the lines, so tests can compare the two.
        char *text = nullptr;
        count = 0;
        std::vector<std::vector<std::string>> lines;
        if (ZQ_InfoManager2(h, &text, &count) != 0)
            return lines;
        // The text is copied before the library's buffer is freed. A null text becomes an empty
        // string and so yields no lines.
        std::string all = text != nullptr ? text : "";
        ZQ_FreeMem(text);
        size_t start = 0;
        while (start < all.size()) {
            size_t end = all.find('\x01', start);
            // Without a further separator end is npos, and the oversized length makes substr stop
            // at the end of the text, so the last line needs no terminator.
            std::string line = all.substr(start, end - start);
            std::vector<std::string> fields;
            size_t f = 0;
            // Inner empty fields are kept but an empty one at the end is not. For
            // "1\x02tester\x02", nine characters long, f goes 0, 2, 9 and the loop stops with two
            // fields. A test that counts fields depends on this.
            while (f < line.size()) {
                size_t e = line.find('\x02', f);
                fields.push_back(line.substr(f, e - f));
                f = e == std::string::npos ? line.size() : e + 1;
            }
            lines.push_back(fields);
            start = end == std::string::npos ? all.size() : end + 1;
        }
        return lines;
    }
};

// ---- Without a database ----

class MonitorAlone : public ::testing::Test {
protected:
    void SetUp() override {
        // The name is stored in lower case while clients send "Admin" or " ADMIN ", so each
        // successful check also covers the loose comparison of names.
        server_.Set("General", "user", "admin");
        server_.Set("General", "password", Stored(kAdminPassword));
        ASSERT_TRUE(server_.Start()) << server_.Output();
    }
    // GoogleTest builds a new fixture object for each test, so every test has its own server and
    // its changes to the ini or the logs do not reach the next one.
    tVandrelProcess server_;
};

TEST_F(MonitorAlone, EveryAdministrativeRequestNeedsTheCheckFirst) {
    tRawClient c;
    ASSERT_TRUE(OpenMonitor(c, server_.Port())) << server_.Output();
    // Replies carry their status in either two or four bytes, depending on the request. The flag
    // selects the getter, and the later check for zero remaining bytes catches a wrong width:
    // reading two bytes of a four-byte status would leave two behind.
    struct Case {
        int16_t code;
        bool int32Status;
        std::function<void(tFrame &)> fields;
    };
    auto none = [](tFrame &) {};
    auto thread = [](tFrame &f) { f.Text("1"); };
    const Case cases[] = {
        {64, true, none},
        {66, true, thread},
        {67, false, thread},
        {68, false, thread},
        {69, false, [](tFrame &f) { f.Text("1").Int(100); }},
        {70, true, thread},
        {71, false, none},
        {72, false, none},
        {73, false, [](tFrame &f) { f.Text("General").Text("user"); }},
        {74, false, [](tFrame &f) { f.Text("General").Text("Planted").Text("yes"); }},
        {77, false, [](tFrame &f) { f.Text("General").Text("user"); }},
        {78, false, [](tFrame &f) { f.Text("General").Text("Port"); }},
        {79, false, [](tFrame &f) { f.Text("General").Text("Planted").Int(1); }},
        {81, false, none},
        {82, false, [](tFrame &f) { f.Short(0); }},
        {83, false, none},
        {128, false, none},
        {129, false, [](tFrame &f) { f.Text("vandrel.log"); }},
        {130, false, none},
        {131, false, none},
        {132, false, [](tFrame &f) { f.Text("[General]\nPort=1\n"); }},
        {133, false, none},
        {153, true, [](tFrame &f) { f.Text("1").Text("127.0.0.1").Int(7890); }},
        {154, true, [](tFrame &f) { f.Char(0); }},
    };
    // All the requests share one connection, so a refusal must leave the session usable or the
    // next call fails. The bodies are well formed, which means -33 can only come from the missing
    // check and not from a bad frame.
    for (const Case &k : cases) {
        tFrame request = c.Request(k.code), reply;
        k.fields(request);
        ASSERT_TRUE(c.Call(request, reply)) << k.code;
        EXPECT_EQ(k.int32Status ? reply.GetInt() : reply.GetShort(), -33) << k.code;
        EXPECT_EQ(reply.Remaining(), 0u) << k.code;
    }
    // Nothing changed: the ini, the error log and the connections.
    std::string ini = server_.ReadFile("vandrel.ini");
    EXPECT_EQ(ini.find("Planted"), std::string::npos);
    EXPECT_NE(ini.find("user"), std::string::npos);
    EXPECT_EQ(server_.ReadFile("vandrel.log").find("Log file cleared."), std::string::npos);
    EXPECT_EQ(server_.ReadFile("msdiag.log"), "");

    // The open requests are served, unknown codes get -52 and the session goes on.
    tFrame reply;
    ASSERT_TRUE(c.Call(c.Request(240), reply));
    EXPECT_EQ(reply.GetText(), "20220303");
    ASSERT_TRUE(c.Call(c.Request(246), reply));
    EXPECT_FALSE(reply.GetText().empty());
    ASSERT_TRUE(c.Call(c.Request(249), reply));
    EXPECT_EQ(reply.GetInt(), 0);
    // Code 65 lies among the administrative codes yet is absent from the table above. It must
    // answer -52 even though this session has not been authenticated.
    for (int16_t unknown : {65, 200}) {
        ASSERT_TRUE(c.Call(c.Request(unknown), reply));
        EXPECT_EQ(reply.GetShort(), -52) << unknown;
    }

    // A wrong password fails after a pause; the user compares without regard to case.
    auto start = std::chrono::steady_clock::now();
    // This differs from the configured password in case alone, so the refusal shows that case
    // counts for the password, unlike for the user. Only a lower bound is put on the time, so a
    // slow machine cannot fail the check.
    EXPECT_EQ(Authenticate(c, "admin", "S3CRET PASS"), -33);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_EQ(Authenticate(c, "admin", ""), -33);
    // Asked again after two failed attempts, to show that a failed check leaves the session
    // without rights and that the same session can still pass later.
    ASSERT_TRUE(c.Call(c.Request(83), reply));
    EXPECT_EQ(reply.GetShort(), -33);
    EXPECT_EQ(Authenticate(c, " ADMIN ", kAdminPassword), 0);
    ASSERT_TRUE(c.Call(c.Request(83), reply));
    EXPECT_EQ(reply.GetShort(), 0);
    EXPECT_EQ(reply.GetChar(), 1);
    EXPECT_EQ(server_.Output().find(kAdminPassword), std::string::npos);
}

TEST_F(MonitorAlone, BadFramesAndNamesAreRefusedWhileTheServerServesOn) {
    tRawClient c;
    ASSERT_TRUE(OpenMonitor(c, server_.Port()));
    ASSERT_EQ(Authenticate(c, "admin", kAdminPassword), 0);
    tFrame reply;

    // A text without its NUL at the end of the message.
    tFrame cut = c.Request(73).Text("General");
    // A length of 4 leaves off the literal's closing NUL, so the message ends inside its second
    // field. The session must survive the -86, because the rest of the test goes on using it.
    cut.Bytes("user", 4);
    ASSERT_TRUE(c.Call(cut, reply));
    EXPECT_EQ(reply.GetShort(), -86);

    // A configuration file of more than 8192 bytes arrives whole.
    ASSERT_TRUE(c.Call(c.Request(131), reply));
    ASSERT_EQ(reply.GetShort(), 0);
    std::string config = reply.GetText();
    std::string filler(20000, 'f');
    ASSERT_TRUE(c.Call(c.Request(132).Text(config + "[Filler]\nLong=" + filler + "\n"), reply));
    EXPECT_EQ(reply.GetShort(), 0);
    ASSERT_TRUE(c.Call(c.Request(131), reply));
    ASSERT_EQ(reply.GetShort(), 0);
    // The search includes the closing newline, so a value cut at any length below 20000 would not
    // match.
    EXPECT_NE(reply.GetText().find("Long=" + filler + "\n"), std::string::npos);

    // Only the server's own logs, by bare name, never through a link.
    ASSERT_EQ(::symlink(server_.PathOf("vandrel.ini").c_str(), server_.PathOf("x.log").c_str()), 0);
    ASSERT_EQ(::symlink(server_.PathOf("vandrel.ini").c_str(), server_.PathOf("DBTraceLog_x_1.log").c_str()),
              0);
    for (const char *name : {"../vandrel.ini", "/etc/passwd", "vandrel.ini", "x.log", "DBTraceLog_x_1.log"}) {
        ASSERT_TRUE(c.Call(c.Request(129).Text(name), reply)) << name;
        EXPECT_EQ(reply.GetShort(), -19) << name;
        std::string text = reply.GetText();
        EXPECT_NE(text.find("File NOT FOUND.\n"), std::string::npos) << name << ": " << text;
        EXPECT_EQ(text.find("[General]"), std::string::npos) << name;
    }

    // Frames of a length below 6 or above the limit close the connection; the server goes on.
    for (uint32_t length : {5u, 0x7fffffffu}) {
        tRawClient bad;
        ASSERT_TRUE(OpenMonitor(bad, server_.Port()));
        ASSERT_TRUE(
            bad.SendRaw(std::string(reinterpret_cast<const char *>(&length), 4) + std::string(2, '\0')));
        EXPECT_TRUE(bad.WaitClosed()) << length;
    }
    ASSERT_TRUE(c.Call(c.Request(240), reply));
    EXPECT_EQ(reply.GetText(), "20220303");

    // 254 ends the session without a reply.
    ASSERT_TRUE(c.Disconnect());
    EXPECT_TRUE(c.WaitClosed());
    EXPECT_TRUE(server_.WaitForOutput("End Pellscope Thread"));
}

// A key the whole-file write (132) removed stays removed when the next ini write goes through the server's
// configuration cache.
TEST_F(MonitorAlone, AKeyTheFileWriteRemovedDoesNotComeBack) {
    // Two sessions take part on purpose: this one writes single keys, the raw one replaces the
    // whole file. The removal has to be seen by the session that set the key.
    tManager m(server_.Port());
    ASSERT_TRUE(m.connected);
    ASSERT_EQ(ZQ_WriteIniString(m.h, "General", "Colour", "blue"), 0);
    ASSERT_NE(server_.ReadFile("vandrel.ini").find("Colour=blue\n"), std::string::npos);

    tRawClient c;
    ASSERT_TRUE(OpenMonitor(c, server_.Port()));
    ASSERT_EQ(Authenticate(c, "admin", kAdminPassword), 0);
    tFrame reply;
    ASSERT_TRUE(c.Call(c.Request(131), reply));
    ASSERT_EQ(reply.GetShort(), 0);
    std::string text = reply.GetText();
    const size_t line = text.find("Colour=blue\n");
    ASSERT_NE(line, std::string::npos) << text;
    text.erase(line, std::string("Colour=blue\n").size());
    ASSERT_TRUE(c.Call(c.Request(132).Text(text), reply));
    ASSERT_EQ(reply.GetShort(), 0);
    ASSERT_EQ(server_.ReadFile("vandrel.ini").find("Colour="), std::string::npos);

    // The second key forces another write of the ini. If that write started from values remembered
    // before the file was replaced, Colour would reappear next to Shape.
    ASSERT_EQ(ZQ_WriteIniString(m.h, "General", "Shape", "round"), 0);
    const std::string after = server_.ReadFile("vandrel.ini");
    EXPECT_NE(after.find("Shape=round\n"), std::string::npos) << after;
    EXPECT_EQ(after.find("Colour="), std::string::npos) << after;
    char value[256];
    // The file alone would not reveal a stale value still held in memory, so the key is also read
    // through the server, where the default "none" must come back.
    ASSERT_EQ(ZQ_ReadIniString(m.h, "General", "Colour", "none", value, sizeof value), 0);
    EXPECT_STREQ(value, "none");
}

TEST(MonitorAdmission, PeersBuildsAndAnswers) {
    {
        tVandrelProcess server;
        server.Set("General", "MonitorAllowHosts", "10.1.2.3, 192.168.*");
        ASSERT_TRUE(server.Start()) << server.Output();
        void *h = ZQ_GetManager(static_cast<int16_t>(server.Port()));
        EXPECT_EQ(ZQ_ConnectManager(h, "127.0.0.1"), -98);
        ZQ_ReleaseManager(h);
    }
    tVandrelProcess server;
    server.Set("General", "SecurityLevel", "1");
    ASSERT_TRUE(server.Start()) << server.Output();

    tRawClient old;
    ASSERT_TRUE(old.Connect(static_cast<uint16_t>(server.Port())));
    // The hello is sent by hand because OpenMonitor accepts only a status of 0, and here the
    // refusal is what has to be read.
    ASSERT_TRUE(old.Send(tRawClient::MonitorHello("20180101")));
    tFrame reply;
    ASSERT_TRUE(old.Receive(reply));
    EXPECT_EQ(reply.GetShort(), -4);
    EXPECT_TRUE(old.WaitClosed());
    EXPECT_TRUE(server.WaitForOutput("-- Connection Refused -- Handshake required --"));

    tRawClient wrong;
    ASSERT_TRUE(wrong.Connect(static_cast<uint16_t>(server.Port())));
    ASSERT_TRUE(wrong.Send(tRawClient::MonitorHello("20220303")));
    std::string challenge;
    // The challenge is read as 1028 raw bytes, not as a frame. Left in the stream, it would be
    // taken for the reply that the next Receive expects.
    ASSERT_TRUE(wrong.ReceiveRaw(challenge, 1028));
    // The temporary string lives until the whole statement ends, so its data pointer is still
    // valid while the bytes are put into the frame. The answer has the length sent here but does
    // not fit the challenge.
    ASSERT_TRUE(wrong.Send(tFrame().Bytes(std::string(32, 'a').data(), 32)));
    ASSERT_TRUE(wrong.Receive(reply));
    EXPECT_EQ(reply.GetShort(), -4);
    EXPECT_TRUE(wrong.WaitClosed());

    // Without a configured user no check succeeds, empty texts included.
    tRawClient c;
    ASSERT_TRUE(OpenMonitor(c, server.Port()));
    EXPECT_EQ(Authenticate(c, "", ""), -33);
    EXPECT_EQ(Authenticate(c, "admin", kAdminPassword), -33);
}

// ---- With data sessions on PostgreSQL ----

class MonitorWithSessions : public ::testing::Test {
protected:
    void SetUp() override {
        VANDREL_REQUIRE_ENV(conn, "VANDREL_TEST_PG");
        conn_ = conn;
        // The process id keeps test programs that run at the same time apart, so that counting
        // database backends by this name finds only those of this test's server.
        app_ = "vl_monitor_" + std::to_string(::getpid());
        std::string error;
        ASSERT_TRUE(AddPgEnvironment(server_, conn_, "DEMO", error, app_)) << error;
        server_.Set("General", "user", "admin");
        server_.Set("General", "password", Stored(kAdminPassword));
        server_.Set("General", "MonitorMaxTraceCount", "4");
        server_.SetEnv("VANDREL_CANARY", kCanary);
        // A console log of 2500000 bytes before the server appends to it.
        std::ofstream(server_.PathOf("dbconsole.log")) << std::string(2500000, 'c');
        // The temporary stream above closes at the end of its statement, so the whole file is on
        // disk before the server starts. The environment variable and the settings also have to be
        // in place by now.
        ASSERT_TRUE(server_.Start()) << server_.Output();
    }
    uint16_t Port() { return static_cast<uint16_t>(server_.Port()); }
    bool Login(tRawClient &client) { return client.Connect(Port()) && client.Login("POSTGRES/DEMO") == 0; }

    // The thread id of the one listed session of user "tester" not in known.
    static std::string ThreadOf(const std::vector<std::vector<std::string>> &lines, size_t index) {
        // Gives the first field of the line at this index, which is the thread id, or an empty
        // string if there is no such line or it has no fields.
        return index < lines.size() && !lines[index].empty() ? lines[index][0] : "";
    }

    tVandrelProcess server_;
    std::string conn_, app_;
};

TEST_F(MonitorWithSessions, UserListAndKills) {
    tManager m(server_.Port());
    ASSERT_TRUE(m.connected) << server_.Output();
    tRawClient idle, busy;
    ASSERT_TRUE(Login(idle)) << server_.Output();
    ASSERT_TRUE(Login(busy)) << server_.Output();

    // The list is a snapshot the server takes about once a second: one taken while a login was still under
    // way holds that session without its environment, or does not count it yet. The wait is for a list
    // taken after both logins.
    uint32_t count = 0;
    std::vector<std::vector<std::string>> users;
    // The lambda fills the outer variables, so the checks below examine the very list that met the
    // condition and not a newer one.
    ASSERT_TRUE(Eventually([&] {
        users = m.Users(count);
        return users.size() == 2 && count == 2 &&
               std::all_of(users.begin(), users.end(), [](const std::vector<std::string> &fields) {
                   return fields.size() == 18 && fields[6] == "POSTGRES/DEMO";
               });
    })) << server_.Output();
    EXPECT_EQ(count, 2u);
    for (const auto &fields : users) {
        ASSERT_EQ(fields.size(), 18u);
        EXPECT_EQ(fields[1], "tester");
        EXPECT_EQ(fields[6], "POSTGRES/DEMO");
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test and lets more text follow the address.
        EXPECT_EQ(fields[9].rfind("127.0.0.1", 0), 0u) << fields[9];
    }
    // The ids are taken by position, which relies on the list showing the sessions in login order.
    // The wait below, for the second id to appear inside its request, confirms that.
    std::string idleId = ThreadOf(users, 0), busyId = ThreadOf(users, 1);

    // One session waits inside a long request (the list shows it in the request); both end, with their
    // backends.
    ASSERT_TRUE(busy.Send(busy.Request(138).Int(1000000000)));
    ASSERT_TRUE(Eventually([&] {
        for (const std::vector<std::string> &fields : m.Users(count))
            if (fields.size() == 18 && fields[0] == busyId && fields[13] == "ROP_PING")
                return true;
        return false;
    })) << server_.Output();
    EXPECT_EQ(ZQ_KillUser(m.h, idleId.c_str()), 0);
    EXPECT_EQ(ZQ_KillUser(m.h, busyId.c_str()), 0);
    EXPECT_TRUE(idle.WaitClosed(20000));
    // The request in progress may still get its reply before the connection ends.
    tFrame last;
    // The result is ignored because both outcomes are allowed. Reading a possible reply first
    // leaves only the end of the connection for WaitClosed.
    busy.Receive(last, 30000);
    EXPECT_TRUE(busy.WaitClosed(30000));
    EXPECT_TRUE(Eventually([&] { return CountPgBackends(conn_, app_) == 0; })) << server_.Output();
    // The status is 0 for an unknown thread too, so it does not tell whether a session was ended.
    // Only the server's output does.
    EXPECT_EQ(ZQ_KillUser(m.h, "999999"), 0);
    EXPECT_TRUE(server_.WaitForOutput("KILLUSER - Thread (999999) NOT FOUND OR TERMINATED."));

    // The list empties within about a second of the sessions' end.
    ASSERT_TRUE(Eventually([&] { return m.Users(count).empty() && count == 0; }, 5000));
    EXPECT_EQ(ZQ_SetMonitorAll(m.h, 0), 0);
    EXPECT_TRUE(m.Users(count).empty());
}

TEST_F(MonitorWithSessions, TracesOfADataSession) {
    tManager m(server_.Port()), other(server_.Port());
    ASSERT_TRUE(m.connected && other.connected);
    tRawClient session;
    ASSERT_TRUE(Login(session));
    uint32_t count = 0;
    std::vector<std::vector<std::string>> users;
    ASSERT_TRUE(Eventually([&] { return (users = m.Users(count)).size() == 1; }));
    std::string id = ThreadOf(users, 0);

    // For an unknown thread, starting a trace and fetching an entry give -19, but the count is
    // simply 0, so a caller cannot tell from the count that the thread is missing.
    EXPECT_EQ(ZQ_StartTraceManager(m.h, "999999"), -19);
    EXPECT_EQ(ZQ_GetTraceCount(m.h, "999999"), 0);
    char entry[256];
    double at = 0;
    EXPECT_EQ(ZQ_GetTrace(m.h, "999999", entry, sizeof entry, &at), -19);

    ASSERT_EQ(ZQ_StartTraceManager(m.h, id.c_str()), 0);
    // A session has one trace at a time, so a second start fails for the monitor that owns it as
    // well as for another one.
    EXPECT_EQ(ZQ_StartTraceManager(m.h, id.c_str()), -19);
    EXPECT_EQ(ZQ_StartTraceManager(other.h, id.c_str()), -19);
    // Opens of a table that does not exist: each request traces its table.
    tFrame reply;
    auto openMissing = [&] {
        // True means only that a reply arrived. The open itself is expected to fail, and its
        // status is left unread.
        return session.Call(session.Request(8).Text("NO_SUCH_TABLE").Char(0).Char(0), reply);
    };
    // Eight opens with at least one entry each exceed the limit of 4 set in the fixture, so the
    // count must stop there.
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(openMissing());
    // The count is capped by MonitorMaxTraceCount.
    EXPECT_EQ(ZQ_GetTraceCount(m.h, id.c_str()), 4);
    std::string all;
    // Each call takes one entry, and the loop runs until none is left. After it, the count can
    // become positive again only through the new open that follows.
    while (ZQ_GetTrace(m.h, id.c_str(), entry, sizeof entry, &at) == 0)
        all += std::string(entry) + "\n";
    EXPECT_NE(all.find("(OP_OPEN"), std::string::npos) << all;
    EXPECT_NE(all.find("NO_SUCH_TABLE"), std::string::npos) << all;

    // The limit cuts the text; a limit of 0 leaves none.
    ASSERT_TRUE(openMissing());
    tRawClient raw;
    ASSERT_TRUE(OpenMonitor(raw, server_.Port()));
    ASSERT_EQ(Authenticate(raw, "admin", kAdminPassword), 0);
    ASSERT_GT(ZQ_GetTraceCount(m.h, id.c_str()), 0);
    // The client's limit is a buffer size that includes the closing NUL, so 6 leaves room for at
    // most five characters. The raw request further down counts text alone, and there a limit of
    // 10 allows ten.
    ASSERT_EQ(ZQ_GetTrace(m.h, id.c_str(), entry, 6, &at), 0);
    EXPECT_LE(std::string(entry).size(), 5u);

    // Another monitor cannot stop it: an empty text; the owner's stop returns the statistics.
    char statistics[4096] = {};
    EXPECT_EQ(ZQ_StopTraceManager(other.h, id.c_str(), statistics), 0);
    EXPECT_STREQ(statistics, "");
    EXPECT_EQ(ZQ_StopTraceManager(m.h, id.c_str(), statistics), 0);
    EXPECT_NE(std::string(statistics).find("Operation Calls"), std::string::npos) << statistics;

    // A trace left running ends with the monitor session that started it.
    ASSERT_TRUE(raw.Call(raw.Request(66).Text(id), reply));
    ASSERT_EQ(reply.GetInt(), 0);
    ASSERT_TRUE(openMissing());
    ASSERT_TRUE(raw.Call(raw.Request(69).Text(id).Int(0), reply));
    ASSERT_EQ(reply.GetShort(), 0);
    // The time stands between the status and the text, so it must be read, even though it is not
    // checked, to get to the text.
    reply.GetDouble();
    EXPECT_EQ(reply.GetText(), "");
    ASSERT_TRUE(raw.Call(raw.Request(69).Text(id).Int(10), reply));
    ASSERT_EQ(reply.GetShort(), 0);
    reply.GetDouble();
    EXPECT_LE(reply.GetText().size(), 10u);
    raw.Close();
    // A start succeeds only once the server has noticed the closed connection and ended its trace,
    // hence the polling. The first success ends the loop, so the trace is not started twice.
    EXPECT_TRUE(Eventually([&] { return ZQ_StartTraceManager(m.h, id.c_str()) == 0; }, 10000))
        << server_.Output();
}

TEST_F(MonitorWithSessions, LogsAndDiagnosticFiles) {
    tManager m(server_.Port());
    ASSERT_TRUE(m.connected);
    std::vector<char> part(KVAPI_LOG_SIZE);
    size_t total = 0;
    int parts = 0;
    int16_t status;
    // Repeated calls for the same name return successive parts. The 2500000 bytes written
    // beforehand make parts of 1000000, 1000000 and about 500000, and the fourth call ends the
    // loop with -24.
    while ((status = ZQ_DiagFile(m.h, "dbconsole.log", part.data())) == 0) {
        size_t n = std::strlen(part.data());
        // The extra 64 bytes leave room for the heading, which takes 31 in the first part.
        EXPECT_LE(n, 1000000u + 64);
        if (parts == 0) {
            EXPECT_EQ(std::string(part.data(), 31), "\n[=== File dbconsole.log ===]\n\n");
        }
        total += n;
        // This stops the loop if the server keeps returning parts and never reports the end.
        ASSERT_LT(++parts, 10);
    }
    EXPECT_EQ(status, -24);
    EXPECT_EQ(parts, 3);
    EXPECT_GE(total, 2500000u);

    // Connections are already on, but the request still writes its line to the log. That gives the
    // clearing below something known to remove.
    ASSERT_EQ(ZQ_SetConnectionEnable(m.h, 1), 0);
    ASSERT_EQ(ZQ_ErrorLog(m.h, part.data()), 0);
    EXPECT_NE(std::string(part.data()).find("Connections are ENABLED"), std::string::npos);
    ASSERT_EQ(ZQ_ClearLog(m.h), 0);
    ASSERT_EQ(ZQ_ErrorLog(m.h, part.data()), 0);
    std::string log = part.data();
    EXPECT_NE(log.find("Log file cleared."), std::string::npos);
    EXPECT_EQ(log.find("Connections are ENABLED"), std::string::npos);

    // The diagnostic report: its sections, and nothing of the environment.
    ASSERT_EQ(ZQ_DiagLog(m.h, part.data()), 0);
    std::string report = part.data();
    for (const char *section :
         {"Server Type ..: ", "Build ........: ", "Global Memory Status", "Application Memory Status",
          "Process Details", "Computer Name .....: ", "[=== Server Diagnostic File ===]", "[System Summary]",
          "[Storage]", "[Network Interfaces]", "[Listening TCP Ports]"})
        EXPECT_NE(report.find(section), std::string::npos) << section;
    EXPECT_NE(report.find(":" + std::to_string(server_.Port()) + "\n"), std::string::npos);
    EXPECT_EQ(report.find(kCanary), std::string::npos);
    EXPECT_NE(server_.ReadFile("msdiag.log").find("[System Summary]"), std::string::npos);
}

TEST_F(MonitorWithSessions, IniRequestsShowNoSecret) {
    tManager m(server_.Port());
    ASSERT_TRUE(m.connected);
    char value[4096];
    ASSERT_EQ(ZQ_WriteIniString(m.h, "General", "Colour", "blue"), 0);
    ASSERT_EQ(ZQ_ReadIniString(m.h, "General", "Colour", "none", value, sizeof value), 0);
    EXPECT_STREQ(value, "blue");
    // With a key given, the call removes just that key, and the next read falls back to the
    // default passed in.
    ASSERT_EQ(ZQ_DelSection(m.h, "General", "Colour"), 0);
    ASSERT_EQ(ZQ_ReadIniString(m.h, "General", "Colour", "none", value, sizeof value), 0);
    EXPECT_STREQ(value, "none");
    int32_t number = 0;
    ASSERT_EQ(ZQ_WriteIniInteger(m.h, "Extra", "Count", 42), 0);
    ASSERT_EQ(ZQ_ReadIniInteger(m.h, "Extra", "Count", 0, &number), 0);
    EXPECT_EQ(number, 42);
    ASSERT_EQ(ZQ_DelSection(m.h, "Extra", ""), 0);
    EXPECT_EQ(server_.ReadFile("vandrel.ini").find("[Extra]"), std::string::npos);

    ASSERT_EQ(ZQ_WriteIniInteger(m.h, "General", "TraceIndex", 1), 0);
    EXPECT_TRUE(server_.WaitForOutput("[INFO] TraceIndex [ENABLED]"));
    EXPECT_NE(server_.ReadFile("vandrel.log").find("[INFO] TraceIndex [ENABLED]"), std::string::npos);
    // The shorter search text counts announcements of either state. Writing 0, with the names in
    // lower case, must add none.
    int before = server_.CountOutput("[INFO] TraceIndex");
    ASSERT_EQ(ZQ_WriteIniInteger(m.h, "general", "traceindex", 0), 0);
    EXPECT_EQ(server_.CountOutput("[INFO] TraceIndex"), before);

    // Secrets: none through the ini requests and none in the configuration file's text.
    tRawClient c;
    ASSERT_TRUE(OpenMonitor(c, server_.Port()));
    ASSERT_EQ(Authenticate(c, "admin", kAdminPassword), 0);
    tFrame reply;
    // A secret is not refused with an error: the status is 0 and the text is empty, and the
    // integer request answers 0 in the same way.
    ASSERT_TRUE(c.Call(c.Request(73).Text("General").Text("password"), reply));
    EXPECT_EQ(reply.GetShort(), 0);
    EXPECT_EQ(reply.GetText(), "");
    ASSERT_TRUE(c.Call(c.Request(78).Text("General").Text("password"), reply));
    EXPECT_EQ(reply.GetShort(), 0);
    EXPECT_EQ(reply.GetInt(), 0);
    ASSERT_TRUE(c.Call(c.Request(73).Text("POSTGRES/DEMO").Text("ConnectionString"), reply));
    EXPECT_EQ(reply.GetShort(), 0);
    std::string connection = reply.GetText();
    EXPECT_NE(connection.find("PWD=********"), std::string::npos) << connection;

    std::string before131 = server_.ReadFile("vandrel.ini");
    ASSERT_TRUE(c.Call(c.Request(131), reply));
    ASSERT_EQ(reply.GetShort(), 0);
    std::string text = reply.GetText();
    EXPECT_EQ(text.find("password=\\\\"), std::string::npos);
    EXPECT_EQ(text.find("PWD=vandrel"), std::string::npos);
    EXPECT_NE(text.find("password=********"), std::string::npos) << text;
    // The masked text goes back unchanged, so the server has to put its stored secrets in place of
    // the asterisks. Otherwise saving a fetched file would overwrite the passwords with the mask.
    ASSERT_TRUE(c.Call(c.Request(132).Text(text), reply));
    EXPECT_EQ(reply.GetShort(), 0);
    std::string after = server_.ReadFile("vandrel.ini");
    size_t line = before131.find("\npassword=");
    ASSERT_NE(line, std::string::npos);
    // The search starts one past the leading newline so as not to find that one again, and the
    // length takes in both newlines. With "\npassword=ab\n" at 10, the next newline is at 22 and
    // the length is 13. Matching both ends proves the whole line is unchanged.
    std::string passwordLine = before131.substr(line, before131.find('\n', line + 1) - line + 1);
    EXPECT_NE(after.find(passwordLine), std::string::npos) << after;
    EXPECT_NE(after.find("PWD=vandrel"), std::string::npos) << after;
    EXPECT_TRUE(server_.WaitForOutput("Configuration file updated."));

    // The passwords still work: a data login and a new administrative check.
    tRawClient data;
    ASSERT_TRUE(Login(data)) << server_.Output();
    tManager again(server_.Port());
    EXPECT_TRUE(again.connected);
}

TEST_F(MonitorWithSessions, ConnectionsOffAndOn) {
    tManager m(server_.Port());
    ASSERT_TRUE(m.connected);
    tRawClient live;
    ASSERT_TRUE(Login(live));
    ASSERT_EQ(ZQ_SetConnectionEnable(m.h, 0), 0);
    // Starts at the opposite of the expected value, so a call that reports success without writing
    // the flag would be caught.
    char flag = 1;
    ASSERT_EQ(ZQ_IsConnectionEnabled(m.h, &flag), 0);
    EXPECT_EQ(flag, 0);

    tRawClient refused;
    tDataHelloFields fields;
    fields.Environment = tRawClient::EncipherEnvironment("POSTGRES/DEMO");
    ASSERT_TRUE(refused.Connect(Port()));
    // The hello is built by hand so that the refusal can be read as a frame with its status of
    // -36.
    ASSERT_TRUE(refused.Send(tRawClient::DataHello(fields)));
    tFrame reply;
    ASSERT_TRUE(refused.Receive(reply));
    EXPECT_EQ(reply.GetShort(), -36);
    // The session that logged in before the switch must still be served, since turning connections
    // off affects new logins only.
    ASSERT_TRUE(live.Call(live.Request(138).Int(0), reply));
    EXPECT_EQ(reply.Remaining(), 4u);
    EXPECT_TRUE(server_.WaitForOutput("Connections are DISABLED"));

    ASSERT_EQ(ZQ_SetConnectionEnable(m.h, 1), 0);
    ASSERT_EQ(ZQ_IsConnectionEnabled(m.h, &flag), 0);
    EXPECT_EQ(flag, 1);
    tRawClient again;
    EXPECT_TRUE(Login(again)) << server_.Output();
    int16_t mode = -1;
    ASSERT_EQ(ZQ_GetQorMode(m.h, &mode), 0);
    EXPECT_EQ(mode, 0);
}

} // namespace
} // namespace vandrel::test
