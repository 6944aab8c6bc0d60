// labels: mariadb
// MySQL table alteration against the real MariaDB: columns added and dropped in place, and the rebuild of
// columns that change type or length (values copied back in blocks, indexes built again, backup dropped),
// with the changes it refuses.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "lib_vandrel/dbconn/sessionservices.h"
#include "tests/lib_vandrel/drivers/mysql/mytestenv.h"

namespace vandrel::test {
namespace {

class MyAlterTest : public MyTest {
protected:
    // One action: the new form, then the current one and the flags.
    void Action(const char *name, char type, uint16_t length, char oldType, uint16_t oldLength,
                uint16_t flags, uint16_t decimals = 0, uint16_t oldDecimals = 0) {
        auto *action = new tActionField(name, type, length, decimals);
        action->OldType = oldType;
        action->OldLength = oldLength;
        action->OldDecimals = oldDecimals;
        action->Flags = flags;
        actions_.Add(action);
    }
    // "NAME type null default" of every column, in order.
    std::string Columns(const char *table) {
        return Value(
            std::string("select group_concat(concat(column_name, ' ', column_type, ' ', is_nullable, "
                        "' [', coalesce(column_default, 'none'), ']') order by ordinal_position "
                        "separator ', ') from information_schema.columns where table_schema = "
                        "database() and table_name = '") +
            table + "'");
    }
    std::string Indexes(const char *table) {
        return Value(
            std::string("select group_concat(concat(index_name, if(non_unique, '', '!'), ':', column_name) "
                        "order by index_name, seq_in_index) from information_schema.statistics where "
                        "table_schema = database() and table_name = '") +
            table + "'");
    }
    // Every index with what makes it: "name[!]:column(prefix)order/kind" in name and key order.
    std::string Shown(const char *table) {
        return Value(
            std::string(
                "select group_concat(concat(index_name, if(non_unique, '', '!'), ':', column_name, '(', "
                "coalesce(sub_part, '-'), ')', coalesce(collation, ''), '/', index_type, if(ignored = "
                "'YES', '/ignored', ''), if(index_comment = '', '', concat('/', index_comment))) order by "
                "index_name, seq_in_index) from information_schema.statistics where table_schema = "
                "database() and table_name = '") +
            table + "'");
    }
    // What the connection sent since `from`, only the texts that name the table.
    std::vector<std::string> SentSince(size_t from) {
        std::vector<std::string> all = tMyTestEnv::Statements(*db_), out;
        for (size_t i = from; i < all.size(); ++i)
            if (all[i].find("ALTER") == 0 || all[i].find("UPDATE") == 0 || all[i].find("create") == 0 ||
                all[i].find("CREATE") == 0 || all[i].find("DROP") == 0)
                out.push_back(all[i]);
        return out;
    }
    bool Logged() const { return !EnvOrEmpty("VANDREL_TEST_MYSQL_LOG").empty(); }

    tActionFieldList actions_;
    tTableDefinition t_{"T", "MYT"};
};

constexpr uint16_t kAdded = tActionField::ADDED;
constexpr uint16_t kDropped = tActionField::DROPPED;
constexpr uint16_t kType = tActionField::TYPE_CHANGED;
constexpr uint16_t kLength = tActionField::LENGTH_CHANGED;
constexpr uint16_t kDecimals = tActionField::DECIMALS_CHANGED;

TEST_F(MyAlterTest, AddsAndDropsInPlace) {
    ASSERT_TRUE(Exec("create table T (R_E_C_N_O_ int primary key, OLD varchar(5), KEEP varchar(5))"));
    ASSERT_TRUE(Exec("insert into T values (1, 'o', 'k')"));
    Action("NOTE", 'C', 20, 'C', 20, kAdded);
    Action("OLD", 'C', 5, 'C', 5, kDropped);
    Action("MEMO", 'M', 10, 'M', 10, kAdded);
    Action("KEEP", 'C', 5, 'C', 5, 0);
    Action("AMOUNT", 'N', 15, 'N', 15, kDecimals, 4, 2);
    const size_t before = tMyTestEnv::Statements(*db_).size();
    ASSERT_TRUE(db_->AlterTable(&t_, actions_)) << db_->GetLastErrorText();
    EXPECT_EQ(Columns("T"),
              "R_E_C_N_O_ int(11) NO [none], KEEP varchar(5) YES [NULL], NOTE varchar(20) NO ['" +
                  std::string(20, ' ') + "'], MEMO longblob YES [NULL]");
    EXPECT_EQ(Value("select concat(KEEP, '|', NOTE, '|') from T"), "k|" + std::string(20, ' ') + "|");
    if (Logged()) {
        EXPECT_EQ(
            SentSince(before),
            (std::vector<std::string>{"ALTER TABLE T ADD (NOTE varchar(20) DEFAULT '" + std::string(20, ' ') +
                                      "' NOT NULL , MEMO longblob ), DROP COLUMN OLD"}));
    }

    // Only decimals: nothing to do in the table.
    actions_.Clear();
    Action("AMOUNT", 'N', 15, 'N', 15, kDecimals, 4, 2);
    const size_t after = tMyTestEnv::Statements(*db_).size();
    EXPECT_TRUE(db_->AlterTable(&t_, actions_));
    EXPECT_EQ(tMyTestEnv::Statements(*db_).size(), after);
}

// The columns a change adds and drops go in one statement: when its last clause fails, nothing of it is made.
TEST_F(MyAlterTest, AnInPlaceChangeThatFailsLeavesTheTableAsItWas) {
    ASSERT_TRUE(Exec("create table T (R_E_C_N_O_ int primary key, OLD varchar(5), KEEP varchar(5))"));
    ASSERT_TRUE(Exec("insert into T values (1, 'o', 'k')"));
    const std::string columns = Columns("T");
    Action("NOTE", 'C', 20, 'C', 20, kAdded);
    Action("OLD", 'C', 5, 'C', 5, kDropped);
    Action("GONE", 'C', 5, 'C', 5, kDropped); // the table has no such column
    EXPECT_FALSE(db_->AlterTable(&t_, actions_));
    EXPECT_EQ(Columns("T"), columns);
    EXPECT_EQ(Value("select concat(OLD, KEEP) from T"), "ok");
    EXPECT_FALSE(db_->CanOpen("T_BKP"));
}

TEST_F(MyAlterTest, RebuildsChangedColumnsWithTheirValuesAndIndexes) {
    ASSERT_TRUE(
        Exec("create table T (R_E_C_N_O_ int primary key, SHRINK varchar(40) not null, WIDEN varchar(10) "
             "not null, NUM double not null, EMPTY varchar(10) not null default '', KEEP varchar(5), OPT "
             "varchar(5))"));
    ASSERT_TRUE(
        Exec("insert into T (R_E_C_N_O_, SHRINK, WIDEN, NUM, KEEP) select seq, concat('abcdefghijklmno', "
             "seq), concat('w', seq), seq + 0.5, 'k' from seq_1_to_10000"));
    ASSERT_TRUE(
        Exec("insert into T (R_E_C_N_O_, SHRINK, WIDEN, NUM, KEEP) values (0, 'zero-zero-zero', 'w0', "
             "-2, 'k'), (-1, 'minus-one-minus', 'w-1', 7, 'k')"));
    ASSERT_TRUE(Exec("create index T_S on T (SHRINK, R_E_C_N_O_)"));
    ASSERT_TRUE(Exec("create unique index T_W on T (WIDEN)"));
    ASSERT_TRUE(Exec("create index T_K on T (KEEP)"));
    // SHRINK's longest value has 20 characters: shortened to them it keeps every value.
    Action("SHRINK", 'C', 20, 'C', 40, kLength);
    Action("WIDEN", 'C', 40, 'C', 10, kLength);
    // A column that takes NULL and holds it keeps both.
    Action("OPT", 'C', 8, 'C', 5, kLength);
    Action("NUM", 'C', 12, 'N', 15, kType | kLength, 0, 2);
    Action("EMPTY", 'N', 15, 'C', 10, kType | kLength); // holds only blanks: nothing to lose
    Action("MEMO", 'M', 10, 'M', 10, kAdded);
    Action("KEEP", 'C', 5, 'C', 5, 0);
    const size_t before = tMyTestEnv::Statements(*db_).size();
    ASSERT_TRUE(db_->AlterTable(&t_, actions_)) << db_->GetLastErrorText();

    // Every column made again keeps its place; the one added comes at the end.
    EXPECT_EQ(Columns("T"), "R_E_C_N_O_ int(11) NO [none], SHRINK varchar(20) NO ['" + std::string(20, ' ') +
                                "'], WIDEN varchar(40) NO ['" + std::string(40, ' ') +
                                "'], NUM varchar(12) NO ['" + std::string(12, ' ') +
                                "'], EMPTY double NO [0], KEEP varchar(5) YES [NULL], OPT varchar(8) "
                                "YES ['" +
                                std::string(8, ' ') + "'], MEMO longblob YES [NULL]");
    EXPECT_EQ(Value("select concat(SHRINK, '|', WIDEN, '|', NUM, '|', EMPTY) from T where R_E_C_N_O_ = 1234"),
              "abcdefghijklmno1234|w1234|1234.5|0");
    EXPECT_EQ(Value("select count(*) from T where SHRINK = concat('abcdefghijklmno', R_E_C_N_O_) and WIDEN = "
                    "concat('w', R_E_C_N_O_) "
                    "and NUM = cast(R_E_C_N_O_ + 0.5 as char)"),
              "10000");
    EXPECT_EQ(Value("select group_concat(concat(SHRINK, '|', WIDEN, '|', NUM) order by R_E_C_N_O_) from T "
                    "where R_E_C_N_O_ <= 0"),
              "minus-one-minus|w-1|7,zero-zero-zero|w0|-2");
    EXPECT_EQ(Value("select count(*) from T where OPT is null"), "10002");
    EXPECT_EQ(Indexes("T"), "PRIMARY!:R_E_C_N_O_,T_K:KEEP,T_S:SHRINK,T_S:R_E_C_N_O_,T_W!:WIDEN");
    EXPECT_FALSE(db_->CanOpen("T_BKP"));
    // A memo added by the rebuild takes NULL: inserts may leave it out.
    EXPECT_TRUE(Exec("insert into T (R_E_C_N_O_, KEEP) values (20000, 'n')"));

    if (!Logged())
        return;
    std::vector<std::string> blocks;
    for (const std::string &text : SentSince(before))
        if (text.find("UPDATE T SET ") == 0)
            blocks.push_back(text.substr(text.rfind(" WHERE ")));
    EXPECT_EQ(blocks, (std::vector<std::string>{" WHERE R_E_C_N_O_ <= 0",
                                                " WHERE R_E_C_N_O_ > 0 AND R_E_C_N_O_ <= 4096",
                                                " WHERE R_E_C_N_O_ > 4096 AND R_E_C_N_O_ <= 8192",
                                                " WHERE R_E_C_N_O_ > 8192 AND R_E_C_N_O_ <= 12288"}));
}

// The indexes over a changed column come back with their names (any the server takes), prefix lengths,
// directions and kinds.
TEST_F(MyAlterTest, IndexesMadeAgainKeepTheirNamesPrefixesAndKinds) {
    ASSERT_TRUE(
        Exec("create table T (R_E_C_N_O_ int primary key, CODE varchar(10) not null, NAME varchar(30) "
             "not null, MEMO text, `ODD COL` varchar(5))"));
    ASSERT_TRUE(
        Exec("insert into T values (1, 'c1', 'first', 'memo one', 'x'), (2, 'c2', 'second', 'memo two', "
             "'y')"));
    ASSERT_TRUE(Exec("create index T_PREFIX on T (CODE(4), MEMO(12))"));
    ASSERT_TRUE(Exec("create fulltext index T_TEXT on T (CODE, NAME)"));
    ASSERT_TRUE(Exec("create unique index T_LONG on T (CODE, MEMO) using hash"));
    ASSERT_TRUE(Exec("create index `t-odd` on T (`ODD COL`, CODE desc) comment 'it''s kept'"));
    ASSERT_TRUE(Exec("create index T_IGNORED on T (CODE, NAME) ignored"));
    const std::string indexes = Shown("T");
    ASSERT_NE(indexes.find("T_IGNORED:NAME(-)A/BTREE/ignored"), std::string::npos) << indexes;
    Action("CODE", 'C', 12, 'C', 10, kLength);
    ASSERT_TRUE(db_->AlterTable(&t_, actions_)) << db_->GetLastErrorText();
    EXPECT_EQ(Shown("T"), indexes);
    EXPECT_EQ(Value("select group_concat(concat(CODE, `ODD COL`) order by R_E_C_N_O_) from T"), "c1x,c2y");
    EXPECT_FALSE(Exec("insert into T values (3, 'c1', 'third', 'memo one', 'z')"));
}

// A memo takes a key only with a prefix: a text column turned into one keeps its key's prefix, or gets the
// whole old column as one.
TEST_F(MyAlterTest, AColumnTurnedIntoAMemoKeepsItsIndexes) {
    ASSERT_TRUE(Exec("create table T (R_E_C_N_O_ int primary key, NAME varchar(40) not null)"));
    ASSERT_TRUE(Exec("insert into T values (1, ''), (2, '')"));
    ASSERT_TRUE(Exec("create index T_P on T (NAME(10))"));
    ASSERT_TRUE(Exec("create index T_N on T (NAME, R_E_C_N_O_)"));
    Action("NAME", 'M', 10, 'C', 40, kType | kLength);
    ASSERT_TRUE(db_->AlterTable(&t_, actions_)) << db_->GetLastErrorText();
    EXPECT_EQ(Indexes("T"), "PRIMARY!:R_E_C_N_O_,T_N:NAME,T_N:R_E_C_N_O_,T_P:NAME");
    EXPECT_NE(Shown("T").find("T_N:NAME(40)"), std::string::npos) << Shown("T");
    EXPECT_NE(Shown("T").find("T_P:NAME(10)"), std::string::npos) << Shown("T");
    EXPECT_EQ(Value("select count(*) from T"), "2");
}

// A failure once some indexes were made again: the undo makes each one again on the old column as well (the
// drop of the new column would take it away).
TEST_F(MyAlterTest, AnUndoAfterSomeIndexesWereMadeAgainKeepsEveryIndex) {
    ASSERT_TRUE(
        Exec("create table T (R_E_C_N_O_ int primary key, W varchar(10) not null, X varchar(3000) not "
             "null) character set latin1"));
    ASSERT_TRUE(Exec("insert into T values (1, 'w1', 'x1'), (2, 'w2', 'x2')"));
    ASSERT_TRUE(Exec("create unique index T_W on T (W)"));
    ASSERT_TRUE(Exec("create index T_WX on T (W, X)"));
    const std::string indexes = Shown("T"), columns = Columns("T");
    // Over the wider W, T_WX would pass the longest key InnoDB takes: it cannot be made again.
    Action("W", 'C', 100, 'C', 10, kLength);
    EXPECT_FALSE(db_->AlterTable(&t_, actions_));
    EXPECT_NE(std::string(db_->GetLastErrorText()).find("kept as it was"), std::string::npos)
        << db_->GetLastErrorText();
    EXPECT_EQ(Shown("T"), indexes);
    EXPECT_EQ(Columns("T"), columns);
    EXPECT_EQ(Value("select group_concat(concat(W, X) order by R_E_C_N_O_) from T"), "w1x1,w2x2");
    EXPECT_FALSE(db_->CanOpen("T_BKP"));
}

// A session told to stop while it rebuilds: the copy ends, and the undo still puts every column back where
// it was (after a column of any name) with all its values.
TEST_F(MyAlterTest, AStoppedSessionsRebuildIsTakenBackWhole) {
    struct tStopped : tDBSessionServices {
        bool IsTraceActive() override { return false; }
        void TraceLog(const char *, double, const char *, bool) override {}
        void AppendThreadStatus(tString &) override {}
        bool IsTerminated() override { return true; }
    } stopped;
    ASSERT_TRUE(Exec("create table T (R_E_C_N_O_ int primary key, `ODD-COL` varchar(5), GONE varchar(5) not "
                     "null, NAME varchar(10) not null)"));
    ASSERT_TRUE(Exec("insert into T select seq, 'o', concat('g', seq), concat('n', seq) from seq_1_to_5000"));
    ASSERT_TRUE(Exec("create index T_N on T (NAME, R_E_C_N_O_)"));
    const std::string columns = Columns("T"), indexes = Shown("T");
    const char *values = "select md5(group_concat(concat(GONE, NAME) order by R_E_C_N_O_)) from T";
    ASSERT_TRUE(Exec("set session group_concat_max_len = 1000000"));
    const std::string before = Value(values);
    Action("GONE", 'C', 5, 'C', 5, kDropped);
    Action("NAME", 'C', 8, 'C', 10, kLength);
    db_->SetDBServer(&stopped);
    EXPECT_FALSE(db_->AlterTable(&t_, actions_));
    db_->SetDBServer(nullptr);
    EXPECT_EQ(Columns("T"), columns);
    EXPECT_EQ(Shown("T"), indexes);
    EXPECT_EQ(Value(values), before);
    EXPECT_FALSE(db_->CanOpen("T_BKP"));
}

// A text column made again keeps its own character set and collation, and so every byte of its values,
// whether text columns are varchar or char.
TEST_F(MyAlterTest, AColumnMadeAgainKeepsItsCollation) {
    for (const char *alias : {"MYT", "MYCHAR"}) {
        SCOPED_TRACE(alias);
        auto db = tMyTestEnv::Connect(alias);
        ASSERT_TRUE(db);
        ASSERT_TRUE(Exec("drop table if exists T"));
        ASSERT_TRUE(Exec("create table T (R_E_C_N_O_ int primary key, NAME varchar(10) character set utf8mb4 "
                         "collate utf8mb4_bin not null)"));
        ASSERT_TRUE(Exec("insert into T values (1, _utf8mb4 x'C581C3B3647A'), (2, 'a'), (3, 'A')"));
        ASSERT_TRUE(Exec("create unique index T_N on T (NAME)"));
        actions_.Clear();
        Action("NAME", 'C', 12, 'C', 10, kLength);
        ASSERT_TRUE(db->AlterTable(&t_, actions_)) << db->GetLastErrorText();
        EXPECT_EQ(Value("select group_concat(hex(NAME) order by R_E_C_N_O_) from T"), "C581C3B3647A,61,41");
        EXPECT_EQ(Value("select concat(character_set_name, ' ', collation_name) from "
                        "information_schema.columns where table_schema = database() and table_name = 'T' and "
                        "column_name = 'NAME'"),
                  "utf8mb4 utf8mb4_bin");
    }
}

// Unique indexes through a rebuild: one widened past what a B-tree takes becomes MariaDB's hash key, which
// still refuses duplicates; a change that drops every key of one (with a column made again) would take its
// uniqueness away, and is refused before any DDL with the table as it was.
TEST_F(MyAlterTest, ARebuildKeepsOrDropsUniqueIndexesAsMariaDBTakesThem) {
    struct tAct {
        const char *name;
        uint16_t length, oldLength, flags;
    };
    const struct tCase {
        const char *what, *create, *insert, *index;
        std::vector<tAct> acts;
        std::string columns, indexes;
        const char *values, *expected, *duplicate;
        const char *refusedFor = nullptr; // the unique index whose loss refuses the change
    } cases[] = {
        {"a unique key widened past a B-tree",
         "create table T (R_E_C_N_O_ int primary key, W varchar(700) not null) character set utf8mb4",
         "insert into T values (1, 'a'), (2, 'b')",
         "create unique index T_W on T (W)",
         {{"W", 800, 700, kLength}},
         "R_E_C_N_O_ int(11) NO [none], W varchar(800) NO ['" + std::string(800, ' ') + "']",
         "PRIMARY!:R_E_C_N_O_,T_W!:W",
         "select group_concat(W order by R_E_C_N_O_) from T",
         "a,b",
         "insert into T values (3, 'a')"},
        {"every key of a unique index dropped",
         "create table T (R_E_C_N_O_ int primary key, X varchar(10) not null, Y varchar(10) not null, Z "
         "varchar(10) not null)",
         "insert into T values (1, 'x1', 'y1', 'z1'), (2, 'x2', 'y2', 'z2')",
         "create unique index T_XY on T (X, Y)",
         {{"X", 10, 10, kDropped}, {"Y", 10, 10, kDropped}, {"Z", 12, 10, kLength}},
         "",
         "",
         "select group_concat(Z order by R_E_C_N_O_) from T",
         "z1,z2",
         nullptr,
         "T_XY"},
    };
    for (const tCase &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Exec("drop table if exists T"));
        ASSERT_TRUE(Exec(c.create));
        ASSERT_TRUE(Exec(c.insert));
        ASSERT_TRUE(Exec(c.index));
        actions_.Clear();
        for (const tAct &a : c.acts)
            Action(a.name, 'C', a.length, 'C', a.oldLength, a.flags);
        if (c.refusedFor) {
            const std::string columns = Columns("T"), indexes = Indexes("T");
            EXPECT_FALSE(db_->AlterTable(&t_, actions_));
            EXPECT_NE(std::string(db_->GetLastErrorText()).find(c.refusedFor), std::string::npos)
                << db_->GetLastErrorText();
            EXPECT_EQ(Columns("T"), columns);
            EXPECT_EQ(Indexes("T"), indexes);
            EXPECT_EQ(Value(c.values), c.expected);
            EXPECT_FALSE(db_->CanOpen("T_BKP"));
            continue;
        }
        ASSERT_TRUE(db_->AlterTable(&t_, actions_)) << db_->GetLastErrorText();
        EXPECT_EQ(Columns("T"), c.columns);
        EXPECT_EQ(Indexes("T"), c.indexes);
        EXPECT_EQ(Value(c.values), c.expected);
        EXPECT_FALSE(db_->CanOpen("T_BKP"));
        if (c.duplicate) {
            EXPECT_FALSE(Exec(c.duplicate));
        }
    }
}

// Columns the gateway never makes itself: named as reserved words or in mixed case, and set by the server on
// every update (a TIMESTAMP out of the record image, and a DATETIME field). A rebuild changes, drops and
// makes them again by their names as the server has them, quoted; its copy back leaves every automatic
// update's value as it was; a failed one puts each column back with its automatic update. A field the change
// would add named as a reserved word is refused before any DDL, in place and in a rebuild.
TEST_F(MyAlterTest, ReservedNamesAndAutomaticUpdatesComeThroughEveryChange) {
    const char *create =
        "create table T (R_E_C_N_O_ int primary key, `KEY` varchar(10) not null, `MixName` varchar(10) not "
        "null, `ORDER` varchar(8) not null, W varchar(10) not null, X varchar(3000) not null, TS "
        "timestamp(3) "
        "not null default current_timestamp(3) on update current_timestamp(3), D datetime null on update "
        "current_timestamp())";
    const char *fill = "insert into T select seq, concat('k', seq), concat('m', seq), concat('o', seq), "
                       "concat('w', seq), 'x', '2001-02-03 04:05:06.789', '2002-03-04 05:06:07' from "
                       "seq_1_to_5000";
    // Every row's values, the automatic updates' included.
    const char *values = "select md5(group_concat(concat_ws('|', R_E_C_N_O_, `KEY`, `MixName`, W, TS, D) "
                         "order by R_E_C_N_O_)) from T";
    // SHOW CREATE TABLE's text.
    auto table = [&] {
        std::unique_ptr<tMySQLStmt> stmt(db_->NewStmt());
        stmt->SetLongAsChar(true);
        if (!stmt->ExecDirect("show create table T", "test", true, false) || stmt->GetColumnCount() < 2 ||
            !stmt->Fetch())
            return std::string("<failed>");
        return std::string(stmt->FieldText(1).c_str());
    };
    ASSERT_TRUE(Exec("set session group_concat_max_len = 10000000"));
    const struct {
        const char *what;
        bool rebuild, fails;
    } runs[] = {{"in place", false, false}, {"rebuilt", true, false}, {"rebuilt, failing", true, true}};
    for (const auto &run : runs) {
        SCOPED_TRACE(run.what);
        ASSERT_TRUE(Exec("drop table if exists T"));
        ASSERT_TRUE(Exec(create));
        ASSERT_TRUE(Exec(fill));
        ASSERT_TRUE(Exec("create index T_K on T (`KEY`, R_E_C_N_O_)"));
        // Over a W of 100, T_WX would pass the longest key InnoDB takes: the rebuild fails at its end.
        if (run.fails) {
            ASSERT_TRUE(Exec("create index T_WX on T (W, X)"));
        }
        const std::string before = table(), rows = Value(values);
        ASSERT_NE(before.find("`TS` timestamp(3) NOT NULL DEFAULT current_timestamp(3) ON UPDATE "
                              "current_timestamp(3)"),
                  std::string::npos)
            << before;

        // A field named as a reserved word is not added: the table stays as it was.
        actions_.Clear();
        Action("GROUP", 'C', 5, 'C', 5, kAdded);
        if (run.rebuild)
            Action("W", 'C', 12, 'C', 10, kLength);
        EXPECT_FALSE(db_->AlterTable(&t_, actions_));
        EXPECT_NE(std::string(db_->GetLastErrorText()).find("[GROUP]"), std::string::npos)
            << db_->GetLastErrorText();
        EXPECT_NE(std::string(db_->GetLastErrorText()).find("MariaDB reserves"), std::string::npos)
            << db_->GetLastErrorText();
        EXPECT_EQ(table(), before);

        actions_.Clear();
        Action("ORDER", 'C', 8, 'C', 8, kDropped);
        Action("D", 'J', 8, 'J', 8, run.rebuild ? kDropped : 0);
        if (run.rebuild) {
            Action("KEY", 'C', 14, 'C', 10, kLength);
            Action("MIXNAME", 'C', 6, 'C', 10, kLength);
            Action("W", 'C', run.fails ? 100 : 12, 'C', 10, kLength);
        }
        const bool done = db_->AlterTable(&t_, actions_);
        EXPECT_EQ(done, !run.fails) << db_->GetLastErrorText();
        const std::string after = table();
        EXPECT_FALSE(db_->CanOpen("T_BKP"));
        if (run.fails) {
            EXPECT_EQ(after, before);
            EXPECT_EQ(Value(values), rows);
            EXPECT_EQ(Value("select count(*) from T where `ORDER` = concat('o', R_E_C_N_O_)"), "5000");
            continue;
        }
        EXPECT_EQ(after.find("`ORDER`"), std::string::npos) << after;
        EXPECT_NE(after.find("`TS` timestamp(3) NOT NULL DEFAULT current_timestamp(3) ON UPDATE "
                             "current_timestamp(3)"),
                  std::string::npos)
            << after;
        if (run.rebuild) {
            EXPECT_NE(after.find("`KEY` varchar(14) NOT NULL"), std::string::npos) << after;
            EXPECT_NE(after.find("`MixName` varchar(6) NOT NULL"), std::string::npos) << after;
            EXPECT_NE(after.find("KEY `T_K` (`KEY`,`R_E_C_N_O_`)"), std::string::npos) << after;
            EXPECT_EQ(
                Value("select md5(group_concat(concat_ws('|', R_E_C_N_O_, `KEY`, `MixName`, W, TS) "
                      "order by R_E_C_N_O_)) from T"),
                Value("select md5(group_concat(concat_ws('|', seq, concat('k', seq), concat('m', seq), "
                      "concat('w', seq), '2001-02-03 04:05:06.789') order by seq)) from seq_1_to_5000"));
        } else {
            EXPECT_NE(after.find("`D` datetime DEFAULT NULL ON UPDATE current_timestamp()"),
                      std::string::npos)
                << after;
            EXPECT_EQ(Value(values), rows);
        }
        // The server still sets it on an update.
        ASSERT_TRUE(Exec("update T set W = 'changed' where R_E_C_N_O_ = 1"));
        EXPECT_EQ(Value("select TS > '2020-01-01' from T where R_E_C_N_O_ = 1"), "1");
    }
}

// A field named as a word only MySQL reserves is added on MariaDB, which takes it as a column's name, in
// place and in a rebuild; the table reads back with it.
TEST_F(MyAlterTest, AWordOnlyMySQLReservesIsAddedOnMariaDB) {
    ASSERT_TRUE(Exec("create table T (R_E_C_N_O_ int primary key, W varchar(10) not null)"));
    ASSERT_TRUE(Exec("insert into T values (1, 'w')"));
    Action("OPTION", 'C', 5, 'C', 5, kAdded);
    ASSERT_TRUE(db_->AlterTable(&t_, actions_)) << db_->GetLastErrorText();
    actions_.Clear();
    Action("ROW", 'N', 8, 'N', 8, kAdded);
    Action("W", 'C', 12, 'C', 10, kLength);
    ASSERT_TRUE(db_->AlterTable(&t_, actions_)) << db_->GetLastErrorText();
    EXPECT_EQ(Columns("T"),
              "R_E_C_N_O_ int(11) NO [none], W varchar(12) NO ['            '], OPTION varchar(5) NO "
              "['     '], ROW double NO [0]");
    EXPECT_EQ(Value("select concat(W, '|', OPTION, '|', ROW) from T"), "w|     |0");
}

TEST_F(MyAlterTest, BackupKeepsLargeRecordNumbers) {
    ASSERT_TRUE(Exec("create table T (R_E_C_N_O_ bigint primary key, NAME varchar(10) not null)"));
    ASSERT_TRUE(Exec("insert into T values (3000000001, 'large'), (5, 'small')"));
    t_.SetLargeRecno(true);
    Action("NAME", 'C', 5, 'C', 10, kLength);
    ASSERT_TRUE(db_->AlterTable(&t_, actions_)) << db_->GetLastErrorText();
    EXPECT_EQ(Value("select group_concat(NAME order by R_E_C_N_O_) from T"), "small,large");
}

TEST_F(MyAlterTest, RefusesWhatWouldLoseData) {
    ASSERT_TRUE(
        Exec("create table T (R_E_C_N_O_ int primary key, NAME varchar(10) not null, CODE varchar(5) not "
             "null)"));
    ASSERT_TRUE(Exec("insert into T values (1, 'anne', '12')"));
    const std::string columns = Columns("T");

    // A text column turned into a number would come back empty.
    Action("NAME", 'N', 15, 'C', 10, kType | kLength);
    const size_t before = tMyTestEnv::Statements(*db_).size();
    EXPECT_FALSE(db_->AlterTable(&t_, actions_));
    EXPECT_EQ(db_->GetLastErrorCode(), -19);
    EXPECT_EQ(Columns("T"), columns);
    if (Logged()) {
        EXPECT_TRUE(SentSince(before).empty());
    }

    // A backup an earlier rebuild left may hold the only copy of some values.
    ASSERT_TRUE(Exec("create table T_BKP (CODE varchar(5), R_E_C_N_O_ int)"));
    actions_.Clear();
    Action("CODE", 'C', 8, 'C', 5, kLength);
    EXPECT_FALSE(db_->AlterTable(&t_, actions_));
    EXPECT_EQ(db_->GetLastErrorCode(), -19);
    EXPECT_TRUE(db_->CanOpen("T_BKP"));
    EXPECT_EQ(Columns("T"), columns);
    ASSERT_TRUE(Exec("drop table T_BKP"));
    EXPECT_TRUE(db_->AlterTable(&t_, actions_)) << db_->GetLastErrorText();
    EXPECT_EQ(Value("select CODE from T"), "12");

    // A key of a unique index with other keys cannot be dropped on its own (MariaDB refuses it midway): in
    // place and in a rebuild alike, refused before any DDL.
    ASSERT_TRUE(Exec("create unique index T_U on T (NAME, CODE)"));
    const std::string keyed = Columns("T");
    for (const bool rebuild : {false, true}) {
        SCOPED_TRACE(rebuild ? "rebuild" : "in place");
        actions_.Clear();
        Action("CODE", 'C', 8, 'C', 8, kDropped);
        if (rebuild)
            Action("NAME", 'C', 12, 'C', 10, kLength);
        const size_t beforeDrop = tMyTestEnv::Statements(*db_).size();
        EXPECT_FALSE(db_->AlterTable(&t_, actions_));
        EXPECT_EQ(db_->GetLastErrorCode(), -19);
        EXPECT_NE(std::string(db_->GetLastErrorText()).find("T_U"), std::string::npos)
            << db_->GetLastErrorText();
        EXPECT_EQ(Columns("T"), keyed);
        if (Logged()) {
            EXPECT_TRUE(SentSince(beforeDrop).empty());
        }
    }
    ASSERT_TRUE(Exec("drop index T_U on T"));

    // A name whose backup index would not fit MySQL's 64 bytes is refused before any work.
    const std::string longName(60, 'L');
    ASSERT_TRUE(Exec("create table " + longName + " (R_E_C_N_O_ int primary key, CODE varchar(5) not null)"));
    tTableDefinition wide(longName.c_str(), "MYT");
    EXPECT_FALSE(db_->AlterStructure(&wide, actions_));
    EXPECT_EQ(db_->GetLastErrorCode(), -19);
}

} // namespace
} // namespace vandrel::test
