/*
 * Pins the byte layout of TMemoryStream and the movement of its position. Tests usually write
 * fields, seek to 0 and read back in the same order, since the data carries no type marks. Reads
 * without an offset advance the position, while those given an offset leave it alone. Missing data
 * may raise an assertion, read as zeros or shorten the result, depending on the call. AssertText
 * turns a raised assertion into a string for comparison and deletes the exception.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "lib_base/assertexp.h"
#include "lib_base/list.h"
#include "lib_base/memalloc.h"
#include "lib_base/memstream.h"

using namespace vandrel;

namespace {

// Runs fn and returns the extra text of the assertion it raised ("<none>" without text, "" when none raised).
template <typename Fn> std::string AssertText(Fn fn) {
    try {
        fn();
    } catch (tAssertException *e) {
        // Copied before the delete, because the text may go away with the exception.
        std::string text = e->GetExtraText() != nullptr ? e->GetExtraText() : "<none>";
        delete e;
        return text;
    }
    return "";
}

// Shows the buffer from its start, header bytes included, wherever the position stands. The
// std::string is built before the temporary tString is destroyed.
std::string Hex(const TMemoryStream &s) {
    return s.GetHexString().c_str();
}

} // namespace

TEST(MemoryStream, NewStreamIsEmpty) {
    TMemoryStream s;
    EXPECT_EQ(s.GetDataLength(), 0u);
    EXPECT_EQ(s.GetPosition(), 0u);
    EXPECT_EQ(Hex(s), "");
    TMemoryStream withHeader(3);
    EXPECT_EQ(withHeader.GetDataLength(), 0u);
    // The three header bytes are zeroed and show up in the dump, though the data length leaves
    // them out.
    EXPECT_EQ(Hex(withHeader), "000000");
}

TEST(MemoryStream, NumbersAreLittleEndianAndReadBack) {
    TMemoryStream s;
    s.WriteMSInt(1);
    EXPECT_EQ(Hex(s), "01000000");
    s.WriteMSUint16(258);
    s.WriteMSDouble(1.0);
    // 258 is 0x0102 and is stored as 02 01; 1.0 is 0x3FF0000000000000, so its bytes end in F0 3F.
    EXPECT_EQ(Hex(s), "010000000201000000000000F03F");
    s.WriteMSInt64(-2);
    s.WriteMSChar('x');
    s.WriteMSBoolean(true);
    s.WriteMSByte(0xAB);
    s.WriteMsFileTime(0x0102030405060708LL);
    s.Seek(0);
    EXPECT_EQ(s.ReadMSInt(), 1);
    EXPECT_EQ(s.ReadMSUint16(), 258);
    EXPECT_EQ(s.ReadMSDouble(), 1.0);
    EXPECT_EQ(s.ReadMSInt64(), -2);
    EXPECT_EQ(s.ReadMSChar(), 'x');
    EXPECT_TRUE(s.ReadMSBoolean());
    EXPECT_EQ(s.ReadMSByte(), 0xAB);
    EXPECT_EQ(s.ReadMsFileTime(), 0x0102030405060708LL);
    // Ending exactly at the data length shows that readers and writers agree on the size of the
    // fields.
    EXPECT_EQ(s.GetPosition(), s.GetDataLength());
}

TEST(MemoryStream, SwapFlagReversesNumbers) {
    TMemoryStream s;
    // The flag applies to both directions: the write stores 1 as 00 00 00 01, and the read needs
    // the flag still set to turn it back.
    s.SetSwap(true);
    s.WriteMSInt(1);
    EXPECT_EQ(Hex(s), "00000001");
    s.Seek(0);
    EXPECT_EQ(s.ReadMSInt(), 1);
}

TEST(MemoryStream, ShortReadsAtCurrentPositionAssertWithTheReadersName) {
    TMemoryStream s;
    // Three bytes, one short of what ReadMSInt needs.
    s.SetHexString("010203");
    s.Seek(0);
    EXPECT_EQ(AssertText([&] { s.ReadMSInt(); }), "Invalid ReadMSInt");
    EXPECT_EQ(AssertText([&] { s.ReadMsFileTime(); }), "Invalid ReadMsFileTime");
    EXPECT_EQ(AssertText([&] { s.ReadMSDatetime(); }), "Invalid ReadMSDatetime");
    // The failed reads consumed nothing, so a caller that catches the assertion is still where it
    // was.
    EXPECT_EQ(s.GetPosition(), 0u);
    // At an absolute offset missing bytes read as zero and the position stays.
    EXPECT_EQ(s.ReadMSInt(1), 0x0302);
    // Offset 1 above still had bytes 02 and 03 to use; offset 100 lies wholly past the three
    // bytes, and the result is 0 rather than an assertion.
    EXPECT_EQ(s.ReadMSInt(100), 0);
    EXPECT_EQ(s.GetPosition(), 0u);
}

TEST(MemoryStream, HexStringRoundTripAndErrors) {
    TMemoryStream s;
    // Blanks around the digits are dropped and both letter cases are accepted. The position is
    // left at the end, hence the Seek before reading.
    s.SetHexString(" 0a1B ");
    EXPECT_EQ(s.GetDataLength(), 2u);
    EXPECT_EQ(s.GetPosition(), 2u);
    s.Seek(0);
    // Bytes 0A 1B read in little-endian order give 0x1B0A, which is 6922.
    EXPECT_EQ(s.ReadMSUint16(), 6922);
    EXPECT_EQ(Hex(s), "0A1B");

    // An odd number of digits asserts, and the earlier content is gone afterwards.
    EXPECT_EQ(AssertText([&] { s.SetHexString("ABC"); }), "string index out of bounds");
    EXPECT_EQ(s.GetDataLength(), 0u);
    EXPECT_EQ(AssertText([&] { s.SetHexString("0G"); }), "<none>");
}

TEST(MemoryStream, Texts) {
    TMemoryStream s;
    s.WriteMSString(tString());
    s.WriteMSPChar(nullptr);
    // An empty tString and a null pointer both write a lone terminator, one zero byte apiece.
    EXPECT_EQ(Hex(s), "0000");
    s.Clear();
    s.WriteMSPChar("ab");
    s.WriteMSString(tString("cd"));
    s.Seek(0);
    EXPECT_STREQ(s.ReadMSString().c_str(), "ab");
    EXPECT_STREQ(s.ReadMSString(0).c_str(), "ab");
    // "ab" and its terminator take three bytes; the second read, at offset 0, did not move the
    // position.
    EXPECT_EQ(s.GetPosition(), 3u);
    EXPECT_STREQ(s.ReadMSString().c_str(), "cd");
    EXPECT_EQ(AssertText([&] { s.ReadMSString(); }), "Invalid TMemoryStream::ReadMSString");

    TMemoryStream noNul;
    noNul.SetHexString("6162");
    noNul.Seek(0);
    // Without a terminator the result is an empty text and nothing is consumed, while a read at
    // the very end of the data, as above, asserts.
    EXPECT_TRUE(noNul.ReadMSString().IsEmpty());
    EXPECT_EQ(noNul.GetPosition(), 0u);

    // A text at an absolute offset longer than what follows the current position.
    TMemoryStream longer;
    longer.WriteMSPChar("abcdef");
    // The text takes seven bytes with its terminator, but just two follow position 5. The length
    // is checked against those two, so the read at offset 0 asserts although the text is complete.
    longer.Seek(5);
    EXPECT_EQ(AssertText([&] { longer.ReadMSString(0); }), "Invalid String Len TMemoryStream::ReadMSString");
}

TEST(MemoryStream, CountedBlocksNeverOverrunTheCallersBuffer) {
    TMemoryStream s;
    // Stored as a four-byte count followed by the bytes, which is why PeekMSInt sees 5.
    s.WriteMSBuffer("hello", 5);
    s.WriteMSInt(77);
    s.Seek(0);
    EXPECT_EQ(s.PeekMSInt(), 5);
    EXPECT_EQ(s.PeekMSInt(), 5);
    char small[3] = {};
    EXPECT_EQ(s.ReadMSBuffer(small, sizeof small), 3);
    // ReadMSBuffer adds no terminator, so the length is given explicitly.
    EXPECT_EQ(std::string(small, 3), "hel");
    // The rest of the block is skipped, so the next field is read correctly.
    EXPECT_EQ(s.ReadMSInt(), 77);

    // A hostile count larger than the data copies only what is there.
    TMemoryStream hostile;
    hostile.WriteMSInt(1000000);
    hostile.WriteMSPChar("xy");
    hostile.Seek(0);
    char buffer[16] = {};
    // Three bytes follow the count: x, y and the terminator.
    EXPECT_EQ(hostile.ReadMSBuffer(buffer, sizeof buffer), 3);
    EXPECT_EQ(hostile.GetPosition(), hostile.GetDataLength());

    TMemoryStream negative;
    negative.WriteMSInt(-5);
    negative.Seek(0);
    // A negative count copies nothing and returns 0 instead of being taken as a huge unsigned
    // size.
    EXPECT_EQ(negative.ReadMSBuffer(buffer, sizeof buffer), 0);
}

TEST(MemoryStream, StringLists) {
    tStringList list;
    list.Add("a");
    list.Add("b");
    TMemoryStream s;
    s.WriteStringList(list);
    // A four-byte count of 2, then 61 00 for "a" and 62 00 for "b".
    EXPECT_EQ(Hex(s), "0200000061006200");
    s.Seek(0);
    tStringList back;
    s.ReadStringList(back);
    ASSERT_EQ(back.Count(), 2);
    EXPECT_STREQ(back.Get(1), "b");

    // An empty entry is not kept; a count beyond the texts fails at the end of the data.
    TMemoryStream withEmpty;
    // The count says 4, but the texts are "a", an empty one and "b"; the fourth read finds no data
    // left.
    withEmpty.SetHexString("040000006100006200");
    withEmpty.Seek(0);
    tStringList read;
    EXPECT_EQ(AssertText([&] { withEmpty.ReadStringList(read); }), "Invalid TMemoryStream::ReadMSString");
    // Texts read before the failure stay in the caller's list.
    EXPECT_EQ(read.Count(), 2);

    TMemoryStream shortCount;
    // Two bytes cannot hold the four-byte count, and the message names ReadStringList rather than
    // ReadMSInt.
    shortCount.SetHexString("0200");
    shortCount.Seek(0);
    EXPECT_EQ(AssertText([&] { shortCount.ReadStringList(read); }), "Invalid ReadStringList");
}

TEST(MemoryStream, TruncatedInfoListLeavesNothingBehind) {
    tMSInfoList list;
    list.Add(new tMSInfoRecord{tString("first"), 1, time_t(1700000000), -2});
    TMemoryStream whole;
    whole.WriteMSInfoList(list);
    // The record's text and first number are there, the rest is cut off.
    auto readCut = [&whole] {
        TMemoryStream cut;
        // GetBuffer includes the header, so its size is skipped to reach the data.
        cut.Write(whole.GetBuffer() + whole.GetHeaderSize(), 10);
        cut.Seek(0);
        tMSInfoList back;
        try {
            cut.ReadMSInfoList(back);
        } catch (tAssertException *e) {
            delete e;
        }
        // A record that could not be read to its end must not appear in the list.
        EXPECT_EQ(back.Count(), 0);
    };
    readCut(); // the first assertion sets up what the logs keep for good
    int64_t before = GetThreadAllocated();
    readCut();
    // The stream, list and exception are gone when the lambda returns, so a difference here would
    // mean the half-read record was not freed.
    EXPECT_EQ(GetThreadAllocated(), before);
}

TEST(MemoryStream, InfoListRoundTrip) {
    tMSInfoList list;
    list.Add(new tMSInfoRecord{tString("first"), 1, time_t(1700000000), -2});
    list.Add(new tMSInfoRecord{tString("second"), 3, time_t(1690000000), 4});
    TMemoryStream s;
    s.WriteMSInfoList(list);
    s.Seek(0);
    tMSInfoList back;
    // Reading replaces what the list held: the count below is 2, not 3.
    back.Add(new tMSInfoRecord{tString("stale"), 0, 0, 0});
    s.ReadMSInfoList(back);
    ASSERT_EQ(back.Count(), 2);
    EXPECT_STREQ(back.Get(0)->Text.c_str(), "first");
    EXPECT_EQ(back.Get(0)->Second, -2);
    EXPECT_EQ(back.Get(0)->Time, time_t(1700000000));
    EXPECT_EQ(back.Get(1)->Time, time_t(1690000000));
    EXPECT_EQ(back.Get(1)->First, 3);
    EXPECT_EQ(s.GetPosition(), s.GetDataLength());
}

TEST(MemoryStream, GrowthRawCopyAndSizes) {
    // Capacity is not the smallest size that fits: 512 would go into 768, yet it already yields
    // 1536.
    const struct {
        int32_t request;
        int32_t capacity;
    } growth[] = {{2, 768}, {512, 1536}, {1000, 1536}, {1600, 3072}};
    for (const auto &g : growth) {
        TMemoryStream s;
        s.Reserve(g.request);
        EXPECT_EQ(s.GetCapacity(), g.capacity) << g.request;
    }
    TMemoryStream s;
    s.Reserve(1000);
    s.WriteMSInt(5);
    s.Clear();
    // Clear drops the data but keeps the memory for reuse.
    EXPECT_EQ(s.GetCapacity(), 1536);
    EXPECT_EQ(s.GetDataLength(), 0u);

    s.Write("abcdef", 6);
    // Overwrites in place at offset 1, turning "abcdef" into "aXYdef"; the length stays 6.
    s.Write("XY", 2, 1);
    EXPECT_EQ(s.GetDataLength(), 6u);
    // Writing at offset 9 past six bytes fills offsets 6 to 8 with zeros and makes the length 10.
    s.Write("Z", 1, 9);
    EXPECT_EQ(s.GetDataLength(), 10u);
    EXPECT_EQ(Hex(s), "615859646566000000"
                      "5A");
    // Still 6 from the first write, since writes at an offset do not move the position.
    EXPECT_EQ(s.GetPosition(), 6u);
    char out[4] = {};
    // Bytes 8 and 9 are all that is left of the four requested; offset 10 equals the length and
    // gives 0.
    EXPECT_EQ(s.Read(out, 4, 8), 2);
    EXPECT_EQ(s.Read(out, 4, 10), 0);

    s.SetLength(3);
    // Cutting the data pulls the position from 6 back to the new end, and the later Seek past the
    // end stops there too.
    EXPECT_EQ(s.GetPosition(), 3u);
    s.Seek(100);
    EXPECT_EQ(s.GetPosition(), 3u);

    TMemoryStream header(4);
    header.WriteMSByte(1);
    EXPECT_EQ(Hex(header), "0000000001");
    // Explicit offsets count from the start of the buffer, so offset 4 is the first byte after the
    // four-byte header.
    EXPECT_EQ(header.ReadMSByte(4), 1);
}

TEST(MemoryStream, ReverseBytes) {
    unsigned char one[] = {7};
    ReverseBytes(one, 1);
    EXPECT_EQ(one[0], 7);
    unsigned char four[] = {1, 2, 3, 4};
    ReverseBytes(four, 4);
    EXPECT_EQ(std::memcmp(four, "\x04\x03\x02\x01", 4), 0);
    // With an odd length the middle byte stays where it is.
    unsigned char three[] = {1, 2, 3};
    ReverseBytes(three, 3);
    EXPECT_EQ(std::memcmp(three, "\x03\x02\x01", 3), 0);
}
