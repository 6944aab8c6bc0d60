/*
 * Builds table definitions in memory and checks what they derive from their columns: types, buffer
 * offsets, record length, positions of the control columns and index keys. AddField calls drive
 * most tests, and their order matters, since it fixes a field's number and its offset in the
 * record image. The later tests take the definition made by SampleDefinition and copy, refresh,
 * dump or share it, to show which state travels along and which stays behind. Small helpers that
 * work without a definition, for database names, empty values and column names, are tested first.
 */
#include "lib_vandrel/dbconn/tabledef.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lib_base/consolelog.h"
#include "lib_vandrel/dbconn/dbtypes.h"
#include "tests/lib_vandrel/dbconn/dbconn_test_util.h"

namespace vandrel {
namespace {

using test::AssertTextOf;

// Case and surrounding blanks do not matter, but a tab is not trimmed and an inner blank is not
// skipped, so "\tODBC" and "O DBC" give DBMS_NONE. A null name gives DBMS_NONE too, without a
// crash.
TEST(DBMSType, NamesAndKinds) {
    struct {
        const char *name;
        DBMSType kind;
    } cases[] = {{"  mssql7 ", DBMS_MSSQL},   {"Oracle", DBMS_ORACLE},     {"ODBC ", DBMS_ODBC},
                 {"postgres", DBMS_POSTGRES}, {"OPENEDGE", DBMS_OPENEDGE}, {"", DBMS_NONE},
                 {"O DBC", DBMS_NONE},        {"SYBASE", DBMS_NONE},       {"\tODBC", DBMS_NONE},
                 {nullptr, DBMS_NONE}};
    for (const auto &c : cases)
        EXPECT_EQ(StrDB2Enum(c.name), c.kind) << (c.name ? c.name : "(null)");
    // 0 is a valid value with a text of its own. 10 is the last valid one, so 11 and -1 lie just
    // outside the range on either side and get the error text.
    EXPECT_STREQ(EnumDB2Str(0), "(UNKNOWN)");
    EXPECT_STREQ(EnumDB2Str(6), "POSTGRES");
    EXPECT_STREQ(EnumDB2Str(10), "OPENEDGE");
    EXPECT_STREQ(EnumDB2Str(11), "(ENUMDB2STR_ERROR)");
    EXPECT_STREQ(EnumDB2Str(-1), "(ENUMDB2STR_ERROR)");
}

TEST(TableField, EmptyValueLiteralsAndTests) {
    struct {
        char type;
        uint16_t length;
        // Text and dates give a quoted run of blanks as long as the field, so length 3 gives three
        // blanks and length 0 just the quotes. Numbers give a bare 0, while 'M' and 'J' append
        // nothing.
        const char *literal;
    } cases[] = {{'C', 3, "'   '"}, {'D', 8, "'        '"}, {'A', 0, "''"}, {'L', 1, "'F'"},
                 {'N', 10, "0"},    {'Z', 4, "0"},          {'M', 10, ""},  {'J', 8, ""}};
    for (const auto &c : cases) {
        tField f("F", c.type, c.length, 0, true, true);
        tString text;
        f.AppendEmptyValue(text);
        EXPECT_STREQ(text.c_str(), c.literal) << c.type;
    }

    char record[16] = {};
    tField date("D1", 'D', 8, 0, true, true);
    // One leading blank is enough for a date to be empty; the bytes after it are still NUL here.
    record[0] = ' ';
    EXPECT_TRUE(date.IsEmpty(record));
    tField chars("C1", 'C', 3, 0, true, true);
    std::memcpy(record, "   ", 3);
    EXPECT_FALSE(chars.IsEmpty(record)); // only a leading NUL is empty for 'C'
    tField num("N1", 'N', 10, 2, true, true);
    // Negative zero has its sign bit set, so a test for all-zero bytes would miss it; the value
    // has to be compared as a double.
    double value = -0.0;
    std::memcpy(record, &value, 8);
    EXPECT_TRUE(num.IsEmpty(record));
    // The field has 2 decimals and 0.001 would round to 0.00, yet it is not empty: the stored
    // value counts, not its rounded form.
    value = 0.001;
    std::memcpy(record, &value, 8);
    EXPECT_FALSE(num.IsEmpty(record));
    // A logical takes one byte whatever length is declared, here 5, while a character field takes
    // its full length.
    EXPECT_EQ(tField("L", 'L', 5, 0, true, true).GetBufferSize(), 1);
    EXPECT_EQ(tField("C", 'C', 40, 0, true, true).GetBufferSize(), 40);
}

TEST(TableField, NormalizeColumnName) {
    char name[64];
    std::strcpy(name, "SUM(A)");
    // The name is rewritten in place, so the buffer needs room for CFIELD and the number. An
    // expression such as SUM(A) is replaced whole, not cleaned character by character.
    NormalizeColumnName(name, 3);
    EXPECT_STREQ(name, "CFIELD3");
    std::strcpy(name, "a_1");
    NormalizeColumnName(name, 3);
    EXPECT_STREQ(name, "a_1");
    // These are UTF-8 bytes above 0x7F, which are negative where char is signed. They must count
    // as invalid in a name, even though a plain letter follows them.
    std::strcpy(name, "\xC3\xA9t");
    NormalizeColumnName(name, 7);
    EXPECT_STREQ(name, "CFIELD7");
    // An empty name stays empty and does not become CFIELD1.
    name[0] = '\0';
    NormalizeColumnName(name, 1);
    EXPECT_STREQ(name, "");
}

TEST(TableDefinition, NamesAndHash) {
    tTableDefinition def("sa1010", "env");
    EXPECT_STREQ(def.GetName(), "SA1010");
    EXPECT_STREQ(def.GetFullName(), "ENV|SA1010");
    // The environment keeps the case it was given; the upper-case form appears only in the full
    // name.
    EXPECT_STREQ(def.GetEnvironment(), "env");
    int32_t hash = def.GetHashId();
    // Renaming rebuilds the name and the full name but leaves the hash as it was, so the hash
    // cannot be recomputed from the current name after SetName.
    def.SetName("other");
    EXPECT_STREQ(def.GetName(), "OTHER");
    EXPECT_STREQ(def.GetFullName(), "ENV|OTHER");
    EXPECT_EQ(def.GetHashId(), hash);
    EXPECT_EQ(tTableDefinition("TABLE", "ENV").GetHashId(), 447);
}

// A control column is known by its exact upper-case name, which overrides the declared type and
// length: R_E_C_N_O_ declared as 'N' 17 becomes 'R' 15. The lower-case r_e_c_n_o_ stays an
// ordinary 'N' 17 and sets no position.
TEST(TableDefinition, ControlColumnRules) {
    struct {
        const char *name;
        char type;
        int32_t length;
        bool registered;
        char wantType;
        uint16_t wantLength;
        // Bytes the column adds to the record image: 8 for 'N', 'R' and a registered 'J', the
        // length for 'C', and 0 for a memo or an unregistered column.
        int32_t wantRecordLength;
    } cases[] = {
        {"R_E_C_N_O_", 'N', 17, true, 'R', 15, 8},   {"R_E_C_D_E_L_", 'N', 17, true, 'R', 15, 8},
        {"R_E_C_I_N_P_", 'N', 17, true, 'R', 15, 8}, {"D_E_L_E_T_", 'C', 1, true, 'C', 1, 1},
        {"S_T_A_M_P_", 'C', 30, false, 'J', 8, 0},   {"I_N_S_D_T_", 'C', 30, true, 'J', 8, 8},
        {"r_e_c_n_o_", 'N', 17, true, 'N', 17, 8},   {"NAME", 'C', 40, true, 'C', 40, 40},
        {"MEMO", 'M', 10, true, 'M', 10, 0},         {"FLAG", 'L', 1, true, 'L', 1, 1},
    };
    for (const auto &c : cases) {
        tTableDefinition def("T", "E");
        // A two-byte field goes first so that the column under test gets number 1 and offset 2,
        // values that cannot be confused with a default of 0 or -1.
        def.AddField("FIRST", 'C', 2, 0, true, true);
        tField *f = def.AddField(c.name, c.type, c.length, 0, c.registered, true);
        ASSERT_NE(f, nullptr) << c.name;
        EXPECT_EQ(f->Type, c.wantType) << c.name;
        EXPECT_EQ(f->Length, c.wantLength) << c.name;
        EXPECT_EQ(f->Number, 1) << c.name;
        EXPECT_EQ(f->BufferOffset, 2) << c.name;
        EXPECT_EQ(def.GetRecordLength(), 2 + c.wantRecordLength) << c.name;
        // The order must match the names in control below, as the loop pairs them by index. A
        // position is -1 unless its own column was added.
        int16_t positions[] = {def.GetRecnoPos(),   def.GetRecDelPos(), def.GetRecInpPos(),
                               def.GetDeletedPos(), def.GetStampPos(),  def.GetInsDtPos()};
        const char *control[] = {"R_E_C_N_O_", "R_E_C_D_E_L_", "R_E_C_I_N_P_",
                                 "D_E_L_E_T_", "S_T_A_M_P_",   "I_N_S_D_T_"};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(positions[i], std::strcmp(c.name, control[i]) == 0 ? 1 : -1)
                << c.name << " " << control[i];
        EXPECT_EQ(def.HasRowStamp(), std::strcmp(c.name, "S_T_A_M_P_") == 0) << c.name;
        EXPECT_EQ(def.HasRowInsDt(), std::strcmp(c.name, "I_N_S_D_T_") == 0) << c.name;
        EXPECT_EQ(def.HasMemo(), std::strcmp(c.name, "MEMO") == 0) << c.name;
        // The S_T_A_M_P_ row is unregistered: it still sets HasRowStamp and its position, but not
        // HasTimeStampField.
        EXPECT_EQ(def.HasTimeStampField(), std::strcmp(c.name, "I_N_S_D_T_") == 0) << c.name;
        EXPECT_EQ(def.GetRegisteredCount(), c.registered ? 2 : 1) << c.name;
    }
}

// Memo and hidden column still get an offset, the one the next real field will have, but do not
// move it on. So A ends at 5, all three that follow start at 5, and B's 8 bytes bring the record
// to 13.
TEST(TableDefinition, MemoAndUnregisteredTakeNoRoom) {
    tTableDefinition def("T", "E");
    def.AddField("A", 'C', 5, 0, true, true);
    tField *memo = def.AddField("M", 'M', 10, 0, true, true);
    tField *hidden = def.AddField("H", 'C', 7, 0, false, true);
    tField *next = def.AddField("B", 'N', 12, 2, true, true);
    EXPECT_EQ(memo->BufferOffset, 5);
    EXPECT_EQ(hidden->BufferOffset, 5);
    EXPECT_EQ(next->BufferOffset, 5);
    EXPECT_EQ(def.GetRecordLength(), 13);
}

// The keys a work area can seek and page by are those the record image holds; the record number and the
// deletion mark count as such wherever they are (the key code handles them without the image).
TEST(TableDefinition, ImageKeysAreTheFieldsTheRecordImageHolds) {
    tTableDefinition def("T", "E");
    def.AddField("NAME", 'C', 10, 0, true, true);              // 0
    def.AddField("PRICE", 'N', 12, 2, true, true);             // 1
    def.AddField("NOTES", 'M', 10, 0, true, true);             // 2: a memo, no bytes in the image
    def.AddField("GEOM", 'X', 0, 0, false, true);              // 3: a type the driver does not read
    def.AddField("D_E_L_E_T_", 'C', 1, 0, false, true);        // 4: unregistered (as on Oracle)
    def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);       // 5
    def.AddField("R_E_C_D_E_L_", 'R', 15, 0, false, true);     // 6
    def.AddField("S_T_A_M_P_", 'J', 8, 0, false, true);        // 7
    def.AddField("I_N_S_D_T_", 'J', 8, 0, true, true);         // 8: registered where the driver reads it
    // Unregistered D_E_L_E_T_ and R_E_C_N_O_ pass, but R_E_C_D_E_L_ has no such exception although
    // it is an 'R' field too. The two 'J' fields differ only in being registered.
    const bool want[] = {true, true, false, false, true, true, false, false, true};
    for (int32_t no = 0; no < 9; ++no)
        EXPECT_EQ(def.IsImageKey(no), want[no]) << def.GetField(no)->Name.c_str();
    // Numbers out of range simply answer false here, whereas GetField asserts on them.
    EXPECT_FALSE(def.IsImageKey(-1));
    EXPECT_FALSE(def.IsImageKey(9));

    struct {
        std::vector<int16_t> keys;
        // Place in the key list, not the field number, of the first key outside the image, or -1
        // if there is none. In {0, 6, 5} field 6 stands at place 1. In {0, 5, 6} it comes after
        // the record number and no longer counts, so the answer is -1.
        int32_t outside;
    } cases[] = {{{0, 5}, -1}, {{4, 1, 0, 5}, -1}, {{8, 5}, -1},    {{7}, 0},
                 {{0, 6, 5}, 1}, {{1, 3}, 1},      {{2, 5}, 0},     {{0, 5, 6}, -1}};
    for (const auto &c : cases) {
        tIndexDefinition index("I", false);
        for (int16_t key : c.keys)
            index.AddKey(key);
        EXPECT_EQ(def.FindKeyOutsideImage(index), c.outside) << ::testing::PrintToString(c.keys);
    }
}

TEST(TableDefinition, LongCharacterColumnsDoNotWrapAndAbsurdLengthsAreRefused) {
    tTableDefinition def("T", "E");
    // 40000 is beyond a signed 16-bit number, so an offset kept in one would turn negative for the
    // next field.
    def.AddField("BIG", 'C', 40000, 0, true, true);
    tField *after = def.AddField("N", 'N', 10, 0, true, true);
    EXPECT_EQ(after->BufferOffset, 40000);
    EXPECT_EQ(def.GetRecordLength(), 40008);

    // Lengths and decimals above 65535 are refused with null; cut to 16 bits, 70000 would pass as
    // 4464. The caller finds the column's name in GetLastError.
    EXPECT_EQ(def.AddField("HUGE", 'C', 70000, 0, true, true), nullptr);
    EXPECT_NE(std::strstr(def.GetLastError(), "HUGE"), nullptr);
    EXPECT_EQ(def.AddField("NEG", 'C', -1, 0, true, true), nullptr);
    EXPECT_EQ(def.AddField("DEC", 'N', 10, 70000, true, true), nullptr);
    // The refused columns left no trace: the count and the record length are as before.
    EXPECT_EQ(def.GetFieldCount(), 2);
    EXPECT_EQ(def.GetRecordLength(), 40008);
}

TEST(TableDefinition, ProgrammingErrorsAssert) {
    tTableDefinition def("T", "E");
    def.AddField("A", 'C', 5, 0, true, true);
    // AssertTextOf runs the call and returns the text of the assertion it raised, or an empty
    // string if there was none.
    EXPECT_EQ(AssertTextOf([&] { def.AddField("WEIRD", 'X', 5, 0, true, true); }),
              "Unexpected Registered field Type [X] at field [WEIRD]");
    EXPECT_EQ(def.GetFieldCount(), 1);
    EXPECT_NE(def.AddField("WEIRD", 'X', 5, 0, false, true), nullptr); // unregistered: allowed
    EXPECT_EQ(AssertTextOf([&] { def.GetField(-1); }),
              "[FATAL ERROR] tTableDefinition::GetField - Invalid FielNo -1");
    // WEIRD was accepted as unregistered, so there are two fields now and 2 is the first number
    // past the end.
    EXPECT_EQ(AssertTextOf([&] { def.GetField(2); }),
              "[FATAL ERROR] tTableDefinition::GetField - Invalid FielNo 2");
    // Asking for an index that does not exist raises no assertion, unlike asking for a field.
    EXPECT_EQ(AssertTextOf([&] { def.GetIndex(0); }), "");
}

TEST(TableDefinition, LookupBySortedNames) {
    tTableDefinition def("T", "E");
    // Added out of alphabetical order, so a lookup through sorted names must still return the
    // number given by the order of adding. A and AB check that a prefix is not taken for a match.
    def.AddField("B", 'C', 1, 0, true, true);
    def.AddField("A", 'C', 1, 0, true, true);
    def.AddField("AB", 'C', 1, 0, true, true);
    def.AddField("B", 'C', 1, 0, true, true);
    EXPECT_EQ(def.GetFieldNo("A"), 1);
    EXPECT_EQ(def.GetFieldNo("AB"), 2);
    EXPECT_EQ(def.GetFieldNo("B"), 3); // of equal names, the one added last
    // Lookup is case-sensitive. Not found is 0xFFFF, not -1, so a caller must not test for a
    // negative number; FindField returns null instead.
    EXPECT_EQ(def.GetFieldNo("b"), 0xFFFF);
    EXPECT_EQ(def.FindField("AB"), def.GetField(2));
    EXPECT_EQ(def.FindField("ZZ"), nullptr);
}

// Gives the copy, refresh, dump and sharing tests a definition with settings away from their
// defaults. The name starts with SH__, which marks a temporary table, and the index keys 0 and 2
// are CODE and R_E_C_N_O_. The caller owns the result.
std::unique_ptr<tTableDefinition> SampleDefinition() {
    auto def = std::make_unique<tTableDefinition>("SH__T1", "ENV");
    def->AddField("CODE", 'C', 6, 0, true, true);
    def->AddField("VALUE", 'N', 12, 2, true, true);
    def->AddField("R_E_C_N_O_", 'N', 17, 0, true, true);
    def->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    def->GetField(0)->DBTypeName = "varchar";
    def->GetField(1)->Nullable = true;
    auto index = std::make_unique<tIndexDefinition>("SH__T1_01", true);
    index->Virtual = true;
    index->AddKey(0);
    index->AddKey(2);
    def->AddIndex(std::move(index));
    def->SetAuditable(true);
    def->SetLargeRecno(true);
    return def;
}

TEST(TableDefinition, CopyIsCompleteAndIndependent) {
    auto def = SampleDefinition();
    def->SetCached(true);
    def->SetKeepAlive(600);
    tTableDefinition copy(*def);
    // Being cached belongs to the original object, so the copy starts without that flag, while the
    // keep-alive and the other settings are carried over.
    EXPECT_FALSE(copy.IsCached());
    EXPECT_STREQ(copy.GetFullName(), "ENV|SH__T1");
    EXPECT_EQ(copy.GetRecordLength(), def->GetRecordLength());
    EXPECT_EQ(copy.GetRecnoPos(), 2);
    EXPECT_EQ(copy.GetDeletedPos(), 3);
    EXPECT_TRUE(copy.IsAuditable());
    EXPECT_TRUE(copy.IsLargeRecno());
    EXPECT_EQ(copy.GetKeepAlive(), 600);
    ASSERT_EQ(copy.GetIndexCount(), 1);
    EXPECT_TRUE(copy.GetIndex(0)->Virtual);
    EXPECT_TRUE(copy.GetIndex(0)->ReverseScan);
    EXPECT_EQ(copy.GetIndex(0)->Keys, (std::vector<int16_t>{0, 2}));
    EXPECT_STREQ(copy.GetField(0)->DBTypeName.c_str(), "varchar");
    // Different addresses show that the fields were duplicated. Adding JOINED to the copy then
    // leaves the original at four fields.
    EXPECT_NE(copy.GetField(0), def->GetField(0));
    copy.AddField("JOINED", 'C', 3, 0, true, false);
    EXPECT_EQ(def->GetFieldCount(), 4);
    EXPECT_EQ(copy.GetFieldNo("JOINED"), 4);
}

TEST(TableDefinition, RefreshFromRenewsSharedTemporaryTables) {
    auto cached = SampleDefinition();
    cached->SetKeepAlive(600);
    // A known start value, so that the check below can tell that the refresh restarted the timer.
    cached->SetTimerStart(1.0);
    tTableDefinition fresh("SH__T1", "ENV");
    fresh.AddField("CODE", 'C', 8, 0, true, true);
    fresh.AddField("S_T_A_M_P_", 'C', 30, 0, true, true);
    ::testing::internal::CaptureStdout();
    cached->RefreshFrom(fresh);
    // The log must be flushed before the capture ends, or the line might still be waiting in a
    // buffer and be missed.
    FlushConsoleLog();
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("[INFO] Keepalive refresh on Table SH__T1\n"),
              std::string::npos);
    EXPECT_EQ(cached->GetKeepAlive(), 600);
    EXPECT_NE(cached->GetTimerStart(), 1.0);
    EXPECT_EQ(cached->GetFieldCount(), 2);
    // CODE now has 8 bytes, and the stamp, declared 'C' 30, becomes a 'J' of 8, which makes 16.
    EXPECT_EQ(cached->GetRecordLength(), 16);
    // The old index and record number position are gone because the fresh definition has neither;
    // nothing is merged.
    EXPECT_EQ(cached->GetIndexCount(), 0);
    EXPECT_EQ(cached->GetRecnoPos(), -1);
    // the row-stamp flag follows its column
    EXPECT_TRUE(cached->HasRowStamp());
    EXPECT_EQ(cached->GetStampPos(), 1);
    EXPECT_STREQ(cached->GetEnvironment(), "ENV");
    // Refreshing from a definition without any fields must not assert.
    tTableDefinition empty("SH__T1", "ENV");
    EXPECT_EQ(AssertTextOf([&] { cached->RefreshFrom(empty); }), "");
}

TEST(TableDefinition, DumpReport) {
    auto def = SampleDefinition();
    tString text;
    def->Dump(text);
    std::string dump = text.c_str();
    EXPECT_NE(dump.find("Table Full Name ..........: ENV|SH__T1\n"), std::string::npos);
    EXPECT_NE(dump.find("Table Auditable ..........: YES\n"), std::string::npos);
    // Names are padded on the left to 20 characters. The searches look for whole lines, so a
    // change in spacing fails the test.
    EXPECT_NE(
        dump.find(
            "Fld [  0] Name [                CODE] Type [C] DBType [varchar] Len [  6] Dec [ 0] Reg [Y]\n"),
        std::string::npos);
    // The index holds field numbers 0 and 2; the report shows them as column names.
    EXPECT_NE(dump.find("Idx [  0] Name [           SH__T1_01] Fields [CODE,R_E_C_N_O_]\n"),
              std::string::npos);
    tString bare;
    tTableDefinition("T", "E").Dump(bare);
    EXPECT_NE(std::string(bare.c_str()).find("[INDEX DEFINITION]\n( no indexes found )\n"),
              std::string::npos);
}

TEST(TableDefinition, SharedSnapshotOutlivesTheCachesReference) {
    tTableDefPtr shared = ShareTableDef(SampleDefinition());
    tTableDefPtr reader = shared;
    // Replacing the shared pointer leaves the reader on the old snapshot, which lives as long as
    // someone holds it. The new definition has no fields, so a count of 4 proves the reader still
    // sees the old one.
    shared = ShareTableDef(std::make_unique<tTableDefinition>("SH__T1", "ENV"));
    EXPECT_EQ(reader->GetFieldCount(), 4);
    // The prefix needs upper case and both underscores.
    EXPECT_TRUE(IsTempTableName("SH__A1"));
    EXPECT_FALSE(IsTempTableName("sh__a1"));
    EXPECT_FALSE(IsTempTableName("SH_A1"));
}

} // namespace
} // namespace vandrel
