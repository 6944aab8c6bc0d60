#pragma once

#include <cstdint>
#include <ctime>

#include "lib_base/list.h"
#include "lib_base/stringz.h"

namespace vandrel {

// Reverses n bytes in place (byte i trades places with byte n-1-i).
void ReverseBytes(void *block, int n);

// Position argument of every stream member: at the current position, advancing it.
// Any other value is an absolute offset from the start of the buffer (header included)
// and leaves the current position alone.
constexpr uint32_t kMSCurrent = 0xFFFFFFFFu;

// One record of an info list.
struct tMSInfoRecord {
    tString Text;
    int32_t First = 0;
    time_t Time = 0;
    int32_t Second = 0;
};

using tMSInfoList = tAutoArray<tMSInfoRecord>;

// The bytes of a stream: capacity and length count from the start of the buffer (header included).
struct tBuffer {
    int32_t Capacity = 0;
    int32_t Length = 0;
    uint8_t *Bytes = nullptr;
};

// A growable byte buffer with a current position and typed little-endian readers and writers.
// Used for the table-definition string, the stored password payload, the lock-state copy and
// packed skip replies. Owned by its creator and used by one thread at a time (no lock).
// Misuse and reads past the data at the current position fail with DoAssert (tAssertException);
// the stream is left as it was. Reads at an absolute offset never assert: missing bytes read as zero.
class TMemoryStream {
public:
    TMemoryStream();
    explicit TMemoryStream(uint32_t headerSize);
    TMemoryStream(const TMemoryStream &) = delete;
    TMemoryStream &operator=(const TMemoryStream &) = delete;
    virtual ~TMemoryStream();

    // Makes room for n bytes counted from the start of the buffer; the capacity never shrinks.
    virtual void Reserve(int32_t n);
    virtual int32_t Read(void *buffer, int32_t count, uint32_t pos = kMSCurrent);
    virtual int32_t Write(const void *buffer, int32_t count, uint32_t pos = kMSCurrent);
    // Sets the data position, clamped to the data length; returns 0.
    virtual int32_t Seek(uint32_t pos);
    virtual uint32_t GetPosition() const;

    virtual uint16_t ReadMSHandleC(uint32_t pos = kMSCurrent);
    virtual void WriteMSHandleC(uint16_t value, uint32_t pos = kMSCurrent);
    virtual uint32_t ReadMSHandleF(uint32_t pos = kMSCurrent);
    virtual void WriteMSHandleF(uint32_t value, uint32_t pos = kMSCurrent);
    virtual uint32_t ReadMSHandleT(uint32_t pos = kMSCurrent);
    virtual void WriteMSHandleT(uint32_t value, uint32_t pos = kMSCurrent);
    virtual uint32_t ReadMSHandleW(uint32_t pos = kMSCurrent);
    virtual void WriteMSHandleW(uint32_t value, uint32_t pos = kMSCurrent);
    virtual uint16_t ReadMSMsg(uint32_t pos = kMSCurrent);
    virtual void WriteMSMsg(uint16_t value, uint32_t pos = kMSCurrent);
    virtual int32_t ReadMSInt(uint32_t pos = kMSCurrent);
    virtual int64_t ReadMSInt64(uint32_t pos = kMSCurrent);
    virtual void WriteMSInt(int32_t value, uint32_t pos = kMSCurrent);
    virtual void WriteMSInt64(int64_t value, uint32_t pos = kMSCurrent);
    virtual uint32_t ReadMSUint(uint32_t pos = kMSCurrent);
    virtual void WriteMSUint(uint32_t value, uint32_t pos = kMSCurrent);
    virtual uint16_t ReadMSUint16(uint32_t pos = kMSCurrent);
    virtual void WriteMSUint16(uint16_t value, uint32_t pos = kMSCurrent);
    virtual uint32_t ReadMSColor(uint32_t pos = kMSCurrent);
    virtual void WriteMSColor(uint32_t value, uint32_t pos = kMSCurrent);
    virtual char ReadMSChar(uint32_t pos = kMSCurrent);
    virtual void WriteMSChar(char value, uint32_t pos = kMSCurrent);
    // The byte is stored and returned unchanged (any non-zero value reads as true).
    virtual bool ReadMSBoolean(uint32_t pos = kMSCurrent);
    virtual void WriteMSBoolean(bool value, uint32_t pos = kMSCurrent);
    virtual double ReadMSDatetime(uint32_t pos = kMSCurrent);
    virtual void WriteMSDatetime(double value, uint32_t pos = kMSCurrent);
    virtual double ReadMSDouble(uint32_t pos = kMSCurrent);
    virtual void WriteMSDouble(double value, uint32_t pos = kMSCurrent);
    virtual uint8_t ReadMSDbgact(uint32_t pos = kMSCurrent);
    virtual void WriteMSDbgact(uint8_t value, uint32_t pos = kMSCurrent);
    virtual uint8_t ReadMSDbgenv(uint32_t pos = kMSCurrent);
    virtual void WriteMSDbgenv(uint8_t value, uint32_t pos = kMSCurrent);
    virtual uint16_t ReadMSCoords(uint32_t pos = kMSCurrent);
    virtual void WriteMSCoords(uint16_t value, uint32_t pos = kMSCurrent);
    virtual uint8_t ReadMSByte(uint32_t pos = kMSCurrent);
    virtual void WriteMSByte(uint8_t value, uint32_t pos = kMSCurrent);
    virtual uint16_t ReadMSkeyCode(uint32_t pos = kMSCurrent);
    virtual void WriteMSkeyCode(uint16_t value, uint32_t pos = kMSCurrent);
    virtual uint16_t ReadMsWord(uint32_t pos = kMSCurrent);
    virtual void WriteMsWord(uint16_t value, uint32_t pos = kMSCurrent);
    virtual int64_t ReadMsFileTime(uint32_t pos = kMSCurrent);
    virtual void WriteMsFileTime(int64_t value, uint32_t pos = kMSCurrent);

    // A signed 32-bit count, then that many NUL-terminated texts (empty ones are not kept).
    virtual void ReadStringList(tStringList &list, uint32_t pos = kMSCurrent);
    virtual void WriteStringList(tStringList &list, uint32_t pos = kMSCurrent);
    // Records (text, first number, local time text, second number) up to an empty text.
    virtual void WriteMSInfoList(tMSInfoList &list);
    virtual void ReadMSInfoList(tMSInfoList &list);

    // ReadMSInt that leaves the current position where it was.
    virtual int32_t PeekMSInt(uint32_t pos = kMSCurrent);
    // Counted block: reads the count, then copies at most `capacity` of its bytes into the buffer and
    // returns the number copied. The whole block is consumed even when it is larger than the buffer,
    // so a hostile count can neither overrun the buffer nor shift later reads.
    virtual int32_t ReadMSBuffer(void *buffer, int32_t capacity, uint32_t pos = kMSCurrent);
    virtual void WriteMSBuffer(const void *bytes, int32_t count, uint32_t pos = kMSCurrent);
    // Returns the stream's own work text, valid until the next ReadMSString; callers copy it.
    virtual const tString &ReadMSString(uint32_t pos = kMSCurrent);
    virtual void WriteMSPChar(const char *text, uint32_t pos = kMSCurrent);
    virtual void WriteMSString(const tString &text, uint32_t pos = kMSCurrent);

    // Length counted from the start of the buffer; the position is clamped to the new data length.
    void SetSize(int32_t n);
    // Data length (header excluded).
    void SetLength(int32_t n);
    void Clear();
    // Every byte in use (header included) as upper-case hexadecimal digit pairs.
    tString GetHexString() const;
    // Refills the stream from hexadecimal text (either case, blanks at either end ignored);
    // the position ends after the last byte.
    void SetHexString(const tString &text);

    bool GetSwap() const { return m_swap; }
    void SetSwap(bool swap) { m_swap = swap; }
    uint32_t GetHeaderSize() const { return m_headerSize; }
    // Data length: bytes in use after the header.
    uint32_t GetDataLength() const;
    int32_t GetCapacity() const;
    // The bytes in use from the start of the buffer (header included); valid until the next change.
    const uint8_t *GetBuffer() const;
    uint8_t *GetBuffer();

private:
    template <typename T> T ReadValue(uint32_t pos, const char *what);
    template <typename T> void WriteValue(T value, uint32_t pos);
    uint32_t Remaining() const;

    uint32_t m_position = 0;
    uint32_t m_headerSize = 0;
    tString m_work;
    tBuffer *m_buffer = nullptr;
    bool m_swap = false;
};

} // namespace vandrel
