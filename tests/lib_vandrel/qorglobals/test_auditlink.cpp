/*
 * Drives the audit client against a scripted peer on the local machine and checks its return codes
 * together with the requests the peer recorded. The fixture owns the peer; a test builds a link to
 * the peer's port, calls Connect once and then writes. What the peer saw is read back through
 * Requests and Connections, so a delivered record is judged by what arrived and not only by the
 * returned 0. Covered are the order and bytes of requests, two threads on one link, a peer that
 * stops and returns, and refused or missing replies.
 */
#include "lib_vandrel/qorglobals/auditlink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/standins/peers/scriptedpeer.h"

namespace vandrel {
namespace {

using standin::AuditProtocol;
using standin::F64;
using standin::Text;
using standin::tReply;
using standin::tRequest;
using standin::tScriptedPeer;

// Reduces the recorded requests to their op codes, so that a whole conversation can be compared
// with one expected list.
std::vector<int16_t> Ops(const std::vector<tRequest> &requests) {
    std::vector<int16_t> ops;
    for (const tRequest &r : requests)
        ops.push_back(r.op);
    return ops;
}

class AuditLink : public ::testing::Test {
protected:
    // Fails a test whose own checks passed if the peer noted a fault. The message, and with it
    // front(), is evaluated only when the check fails, so it never touches an empty list.
    void TearDown() override { EXPECT_TRUE(peer_.Faults().empty()) << peer_.Faults().front(); }
    // Passes no new value, so the record goes out with six fields instead of seven.
    int16_t Write(tSingleClientAudit &link, const char *op, double recno, const char *tx = "TX1") {
        return link.WriteAudit(op, "CUST", recno, "", "", tx, "anne\\pc1", nullptr);
    }

    tScriptedPeer peer_{AuditProtocol()};
};

TEST_F(AuditLink, SendsTheHelloThenTheUserBeforeEveryRecord) {
    tSingleClientAudit link(static_cast<int16_t>(peer_.Port()), 5, nullptr);
    ASSERT_EQ(link.Connect("127.0.0.1", "anne\\pc1"), 0);
    EXPECT_EQ(Write(link, "I", 42), 0);
    EXPECT_EQ(link.WriteAudit("U", "CUST", 7, "NAME", "old", "TX2", "anne\\pc1", "new"), 0);
    EXPECT_EQ(link.WriteAuditCustom("DEPT", "42", "anne\\pc1"), 0);

    std::vector<tRequest> all = peer_.Requests();
    // One hello for the link, then a pair for each write: 100 with the user, followed by 96 for a
    // record or 102 for the custom entry.
    ASSERT_EQ(Ops(all), (std::vector<int16_t>{standin::kHelloOp, 100, 96, 100, 96, 100, 102}));
    EXPECT_EQ(all[0].fields[1], standin::Byte('0'));
    EXPECT_EQ(all[0].fields[4], Text("anne\\pc1")) << "the identity is the hello text";
    EXPECT_EQ(all[1].fields, (std::vector<standin::tValue>{Text("anne\\pc1")}));
    EXPECT_EQ(all[2].fields, (std::vector<standin::tValue>{Text("I"), Text("CUST"), F64(42), Text(""),
                                                           Text(""), Text("TX1")}));
    // The new value travels as a seventh field, after the transaction; the insert above was given
    // null there and has no such field.
    EXPECT_EQ(all[4].fields, (std::vector<standin::tValue>{Text("U"), Text("CUST"), F64(7), Text("NAME"),
                                                           Text("old"), Text("TX2"), Text("new")}));
    EXPECT_EQ(all[6].fields, (std::vector<standin::tValue>{Text("DEPT"), Text("42")}));
    // The record's bytes as they go out: length, code 96, the texts with their NULs and the double.
    std::string expected("\x00\x00\x00\x00\x60\x00I\0CUST\0", 13);
    double recno = 42;
    expected.append(reinterpret_cast<const char *>(&recno), 8);
    // The explicit length keeps the NULs, which a plain C string would lose: two empty texts, then
    // TX1 with its terminator.
    expected.append("\0\0TX1\0", 6);
    // The length counts itself: 13 + 8 + 6 = 27, which fits in the lowest byte, so the other three
    // stay 0.
    expected[0] = static_cast<char>(expected.size());
    EXPECT_EQ(all[2].frame, expected);
}

TEST_F(AuditLink, TwoWritersSendTwoWholeRequests) {
    tSingleClientAudit link(static_cast<int16_t>(peer_.Port()), 5, nullptr);
    ASSERT_EQ(link.Connect("127.0.0.1", "AuditTrail"), 0);
    constexpr int kEach = 50;
    auto writer = [&](const char *op) {
        for (int i = 0; i < kEach; ++i)
            EXPECT_EQ(Write(link, op, i), 0);
    };
    std::thread a(writer, "I"), b(writer, "D");
    a.join();
    b.join();
    std::vector<tRequest> all = peer_.Requests();
    // One hello plus 2 writers x 50 records x 2 requests = 201. The odd total also keeps all[i +
    // 1] below in range.
    ASSERT_EQ(all.size(), 1u + 4 * kEach);
    for (size_t i = 1; i < all.size(); i += 2) {
        EXPECT_EQ(all[i].op, 100) << i;
        EXPECT_EQ(all[i + 1].op, 96) << "a record always follows its own user announcement";
    }
}

TEST_F(AuditLink, AServerThatWentAwayCostsOneWriteAndIsReconnectedAfterItsReturn) {
    tSingleClientAudit link(static_cast<int16_t>(peer_.Port()), 5, nullptr);
    ASSERT_EQ(link.Connect("127.0.0.1", "AuditTrail"), 0);
    ASSERT_EQ(Write(link, "I", 1), 0);
    peer_.Stop();
    EXPECT_EQ(Write(link, "I", 2), -50);
    EXPECT_EQ(Write(link, "I", 3), -50);
    ASSERT_TRUE(peer_.Restart());
    EXPECT_EQ(Write(link, "I", 4), 0) << "the first record after the return is delivered";
    EXPECT_EQ(Write(link, "I", 5), 0);
    std::vector<tRequest> all = peer_.Requests();
    // The first Connect and the one after the restart; the writes made while the peer was down add
    // nothing to the count.
    EXPECT_EQ(peer_.Connections(), 2) << "one reconnect";
    std::vector<double> recnos;
    for (const tRequest &r : all)
        if (r.op == 96)
            recnos.push_back(r.fields[2].d);
    // Records 2 and 3 were answered with -50 and are not kept for later delivery, so their loss is
    // the caller's to handle.
    EXPECT_EQ(recnos, (std::vector<double>{1, 4, 5})) << "nothing answered is lost or sent twice";
}

TEST_F(AuditLink, RefusalsAndASilentServer) {
    // A refused hello is tried again; the second attempt gets in.
    peer_.OnHello(tReply().Short(-7));
    tSingleClientAudit link(static_cast<int16_t>(peer_.Port()), 1, nullptr);
    EXPECT_EQ(link.Connect("127.0.0.1", "AuditTrail"), 0);
    EXPECT_EQ(peer_.Connections(), 2);
    // The server's own refusal of a record passes through and keeps the link.
    peer_.On(96, tReply().Short(-19));
    EXPECT_EQ(Write(link, "I", 1), -19);
    EXPECT_TRUE(link.IsConnected());
    // A reply that never comes costs the time-out, not the session.
    peer_.On(96, tReply().Silence());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Write(link, "I", 2), -50);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(link.IsConnected());

    tSingleClientAudit unnamed(static_cast<int16_t>(peer_.Port()), 1, nullptr);
    // The peer has already counted the first link's connections, so only the difference from here
    // on tells something about the unnamed link.
    int before = peer_.Connections();
    EXPECT_EQ(unnamed.Connect("", "AuditTrail"), -50);
    EXPECT_EQ(Write(unnamed, "I", 3), -50);
    EXPECT_EQ(peer_.Connections(), before) << "no server named: nothing is contacted";
}

} // namespace
} // namespace vandrel
