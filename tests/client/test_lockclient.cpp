/*
 * Drives the lock client exports of the library against a scripted peer in the same process, and
 * checks what goes over the wire, what comes back and what state the client is left in. A test
 * scripts a reply for an operation number, makes the call, then compares the result, the caller's
 * buffer and the requests the peer recorded. One table of cases feeds both the test of whole
 * replies and the test of replies cut short. Status codes such as -31 pass through and keep the
 * connection, while a reply that can't be read costs it. Records pile up in the peer, so they must
 * be cleared before a step that counts or compares requests.
 */
#include "client/include/kvapi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "tests/client/peertest.h"

namespace {

using namespace vandrel::standin;
using namespace std::string_literals;
using vandrel::test::ExpectNoFaults;
using vandrel::test::ExpectSent;
using vandrel::test::GuardedBuffer;
using vandrel::test::Sent;

const char *const kTable = "ENV|CUSTOMER";

class Environment : public vandrel::test::KvapiIniEnvironment {
public:
    // The rows of MalformedRepliesDropTheConnection whose peer stays silent end only when the
    // client gives up waiting, so this value sets how long they take.
    Environment() : KvapiIniEnvironment("[GENERAL]\nReplyTimeout=3\n") {}
};
// The variable is there so that its initializer runs before main and registers the environment in
// time. GoogleTest takes ownership of the pointer, so nothing here may delete it.
const auto *const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

// Each test gets its own peer and its own connected handle, so scripts and records don't carry
// over from one test to the next.
class LockClient : public ::testing::Test {
protected:
    void SetUp() override {
        // The export takes the port as a signed 16-bit number. A port of 50000 goes in as -15536,
        // which has the same 16 bits.
        handle_ = ZQ_GetLockClient(static_cast<int16_t>(peer_.Port()));
        ASSERT_NE(handle_, nullptr);
        Connect();
    }
    // The release must answer 0, so a test has to end with no call still running on the handle;
    // with one running the answer is -19. The peer's faults are checked last, which takes in the
    // traffic of the release too.
    void TearDown() override {
        EXPECT_EQ(ZQ_ReleaseLockClient(handle_), 0);
        ExpectNoFaults(peer_);
    }
    // Clearing the records drops the hello, so that the next comparison sees only the requests of
    // the call under test. A failed ASSERT here returns from Connect alone and does not stop the
    // test that called it.
    void Connect() {
        ASSERT_EQ(ZQ_ConnectLockClient(handle_, "127.0.0.1", 0, 0), 0);
        peer_.ClearRecords();
    }

    // The peer is built with the fixture, before SetUp asks it for its port.
    tScriptedPeer peer_{LockProtocol()};
    void *handle_ = nullptr;
};

// One export call: its arguments are in the lambda, which returns the result and puts what the export wrote
// for the caller into out.
struct Case {
    const char *name;
    // Operation numbers with the reply the peer gives to each, registered just before the call is
    // made.
    std::vector<std::pair<int16_t, tReply>> script;
    // The result is a double because NextRecno and RecCount return one. The int results of the
    // other exports convert to it exactly, so one type serves the whole table.
    std::function<double(void *, std::string &)> call;
    // The requests expected on the wire, with each field's type as well as its value: I32(5) and
    // F64(5) are different expectations.
    std::vector<Sent> sent;
    double result;
    // The default lets a case without output leave this off. Its lambda never writes to out, and
    // the comparison is then between two empty strings.
    std::string out{};
};

std::string Repeat(char c, size_t n) {
    return std::string(n, c);
}

// Every export with its arguments, the request the peer must see, the scripted reply, the result and what
// the export wrote for its caller.
std::vector<Case> Cases() {
    // Both texts are static because the lambdas run after Cases() has returned, and they use state
    // without capturing it.
    static const std::string def = "C;NAME;C;30;0|N;AGE;N;3;0";
    // The s suffix keeps the whole 27 bytes: 16 before the NUL, the NUL itself and 10 after it. A
    // plain literal converted to a string would stop at 16, and the lock state cases would no
    // longer show that the length, not a NUL, ends the data.
    static const std::string state = "lock state bytes\0with a NUL"s;
    return {
        {"RLock",
         {{19, tReply().Short(-31)}},
         [](void *h, std::string &) { return ZQ_LockClientRLock(h, 7, 12, kTable, 5, 0); },
         {{19, {I32(7), I32(12), Text(kTable), F64(5), I32(0)}}},
         -31},
        {"RLock rounds 2^53 + 1 to the nearest double",
         {{19, tReply().Short(0)}},
         [](void *h, std::string &) {
             // Record numbers travel as doubles. 9007199254740993 lies halfway between two
             // doubles, and the tie goes to the even one, 9007199254740992. Above 2^53 two
             // different record numbers can therefore reach the server as the same one.
             return ZQ_LockClientRLock(h, 7, 12, kTable, (int64_t{1} << 53) + 1, 3);
         },
         {{19, {I32(7), I32(12), Text(kTable), F64(9007199254740992.0), I32(3)}}},
         0},
        {"RUnLock",
         {{20, tReply().Short(-25)}},
         [](void *h, std::string &) { return ZQ_LockClientRUnLock(h, 7, 12, kTable, 99, 0); },
         {{20, {I32(7), I32(12), Text(kTable), F64(99), I32(0)}}},
         -25},
        {"RMultLock hands back the holder",
         {{120, tReply().Short(-31).Text("#DEADLOCK|owner 9")}},
         [](void *h, std::string &out) {
             // The buffer is an output only and has no field in the request. The holder's text
             // arrives together with the status -31, so a refused lock still fills it.
             GuardedBuffer b(KVAPI_TEXT_SIZE);
             int r = ZQ_LockClientRMultLock(h, 7, 12, kTable, "1,2,3", b.Data(), 0);
             out = b.Text();
             return r;
         },
         {{120, {I32(7), I32(12), Text(kTable), Text("1,2,3"), I32(0)}}},
         -31,
         "#DEADLOCK|owner 9"},
        {"RMultLock leaves the buffer alone without a holder",
         {{120, tReply().Short(0)}},
         [](void *h, std::string &out) {
             GuardedBuffer b(KVAPI_TEXT_SIZE);
             int r = ZQ_LockClientRMultLock(h, 7, 12, kTable, "4", b.Data(), 0);
             // The reply here is a status with no text behind it. Asking Untouched() tells a
             // buffer that was never written from one that was given an empty text.
             out = b.Untouched() ? "untouched" : b.Text();
             return r;
         },
         {{120, {I32(7), I32(12), Text(kTable), Text("4"), I32(0)}}},
         0,
         "untouched"},
        {"FLock",
         {{51, tReply().Short(0)}},
         [](void *h, std::string &) { return ZQ_LockClientFLock(h, 7, 12, kTable, 0); },
         {{51, {I32(7), I32(12), Text(kTable), I32(0)}}},
         0},
        {"FUnLock",
         {{52, tReply().Short(-31)}},
         [](void *h, std::string &) { return ZQ_LockClientFUnLock(h, 7, 12, kTable, 44); },
         {{52, {I32(7), I32(12), Text(kTable), I32(44)}}},
         -31},
        {"VLock",
         {{53, tReply().Short(0)}},
         [](void *h, std::string &) { return ZQ_LockClientVLock(h, 7, "ENV", "#DDLTRANSACTION#", 0); },
         {{53, {I32(7), Text("ENV"), Text("#DDLTRANSACTION#"), I32(0)}}},
         0},
        {"ISVLock",
         {{58, tReply().Short(-31)}},
         [](void *h, std::string &) { return ZQ_LockClientISVLock(h, "ENV", "#ALTERTABLE_T", 0); },
         {{58, {Text("ENV"), Text("#ALTERTABLE_T"), I32(0)}}},
         -31},
        {"VUnLock with null texts",
         {{54, tReply().Short(0)}},
         [](void *h, std::string &) { return ZQ_LockClientVUnLock(h, 7, nullptr, nullptr, 0); },
         {{54, {I32(7), Text(""), Text(""), I32(0)}}},
         0},
        {"SetStruct",
         {{167, tReply().Short(0)}},
         [](void *h, std::string &) { return ZQ_LockClientSetStruct(h, 12, kTable, "C;NAME;C;30;0"); },
         {{167, {I32(12), Text(kTable), Text("C;NAME;C;30;0")}}},
         0},
        {"GetStruct",
         {{166, tReply().Short(0).Text(def)}},
         [](void *h, std::string &out) {
             // GetStruct has a capacity of its own, KVAPI_DEFINITION_SIZE, and a long definition
             // fills it to the end. A caller must not hand it a buffer sized for the other texts.
             GuardedBuffer b(KVAPI_DEFINITION_SIZE);
             int r = ZQ_LockClientGetStruct(h, 12, kTable, b.Data());
             out = b.Text();
             return r;
         },
         {{166, {I32(12), Text(kTable)}}},
         0,
         def},
        {"GetStruct of an unknown key leaves an empty text",
         {{166, tReply().Short(-11).Text("")}},
         [](void *h, std::string &out) {
             // This reply does carry a text, though an empty one, so the caller reads an empty
             // string even though the status is an error.
             GuardedBuffer b(KVAPI_DEFINITION_SIZE);
             int r = ZQ_LockClientGetStruct(h, 12, "ENV|NONE", b.Data());
             out = b.Text();
             return r;
         },
         {{166, {I32(12), Text("ENV|NONE")}}},
         -11,
         ""},
        {"FreeCacheStruct",
         {{168, tReply().Short(-19)}},
         [](void *h, std::string &) { return ZQ_LockClientFreeCacheStruct(h); },
         {{168, {}}},
         -19},
        {"NextRecno",
         {{55, tReply().Double(101)}},
         [](void *h, std::string &) { return ZQ_LockClientNextRecno(h, 7, 12, kTable, 10, 0); },
         {{55, {I32(7), I32(12), Text(kTable), I32(10), I32(0)}}},
         101},
        {"NextRecno on a table another owner holds",
         {{55, tReply().Double(-15)}},
         [](void *h, std::string &) { return ZQ_LockClientNextRecno(h, 7, 12, kTable, 1, 0); },
         {{55, {I32(7), I32(12), Text(kTable), I32(1), I32(0)}}},
         -15},
        {"SetRecCount",
         {{56, tReply().Short(0)}},
         [](void *h, std::string &) { return ZQ_LockClientSetRecCount(h, 12, kTable, int64_t{5000000000}); },
         {{56, {I32(12), Text(kTable), F64(5000000000.0)}}},
         0},
        {"RecCount",
         {{121, tReply().Double(77)}},
         [](void *h, std::string &) { return ZQ_LockClientRecCount(h, 12, kTable); },
         {{121, {I32(12), Text(kTable)}}},
         77},
        {"LockOwnerInfo",
         {{81, tReply().Short(0).Text("USER1\tSlave: 10.0.0.2:7890,4")}},
         [](void *h, std::string &out) {
             GuardedBuffer b(KVAPI_TEXT_SIZE);
             int r = ZQ_LockClientLockOwnerInfo(h, 12, kTable, 8, b.Data());
             out = b.Text();
             return r;
         },
         {{81, {I32(12), Text(kTable), F64(8)}}},
         0,
         "USER1\tSlave: 10.0.0.2:7890,4"},
        {"LockOwnerInfo of a record nobody holds",
         {{81, tReply().Short(-25)}},
         [](void *h, std::string &out) {
             GuardedBuffer b(KVAPI_TEXT_SIZE);
             int r = ZQ_LockClientLockOwnerInfo(h, 12, kTable, 8, b.Data());
             // With -25 the reply ends after the status, and the caller's buffer keeps what it
             // held before the call.
             out = b.Untouched() ? "untouched" : b.Text();
             return r;
         },
         {{81, {I32(12), Text(kTable), F64(8)}}},
         -25,
         "untouched"},
        {"SetOpen",
         {{122, tReply().Short(-15)}},
         [](void *h, std::string &) { return ZQ_LockClientSetOpen(h, 7, 12, kTable, 1, 0); },
         {{122, {I32(7), I32(12), Text(kTable), Byte(1), I32(0)}}},
         -15},
        {"GetOpen hands back the list",
         {{118, tReply().Short(0).Text("7,3,1;8,4,2;")}},
         [](void *h, std::string &out) {
             // The library allocates the list and the caller gives it back through ZQ_FreeMem. The
             // pointer starts as null so that a call that allocates nothing can be told apart.
             char *text = nullptr;
             int r = ZQ_LockClientGetOpen(h, 12, kTable, &text);
             out = text ? text : "<null>";
             ZQ_FreeMem(text);
             return r;
         },
         {{118, {I32(12), Text(kTable)}}},
         0,
         "7,3,1;8,4,2;"},
        {"GetOpen allocates nothing for no list",
         {{118, tReply().Short(-19)}},
         [](void *h, std::string &out) {
             // The pointer must still be null after the call, so there is nothing to free on this
             // path.
             char *text = nullptr;
             int r = ZQ_LockClientGetOpen(h, 12, kTable, &text);
             out = text ? text : "<null>";
             return r;
         },
         {{118, {I32(12), Text(kTable)}}},
         -19,
         "<null>"},
        {"SetCache",
         {{127, tReply().Short(0)}},
         [](void *h, std::string &) { return ZQ_LockClientSetCache(h, 7, 12, kTable, 321, 0); },
         {{127, {I32(7), I32(12), Text(kTable), I32(321), I32(0)}}},
         0},
        {"GetCache cuts the notice to the buffer's length, NUL included",
         {{141, tReply().Short(0).Text("FREETABLE|ENV|CUSTOMERS1")}},
         [](void *h, std::string &out) {
             // Eleven bytes hold the ten characters of "FREETABLE|" and the NUL. The request has
             // no fields, so the server never learns the size and the cut is made in the client. A
             // write past the eleventh byte would add "<guards>" to the output and fail the case.
             GuardedBuffer b(11);
             int r = ZQ_LockClientGetCache(h, b.Data(), 11);
             out = b.Text() + (b.GuardsIntact() ? "" : "<guards>");
             return r;
         },
         {{141, {}}},
         0,
         "FREETABLE|"},
        {"SetClose",
         {{123, tReply().Short(-10)}},
         [](void *h, std::string &) { return ZQ_LockClientSetClose(h, 7, 12, kTable, 0); },
         {{123, {I32(7), I32(12), Text(kTable), I32(0)}}},
         -10},
        {"SetOwnerInfo",
         {{124, tReply().Short(0)}},
         [](void *h, std::string &) { return ZQ_LockClientSetOwnerInfo(h, 7, "USER1|PROGRAM", 0); },
         {{124, {I32(7), Text("USER1|PROGRAM"), I32(0)}}},
         0},
        {"SetUsersCnt",
         {{125, tReply().Short(0)}},
         [](void *h, std::string &) { return ZQ_LockClientSetUsersCnt(h, 42); },
         {{125, {I32(42)}}},
         0},
        {"GetLocation",
         {{126, tReply().Short(0).Int(4711)}},
         [](void *h, std::string &out) {
             // Starting from -1 shows that the 4711 was really written by the call.
             int32_t location = -1;
             int r = ZQ_LockClientGetLocation(h, &location);
             out = std::to_string(location);
             return r;
         },
         {{126, {}}},
         0,
         "4711"},
        {"SetLocation reads through its pointer",
         {{151, tReply().Short(-19)}},
         [](void *h, std::string &) {
             int32_t location = 9876;
             return ZQ_LockClientSetLocation(h, &location);
         },
         {{151, {I32(9876)}}},
         -19},
        {"ClearLocation takes its value",
         {{152, tReply().Short(0)}},
         [](void *h, std::string &) { return ZQ_LockClientClearLocation(h, 555); },
         {{152, {I32(555)}}},
         0},
        {"LockStats",
         {{145, tReply().Short(0).Text("Locks: 3\nWaits: 0\n")}},
         [](void *h, std::string &out) {
             // The buffer comes before the last argument here, and that argument travels as a
             // single byte.
             GuardedBuffer b(KVAPI_TEXT_SIZE);
             int r = ZQ_LockClientLockStats(h, b.Data(), 1);
             out = b.Text();
             return r;
         },
         {{145, {Byte(1)}}},
         0,
         "Locks: 3\nWaits: 0\n"},
        {"LoadLocks",
         {{148, tReply().Short(0)}},
         [](void *h, std::string &) {
             // The size is passed beside the pointer because the state may hold NUL bytes, so its
             // length can't be found from the data.
             return ZQ_LockClientLoadLocks(h, static_cast<int32_t>(state.size()), state.data());
         },
         {{148, {Block(state)}}},
         0},
        {"SaveLocks at capacity",
         {{149, tReply().Short(0).Int(static_cast<int32_t>(state.size())).Raw(state)}},
         [](void *h, std::string &out) {
             // The eight spare bytes lie beyond the size the export is told. The output takes in
             // the first of them, which must still be '~': the state fits exactly and no NUL is
             // added after it.
             std::vector<char> b(state.size() + 8, '~');
             int32_t size = static_cast<int32_t>(state.size());
             int r = ZQ_LockClientSaveLocks(h, &size, b.data());
             out = std::to_string(size) + ":" + std::string(b.data(), state.size()) + b[state.size()];
             return r;
         },
         {{149, {}}},
         0,
         std::to_string(state.size()) + ":" + state + "~"},
        {"SaveLocks one byte short",
         {{149, tReply().Short(0).Int(static_cast<int32_t>(state.size())).Raw(state)}},
         [](void *h, std::string &out) {
             std::vector<char> b(state.size(), '~');
             // The export is offered 26 bytes for a state of 27. It answers -40, copies nothing
             // and puts 27 into size, so the caller learns how much room a second call needs. The
             // reply itself was whole, so the connection stays up.
             int32_t size = static_cast<int32_t>(state.size()) - 1;
             int r = ZQ_LockClientSaveLocks(h, &size, b.data());
             out = std::to_string(size) + ":" + std::string(b.data(), b.size());
             return r;
         },
         {{149, {}}},
         -40,
         std::to_string(state.size()) + ":" + Repeat('~', state.size())},
        {"LockCommand",
         {{150, tReply().Short(0).Text("GETLOCKSYNC OK")}},
         [](void *h, std::string &out) {
             GuardedBuffer b(KVAPI_TEXT_SIZE);
             int r = ZQ_LockCommand(h, 1, "", b.Data());
             out = b.Text();
             return r;
         },
         {{150, {I16(1), Text("")}}},
         0,
         "GETLOCKSYNC OK"},
        {"LockCommand that fails",
         {{150, tReply().Short(237).Text("FAILED")}},
         [](void *h, std::string &out) {
             // The text is handed over with a failing status too, so a caller can read the
             // server's message for any status this command returns.
             GuardedBuffer b(KVAPI_TEXT_SIZE);
             int r = ZQ_LockCommand(h, 4, "mirror", b.Data());
             out = b.Text();
             return r;
         },
         {{150, {I16(4), Text("mirror")}}},
         237,
         "FAILED"},
    };
}

TEST_F(LockClient, EveryExportSendsItsRequestAndReadsItsReply) {
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.name);
        // The script has to be in place before the call, which waits for its reply.
        for (const auto &[op, reply] : c.script)
            peer_.On(op, reply);
        std::string out;
        // An exact comparison of doubles is right here, since the expected results are whole
        // numbers that a double holds exactly.
        EXPECT_EQ(c.call(handle_, out), c.result);
        EXPECT_EQ(out, c.out);
        ExpectSent(peer_, c.sent);
        // Many of these cases end in an error status such as -31 or -15. None of them may close
        // the connection: only a reply that can't be read does that.
        EXPECT_EQ(ZQ_LockClientIsConnected(handle_), 1);
        // Without this the next case would find this one's request among its own.
        peer_.ClearRecords();
    }
}

TEST_F(LockClient, RepliesCutInAnyFieldCostTheConnection) {
    // The helper gets three things: how to make the call, how to ask whether the client is still
    // connected, and how to connect again. The last is needed because a client that lost its
    // connection answers -2 without sending anything.
    vandrel::test::ForEachCutReply(
        peer_, Cases(),
        [&](const Case &c) {
            // What was written for the caller is dropped here; only the result goes back to the
            // helper.
            std::string out;
            return c.call(handle_, out);
        },
        [&](const Case &) { return ZQ_LockClientIsConnected(handle_) == 1; },
        [&](const Case &) { Connect(); });
}

// The hello ends with the instance of this process, the same on every connection the process makes.
TEST_F(LockClient, HelloCarriesTheProtocolBuildDateTheAnnouncedPeerAndTheProcess) {
    // The handle is already connected by SetUp, whose hello was cleared from the records.
    // Connecting again without a disconnect is allowed and sends a hello of its own, the first of
    // the two counted below.
    ASSERT_EQ(ZQ_ConnectLockClient(handle_, "127.0.0.1", 7891, 2), 0);
    EXPECT_EQ(ZQ_LockClientIsConnected(handle_), 1);
    ASSERT_EQ(ZQ_DisconnectLockClient(handle_), 0);
    ASSERT_EQ(ZQ_ConnectLockClient(handle_, "127.0.0.1", 7891, 1), 0);
    std::vector<std::string> instances;
    for (const tRequest &hello : peer_.Requests()) {
        // The disconnect between the two connects leaves its own request in the records, so the
        // hellos have to be picked out.
        if (hello.op != kHelloOp)
            continue;
        // This must stop the test on a short hello, because the next lines take the first four
        // fields and index the fifth.
        ASSERT_EQ(hello.fields.size(), 6u);
        // The 7891 is the port given to the connect call, sent as a 16-bit field. It is not the
        // port the socket goes to, which was fixed when the handle was made.
        EXPECT_EQ(std::vector<tValue>(hello.fields.begin(), hello.fields.begin() + 4),
                  (std::vector<tValue>{Byte('1'), Byte('2'), Text("20220303"), I16(7891)}));
        // The fifth field is the last argument of the connect: 2 in the first hello, 1 in the
        // second.
        EXPECT_EQ(hello.fields[4], I32(instances.empty() ? 2 : 1));
        // The instance is compared as raw bytes, the last eight of the frame.
        instances.push_back(hello.frame.substr(hello.frame.size() - 8));
    }
    ASSERT_EQ(instances.size(), 2u);
    EXPECT_EQ(instances[0], instances[1]);
    // Two instances left at zero would also be equal, so the comparison above needs this one
    // beside it.
    EXPECT_NE(instances[0], std::string(8, '\0'));
}

TEST_F(LockClient, RefusedHelloLeavesTheClientUnconnectedAndSilent) {
    peer_.OnHello(tReply().Short(-36));
    // The server's own status comes back unchanged. A hello that can't be read gives -2 instead.
    EXPECT_EQ(ZQ_ConnectLockClient(handle_, "127.0.0.1", 0, 0), -36);
    EXPECT_EQ(ZQ_LockClientIsConnected(handle_), 0);
    // The peer notices the close in its own time, so the test waits for it before clearing the
    // records.
    ASSERT_TRUE(peer_.WaitForClosed(5000)) << "the refused socket is dropped";
    peer_.ClearRecords();
    EXPECT_EQ(ZQ_LockClientRLock(handle_, 7, 12, kTable, 5, 0), -2);
    EXPECT_EQ(ZQ_LockClientNextRecno(handle_, 7, 12, kTable, 1, 0), -2.0);
    EXPECT_TRUE(peer_.Requests().empty());
    // The scripted refusal served one hello only, so this connect is accepted.
    Connect();
    peer_.On(19, tReply().Short(0));
    EXPECT_EQ(ZQ_LockClientRLock(handle_, 7, 12, kTable, 5, 0), 0) << "a refused client can connect again";
}

TEST_F(LockClient, DisconnectSendsTheEndOfSessionAlone) {
    EXPECT_EQ(ZQ_DisconnectLockClient(handle_), 0);
    // Disconnect may return before the peer has recorded the request, so the records are read only
    // after this wait.
    ASSERT_TRUE(peer_.WaitForRequests(1, 5000));
    ExpectSent(peer_, {{254, {}}});
    EXPECT_EQ(ZQ_LockClientIsConnected(handle_), 0);
    EXPECT_EQ(ZQ_DisconnectLockClient(handle_), 0);
    EXPECT_EQ(peer_.Requests().size(), 1u) << "a second disconnect sends nothing";
}

TEST_F(LockClient, LongTextsStopAtTheCapacityOfTheirBuffer) {
    struct Sized {
        const char *name;
        int16_t op;
        size_t capacity;
        std::function<int(void *, char *)> call;
        // Only RMultLock sets this, to -31, the status with which its reply names a holder.
        int16_t status = 0;
    };
    const Sized rows[] = {
        {"RMultLock", 120, KVAPI_TEXT_SIZE,
         [](void *h, char *b) { return ZQ_LockClientRMultLock(h, 1, 2, kTable, "1", b, 0); }, -31},
        {"LockOwnerInfo", 81, KVAPI_TEXT_SIZE,
         [](void *h, char *b) { return ZQ_LockClientLockOwnerInfo(h, 2, kTable, 1, b); }},
        {"LockStats", 145, KVAPI_TEXT_SIZE, [](void *h, char *b) { return ZQ_LockClientLockStats(h, b, 0); }},
        {"LockCommand", 150, KVAPI_TEXT_SIZE, [](void *h, char *b) { return ZQ_LockCommand(h, 3, "", b); }},
        {"GetStruct", 166, KVAPI_DEFINITION_SIZE,
         [](void *h, char *b) { return ZQ_LockClientGetStruct(h, 2, kTable, b); }},
    };
    for (const Sized &r : rows) {
        SCOPED_TRACE(r.name);
        // The text is 100 characters longer than the whole buffer, so each export has to cut it.
        std::string text = Repeat('L', r.capacity + 100);
        peer_.On(r.op, tReply().Short(r.status).Text(text));
        GuardedBuffer b(r.capacity);
        EXPECT_EQ(r.call(handle_, b.Data()), r.status);
        // The last byte of the capacity is kept for the NUL, so one character less than the
        // capacity arrives.
        EXPECT_EQ(b.Text(), text.substr(0, r.capacity - 1));
        EXPECT_TRUE(b.GuardsIntact());
    }
}

// Every reply that breaks its layout or its framing costs the connection: -88 (-88.0), the socket dropped,
// the caller's buffer untouched, and the next call answered -2 without a byte on the wire.
TEST_F(LockClient, MalformedRepliesDropTheConnection) {
    struct Bad {
        const char *name;
        int16_t op;
        tReply reply;
        std::function<double(void *, char *)> call;
    };
    // Used both as the call of the framing rows and, after each row, as the probe of a dropped
    // connection. It ignores its buffer, so the probe can pass null.
    auto rlock = [](void *h, char *) -> double { return ZQ_LockClientRLock(h, 1, 2, kTable, 3, 0); };
    // The first rows break the status or the frame, the later ones a field after it. The rows with
    // 1e300 and NaN send a complete double and fail for its value, since neither can be a 64-bit
    // record number; the row with four zero bytes fails for its length.
    const Bad rows[] = {
        {"status cut", 19, tReply().Raw("\x01"), rlock},
        {"no status at all", 19, tReply(), rlock},
        {"prefix below 4", 19, tReply().Short(0).Prefix(3), rlock},
        {"prefix above the limit", 19, tReply().Short(0).Prefix(0x7FFFFFF0), rlock},
        {"negative prefix", 19, tReply().Short(0).Prefix(-6), rlock},
        {"prefix longer than what is sent", 19, tReply().Short(0).Prefix(40).ThenClose(), rlock},
        {"peer closes without a reply", 19, tReply().Silence().ThenClose(), rlock},
        {"silence", 19, tReply().Silence(), rlock},
        {"prefix longer than what is sent, then silence", 19, tReply().Short(0).Prefix(40), rlock},
        {"location cut", 126, tReply().Short(0).Raw("\x01\x02"),
         [](void *h, char *b) -> double {
             // The guarded buffer stands in for the location, so that a write of even part of the
             // number would show in Untouched().
             return ZQ_LockClientGetLocation(h, reinterpret_cast<int32_t *>(b));
         }},
        {"record number cut", 55, tReply().Raw("\0\0\0\0"s),
         [](void *h, char *) { return ZQ_LockClientNextRecno(h, 1, 2, kTable, 1, 0); }},
        {"record number beyond 64 bits", 121, tReply().Double(1e300),
         [](void *h, char *) { return ZQ_LockClientRecCount(h, 2, kTable); }},
        {"record number not a number", 121, tReply().Double(std::nan("")),
         [](void *h, char *) { return ZQ_LockClientRecCount(h, 2, kTable); }},
        {"owner text without its NUL", 81, tReply().Short(0).Raw("USER"),
         [](void *h, char *b) -> double { return ZQ_LockClientLockOwnerInfo(h, 2, kTable, 1, b); }},
        {"command result without its NUL", 150, tReply().Short(0).Raw("OK"),
         [](void *h, char *b) -> double { return ZQ_LockCommand(h, 1, "", b); }},
        {"lock state length past the end", 149, tReply().Short(0).Int(100).Raw("abc"),
         [](void *h, char *b) -> double {
             // The reply claims 100 bytes and has three. That is a broken reply, so the answer is
             // -88 and not the -40 of a buffer that is too small.
             int32_t size = KVAPI_TEXT_SIZE;
             return ZQ_LockClientSaveLocks(h, &size, b);
         }},
        {"negative lock state length", 149, tReply().Short(0).Int(-1),
         [](void *h, char *b) -> double {
             // A length of -1 is below any capacity, so a check against the capacity alone would
             // let it through.
             int32_t size = KVAPI_TEXT_SIZE;
             return ZQ_LockClientSaveLocks(h, &size, b);
         }},
    };
    for (const Bad &r : rows) {
        SCOPED_TRACE(r.name);
        peer_.On(r.op, r.reply);
        GuardedBuffer b(KVAPI_TEXT_SIZE);
        EXPECT_EQ(r.call(handle_, b.Data()), -88);
        EXPECT_TRUE(b.Untouched());
        EXPECT_EQ(ZQ_LockClientIsConnected(handle_), 0);
        // The socket must be gone before the records are cleared, so that what is recorded
        // afterwards can only come from the probe.
        ASSERT_TRUE(peer_.WaitForClosed(5000));
        peer_.ClearRecords();
        EXPECT_EQ(rlock(handle_, nullptr), -2);
        EXPECT_TRUE(peer_.Requests().empty());
        // Each row needs a live connection to break, and the one before has just cost it.
        Connect();
    }
}

TEST_F(LockClient, BrokenHellosFailWithNoConnection) {
    const tReply rows[] = {
        tReply().Raw("\x01"),
        tReply().Short(0).Prefix(3),
        tReply().Silence().ThenClose(),
    };
    for (const tReply &r : rows) {
        peer_.OnHello(r);
        // A broken hello gives -2, not the -88 of a broken reply later in the session: there was
        // no connection yet to lose.
        EXPECT_EQ(ZQ_ConnectLockClient(handle_, "127.0.0.1", 0, 0), -2);
        EXPECT_EQ(ZQ_LockClientIsConnected(handle_), 0);
    }
    EXPECT_EQ(ZQ_ConnectLockClient(handle_, "127.0.0.1", 1, 0), 0) << "the peer still serves";
    // Nothing listens on the port after the peer's: a refused connect.
    void *other = ZQ_GetLockClient(static_cast<int16_t>(peer_.Port() == 65535 ? 1 : peer_.Port() + 1));
    // A connect that finds no listener gives the same -2 as a broken hello, so the caller can't
    // tell the two apart by the result.
    EXPECT_EQ(ZQ_ConnectLockClient(other, "127.0.0.1", 0, 0), -2);
    // A handle that never connected must still be released, and the release answers 0.
    EXPECT_EQ(ZQ_ReleaseLockClient(other), 0);
}

TEST_F(LockClient, ReleaseDuringAnExchangeIsRefusedAndTheHandleLivesOn) {
    // The held reply keeps the call below inside its exchange for as long as the test needs.
    peer_.On(19, tReply().Short(-31).Hold());
    int16_t result = 0;
    std::thread caller([&] { result = ZQ_LockClientRLock(handle_, 1, 2, kTable, 3, 0); });
    // Once the peer has the request, the other thread is certainly waiting for its reply.
    // Releasing earlier could free the handle before the call had begun.
    ASSERT_TRUE(peer_.WaitForRequests(1, 5000));
    EXPECT_EQ(ZQ_ReleaseLockClient(handle_), -19);
    peer_.ReleaseHeld();
    caller.join();
    // The result is written by the other thread and may be read only after the join.
    EXPECT_EQ(result, -31);
    peer_.On(19, tReply().Short(0));
    EXPECT_EQ(ZQ_LockClientRLock(handle_, 1, 2, kTable, 3, 0), 0);
}

TEST(LockClientNullHandle, EveryExportAnswersWithoutEffect) {
    // One buffer, one pointer and one number serve all the calls and are checked once at the end,
    // so a write by any of them is caught.
    char buffer[16] = "untouched";
    char *text = nullptr;
    int32_t n = 5;
    EXPECT_EQ(ZQ_ReleaseLockClient(nullptr), -2);
    EXPECT_EQ(ZQ_ConnectLockClient(nullptr, "127.0.0.1", 0, 0), -2);
    EXPECT_EQ(ZQ_DisconnectLockClient(nullptr), -2);
    // This one answers a yes or no question, so a null handle reads as not connected, 0, where the
    // other exports give -2.
    EXPECT_EQ(ZQ_LockClientIsConnected(nullptr), 0);
    EXPECT_EQ(ZQ_LockClientRLock(nullptr, 1, 2, kTable, 3, 0), -2);
    EXPECT_EQ(ZQ_LockClientRMultLock(nullptr, 1, 2, kTable, "1", buffer, 0), -2);
    EXPECT_EQ(ZQ_LockClientRUnLock(nullptr, 1, 2, kTable, 3, 0), -2);
    EXPECT_EQ(ZQ_LockClientFLock(nullptr, 1, 2, kTable, 0), -2);
    EXPECT_EQ(ZQ_LockClientFUnLock(nullptr, 1, 2, kTable, 0), -2);
    EXPECT_EQ(ZQ_LockClientVLock(nullptr, 1, "E", "N", 0), -2);
    EXPECT_EQ(ZQ_LockClientISVLock(nullptr, "E", "N", 0), -2);
    EXPECT_EQ(ZQ_LockClientVUnLock(nullptr, 1, "E", "N", 0), -2);
    EXPECT_EQ(ZQ_LockClientSetStruct(nullptr, 2, "K", "V"), -2);
    EXPECT_EQ(ZQ_LockClientGetStruct(nullptr, 2, "K", buffer), -2);
    EXPECT_EQ(ZQ_LockClientFreeCacheStruct(nullptr), -2);
    EXPECT_EQ(ZQ_LockClientNextRecno(nullptr, 1, 2, kTable, 1, 0), -2.0);
    EXPECT_EQ(ZQ_LockClientSetRecCount(nullptr, 2, kTable, 1), -2);
    EXPECT_EQ(ZQ_LockClientLockOwnerInfo(nullptr, 2, kTable, 1, buffer), -2);
    EXPECT_EQ(ZQ_LockClientRecCount(nullptr, 2, kTable), -2.0);
    EXPECT_EQ(ZQ_LockClientSetOpen(nullptr, 1, 2, kTable, 0, 0), -2);
    EXPECT_EQ(ZQ_LockClientGetOpen(nullptr, 2, kTable, &text), -2);
    EXPECT_EQ(ZQ_LockClientSetCache(nullptr, 1, 2, kTable, 3, 0), -2);
    EXPECT_EQ(ZQ_LockClientGetCache(nullptr, buffer, 10), -2);
    EXPECT_EQ(ZQ_LockClientSetClose(nullptr, 1, 2, kTable, 0), -2);
    EXPECT_EQ(ZQ_LockClientSetOwnerInfo(nullptr, 1, "I", 0), -2);
    EXPECT_EQ(ZQ_LockClientSetUsersCnt(nullptr, 1), -2);
    EXPECT_EQ(ZQ_LockClientGetLocation(nullptr, &n), -2);
    EXPECT_EQ(ZQ_LockClientSetLocation(nullptr, &n), -2);
    EXPECT_EQ(ZQ_LockClientClearLocation(nullptr, 1), -2);
    EXPECT_EQ(ZQ_LockClientLockStats(nullptr, buffer, 0), -2);
    EXPECT_EQ(ZQ_LockClientLoadLocks(nullptr, 1, "x"), -2);
    EXPECT_EQ(ZQ_LockClientSaveLocks(nullptr, &n, buffer), -2);
    EXPECT_EQ(ZQ_LockCommand(nullptr, 1, "", buffer), -2);
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(n, 5);
}

TEST(LockClientNullArguments, NullOutputsAreRefusedBeforeAnythingIsSent) {
    // This is a plain test without the fixture, so it makes, connects and releases its own peer
    // and handle.
    tScriptedPeer peer(LockProtocol());
    void *h = ZQ_GetLockClient(static_cast<int16_t>(peer.Port()));
    ASSERT_EQ(ZQ_ConnectLockClient(h, "127.0.0.1", 0, 0), 0);
    peer.ClearRecords();
    // A bad argument gives -19, distinct from the -2 of a missing handle or connection, and leaves
    // the connection in use.
    EXPECT_EQ(ZQ_LockClientGetLocation(h, nullptr), -19);
    EXPECT_EQ(ZQ_LockClientSetLocation(h, nullptr), -19);
    EXPECT_EQ(ZQ_LockClientSaveLocks(h, nullptr, nullptr), -19);
    EXPECT_EQ(ZQ_LockClientLoadLocks(h, 4, nullptr), -19);
    // The pointer is good here and the length is not: a negative size is refused just like a null
    // block.
    EXPECT_EQ(ZQ_LockClientLoadLocks(h, -1, "x"), -19);
    EXPECT_EQ(ZQ_LockClientGetCache(h, nullptr, 10), -19);
    EXPECT_EQ(ZQ_LockClientGetOpen(h, 2, kTable, nullptr), -19);
    EXPECT_TRUE(peer.Requests().empty());
    EXPECT_EQ(ZQ_LockClientIsConnected(h), 1);
    EXPECT_EQ(ZQ_ReleaseLockClient(h), 0);
    // Release, like disconnect, may return before the peer has recorded the end of the session.
    ASSERT_TRUE(peer.WaitForRequests(1, 5000));
    EXPECT_EQ(peer.Requests().back().op, 254) << "release disconnects a connected client";
    ExpectNoFaults(peer);
}

} // namespace
