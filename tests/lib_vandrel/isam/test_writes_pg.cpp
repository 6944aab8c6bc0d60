// labels: pg
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lib_vandrel/dbconn/tabledef.h"
#include "tests/lib_vandrel/isam/isampgtest.h"

namespace vandrel::test {
namespace {

// Record writes on PostgreSQL: every outcome is read back from the table itself, the SQL texts from the
// server's statement log where their form matters.
class WritesPg : public IsamPgTest {
protected:
    void TearDown() override {
        files_.clear();
        for (auto &c : conns_)
            if (c)
                c->Rollback();
        conns_.clear();
        IsamPgTest::TearDown();
    }

    struct tShape {
        bool recDel = false;
        bool memo = false;
        bool autoRecno = false;
    };
    // ITEMS-like table: CODE C6, NAME C20, VAL N12.2, FLAG L, DAY D and the control columns; `rows` rows
    // numbered 1..rows with CODE = the number.
    std::string MakeItems(const char *base, int rows) { return MakeItems(base, rows, tShape()); }
    std::string MakeItems(const char *base, int rows, tShape shape) {
        std::string t = Name(base);
        for (char &c : t)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        tTableDefinition def(t.c_str(), db_->GetAlias());
        def.AddField("CODE", 'C', 6, 0, true, true);
        def.AddField("NAME", 'C', 20, 0, true, true);
        def.AddField("VAL", 'N', 12, 2, true, true);
        def.AddField("FLAG", 'L', 1, 0, true, true);
        def.AddField("DAY", 'D', 8, 0, true, true);
        if (shape.memo)
            def.AddField("NOTES", 'M', 10, 0, true, true);
        def.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
        if (shape.recDel)
            def.AddField("R_E_C_D_E_L_", 'R', 15, 0, false, true);
        def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
        def.SetAutoRecno(shape.autoRecno);
        tString sql;
        db_->GetCreateTableSQL(sql, &def);
        EXPECT_TRUE(Exec(sql.c_str())) << sql.c_str();
        tables_.push_back(t);
        // The types the columns alone do not tell (logical, date, decimals), as the server registers them.
        db_->Unregister(t.c_str(), false);
        EXPECT_TRUE(db_->RegisterFields(def)) << db_->GetLastErrorText();
        if (rows > 0) {
            EXPECT_TRUE(Exec("insert into " + t +
                             " (code, name, val, r_e_c_n_o_) select g::text, 'row ' || g, g, g " +
                             "from generate_series(1, " + std::to_string(rows) + ") g"));
        }
        return t;
    }
    // Makes a connection of the alias the test's own (the statement log is read for it); the one before
    // stays open for the files that use it.
    tPostgresConnection *UseAlias(const char *alias) {
        conns_.push_back(std::move(db_));
        db_ = tPgTestEnv::Connect(alias);
        EXPECT_TRUE(db_);
        db_->SetDBServer(&session_);
        return db_.get();
    }
    tPostgresConnection *Connect(const char *alias) {
        conns_.push_back(tPgTestEnv::Connect(alias));
        EXPECT_TRUE(conns_.back());
        return conns_.back().get();
    }

    static const tField &F(tISAMFile &file, const char *name) {
        const tField *field = file.FindField(name);
        EXPECT_TRUE(field) << name;
        static tField none("NONE", 'C', 1, 0, true, true);
        return field ? *field : none;
    }
    static void Clear(tISAMFile &file) {
        std::memset(file.GetIncomingImage(), 0, static_cast<size_t>(file.GetRecordLength()));
    }
    static void FromCurrent(tISAMFile &file) {
        std::memcpy(file.GetIncomingImage(), file.GetCurrentImage(),
                    static_cast<size_t>(file.GetRecordLength()));
    }
    static void Put(tISAMFile &file, const char *name, const std::string &value) {
        const tField &f = F(file, name);
        char *at = file.GetIncomingImage() + f.BufferOffset;
        std::memset(at, ' ', static_cast<size_t>(f.GetBufferSize()));
        std::memcpy(at, value.data(), std::min(value.size(), static_cast<size_t>(f.GetBufferSize())));
    }
    static void PutNum(tISAMFile &file, const char *name, double value) {
        std::memcpy(file.GetIncomingImage() + F(file, name).BufferOffset, &value, 8);
    }
    static std::string Cur(tISAMFile &file, const char *name) {
        const tField &f = F(file, name);
        return std::string(file.GetCurrentImage() + f.BufferOffset, static_cast<size_t>(f.GetBufferSize()));
    }
    // The statements of the log span that start with prefix.
    std::vector<std::string> Sent(const std::string &prefix) {
        std::vector<std::string> out;
        for (const std::string &s : LoggedStatements())
            if (s.compare(0, prefix.size(), prefix) == 0)
                out.push_back(s);
        return out;
    }
    int32_t Insert(tISAMFile &file, const std::string &code, const std::string &name = "x") {
        Clear(file);
        Put(file, "CODE", code);
        Put(file, "NAME", name);
        int32_t status = 0;
        return file.WriteRecord(status, false) ? 0 : (status != 0 ? status : -1);
    }

    std::vector<std::unique_ptr<tPostgresConnection>> conns_;
};

TEST_F(WritesPg, InsertsTakeTheEngineNumberAndWriteWhatTheImageHolds) {
    // Bound parameters and literals must store the same bytes: quotes, backslashes, a tab and a high byte.
    for (const char *alias : {"PGT", "PGLIT"}) {
        SCOPED_TRACE(alias);
        std::string t = MakeItems(alias, 3);
        tPostgresConnection *db = UseAlias(alias);
        tISAMFile *file = OpenFile(t, nullptr, db);
        ASSERT_TRUE(file);
        SkipLog();
        Clear(*file);
        Put(*file, "CODE", "a'b\\c");
        Put(*file, "NAME", std::string("it's\t\\'"));
        PutNum(*file, "VAL", 2.125);
        const int32_t locks = session_.lockCount;
        int32_t status = -1;
        ASSERT_TRUE(file->WriteRecord(status, false)) << db->GetLastErrorText();
        EXPECT_EQ(status, 0);
        EXPECT_EQ(file->GetRecno(), 4);
        EXPECT_EQ(file->GetLastRecno(), 4);
        EXPECT_TRUE(file->GetLockedRecords().Find(4));
        EXPECT_EQ(session_.lockCount, locks + 1);
        EXPECT_EQ(
            Value("select code || '|' || name || '|' || val || '|' || flag || '|' || (day = '') || '|' || "
                  "(d_e_l_e_t_ = ' ') from " +
                  t + " where r_e_c_n_o_ = 4"),
            std::string("a'b\\c|it's\t\\'|2.13|F|true|true"));
        // The image rounds the number in place; the current image is the record as written.
        double val;
        std::memcpy(&val, file->GetCurrentImage() + F(*file, "VAL").BufferOffset, 8);
        EXPECT_DOUBLE_EQ(val, 2.13);
        if (HasLog()) {
            std::vector<std::string> inserts = Sent("INSERT INTO");
            ASSERT_EQ(inserts.size(), 1u);
            const std::string expected =
                std::string(alias) == "PGT"
                    ? "INSERT INTO " + t + "(CODE,NAME,VAL,FLAG,R_E_C_N_O_) VALUES ( $1,$2,$3,$4,$5)"
                    : "INSERT INTO " + t +
                          "(CODE,NAME,VAL,FLAG,R_E_C_N_O_) VALUES ( 'a' || CHR(39) || 'b' || CHR(92) || 'c "
                          "','it' "
                          "|| CHR(39) || 's\t' || CHR(92) ||  CHR(39) || '" +
                          std::string(13, ' ') + "',2.13,'F',4)";
            EXPECT_EQ(inserts[0], expected);
        }
        // An image with nothing in it still makes a record.
        Clear(*file);
        ASSERT_TRUE(file->WriteRecord(status, false));
        EXPECT_EQ(file->GetRecno(), 5);
        EXPECT_EQ(Value("select coalesce('[' || code || '|' || flag || ']', 'NULL') from " + t +
                        " where r_e_c_n_o_ = 5"),
                  "[|F]");
    }
}

TEST_F(WritesPg, EmptyCharacterValuesAreWrittenAsBlanksByBothForms) {
    for (const char *alias : {"PGT", "PGLIT"}) {
        SCOPED_TRACE(alias);
        std::string t = MakeItems(alias, 1);
        tISAMFile *file = OpenFile(t, nullptr, Connect(alias));
        ASSERT_TRUE(file);
        file->SetExclusive(true);
        ASSERT_TRUE(file->Goto(1, true));
        FromCurrent(*file);
        std::memset(file->GetIncomingImage() + F(*file, "NAME").BufferOffset, 0, 20);
        ASSERT_EQ(file->UpdateRecord(1), 0) << file->GetConnection()->GetLastErrorText();
        EXPECT_EQ(Value("select coalesce('[' || name || ']', 'NULL') from " + t + " where r_e_c_n_o_ = 1"),
                  "[]");
    }
}

TEST_F(WritesPg, DuplicateRecordNumbersResyncTheEngineAndSurviveATransaction) {
    std::string t = MakeItems("dup", 5);
    EXPECT_TRUE(Exec("create unique index " + t + "_code on " + t + " (code)"));
    tPostgresConnection *db = Connect("PGT");
    tISAMFile *file = OpenFile(t, nullptr, db);
    ASSERT_TRUE(file);
    tTableDefPtr def = db->GetCacheTableDef(t.c_str(), db->GetAlias(), false);
    ASSERT_TRUE(def);
    // Another writer took numbers behind the engine's back.
    engine_.SetRecCount(def->GetHashId(), def->GetFullName(), 2);

    ASSERT_TRUE(db->StrCmtCtl());
    EXPECT_EQ(Insert(*file, "new1"), 0) << db->GetLastErrorText();
    EXPECT_EQ(file->GetRecno(), 6);
    EXPECT_EQ(engine_.RecCount(def->GetHashId(), def->GetFullName()), 6);
    // The engine holds only the number that was written.
    for (int64_t n : {3, 4, 5})
        EXPECT_TRUE(engine_.RLock(9999, def->GetHashId(), def->GetFullName(), n, 0)) << n;
    EXPECT_FALSE(engine_.RLock(9999, def->GetHashId(), def->GetFullName(), 6, 0));

    // A duplicate on another unique key fails at once and leaves nothing behind; the transaction goes on.
    EXPECT_NE(Insert(*file, "1"), 0);
    EXPECT_EQ(file->GetRecno(), 6);
    EXPECT_TRUE(engine_.RLock(9999, def->GetHashId(), def->GetFullName(), 7, 0));
    engine_.RUnLock(9999, def->GetHashId(), def->GetFullName(), 7, 0);
    EXPECT_EQ(Insert(*file, "new2"), 0) << db->GetLastErrorText();
    EXPECT_EQ(file->GetRecno(), 8);
    ASSERT_TRUE(db->Commit()) << db->GetLastErrorText();
    ASSERT_TRUE(db->EndCmtCtl());
    EXPECT_EQ(Value("select string_agg(trim(code) || ':' || r_e_c_n_o_, ',' order by r_e_c_n_o_) from " + t +
                    " where r_e_c_n_o_ > 5"),
              "new1:6,new2:8");
}

// Inside a transaction an insert sends the INSERT, prepared and executed in one exchange, and psqlODBC's
// statement savepoint, which keeps the transaction alive when the insert fails; nothing of ours around it.
TEST_F(WritesPg, AnInsertInATransactionSendsTheInsertAndTheDriversSavepointOnly) {
    std::string t = MakeItems("txins", 2);
    for (const char *alias : {"PGT", "PGLIT"}) {
        SCOPED_TRACE(alias);
        tPostgresConnection *db = UseAlias(alias);
        tISAMFile *file = OpenFile(t, nullptr, db);
        ASSERT_TRUE(file);
        ASSERT_TRUE(db->StrCmtCtl());
        ASSERT_EQ(Insert(*file, std::string(alias) + "1"), 0) << db->GetLastErrorText();
        SkipLog();
        ASSERT_EQ(Insert(*file, std::string(alias) + "2"), 0) << db->GetLastErrorText();
        const std::vector<std::string> sent = LoggedStatements();
        if (HasLog()) {
            size_t inserts = 0;
            for (const std::string &s : sent) {
                // The driver's own savepoint commands ("RELEASE _EXEC_SVP_...;SAVEPOINT _EXEC_SVP_..."),
                // alone or ahead of a text it sends as it is (the insert with literals); then at most the
                // insert.
                std::string rest = s;
                while (rest.compare(0, 18, "RELEASE _EXEC_SVP_") == 0 ||
                       rest.compare(0, 20, "SAVEPOINT _EXEC_SVP_") == 0) {
                    const size_t semicolon = rest.find(';');
                    rest = semicolon == std::string::npos ? "" : rest.substr(semicolon + 1);
                }
                if (rest.empty())
                    continue;
                EXPECT_EQ(rest.compare(0, 12, "INSERT INTO "), 0) << s;
                ++inserts;
            }
            EXPECT_EQ(inserts, 1u);
            EXPECT_LE(sent.size(), 2u);
        }
        ASSERT_TRUE(db->Commit()) << db->GetLastErrorText();
        ASSERT_TRUE(db->EndCmtCtl());
        files_.clear();
    }
    EXPECT_EQ(
        Value("select string_agg(trim(code), ',' order by r_e_c_n_o_) from " + t + " where r_e_c_n_o_ > 2"),
        "PGT1,PGT2,PGLIT1,PGLIT2");
}

// However psqlODBC's level of rollback on errors is given, a duplicate insert in a transaction leaves the
// transaction usable and its other writes commit: at the default level the driver's savepoint keeps it
// (an update that fails too), at the others ours.
TEST_F(WritesPg, AFailedWriteKeepsTheTransactionAtEveryRollbackLevel) {
    struct tCase {
        const char *alias;
        const char *login;
        bool driverSavepoint;
    };
    const tCase cases[] = {{"PGT", nullptr, true},           {"PGLIT", nullptr, true},
                           {"PGRB0", nullptr, false},        {"PGRBLOGIN", "A1=7.4-0", false},
                           {"PGRBLOGIN", "Protocol=7.4-0", false}, {"PGRBLOGIN", "protocol=7.4-2", true}};
    int n = 0;
    for (const tCase &c : cases) {
        SCOPED_TRACE(std::string(c.alias) + " " + (c.login ? c.login : ""));
        std::string t = MakeItems(("rblevel" + std::to_string(++n)).c_str(), 2);
        ASSERT_TRUE(Exec("create unique index " + t + "_code on " + t + " (code)"));
        auto db = std::make_unique<tPostgresConnection>("POSTGRES", c.alias, "", "");
        db->SetUp();
        if (c.login)
            db->SetLoginConnectionString(c.login);
        ASSERT_TRUE(db->Connect()) << db->GetLastErrorText();
        tISAMFile *file = OpenFile(t, nullptr, db.get());
        ASSERT_TRUE(file);
        file->SetExclusive(true);
        ASSERT_TRUE(db->StrCmtCtl());
        EXPECT_EQ(Insert(*file, "a"), 0) << db->GetLastErrorText();
        EXPECT_NE(Insert(*file, "1"), 0);
        if (c.driverSavepoint) {
            ASSERT_TRUE(file->Goto(1, true));
            FromCurrent(*file);
            Put(*file, "CODE", "2");
            EXPECT_NE(file->UpdateRecord(1), 0);
            EXPECT_NE(std::string(db->GetLastErrorText()).find("duplicate key"), std::string::npos)
                << db->GetLastErrorText();
        }
        EXPECT_EQ(Insert(*file, "b"), 0) << db->GetLastErrorText();
        EXPECT_TRUE(db->Commit()) << db->GetLastErrorText();
        EXPECT_TRUE(db->EndCmtCtl());
        files_.clear();
        db.reset();
        EXPECT_EQ(Value("select string_agg(trim(code), ',' order by r_e_c_n_o_) from " + t), "1,2,a,b");
    }
}

TEST_F(WritesPg, AutomaticNumbersComeFromTheDatabaseAndAreLockedLikeTheOthers) {
    tShape shape;
    shape.autoRecno = true;
    shape.recDel = true;
    std::string t = MakeItems("auto", 0, shape);
    EXPECT_TRUE(Exec("insert into " + t + " (code) select g::text from generate_series(1, 3) g"));
    tISAMFile *file = OpenFile(t);
    ASSERT_TRUE(file);
    tTableDefPtr def = db_->GetCacheTableDef(t.c_str(), db_->GetAlias(), false);
    ASSERT_TRUE(def && def->IsAutoRecno());
    EXPECT_EQ(Insert(*file, "four"), 0) << db_->GetLastErrorText();
    EXPECT_EQ(file->GetRecno(), 4);
    EXPECT_TRUE(file->GetLockedRecords().Find(4));
    EXPECT_FALSE(engine_.RLock(9999, def->GetHashId(), def->GetFullName(), 4, 0));
    EXPECT_EQ(engine_.RecCount(def->GetHashId(), def->GetFullName()), 4);

    // A record written deleted gives its marker column a number and the new record its own.
    Clear(*file);
    Put(*file, "CODE", "five");
    int32_t status = 0;
    ASSERT_TRUE(file->WriteRecord(status, true)) << db_->GetLastErrorText();
    const int64_t five = file->GetRecno();
    EXPECT_EQ(Value("select trim(code) || '|' || (d_e_l_e_t_ = '*') || '|' || (r_e_c_d_e_l_ > 0) from " + t +
                    " where r_e_c_n_o_ = " + std::to_string(five)),
              "five|false|true");
    EXPECT_TRUE(file->GetLockedRecords().Find(five));

    // An empty image: the logical field is the one value written, the rest are the database's defaults.
    SkipLog();
    Clear(*file);
    ASSERT_TRUE(file->WriteRecord(status, false));
    if (HasLog()) {
        std::vector<std::string> inserts = Sent("INSERT");
        ASSERT_EQ(inserts.size(), 1u);
        EXPECT_EQ(inserts[0], "INSERT INTO " + t + "(FLAG) VALUES ( $1)");
    }
}

// The table's numbering fell behind its rows by more than the tries: every try takes the sequence's next
// number and collides. After the last one the append answers the DBMS's refusal, the engine number the
// marker columns took is free again, and the table, the file's record and its locks are as they were.
TEST_F(WritesPg, AutomaticNumbersThatKeepCollidingAnswerTheRefusal) {
    tShape shape;
    shape.autoRecno = true;
    shape.recDel = true;
    std::string t = MakeItems("autox", 0, shape);
    EXPECT_TRUE(
        Exec("insert into " + t + " (code, r_e_c_n_o_) select 'r' || g, g from generate_series(1, 120) g"));
    tISAMFile *file = OpenFile(t);
    ASSERT_TRUE(file);
    tTableDefPtr def = db_->GetCacheTableDef(t.c_str(), db_->GetAlias(), false);
    ASSERT_TRUE(def && def->IsAutoRecno());
    // Another writer set the sequence back after the open: its next number is 1.
    EXPECT_TRUE(Exec("select setval(pg_get_serial_sequence('" + t + "', 'r_e_c_n_o_'), 1, false)"));
    ASSERT_TRUE(file->Goto(7, true));
    const int64_t marker = engine_.RecCount(def->GetHashId(), def->GetFullName()) + 1;
    SkipLog();

    Clear(*file);
    Put(*file, "CODE", "gone");
    Put(*file, "D_E_L_E_T_", "*");
    int32_t status = 0;
    EXPECT_FALSE(file->WriteRecord(status, false));
    EXPECT_NE(status, 0);
    EXPECT_NE(std::string(db_->GetLastErrorText()).find("duplicate key"), std::string::npos)
        << db_->GetLastErrorText();
    if (HasLog()) {
        EXPECT_EQ(Sent("INSERT").size(), 100u);
    }
    EXPECT_TRUE(engine_.RLock(9999, def->GetHashId(), def->GetFullName(), marker, 0)) << marker;
    engine_.RUnLock(9999, def->GetHashId(), def->GetFullName(), marker, 0);
    EXPECT_EQ(file->GetRecno(), 7);
    EXPECT_EQ(file->GetLockedRecords().Count(), 0);
    EXPECT_EQ(Value("select count(*) || ':' || max(r_e_c_n_o_) || ':' || "
                    "count(*) filter (where d_e_l_e_t_ = '*') from " +
                    t),
              "120:120:0");
}

TEST_F(WritesPg, RecordsWrittenDeletedCarryTheirNumberInTheMarkerColumn) {
    tShape shape;
    shape.recDel = true;
    for (const char *alias : {"PGT", "PGLIT"}) {
        SCOPED_TRACE(alias);
        std::string t = MakeItems(alias, 2, shape);
        tISAMFile *file = OpenFile(t, nullptr, Connect(alias));
        ASSERT_TRUE(file);
        Clear(*file);
        Put(*file, "CODE", "gone");
        Put(*file, "D_E_L_E_T_", "*");
        int32_t status = 0;
        ASSERT_TRUE(file->WriteRecord(status, false)) << file->GetConnection()->GetLastErrorText();
        // Only the marker columns, nothing else in the image.
        Clear(*file);
        ASSERT_TRUE(file->WriteRecord(status, true)) << file->GetConnection()->GetLastErrorText();
        EXPECT_EQ(
            Value("select string_agg(r_e_c_n_o_ || ':' || d_e_l_e_t_ || ':' || r_e_c_d_e_l_, ',' order by "
                  "r_e_c_n_o_) from " +
                  t + " where r_e_c_n_o_ > 2"),
            "3:*:3,4::4");
    }
}

TEST_F(WritesPg, UpdatesWriteTheChangedFieldsOfALockedRecord) {
    tShape shape;
    shape.recDel = true;
    std::string t = MakeItems("upd", 3, shape);
    EXPECT_TRUE(Exec("create index " + t + "_1 on " + t + " (name, r_e_c_n_o_)"));
    tISAMFile *file = OpenFile(t);
    ASSERT_TRUE(file);

    // A record the file does not hold: refused before any SQL.
    ASSERT_TRUE(file->Goto(2, true));
    FromCurrent(*file);
    Put(*file, "NAME", "changed");
    SkipLog();
    EXPECT_EQ(file->UpdateRecord(2), -31);
    EXPECT_NE(std::string(db_->GetLastErrorText())
                  .find("Update WITHOUT LOCK in Table [" +
                        std::string(db_->GetCacheTableDef(t.c_str(), db_->GetAlias(), false)->GetFullName()) +
                        "] Recno [2]"),
              std::string::npos)
        << db_->GetLastErrorText();
    if (HasLog()) {
        EXPECT_TRUE(Sent("UPDATE").empty());
    }

    // A new record is held; an unchanged image sends nothing; a changed field is all that is sent.
    ASSERT_EQ(Insert(*file, "n4", "before"), 0);
    FromCurrent(*file);
    SkipLog();
    EXPECT_EQ(file->UpdateRecord(0), 0);
    if (HasLog()) {
        EXPECT_TRUE(Sent("UPDATE").empty());
    }
    PutNum(*file, "VAL", 7.0);
    Put(*file, "DAY", "20240229");
    ASSERT_EQ(file->UpdateRecord(0), 0) << db_->GetLastErrorText();
    FromCurrent(*file);
    PutNum(*file, "VAL", 7.004); // the same as 7.00 once rounded
    EXPECT_EQ(file->UpdateRecord(0), 0);
    if (HasLog()) {
        std::vector<std::string> updates = Sent("UPDATE");
        ASSERT_EQ(updates.size(), 1u);
        EXPECT_EQ(updates[0], "UPDATE " + t + " SET VAL = $1,DAY = $2 WHERE R_E_C_N_O_ = $3");
    }
    EXPECT_EQ(Value("select val || '|' || day from " + t + " where r_e_c_n_o_ = 4"), "7|20240229");

    // The delete mark through the image moves R_E_C_D_E_L_ with it, both ways.
    FromCurrent(*file);
    Put(*file, "D_E_L_E_T_", "*");
    ASSERT_EQ(file->UpdateRecord(4), 0) << db_->GetLastErrorText();
    EXPECT_EQ(Value("select (d_e_l_e_t_ = '*') || '/' || r_e_c_d_e_l_ from " + t + " where r_e_c_n_o_ = 4"),
              "true/4");
    Put(*file, "D_E_L_E_T_", " ");
    ASSERT_EQ(file->UpdateRecord(4), 0) << db_->GetLastErrorText();
    EXPECT_EQ(Value("select (d_e_l_e_t_ = '*') || '/' || r_e_c_d_e_l_ from " + t + " where r_e_c_n_o_ = 4"),
              "false/0");

    // A key field of the current order changes: the window keeps only the record.
    ASSERT_EQ(file->SetOrder(1), 0);
    ASSERT_TRUE(file->GoTop());
    ASSERT_TRUE(file->Goto(4, true));
    FromCurrent(*file);
    Put(*file, "NAME", "a first");
    ASSERT_EQ(file->UpdateRecord(4), 0);
    EXPECT_EQ(file->GetCache().GetRecno(), 4);
    EXPECT_EQ(file->GetCache().FindSlot(1), -1);
    ASSERT_TRUE(file->GoTop());
    EXPECT_EQ(file->GetRecno(), 4);

    // The row went away under the file: the update reports the failure.
    EXPECT_TRUE(Exec("delete from " + t + " where r_e_c_n_o_ = 4"));
    ASSERT_TRUE(file->Goto(4, false));
    Put(*file, "NAME", "lost");
    EXPECT_EQ(file->UpdateRecord(4), -29);
}

// How many plans of the connection hold a text like the one appended, and how often they ran.
const std::string kPlansLike = "select count(*) || '/' || coalesce(sum(generic_plans + custom_plans), 0) "
                               "from pg_prepared_statements where statement like ";

// A client's edit loop (position on a record, change it, the next) sends one read and one UPDATE a record,
// and PostgreSQL parses the UPDATE once: it stays prepared for the file, as do its inserts of one shape.
TEST_F(WritesPg, AnUpdateLoopSendsAReadAndAnUpdateARecordOnOnePreparedUpdate) {
    constexpr int kRecords = 30;
    std::string t = MakeItems("updloop", kRecords);
    ASSERT_TRUE(UseProxy());
    tTcpProxy &proxy = *proxy_;
    tISAMFile *file = OpenFile(t);
    ASSERT_TRUE(file);
    file->SetExclusive(true);
    SkipLog();
    auto edit = [&](int recno) {
        ASSERT_TRUE(file->Goto(recno, true));
        FromCurrent(*file);
        Put(*file, "NAME", "loop " + std::to_string(recno));
        ASSERT_EQ(file->UpdateRecord(recno), 0) << db_->GetLastErrorText();
    };
    // The first record prepares the read and the UPDATE (the driver's parse exchanges); after it, one
    // exchange for each read and one for each UPDATE.
    edit(1);
    proxy.ResetRoundTrips();
    for (int recno = 2; recno <= kRecords; ++recno)
        edit(recno);
    EXPECT_EQ(proxy.RoundTrips(), 2 * (kRecords - 1));
    if (HasLog()) {
        size_t reads = 0, updates = 0;
        for (const std::string &s : LoggedStatements()) {
            if (s.compare(0, 7, "SELECT ") == 0 && s.find(" WHERE TBL.R_E_C_N_O_ = $1") != std::string::npos)
                ++reads;
            else if (s == "UPDATE " + t + " SET NAME = $1 WHERE R_E_C_N_O_ = $2")
                ++updates;
            else
                ADD_FAILURE() << "unexpected statement: " << s;
        }
        EXPECT_EQ(reads, static_cast<size_t>(kRecords));
        EXPECT_EQ(updates, static_cast<size_t>(kRecords));
    }
    // One prepared UPDATE on the file's connection, run for every record.
    EXPECT_EQ(Value(kPlansLike + "'UPDATE " + t + " %'"), "1/" + std::to_string(kRecords));
    EXPECT_EQ(Value("select count(*) from " + t + " where trim(name) = 'loop ' || r_e_c_n_o_"),
              std::to_string(kRecords));
    // Inserts of the same fields share one prepared INSERT; an update of other fields has its own.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(Insert(*file, "i" + std::to_string(i)), 0) << db_->GetLastErrorText();
    EXPECT_EQ(Value(kPlansLike + "'INSERT INTO " + t + "%'"), "1/5");
    FromCurrent(*file);
    PutNum(*file, "VAL", 3.5);
    ASSERT_EQ(file->UpdateRecord(0), 0) << db_->GetLastErrorText();
    EXPECT_EQ(Value(kPlansLike + "'UPDATE " + t + " %'"), "2/" + std::to_string(kRecords + 1));
    // Closed statements leave no plan beyond those of the handles the connection keeps for its next
    // statements, and a kept handle prepared again drops its old plan: another edit loop adds none.
    file->CloseStatements();
    const auto plans = [&] { return std::stoul(Value("select count(*) from pg_prepared_statements")); };
    EXPECT_LE(plans(), db_->GetKeptStatementHandles());
    tISAMFile *again = OpenFile(t);
    ASSERT_TRUE(again);
    again->SetExclusive(true);
    for (int recno = 1; recno <= 3; ++recno) {
        ASSERT_TRUE(again->Goto(recno, true));
        FromCurrent(*again);
        Put(*again, "NAME", "again " + std::to_string(recno));
        ASSERT_EQ(again->UpdateRecord(recno), 0) << db_->GetLastErrorText();
    }
    again->CloseStatements();
    EXPECT_LE(plans(), db_->GetKeptStatementHandles());
}

// An application's loop opens the table (which asks for its views), reads a record, updates it and closes
// the table. The view query and the UPDATE prepare two texts on handles the connection keeps between
// statements: after the first round each runs its own kept plan, and neither takes the other's handle (on
// PostgreSQL that costs a DEALLOCATE, a parse and a describe exchange each time). Every round after the first
// costs the same, from the open to the close, and each text is prepared once for all the rounds.
TEST_F(WritesPg, AnOpenUpdateCloseLoopRunsTheViewQueryAndTheUpdateOnTheirKeptPlans) {
    constexpr int kRounds = 4;
    std::string t = MakeItems("ocloop", kRounds + 1);
    ASSERT_TRUE(UseProxy());
    tTcpProxy &proxy = *proxy_;
    std::vector<int> trips; // those of each round after the first
    for (int round = 0; round <= kRounds; ++round) {
        const int before = proxy.RoundTrips();
        tISAMFile *file = OpenFile(t);
        ASSERT_TRUE(file);
        file->SetExclusive(true);
        tStringList views;
        EXPECT_FALSE(db_->TableHasView(t.c_str(), views));
        const int recno = round + 1;
        ASSERT_TRUE(file->Goto(recno, true));
        FromCurrent(*file);
        Put(*file, "NAME", "round " + std::to_string(round));
        ASSERT_EQ(file->UpdateRecord(recno), 0) << db_->GetLastErrorText();
        files_.pop_back(); // the file's statements give their handles back
        if (round > 0)
            trips.push_back(proxy.RoundTrips() - before);
    }
    EXPECT_EQ(trips, std::vector<int>(kRounds, trips.front()));
    // One exchange each: the open's query of the last record number, the view query, the read and the UPDATE.
    EXPECT_EQ(trips.front(), 4);
    // Prepared once, run in every round.
    const std::string runs = "1/" + std::to_string(kRounds + 1);
    EXPECT_EQ(Value(kPlansLike + "'%QOR_VIEW where TABLE_NAME = %'"), runs);
    EXPECT_EQ(Value(kPlansLike + "'UPDATE " + t + " %'"), runs);
    EXPECT_EQ(Value("select count(*) from " + t + " where trim(name) = 'round ' || (r_e_c_n_o_ - 1)"),
              std::to_string(kRounds + 1));
}

TEST_F(WritesPg, SparseUpdatesWriteEveryFieldTheImageCarries) {
    std::string t = MakeItems("supd", 2);
    tISAMFile *file = OpenFile(t);
    ASSERT_TRUE(file);
    file->SetExclusive(true);
    ASSERT_TRUE(file->Goto(2, true));
    Clear(*file);
    Put(*file, "NAME", "sparse");
    PutNum(*file, "VAL", 1.0); // its first byte is 0
    SkipLog();
    ASSERT_EQ(file->SUpdateRecord(2), 0) << db_->GetLastErrorText();
    if (HasLog()) {
        std::vector<std::string> updates = Sent("UPDATE");
        ASSERT_EQ(updates.size(), 1u);
        EXPECT_EQ(updates[0], "UPDATE " + t + " SET NAME = $1,VAL = $2 WHERE R_E_C_N_O_ = $3");
    }
    EXPECT_EQ(
        Value("select trim(code) || '|' || trim(name) || '|' || val from " + t + " where r_e_c_n_o_ = 2"),
        "2|sparse|1");
    // The current image is not the sparse one.
    EXPECT_EQ(Cur(*file, "CODE").substr(0, 1), "2");
}

TEST_F(WritesPg, DeleteAndRecallMarkTheRecordTheyAreAskedFor) {
    tShape shape;
    shape.recDel = true;
    std::string t = MakeItems("del", 45, shape);
    std::string plain = MakeItems("delplain", 3);
    tISAMFile *file = OpenFile(t);
    tISAMFile *other = OpenFile(plain);
    ASSERT_TRUE(file && other);

    ASSERT_TRUE(file->GoTop());
    SkipLog();
    EXPECT_EQ(file->DeleteR(42), -31);
    EXPECT_EQ(file->RecallR(42), -31);
    if (HasLog()) {
        EXPECT_TRUE(Sent("UPDATE").empty());
    }
    // A record that is not there is not reported deleted.
    file->SetExclusive(true);
    EXPECT_EQ(file->DeleteR(999), -30);
    EXPECT_EQ(file->RecallR(999), -29);

    EXPECT_EQ(file->DeleteR(42), 0) << db_->GetLastErrorText();
    EXPECT_EQ(file->GetRecno(), 42);
    EXPECT_EQ(Cur(*file, "D_E_L_E_T_"), "*");
    other->SetExclusive(true);
    EXPECT_EQ(other->DeleteR(3), 0);
    if (HasLog()) {
        std::vector<std::string> updates = Sent("UPDATE");
        ASSERT_EQ(updates.size(), 2u);
        EXPECT_EQ(updates[0],
                  "UPDATE " + t + " SET D_E_L_E_T_ = '*' ,R_E_C_D_E_L_ = R_E_C_N_O_ WHERE R_E_C_N_O_ = 42");
        EXPECT_EQ(updates[1], "UPDATE " + plain + " SET D_E_L_E_T_ = '*' WHERE R_E_C_N_O_ = 3");
    }
    EXPECT_EQ(Value("select (d_e_l_e_t_ = '*') || '/' || r_e_c_d_e_l_ from " + t + " where r_e_c_n_o_ = 42"),
              "true/42");
    ASSERT_TRUE(file->GoTop());
    EXPECT_EQ(file->RecallR(42), 0) << db_->GetLastErrorText();
    EXPECT_EQ(Value("select (d_e_l_e_t_ = '*') || '/' || r_e_c_d_e_l_ from " + t + " where r_e_c_n_o_ = 42"),
              "false/0");
}

TEST_F(WritesPg, RealDeleteRemovesRowsAtOnceOrAtTheCommitOfWhatWasNotRolledBack) {
    std::string t = MakeItems("real", 10);
    tPostgresConnection *db = Connect("PGRD");
    tISAMFile *file = OpenFile(t, nullptr, db);
    ASSERT_TRUE(file);
    file->SetExclusive(true);
    ASSERT_TRUE(file->Goto(9, true));
    EXPECT_EQ(file->DeleteR(0), 0);
    EXPECT_EQ(Value("select count(*) from " + t + " where r_e_c_n_o_ = 9"), "0");
    EXPECT_EQ(file->DeleteR(9), -30); // gone already

    ASSERT_TRUE(db->StrCmtCtl());
    for (int64_t n : {7, 3, 5, 8})
        EXPECT_EQ(file->DeleteR(n), 0) << n;
    EXPECT_EQ(file->RecallR(8), 0);
    EXPECT_EQ(Value("select string_agg(r_e_c_n_o_::text, ',' order by r_e_c_n_o_) from " + t),
              "1,2,3,4,5,6,7,8,10")
        << "another session sees nothing yet";
    EXPECT_EQ(file->RealDeleteList(), 0);
    ASSERT_TRUE(db->Commit());
    EXPECT_EQ(Value("select string_agg(r_e_c_n_o_::text, ',' order by r_e_c_n_o_) from " + t),
              "1,2,4,6,8,10");
    EXPECT_EQ(Value("select count(*) from " + t + " where d_e_l_e_t_ = '*'"), "0");

    // A rollback takes the queue with it: the next commit deletes nothing.
    EXPECT_EQ(file->DeleteR(10), 0);
    ASSERT_TRUE(db->Rollback());
    file->ClearCommitDeletes();
    EXPECT_EQ(file->RealDeleteList(), 0);
    ASSERT_TRUE(db->Commit());
    ASSERT_TRUE(db->EndCmtCtl());
    EXPECT_EQ(Value("select count(*) from " + t + " where r_e_c_n_o_ = 10 and d_e_l_e_t_ = ' '"), "1");
}

TEST_F(WritesPg, ZapEmptiesAndPackRemovesMarkedRows) {
    std::string t = MakeItems("zap", 20);
    EXPECT_TRUE(Exec("update " + t + " set d_e_l_e_t_ = '*' where r_e_c_n_o_ % 4 = 0"));
    tISAMFile *file = OpenFile(t);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->GoBottom());
    EXPECT_TRUE(file->Pack()) << db_->GetLastErrorText();
    EXPECT_EQ(Value("select count(*) from " + t), "15");
    ASSERT_TRUE(file->GoBottom());
    EXPECT_EQ(file->GetRecno(), 19);
    EXPECT_TRUE(file->Zap()) << db_->GetLastErrorText();
    EXPECT_EQ(file->GetLastRecno(), 0);
    EXPECT_EQ(Value("select count(*) from " + t), "0");
    EXPECT_FALSE(file->GoTop());
}

// A clearing that fails after its DELETE (the renumbering refused: the sequence's lowest value is above 1)
// leaves the rows gone; the file reads afresh and finds none, by a record number or a step from the last one
// it read.
TEST_F(WritesPg, AZapFailingAfterItsDeleteReadsTheTableAfresh) {
    std::string t = MakeItems("zapfail", 5);
    std::string sequence = t + "_r_e_c_n_o__seq";
    for (char &c : sequence)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_TRUE(Exec("create sequence " + sequence + " minvalue 5 start 5"));
    tISAMFile *file = OpenFile(t);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->GoTop());
    ASSERT_EQ(file->GetRecno(), 1);
    EXPECT_FALSE(file->Zap());
    EXPECT_NE(std::string(db_->GetLastErrorText()).find("RESTART"), std::string::npos)
        << db_->GetLastErrorText();
    ASSERT_EQ(Value("select count(*) from " + t), "0");
    EXPECT_FALSE(file->Skip(1));
    EXPECT_FALSE(file->Goto(2, false));
    EXPECT_FALSE(file->GoTop());
    EXPECT_FALSE(file->GoBottom());
    EXPECT_TRUE(Exec("drop sequence " + sequence));
}

TEST_F(WritesPg, ReadOnlyFilesRefuseWrites) {
    std::string t = MakeItems("ro", 1);
    tISAMFile *file = OpenFile(t);
    ASSERT_TRUE(file);
    file->SetReadOnly(true);
    file->SetExclusive(true);
    int32_t status = 0;
    EXPECT_FALSE(file->WriteRecord(status, false));
    EXPECT_EQ(status, -27);
    ASSERT_TRUE(file->Goto(1, true));
    EXPECT_EQ(file->UpdateRecord(1), -29);
    EXPECT_EQ(file->SUpdateRecord(1), -29);
    EXPECT_EQ(Value("select count(*) from " + t), "1");
}

// Two sessions on one lock engine, each with its own connection, run a table of steps; each step has the
// status it must answer. "read" answers 0 for a live record, 1 for one marked deleted, -25 when the session
// cannot see it.
TEST_F(WritesPg, TwoSessionsInterleaved) {
    std::string t = MakeItems("inter", 2);
    tPostgresConnection *connA = Connect("PGT");
    tPostgresConnection *connB = Connect("PGT");
    tISAMFile *a = OpenFile(t, nullptr, connA);
    tISAMFile *b = OpenFile(t, nullptr, connB);
    ASSERT_TRUE(a && b);
    struct tStep {
        char who;
        const char *op;
        int expect;
    };
    // Record 3 is the one session A inserts.
    const std::vector<tStep> steps = {
        {'A', "begin", 0},    {'A', "insert", 0}, {'B', "read", -25},   {'B', "update", -29},
        {'A', "commit", 0},   {'B', "read", 0},   {'B', "update", -31}, {'B', "delete", -31},
        {'A', "update", 0},   {'A', "delete", 0}, {'B', "read", 0},     {'A', "rollback", 0},
        {'A', "read", 0},     {'A', "delete", 0}, {'A', "commit", 0},   {'B', "read", 1},
        {'B', "recall", -31}, {'A', "recall", 0}, {'A', "commit", 0},   {'B', "read", 0},
        {'A', "end", 0},      {'B', "insert", 0},
    };
    int n = 0;
    for (const tStep &step : steps) {
        SCOPED_TRACE(std::to_string(++n) + ": " + step.who + " " + step.op);
        tISAMFile &file = step.who == 'A' ? *a : *b;
        tPostgresConnection &conn = step.who == 'A' ? *connA : *connB;
        const std::string op = step.op;
        int got = -1000;
        if (op == "begin") {
            got = conn.StrCmtCtl() ? 0 : -19;
        } else if (op == "commit") {
            got = file.RealDeleteList();
            if (got == 0)
                got = conn.Commit() ? 0 : -19;
        } else if (op == "rollback") {
            file.ClearCommitDeletes();
            got = conn.Rollback() ? 0 : -19;
        } else if (op == "end") {
            got = conn.EndCmtCtl() ? 0 : -19;
        } else if (op == "insert") {
            got = Insert(file, step.who == 'A' ? "A" : "B", "by " + std::string(1, step.who));
        } else if (op == "read") {
            got = !file.Goto(3, true) ? -25 : Cur(file, "D_E_L_E_T_") == "*" ? 1 : 0;
        } else if (op == "update") {
            if (file.Goto(3, true)) {
                FromCurrent(file);
                Put(file, "NAME", "updated");
            }
            got = file.UpdateRecord(3);
        } else if (op == "delete") {
            got = file.DeleteR(3);
        } else if (op == "recall") {
            got = file.RecallR(3);
        }
        EXPECT_EQ(got, step.expect) << conn.GetLastErrorText();
    }
    EXPECT_EQ(Value("select trim(name) || '|' || (d_e_l_e_t_ = ' ') from " + t + " where r_e_c_n_o_ = 3"),
              "by A|true");
    EXPECT_EQ(Value("select trim(name) from " + t + " where r_e_c_n_o_ = 4"), "by B");
}

// Memo transfer: content of any bytes over 1 MiB written with the record and read back whole, the two-step
// read answered from the node, and the refusals.
TEST_F(WritesPg, MemosGoInAndComeBackByteForByte) {
    const int32_t limit = GetStringSizeLimit();
    SetStringSizeLimit(64 << 20);
    tShape shape;
    shape.memo = true;
    std::string t = MakeItems("memo", 1, shape);
    tISAMFile *file = OpenFile(t);
    ASSERT_TRUE(file);
    const int16_t notes = 6; // the sixth field of the open reply
    std::string content(1200000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
    content[5] = '\'';
    ASSERT_EQ(file->BlobWrite(notes, content.data(), static_cast<int32_t>(content.size())), 0);
    ASSERT_EQ(Insert(*file, "memo"), 0) << db_->GetLastErrorText();
    EXPECT_EQ(
        Value("select octet_length(notes) || '|' || get_byte(notes, 0) || '|' || get_byte(notes, 5) from " +
              t + " where r_e_c_n_o_ = 2"),
        "1200000|0|39");

    auto body = [](tCommBuffer &reply) {
        return std::string(reply.GetMessage() + 4, static_cast<size_t>(reply.GetWriteLength()));
    };
    auto int32At = [](const std::string &bytes) {
        int32_t v = 0;
        std::memcpy(&v, bytes.data(), 4);
        return v;
    };
    // Another file reads it: the length first, then the bytes without a second read of the table.
    tISAMFile *reader = OpenFile(t);
    ASSERT_TRUE(reader);
    tCommBuffer first;
    reader->BlobRead(first, notes, 2, 0);
    EXPECT_EQ(int32At(body(first)), 1200000);
    EXPECT_EQ(body(first).size(), 4u);
    SkipLog();
    tCommBuffer second;
    reader->BlobRead(second, notes, 2, 1200010);
    std::string bytes = body(second);
    ASSERT_EQ(bytes.size(), 4u + 1200010u);
    EXPECT_EQ(int32At(bytes), 0);
    EXPECT_TRUE(bytes.compare(4, content.size(), content) == 0);
    EXPECT_EQ(bytes.substr(4 + content.size()), std::string(10, '\0')) << "asked past the end: zeros";
    if (HasLog()) {
        EXPECT_TRUE(Sent("SELECT NOTES").empty());
    }
    tCommBuffer whole;
    reader->BlobRead2(whole, notes, 2);
    bytes = body(whole);
    EXPECT_EQ(int32At(bytes), 1200000);
    EXPECT_TRUE(bytes.compare(4, std::string::npos, content) == 0);
    // A record without a memo, a memo field the file does not have.
    tCommBuffer empty, unknown;
    reader->BlobRead2(empty, notes, 1);
    EXPECT_EQ(body(empty), std::string(4, '\0'));
    reader->BlobRead2(unknown, 9, 1);
    tCommBuffer huge;
    reader->BlobRead(huge, notes, 2, 0x7fffffff);
    EXPECT_EQ(body(huge), std::string("\xed\xff\xff\xff", 4)) << "-19 and nothing after it";
    EXPECT_EQ(int32At(body(unknown)), -19);
    EXPECT_EQ(reader->BlobWrite(9, "x", 1), -19);

    // A changed memo is written by the update of its record.
    ASSERT_TRUE(file->Goto(2, true));
    ASSERT_EQ(file->BlobWrite(notes, "new\0'", 5), 0);
    FromCurrent(*file);
    Put(*file, "NAME", "memo changed");
    ASSERT_EQ(file->UpdateRecord(2), 0) << db_->GetLastErrorText();
    EXPECT_EQ(Value("select encode(notes, 'hex') from " + t + " where r_e_c_n_o_ = 2"), "6e65770027");

    // Content that would not fit the thread's string limit is refused and changes nothing.
    SetStringSizeLimit(1 << 20);
    std::string big((1 << 20) - 48, 'x');
    EXPECT_EQ(file->BlobWrite(notes, big.data(), static_cast<int32_t>(big.size())), -19);
    EXPECT_NE(std::string(db_->GetLastErrorText()).find("MEMO FIELD CONTENT TOO BIG"), std::string::npos);
    SetStringSizeLimit(limit);
}

} // namespace
} // namespace vandrel::test
