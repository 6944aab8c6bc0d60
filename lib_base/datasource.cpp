/*
 * Gives files and memory buffers one set of positioned reads, writes and seeks, and builds line
 * reading, text search and copying on top. The shared operations work through the source's own
 * Read, Write and positioning calls, so they move its current position. A file source needs a
 * successful Open before it transfers anything, while a memory source keeps its bytes whether open
 * or closed. The two also differ in what their relative moves return and how far they may go.
 */
#include "lib_base/datasource.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "lib_base/misc.h"

namespace vandrel {

namespace {

constexpr int kMaxName = 260;
constexpr int32_t kCopyBlock = 1024;
constexpr int32_t kFindBlock = 4095;

tString LimitName(const char *name) {
    if (name == nullptr)
        return tString();
    size_t n = strnlen(name, kMaxName);
    return tString(name, int(n));
}

// The cast to unsigned char is needed because toupper is undefined for negative values other than
// EOF.
void UpperBytes(char *bytes, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        bytes[i] = char(std::toupper(static_cast<unsigned char>(bytes[i])));
}

// Copies everything from the source's current position to the target's, in blocks.
void CopyBlocks(tDatasourceAbs &from, tDatasourceAbs &to) {
    std::vector<char> block(kCopyBlock);
    for (;;) {
        int32_t n = from.Read(block.data(), kCopyBlock);
        // End of data and a read error both end the copy, and callers get no count of what was
        // copied.
        if (n <= 0)
            break;
        if (to.Write(block.data(), n) != n)
            break;
    }
}

int64_t Clamp(int64_t value, int64_t high) {
    return value < 0 ? 0 : value > high ? high : value;
}

} // namespace

// ---- shared operations ----

int32_t tDatasourceAbs::ReadLine(char *buffer, int32_t size, bool strip) {
    // Reads a full buffer, looks for the line end in it, then sets the position just behind that
    // line. The result is the number of bytes consumed, line end included, not the text length:
    // "ab\r\ncd" gives the text "ab", returns 4 and leaves the position at "cd".
    if (buffer == nullptr)
        return -1;
    if (size < 2)
        return 0;
    std::memset(buffer, 0, size_t(size - 1));
    int32_t start = GetPosition();
    int32_t n = Read(buffer, size - 1);
    if (n <= 0) {
        buffer[0] = '\0';
        return 0;
    }
    buffer[n] = '\0';
    int32_t end = -1;
    // LF is sought through the whole block first; a CR counts as the line end only when there is
    // no LF.
    for (int32_t i = 0; i < n && end < 0; ++i)
        if (buffer[i] == '\n')
            end = i;
    bool lf = end >= 0;
    for (int32_t i = 0; i < n && end < 0; ++i)
        if (buffer[i] == '\r')
            end = i;
    // Without a line end the whole block is consumed, so a line longer than the buffer arrives in
    // pieces.
    int32_t count = end >= 0 ? end + 1 : n;
    if (end >= 0) {
        buffer[strip ? end : end + 1] = '\0';
        if (lf) {
            // A CR before the LF ends the text: CR LF, or a lone CR inside the line.
            char *cr = static_cast<char *>(std::memchr(buffer, '\r', size_t(end)));
            if (cr != nullptr)
                *cr = '\0';
        }
    }
    SetPosition(start + count);
    return count;
}

// Returns how many existing bytes the text itself covered, not how many were written. At position
// 10 of 12 bytes, a text of 5 returns 2; at the end of the data it returns 0. The added line end
// is not counted.
int32_t tDatasourceAbs::WriteLine(const char *text) {
    if (text == nullptr)
        return -1;
    int32_t length = int32_t(std::strlen(text));
    // Position and size must be taken before the first write, which can change both.
    int32_t position = GetPosition();
    int32_t size = GetSize();
    int32_t after = size > position ? size - position : 0;
    if (length > 0 && Write(text, length) != length)
        return -1;
    if (!EndsWithNewline(text) && Write("\r\n", 2) != 2)
        return -1;
    return length < after ? length : after;
}

// Returns the offset of the first hit from the start of the source, or -1. The window limits where
// a further block may begin, not where a hit may lie. The position is left wherever the search
// stopped.
int32_t tDatasourceAbs::Find(const char *text, int32_t start, bool caseSensitive, int32_t window) {
    if (text == nullptr || text[0] == '\0')
        return -1;
    size_t length = std::strlen(text);
    if (length >= 4096 || (window > 0 && size_t(window) < length))
        return -1;
    std::string needle(text, length);
    if (!caseSensitive)
        UpperBytes(needle.data(), int32_t(length));
    if (Seek(start, 0) < 0)
        return -1;
    std::vector<char> block(kFindBlock + 1);
    int32_t blockStart = start;
    for (;;) {
        int32_t n = Read(block.data(), kFindBlock);
        if (n <= 0)
            return -1;
        // The buffer has one byte more than a block, so strstr finds a terminator even after a
        // full read.
        block[n] = '\0';
        if (!caseSensitive)
            UpperBytes(block.data(), n);
        // Sought in each NUL-terminated piece (the whole block when it holds no NUL).
        for (int32_t piece = 0; piece < n;) {
            const char *p = block.data() + piece;
            const char *hit = std::strstr(p, needle.c_str());
            if (hit != nullptr)
                return blockStart + int32_t(hit - block.data());
            piece += int32_t(std::strlen(p)) + 1;
        }
        // Going back by the text's length would no longer advance, so this ends the loop. With
        // 5000 bytes and a text of 10, the blocks start at 0, 4085 and 4990; the last holds 10
        // bytes and stops here.
        if (n <= int32_t(length))
            return -1;
        // Blocks overlap by the text's length, so a hit across a block border is found in the next
        // block.
        int32_t next = blockStart + n - int32_t(length);
        if (window > 0 && next - start > window)
            return -1;
        if (Seek(next, 0) < 0)
            return -1;
        blockStart = next;
    }
}

void tDatasourceAbs::LoadFrom(TMemoryStream &stream) {
    stream.Seek(0);
    std::vector<char> block(kCopyBlock);
    for (;;) {
        int32_t n = stream.Read(block.data(), kCopyBlock);
        if (n <= 0 || Write(block.data(), n) != n)
            break;
    }
    stream.Seek(0);
    SetPosition(0);
}

// The source is read from its start, but the bytes go to wherever this source currently stands;
// both are at 0 afterwards.
void tDatasourceAbs::CopyFrom(tDatasourceAbs &source) {
    source.SetPosition(0);
    CopyBlocks(source, *this);
    source.SetPosition(0);
    SetPosition(0);
}

// ---- file source ----

tFileDatasource::tFileDatasource(const char *name) : m_name(LimitName(name)) {}

tFileDatasource::~tFileDatasource() {
    if (m_handle != -1)
        Close();
}

// Returns 0 on success and 1 on failure. The previous handle is closed first, so a failed Open
// leaves the source closed.
int32_t tFileDatasource::Open(int32_t mode) {
    Close();
    int32_t handle = -1;
    switch (mode) {
    case ReadExisting:
        if (FileExists(m_name.c_str()))
            handle = FileOpen(m_name.c_str(), 0);
        break;
    case CreateEmpty:
        handle = FileCreate(m_name.c_str());
        break;
    case Append:
        handle = FileOpen(m_name.c_str(), 4);
        break;
    default:
        break;
    }
    // Zero counts as a failure too, so a handle stored here is positive.
    if (handle <= 0)
        return 1;
    m_handle = handle;
    m_mode = mode;
    if (mode == Append)
        SeekFromEnd(0);
    return 0;
}

int32_t tFileDatasource::Close() {
    m_mode = Closed;
    if (m_handle != -1) {
        FileClose(m_handle);
        m_handle = -1;
    }
    return 0;
}

void tFileDatasource::Reserve(int32_t) {}

int32_t tFileDatasource::GetSize() {
    return m_handle == -1 ? 0 : FileSize(m_handle);
}

// Any position other than kDSCurrent moves the file there first, and later calls go on from behind
// the bytes read.
int32_t tFileDatasource::Read(void *buffer, int32_t n, int32_t position) {
    if (m_handle == -1)
        return -1;
    if (position != kDSCurrent)
        FileSeek(m_handle, position, 0);
    return FileRead(m_handle, buffer, n);
}

int32_t tFileDatasource::Write(const void *buffer, int32_t n, int32_t position) {
    if (m_handle == -1)
        return -1;
    if (position != kDSCurrent)
        FileSeek(m_handle, position, 0);
    return FileWrite(m_handle, buffer, n);
}

// Accepts targets from 0 up to and including the size; others return -1 and leave the position
// alone. With 100 bytes, offset -10 from origin 2 gives 90, and offset 1 is refused.
int32_t tFileDatasource::Seek(int32_t offset, int32_t origin) {
    int64_t size = GetSize();
    int64_t target = origin == 0   ? offset
                     : origin == 1 ? int64_t(GetPosition()) + offset
                     : origin == 2 ? size + offset
                                   : 0;
    if (target < 0 || target > size)
        return -1;
    SetPosition(int32_t(target));
    return int32_t(target);
}

void tFileDatasource::SetPosition(int32_t position) {
    if (m_handle != -1)
        FileSeek(m_handle, position, 0);
}

int32_t tFileDatasource::GetPosition() {
    return m_handle == -1 ? 0 : FileTell(m_handle);
}

// Returns the position before the move, as do the two moves below, so a caller can go back to it.
int32_t tFileDatasource::SeekAbsolute(int32_t position) {
    int32_t before = GetPosition();
    SetPosition(position);
    return before;
}

int32_t tFileDatasource::SeekFromEnd(int32_t distance) {
    int32_t before = GetPosition();
    // The sum is made in 64 bits and limited to the int32_t range, not to the file size, so the
    // position may lie past the end.
    SetPosition(int32_t(Clamp(int64_t(GetSize()) + distance, INT32_MAX)));
    return before;
}

int32_t tFileDatasource::SeekRelative(int32_t distance) {
    int32_t before = GetPosition();
    SetPosition(int32_t(Clamp(int64_t(before) + distance, INT32_MAX)));
    return before;
}

// The copy is returned closed, and the caller must open it to use it. This source has to be open,
// or the copy stays empty; its position ends at 0, not where it was.
std::unique_ptr<tDatasourceAbs> tFileDatasource::Duplicate(const char *name) {
    tString target;
    if (name != nullptr) {
        target = name;
    } else {
        tString dir;
        GetTempPath(dir);
        if (GetTempFileName(dir.c_str(), "vds", 0, target) == 0)
            return nullptr;
    }
    auto copy = std::make_unique<tFileDatasource>(target.c_str());
    if (copy->Open(CreateEmpty) != 0)
        return nullptr;
    SetPosition(0);
    CopyBlocks(*this, *copy);
    SetPosition(0);
    copy->Close();
    return copy;
}

// ---- memory source ----

tString tMemDatasource::CutName(const char *name) {
    return LimitName(name);
}

tMemDatasource::tMemDatasource(const void *bytes, int32_t count, const char *name) : m_name(CutName(name)) {
    m_stream.Write(bytes, count);
}

tMemDatasource::tMemDatasource(tMemDatasource &other) : m_name(other.m_name) {
    m_stream.Write(other.m_stream.GetBuffer(), int32_t(other.m_stream.GetDataLength()));
    m_stream.Seek(0);
}

// The name argument is ignored and the copy takes this source's name. Both are left where the
// copying ended.
std::unique_ptr<tDatasourceAbs> tMemDatasource::Duplicate(const char *) {
    auto copy = std::make_unique<tMemDatasource>(nullptr, 0, nullptr);
    copy->m_name = m_name;
    SetPosition(0);
    CopyBlocks(*this, *copy);
    return copy;
}

// Cannot fail. Any mode other than ReadExisting and Append, an unknown one included, discards the
// contents.
int32_t tMemDatasource::Open(int32_t mode) {
    m_mode = mode;
    if (mode == ReadExisting)
        m_stream.Seek(0);
    else if (mode == Append)
        m_stream.Seek(m_stream.GetDataLength());
    else
        m_stream.Clear();
    return 0;
}

int32_t tMemDatasource::Close() {
    m_mode = Closed;
    return 0;
}

void tMemDatasource::Reserve(int32_t n) {
    m_stream.Reserve(n);
}

int32_t tMemDatasource::GetSize() {
    return int32_t(m_stream.GetDataLength());
}

int32_t tMemDatasource::Read(void *buffer, int32_t n, int32_t position) {
    if (position < kDSCurrent)
        return 0;
    // The marker for the current position must be translated before the cast, which would turn a
    // negative value into a huge offset.
    return m_stream.Read(buffer, n, position == kDSCurrent ? kMSCurrent : uint32_t(position));
}

int32_t tMemDatasource::Write(const void *buffer, int32_t n, int32_t position) {
    if (position < kDSCurrent)
        return 0;
    return m_stream.Write(buffer, n, position == kDSCurrent ? kMSCurrent : uint32_t(position));
}

// Follows the same range rule as the file source, but refuses an unknown origin.
int32_t tMemDatasource::Seek(int32_t offset, int32_t origin) {
    int64_t size = GetSize();
    int64_t target;
    switch (origin) {
    case 0:
        target = offset;
        break;
    case 1:
        target = int64_t(GetPosition()) + offset;
        break;
    case 2:
        target = size + offset;
        break;
    default:
        return -1;
    }
    if (target < 0 || target > size)
        return -1;
    SetPosition(int32_t(target));
    return int32_t(target);
}

void tMemDatasource::SetPosition(int32_t position) {
    m_stream.Seek(position < 0 ? 0u : uint32_t(position));
}

int32_t tMemDatasource::GetPosition() {
    return int32_t(m_stream.GetPosition());
}

// Returns the position after the move, unlike the file source.
int32_t tMemDatasource::SeekAbsolute(int32_t position) {
    SetPosition(position);
    return GetPosition();
}

int32_t tMemDatasource::SeekFromEnd(int32_t distance) {
    // Limited to the data: with 100 bytes, a distance of -30 gives 70 and +5 gives 100.
    SetPosition(int32_t(Clamp(int64_t(GetSize()) + distance, GetSize())));
    return GetPosition();
}

int32_t tMemDatasource::SeekRelative(int32_t distance) {
    SetPosition(int32_t(Clamp(int64_t(GetPosition()) + distance, GetSize())));
    return GetPosition();
}

// Replaces the contents instead of writing over them, and takes the bytes directly from behind the
// stream's header, so the stream's position plays no part.
void tMemDatasource::LoadFrom(TMemoryStream &stream) {
    m_stream.Clear();
    m_stream.Write(stream.GetBuffer() + stream.GetHeaderSize(), int32_t(stream.GetDataLength()));
    m_stream.Seek(0);
}

void tMemDatasource::CopyFrom(tDatasourceAbs &source) {
    // Clearing first keeps old bytes from remaining behind a shorter source. The source must be
    // another object, since this one is now empty.
    m_stream.Clear();
    source.SetPosition(0);
    CopyBlocks(source, *this);
    source.SetPosition(0);
    SetPosition(0);
}

} // namespace vandrel
