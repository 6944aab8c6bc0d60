/*
 * Runs the engine's numbered commands and the mirroring that they switch on and off. Command 1
 * freezes the engine for other threads, command 4 pairs it with the mirror the host hands out, and
 * command 2 ends the freeze. Once paired, changes made on the engine are forwarded to a second
 * engine in the same process, and the tests compare the two. A change the mirror misses ends
 * mirror sync and starts a freeze, which other threads wait out on the manual clock. Blocked
 * callers run in threads of their own, because the freezing thread itself is let through.
 */
#include <chrono>
#include <future>
#include <unistd.h>

#include "lib_base/memstream.h"
#include "tests/lib_vandrel/lockserver/lockfixture.h"

namespace vandrel::locktest {
namespace {

const char *const T1 = "PG/PROD|T1";

struct Reply {
    int16_t status;
    std::string text;
};

class LockCommandTest : public LockEngineTest {
protected:
    // The reply text starts out as "before", which lets a test see whether a command appends to it
    // or replaces it.
    Reply Cmd(int16_t command, const char *arg = nullptr, const char *before = "") {
        tString out = before;
        int16_t status = engine.LockCommand(command, arg, out);
        return {status, out.c_str()};
    }
};

// The expected reply is the complete text after the call, including what stood there before if the
// command appended.
struct CommandCase {
    int16_t command;
    const char *arg;
    int16_t status;
    const char *reply;
};

TEST_F(LockCommandTest, SimpleCommands) {
    engine.SetContextId("0123456789ABCDEF");
    host.SetLockClientList("10.0.0.1,7000,12;");
    // Each call starts with ">" in the reply text. Where the expected reply still has it, the
    // command appended or left the text alone; commands 6, 7 and 9 replace it.
    const CommandCase cases[] = {
        {99, nullptr, -52, ">UNKNOW LOCKCOMMAND 99"},
        {-3, nullptr, -52, ">UNKNOW LOCKCOMMAND -3"},
        {4, nullptr, -19, ">ENABLEMIRRORSYNC FAILED - IM NOT A MASTER"},
        {3, nullptr, 0, ">10.0.0.1,7000,12;"},
        {5, "h,1,7;", 0, ">"},
        {6, nullptr, 0, "0123456789ABCDEF"},
        {7, nullptr, 0, "0"},
        {9, nullptr, 0, "0"},
        {10, "PROD", -19, ">0"},
        {11, "NOPE", -19, ">"},
        {12, "NOPE", -19, ">"},
    };
    for (const auto &c : cases) {
        Reply r = Cmd(c.command, c.arg, ">");
        EXPECT_EQ(r.status, c.status) << c.command;
        EXPECT_EQ(r.text, c.reply) << c.command;
    }
    // Command 5 replied nothing, but stored its argument as the remembered client list.
    EXPECT_EQ(host.GetRememberedClientList(), "h,1,7;");
    EXPECT_EQ(Cmd(8, nullptr, "old").text, std::to_string(getpid()));
}

TEST_F(LockCommandTest, EnableMirrorSyncRefusals) {
    // The refusals come in order: first the server mode (tested above with a plain host), then the
    // master state, then the link. Each step here satisfies one more condition to reach the next.
    host.SetServerMode(kModeMaster);
    host.SetMasterState(kMasterStateMirror);
    EXPECT_EQ(Cmd(4).text, "ENABLEMIRRORSYNC FAILED - INVALID MODE 1");
    host.SetMasterState(kMasterStateMaster);
    // The fixture's host was given no link, so the connection is what is missing now.
    Reply r = Cmd(4);
    EXPECT_EQ(r.status, -19);
    EXPECT_EQ(r.text, "ENABLEMIRRORSYNC FAILED - MIRROR SYNC CONNECTION NOT FOUND");
}

TEST_F(LockCommandTest, SharedTempCleanupTurns) {
    // The argument is a name and an interval in seconds. "OK" grants the turn and starts the
    // interval; an empty reply means that someone had it less than 28800 s ago. Each name has its
    // own interval, so OTHER is granted at once.
    EXPECT_EQ(Cmd(13, "TEMPCLEAN,28800").text, "OK");
    EXPECT_EQ(Cmd(13, "TEMPCLEAN,28800").text, "");
    EXPECT_EQ(Cmd(13, "OTHER,28800").text, "OK");
    // One second past the interval, so the name is free again.
    clock.Advance(28801);
    EXPECT_EQ(Cmd(13, "TEMPCLEAN,28800").text, "OK");
    // An interval of 0 and a missing interval are both answered without an error status; the first
    // gets no turn.
    EXPECT_EQ(Cmd(13, "TEMPCLEAN,0").text, "");
    EXPECT_EQ(Cmd(13, "TEMPCLEAN").status, 0);
}

TEST_F(LockCommandTest, OracleCleanupTurns) {
    // "1" tells the caller to clean now. A name not seen before gets its turn at once, and the
    // name is found again whatever its case.
    EXPECT_EQ(Cmd(10, "PROD,60").text, "1");
    EXPECT_EQ(Cmd(10, "prod,60").text, "0"); // known now, interval not passed
    // Command 11 marks the cleaning as begun and command 12 as ended. In between the answer stays
    // "0" even after the interval, so two callers don't clean at the same time.
    EXPECT_EQ(Cmd(11, "PROD").status, 0);
    clock.Advance(61);
    EXPECT_EQ(Cmd(10, "PROD,60").text, "0"); // being cleaned
    EXPECT_EQ(Cmd(12, "PROD").status, 0);
    EXPECT_EQ(Cmd(10, "PROD,60").text, "0"); // cleaned just now
    // The interval counts from the end of the cleaning: 61 s after command 12 the next turn is
    // due.
    clock.Advance(61);
    EXPECT_EQ(Cmd(10, "PROD,60").text, "1");
    EXPECT_EQ(Cmd(10, "PROD,0").text, "0");
}

TEST_F(LockCommandTest, FreezeHoldsOtherThreadsUntilReleased) {
    EXPECT_EQ(Cmd(1).text, "GETLOCKSYNC OK");
    EXPECT_TRUE(engine.IsSyncFrozen());
    // The call blocks inside RLock. The future's destructor waits for the thread, so the freeze
    // must end before this scope does, or the test hangs.
    auto other = std::async(std::launch::async, [&] { return Lock(2, T1, 5); });
    // These are real milliseconds; the manual clock stands still, so no time limit can end the
    // freeze meanwhile.
    EXPECT_EQ(other.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // The freezing thread works on.
    EXPECT_TRUE(Lock(1, T1, 5));
    TMemoryStream stream;
    // Saving must also work for the freezing thread, since a copy for a mirror is taken during the
    // freeze.
    engine.SaveLocks(stream);
    // Without a mirror the release is refused, but the freeze ends all the same.
    Reply r = Cmd(2);
    EXPECT_EQ(r.status, -19);
    EXPECT_EQ(r.text, "MIRROR CONNECTION FAILED");
    EXPECT_FALSE(engine.IsSyncFrozen());
    EXPECT_FALSE(other.get()); // it ran after the release, and record 5 was taken meanwhile
}

TEST_F(LockCommandTest, FreezeEndsAfterItsTimeLimit) {
    engine.SetSyncFreezeLimit(60);
    ASSERT_EQ(Cmd(1).status, 0);
    auto other = std::async(std::launch::async, [&] { return Lock(2, T1, 5); });
    EXPECT_EQ(other.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
    // One second past the limit of 60 and no release is sent: the waiting call has to get through
    // by the clock alone. It then gets record 5, as nobody took it.
    clock.Advance(61);
    ASSERT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(other.get());
    EXPECT_FALSE(engine.IsSyncFrozen());
    EXPECT_EQ(CountLines("Lock sync freeze released: time limit passed."), 1);
}

TEST_F(LockCommandTest, OnlyTheFreezingThreadEndsItsOwnFreeze) {
    ASSERT_EQ(Cmd(1).status, 0);
    // A freeze belongs to the thread that asked for it; from another thread the call returns false
    // and changes nothing.
    std::thread([&] { EXPECT_FALSE(engine.EndOwnSyncFreeze("another connection ended")); }).join();
    EXPECT_TRUE(engine.IsSyncFrozen());
    EXPECT_TRUE(engine.EndOwnSyncFreeze("connection ended"));
    EXPECT_FALSE(engine.IsSyncFrozen());
}

TEST_F(LockCommandTest, FreezeEndsWhenItsLinkGoes) {
    std::thread([&] { EXPECT_EQ(Cmd(1).status, 0); }).join(); // that thread is gone now
    auto other = std::async(std::launch::async, [&] { return Lock(2, T1, 5); });
    EXPECT_EQ(other.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
    // The freezing thread has ended, so no thread could end this freeze as its own. EndSyncFreeze
    // works whoever began it.
    engine.EndSyncFreeze("lock-protocol connection ended");
    EXPECT_TRUE(other.get());
}

// ---- mirroring ----

class tTestLink : public tMirrorLink {
public:
    int32_t GetStatus() override { return Status.load(); }
    // Atomic because a test changes it while engine calls in other threads may read it.
    std::atomic<int32_t> Status{kLinkOK};
};

class MirrorTest : public LockCommandTest {
protected:
    // Pairs the engine with a fresh mirror through command 4. A test may call it again after
    // mirror sync has ended, since it sets up all that a new pairing needs.
    void SetUp() override {
        host.SetServerMode(kModeMaster);
        host.SetLink(&link);
        auto m = std::make_unique<tRecordLockServer>(nullptr, &clock);
        // The plain pointer is taken before ownership passes to the host and from there to the
        // engine.
        mirror = m.get();
        host.NextMirror = std::move(m);
        Reply r = Cmd(4);
        ASSERT_EQ(r.status, 0);
        ASSERT_EQ(r.text, "ENABLEMIRRORSYNC STATUS OK");
        ASSERT_TRUE(engine.IsMirrorSyncEnabled());
        ASSERT_EQ(engine.GetMirrorClient(), mirror);
    }
    // Compares engines by their saved bytes. The length is given explicitly, because the data may
    // hold zero bytes.
    static std::string Saved(tRecordLockServer &e) {
        TMemoryStream s;
        e.SaveLocks(s);
        return std::string(reinterpret_cast<const char *>(s.GetBuffer()), s.GetDataLength());
    }
    // Sends a mix of changes through the engine, among them a refused lock, a release and a
    // cleared location, so the mirror must follow removals as well as grants.
    void Work() {
        tString text;
        engine.SetOwnerInfo(1, "USER1", 0);
        ASSERT_TRUE(Lock(1, T1, 5));
        ASSERT_FALSE(Lock(2, T1, 5));
        ASSERT_TRUE(engine.RMultLock(2, B(T1), T1, "7,8", text, 0));
        ASSERT_TRUE(engine.SetOpen(1, B(T1), T1, 0, 0));
        ASSERT_TRUE(engine.SetCache(1, B(T1), T1, 30, 0));
        engine.SetRecCount(B(T1), T1, 10);
        // With the record count at 10, one new number gives 11, and the engine leaves that record
        // locked for owner 1.
        ASSERT_EQ(engine.NextRecno(1, B(T1), T1, 1, 0), 11);
        ASSERT_TRUE(engine.FLock(3, B("PG/PROD|T2"), "PG/PROD|T2", 0));
        ASSERT_TRUE(Unlock(2, T1, 7));
        ASSERT_TRUE(engine.SetStruct(B(T1), T1, "definition"));
        tString empty;
        ASSERT_TRUE(engine.VLock(4, "#DDLTRANSACTION#", 0, "PG/PROD", empty));
        ASSERT_TRUE(Lock(5, T1, 20, 9));
        engine.ClearLocation(9);
    }

    tTestLink link;
    // Not owned: the engine holds the mirror and drops it after mirror sync ends, so use this
    // pointer only while sync is on.
    tRecordLockServer *mirror = nullptr;
};

TEST_F(MirrorTest, ForwardedOperationsKeepTheMirrorEqual) {
    Work();
    EXPECT_EQ(Saved(engine), Saved(*mirror));
    // Record 5 is owner 1's lock, 8 is left of "7,8" after the release of 7, and 11 came from
    // NextRecno. Record 20 went with location 9.
    EXPECT_EQ(LocksOf(*mirror, T1), "5,1,0;8,2,0;11,1,0");
    ASSERT_TRUE(engine.FreeCacheStruct());
    ASSERT_TRUE(engine.VUnLock(4, "", 0, nullptr));
    EXPECT_EQ(Saved(engine), Saved(*mirror));
}

// A change the mirror did not take ends mirror sync: a grant is refused, a release stands, and the engine
// waits out the mirror-loss freeze before it serves alone.
TEST_F(MirrorTest, AMissedChangeEndsMirrorSync) {
    struct Case {
        const char *name;
        bool linkDown;     // the link is down when the change comes
        bool mirrorHolds;  // the mirror already holds record 5 for another owner
        bool release;      // the change is a release of record 6
        bool answer;       // what the engine answers
        const char *locks; // record locks of T1 afterwards
    } cases[] = {
        {"grant, link down", true, false, false, false, "6,1,0"},
        {"grant, mirror out of step", false, true, false, false, "6,1,0"},
        {"release, link down", true, false, true, true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture has already paired for the first case; the later ones start with mirror sync
        // ended by the case before.
        if (&c != cases)
            SetUp(); // mirror sync again, with a fresh mirror
        ASSERT_TRUE(Lock(1, T1, 6));
        if (c.mirrorHolds) {
            // Locks on the mirror directly, behind the engine's back. The forwarded grant of
            // record 5 to owner 1 then fails there, although the engine itself has it free.
            ASSERT_TRUE(mirror->RLock(9, B(T1), T1, 5, 0));
        }
        // The counter runs on through the cases, so each compares with its own starting value.
        int ended = host.SyncEnded;
        if (c.linkDown)
            link.Status = kLinkConnect;
        // The refused grant must leave no trace on the engine either, while the release counts as
        // done although the mirror never heard of it.
        EXPECT_EQ(c.release ? Unlock(1, T1, 6) : Lock(1, T1, 5), c.answer);
        EXPECT_FALSE(engine.IsMirrorSyncEnabled());
        EXPECT_EQ(host.SyncEnded, ended + 1);
        EXPECT_TRUE(engine.IsSyncFrozen());
        // Other work waits out the freeze, then the engine serves alone (the mirror client is gone).
        link.Status = kLinkOK;
        auto other = std::async(std::launch::async, [&] { return Lock(2, T1, 7); });
        EXPECT_EQ(other.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
        // Longer than the mirror-loss freeze lasts, so the waiting lock goes through without any
        // release command.
        clock.Advance(6.5);
        ASSERT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_TRUE(other.get());
        // Joins the case's locks with the new one: "6,1,0" gives "6,1,0;7,2,0", and an empty list
        // gives just "7,2,0".
        EXPECT_EQ(LocksOf(engine, T1), std::string(c.locks) + (*c.locks ? ";" : "") + "7,2,0");
        EXPECT_TRUE(Unlock(2, T1, 7));
        // Leaves T1 without locks for the next case. The result is not checked, because the
        // release case has given up record 6 already.
        Unlock(1, T1, 6);
    }
}

TEST_F(MirrorTest, IssuesRecnosOnlyWhenTheMirrorIssuesTheSame) {
    engine.SetRecCount(B(T1), T1, 10);
    ASSERT_EQ(engine.NextRecno(1, B(T1), T1, 1, 0), 11);
    // The engine would issue 12 next and the mirror 21. The numbers differ, so the caller gets a
    // negative result instead of a number, and mirror sync ends.
    mirror->SetRecCount(B(T1), T1, 20); // out of step
    EXPECT_LT(engine.NextRecno(1, B(T1), T1, 1, 0), 0);
    EXPECT_FALSE(engine.IsMirrorSyncEnabled());
}

TEST_F(MirrorTest, ReleaseLockSyncWaitsForTheLink) {
    ASSERT_EQ(Cmd(1).status, 0);
    EXPECT_EQ(Cmd(2).text, "RELEASELOCKSYNC OK");
    EXPECT_FALSE(engine.IsSyncFrozen());

    ASSERT_EQ(Cmd(1).status, 0);
    // The link is recovering rather than lost, so command 2 waits for it and retries instead of
    // giving up at once.
    link.Status = kLinkRecover;
    double before = clock.SecondsOfDay();
    Reply r = Cmd(2);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.text, "MIRROR CONNECTION FAILED");
    EXPECT_EQ(CountLines("Waiting for Mirror Connection Complete ... Retry"), 15);
    EXPECT_EQ(CountLines("*** MIRROR CONNECTION SYNC ERROR *** Unable to Sync with Mirror."), 1);
    // Fifteen retries of one second each. The test never advances the clock here: the engine's own
    // waiting moves it, so no real time is spent.
    EXPECT_DOUBLE_EQ(clock.SecondsOfDay() - before, 15.0);
    EXPECT_FALSE(engine.IsSyncFrozen());
}

// A mirror that answers posted changes later, each as the test decides.
class tPostingMirror : public tRecordLockServer {
public:
    explicit tPostingMirror(tLockClock *clock) : tRecordLockServer(nullptr, clock) {}
    class tAnswer : public tPostedChange {
    public:
        explicit tAnswer(bool taken) : taken_(taken) {}
        // Hands out the result fixed when the change was posted; only the moment of reading it is
        // late.
        bool Settle() override { return taken_; }

    private:
        bool taken_;
    };
    // Applies a lock or release at once and wraps the result in an answer to be read later. Any
    // other kind of change, and everything while Refuse is set, is answered as not taken.
    std::unique_ptr<tPostedChange> PostChange(tPostKind kind, uint32_t owner, int32_t bucket,
                                              const char *table, int64_t recno, int32_t location) override {
        bool taken = false;
        if (!Refuse && kind == tPostKind::RLock)
            taken = RLock(owner, bucket, table, recno, location);
        else if (!Refuse && kind == tPostKind::RUnLock)
            taken = RUnLock(owner, bucket, table, recno, location);
        return std::make_unique<tAnswer>(taken);
    }
    std::atomic<bool> Refuse{false};
};

// A grant whose answer is still open when mirror sync ends and a mirror pairs again from a copy that holds
// it: when the old mirror turns out not to have taken it, the new mirror holds a lock nobody was granted,
// unless mirror sync ends once more.
TEST_F(LockCommandTest, AGrantRefusedAfterTheMirrorPairedAgainEndsMirrorSync) {
    tTestLink link;
    host.SetServerMode(kModeMaster);
    host.SetLink(&link);
    auto posting = std::make_unique<tPostingMirror>(&clock);
    // Set before pairing, so the grant below is neither applied nor accepted by this mirror, which
    // comes to light only when its answer is read.
    posting->Refuse = true;
    host.NextMirror = std::move(posting);
    ASSERT_EQ(Cmd(4).text, "ENABLEMIRRORSYNC STATUS OK");
    std::vector<size_t> refused;
    tRecordLockServer *paired = nullptr;
    {
        // While the batch lives, Lock returns before the mirror's answer is known. Tag gives the
        // changes made so far a number, and Settle returns the numbers of those that were refused.
        tMirrorBatch batch(&engine);
        ASSERT_TRUE(Lock(1, T1, 5)); // posted, its answer not read yet
        batch.Tag(0);
        // Mirror sync ends over another change, the hold is over, and the mirror pairs again.
        engine.EndMirrorSync("another change was missed");
        engine.EndSyncFreeze("hold over");
        // Freeze, copy, pair and release all run in one thread, since the freeze lets only its own
        // thread through. A failed ASSERT leaves just this lambda, so the check of "paired" after
        // the join stops the test in that case.
        std::thread([&] {
            ASSERT_EQ(Cmd(1).status, 0);
            auto fresh = std::make_unique<tRecordLockServer>(nullptr, &clock);
            TMemoryStream copy;
            engine.SaveLocks(copy);
            // Back to the start, as writing left the position at the end of the copy.
            copy.Seek(0);
            ASSERT_TRUE(fresh->LoadLocks(copy));
            paired = fresh.get();
            host.NextMirror = std::move(fresh);
            ASSERT_EQ(Cmd(4).text, "ENABLEMIRRORSYNC STATUS OK");
            ASSERT_EQ(Cmd(2).text, "RELEASELOCKSYNC OK");
        }).join();
        ASSERT_NE(paired, nullptr);
        ASSERT_EQ(engine.GetMirrorClient(), paired);
        EXPECT_EQ(LocksOf(*paired, T1), "5,1,0");
        // Only now is the old mirror's refusal read. The engine takes back record 5, but the new
        // mirror got it with the copy, so the two differ and mirror sync has to end.
        refused = batch.Settle();
    }
    EXPECT_EQ(refused, std::vector<size_t>{0});
    EXPECT_FALSE(engine.IsMirrorSyncEnabled()) << "the mirror holds record 5, the master does not";
    engine.EndSyncFreeze("hold over");
    EXPECT_EQ(LocksOf(engine, T1), "");
}

} // namespace
} // namespace vandrel::locktest
