#pragma once

namespace vandrel {

// Receives every finished lock-engine log line ("[tag][mode] text"); the default writes it to the console
// log.
using tLockLogSink = void (*)(const char *line);

// The logger of the lock engine and the lock service: formats into a 10240-byte buffer (longer output is cut)
// and writes one console-log line "[tag][mode] text". Tags are class names, with "][ERROR", "][WARN" or
// "][FATAL" appended for those levels; the format is translated under the class name. Thread-safe.
void LockLog(const char *tag, const char *modeName, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// Replaces the sink (null restores the console log); returns the previous one. For tests and tools.
tLockLogSink SetLockLogSink(tLockLogSink sink);

} // namespace vandrel
