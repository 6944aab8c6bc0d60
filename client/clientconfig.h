#pragma once

#include <cstdint>

#include "lib_base/consolelog.h"
#include "lib_base/sockets.h"
#include "lib_base/stringz.h"
#include "lib_common/handshake.h"
#include "lib_common/passwords.h"
#include "lib_common/sqltextkey.h"

namespace vandrel {

class tConfigCache;

// The client library's settings file: "kvapi.ini" in the current directory of the process that uses the
// library (the server included). The file is looked for again at every call while it is missing; once found,
// its configuration is kept for the life of the process. The three diagnostic switches of section GENERAL
// (ClientLog, ZQAPITrace, CacheTrace) are each decided at their first use and keep that value. Thread-safe;
// a missing file means every setting has its default.
class tClientConfig {
public:
    // The configuration of ./kvapi.ini, or null while the file does not exist.
    static tConfigCache *Get();

    // The library's own log lines (connections, work areas, commands).
    static bool ClientLog();
    // One "[QORAPI]" trace line per call of the exports that have one.
    static bool ApiTrace();
    // The client cache trace lines.
    static bool CacheTrace();

    // Plain reads with the caller's default, which also applies without the file.
    static int GetInteger(const char *section, const char *key, int def);
    static bool GetBoolean(const char *section, const char *key, bool def);
    static tString GetString(const char *section, const char *key, const char *def);

    // Forgets the configuration and the switch states so that the next use reads the file again. For tests.
    static void ResetForTest();
};

// The settings of the connections, each read through tClientConfig (section GENERAL) at the time of use.
struct tClientSettings {
    // The challenge keys (HandshakeChallengeKey, HandshakeAnswerKey; the built-in ones by default).
    static tHandshakeKeys HandshakeKeys();
    // The pass phrase of enciphered SQL texts (SqlTextPassPhrase; the built-in one by default).
    static tString SqlTextPassPhrase();
    // The key material of stored passwords (the enciphered environment of the hello): kvapi.ini's
    // PasswordPassPhrase and PasswordScramblerKey when the file has them, else the process-wide keys.
    static tPasswordKeys PasswordKeys();
    // Seconds allowed for the first bytes of a reply (ReplyTimeout, default 300; 0 waits without limit).
    static int ReplyTimeout();
    // The largest reply accepted, in bytes (MaxReplySize; at least the default message limit).
    static int32_t MaxReplySize();

    // The dead-peer bounds of every connection (TCPKeepAliveIdle, TCPKeepAliveInterval, TCPKeepAliveCount,
    // TCPUserTimeout; see tDeadPeerSettings).
    static tDeadPeerSettings DeadPeer();

    // TLS of data connections.
    struct tTLS {
        bool VerifyPeer = true; // TLSVerifyPeer: check the server's certificate chain and host name
        bool Required = false;  // TLSRequired: refuse a server that does not switch to TLS
        tString CAFile;         // TLSCAFile: trusted certificates beside the system store
    };
    static tTLS TLS();
};

// Where the library's lines go inside an application program (libkvapi.so, which never writes its host's
// standard output), from kvapi.ini's section GENERAL: LogFile, a file the lines are appended to (relative to
// the current directory; none by default); LogToStdErr, standard error as well (off by default); LogMaxSize,
// the size past which the file is moved to its ".bak" name (10485760 by default). Without kvapi.ini, or with
// neither key, the library's lines are not written.
tConsoleLogSettings LibraryLogSettings();

// A client-log line "[tag] text" through the console log when ClientLog is on; the format is translated.
void LogClient(const char *tag, const char *format, ...) __attribute__((format(printf, 2, 3)));

} // namespace vandrel
