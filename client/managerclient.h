#pragma once

#include <cstdint>

#include "client/checkedclient.h"
#include "client/trackedobject.h"
#include "lib_base/stringz.h"

namespace vandrel {

// The administration connection to a server's monitor side (connection type '1'), on the data port or the
// monitor port, over a plain socket: the session list, tracing and ending sessions, the error log, the
// server's ini file, switching new connections on and off, diagnostics. The data client uses a short-lived
// one to learn the build of a server it has not met before (LookupTargetBuild).
//
// One thread at a time, like every client connection. Results follow tCheckedClient: the server's status,
// -2 when not connected (nothing sent), -88 when the transfer fails or the reply breaks its layout (the
// connection then dropped). Text outputs are cut to the size the caller gives, always NUL-terminated, and
// written only once the whole reply has been read. Password values never reach a log, and their clear
// copies and the messages that carried them are wiped after use.
class tManagerClient : public tCheckedClient, public tTrackedObject<MC_tManagerClient> {
public:
    // Port 0 means 7890.
    explicit tManagerClient(uint16_t port);
    ~tManagerClient() override;

    // The monitor hello, the challenge when the server sends one, the build (request 240) and, for servers
    // built after 20190100, the security level (request 249), whose trailing byte chooses how passwords
    // are written. 0 connected; -99 when the server is older than 20050901 (closed again); the server's
    // refusal status (socket held until the next connect); -2 when the socket, the hello, the challenge
    // answer or the build requests fail.
    int16_t RealConnect(const char *host);

    // The build text of the last connect whose hello was accepted (also after -99); empty before.
    const tString &GetTargetBuild() const { return targetBuild_; }

    // The build of the server at host and port, learnt through a manager connection at the first contact
    // and kept for the process (the host compared byte for byte). False when it cannot be learnt. Any
    // thread; no lock is held while the connection runs.
    static bool LookupTargetBuild(const char *host, uint16_t port, tString &build);
    // Forgets every build learnt (the library's shutdown).
    static void ClearTargetBuilds();

    // Request 64, the session list. count receives the list's count (0 when the server sends a negative
    // one, which becomes the result); the list goes to the buffer, or -40 when it does not fit with its NUL.
    int16_t Info(uint32_t &count, char *list, int listSize);
    // The same with the whole list.
    int16_t Info(uint32_t &count, tString &list);
    // Requests 66 to 69 act on the session with threadId, or, with a forward text, on the server it names.
    int16_t StartTrace(const char *threadId, const char *forward);
    // The session's statistics, cut to 4000 characters and "(...)", go to statistics when it is given.
    int16_t StopTrace(const char *threadId, const char *forward, char *statistics, int statisticsSize);
    // The number of queued trace entries, or a negative status.
    int16_t TraceCount(const char *threadId, const char *forward);
    // On 0 the oldest trace entry (at most entrySize - 1 characters) and its time.
    int16_t GetTrace(const char *threadId, const char *forward, char *entry, int32_t entrySize, double &time);
    int16_t KillUser(const char *threadId);
    // Ends a session on a slave server through its master.
    int16_t KillUser2(const char *threadId, const char *slaveHost, int32_t slavePort);
    int16_t SetMonitorAll(bool on);
    int16_t ErrorLog(char *log, int logSize);
    int16_t ClearLog();
    // The value of section/key: the default for an empty value; the keys "password" and "guestpassword"
    // deciphered (-19 and an empty value when the stored form does not decipher). The buffer is cleared
    // over its size whatever the status.
    int16_t ReadIniString(const char *section, const char *key, const char *def, char *value, int valueSize);
    // Password keys are written in the stored form the server asked for at connect (the current one behind
    // its marker, or the legacy scrambled one).
    int16_t WriteIniString(const char *section, const char *key, const char *value);
    // An empty key deletes the whole section.
    int16_t DelSection(const char *section, const char *key);
    // The integer of section/key; the default only when the key has no value.
    int16_t ReadIniInteger(const char *section, const char *key, int32_t def, int32_t &value);
    int16_t WriteIniInteger(const char *section, const char *key, int32_t value);
    // The buffer is cleared over its size; on 0 the lock table goes to it.
    int16_t GetLockInfo(char *info, int infoSize);
    int16_t SetConnectionEnable(bool enable);
    int16_t IsConnectionEnabled(char &flag);
    // 0 STANDALONE, 1 MASTER, 2 SLAVE.
    int16_t GetQorMode(int16_t &mode);
    int16_t DiagLog(char *text, int textSize);
    int16_t DiagFile(const char *name, char *text, int textSize);
    // On 0 the server's memory and processor figures and its int32 (1 when the reply ends before it).
    int16_t DiagMiscInfo(double &memory, double &processor, int32_t &value);
    // Request 250, the administrative check: 0, or -33 when the server refuses the user or the password.
    // The message that carried the password is wiped after use.
    int16_t SetAuthentication(const char *user, const char *password);

private:
    // Overwrites the message buffer's first bytes (a request or reply that carried a password).
    void ForgetMessage(int32_t bytes);

    tString targetBuild_;
};

} // namespace vandrel
