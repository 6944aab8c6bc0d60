/*
 * Drives the audit and audit-monitor exports against a scripted peer on the loopback address and
 * checks both ends: what the caller gets back and what the peer received. The fixture connects one
 * client of each kind to the same peer, always in the same order, so the connection number tells
 * whose request was recorded. A test scripts the peer's reply first, then calls the export, then
 * compares the result, the outputs and the recorded requests. One table of cases feeds two tests,
 * one with whole replies and one with every reply cut short. The remaining tests cover refused and
 * broken hellos, malformed replies, a vanished peer, a release during a call, and null arguments.
 */
#include "client/include/kvapi.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "tests/client/peertest.h"

namespace {

using namespace vandrel::standin;
using vandrel::test::ExpectNoFaults;
using vandrel::test::ExpectSent;
using vandrel::test::GuardedBuffer;
using vandrel::test::Sent;

class Environment : public vandrel::test::KvapiIniEnvironment {
public:
    // The tests with a silent peer wait until this time-out runs out, so a larger value makes each
    // of those rows slower.
    Environment() : KvapiIniEnvironment("[GENERAL]\nReplyTimeout=3\n") {}
};
// The initializer runs before main, so the folder and its kvapi.ini are registered in time for the
// first export call. GoogleTest owns the object and deletes it.
const auto *const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

// Builds the user text the hello is expected to carry, from the effective user id. A failed lookup
// or a name longer than 99 characters gives an empty text.
std::string UserName() {
    passwd pw{}, *found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::geteuid(), &pw, buffer, sizeof buffer, &found) != 0 || !found)
        return "";
    // pw_name points into the local buffer, so the name is copied before the function returns.
    std::string name = pw.pw_name;
    return name.size() > 99 ? "" : name;
}

// The same 99-character rule as for the user name: a host name of 100 characters is expected as an
// empty text, not as a shortened one.
std::string HostName() {
    // Zero-filled and offered with one byte less than its size, so the text ends in a NUL even if
    // gethostname cuts it.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return "";
    return std::strlen(name) > 99 ? "" : name;
}

// The audit client and the audit-monitor client share the peer (an audit server) and the fixture.
class AuditClients : public ::testing::Test {
protected:
    // The audit client must connect first: ExpectSentOn relies on its connection being number 1
    // and the monitor's number 2. The records are cleared last so that a test sees only its own
    // requests and not these two hellos.
    void SetUp() override {
        audit_ = ZQ_GetAudit(static_cast<int16_t>(peer_.Port()));
        monitor_ = ZQ_GetAuditMonitor(static_cast<int16_t>(peer_.Port()));
        ASSERT_NE(audit_, nullptr);
        ASSERT_NE(monitor_, nullptr);
        ASSERT_EQ(ZQ_ConnectAudit(audit_, "127.0.0.1", "AuditTrail"), 0);
        ASSERT_EQ(ZQ_ConnectAuditMonitor(monitor_, "127.0.0.1", "Console"), 0);
        peer_.ClearRecords();
    }
    // Release must answer 0 for connected and disconnected handles alike, but it refuses with -19
    // while a call is running, so a test has to finish its calls before it ends.
    void TearDown() override {
        EXPECT_EQ(ZQ_ReleaseAudit(audit_), 0);
        EXPECT_EQ(ZQ_ReleaseAuditMonitor(monitor_), 0);
        ExpectNoFaults(peer_);
    }
    // The requests of one connection (1 the audit client's, 2 the monitor's, then the reconnections).
    void ExpectSentOn(int connection, const std::vector<Sent> &expected) {
        std::vector<tRequest> got;
        // Records with a negative op are left out of the comparison.
        for (const tRequest &r : peer_.Requests())
            if (r.connection == connection && r.op >= 0)
                got.push_back(r);
        // A failed ASSERT leaves only this helper, not the calling test; here it keeps the loop
        // below from indexing past the expected requests.
        ASSERT_EQ(got.size(), expected.size());
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].op, expected[k].op);
            EXPECT_EQ(got[k].fields, expected[k].fields) << "request " << k;
        }
    }

    // Both handles talk to this peer; TearDown releases them before the fixture's members are
    // destroyed.
    tScriptedPeer peer_{AuditProtocol()};
    void *audit_ = nullptr;
    void *monitor_ = nullptr;
};

TEST_F(AuditClients, HellosCarryTheUserTheHostAndTheCallersText) {
    // Picks out the hellos alone, so that other records of the reconnects cannot shift the indexes
    // checked below.
    auto hellos = [&] {
        std::vector<tRequest> out;
        for (const tRequest &r : peer_.Requests())
            if (r.op == kHelloOp)
                out.push_back(r);
        return out;
    };
    // SetUp has cleared its own hellos, so both clients connect again, this time over a live
    // connection. The second field tells the clients apart, '0' for audit and '1' for the monitor,
    // and a null caller text must arrive as an empty one.
    ASSERT_EQ(ZQ_ConnectAudit(audit_, "127.0.0.1", "AuditTrail"), 0);
    ASSERT_EQ(ZQ_ConnectAuditMonitor(monitor_, "127.0.0.1", nullptr), 0);
    auto h = hellos();
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].fields, (std::vector<tValue>{Byte('1'), Byte('0'), Text(UserName()), Text(HostName()),
                                                Text("AuditTrail")}));
    EXPECT_EQ(h[1].fields,
              (std::vector<tValue>{Byte('1'), Byte('1'), Text(UserName()), Text(HostName()), Text("")}));
}

// One export call with everything expected of it. ForEachCutReply reads the members name and
// script, so these two must keep their names.
struct Case {
    const char *name;
    bool monitor; // sent on the audit-monitor connection
    // Pairs of a request's op and the reply to it; empty for a call that must not reach the peer.
    std::vector<std::pair<int16_t, tReply>> script;
    // Gets the handle chosen by monitor, returns the export's result and puts the written outputs
    // into the text that is compared with out.
    std::function<int(void *, std::string &)> call;
    std::vector<Sent> sent;
    int result;
    std::string out{};
};

// Every export with its arguments, the request the peer must see, the scripted reply, the result and what
// the export wrote for its caller.
std::vector<Case> Cases() {
    // A new row extends both tests that use the table: its reply is also cut at each byte up to
    // the helper's limit. Where a reply starts with a status, that status is the export's result.
    return {
        {"WriteAudit sends six fields",
         false,
         {{96, tReply().Short(0)}},
         [](void *h, std::string &) {
             return ZQ_WriteAudit(h, "I", "CUSTOMER", 42, "", "", "SESS000000001");
         },
         {{96, {Text("I"), Text("CUSTOMER"), F64(42), Text(""), Text(""), Text("SESS000000001")}}},
         0},
        {"WriteAudit2 without an extra text sends six",
         false,
         {{96, tReply().Short(-19)}},
         [](void *h, std::string &) {
             // Null texts travel as empty fields, but a null extra text removes the seventh field
             // altogether. The peer's -19 comes back unchanged.
             return ZQ_WriteAudit2(h, "X", nullptr, 0, nullptr, "[PG/DEMO] x", "T1", nullptr);
         },
         {{96, {Text("X"), Text(""), F64(0), Text(""), Text("[PG/DEMO] x"), Text("T1")}}},
         -19},
        {"WriteAudit2 with an extra text sends seven",
         false,
         {{96, tReply().Short(0)}},
         [](void *h, std::string &) { return ZQ_WriteAudit2(h, "U", "T", 1.5, "a", "b", "c", "extra"); },
         {{96, {Text("U"), Text("T"), F64(1.5), Text("a"), Text("b"), Text("c"), Text("extra")}}},
         0},
        {"WriteAudit of an AUDIT_TRAIL table sends nothing",
         false,
         {},
         [](void *h, std::string &) { return ZQ_WriteAudit(h, "I", "DB.AUDIT_TRAIL_LOG", 1, "", "", ""); },
         {},
         0},
        {"WriteAudit2 of an AUDIT_TRAIL table sends nothing",
         false,
         {},
         [](void *h, std::string &) { return ZQ_WriteAudit2(h, "I", "XAUDIT_TRAIL", 1, "", "", "", "e"); },
         {},
         0},
        {"the AUDIT_TRAIL test is case-sensitive",
         false,
         {{96, tReply().Short(0)}},
         [](void *h, std::string &) { return ZQ_WriteAudit(h, "D", "audit_trail", 3, "", "", ""); },
         {{96, {Text("D"), Text("audit_trail"), F64(3), Text(""), Text(""), Text("")}}},
         0},
        {"AuditUser",
         false,
         {{100, tReply().Short(0)}},
         [](void *h, std::string &) { return ZQ_AuditUser(h, "ANNE"); },
         {{100, {Text("ANNE")}}},
         0},
        {"WriteAppLog",
         false,
         {{101, tReply().Short(-5)}},
         [](void *h, std::string &) { return ZQ_WriteAppLog(h, "APP", "START", 12, "x", nullptr); },
         {{101, {Text("APP"), Text("START"), I32(12), Text("x"), Text("")}}},
         -5},
        {"WriteAuditCustom",
         false,
         {{102, tReply().Short(0)}},
         [](void *h, std::string &) { return ZQ_WriteAuditCustom(h, "name", "value"); },
         {{102, {Text("name"), Text("value")}}},
         0},
        {"AuditMonitorStats",
         true,
         {{97, tReply().Short(0).Int(10).Int(20).Int(30)}},
         [](void *h, std::string &out) {
             // Three different counters in the reply show a swapped output, which equal values
             // would hide.
             int32_t a = 0, b = 0, c = 0;
             int r = ZQ_AuditMonitorStats(h, &a, &b, &c);
             out = std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c);
             return r;
         },
         {{97, {}}},
         0,
         "10,20,30"},
        {"AuditMonitorStats refused",
         true,
         {{97, tReply().Short(-19)}},
         [](void *h, std::string &out) {
             // The 7s must survive: a refusing status leaves the caller's counters as they were.
             int32_t a = 7, b = 7, c = 7;
             int r = ZQ_AuditMonitorStats(h, &a, &b, &c);
             out = std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c);
             return r;
         },
         {{97, {}}},
         -19,
         "7,7,7"},
        {"AuditMonitorGetConfig reads without a status word",
         true,
         {{98, tReply().Text("srv").Int(7891).Text("db").Text("opts")}},
         [](void *h, std::string &out) {
             // With no status word in the reply, a fully read one gives 0. Each text has a buffer
             // of its own, so that a text in the wrong place is noticed.
             GuardedBuffer a(KVAPI_TEXT_SIZE), b(KVAPI_TEXT_SIZE), c(KVAPI_TEXT_SIZE);
             int32_t n = 0;
             int r = ZQ_AuditMonitorGetConfig(h, a.Data(), &n, b.Data(), c.Data());
             out = a.Text() + "," + std::to_string(n) + "," + b.Text() + "," + c.Text();
             return r;
         },
         {{98, {}}},
         0,
         "srv,7891,db,opts"},
        {"AuditMonitorSetConfig",
         true,
         {{99, tReply().Short(0)}},
         [](void *h, std::string &) { return ZQ_AuditMonitorSetConfig(h, "srv", 7891, "db", nullptr); },
         {{99, {Text("srv"), I32(7891), Text("db"), Text("")}}},
         0},
        {"AuditMonitorErrorLog",
         true,
         {{71, tReply().Short(0).Text("log text")}},
         [](void *h, std::string &out) {
             GuardedBuffer b(KVAPI_LOG_SIZE);
             int r = ZQ_AuditMonitorErrorLog(h, b.Data());
             out = b.Text();
             return r;
         },
         {{71, {}}},
         0,
         "log text"},
        {"AuditMonitorClearLog",
         true,
         {{72, tReply().Short(0)}},
         [](void *h, std::string &) { return ZQ_AuditMonitorClearLog(h); },
         {{72, {}}},
         0},
    };
}

TEST_F(AuditClients, EveryExportSendsItsRequestAndReadsItsReply) {
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.name);
        for (const auto &[op, reply] : c.script)
            peer_.On(op, reply);
        std::string out;
        EXPECT_EQ(c.call(c.monitor ? monitor_ : audit_, out), c.result);
        EXPECT_EQ(out, c.out);
        // For a row without requests this proves that nothing was sent, which the result 0 alone
        // would not. The numbers 1 and 2 hold because no client reconnects within the loop.
        ExpectSentOn(c.monitor ? 2 : 1, c.sent);
        // A negative status such as -19 or -5 is an answer, not a broken connection, so the client
        // must still be connected.
        EXPECT_EQ(ZQ_AuditIsConnected(audit_), 1);
        peer_.ClearRecords();
    }
}

// A reply of N payload bytes, up to the helper's limit of 160, gives N runs, cut to 0 through N-1
// bytes. Rows without a script give none.
TEST_F(AuditClients, RepliesCutInAnyFieldCostTheConnection) {
    vandrel::test::ForEachCutReply(
        peer_, Cases(),
        [&](const Case &c) {
            std::string out;
            return c.call(c.monitor ? monitor_ : audit_, out);
        },
        [&](const Case &c) {
            // The audit monitor has no is-connected export: a request after the run tells.
            if (!c.monitor)
                return ZQ_AuditIsConnected(audit_) == 1;
            // The probe succeeds only on a live connection; a dropped one answers -2 without
            // sending. Its scripted reply is removed so that it cannot serve a later run.
            peer_.On(72, tReply().Short(0));
            bool up = ZQ_AuditMonitorClearLog(monitor_) == 0;
            peer_.ClearScript();
            return up;
        },
        [&](const Case &c) {
            ASSERT_EQ(c.monitor ? ZQ_ConnectAuditMonitor(monitor_, "127.0.0.1", "x")
                                : ZQ_ConnectAudit(audit_, "127.0.0.1", "AuditTrail"),
                      0);
        });
}

TEST_F(AuditClients, RefusedHelloLeavesTheClientUnconnected) {
    // The hello's status becomes the result of the connect, and later calls answer -2 locally.
    peer_.OnHello(tReply().Short(-36));
    EXPECT_EQ(ZQ_ConnectAudit(audit_, "127.0.0.1", "AuditTrail"), -36);
    EXPECT_EQ(ZQ_AuditIsConnected(audit_), 0);
    EXPECT_EQ(ZQ_WriteAudit(audit_, "I", "T", 1, "", "", ""), -2);
    EXPECT_EQ(ZQ_WriteAppLog(audit_, "a", "b", 1, "c", "d"), -2);
    peer_.OnHello(tReply().Short(-4));
    EXPECT_EQ(ZQ_ConnectAuditMonitor(monitor_, "127.0.0.1", "x"), -4);
    EXPECT_EQ(ZQ_AuditMonitorClearLog(monitor_), -2);
    // Both hellos have to be recorded before the loop below can tell whether anything else went
    // out.
    ASSERT_TRUE(peer_.WaitForRequests(2, 5000));
    for (const tRequest &r : peer_.Requests())
        EXPECT_EQ(r.op, kHelloOp) << "nothing but the hellos went out";
    // The scripted refusals are used up, so the same handles can connect again.
    ASSERT_EQ(ZQ_ConnectAudit(audit_, "127.0.0.1", "AuditTrail"), 0);
    ASSERT_EQ(ZQ_ConnectAuditMonitor(monitor_, "127.0.0.1", "x"), 0);
}

TEST_F(AuditClients, DisconnectAndReleaseEndTheSession) {
    EXPECT_EQ(ZQ_DisconnectAudit(audit_), 0);
    EXPECT_EQ(ZQ_DisconnectAuditMonitor(monitor_), 0);
    ASSERT_TRUE(peer_.WaitForRequests(2, 5000));
    // The goodbye is request 254 without fields, one on each connection. TearDown then releases
    // handles that are already disconnected.
    ExpectSentOn(1, {{254, {}}});
    ExpectSentOn(2, {{254, {}}});
    EXPECT_EQ(ZQ_AuditIsConnected(audit_), 0);
}

TEST_F(AuditClients, LongTextsStopAtTheCapacityOfTheirBuffer) {
    std::string log(KVAPI_LOG_SIZE + 10, 'L');
    peer_.On(71, tReply().Short(0).Text(log));
    GuardedBuffer b(KVAPI_LOG_SIZE);
    EXPECT_EQ(ZQ_AuditMonitorErrorLog(monitor_, b.Data()), 0);
    // Of KVAPI_LOG_SIZE + 10 letters, KVAPI_LOG_SIZE - 1 arrive, followed by the NUL in the last
    // byte.
    EXPECT_EQ(b.Text(), log.substr(0, KVAPI_LOG_SIZE - 1));
    EXPECT_TRUE(b.GuardsIntact());

    std::string text(KVAPI_TEXT_SIZE + 10, 'c');
    // The client must step over the whole of each long text, not just the part it keeps, or the
    // fields behind it would be read from the wrong place.
    peer_.On(98, tReply().Text(text).Int(1).Text(text).Text(text));
    GuardedBuffer x(KVAPI_TEXT_SIZE), y(KVAPI_TEXT_SIZE), z(KVAPI_TEXT_SIZE);
    int32_t n = 0;
    EXPECT_EQ(ZQ_AuditMonitorGetConfig(monitor_, x.Data(), &n, y.Data(), z.Data()), 0);
    for (GuardedBuffer *g : {&x, &y, &z}) {
        EXPECT_EQ(g->Text(), text.substr(0, KVAPI_TEXT_SIZE - 1));
        EXPECT_TRUE(g->GuardsIntact());
    }
}

TEST_F(AuditClients, MalformedRepliesDropTheConnection) {
    struct Bad {
        const char *name;
        bool monitor;
        int16_t op;
        tReply reply;
        std::function<int(void *, char *)> call;
    };
    auto write = [](void *h, char *) { return ZQ_WriteAudit(h, "I", "T", 1, "", "", ""); };
    // One buffer serves as all three text outputs, so a single check covers them; this works
    // because a malformed reply must write none of them.
    auto config = [](void *h, char *b) {
        int32_t n = 0;
        return ZQ_AuditMonitorGetConfig(h, b, &n, b, b);
    };
    // The length prefix counts its own four bytes, so 4 is the smallest valid value. The other
    // rows end the payload inside a field, promise more bytes than arrive, or send nothing until
    // the time-out.
    const Bad rows[] = {
        {"status cut", false, 96, tReply().Raw("\x01"), write},
        {"prefix below 4", false, 96, tReply().Short(0).Prefix(0), write},
        {"prefix above the limit", false, 96, tReply().Short(0).Prefix(0x40000000), write},
        {"prefix longer than what is sent", false, 96, tReply().Short(0).Prefix(64).ThenClose(), write},
        {"silence", false, 96, tReply().Silence(), write},
        {"counters cut", true, 97, tReply().Short(0).Int(1).Int(2),
         [](void *h, char *) {
             int32_t a = 0, b = 0, c = 0;
             return ZQ_AuditMonitorStats(h, &a, &b, &c);
         }},
        {"configuration text without its NUL", true, 98, tReply().Raw("srv"), config},
        {"configuration number cut", true, 98, tReply().Text("srv").Raw("\x01\x02"), config},
        {"log text without its NUL", true, 71, tReply().Short(0).Raw("log"),
         [](void *h, char *b) { return ZQ_AuditMonitorErrorLog(h, b); }},
    };
    for (const Bad &r : rows) {
        SCOPED_TRACE(r.name);
        void *h = r.monitor ? monitor_ : audit_;
        peer_.On(r.op, r.reply);
        GuardedBuffer b(KVAPI_TEXT_SIZE);
        EXPECT_EQ(r.call(h, b.Data()), -88);
        // Outputs are written only after the whole reply has been read: in the row with the cut
        // number, "srv" is already complete and must still not reach the caller.
        EXPECT_TRUE(b.Untouched());
        peer_.ClearRecords();
        // The first call after the failure answers -2 and sends nothing; there is no silent
        // reconnect.
        EXPECT_EQ(r.call(h, b.Data()), -2);
        EXPECT_TRUE(peer_.Requests().empty());
        ASSERT_EQ(r.monitor ? ZQ_ConnectAuditMonitor(h, "127.0.0.1", "x")
                            : ZQ_ConnectAudit(h, "127.0.0.1", "x"),
                  0);
        peer_.ClearRecords();
    }
}

TEST_F(AuditClients, BrokenHellosFailWithNoConnection) {
    const tReply rows[] = {
        tReply().Raw("\x01"),
        tReply().Short(0).Prefix(2),
        tReply().Short(0).Prefix(1000).ThenClose(),
        tReply().Silence(),
    };
    for (const tReply &r : rows) {
        peer_.OnHello(r);
        // A broken hello gives -2, unlike the -88 of a reply broken on an established connection.
        // The first row also shows that the connection made in SetUp does not survive the attempt.
        EXPECT_EQ(ZQ_ConnectAudit(audit_, "127.0.0.1", "AuditTrail"), -2);
        EXPECT_EQ(ZQ_AuditIsConnected(audit_), 0);
    }
    EXPECT_EQ(ZQ_ConnectAudit(audit_, "127.0.0.1", "AuditTrail"), 0);
}

TEST_F(AuditClients, APeerGoneAfterTheHelloCostsTheConnectionNotTheProcess) {
    // A send to a closed connection must not raise SIGPIPE, whose default ends the process.
    ASSERT_EQ(ZQ_DisconnectAuditMonitor(monitor_), 0);
    peer_.OnHello(tReply().Short(0).ThenClose());
    ASSERT_EQ(ZQ_ConnectAudit(audit_, "127.0.0.1", "AuditTrail"), 0);
    // Without this wait the write could start before the peer has closed.
    ASSERT_TRUE(peer_.WaitForClosed(5000));
    // A small send to a closed peer can still succeed locally. Two texts of 256 KiB make a request
    // of over 512 KiB, which makes it likely that the sending itself meets the closed connection.
    std::string big(256 * 1024, 'x');
    EXPECT_EQ(ZQ_WriteAudit(audit_, "O", "T", 0, big.c_str(), big.c_str(), ""), -88);
    EXPECT_EQ(ZQ_AuditIsConnected(audit_), 0);
    ASSERT_EQ(ZQ_ConnectAudit(audit_, "127.0.0.1", "AuditTrail"), 0);
}

TEST_F(AuditClients, ReleaseDuringAnExchangeIsRefusedAndTheHandleLivesOn) {
    peer_.On(100, tReply().Short(0).Hold());
    int16_t result = -1;
    std::thread caller([&] { result = ZQ_AuditUser(audit_, "ANNE"); });
    // Once the peer has the request and holds its reply, the other thread is certain to be inside
    // the exchange when the release is tried.
    ASSERT_TRUE(peer_.WaitForRequests(1, 5000));
    EXPECT_EQ(ZQ_ReleaseAudit(audit_), -19);
    peer_.ReleaseHeld();
    // The join comes before result is read, as the other thread writes it.
    caller.join();
    EXPECT_EQ(result, 0);
    // A second successful call shows that the refused release left the handle and its connection
    // usable.
    peer_.On(100, tReply().Short(0));
    EXPECT_EQ(ZQ_AuditUser(audit_, "BOB"), 0);
}

// Needs no peer and no fixture. A null handle gives -2, except for the is-connected question,
// which answers 0, and the outputs keep their values.
TEST(AuditNullHandle, EveryExportAnswersWithoutEffect) {
    char buffer[16] = "untouched";
    int32_t n = 5;
    EXPECT_EQ(ZQ_ReleaseAudit(nullptr), -2);
    EXPECT_EQ(ZQ_ConnectAudit(nullptr, "127.0.0.1", "x"), -2);
    EXPECT_EQ(ZQ_DisconnectAudit(nullptr), -2);
    EXPECT_EQ(ZQ_AuditIsConnected(nullptr), 0);
    EXPECT_EQ(ZQ_WriteAudit(nullptr, "I", "T", 1, "", "", ""), -2);
    EXPECT_EQ(ZQ_WriteAudit2(nullptr, "I", "T", 1, "", "", "", ""), -2);
    EXPECT_EQ(ZQ_WriteAppLog(nullptr, "a", "b", 1, "c", "d"), -2);
    EXPECT_EQ(ZQ_WriteAuditCustom(nullptr, "a", "b"), -2);
    EXPECT_EQ(ZQ_AuditUser(nullptr, "u"), -2);
    EXPECT_EQ(ZQ_ReleaseAuditMonitor(nullptr), -2);
    EXPECT_EQ(ZQ_ConnectAuditMonitor(nullptr, "127.0.0.1", "x"), -2);
    EXPECT_EQ(ZQ_DisconnectAuditMonitor(nullptr), -2);
    EXPECT_EQ(ZQ_AuditMonitorStats(nullptr, &n, &n, &n), -2);
    EXPECT_EQ(ZQ_AuditMonitorGetConfig(nullptr, buffer, &n, buffer, buffer), -2);
    EXPECT_EQ(ZQ_AuditMonitorSetConfig(nullptr, "a", 1, "b", "c"), -2);
    EXPECT_EQ(ZQ_AuditMonitorErrorLog(nullptr, buffer), -2);
    EXPECT_EQ(ZQ_AuditMonitorClearLog(nullptr), -2);
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(n, 5);
}

TEST_F(AuditClients, NullOutputsAreRefusedBeforeAnythingIsSent) {
    int32_t n = 0;
    GuardedBuffer b(KVAPI_TEXT_SIZE);
    EXPECT_EQ(ZQ_AuditMonitorStats(monitor_, &n, nullptr, &n), -19);
    EXPECT_EQ(ZQ_AuditMonitorGetConfig(monitor_, b.Data(), &n, nullptr, b.Data()), -19);
    EXPECT_EQ(ZQ_AuditMonitorGetConfig(monitor_, b.Data(), nullptr, b.Data(), b.Data()), -19);
    EXPECT_EQ(ZQ_AuditMonitorErrorLog(monitor_, nullptr), -19);
    // A server could answer -19 too; the empty record proves that the client itself refused.
    EXPECT_TRUE(peer_.Requests().empty());
}

} // namespace
