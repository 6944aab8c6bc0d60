#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "lib_base/critsec.h"
#include "lib_base/stringz.h"
#include "lib_vandrel/dbconn/serverstate.h"
#include "lib_vandrel/lockconn/lockservicehost.h"
#include "lib_vandrel/lockserver/lockhost.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace vandrel {

class tConfigCache;
class tSessionList;
class tLockClientLink;
class tLockServerConn;
class tManagerClient;
class tMasterManager;
class tNamedLock;
class tDBCommonEnv;
class tDBPoolList;
class tOracleCleanupList;
class tSingleClientAudit;
class tPDHQuery;
class tRecordLockEngine;
class tRecordLockServer;
class tSockServer;
struct tSlaveMonitor;
class tTableCache;
class tThread;
class tThreadList;

// The product name in banners and shutdown lines.
inline constexpr const char *kServerProductName = "Vandrel 4.2 Server";

// The server-wide settings, read by the constructor (and Port and SecurityLevel again by Start). Written only
// before any session thread exists; read without a lock afterwards.
struct tServerSettings {
    tString ModeText = "STANDALONE"; // General/Mode, trimmed and upper-cased, as read
    int32_t Port = 7890;
    int32_t MonitorPort = 0;
    int32_t SecurityLevel = 0;
    uint8_t SecurePassword = 0;
    bool TestLargeRecno = false;
    tString MasterServer;
    int32_t MasterPort = 0;
    tString MirrorServer;
    int32_t MirrorPort = 0;
    bool LockVerbose = false;
    bool CheckDeadlock = false;
    bool ThreadInfo = false;
    bool GlbProfiler = false;
    int32_t MemLimit = 0; // megabytes; 0 = undefined
    int32_t DBPulse = 0;  // seconds; 0 = no pulse
    bool LogSummary = false;
    // General/LockSecret in clear (kept in the stored-password form or plain); empty when not set. Lock peers
    // prove it in their hello; without it only loopback peers are admitted. Never logged.
    std::string LockSecret;
};

// The effective General/MaxStringSize in megabytes: the key clamped to 50..500.
int32_t ClampMaxStringSize(int32_t megabytes);
// Raises the calling thread's string-size limit to the effective MaxStringSize (megabytes * 1048576 + 1024)
// unless it is already higher. Every session and job thread calls it when it starts.
void ApplySessionStringLimit();

// The one global server state: mode and master state, the settings, and the objects that live as long as the
// server (configuration cache, definition cache, named locks, session registry, in-process lock engine, TLS
// context, the lock-client link), with the counters, connection names and process figures. Created by the
// process entry from the ini path before anything else starts, deleted after every thread has stopped;
// reached through QORGlobals(). The object is its own state lock, which guards the counters, the connection
// names, the connections-enabled flag, the master and mirror addresses, the process figures and the own
// address; a named lock is taken before it, the configuration cache and the console log inside it. Nothing
// here fails towards the caller: bad settings are logged and defaults apply.
class tQORGlobals : public tCriticalSection, public tLockServiceHost {
public:
    // registry is the process's thread registry (not owned; may be null in tests that start no threads).
    tQORGlobals(const char *iniPath, tThreadList *registry);
    ~tQORGlobals() override;
    tQORGlobals(const tQORGlobals &) = delete;
    tQORGlobals &operator=(const tQORGlobals &) = delete;

    // Deletes the owned objects in a fixed order; a second call does nothing. Called after the registry
    // has stopped every thread.
    void ReleaseAll();

    // Start and shutdown (serverstart.cpp). Start runs once on the main thread: banner, limits, TLS, the
    // background parts and the listeners; true when the server is serving. Shutdown ends every session and
    // writes the final reports; the thread registry stops the threads afterwards.
    bool Start(int32_t defaultPort, int32_t fallbackPort);
    bool StartNetwork(int32_t fallbackPort);
    void Shutdown();

    const tServerSettings &Settings() const { return settings_; }
    int32_t GetServerMode() override { return mode_; }
    int32_t GetMasterState() override { return masterState_.load(); }
    void SetMasterState(int32_t state);
    // "STANDALONE", "SLAVE", or in MASTER mode the master state's "MASTER", "MIRROR", "START", "RECOVERY".
    const char *GetModeName() override;
    // Copy the address under the state lock; true when the host is set and the port above 0.
    bool GetMasterAddress(tString &host, int32_t &port) override;
    bool GetMirrorAddress(tString &host, int32_t &port) override;

    // Live data sessions and their peak.
    void IncConnectionCount();
    void DecConnectionCount();
    int32_t GetConnectionCount();
    int32_t GetConnectionPeak();

    // Environment names that have connected: 0 unknown, 1 known for the same database, 2 known for another
    // one (message filled). Compared without regard to case.
    int CheckConnectionName(const char *name, const char *database, tString &message);
    void AddConnectionName(const char *name, const char *database, const char *checkup);
    // Appends every recorded check-up text followed by "\n".
    void GetConnectionCheckups(tString &out);
    void ClearConnectionNames();

    // Data connections are refused while disabled; every change logs its box.
    void SetConnectionsEnabled(bool enabled);
    bool AreConnectionsEnabled();
    // While on, every connection but a monitor connection is refused at admission (status 250).
    void SetMemoryCritical(bool on) { memoryCritical_.store(on); }
    bool IsMemoryCritical() const { return memoryCritical_.load(); }

    // One summary record, when LogSummary opened the summary log ("dbsummary.log" in the program directory).
    void WriteSummaryLog(const char *record);

    // The lock-client link: created on first use (kind, server, port) and started; status 0 when connected,
    // else -44. Each call adds a reference.
    tLockClientLink *GetLockClientConnThread(int32_t kind, const char *server, int32_t port, int16_t &status);
    tMirrorLink *GetLockClientThread() override;
    void ReleaseLockClientThread(tMirrorLink *link) override;
    void ReleaseLockClientThread();
    tLockClientLink *GetLockClientLink() { return lockClient_.get(); }
    // A SLAVE's manager client to its master (null in other modes or when not configured).
    tMasterManager *GetMasterManager() { return masterManager_.get(); }

    // Process figures in kilobytes and percent; 0 when unavailable.
    void InitPerformanceCounters();
    double GetProcessMemory();
    double GetVirtualMemoryUsed();
    double GetCPUUsage();

    // Makes the data listener re-read its thread settings (the housekeeping's call).
    void ReloadListenerConfig();

    // A number in 0..32767 that no live data session holds; -1 when all are taken.
    int32_t NewConnectionId();
    bool FreeConnectionId(int32_t id);

    // TLS of the data port (sslsetup.cpp): read once by Start. False when [sslconfigure] enable is on and
    // TLS could not be set up (a [FATAL] line names the setting or file and OpenSSL's error): the server must
    // then not start, since its clients would talk in clear to a server asked to protect them.
    bool SetupSSL();
    // Reads [sslconfigure]; false when TLS is not to be used.
    bool ReadSSLConfig();
    bool IsSSLEnabled() const { return sslEnabled_; }
    // The server context every TLS connection is made from; null unless enabled.
    SSL_CTX *GetSSLContext() const { return sslEnabled_ ? sslContext_ : nullptr; }

    // The local address the last data connection reached (written at admission).
    void SetOwnAddress(const char *address);
    tString GetOwnAddress();

    tString GetBanner();
    tString GetSystemText();

    tConfigCache &Config() override { return *config_; }
    tTableCache *GetTableCache() { return tableCache_.get(); }
    tNamedLock &NamedLocks() { return *namedLocks_; }
    // The registry of the live data sessions as the global state sees it (dbserver's DbSessions gives all of
    // it).
    tSessionList &SessionList() { return *sessions_; }
    void LockLocationLost(int32_t location) override;
    bool ClaimLocation(tLockServerConn &conn, int32_t location) override;
    bool LocationServed(int32_t location, const tLockServerConn *except) override;
    // The engine of the process's own work: the in-process one, or on a SLAVE the master's over the link
    // (created with the link on first use; null when the link cannot be made).
    tRecordLockEngine *GetLockEngine();
    tRecordLockServer *GetLockServer() override { return lockServer_.get(); }
    tThreadList *GetRegistry() override { return registry_; }
    tSockServer *GetDataListener() { return dataListener_; }
    tSockServer *GetMonitorListener() { return monitorListener_; }
    tThread *GetPulseThread() { return pulse_; }
    tThread *GetMonitorJob() { return monitorJob_; }

    // What the lock engine needs of the server state.
    void GetLockClientList(tString &out) override;
    void SetRememberedClientList(const char *list) override;
    std::string GetRememberedClientList() override;
    std::unique_ptr<tRecordLockEngine> CreateMirrorClient(tMirrorLink *link, bool verbose) override;
    bool OracleCleanupTurn(const char *environment, int32_t intervalSeconds) override;
    bool OracleCleanupBegin(const char *environment) override;
    bool OracleCleanupEnd(const char *environment) override;
    void WriteErrorLog(const char *text) override;
    // The Oracle cleanup list that lock commands 10 to 12 keep (the instance whose engine gets them counts).
    tOracleCleanupList &GetOracleCleanupList() { return *oracleCleanup_; }
    // The connection pool of an environment (alias and DBMS name both match), made on first use; never null.
    tDBCommonEnv *GetDBPool(const char *alias, const char *database);
    tDBPoolList &GetDBPools() { return *pools_; }
    // The one audit-trail link of the process, made on first use and connected when it is not (General/
    // AuditServer); each call adds a reference, which the session gives back at its end. Callers hold
    // AuditLinkLock().
    tSingleClientAudit *GetAuditClient(int16_t port);

    // The lock-protocol connections (lockconns.cpp). Each connection registers itself once its hello is
    // accepted (it gets a free random location there) and unregisters at its end; while mirror sync is on,
    // every change of the list is sent to the mirror (lock command 5). The registry does not own them.
    void AddLockConn(tLockServerConn *conn) override;
    void RemoveLockConn(tLockServerConn *conn) override;
    void NotifyLockClientList(tLockServerConn *conn) override;
    // One request received on a lock-protocol connection.
    void CountLockRequest() override { lockRequests_.fetch_add(1, std::memory_order_relaxed); }
    int64_t GetLockRequestCount() const { return lockRequests_.load(); }
    const std::string &GetLockSecret() const override { return settings_.LockSecret; }
    // True when this node refuses a change of its engine to a lock peer of that kind: a SLAVE (its locks live
    // on its master) and a master in conflict refuse grants; a MASTER-mode node that is not the active
    // master refuses grants and releases, except to its partner's SYNC connection.
    bool LockServiceRefuses(int32_t peerKind, bool release) override;
    tCriticalSection &LockConnLock() { return lockConnLock_; }
    std::vector<tLockServerConn *> &LockConns() { return lockConns_; }

    // The MASTER's monitor snapshot and the monitor requests forwarded to a slave (slaveforward.cpp): the
    // snapshot's count with its text, and the forwarded call's status, -19 when no connected slave matches
    // (host:port in one text, or host and port apart for the kill).
    int32_t GetLockSrvMonitorInfo(tString &out, bool slaves);
    int16_t KillSlaveUser(const char *thread, const char *host, int32_t port);
    int16_t StartSlaveTrace(const char *thread, const char *slave);
    int16_t StopSlaveTrace(const char *thread, const char *slave);
    int16_t GetSlaveTraceCount(const char *thread, const char *slave);
    int16_t GetSlaveTrace(const char *thread, const char *slave, double &time, tString &out);

    // Master and mirror (mirror.cpp). Both partners run in MASTER mode and name each other as MirrorServer;
    // the link thread decides the roles and calls these.
    // The mirror side of a pairing over the lock-client link: the partner's state copied under its freeze,
    // then its mirror sync switched on. True when the mirror is in step ("RELEASELOCKSYNC OK").
    bool BeginMirrorMode() override;
    // Both partners are MASTER and this node yields (the rule is tLockClientConnThread's, applied alike on
    // both sides): the framed conflict box (the recovery one when the partner is the master this node
    // mirrored before) and the state MIRROR.
    void MasterConflict(bool recovery) override;
    // This node's part of the conflict key (lock command 15): "stalled,token,name:port", where the token is
    // drawn at random when the state is made, name is the host name and port General/Port.
    void GetConflictKey(tString &out) override;
    // The stall watch of a MASTER paired with its mirror: a node that was not running (stopped, starved)
    // for longer than kTakeoverWindow may have been replaced by its mirror, so it stops granting until its
    // link has settled the roles again. Beat: called about every 250 ms, armed while paired with a mirror;
    // true when this beat found the node stalled. The watch stays armed for twice the window after the
    // pairing was last seen: a mirror that lost its sync connection may still take over a master that stops
    // within the window of that loss. ArmStallWatch: armed at once when the link pairs, since the mirror
    // may count itself in step and the node be stopped before the next beat. ClearStall: the partner
    // answered as our mirror again, or this node yielded; a yield or a takeover also disarms the watch
    // (DisarmStallWatch), a pairing arms it again.
    bool NoteAlive(bool armed) override;
    void ArmStallWatch() override;
    // Expects stallLock_ held; true when this call found the stall.
    bool DetectStallLocked(double now);
    bool IsStalled();
    void ClearStall() override;
    void DisarmStallWatch();
    // The partner that was starting with this node, or that did not answer at the start, did not answer a
    // whole connection attempt whose last try was at lastTry (steady seconds): this node serves alone (a
    // stall from a stop stays). Only a try made once this node listens counts: two nodes started together
    // may each have missed the other before either listened, but not both after.
    void ClearStartStall(double lastTry) override;
    // The mirror takes over: every location holding entries waits 90 s to be reclaimed, the state is MASTER.
    void BecomeMaster() override;
    bool LockEngineHasLocks();
    // The engine ended mirror sync: the SYNC link drops its connection, so that the mirror sees it end.
    void MirrorSyncEnded() override;
    // A partner paired as this node's mirror: it gave its own locks up for this node's, which settles a
    // conflict of two masters that this node had lost.
    void MirrorPaired() override;
    bool MayServeAlone(bool heldThroughMirrorLoss) override;

    // The mirror's watch on its master. In step from a pairing that ended with "RELEASELOCKSYNC OK" until the
    // master's SYNC connection (an inbound lock connection of kind 2) ends or stays silent. OutOfStep: a
    // pairing failed; the link pairs again while the master answers, and never takes over.
    tMirrorSync GetMirrorSync(double &lostAt) override;
    void SetMirrorSync(tMirrorSync state);
    // Marks the sync lost when the master's SYNC connection has been silent longer than seconds.
    void CheckMirrorSyncSilence(double seconds) override;
    // The master stopped answering at silentAt (steady seconds): true when the mirror was in step until then,
    // that is, its master's SYNC connection ended within kTakeoverWindow seconds of that.
    bool MirrorMayTakeOver(double silentAt) override;
    // A master that lost a conflict while holding locks stops granting until the conflict is settled.
    void SetConflictLoser(bool on) override;
    bool IsConflictLoser() const { return conflictLoser_.load(); }

private:
    struct tConnectionName {
        tString Name;
        tString Database;
        tString Checkup;
    };

    void ReadSettings();
    void ReadLockSecret();
    // General/Port and MonitorPort above 65535 end the start, each with a line naming the key and value.
    bool ListenPortsInRange();
    // Lock-connection registry helpers: expect lockConnLock_ held, except SendClientListToMirror.
    bool LocationRegistered(int32_t location);
    // The monitor connections of the registered SLAVE peers (every one, or the first at host and port), made
    // where missing, copied under the lock-connection lock (slaveforward.cpp).
    struct tSlaveRef;
    std::vector<tSlaveRef> SlaveRefs(const char *host, int32_t port, bool all);
    // Connects the monitor (held under its lock) and passes the slave's administrative check; 0 or the
    // status.
    int16_t ConnectSlaveMonitor(tSlaveMonitor &monitor, const tString &address, int32_t port);
    // Calls login with the group's administrator (General user and password, set alike on every node of
    // the group); the clear password is wiped afterwards. login's status.
    int16_t
    LoginAsGroupAdministrator(const std::function<int16_t(const char *user, const char *password)> &login);
    // call on the connected monitor of the slave "host:port"; -19 when no connected slave matches.
    int16_t ForwardToSlave(const char *slave, const std::function<int16_t(tManagerClient &)> &call);
    void NoteSyncConnection(tLockServerConn *conn, bool added);
    void SendClientListToMirror(bool registration);
    // The pairing steps shared by the start routine and BeginMirrorMode (mirror.cpp).
    bool CopyPartnerLocks(tRecordLockEngine &remote);
    bool EnablePartnerSync(tRecordLockEngine &remote, tString &enableResult);
    void ConnectMasterManager();
    // Start steps (serverstart.cpp).
    void BuildBanner();
    void ApplyStringLimitAtStart();
    bool MirrorStep(bool &networkStarted);
    void NewMasterContextId();
    void FreeSSL();

    bool released_ = false;
    tThreadList *registry_;
    std::unique_ptr<tConfigCache> config_;
    std::unique_ptr<tTableCache> tableCache_;
    std::unique_ptr<tNamedLock> namedLocks_;
    std::unique_ptr<tSessionList> sessions_;
    std::unique_ptr<tRecordLockServer> lockServer_;
    std::unique_ptr<tOracleCleanupList> oracleCleanup_;
    std::unique_ptr<tDBPoolList> pools_;
    std::unique_ptr<tSingleClientAudit> audit_;
    std::unique_ptr<tMasterManager> masterManager_;
    std::unique_ptr<tLockClientLink> lockClient_;
    std::unique_ptr<tRecordLockEngine> slaveEngine_; // a SLAVE's engine of its master, over lockClient_
    std::unique_ptr<tPDHQuery> cpuQuery_;
    std::atomic<int64_t> lockRequests_{0};

    tSockServer *dataListener_ = nullptr;
    tSockServer *monitorListener_ = nullptr;
    tThread *pulse_ = nullptr;
    tThread *monitorJob_ = nullptr;

    tServerSettings settings_;
    int32_t mode_ = SERVER_STANDALONE;
    std::atomic<int32_t> masterState_{kMasterStateStart};

    int32_t connectionCount_ = 0;
    int32_t connectionPeak_ = 0;
    std::vector<tConnectionName> connectionNames_;
    bool connectionsEnabled_ = true;
    std::atomic<bool> memoryCritical_{false};

    bool processFigures_ = false;
    bool cpuCounter_ = false;
    int32_t cpuCounterId_ = -1;
    double lastProcessMemory_ = 0;

    std::FILE *summary_ = nullptr;
    tCriticalSection summaryLock_;

    tCriticalSection idLock_;
    std::set<int32_t> ids_;
    bool idSeeded_ = false;

    tCriticalSection lockConnLock_;
    std::vector<tLockServerConn *> lockConns_;
    tString rememberedClientList_;
    // Orders the client-list notifications to the mirror, which are sent outside the lock-connection lock.
    std::mutex clientListNotify_;
    // The mirror's watch (guarded by mirrorLock_; syncInbound_ by lockConnLock_).
    std::mutex mirrorLock_;
    tMirrorSync mirrorSync_ = tMirrorSync::None;
    double syncLostAt_ = 0;
    tLockServerConn *syncInbound_ = nullptr;
    std::atomic<bool> conflictLoser_{false};
    std::atomic<bool> slaveMonitorsRefusedLogged_{false};
    uint64_t startToken_ = 0;
    std::mutex stallLock_;
    // Steady seconds when this master was last seen paired (0: not since the last yield or takeover); the
    // watch is armed for twice the takeover window after it.
    double pairedSeenAt_ = 0;
    bool stalled_ = false;
    bool stallPending_ = false;   // found by IsStalled, not yet handed to the watch
    bool stalledAtStart_ = false; // both nodes started together: no grants until the links have met
    double lastBeat_ = 0;
    double listeningSince_ = 0; // steady seconds when the listener started; 0 until then

    tString banner_;
    tString systemText_;
    tString ownAddress_;

    bool sslEnabled_ = false;
    SSL_CTX *sslContext_ = nullptr;
    tString sslCertificateFile_;
    tString sslKeyFile_;
    tString sslPassPhrase_;
};

// The one global state of the process (null before the process entry created it and after it deleted it).
tQORGlobals *QORGlobals();
void SetQORGlobals(tQORGlobals *globals);

} // namespace vandrel
