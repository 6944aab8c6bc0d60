// labels: e2e
// A master and its mirror as real processes, 50 threads locking and releasing records on the master: half of
// them share one connection, their requests back to back as a SLAVE's link sends them, the others have a
// connection each. The master is killed with SIGKILL while they lock. Once the mirror has taken over, every
// grant the master answered and no release followed is held there, and every release it answered is gone.
#include <csignal>

#include "lib_common/opcodes.h"
#include "tests/lib_vandrel/lockcli/linktest.h"

namespace vandrel::linktest {
namespace {

constexpr int kThreads = 50;

// What one thread was answered.
struct tAnswers {
    std::vector<int64_t> held;     // granted, no release asked
    std::vector<int64_t> released; // granted, then released
};

class tLocker {
public:
    tLocker(int index, tLockClient &client, std::atomic<int> &grants, std::atomic<bool> &stop)
        : index_(index), client_(client), grants_(grants), stop_(stop) {}
    void Start() {
        thread_ = std::thread([this] { Run(); });
    }
    void Join() {
        if (thread_.joinable())
            thread_.join();
    }
    const tAnswers &Answers() const { return answers_; }

private:
    void Run() {
        const int32_t bucket = TableKeyHash(kTable);
        const uint32_t owner = static_cast<uint32_t>(5000 + index_);
        int64_t recno = 1 + static_cast<int64_t>(index_) * 1000000;
        for (int i = 0; !stop_; ++i, ++recno) {
            int16_t status = client_.RLock(static_cast<int32_t>(owner), bucket, kTable, recno, 0);
            if (status != 0)
                return; // the master is gone: the outcome of this one is not known
            ++grants_;
            if (i % 2 == 0) {
                answers_.held.push_back(recno);
                continue;
            }
            status = client_.RUnLock(static_cast<int32_t>(owner), bucket, kTable, recno, 0);
            if (status != 0)
                return; // a release not answered may or may not have happened
            answers_.released.push_back(recno);
        }
    }

    int index_;
    tLockClient &client_;
    std::atomic<int> &grants_;
    std::atomic<bool> &stop_;
    tAnswers answers_;
    std::thread thread_;
};

std::unique_ptr<tLockClient> Connect(int port, bool pipelined) {
    auto client = std::make_unique<tLockClient>(static_cast<uint16_t>(port));
    client->SetLockSecret(kSecret);
    client->SetPipelined(pipelined);
    client->SetReplyTimeout(20);
    if (client->RealConnect("127.0.0.1", 0, 0) != 0)
        return nullptr;
    return client;
}

TEST(MirroredGrants, NoAnsweredGrantIsLostWhenTheMasterIsKilledUnderLoad) {
    auto a = MakeNode();
    auto b = MakeNode();
    ASSERT_TRUE(StartPaired(*a, *b));

    std::unique_ptr<tLockClient> shared = Connect(a->Port(), true);
    ASSERT_TRUE(shared) << a->Output();
    std::vector<std::unique_ptr<tLockClient>> own;
    std::atomic<int> grants{0};
    std::atomic<bool> stop{false};
    std::vector<std::unique_ptr<tLocker>> lockers;
    for (int i = 0; i < kThreads; ++i) {
        tLockClient *client = shared.get();
        if (i % 2 == 1) {
            own.push_back(Connect(a->Port(), false));
            ASSERT_TRUE(own.back()) << a->Output();
            client = own.back().get();
        }
        lockers.push_back(std::make_unique<tLocker>(i, *client, grants, stop));
    }
    for (auto &l : lockers)
        l->Start();
    // Killed in the middle of the traffic, once it runs at full width (or has run a while on a slow machine).
    WaitUntil([&] { return grants.load() >= 3000; }, 20);
    const int before = grants.load();
    ASSERT_TRUE(a->Signal(SIGKILL));
    const double killed = Now();
    int code = 0;
    ASSERT_TRUE(a->WaitExit(10000, code));
    stop = true;
    for (auto &l : lockers)
        l->Join();
    std::printf("%d grants answered when the master was killed, %d in all\n", before, grants.load());
    ASSERT_GT(before, 100) << "too few grants to judge";

    ASSERT_TRUE(WaitUntil([&] { return MasterState(b->Port()) == kMasterStateMaster; }, 30)) << b->Output();
    std::printf("the mirror answers as MASTER %.1f s after the kill\n", Now() - killed);
    std::unique_ptr<tLockClient> check = Connect(b->Port(), false);
    ASSERT_TRUE(check) << b->Output();
    const int32_t bucket = TableKeyHash(kTable);
    size_t held = 0, released = 0;
    std::string lost, kept;
    for (auto &l : lockers) {
        for (int64_t recno : l->Answers().held) {
            char info[256] = {};
            ++held;
            if (check->LockOwnerInfo(bucket, kTable, recno, info, sizeof info) != 0 && lost.size() < 400)
                lost += " " + std::to_string(recno);
        }
        for (int64_t recno : l->Answers().released) {
            char info[256] = {};
            ++released;
            if (check->LockOwnerInfo(bucket, kTable, recno, info, sizeof info) != NO_RECORD_FOUND &&
                kept.size() < 400)
                kept += " " + std::to_string(recno);
        }
    }
    std::printf("checked on the new master: %zu answered grants held, %zu answered releases\n", held,
                released);
    EXPECT_EQ(lost, "") << "answered grants the new master does not hold";
    EXPECT_EQ(kept, "") << "answered releases the new master still holds";
}

// Grants that reach the master together while its mirror is stopped, the mirror then killed: none is answered
// before the mirror's answer is known, and the master holds exactly the grants it answered 0.
TEST(MirroredGrants, AMirrorKilledMidBatchLeavesNoGrantAnsweredThatTheMasterLacks) {
    auto a = MakeNode();
    auto b = MakeNode();
    ASSERT_TRUE(StartPaired(*a, *b));
    std::unique_ptr<tLockClient> client = Connect(a->Port(), true);
    ASSERT_TRUE(client) << a->Output();
    ASSERT_FALSE(b->WaitStopped(0)) << "a running mirror counts as stopped";
    ASSERT_TRUE(b->Signal(SIGSTOP));
    // The signal stops one of the mirror's threads, which then stops the others; until it runs they serve on.
    // The grants are sent once none of them runs.
    ASSERT_TRUE(b->WaitStopped(10000)) << "the mirror did not stop";
    const int32_t bucket = TableKeyHash(kTable);
    constexpr int kGrants = 20;
    std::vector<int16_t> answers(kGrants, 1);
    std::atomic<bool> first{false};
    std::thread reader([&] {
        // Posted one after another, they leave in one send with the first wait.
        std::vector<uint64_t> tickets;
        for (int i = 0; i < kGrants; ++i)
            tickets.push_back(client->PostChange(OP_LOCK, 6000 + i, bucket, kTable, 100 + i, 0));
        for (int i = 0; i < kGrants; ++i) {
            answers[i] = client->AwaitStatus(tickets[i], "OP_LOCK");
            first = true;
        }
    });
    // The master cannot answer while its mirror says nothing.
    const bool early = WaitUntil([&] { return first.load(); }, 1.0);
    ASSERT_TRUE(b->Signal(SIGKILL));
    int code = 0;
    ASSERT_TRUE(b->WaitExit(10000, code));
    reader.join();
    std::string told;
    for (int16_t s : answers)
        told += " " + std::to_string(s);
    std::printf("answers after the mirror's kill:%s\n", told.c_str());
    EXPECT_FALSE(early) << "a grant was answered while the mirror was stopped";
    std::unique_ptr<tLockClient> check = Connect(a->Port(), false);
    ASSERT_TRUE(check) << a->Output();
    for (int i = 0; i < kGrants; ++i) {
        char info[256] = {};
        const int16_t held = check->LockOwnerInfo(bucket, kTable, 100 + i, info, sizeof info);
        EXPECT_EQ(held == 0, answers[i] == 0) << "record " << 100 + i << " answered " << answers[i];
    }
}

} // namespace
} // namespace vandrel::linktest
