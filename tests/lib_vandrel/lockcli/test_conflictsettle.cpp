// Two masters that met settle on one of them although each reads the other's key at its own moment: a
// partner that yields between its answers leaves this node serving, whenever the yield comes. A node of
// this process (the global state in MASTER mode, its real SYNC link) meets a partner played by a script.
#include <cstring>

#include "lib_common/opcodes.h"
#include "lib_vandrel/lockconn/lockserverconn.h"
#include "lib_vandrel/lockserver/lockserver.h"
#include "tests/lib_vandrel/lockcli/linktest.h"
#include "tests/support/scriptedserver.h"

namespace vandrel::linktest {
namespace {

// A lock server that answers from a script: lock command 7 (its master state) with the next state of the
// script (the last one for ever), 15 with its conflict key, 6 with a fixed context; a location to every ask.
class tScriptedPartner {
public:
    tScriptedPartner(std::vector<std::string> states, std::string key)
        : states_(std::move(states)), key_(std::move(key)),
          server_([this](test::tFakePeer &peer) { Serve(peer); }) {}
    int Port() const { return server_.Port(); }
    // From now on lock command 7 answers state.
    void Become(const std::string &state) {
        std::lock_guard<std::mutex> guard(mutex_);
        states_ = {state};
        next_ = 0;
    }

private:
    void Serve(test::tFakePeer &peer) {
        std::string payload;
        // The hello: without a lock secret its answer is the status alone.
        if (!peer.Receive(payload) || !peer.SendFrame(test::tWire().I16(0).Bytes()))
            return;
        while (peer.Receive(payload, 60000)) {
            // The request's op code, then for a lock command its number.
            auto field = [&](size_t at) {
                int16_t value = 0;
                if (payload.size() >= at + sizeof value)
                    std::memcpy(&value, payload.data() + at, sizeof value);
                return value;
            };
            test::tWire reply;
            const int16_t op = field(0);
            if (op == OP_LOCKCOMMAND)
                reply.I16(0).Str(Answer(field(2)));
            else if (op == OP_GETLOCATION)
                reply.I16(0).I32(4711);
            else
                reply.I16(0);
            if (!peer.SendFrame(reply.Bytes()))
                return;
        }
    }
    std::string Answer(int16_t command) {
        std::lock_guard<std::mutex> guard(mutex_);
        switch (command) {
        case 7:
            return states_[std::min(next_++, states_.size() - 1)];
        case 6:
            return "00000000C0FFEE00";
        case 15:
            return key_;
        default:
            return "";
        }
    }

    std::mutex mutex_;
    std::vector<std::string> states_;
    size_t next_ = 0;
    const std::string key_;
    test::tScriptedServer server_; // last: its threads end before the script goes
};

// The node: a MASTER holding record 1 of kTable, naming the partner as its mirror; its SYNC link started.
class ConflictSettle : public ::testing::Test {
protected:
    void Start(int partnerPort) {
        node_ = std::make_unique<tInProcessNode>(
            "Mode=MASTER\nPort=" + std::to_string(test::FreeLoopbackPort()) +
            "\nMirrorServer=127.0.0.1\nMirrorPort=" + std::to_string(partnerPort) + "\n");
        globals_ = node_->Globals();
        ASSERT_NE(globals_, nullptr);
        globals_->SetMasterState(kMasterStateMaster);
        ASSERT_TRUE(globals_->GetLockServer()->RLock(101, TableKeyHash(kTable), kTable, 1, 0));
        int16_t status = 0;
        link_ = dynamic_cast<tLockClientConnThread *>(
            globals_->GetLockClientConnThread(kLinkKindSync, "127.0.0.1", partnerPort, status));
        ASSERT_NE(link_, nullptr);
    }
    void TearDown() override {
        if (link_ != nullptr)
            globals_->ReleaseLockClientThread(link_);
        node_.reset();
    }
    bool LinkOK() {
        return WaitUntil([&] { return link_->GetStatus() == kLinkOK; }, 20);
    }
    // A grant to a SLAVE's connection, as the node's lock service decides it.
    bool Grants() { return !globals_->LockServiceRefuses(kLockPeerSlave, false); }

    std::unique_ptr<tInProcessNode> node_;
    tQORGlobals *globals_ = nullptr;
    tLockClientConnThread *link_ = nullptr;
};

// The partner holds locks and is not stalled, and this node is ordered first: were both still MASTER, this
// node would stop granting. The partner key "ff..." orders after any token of this node.
constexpr const char *kHoldingPartner = "1,0,ffffffffffffffff,partner:1";

// The partner answered MASTER, then yielded before this node read its key (its key has lost the stall it
// yielded by): it is this node's mirror, and this node grants.
TEST_F(ConflictSettle, APartnerThatYieldedWhileTheKeysWereReadLeavesThisNodeGranting) {
    tScriptedPartner partner({"0", "1"}, kHoldingPartner);
    Start(partner.Port());
    ASSERT_TRUE(LinkOK());
    EXPECT_EQ(globals_->GetMasterState(), kMasterStateMaster);
    EXPECT_FALSE(globals_->IsConflictLoser());
    EXPECT_TRUE(Grants());
}

// The same keys with the partner still MASTER after its key: the rule stands, this node stops granting. The
// partner then yields after all and pairs as this node's mirror: the conflict is settled, grants go on.
TEST_F(ConflictSettle, ALostConflictLastsUntilThePartnerPairsAsMirror) {
    tScriptedPartner partner({"0"}, kHoldingPartner);
    Start(partner.Port());
    ASSERT_TRUE(LinkOK());
    EXPECT_TRUE(globals_->IsConflictLoser());
    EXPECT_FALSE(Grants());

    // The pairing as the partner's link runs it on this node: freeze, mirror sync on, release.
    partner.Become("1");
    tRecordLockServer &engine = *globals_->GetLockServer();
    tString out;
    ASSERT_EQ(engine.LockCommand(1, "", out), 0) << out.c_str();
    out.Clear();
    ASSERT_EQ(engine.LockCommand(4, "", out), 0) << out.c_str();
    out.Clear();
    ASSERT_EQ(engine.LockCommand(2, "", out), 0);
    EXPECT_STREQ(out.c_str(), "RELEASELOCKSYNC OK");
    EXPECT_FALSE(globals_->IsConflictLoser());
    EXPECT_TRUE(Grants());
}

} // namespace
} // namespace vandrel::linktest
