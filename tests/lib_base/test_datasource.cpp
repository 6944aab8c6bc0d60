/*
 * Runs the file and memory data sources through the same kinds of work: reading lines, seeking,
 * writing, searching and copying. Both are used through their common base where the results must
 * agree, and tests read files back directly to check the bytes. Modes passed to Open matter
 * throughout: 1 reads, 2 starts empty and 3 starts at the end of what is there.
 */
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "lib_base/datasource.h"

using namespace vandrel;
namespace fs = std::filesystem;

namespace {

class DataSource : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vandrel-ds-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Make(const std::string &name, const std::string &bytes) {
        std::string path = (dir_ / name).string();
        // The stream is a temporary that closes at the end of the statement, so the bytes are in
        // the file before its path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static std::string Slurp(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir_;
};

struct Line {
    std::string text;
    int32_t count;
};

// Collects lines until ReadLine returns 0 or less, and stops after 100 so that a source that never
// ends cannot hang the test. The buffer is filled with 'Z', so a missing terminator would show in
// the text.
std::vector<Line> Lines(tDatasourceAbs &ds, int32_t size, bool strip) {
    std::vector<Line> lines;
    std::vector<char> buffer(size_t(size) + 8, 'Z');
    for (int guard = 0; guard < 100; ++guard) {
        int32_t n = ds.ReadLine(buffer.data(), size, strip);
        if (n <= 0)
            break;
        lines.push_back({buffer.data(), n});
    }
    return lines;
}

} // namespace

TEST_F(DataSource, ReadLineSplitsAtLineEnds) {
    // The count is the number of bytes consumed, line end included: "a=1\r\n" gives 5. CR LF is
    // cut off even without strip, while a lone LF then stays. In "a\rb\n" the text ends at the CR
    // although all 4 bytes are consumed. A buffer of 1024 holds 1023 letters and a NUL, so 2000
    // letters split into 1023 and 977, the latter counted as 978 with its LF.
    const struct {
        std::string bytes;
        bool strip;
        std::vector<std::pair<std::string, int32_t>> lines;
    } cases[] = {
        {"a=1\r\nb=2\n", true, {{"a=1", 5}, {"b=2", 4}}},
        {"a=1\r\nb=2\n", false, {{"a=1", 5}, {"b=2\n", 4}}},
        {"x\ny", true, {{"x", 2}, {"y", 1}}},
        {"a\rb\n", true, {{"a", 4}}},
        {"a\rb", true, {{"a", 2}, {"b", 1}}},
        {std::string(2000, 'q') + "\n", true, {{std::string(1023, 'q'), 1023}, {std::string(977, 'q'), 978}}},
    };
    for (const auto &c : cases) {
        tFileDatasource file(Make("lines.txt", c.bytes).c_str());
        ASSERT_EQ(file.Open(1), 0);
        tMemDatasource mem(c.bytes.data(), int32_t(c.bytes.size()), "mem");
        mem.Open(1);
        for (tDatasourceAbs *ds :
             {static_cast<tDatasourceAbs *>(&file), static_cast<tDatasourceAbs *>(&mem)}) {
            auto lines = Lines(*ds, 1024, c.strip);
            ASSERT_EQ(lines.size(), c.lines.size()) << c.bytes.substr(0, 20);
            for (size_t i = 0; i < lines.size(); ++i) {
                EXPECT_EQ(lines[i].text, c.lines[i].first);
                EXPECT_EQ(lines[i].count, c.lines[i].second);
            }
        }
    }
    tMemDatasource mem("x", 1, "m");
    EXPECT_EQ(mem.ReadLine(nullptr, 10, true), -1);
}

TEST_F(DataSource, OpenModesAndSeeks) {
    tFileDatasource missing((dir_ / "missing").c_str());
    // Open returns 0 on success, so 1 is the failure here, and the source keeps mode 0 and handle
    // -1.
    EXPECT_EQ(missing.Open(1), 1);
    EXPECT_EQ(missing.GetMode(), 0);
    EXPECT_EQ(missing.GetHandle(), -1);

    std::string path = Make("data.txt", "hello");
    tFileDatasource append(path.c_str());
    ASSERT_EQ(append.Open(3), 0);
    EXPECT_EQ(append.GetPosition(), 5);
    // The second argument is the origin: 0 the start, 1 the current position, 2 the end. A target
    // beyond the 5 bytes is refused and the position stays put.
    EXPECT_EQ(append.Seek(6, 0), -1);
    EXPECT_EQ(append.GetPosition(), 5);
    EXPECT_EQ(append.Seek(0, 2), 5);
    EXPECT_EQ(append.Seek(-2, 1), 3);
    // SeekAbsolute returns the position it left, here 3, and not the new one, which the next line
    // reads as 1.
    EXPECT_EQ(append.SeekAbsolute(1), 3);
    EXPECT_EQ(append.GetPosition(), 1);

    tMemDatasource mem("hello", 5, "m");
    EXPECT_EQ(mem.Seek(6, 0), -1);
    EXPECT_EQ(mem.Seek(0, 2), 5);
    EXPECT_EQ(mem.Seek(0, 7), -1);
    // The 5 is again the old position. The step back by 2 then lands on 3, so the request for 99
    // did not move the position past the end.
    EXPECT_EQ(mem.SeekAbsolute(99), 5);
    EXPECT_EQ(mem.SeekRelative(-2), 3);
    EXPECT_EQ(mem.SeekFromEnd(-1), 4);
    // Mode 2 drops the existing content of a memory source, as it does for a file.
    mem.Open(2);
    EXPECT_EQ(mem.GetSize(), 0);
}

TEST_F(DataSource, WriteLineAddsCrLfOnlyWhenMissingAndReportsFailures) {
    std::string path = (dir_ / "out.txt").string();
    tFileDatasource file(path.c_str());
    EXPECT_EQ(file.WriteLine("closed"), -1);
    ASSERT_EQ(file.Open(2), 0);
    EXPECT_EQ(file.WriteLine("x\n"), 0);
    EXPECT_EQ(file.WriteLine("x"), 0);
    EXPECT_EQ(file.WriteLine(""), 0);
    EXPECT_EQ(file.WriteLine(nullptr), -1);
    file.Close();
    // The first line keeps its lone LF, the second gains CR LF, and the empty one becomes a bare
    // CR LF.
    EXPECT_EQ(Slurp(path), "x\nx\r\n\r\n");

    // A file opened for reading only cannot be written: the failed system write is a failure.
    tFileDatasource readOnly(path.c_str());
    ASSERT_EQ(readOnly.Open(1), 0);
    EXPECT_EQ(readOnly.WriteLine("y"), -1);
}

TEST_F(DataSource, FindWithCaseAndAcrossBlocks) {
    tMemDatasource mem("a=1\nb=2", 7, "m");
    // The arguments after the text are the start offset, whether case counts, and a limit on the
    // search, where 0 sets none. The result is an offset from the start of the data, or -1.
    EXPECT_EQ(mem.Find("B=", 0, false, 0), 4);
    EXPECT_EQ(mem.Find("B=", 0, true, 0), -1);
    EXPECT_EQ(mem.Find("", 0, false, 0), -1);
    // The match at 4 lies before the start offset 5, so it is not found.
    EXPECT_EQ(mem.Find("b=", 5, true, 0), -1);
    EXPECT_EQ(mem.Find("b=2", 0, true, 2), -1);

    // A match across the 4095-byte block boundary, in a file, and a match after a NUL.
    std::string bytes = std::string(4093, '.') + "NEEDLE" + std::string(10, '.');
    tFileDatasource file(Make("big.bin", bytes).c_str());
    ASSERT_EQ(file.Open(1), 0);
    // The word covers offsets 4093 to 4098, so the first block ends after "NE" and "EDLE" lies in
    // the next. A search that looked at each block alone would miss it.
    EXPECT_EQ(file.Find("needle", 0, false, 0), 4093);
    EXPECT_EQ(file.Find("needle", 0, false, 100), -1);
    std::string withNul = std::string("ab\0cd", 5);
    // The length is passed explicitly, so the data runs on past the NUL and "cd" is found at 3.
    tMemDatasource nul(withNul.data(), 5, "n");
    EXPECT_EQ(nul.Find("cd", 0, true, 0), 3);
}

TEST_F(DataSource, CopiesAndDuplicates) {
    std::string path = Make("src.txt", std::string(3000, 'a') + "end");
    tFileDatasource file(path.c_str());
    ASSERT_EQ(file.Open(1), 0);
    auto copy = file.Duplicate((dir_ / "copy.txt").c_str());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Slurp((dir_ / "copy.txt").string()), Slurp(path));
    EXPECT_EQ(file.GetPosition(), 0);

    auto temp = file.Duplicate(nullptr);
    ASSERT_NE(temp, nullptr);
    auto *tempFile = dynamic_cast<tFileDatasource *>(temp.get());
    ASSERT_NE(tempFile, nullptr);
    EXPECT_EQ(fs::file_size(tempFile->GetName().c_str()), 3003u);
    // Without a name, Duplicate made a file of its own choosing. The test removes it, since
    // TearDown clears only dir_.
    fs::remove(tempFile->GetName().c_str());

    tMemDatasource mem("xyz", 3, "m");
    // The copy replaces the old "xyz", giving 3003 bytes and not 3006, and leaves the position at
    // the start.
    mem.CopyFrom(file);
    EXPECT_EQ(mem.GetSize(), 3003);
    EXPECT_EQ(mem.GetPosition(), 0);

    TMemoryStream stream;
    stream.WriteMSPChar("stream");
    tFileDatasource target((dir_ / "fromstream.txt").c_str());
    ASSERT_EQ(target.Open(2), 0);
    target.LoadFrom(stream);
    // The six letters arrive as seven bytes, so the stream holds one byte more than the visible
    // text.
    EXPECT_EQ(target.GetSize(), 7);
    EXPECT_EQ(target.GetPosition(), 0);
    // The same stream is loaded a second time and still gives all 7 bytes, so a load must not
    // depend on where the previous one left the stream.
    mem.LoadFrom(stream);
    EXPECT_EQ(mem.GetSize(), 7);

    auto memCopy = mem.Duplicate(nullptr);
    EXPECT_EQ(memCopy->GetSize(), 7);
    // Unlike a file, a memory source duplicated without a name keeps its own. The cast to a
    // reference throws if the copy is of another type.
    EXPECT_STREQ(dynamic_cast<tMemDatasource &>(*memCopy).GetName().c_str(), "m");
}
