/*
 * Implements the copy-on-write string and the scratch character buffer. Changes that edit a text
 * in place first go through Reserve, which hands back an unshared, writable buffer, while whole
 * replacements build a new buffer and swap it in. The old buffer is released only once nothing
 * reads from it, which lets arguments point into the string's own text. Since Reserve may replace
 * the buffer, raw text pointers and the header must be fetched again after it, and positions are
 * carried over as offsets. Sizes are worked out in 64 bits and checked before they are narrowed to
 * the 32-bit header fields.
 */
#include "lib_base/stringz.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "lib_base/assertexp.h"
#include "lib_base/memalloc.h"
#include "lib_base/translate.h"

namespace vandrel {

namespace {

// Consulted when a capacity is rounded, when a scratch string is sized and when Reserve picks the
// spare room of a growing block. Lowering it leaves existing buffers as they are; the new value
// counts at the next allocation or growth.
thread_local int32_t tlsStringSizeLimit = kDefaultStringSizeLimit;

constexpr const char *kSource = "stringz";
// Formatted texts of up to 1023 bytes fit here with their NUL and need only one formatting pass.
constexpr std::size_t kFormatStackSize = 1024;

// Callers rely on this not returning: the code behind each check runs with the checked condition
// taken as met. The line passed in is the one reported, which is why RoundCapacity takes its
// caller's line as a parameter.
[[noreturn]] void Fail(int line, const char *message) {
    DoAssert(kSource, line, Translate("tString", message), 0);
}

// n rounded up to a multiple of 16 (at least 16), or false when that passes the thread's limit.
bool CapacityFor(int64_t n, int32_t &capacity) {
    // Rejected before the rounding, since a negative size would otherwise come out as the minimum
    // of 16.
    if (n < 0)
        return false;
    // Adding 15 and clearing the low four bits rounds up: 17 gives 32 & ~15 = 32, and 32 gives 47
    // & ~15 = 32. The sum is formed in 64 bits, so a size near the int32_t maximum cannot wrap.
    int64_t c = n <= 16 ? 16 : (n + 15) & ~int64_t{15};
    if (c > tlsStringSizeLimit)
        return false;
    // The limit is itself an int32_t, so a value that passed the comparison fits the narrower
    // type.
    capacity = static_cast<int32_t>(c);
    return true;
}

// The range is half open: begin + size is already outside. Callers choose the size according to
// whether only the text with its NUL counts or the whole capacity does.
bool InRange(const char *p, const char *begin, int64_t size) {
    return p >= begin && p < begin + size;
}

// The lengths must match the entities XmlWrite emits, because XmlEscape reserves exactly the sum
// of these values. A new entity has to be added in both places, or the write would run past the
// reserved space.
int XmlEntityLength(char c) {
    switch (c) {
    case '&':
        return 5;
    case '<':
    case '>':
        return 4;
    case '\'':
    case '"':
        return 6;
    default:
        return 1;
    }
}

// Returns the position behind the last byte written and adds no NUL; the caller does that. The
// output must not overlap the input, since one input byte can become six output bytes and would
// overwrite text not yet read.
char *XmlWrite(char *out, const char *text, int n) {
    for (int i = 0; i < n; ++i) {
        const char *entity = nullptr;
        switch (text[i]) {
        case '&':
            entity = "&amp;";
            break;
        case '<':
            entity = "&lt;";
            break;
        case '>':
            entity = "&gt;";
            break;
        case '\'':
            entity = "&apos;";
            break;
        case '"':
            entity = "&quot;";
            break;
        default:
            *out++ = text[i];
            continue;
        }
        std::size_t len = std::strlen(entity);
        std::memcpy(out, entity, len);
        out += len;
    }
    return out;
}

} // namespace

int32_t GetStringSizeLimit() {
    return tlsStringSizeLimit;
}
void SetStringSizeLimit(int32_t limit) {
    tlsStringSizeLimit = limit;
}

// Constant initialization makes this buffer usable by strings built during the static
// initialization of other files. Its count stays at 1 because copying and Release both skip it, so
// threads share it without writing to it. The capacity of 1 covers just the NUL, so that appending
// one character has to obtain a real buffer first.
constinit tString::tEmptyBuf tString::s_empty = {{1, 0, {1}, 1}, {}};

// ---- buffers ----

tString::tBuf *tString::NewBuf(int32_t capacity, int32_t room) {
    // Header and text lie in one block, with the text starting right behind the 16-byte header.
    // One allocation and one free therefore cover both, and growing the block moves them together.
    void *block = MemAlloc(sizeof(tBuf) + static_cast<uint64_t>(room), MC_StringBuffer, kSource, __LINE__);
    tBuf *buf = static_cast<tBuf *>(block);
    buf->capacity = capacity;
    buf->length = 0;
    // Relaxed order is enough because no other thread can know the new buffer yet.
    buf->refs.store(1, std::memory_order_relaxed);
    buf->room = room;
    return buf;
}

// The static empty buffer is left out, as it was never allocated. For the others, the acquire
// order lets the last owner see what former owners did with the buffer before the block is freed.
void tString::Release(tBuf *buf) noexcept {
    if (buf == EmptyBuf())
        return;
    // A sole owner needs no atomic decrement: nobody else can reach the buffer to copy it.
    if (buf->refs.load(std::memory_order_acquire) == 1 ||
        buf->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        MemFree(buf, MC_StringBuffer, kSource, __LINE__);
}

// n has to include the closing NUL. On overflow this throws before the string is touched, so
// callers must call it before they give up their old buffer.
int32_t tString::RoundCapacity(int64_t n, int line) {
    int32_t c = 0;
    if (!CapacityFor(n, c))
        Fail(line, "String size overflow!");
    return c;
}

// The capacity must be greater than n, because the NUL goes to index n. The source is only read,
// so it may belong to a buffer that the caller releases afterwards.
tString::tBuf *tString::CopyOf(const char *text, int n, int32_t capacity) {
    tBuf *buf = NewBuf(capacity, capacity);
    std::memcpy(buf->Text(), text, static_cast<std::size_t>(n));
    buf->Text()[n] = '\0';
    buf->length = n;
    return buf;
}

// ---- construction ----

tString::tString() noexcept : m_buf(EmptyBuf()) {}

tString::tString(const char *text) : m_buf(EmptyBuf()) {
    if (text == nullptr || *text == '\0')
        return;
    std::size_t len = std::strlen(text);
    // Stopping 16 short of the maximum keeps the rounding below from overflowing an int.
    if (len >= static_cast<std::size_t>(std::numeric_limits<int32_t>::max() - 16))
        Fail(__LINE__, "String size overflow!");
    int n = static_cast<int>(len);
    // Rounds to the next multiple of 16 strictly above n, so there is always a byte for the NUL:
    // 15 gives 16, while 16 gives 32.
    m_buf = CopyOf(text, n, (n / 16) * 16 + 16);
}

// Takes exactly n bytes without looking for a NUL, so the caller must guarantee that n bytes are
// readable.
tString::tString(const char *text, int n) : m_buf(EmptyBuf()) {
    if (text == nullptr || n <= 0)
        return;
    if (n >= std::numeric_limits<int32_t>::max() - 16)
        Fail(__LINE__, "String size overflow!");
    m_buf = CopyOf(text, n, (n / 16) * 16 + 16);
}

tString::tString(std::string_view text) : m_buf(EmptyBuf()) {
    if (text.empty())
        return;
    if (text.size() >= static_cast<std::size_t>(std::numeric_limits<int32_t>::max() - 16))
        Fail(__LINE__, "String size overflow!");
    int n = static_cast<int>(text.size());
    m_buf = CopyOf(text.data(), n, (n / 16) * 16 + 16);
}

tString::tString(int size, char fill) : m_buf(EmptyBuf()) {
    if (size <= 0)
        return;
    // Scratch strings are sized by callers from outside data; hold them to the thread's limit too.
    int64_t capacity = ((static_cast<int64_t>(size) + 1) / 16) * 16 + 16;
    // Checked in 64 bits before narrowing. A size of 100 gives (101 / 16) * 16 + 16 = 112.
    if (capacity > tlsStringSizeLimit)
        Fail(__LINE__, "String size overflow!");
    m_buf = NewBuf(static_cast<int32_t>(capacity), static_cast<int32_t>(capacity));
    if (fill != '\0') {
        // The last of the size bytes is kept for the NUL: a size of 10 gives nine fill bytes and a
        // length of 9, and a size of 1 gives an empty text in a buffer of its own.
        std::memset(m_buf->Text(), fill, static_cast<std::size_t>(size - 1));
        m_buf->length = size - 1;
        m_buf->Text()[size - 1] = '\0';
    }
}

tString::tString(int value) : m_buf(EmptyBuf()) {
    char text[16];
    // The longest result, "-2147483648", takes 11 characters and a NUL, so the 16 bytes suffice
    // and n is the full length.
    int n = std::snprintf(text, sizeof text, "%d", value);
    m_buf = CopyOf(text, n, (n / 16) * 16 + 16);
}

tString::tString(const tString &other) noexcept : m_buf(other.m_buf) {
    // A relaxed increment suffices: the source string holds a reference during the copy, so the
    // buffer cannot disappear meanwhile.
    if (m_buf != EmptyBuf())
        m_buf->refs.fetch_add(1, std::memory_order_relaxed);
}

tString::tString(tString &&other) noexcept : m_buf(other.m_buf) {
    // The moved-from string becomes a valid empty one. The reference changes hands without
    // touching the count.
    other.m_buf = EmptyBuf();
}

tString::~tString() {
    Release(m_buf);
}

tString &tString::operator=(const tString &other) noexcept {
    // Covers self-assignment as well as two strings that already share a buffer; in both cases the
    // count is already right.
    if (other.m_buf == m_buf)
        return *this;
    tBuf *old = m_buf;
    m_buf = other.m_buf;
    if (m_buf != EmptyBuf())
        m_buf->refs.fetch_add(1, std::memory_order_relaxed);
    Release(old);
    return *this;
}

tString &tString::operator=(tString &&other) noexcept {
    // Without this test a self-move would release the buffer and then go on using it.
    if (&other != this) {
        Release(m_buf);
        m_buf = other.m_buf;
        other.m_buf = EmptyBuf();
    }
    return *this;
}

tString &tString::operator=(const char *text) {
    if (text == nullptr || *text == '\0') {
        Clear();
        return *this;
    }
    std::size_t len = std::strlen(text);
    if (len >= static_cast<std::size_t>(std::numeric_limits<int32_t>::max() - 16))
        Fail(__LINE__, "String size overflow!");
    Assign(text, static_cast<int>(len));
    return *this;
}

// Counts only the string object itself under this category; its text buffer is booked separately
// by NewBuf. The delete below must name the same category.
void *tString::operator new(std::size_t size) {
    return MemAlloc(size, MC_tString, kSource, __LINE__);
}

void tString::operator delete(void *block) {
    MemFree(block, MC_tString, kSource, __LINE__);
}

void tString::Clear() noexcept {
    Release(m_buf);
    m_buf = EmptyBuf();
}

// Replaces the text by n (> 0) bytes that may lie inside this string's own buffer.
void tString::Assign(const char *text, int n) {
    tBuf *buf = m_buf;
    // Overwriting in place needs a sole owner, since other strings would see the change, and a
    // capacity above n for the NUL: 15 bytes fit a capacity of 16, 16 bytes do not. The move
    // tolerates a source inside this same buffer.
    if (buf != EmptyBuf() && buf->refs.load(std::memory_order_acquire) == 1 && buf->capacity > n) {
        std::memmove(buf->Text(), text, static_cast<std::size_t>(n));
        buf->Text()[n] = '\0';
        buf->length = n;
        return;
    }
    // The old buffer is released only after the copy, so the text may come from it.
    m_buf = CopyOf(text, n, RoundCapacity(static_cast<int64_t>(n) + 1, __LINE__));
    Release(buf);
}

// ---- access ----

char tString::operator[](int index) const {
    if (index < 0 || index >= m_buf->length)
        Fail(__LINE__, "string index out of bounds");
    return m_buf->Text()[index];
}

int tString::Find(const char *text, int start) const {
    if (text == nullptr)
        return -1;
    if (start < 0)
        start = 0;
    int len = m_buf->length;
    if (start >= len)
        return -1;
    const char *base = m_buf->Text();
    // Searches by length, not up to a NUL, so text behind an embedded NUL is found too. The result
    // counts from the beginning of the string, not from start.
    const void *hit = ::memmem(base + start, static_cast<std::size_t>(len - start), text, std::strlen(text));
    return hit == nullptr ? -1 : static_cast<int>(static_cast<const char *>(hit) - base);
}

int tString::FindChar(char c, int start) const {
    if (start < 0)
        start = 0;
    int len = m_buf->length;
    if (start >= len)
        return -1;
    const char *base = m_buf->Text();
    const void *hit = std::memchr(base + start, c, static_cast<std::size_t>(len - start));
    return hit == nullptr ? -1 : static_cast<int>(static_cast<const char *>(hit) - base);
}

tString tString::Copy(int pos) const {
    if (pos < 0)
        Fail(__LINE__, "invalid apos on tString::Copy()");
    int len = m_buf->length;
    if (pos > len)
        Fail(__LINE__, "invalid nb on tString::Copy()");
    int n = len - pos;
    if (n == 0)
        return tString();
    // The buffer is handed over with its count of 1, so no further copy or increment is made. The
    // + 2 leaves at least two spare bytes: n = 13 gives 16, and n = 14 already gives 32.
    return tString(tAdopt{}, CopyOf(m_buf->Text() + pos, n, ((n + 2) / 16) * 16 + 16));
}

tString tString::Copy(int pos, int count) const {
    if (pos < 0)
        Fail(__LINE__, "invalid apos on tString::Copy()");
    // A position past the end makes the rest negative, which then pulls count below zero and trips
    // the assertion. With length 5 and pos 8, a count of 4 becomes -3. A pos equal to the length
    // gives an empty string.
    int rest = m_buf->length - pos;
    if (count > rest)
        count = rest;
    if (count < 0)
        Fail(__LINE__, "invalid len on tString::Copy()");
    if (count == 0)
        return tString();
    return tString(tAdopt{}, CopyOf(m_buf->Text() + pos, count, (count / 16) * 16 + 16));
}

tString &tString::GetSubStr(const tString &source, int pos, int count) {
    if (pos < 0)
        Fail(__LINE__, "invalid pos on tString::GetSubStr()");
    // Clamps as Copy does, but stores the result here and reuses this string's buffer when it can.
    // The source may be this very string, because Assign copes with overlapping text.
    int rest = source.m_buf->length - pos;
    if (count > rest)
        count = rest;
    if (count < 0)
        Fail(__LINE__, "invalid len on tString::GetSubStr()");
    if (count == 0) {
        Clear();
        return *this;
    }
    Assign(source.m_buf->Text() + pos, count);
    return *this;
}

int tString::Compare(const tString &other) const noexcept {
    if (other.m_buf == m_buf)
        return 0;
    // Bytes are compared as unsigned values, and when one text is the beginning of the other the
    // shorter one sorts first.
    return View().compare(other.View());
}

int tString::Compare(const char *text) const noexcept {
    return View().compare(text == nullptr ? std::string_view() : std::string_view(text));
}

int tString::CompareNoCase(const char *text) const noexcept {
    const unsigned char *a = reinterpret_cast<const unsigned char *>(c_str());
    const unsigned char *b = reinterpret_cast<const unsigned char *>(text == nullptr ? "" : text);
    for (;; ++a, ++b) {
        // Only A to Z are folded, independent of the locale. Equal texts end at the shared NUL
        // with 0, and "abc" against "ABD" returns 99 - 100 = -1.
        int ca = (*a >= 'A' && *a <= 'Z') ? *a + 32 : *a;
        int cb = (*b >= 'A' && *b <= 'Z') ? *b + 32 : *b;
        if (ca != cb || ca == 0)
            return ca - cb;
    }
}

bool operator==(const tString &a, const tString &b) noexcept {
    return a.Compare(b) == 0;
}
bool operator==(const tString &a, const char *b) noexcept {
    return a.Compare(b) == 0;
}
bool operator==(const char *a, const tString &b) noexcept {
    return b.Compare(a) == 0;
}

tString operator+(const tString &a, const tString &b) {
    // The result starts by sharing a's buffer; the append then unshares it, so a keeps its text.
    // When b is empty, the two go on sharing.
    tString r(a);
    r.Append(b);
    return r;
}

tString operator+(const tString &a, const char *b) {
    tString r(a);
    r.Append(b);
    return r;
}

tString operator+(const char *a, const tString &b) {
    tString r(a);
    r.Append(b);
    return r;
}

// ---- capacity ----

char *tString::Reserve(int n) {
    if (n < 0)
        Fail(__LINE__, "String size overflow!");
    tBuf *buf = m_buf;
    if (buf == EmptyBuf()) {
        // n may be 0 here and still yields a buffer of 16 bytes, so the caller always gets memory
        // of its own and never the static buffer.
        int32_t c = RoundCapacity(n, __LINE__);
        m_buf = NewBuf(c, c);
        return m_buf->Text();
    }
    if (buf->refs.load(std::memory_order_acquire) > 1) {
        // Copy-on-write: a fresh buffer even when the shared one would have been large enough.
        int64_t want = n > buf->length + 1 ? n : buf->length + 1;
        // The whole old text with its NUL must fit even when less was asked for: length 20 and n =
        // 5 want 21 bytes and get 32.
        int32_t c = RoundCapacity(want, __LINE__);
        m_buf = CopyOf(buf->Text(), buf->length, c);
        Release(buf);
        return m_buf->Text();
    }
    // Shrinking never happens here. A sole owner with enough capacity keeps its block, so pointers
    // into it stay valid in this case.
    if (buf->capacity >= n)
        return buf->Text();
    int32_t c = RoundCapacity(n, __LINE__);
    if (c > buf->room) {
        // The block grows geometrically underneath, so that appending byte by byte stays linear; the capacity
        // itself follows the size asked for.
        int64_t room = static_cast<int64_t>(buf->room) + buf->room / 2;
        // For example, a block with room 64 asked for 65 bytes gets c = 80 and a room of 96. The
        // next request, for up to 96 bytes, then only raises the capacity and does not move the
        // block.
        room = (room + 15) & ~int64_t{15};
        // Spare room stops at the limit rounded down to a multiple of 16. c has already passed the
        // limit check, so raising the room to c afterwards stays within it.
        int64_t cap = tlsStringSizeLimit & ~int32_t{15};
        if (room > cap)
            room = cap;
        if (room < c)
            room = c;
        // Reallocation moves the header along with the text, which is allowed because this string
        // is the only owner. The room is recorded and m_buf redirected only after the call has
        // returned.
        buf = static_cast<tBuf *>(
            MemRealloc(buf, sizeof(tBuf) + static_cast<uint64_t>(room), MC_StringBuffer, kSource, __LINE__));
        buf->room = static_cast<int32_t>(room);
        m_buf = buf;
    }
    buf->capacity = c;
    return buf->Text();
}

// Asking for the current length plus the NUL changes no text and merely forces an unshared buffer.
// After writing a text of another length through the pointer, the caller has to call UpdateLength
// or SetLength.
char *tString::Data() {
    return Reserve(m_buf->length + 1);
}

int tString::SetLength(int n) {
    if (n < 0)
        Fail(__LINE__, "String size overflow!");
    // When the text grows, the bytes between the old and the new end are not filled here; the
    // caller has to write them. The header is reached through m_buf afterwards, as Reserve may
    // have replaced it.
    char *text = Reserve(n + 1);
    m_buf->length = n;
    text[n] = '\0';
    return n;
}

// Meant to follow writes through the pointer from Data or Reserve: the length becomes the distance
// to the first NUL, so embedded NULs cut the text short.
int tString::UpdateLength() {
    if (m_buf == EmptyBuf())
        return 0;
    char *text = Reserve(m_buf->length + 1);
    // Read after Reserve, since unsharing can produce a buffer with a smaller capacity than the
    // shared one had.
    int cap = m_buf->capacity;
    int n = static_cast<int>(::strnlen(text, static_cast<std::size_t>(cap)));
    // No NUL within the capacity: the last byte is sacrificed for one, so 16 filled bytes become a
    // text of 15.
    if (n == cap) {
        n = cap - 1;
        text[n] = '\0';
    }
    m_buf->length = n;
    return n;
}

// ---- changes ----

void tString::AppendBytes(const char *text, int n) {
    tBuf *buf = m_buf;
    int len = buf->length;
    int64_t need = static_cast<int64_t>(len) + n + 1;
    if (need > std::numeric_limits<int32_t>::max())
        Fail(__LINE__, "String size overflow!");
    if (buf == EmptyBuf() || buf->capacity < need || buf->refs.load(std::memory_order_acquire) > 1) {
        // The range covers the text and its NUL. The offset has to be taken before Reserve,
        // because the old block may be gone afterwards.
        if (buf != EmptyBuf() && InRange(text, buf->Text(), len + 1)) {
            // Appending a piece of ourselves: the buffer may move, the offset does not.
            std::ptrdiff_t offset = text - buf->Text();
            char *base = Reserve(static_cast<int>(need));
            text = base + offset;
        } else {
            Reserve(static_cast<int>(need));
        }
    }
    char *dst = m_buf->Text();
    // A move, not a plain copy, because the source may lie in this same buffer when no growth was
    // needed.
    std::memmove(dst + len, text, static_cast<std::size_t>(n));
    dst[len + n] = '\0';
    m_buf->length = len + n;
}

tString &tString::Append(const char *text, int n) {
    if (text == nullptr)
        return *this;
    // Zero stands for the whole C text up to its NUL, while a negative count appends nothing. To
    // append NUL bytes, the caller must pass a positive count.
    if (n == 0) {
        std::size_t len = std::strlen(text);
        if (len >= static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
            Fail(__LINE__, "String size overflow!");
        n = static_cast<int>(len);
    }
    if (n <= 0)
        return *this;
    AppendBytes(text, n);
    return *this;
}

tString &tString::Append(const tString &other) {
    int n = other.m_buf->length;
    if (n == 0)
        return *this;
    if (other.m_buf == m_buf) {
        // The extra reference makes the buffer count as shared, so AppendBytes builds a new one
        // while the old text stays alive as the source. Doubling "ab" thus reads "ab" from the old
        // buffer and writes "abab" into the new one.
        tString keep(other);
        AppendBytes(keep.m_buf->Text(), n);
        return *this;
    }
    AppendBytes(other.m_buf->Text(), n);
    return *this;
}

// Reached from operator+= when the buffer is shared, full or the static empty one. Two bytes
// beyond the length are requested, for the character and the NUL.
tString &tString::AppendCharSlow(char c) {
    int len = m_buf->length;
    char *text = Reserve(len + 2);
    text[len] = c;
    text[len + 1] = '\0';
    m_buf->length = len + 1;
    return *this;
}

tString &tString::Insert(int pos, const char *text, int n) {
    if (text == nullptr)
        return *this;
    if (n == 0) {
        std::size_t len = std::strlen(text);
        if (len >= static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
            Fail(__LINE__, "String size overflow!");
        n = static_cast<int>(len);
    }
    int len = m_buf->length;
    if (n <= 0 || pos < 0 || pos > len)
        return *this;
    // At the end nothing has to shift. This also takes care of an empty string, whose only valid
    // position is 0.
    if (pos == len) {
        AppendBytes(text, n);
        return *this;
    }
    // Opening the gap would shift or overwrite a source lying in this buffer, so it is copied out
    // first. The copy has its own buffer, so the second call does not come back here.
    if (m_buf != EmptyBuf() && InRange(text, m_buf->Text(), m_buf->capacity)) {
        tString piece(text, n);
        return Insert(pos, piece.c_str(), n);
    }
    int64_t need = static_cast<int64_t>(len) + 1 + n;
    if (need > std::numeric_limits<int32_t>::max())
        Fail(__LINE__, "String size overflow!");
    char *dst = Reserve(static_cast<int>(need));
    // The tail is moved together with its NUL. Inserting 2 bytes at position 1 of "abcd" moves 4
    // bytes from index 1 to index 3, then fills indexes 1 and 2, giving length 6.
    std::memmove(dst + pos + n, dst + pos, static_cast<std::size_t>(len - pos + 1));
    std::memcpy(dst + pos, text, static_cast<std::size_t>(n));
    m_buf->length = len + n;
    return *this;
}

tString &tString::Insert(int pos, const tString &other) {
    if (other.m_buf->length == 0)
        return *this;
    if (other.m_buf == m_buf) {
        // Inserting ourselves: the bytes move while they are copied, so take them apart first.
        tString piece(c_str(), Length());
        return Insert(pos, piece.c_str(), piece.Length());
    }
    return Insert(pos, other.c_str(), other.Length());
}

tString &tString::Delete(int pos, int count) {
    int len = m_buf->length;
    if (pos < 0 || pos >= len || count < 0)
        return *this;
    // A count of 0 removes everything from pos to the end, as does one reaching past it. The sum
    // is formed in 64 bits so that a huge count cannot wrap to a small one.
    if (count == 0 || static_cast<int64_t>(pos) + count >= len)
        count = len - pos;
    // The size asked for is what the text already occupies, so this serves only to unshare the
    // buffer.
    char *text = Reserve(len + 1);
    // Closes the gap including the NUL: deleting 3 bytes at position 2 of "abcdef" moves "f" and
    // the NUL, leaving "abf".
    std::memmove(text + pos, text + pos + count, static_cast<std::size_t>(len - pos - count + 1));
    m_buf->length = len - count;
    return *this;
}

tString &tString::ReplaceAll(const char *what, const char *with) {
    if (what == nullptr || *what == '\0')
        return *this;
    if (with == nullptr)
        with = "";
    const int64_t lw = static_cast<int64_t>(std::strlen(what));
    const int64_t lr = static_cast<int64_t>(std::strlen(with));
    const int len = m_buf->length;
    const char *src = m_buf->Text();
    const char *first = static_cast<const char *>(::memmem(src, static_cast<std::size_t>(len), what, lw));
    if (first == nullptr)
        return *this;
    // Each occurrence is replaced once and the search goes on behind it, so one pass over the old text gives
    // the same result as deleting and inserting occurrence by occurrence.
    int64_t hits = 0;
    // Counts occurrences that do not overlap, as the replacing loops below find them: "aa" occurs
    // once in "aaa". Both passes must agree, since the new length rests on this count.
    for (const char *p = first; p != nullptr;) {
        ++hits;
        p += lw;
        p = static_cast<const char *>(::memmem(p, static_cast<std::size_t>(src + len - p), what, lw));
    }
    // With length 10 and two hits of a 3-byte text replaced by 5 bytes, this gives 10 + 2 * 2 =
    // 14.
    int64_t newLen = len + hits * (lr - lw);
    // Arguments taken from our own text must survive its rewriting.
    tString keepWhat, keepWith;
    if (InRange(what, src, m_buf->capacity)) {
        keepWhat = tString(what, static_cast<int>(lw));
        what = keepWhat.c_str();
    }
    if (InRange(with, src, m_buf->capacity)) {
        keepWith = tString(with, static_cast<int>(lr));
        with = keepWith.c_str();
    }
    // When the replacement is not longer, the write position never passes the read position, so
    // the unread text stays intact for the next search. A shared buffer takes the other path, so
    // its other owners keep the old text.
    if (lr <= lw && m_buf->refs.load(std::memory_order_acquire) == 1) {
        char *out = m_buf->Text();
        const char *in = out;
        const char *end = out + len;
        const char *hit = first;
        char *w = out;
        while (hit != nullptr) {
            std::memmove(w, in, static_cast<std::size_t>(hit - in));
            w += hit - in;
            std::memcpy(w, with, static_cast<std::size_t>(lr));
            w += lr;
            in = hit + lw;
            hit = static_cast<const char *>(::memmem(in, static_cast<std::size_t>(end - in), what, lw));
        }
        std::memmove(w, in, static_cast<std::size_t>(end - in));
        w += end - in;
        *w = '\0';
        m_buf->length = static_cast<int32_t>(newLen);
        return *this;
    }
    // Rounded and allocated while m_buf still holds the old text, so an overflow leaves the string
    // unchanged. The loop below reads from that old buffer, which is why it is released last.
    int32_t c = RoundCapacity(newLen + 1, __LINE__);
    tBuf *nb = NewBuf(c, c);
    char *w = nb->Text();
    const char *in = src;
    const char *end = src + len;
    for (const char *hit = first; hit != nullptr;) {
        std::memcpy(w, in, static_cast<std::size_t>(hit - in));
        w += hit - in;
        std::memcpy(w, with, static_cast<std::size_t>(lr));
        w += lr;
        in = hit + lw;
        hit = static_cast<const char *>(::memmem(in, static_cast<std::size_t>(end - in), what, lw));
    }
    std::memcpy(w, in, static_cast<std::size_t>(end - in));
    w += end - in;
    *w = '\0';
    nb->length = static_cast<int32_t>(newLen);
    Release(m_buf);
    m_buf = nb;
    return *this;
}

tString &tString::ReplaceChar(char from, char to) {
    int len = m_buf->length;
    const char *hit =
        static_cast<const char *>(std::memchr(m_buf->Text(), from, static_cast<std::size_t>(len)));
    if (hit == nullptr || from == to)
        return *this;
    // Kept as an index, because Reserve may replace the buffer that hit points into. Searching
    // first also means a shared text without a match is not copied.
    int pos = static_cast<int>(hit - m_buf->Text());
    char *text = Reserve(len + 1);
    for (int i = pos; i < len; ++i)
        if (text[i] == from)
            text[i] = to;
    return *this;
}

namespace {

// Maps every byte through `convert`; a text that the mapping leaves unchanged keeps its (shared) buffer.
template <int (*Convert)(int)> void MapCase(tString &s) {
    int len = s.Length();
    const char *text = s.c_str();
    int i = 0;
    // The cast to unsigned char is required: toupper and tolower are undefined for negative values
    // other than EOF, which bytes above 127 would become where char is signed.
    while (i < len && Convert(static_cast<unsigned char>(text[i])) == static_cast<unsigned char>(text[i]))
        ++i;
    if (i == len)
        return;
    // The index i stays valid because unsharing copies the text unchanged; the loop goes on from
    // the first byte that needs mapping.
    char *out = s.Reserve(len + 1);
    for (; i < len; ++i)
        out[i] = static_cast<char>(Convert(static_cast<unsigned char>(out[i])));
}

// The mapping depends on the current C locale, unlike the ASCII folding in CompareNoCase.
int ToUpper(int c) {
    return std::toupper(c);
}
int ToLower(int c) {
    return std::tolower(c);
}

} // namespace

tString &tString::Upper() {
    MapCase<ToUpper>(*this);
    return *this;
}

tString &tString::Lower() {
    MapCase<ToLower>(*this);
    return *this;
}

tString &tString::Trim() {
    // Trimming the right side first leaves fewer bytes for TrimLeft to move.
    TrimRight();
    return TrimLeft();
}

tString &tString::TrimRight() {
    int len = m_buf->length;
    const char *text = m_buf->Text();
    int end = len;
    // Only the blank character counts; tabs and line ends stay.
    while (end > 0 && text[end - 1] == ' ')
        --end;
    if (end == len)
        return *this;
    // A text of blanks alone goes back to the static empty buffer and needs no unsharing.
    if (end == 0) {
        Clear();
        return *this;
    }
    char *out = Reserve(len + 1);
    out[end] = '\0';
    m_buf->length = end;
    return *this;
}

tString &tString::TrimLeft() {
    int len = m_buf->length;
    const char *text = m_buf->Text();
    int start = 0;
    while (start < len && text[start] == ' ')
        ++start;
    if (start == 0)
        return *this;
    if (start == len) {
        Clear();
        return *this;
    }
    char *out = Reserve(len + 1);
    // Moves the rest with its NUL to the front: for "  ab", start is 2 and 3 bytes are moved.
    std::memmove(out, out + start, static_cast<std::size_t>(len - start + 1));
    m_buf->length = len - start;
    return *this;
}

tString &tString::sprintf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    // The formatting can throw on overflow, and va_end has to run on that path too before the
    // exception goes on.
    try {
        vsprintf(format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    return *this;
}

tString &tString::vsprintf(const char *format, va_list args) {
    if (format == nullptr) {
        Clear();
        return *this;
    }
    // Formed outside the string first, so the string's own text may be among the arguments.
    char local[kFormatStackSize];
    va_list again;
    // The first pass uses up args, so a second pass needs its own copy. Each way out from here
    // must end that copy exactly once.
    va_copy(again, args);
    int n = std::vsnprintf(local, sizeof local, format, args);
    // A formatting error and an empty result are treated alike: the string ends up empty.
    if (n <= 0) {
        va_end(again);
        Clear();
        return *this;
    }
    if (static_cast<std::size_t>(n) < sizeof local) {
        va_end(again);
        Assign(local, n);
        return *this;
    }
    int32_t c = 0;
    // RoundCapacity is not used because it would throw before the argument copy is ended. A result
    // of 1024 bytes needs 1025 and gets a capacity of 1040.
    if (!CapacityFor(static_cast<int64_t>(n) + 1, c)) {
        va_end(again);
        Fail(__LINE__, "String size overflow!");
    }
    tBuf *nb = nullptr;
    try {
        nb = NewBuf(c, c);
    } catch (...) {
        va_end(again);
        throw;
    }
    // Writes straight into the new buffer while m_buf still holds the old text, which may be among
    // the arguments; only then are the two exchanged.
    std::vsnprintf(nb->Text(), static_cast<std::size_t>(n) + 1, format, again);
    va_end(again);
    nb->length = n;
    Release(m_buf);
    m_buf = nb;
    return *this;
}

tString &tString::XmlEscape(const char *text) {
    if (text == nullptr || *text == '\0')
        return *this;
    // The source may be overwritten or moved as this string grows, so it is copied and passed to
    // the other overload.
    if (m_buf != EmptyBuf() && InRange(text, m_buf->Text(), m_buf->capacity)) {
        tString copy(text);
        return XmlEscape(copy);
    }
    std::size_t n = std::strlen(text);
    if (n >= static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
        Fail(__LINE__, "String size overflow!");
    int64_t extra = 0;
    // Adds up the full escaped size, not just the growth: "a<b" gives 1 + 4 + 1 = 6. Together with
    // the old length and the NUL this is the exact space needed.
    for (std::size_t i = 0; i < n; ++i)
        extra += XmlEntityLength(text[i]);
    int len = m_buf->length;
    int64_t need = len + extra + 1;
    if (need > std::numeric_limits<int32_t>::max())
        Fail(__LINE__, "String size overflow!");
    char *out = Reserve(static_cast<int>(need));
    char *end = XmlWrite(out + len, text, static_cast<int>(n));
    *end = '\0';
    m_buf->length = static_cast<int32_t>(end - out);
    return *this;
}

tString &tString::XmlEscape(const tString &text) {
    int n = text.m_buf->length;
    if (n == 0)
        return *this;
    // Holds the source buffer for the whole call. If text is this string or shares its buffer, the
    // raised count makes Reserve copy instead of writing in place, so src stays valid and
    // unchanged.
    tString keep(text);
    const char *src = keep.m_buf->Text();
    int64_t extra = 0;
    for (int i = 0; i < n; ++i)
        extra += XmlEntityLength(src[i]);
    int len = m_buf->length;
    int64_t need = len + extra + 1;
    if (need > std::numeric_limits<int32_t>::max())
        Fail(__LINE__, "String size overflow!");
    char *out = Reserve(static_cast<int>(need));
    char *end = XmlWrite(out + len, src, n);
    *end = '\0';
    m_buf->length = static_cast<int32_t>(end - out);
    return *this;
}

// ---- tAutoChar ----

tAutoChar::tAutoChar(int size, const char *file, int line)
    : m_data(nullptr), m_file(file), m_line(line), m_size(0) {
    if (size <= 0)
        DoAssert("assertexp", __LINE__, Translate("tAutoChar", "invalid AutoChar size"), 0);
    m_data = static_cast<char *>(MemAlloc(static_cast<uint64_t>(size), MC_AutoCharBuffer, file, line));
    m_size = size;
}

tAutoChar::~tAutoChar() {
    // Reports the creator's file and line again, as for the allocation.
    MemFree(m_data, MC_AutoCharBuffer, m_file, m_line);
}

void tAutoChar::Resize(int n) {
    if (n <= 0)
        DoAssert("assertexp", __LINE__, Translate("tAutoChar", "invalid AutoChar size"), 0);
    if (n == m_size)
        return;
    // The new block is obtained before the old one is freed, so a throwing allocation leaves the
    // buffer as it was. Pointers taken from Get before a change of size are invalid afterwards.
    char *block = static_cast<char *>(MemAlloc(static_cast<uint64_t>(n), MC_AutoCharBuffer, m_file, m_line));
    // Copies raw bytes up to the smaller size. Shrinking can cut off the NUL, and none is added
    // here.
    std::memcpy(block, m_data, static_cast<std::size_t>(n < m_size ? n : m_size));
    MemFree(m_data, MC_AutoCharBuffer, m_file, m_line);
    m_data = block;
    m_size = n;
}

tAutoChar &tAutoChar::operator=(const char *text) {
    if (text == nullptr)
        text = "";
    std::size_t n = std::strlen(text);
    // The NUL counts too: a buffer of 8 takes 7 characters, and 8 characters assert before
    // anything is written.
    if (n + 1 > static_cast<std::size_t>(m_size))
        DoAssert(m_file, m_line, Translate("tAutoChar", "tAutoChar Overrun on assignment"), 0);
    std::memmove(m_data, text, n + 1);
    return *this;
}

char *tAutoChar::strcat(const char *text) {
    if (text == nullptr)
        return m_data;
    // The scan is bounded by the size, so a buffer without a NUL counts as full and even an empty
    // text then asserts.
    std::size_t have = ::strnlen(m_data, static_cast<std::size_t>(m_size));
    std::size_t n = std::strlen(text);
    if (have + n + 1 > static_cast<std::size_t>(m_size))
        DoAssert(m_file, m_line, Translate("tAutoChar", "tAutoChar Overrun on strcat"), 0);
    std::memmove(m_data + have, text, n + 1);
    return m_data;
}

} // namespace vandrel
