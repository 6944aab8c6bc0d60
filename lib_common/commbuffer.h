#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib_base/stringz.h"

namespace vandrel {

class tSocketBase;

// Largest message a receiver accepts unless told otherwise: the default string limit of session threads
// (50 MB) plus 64 KiB for the fields around it.
inline constexpr int32_t kDefaultMaxMessageSize = 50 * 1048576 + 65536;
// Smallest request: the length prefix and its 16-bit code.
inline constexpr int32_t kMinRequestSize = 6;
// Smallest reply: the length prefix alone. What a reply holds is its request's business (a status, one byte,
// a text whose NUL may be all of it), and its reader checks every field; a frame this short is a reply that
// does not fit its request, not a broken stream.
inline constexpr int32_t kMinReplySize = 4;
inline constexpr uint32_t kCommBlockSize = 65536;

// One framed message of a connection: first the request as received, then the reply built in the same block.
// A frame is a 4-byte total length (prefix included), then untagged fields: 16/32-bit integers and doubles in
// the connecting side's byte order (reversed here when the swap flag is set), single bytes, NUL-ended texts
// and raw bytes. Owned by its connection and used by that connection's thread only. Received bytes are
// untrusted: every get is bounded by them. A get that would read past the message (or a text without its NUL,
// or longer than the caller's buffer) consumes nothing, yields a zero value or an empty text and sets
// Overrun(), which stays set until the next message; handlers answer such a request with -86.
class tCommBuffer {
public:
    tCommBuffer();
    virtual ~tCommBuffer();
    tCommBuffer(const tCommBuffer &) = delete;
    tCommBuffer &operator=(const tCommBuffer &) = delete;

    static void *operator new(std::size_t size);
    static void operator delete(void *block) noexcept;

    // Room for n more bytes behind the current message; shrinks a grown block back to 64 KiB when the message
    // needs less. A message that would pass 2 GiB is a programming error (DoAssert).
    void Prepare(uint32_t n);
    // Starts a new message: nothing written, nothing read.
    void Reset();
    // Writes the total length into the first 4 bytes and returns the message start; send GetTotalLength()
    // bytes from there.
    char *SetLengthPrefix();
    // The first 4 bytes as a 32-bit integer.
    int32_t GetMsgLength() const;

    void PutBytes(const void *data, uint32_t n);
    void PutChar(char c);
    void PutShort(int16_t value);
    void PutInt(int32_t value);
    void PutDouble(double value);
    void PutString(const tString &text);
    void PutPChar(const char *text);
    // Puts the status; -2 and -88 belong to the client library and are replaced by -86 with a warning line.
    void SetRetCode(int16_t status);

    int16_t GetShort();
    int32_t GetInt();
    double GetDouble();
    char GetChar();
    // Copies n raw bytes; false (nothing consumed) when fewer are left.
    bool GetBytes(void *out, uint32_t n);
    // The text up to its NUL (consumed too); empty and nothing consumed when nothing is left. A text longer
    // than the thread's string size limit is refused (Overrun).
    tString &GetString(tString &out);
    // The text with its NUL into a buffer of size bytes; a text that does not fit, or has no NUL before the
    // end of the message, is refused (false, Overrun, empty buffer). Empty and true when nothing is left.
    bool GetPChar(char *out, uint32_t size);
    // The text up to its NUL as a view into the block, valid until the buffer changes; consumed with its NUL.
    // Empty and true when nothing is left; false (Overrun, empty view) when no NUL comes before the end.
    bool GetTextView(std::string_view &text);

    bool Overrun() const { return overrun_; }
    // A record number as a double: a value that is no int64 (NaN, infinite, at or beyond 2^63 in size) is
    // refused with 0, Overrun and OutOfRange(), which stay set until the next message.
    int64_t GetRecnoDouble();
    // A record number in the connection's width: the double above, or an int32 (SetRecnoAsDouble).
    int64_t GetRecno() { return recnoAsDouble_ ? GetRecnoDouble() : GetInt(); }
    // A peer sent a number out of its field's range: no sound peer does, so the connection is not trusted.
    bool OutOfRange() const { return outOfRange_; }
    // Field bytes not yet read.
    int32_t GetUnread() const { return unread_; }
    uint32_t GetReadPos() const { return readPos_; }
    int32_t GetWriteLength() const { return writeLength_; }
    // The length of the framed message: write length plus the prefix.
    int32_t GetTotalLength() const { return writeLength_ + 4; }
    int32_t GetReceived() const { return received_; }
    uint32_t GetCapacity() const { return capacity_; }
    char *GetMessage() { return block_; }
    const char *GetMessage() const { return block_; }
    int32_t GetTotalRead() const { return totalRead_; }
    int32_t GetTotalWritten() const { return totalWritten_; }

    bool GetSwap() const { return swap_; }
    void SetSwap(bool swap) { swap_ = swap; }
    // Record numbers travel as doubles for servers of builds after 20180221; read by the client library only.
    bool GetRecnoAsDouble() const { return recnoAsDouble_; }
    void SetRecnoAsDouble(bool on) { recnoAsDouble_ = on; }

    // The largest frame ReceiveMessage accepts.
    void SetMaxMessageSize(int32_t size) { maxMessage_ = size < kMinRequestSize ? kMinRequestSize : size; }
    int32_t GetMaxMessageSize() const { return maxMessage_; }
    // The smallest frame ReceiveMessage accepts: kMinRequestSize (the default) where requests arrive,
    // kMinReplySize where replies do.
    void SetMinMessageSize(int32_t size) { minMessage_ = size < kMinReplySize ? kMinReplySize : size; }

    // Records that count bytes of a message now stand at the start of the block (the receiving steps): the
    // whole message is readable from offset 4 once count equals GetMsgLength().
    void SetReceived(int32_t count);

    // Outcome of ReceiveMessage.
    enum tReceiveResult : int {
        RECV_NOTHING =
            0, // no byte arrived in the first wait, or the peer closed before one (ask IsConnected)
        RECV_BROKEN = -1,    // the transfer broke off inside a message (time-out, close, failure)
        RECV_BAD_FRAME = -2, // the length prefix is below the minimum or above the maximum frame
    };
    // Receives one whole message from the socket: the length prefix (waiting up to firstWait seconds, 0 for
    // no limit), then the rest in chunks of at most chunk bytes with up to chunkWait seconds for each. Never
    // takes more bytes than the frame announces, so a pipelined next message stays in the socket. The block
    // grows with the bytes that arrive (at most doubling), not at once to the announced length. Returns the
    // total length, or one of the results above; with RECV_BROKEN the bytes that did arrive are in the block
    // (GetReceived).
    int ReceiveMessage(tSocketBase &socket, int chunk, int firstWait, int chunkWait);
    // The same with read-ahead, for a connection whose byte stream never changes hands (a session after its
    // start): as many bytes as have arrived are taken in one receive, up to chunk, and what lies beyond the
    // message is kept in ahead, from which the next call takes its first bytes. One receive per request
    // when the request fits in chunk.
    int ReceiveMessage(tSocketBase &socket, int chunk, int firstWait, int chunkWait, std::string &ahead);
    // SetLengthPrefix, then sends the whole message: true when every byte went out.
    bool SendMessage(tSocketBase &socket);

private:
    // Room for want more received bytes behind got, for a frame of total bytes.
    void GrowForReceive(int32_t got, int32_t want, int32_t total);
    char *Append(uint32_t n);
    // Read position after n bytes, or null (and Overrun) when fewer are left.
    const char *Take(uint32_t n);
    void Fail() { overrun_ = true; }

    char *block_;
    int32_t received_;
    int32_t writeLength_;
    uint32_t readPos_;
    int32_t unread_;
    bool recnoAsDouble_;
    bool swap_;
    bool overrun_;
    bool outOfRange_ = false;
    uint32_t capacity_;
    int32_t totalRead_;
    int32_t totalWritten_;
    int32_t maxMessage_;
    int32_t minMessage_ = kMinRequestSize;
};

} // namespace vandrel
