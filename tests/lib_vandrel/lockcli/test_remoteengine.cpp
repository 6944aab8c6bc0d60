// labels: e2e
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "lib_base/memstream.h"
#include "tests/lib_vandrel/lockcli/linktest.h"

namespace vandrel::linktest {
namespace {

// A TCP relay on a loopback port to a target port; Cut ends every relayed connection at once (both sides
// see the end), new connections are relayed as before.
class tRelay {
public:
    // The listener is bound with port 0, so the kernel picks a free port and getsockname reads
    // back which one. The accept thread starts last, when the socket listens and port_ is set.
    explicit tRelay(int target) : target_(target) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::listen(listener_, 16);
        accept_ = std::thread([this] { Accept(); });
    }
    // The order matters. stop_ comes first, so a pipe started after the Cut still ends at its next
    // poll. Shutting the listener down gets the accept thread out of its blocking accept. Once
    // that thread is joined nothing appends to pipes_ any more, so the loop reads it without
    // mutex_; holding the mutex here would deadlock with the pipes, which take it to finish.
    ~tRelay() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        Cut();
        accept_.join();
        for (auto &t : pipes_)
            t.join();
        ::close(listener_);
    }
    int Port() const { return port_; }
    // Counts the connections that were relayed through to the target. One whose connect to the
    // target failed is not in it.
    int Accepted() {
        std::lock_guard<std::mutex> guard(mutex_);
        return accepted_;
    }
    // Only shuts the sockets down and leaves closing them to the Pipe thread that owns them. That
    // thread's recv then returns 0 or an error and it cleans up.
    void Cut() {
        std::lock_guard<std::mutex> guard(mutex_);
        for (int fd : open_)
            ::shutdown(fd, SHUT_RDWR);
    }

private:
    void Accept() {
        while (!stop_) {
            int in = ::accept(listener_, nullptr, nullptr);
            if (in < 0)
                return;
            int out = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(target_));
            // With no target listening the caller sees its connection closed, and the relay goes
            // on accepting.
            if (::connect(out, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
                ::close(in);
                ::close(out);
                continue;
            }
            // Held until the pipe is started, so a Cut sees either both sockets of a connection or
            // neither.
            std::lock_guard<std::mutex> guard(mutex_);
            ++accepted_;
            open_.push_back(in);
            open_.push_back(out);
            pipes_.emplace_back([this, in, out] { Pipe(in, out); });
        }
    }
    // Copies bytes both ways in one thread until either side ends, then ends the other side too.
    // It owns both descriptors from here on.
    void Pipe(int a, int b) {
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        char chunk[65536];
        // The timeout of 200 ms bounds how long an idle pipe takes to notice stop_. A timeout
        // returns 0 with no events set, and the loop just goes round.
        while (::poll(fds, 2, 200) >= 0 && !stop_) {
            bool ended = false;
            for (int i = 0; i < 2 && !ended; ++i) {
                // A hang-up or error also sets revents, though only POLLIN was asked for; the recv
                // below then reports the end.
                if (fds[i].revents == 0)
                    continue;
                ssize_t n = ::recv(fds[i].fd, chunk, sizeof chunk, 0);
                // 1 - i is the opposite side: what came from fds[0] goes to fds[1] and the
                // reverse. MSG_NOSIGNAL makes a send to a closed peer return an error instead of
                // killing the test process with SIGPIPE.
                ended = n <= 0 || ::send(fds[1 - i].fd, chunk, static_cast<size_t>(n), MSG_NOSIGNAL) != n;
            }
            if (ended)
                break;
        }
        // The descriptors leave open_ before they are closed, all under the mutex. Otherwise Cut
        // could shut down an unrelated socket that had been given the same number.
        std::lock_guard<std::mutex> guard(mutex_);
        for (int fd : {a, b}) {
            ::shutdown(fd, SHUT_RDWR);
            open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
            ::close(fd);
        }
    }

    int target_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    // Both sockets of each live connection, guarded by mutex_.
    std::vector<int> open_;
    // Finished threads stay here too, until the destructor joins them.
    std::vector<std::thread> pipes_;
    std::thread accept_;
    int accepted_ = 0;
};

// A lock client of the node's own, as a client process has one.
std::unique_ptr<tLockClient> Direct(int port, const std::string &secret = kSecret, int32_t kind = 0) {
    auto client = std::make_unique<tLockClient>(static_cast<uint16_t>(port));
    client->SetLockSecret(secret);
    EXPECT_EQ(client->RealConnect("127.0.0.1", kind == 0 ? 0 : 7890, kind), 0);
    return client;
}

// Each test gets a fresh node, and starts only when that node answers as master.
class RemoteEngine : public ::testing::Test {
protected:
    void SetUp() override {
        node_ = MakeNode();
        ASSERT_TRUE(node_->Start()) << node_->Output();
        ASSERT_TRUE(WaitUntil([&] { return MasterState(node_->Port()) == kMasterStateMaster; }, 10));
    }
    std::unique_ptr<test::tVandrelProcess> node_;
};

TEST_F(RemoteEngine, HelloProvesTheLockSecretBothWays) {
    struct Case {
        const char *name;
        std::string secret;
        int16_t status;
    } cases[] = {{"right secret", kSecret, 0},
                 {"wrong secret", "guess", NO_CONN_ALLOWED},
                 {"no secret", "", NO_CONN_ALLOWED}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tLockClient client(static_cast<uint16_t>(node_->Port()));
        client.SetLockSecret(c.secret);
        EXPECT_EQ(client.RealConnect("127.0.0.1", 7890, 1), c.status);
        EXPECT_EQ(client.IsConnected(), c.status == 0);
        // A refused client must also fail on a later call, not just report the refusal from
        // RealConnect.
        int32_t location = 0;
        EXPECT_EQ(client.GetLocation(location), c.status == 0 ? 0 : NO_CONNECTION);
    }
}

// Every operation of the engine over a SLAVE's link, against what the master's own clients see.
TEST_F(RemoteEngine, OperationsActOnTheMastersEngine) {
    tTestSlave slave(node_->Port(), 0);
    ASSERT_TRUE(slave.WaitLinkOK(15));
    tRecordLockClient &e = slave.NewEngine();
    const int32_t bucket = TableKeyHash(kTable);
    // This client goes straight to the master, so a refusal it gets proves that the lock taken
    // through the SLAVE's link is in the master's own table.
    auto other = Direct(node_->Port());

    EXPECT_TRUE(e.RLock(101, bucket, kTable, 7, 0));
    EXPECT_EQ(other->RLock(201, bucket, kTable, 7, 0), RECORD_LOCKED);
    tString holder;
    EXPECT_NE(e.LockOwnerInfo(bucket, kTable, 7, holder), 0u);
    EXPECT_EQ(e.LockOwnerInfo(bucket, kTable, 8, holder), 0u);
    EXPECT_TRUE(e.RUnLock(101, bucket, kTable, 99, 0)) << "a record nobody holds";
    EXPECT_FALSE(e.FLock(102, bucket, kTable, 0)) << "a record of the table is held";
    EXPECT_TRUE(e.RUnLock(101, bucket, kTable, 7, 0));
    EXPECT_EQ(other->RLock(201, bucket, kTable, 7, 0), 0);
    EXPECT_EQ(other->RUnLock(201, bucket, kTable, 7, 0), 0);
    EXPECT_TRUE(e.RMultLock(101, bucket, kTable, "3,4,5", holder, 0));
    EXPECT_EQ(other->RLock(201, bucket, kTable, 4, 0), RECORD_LOCKED);
    EXPECT_TRUE(e.RUnLock(101, bucket, kTable, 0, 0)) << "record 0 releases all of the owner's locks";
    // Owner 201 keeps record 4 from here on, which is what makes the request for "4,6" below fail.
    EXPECT_EQ(other->RLock(201, bucket, kTable, 4, 0), 0);
    EXPECT_FALSE(e.RMultLock(101, bucket, kTable, "4,6", holder, 0));
    EXPECT_FALSE(holder.IsEmpty()) << "the holder of the refused record";

    // Three numbers are reserved in one call and the first is returned. If it is 1, the numbers
    // are 1, 2 and 3 and the count becomes 3, hence first + 2.
    int64_t first = e.NextRecno(101, bucket, kTable, 3, 0);
    EXPECT_GT(first, 0);
    EXPECT_EQ(e.RecCount(bucket, kTable), first + 2);
    e.SetRecCount(bucket, kTable, 500);
    EXPECT_EQ(e.RecCount(bucket, kTable), 500);

    EXPECT_TRUE(e.SetOpen(101, bucket, kTable, 0, 0));
    tString open = "unchanged";
    EXPECT_TRUE(e.GetOpen(bucket, kTable, open));
    EXPECT_NE(open.Find("101"), -1) << open.c_str();
    // The preset text shows that a failed GetOpen leaves the caller's string alone.
    tString none = "unchanged";
    EXPECT_FALSE(e.GetOpen(TableKeyHash("ENV|NOBODY"), "ENV|NOBODY", none));
    EXPECT_STREQ(none.c_str(), "unchanged");
    EXPECT_TRUE(e.SetClose(101, bucket, kTable, 0));

    tString info;
    EXPECT_TRUE(e.VLock(101, "JOB", 0, "ENV", info));
    // The client takes the environment before the name, the engine the name before the
    // environment; both calls mean the same lock.
    EXPECT_EQ(other->VLock(201, "ENV", "JOB", 0), RECORD_LOCKED);
    EXPECT_TRUE(e.ISVLock("JOB", 0, "ENV", info));
    EXPECT_TRUE(e.VUnLock(101, "JOB", 0, "ENV"));
    EXPECT_FALSE(e.ISVLock("JOB", 0, "ENV", info));

    EXPECT_TRUE(e.SetStruct(bucket, kTable, "A1_COD C 6"));
    char definition[kLockStructSize] = {};
    EXPECT_TRUE(e.GetStruct(bucket, kTable, definition));
    EXPECT_STREQ(definition, "A1_COD C 6");

    tString mode = "old";
    EXPECT_EQ(e.LockCommand(7, "", mode), 0);
    EXPECT_STREQ(mode.c_str(), "0");
    tString stats;
    e.LockStats(stats, false);
    EXPECT_FALSE(stats.IsEmpty());

    // The master's whole state copied through the link loads into a second node.
    EXPECT_TRUE(e.RLock(101, bucket, kTable, 42, 0));
    TMemoryStream state;
    e.SaveLocks(state);
    EXPECT_GT(state.GetDataLength(), 0u);
    auto second = MakeNode();
    ASSERT_TRUE(second->Start()) << second->Output();
    auto loader = Direct(second->Port(), kSecret, 1);
    // The length counts the data alone, so the pointer has to skip the stream's header to match
    // it.
    EXPECT_EQ(loader->LoadLocks(static_cast<int32_t>(state.GetDataLength()),
                                state.GetBuffer() + state.GetHeaderSize()),
              0);
    auto onSecond = Direct(second->Port());
    EXPECT_EQ(onSecond->RLock(201, bucket, kTable, 42, 0), RECORD_LOCKED);
    // Record 43 was never locked, so its grant shows that the second node refuses record 42 for
    // the copied lock and not everything.
    EXPECT_EQ(onSecond->RLock(201, bucket, kTable, 43, 0), 0);
}

// Without a link each call must return its failure value at once and leave the caller's text as it
// was.
TEST(RemoteEngineWithoutLink, RefusesAndFailsClosed) {
    tRecordLockClient e(nullptr);
    const int32_t bucket = TableKeyHash(kTable);
    tString text = "unchanged", info;
    EXPECT_FALSE(e.RLock(1, bucket, kTable, 1, 0));
    EXPECT_EQ(e.LastStatus(), LOCKCLIENT_FAILED);
    EXPECT_TRUE(e.ISVLock("JOB", 0, "ENV", info)) << "a name whose state is unknown reads as held";
    EXPECT_EQ(e.LockCommand(7, "", text), LOCKCLIENT_FAILED);
    EXPECT_EQ(e.GetCache(text, 0), LOCKCLIENT_FAILED);
    EXPECT_STREQ(text.c_str(), "unchanged");
    // Record numbers handed out are above 0, so -1 cannot be taken for one.
    EXPECT_EQ(e.NextRecno(1, bucket, kTable, 1, 0), -1);
    EXPECT_EQ(e.RecCount(bucket, kTable), -1);
    EXPECT_EQ(e.LockOwnerInfo(bucket, kTable, 1, info), 0u);
    EXPECT_FALSE(e.IsConnected());
}

// The SLAVE's link cut under it while the master lives: the link comes back at the same location and the
// sessions' locks are still theirs.
TEST_F(RemoteEngine, ALinkCutUnderASlaveReclaimsItsLocation) {
    // Only the SLAVE goes through the relay. The direct client below connects to the node itself,
    // so a Cut leaves it and the master untouched.
    tRelay relay(node_->Port());
    tTestSlave slave(relay.Port(), 0);
    ASSERT_TRUE(slave.WaitLinkOK(15));
    tRecordLockClient &e = slave.NewEngine();
    const int32_t bucket = TableKeyHash(kTable);
    ASSERT_TRUE(e.RLock(101, bucket, kTable, 1, 0));
    const int32_t location = slave.Link()->GetLocation();
    ASSERT_GT(location, 0);

    relay.Cut();
    auto other = Direct(node_->Port());
    EXPECT_EQ(other->RLock(201, bucket, kTable, 1, 0), RECORD_LOCKED) << "kept while the SLAVE is away";
    // The first connection counts 1, so 2 means a new one was made after the cut. Waiting for the
    // link state alone could succeed on the old state, before the SLAVE has noticed the cut.
    ASSERT_TRUE(WaitUntil([&] { return relay.Accepted() >= 2; }, 10)) << "the link connects again";
    ASSERT_TRUE(slave.WaitLinkOK(15));
    EXPECT_EQ(slave.Link()->GetLocation(), location);
    // Owner 101 is granted a record it already holds, while 201 is refused it: the master still
    // knows the reconnected session as the same holder.
    EXPECT_TRUE(e.RLock(101, bucket, kTable, 1, 0)) << "still the session's own";
    EXPECT_EQ(other->RLock(201, bucket, kTable, 1, 0), RECORD_LOCKED);
    // One release is enough although 101 locked the record twice, as the grant to 201 shows.
    EXPECT_TRUE(e.RUnLock(101, bucket, kTable, 1, 0));
    EXPECT_EQ(other->RLock(201, bucket, kTable, 1, 0), 0);
}

} // namespace
} // namespace vandrel::linktest
