// The MASTER's monitor view of its lock connections: the snapshot of the lock peers and of the sessions of
// its SLAVEs, and the monitor requests forwarded to a SLAVE's sessions. The calls to slaves run outside the
// lock-connection lock, one at a time per slave, over a manager connection that has passed the slave's
// administrative check with this server's own General/User and Password.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "client/managerclient.h"
#include "lib_base/consolelog.h"
#include "lib_base/translate.h"
#include "lib_common/configcache.h"
#include "lib_common/format.h"
#include "lib_common/statuscodes.h"
#include "lib_vandrel/lockconn/lockserverconn.h"
#include "lib_vandrel/qorglobals/qorglobals.h"
#include "lib_vandrel/qorglobals/slavemonitor.h"

#include <openssl/crypto.h>

namespace vandrel {

namespace {

constexpr const char *kSnapshotTag = "tQORGlobals::GetLockSrvMonitorInfo][WARN";
constexpr int kTraceEntrySize = 8192;
// A slave that does not answer must not hold the monitor job for long.
constexpr int kSlaveConnectSeconds = 3;
constexpr int kSlaveReplySeconds = 10;

const char *MonitorPeerName(int32_t kind) {
    switch (kind) {
    case kLockPeerKVAPI:
        return "Vandrel LockClient";
    case kLockPeerSlave:
        return "Vandrel Slave";
    case kLockPeerMaster:
        return "Vandrel Mirror";
    default:
        return "";
    }
}

// The hello carries the peer's server port in 16 bits: a port above 32767 arrives negative.
int32_t ServerPort(const tLockServerConn &conn) {
    // A port of 40000 arrives as -25536, and masking with 0xFFFF gives 40000 back.
    int32_t port = conn.GetPeerPort();
    return port < 0 ? port & 0xFFFF : port;
}

// The separator ends the field and does not merely stand between two, so an empty text still
// counts as a field.
void Field(tString &out, const char *text) {
    out += text;
    out += '\x02';
}

// OPENSSL_cleanse overwrites the bytes in a way the compiler does not optimise away. It has to run
// before Clear, while the length and the buffer are still known.
void Wipe(tString &text) {
    if (!text.IsEmpty())
        OPENSSL_cleanse(text.Data(), static_cast<size_t>(text.Length()));
    text.Clear();
}

// The format is looked up in the translations first, so it and each translation must take a string
// and two integers in this order: address, port, status.
void LogSnapshotFailure(const char *format, const tString &address, int32_t port, int status) {
    tString text;
    text.sprintf(Translate("tQORGlobals", format), address.c_str(), port, status);
    ConsoleLogTagged(kSnapshotTag, text.c_str());
}

} // namespace

// What a call to a slave needs once lockConnLock_ is released. The shared pointer keeps the
// monitor alive even if the lock connection goes away in the meantime; address and port are held
// here so the connection is not touched again.
struct tQORGlobals::tSlaveRef {
    std::shared_ptr<tSlaveMonitor> Monitor;
    tString Address;
    int32_t Port = 0;
};

// Collects the slaves under lockConnLock_ and makes no network call. With all set, host and port
// are not looked at and host may be null; otherwise the first match ends the search, so the result
// holds one entry or none.
std::vector<tQORGlobals::tSlaveRef> tQORGlobals::SlaveRefs(const char *host, int32_t port, bool all) {
    std::vector<tSlaveRef> refs;
    tWaiting guard(lockConnLock_);
    for (tLockServerConn *conn : lockConns_) {
        // Only a slave that proved the lock secret gets this server's administrative credentials.
        if (conn->GetPeerKind() != kLockPeerSlave || !conn->IsProven())
            continue;
        if (!all && (conn->GetPeerAddress() != host || ServerPort(*conn) != port))
            continue;
        // Made while lockConnLock_ is held, so two threads asking at once share one monitor and
        // with it one Lock.
        if (!conn->SlaveMonitor())
            conn->SlaveMonitor() = std::make_shared<tSlaveMonitor>();
        refs.push_back({conn->SlaveMonitor(), conn->GetPeerAddress(), ServerPort(*conn)});
        if (!all)
            break;
    }
    return refs;
}

// Reads the credentials from the configuration on each call, so a changed setting applies to the
// next login. The pointers are good only during the callback: the password is wiped right after
// it, and login must not keep them.
int16_t tQORGlobals::LoginAsGroupAdministrator(
    const std::function<int16_t(const char *user, const char *password)> &login) {
    tString user, password;
    config_->GetEnvString("general", "", "user", "", user);
    user.Trim();
    config_->GetEnvPassword("general", "", "password", password);
    password.Trim();
    int16_t status = login(user.c_str(), password.c_str());
    Wipe(password);
    return status;
}

// The caller holds monitor.Lock. Connecting and logging in must both answer 0 before LoggedIn is
// set; after a failure of either the connection is dropped, so no half-open client is taken for a
// ready one.
int16_t tQORGlobals::ConnectSlaveMonitor(tSlaveMonitor &monitor, const tString &address, int32_t port) {
    // Cleared first, so the early return for a bad port does not leave an old login standing.
    monitor.LoggedIn = false;
    if (port < 1 || port > 65535)
        return NO_CONNECTION;
    // Drop disconnects but keeps the client object, so the timeouts are set once and hold for
    // later reconnects.
    if (!monitor.Client) {
        monitor.Client = std::make_unique<tManagerClient>(static_cast<uint16_t>(port));
        monitor.Client->SetConnectTimeout(kSlaveConnectSeconds);
        monitor.Client->SetReplyTimeout(kSlaveReplySeconds);
    }
    int16_t status = monitor.Client->RealConnect(address.c_str());
    if (status != 0) {
        monitor.Drop();
        return status;
    }
    status = LoginAsGroupAdministrator([&](const char *user, const char *password) {
        return monitor.Client->SetAuthentication(user, password);
    });
    if (status != 0) {
        monitor.Drop();
        return status;
    }
    monitor.LoggedIn = true;
    return 0;
}

// Fills out with one of two lists and returns a number of users, not of lines. Without slaves each
// lock peer gives one line of 13 fields: five of data, four blanks, the address and three blanks.
// With slaves the lines come from the user lists of the slaves that answered.
int32_t tQORGlobals::GetLockSrvMonitorInfo(tString &out, bool slaves) {
    out.Clear();
    if (!slaves) {
        // The lock peers themselves; the count is the users they reported (OP_SETUSERCNT).
        int64_t uses = 0;
        tWaiting guard(lockConnLock_);
        for (tLockServerConn *conn : lockConns_) {
            uses += conn->GetUses();
            Field(out, IntToStr(conn->GetLocation()));
            Field(out, "Vandrel");
            Field(out, IntToStr(conn->GetRequestCount()));
            Field(out, "0");
            Field(out, MonitorPeerName(conn->GetPeerKind()));
            for (int i = 0; i < 4; ++i)
                Field(out, " ");
            tString address;
            address.sprintf("%s:%d", conn->GetPeerAddress().c_str(), ServerPort(*conn));
            Field(out, address.c_str());
            for (int i = 0; i < 3; ++i)
                Field(out, " ");
            out += '\x01';
        }
        // Summed in 64 bits and cut to the range of the return type, so many peers cannot turn the
        // count negative.
        return static_cast<int32_t>(std::clamp<int64_t>(uses, 0, std::numeric_limits<int32_t>::max()));
    }
    // SlaveRefs takes only proven peers, so without a secret there is nobody to ask. The exchange
    // lets just the first caller log this, although snapshots repeat.
    if (GetLockSecret().empty()) {
        if (!slaveMonitorsRefusedLogged_.exchange(true))
            ConsoleLogTagged(kSnapshotTag,
                             Translate("tQORGlobals",
                                       "The SLAVEs' monitors are not reached: without General/LockSecret no "
                                       "lock peer has proved itself, and this server's credentials go to "
                                       "none of them.\n"));
        return 0;
    }
    int64_t users = 0;
    // The list is complete before the loop starts, so lockConnLock_ is free during the network
    // calls and a slow slave does not block the lock connections. Each slave's own Lock is held
    // for one turn of the loop.
    for (tSlaveRef &ref : SlaveRefs(nullptr, 0, true)) {
        tSlaveMonitor &monitor = *ref.Monitor;
        std::lock_guard<std::mutex> guard(monitor.Lock);
        if (!monitor.Ready()) {
            // A slave contributes from the snapshot after the one that connected it.
            int16_t status = ConnectSlaveMonitor(monitor, ref.Address, ref.Port);
            if (status < 0)
                LogSnapshotFailure("Pellscope Connection to %s:%d FAILED -- ERROR %d\n", ref.Address,
                                   ref.Port, status);
            continue;
        }
        uint32_t count = 0;
        tString list;
        int16_t status = monitor.Client->Info(count, list);
        if (status < 0) {
            LogSnapshotFailure("Pellscope ZQ_InfoManager to %s:%d FAILED -- ERROR %d\n", ref.Address,
                               ref.Port, status);
            // Ready answers false after this, which makes the next snapshot connect and log in
            // again. The other slaves are still asked.
            monitor.Drop();
            continue;
        }
        users += count;
        tString slave;
        slave.sprintf("%s:%d", ref.Address.c_str(), ref.Port);
        AppendSlaveUserLines(list.View(), slave.c_str(), out);
    }
    return static_cast<int32_t>(std::min<int64_t>(users, std::numeric_limits<int32_t>::max()));
}

// Finds the slave by its "host:port" text and runs call on its manager client, returning the
// status of the call. Splitting at the last colon keeps earlier ones in the host: "a:b:7000" gives
// host "a:b" and port 7000. A null or malformed name, an unknown slave and one that is not ready
// all give COMMAND_FAILED.
int16_t tQORGlobals::ForwardToSlave(const char *slave, const std::function<int16_t(tManagerClient &)> &call) {
    // host ':' port, split at the last ':'.
    const char *colon = slave != nullptr ? std::strrchr(slave, ':') : nullptr;
    if (colon == nullptr)
        return COMMAND_FAILED;
    tString host(slave, static_cast<int>(colon - slave));
    char *end = nullptr;
    long port = std::strtol(colon + 1, &end, 10);
    // end still at the first character after the colon means that no digits were read.
    if (end == colon + 1 || port < 0 || port > std::numeric_limits<int32_t>::max())
        return COMMAND_FAILED;
    std::vector<tSlaveRef> refs = SlaveRefs(host.c_str(), static_cast<int32_t>(port), false);
    if (refs.empty())
        return COMMAND_FAILED;
    tSlaveMonitor &monitor = *refs.front().Monitor;
    std::lock_guard<std::mutex> guard(monitor.Lock);
    // No connection is made here: only the snapshot in GetLockSrvMonitorInfo connects a slave, so
    // a request sent before that fails instead of waiting for a connect.
    if (!monitor.Ready())
        return COMMAND_FAILED;
    // Runs with monitor.Lock held, and that mutex is not recursive: call must not forward to the
    // same slave again.
    return call(*monitor.Client);
}

// Joins host and port into the form that ForwardToSlave splits again. A null host becomes an empty
// one, so that the format never gets a null string.
int16_t tQORGlobals::KillSlaveUser(const char *thread, const char *host, int32_t port) {
    tString slave;
    slave.sprintf("%s:%d", host != nullptr ? host : "", port);
    return ForwardToSlave(slave.c_str(), [&](tManagerClient &client) { return client.KillUser(thread); });
}

int16_t tQORGlobals::StartSlaveTrace(const char *thread, const char *slave) {
    return ForwardToSlave(slave, [&](tManagerClient &client) { return client.StartTrace(thread, nullptr); });
}

int16_t tQORGlobals::StopSlaveTrace(const char *thread, const char *slave) {
    return ForwardToSlave(
        slave, [&](tManagerClient &client) { return client.StopTrace(thread, nullptr, nullptr, 0); });
}

int16_t tQORGlobals::GetSlaveTraceCount(const char *thread, const char *slave) {
    return ForwardToSlave(slave, [&](tManagerClient &client) { return client.TraceCount(thread, nullptr); });
}

// out is cleared first and filled only on status 0, so after any failure it is empty.
int16_t tQORGlobals::GetSlaveTrace(const char *thread, const char *slave, double &time, tString &out) {
    out.Clear();
    return ForwardToSlave(slave, [&](tManagerClient &client) {
        std::vector<char> entry(kTraceEntrySize, '\0');
        int16_t status = client.GetTrace(thread, nullptr, entry.data(), kTraceEntrySize, time);
        // The length search stops at the buffer size, so an entry that fills all 8192 bytes
        // without a terminator is not read past its end.
        if (status == 0)
            out = tString(entry.data(), static_cast<int>(strnlen(entry.data(), entry.size())));
        return status;
    });
}

} // namespace vandrel
