// labels: mariadb
// MySQL's ISAM file against the real MariaDB: walks in record-number and index order, also over values that
// need escaping, in both backslash modes; the texts of its dialect points.

#include <algorithm>
#include <string>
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

} // namespace
} // namespace vandrel::test
