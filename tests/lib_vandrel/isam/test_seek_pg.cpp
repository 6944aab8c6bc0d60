// labels: pg
#include <cstring>
#include <string>
#include <vector>

#include "tests/lib_vandrel/isam/isampgtest.h"

namespace vandrel::test {
namespace {

// Exercises keyed seeks of an ISAM file on small PostgreSQL tables, by key text and by a key laid
// out in the file's incoming record image. Each test creates its table first, opens a file on it,
// seeks, and checks the status along with the record reached or the end-of-file state. Status 0
// means the key matched, -28 that a soft seek stopped on a later key, and -25 that no record was
// reached. The shared case list runs over several connections and needs table_ set beforehand,
// because the landed record's value is checked by a query on that table.
class SeekPg : public IsamPgTest {
protected:
    // Order 1 is (CODE, NAME), order 2 is (VAL). In order 1 the records come as
    // 2 (000100 ZED), 1 (000123 ACME), 3 (000123 ACME), 6 (000123 ACMEX), 4 (000123 BETA),
    // 7 (000150 ACME, marked deleted), 5 (000200 ALPHA).
    std::string MakeKeys(const char *base) {
        std::string t = Name(base);
        tTableDefinition def(t.c_str(), db_->GetAlias());
        def.AddField("CODE", 'C', 6, 0, true, true);
        def.AddField("NAME", 'C', 30, 0, true, true);
        def.AddField("VAL", 'N', 12, 2, true, true);
        def.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
        def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
        MakeTable(t, def, 0, "");
        // Rows go in out of key order, so neither order matches the record numbers. Records 1 and
        // 3 share one key, and order 2 runs 2, 4, 6, 7, 1, 3, 5.
        EXPECT_TRUE(Exec("insert into " + t +
                         " (code, name, val, d_e_l_e_t_, r_e_c_n_o_) values ('000123', 'ACME', 5, ' ', 1), "
                         "('000100', 'ZED', 1, ' ', 2), ('000123', 'ACME', 7, ' ', 3), "
                         "('000123', 'BETA', 2, ' ', 4), ('000200', 'ALPHA', 9, ' ', 5), "
                         "('000123', 'ACMEX', 3, ' ', 6), ('000150', 'ACME', 4, '*', 7)"));
        // The record number after the key columns breaks ties: an exact seek on 000123 ACME must
        // give record 1, not 3.
        EXPECT_TRUE(Exec("create index " + t + "_1 on " + t + " (code, name, r_e_c_n_o_, d_e_l_e_t_)"));
        EXPECT_TRUE(Exec("create index " + t + "_2 on " + t + " (val, r_e_c_n_o_, d_e_l_e_t_)"));
        return t;
    }

    // One seek and its expected answer. Status and found are separate because a soft seek that
    // hits its key exactly returns 0 yet leaves found false.
    struct tCase {
        const char *name;
        int16_t order;
        std::string key; // for order 1 the key text; for order 2 the number
        int16_t keyFields; // -1: seek by key text (KeyToRecord)
        // Bytes of the key that count, used only by image seeks; a key text carries its own
        // length.
        int16_t keyLength;
        bool soft;
        bool setDeleted;
        int16_t status;
        int64_t recno; // the record positioned on, 0 for none
        bool found;
    };

    // A failed ASSERT leaves only this helper, so the caller still goes on to close its
    // transaction.
    void RunCases(tISAMFile &file, const std::vector<tCase> &cases) {
        for (const tCase &c : cases) {
            SCOPED_TRACE(c.name);
            ASSERT_EQ(file.SetOrder(c.order), 0);
            file.SetDeleted(c.setDeleted);
            // Start from another record, so that the answer's record comes from the seek.
            ASSERT_TRUE(file.Goto(5, false));
            int16_t status;
            if (c.keyFields < 0) {
                status = file.KeyToRecord(c.key.data(), static_cast<int32_t>(c.key.size()), c.soft);
            } else {
                const tTableDefinition &def = *file.GetTableDef();
                char *image = file.GetIncomingImage();
                // Clears what the previous case left in the image, so bytes the case does not set
                // are NUL.
                std::memset(image, 0, static_cast<size_t>(file.GetRecordLength()));
                if (c.order == 2) {
                    double value = std::stod(c.key);
                    std::memcpy(image + def.FindField("VAL")->BufferOffset, &value, 8);
                } else {
                    // Copied without a terminator or padding. The key must fit the 6 bytes of
                    // CODE; a short one such as 000 relies on keyLength 3 to mark where it ends.
                    std::memcpy(image + def.FindField("CODE")->BufferOffset, c.key.data(), c.key.size());
                }
                status = file.Seek(c.keyFields, c.keyLength, c.soft);
            }
            EXPECT_EQ(status, c.status);
            // A seek that reaches no record must leave the file at end of file, and one that
            // reaches a record must not.
            EXPECT_EQ(file.IsEof(), c.recno == 0);
            EXPECT_EQ(file.IsFound(), c.found);
            if (c.recno != 0) {
                EXPECT_EQ(file.GetRecno(), c.recno);
                // The image is the record's.
                const tField &val = *file.GetTableDef()->FindField("VAL");
                double value;
                std::memcpy(&value, file.GetCurrentImage() + val.BufferOffset, 8);
                // Compared as text. The cast to int loses nothing because MakeKeys inserts whole
                // numbers only.
                EXPECT_EQ(Value("select val from " + table_ + " where r_e_c_n_o_ = " +
                                std::to_string(c.recno)),
                          std::to_string(static_cast<int>(value)));
            }
        }
    }

    std::string table_;

    // Fills NAME to its full 30 characters, making a 36-byte key. The name must not be longer than
    // 30, as the subtraction is unsigned.
    static std::string Padded(const std::string &code, const std::string &name) {
        return code + name + std::string(30 - name.size(), ' ');
    }

    // Soft answers follow from the order listed above MakeKeys. 000123ACMEZ sorts after ACMEX and
    // before BETA, so it gives -28 and record 4. No code starts with 00011, so the seek moves on
    // to 000123, record 1, with -28; 00015 is a prefix of 000150, so record 7 comes with 0. In
    // order 2 a soft 6 stops at 7, record 3, and a 4 with deleted rows hidden passes record 7 and
    // stops at 5, record 1.
    const std::vector<tCase> cases_ = {
        // name, order, key, k, L, soft, set deleted, status, recno, found
        {"exact on the whole key", 1, Padded("000123", "ACME"), -1, 0, false, false, 0, 1, true},
        {"exact on the first field", 1, "000123", -1, 0, false, false, 0, 1, true},
        {"exact, no such key", 1, "000124", -1, 0, false, false, -25, 0, false},
        {"exact, partial last field", 1, "000123ACM", -1, 0, false, false, 0, 1, true},
        {"exact, partial field matches no row", 1, "000123ACMEY", -1, 0, false, false, -25, 0, false},
        {"soft, exact hit", 1, "000123ACME", -1, 0, true, false, 0, 1, false},
        {"soft, next name within the code", 1, "000123ACMEZ", -1, 0, true, false, -28, 4, false},
        {"soft, next code", 1, "000123ZZZ", -1, 0, true, false, -28, 7, false},
        {"soft, next code skips deleted rows", 1, "000123ZZZ", -1, 0, true, true, -28, 5, false},
        {"soft past the last key", 1, "999999", -1, 0, true, false, -25, 0, false},
        {"soft before the first key", 1, "000001", -1, 0, true, false, -28, 2, false},
        {"a quote in the key", 1, "00'12", -1, 0, true, false, -28, 2, false},
        // By image: k key fields, L bytes. L 0 is the whole of the k fields, never the record number.
        {"image, k 1, L 0", 1, "000123", 1, 0, false, false, 0, 1, true},
        {"image, k 1, L 6", 1, "000123", 1, 6, false, false, 0, 1, true},
        {"image, k 1, L 3 (partial)", 1, "000", 1, 3, false, false, 0, 2, true},
        {"image, k 1, L 5 soft on another prefix", 1, "00011", 1, 5, true, false, -28, 1, false},
        {"image, k 1, L 5 soft", 1, "00015", 1, 5, true, false, 0, 7, false},
        {"numbers: exact", 2, "7", 1, 8, false, false, 0, 3, true},
        {"numbers: exact, none", 2, "6", 1, 8, false, false, -25, 0, false},
        {"numbers: soft", 2, "6", 1, 8, true, false, -28, 3, false},
        {"numbers: by text", 2, "4", -1, 0, false, false, 0, 7, true},
        {"numbers: by text, deleted hidden", 2, "4", -1, 0, true, true, -28, 1, false},
        {"record-number order", 0, "000123", 1, 6, false, false, -25, 0, false},
    };
};

TEST_F(SeekPg, SeeksByKeyTextAndByImageExactAndSoft) {
    std::string t = MakeKeys("seek");
    table_ = t;
    // Key values bound, as literals, and in a transaction (where the seek runs in one step, its key
    // written in).
    const struct {
        const char *alias;
        bool transaction;
    } runs[] = {{"PGT", false}, {"PGLOCKDB", false}, {"PGT", true}};
    for (const auto &run : runs) {
        SCOPED_TRACE(std::string(run.alias) + (run.transaction ? " in a transaction" : ""));
        tPostgresConnection *db = Connection(run.alias);
        ASSERT_TRUE(db);
        tISAMFile *file = OpenFile(t, nullptr, db);
        ASSERT_TRUE(file);
        if (run.transaction) {
            // Begun after the file is open, so only the seeks and their checks run inside the
            // transaction.
            ASSERT_TRUE(db->StrCmtCtl());
        }
        RunCases(*file, cases_);
        if (run.transaction) {
            ASSERT_TRUE(db->Commit() && db->EndCmtCtl()) << db->GetLastErrorText();
        }
    }
}

// A seek answers the same in a transaction (where it runs in one step, its key written in, unless a
// character part is empty) as in autocommit (its key bound): with an empty name in an exact key, and with a
// number key finer than its field's decimals, exact and soft.
TEST_F(SeekPg, AKeyAnswersTheSameWrittenInAsBound) {
    std::string t = MakeKeys("seeksame");
    table_ = t;
    // The only row with code 000300, and its name is blank, so a key with an empty NAME has a row
    // it can match.
    ASSERT_TRUE(Exec("insert into " + t + " (code, name, val, d_e_l_e_t_, r_e_c_n_o_) values "
                     "('000300', ' ', 6, ' ', 8)"));
    struct tImageCase {
        const char *name;
        int16_t order;
        const char *code; // order 1: CODE, NAME left empty (NULs)
        double val;       // order 2
        int16_t keyFields;
        int16_t keyLength;
        bool soft;
    };
    // The numbers are finer than VAL's two decimals. Rounded, 1.0004 becomes 1.00, the value of
    // record 2; unrounded it lies above it, and the next value is 2, record 4. Rounding in only
    // one of the two modes would therefore show up as different answers.
    const tImageCase cases[] = {
        {"exact, empty name", 1, "000300", 0, 2, 0, false},
        {"soft, empty name", 1, "000300", 0, 2, 0, true},
        {"exact, number a little above a value", 2, nullptr, 1.0004, 1, 8, false},
        {"soft, number between two values", 2, nullptr, 1.004, 1, 8, true},
        {"soft, number a little above a value", 2, nullptr, 1.0004, 1, 8, true},
    };
    tPostgresConnection *db = Connection("PGT");
    ASSERT_TRUE(db);
    tISAMFile *file = OpenFile(t, nullptr, db);
    ASSERT_TRUE(file);
    for (const tImageCase &c : cases) {
        SCOPED_TRACE(c.name);
        int16_t status[2];
        int64_t recno[2];
        // Pass 0 runs in autocommit and pass 1 in a transaction. Both start from the same order
        // and record and rebuild the image, so the transaction is the only difference.
        for (int transaction = 0; transaction < 2; ++transaction) {
            ASSERT_EQ(file->SetOrder(c.order), 0);
            ASSERT_TRUE(file->Goto(5, false));
            if (transaction) {
                ASSERT_TRUE(db->StrCmtCtl());
            }
            const tTableDefinition &def = *file->GetTableDef();
            char *image = file->GetIncomingImage();
            std::memset(image, 0, static_cast<size_t>(file->GetRecordLength()));
            // The branch must follow the order, since code is null in the number cases.
            if (c.order == 2)
                std::memcpy(image + def.FindField("VAL")->BufferOffset, &c.val, 8);
            else
                std::memcpy(image + def.FindField("CODE")->BufferOffset, c.code, 6);
            status[transaction] = file->Seek(c.keyFields, c.keyLength, c.soft);
            // End of file is stored as 0, which is no record's number here, so a miss in one pass
            // cannot equal a hit in the other.
            recno[transaction] = file->IsEof() ? 0 : file->GetRecno();
            if (transaction) {
                ASSERT_TRUE(db->Commit() && db->EndCmtCtl()) << db->GetLastErrorText();
            }
        }
        // No fixed answer is expected; the two passes only have to agree.
        EXPECT_EQ(status[1], status[0]);
        EXPECT_EQ(recno[1], recno[0]);
    }
}

TEST_F(SeekPg, SeekLoadsTheFollowingRecordsOfTheOrder) {
    std::string t = MakeKeys("seekwalk");
    tISAMFile *file = OpenFile(t);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->SetOrder(1), 0);
    ASSERT_EQ(file->KeyToRecord("000123", 6, false), 0);
    ASSERT_EQ(file->GetRecno(), 1);
    // The records of the same key came with the seek's own result: no page select for them.
    SkipLog();
    std::vector<int64_t> seen;
    // The count is tested before Skip, so the walk stops on record 4, the last one with code
    // 000123.
    for (int i = 0; i < 3 && file->Skip(1); ++i)
        seen.push_back(file->GetRecno());
    EXPECT_EQ(seen, (std::vector<int64_t>{3, 6, 4}));
    if (HasLog()) {
        for (const std::string &sql : LoggedStatements())
            EXPECT_EQ(sql.find("SELECT R_E_C_N_O_ FROM"), std::string::npos) << sql;
    }
    // Goes on into the later codes. Record 7 appears although it is marked deleted, because this
    // test does not hide deleted rows.
    while (file->Skip(1))
        seen.push_back(file->GetRecno());
    EXPECT_EQ(seen, (std::vector<int64_t>{3, 6, 4, 7, 5}));
    std::vector<int64_t> back;
    // The forward walk ended past the last record, so the first step back lands on 5 again. Going
    // on to the start also brings up record 2, which sorts before the key sought.
    while (file->Skip(-1))
        back.push_back(file->GetRecno());
    EXPECT_EQ(back, (std::vector<int64_t>{5, 7, 4, 6, 3, 1, 2}));
}

TEST_F(SeekPg, SeekOnAnEmptyTableInRecordNumberOrder) {
    std::string t = Name("seekempty");
    tTableDefinition def(t.c_str(), db_->GetAlias());
    def.AddField("CODE", 'C', 6, 0, true, true);
    def.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    MakeTable(t, def, 0, "");
    tISAMFile *file = OpenFile(t);
    ASSERT_TRUE(file);
    // With no rows, the exact seek and the soft one below both give -25, and the file is at its
    // beginning and its end at once.
    EXPECT_EQ(file->Seek(1, 6, false), -25);
    EXPECT_TRUE(file->IsEof());
    EXPECT_TRUE(file->IsBof());
    EXPECT_EQ(file->KeyToRecord("X", 1, true), -25);
}

} // namespace
} // namespace vandrel::test
