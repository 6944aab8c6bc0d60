#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "client/trackedobject.h"
#include "lib_base/sockets.h"
#include "lib_base/stringz.h"
#include "lib_common/commbuffer.h"
#include "lib_common/format.h"
#include "lib_common/handshake.h"

namespace vandrel {

class tDBSocket;

// The leading decimal number of a text ("20220303-20240101" gives 20220303); 0 without leading digits. Build
// gates compare server builds by it.
int32_t LeadingNumber(const char *text);

// Total length of the message that carries a challenge (prefix included).
inline constexpr int32_t kChallengeMessageLength = 4 + kChallengeLength;

// The base of every connection that the client library opens to a server (data, manager, audit, lock
// client). It owns the socket and the message buffer and runs the one exchange pattern of every protocol:
// the request is written into the buffer, sent whole behind its length prefix, and the whole reply is
// received into the same buffer before the request operation reads it.
//
// A connection object serves one thread at a time; the running count lets every release of the socket
// detect an exchange that another thread still has in progress (a programming error of the caller).
//
// Failures: a request on an unconnected object returns -2 (NO_CONNECTION) without sending anything; a
// transfer failure (short send, receive error or time-out, a length prefix below 4 or above the
// reply limit) drops the socket and returns -88 (COMM_PROGRAM_ERROR); a reply whose fields do not fit what
// the request expects returns -86 (COMM_PARAM_ERROR) and leaves the connection as it is. Replies are
// untrusted: nothing is read past the bytes received.
class tBasicClient : public tAutoRunningCount {
public:
    // Port 0 means 7890.
    explicit tBasicClient(uint16_t port);
    ~tBasicClient() override;

    // Sends the end of session (request 254, no reply) and releases the socket; nothing happens when the
    // connected flag is clear.
    virtual void Disconnect();
    // The connected flag, a socket, and the socket's own test that the peer is still there.
    virtual bool IsConnected();
    // Sends the request in the buffer (unless receiveOnly) and receives one whole reply into it. False on a
    // transfer failure; the caller then returns ConnectionFailure(-88).
    virtual bool Transact(bool receiveOnly);
    // True in a connection that must not ask for the SQL-text cipher.
    virtual bool IsCipherDisabled() const { return false; }

    // Drops the connection (socket released, connected flag cleared) and returns the code.
    virtual int16_t ConnectionFailure(int16_t code);
    // What ended the last transfer that failed, as a text for the caller's error (empty when none failed).
    tString TransferFaultText() const;
    // Returns when no exchange is running; otherwise a programming error of the caller (DoAssert).
    void CheckConnectionInUse(const char *sourceFile, int line);

    // Request 240: the server's build text (no status word in the reply). 0, -2 or -88; the status of a
    // session that answers with a status alone (one that lost its DBMS connection); -86 for another reply
    // that holds no text.
    int16_t GetBuild(tString &build);
    // Request 249: the server's security level and, when the reply carries it, the password-form byte.
    int16_t GetSecurityLevel(uint32_t &level);
    // Answers the challenge that the buffer holds as its reply (a message of kChallengeMessageLength bytes)
    // and receives the server's next reply. False on a transfer failure.
    bool AnswerChallenge(const tHandshakeKeys &keys);

    uint16_t GetPort() const { return port_; }
    bool GetConnectedFlag() const { return connected_; }
    const tString &GetServerText1() const { return serverText1_; }
    const tString &GetServerText2() const { return serverText2_; }
    bool GetPasswordForm() const { return passwordForm_; }
    tCommBuffer &GetCommBuffer() { return *buffer_; }
    // Seconds allowed for the first bytes of each reply (0: no limit).
    void SetReplyTimeout(int seconds) { replyTimeout_ = seconds; }
    // Seconds a connect may take (0: as long as the system allows).
    void SetConnectTimeout(int seconds) { connectTimeout_ = seconds; }
    // The dead-peer bounds of the sockets opened from now on, in place of kvapi.ini's (a server's own links
    // take its vandrel.ini's).
    void SetDeadPeer(const tDeadPeerSettings &settings) { deadPeer_ = settings; }

protected:
    // The message buffer of the calling operation: the connection's own unless a derived class gives each
    // thread one.
    virtual tCommBuffer &Msg() { return *buffer_; }
    // One whole message sent on the socket, or one whole reply received into message (a socket must be held).
    bool SendWhole(tCommBuffer &message);
    bool ReceiveWhole(tCommBuffer &message);
    // Starts a request: the buffer reset and the code written. False, with nothing written, when the
    // connected flag is clear.
    bool BeginRequest(int16_t code);
    // Transact; on failure the connection is dropped through ConnectionFailure(-88) and false returned.
    bool Exchange();
    // A reply that does not match its request: logged (client log) and answered -86; one holding a number
    // out of its range (OutOfRange) costs the connection: -88.
    int16_t BadReply(const char *what);
    // Releases a held socket after checking that no exchange runs on it.
    void ReleaseSocket();
    // Connects a new plain or TLS-capable socket to host at the object's port; false when it cannot.
    bool OpenSocket(const char *host, bool tlsCapable);

    uint16_t port_;
    bool connected_ = false;
    tString serverText1_;
    tString serverText2_;
    bool passwordForm_ = false;
    std::unique_ptr<tDBSocket> socket_;
    // Bytes received past the last reply's frame (the start of the next one); read by whoever receives the
    // next reply, emptied with the socket.
    std::string ahead_;
    std::unique_ptr<tCommBuffer> buffer_;
    int replyTimeout_;
    enum class tTransferFault { None, Send, TimedOut, Closed, Broken, BadFrame, BadReply };
    // Set by each failed send or receive, read by TransferFaultText.
    tTransferFault transferFault_ = tTransferFault::None;
    int connectTimeout_ = 0;
    std::optional<tDeadPeerSettings> deadPeer_;
};

} // namespace vandrel
