#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vandrel {

// Upper bound, in bytes, on the capacity of any string buffer the calling thread creates or grows. Starts at
// 1049600 (1 MB + 1 KB) in every thread; session and job threads raise their own limit at start.
// Thread-local: it needs no lock and affects only the calling thread.
inline constexpr int32_t kDefaultStringSizeLimit = 1049600;
int32_t GetStringSizeLimit();
void SetStringSizeLimit(int32_t limit);

// The one text type of the system: a copy-on-write byte string with an explicit capacity and length.
// Copies share one buffer (reference count, atomic so that copies may cross threads); every change unshares
// the buffer first. Empty strings point to one static buffer and never allocate. Capacities are multiples
// of 16. A string object itself is not locked: one string object is used by one thread at a time, but strings
// that share a buffer may live in different threads. Programming errors (bad index or position, growing past
// the thread's size limit) go to DoAssert, which throws tAssertException; the string then keeps its old text.
// Nonsense arguments (null or empty texts, positions outside the text) are ignored where the operation says
// so. The text may hold NUL bytes inside its length when they are appended explicitly; operations that take C
// texts stop at their first NUL.
class tString {
public:
    tString() noexcept;
    tString(const char *text);
    tString(const char *text, int n); // n bytes of text (may hold NULs); n <= 0 or null text: empty
    tString(int size, char fill);     // capacity for size bytes; a non-NUL fill gives size-1 fill bytes
    explicit tString(int value);      // decimal text of value
    explicit tString(std::string_view text);
    tString(const tString &other) noexcept;
    tString(tString &&other) noexcept;
    virtual ~tString();

    tString &operator=(const tString &other) noexcept;
    tString &operator=(tString &&other) noexcept;
    tString &operator=(const char *text);

    // Heap-allocated strings (list tokens and the like) are counted under the category "tString".
    static void *operator new(std::size_t size);
    static void operator delete(void *block);

    // Access.
    const char *c_str() const noexcept { return m_buf->Text(); }
    int Length() const noexcept { return m_buf->length; }
    int Capacity() const noexcept { return m_buf->capacity; }
    bool IsEmpty() const noexcept { return m_buf->length == 0; }
    std::string_view View() const noexcept {
        return {m_buf->Text(), static_cast<std::size_t>(m_buf->length)};
    }
    char operator[](int index) const; // asserts "string index out of bounds"
    int Find(const char *text, int start = 0) const;
    int FindChar(char c, int start = 0) const;
    tString Copy(int pos) const;
    tString Copy(int pos, int count) const;
    tString &GetSubStr(const tString &source, int pos, int count);
    int Compare(const tString &other) const noexcept; // bytewise, like memcmp over the lengths
    int Compare(const char *text) const noexcept;
    int CompareNoCase(const char *text) const noexcept; // ASCII case-insensitive, stops at the first NUL

    // Makes the buffer unshared and able to hold n bytes with the closing NUL; returns the writable text.
    // Asserts "String size overflow!" when the capacity would pass the thread's limit.
    char *Reserve(int n);
    // Writable text of an unshared buffer (unshares it first; an empty string gets a buffer of its own).
    char *Data();
    int SetLength(int n);
    int UpdateLength();
    void Clear() noexcept;

    // Changing the text.
    tString &Append(const char *text, int n = 0);
    tString &Append(const tString &other);
    tString &operator+=(const tString &other) { return Append(other); }
    tString &operator+=(const char *text) { return Append(text, 0); }
    tString &operator+=(char c) {
        // Byte-by-byte building is common; the shared empty buffer's capacity of 1 keeps it off this path.
        tBuf *buf = m_buf;
        int len = buf->length;
        if (buf->capacity < len + 2 || buf->refs.load(std::memory_order_acquire) != 1)
            return AppendCharSlow(c);
        char *text = buf->Text();
        text[len] = c;
        text[len + 1] = '\0';
        buf->length = len + 1;
        return *this;
    }
    tString &Insert(int pos, const char *text, int n = 0);
    tString &Insert(int pos, const tString &other);
    tString &Delete(int pos, int count = 0);
    tString &ReplaceAll(const char *what, const char *with);
    tString &ReplaceChar(char from, char to);
    tString &Upper();
    tString &Lower();
    tString &Trim();
    tString &TrimRight();
    tString &TrimLeft();
    tString &sprintf(const char *format, ...) __attribute__((format(printf, 2, 3)));
    tString &vsprintf(const char *format, va_list args) __attribute__((format(printf, 2, 0)));
    tString &XmlEscape(const char *text);
    tString &XmlEscape(const tString &text);

    // Local time texts (defined with the dates): "%04d%02d%02d %02d:%02d:%02d.%03d" and
    // "%02d/%02d/%04d %02d:%02d:%02d".
    tString &FormatTimestampMs();
    tString &FormatDateTime();

private:
    // Header of a text buffer; the text follows it. `room` is the usable size of the block behind `capacity`
    // (a buffer that grows by appends keeps some room so that appending stays linear).
    struct tBuf {
        int32_t capacity;
        int32_t length;
        std::atomic<int32_t> refs;
        int32_t room;
        char *Text() noexcept { return reinterpret_cast<char *>(this + 1); }
        const char *Text() const noexcept { return reinterpret_cast<const char *>(this + 1); }
    };
    static_assert(sizeof(tBuf) == 16);

    struct tEmptyBuf {
        tBuf head;
        char text[16];
    };
    static tEmptyBuf s_empty;

    static tBuf *EmptyBuf() noexcept { return &s_empty.head; }
    static tBuf *NewBuf(int32_t capacity, int32_t room);
    static void Release(tBuf *buf) noexcept;
    static int32_t RoundCapacity(int64_t n, int line);
    static tBuf *CopyOf(const char *text, int n, int32_t capacity);

    struct tAdopt {};
    tString(tAdopt, tBuf *buf) noexcept : m_buf(buf) {}
    void PrepareOverwrite(int n);
    void Assign(const char *text, int n);
    void AppendBytes(const char *text, int n);
    tString &AppendCharSlow(char c);

    tBuf *m_buf;
};

bool operator==(const tString &a, const tString &b) noexcept;
bool operator==(const tString &a, const char *b) noexcept;
bool operator==(const char *a, const tString &b) noexcept;
inline bool operator!=(const tString &a, const tString &b) noexcept {
    return !(a == b);
}
inline bool operator!=(const tString &a, const char *b) noexcept {
    return !(a == b);
}
inline bool operator<(const tString &a, const tString &b) noexcept {
    return a.Compare(b) < 0;
}
tString operator+(const tString &a, const tString &b);
tString operator+(const tString &a, const char *b);
tString operator+(const char *a, const tString &b);

// A fixed-size heap character buffer for scratch texts (category "AutoCharBuffer"). It remembers the source
// file and line of its creator and names them, not the failing call, in its overrun assertions. Owned by its
// creator; not shared between threads.
class tAutoChar {
public:
    tAutoChar(int size, const char *file,
              int line); // size bytes, zero-filled; asserts "invalid AutoChar size" for 0
    ~tAutoChar();
    tAutoChar(const tAutoChar &) = delete;
    tAutoChar &operator=(const tAutoChar &) = delete;

    char *Get() noexcept { return m_data; }
    const char *Get() const noexcept { return m_data; }
    operator char *() noexcept { return m_data; }
    int Size() const noexcept { return m_size; }
    const char *File() const noexcept { return m_file; }
    int Line() const noexcept { return m_line; }

    void Resize(int n);
    tAutoChar &operator=(const char *text); // asserts "tAutoChar Overrun on assignment"
    char *strcat(const char *text);         // asserts "tAutoChar Overrun on strcat"
    tAutoChar &operator+=(const char *text) {
        strcat(text);
        return *this;
    }

private:
    char *m_data;
    const char *m_file;
    int m_line;
    int m_size;
};

} // namespace vandrel
