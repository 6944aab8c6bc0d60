// The client cache's notification link against a scripted lock server: the server checks, the mirror in
// turn, a refusal, the location kept or replaced after a loss, and which table each notice frees.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "client/cachethreads.h"
#include "client/clientcache.h"
#include "tests/client/peertest.h"

namespace {

using namespace vandrel;
using namespace vandrel::standin;

class Environment : public test::KvapiIniEnvironment {
public:
    Environment() : KvapiIniEnvironment("[GENERAL]\nReplyTimeout=3\n") {}
    void SetUp() override {
        KvapiIniEnvironment::SetUp();
        tCacheClientConnThread::SetRetryPauseForTest(20);
    }
};
const auto *const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

bool WaitFor(const std::function<bool()> &done, int ms = 3000) {
    for (int waited = 0; waited < ms; waited += 5) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

tReply Command(const char *result) {
    return tReply().Short(0).Text(result);
}
tReply Location(int32_t location) {
    return tReply().Short(0).Int(location);
}
tReply Notice(const char *text) {
    return tReply().Short(0).Text(text);
}

// One filled table cache, held for the test.
struct Table {
    Table(tQorClientEnvCache &env, const char *name) : env(env), cache(env.GetIsamFileCache(name)) {
        Fill();
    }
    ~Table() { env.ReleaseIsamFileCache(cache); }
    void Fill() {
        tWaiting guard(*cache);
        cache->StoreImage(1, "12345678", 8);
        cache->SetNextRecno(0, 1, 2);
    }
    bool Cached() {
        tWaiting guard(*cache);
        return cache->HasRecords();
    }
    tQorClientEnvCache &env;
    tISAMFileCache *cache;
};

std::vector<tRequest> OfOp(const tScriptedPeer &peer, int16_t op) {
    std::vector<tRequest> found;
    for (const tRequest &r : peer.Requests())
        if (r.op == op)
            found.push_back(r);
    return found;
}

// The link waits on a held notice; the cache's deletion ends it, and the thread says goodbye.
void EndLink(std::unique_ptr<tQorClientEnvCache> &env, tScriptedPeer &peer) {
    env.reset();
    peer.ReleaseHeld();
    EXPECT_TRUE(peer.WaitForClosed(3000));
}

TEST(CacheLink, NoticesFreeTheNamedTableOnly) {
    tScriptedPeer peer(LockProtocol());
    peer.On(150, Command("0")); // STANDALONE
    peer.On(126, Location(77));
    peer.On(141, Notice("FREETABLE|DEV|SA1010"));
    peer.On(141, Notice("CHANGED|DEV|SA2010")); // an unknown operation
    peer.On(141, Notice("FREETABLE|SA2010"));   // too short: no table named
    peer.On(141, Notice("FREETABLE||DEV||NOCACHE"));
    peer.On(141, Notice("").Hold());
    auto env = std::make_unique<tQorClientEnvCache>("H:1|DEV");
    EXPECT_EQ(env->GetNotifyLocation(), -1);
    env->ConfigLockServer("127.0.0.1", peer.Port());
    auto freed = std::make_unique<Table>(*env, "SA1010");
    auto kept = std::make_unique<Table>(*env, "sa2010");
    env->StartNotifyThread(); // ready within its short wait unless the machine is loaded
    ASSERT_TRUE(WaitFor([&] { return env->IsLinkReady(); }));
    EXPECT_EQ(env->GetNotifyLocation(), 77);
    ASSERT_TRUE(peer.WaitForRequests(8, 3000)); // hello, mode, location, five waits for notices
    EXPECT_TRUE(WaitFor([&] { return !freed->Cached(); }));
    EXPECT_TRUE(kept->Cached());
    {
        tWaiting guard(*kept->cache);
        EXPECT_EQ(kept->cache->OrderCount(), 1);
    }
    freed.reset();
    kept.reset();
    EXPECT_EQ(OfOp(peer, 150).at(0).fields, (std::vector<tValue>{I16(9), Text("")}));
    EndLink(env, peer);
    test::ExpectNoFaults(peer);
}

TEST(CacheLink, MasterOutOfServiceThenTheMirrorInTurn) {
    tScriptedPeer master(LockProtocol());
    tScriptedPeer mirror(LockProtocol());
    master.On(150, Command("1")); // MASTER ...
    master.On(150, Command("1")); // ... in state Mirror: left
    mirror.OnHello(tReply().Short(-5));
    master.On(150, Command("1"));
    master.On(150, Command("0")); // in state Master: used
    master.On(126, Location(9));
    master.On(141, Notice("").Hold());
    auto env = std::make_unique<tQorClientEnvCache>("H:1|DEV");
    env->ConfigLockServer("127.0.0.1", master.Port());
    env->ConfigLockMirror("127.0.0.1", mirror.Port());
    env->StartNotifyThread();
    ASSERT_TRUE(WaitFor([&] { return env->IsLinkReady(); }));
    EXPECT_EQ(env->GetNotifyLocation(), 9);
    EXPECT_EQ(master.Connections(), 2);
    EXPECT_EQ(mirror.Connections(), 1); // tried between the two attempts on the master
    const auto commands = OfOp(master, 150);
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(commands[1].fields, (std::vector<tValue>{I16(7), Text("")}));
    EXPECT_EQ(commands[1].connection, 1);
    EXPECT_EQ(commands[2].connection, 2);
    EndLink(env, master);
    test::ExpectNoFaults(master);
}

TEST(CacheLink, RefusedLinkSwitchesCachingOff) {
    tScriptedPeer peer(LockProtocol());
    peer.OnHello(tReply().Short(-36));
    auto env = std::make_unique<tQorClientEnvCache>("H:1|DEV");
    env->ConfigLockServer("127.0.0.1", peer.Port());
    EXPECT_FALSE(env->StartNotifyThread());
    ASSERT_TRUE(WaitFor([&] { return env->GetLinkState() == kLinkRefused; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(peer.Connections(), 1); // no further attempts
    EXPECT_FALSE(env->IsLinkReady());
    EXPECT_FALSE(env->StartNotifyThread());
    env.reset();
    EXPECT_TRUE(peer.WaitForClosed(3000));
}

TEST(CacheLink, LostLinkFreesEverythingAndRecoversOrReplacesItsLocation) {
    tScriptedPeer peer(LockProtocol());
    peer.On(150, Command("2")); // SLAVE: no master check
    peer.On(126, Location(40));
    peer.On(141, Notice("").Hold().ThenClose());
    // Second connection: the old location is refused, a new one given.
    peer.OnHello(tReply().Short(0));
    peer.OnHello(tReply().Short(0).Delay(300));
    peer.On(150, Command("2"));
    peer.On(151, tReply().Short(-19));
    peer.On(126, Location(41));
    peer.On(141, Notice("").Hold().ThenClose());
    // Third connection: the location is taken back.
    peer.On(150, Command("2"));
    peer.On(151, tReply().Short(0));
    peer.On(141, Notice("").Hold());

    auto env = std::make_unique<tQorClientEnvCache>("H:1|DEV");
    env->ConfigLockServer("127.0.0.1", peer.Port());
    auto table = std::make_unique<Table>(*env, "T");
    env->StartNotifyThread();
    ASSERT_TRUE(WaitFor([&] { return env->IsLinkReady(); }));
    EXPECT_EQ(env->GetLinkEpoch(), 0);

    peer.ReleaseHeld(); // the link is cut
    ASSERT_TRUE(WaitFor([&] { return env->GetLinkState() == kLinkLost; }));
    EXPECT_FALSE(table->Cached());
    EXPECT_FALSE(env->IsLinkReady()); // bypassed until the link is back
    ASSERT_TRUE(WaitFor([&] { return env->IsLinkReady(); }));
    EXPECT_EQ(env->GetNotifyLocation(), 41);
    EXPECT_EQ(env->GetLinkEpoch(), 1); // tables registered under 40 stay uncached
    ASSERT_EQ(OfOp(peer, 151).size(), 1u);
    EXPECT_EQ(OfOp(peer, 151)[0].fields, std::vector<tValue>{I32(40)});

    table->Fill();
    peer.ReleaseHeld();
    ASSERT_TRUE(WaitFor([&] { return OfOp(peer, 151).size() == 2 && env->IsLinkReady(); }));
    EXPECT_EQ(OfOp(peer, 151)[1].fields, std::vector<tValue>{I32(41)});
    EXPECT_EQ(env->GetNotifyLocation(), 41);
    EXPECT_EQ(env->GetLinkEpoch(), 1); // kept: the registrations still hold
    EXPECT_FALSE(table->Cached()); // a reconnect frees all data again
    table.reset();
    EndLink(env, peer);
}

} // namespace
