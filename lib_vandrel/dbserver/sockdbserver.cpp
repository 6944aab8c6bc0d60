/*
 * Runs one data session over a socket, from the client's hello to the last reply. Execute leads it
 * through three stages: Admit checks the client and registers the session, Login opens the DBMS
 * connection and answers the client, and RequestLoop receives, runs and answers one request at a
 * time. Requests and replies share the one buffer of the base class, so a reply built here starts
 * with a reset. Keep-alive frames can go out while a request is still running, which is why
 * replies and frames are sent under the same lock.
 */
#include "lib_vandrel/dbserver/sockdbserver.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib_base/consolelog.h"
#include "lib_base/misc.h"
#include "lib_base/os/osthread.h"
#include "lib_base/translate.h"
#include "lib_common/codenames.h"
#include "lib_common/configcache.h"
#include "lib_common/crypto.h"
#include "lib_common/errorlog.h"
#include "lib_common/format.h"
#include "lib_common/handshake.h"
#include "lib_common/opcodes.h"
#include "lib_common/passwords.h"
#include "lib_common/sqltextkey.h"
#include "lib_common/statuscodes.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbserver/dbproperties.h"
#include "lib_vandrel/dbserver/dbserverlist.h"
#include "lib_vandrel/listeners/hello.h"
#include "lib_vandrel/lockserver/lockengine.h"
#include "lib_vandrel/odbc/odbcconnection.h"
#include "lib_vandrel/qorglobals/auditlink.h"
#include "lib_vandrel/qorglobals/qorglobals.h"
#include "lib_vandrel/qorglobals/serverparts.h"

namespace vandrel {

namespace {

constexpr const char *kTag = "tSockDBServer";
constexpr const char *kTagError = "tSockDBServer][ERROR";
constexpr const char *kTagWarn = "tSockDBServer][WARN";
// Waits for the rest of a request that has begun to arrive.
constexpr int kReceiveWaitSeconds = 10;
// How long a session whose DBMS connection failed waits for the client's next request before it ends.
constexpr int kAfterFailureSeconds = 30;
// The most of a broken request that goes to the console as a hex dump.
constexpr int kMaxDumpBytes = 1024;

const char *Tr(const char *text) {
    return Translate("tSockDBServer", text);
}

// The format has to take the thread number first and may take one text after it. The extra
// argument is passed even when the format has no place for it, which printf-style formatting
// ignores.
void LogTagged(const char *tag, const char *format, long thread, const char *extra = nullptr) {
    tString text;
    text.sprintf(Tr(format), thread, extra);
    ConsoleLogTagged(tag, text.c_str());
}

void LogErrorLine(const char *text) {
    LogError(text, false, 0, 1);
}

// Pieces of a list, blanks trimmed, empty ones dropped.
std::vector<tString> Pieces(const tString &list, char separator) {
    std::vector<tString> out;
    const char *s = list.c_str();
    while (*s != '\0') {
        const char *comma = std::strchr(s, separator);
        size_t n = comma ? static_cast<size_t>(comma - s) : std::strlen(s);
        tString piece(std::string(s, n).c_str());
        piece.Trim();
        if (!piece.IsEmpty())
            out.push_back(piece);
        // s now stands on a separator or on the closing zero. Only a separator is stepped over, so
        // the loop cannot run past the end; " a, ,b" gives "a" and "b".
        s += n;
        if (*s == separator)
            ++s;
    }
    return out;
}

tString LocalDateTime() {
    os::tLocalTime t = os::LocalTimeNow();
    tString text;
    text.sprintf("%02d/%02d/%04d %02d:%02d:%02d", t.day, t.month, t.year, t.hour, t.minute, t.second);
    return text;
}

} // namespace

tSockDBServer::tSockDBServer(std::unique_ptr<tCommBuffer> buffer) : tDBServer(std::move(buffer)) {}

tSockDBServer::~tSockDBServer() = default;

void tSockDBServer::Terminate(bool force) {
    // A session that is already killed only needs its thread part stopped.
    if (!tDBServer::IsTerminated())
        tDBServer::Terminate(force);
    tSockConn::Terminate(force);
}

// Either base can be ended on its own, so the session counts as ended as soon as one of them is.
bool tSockDBServer::IsTerminated() {
    return tDBServer::IsTerminated() || tSockConn::IsTerminated();
}

// Also true when the session's properties are marked as killed. Before Admit has registered the
// session there are none, and only the terminated state counts.
bool tSockDBServer::Killed() {
    if (IsTerminated())
        return true;
    tDBProperties *properties = GetProperties();
    return properties != nullptr && properties->IsKilled();
}

// Answers with a status and an optional text, then ends the connection in an orderly way. The
// refused mark is set before the send, so it holds even when the reply does not get through.
void tSockDBServer::Refuse(int16_t status, const char *text) {
    SetRefused(true);
    Buffer().Reset();
    Buffer().SetRetCode(status);
    if (text != nullptr)
        Buffer().PutPChar(text);
    SendReply();
    EndOrderly();
}

// The length prefix is filled in last, when the whole reply is in the buffer. The lock spans the
// send alone, so a keep-alive frame goes out before or after a reply but not in the middle of it.
bool tSockDBServer::SendReply() {
    tCommBuffer &buffer = Buffer();
    int total = buffer.GetTotalLength();
    const char *start = buffer.SetLengthPrefix();
    int sent;
    {
        std::lock_guard<std::mutex> guard(sendLock_);
        sent = Send(start, total, 0);
    }
    // A partial send leaves the stream inside a frame, so it counts as a failure just like sending
    // nothing.
    if (sent == total)
        return true;
    tString text;
    text.sprintf(Tr("Thread (%ld) communication failure! (SEND %i of %i)"), static_cast<long>(GetThreadId()),
                 sent, total);
    LogErrorLine(text.c_str());
    return false;
}

// Decides whether frames may bridge the wait for this request; null means none. A client that
// named the feature in its hello gets them on any request, whatever DBPulse says. Any other client
// needs DBPulse above 0 and one of the two codes below.
tPulseTarget *tSockDBServer::PulseTargetFor(int16_t code) {
    if (keepAliveAnyRequest_)
        return this;
    // A client library that reads past keep-alive frames only in the replies of queries and procedures.
    tQORGlobals *globals = QORGlobals();
    const bool pulse = globals != nullptr && globals->Settings().DBPulse > 0;
    return pulse && (code == OP_QUERY || code == OP_SPEXEC) ? this : nullptr;
}

bool tSockDBServer::IsPulseActive() {
    return !IsTerminated() && IsConnected();
}

int tSockDBServer::SendPulse() {
    // The frame is built outside the reply buffer, which the running request may be filling at
    // this moment; only the byte order is taken from it.
    char frame[6];
    MakePulseFrame(Buffer().GetSwap(), frame);
    // Taken before the test for room, so that no reply can use up the room between the test and
    // the send.
    std::lock_guard<std::mutex> guard(sendLock_);
    // One pass serves every session in turn: a client that does not read its socket gets no frame, rather
    // than holding the others' frames (and their replies) while a send waits for room.
    if (GetSocket() == nullptr || !WaitForSend(0, 0))
        return 0;
    return Send(frame, sizeof frame, 0);
}

// Properties or connection may be null: the count is then 0 and the transaction warning is left
// out.
tString tSockDBServer::EndCounts() {
    char received[32], sent[32];
    FormatBytes(Buffer().GetTotalRead(), received);
    FormatBytes(Buffer().GetTotalWritten(), sent);
    tDBProperties *properties = GetProperties();
    tDBConnection *connection = GetConnection();
    tString text;
    text.sprintf("(IOs %d / RCV %s / SND %s ) %s", properties ? properties->GetIOCount() : 0, received, sent,
                 connection && connection->IsInTransaction() ? Tr("[WARNING] Exit with active transaction.")
                                                             : "");
    return text;
}

void tSockDBServer::Execute() {
    tQORGlobals *globals = QORGlobals();
    if (globals == nullptr)
        return;
    // The order matters: Login uses the properties that Admit registers, and RequestLoop uses the
    // wait times that Login reads. The first stage to return false ends the session without the
    // exit line below.
    if (!Admit() || !Login() || !RequestLoop())
        return;

    if (tDBProperties *properties = GetProperties())
        properties->SetCurrentOp("EXIT");
    tString line;
    line.sprintf(Tr("Exit QorClient Thread (%ld) [TERMINATED] %s\n"), static_cast<long>(GetThreadId()),
                 EndCounts().c_str());
    ConsoleLogPrintf("%s", line.c_str());
    if (IsTraceActive())
        TraceLog(kTag, 0, (std::string("-- ") + line.c_str()).c_str());
}

// The session's start up to the login: the hello's fields, the challenge, the admission rules and the
// registration.
bool tSockDBServer::Admit() {
    tQORGlobals &globals = *QORGlobals();
    tConfigCache &config = globals.Config();
    const long thread = GetThreadId();

    tDataHello hello;
    // Nothing is received first: the buffer given to the constructor already holds the hello. One
    // that cannot be parsed gets no reply, only a console line and the refused mark.
    if (!ParseDataHello(Buffer(), hello)) {
        ConsoleLogTagged(kTagError, Tr("Invalid session fields in the hello. (CLOSED)\n"));
        SetRefused(true);
        return false;
    }
    SetClientBuild(hello.Build);
    SetClientIdentity(hello.Computer, hello.OSUser);
    buildText_ = hello.BuildText;
    appPort_ = hello.AppPort;
    keepAliveAnyRequest_ = hello.Features.FindChar(kFeatureKeepAlive) >= 0;
    pulseSeconds_ = ClientPulseSeconds(hello.ReplyTimeout);
    // Clients after 20200606 send the environment in the stored-password form.
    if (hello.Build > 20200606) {
        tString plain;
        if (!DecryptPassword(hello.Environment, plain)) {
            LogTagged(kTagError,
                      "QorClient Thread (%ld) -- environment text cannot be deciphered. (CLOSED)\n", thread);
            SetRefused(true);
            return false;
        }
        SetEnvironment(plain.c_str());
    } else {
        SetEnvironment(hello.Environment.c_str());
    }
    // What the session needs from the hello has been copied by now, so the buffer is free for the
    // challenge.
    Buffer().Reset();
    GetPeerName(peerAddress_);

    const int32_t securityLevel = globals.Settings().SecurityLevel;
    // A build above kHandshakeBuild has to pass the challenge whatever the security level. A build
    // up to it is not challenged and gets in only when SecurityLevel is 0 or below.
    if (hello.Build > kHandshakeBuild) {
        switch (RunChallenge(*GetSocket(), Buffer(), ReadHandshakeKeys(&config))) {
        case tChallengeResult::Passed:
            break;
        case tChallengeResult::Wrong:
            Refuse(NO_USER_SECURITY, Tr("Handshake Security Check failed"));
            return false;
        // Unlike a wrong answer, these two results send no reply; the session is only marked as
        // refused.
        case tChallengeResult::NoAnswer:
        case tChallengeResult::Failed:
            SetRefused(true);
            return false;
        }
    } else if (securityLevel > 0) {
        LogTagged(kTagError,
                  "QorClient Thread (%ld) -- Connection Refused -- Handshake required -- IP (%s).\n", thread,
                  peerAddress_.c_str());
        Refuse(
            NO_USER_SECURITY,
            Tr("Handshake Security Check REQUIRED and not supported. Invalid KVAPI Build, please update."));
        return false;
    }

    userName_ = hello.User.IsEmpty() ? tString("Unknown") : hello.User;

    // Registration comes after the challenge, so a client that failed it gets no entry among the
    // sessions. From here on GetProperties() serves the rest of the session.
    tDBProperties *properties = DbSessions(globals).Register(&Buffer());
    SetProperties(properties);
    os::tLocalTime now = os::LocalTimeNow();
    tString sessionId;
    // Fourteen digits of local time, then the thread number padded to twelve: thread 4711 ends the
    // id with 000000004711. The number keeps apart two threads that start within the same second.
    sessionId.sprintf("%04i%02i%02i%02i%02i%02i%012u", now.year, now.month, now.day, now.hour, now.minute,
                      now.second, static_cast<unsigned>(thread));
    SetSessionId(sessionId);
    threadInfo_ = globals.Settings().ThreadInfo;
    {
        // The guard lasts to the end of the block, so the three fields change together for whoever
        // else takes it.
        tWaiting record(properties);
        properties->Owner = this;
        properties->ClientAddress = peerAddress_;
        properties->ThreadId = thread;
    }
    if (!appPort_.IsEmpty())
        properties->SetSourceDetail(appPort_.c_str());
    properties->SetCurrentOp("START");
    properties->SetUserName(userName_.c_str());
    if (globals.Settings().GlbProfiler)
        properties->SetProfiling(true);

    // Only the result 1 passes. The client gets the bare status, and the explanation goes to the
    // console.
    if (CheckEnvironment() != 1) {
        Refuse(NO_DB_CONNECTION, nullptr);
        ConsoleLogPrintf("%s", Tr("Invalid environment received!\n"));
        tString text;
        text.sprintf(Tr("Exit QorClient Thread (%ld) [NO_DB_CONNECTION]\n"), thread);
        ConsoleLogPrintf("%s", text.c_str());
        return false;
    }
    {
        const tString &environment = GetEnvironment();
        // Keeps the text up to the second slash: "A/B/C" becomes "A/B", while "A/B" stays whole.
        int first = environment.FindChar('/');
        int second = environment.FindChar('/', first + 1);
        envText_ = second < 0 ? environment : environment.Copy(0, second);
    }

    // Builds up to 20180808 get no cipher, even with a security level set. For newer ones a cipher
    // that cannot be created ends the session, rather than letting it go on without one.
    if (securityLevel != 0 && hello.Build > 20180808) {
        std::unique_ptr<tCrypto> cipher = tCrypto::Create(0, ReadSqlTextPassPhrase(&config).c_str());
        if (!cipher) {
            tString text;
            text.sprintf(Tr("Wrong configuration for key \"SecurityLevel\": %d\n"), securityLevel);
            ConsoleLogTagged(kTagError, text.c_str());
            SetRefused(true);
            return false;
        }
        SetSQLCipher(std::move(cipher));
    }

    {
        tString text;
        // Logged before the build text is cut down to its date below, so the line shows it in
        // full.
        text.sprintf(Tr("Begin QorClient Thread (%ld,%s:%s,%s,%s,%s,%s,KVApi %s%s)\n"), thread,
                     peerAddress_.c_str(), appPort_.c_str(), envText_.c_str(), userName_.c_str(),
                     GetClientOSUser().c_str(), GetClientComputer().c_str(), buildText_.c_str(),
                     GetSQLCipher() ? Tr(", encrypting messages") : "");
        ConsoleLogTagged(kTag, text.c_str());
    }

    // Only the date of a build text counts ("YYYYMMDD-YYYYMMDD" is compared by its first date).
    if (buildText_.Length() > 8)
        buildText_ = buildText_.Copy(0, 8);
    // A client build older than the server's own is refused unless the configuration key lets it
    // in; one of the same date passes.
    if (!config.GetBoolean("General", "CanAcceptKVAPIOutdated", false) &&
        BuildNumber(buildText_.c_str()) < BuildNumber(GetBuildString().c_str())) {
        tString text;
        text.sprintf(
            Tr("Connection blocked. The KVAPI [%s] used on the application server is out of date.\n"),
            buildText_.c_str());
        ConsoleLogTagged(kTagError, text.c_str());
        Refuse(KVAPI_OUTDATED, text.c_str());
        return false;
    }

    tString allowHosts;
    config.GetString("General", "AllowHosts", "", allowHosts);
    if (!HostAllowed(allowHosts, peerAddress_.c_str())) {
        tString text;
        text.sprintf(Tr("Connection refused. Unauthorized host [%s] connection.\n"), peerAddress_.c_str());
        ConsoleLogTagged(kTagError, text.c_str());
        Refuse(CONNECTION_REFUSED, text.c_str());
        return false;
    }

    {
        tWaiting record(properties);
        properties->Started = LocalDateTime();
    }
    // This engine comes from the globals. In SERVER_SLAVE mode an engine of the session's own,
    // made from the link to the master, is set further down.
    SetLockEngine(globals.GetLockEngine());

    if (!globals.AreConnectionsEnabled()) {
        Refuse(NO_CONN_ALLOWED, Tr("Unable to connect. New connections are DISABLED."));
        LogTagged(kTag, "Exit QorClient Thread (%ld) [NO_CONN_ALLOWED]\n", thread);
        return false;
    }
    if (globals.GetServerMode() == SERVER_MASTER) {
        Refuse(NO_DB_CONNECTION, Tr("Vandrel MASTER does not accept Database connection"));
        ConsoleLogPrintf("%s", Tr("Invalid QorClient Connection on VANDREL MASTER\n"));
        tString text;
        text.sprintf(Tr("Exit QorClient Thread (%ld) [NO_DB_CONNECTION]\n"), thread);
        ConsoleLogPrintf("%s", text.c_str());
        return false;
    }
    if (globals.GetServerMode() == SERVER_SLAVE) {
        tString host;
        int32_t port = 0;
        if (!globals.GetMasterAddress(host, port)) {
            tString text;
            text.sprintf(Tr("Invalid Vandrel Master Config (%s:%i)\n"), host.c_str(), port);
            LogErrorLine(text.c_str());
            Refuse(DBSERVER_INITERROR,
                   Tr("Vandrel SLAVE configuration error. Check VANDREL log for details"));
            LogTagged(kTagWarn, "Exit QorClient Thread (%ld) [DBSERVER_INITERROR]\n", thread);
            return false;
        }
        int16_t status = 0;
        tLockClientLink *link;
        {
            // The lock covers only the fetching of the link and is released before the wait below,
            // so one session waiting for its link does not hold up others that ask for theirs.
            tWaiting linkLock(LockClientLinkLock());
            link = globals.GetLockClientConnThread(1, host.c_str(), port, status);
        }
        // Marked as soon as there is a link, so the mark also stands when the status check below
        // ends the session.
        if (link != nullptr)
            SetLockLinkHeld(true);
        // A link that is still connecting gets the time a lock call would give it.
        if (link != nullptr && status != 0 && link->WaitLockClient())
            status = 0;
        if (link == nullptr || status != 0) {
            tString text;
            text.sprintf(Tr("Lock Client not available - Status %s"), GetErrorName(status));
            LogErrorLine(text.c_str());
            Refuse(DBSERVER_INITERROR, Tr("Vandrel SLAVE Lock Client error. Check VANDREL log for details"));
            LogTagged(kTagError, "Exit QorClient Thread (%ld) [DBSERVER_INITERROR]\n", thread);
            return false;
        }
        int32_t location = 0;
        // CreateSessionEngine fills in location, which the next line passes on, so the engine has
        // to be made first.
        SetOwnLockEngine(link->CreateSessionEngine(globals.Settings().LockVerbose, location));
        SetLockLink(link, location);
    }
    return true;
}

// Reads the session's limits and audit settings, connects to the DBMS and sends the login reply.
// False means the connect or the reply failed; after true the session has a connection and its
// idle times are set.
bool tSockDBServer::Login() {
    tQORGlobals &globals = *QORGlobals();
    tConfigCache &config = globals.Config();
    tDBProperties *properties = GetProperties();
    const long thread = GetThreadId();

    // Sessions that Admit turned away are not counted. The flag records that this one has been.
    globals.IncConnectionCount();
    SetConnectionCounted(true);

    maxPacketLen_ = config.GetInteger("General", "MaxPacketLen", 8192);
    // A value out of range is replaced by the default, not moved to the nearest limit: 256 gives
    // 8192, not 512.
    if (maxPacketLen_ < 512 || maxPacketLen_ > 1048576)
        maxPacketLen_ = 8192;
    // The string limit is in megabytes, with 64 KB on top for the rest of the message: a clamped
    // size of 50 gives 50 * 1048576 + 65536 = 52494336 bytes.
    Buffer().SetMaxMessageSize(
        ClampMaxStringSize(config.GetInteger("General", "MaxStringSize", 50)) * 1048576 + 65536);
    tAuditSettings &audit = Audit();
    audit.AuditLog = config.GetBoolean("General", "AuditLog", false);
    // With AuditLog off the other audit settings keep their initial values and no audit client is
    // fetched.
    if (audit.AuditLog) {
        audit.SqlExec = config.GetBoolean("General", "AuditSqlExec", true);
        audit.ProcExec = config.GetBoolean("General", "AuditProcExec", true);
        audit.ThreadComment = config.GetBoolean("General", "AuditThreadComment", true);
        audit.ERPUserName = config.GetBoolean("General", "AuditERPUserName", true);
        audit.Port = static_cast<int16_t>(config.GetInteger("General", "AuditPort", 7891));
        audit.Level = static_cast<int16_t>(config.GetInteger("General", "AuditLevel", 1));
        audit.DisconnectOnError = config.GetBoolean("General", "AuditDisconnectonError", false);
        tWaiting link(AuditLinkLock());
        SetAuditClient(globals.GetAuditClient(audit.Port));
    }

    properties->SetCurrentOp("CONN");
    // Read again at the CountOperation call below, so the time counted for OP_CONNSETUP covers the
    // connect and the sending of the reply.
    OperationTimer().Start();

    // "AuditTrail" is the audit program only from a host listed as one.
    bool auditProgram = false;
    if (std::strcmp(userName_.c_str(), "AuditTrail") == 0) {
        tString hosts;
        config.GetString("General", "AuditTrailHosts", "", hosts);
        // With AuditTrailHosts empty there are no pieces to match, and the name is treated like
        // any other user's.
        for (const tString &pattern : Pieces(hosts, ','))
            auditProgram = auditProgram || MatchWildcard(peerAddress_.c_str(), pattern.c_str());
    }
    // The connect leaves its reply in the buffer whether it worked or not, so the reply is sent
    // before the status is looked at.
    int16_t status = ConnectToDB(!auditProgram);
    bool sent = SendReply();
    if (status != 0) {
        EndOrderly();
        tString text;
        text.sprintf(Tr("[] Exit QorClient Thread (%ld) [ERROR %i]\n"), thread, static_cast<int>(status));
        ConsoleLogTagged(kTagError, text.c_str());
        return false;
    }
    if (!sent)
        return false;
    Buffer().Reset();

    tDBConnection *connection = GetConnection();
    tString id;
    connection->GetDBSessionId(id);
    properties->SetDBSessionLabel(connection->GetSessionIdColumn());
    properties->AddDBSessionId(id.c_str());
    {
        tWaiting record(properties);
        properties->Environment = GetDBMSName();
        properties->Environment += "/";
        properties->Environment += GetAlias();
    }
    properties->SetComment("");
    connection->BeginImplicitTran();
    properties->CountOperation(OP_CONNSETUP, OperationTimer().Elapsed());

    tString release;
    tDBConnection::GetConfigStr(GetDBMSName().c_str(), GetAlias().c_str(), "ReleaseInactiveConn", "0",
                                release);
    // A value above 0 is the number of idle seconds after which the connection may be released.
    // With 0, or a text that does not start with a number, it is kept, and the idle handling still
    // runs every 30 seconds for its other work.
    int seconds = std::atoi(release.c_str());
    waitSlice_ = seconds > 0 ? seconds : 30;
    idleRelease_ = seconds > 0;
    return true;
}

// Serves requests until the session ends. True asks Execute for the exit line; false means that an
// end line has been logged here already, as after OP_DISCONNECT or a critical DBMS error.
bool tSockDBServer::RequestLoop() {
    tDBProperties *properties = GetProperties();
    const long thread = GetThreadId();
    for (;;) {
        if (Killed())
            return true;
        tDBConnection *connection = GetConnection();
        // Tested on every turn, so an error left behind by the last request is noticed before the
        // wait for the next. That request has had its own reply by then.
        if (connection != nullptr && connection->HasCriticalError()) {
            properties->SetCurrentOp("CLOSED");
            tString text;
            text.sprintf(Tr("DBMS Disconnect QorClient Thread (%ld) %s\n"), thread, EndCounts().c_str());
            ConsoleLogTagged(kTagError, text.c_str());
            AnswerAfterFailure();
            return false;
        }
        properties->SetCurrentOp(nullptr);

        // The wait for a request is a receive of at most a second at a time (no separate poll), so that a
        // kill ends an idle session at once; an empty slice runs the idle handling.
        tReceived received = tReceived::Nothing;
        for (int waited = 0;;) {
            if (Killed())
                return true;
            received = ReceiveBlock(1);
            if (received != tReceived::Nothing)
                break;
            // An empty second can also mean that the socket is gone; without this test the loop
            // would go on waiting for it.
            if (!IsConnected()) {
                tString text;
                text.sprintf(Tr("Thread (%ld) communication failure! (WAITFORRECEIVE)"), thread);
                LogErrorLine(text.c_str());
                return true;
            }
            // Counts the empty one-second receives: with waitSlice_ at 30 the idle handling runs
            // on each thirtieth, and the count starts again.
            if (++waited >= waitSlice_) {
                waited = 0;
                IdleRelease();
                SetCurrentCode(OP_NULL);
                properties->RefreshCounters();
            }
        }
        if (received == tReceived::End)
            return true;
        // The code is the first field of a request; its handler reads on from there in the same
        // buffer.
        int16_t code = Buffer().GetShort();
        // IdleRelease may have closed the connection since the last request, so it is opened again
        // before this one runs. OP_DISCONNECT is left out because it needs no connection.
        if (idleRelease_ && code != OP_DISCONNECT && GetConnection() != nullptr &&
            !GetConnection()->IsConnected()) {
            bool made;
            {
                // The connect is the request's first step: its client waits on it as on the request.
                tDBAutoPulse pulse(PulseTargetFor(code));
                made = Reconnect();
            }
            if (!made) {
                // The client hears of it, and OP_GETERROR gives the connect error, before the session ends.
                AnswerAfterFailure(code);
                return true;
            }
        }

        // Started after a reconnect, whose time is therefore not counted as the request's.
        OperationTimer().Start();
        SetCurrentCode(code);
        // "R" and the request's name, put together without a format run on every request.
        char operation[48] = "R";
        // At most 46 characters are added after the "R", and then the closing zero, which fills
        // the 48 bytes exactly; a longer name is cut.
        std::strncat(operation, GetOpName(code), sizeof operation - 2);
        properties->SetCurrentOp(operation);
        // This is the one request that gets no reply.
        if (code == OP_DISCONNECT) {
            properties->SetCurrentOp("END");
            tString text;
            text.sprintf(Tr("[tSockDBServer] End QorClient Thread (%ld) %s\n"), thread, EndCounts().c_str());
            ConsoleLogPrintf("%s", text.c_str());
            if (IsTraceActive())
                TraceLog(kTag, 0, (std::string("-- ") + text.c_str()).c_str());
            return false;
        }
        // With a critical status the request is not run: the client gets that status in its place
        // and the session ends.
        if (int16_t critical = GetCriticalError()) {
            Buffer().Reset();
            Buffer().SetRetCode(critical);
            SendReply();
            EndOrderly();
            tString text;
            text.sprintf(Tr("THREAD (%ld) CLOSED DUE CRITICAL ERROR %d (%s).\n"), thread,
                         static_cast<int>(critical), GetErrorName(critical));
            if (GetConnection() != nullptr)
                GetConnection()->SetError(critical, "tDBServer", text.c_str(), true);
            return true;
        }
        {
            // Frames go out only while the request runs: the registration ends before the reply is sent.
            tDBAutoPulse pulse(PulseTargetFor(code));
            ExecuteOP(code);
        }
        if (!SendReply())
            return true;
        SetCurrentCode(OP_NULL);
        properties->RefreshCounters();
    }
}

// A pending code other than OP_NULL is a request that has already been received, as after a failed
// reconnect. It is answered first, without another receive.
void tSockDBServer::AnswerAfterFailure(int16_t pending) {
    // The session's DBMS connection is no longer usable, whatever made it so: every request is answered with
    // -35 and OP_GETERROR with the failure's text, until the client ends the session or sends nothing for a
    // while. The locks of a lost connection's session guard nothing from now on: others may take them.
    if (GetConnection() != nullptr && GetConnection()->IsConnectionLost())
        UnlockAllWorkAreas();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kAfterFailureSeconds);
    // The loop's step sets the code back to OP_NULL, so the pending request is served once and
    // each later turn receives a new one.
    for (int16_t code = pending; std::chrono::steady_clock::now() < deadline; code = OP_NULL) {
        if (code == OP_NULL) {
            if (Killed())
                return;
            tReceived received = ReceiveBlock(1);
            if (received == tReceived::End)
                return;
            if (received == tReceived::Nothing) {
                if (!IsConnected())
                    return;
                continue;
            }
            // Each request starts the 30 seconds afresh, so only a client that has gone silent
            // runs into the deadline.
            deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kAfterFailureSeconds);
            code = Buffer().GetShort();
        }
        if (code == OP_DISCONNECT)
            return;
        if (code == OP_GETERROR) {
            ExecuteOP(code);
        } else {
            Buffer().Reset();
            Buffer().SetRetCode(LossStatus(NO_DB_CONNECTION));
        }
        if (!SendReply())
            return;
    }
    // Only the deadline leads here; the other ways out return from within the loop.
    EndOrderly();
}

// Receives one whole request into the buffer. firstWaitSeconds limits the wait for its beginning
// and kReceiveWaitSeconds the wait for the rest, so an idle client costs one short slice, while a
// request that stops halfway ends the session. Nothing means the caller may ask again; End means
// the session is over.
tSockDBServer::tReceived tSockDBServer::ReceiveBlock(int firstWaitSeconds) {
    const long thread = GetThreadId();
    for (;;) {
        int result = Buffer().ReceiveMessage(*GetSocket(), maxPacketLen_, firstWaitSeconds,
                                             kReceiveWaitSeconds, readAhead_);
        if (result > 0)
            return tReceived::Request;
        tString text;
        if (result == tCommBuffer::RECV_NOTHING)
            return tReceived::Nothing;
        int32_t received = Buffer().GetReceived();
        // After an invalid length there is no telling where the next frame begins, so the client
        // is told COMM_PARAM_ERROR and the session ends.
        if (result == tCommBuffer::RECV_BAD_FRAME) {
            text.sprintf(Tr("Thread (%ld) invalid message length %d! (RECEIVEBLOCK)"), thread,
                         static_cast<int>(Buffer().GetMsgLength()));
            LogErrorLine(text.c_str());
            Buffer().Reset();
            Buffer().SetRetCode(COMM_PARAM_ERROR);
            SendReply();
            EndOrderly();
            return tReceived::End;
        }
        // The length is known only once its 4 bytes have arrived; until then the remainder is
        // given as 0. With a length of 1000 and 300 bytes received it is 700.
        int32_t remain = received >= 4 ? Buffer().GetMsgLength() - received : 0;
        // Read once, so that the message and the dump below go by the same answer.
        bool connected = IsConnected();
        const char *format =
            Killed() ? "Thread (%ld) Terminated / Killed! (RECEIVENEXTBLOCK) -- Received %d Remain %d Loop %d"
            : connected
                ? "Thread (%ld) receive timeout! (RECEIVENEXTBLOCK) -- Received %d Remain %d Loop %d"
                : "Thread (%ld) communication failure! (RECEIVENEXTBLOCK) -- Received %d Remain %d Loop %d";
        text.sprintf(Tr(format), thread, static_cast<int>(received), static_cast<int>(remain), 1);
        LogErrorLine(text.c_str());
        if (Killed() || !connected)
            DumpHex(Buffer().GetMessage(), received < kMaxDumpBytes ? received : kMaxDumpBytes);
        return tReceived::End;
    }
}

// Gives up what an idle session can do without. With PreparedStmt set, file statements are closed
// on each idle turn, even when connections are not released. The connection itself goes only while
// it has no transaction, temporary table or open query result, since these would be lost with the
// DBMS session.
void tSockDBServer::IdleRelease() {
    tDBConnection *connection = GetConnection();
    if (connection != nullptr && connection->GetSettings().PreparedStmt)
        CloseFileStatements(true);
    if (!idleRelease_ || connection == nullptr || !connection->IsConnected())
        return;
    if (connection->IsInTransaction() || HasTempTables())
        return;
    // The session's own statements go first, so that the count of open statements below is taken
    // after them.
    CloseFileStatements(false);
    connection->DropKeptStatements();
    // Query results still open on the connection keep it.
    if (auto *odbc = dynamic_cast<tODBCConnection *>(connection);
        odbc != nullptr && odbc->GetOpenStatements() > 0)
        return;
    if (!connection->CheckPoolConnections())
        return;
    tMSTimer timer;
    timer.Start();
    // The id is read while the connection is still open, because the record drops it by value;
    // Reconnect adds the id of the new DBMS session.
    tString id;
    connection->GetDBSessionId(id);
    GetProperties()->RemoveDBSessionId(id.c_str());
    tString params;
    connection->GetParamList(params);
    // The connection's parameters are kept as "name=value" lines for Reconnect to set again, since
    // a new DBMS session would start without them.
    pendingParams_.clear();
    for (const tString &line : Pieces(params, '\n'))
        pendingParams_.push_back(line);
    {
        // The disconnect runs under the session's own guard, so whoever else takes it does not
        // meet a connection that is half closed.
        tWaiting guard(this);
        connection->Disconnect();
    }
    if (IsTraceActive()) {
        tString text;
        text.sprintf("-- Disconnect from %s/%s (%s)", GetDBMSName().c_str(), GetAlias().c_str(), id.c_str());
        TraceLog("tDBServer", timer.Elapsed(), text.c_str());
    }
    connection->ClosePoolConnections();
}

// Opens the connection again and restores its session id on the record and its saved parameters.
// After a failure the connection has an error text in any case, which AnswerAfterFailure lets the
// client fetch with OP_GETERROR.
bool tSockDBServer::Reconnect() {
    tDBConnection *connection = GetConnection();
    tMSTimer timer;
    timer.Start();
    if (!connection->Connect()) {
        tString text;
        text.sprintf(Tr("EXIT QorClient Thread (%ld) (Reconnect) [ERROR %i]\n"),
                     static_cast<long>(GetThreadId()), static_cast<int>(NO_DB_CONNECTION));
        ConsoleLogTagged(kTagError, text.c_str());
        // A text left by the connect itself is kept, as it tells more; only an empty one is
        // replaced by this general reason.
        if (*connection->GetLastErrorText() == '\0') {
            tString reason;
            reason.sprintf(Tr("Reconnect to %s/%s failed."), GetDBMSName().c_str(), GetAlias().c_str());
            connection->SetError(NO_DB_CONNECTION, kTag, reason.c_str(), false);
        }
        return false;
    }
    tString id;
    connection->GetDBSessionId(id);
    GetProperties()->SetDBSessionLabel(connection->GetSessionIdColumn());
    GetProperties()->AddDBSessionId(id.c_str());
    if (IsTraceActive()) {
        tString text;
        text.sprintf("-- Reconnect to (%s/%s) ID [%s]", GetDBMSName().c_str(), GetAlias().c_str(),
                     id.c_str());
        TraceLog(kTag, timer.Elapsed(), text.c_str());
    }
    for (const tString &param : pendingParams_) {
        // Split at the first "=", so a value may contain more of them: "a=b=c" sets a to "b=c". A
        // line without a name or without the sign is passed over.
        int eq = param.FindChar('=');
        if (eq > 0)
            connection->SetParam(param.Copy(0, eq).c_str(), param.Copy(eq + 1).c_str());
    }
    // Emptied after use, so that a later reconnect does not bring back old values.
    pendingParams_.clear();
    return true;
}

// Installs the function that makes data sessions. Ownership of the buffer passes through it into
// the new session, and the caller gets the session as its tSockConn base.
void InstallDataSessionParts(tServerParts &parts) {
    parts.sessionMakers.data = [](std::unique_ptr<tCommBuffer> buffer) -> std::unique_ptr<tSockConn> {
        return std::make_unique<tSockDBServer>(std::move(buffer));
    };
}

} // namespace vandrel
