#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "lib_base/threads.h"
#include "lib_common/errorlog.h"
#include "lib_common/format.h"
#include "lib_common/lockproof.h"
#include "lib_vandrel/dbconn/tablekeyhash.h"
#include "lib_vandrel/dbserver/sockdbserver.h"
#include "lib_vandrel/listeners/listenerparts.h"
#include "lib_vandrel/lockconn/lockconnparts.h"
#include "lib_vandrel/lockserver/lockserver.h"
#include "lib_vandrel/monitor/monitorparts.h"
#include "lib_vandrel/qorglobals/qorglobals.h"
#include "lib_vandrel/qorglobals/serverparts.h"
#include "tests/support/rawclient.h"
#include "tests/support/vandrelprocess.h"

namespace vandrel::locktest {

using test::tFrame;
using test::tRawClient;

inline constexpr char kLockSignature[6] = {'\xAE', 'Q', 'O', 'R', '\xAE', '\0'};

// The lock hello: signature, byte order, kind '2', build, port, (unless kind is below 0) the peer kind and
// (unless it is 0) the peer's process instance.
inline tFrame LockHello(const std::string &build = "20220303", int16_t port = 0, int32_t kind = 0,
                        uint64_t instance = 0) {
    tFrame hello;
    hello.Bytes(kLockSignature, 6).Char('1').Char('2').Text(build).Short(port);
    if (kind >= 0)
        hello.Int(kind);
    if (instance != 0)
        hello.Bytes(&instance, sizeof instance);
    return hello;
}

// Polls until done() or the deadline; the last answer.
inline bool WaitUntil(const std::function<bool()> &done, int timeoutMs = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A lock server in the test process: the global state from the test's ini in a temporary folder, and the
// real data listener on a free loopback port, whose workers hand lock hellos to the lock service.
class LockServerTest : public ::testing::Test {
protected:
    void TearDown() override { Stop(); }

    void Start(const std::string &settings = "") {
        char pattern[] = "/tmp/vandrel-lockconn-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        SetProgramDir((dir_ + "/vandrel").c_str());
        SetErrorLogPath((dir_ + "/vandrel.log").c_str());
        std::ofstream(dir_ + "/vandrel.ini") << "[General]\nThreadMin=3\nThreadInc=2\n" << settings;
        registry_ = std::make_unique<tThreadList>();
        registry_->SetShutdownTiming(100, 50, 50);
        globals_ = std::make_unique<tQORGlobals>((dir_ + "/vandrel.ini").c_str(), registry_.get());
        SetQORGlobals(globals_.get());
        ServerParts() = tServerParts();
        InstallListenerParts(ServerParts());
        InstallDataSessionParts(ServerParts());
        InstallMonitorSessionParts(ServerParts());
        ServerParts().sessionMakers.lock = &MakeLockSession;
        port_ = test::FreeLoopbackPort();
        ASSERT_NE(ServerParts().startDataListener(*globals_, port_, false), nullptr);
    }
    void Stop() {
        if (!globals_)
            return;
        registry_->Shutdown();
        SetQORGlobals(nullptr);
        globals_->ReleaseAll();
        globals_.reset();
        registry_.reset();
        ServerParts() = tServerParts();
        std::filesystem::remove_all(dir_);
    }

    // A connection whose hello has been answered; status receives the hello reply's status.
    std::unique_ptr<tRawClient> Connect(const tFrame &hello, int16_t *status = nullptr,
                                        tFrame *reply = nullptr) {
        auto client = std::make_unique<tRawClient>();
        EXPECT_TRUE(client->Connect(static_cast<uint16_t>(port_)));
        EXPECT_TRUE(client->Send(hello));
        tFrame answer;
        EXPECT_TRUE(client->Receive(answer));
        int16_t s = answer.GetShort();
        if (status)
            *status = s;
        if (reply)
            *reply = answer;
        return client;
    }
    std::unique_ptr<tRawClient> Connect(int32_t kind = 0) {
        int16_t status = -1;
        auto client = Connect(LockHello("20220303", kind == 0 ? 0 : 7890, kind), &status);
        EXPECT_EQ(status, 0);
        return client;
    }

    // The reply payload of one request.
    static std::string Call(tRawClient &client, const tFrame &request) {
        tFrame reply;
        if (!client.Call(request, reply))
            return "<no reply>";
        return reply.Payload();
    }
    static tFrame Request(int16_t op) {
        tFrame f;
        f.Short(op);
        return f;
    }
    static std::string Status(int16_t status) { return tFrame().Short(status).Payload(); }
    // The first request of a peer under a lock secret: its proof, made with secret, of the hello fields.
    static tFrame ProofRequest(const char *secret, const uint8_t *serverNonce, const uint8_t *clientNonce,
                               const tLockHelloFields &fields) {
        std::string proof = LockProof(secret, kLockProofFromClient, serverNonce, clientNonce, fields);
        tFrame request = Request(OP_LOCKCOMMAND);
        request.Short(kLockProofCommand).Text(LockProofArgument(clientNonce, proof));
        return request;
    }
    // owner, bucket, table of most table requests.
    static tFrame Table(int16_t op, int32_t owner, const std::string &table) {
        tFrame f = Request(op);
        f.Int(owner).Int(TableKeyHash(table)).Text(table);
        return f;
    }
    static tFrame LockRequest(int16_t op, int32_t owner, const std::string &table, double recno,
                              int32_t location = 0) {
        tFrame f = Table(op, owner, table);
        f.Double(recno).Int(location);
        return f;
    }

    tRecordLockServer &Engine() { return *globals_->GetLockServer(); }
    int32_t RegisteredConnections() {
        tWaiting guard(globals_->LockConnLock());
        return static_cast<int32_t>(globals_->LockConns().size());
    }

    std::string dir_;
    std::unique_ptr<tThreadList> registry_;
    std::unique_ptr<tQORGlobals> globals_;
    int port_ = 0;
};

} // namespace vandrel::locktest
