/*
 * Keeps one connection to the audit server and sends audit records over it. GetAuditClient() makes
 * the link on first use, connects it when a server is configured and counts the caller as a
 * holder. Both write methods take the object's lock, make sure of the connection, announce the
 * user and then send the record, passing the client's results through Outcome(). The shared state
 * is connected_: a successful connect sets it, a failed transfer or a closed connection clears it.
 * Nested calls take the lock again, so it must be re-entrant.
 */
#include "lib_vandrel/qorglobals/auditlink.h"

#include "client/auditclient.h"
#include "lib_base/consolelog.h"
#include "lib_base/os/osthread.h"
#include "lib_base/threads.h"
#include "lib_base/translate.h"
#include "lib_common/configcache.h"
#include "lib_common/deadpeer.h"
#include "lib_common/statuscodes.h"
#include "lib_vandrel/qorglobals/qorglobals.h"

namespace vandrel {

namespace {

constexpr int16_t kUnavailable = -50;
constexpr int16_t kTransferFailed = -88;

const char *Tr(const char *text) {
    return Translate("tSingleClientAudit", text);
}

void WarnDiscontinued() {
    ConsoleLogPrintf("[WARN] %s\n", Tr("[WARNING] Audit Trail is discontinued!"));
}

} // namespace

tCriticalSection &AuditLinkLock() {
    static tCriticalSection lock;
    return lock;
}

// The port arrives signed and is cast back to 16 unsigned bits: -25536 becomes 40000. A time-out
// of zero or less leaves the client's own limits unchanged.
tSingleClientAudit::tSingleClientAudit(int16_t port, int timeoutSeconds, tThreadList *registry)
    : client_(std::make_unique<tAuditClient>(static_cast<uint16_t>(port))), registry_(registry) {
    if (timeoutSeconds > 0) {
        client_->SetConnectTimeout(timeoutSeconds);
        client_->SetReplyTimeout(timeoutSeconds);
    }
}

void tSingleClientAudit::SetDeadPeer(const tDeadPeerSettings &settings) {
    tWaiting guard(this);
    client_->SetDeadPeer(settings);
}

tSingleClientAudit::~tSingleClientAudit() {
    if (references_ > 0) {
        tString text;
        text.sprintf("[tSingleClientAudit] Object deleted with %d ACTIVE REFERENCES.\n", references_);
        ConsoleLogPrintf("[FATAL] %s", text.c_str());
    }
    tWaiting guard(this);
    if (connected_)
        client_->Disconnect();
    connected_ = false;
    client_.reset();
}

int16_t tSingleClientAudit::Connect(const char *server, const char *identity) {
    WarnDiscontinued();
    tWaiting guard(this);
    server_ = server ? server : "";
    if (connected_)
        return 0;
    // No server named: nothing to connect to (an empty host would reach this machine).
    if (server_.IsEmpty())
        return kUnavailable;
    int16_t first = client_->RealConnect(server_.c_str(), identity ? identity : "");
    if (first == 0) {
        connected_ = true;
        return 0;
    }
    // The failed first try is followed by up to ten more; if they fail too, the caller gets the
    // first status, not the last.
    return Reconnect(10) ? 0 : first;
}

bool tSingleClientAudit::Reconnect(int attempts) {
    WarnDiscontinued();
    tWaiting guard(this);
    // Stays -50 when no attempt runs, so an empty server name or zero attempts ends as not
    // connected.
    int16_t status = kUnavailable;
    if (server_.IsEmpty())
        attempts = 0;
    for (int i = 0; i < attempts; ++i) {
        ConsoleLogPrintf(Tr("Trying to connect with Audit Trail... %d\n"), i);
        status = client_->RealConnect(server_.c_str(), "AuditTrail");
        // The shutdown is polled after an attempt, so one connect is tried even then.
        if (status == 0 || (registry_ != nullptr && registry_->IsShuttingDown()))
            break;
        if (i + 1 < attempts)
            os::SleepMs(250);
    }
    connected_ = status == 0;
    return connected_;
}

bool tSingleClientAudit::EnsureConnected() {
    // A server that went away has closed its end: notice it before the record, not by losing the record.
    if (connected_ && !client_->IsConnected()) {
        client_->Disconnect();
        connected_ = false;
    }
    return connected_ || Reconnect(1);
}

// Only -88 changes the state: it clears connected_, so the next write reconnects, and is returned
// as -50. A server answer such as 7 comes back as 7 with the link kept.
int16_t tSingleClientAudit::Outcome(int16_t status) {
    if (status != kTransferFailed)
        return status;
    connected_ = false;
    return kUnavailable;
}

int16_t tSingleClientAudit::WriteAudit(const char *operation, const char *table, double recno,
                                       const char *text1, const char *text2, const char *text3,
                                       const char *user, const char *extra) {
    tWaiting guard(this);
    if (!EnsureConnected())
        return kUnavailable;
    // Only -50 stops here; another non-zero answer to the user announcement does not hold back the
    // record.
    if (Outcome(client_->AuditUser(user ? user : "")) == kUnavailable)
        return kUnavailable;
    return Outcome(client_->WriteAudit(operation ? operation : "", table ? table : "", recno,
                                       text1 ? text1 : "", text2 ? text2 : "", text3 ? text3 : "", extra));
}

int16_t tSingleClientAudit::WriteAuditCustom(const char *name, const char *value, const char *user) {
    tWaiting guard(this);
    if (!EnsureConnected())
        return kUnavailable;
    if (Outcome(client_->AuditUser(user ? user : "")) == kUnavailable)
        return kUnavailable;
    return Outcome(client_->WriteAuditCustom(name ? name : "", value ? value : ""));
}

int16_t tSingleClientAudit::AuditUser(const char *user) {
    tWaiting guard(this);
    if (!EnsureConnected())
        return kUnavailable;
    return Outcome(client_->AuditUser(user ? user : ""));
}

bool tSingleClientAudit::IsConnected() {
    tWaiting guard(this);
    connected_ = connected_ && client_->IsConnected();
    return connected_;
}

// Takes no lock of its own: the caller holds AuditLinkLock() and later gives the reference back
// with ReleaseReference(). The link is returned even when it could not connect, as each write
// tries again.
tSingleClientAudit *tQORGlobals::GetAuditClient(int16_t port) {
    if (!audit_) {
        audit_ = std::make_unique<tSingleClientAudit>(port, config_->GetInteger("General", "AuditTimeOut", 5),
                                                      registry_);
        audit_->SetDeadPeer(ReadDeadPeerSettings(config_.get()));
    }
    if (!audit_->IsConnected()) {
        tString server;
        config_->GetString("General", "AuditServer", "", server);
        if (!server.IsEmpty())
            audit_->Connect(server.c_str(), "AuditTrail");
    }
    audit_->AddReference();
    return audit_.get();
}

} // namespace vandrel
