// The lock-server connections of this process over loopback, spoken to byte by byte: the hello and its
// admission, every request of the protocol, refusals, malformed frames, back-to-back requests and the end of
// a connection.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "lib_base/memstream.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"
#include "lib_common/statuscodes.h"
#include "lib_vandrel/listeners/hello.h"
#include "lib_vandrel/lockconn/socklockserver.h"
#include "tests/lib_vandrel/lockconn/lockservertest.h"

namespace vandrel::locktest {
namespace {

const std::string T1 = "PG/PROD|T1";

class LockConnTest : public LockServerTest {
protected:
    // Whether a registered connection has counted that many requests.
    bool AConnectionServed(int32_t requests) {
        tWaiting guard(globals_->LockConnLock());
        for (tLockServerConn *conn : globals_->LockConns())
            if (conn->GetRequestCount() >= requests)
                return true;
        return false;
    }
    // The location a connection was given; 0 when it does not answer.
    int32_t LocationOf(tRawClient &client) {
        tFrame where;
        if (!client.Call(Request(OP_GETLOCATION), where) || where.GetShort() != 0)
            return 0;
        return where.GetInt();
    }
};

TEST_F(LockConnTest, HelloBuildAndKind) {
    Start();
    struct Case {
        const char *name;
        tFrame hello;
        int16_t status;
        int32_t kind;      // of the registered connection
        uint64_t instance; // the process instance it was told, 0 for none
    } cases[] = {
        {"same build, port 7890", LockHello("20220303", 7890, 1), 0, 1, 0},
        {"other build, port 7890", LockHello("20990101", 7890, 1), NO_CONN_ALLOWED, -1, 0},
        {"other build, port -1", LockHello("20990101", -1, 0), 0, 0, 0},
        {"same build, port -1", LockHello("20220303", -1, 2), 0, 2, 0},
        {"no kind", LockHello("20220303", 0, -1), 0, 3, 0},
        {"with an instance", LockHello("20220303", 7890, 1, 0x0102030405060708), 0, 1, 0x0102030405060708},
        {"an instance cut short", LockHello("20220303", 7890, 1).Bytes("\x01\x02\x03\x04\x05", 5), 0, 1, 0},
        {"bytes behind the instance", LockHello("20220303", 7890, 1, 0x99).Bytes("\x01\x02\x03", 3), 0, 1,
         0x99},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        int16_t status = -1;
        auto client = Connect(c.hello, &status);
        EXPECT_EQ(status, c.status);
        if (c.status != 0) {
            EXPECT_TRUE(client->WaitClosed());
            continue;
        }
        ASSERT_TRUE(WaitUntil([&] { return RegisteredConnections() == 1; }));
        {
            tWaiting guard(globals_->LockConnLock());
            EXPECT_EQ(globals_->LockConns()[0]->GetPeerKind(), c.kind);
            EXPECT_EQ(globals_->LockConns()[0]->GetInstance(), c.instance);
            EXPECT_GT(globals_->LockConns()[0]->GetLocation(), 0);
        }
        // OP_DISCONNECT ends the connection without a reply.
        ASSERT_TRUE(client->Disconnect());
        EXPECT_TRUE(client->WaitClosed());
        EXPECT_TRUE(WaitUntil([&] { return RegisteredConnections() == 0; }));
    }
}

// The proof of a hello under a lock secret, as a client that knows the secret (or another one) makes it.
struct tProofCase {
    const char *name;
    const char *secret; // the client's; null: the first request is no proof
    int16_t status;     // of the first request
};

TEST_F(LockConnTest, HelloUnderALockSecret) {
    Start("LockSecret=s3cret\n");
    const tProofCase cases[] = {
        {"right secret", "s3cret", 0},
        {"wrong secret", "guess", NO_CONN_ALLOWED},
        {"no proof", nullptr, NO_CONN_ALLOWED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int16_t status = -1;
        tFrame reply;
        auto client = Connect(LockHello("20220303", 7890, 1), &status, &reply);
        ASSERT_EQ(status, 0);
        std::string nonce = reply.GetBytes(kLockNonceSize);
        ASSERT_EQ(nonce.size(), static_cast<size_t>(kLockNonceSize));
        uint8_t clientNonce[kLockNonceSize];
        ASSERT_TRUE(MakeLockNonce(clientNonce));
        const auto *serverNonce = reinterpret_cast<const uint8_t *>(nonce.data());
        tLockHelloFields fields{"20220303", 7890, 1};
        tFrame request = Request(OP_GETLOCATION);
        if (c.secret)
            request = ProofRequest(c.secret, serverNonce, clientNonce, fields);
        tFrame answer;
        ASSERT_TRUE(client->Call(request, answer));
        EXPECT_EQ(answer.GetShort(), c.status);
        if (c.status != 0) {
            EXPECT_TRUE(client->WaitClosed());
            continue;
        }
        EXPECT_TRUE(LockProofsEqual(
            answer.GetText(), LockProof("s3cret", kLockProofFromServer, serverNonce, clientNonce, fields)));
        EXPECT_EQ(Call(*client, Request(OP_BUILD)), tFrame().Text("20220303").Payload());
    }
}

// Without a lock secret a peer that is not on the loopback address is refused; its address is given to the
// connection here, as the accepting worker would take it from the socket.
TEST_F(LockConnTest, WithoutASecretOnlyLoopbackPeers) {
    Start();
    for (const char *address : {"10.0.0.5", "127.0.0.1"}) {
        SCOPED_TRACE(address);
        auto listener = std::make_unique<tDBSocket>(kAddrFamilyInet, 0x7F000001u, 0, kSockStream, 0);
        ASSERT_TRUE(listener->Bind());
        ASSERT_TRUE(listener->Listen(1));
        tRawClient client;
        ASSERT_TRUE(client.Connect(listener->GetPort()));
        ASSERT_TRUE(client.Send(LockHello("20220303", 7890, 1)));
        tSocketBase *accepted = listener->AcceptWait(5);
        ASSERT_NE(accepted, nullptr);
        auto buffer = std::make_unique<tCommBuffer>();
        char kind = 0;
        ASSERT_EQ(ReceiveHello(*accepted, *buffer, kind), tHelloResult::Good);
        auto conn = std::make_unique<tSockLockServer>(std::move(buffer));
        conn->Attach(accepted, nullptr);
        conn->SetPeerAddress(address);
        std::thread serve([&] {
            conn->Serve();
            conn->OnAutoDelete();
        });
        tFrame reply;
        ASSERT_TRUE(client.Receive(reply));
        if (std::string(address) == "10.0.0.5") {
            EXPECT_EQ(reply.GetShort(), NO_CONN_ALLOWED);
            EXPECT_TRUE(client.WaitClosed());
        } else {
            EXPECT_EQ(reply.GetShort(), 0);
            client.Disconnect();
        }
        serve.join();
    }
}

TEST_F(LockConnTest, EveryRequest) {
    Start();
    auto a = Connect(0);
    auto b = Connect(0);
    int32_t bucket = TableKeyHash(T1);
    std::string ok = Status(0);

    // Record locks, location 0 and the own location written out alike.
    tFrame where;
    ASSERT_TRUE(a->Call(Request(OP_GETLOCATION), where));
    ASSERT_EQ(where.GetShort(), 0);
    int32_t location = where.GetInt();
    EXPECT_EQ(Call(*a, LockRequest(OP_LOCK, 7, T1, 5)), ok);
    EXPECT_EQ(Call(*a, LockRequest(OP_LOCK, 7, T1, 5, location)), ok);
    EXPECT_EQ(Call(*b, LockRequest(OP_LOCK, 8, T1, 5)), Status(RECORD_LOCKED));
    EXPECT_EQ(Call(*b, LockRequest(OP_UNLOCK, 8, T1, 5)), ok); // releasing what one does not hold is no error
    EXPECT_EQ(Call(*a, LockRequest(OP_LOCK, 7, T1, 5)), ok);

    // Owner information, with the connection's identity appended; lock information.
    tFrame info = Request(OP_SETOWNERINFO);
    info.Int(7).Text("abc").Int(0);
    EXPECT_EQ(Call(*a, info), ok);
    tFrame lockInfo = Request(OP_LOCKINFO);
    lockInfo.Int(bucket).Text(T1).Double(5);
    EXPECT_EQ(Call(*b, lockInfo), tFrame().Short(0).Text("abc\tSlave: 127.0.0.1:0,7").Payload());
    tFrame noInfo = Request(OP_LOCKINFO);
    noInfo.Int(bucket).Text(T1).Double(6);
    EXPECT_EQ(Call(*b, noInfo), Status(NO_RECORD_FOUND));

    // Several records at once; the holder's text comes with the refusal.
    tFrame mult = Table(OP_MULTLOCK, 8, T1);
    mult.Text("6,5").Int(0);
    EXPECT_EQ(Call(*b, mult), tFrame().Short(RECORD_LOCKED).Text("abc\tSlave: 127.0.0.1:0,7").Payload());
    tFrame multOk = Table(OP_MULTLOCK, 8, T1);
    multOk.Text("6,9").Int(0);
    EXPECT_EQ(Call(*b, multOk), ok);

    // File locks.
    tFrame flock = Table(OP_FLOCK, 8, "PG/PROD|T2");
    flock.Int(0);
    EXPECT_EQ(Call(*b, flock), ok);
    tFrame flockA = Table(OP_FLOCK, 7, "PG/PROD|T2");
    flockA.Int(0);
    EXPECT_EQ(Call(*a, flockA), Status(RECORD_LOCKED));
    tFrame funlock = Table(OP_FUNLOCK, 8, "PG/PROD|T2");
    funlock.Int(0);
    EXPECT_EQ(Call(*b, funlock), ok);

    // Named locks.
    auto named = [](int16_t op, int32_t owner) {
        tFrame f = Request(op);
        if (op != OP_ISVLOCK)
            f.Int(owner);
        f.Text("PG/PROD").Text("#DDLTRANSACTION#").Int(0);
        return f;
    };
    EXPECT_EQ(Call(*a, named(OP_ISVLOCK, 0)), Status(RECORD_LOCKED));
    EXPECT_EQ(Call(*a, named(OP_VLOCK, 7)), ok);
    EXPECT_EQ(Call(*b, named(OP_ISVLOCK, 0)), ok);
    EXPECT_EQ(Call(*b, named(OP_VLOCK, 8)), Status(RECORD_LOCKED));
    EXPECT_EQ(Call(*b, named(OP_VUNLOCK, 8)), Status(RECORD_LOCKED));
    EXPECT_EQ(Call(*a, named(OP_VUNLOCK, 7)), ok);

    // Record numbers and counters travel as doubles without a status.
    tFrame setCount = Request(OP_SETRECCOUNT);
    setCount.Int(bucket).Text(T1).Double(100);
    EXPECT_EQ(Call(*a, setCount), ok);
    tFrame next = Table(OP_NEXTRECNO, 7, T1);
    next.Int(1).Int(0);
    EXPECT_EQ(Call(*a, next), tFrame().Double(101).Payload());
    tFrame last = Request(OP_GETLASTREC);
    last.Int(bucket).Text(T1);
    EXPECT_EQ(Call(*b, last), tFrame().Double(101).Payload());

    // Opens, closes and client caches.
    tFrame getOpen = Request(OP_GETOPEN);
    getOpen.Int(bucket).Text(T1);
    EXPECT_EQ(Call(*a, getOpen), Status(COMMAND_FAILED));
    tFrame open = Table(OP_SETOPEN, 7, T1);
    open.Char(1).Int(0);
    EXPECT_EQ(Call(*a, open), ok);
    tFrame openB = Table(OP_SETOPEN, 8, T1);
    openB.Char(0).Int(0);
    EXPECT_EQ(Call(*b, openB), Status(FILE_IN_USE));
    tFrame openList;
    ASSERT_TRUE(b->Call(getOpen, openList));
    EXPECT_EQ(openList.GetShort(), 0);
    EXPECT_EQ(openList.GetText().rfind("7," + std::to_string(location) + ",1,", 0), 0u);
    tFrame cache = Table(OP_SETCACHELOC, 7, T1);
    cache.Int(location).Int(0);
    EXPECT_EQ(Call(*a, cache), ok);
    tFrame close = Table(OP_SETCLOSE, 7, T1);
    close.Int(0);
    EXPECT_EQ(Call(*a, close), ok);
    EXPECT_EQ(Call(*a, close), Status(INVALID_FILE));

    // Shared definitions.
    tFrame getStruct = Request(OP_LCKGETSTRUCT);
    getStruct.Int(bucket).Text(T1);
    EXPECT_EQ(Call(*a, getStruct), tFrame().Short(UNKNOWN_FILE).Text("").Payload());
    tFrame setStruct = Request(OP_LCKSETSTRUCT);
    setStruct.Int(bucket).Text(T1).Text("definition");
    EXPECT_EQ(Call(*a, setStruct), ok);
    EXPECT_EQ(Call(*b, getStruct), tFrame().Short(0).Text("definition").Payload());
    EXPECT_EQ(Call(*b, Request(OP_LCKFREETABLESTRUCT)), ok);
    EXPECT_EQ(Call(*b, getStruct), tFrame().Short(UNKNOWN_FILE).Text("").Payload());

    // Lock commands, statistics, user count, builds.
    tFrame mode = Request(OP_LOCKCOMMAND);
    mode.Short(7).Text("");
    EXPECT_EQ(Call(*a, mode), tFrame().Short(0).Text("2").Payload()); // a STANDALONE server's state START
    tFrame stats = Request(OP_LOCKSTATS);
    stats.Char(1);
    tFrame statsReply;
    ASSERT_TRUE(a->Call(stats, statsReply));
    EXPECT_EQ(statsReply.GetShort(), 0);
    EXPECT_NE(statsReply.GetText(), "");
    tFrame users = Request(OP_SETUSERCNT);
    users.Int(12);
    EXPECT_EQ(Call(*a, users), ok);
    EXPECT_EQ(Call(*a, Request(OP_BUILD)), tFrame().Text("20220303").Payload());
    EXPECT_EQ(Call(*a, Request(OP_BUILD2)), tFrame().Text(GetBuildString().c_str()).Payload());
    EXPECT_EQ(Call(*a, Request(OP_VERSION)), tFrame().Text("22.1.1.0_rc4").Payload());

    // Locations: only a pending one can be taken over; clearing 0 clears nothing, the own one the own
    // entries.
    tFrame setLocation = Request(OP_SETLOCATION);
    setLocation.Int(4242);
    EXPECT_EQ(Call(*b, setLocation), Status(COMMAND_FAILED));
    EXPECT_EQ(Call(*a, LockRequest(OP_LOCK, 7, T1, 20)), ok);
    tFrame clearNothing = Request(OP_CLEARLOCATION);
    clearNothing.Int(0);
    EXPECT_EQ(Call(*a, clearNothing), ok);
    EXPECT_EQ(Call(*b, LockRequest(OP_LOCK, 8, T1, 20)), Status(RECORD_LOCKED));
    tFrame clearOwn = Request(OP_CLEARLOCATION);
    clearOwn.Int(location);
    EXPECT_EQ(Call(*a, clearOwn), ok);
    EXPECT_EQ(Call(*b, LockRequest(OP_LOCK, 8, T1, 20)), ok);

    // A request code of another protocol, and the connection goes on.
    EXPECT_EQ(Call(*a, Request(OP_SKIP)), Status(UNKNOW_OPERATION));
    EXPECT_EQ(Call(*a, Request(OP_BUILD)), tFrame().Text("20220303").Payload());
}

TEST_F(LockConnTest, NotificationWaitsFiveSeconds) {
    Start();
    auto a = Connect(0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Call(*a, Request(OP_GETNOTIFY)), tFrame().Short(0).Text("").Payload());
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(waited, 4.5);
    EXPECT_LT(waited, 9.0);
}

TEST_F(LockConnTest, RefusalsOfClientPeers) {
    Start();
    auto client = Connect(0);
    auto sync = Connect(2);
    std::string refused = Status(NO_CONN_ALLOWED);
    // A client acts on its own location only, and neither copies nor replaces the engine's state.
    EXPECT_EQ(Call(*client, LockRequest(OP_LOCK, 7, T1, 5, 31000)), refused);
    tFrame clear = Request(OP_CLEARLOCATION);
    clear.Int(31000);
    EXPECT_EQ(Call(*client, clear), refused);
    EXPECT_EQ(Call(*client, Request(OP_SAVELOCKS)), refused);
    tFrame freeze = Request(OP_LOCKCOMMAND);
    freeze.Short(1).Text("");
    EXPECT_EQ(Call(*client, freeze), tFrame().Short(NO_CONN_ALLOWED).Text("").Payload());
    // A SYNC peer may.
    EXPECT_EQ(Call(*sync, LockRequest(OP_LOCK, 7, T1, 5, 31000)), Status(0));
    tFrame saved;
    ASSERT_TRUE(sync->Call(Request(OP_SAVELOCKS), saved));
    EXPECT_EQ(saved.GetShort(), 0);
    int32_t length = saved.GetInt();
    std::string state = saved.GetBytes(static_cast<size_t>(length));
    ASSERT_EQ(state.size(), static_cast<size_t>(length));

    // The saved state loaded again replaces what changed meanwhile.
    EXPECT_EQ(Call(*sync, LockRequest(OP_UNLOCK, 7, T1, 5, 31000)), Status(0));
    tFrame load = Request(OP_LOADLOCKS);
    load.Int(length).Bytes(state.data(), state.size());
    EXPECT_EQ(Call(*sync, load), Status(0));
    EXPECT_EQ(Call(*client, LockRequest(OP_LOCK, 8, T1, 5)), Status(RECORD_LOCKED));
    // A block that runs past its message, and one that is no lock state, are refused.
    tFrame past = Request(OP_LOADLOCKS);
    past.Int(length + 1).Bytes(state.data(), state.size());
    EXPECT_EQ(Call(*sync, past), Status(COMMAND_FAILED));
    tFrame garbage = Request(OP_LOADLOCKS);
    garbage.Int(3).Bytes("abc", 3);
    EXPECT_EQ(Call(*sync, garbage), Status(COMMAND_FAILED));
    EXPECT_EQ(Call(*client, LockRequest(OP_LOCK, 8, T1, 5)), Status(RECORD_LOCKED));
}

TEST_F(LockConnTest, NodesThatServeNoLocksRefuseChanges) {
    struct Case {
        const char *name;
        const char *settings;
        int32_t masterState; // -1: as started
        int32_t kind;
        int16_t lock;
        int16_t unlock; // 1: the refusal ends the connection, so that the peer's link finds the serving node
    } cases[] = {
        {"slave", "Mode=SLAVE\n", -1, 0, NO_CONN_ALLOWED, 0},
        {"mirror, client", "Mode=MASTER\n", kMasterStateMirror, 1, NO_CONN_ALLOWED, 1},
        {"mirror, its master's SYNC link", "Mode=MASTER\n", kMasterStateMirror, 2, 0, 0},
        {"master", "Mode=MASTER\n", kMasterStateMaster, 1, 0, 0},
        // A master that forwards to a MASTER as to its mirror: one this node took over from, woken from a
        // stop with requests it had taken in before, or one it is in conflict with.
        {"master, another master's SYNC link", "Mode=MASTER\n", kMasterStateMaster, 2, NO_CONN_ALLOWED, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.settings);
        if (c.masterState >= 0)
            globals_->SetMasterState(c.masterState);
        auto client = Connect(c.kind);
        EXPECT_EQ(Call(*client, LockRequest(OP_LOCK, 7, T1, 5)), Status(c.lock));
        if (c.unlock == 1)
            EXPECT_TRUE(client->WaitClosed());
        else
            EXPECT_EQ(Call(*client, LockRequest(OP_UNLOCK, 7, T1, 5)), Status(c.unlock));
        client->Disconnect();
        Stop();
    }
}

TEST_F(LockConnTest, MalformedRequests) {
    Start();
    auto client = Connect(0);
    // A field missing, a bucket out of range, a record number out of range.
    tFrame cut = Table(OP_LOCK, 7, T1);
    EXPECT_EQ(Call(*client, cut), Status(COMM_PARAM_ERROR));
    tFrame bucket = Request(OP_LOCK);
    bucket.Int(7).Int(600).Text(T1).Double(5).Int(0);
    EXPECT_EQ(Call(*client, bucket), Status(RECORD_LOCKED));
    EXPECT_EQ(Call(*client, LockRequest(OP_LOCK, 7, T1, 1e300)), Status(COMM_PARAM_ERROR));
    tFrame wrongBucket = Request(OP_LOCK);
    wrongBucket.Int(7).Int((TableKeyHash(T1) + 1) % 512).Text(T1).Double(5).Int(0);
    EXPECT_EQ(Call(*client, wrongBucket), Status(RECORD_LOCKED));
    EXPECT_EQ(Call(*client, Request(OP_BUILD)), tFrame().Text("20220303").Payload());

    // A length prefix out of bounds ends the connection.
    for (uint32_t length : {5u, 2u * 1048576u}) {
        SCOPED_TRACE(length);
        auto bad = Connect(0);
        std::string bytes(reinterpret_cast<const char *>(&length), 4);
        bytes += std::string("\x13\x00", 2);
        ASSERT_TRUE(bad->SendRaw(bytes));
        EXPECT_TRUE(bad->WaitClosed());
    }
}

TEST_F(LockConnTest, RequestsBackToBackAreAnsweredInOrder) {
    Start();
    auto client = Connect(0);
    std::string batch = LockRequest(OP_LOCK, 7, T1, 5).Wire() + Request(OP_BUILD).Wire() +
                        LockRequest(OP_LOCK, 7, T1, 6).Wire() + Request(OP_SKIP).Wire();
    ASSERT_TRUE(client->SendRaw(batch));
    std::string expected[] = {Status(0), tFrame().Text("20220303").Payload(), Status(0),
                              Status(UNKNOW_OPERATION)};
    for (const std::string &payload : expected) {
        tFrame reply;
        ASSERT_TRUE(client->Receive(reply));
        EXPECT_EQ(reply.Payload(), payload);
    }
}

// Replies queued on a connection go out before a later request of it waits out another thread's sync freeze
// (a mirror's pairing holds it up to the freeze limit).
TEST_F(LockConnTest, RepliesGoOutBeforeARequestWaitsOutAFreeze) {
    Start();
    auto client = Connect(0);
    tString frozen;
    ASSERT_EQ(Engine().LockCommand(1, "", frozen), 0);
    ASSERT_TRUE(client->SendRaw(Request(OP_BUILD).Wire() + LockRequest(OP_LOCK, 7, T1, 5).Wire()));
    tFrame first;
    EXPECT_TRUE(client->Receive(first, 5000)) << "the reply waited behind the frozen request";
    EXPECT_EQ(first.Payload(), tFrame().Text("20220303").Payload());
    Engine().EndSyncFreeze("test");
    tFrame second;
    ASSERT_TRUE(client->Receive(second));
    EXPECT_EQ(second.Payload(), Status(0));
}

// A connection that holds the sync freeze and is reset while a reply is still to be sent releases the freeze
// as it ends, as a regular end does.
TEST_F(LockConnTest, AResetConnectionReleasesItsSyncFreeze) {
    Start();
    Engine().SetCacheWaitMs(3000);
    auto client = Connect(2);
    tFrame sync = Request(OP_LOCKCOMMAND);
    sync.Short(1).Text("");
    ASSERT_EQ(Call(*client, sync), tFrame().Short(0).Text("GETLOCKSYNC OK").Payload());
    ASSERT_TRUE(Engine().IsSyncFrozen());
    // The reset comes while the notification request waits; its reply then has nowhere to go.
    ASSERT_TRUE(client->Send(Request(OP_GETNOTIFY)));
    ASSERT_TRUE(WaitUntil([&] { return AConnectionServed(2); }));
    linger reset{1, 0};
    ASSERT_EQ(::setsockopt(client->Handle(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    client->Close();
    ASSERT_TRUE(WaitUntil([&] { return RegisteredConnections() == 0; }, 20000));
    EXPECT_FALSE(Engine().IsSyncFrozen());
    Engine().EndSyncFreeze("test over");
}

// A SLAVE's link whose replies cannot be sent before a request waits out another thread's sync freeze is
// gone: the request is not served, and nothing is granted to it that its location would keep.
TEST_F(LockConnTest, ARequestOfAGonePeerIsNotServedAfterAFreeze) {
    Start();
    Engine().SetCacheWaitMs(3000);
    auto client = Connect(1);
    // The notification request waits; the two behind it are read meanwhile, the reset comes, then the freeze.
    ASSERT_TRUE(client->SendRaw(Request(OP_GETNOTIFY).Wire() + Request(OP_BUILD).Wire() +
                                LockRequest(OP_LOCK, 7, T1, 5).Wire()));
    ASSERT_TRUE(WaitUntil([&] { return AConnectionServed(1); }));
    tString frozen;
    ASSERT_EQ(Engine().LockCommand(1, "", frozen), 0);
    linger reset{1, 0};
    ASSERT_EQ(::setsockopt(client->Handle(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    client->Close();
    EXPECT_TRUE(WaitUntil([&] { return RegisteredConnections() == 0; }, 20000))
        << "the request of the gone peer waited out the freeze";
    Engine().EndSyncFreeze("test");
    ASSERT_TRUE(WaitUntil([&] { return RegisteredConnections() == 0; }, 20000));
    tString info;
    EXPECT_EQ(Engine().LockOwnerInfo(TableKeyHash(T1), T1.c_str(), 5, info), 0u) << info.c_str();
    auto other = Connect(0);
    EXPECT_EQ(Call(*other, LockRequest(OP_LOCK, 8, T1, 5)), Status(0));
}

// A SLAVE's link that gave a connection up (its master went silent) connects anew and takes the location
// over while the earlier connection still holds requests: a poll in progress and a release behind it, which
// the link counted as unsent and sends again on the new connection before the session locks the record
// again. The earlier connection serves nothing once the location is taken over: its release does not free
// the record the session holds again.
TEST_F(LockConnTest, AnEarlierConnectionOfASlaveServesNothingOnceItsLocationIsTakenOver) {
    Start();
    Engine().SetCacheWaitMs(3000);
    auto early = Connect(1);
    const int32_t location = LocationOf(*early);
    ASSERT_GT(location, 0);
    ASSERT_EQ(Call(*early, LockRequest(OP_LOCK, 7, T1, 5)), Status(0));
    ASSERT_TRUE(early->SendRaw(Request(OP_GETNOTIFY).Wire() + LockRequest(OP_UNLOCK, 7, T1, 5).Wire()));
    ASSERT_TRUE(WaitUntil([&] { return AConnectionServed(3); })) << "the poll did not begin";

    auto late = Connect(1);
    tFrame reclaim = Request(OP_SETLOCATION);
    reclaim.Int(location);
    ASSERT_EQ(Call(*late, reclaim), Status(0));
    EXPECT_EQ(Call(*late, LockRequest(OP_UNLOCK, 7, T1, 5)), Status(0));
    EXPECT_EQ(Call(*late, LockRequest(OP_LOCK, 7, T1, 5)), Status(0));

    // The poll ends with its reply; the release behind it gets none, and the connection ends.
    tFrame poll;
    ASSERT_TRUE(early->Receive(poll, 10000));
    EXPECT_EQ(poll.Payload(), tFrame().Short(0).Text("").Payload());
    EXPECT_TRUE(early->WaitClosed());
    auto other = Connect(0);
    EXPECT_EQ(Call(*other, LockRequest(OP_LOCK, 8, T1, 5)), Status(RECORD_LOCKED));
    // The earlier connection left the location to the newer one, which serves it.
    ASSERT_TRUE(WaitUntil([&] { return RegisteredConnections() == 2; }));
    EXPECT_FALSE(Engine().IsPendingLocation(location));
    EXPECT_EQ(Call(*late, LockRequest(OP_UNLOCK, 7, T1, 5)), Status(0));
    EXPECT_EQ(Call(*other, LockRequest(OP_LOCK, 8, T1, 5)), Status(0));
}

// The same while the earlier connection is inside a request, one that waits out another connection's sync
// freeze: the claim is answered only once that request is done, and the request read behind it is never
// served. So the release the session sent before its link gave up lands before anything of the newer
// connection, and the lock behind it not at all.
TEST_F(LockConnTest, AClaimWaitsForTheRequestTheEarlierConnectionIsServing) {
    Start();
    auto early = Connect(1);
    const int32_t location = LocationOf(*early);
    ASSERT_GT(location, 0);
    ASSERT_EQ(Call(*early, LockRequest(OP_LOCK, 7, T1, 5)), Status(0));
    tString frozen;
    ASSERT_EQ(Engine().LockCommand(1, "", frozen), 0);
    ASSERT_TRUE(
        early->SendRaw(LockRequest(OP_UNLOCK, 7, T1, 5).Wire() + LockRequest(OP_LOCK, 9, T1, 6).Wire()));
    ASSERT_TRUE(WaitUntil([&] { return AConnectionServed(3); })) << "the release did not reach the freeze";

    auto late = Connect(1);
    tFrame reclaim = Request(OP_SETLOCATION);
    reclaim.Int(location);
    ASSERT_TRUE(late->Send(reclaim));
    tFrame claimed;
    const bool answeredFrozen = late->Receive(claimed, 1000);
    EXPECT_FALSE(answeredFrozen) << "the claim was answered while the release was still frozen";
    Engine().EndSyncFreeze("test");
    if (!answeredFrozen) {
        ASSERT_TRUE(late->Receive(claimed));
    }
    EXPECT_EQ(claimed.Payload(), Status(0));
    EXPECT_EQ(Call(*late, LockRequest(OP_LOCK, 7, T1, 5)), Status(0));
    auto other = Connect(0);
    EXPECT_EQ(Call(*other, LockRequest(OP_LOCK, 8, T1, 5)), Status(RECORD_LOCKED));
    EXPECT_EQ(Call(*other, LockRequest(OP_LOCK, 8, T1, 6)), Status(0))
        << "the lock behind the release was served";
}

// A notice for the location while the earlier connection's poll still waits belongs to the newer
// connection: the claim ends that poll, and the notice is the newer connection's next poll's.
TEST_F(LockConnTest, ANoticeAfterAClaimGoesToTheNewerConnection) {
    Start();
    // Long enough that only the claim can have ended the earlier poll within the reply's wait.
    Engine().SetCacheWaitMs(30000);
    auto early = Connect(1);
    const int32_t location = LocationOf(*early);
    ASSERT_GT(location, 0);
    ASSERT_TRUE(early->Send(Request(OP_GETNOTIFY)));
    ASSERT_TRUE(WaitUntil([&] { return AConnectionServed(2); })) << "the poll did not begin";

    auto late = Connect(1);
    tFrame reclaim = Request(OP_SETLOCATION);
    reclaim.Int(location);
    ASSERT_EQ(Call(*late, reclaim), Status(0));
    ASSERT_TRUE(Engine().NotifyLocation(location, "FREETABLE|PG/PROD|T1"));
    EXPECT_EQ(Call(*late, Request(OP_GETNOTIFY)), tFrame().Short(0).Text("FREETABLE|PG/PROD|T1").Payload());
    // The earlier poll's reply holds no notice, and that connection ends.
    tFrame poll;
    ASSERT_TRUE(early->Receive(poll));
    EXPECT_EQ(poll.Payload(), tFrame().Short(0).Text("").Payload());
    EXPECT_TRUE(early->WaitClosed());
}

// The newer connection that claimed the location ends (its link gave up on it too) while the earlier one,
// handed over, is still listed, its poll held up by a sync freeze: the location waits for the SLAVE's next
// connection, which takes it back with its lock.
TEST_F(LockConnTest, ALocationStaysForTheSlaveWhenItsNewerConnectionEndsFirst) {
    Start();
    auto early = Connect(1);
    const int32_t location = LocationOf(*early);
    ASSERT_GT(location, 0);
    ASSERT_EQ(Call(*early, LockRequest(OP_LOCK, 7, T1, 5)), Status(0));
    tString frozen;
    ASSERT_EQ(Engine().LockCommand(1, "", frozen), 0);
    ASSERT_TRUE(early->Send(Request(OP_GETNOTIFY)));
    ASSERT_TRUE(WaitUntil([&] { return AConnectionServed(3); })) << "the poll did not begin";

    auto late = Connect(1);
    tFrame reclaim = Request(OP_SETLOCATION);
    reclaim.Int(location);
    ASSERT_EQ(Call(*late, reclaim), Status(0));
    linger reset{1, 0};
    ASSERT_EQ(::setsockopt(late->Handle(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    late->Close();
    ASSERT_TRUE(WaitUntil([&] { return RegisteredConnections() == 1; }));
    EXPECT_TRUE(Engine().IsPendingLocation(location))
        << "the location was left to the connection handed over";
    Engine().EndSyncFreeze("test");

    auto next = Connect(1);
    EXPECT_EQ(Call(*next, reclaim), Status(0));
    EXPECT_EQ(Call(*next, LockRequest(OP_UNLOCK, 7, T1, 5)), Status(0));
    auto other = Connect(0);
    EXPECT_EQ(Call(*other, LockRequest(OP_LOCK, 8, T1, 5)), Status(0));
}

// A SLAVE's link breaks (no OP_DISCONNECT): its location is kept, and the same process reconnecting takes
// it back. When the SLAVE comes back as a new process (another instance in its hello), the earlier
// process's location and locks go as that one registers, and it cannot be claimed any more.
TEST_F(LockConnTest, ASlaveBackAsANewProcessFindsItsEarlierLocksGone) {
    Start();
    auto other = Connect(0);
    auto slave = [&](uint64_t instance) {
        int16_t status = -1;
        auto client = Connect(LockHello("20220303", 7890, 1, instance), &status);
        EXPECT_EQ(status, 0);
        return client;
    };
    auto breakLink = [&](std::unique_ptr<tRawClient> &client) {
        client->Close();
        ASSERT_TRUE(WaitUntil([&] { return RegisteredConnections() == 1; }));
    };
    tFrame reclaim = Request(OP_SETLOCATION);

    auto first = slave(0x1111);
    const int32_t location = LocationOf(*first);
    ASSERT_GT(location, 0);
    reclaim.Int(location);
    ASSERT_EQ(Call(*first, LockRequest(OP_LOCK, 7, T1, 5)), Status(0));
    breakLink(first);
    ASSERT_TRUE(Engine().IsPendingLocation(location));

    auto again = slave(0x1111);
    ASSERT_EQ(Call(*again, reclaim), Status(0)) << "the same process did not get its location back";
    EXPECT_EQ(Call(*other, LockRequest(OP_LOCK, 8, T1, 5)), Status(RECORD_LOCKED));
    breakLink(again);
    ASSERT_TRUE(Engine().IsPendingLocation(location));

    auto restarted = slave(0x2222);
    EXPECT_FALSE(Engine().IsPendingLocation(location));
    EXPECT_EQ(Call(*other, LockRequest(OP_LOCK, 8, T1, 5)), Status(0)) << "the dead process's lock stayed";
    EXPECT_EQ(Call(*restarted, reclaim), Status(COMMAND_FAILED));
}

// Under a lock secret a hello that names another process of a SLAVE clears nothing until its peer has
// proved the secret: one that fails the proof leaves the earlier process's location for its reclaim.
TEST_F(LockConnTest, UnderALockSecretOnlyAProvenNewProcessClearsTheEarlierOnesLocation) {
    Start("LockSecret=s3cret\n");
    auto slave = [&](uint64_t instance, const char *secret, int16_t expected) {
        int16_t status = -1;
        tFrame reply;
        auto client = Connect(LockHello("20220303", 7890, 1, instance), &status, &reply);
        EXPECT_EQ(status, 0);
        std::string nonce = reply.GetBytes(kLockNonceSize);
        uint8_t clientNonce[kLockNonceSize];
        EXPECT_EQ(nonce.size(), static_cast<size_t>(kLockNonceSize));
        EXPECT_TRUE(MakeLockNonce(clientNonce));
        tFrame answer;
        EXPECT_TRUE(client->Call(ProofRequest(secret, reinterpret_cast<const uint8_t *>(nonce.data()),
                                              clientNonce, {"20220303", 7890, 1}),
                                 answer));
        EXPECT_EQ(answer.GetShort(), expected);
        return client;
    };
    auto first = slave(0x1111, "s3cret", 0);
    const int32_t location = LocationOf(*first);
    ASSERT_GT(location, 0);
    ASSERT_EQ(Call(*first, LockRequest(OP_LOCK, 7, T1, 5)), Status(0));
    first->Close();
    ASSERT_TRUE(WaitUntil([&] { return RegisteredConnections() == 0; }));
    ASSERT_TRUE(Engine().IsPendingLocation(location));

    auto unproven = slave(0x2222, "guess", NO_CONN_ALLOWED);
    EXPECT_TRUE(unproven->WaitClosed());
    EXPECT_TRUE(Engine().IsPendingLocation(location)) << "a peer without the secret cleared the location";
    auto restarted = slave(0x2222, "s3cret", 0);
    EXPECT_FALSE(Engine().IsPendingLocation(location));
    EXPECT_FALSE(Engine().LocationHoldsEntries(location));
}

// The link of a SLAVE's earlier process is still listed (its end not seen yet) when another connection of
// that SLAVE claims its location: the same process takes it over, another process (a new one, or one whose
// hello carries no instance) gets nothing. Once the earlier link ends, the location goes with its lock when
// a new process has registered, and waits out the reclaim time as before when the hello told nothing.
TEST_F(LockConnTest, OnlyTheSameProcessTakesOverASlavesLiveLocation) {
    Start();
    auto other = Connect(0);
    struct tCase {
        const char *name;
        uint64_t instance; // of the claiming connection; the earlier one's is 0x1111
        bool takesOver;
        bool kept; // the earlier location waits for a reclaim once its link ends
    };
    const tCase cases[] = {
        {"same process", 0x1111, true, false},
        {"new process", 0x2222, false, false},
        {"hello without an instance", 0, false, true},
    };
    int16_t port = 7890;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ++port;
        int16_t status = -1;
        auto earlier = Connect(LockHello("20220303", port, 1, 0x1111), &status);
        ASSERT_EQ(status, 0);
        const int32_t location = LocationOf(*earlier);
        ASSERT_GT(location, 0);
        ASSERT_EQ(Call(*earlier, LockRequest(OP_LOCK, 7, T1, port)), Status(0));
        auto claimant = Connect(LockHello("20220303", port, 1, c.instance), &status);
        ASSERT_EQ(status, 0);
        tFrame reclaim = Request(OP_SETLOCATION);
        reclaim.Int(location);
        EXPECT_EQ(Call(*claimant, reclaim), Status(c.takesOver ? 0 : COMMAND_FAILED));

        earlier->Close();
        ASSERT_TRUE(WaitUntil([&] { return RegisteredConnections() == 2; }));
        EXPECT_EQ(Engine().IsPendingLocation(location), c.kept);
        const bool held = c.takesOver || c.kept;
        EXPECT_EQ(Call(*other, LockRequest(OP_LOCK, 8, T1, port)), Status(held ? RECORD_LOCKED : 0));
        ASSERT_TRUE(claimant->Disconnect());
        ASSERT_TRUE(WaitUntil([&] { return RegisteredConnections() == 1; }));
    }
}

// At its end a connection's entries go, unless the server shuts down or a SLAVE's link broke: that location
// waits for the SLAVE to reclaim it.
TEST_F(LockConnTest, EndOfAConnection) {
    Start();
    auto other = Connect(0);
    auto lockedBy = [&](int32_t kind, bool disconnect) {
        auto client = Connect(kind);
        tFrame where;
        EXPECT_TRUE(client->Call(Request(OP_GETLOCATION), where));
        where.GetShort();
        int32_t location = where.GetInt();
        EXPECT_EQ(Call(*client, LockRequest(OP_LOCK, 7, T1, 5)), Status(0));
        if (disconnect)
            client->Disconnect();
        client->Close();
        EXPECT_TRUE(WaitUntil([&] { return RegisteredConnections() == 1; }));
        return location;
    };
    auto isFree = [&] {
        std::string status = Call(*other, LockRequest(OP_LOCK, 8, T1, 5));
        if (status == Status(0))
            Call(*other, LockRequest(OP_UNLOCK, 8, T1, 5));
        return status == Status(0);
    };

    // A connection leaves the list a moment before its locks are cleared.
    lockedBy(0, false);
    EXPECT_TRUE(WaitUntil(isFree));
    lockedBy(1, true);
    EXPECT_TRUE(WaitUntil(isFree));

    int32_t slave = lockedBy(1, false);
    EXPECT_FALSE(isFree());
    EXPECT_TRUE(Engine().IsPendingLocation(slave));
    auto back = Connect(1);
    tFrame reclaim = Request(OP_SETLOCATION);
    reclaim.Int(slave);
    EXPECT_EQ(Call(*back, reclaim), Status(0));
    EXPECT_EQ(Call(*back, LockRequest(OP_UNLOCK, 7, T1, 5)), Status(0));
    EXPECT_TRUE(isFree());
    back->Disconnect();
    ASSERT_TRUE(WaitUntil([&] { return RegisteredConnections() == 1; }));

    auto held = Connect(0);
    EXPECT_EQ(Call(*held, LockRequest(OP_LOCK, 7, T1, 5)), Status(0));
    registry_->Shutdown();
    tString info;
    EXPECT_NE(Engine().LockOwnerInfo(TableKeyHash(T1), T1.c_str(), 5, info), 0u);
}

// A listener on a free loopback port that only counts who connects to it: the monitor port a fake SLAVE
// names in its lock hello.
class tCountingListener {
public:
    tCountingListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::listen(fd_, 8);
    }
    ~tCountingListener() { ::close(fd_); }
    int16_t Port() const { return static_cast<int16_t>(port_); }
    // Connections that reached the listener so far (a connect completes in the backlog before any accept).
    int Accepted() {
        pollfd p{fd_, POLLIN, 0};
        while (::poll(&p, 1, 0) == 1) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0)
                break;
            ::close(c);
            ++accepted_;
        }
        return accepted_;
    }

private:
    int fd_ = -1;
    int port_ = 0;
    int accepted_ = 0;
};

// A SLAVE hello that never brings its proof: the peer is no lock connection of this server (no location,
// not in the lists), the master's monitor view does not log in to the port it named, and the connection is
// closed once the proof is overdue.
TEST_F(LockConnTest, APeerWithoutItsProofIsNeitherRegisteredNorReachedAndIsClosed) {
    Start("Mode=MASTER\nLockSecret=s3cret\nUser=admin\nPassword=adminpw\n");
    tCountingListener monitor;
    int16_t status = -1;
    tFrame reply;
    auto client = Connect(LockHello("20220303", monitor.Port(), 1), &status, &reply);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(RegisteredConnections(), 0);
    tString out;
    for (int snapshot = 0; snapshot < 3; ++snapshot)
        globals_->GetLockSrvMonitorInfo(out, true);
    EXPECT_EQ(monitor.Accepted(), 0);
    EXPECT_TRUE(client->WaitClosed(static_cast<int>(tLockServerConn::kProofSeconds * 1000) + 10000));
}

// Without a lock secret a loopback SLAVE is a lock connection, but it has proved nothing: the master sends
// its credentials to none of them.
TEST_F(LockConnTest, WithoutASecretNoSlaveMonitorIsLoggedInTo) {
    Start("Mode=MASTER\nUser=admin\nPassword=adminpw\n");
    tCountingListener monitor;
    int16_t status = -1;
    auto client = Connect(LockHello("20220303", monitor.Port(), 1), &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(WaitUntil([&] { return RegisteredConnections() == 1; }));
    tString out;
    for (int snapshot = 0; snapshot < 3; ++snapshot)
        EXPECT_EQ(globals_->GetLockSrvMonitorInfo(out, true), 0);
    EXPECT_EQ(monitor.Accepted(), 0);
    EXPECT_EQ(globals_->KillSlaveUser("1", "127.0.0.1", monitor.Port()), COMMAND_FAILED);
    EXPECT_EQ(monitor.Accepted(), 0);
}

} // namespace
} // namespace vandrel::locktest
