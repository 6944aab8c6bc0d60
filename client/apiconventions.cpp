/*
 * Holds the helpers that the exported functions share: blocks that outlive a call, text copied out
 * to callers, and lines for the console log. HandOut takes its block from ClientAlloc, so that
 * block goes back through ClientFree. Missing text leaves HandOut's target alone, while CopyOut
 * writes an empty string for it.
 */
#include "client/apiconventions.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "client/clientconfig.h"
#include "lib_base/consolelog.h"
#include "lib_base/memalloc.h"
#include "lib_base/translate.h"

namespace vandrel {

void *ClientAlloc(std::size_t size) {
    return MemAlloc(size, MC_ClientBuffer, "apiconventions", __LINE__);
}

void ClientFree(void *block) {
    MemFree(block, MC_ClientBuffer, "apiconventions", __LINE__);
}

void HandOut(const char *text, int length, char **out) {
    if (out == nullptr || text == nullptr || length <= 0)
        return;
    char *block = static_cast<char *>(ClientAlloc(static_cast<std::size_t>(length) + 1));
    std::memcpy(block, text, static_cast<std::size_t>(length));
    block[length] = '\0';
    *out = block;
}

int CopyOut(const char *text, int length, char *buffer, int size) {
    if (buffer == nullptr || size < 1)
        return 0;
    // With size 4, a length of 10 is cut to 3 and the NUL lands at index 3.
    int n = text == nullptr || length < 0 ? 0 : length;
    if (n > size - 1)
        n = size - 1;
    if (n > 0)
        std::memcpy(buffer, text, static_cast<std::size_t>(n));
    buffer[n] = '\0';
    return n;
}

bool ApiTraceOn() {
    return tClientConfig::ApiTrace();
}

void ApiTrace(const char *format, ...) {
    if (!tClientConfig::ApiTrace())
        return;
    char line[10240];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // Printed through "%s" so that a percent sign in a traced value is not read as a format.
    ConsoleLogPrintf("%s", line);
}

void ReportApiFailure(const char *function, const char *what) {
    ConsoleLogPrintf(Translate("tQORClient", "[QORAPI][ERROR] %s stopped on an internal failure: %s\n"),
                     function != nullptr ? function : "", what != nullptr ? what : "unexpected exception");
}

} // namespace vandrel
