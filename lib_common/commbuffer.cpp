/*
 * Holds one message in a heap block, a 4-byte total length followed by the body, and serves for
 * reading a request and then building the reply. ReceiveMessage fills the block, the Get methods
 * consume the body through Take, the Put methods extend it through Append, and SendMessage writes
 * the prefix and sends. Both directions share their positions, so the first put after a get
 * discards what was received. With swap_ set, numbers are byte-swapped both ways.
 */
#include "lib_common/commbuffer.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "lib_base/assertexp.h"
#include "lib_base/consolelog.h"
#include "lib_base/memalloc.h"
#include "lib_base/sockets.h"
#include "lib_base/translate.h"

namespace vandrel {

namespace {

constexpr const char *kSource = "commbuffer";

inline uint16_t Swap16(uint16_t v) {
    return __builtin_bswap16(v);
}
inline uint32_t Swap32(uint32_t v) {
    return __builtin_bswap32(v);
}
inline uint64_t Swap64(uint64_t v) {
    return __builtin_bswap64(v);
}

// Lifetime totals only ever grow; they stop at the largest value instead of wrapping.
inline void AddTotal(int32_t &total, uint32_t n) {
    int64_t sum = static_cast<int64_t>(total) + n;
    total = sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
}

} // namespace

void *tCommBuffer::operator new(std::size_t size) {
    return MemAlloc(size, MC_tCommBuffer, kSource, __LINE__);
}

void tCommBuffer::operator delete(void *block) noexcept {
    MemFree(block, MC_tCommBuffer, kSource, __LINE__);
}

tCommBuffer::tCommBuffer()
    : block_(static_cast<char *>(MemAlloc(kCommBlockSize, MC_tCommBuffer_buffer, kSource, __LINE__))),
      received_(0), writeLength_(0), readPos_(4), unread_(0), recnoAsDouble_(false), swap_(false),
      overrun_(false), capacity_(kCommBlockSize), totalRead_(0), totalWritten_(0),
      maxMessage_(kDefaultMaxMessageSize) {}

tCommBuffer::~tCommBuffer() {
    MemFree(block_, MC_tCommBuffer_buffer, kSource, __LINE__);
}

// Makes room for n bytes behind the prefix and the body. Growth adds a spare kCommBlockSize so
// that small puts do not reallocate each time; an enlarged block shrinks back once the need falls
// below the standard size. Either way the block may move, and pointers into it expire.
void tCommBuffer::Prepare(uint32_t n) {
    uint64_t needed = static_cast<uint64_t>(static_cast<uint32_t>(writeLength_)) + 4 + n;
    if (needed > static_cast<uint64_t>(INT32_MAX))
        DoAssert(kSource, __LINE__, Translate("tCommBuffer", "Message too large for tCommBuffer"));
    if (capacity_ < needed) {
        uint64_t grown = static_cast<uint64_t>(capacity_) + n + kCommBlockSize;
        if (grown > UINT32_MAX)
            grown = needed;
        block_ = static_cast<char *>(MemRealloc(block_, grown, MC_tCommBuffer_buffer, kSource, __LINE__));
        capacity_ = static_cast<uint32_t>(grown);
    } else if (capacity_ > kCommBlockSize && needed < kCommBlockSize) {
        block_ =
            static_cast<char *>(MemRealloc(block_, kCommBlockSize, MC_tCommBuffer_buffer, kSource, __LINE__));
        capacity_ = kCommBlockSize;
    }
}

void tCommBuffer::Reset() {
    writeLength_ = 0;
    readPos_ = 4;
    unread_ = 0;
    overrun_ = false;
    outOfRange_ = false;
}

// The length counts its own 4 bytes: a body of 10 gives 14.
char *tCommBuffer::SetLengthPrefix() {
    uint32_t total = static_cast<uint32_t>(writeLength_) + 4;
    if (swap_)
        total = Swap32(total);
    std::memcpy(block_, &total, 4);
    return block_;
}

int32_t tCommBuffer::GetMsgLength() const {
    uint32_t v;
    std::memcpy(&v, block_, 4);
    if (swap_)
        v = Swap32(v);
    return static_cast<int32_t>(v);
}

// The puts all reserve their bytes here, and the returned place is good only until the next
// Append. unread_ grows along with writeLength_, so a body just written can be read back.
char *tCommBuffer::Append(uint32_t n) {
    Prepare(n);
    if (readPos_ > 4) {
        // The first put after reading starts the reply; a bad request stays flagged for the session.
        writeLength_ = 0;
        readPos_ = 4;
        unread_ = 0;
    }
    char *at = block_ + 4 + writeLength_;
    writeLength_ += static_cast<int32_t>(n);
    unread_ += static_cast<int32_t>(n);
    AddTotal(totalWritten_, n);
    return at;
}

void tCommBuffer::PutBytes(const void *data, uint32_t n) {
    char *at = Append(n);
    if (n > 0 && data != nullptr)
        std::memcpy(at, data, n);
}

void tCommBuffer::PutChar(char c) {
    *Append(1) = c;
}

void tCommBuffer::PutShort(int16_t value) {
    uint16_t v = static_cast<uint16_t>(value);
    if (swap_)
        v = Swap16(v);
    // Fields follow each other without padding, so the place may be unaligned; memcpy copes with
    // that.
    std::memcpy(Append(2), &v, 2);
}

void tCommBuffer::PutInt(int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    if (swap_)
        v = Swap32(v);
    std::memcpy(Append(4), &v, 4);
}

void tCommBuffer::PutDouble(double value) {
    uint64_t v;
    std::memcpy(&v, &value, 8);
    if (swap_)
        v = Swap64(v);
    std::memcpy(Append(8), &v, 8);
}

void tCommBuffer::PutString(const tString &text) {
    uint32_t n = static_cast<uint32_t>(text.Length());
    char *at = Append(n + 1);
    std::memcpy(at, text.c_str(), n);
    at[n] = '\0';
}

void tCommBuffer::PutPChar(const char *text) {
    uint32_t n = text ? static_cast<uint32_t>(std::strlen(text)) : 0;
    char *at = Append(n + 1);
    if (n > 0)
        std::memcpy(at, text, n);
    at[n] = '\0';
}

// The codes -2 and -88 go out as -86. The status is an ordinary short at the current position, so
// the order of calls decides where it lands in the reply.
void tCommBuffer::SetRetCode(int16_t status) {
    if (status == -2 || status == -88) {
        ConsoleLogPrintf(Translate("tCommBuffer", "[WARNING] INVALID RETURN ERROR CODE %i CHANGED TO %i\n"),
                         static_cast<int>(status), -86);
        status = -86;
    }
    PutShort(status);
}

// All or nothing: with 3 bytes unread, GetInt gets null rather than a partial value. The sign is
// tested first because a negative unread_ would turn into a huge unsigned number.
const char *tCommBuffer::Take(uint32_t n) {
    if (unread_ < 0 || static_cast<uint32_t>(unread_) < n) {
        Fail();
        return nullptr;
    }
    const char *at = block_ + readPos_;
    readPos_ += n;
    unread_ -= static_cast<int32_t>(n);
    AddTotal(totalRead_, n);
    return at;
}

int16_t tCommBuffer::GetShort() {
    const char *at = Take(2);
    if (at == nullptr)
        return 0;
    uint16_t v;
    std::memcpy(&v, at, 2);
    return static_cast<int16_t>(swap_ ? Swap16(v) : v);
}

int32_t tCommBuffer::GetInt() {
    const char *at = Take(4);
    if (at == nullptr)
        return 0;
    uint32_t v;
    std::memcpy(&v, at, 4);
    return static_cast<int32_t>(swap_ ? Swap32(v) : v);
}

double tCommBuffer::GetDouble() {
    const char *at = Take(8);
    if (at == nullptr)
        return 0.0;
    uint64_t v;
    std::memcpy(&v, at, 8);
    if (swap_)
        v = Swap64(v);
    double d;
    std::memcpy(&d, &v, 8);
    return d;
}

int64_t tCommBuffer::GetRecnoDouble() {
    const double d = GetDouble();
    // -2^63 is the one value of that size an int64 holds.
    constexpr double kLimit = 9223372036854775808.0;
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too. The upper limit is excluded because the largest int64 is one less. Fractions are cut
    // towards zero: 12.9 gives 12.
    if (!(d >= -kLimit && d < kLimit)) {
        overrun_ = true;
        outOfRange_ = true;
        return 0;
    }
    return static_cast<int64_t>(d);
}

char tCommBuffer::GetChar() {
    const char *at = Take(1);
    return at ? *at : '\0';
}

bool tCommBuffer::GetBytes(void *out, uint32_t n) {
    const char *at = Take(n);
    if (at == nullptr)
        return false;
    if (n > 0)
        std::memcpy(out, at, n);
    return true;
}

// With nothing left the result is empty and no failure is raised; bytes left without a terminator
// are a failure.
tString &tCommBuffer::GetString(tString &out) {
    out.Clear();
    if (unread_ <= 0)
        return out;
    const char *start = block_ + readPos_;
    const void *nul = std::memchr(start, '\0', static_cast<std::size_t>(unread_));
    if (nul == nullptr) {
        Fail();
        return out;
    }
    uint32_t n = static_cast<uint32_t>(static_cast<const char *>(nul) - start);
    // A text the thread's strings cannot hold is the client's fault, not an assertion.
    if (static_cast<int64_t>(n) + 16 > GetStringSizeLimit()) {
        Fail();
        return out;
    }
    if (n > 0)
        out = tString(start, static_cast<int>(n));
    Take(n + 1);
    return out;
}

bool tCommBuffer::GetPChar(char *out, uint32_t size) {
    if (out == nullptr || size == 0) {
        Fail();
        return false;
    }
    out[0] = '\0';
    if (unread_ <= 0)
        return true;
    const char *start = block_ + readPos_;
    // The terminator must lie within size bytes, so a size of 4 accepts "abc" but refuses "abcd",
    // leaving out as an empty text.
    uint32_t limit = static_cast<uint32_t>(unread_) < size ? static_cast<uint32_t>(unread_) : size;
    const void *nul = std::memchr(start, '\0', limit);
    if (nul == nullptr) {
        Fail();
        return false;
    }
    uint32_t n = static_cast<uint32_t>(static_cast<const char *>(nul) - start) + 1;
    std::memcpy(out, start, n);
    Take(n);
    return true;
}

// The view points into the block without a copy, so it is valid only until a later put or receive
// changes the block.
bool tCommBuffer::GetTextView(std::string_view &text) {
    text = {};
    if (unread_ <= 0)
        return true;
    const char *start = block_ + readPos_;
    const void *nul = std::memchr(start, '\0', static_cast<std::size_t>(unread_));
    if (nul == nullptr) {
        Fail();
        return false;
    }
    auto n = static_cast<uint32_t>(static_cast<const char *>(nul) - start);
    text = std::string_view(start, n);
    Take(n + 1);
    return true;
}

// count includes the prefix: 14 bytes give a body of 10, and 4 or fewer give an empty one. The
// bytes must already be in the block; this only sets the positions and clears the error flags,
// which Append leaves alone.
void tCommBuffer::SetReceived(int32_t count) {
    if (count < 0)
        count = 0;
    if (static_cast<uint32_t>(count) > capacity_)
        DoAssert(kSource, __LINE__, Translate("tCommBuffer", "Received count beyond tCommBuffer block"));
    received_ = count;
    writeLength_ = count > 4 ? count - 4 : 0;
    unread_ = writeLength_;
    readPos_ = 4;
    overrun_ = false;
    outOfRange_ = false;
}

// With a full block of 1000 bytes, 500 wanted and a total of 10000, needed is 1500 and the block
// grows to 2000; with a total of 1800 it grows to 1800.
void tCommBuffer::GrowForReceive(int32_t got, int32_t want, int32_t total) {
    const uint64_t needed = static_cast<uint64_t>(got) + static_cast<uint64_t>(want);
    if (needed <= capacity_)
        return;
    // At most double what is there, and never beyond the frame: a peer that announces a large frame and
    // sends little of it costs what it sent, not what it announced.
    uint64_t grown = std::max<uint64_t>(needed, static_cast<uint64_t>(capacity_) * 2);
    grown = std::min<uint64_t>(grown, static_cast<uint64_t>(total));
    grown = std::max<uint64_t>(grown, needed);
    block_ = static_cast<char *>(MemRealloc(block_, grown, MC_tCommBuffer_buffer, kSource, __LINE__));
    capacity_ = static_cast<uint32_t>(grown);
}

// Returns the frame's total length, RECV_NOTHING if not one byte came, RECV_BROKEN if a later read
// failed, or RECV_BAD_FRAME for a length outside the limits. firstWait applies until the first
// bytes arrive, chunkWait to the reads after them.
int tCommBuffer::ReceiveMessage(tSocketBase &socket, int chunk, int firstWait, int chunkWait) {
    if (chunk <= 0)
        chunk = static_cast<int>(kCommBlockSize);
    Reset();
    SetReceived(0);
    // The prefix first: nothing beyond the frame may be taken from the socket.
    int got = 0;
    while (got < 4) {
        int r = got == 0
                    ? socket.Receive(block_, 4, 0, firstWait)
                    : socket.Receive(block_ + got, 4 - got, chunkWait > 0 ? kRecvTryFirst : 0, chunkWait);
        if (r <= 0) {
            SetReceived(got);
            return got == 0 ? RECV_NOTHING : RECV_BROKEN;
        }
        got += r;
    }
    received_ = got;
    int32_t total = GetMsgLength();
    if (total < minMessage_ || total > maxMessage_) {
        SetReceived(4);
        return RECV_BAD_FRAME;
    }
    while (got < total) {
        // Never asks beyond the frame, so the next message stays in the socket. For a total of
        // 10000 and a chunk of 4096, full reads after the prefix bring 4096, 4096 and 1804 bytes.
        int want = total - got < chunk ? total - got : chunk;
        GrowForReceive(got, want, total);
        int r = socket.Receive(block_ + got, want, chunkWait > 0 ? kRecvTryFirst : 0, chunkWait);
        if (r <= 0) {
            SetReceived(got);
            return RECV_BROKEN;
        }
        got += r;
    }
    SetReceived(total);
    return total;
}

// Reads up to chunk bytes at once, which can run into the following messages; the surplus waits in
// ahead. The caller must therefore pass the same ahead on each call for a connection. chunk has to
// be at least 4, as the prefix must fit into it.
int tCommBuffer::ReceiveMessage(tSocketBase &socket, int chunk, int firstWait, int chunkWait,
                                std::string &ahead) {
    if (chunk <= 0)
        chunk = static_cast<int>(kCommBlockSize);
    Reset();
    SetReceived(0);
    // Gives room for 4 + chunk bytes; the reads made before the length is known fill at most chunk
    // of them.
    Prepare(static_cast<uint32_t>(chunk));
    int got = static_cast<int>(ahead.size() < static_cast<size_t>(chunk) ? ahead.size()
                                                                         : static_cast<size_t>(chunk));
    std::memcpy(block_, ahead.data(), static_cast<size_t>(got));
    ahead.erase(0, static_cast<size_t>(got));
    // Even one byte left from the previous call counts as a started message, so chunkWait then
    // applies instead of firstWait.
    if (got == 0) {
        int r = socket.Receive(block_, chunk, 0, firstWait);
        if (r <= 0)
            return RECV_NOTHING;
        got = r;
    }
    while (got < 4) {
        int r = socket.Receive(block_ + got, chunk - got, chunkWait > 0 ? kRecvTryFirst : 0, chunkWait);
        if (r <= 0) {
            SetReceived(got);
            return RECV_BROKEN;
        }
        got += r;
    }
    received_ = got;
    int32_t total = GetMsgLength();
    if (total < minMessage_ || total > maxMessage_) {
        SetReceived(4);
        return RECV_BAD_FRAME;
    }
    if (got > total) {
        // Put in front, because ahead may still hold later bytes that did not fit into the chunk.
        // With got at 50 and a total of 20, 30 bytes go back and the loop below is skipped.
        ahead.insert(0, block_ + total, static_cast<size_t>(got - total));
        got = total;
    }
    while (got < total) {
        int want = total - got < chunk ? total - got : chunk;
        GrowForReceive(got, want, total);
        int r = socket.Receive(block_ + got, want, chunkWait > 0 ? kRecvTryFirst : 0, chunkWait);
        if (r <= 0) {
            SetReceived(got);
            return RECV_BROKEN;
        }
        got += r;
    }
    SetReceived(total);
    return total;
}

// The prefix is written last, when the length is final. A partial send counts as a failure, and
// the message stays in the block either way.
bool tCommBuffer::SendMessage(tSocketBase &socket) {
    int total = GetTotalLength();
    const char *start = SetLengthPrefix();
    return socket.Send(start, total, 0) == total;
}

} // namespace vandrel
