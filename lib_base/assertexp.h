#pragma once

#include <cstddef>
#include <cstdint>

namespace vandrel {

// The exception that DoAssert throws, by pointer: `catch (tAssertException* e) { ...; delete e; }`.
// It owns copies of the source file and of the extra text, so it outlives the code that raised it. The object
// and its copies come from the tracked allocator; when that has run dry they come from a small reserve, so
// that an allocation failure can still be reported without allocating again.
class tAssertException {
public:
    tAssertException(const char *sourceFile, int32_t line, const char *extraText, int32_t logFlag);
    virtual ~tAssertException();
    tAssertException(const tAssertException &) = delete;
    tAssertException &operator=(const tAssertException &) = delete;

    const char *GetSourceFile() const { return sourceFile_; }
    // Null when the assertion gave no extra text.
    const char *GetExtraText() const { return extraText_; }
    int32_t GetLine() const { return line_; }
    int32_t GetLogFlag() const { return logFlag_; }

    static void *operator new(std::size_t size);
    static void operator delete(void *block) noexcept;

private:
    char *sourceFile_;
    char *extraText_;
    int32_t line_;
    int32_t logFlag_;
};

// Reports a programming error: writes "[FATAL] [THROW] DoAssert() Called from [file] line [n] extra [text]
// log [flag]" to the console log and throws a new tAssertException made of the same values. Never returns.
// sourceFile is the bare source name ("list", "stringz"), extraText the translated failure message or null,
// logFlag 1 only for the file manager's handle checks. Formats without the heap, so it works when memory is
// out.
[[noreturn]] void DoAssert(const char *sourceFile, int32_t line, const char *extraText = nullptr,
                           int32_t logFlag = 0);

// Where DoAssert and the lock checks write their finished lines (each already ends in a newline where the
// text has one). The console log installs its writer when it starts; until then, and with null, lines go to
// standard error. The writer must not assert.
using tAssertLoggerFn = void (*)(const char *line);
void SetAssertLogger(tAssertLoggerFn fn);
// Writes one finished line through the installed writer.
void AssertLog(const char *line);

} // namespace vandrel
