#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/scriptedserver.h"

namespace vandrel::test {

// What a tFakeVandrel answers to the connect sequence of the client library.
struct tFakeVandrelOptions {
    std::string build = "20220303";           // request 240
    std::string build2 = "20220303-20240101"; // request 241
    bool challenge = true;                    // send the 1028-byte challenge after the hello
    int16_t helloStatus = 0;                  // status of the hello reply
    std::string helloText = "POSTGRES";       // server type (or refusal text) behind it
    SSL_CTX *tls = nullptr;                   // switch data connections to TLS (the 9-byte marker)
    int32_t securityLevel = 0;                // request 249
    std::string qorMode = "0";                // request 42 'a' GET_QOR_MODE
    std::string maxStringSize = "50";         // request 42 ')'
};

// A scripted stand-in of the server for client-library tests: it speaks the hello of data ('0') and
// manager ('1') connections with the challenge, answers the connect sequence (240, 241, 155, 42, 249) and
// offers every request (of either kind) first to the test's handler, which writes whatever reply it wants
// through the peer (well-formed or not) and returns true; requests that neither the handler nor the connect
// sequence answer get -52. Request 254 ends the session. It records the codes it received and checks the
// challenge answers.
class tFakeVandrel {
public:
    using tHandler = std::function<bool(int16_t code, tWireReader &fields, tFakePeer &peer)>;

    explicit tFakeVandrel(tFakeVandrelOptions options = {}, tHandler handler = nullptr);
    ~tFakeVandrel();

    uint16_t Port() const { return server_->Port(); }
    // Requests received on every connection, in order, the connect sequence included (not the hello).
    std::vector<int16_t> Requests() const;
    // Forgets the requests received so far, once every manager connection taken so far has ended (10 s at
    // most): a client's build probe sends its goodbye (254) without waiting for an answer, so that its
    // session ends here at its own pace, and its last request must not land after the clear. A session
    // still open then fails the test: a client left a manager connection open.
    void ClearRequests();
    int DataHellos() const;
    int ManagerHellos() const;
    // Payloads of the data hellos, as received (inside TLS for an upgraded connection).
    std::vector<std::string> DataHelloPayloads() const;
    int WrongAnswers() const;

    // A reply of the status alone, or the status and a text.
    static std::string Status(int16_t status) { return tWire().I16(status).Bytes(); }

private:
    void Serve(tFakePeer &peer);
    bool Hello(tFakePeer &peer, std::string &hello);
    bool Challenge(tFakePeer &peer);
    bool Standard(int16_t code, tWireReader &in, tFakePeer &peer);

    tFakeVandrelOptions options_;
    tHandler handler_;
    mutable std::mutex lock_;
    std::vector<int16_t> requests_;
    std::vector<std::string> dataHellos_;
    int managerHellos_ = 0;
    int managerEnds_ = 0; // manager sessions served to their end
    std::condition_variable managerEnded_;
    int wrongAnswers_ = 0;
    std::unique_ptr<tScriptedServer> server_;
};

} // namespace vandrel::test
