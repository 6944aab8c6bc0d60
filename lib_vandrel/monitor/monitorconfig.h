#pragma once

#include <string>

#include "lib_base/stringz.h"
#include "lib_common/passwords.h"

namespace vandrel {

// What a monitor session may see of the server's settings and files. No secret leaves the server: keys whose
// name holds PASSWORD, PASSPHRASE or SECRET are never shown, and the PWD=/Password= parts of connection
// strings are masked. Pure functions over texts; any thread.

// The text that stands for a secret value in the configuration file a monitor reads and writes back.
inline constexpr const char *kSecretMask = "********";

// True for a key whose value is a secret (the name compared without regard to case).
bool IsSecretKey(const char *key);

// The value with the value of every PWD= and Password= part (parts split at ';' outside braces) replaced by
// the mask; other text unchanged.
tString MaskConnectionSecrets(const char *value);

// The value a monitor gets for section/key (request 73): empty for a secret key, else the value with the
// connection-string secrets masked.
tString MonitorIniValue(const char *key, const char *value);

// The configuration file as a monitor reads it (request 131): lines split at line feeds, blanks and a
// trailing carriage return removed, empty lines and ";" comments left out, secret values and the
// connection-string secrets masked, every line followed by "\n".
std::string MonitorConfigText(const std::string &fileText);

// The configuration file to write for a text a monitor sent back (request 132), processed line by line as
// MonitorConfigText does. A value that comes back masked keeps the current file's value (a connection
// string gets its masked parts back from the current one); a masked secret without a current value is left
// out. A new value of a key whose reader deciphers the stored form (password, guestpassword, PassPhrase,
// LockSecret) is stored in the current stored form. False (out empty) when the value cannot be enciphered.
bool MergeMonitorConfigText(const std::string &incoming, const std::string &currentFile,
                            const tPasswordKeys &keys, std::string &out);

// The server's own logs that a monitor may read (request 129): the error log, the console log, the summary
// log, the session trace logs "DBTraceLog_*.log", msdiag.log, or the ".bak" generation of one. The name must
// be bare (no "/", "\" or ".."). True with the full path (the log's own directory for the error and console
// logs, else the program directory).
bool ResolveMonitorLogName(const char *name, const tString &errorLogPath, const tString &consoleLogPath,
                           const tString &programDir, std::string &path);

} // namespace vandrel
