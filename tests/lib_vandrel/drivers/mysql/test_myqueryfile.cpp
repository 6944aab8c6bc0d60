// labels: mariadb
// MySQL query files against the real MariaDB: result definitions, rows, bound values, memo columns and the
// results no record can carry.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib_vandrel/isam/queryfile.h"
#include "tests/lib_vandrel/drivers/mysql/myisamtest.h"

namespace vandrel::test {
namespace {

// Opens query files on a small table and checks the field definitions derived from the result
// columns and the record images that hold the rows. The fixture puts its own session behind the
// connection, whose memo switch decides whether long columns become fields. Query opens a file,
// Fields turns its definition into one line of text, and Rows walks it from the top and decodes
// each image by field type and offset. The switch has to be set before the query is opened.
class tMemoSession : public tIsamSession {
public:
    using tIsamSession::tIsamSession;
    bool GetMemoInQuery() override { return memo; }
    bool memo = false;
};

class MyQueryFileTest : public MyIsamTest {
protected:
    void SetUp() override {
        MyIsamTest::SetUp();
        // A skip or a fatal failure in the base SetUp returns from that function alone, so it has
        // to be tested here before db_ is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        db_->SetDBServer(&memoSession_);
        ASSERT_TRUE(
            Exec("create table Q (CODE varchar(6) not null, NAME varchar(20) not null, VAL double not "
                 "null, DT date, BODY longblob, R_E_C_N_O_ int primary key)"));
        tString insert("insert into Q values ('000001', 'Alpha', 10.5, '2021-03-04', 'memo one', 1), "
                       "('000002', ");
        // Doubling the quote alone is not enough for this value: in 'x\'' OR 1=1 #' the backslash
        // takes the first quote, the second ends the string, and # comments out the rest.
        db_->AppendLiteral(insert, "x\\' OR 1=1 #");
        insert += ", 20, null, null, 2), ('000001', 'Gamma', 1.25, '1999-12-31', null, 3)";
        ASSERT_TRUE(Exec(insert.c_str()));
    }

    // The caller owns the returned file, and the pointer is empty when the query cannot be opened.
    // Files opened in one test share buffer_.
    std::unique_ptr<tQueryFile> Query(const std::string &sql, tBindParamList *params = nullptr) {
        return std::unique_ptr<tQueryFile>(db_->GetQueryFile(&buffer_, 7, sql.c_str(), params));
    }
    // Writes name, type, length and decimals for each field, with a blank after each one, so the
    // expected texts end in a blank too.
    static std::string Fields(tQueryFile &file) {
        std::string out;
        const tTableDefinition &def = *file.GetTableDef();
        for (uint16_t i = 0; i < def.GetFieldCount(); ++i) {
            const tField &f = *def.GetField(i);
            out += std::string(f.Name.c_str()) + ":" + f.Type + ":" + std::to_string(f.Length) + ":" +
                   std::to_string(f.Decimals) + " ";
        }
        return out;
    }
    // Each row as the texts of its record image: 'C' without trailing blanks, 'N' as a number, 'J' its date.
    static std::vector<std::string> Rows(tQueryFile &file) {
        std::vector<std::string> rows;
        // An empty result makes GoTop return false and gives no rows.
        for (bool ok = file.GoTop(); ok; ok = file.Skip(1)) {
            std::string row;
            const tTableDefinition &def = *file.GetTableDef();
            for (uint16_t i = 0; i < def.GetFieldCount(); ++i) {
                const tField &f = *def.GetField(i);
                const char *at = file.GetRecordImage() + f.BufferOffset;
                if (f.Type == 'N') {
                    double value;
                    // An 'N' field lies in the image as an 8-byte double at an offset that need
                    // not be aligned, so it is copied out and not read through a cast pointer.
                    std::memcpy(&value, at, 8);
                    row += std::to_string(value);
                } else if (f.Type == 'C') {
                    // The text may fill the whole field with no zero byte after it, so the field
                    // length bounds the search.
                    std::string text(at, strnlen(at, f.Length));
                    // For a field of blanks find_last_not_of returns npos, and adding 1 wraps to
                    // 0, which gives an empty text.
                    row += text.substr(0, text.find_last_not_of(' ') + 1);
                } else if (f.Type == 'J') {
                    // The image holds eight characters of date although the definition gives the
                    // field length 10. A NULL date shows as eight blanks.
                    row += std::string(at, 8);
                }
                // Types not handled above, such as memo 'M', add just the separator.
                row += "|";
            }
            rows.push_back(row);
        }
        return rows;
    }

    tCommBuffer buffer_;
    tMemoSession memoSession_{&engine_};
};

TEST_F(MyQueryFileTest, RowsOfAQueryAsRecords) {
    auto file = Query("select CODE, NAME, VAL, DT from Q order by R_E_C_N_O_");
    ASSERT_TRUE(file) << db_->GetLastErrorText();
    EXPECT_EQ(Fields(*file), "CODE:C:6:0 NAME:C:20:0 VAL:N:15:8 DT:J:10:0 ");
    // std::to_string prints six decimals, so 10.5 appears as 10.500000.
    EXPECT_EQ(Rows(*file), (std::vector<std::string>{"000001|Alpha|10.500000|20210304|",
                                                     "000002|x\\' OR 1=1 #|20.000000|        |",
                                                     "000001|Gamma|1.250000|19991231|"}));
    EXPECT_FALSE(Query("select NOSUCH from Q"));
}

TEST_F(MyQueryFileTest, BoundValuesAreValuesOnly) {
    char hostile[] = "x\\' OR 1=1 #";
    auto *params = new tBindParamList;
    // The length leaves out the terminating zero, which is not part of the value.
    params->Add(new tBindParam('C', hostile, static_cast<int32_t>(std::strlen(hostile)), true));
    auto file = Query("select CODE, NAME from Q where NAME = ?", params);
    ASSERT_TRUE(file) << db_->GetLastErrorText();
    // Were the text read as SQL, OR 1=1 would bring back all three rows; as a value it matches
    // record 2 alone.
    EXPECT_EQ(Rows(*file), (std::vector<std::string>{"000002|x\\' OR 1=1 #|"}));
}

TEST_F(MyQueryFileTest, MemoColumnsOnlyWhenTheSessionAsksForThem) {
    // Without memo columns the long column is left out, and a result of nothing else carries no record.
    EXPECT_FALSE(Query("select BODY from Q"));
    EXPECT_EQ(db_->GetLastErrorCode(), -19);
    EXPECT_NE(std::string(db_->GetLastErrorText()).find("Query does not return any supported column."),
              std::string::npos);
    // One supported column is enough: BODY is dropped without an error and CODE remains.
    auto without = Query("select CODE, BODY from Q");
    ASSERT_TRUE(without);
    EXPECT_EQ(Fields(*without), "CODE:C:6:0 ");

    // Files opened from here on include long columns, so BODY now appears as an 'M' field of
    // length 10.
    memoSession_.memo = true;
    auto with = Query("select CODE, BODY from Q where R_E_C_N_O_ = 1");
    ASSERT_TRUE(with) << db_->GetLastErrorText();
    EXPECT_EQ(Fields(*with), "CODE:C:6:0 BODY:M:10:0 ");
}

} // namespace
} // namespace vandrel::test
