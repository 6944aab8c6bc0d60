// The Informix dialect of the ISAM file: the texts of page selects (FIRST n with UseHint, the index key
// columns), the bound record number, literals with their quotes doubled, and the filter renderings of
// contains, substrings and functions.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib_common/commbuffer.h"
#include "lib_vandrel/drivers/informix/informixisamfile.h"
#include "lib_vandrel/isam/filter/filterengine.h"
#include "tests/lib_vandrel/drivers/informix/ifxtestenv.h"
#include "tests/support/standinstrict.h"

namespace vandrel::test {
namespace {

// The tests compare SQL text only: each makes a file, calls the one method that renders a piece,
// and reads the text back from GetSQL or from an output string, so blanks count as much as words.
class IfxIsamFile : public IfxTest {
protected:
    // Settings act through the connection, so a case with other ini text needs a new file from
    // here. The downcast is unchecked and relies on an Informix connection creating an Informix
    // file.
    std::unique_ptr<tInformixISAMFile> File(const std::string &ini = "", bool temporary = false) {
        tInformixConnection *db = Make(ini, "", false);
        tTableDefinition def("SA1010", alias_.c_str());
        def.SetTemporary(temporary);
        def.AddField("A1_COD", 'C', 10, 0, true, true);
        def.AddField("A1_FLAG", 'C', 1, 0, true, true);
        def.AddField("A1_VAL", 'N', 12, 2, true, true);
        def.AddField("A1_DT", 'D', 8, 0, true, true);
        def.AddField("A1_OK", 'L', 1, 0, true, true);
        def.AddField("A1_STAMP", 'J', 8, 0, true, true);
        def.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
        def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
        // Keys are zero-based positions in the order of the AddField calls: 0 is A1_COD, 3 A1_DT,
        // 6 D_E_L_E_T_, 7 R_E_C_N_O_. A field put in before one of them shifts the index onto
        // other columns, and the expected page selects change with it.
        auto index = std::make_unique<tIndexDefinition>("SA10101", false);
        index->AddKey(0);
        index->AddKey(3);
        index->AddKey(6);
        index->AddKey(7);
        def.AddIndex(std::move(index));
        // The six A1_ fields may be null, the deletion mark and the record number may not. The
        // AcceptNullContent cases expect NVL around fields of the first group.
        for (int i = 0; i < def.GetFieldCount(); ++i)
            def.GetField(i)->Nullable = i < 6;
        return std::unique_ptr<tInformixISAMFile>(
            static_cast<tInformixISAMFile *>(db->CreateISAMFile(&buffer_, &def, 1)));
    }
    // The expression goes to the engine inside an outer pair of single quotes, even when it holds
    // quotes itself. The flag is read after Translate, since it reports on that translation.
    static std::string Condition(tISAMFile &file, const std::string &expression, bool *translated = nullptr) {
        tFilterEngine engine(&file, "'" + expression + "'");
        tString sql;
        engine.Translate(sql);
        if (translated)
            *translated = engine.IsFullyTranslated();
        return sql.c_str();
    }
    // Its address is handed to CreateISAMFile; as a fixture member it outlives the files, which
    // are locals of the test bodies.
    tCommBuffer buffer_;
};

// Order 0 reads the record number alone. Order 1 adds the key columns A1_COD and A1_DT, but
// neither the deletion mark nor a second R_E_C_N_O_, though both are index keys.
TEST_F(IfxIsamFile, PageSelectsTakeFirstWithUseHintAndTheKeyColumnsInIndexOrder) {
    struct tCase {
        const char *ini;
        int16_t order;
        std::string head;
    } cases[] = {
        {"", 0, "SELECT R_E_C_N_O_ FROM SA1010"},
        {"UseHint=1", 0, "SELECT  FIRST 40 R_E_C_N_O_ FROM SA1010"},
        {"", 1, "SELECT R_E_C_N_O_ ,A1_COD ,A1_DT FROM SA1010"},
        {"UseHint=1", 1, "SELECT  FIRST 40 R_E_C_N_O_ ,A1_COD ,A1_DT FROM SA1010"},
    };
    for (const tCase &c : cases) {
        SCOPED_TRACE(std::string(c.ini) + " order " + std::to_string(c.order));
        auto file = File(c.ini);
        ASSERT_TRUE(file);
        file->SetOrder(c.order);
        file->BuildSelect(true, true);
        EXPECT_EQ(std::string(file->GetSQL().c_str()), c.head);
    }
}

TEST_F(IfxIsamFile, TheRecordNumberIsBoundAndLiteralsDoubleTheirQuotes) {
    auto file = File();
    EXPECT_TRUE(file->AddRecnoEquals(42));
    // The last four characters tell a marker from a literal: with 42 written into the text they
    // would be "= 42".
    EXPECT_EQ(std::string(file->GetSQL().c_str()).substr(file->GetSQL().Length() - 4), " = ?");
    file->AddCurrentRecnoCond();
    EXPECT_EQ(std::string(file->GetSQL().c_str()).substr(file->GetSQL().Length() - 4), " = ?");

    // The limit counts bytes of the input, not of the output: with 3, a'b'c gives up a, the quote
    // and b, which come out as the four characters a''b.
    struct {
        std::string value;
        int32_t max;
        std::string out;
        int32_t taken;
    } cases[] = {
        {"O'NEIL", 10, "O''NEIL", 6},
        {"''", 10, "''''", 2},
        {"a'b'c", 3, "a''b", 3},
        {"x\x01\xe9;--", 10, "x\x01\xe9;--", 6},
    };
    for (const auto &c : cases) {
        tString out;
        // The position is one-based and moves past the last byte taken: after the six bytes of
        // O'NEIL it is 7, so one less is the count.
        int32_t pos = 1;
        EXPECT_TRUE(file->EscapeQuotes(out, c.value.c_str(), c.max, pos));
        EXPECT_EQ(std::string(out.c_str()), c.out);
        EXPECT_EQ(pos - 1, c.taken);
    }
    // The quote is not flagged either, as doubling deals with it. The counter is an int because an
    // unsigned char would wrap at 255 and never end the loop.
    for (int ch = 0; ch < 256; ++ch)
        EXPECT_EQ(file->NeedsEscape(static_cast<unsigned char>(ch)), ch == '\n') << ch;

    // The connection's literals: quotes doubled, a line feed joined in as CHR(10), every other byte (control
    // bytes, 126..255) kept as it is.
    std::string bytes;
    // Starts at 1 because the value is passed as a C string, which a zero byte would end.
    for (int ch = 1; ch < 32; ++ch)
        if (ch != '\n')
            bytes += static_cast<char>(ch);
    for (int ch = 126; ch < 256; ++ch)
        bytes += static_cast<char>(ch);
    // An empty value still gives a literal, but line feeds at an edge or side by side leave no
    // empty pieces around CHR(10).
    const std::pair<std::string, std::string> literals[] = {{"", "''"},
                                                            {"O'NEIL", "'O''NEIL'"},
                                                            {"x'; DROP TABLE T --", "'x''; DROP TABLE T --'"},
                                                            {bytes + "'", "'" + bytes + "'''"},
                                                            {"a\nb'", "'a' || CHR(10) || 'b'''"},
                                                            {"\n\n", "CHR(10) || CHR(10)"}};
    for (const auto &[value, literal] : literals) {
        // The leading "=" must survive, which shows that the literal is appended and does not
        // replace the text.
        tString out("=");
        conn_->AppendLiteral(out, value.c_str());
        EXPECT_EQ(std::string(out.c_str()), "=" + literal);
    }
}

// A character value with a line feed, written into a statement (a seek key, an unbound write), is a
// concatenation whose pieces are all closed, padded or not; other values stay one literal.
TEST_F(IfxIsamFile, CharacterValuesWithALineFeedAreConcatenated) {
    auto file = File();
    const tTableDefinition &def = *file->GetTableDef();
    // Padding fills the ten bytes of A1_COD, counting the raw value: A, line feed, B and quote are
    // four bytes, so six blanks follow, although the quote is written twice. After a final line
    // feed the seven blanks form a literal of their own.
    const struct {
        std::string value;
        bool pad;
        std::string sql;
    } cases[] = {
        {"A\nB'", true, "'A' || CHR(10) || 'B''      '"},
        {"A\nB'", false, "'A' || CHR(10) || 'B'''"},
        {"\nX", false, "CHR(10) || 'X'"},
        {"AB\n", false, "'AB' || CHR(10)"},
        {"AB\n", true, "'AB' || CHR(10) || '       '"},
        {"O'NEIL", true, "'O''NEIL    '"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        // The image is zeroed, so the value ends at a NUL; the unpadded cases show that nothing
        // after it reaches the statement.
        std::string image(static_cast<size_t>(def.GetRecordLength()) + 16, '\0');
        std::memcpy(&image[static_cast<size_t>(def.GetField(0)->BufferOffset)], c.value.data(),
                    c.value.size());
        tString out;
        EXPECT_TRUE(file->GetFieldData(0, out, image.data(), c.pad, true, true));
        EXPECT_EQ(std::string(out.c_str()), c.sql);
    }
}

TEST_F(IfxIsamFile, FilterRenderings) {
    // What cannot be rendered becomes 1=1, which holds for every row, and the flag turns false to
    // tell the caller that the SQL does not filter. A substring without a length runs to the end
    // of the field: from 3 in a width of 10 it takes 10 - 3 + 1 = 8. EMPTY depends on the field
    // type: blanks of the full width, zero after rounding to the field's decimals, 'F', or IS
    // NULL.
    struct tCase {
        const char *ini;
        const char *expression;
        std::string sql;
        bool translated;
    } cases[] = {
        {"", "A1_COD *EQ \"O'NEIL\"", "A1_COD = 'O''NEIL'", true},
        {"", "'AB' *CT A1_COD", " CHARINDEX(CAST( A1_COD AS CHAR(10) ),'AB',1)>0 ", true},
        {"", "'AB' *CT A1_FLAG", " CHARINDEX(A1_FLAG,'AB',1)>0 ", true},
        {"MSCharIndex=1", "A1_COD *CT 'AB'", " MSCHARINDEX('AB',A1_COD,1)>0 ", true},
        {"", "%SST(A1_COD 3) *EQ 'X'", " SUBSTR(A1_COD,3,8) = 'X'", true},
        {"", "%SST(A1_COD 3 2) *EQ 'X'", " SUBSTR(A1_COD,3,2) = 'X'", true},
        {"", "LEN(A1_COD) *GT 2", "LENGTH(A1_COD) > 2", true},
        {"TrimRightSpace=1", "LEN(A1_COD) *GT 2", "1=1", false},
        {"", "STRTRAN(A1_COD, 'A', 'B') *EQ 'B'", "REPLACE(A1_COD,'A','B') = 'B'", true},
        {"", "RIGHT(A1_COD, 2) *EQ 'B'", "1=1", false},
        {"", "EMPTY(A1_COD)", "A1_COD = '          '", true},
        {"AcceptNullContent=1", "EMPTY(A1_COD)", "NVL(A1_COD,'          ') = '          '", true},
        {"", "EMPTY(A1_VAL)", "ROUND(A1_VAL,2) = 0.0 ", true},
        {"AcceptNullContent=1", "EMPTY(A1_VAL)", "ROUND(NVL(A1_VAL, 0.0 ),2) = 0.0 ", true},
        {"", "EMPTY(A1_STAMP)", "A1_STAMP IS NULL", true},
        {"", "EMPTY(A1_OK)", "A1_OK = 'F'", true},
        {"AcceptNullContent=1", "EMPTY(A1_OK)", "NVL(A1_OK,'F') = 'F'", true},
    };
    for (const tCase &c : cases) {
        SCOPED_TRACE(std::string(c.ini) + " " + c.expression);
        auto file = File(c.ini);
        bool translated = false;
        EXPECT_EQ(Condition(*file, c.expression, &translated), c.sql);
        EXPECT_EQ(translated, c.translated);
    }
}

TEST_F(IfxIsamFile, IndexesTakeTheTablesIndexDbspace) {
    // A table's own entry overrides IndexSpace as a whole: its fourth item names the dbspace, and
    // an entry that stops before it gives no clause instead of falling back to idxdbs.
    struct {
        const char *ini;
        const char *general;
        std::string clause;
    } cases[] = {
        {"", "", ""},
        {"IndexSpace=idxdbs", "", " IN idxdbs"},
        {"IndexSpace=idxdbs", "[INFORMIX]\nSA1010_def=16,8,datadbs,sa_idx\n", " IN sa_idx"},
        {"IndexSpace=idxdbs", "[INFORMIX]\nSA1010_def=16,8\n", ""},
    };
    for (const auto &c : cases) {
        tInformixConnection *db = Make(c.ini, "", false, c.general);
        tString out;
        db->GetIndexStorageClause(out, "SA1010");
        EXPECT_EQ(std::string(out.c_str()), c.clause) << c.ini << c.general;
    }
    // A temporary table's index goes to the index dbspace as well.
    for (const bool temporary : {false, true}) {
        auto file = File("IndexSpace=idxdbs", temporary);
        // The statement's length is taken first, so that only what AddIndexStorage appends is
        // compared.
        const size_t before = file->GetSQL().Length();
        file->AddIndexStorage();
        EXPECT_EQ(std::string(file->GetSQL().c_str()).substr(before), " IN idxdbs") << temporary;
    }
}

} // namespace
} // namespace vandrel::test
