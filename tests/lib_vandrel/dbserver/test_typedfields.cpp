/*
 * Checks how ReadTypedFields turns a request's bytes into a list of data fields. Request plays the
 * client: it writes letter and value pairs into a buffer and marks them as received, and each test
 * then reads the buffer back with a count and a DBMS kind. The tests look at the class, type,
 * length and value of the resulting fields, at the bytes left unread, and at malformed input,
 * which must be refused with an empty list.
 */
#include "lib_vandrel/dbserver/typedfields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "lib_common/commbuffer.h"
#include "lib_vandrel/dbconn/datafields.h"

namespace vandrel {
namespace {

// Writes the values with `fill`, then makes the buffer readable as a received request.
void Request(tCommBuffer &b, const std::function<void(tCommBuffer &)> &fill, bool swap = false) {
    // Set before anything is written, so that one setting covers both the writing of the numbers
    // and their reading by ReadTypedFields.
    b.SetSwap(swap);
    fill(b);
    // The prefix can only be set once the content is complete. The total length is then declared
    // as received, so what counts as sent is exactly what `fill` wrote.
    b.SetLengthPrefix();
    b.SetReceived(b.GetTotalLength());
}

// A 'G' value is a double, as the client library writes it: the value after it is read in its place.
TEST(TypedFields, AGValueIsReadAsADouble) {
    tCommBuffer b;
    Request(b, [](tCommBuffer &r) {
        r.PutChar('G');
        r.PutDouble(-1.25);
        r.PutChar('E');
        r.PutInt(42);
    });
    tDATAFieldList fields;
    ASSERT_TRUE(ReadTypedFields(b, DBMS_POSTGRES, 2, fields));
    // Nothing left over shows that each value took exactly its own bytes. Had 'G' taken fewer than
    // a double's eight, the rest of them would have been read as the next letter.
    EXPECT_EQ(b.GetUnread(), 0);
    ASSERT_EQ(fields.Count(), 2);
    auto *g = dynamic_cast<tNumericField *>(fields[0]);
    ASSERT_NE(g, nullptr);
    // The field does not keep the letter it was sent with: 'G' comes out as a numeric field of
    // type 'N', as 'F' does in the next test.
    EXPECT_EQ(g->Type, 'N');
    EXPECT_EQ(g->GetDouble(), -1.25);
    auto *e = dynamic_cast<tNumericField *>(fields[1]);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->GetDouble(), 42);
}

TEST(TypedFields, BuildsOneFieldPerKnownLetter) {
    tCommBuffer b;
    Request(b, [](tCommBuffer &r) {
        r.PutChar('A');
        r.PutPChar("abc");
        r.PutChar('E');
        r.PutInt(7);
        r.PutChar('F');
        r.PutDouble(2.5);
        r.PutChar('Z'); // unknown: consumes only itself
        r.PutChar('L');
        // This 'T' is the value of the 'L' before it, a single byte without terminator, and not
        // the start of a date-time.
        r.PutChar('T');
        r.PutChar('I');
        r.PutInt(3);
        // The NUL in the middle shows that an image is measured by the size sent before it and not
        // by a terminator.
        r.PutBytes("a\0b", 3);
        r.PutChar('T');
        r.PutPChar("20240131 10:11");
        // The two integers after the date-time text end up in Extra3 and Extra4, in this order;
        // the negative one shows that the sign is kept.
        r.PutInt(5);
        r.PutInt(-6);
        r.PutChar('X');
        r.PutChar('1');
    });
    tDATAFieldList fields;
    // The count is of letters, not of resulting fields: 'Z' uses up one of the eight and yields
    // nothing, so seven fields come out.
    ASSERT_TRUE(ReadTypedFields(b, DBMS_POSTGRES, 8, fields));
    EXPECT_EQ(b.GetUnread(), 0);
    ASSERT_EQ(fields.Count(), 7);

    auto *text = dynamic_cast<tCharField *>(fields[0]);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->Type, 'A');
    EXPECT_EQ(text->Length, 3);
    EXPECT_STREQ(text->GetText(), "abc");

    auto *e = dynamic_cast<tNumericField *>(fields[1]);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Type, 'E');
    EXPECT_EQ(e->Length, 4);
    EXPECT_TRUE(e->HoldsInt32());
    EXPECT_EQ(e->GetDouble(), 7);

    auto *f = dynamic_cast<tNumericField *>(fields[2]);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Type, 'N');
    EXPECT_EQ(f->Length, 15);
    EXPECT_EQ(f->GetDouble(), 2.5);

    auto *logical = dynamic_cast<tCharField *>(fields[3]);
    ASSERT_NE(logical, nullptr);
    EXPECT_EQ(logical->Type, 'C');
    EXPECT_EQ(logical->Length, 1);
    EXPECT_STREQ(logical->GetText(), "T");

    auto *image = dynamic_cast<tImageField *>(fields[4]);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->GetDataLength(), 3);
    EXPECT_EQ(std::memcmp(image->GetData(), "a\0b", 3), 0);

    auto *stamp = dynamic_cast<tDateTimeField *>(fields[5]);
    ASSERT_NE(stamp, nullptr);
    EXPECT_EQ(stamp->Type, 'T');
    // The length is a fixed 24, although the text sent has only 14 characters.
    EXPECT_EQ(stamp->Length, 24);
    EXPECT_STREQ(stamp->GetText(), "20240131 10:11");
    EXPECT_EQ(stamp->Extra3, 5);
    EXPECT_EQ(stamp->Extra4, -6);

    EXPECT_EQ(fields[6]->Type, 'X');
}

// The same bytes are read for two DBMS kinds. Type 'D' and length 24 are common to both; only the
// class of the field differs, so code that casts a 'D' field must take the DBMS into account.
TEST(TypedFields, DateIsADateFieldExceptOnMssql) {
    for (DBMSType dbms : {DBMS_ORACLE, DBMS_MSSQL}) {
        tCommBuffer b;
        Request(b, [](tCommBuffer &r) {
            r.PutChar('D');
            r.PutPChar("20240131");
        });
        tDATAFieldList fields;
        ASSERT_TRUE(ReadTypedFields(b, dbms, 1, fields));
        ASSERT_EQ(fields.Count(), 1);
        EXPECT_EQ(fields[0]->Type, 'D');
        EXPECT_EQ(fields[0]->Length, 24);
        if (dbms == DBMS_MSSQL) {
            auto *stamp = dynamic_cast<tDateTimeField *>(fields[0]);
            ASSERT_NE(stamp, nullptr);
            EXPECT_STREQ(stamp->GetText(), "20240131");
        } else {
            auto *date = dynamic_cast<tDateField *>(fields[0]);
            ASSERT_NE(date, nullptr);
            EXPECT_STREQ(date->GetText(), "20240131");
            // The buffer follows the field's length of 24 plus one byte, not the text. The date
            // fills bytes 0 to 7, so bytes 8 to 24 must all be zero.
            EXPECT_EQ(date->GetBufferSize(), 25);
            const char *buffer = date->GetText();
            for (int i = 8; i < 25; ++i)
                EXPECT_EQ(buffer[i], 0) << i;
        }
    }
}

TEST(TypedFields, NumbersFollowThePeersByteOrder) {
    tCommBuffer b;
    Request(
        b,
        [](tCommBuffer &r) {
            r.PutChar('R');
            // Four different bytes make a missed swap visible: the value would come back as
            // 0x04030201.
            r.PutInt(0x01020304);
            r.PutChar('I');
            r.PutInt(0);
        },
        true);
    tDATAFieldList fields;
    ASSERT_TRUE(ReadTypedFields(b, DBMS_POSTGRES, 2, fields));
    ASSERT_EQ(fields.Count(), 2);
    int32_t value = 0;
    ASSERT_TRUE(DataFieldToInt32(fields[0], value));
    EXPECT_EQ(value, 0x01020304);
    auto *image = dynamic_cast<tImageField *>(fields[1]);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetDataLength(), 0);
    // Even an image of size zero has a readable first byte, and it is zero.
    EXPECT_EQ(image->GetData()[0], 0);
}

// Requests that must be refused without reading past what was sent.
TEST(TypedFields, RefusesMalformedValues) {
    struct Case {
        const char *name;
        int32_t count;
        std::function<void(tCommBuffer &)> fill;
        DBMSType dbms = DBMS_POSTGRES;
    };
    // One character more than the fifteen that a date-time text may have, as the last test shows.
    const std::string longText(16, '9');
    // Each request is wrong in one place. For example, the short after 'E' gives two of the four
    // bytes needed, and the image announces five bytes but brings four.
    const Case cases[] = {
        {"negative count", -1, [](tCommBuffer &r) { r.PutChar('L'), r.PutChar('T'); }},
        {"count past the values", 3, [](tCommBuffer &r) { r.PutChar('L'), r.PutChar('T'); }},
        {"int32 cut short", 1, [](tCommBuffer &r) { r.PutChar('E'), r.PutShort(1); }},
        {"double cut short", 1, [](tCommBuffer &r) { r.PutChar('F'), r.PutInt(1); }},
        {"text without NUL", 1, [](tCommBuffer &r) { r.PutChar('A'), r.PutBytes("abc", 3); }},
        {"image size negative", 1, [](tCommBuffer &r) { r.PutChar('I'), r.PutInt(-1); }},
        {"image size past the end", 1,
         [](tCommBuffer &r) { r.PutChar('I'), r.PutInt(5), r.PutBytes("abcd", 4); }},
        {"date-time text too long", 1,
         [&](tCommBuffer &r) { r.PutChar('T'), r.PutPChar(longText.c_str()), r.PutInt(0), r.PutInt(0); }},
        {"MSSQL date text too long", 1, [&](tCommBuffer &r) { r.PutChar('D'), r.PutPChar(longText.c_str()); },
         DBMS_MSSQL},
        {"date-time numbers missing", 1, [](tCommBuffer &r) { r.PutChar('T'), r.PutPChar("20240101"); }},
        {"byte missing", 1, [](tCommBuffer &r) { r.PutChar('X'); }},
    };
    for (const Case &c : cases) {
        tCommBuffer b;
        Request(b, c.fill);
        tDATAFieldList fields;
        EXPECT_FALSE(ReadTypedFields(b, c.dbms, c.count, fields)) << c.name;
        // Fields read before the failure are not handed out either: with a count of 3 and a single
        // 'L' value, the first field is good and the list still ends empty.
        EXPECT_EQ(fields.Count(), 0) << c.name;
    }
}

TEST(TypedFields, FifteenCharacterDateTimeFitsAndTextAtTheEndIsEmpty) {
    tCommBuffer b;
    Request(b, [](tCommBuffer &r) {
        r.PutChar('T');
        r.PutPChar("123456789012345");
        r.PutInt(1);
        r.PutInt(2);
        // The letter is the last byte sent. With nothing at all after it the text counts as empty,
        // whereas characters without a closing NUL are refused in the test above.
        r.PutChar('A');
    });
    tDATAFieldList fields;
    ASSERT_TRUE(ReadTypedFields(b, DBMS_POSTGRES, 2, fields));
    ASSERT_EQ(fields.Count(), 2);
    EXPECT_STREQ(dynamic_cast<tDateTimeField *>(fields[0])->GetText(), "123456789012345");
    EXPECT_STREQ(dynamic_cast<tCharField *>(fields[1])->GetText(), "");
    EXPECT_EQ(fields[1]->Length, 0);
}

} // namespace
} // namespace vandrel
