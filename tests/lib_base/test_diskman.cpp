/*
 * Runs tDiskManLocal against real files in a temporary directory that the fixture creates for each
 * test and removes afterwards. Files are opened to numbered handles, and the later calls take that
 * number, while a failed operation leaves a code that GetLastErrorCode returns and GetErrorText
 * turns into words. Return values differ between methods: some give 0 or -1, some a bool, and
 * MakeDir has its own numbers, so the tests check both result and code. Path handling is tested
 * with and without a root path, and the device settings on a pseudo-terminal.
 */
#include <gtest/gtest.h>

#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "lib_base/assertexp.h"
#include "lib_base/diskman.h"
#include "lib_base/dmposix.h"
#include "lib_base/fileerrors.h"

namespace fs = std::filesystem;
using namespace vandrel;

namespace {

// Gives a test its own directory. The process id and the test name are part of its name, so test
// programs running side by side do not disturb one another.
class DiskManTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("dm_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A crashed run with the same process id could have left files here, and the tests count
        // on an empty directory.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        // A directory without owner rights could not be emptied, so they are added back first. The
        // error_code forms keep a failed clean-up from throwing out of TearDown.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }
    std::string P(const std::string &name) const { return (dir_ / name).string(); }
    void Write(const std::string &name, const std::string &bytes) {
        // The unnamed stream is closed at the end of this statement, so the bytes are in the file
        // before the next call opens it. Existing content is replaced.
        std::ofstream(P(name), std::ios::binary) << bytes;
    }
    std::string Read(const std::string &name) {
        // A file that can't be opened reads as an empty string, so a missing file shows up as a
        // failed comparison.
        std::ifstream in(P(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path dir_;
};

// Runs f and reports whether it asserted with the given text (the exception is freed).
template <class F> bool Asserts(F f, const char *text) {
    try {
        f();
    } catch (tAssertException *e) {
        // The text may be null, so it is tested before strcmp. The comparison has to come before
        // the delete, as the text is reached through the exception.
        bool same = e->GetExtraText() && std::strcmp(e->GetExtraText(), text) == 0;
        delete e;
        return same;
    }
    return false;
}

} // namespace

// Handle numbers start at 1, and an open takes the lowest free one. With 1, 2 and 3 in use,
// closing 2 makes the next open return 2 and not 4.
TEST_F(DiskManTest, HandleNumbersAreReusedAfterClose) {
    Write("a", "x");
    tDiskManLocal dm;
    int32_t h1 = dm.FileOpen(P("a").c_str(), 0);
    ASSERT_EQ(h1, 1);
    EXPECT_TRUE(dm.FileClose(h1));
    EXPECT_EQ(dm.FileOpen(P("a").c_str(), 0), 1);
    EXPECT_EQ(dm.FileOpen(P("a").c_str(), 0), 2);
    EXPECT_EQ(dm.FileOpen(P("a").c_str(), 0), 3);
    dm.FileClose(2);
    EXPECT_EQ(dm.FileOpen(P("a").c_str(), 0), 2);
    EXPECT_STREQ(dm.GetHandleName(2).c_str(), P("a").c_str());
}

// Two kinds of bad number behave differently. A slot that was used and then closed answers -1
// quietly, while a number that was never handed out, such as 0 or 5 here, asserts. FileClose is
// the exception and returns true for both.
TEST_F(DiskManTest, BadHandleNumbers) {
    Write("a", "abc");
    tDiskManLocal dm;
    int32_t h = dm.FileOpen(P("a").c_str(), 0);
    for (int32_t n : {0, -1, 99})
        EXPECT_TRUE(dm.FileClose(n));
    dm.FileClose(h);
    EXPECT_TRUE(dm.FileClose(h)); // already closed
    // This open is meant to fail. It plants a known error code, so that the calls on the closed
    // slot below can be shown not to change it.
    dm.FileOpen(P("missing").c_str(), 0);
    int32_t err = dm.GetLastErrorCode();
    ASSERT_NE(err, 0);
    char buf[4];
    EXPECT_EQ(dm.FileRead(h, buf, 4), -1);
    EXPECT_EQ(dm.FileWrite(h, buf, 4), -1);
    EXPECT_EQ(dm.FileSeek(h, 0, 0), -1);
    EXPECT_EQ(dm.FileTell(h), -1);
    EXPECT_EQ(dm.GetLastErrorCode(), err); // a closed slot leaves the last error alone
    EXPECT_TRUE(dm.GetHandleName(h).c_str()[0] == '\0');
    EXPECT_TRUE(Asserts([&] { dm.FileRead(5, buf, 4); }, "invalid handle used"));
    EXPECT_TRUE(Asserts([&] { dm.FileSeek(0, 0, 0); }, "invalid handle used"));
}

// The calls share one file position, so their order matters. After 11 bytes are written the
// position is 11, a seek to 6 leaves the five bytes of "world" to read, and asking for 100 bytes
// returns those 5.
TEST_F(DiskManTest, ReadWriteSeekSize) {
    tDiskManLocal dm;
    int32_t h = dm.FileCreate(P("f").c_str());
    ASSERT_GT(h, 0);
    EXPECT_EQ(dm.FileWriteText(h, "hello world"), 11);
    EXPECT_EQ(dm.FileSize(h), 11);
    EXPECT_EQ(dm.FileTell(h), 11); // FileSize keeps the position
    EXPECT_EQ(dm.FileSeek(h, 6, 0), 6);
    tString s;
    EXPECT_EQ(dm.FileReadString(h, s, 100), 5);
    EXPECT_STREQ(s.c_str(), "world");
    // Origin 2 counts from the end of the file: 11 - 5 = 6, the start of "world" again.
    EXPECT_EQ(dm.FileSeek(h, -5, 2), 6);
    // FileRead adds no terminator. The zero-filled array supplies it after the three bytes read.
    char buf[8] = {};
    EXPECT_EQ(dm.FileRead(h, buf, 3), 3);
    EXPECT_STREQ(buf, "wor");
    EXPECT_EQ(dm.GetLastErrorCode(), 0);
    dm.FileClose(h);

    // A failed write gives 0 and records the error.
    int32_t ro = dm.FileOpen(P("f").c_str(), 0);
    // Here the handle is open but read-only, and the result is 0 with an error code. The -1 that
    // FileWrite gives for a closed slot is a different answer.
    EXPECT_EQ(dm.FileWriteText(ro, "x"), 0);
    EXPECT_EQ(dm.GetLastErrorCode(), kFEBadDescriptor);
    dm.FileClose(ro);

    // FileCreate truncates an existing file.
    h = dm.FileCreate(P("f").c_str(), 1234);
    // The 11 bytes written earlier are gone, and the second argument of FileCreate does not give
    // the new file a size.
    EXPECT_EQ(dm.FileSize(h), 0);
}

// The return value counts the bytes consumed, line end included, while the buffer receives the
// text without it. "ab" followed by CR and LF therefore returns 4 with a text of two characters.
TEST_F(DiskManTest, ReadLine) {
    Write("lines", std::string("ab\r\ncd", 6));
    tDiskManLocal dm;
    int32_t h = dm.FileOpen(P("lines").c_str(), 0);
    char buf[100];
    EXPECT_EQ(dm.FileReadLine(h, buf, 100), 4);
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(dm.FileReadLine(h, buf, 100), 2);
    EXPECT_STREQ(buf, "cd");
    EXPECT_EQ(dm.FileReadLine(h, buf, 100), 0);

    Write("long", "abcdefghij\n\nx");
    int32_t h2 = dm.FileOpen(P("long").c_str(), 0);
    // Room for five bytes means at most four characters and the NUL. The ten letters come out as
    // 4, 4 and then 3, the last being "ij" and its line feed.
    char small[5];
    EXPECT_EQ(dm.FileReadLine(h2, small, 5), 4); // a chunk without line end
    EXPECT_STREQ(small, "abcd");
    EXPECT_EQ(dm.FileReadLine(h2, small, 5), 4);
    EXPECT_STREQ(small, "efgh");
    EXPECT_EQ(dm.FileReadLine(h2, small, 5), 3);
    EXPECT_STREQ(small, "ij");
    // The result 1 keeps an empty line apart from the end of the file, which returns 0. A reading
    // loop must test the result and not the text.
    EXPECT_EQ(dm.FileReadLine(h2, small, 5), 1); // an empty line
    EXPECT_STREQ(small, "");
    EXPECT_EQ(dm.FileReadLine(h2, small, 5), 1);
    EXPECT_STREQ(small, "x");
    // A NUL byte before the line end: the chunk is returned as read.
    Write("nul", std::string("a\0b\nc", 5));
    // The five bytes are a, NUL, b, line feed and c. All of them are taken in one call, so the
    // line feed does not end the chunk, and the text length can't stand in for the returned count.
    int32_t h3 = dm.FileOpen(P("nul").c_str(), 0);
    EXPECT_EQ(dm.FileReadLine(h3, buf, 100), 5);
    EXPECT_EQ(dm.FileTell(h3), 5);
}

TEST_F(DiskManTest, OpenFailuresCarryTheirTexts) {
    tDiskManLocal dm;
    EXPECT_EQ(dm.FileOpen(P("missing").c_str(), 0), -1);
    EXPECT_EQ(dm.GetLastErrorCode(), kFEFileNotFound);
    EXPECT_STREQ(dm.GetErrorText(dm.GetLastErrorCode()).c_str(),
                 "The system cannot find the file specified.");

    // A file held without sharing refuses a second opener.
    tDiskManLocal holder;
    // The holder is a separate tDiskManLocal, so the refusal does not depend on the handle table
    // of the object that tries to open the file.
    ASSERT_GT(holder.FileCreate(P("busy").c_str()), 0);
    EXPECT_EQ(dm.FileOpen(P("busy").c_str(), 0), -1);
    EXPECT_EQ(dm.GetLastErrorCode(), kFESharingViolation);

    // Device settings on an ordinary file: the open fails and leaves no handle.
    Write("plain", "x");
    EXPECT_EQ(dm.FileOpen(P("plain").c_str(), 0, 0, "19200,0,8,0"), -1);
    EXPECT_NE(dm.GetLastErrorCode(), 0);
    // Getting number 1 proves that none of the failed opens above kept a slot.
    EXPECT_EQ(dm.FileOpen(P("plain").c_str(), 0), 1);

    // The superuser is not bound by permission bits, so the open would succeed and the check would
    // fail for no good reason.
    if (::geteuid() != 0) {
        Write("ro", "x");
        fs::permissions(P("ro"), fs::perms::owner_read);
        // Mode 2 also asks for write access, which the read-only permission refuses.
        EXPECT_EQ(dm.FileOpen(P("ro").c_str(), 2), -1);
        EXPECT_STREQ(dm.GetErrorText(dm.GetLastErrorCode()).c_str(), "Access is denied.");
    }
}

// Names are trimmed and backslashes turned into slashes before use, but letters are never folded,
// so "sub/mixed.txt" does not find "Sub/Mixed.TXT". A pattern counts as existing when at least one
// entry matches it.
TEST_F(DiskManTest, BackslashesBecomeSlashesAndCaseIsKept) {
    fs::create_directories(dir_ / "Sub");
    Write("Sub/Mixed.TXT", "x");
    tDiskManLocal dm;
    std::string winStyle = dir_.string() + "\\Sub\\Mixed.TXT";
    EXPECT_TRUE(dm.FileExists(winStyle.c_str()));
    EXPECT_FALSE(dm.FileExists(P("sub/mixed.txt").c_str()));
    EXPECT_TRUE(dm.FileExists(("  " + P("Sub") + "  ").c_str())); // a directory, trimmed
    EXPECT_TRUE(dm.FileExists(P("Sub/*.TXT").c_str()));
    EXPECT_FALSE(dm.FileExists(P("Sub/*.doc").c_str()));
}

// Each step relies on the one before: b has to be deleted before the rename can succeed, and the
// rename is why a second delete of a fails as not found. A plain POSIX rename would have replaced
// b without an error.
TEST_F(DiskManTest, DeleteRenameCopy) {
    Write("a", "one");
    Write("b", "two");
    tDiskManLocal dm;
    EXPECT_EQ(dm.FileRename(P("a").c_str(), P("b").c_str()), -1); // an existing target is not replaced
    EXPECT_EQ(dm.GetLastErrorCode(), kFEFileExists);
    EXPECT_EQ(dm.FileDelete(P("b").c_str()), 0);
    EXPECT_EQ(dm.FileRename(P("a").c_str(), P("b").c_str()), 0);
    EXPECT_EQ(Read("b"), "one");
    EXPECT_EQ(dm.FileDelete(P("a").c_str()), -1);
    EXPECT_EQ(dm.GetLastErrorCode(), kFEFileNotFound);
    EXPECT_TRUE(dm.FileCopy(P("b").c_str(), P("c").c_str()));
    EXPECT_EQ(Read("c"), "one");
    EXPECT_FALSE(dm.FileCopy(P("none").c_str(), P("d").c_str()));
}

// MakeDir returns 0 for success, 5 when the name exists and 3 when the parent is missing. These
// are its own result numbers, not the codes of GetLastErrorCode.
TEST_F(DiskManTest, MakeAndRemoveDirectories) {
    tDiskManLocal dm;
    EXPECT_EQ(dm.MakeDir(P("d").c_str()), 0);
    EXPECT_TRUE(dm.DirExists(P("d").c_str()));
    EXPECT_EQ(dm.MakeDir(P("d").c_str()), 5);
    EXPECT_STREQ(dm.GetErrorText(dm.GetLastErrorCode()).c_str(), "The file exists.");
    EXPECT_EQ(dm.MakeDir(P("no/such").c_str()), 3);
    // This file makes the directory non-empty for RemoveDir and also shows that DirExists is false
    // for a plain file.
    Write("d/f", "x");
    EXPECT_EQ(dm.RemoveDir(P("d").c_str()), -1);
    EXPECT_EQ(dm.GetLastErrorCode(), kFEDirNotEmpty);
    EXPECT_FALSE(dm.DirExists(P("d/f").c_str()));
}

// DeleteTree works on directories only and refuses a plain file without deleting it. Its result is
// true when the whole tree is gone.
TEST_F(DiskManTest, DeleteTree) {
    tDiskManLocal dm;
    Write("plain", "x");
    EXPECT_FALSE(dm.DeleteTree(P("plain").c_str()));
    EXPECT_TRUE(fs::exists(P("plain")));

    fs::create_directories(dir_ / "t/a/b");
    Write("t/f1", "1");
    Write("t/a/f2", "2");
    Write("t/a/b/f3", "3");
    // A link inside the tree is removed, never followed.
    fs::create_directories(dir_ / "outside");
    Write("outside/keep", "k");
    // The link points outside the tree. Were it followed, "outside/keep" would be lost with the
    // rest.
    fs::create_directory_symlink(dir_ / "outside", dir_ / "t/a/link");
    EXPECT_TRUE(dm.DeleteTree(P("t").c_str()));
    EXPECT_FALSE(fs::exists(P("t")));
    EXPECT_TRUE(fs::exists(P("outside/keep")));

    // A name beginning with "." is left alone, so the directory stays.
    fs::create_directories(dir_ / "h/sub");
    Write("h/.hidden", "x");
    Write("h/visible", "x");
    Write("h/sub/f", "x");
    // A failure does not mean that nothing happened: the visible file and the subdirectory are
    // already deleted when false is returned.
    EXPECT_FALSE(dm.DeleteTree(P("h").c_str()));
    EXPECT_TRUE(fs::exists(P("h/.hidden")));
    EXPECT_FALSE(fs::exists(P("h/visible")));
    EXPECT_FALSE(fs::exists(P("h/sub")));
}

// Directory treats its letters as additions: D adds directories to the plain files, and H is
// needed besides for names starting with a dot. Upper and lower case letters count the same.
// DirectoryEx selects by the letters instead.
TEST_F(DiskManTest, DirectoryListings) {
    fs::create_directories(dir_ / "sub");
    fs::create_directories(dir_ / ".hiddendir");
    Write("a.txt", "12345");
    Write("b.log", "1");
    Write(".dot", "1");
    tDiskManLocal dm;
    // Checks the returned count against the list and hands back a set, because the order of
    // directory entries is not fixed.
    auto names = [&](const char *letters, bool ex) {
        tDMDirList list;
        int32_t n =
            ex ? dm.DirectoryEx(P("*").c_str(), letters, list) : dm.Directory(P("*").c_str(), letters, list);
        EXPECT_EQ(n, static_cast<int32_t>(list.size()));
        std::set<std::string> out;
        for (auto &e : list)
            out.insert(e->name.c_str());
        return out;
    };
    using S = std::set<std::string>;
    EXPECT_EQ(names("", false), (S{"a.txt", "b.log"}));
    EXPECT_EQ(names("D", false), (S{"a.txt", "b.log", "sub"}));
    EXPECT_EQ(names("dhs", false), (S{"a.txt", "b.log", "sub", ".dot", ".hiddendir"}));
    // Repeating a letter is not harmless. Two D values add up to the value of A, so "DD" lists
    // files and no directories.
    EXPECT_EQ(names("DD", true), names("A", true)); // letter values are summed
    EXPECT_EQ(names("A", true), (S{"a.txt", "b.log"}));
    // Null letters mean no filter, which gives all five entries: three files and two directories.
    EXPECT_EQ(names(nullptr, true).size(), 5u);

    tDMDirList list;
    EXPECT_EQ(dm.Directory(P("*.txt").c_str(), "", list), 1);
    EXPECT_EQ(list[0]->size, 5);
    EXPECT_EQ(dm.Directory(P("*.none").c_str(), "", list), 0);
    EXPECT_STREQ(DMAttributesText(kAttrDirectory | kAttrHidden | kAttrOffline).c_str(), "HDOV");
}

// With a root path set, the current path is kept relative to that root and starts at "/". A failed
// ChangeDir leaves it where it was.
TEST_F(DiskManTest, RootAndCurrentPaths) {
    fs::create_directories(dir_ / "one/two");
    tDiskManLocal dm(tString(""), tString(dir_.string().c_str()));
    EXPECT_STREQ(dm.GetRootPath().c_str(), dir_.string().c_str());
    EXPECT_STREQ(dm.GetCurrentPath().c_str(), "/");
    EXPECT_EQ(dm.ChangeDir("one"), 0);
    EXPECT_EQ(dm.ChangeDir("two"), 0);
    EXPECT_STREQ(dm.GetCurrentPath().c_str(), "/one/two");
    EXPECT_EQ(dm.ChangeDir("missing"), -1);
    EXPECT_STREQ(dm.GetCurrentPath().c_str(), "/one/two");
    tString out;
    // A relative name is joined to root and current path, while a name with a leading slash starts
    // again at the root. "/one/y" does not exist, so resolving does not check the disk.
    dm.ResolvePath("x.txt", out);
    EXPECT_EQ(std::string(out.c_str()), dir_.string() + "/one/two/x.txt");
    dm.ResolvePath("/one/y", out);
    EXPECT_EQ(std::string(out.c_str()), dir_.string() + "/one/y");
    EXPECT_EQ(dm.ChangeDir(".."), 0);
    EXPECT_STREQ(dm.GetCurrentPath().c_str(), "/one");
    EXPECT_EQ(dm.ChangeDir(".."), 0);
    EXPECT_STREQ(dm.GetCurrentPath().c_str(), "/");
    EXPECT_FALSE(dm.SetRootPath(P("missing").c_str()));

    tDiskManLocal plain; // no root: names are used as given
    plain.ResolvePath("  /tmp/A\\b  ", out);
    EXPECT_STREQ(out.c_str(), "/tmp/A/b");
}

// The current directory belongs to the whole process, so it has to be put back before TearDown
// removes this one. The checks after the switch use EXPECT, which carries on after a failure, so
// the last line is still reached.
TEST_F(DiskManTest, ProcessCurrentDirectory) {
    tDiskManLocal dm;
    tString previous;
    ASSERT_TRUE(dm.SwitchCurrentDirectory(tString(dir_.string().c_str()), previous));
    tString now;
    EXPECT_TRUE(dm.GetCurrentDirectory(now));
    // The system reports the directory with links resolved, and the temporary path may contain
    // one, so the expected side is made canonical. GetCurrentPath keeps the name as it was given.
    EXPECT_EQ(fs::path(now.c_str()), fs::canonical(dir_));
    EXPECT_STREQ(dm.GetCurrentPath().c_str(), dir_.string().c_str());
    tString built;
    // BuildPath puts the current path in front of a name with a leading slash and leaves "rel"
    // unchanged.
    dm.BuildPath(built, "/x.txt");
    EXPECT_EQ(std::string(built.c_str()), dir_.string() + "/x.txt");
    dm.BuildPath(built, "rel");
    EXPECT_STREQ(built.c_str(), "rel");
    EXPECT_FALSE(dm.SetCurrentDirectory(tString(P("missing").c_str())));
    EXPECT_EQ(dm.GetLastErrorCode(), kFEFileNotFound);
    EXPECT_TRUE(dm.SetCurrentDirectory(previous));
}

// A drive letter or a device name makes a path local. The device name must be the whole text, so
// "SERVERCOM1" fails, and its digit must be in range, so "COM0" and "LPT5" fail too.
TEST(DiskManPaths, LocalPathsSlashesAndSplitting) {
    tDiskManLocal dm;
    struct {
        const char *path;
        bool local;
    } cases[] = {{"C:\\x", true},       {"lpt4", true}, {"LPT5", false}, {"COM0", false},
                 {"SERVERCOM1", false}, {"com1", true}, {"/tmp", false}};
    for (auto &c : cases)
        EXPECT_EQ(dm.IsLocalPath(c.path), c.local) << c.path;
    EXPECT_FALSE(dm.IsLocalPath(nullptr));

    // The run of three separators between a and b disappears altogether, while the single
    // backslash before c becomes a slash.
    tString s("a/\\/b\\c");
    dm.FixSlashes(s);
    EXPECT_STREQ(s.c_str(), "ab/c");

    tString drive, dir, name, ext;
    SplitPath("/var/log/dbconsole.log", &drive, &dir, &name, &ext);
    EXPECT_STREQ(drive.c_str(), "");
    EXPECT_STREQ(dir.c_str(), "/var/log/");
    EXPECT_STREQ(name.c_str(), "dbconsole");
    EXPECT_STREQ(ext.c_str(), ".log");
    // Null may be passed for a part that isn't wanted. The directory part keeps its final slash
    // and the extension its dot, so joining the parts gives the path back.
    SplitPath("noext", nullptr, &dir, &name, &ext);
    EXPECT_STREQ(dir.c_str(), "");
    EXPECT_STREQ(name.c_str(), "noext");
    EXPECT_STREQ(ext.c_str(), "");
}

// GetFileTime takes either a handle or a name; with a name given, handle 0 is accepted. Times are
// whole seconds, so the value set is read back exactly.
TEST_F(DiskManTest, FileTimesTempFilesAndFreeSpace) {
    Write("t", "x");
    tDiskManLocal dm;
    int64_t when = 1600000000;
    EXPECT_TRUE(dm.SetFileTime(P("t").c_str(), &when));
    int64_t got = 0;
    EXPECT_TRUE(dm.GetFileTime(0, got, P("t").c_str()));
    EXPECT_EQ(got, when);
    int32_t h = dm.FileOpen(P("t").c_str(), 0);
    dm.FileClose(h);
    got = 7;
    EXPECT_FALSE(dm.GetFileTime(h, got)); // closed slot: output untouched
    EXPECT_EQ(got, 7);
    EXPECT_FALSE(dm.SetFileTime(nullptr, &when));

    tString name;
    // The call creates the file as well as choosing its name, so the name is already taken when it
    // returns.
    EXPECT_NE(dm.GetTempFileName(dir_.string().c_str(), "vt", 0, name), 0);
    EXPECT_TRUE(fs::exists(name.c_str()));
    // Searching backwards from position 0 can match at the start alone, which makes this a prefix
    // test.
    EXPECT_EQ(std::string(name.c_str()).rfind(P("vt"), 0), 0u);
    tString tmp;
    EXPECT_GT(dm.GetTempPath(tmp), 0);

    EXPECT_GT(dm.DiskFree(dir_.string().c_str()), 0.0);
    // Failure is -1.0 and not 0, as 0 could also mean a full disk.
    EXPECT_EQ(dm.DiskFree(P("missing").c_str()), -1.0);
    EXPECT_EQ(dm.GetLastErrorCode(), kFEFileNotFound);
}

// Opening /dev/ptmx creates a new pseudo-terminal, which accepts terminal settings without any
// serial hardware. The setting text gives the speed first, 8 data bits third and the time-out in
// milliseconds last.
TEST(DiskManDevices, SerialSettingsOnATerminal) {
    tDiskManLocal dm;
    int32_t h = dm.FileOpen("/dev/ptmx", 2, 0, "19200,0,8,0,500");
    if (h < 0)
        GTEST_SKIP() << "no pseudo-terminal here";
    struct termios tio;
    // GetHandleEntry turns the handle number into the system descriptor that tcgetattr needs.
    ASSERT_EQ(::tcgetattr(dm.GetHandleEntry(h), &tio), 0);
    EXPECT_EQ(::cfgetispeed(&tio), static_cast<speed_t>(B19200));
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB), 0u);
    // VTIME counts tenths of a second, so 500 ms becomes 5. With VMIN at 0 a read returns with
    // nothing once that time has passed, and doesn't block for good.
    EXPECT_EQ(tio.c_cc[VTIME], 5); // the first byte is awaited 500 ms
    EXPECT_EQ(tio.c_cc[VMIN], 0);
    int32_t d = dm.FileOpen("/dev/ptmx", 2, 0, "9600"); // too few numbers: the defaults, time-out 1000 ms
    ASSERT_GT(d, 0);
    ASSERT_EQ(::tcgetattr(dm.GetHandleEntry(d), &tio), 0);
    EXPECT_EQ(::cfgetispeed(&tio), static_cast<speed_t>(B9600));
    EXPECT_EQ(tio.c_cc[VTIME], 10);
}

// The two reserved calls report failure by their result, while the two zip calls assert. The
// assertion text is compared in full, so it must name tDiskManLocalAbs although the object is a
// tDiskManLocal.
TEST(DiskManReserved, ServerOnlyOperations) {
    tDiskManLocal dm;
    EXPECT_EQ(dm.ReservedOpA(nullptr, ""), -1);
    EXPECT_FALSE(dm.ReservedOpB(nullptr, 0, 0));
    EXPECT_TRUE(Asserts([&] { dm.ZipServerFiles("a", "b", "c"); },
                        "ZipServerFiles not supported on tDiskManLocalAbs"));
    EXPECT_TRUE(Asserts([&] { dm.UnzipServerFile("a", "b", "c"); },
                        "UnzipServerFile not supported on tDiskManLocalAbs"));
}
