/*
 * Checks the text form of a table definition, which GetDefStr writes and
 * tTableDefinition::FromDefStr reads back. The text holds two hex digits per byte, low byte first
 * in numbers: a header, the field count and field records, then the index count and indexes. The
 * first tests pin the bytes and the round trip; the later ones feed damaged texts, which must give
 * null and never a definition that contradicts itself. Byte offsets used here hold for table T1 in
 * ENV, since the names are part of the header and their length shifts what follows.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib_vandrel/dbconn/tabledef.h"

namespace vandrel {
namespace {

// T1 of ENV, no fields, no indexes, every flag 0, positions -1, timer 0.
const char kEmptyT1[] =
    "0000543100454E567C54310000EC0100000000000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
    "00000000000000FFFFFFFF000000000000000000000000000000000000000000000000";

// Registered fields take 10 + 8 + 8 + 1 = 27 bytes; the stamp is unregistered, so it has position
// 4 but adds nothing. With an index, a type name, a nullable field and timer values set, a round
// trip that drops one of them will show.
std::unique_ptr<tTableDefinition> Sample() {
    auto def = std::make_unique<tTableDefinition>("T1", "ENV");
    def->AddField("A1", 'C', 10, 0, true, true);
    def->AddField("VALUE", 'N', 12, 2, true, true);
    def->AddField("R_E_C_N_O_", 'N', 17, 0, true, true);
    def->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    def->AddField("S_T_A_M_P_", 'C', 30, 0, false, true);
    def->GetField(1)->DBTypeName = "float8";
    def->GetField(1)->Nullable = true;
    auto index = std::make_unique<tIndexDefinition>("T1_01", false);
    index->Virtual = true;
    index->AddKey(0);
    index->AddKey(2);
    def->AddIndex(std::move(index));
    def->SetTimerStart(3600.5);
    def->SetKeepAlive(30);
    return def;
}

TEST(TableDefString, WorkedVector) {
    tTableDefinition def("T1", "ENV");
    // The timer is written into the text, so it is set to 0 to match the constant.
    def.SetTimerStart(0);
    tString text;
    ASSERT_TRUE(def.GetDefStr(text));
    EXPECT_STREQ(text.c_str(), kEmptyT1);
    // 162 digits are 81 bytes: 73 of header, 4 for the field count and 4 for the index count.
    EXPECT_EQ(std::strlen(kEmptyT1), 162u);

    tString error;
    auto back = tTableDefinition::FromDefStr("T1", "ENV", kEmptyT1, &error);
    ASSERT_NE(back, nullptr) << error.c_str();
    EXPECT_STREQ(back->GetName(), "T1");
    EXPECT_STREQ(back->GetFullName(), "ENV|T1");
    EXPECT_EQ(back->GetHashId(), 492);
    EXPECT_EQ(back->GetFieldCount(), 0);
    EXPECT_EQ(back->GetIndexCount(), 0);
    EXPECT_EQ(back->GetRecnoPos(), -1);
}

TEST(TableDefString, FieldRecordLayout) {
    tTableDefinition def("T1", "ENV");
    def.SetTimerStart(0);
    def.AddField("A1", 'C', 10, 0, true, true);
    tString text;
    ASSERT_TRUE(def.GetDefStr(text));
    // 73 header bytes, the field count, the 20-byte field record, the index count
    std::string hex = text.c_str();
    ASSERT_EQ(hex.size(), 101u * 2);
    // Positions are in bytes and doubled to count digits. The count is four bytes with the lowest
    // first, so one field reads 01000000.
    EXPECT_EQ(hex.substr(73 * 2, 8), "01000000");
    // The name A1 ends with a NUL, then come the type C with its own NUL, the length 10 as 0A00,
    // two bytes of decimals and 01 for registered. The offset is 0, as this is the first field.
    EXPECT_EQ(hex.substr(77 * 2, 40), "41310043000A0000000100000000000000000000");
    EXPECT_EQ(hex.substr(97 * 2), "00000000");
}

TEST(TableDefString, RoundTripKeepsEverything) {
    auto def = Sample();
    tString text;
    ASSERT_TRUE(def->GetDefStr(text));
    tString error;
    // Table and environment are given in lower case on purpose: they are matched with the names in
    // the text regardless of case.
    auto back = tTableDefinition::FromDefStr("t1", "env", text.c_str(), &error);
    ASSERT_NE(back, nullptr) << error.c_str();
    EXPECT_STREQ(back->GetEnvironment(), "env"); // the reader's, whatever wrote the text
    EXPECT_EQ(back->GetFieldCount(), 5);
    EXPECT_EQ(back->GetRecordLength(), def->GetRecordLength());
    EXPECT_EQ(back->GetRecnoPos(), 2);
    EXPECT_EQ(back->GetDeletedPos(), 3);
    EXPECT_EQ(back->GetStampPos(), 4);
    EXPECT_TRUE(back->HasRowStamp());
    EXPECT_EQ(back->GetKeepAlive(), 30);
    EXPECT_DOUBLE_EQ(back->GetTimerStart(), 3600.5);
    EXPECT_STREQ(back->GetField(1)->DBTypeName.c_str(), "float8");
    EXPECT_TRUE(back->GetField(1)->Nullable);
    EXPECT_EQ(back->GetFieldNo("VALUE"), 1);
    ASSERT_EQ(back->GetIndexCount(), 1);
    EXPECT_TRUE(back->GetIndex(0)->Virtual);
    EXPECT_EQ(back->GetIndex(0)->Keys, (std::vector<int16_t>{0, 2}));
    tString again;
    // Writing the result again must give the same text, which also covers stored values that have
    // no check of their own above.
    ASSERT_TRUE(back->GetDefStr(again));
    EXPECT_STREQ(again.c_str(), text.c_str());
    // blanks around the text and lower-case digits are accepted
    std::string lower = "  " + std::string(text.c_str()) + " ";
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(tTableDefinition::FromDefStr("T1", "ENV", lower.c_str()), nullptr);
}

// Patches the byte at `offset` of a definition string.
std::string Patched(const std::string &hex, size_t offset, const char *twoDigits) {
    std::string copy = hex;
    // A byte is two digits, so the offset is doubled; exactly two digits go in and the length
    // stays the same.
    copy.replace(offset * 2, 2, twoDigits);
    return copy;
}

TEST(TableDefString, UntrustedTextsAreRefused) {
    auto def = Sample();
    tString text;
    ASSERT_TRUE(def->GetDefStr(text));
    std::string good = text.c_str();
    // The unchanged text must be accepted first, otherwise the refusals below would prove nothing
    // about the damage.
    ASSERT_NE(tTableDefinition::FromDefStr("T1", "ENV", good.c_str()), nullptr);

    // header: record length at byte 22; first field offset at 77 + "A1\0" C "\0" len dec reg = 77+11
    const size_t recordLength = 2 + 3 + 7 + 1 + 4;
    // The first field starts at 0 in the good text, so the 07 patched in below no longer agrees
    // with the fields' own sizes.
    const size_t firstOffset = 77 + 3 + 1 + 1 + 2 + 2 + 1;
    // Each case has one kind of damage. The record length changes from 27 to 255, which the fields
    // do not add up to. The field count gets 7F in its highest byte, turning 5 into 2130706437,
    // far more records than the text can hold. Even a single extra byte at the end is refused.
    std::vector<std::pair<const char *, std::string>> cases = {
        {"empty", ""},
        {"odd digits", good.substr(0, good.size() - 1)},
        {"not hex", Patched(good, 10, "G0")},
        {"cut in a field record", good.substr(0, 90 * 2)},
        {"cut in the index list", good.substr(0, good.size() - 4)},
        {"extra bytes", good + "00"},
        {"record length", Patched(good, recordLength, "FF")},
        {"field offset", Patched(good, firstOffset, "07")},
        {"field count beyond the text", Patched(good, 73 + 3, "7F")},
    };
    for (const auto &[what, hex] : cases) {
        tString error;
        EXPECT_EQ(tTableDefinition::FromDefStr("T1", "ENV", hex.c_str(), &error), nullptr) << what;
        // A refusal must also leave a reason in the error text; the calls below show that this
        // argument may be omitted.
        EXPECT_FALSE(error.IsEmpty()) << what;
    }
    // A good text is refused under another table or environment name, so it cannot be loaded for
    // the wrong table.
    EXPECT_EQ(tTableDefinition::FromDefStr("T2", "ENV", good.c_str()), nullptr);
    EXPECT_EQ(tTableDefinition::FromDefStr("T1", "ENV2", good.c_str()), nullptr);
    EXPECT_EQ(tTableDefinition::FromDefStr("T1", "ENV", nullptr), nullptr);
}

TEST(TableDefString, MutatedTextsNeverAssertAndStayConsistent) {
    auto def = Sample();
    tString text;
    ASSERT_TRUE(def->GetDefStr(text));
    const std::string good = text.c_str();
    const char digits[] = "0123456789ABCDEF";
    // The seed is fixed and the standard defines this generator's sequence, so a failing round can
    // be repeated. The failing text is printed as well.
    std::mt19937 random(20261216);
    for (int round = 0; round < 3000; ++round) {
        std::string hex = good;
        int changes = 1 + static_cast<int>(random() % 3);
        // A change may hit the same place twice or write the digit already there, so some texts
        // remain good and reach the checks below.
        for (int c = 0; c < changes; ++c)
            hex[random() % hex.size()] = digits[random() % 16];
        // Every seventh round also cuts the text, always to an even number of digits, so that the
        // cut is not caught merely as an odd length.
        if (round % 7 == 0)
            hex.resize((random() % (hex.size() / 2)) * 2);
        std::unique_ptr<tTableDefinition> back;
        ASSERT_NO_THROW(back = tTableDefinition::FromDefStr("T1", "ENV", hex.c_str())) << hex;
        // Null is a proper answer for a damaged text; only accepted ones are checked further.
        if (!back)
            continue;
        // whatever is accepted describes a record image its fields fit in
        for (uint16_t i = 0; i < back->GetFieldCount(); ++i) {
            const tField *f = back->GetField(i);
            // Memos and unregistered fields take no bytes in the image, so their offsets are not
            // bound by its length. A field may end exactly at the record's end.
            if (f->Registered && f->Type != 'M') {
                EXPECT_LE(f->BufferOffset + f->GetBufferSize(), back->GetRecordLength()) << hex;
            }
        }
        for (int32_t i = 0; i < back->GetIndexCount(); ++i)
            for (int16_t key : back->GetIndex(i)->Keys) {
                EXPECT_LT(key, back->GetFieldCount()) << hex;
            }
    }
}

TEST(TableDefString, IndexKeyOutsideTheFieldsIsRefused) {
    tTableDefinition def("T1", "ENV");
    def.AddField("A", 'C', 1, 0, true, true);
    auto index = std::make_unique<tIndexDefinition>("I", false);
    index->AddKey(0);
    def.AddIndex(std::move(index));
    tString text;
    ASSERT_TRUE(def.GetDefStr(text));
    std::string hex = text.c_str();
    // The index list closes the text and a key takes two bytes, so the last four digits are the
    // key. 0500 is 5 with the low byte first, while field 0 is the only one.
    hex.replace(hex.size() - 4, 4, "0500"); // the one key becomes field 5
    EXPECT_EQ(tTableDefinition::FromDefStr("T1", "ENV", hex.c_str()), nullptr);
}

TEST(TableDefString, OverflowIsRefusedWithoutTouchingTheBuffer) {
    // Each field record of a 7-character name takes 25 bytes; find the largest definition that fits.
    auto build = [](int fields, int lastNameExtra) {
        auto def = std::make_unique<tTableDefinition>("T1", "ENV");
        for (int i = 0; i < fields; ++i) {
            // Starting from 100000 keeps every name at seven characters, so the records have equal
            // size. The last name is lengthened to adjust the total one byte at a time.
            std::string name = "F" + std::to_string(100000 + i);
            if (i == fields - 1)
                name += std::string(static_cast<size_t>(lastNameExtra), 'X');
            def->AddField(name.c_str(), 'C', 1, 0, false, true);
        }
        return def;
    };
    // 81 + 25n bytes; 16383 bytes is the most that fits (32766 digits)
    int n = (16383 - 81) / 25;
    // (16383 - 81) / 25 gives 652 fields with 2 bytes left over, so two extra characters in the
    // last name fill the limit exactly.
    int extra = 16383 - 81 - 25 * n;
    auto fits = build(n, extra);
    std::vector<char> buffer(kDefStrBufferSize, 'x');
    ASSERT_TRUE(fits->GetDefStr(buffer.data()));
    EXPECT_EQ(std::strlen(buffer.data()), 32766u);
    // One more character makes 16384 bytes, the smallest definition that is too big.
    auto tooBig = build(n, extra + 1);
    std::vector<char> untouched(kDefStrBufferSize, 'x');
    EXPECT_FALSE(tooBig->GetDefStr(untouched.data()));
    // The first byte still holds the filler, so the size was refused before writing began.
    EXPECT_EQ(untouched[0], 'x');
}

} // namespace
} // namespace vandrel
