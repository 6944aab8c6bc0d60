/*
 * Checks how an ISAM file accepts, translates, combines and refuses filters, without a database.
 * Each test starts with a new file in an environment without raw SQL filters, while the settings
 * that allow them for a second environment are shared by the whole suite. Requests go in through
 * the main filter or through numbered levels, and the tests judge them by status, by the
 * information text and by the order-by index that a KEYFLD clause leaves behind. A refusal answers
 * -19; an accepted level answers 0.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/lib_vandrel/isam/standinfile.h"

namespace vandrel {
namespace {

// Filter requests on an ISAM file over a stand-in connection: no SQL reaches a DBMS, so the file has no
// current record and every accepted filter answers -25 (the next skip starts at the top).
class IsamFilter : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Only the environment RAW gets the setting; files made for PLAIN run without it.
        settings_ = new test::tIsamTestSettings("[TEST/RAW]\nAllowSQLFilter=1\n");
    }
    static void TearDownTestSuite() { delete settings_; }

    void SetUp() override { file_ = MakeFile("PLAIN"); }

    std::unique_ptr<tISAMFile> MakeFile(const char *alias) {
        auto definition = std::make_unique<tTableDefinition>("T1", alias);
        definition->AddField("CODE", 'C', 6, 0, true, true);
        definition->AddField("NAME", 'C', 30, 0, true, true);
        definition->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
        definition->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
        return files_.Make(alias, std::move(definition));
    }

    int16_t SetFilter(tISAMFile &file, const std::string &text, bool *translatedOut = nullptr) {
        tString expression(text.c_str());
        bool translated = false;
        int16_t status = file.SetFilter(expression, translated);
        if (translatedOut)
            *translatedOut = translated;
        return status;
    }

    // The names of the order-by index's keys, comma-separated.
    static std::string OrderByKeys(tISAMFile &file) {
        // Index keys are field positions and are turned into names through the table definition:
        // positions 1 and 3 read "NAME,R_E_C_N_O_".
        tIndexDefinition *index = file.GetCurrentIndex();
        if (index == nullptr)
            return "<none>";
        std::string keys;
        for (int32_t k = 0; k < index->GetKeyCount(); ++k)
            keys +=
                (k ? "," : "") + std::string(file.GetTableDef()->GetField(index->GetKey(k))->Name.c_str());
        return keys;
    }

    static std::string Info(tISAMFile &file) {
        tString text;
        file.GetInfo(text);
        return text.c_str();
    }

    static inline test::tIsamTestSettings *settings_ = nullptr;
    // Declared before file_, so it is destroyed after it and the connections it holds outlast the
    // file.
    test::tStandInFiles files_;
    std::unique_ptr<tISAMFile> file_;
};

TEST_F(IsamFilter, MainFilterReplacesRemovesAndKeepsTheCacheWhenUnchanged) {
    bool translated = false;
    EXPECT_EQ(SetFilter(*file_, "'CODE *EQ \"A\"'", &translated), -25);
    EXPECT_TRUE(translated);
    EXPECT_TRUE(file_->HasFilter());
    EXPECT_NE(Info(*file_).find("Control Flags ............: [FLTCHG] [NEEDFIRST] \n"), std::string::npos);

    // Navigation consumes the mark; the same filter again does not set it.
    file_->GoTop();
    EXPECT_EQ(Info(*file_).find("[FLTCHG]"), std::string::npos);
    SetFilter(*file_, "'CODE *EQ \"A\"'");
    EXPECT_EQ(Info(*file_).find("[FLTCHG]"), std::string::npos);
    SetFilter(*file_, "'CODE *EQ \"B\"'");
    EXPECT_NE(Info(*file_).find("[FLTCHG]"), std::string::npos);
    // Still one condition: the second filter replaced the first instead of being added to it.
    EXPECT_NE(Info(*file_).find("Filter Condition Count ...: 1\n"), std::string::npos);

    // An empty text removes the filter and is answered like an accepted one.
    EXPECT_EQ(SetFilter(*file_, ""), -25);
    EXPECT_FALSE(file_->HasFilter());
}

TEST_F(IsamFilter, UntranslatedPartsAreAcceptedWithTheirFlagCleared) {
    // Starts as true, so the test fails if the call does not write the flag.
    bool translated = true;
    SetFilter(*file_, "'CODE + 1 *EQ 2 *AND NAME *EQ \"X\"'", &translated);
    EXPECT_FALSE(translated);
    EXPECT_TRUE(file_->HasFilter());
}

TEST_F(IsamFilter, KeyFieldClauseMakesTheOrderByIndex) {
    // The cases vary the separators, a trailing blank, lower case and a clause without a filter.
    // In the last one the unknown name ends the list, so the NAME behind it is dropped as well.
    // The record number is appended as the final key.
    const struct {
        const char *Text;
        const char *Keys;
    } cases[] = {
        {"'CODE *EQ \"A\"' KEYFLD(CODE NAME)", "CODE,NAME,R_E_C_N_O_"},
        {"'CODE *EQ \"A\"' KEYFLD(CODE, NAME)", "CODE,NAME,R_E_C_N_O_"},
        {"'CODE *EQ \"A\"' KEYFLD(CODE NAME )", "CODE,NAME,R_E_C_N_O_"},
        {"KEYFLD(name)", "NAME,R_E_C_N_O_"},
        {"'CODE *EQ \"A\"' KEYFLD(CODE NOSUCH NAME)", "CODE,R_E_C_N_O_"},
    };
    for (const auto &c : cases) {
        SetFilter(*file_, c.Text);
        EXPECT_EQ(OrderByKeys(*file_), c.Keys) << c.Text;
        EXPECT_STREQ(file_->GetCurrentIndex()->Name.c_str(), "__T1__");
    }
    // The expression before the clause is the filter; without a clause the order-by index goes.
    SetFilter(*file_, "'NAME *EQ \"B\"'");
    EXPECT_EQ(OrderByKeys(*file_), "<none>");
    EXPECT_TRUE(file_->HasFilter());
}

TEST_F(IsamFilter, FiltersTotalAtMost32768Bytes) {
    // "CODE = '" + n characters + "'" is n + 9 bytes.
    std::string fits(32768 - 9, 'x');
    EXPECT_EQ(SetFilter(*file_, "'CODE *EQ \"" + fits + "\"'"), -25);
    // One character more makes 32769 bytes, the first size that is refused.
    EXPECT_EQ(SetFilter(*file_, "'CODE *EQ \"" + fits + "x\"'"), -19);
    EXPECT_NE(
        std::string(files_.connections[0]->GetLastErrorText()).find("Total filter size TOO BIG - Over 31 KB"),
        std::string::npos);

    // The levels count together with the main filter.
    tString condition;
    // This small level fails only because the refused filter above left the 32768-byte one in
    // force; 10 more bytes do not fit.
    EXPECT_EQ(file_->SetFilterEx(2, "'NAME *EQ \"y\"'", condition), -19);
    // Brings the main filter down to the 10 bytes of "CODE = 'A'", which makes room for a level.
    EXPECT_EQ(SetFilter(*file_, "'CODE *EQ \"A\"'"), -25);
    EXPECT_EQ(file_->SetFilterEx(2, ("'NAME *EQ \"" + fits + "\"'").c_str(), condition), -19);
    // 32749 characters + 9 give 32758 bytes, and with the 10 of the main filter exactly 32768, so
    // the level is accepted.
    EXPECT_EQ(
        file_->SetFilterEx(2, ("'NAME *EQ \"" + std::string(32768 - 9 - 10, 'x') + "\"'").c_str(), condition),
        0);
}

TEST_F(IsamFilter, LevelsOfTheExtendedFilter) {
    tString condition;
    // On success the translated SQL condition is handed back through the last argument.
    EXPECT_EQ(file_->SetFilterEx(3, "'NAME *EQ \"A\"'", condition), 0);
    EXPECT_STREQ(condition.c_str(), "NAME = 'A'");
    EXPECT_TRUE(file_->HasFilter());
    EXPECT_EQ(file_->SetFilterEx(3, "", condition), 0);
    EXPECT_FALSE(file_->HasFilter());

    // Levels are stricter than the main filter: a part that cannot be translated, a KEYFLD clause
    // and raw SQL are each refused.
    for (const char *refused : {"'NAME + 1 *EQ 2'", "'NAME *EQ \"A\"' KEYFLD(CODE)", "@NAME = 'A'"})
        EXPECT_EQ(file_->SetFilterEx(3, refused, condition), -19) << refused;
    // Level 0 is refused even with a filter that level 3 accepted.
    EXPECT_EQ(file_->SetFilterEx(0, "'NAME *EQ \"A\"'", condition), -19);
    EXPECT_FALSE(file_->HasFilter());
}

TEST_F(IsamFilter, RawSqlOnlyWhereTheEnvironmentAllowsItAndAsOneCondition) {
    // A leading @ marks the text as raw SQL, which this environment does not allow.
    EXPECT_EQ(SetFilter(*file_, "@D_E_L_E_T_ = ' '"), -19);
    EXPECT_FALSE(file_->HasFilter());

    auto raw = MakeFile("RAW");
    EXPECT_EQ(SetFilter(*raw, "@D_E_L_E_T_ = ' '"), -25);
    EXPECT_TRUE(raw->HasFilter());
    // Statement separators, comments and unbalanced parentheses are refused. Counting parentheses
    // is not enough: "1=1) OR (1=1" has one of each, but closes before it opens and so would break
    // out of a surrounding pair.
    for (const char *text :
         {"@1=1; DELETE FROM T1", "@1=1 -- x", "@1=1 /* x */", "@CODE = E'\\''; DROP TABLE T1", "@1=1 # x",
          "@1=1) OR (1=1", "@(1=1", "@1=1)", "@NAME = ')' OR CODE = 'x",
          // Quotes inside a dollar-quoted literal or a MariaDB quoted name hide nothing from the database.
          "@$$'$$ IS NULL) OR (1=1 OR $$'$$ IS NULL", "@$q$'$q$ IS NULL) OR (1=1 OR $q$'$q$ IS NULL",
          "@1$$'$$ IS NULL) OR (1=1 OR $$'$$ IS NULL", "@`'` IS NULL) OR (1=1 OR `'` IS NULL"}) {
        EXPECT_EQ(SetFilter(*raw, text), -19) << text;
    }
    // The same characters are accepted where they are plain text: inside a quoted literal, or, for
    // the $ below, as part of a name.
    EXPECT_EQ(SetFilter(*raw, "@NAME = 'a;b' AND CODE <> '--'"), -25);
    EXPECT_EQ(SetFilter(*raw, "@(NAME = ')' OR CODE = '(') AND (1=1)"), -25);
    EXPECT_EQ(SetFilter(*raw, "@NAME$X = 'US$' AND `CODE` = '$$'"), -25);
}

} // namespace
} // namespace vandrel
