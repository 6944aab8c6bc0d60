/*
 * Builds one log line from a tag, a mode name and a printf-style message and hands it to the
 * current sink, which may be swapped while other threads log.
 */
#include "lib_vandrel/lockserver/locklog.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "lib_base/consolelog.h"
#include "lib_base/translate.h"

namespace vandrel {

namespace {

constexpr int kLockLogBuffer = 10240;

void ConsoleSink(const char *line) {
    ConsoleLogPrintf("%s", line);
}

std::atomic<tLockLogSink> g_sink{&ConsoleSink};

} // namespace

void LockLog(const char *tag, const char *modeName, const char *format, ...) {
    // The message is translated under the class part of the tag.
    std::string context = tag ? tag : "";
    // Without a ']' find returns npos and min keeps the whole tag; "tLockServerNode][WARN" becomes
    // "tLockServerNode".
    context.resize(std::min(context.find(']'), context.size()));
    format = Translate(context.c_str(), format);
    char message[kLockLogBuffer] = {};
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    std::string line = "[";
    line += tag ? tag : "";
    line += "][";
    line += modeName ? modeName : "";
    line += "] ";
    line += message;
    g_sink.load()(line.c_str());
}

tLockLogSink SetLockLogSink(tLockLogSink sink) {
    // The pointer is kept non-null, so LockLog calls it without a check.
    return g_sink.exchange(sink ? sink : &ConsoleSink);
}

} // namespace vandrel
