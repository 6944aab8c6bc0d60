/*
 * Runs tIniFile on small files in a directory made for each test, and checks both what the object
 * answers and the exact text left on disk. Lookups are served from a model in memory; a change
 * first reloads the file, is applied to that model, and then the whole file is written anew. The
 * expected texts therefore show what survives parsing: sections, keys and values, but no comments
 * or enclosing quotes. The fixture's helpers write and inspect the file without going through
 * tIniFile.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "lib_common/inifile.h"

using namespace vandrel;
namespace fs = std::filesystem;

namespace {

class IniFile : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name make the path unique, so tests running in parallel do not share
        // a file.
        dir_ = fs::temp_directory_path() / ("vandrel-ini-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        path_ = (dir_ / "test.ini").string();
    }
    void TearDown() override { fs::remove_all(dir_); }
    void Put(const std::string &text) { std::ofstream(path_, std::ios::binary) << text; }
    std::string Slurp() const {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The default text occurs in none of the files, so a missing key can be told from an empty
    // value.
    std::string Read(tIniFile &ini, const char *section, const char *key, const char *def = "<default>") {
        tString out;
        ini.ReadString(section, key, def, out);
        return out.c_str();
    }
    unsigned Mode() const {
        struct stat st;
        stat(path_.c_str(), &st);
        return st.st_mode & 0777;
    }

    fs::path dir_;
    std::string path_;
};

} // namespace

// Names match without regard to case, and a repeated section continues the first one: Port ends as
// 7891 but keeps its place at the head of the key list. Path=[x] opens section x instead of
// setting a key, so the In line after it belongs there. The third section is " Sec ", whose blanks
// are part of its name.
TEST_F(IniFile, ParsesCommentsQuotesAndSections) {
    Put("before=ignored\n"
        "[General]\n"
        "Port=7890 ; main port\n"
        ";Old=1\n"
        "Name=\"abc\"\n"
        "[GENERAL]\n"
        "Port=7891\n"
        "Extra = spaced  \n"
        "Key = 1\n"
        "Empty1=''\n"
        "Empty2=\"\"\n"
        "OneQuote=\"\n"
        "Mixed=\"x'\n"
        "=novalue\n"
        "noequals\n"
        "Tab=\tv\t\n"
        "Path=[x]\n"
        "In=x\n"
        "[ Sec ]\n"
        "A=1\n"
        ";[Commented]\n"
        "B=2\n");
    tIniFile ini(path_.c_str());
    ASSERT_EQ(ini.SectionCount(), 3);
    EXPECT_EQ(Read(ini, "general", "port"), "7891");
    EXPECT_EQ(Read(ini, "General", "Name"), "abc");
    EXPECT_EQ(Read(ini, "General", "Old"), "<default>");
    EXPECT_EQ(Read(ini, "General", "before"), "<default>");
    // Blanks before the equals sign stay in the key, while those around the value are removed;
    // tabs in a value are kept.
    EXPECT_EQ(Read(ini, "General", "Extra "), "spaced");
    EXPECT_EQ(Read(ini, "General", "Key"), "<default>");
    EXPECT_EQ(Read(ini, "General", "Key "), "1");
    EXPECT_EQ(Read(ini, "General", "Empty1"), "");
    EXPECT_EQ(Read(ini, "General", "Empty2"), "");
    EXPECT_EQ(Read(ini, "General", "OneQuote"), "\"");
    EXPECT_EQ(Read(ini, "General", "Mixed"), "\"x'");
    EXPECT_EQ(Read(ini, "General", "Tab"), "\tv\t");
    EXPECT_EQ(Read(ini, "General", "Path"), "<default>");
    EXPECT_EQ(Read(ini, "x", "In"), "x");
    EXPECT_EQ(Read(ini, "Sec", "A"), "<default>");
    EXPECT_EQ(Read(ini, " sec ", "A"), "1");
    // A commented-out header does not open a section: B stays in " Sec ".
    EXPECT_EQ(Read(ini, " Sec ", "B"), "2");
    // A null key asks for the key names, joined by commas in file order. Lines without a name or
    // an equals sign do not appear.
    EXPECT_EQ(Read(ini, "General", nullptr), "Port,Name,Extra ,Key ,Empty1,Empty2,OneQuote,Mixed,Tab");
    EXPECT_EQ(Read(ini, "Missing", nullptr), "<default>");
    EXPECT_STREQ(ini.GetSection(0)->Name.c_str(), "General");
}

TEST_F(IniFile, NumbersAndBooleans) {
    Put("[S]\nTwo=2\nYes=yes\nNeg=  -12abc\nEmpty=\nBig=99999999999\n");
    tIniFile ini(path_.c_str());
    EXPECT_TRUE(ini.ReadBool("S", "Two", false));
    // A key that exists does not fall back to the default: "yes" is no number and gives false, and
    // the empty value below gives 0.
    EXPECT_FALSE(ini.ReadBool("S", "Yes", true));
    EXPECT_TRUE(ini.ReadBool("S", "Missing", true));
    EXPECT_EQ(ini.ReadInteger("S", "Neg", 5), -12);
    EXPECT_EQ(ini.ReadInteger("S", "Empty", 5), 0);
    EXPECT_EQ(ini.ReadInteger("S", "Missing", 5), 5);
    EXPECT_EQ(ini.ReadInteger("S", "Big", 5), INT32_MAX);
}

TEST_F(IniFile, LongLinesArriveInPiecesAndEmptyOrMissingFilesGiveNothing) {
    Put("[S]\nK=" + std::string(1498, 'v') + "\n");
    tIniFile ini(path_.c_str());
    // The first piece holds 1023 characters, here "K=" and 1021 of the value. The other 477 have
    // no equals sign and are dropped.
    EXPECT_EQ(Read(ini, "S", "K"), std::string(1021, 'v'));

    Put("");
    tIniFile empty(path_.c_str());
    EXPECT_EQ(empty.SectionCount(), 0);
    tIniFile missing((dir_ / "none.ini").c_str());
    EXPECT_EQ(missing.SectionCount(), 0);
}

TEST_F(IniFile, WriteRewritesWithoutCommentsAndKeepsFirstCase) {
    Put("; header comment\r\n[General]\r\nPort = 7890\r\n\r\n[Other]\r\nA=\"q\"\r\n");
    tIniFile ini(path_.c_str());
    // The key needs its trailing blank to match "Port ". The file keeps the first spelling of both
    // names, and its line ends turn from CRLF to LF.
    ASSERT_TRUE(ini.WriteString("GENERAL", "port ", "1"));
    ASSERT_TRUE(ini.WriteString("New", "Key", nullptr));
    EXPECT_EQ(Slurp(), "[General]\nPort =1\n\n[Other]\nA=q\n\n[New]\nKey=\n\n");
    ASSERT_TRUE(ini.WriteInteger("Other", "N", -3));
    ASSERT_TRUE(ini.WriteBool("Other", "F", true));
    ASSERT_TRUE(ini.DeleteKey("other", "a"));
    ASSERT_TRUE(ini.DeleteSection("new"));
    ASSERT_TRUE(ini.DeleteSection("absent"));
    EXPECT_EQ(Slurp(), "[General]\nPort =1\n\n[Other]\nN=-3\nF=1\n\n");
}

TEST_F(IniFile, EveryChangeReloadsTheFileAsItStands) {
    Put("[S]\nA=1\nB=2\n[T]\nX=1\n");
    tIniFile ini(path_.c_str());
    // Another writer changes A, removes B and the section T, and adds C.
    Put("[S]\nA=10\nC=3\n");
    EXPECT_EQ(Read(ini, "S", "A"), "1"); // lookups answer from the model until the next change
    // The reload comes before the change, so A takes the other writer's 10, and B and [T] are not
    // written back.
    ASSERT_TRUE(ini.WriteString("S", "D", "4"));
    EXPECT_EQ(Read(ini, "S", "A"), "10");
    EXPECT_EQ(Read(ini, "S", "C"), "3");
    EXPECT_EQ(Read(ini, "S", "B"), "<default>");
    EXPECT_EQ(Slurp(), "[S]\nA=10\nC=3\nD=4\n\n");

    // A file that cannot be opened for the reload is no reason to forget the model: the write puts it back.
    fs::remove(path_);
    ASSERT_TRUE(ini.WriteString("S", "E", "5"));
    EXPECT_EQ(Read(ini, "S", "A"), "10");
    EXPECT_EQ(Slurp(), "[S]\nA=10\nC=3\nD=4\nE=5\n\n");
}

TEST_F(IniFile, SaveIsAtomicKeepsTheModeAndProtectsPasswords) {
    tIniFile fresh(path_.c_str());
    ASSERT_TRUE(fresh.WriteString("General", "Port", "1"));
    EXPECT_EQ(Mode(), 0644u);
    // 0640 differs from both modes that new files get here, 0644 and 0600, so finding it again
    // shows that it was taken over from the replaced file.
    chmod(path_.c_str(), 0640);
    ASSERT_TRUE(fresh.WriteString("General", "Password", "x"));
    EXPECT_EQ(Mode(), 0640u);

    fs::remove(path_);
    tIniFile secret(path_.c_str());
    ASSERT_TRUE(secret.WriteString("MSSQL/ENV1", "password", "\\\\abc"));
    EXPECT_EQ(Mode(), 0600u);

    // No temporary file is left beside the file.
    int files = 0;
    for (auto &e : fs::directory_iterator(dir_)) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1);

    // A link to the file stays a link; the file it names is replaced.
    std::string link = (dir_ / "link.ini").string();
    fs::create_symlink(path_, link);
    tIniFile viaLink(link.c_str());
    ASSERT_TRUE(viaLink.WriteString("S", "K", "v"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_NE(Slurp().find("K=v"), std::string::npos);
}

TEST_F(IniFile, FailedWriteIsReportedAfterFourAttempts) {
    // The directory of the file does not exist, so no attempt can create the temporary file.
    std::string path = (dir_ / "gone" / "test.ini").string();
    tIniFile ini(path.c_str());
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ini.WriteString("S", "A", "2"));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // The time comes from the waits between attempts. Only a lower bound is checked, because a
    // busy machine may take longer.
    EXPECT_GE(ms.count(), 280);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(Read(ini, "S", "A"), "2"); // the model keeps the change
}
