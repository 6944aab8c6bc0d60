#pragma once

#include <cstdint>

#include "lib_base/stringz.h"

namespace vandrel {

// The console log: the one logger every part of the program writes its diagnostic lines through.
// A line goes to the file as "[<time stamp>][Thread %05ld]<text>" and to standard output as
// "[Thread %05ld]<text>", each line in one write; the logger adds no line end. Service mode writes to the
// file only; with no file open lines go to standard output only (a library's logger: see
// SetConsoleLogLibraryMode). When a write leaves the file larger than the size limit the file is moved to the
// same name with the extension ".bak" (one generation) and a new file is opened. Any thread may log at any
// time; whole lines never interleave. It works before any configuration exists.

// The logger's settings. The file name empty means the program directory followed by "dbconsole.log".
struct tConsoleLogSettings {
    bool enabled = true;        // GENERAL/ConsoleLog
    int32_t maxSize = 10485760; // GENERAL/ConsoleMaxSize
    tString file;               // GENERAL/ConsoleFile
    bool standardError = false; // library mode: the lines go to standard error as well
};

// Supplies the settings (the server reads them from its configuration). It is called when the file is opened
// and before each move, never while the logger holds its lock, so it may take other locks and may itself log.
using tConsoleLogSettingsFn = tConsoleLogSettings (*)();
void SetConsoleLogSettingsProvider(tConsoleLogSettingsFn fn);

// Set on the service path before OpenConsoleLog: lines then go to the file only.
void SetConsoleLogServiceMode(bool serviceMode);

// The logger of a library inside another program: it never writes the host's standard output. The first line
// opens the log through the settings provider: the file when the settings name one (no default name), and
// standard error when they ask for it; with neither, lines go nowhere.
void SetConsoleLogLibraryMode();

// Reads the settings and, when the log is enabled, opens the file for appending. A file that cannot be opened
// leaves the logger without a file, silently. Returns true when a file is open.
bool OpenConsoleLog();

// The configured file name (with the default applied, "\" turned into "/").
void GetConsoleLogName(tString &out);

// Closes the file if one is open.
void CloseConsoleLog();

// Flushes standard output and the file (also used before ending the process in a hurry).
void FlushConsoleLog();

// Writes one prefixed message; never fails towards the caller.
void ConsoleLogPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// One line "[tag] text".
void ConsoleLogTagged(const char *tag, const char *text);

// The logs' own failures, which have nowhere else to go: a log file's writes have begun to fail (error: the
// system's text, say for a full disk) or work again (error null). One line on standard error, written
// directly, never through a log; a logger calls it when the state of its file changes, not for every lost
// line. A library's logger stays silent: standard error is its host program's.
void ReportLogFileWrites(const char *file, const char *error);

} // namespace vandrel
