/*
 * Compares the SQL text a tMSSQLISAMFile produces with the exact strings expected: character
 * literals, the select head, the row lock query and the translation of filter functions. Each test
 * takes its connection from Connected, opens an ORDERS file on it with Open and then asks the file
 * for text. The file is given a bare pointer to the connection, so the connection comes first.
 * Settings passed to Connected change the text, which is why tests that need other settings make
 * their own connection.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/mssql/mssqlisamfile.h"
#include "lib_vandrel/isam/filter/filterclasses.h"
#include "tests/lib_vandrel/drivers/mssql/mstestenv.h"
#include "tests/support/standinstrict.h"

namespace vandrel::test {
namespace {

using ::testing::HasSubstr;

class MsIsam : public MsTest {
protected:
    // The lengths given here show up in the expected SQL: CODE is 3 long, so its empty value is
    // three blanks, and NAME is 10 long, so it converts to CHAR(10). The nullable flag reaches
    // CODE and VAL only.
    std::unique_ptr<tMSSQLISAMFile> Open(tMSSQLConnection &conn, bool nullable = false) {
        auto def = std::make_unique<tTableDefinition>("ORDERS", alias_.c_str());
        def->AddField("CODE", 'C', 3, 0, true, true)->Nullable = nullable;
        def->AddField("NAME", 'C', 10, 0, true, true);
        def->AddField("F", 'C', 1, 0, true, true);
        def->AddField("VAL", 'N', 12, 2, true, true)->Nullable = nullable;
        def->AddField("D_T", 'J', 8, 0, true, true);
        def->AddField("OK", 'L', 1, 0, true, true);
        def->AddField("NOTES", 'M', 10, 0, true, true);
        def->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
        def->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
        return std::make_unique<tMSSQLISAMFile>(&conn, std::move(def), nullptr, 1);
    }
    // Writes the raw bytes at the field's offset in a zeroed record image, then has the file turn
    // that field into a literal. The copy isn't cut to the field's length, so a longer value runs
    // on into the bytes after it and must still fit in the image.
    std::string Literal(tMSSQLISAMFile &file, const std::string &value, bool pad,
                        const char *field = "NAME") {
        const tField *f = file.FindField(field);
        std::vector<char> image(static_cast<size_t>(file.GetRecordLength()) + 1, '\0');
        std::copy(value.begin(), value.end(), image.begin() + f->BufferOffset);
        tString out;
        EXPECT_TRUE(file.GetFieldData(f->Number, out, image.data(), pad, true, true));
        return out.c_str();
    }
    std::unique_ptr<tFLTIdent> Ident(tMSSQLISAMFile &file, const char *name) {
        return std::make_unique<tFLTIdent>(&file, name);
    }
};

// Control characters, the quote, the tilde and bytes such as 233 leave the quoted text and become
// CHAR(n) joined by plus signs. Two line feeds in F give a single CHAR(10) because F is one
// character long. With padding, blanks fill the field: "plain" gains five to reach 10, and "x"
// with CHAR(1) gains one to reach 3.
TEST_F(MsIsam, CharacterLiterals) {
    tMSSQLConnection &conn = Connected();
    auto file = Open(conn);
    const struct {
        std::string value;
        bool pad;
        const char *field;
        std::string literal;
    } cases[] = {
        {"ab\rcd", false, "NAME", "'ab' +CHAR(13) + 'cd'"},
        {"\trest", false, "NAME", "CHAR(9) + 'rest'"},
        {"O'Brien", false, "NAME", "'O' +CHAR(39) + 'Brien'"},
        {"\n\n", false, "F", "CHAR(10)"},
        {std::string("\n\n"), false, "CODE", "CHAR(10) + CHAR(10)"},
        {"caf\xe9~x", false, "NAME", "'caf' +CHAR(233) + CHAR(126) + 'x'"},
        {"plain", true, "NAME", "'plain     '"},
        {"x\x01", true, "CODE", "'x' +CHAR(1) + ' '"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Literal(*file, c.value, c.pad, c.field), c.literal) << c.value;
}

// The lock query is produced only with UseLockInDB on; the storage clause takes its compression
// from Compression and its filegroup from IndexSpace.
TEST_F(MsIsam, SelectHeadLockAndIndexStorage) {
    tMSSQLConnection &conn = Connected("Compression=1\nIndexSpace=IDX\nUseLockInDB=1\n");
    auto file = Open(conn);
    file->BuildSelect(true, true);
    EXPECT_THAT(file->GetSQL().c_str(), HasSubstr("SELECT  TOP 40 R_E_C_N_O_ FROM dbo.ORDERS"));
    tString lock;
    ASSERT_TRUE(file->GetDBLockQuery(lock, 1234));
    EXPECT_STREQ(lock.c_str(), "SELECT R_E_C_N_O_ FROM dbo.[ORDERS] WITH (UPDLOCK) WHERE R_E_C_N_O_ = 1234");
    tString storage;
    conn.GetIndexStorageClause(storage);
    EXPECT_STREQ(storage.c_str(), " WITH( DATA_COMPRESSION = ROW )  ON [IDX]");
}

// This driver name gives a connection without MARS. The lock query is then refused, and
// UseLockInDB reads false afterwards although the settings turned it on.
TEST_F(MsIsam, LockInDatabaseNeedsMars) {
    ScriptAfterFixture(tStandinScript().Info("DRIVER_NAME", "SQLSRV32.DLL"));
    tMSSQLConnection &conn = Connected("UseLockInDB=1\n");
    auto file = Open(conn);
    tString lock;
    EXPECT_FALSE(file->GetDBLockQuery(lock, 7));
    EXPECT_FALSE(conn.GetSettings().UseLockInDB);
}

TEST_F(MsIsam, FilterTranslations) {
    tMSSQLConnection &conn = Connected();
    auto file = Open(conn);
    tString out;
    // CHARINDEX(B,A)>0: a character field longer than one compared as CHAR of its length.
    auto name = Ident(*file, "NAME");
    auto f = Ident(*file, "F");
    ASSERT_TRUE(file->TranslateContains(out, name.get(), f.get()));
    EXPECT_STREQ(out.c_str(), "CHARINDEX(F,CONVERT(CHAR(10),NAME))>0 ");
    out.Clear();
    // No length is passed, so the rest of the field is taken: from position 3 of 10 characters
    // that is 10 - 3 + 1 = 8.
    tFLTNumber three(file.get(), "3");
    ASSERT_TRUE(file->TranslateSubstr(out, name.get(), &three, nullptr));
    EXPECT_STREQ(out.c_str(), " SUBSTRING(NAME,3,8)");

    struct tFunctionCase {
        const char *function;
        const char *field;
        bool translated;
        const char *name;
        const char *replacement;
        const char *suffix;
    };
    // A translation either renames the function or, for EMPTY, supplies a whole condition as the
    // replacement. The trim name opens one bracket more than a plain call, and the suffix closes
    // it. The condition for EMPTY depends on the field's type, and the M field NOTES has none.
    const tFunctionCase cases[] = {
        {"trim", "NAME", true, "RTRIM(LTRIM", "", ")"},
        {"CHR", "NAME", true, "CHAR", "", ""},
        {"ASC", "NAME", true, "ASCII", "", ""},
        {"STRTRAN", "NAME", true, "REPLACE", "", ""},
        {"UPPER", "NAME", true, "UPPER", "", ""},
        {"RIGHT", "NAME", true, "RIGHT", "", ""},
        {"ROUND", "VAL", false, "ROUND", "", ""},
        {"EMPTY", "CODE", true, "EMPTY", "CODE = '   '", ""},
        {"EMPTY", "VAL", true, "EMPTY", "ROUND(VAL,2) = 0.0 ", ""},
        {"EMPTY", "D_T", true, "EMPTY", "D_T IS NULL", ""},
        {"EMPTY", "OK", true, "EMPTY", "OK = 'F'", ""},
        {"EMPTY", "NOTES", false, "EMPTY", "", ""},
    };
    for (const tFunctionCase &c : cases) {
        tString fn(c.function), replacement, suffix;
        auto argument = Ident(*file, c.field);
        EXPECT_EQ(file->TranslateFunction(fn, argument.get(), replacement, suffix), c.translated)
            << c.function;
        // After a refusal the output strings are not compared.
        if (!c.translated)
            continue;
        EXPECT_STRCASEEQ(fn.c_str(), c.name) << c.function;
        EXPECT_STREQ(replacement.c_str(), c.replacement) << c.function << " " << c.field;
        EXPECT_STREQ(suffix.c_str(), c.suffix) << c.function;
    }
    tString fn("EMPTY"), replacement, suffix;
    // EMPTY of a constant is refused, while EMPTY of a field such as CODE is translated.
    tFLTString constant(file.get(), "'x'");
    EXPECT_FALSE(file->TranslateFunction(fn, &constant, replacement, suffix));
}

TEST_F(MsIsam, NullableEmptyAndTrimmedRight) {
    tMSSQLConnection &conn = Connected("AcceptNullContent=1\nTrimRightSpace=1\n");
    auto file = Open(conn, true);
    // In SQL a comparison with NULL is not true, so coalesce first turns NULL into the type's
    // empty value; a row holding NULL then counts as empty.
    for (const auto &[field, expected] : std::vector<std::pair<const char *, const char *>>{
             {"CODE", "coalesce(CODE,'   ') = '   '"}, {"VAL", "ROUND(coalesce(VAL, 0.0 ),2) = 0.0 "}}) {
        tString fn("EMPTY"), replacement, suffix;
        auto argument = Ident(*file, field);
        ASSERT_TRUE(file->TranslateFunction(fn, argument.get(), replacement, suffix));
        EXPECT_STREQ(replacement.c_str(), expected);
    }
    // RIGHT of NAME translates under the default settings but is refused under these.
    tString fn("RIGHT"), replacement, suffix;
    auto argument = Ident(*file, "NAME");
    EXPECT_FALSE(file->TranslateFunction(fn, argument.get(), replacement, suffix));
}

} // namespace
} // namespace vandrel::test
