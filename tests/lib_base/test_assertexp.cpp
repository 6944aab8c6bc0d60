/*
 * Checks what DoAssert leaves behind: a formatted line in the assert logger and a heap exception
 * carrying the source name, line, extra text and log flag. The fixture routes the logger into
 * gLines, so each test compares the logged text with the values in the exception it catches.
 */
#include "lib_base/assertexp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace vandrel;

namespace {

std::vector<std::string> gLines;
void Capture(const char *line) {
    gLines.emplace_back(line);
}

class AssertTest : public ::testing::Test {
protected:
    void SetUp() override {
        gLines.clear();
        SetAssertLogger(Capture);
    }
    void TearDown() override { SetAssertLogger(nullptr); }
};

} // namespace

TEST_F(AssertTest, LogsTheFatalLineAndThrowsTheFourValues) {
    try {
        DoAssert("list", 585, nullptr, 0);
    } catch (tAssertException *e) {
        EXPECT_STREQ(e->GetSourceFile(), "list");
        EXPECT_EQ(e->GetExtraText(), nullptr);
        EXPECT_EQ(e->GetLine(), 585);
        EXPECT_EQ(e->GetLogFlag(), 0);
        // The exception is thrown as a pointer, so the handler that catches it owns it and has to
        // delete it.
        delete e;
    }
    EXPECT_EQ(gLines,
              std::vector<std::string>{
                  "[FATAL] [THROW] DoAssert() Called from [list] line [585] extra [(null)] log [0]\n"});
}

TEST_F(AssertTest, ExceptionOwnsCopiesOfItsTexts) {
    char file[] = "diskman";
    char extra[] = "invalid handle used";
    tAssertException *caught = nullptr;
    try {
        DoAssert(file, 12, extra, 1);
    } catch (tAssertException *e) {
        caught = e;
    }
    ASSERT_NE(caught, nullptr);
    // Overwriting the arrays would show through if the exception had kept the pointers. The "- 1"
    // spares the terminating NUL, so both stay valid C strings.
    std::memset(file, 'x', sizeof file - 1);
    std::memset(extra, 'x', sizeof extra - 1);
    EXPECT_STREQ(caught->GetSourceFile(), "diskman");
    EXPECT_STREQ(caught->GetExtraText(), "invalid handle used");
    EXPECT_EQ(caught->GetLogFlag(), 1);
    delete caught;
    EXPECT_EQ(gLines[0],
              "[FATAL] [THROW] DoAssert() Called from [diskman] line [12] extra [invalid handle used] "
              "log [1]\n");
}

TEST_F(AssertTest, LongExtraTextIsCutInTheLogButKeptInTheException) {
    std::string extra(20000, 'e');
    try {
        DoAssert("stringz", 1, extra.c_str());
    } catch (tAssertException *e) {
        EXPECT_EQ(e->GetExtraText(), extra);
        delete e;
    }
    ASSERT_EQ(gLines.size(), 1u);
    // The 20000 letters are cut so that the whole line, prefix included, stays under 8192 bytes
    // and still ends in a line feed.
    EXPECT_LT(gLines[0].size(), 8192u);
    EXPECT_EQ(gLines[0].substr(gLines[0].size() - 4), "...\n");
}
