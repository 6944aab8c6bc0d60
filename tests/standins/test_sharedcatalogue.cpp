// The catalogue the connections of a stand-in share, brought in line with their copies of the script: a copy
// read before lines were appended to the file never takes it back to that older text, a script written anew
// still starts it afresh, and a copy read while a test appends to the file holds the append whole or not at
// all.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/standins/common/scriptcore.h"
#include "tests/support/standinscript.h"

namespace standin {
namespace {

class SharedCatalogueScript : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("vandrel-sharedcatalogue-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        path_ = (folder_ / "s.script").string();
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    void Append(const std::string &text) const { std::ofstream(path_, std::ios::app) << text; }
    // The file replaced by another one holding `text`, as a test writes a case's script.
    void Replace(const std::string &text) const {
        const std::string fresh = path_ + ".new";
        std::ofstream(fresh) << text;
        std::filesystem::rename(fresh, path_);
    }

    std::filesystem::path folder_;
    std::string path_;
};

TEST_F(SharedCatalogueScript, AnOlderCopyOfTheScriptNeverTakesTheCatalogueBack) {
    Append("on SELECT 1\n");
    // One connection read the script before the catalogue line and the table were appended; another after.
    Script older, newer;
    older.Load(path_);
    Append("catalogue MSSQL\ndeclare CREATE TABLE dbo.[T1]([A] INT NOT NULL, [R_E_C_N_O_] INT NOT NULL)\n");
    newer.Load(path_);
    SharedCatalogue shared;
    EXPECT_TRUE(SyncCatalogue(shared, newer, path_).empty());
    ASSERT_TRUE(shared.catalogue.On());
    const CatalogueAnswer made = PutToCatalogue(shared, "CREATE TABLE dbo.[T1_NEW]([A] INT NOT NULL)", 1);
    EXPECT_TRUE(made.understood && !made.refusal) << made.line;

    // The older copy's statement comes after: the catalogue keeps the table and what the other connection
    // made, and follows the next statement.
    SyncCatalogue(shared, older, path_);
    EXPECT_EQ(older.catalogueKind, "MSSQL");
    ASSERT_TRUE(shared.catalogue.On());
    EXPECT_NE(shared.catalogue.FindTable("T1"), nullptr);
    EXPECT_NE(shared.catalogue.FindTable("T1_NEW"), nullptr);
    const CatalogueAnswer trigger = PutToCatalogue(
        shared, "CREATE TRIGGER dbo.[T1_ILOG] ON dbo.[T1] AFTER INSERT AS BEGIN\nSELECT 1;\nEND;\n", 1);
    EXPECT_TRUE(trigger.understood && !trigger.refusal) << trigger.line;

    // A script written anew without a catalogue line starts the catalogue afresh, off.
    Replace("on SELECT 2\n");
    SyncCatalogue(shared, newer, path_);
    EXPECT_FALSE(shared.catalogue.On());
}

// A connection of the server reads the script again at its next statement while the test appends rules to
// it (a session of the previous case ending, a job of the server): a declaration it read cut short would give
// the catalogue a table of the name without the columns after the cut (SyncCatalogue applies it), and the
// declaration read whole next would be refused as a second table of that name. The append is long (the file
// takes it a page at a time) and the reader reads again as soon as the file grows, as a connection's next
// statement does.
TEST_F(SharedCatalogueScript, AnAppendIsReadWholeOrNotAtAll) {
    std::string declared = "CREATE TABLE STANDIN.T (";
    for (int c = 0; c < 30000; ++c)
        declared += "C" + std::to_string(c) + " VARCHAR(8) DEFAULT ' ' NOT NULL, ";
    declared += "R_E_C_N_O_ INTEGER DEFAULT 0 NOT NULL)";
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        Replace("catalogue OPENEDGE\n");
        std::atomic<bool> written{false};
        bool whole = false;
        std::set<size_t> cut; // the lengths of the declarations read short
        std::thread reader([&] {
            Script copy;
            copy.Load(path_);
            for (;;) {
                const bool after = written;
                ReloadIfChanged(copy, path_);
                for (const std::string &d : copy.declared)
                    if (d != declared)
                        cut.insert(d.size());
                if (!copy.declared.empty() && copy.declared.back() == declared) {
                    whole = true;
                    break;
                }
                // A copy read once the append was written holds it.
                if (after)
                    break;
            }
        });
        vandrel::test::tStandinScript rules;
        rules.Line("declare " + declared);
        EXPECT_TRUE(rules.AppendTo(path_));
        written = true;
        reader.join();
        EXPECT_TRUE(whole);
        EXPECT_EQ(cut, std::set<size_t>{});
    }
}

} // namespace
} // namespace standin
