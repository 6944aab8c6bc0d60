/*
 * Keeps a growable byte buffer that typed values, texts, counted blocks and lists are written to
 * and read back from in the same order. The buffer opens with a header of fixed length, and
 * m_position counts from the end of that header. A value is read or written either at kMSCurrent,
 * which works at m_position and advances it, or at an explicit offset, which counts from the first
 * byte of the buffer, header included, and leaves m_position alone. Typed methods go through
 * ReadValue and WriteValue, which reverse the bytes when m_swap is set, to Read and Write, and
 * Write grows the buffer through Reserve. Between calls m_position stays within the data and a NUL
 * follows the bytes in use.
 */
#include "lib_base/memstream.h"

#include <cstring>
#include <limits>
#include <memory>

#include "lib_base/assertexp.h"
#include "lib_base/dates.h"
#include "lib_base/memalloc.h"
#include "lib_base/translate.h"

namespace vandrel {

namespace {

constexpr const char *kSource = "memstream";
// The largest buffer length a stream may reach: lengths and counts are signed 32-bit.
constexpr int64_t kMaxLength = std::numeric_limits<int32_t>::max() - 1;

// Callers rely on this not returning: the code after a failed check assumes the check held. A null
// text is handed on untranslated.
[[noreturn]] void Fail(int line, const char *text) {
    DoAssert(kSource, line, text != nullptr ? Translate("TMemoryStream", text) : nullptr, 0);
}

// Gives -1 for a character that is no hex digit, which SetHexString uses to check its text before
// converting it.
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// Swaps from both ends towards the middle, so 01 02 03 04 becomes 04 03 02 01; with an odd n the
// middle byte stays. One-byte values pass through unchanged, so callers need not treat them apart.
void ReverseBytes(void *block, int n) {
    if (block == nullptr || n < 2)
        return;
    uint8_t *bytes = static_cast<uint8_t *>(block);
    for (int i = 0; i < n / 2; ++i) {
        uint8_t b = bytes[i];
        bytes[i] = bytes[n - 1 - i];
        bytes[n - 1 - i] = b;
    }
}

TMemoryStream::TMemoryStream() : TMemoryStream(0) {}

TMemoryStream::TMemoryStream(uint32_t headerSize) : m_headerSize(headerSize) {
    // Checked while still unsigned: a larger value would turn negative in the int32_t cast given
    // to SetSize below.
    if (headerSize > uint32_t(kMaxLength))
        Fail(__LINE__, "*** Memory Allocation Failure on tBuffer ****");
    // MemTryAlloc returns null where MemAlloc would assert, which leaves room to release what is
    // already held before reporting.
    m_buffer = static_cast<tBuffer *>(MemTryAlloc(sizeof(tBuffer), MC_tBuffer, kSource, __LINE__));
    if (m_buffer == nullptr)
        Fail(__LINE__, "*** Memory Allocation Failure on tBuffer ****");
    // One byte more than the capacity, so that a NUL always follows the bytes in use.
    m_buffer->Bytes = static_cast<uint8_t *>(MemTryAlloc(2, MC_tBuffer, kSource, __LINE__));
    if (m_buffer->Bytes == nullptr) {
        // The destructor does not run for an object whose constructor throws, so the holder has to
        // be released here.
        MemFree(m_buffer, MC_tBuffer, kSource, __LINE__);
        m_buffer = nullptr;
        Fail(__LINE__, "*** Memory Allocation Failure on tBuffer ****");
    }
    m_buffer->Capacity = 1;
    m_buffer->Length = 0;
    // Brings the header into use, zero-filled. From here on Length is at least m_headerSize, which
    // GetDataLength depends on.
    SetSize(int32_t(headerSize));
}

TMemoryStream::~TMemoryStream() {
    if (m_buffer != nullptr) {
        // The bytes go first, since their pointer is stored in the holder freed next.
        MemFree(m_buffer->Bytes, MC_tBuffer, kSource, __LINE__);
        MemFree(m_buffer, MC_tBuffer, kSource, __LINE__);
    }
}

// Makes room for n bytes in total, header included, without changing Length. Growth moves the
// bytes to a new block, so a pointer taken from GetBuffer earlier is no longer valid afterwards.
void TMemoryStream::Reserve(int32_t n) {
    if (m_buffer == nullptr)
        Fail(__LINE__, nullptr);
    if (m_buffer->Capacity >= n)
        return;
    // Rounds up to a multiple of 512 and adds half, so that a run of small writes seldom
    // reallocates. For n = 1000 this gives m = 1024 and a capacity of 1536; an exact multiple also
    // moves up, 512 giving 1024 and then 1536. The 64-bit type keeps the sum from overflowing near
    // the limit.
    int64_t m = (int64_t(n) / 512 + 1) * 512;
    int64_t capacity = m + m / 2;
    if (capacity > kMaxLength)
        capacity = kMaxLength;
    if (capacity < n)
        Fail(__LINE__, "*** Memory Allocation Failure on tBuffer ****");
    // The old block is released only after the new one is filled, so a failed request leaves the
    // stream as it was.
    uint8_t *bytes =
        static_cast<uint8_t *>(MemTryAlloc(uint64_t(capacity) + 1, MC_tBuffer, kSource, __LINE__));
    if (bytes == nullptr)
        Fail(__LINE__, "*** Memory Allocation Failure on tBuffer ****");
    std::memcpy(bytes, m_buffer->Bytes, size_t(m_buffer->Length));
    std::memset(bytes + m_buffer->Length, 0, size_t(capacity + 1 - m_buffer->Length));
    MemFree(m_buffer->Bytes, MC_tBuffer, kSource, __LINE__);
    m_buffer->Bytes = bytes;
    m_buffer->Capacity = int32_t(capacity);
}

// Length without the header. The unsigned subtraction cannot wrap, because SetSize never goes
// below the header and Write only lengthens.
uint32_t TMemoryStream::GetDataLength() const {
    return uint32_t(m_buffer->Length) - m_headerSize;
}

// Relies on m_position not exceeding the data length; otherwise the result would wrap to a huge
// count and the truncation checks would pass.
uint32_t TMemoryStream::Remaining() const {
    return GetDataLength() - m_position;
}

int32_t TMemoryStream::GetCapacity() const {
    return m_buffer->Capacity;
}

// Points at the header, not at the first data byte, and holds only until the buffer grows.
const uint8_t *TMemoryStream::GetBuffer() const {
    return m_buffer->Bytes;
}

uint8_t *TMemoryStream::GetBuffer() {
    return m_buffer->Bytes;
}

// Copies what is there, up to count, and returns the number copied; a short read is not a failure
// here. With an 8-byte header and m_position 4, kMSCurrent starts at byte 12, while an explicit 4
// starts inside the header.
int32_t TMemoryStream::Read(void *buffer, int32_t count, uint32_t pos) {
    if (buffer == nullptr || count <= 0)
        return 0;
    int64_t start;
    int64_t available;
    if (pos == kMSCurrent) {
        start = int64_t(m_headerSize) + m_position;
        available = Remaining();
    } else {
        start = pos;
        available = int64_t(m_buffer->Length) - start;
    }
    if (available <= 0)
        return 0;
    int32_t n = count < available ? count : int32_t(available);
    std::memcpy(buffer, m_buffer->Bytes + start, size_t(n));
    if (pos == kMSCurrent)
        m_position += uint32_t(n);
    return n;
}

// Overwrites in place and lengthens the stream only when the write ends beyond Length, so
// rewriting an earlier value does not cut off what follows it.
int32_t TMemoryStream::Write(const void *buffer, int32_t count, uint32_t pos) {
    if (buffer == nullptr || count <= 0)
        return 0;
    int64_t start = pos == kMSCurrent ? int64_t(m_headerSize) + m_position : int64_t(pos);
    // Summed in 64 bits, so an end beyond the limit is seen here instead of wrapping to a small or
    // negative number.
    int64_t end = start + count;
    if (end > kMaxLength)
        Fail(__LINE__, "*** Memory Allocation Failure on tBuffer ****");
    if (end > m_buffer->Length) {
        Reserve(int32_t(end));
        // A write past the end leaves no stale bytes in the gap.
        if (start > m_buffer->Length)
            std::memset(m_buffer->Bytes + m_buffer->Length, 0, size_t(start - m_buffer->Length));
        // Reserve has made Capacity at least end, and the block is one byte longer than Capacity,
        // so the NUL at index end fits.
        m_buffer->Length = int32_t(end);
        m_buffer->Bytes[end] = 0;
    }
    std::memmove(m_buffer->Bytes + start, buffer, size_t(count));
    if (pos == kMSCurrent)
        m_position += uint32_t(count);
    return count;
}

// Takes an offset into the data, not counting the header, unlike the explicit offsets of Read and
// Write. An offset past the end stops at the end.
int32_t TMemoryStream::Seek(uint32_t pos) {
    m_position = pos > GetDataLength() ? GetDataLength() : pos;
    return 0;
}

uint32_t TMemoryStream::GetPosition() const {
    return m_position;
}

// At the current position a value must be whole, or the read asserts with the text in what. At an
// explicit offset a short read does not assert: the missing bytes stay zero, so with 01 02 left a
// 4-byte value is built from 01 02 00 00.
template <typename T> T TMemoryStream::ReadValue(uint32_t pos, const char *what) {
    if (pos == kMSCurrent && Remaining() < sizeof(T))
        Fail(__LINE__, what);
    uint8_t bytes[sizeof(T)] = {};
    Read(bytes, int32_t(sizeof(T)), pos);
    if (m_swap)
        ReverseBytes(bytes, int(sizeof(T)));
    // Copied bytewise because a value may lie at any offset, aligned or not.
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

template <typename T> void TMemoryStream::WriteValue(T value, uint32_t pos) {
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    if (m_swap)
        ReverseBytes(bytes, int(sizeof(T)));
    Write(bytes, int32_t(sizeof(T)), pos);
}

// clang-format off
uint16_t TMemoryStream::ReadMSHandleC(uint32_t pos) { return ReadValue<uint16_t>(pos, "Invalid ReadMSHandleC"); }
// The typed pairs below differ only in the width they store and in the text reported for a
// truncated read. Changing a type here changes the stored layout, so both sides of a pair must
// keep the same width.
void TMemoryStream::WriteMSHandleC(uint16_t value, uint32_t pos) { WriteValue(value, pos); }
uint32_t TMemoryStream::ReadMSHandleF(uint32_t pos) { return ReadValue<uint32_t>(pos, "Invalid ReadMSHandleF"); }
void TMemoryStream::WriteMSHandleF(uint32_t value, uint32_t pos) { WriteValue(value, pos); }
uint32_t TMemoryStream::ReadMSHandleT(uint32_t pos) { return ReadValue<uint32_t>(pos, "Invalid ReadMSHandleT"); }
void TMemoryStream::WriteMSHandleT(uint32_t value, uint32_t pos) { WriteValue(value, pos); }
uint32_t TMemoryStream::ReadMSHandleW(uint32_t pos) { return ReadValue<uint32_t>(pos, "Invalid ReadMSHandleW"); }
void TMemoryStream::WriteMSHandleW(uint32_t value, uint32_t pos) { WriteValue(value, pos); }
uint16_t TMemoryStream::ReadMSMsg(uint32_t pos) { return ReadValue<uint16_t>(pos, "Invalid ReadMSMsg"); }
void TMemoryStream::WriteMSMsg(uint16_t value, uint32_t pos) { WriteValue(value, pos); }
int32_t TMemoryStream::ReadMSInt(uint32_t pos) { return ReadValue<int32_t>(pos, "Invalid ReadMSInt"); }
int64_t TMemoryStream::ReadMSInt64(uint32_t pos) { return ReadValue<int64_t>(pos, "Invalid ReadMSInt64"); }
void TMemoryStream::WriteMSInt(int32_t value, uint32_t pos) { WriteValue(value, pos); }
void TMemoryStream::WriteMSInt64(int64_t value, uint32_t pos) { WriteValue(value, pos); }
uint32_t TMemoryStream::ReadMSUint(uint32_t pos) { return ReadValue<uint32_t>(pos, "Invalid ReadMSUint"); }
void TMemoryStream::WriteMSUint(uint32_t value, uint32_t pos) { WriteValue(value, pos); }
uint16_t TMemoryStream::ReadMSUint16(uint32_t pos) { return ReadValue<uint16_t>(pos, "Invalid ReadMSUint16"); }
void TMemoryStream::WriteMSUint16(uint16_t value, uint32_t pos) { WriteValue(value, pos); }
uint32_t TMemoryStream::ReadMSColor(uint32_t pos) { return ReadValue<uint32_t>(pos, "Invalid ReadMSColor"); }
void TMemoryStream::WriteMSColor(uint32_t value, uint32_t pos) { WriteValue(value, pos); }
char TMemoryStream::ReadMSChar(uint32_t pos) { return ReadValue<char>(pos, "Invalid ReadMSChar"); }
void TMemoryStream::WriteMSChar(char value, uint32_t pos) { WriteValue(value, pos); }
// Any non-zero byte reads as true, while writing stores exactly 1 or 0. Going through uint8_t
// avoids copying an arbitrary byte into a bool, whose value would then be undefined.
bool TMemoryStream::ReadMSBoolean(uint32_t pos) { return ReadValue<uint8_t>(pos, "Invalid ReadMSBoolean") != 0; }
void TMemoryStream::WriteMSBoolean(bool value, uint32_t pos) { WriteValue(uint8_t(value ? 1 : 0), pos); }
double TMemoryStream::ReadMSDatetime(uint32_t pos) { return ReadValue<double>(pos, "Invalid ReadMSDatetime"); }
void TMemoryStream::WriteMSDatetime(double value, uint32_t pos) { WriteValue(value, pos); }
double TMemoryStream::ReadMSDouble(uint32_t pos) { return ReadValue<double>(pos, "Invalid ReadMSDouble"); }
void TMemoryStream::WriteMSDouble(double value, uint32_t pos) { WriteValue(value, pos); }
uint8_t TMemoryStream::ReadMSDbgact(uint32_t pos) { return ReadValue<uint8_t>(pos, "Invalid ReadMSDbgact"); }
void TMemoryStream::WriteMSDbgact(uint8_t value, uint32_t pos) { WriteValue(value, pos); }
uint8_t TMemoryStream::ReadMSDbgenv(uint32_t pos) { return ReadValue<uint8_t>(pos, "Invalid ReadMSDbgenv"); }
void TMemoryStream::WriteMSDbgenv(uint8_t value, uint32_t pos) { WriteValue(value, pos); }
uint16_t TMemoryStream::ReadMSCoords(uint32_t pos) { return ReadValue<uint16_t>(pos, "Invalid ReadMSCoords"); }
void TMemoryStream::WriteMSCoords(uint16_t value, uint32_t pos) { WriteValue(value, pos); }
uint8_t TMemoryStream::ReadMSByte(uint32_t pos) { return ReadValue<uint8_t>(pos, "Invalid ReadMSByte"); }
void TMemoryStream::WriteMSByte(uint8_t value, uint32_t pos) { WriteValue(value, pos); }
uint16_t TMemoryStream::ReadMSkeyCode(uint32_t pos) { return ReadValue<uint16_t>(pos, "Invalid ReadMSkeyCode"); }
void TMemoryStream::WriteMSkeyCode(uint16_t value, uint32_t pos) { WriteValue(value, pos); }
uint16_t TMemoryStream::ReadMsWord(uint32_t pos) { return ReadValue<uint16_t>(pos, "Invalid ReadMsWord"); }
void TMemoryStream::WriteMsWord(uint16_t value, uint32_t pos) { WriteValue(value, pos); }
int64_t TMemoryStream::ReadMsFileTime(uint32_t pos) { return ReadValue<int64_t>(pos, "Invalid ReadMsFileTime"); }
void TMemoryStream::WriteMsFileTime(int64_t value, uint32_t pos) { WriteValue(value, pos); }
// clang-format on

void TMemoryStream::ReadStringList(tStringList &list, uint32_t pos) {
    // Tested ahead of ReadMSInt so that the failure carries this method's own text.
    if (pos == kMSCurrent && Remaining() < 4)
        Fail(__LINE__, "Invalid ReadStringList");
    int32_t count = ReadMSInt(pos);
    // A count of zero or less adds nothing. The list is not emptied first, so the texts are added
    // to what it holds.
    for (int32_t i = 0; i < count; ++i) {
        uint32_t before = m_position;
        const tString &text = ReadMSString();
        // A text without its NUL does not move the position: the rest cannot be read either.
        if (m_position == before)
            break;
        list.Add(text.c_str());
    }
}

void TMemoryStream::WriteStringList(tStringList &list, uint32_t pos) {
    // The count goes first, since ReadStringList has no end mark to stop at. A null entry is
    // stored as an empty text, which keeps the count right.
    int32_t count = list.Count();
    WriteMSInt(count, pos);
    for (int32_t i = 0; i < count; ++i)
        WriteMSPChar(list.Get(i));
}

void TMemoryStream::WriteMSInfoList(tMSInfoList &list) {
    tString time;
    for (int32_t i = 0; i < list.Count(); ++i) {
        tMSInfoRecord *record = list.Get(i);
        // An empty text ends the list on reading, so such a record cannot be carried.
        if (record == nullptr || record->Text.IsEmpty())
            continue;
        // The order Text, First, time as text, Second must match ReadMSInfoList, as no field
        // carries a tag.
        WriteMSString(record->Text);
        WriteMSInt(record->First);
        FormatTimeValue(record->Time, time);
        WriteMSString(time);
        WriteMSInt(record->Second);
    }
    // The empty text that ReadMSInfoList stops at; an empty list consists of this single NUL.
    WriteMSPChar("");
}

void TMemoryStream::ReadMSInfoList(tMSInfoList &list) {
    list.Clear();
    for (;;) {
        // A copy, not a reference: ReadMSString returns the shared m_work, which the read of the
        // time below overwrites.
        tString text = ReadMSString();
        if (text.IsEmpty())
            break;
        // The reads below assert on a truncated stream; the record is the list's only once it is whole.
        auto record = std::make_unique<tMSInfoRecord>();
        record->Text = text;
        record->First = ReadMSInt();
        ParseTimeValue(ReadMSString().c_str(), record->Time);
        record->Second = ReadMSInt();
        list.Add(record.release());
    }
}

// The step back by 4 cannot go below the start: ReadMSInt has either consumed four bytes or
// asserted.
int32_t TMemoryStream::PeekMSInt(uint32_t pos) {
    int32_t value = ReadMSInt(pos);
    if (pos == kMSCurrent)
        m_position -= 4;
    return value;
}

// Reads a 4-byte count and then the block, returning the bytes copied, which may be fewer than the
// block holds. A count larger than what remains is cut to it without asserting.
int32_t TMemoryStream::ReadMSBuffer(void *buffer, int32_t capacity, uint32_t pos) {
    int32_t count = ReadMSInt(pos);
    if (count <= 0)
        return 0;
    // The block begins after its 4-byte count.
    uint32_t at = pos == kMSCurrent ? kMSCurrent : uint32_t(pos + 4);
    int64_t available =
        pos == kMSCurrent ? int64_t(Remaining()) : int64_t(m_buffer->Length) - (int64_t(pos) + 4);
    if (available <= 0)
        return 0;
    int32_t block = count < available ? count : int32_t(available);
    int32_t take = block;
    if (buffer == nullptr || capacity < 0)
        take = 0;
    else if (take > capacity)
        take = capacity;
    int32_t copied = take > 0 ? Read(buffer, take, at) : 0;
    // Skips what the caller had no room for, so the next read starts after the block. With a count
    // of 10 and a capacity of 4, Read advances by 4 and this adds 6; a null buffer skips the whole
    // block.
    if (pos == kMSCurrent)
        m_position += uint32_t(block - copied);
    return copied;
}

void TMemoryStream::WriteMSBuffer(const void *bytes, int32_t count, uint32_t pos) {
    // A null or negative block is stored as a count of 0 with no bytes, which ReadMSBuffer takes
    // as empty.
    if (bytes == nullptr || count < 0)
        count = 0;
    WriteMSInt(count, pos);
    Write(bytes, count, pos == kMSCurrent ? kMSCurrent : uint32_t(pos + 4));
}

// Returns m_work, so the text lasts only until the next ReadMSString on this stream. When no NUL
// is found the result is empty and the position stays put, which is how ReadStringList tells it
// from a stored empty text.
const tString &TMemoryStream::ReadMSString(uint32_t pos) {
    uint32_t dataLength = GetDataLength();
    if (m_position == dataLength)
        Fail(__LINE__, "Invalid TMemoryStream::ReadMSString");
    int64_t start = pos == kMSCurrent ? int64_t(m_headerSize) + m_position : int64_t(pos);
    int64_t end = m_buffer->Length;
    m_work.Clear();
    if (start >= end)
        return m_work;
    const uint8_t *from = m_buffer->Bytes + start;
    // The search ends at Length, so the NUL kept just past the bytes in use is not mistaken for
    // the end of a stored text.
    const void *nul = std::memchr(from, 0, size_t(end - start));
    if (nul == nullptr)
        return m_work;
    int64_t length = static_cast<const uint8_t *>(nul) - from;
    if (length > int64_t(dataLength - m_position))
        Fail(__LINE__, "Invalid String Len TMemoryStream::ReadMSString");
    m_work.Append(reinterpret_cast<const char *>(from), int(length));
    // Steps over the NUL as well: "abc" moves the position by 4, an empty text by 1.
    if (pos == kMSCurrent)
        m_position += uint32_t(length + 1);
    return m_work;
}

// Null is stored like an empty text, as a single NUL.
void TMemoryStream::WriteMSPChar(const char *text, uint32_t pos) {
    if (text == nullptr)
        text = "";
    Write(text, int32_t(std::strlen(text) + 1), pos);
}

void TMemoryStream::WriteMSString(const tString &text, uint32_t pos) {
    // The text up to its first NUL, then the NUL.
    WriteMSPChar(text.c_str(), pos);
}

// Sets the total length, header included; a smaller or negative n is raised to the header.
// Shrinking keeps the capacity.
void TMemoryStream::SetSize(int32_t n) {
    if (n < int32_t(m_headerSize))
        n = int32_t(m_headerSize);
    if (n > m_buffer->Capacity)
        Reserve(n);
    // Bytes past Length may be left from longer contents before a shrink, so they are cleared when
    // they come back into use.
    if (n > m_buffer->Length)
        std::memset(m_buffer->Bytes + m_buffer->Length, 0, size_t(n - m_buffer->Length));
    m_buffer->Length = n;
    m_buffer->Bytes[n] = 0;
    // A shrink may leave the position beyond the data, which would make Remaining wrap.
    if (m_position > GetDataLength())
        m_position = GetDataLength();
}

// Counts data only: with an 8-byte header, SetLength(10) makes the total 18. The 64-bit sum keeps
// a large n from overflowing before the check.
void TMemoryStream::SetLength(int32_t n) {
    int64_t total = int64_t(n) + m_headerSize;
    if (total > kMaxLength)
        Fail(__LINE__, "*** Memory Allocation Failure on tBuffer ****");
    SetSize(int32_t(total));
}

// Drops the data but keeps the header bytes and the allocated capacity.
void TMemoryStream::Clear() {
    SetSize(int32_t(m_headerSize));
    m_position = 0;
}

// Covers the whole buffer, header included, with the high digit first: a byte of 63 gives "3F".
tString TMemoryStream::GetHexString() const {
    static const char kDigits[] = "0123456789ABCDEF";
    tString text;
    int32_t length = m_buffer->Length;
    if (length == 0)
        return text;
    char *out = text.Reserve(length * 2 + 1);
    for (int32_t i = 0; i < length; ++i) {
        out[i * 2] = kDigits[m_buffer->Bytes[i] >> 4];
        out[i * 2 + 1] = kDigits[m_buffer->Bytes[i] & 15];
    }
    text.SetLength(length * 2);
    return text;
}

// Replaces the data after the header. Spaces are trimmed at both ends only; one between digits
// fails the digit check. The old data is gone even if the text is then rejected, and on success
// the position is left after the last byte, so reading back needs a Seek(0).
void TMemoryStream::SetHexString(const tString &text) {
    Clear();
    const char *s = text.c_str();
    int begin = 0;
    int end = text.Length();
    while (begin < end && s[begin] == ' ')
        ++begin;
    while (end > begin && s[end - 1] == ' ')
        --end;
    if ((end - begin) % 2 != 0)
        DoAssert("stringz", __LINE__, Translate("tString", "string index out of bounds"), 0);
    // The whole text is checked before the first write, so a bad digit leaves no partial data.
    for (int i = begin; i < end; ++i)
        if (HexValue(s[i]) < 0)
            Fail(__LINE__, nullptr);
    int32_t count = (end - begin) / 2;
    if (count == 0)
        return;
    // Room for the whole result at once, so the one-byte writes below do not reallocate.
    Reserve(int32_t(m_headerSize) + count);
    for (int32_t i = 0; i < count; ++i) {
        // For "3f" this is 3 << 4 | 15, or 63.
        uint8_t byte = uint8_t(HexValue(s[begin + i * 2]) << 4 | HexValue(s[begin + i * 2 + 1]));
        Write(&byte, 1);
    }
}

} // namespace vandrel
