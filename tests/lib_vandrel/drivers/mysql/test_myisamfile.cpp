// labels: mariadb
// MySQL's ISAM file against the real MariaDB: walks in record-number and index order, also over values that
// need escaping, in both backslash modes; the texts of its dialect points.

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/lib_vandrel/drivers/mysql/myisamtest.h"

namespace vandrel::test {
namespace {

TEST_F(MyIsamTest, WalksEveryRowInEveryOrderBothWays) {
    for (int rows : {0, 1, 40, 41, 1000}) {
        SCOPED_TRACE(rows);
        const std::string t = MakeTable(rows, {"anne", "bob", "cy"});
        tISAMFile *file = OpenFile(t);
        ASSERT_TRUE(file);
        ExpectWalks(*file, t);
    }
}

TEST_F(MyIsamTest, KeysThatNeedEscapingOrderAndReadBackByteForByte) {
    auto plain = tMyTestEnv::Connect("MYNBE");
    ASSERT_TRUE(plain);
    const std::vector<std::string> names = HostileValues();
    for (tMySQLConnection *conn : {db_.get(), plain.get()}) {
        SCOPED_TRACE(conn->HasBackslashEscapes() ? "backslash escapes" : "NO_BACKSLASH_ESCAPES");
        Use(conn);
        tMyTestEnv::Exec(*conn_, "drop table if exists NAV200");
        const std::string t = MakeTable(200, names);
        tISAMFile *file = OpenFile(t);
        ASSERT_TRUE(file);
        ExpectWalks(*file, t);
        if (!EnvOrEmpty("VANDREL_TEST_MYSQL_LOG").empty()) {
            const std::vector<std::string> sent = tMyTestEnv::Statements(*conn_);
            EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const std::string &s) {
                return s.find("NAME = CONCAT(") != std::string::npos &&
                       s.find(" USING latin1)") != std::string::npos;
            })) << "the page selects wrote the key as a literal";
        }
        // The current image holds the stored bytes.
        const tField *name = file->FindField("NAME");
        ASSERT_TRUE(name);
        for (size_t i = 0; i < names.size(); ++i) {
            ASSERT_TRUE(file->Goto(static_cast<double>(names.size() + i), true));
            std::string image(file->GetCurrentImage() + name->BufferOffset, name->Length);
            EXPECT_EQ(image.substr(0, names[i].size()), names[i]) << i;
            EXPECT_EQ(image.find_first_not_of(std::string(1, '\0') + " ", names[i].size()), std::string::npos)
                << i;
        }
    }
}

TEST_F(MyIsamTest, DialectTexts) {
    const std::string t = MakeTable(41, {"x"});
    tISAMFile *file = OpenFile(t);
    ASSERT_TRUE(file);
    tString lock;
    ASSERT_TRUE(file->GetDBLockQuery(lock, 42));
    EXPECT_EQ(std::string(lock.c_str()), "SELECT R_E_C_N_O_ FROM " + t + " WHERE R_E_C_N_O_ = 42 FOR UPDATE");

    const tField *name = file->FindField("NAME");
    std::vector<char> image(static_cast<size_t>(file->GetRecordLength()) + 1, '\0');
    const struct {
        std::string value;
        bool pad;
        std::string literal;
    } cases[] = {
        {"O'Brien", true, "CONCAT('O',CHAR(39 USING latin1),'Brien','" + std::string(23, ' ') + "')"},
        {"O'Brien", false, "CONCAT('O',CHAR(39 USING latin1),'Brien')"},
        {"a\\", false, "CONCAT('a',CHAR(92 USING latin1),'')"},
        {"'x", false, "CONCAT(CHAR(39 USING latin1),'x')"},
        {"tab\there", false, "CONCAT('tab',CHAR(9 USING latin1),'here')"},
        {"caf\xe9~", false, "'caf\xe9~'"},
    };
    for (const auto &c : cases) {
        std::fill(image.begin(), image.end(), '\0');
        std::copy(c.value.begin(), c.value.end(), image.begin() + name->BufferOffset);
        tString out;
        ASSERT_TRUE(file->GetFieldData(name->Number, out, image.data(), c.pad, true, true));
        EXPECT_EQ(std::string(out.c_str()), c.literal) << c.value;
    }

    // Pages end with LIMIT and the page size.
    ASSERT_TRUE(file->GoTop());
    const std::vector<std::string> sent = tMyTestEnv::Statements(*db_);
    if (!EnvOrEmpty("VANDREL_TEST_MYSQL_LOG").empty()) {
        EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const std::string &s) {
            return s.find("SELECT R_E_C_N_O_ FROM") == 0 && s.find(" LIMIT 40") == s.size() - 9;
        }));
    }
}

// The commands the general log holds for a connection, each with its text, in order.
std::vector<std::pair<std::string, std::string>> LoggedCommands(tMySQLConnection &conn) {
    tString id;
    conn.GetDBSessionId(id);
    std::vector<std::pair<std::string, std::string>> out;
    std::ifstream in(EnvOrEmpty("VANDREL_TEST_MYSQL_LOG"));
    std::string command, text;
    for (std::string line; std::getline(in, line);)
        if (tMyTestEnv::ParseLogEntry(line, id.c_str(), command, text))
            out.emplace_back(command, text);
    return out;
}

// A Skip(1) walk over 1,000 records runs one select for each page of record numbers and one read for each
// record, and nothing else. With PreparedStmt on the read is prepared once and executed for every record,
// and so is the page select (GoTop's first page included), its record number bound; with it off (MySQL's
// default) every read and every page runs in one step, the page's number a literal (the connector's
// prepare, execute and close in one exchange).
TEST_F(MyIsamTest, ASkipWalkRunsOneReadPerRecordAndOneSelectPerPage) {
    if (EnvOrEmpty("VANDREL_TEST_MYSQL_LOG").empty())
        GTEST_SKIP() << "VANDREL_TEST_MYSQL_LOG is not set: no general log to count";
    constexpr int kRows = 1000;
    const std::string t = MakeTable(kRows, {"anne", "bob", "cy"});
    auto prepared = tMyTestEnv::Connect("MYPREP");
    ASSERT_TRUE(prepared);
    const std::string page = "SELECT R_E_C_N_O_ FROM " + t + " WHERE ";
    const std::string read = "SELECT CODE,NAME,VAL,TBL.D_E_L_E_T_ FROM " + t + " TBL WHERE TBL.R_E_C_N_O_ = ";
    auto starts = [](const std::string &text, const std::string &head) {
        return text.compare(0, head.size(), head) == 0;
    };
    for (tMySQLConnection *conn : {db_.get(), prepared.get()}) {
        const bool prepare = conn->GetSettings().PreparedStmt;
        SCOPED_TRACE(prepare ? "PreparedStmt on" : "PreparedStmt off");
        Use(conn);
        tISAMFile *file = OpenFile(t);
        ASSERT_TRUE(file);
        const size_t before = LoggedCommands(*conn).size();
        const std::vector<int64_t> walked = Walk(*file, 1);
        ASSERT_EQ(walked.size(), static_cast<size_t>(kRows));
        EXPECT_EQ(walked.back(), kRows);
        const auto sent = LoggedCommands(*conn);
        int pages = 0, reads = 0, readPrepares = 0, pagePrepares = 0;
        for (size_t i = before; i < sent.size(); ++i) {
            const std::string &command = sent[i].first, &text = sent[i].second;
            if (command == "Close stmt")
                continue;
            if (command == "Prepare" && (starts(text, page) || starts(text, read))) {
                readPrepares += starts(text, read);
                pagePrepares += starts(text, page);
                // The page's record number is bound exactly when the select is kept prepared.
                if (starts(text, page)) {
                    EXPECT_EQ(text.find('?') != std::string::npos, prepare) << text;
                }
                continue;
            }
            if ((command == "Query" || command == "Execute") && starts(text, page))
                ++pages;
            else if ((command == "Query" || command == "Execute") && starts(text, read))
                ++reads;
            else
                ADD_FAILURE() << "unexpected: " << command << " " << text;
        }
        EXPECT_EQ(reads, kRows);
        // A page a 40 records, and the one that finds the end.
        EXPECT_EQ(pages, kRows / 40 + 1);
        EXPECT_EQ(readPrepares, prepare ? 1 : kRows);
        EXPECT_EQ(pagePrepares, prepare ? 1 : pages);
    }
}

} // namespace
} // namespace vandrel::test
