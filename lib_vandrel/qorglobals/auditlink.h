#pragma once

#include <cstdint>
#include <memory>

#include "lib_base/critsec.h"
#include "lib_base/sockets.h"
#include "lib_base/stringz.h"

namespace vandrel {

class tAuditClient;
class tThreadList;

// The process's one connection to the audit-trail server, shared by every auditing session and owned by the
// global state. Its lock (the base) makes every operation one step, so records of different sessions go out
// one whole request at a time. A connect, a hello and every reply wait at most the time-out given (General/
// AuditTimeOut), so a dead audit host costs a write at most that long. Before each record the link looks,
// without waiting, whether the server closed the connection, and connects again first. Nothing is queued or
// sent twice: a write that meets the failure answers -50 (the audit trail is unavailable). Other non-zero
// results are the audit server's own answers, passed through.
class tSingleClientAudit : public tCriticalSection {
public:
    // registry: polled for the shutdown between reconnect attempts (may be null).
    tSingleClientAudit(int16_t port, int timeoutSeconds, tThreadList *registry);
    ~tSingleClientAudit() override;

    // Stores the server; when not connected, connects with the identity as hello text, then up to 10 more
    // attempts 250 ms apart. 0, or the first attempt's non-zero result.
    int16_t Connect(const char *server, const char *identity);
    // Up to `attempts` connects to the stored server (hello text "AuditTrail"), 250 ms apart, ending early at
    // the shutdown. True when connected.
    bool Reconnect(int attempts);
    // One record (request 96), the audited user announced first (request 100). 0, -50 or the server's status.
    int16_t WriteAudit(const char *operation, const char *table, double recno, const char *text1,
                       const char *text2, const char *text3, const char *user, const char *extra);
    // One custom record (request 102), the user announced first.
    int16_t WriteAuditCustom(const char *name, const char *value, const char *user);
    int16_t AuditUser(const char *user);
    bool IsConnected();
    // The dead-peer bounds of the connections made from now on.
    void SetDeadPeer(const tDeadPeerSettings &settings);

    // The sessions holding the link (changed under AuditLinkLock()).
    void AddReference() { ++references_; }
    void ReleaseReference() { --references_; }
    int32_t GetReferences() const { return references_; }
    const tString &GetServer() const { return server_; }

private:
    // Under the lock: a closed connection is noticed and made again (one attempt).
    bool EnsureConnected();
    // -88 from the client means the transfer failed: disconnected, -50.
    int16_t Outcome(int16_t status);

    std::unique_ptr<tAuditClient> client_;
    tString server_;
    bool connected_ = false;
    int32_t references_ = 0;
    tThreadList *registry_;
};

// The process-wide audit-link lock: the creation of the link and its references.
tCriticalSection &AuditLinkLock();

} // namespace vandrel
