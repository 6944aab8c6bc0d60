// labels: mariadb
// MySQL's ISAM file against the real MariaDB: walks in record-number and index order, also over values that
// need escaping, in both backslash modes; the texts of its dialect points.

#include <algorithm>
#include <string>
#include <vector>

#include "lib_vandrel/dbconn/serverstate.h"
#include "lib_vandrel/dbconn/tablecache.h"
#include "lib_vandrel/drivers/mysql/mysqlisamfile.h"
#include "lib_vandrel/lockserver/lockserver.h"
#include "tests/lib_vandrel/drivers/mysql/mytestenv.h"
#include "tests/lib_vandrel/isam/isampgtest.h"

namespace vandrel::test {
namespace {

// Values a key can hold that a literal must carry exactly: quotes, backslashes, a comment start, control
// bytes, bytes above 125, and plain ones around them in byte order.
std::vector<std::string> HostileValues() {
    std::string low, high;
    for (int c = 1; c < 32; ++c)
        low += static_cast<char>(c);
    for (int c = 128; c < 256; c += 9)
        high += static_cast<char>(c);
    return {"x\\' OR 1=1 #",
            "'",
            "\\",
            "\\'",
            "O'Brien",
            low.substr(0, 20),
            low.substr(20),
            high,
            "a~z",
            "A",
            "a",
            "ab\\",
            "Zz'",
            "~~",
            std::string("\x7f", 1)};
}

class MyIsamTest : public MyTest {
protected:
    void SetUp() override {
        MyTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        Use(db_.get());
    }
    void TearDown() override {
        files_.clear();
        SetGlobalTableCache(nullptr);
    }
    // Files are opened on `conn` from now on (its metadata tables made by the check-up).
    void Use(tMySQLConnection *conn) {
        conn_ = conn;
        files_.clear();
        cache_ = std::make_unique<tTableCache>();
        SetGlobalTableCache(cache_.get());
        conn_->SetDBServer(&session_);
        tString report;
        ASSERT_TRUE(conn_->InitialCheckUp(report)) << report.c_str();
    }

    // A table of codes that repeat every 7 rows and names from `names` (cycled), with an index on each.
    std::string MakeTable(int rows, const std::vector<std::string> &names) {
        const std::string t = "NAV" + std::to_string(rows);
        tTableDefinition def(t.c_str(), conn_->GetAlias());
        def.AddField("CODE", 'C', 6, 0, true, true);
        def.AddField("NAME", 'C', 30, 0, true, true);
        def.AddField("VAL", 'N', 12, 2, true, true);
        def.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
        def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
        tString sql;
        conn_->GetCreateTableSQL(sql, &def);
        EXPECT_TRUE(tMyTestEnv::Exec(*conn_, sql.c_str())) << sql.c_str();
        if (rows > 0) {
            EXPECT_TRUE(tMyTestEnv::Exec(*conn_, "insert into " + t +
                                                     " (CODE, VAL, R_E_C_N_O_) select lpad(seq % 7, 6, '0'), "
                                                     "seq * 1.25, seq from seq_1_to_" +
                                                     std::to_string(rows)));
        }
        for (size_t i = 0; i < names.size() && static_cast<int>(i) < rows; ++i) {
            tString update("update " + tString(t.c_str()) + " set NAME = ");
            conn_->AppendLiteral(update, names[i].c_str());
            update += " where R_E_C_N_O_ % ";
            update += tString(static_cast<int>(names.size()));
            update += " = ";
            update += tString(static_cast<int>(i));
            EXPECT_TRUE(tMyTestEnv::Exec(*conn_, update.c_str()));
        }
        EXPECT_TRUE(
            tMyTestEnv::Exec(*conn_, "create index " + t + "_1 on " + t + " (CODE, R_E_C_N_O_, D_E_L_E_T_)"));
        EXPECT_TRUE(
            tMyTestEnv::Exec(*conn_, "create index " + t + "_2 on " + t + " (NAME, R_E_C_N_O_, D_E_L_E_T_)"));
        return t;
    }

    tISAMFile *OpenFile(const std::string &name) {
        tTableDefPtr def = conn_->GetCacheTableDef(name.c_str(), conn_->GetAlias(), true);
        EXPECT_TRUE(def) << conn_->GetLastErrorText();
        if (!def)
            return nullptr;
        engine_.SetRecCount(def->GetHashId(), def->GetFullName(), conn_->GetRecCount(name.c_str(), false));
        tCommBuffer buffer;
        std::unique_ptr<tISAMFile> file(
            conn_->CreateISAMFile(&buffer, const_cast<tTableDefinition *>(def.get()), ++owner_));
        if (!file || file->Open(buffer, static_cast<int16_t>(files_.size() + 1)) != 0)
            return nullptr;
        files_.push_back(std::move(file));
        return files_.back().get();
    }

    std::vector<int64_t> Recnos(const std::string &sql) {
        std::vector<int64_t> out;
        std::unique_ptr<tMySQLStmt> stmt(conn_->NewStmt());
        if (!stmt->ExecDirect(sql.c_str(), "test", true, false))
            return {-1};
        while (stmt->Fetch())
            out.push_back(static_cast<int64_t>(stmt->FieldAsDouble(0)));
        return out;
    }

    static std::vector<int64_t> Walk(tISAMFile &file, int step) {
        std::vector<int64_t> out;
        bool ok = step > 0 ? file.GoTop() : file.GoBottom();
        while (ok && out.size() <= 100000) {
            out.push_back(file.GetRecno());
            ok = file.Skip(step);
        }
        return out;
    }

    // Every order of the file walked both ways must meet the rows as the database orders them.
    void ExpectWalks(tISAMFile &file, const std::string &t) {
        const char *orders[] = {"R_E_C_N_O_", "CODE, R_E_C_N_O_", "NAME, R_E_C_N_O_"};
        for (int16_t order = 0; order < 3; ++order) {
            SCOPED_TRACE(orders[order]);
            ASSERT_EQ(file.SetOrder(order), 0);
            std::vector<int64_t> expected =
                Recnos("select R_E_C_N_O_ from " + t + " order by " + orders[order]);
            EXPECT_EQ(Walk(file, 1), expected);
            std::reverse(expected.begin(), expected.end());
            EXPECT_EQ(Walk(file, -1), expected);
        }
    }

    tMySQLConnection *conn_ = nullptr;
    std::unique_ptr<tTableCache> cache_;
    tRecordLockServer engine_;
    tIsamSession session_{&engine_};
    uint32_t owner_ = 100;
    std::vector<std::unique_ptr<tISAMFile>> files_;
};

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
