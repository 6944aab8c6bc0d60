#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "lib_base/assertexp.h"
#include "lib_base/stringz.h"

namespace vandrel {

// What every exported ZQ_ function shares: the blocks handed to callers, the API trace, the copies into
// caller buffers and the guard that keeps exceptions and assertions from crossing the C boundary.

// A zero-filled block of the tracked allocator under the category "ClientBuffer"; freed with ClientFree
// (ZQ_FreeMem for the caller).
void *ClientAlloc(std::size_t size);
void ClientFree(void *block);
// Hands a text to the caller through a char** argument: a ClientAlloc copy with its NUL. An empty text (or a
// null target) allocates nothing and leaves the target unchanged.
void HandOut(const char *text, int length, char **out);
inline void HandOut(const tString &text, char **out) {
    HandOut(text.c_str(), text.Length(), out);
}

// Copies length bytes of text into a caller buffer of size bytes, cut to size - 1 bytes and always
// NUL-terminated; nothing when the buffer is null or the size below 1. Returns the bytes copied.
int CopyOut(const char *text, int length, char *buffer, int size);
inline int CopyOut(const tString &text, char *buffer, int size) {
    return CopyOut(text.c_str(), text.Length(), buffer, size);
}

// True when kvapi.ini switches the API trace on (ZQAPITrace).
bool ApiTraceOn();
// One trace line through the console log, only when the trace is on. Untranslated (the lines are fixed).
void ApiTrace(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The text or "NULL" for trace lines.
inline const char *TraceText(const char *text) {
    return text != nullptr ? text : "NULL";
}
// The text of a caller buffer of size bytes for trace lines, which may hold no NUL: the buffer's bytes up to
// the first NUL within size.
inline tString TraceText(const char *text, int size) {
    if (text == nullptr)
        return tString("NULL");
    int n = 0;
    while (n < size && text[n] != '\0')
        ++n;
    return tString(text, n);
}

// Logs that an export stopped on an internal failure.
void ReportApiFailure(const char *function, const char *what);

// Runs the body of an export and returns its result; an exception or assertion inside it is logged and
// answered with onFailure.
template <class R, class F> R ApiGuard(const char *function, R onFailure, F &&body) noexcept {
    try {
        return std::forward<F>(body)();
    } catch (tAssertException *e) {
        ReportApiFailure(function, e->GetExtraText());
        delete e;
    } catch (...) {
        ReportApiFailure(function, nullptr);
    }
    return onFailure;
}

// Runs an export on a handle that points to a T: nullResult for a null handle, onFailure as ApiGuard.
template <class T, class R, class F>
R OnHandle(const char *function, void *handle, R nullResult, R onFailure, F &&body) noexcept {
    return ApiGuard<R>(function, onFailure, [&]() -> R {
        if (handle == nullptr)
            return nullResult;
        return body(*static_cast<T *>(handle));
    });
}

// The same for exports without a result.
template <class F> void ApiGuardVoid(const char *function, F &&body) noexcept {
    try {
        std::forward<F>(body)();
    } catch (tAssertException *e) {
        ReportApiFailure(function, e->GetExtraText());
        delete e;
    } catch (...) {
        ReportApiFailure(function, nullptr);
    }
}

} // namespace vandrel
