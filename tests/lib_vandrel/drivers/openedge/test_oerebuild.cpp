// The OpenEdge rebuild through T1_BKP of a table as the gateway makes it (the record-number key, a client's
// index ending in D_E_L_E_T_, the unique key, sequence numbering, rows numbered 0), checked by what the
// stand-in's catalogue holds afterwards: every index with its keys and uniqueness, an index OpenEdge will
// only make inactive (-210017) made so, and on a failure at any step the table as it was with no backup left:
// the rebuild is one transaction over the table locked first, which a failure rolls back.

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib_vandrel/dbconn/actionfield.h"
#include "lib_vandrel/dbconn/restructure.h"
#include "lib_vandrel/drivers/openedge/oesql.h"
#include "tests/lib_vandrel/drivers/openedge/oetestenv.h"
#include "tests/support/catalogreplay.h"
#include "tests/support/definitioncopy.h"
#include "tests/support/standinstrict.h"

namespace vandrel::test {
namespace {

using S = tStandinScript;
using Lines = std::vector<std::string>;

// T1 as the gateway makes it; with `nIndex` also a client's index over the number N.
Lines Declared(bool nIndex) {
    Lines out = {
        "CREATE TABLE TESTER.T1(A VARCHAR(10) NOT NULL  DEFAULT '          ',N FLOAT NOT NULL  DEFAULT 0,"
        "D_E_L_E_T_ VARCHAR(1) NOT NULL  DEFAULT ' ',R_E_C_N_O_ INTEGER NOT NULL  DEFAULT 0,R_E_C_D_E_L_ "
        "INTEGER NOT NULL  DEFAULT 0, CONSTRAINT T1_PK PRIMARY KEY (R_E_C_N_O_) )",
        "CREATE INDEX T1_A ON TESTER.T1(A,R_E_C_N_O_,D_E_L_E_T_)",
        "CREATE UNIQUE INDEX T1_UNQ ON TESTER.T1(A,R_E_C_D_E_L_)",
        "CREATE SEQUENCE PUB.T1_TESTER_SEQ START WITH 3",
        "CREATE TRIGGER TESTER.T1_BIR BEFORE INSERT ON T1",
    };
    if (nIndex)
        out.push_back("CREATE INDEX T1_N ON TESTER.T1(N,R_E_C_N_O_,D_E_L_E_T_)");
    return out;
}

const Lines kDeclared = Declared(false);

// The catalogue of T1 for the driver's reads, as Declared(nIndex) makes it, or as `declared` does where given
// (its indexes those of Declared(false)).
S Catalogue(bool nIndex = false, const Lines &declared = {}) {
    S s;
    s.Line("catalogue OPENEDGE");
    for (const std::string &ddl : declared.empty() ? Declared(nIndex) : declared)
        s.Line("declare " + ddl);
    s.Contains("FROM SYSPROGRESS.SYSTABLES WHERE TBL = 'T1_BKP'").Columns({"TBL:C:32"});
    s.Contains("SELECT IDXNAME, COLNAME, IDXTYPE, IDXORDER FROM SYSPROGRESS.SYSINDEXES WHERE TBL = 'T1'")
        .Columns({"IDXNAME:C:32", "COLNAME:C:32", "IDXTYPE:C:1", "IDXORDER:C:1"})
        .Row({"'T1_A'", "'A'", "'D'", "'A'"})
        .Row({"'T1_A'", "'R_E_C_N_O_'", "'D'", "'A'"})
        .Row({"'T1_A'", "'D_E_L_E_T_'", "'D'", "'A'"});
    if (nIndex)
        for (const char *key : {"'N'", "'R_E_C_N_O_'", "'D_E_L_E_T_'"})
            s.Row({"'T1_N'", key, "'D'", "'A'"});
    s.Row({"'T1_PK'", "'R_E_C_N_O_'", "'U'", "'A'"})
        .Row({"'T1_UNQ'", "'A'", "'U'", "'A'"})
        .Row({"'T1_UNQ'", "'R_E_C_D_E_L_'", "'U'", "'A'"});
    s.Contains("SELECT MAX(R_E_C_N_O_) FROM TESTER.T1").Columns({"M:I"}).Row({"2"});
    s.Contains("FROM SYSPROGRESS.SYSSEQUENCES").Columns({"SEQ:C:32"}).Row({"'T1_TESTER_SEQ'"});
    s.On("INSERT INTO {*}");
    // Three rows, one numbered 0; no value a change would lose.
    s.On("SELECT COUNT(*) AS TOTAL FROM TESTER.T1").Columns({"TOTAL:I"}).Row({"3"});
    s.On("SELECT COUNT(*) AS TOTAL FROM TESTER.T1 WHERE {*}").Columns({"TOTAL:I"}).Row({"0"});
    // The backup holds every row of the table.
    s.On("SELECT COUNT(*) AS TOTAL FROM TESTER.T1_BKP").Columns({"TOTAL:I"}).Row({"3"});
    return s;
}

std::unique_ptr<tTableDefinition> Definition() {
    auto def = std::make_unique<tTableDefinition>("T1", "OE");
    def->AddField("A", 'C', 10, 0, true, true);
    def->AddField("N", 'N', 15, 6, true, true);
    def->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    def->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    def->AddField("R_E_C_D_E_L_", 'R', 15, 0, false, true);
    def->SetAutoRecno(true);
    return def;
}

// A's length made 12: a rebuild that keeps every value.
void Widen(tActionFieldList &actions) {
    auto *a = new tActionField("A", 'C', 12, 0);
    a->OldType = 'C';
    a->OldLength = 10;
    a->Flags = tActionField::LENGTH_CHANGED | tActionField::DECIMALS_CHANGED;
    actions.Add(a);
    auto *n = new tActionField("N", 'N', 15, 6);
    n->OldType = 'N';
    n->OldLength = 15;
    n->OldDecimals = 6;
    actions.Add(n);
}

// N (15,6) given another size.
void SizeN(tActionFieldList &actions, int length, int decimals) {
    auto *n = new tActionField("N", 'N', static_cast<uint16_t>(length), static_cast<uint16_t>(decimals));
    n->OldType = 'N';
    n->OldLength = 15;
    n->OldDecimals = 6;
    n->Flags = tActionField::LENGTH_CHANGED | tActionField::DECIMALS_CHANGED;
    actions.Add(n);
}

std::string Before() {
    return tCatalogueReplay("OPENEDGE", kDeclared).Table("T1");
}

TEST(OeRebuild, KeepsEveryIndexWithItsKeysAndUniquenessTheNumberingAndNoBackup) {
    // Without and with OpenEdge refusing to make the unique index active online; and from a definition that
    // does not name R_E_C_D_E_L_, which the table keeps all the same.
    for (const auto &[inactive, named] : {std::pair{false, true}, {true, true}, {false, false}}) {
        SCOPED_TRACE(std::string(inactive ? "-210017" : "active") +
                     (named ? "" : ", R_E_C_D_E_L_ not named"));
        tOeTestEnv &env = tOeTestEnv::Get();
        S s;
        if (inactive)
            s.On("CREATE UNIQUE INDEX T1_UNQ ON TESTER.T1 (A,R_E_C_D_E_L_)")
                .Diag("HY000", -210017, "Cannot create an active index online");
        s.Append(Catalogue());
        env.Script(s);
        auto conn = tOeTestEnv::Connect();
        ASSERT_TRUE(conn);
        auto def = Definition();
        if (!named)
            def = WithoutColumn(*def, "R_E_C_D_E_L_");
        tActionFieldList actions;
        Widen(actions);
        const size_t mark = env.Log().Mark();
        ASSERT_TRUE(conn->AlterTable(def.get(), actions)) << conn->GetLastErrorText();
        tCatalogueReplay after("OPENEDGE", kDeclared);
        after.Replay(env.Log(), mark,
                     inactive ? Lines{"CREATE UNIQUE INDEX T1_UNQ ON TESTER.T1 (A,R_E_C_D_E_L_)"} : Lines{});
        EXPECT_EQ(after.Table("T1"),
                  "T1(A,N,D_E_L_E_T_,R_E_C_N_O_,R_E_C_D_E_L_) KEY; INDEX T1_A(A,R_E_C_N_O_,D_E_L_E_T_); "
                  "UNIQUE T1_UNQ(A,R_E_C_D_E_L_)")
            << env.Log().Text(mark);
        EXPECT_FALSE(after.Has("T1_BKP"));
        const std::string log = env.Log().Text(mark);
        // The trigger went with the table it was dropped with: the drop the driver sends before it makes it
        // again is refused, which the driver takes as nothing to drop. Nothing else is refused.
        const std::string dropped = "EXEC DROP TRIGGER TESTER.T1_BIR\nCATALOGUE REFUSED ";
        EXPECT_NE(log.find(dropped), std::string::npos) << log;
        EXPECT_EQ(log.find("CATALOGUE REFUSED"), log.find(dropped) + dropped.size() - 18) << log;
        EXPECT_EQ(log.find("CATALOGUE REFUSED", log.find(dropped) + dropped.size()), std::string::npos)
            << log;
        for (const char *expected : {"INSERT INTO TESTER.T1(A,N,D_E_L_E_T_,R_E_C_N_O_,R_E_C_D_E_L_) SELECT "
                                     "A,N,D_E_L_E_T_,R_E_C_N_O_,"
                                     "R_E_C_D_E_L_ FROM TESTER.T1_BKP  WHERE R_E_C_N_O_ <= 0",
                                     "CREATE SEQUENCE PUB.T1_TESTER_SEQ", "CREATE TRIGGER TESTER.T1_BIR"})
            EXPECT_NE(log.find(expected), std::string::npos) << expected;
        EXPECT_EQ(log.find("CREATE UNIQUE INDEX T1_UNQ ON TESTER.T1 (A,R_E_C_D_E_L_) PRO_ACTIVE 'n'") !=
                      std::string::npos,
                  inactive)
            << log;
    }
}

// A failure at any step, before T1 is dropped and after: rolled back, T1 is there as it was (columns, key,
// indexes, numbering), T1_BKP is not, and the answer names the step.
TEST(OeRebuild, AFailureAtAnyStepLeavesTheTableAsItWas) {
    const struct {
        const char *fails;
        const char *step;
    } cases[] = {
        {"LOCK TABLE TESTER.T1 IN EXCLUSIVE MODE", "lock the table"},
        {"CREATE TABLE TESTER.T1_BKP", "create the backup table"},
        {"INSERT INTO TESTER.T1_BKP", "copy the rows into the backup"},
        {"DROP TABLE TESTER.T1", "drop the table"},
        {"CREATE TABLE TESTER.T1(", "create the new table"},
        {"FROM TESTER.T1_BKP  WHERE R_E_C_N_O_ > 0", "copy the rows back"},
        {"CREATE UNIQUE INDEX T1_UNQ", "make the indexes again"},
        {"CREATE SEQUENCE PUB.T1_TESTER_SEQ", "number the records"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fails);
        tOeTestEnv &env = tOeTestEnv::Get();
        S s;
        s.Contains(c.fails).Times(1).Diag("22001", -20047, "Numeric value out of range");
        s.Append(Catalogue());
        env.Script(s);
        auto conn = tOeTestEnv::Connect();
        ASSERT_TRUE(conn);
        auto def = Definition();
        tActionFieldList actions;
        Widen(actions);
        const size_t mark = env.Log().Mark();
        EXPECT_FALSE(conn->AlterTable(def.get(), actions));
        const std::string error = conn->GetLastErrorText();
        EXPECT_NE(error.find(c.step), std::string::npos) << error;
        EXPECT_TRUE(error.find("out of range") != std::string::npos ||
                    error.find("ExecInBlocks") != std::string::npos)
            << error;
        EXPECT_NE(error.find("kept as it was"), std::string::npos) << error;
        tCatalogueReplay after("OPENEDGE", kDeclared);
        after.ReplayTransactions(env.Log(), mark, {c.fails});
        EXPECT_EQ(after.Table("T1"), Before()) << env.Log().Text(mark);
        EXPECT_FALSE(after.Has("T1_BKP")) << env.Log().Text(mark);
    }
}

// A backup without its table (a rebuild cut short between its drop and the new table) takes the table's place
// before the change, in a transaction of its own over the backup locked first: T1 made as the backup is, with
// every row of it, and the backup dropped; the change then goes on. A put-back refused leaves the backup as
// it was and the change is refused before any DDL of its own.
TEST(OeRebuild, ABackupWithoutItsTableTakesItsPlaceFirst) {
    const Lines left = {
        "CREATE TABLE TESTER.T1_BKP(A VARCHAR(10) NOT NULL  DEFAULT '          ',N FLOAT NOT NULL  DEFAULT 0,"
        "D_E_L_E_T_ VARCHAR(1) NOT NULL  DEFAULT ' ',R_E_C_N_O_ INTEGER NOT NULL  DEFAULT 0,R_E_C_D_E_L_ "
        "INTEGER NOT NULL  DEFAULT 0)",
        "CREATE INDEX T1_BKPIDX ON TESTER.T1_BKP(R_E_C_N_O_)",
        "CREATE SEQUENCE PUB.T1_TESTER_SEQ START WITH 3",
    };
    const std::string copy = "INSERT INTO TESTER.T1(A,N,D_E_L_E_T_,R_E_C_N_O_,R_E_C_D_E_L_) SELECT "
                             "A,N,D_E_L_E_T_,R_E_C_N_O_,R_E_C_D_E_L_ FROM TESTER.T1_BKP";
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "the put-back refused" : "put back");
        tOeTestEnv &env = tOeTestEnv::Get();
        S s;
        if (refused)
            s.Contains(copy).Times(1).Diag("22001", -20047, "Numeric value out of range");
        s.Contains("FROM SYSPROGRESS.SYSTABLES WHERE TBL = 'T1_BKP'")
            .Times(1)
            .Columns({"TBL:C:32"})
            .Row({"'T1_BKP'"});
        s.Append(Catalogue(false, left));
        env.Script(s);
        auto conn = tOeTestEnv::Connect();
        ASSERT_TRUE(conn);
        auto def = Definition();
        tActionFieldList actions;
        Widen(actions);
        const size_t mark = env.Log().Mark();
        EXPECT_EQ(conn->AlterTable(def.get(), actions), !refused) << conn->GetLastErrorText();
        Lines sent;
        for (const tStandinStatement &st : env.Log().Statements(mark))
            sent.push_back(st.Sql);
        const auto at = [&](const std::string &sql) { return std::find(sent.begin(), sent.end(), sql); };
        const auto lock = at("LOCK TABLE TESTER.T1_BKP IN EXCLUSIVE MODE");
        ASSERT_NE(lock, sent.end()) << env.Log().Text(mark);
        EXPECT_LT(lock, at(copy)) << env.Log().Text(mark);
        tCatalogueReplay after("OPENEDGE", left);
        after.ReplayTransactions(env.Log(), mark, {copy});
        if (refused) {
            EXPECT_NE(std::string(conn->GetLastErrorText()).find("could not be settled: it is kept"),
                      std::string::npos)
                << conn->GetLastErrorText();
            EXPECT_EQ(at("LOCK TABLE TESTER.T1 IN EXCLUSIVE MODE"), sent.end()) << env.Log().Text(mark);
            EXPECT_TRUE(after.Has("T1_BKP")) << env.Log().Text(mark);
            EXPECT_FALSE(after.Has("T1")) << env.Log().Text(mark);
        } else {
            EXPECT_LT(at(copy), at("LOCK TABLE TESTER.T1 IN EXCLUSIVE MODE")) << env.Log().Text(mark);
            EXPECT_FALSE(after.Has("T1_BKP")) << env.Log().Text(mark);
            EXPECT_EQ(after.Table("T1"), Before()) << env.Log().Text(mark);
        }
    }
}

// A failure after T1 was dropped (an index refused) is rolled back with every index, the one over the column
// the failed request drops too, and no backup is left.
TEST(OeRebuild, TheRollbackPutsBackEveryIndex) {
    tOeTestEnv &env = tOeTestEnv::Get();
    S s;
    s.Contains("CREATE UNIQUE INDEX T1_UNQ").Times(1).Diag("23000", -20047, "Duplicate key");
    s.Append(Catalogue(true));
    env.Script(s);
    auto conn = tOeTestEnv::Connect();
    ASSERT_TRUE(conn);
    auto def = Definition();
    tActionFieldList actions;
    Widen(actions);
    actions[1]->Flags = tActionField::DROPPED;
    const size_t mark = env.Log().Mark();
    EXPECT_FALSE(conn->AlterTable(def.get(), actions));
    const std::string error = conn->GetLastErrorText();
    EXPECT_NE(error.find("make the indexes again"), std::string::npos) << error;
    EXPECT_NE(error.find("kept as it was"), std::string::npos) << error;
    tCatalogueReplay after("OPENEDGE", Declared(true));
    after.ReplayTransactions(env.Log(), mark, {"CREATE UNIQUE INDEX T1_UNQ"});
    EXPECT_EQ(after.Table("T1"), tCatalogueReplay("OPENEDGE", Declared(true)).Table("T1"))
        << env.Log().Text(mark);
    EXPECT_FALSE(after.Has("T1_BKP")) << env.Log().Text(mark);
}

// Under EnableDecimal a number is NUMERIC(length,decimals): made narrower, it is probed before any DDL and
// refused while a row holds a value that would overflow or be rounded; a wider one needs no probe.
TEST(OeRebuild, ANarrowedDecimalNumberIsProbedBeforeAnyDdl) {
    const struct {
        int length, decimals;
        const char *probe; // "" for none
    } cases[] = {
        {5, 2, "SELECT TOP 1 R_E_C_N_O_ FROM TESTER.T1 WHERE N >= 1E3 OR N <= -1E3 OR N <> ROUND(N,2)"},
        {10, 6, "SELECT TOP 1 R_E_C_N_O_ FROM TESTER.T1 WHERE N >= 1E4 OR N <= -1E4"},
        {13, 4, "SELECT TOP 1 R_E_C_N_O_ FROM TESTER.T1 WHERE N <> ROUND(N,4)"},
        {8, 1, "SELECT TOP 1 R_E_C_N_O_ FROM TESTER.T1 WHERE N >= 1E7 OR N <= -1E7 OR N <> ROUND(N,1)"},
        {17, 6, ""},
    };
    for (const auto &c : cases) {
        for (bool held : {true, false}) {
            SCOPED_TRACE(std::to_string(c.length) + "," + std::to_string(c.decimals) + (held ? " held" : ""));
            if (!held && *c.probe == '\0')
                continue;
            tOeTestEnv &env = tOeTestEnv::Get();
            S s;
            if (*c.probe != '\0') {
                s.On(c.probe).Columns({"R_E_C_N_O_:I"});
                if (held)
                    s.Row({"2"});
            }
            s.Append(Catalogue());
            env.Script(s);
            auto conn = tOeTestEnv::Connect("OEAREA");
            ASSERT_TRUE(conn);
            auto def = Definition();
            tActionFieldList actions;
            auto *a = new tActionField("A", 'C', 10, 0);
            a->OldType = 'C';
            a->OldLength = 10;
            actions.Add(a);
            SizeN(actions, c.length, c.decimals);
            const size_t mark = env.Log().Mark();
            const bool ok = conn->AlterTable(def.get(), actions);
            const std::string log = env.Log().Text(mark);
            if (*c.probe != '\0') {
                EXPECT_NE(log.find(c.probe), std::string::npos) << log;
            } else {
                EXPECT_EQ(log.find("SELECT TOP 1 R_E_C_N_O_ FROM TESTER.T1 WHERE N"), std::string::npos)
                    << log;
            }
            if (held && *c.probe != '\0') {
                EXPECT_FALSE(ok);
                EXPECT_EQ(conn->GetLastErrorCode(), -19);
                EXPECT_EQ(log.find("CATALOGUE"), std::string::npos) << log;
            } else {
                EXPECT_TRUE(ok) << conn->GetLastErrorText();
            }
        }
    }
}

// With the online switch a number's new size changes only its field metadata. That is all a FLOAT column
// needs; under EnableDecimal the column is NUMERIC(length,decimals) and would keep its old size, so the
// change is refused before anything is written.
TEST(OeRebuild, ANumbersSizeChangedOnlineIsRefusedUnderEnableDecimal) {
    for (const char *alias : {"OE", "OEAREA"}) {
        SCOPED_TRACE(alias);
        const bool decimal = std::string(alias) == "OEAREA";
        tOeTestEnv &env = tOeTestEnv::Get();
        S s;
        s.On("UPDATE TESTER.QOR_FIELD SET FIELD_PREC = 17,FIELD_DEC = 8 WHERE FIELD_TABLE = 'TESTER.T1'  AND "
             "FIELD_NAME = 'N'");
        s.Append(Catalogue());
        env.Script(s);
        auto conn = tOeTestEnv::Connect(alias);
        ASSERT_TRUE(conn);
        tActionFieldList actions;
        SizeN(actions, 17, 8);
        const size_t mark = env.Log().Mark();
        const bool ok = conn->AlterTableAlterNumericFields("T1", actions);
        const std::string log = env.Log().Text(mark);
        EXPECT_EQ(ok, !decimal) << conn->GetLastErrorText() << log;
        EXPECT_EQ(log.find("QOR_FIELD SET") == std::string::npos, decimal) << log;
        if (decimal) {
            EXPECT_EQ(conn->GetLastErrorCode(), -19);
            EXPECT_NE(std::string(conn->GetLastErrorText()).find("EnableDecimal"), std::string::npos);
        }
    }
}

// A text cut shorter or a number made a text shorter than its digits (decimals written) is probed before
// any DDL and refused while a row holds such a value.
TEST(OeRebuild, ALossyChangeIsRefusedBeforeAnyDdl) {
    const struct {
        const char *name;
        char type;
        int length;
        uint16_t flags;
        const char *probe;
    } cases[] = {
        {"A", 'C', 4, tActionField::LENGTH_CHANGED, "WHERE LENGTH(RTRIM(A)) > 4"},
        {"N", 'C', 9, tActionField::TYPE_CHANGED, "WHERE N >= 1E2 OR N <= -1E1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.probe);
        tOeTestEnv &env = tOeTestEnv::Get();
        S s;
        s.On(std::string("SELECT COUNT(*) AS TOTAL FROM TESTER.T1 ") + c.probe)
            .Columns({"TOTAL:I"})
            .Row({"1"});
        s.Append(Catalogue());
        env.Script(s);
        auto conn = tOeTestEnv::Connect();
        ASSERT_TRUE(conn);
        auto def = Definition();
        tActionFieldList actions;
        Widen(actions);
        for (int32_t i = 0; i < actions.Count(); ++i) {
            tActionField &a = *actions[i];
            if (a.Name == c.name) {
                a.Type = c.type;
                a.Length = static_cast<uint16_t>(c.length);
                a.Decimals = 0;
                a.Flags = c.flags;
            }
        }
        const size_t mark = env.Log().Mark();
        EXPECT_FALSE(conn->AlterTable(def.get(), actions));
        EXPECT_EQ(conn->GetLastErrorCode(), -19);
        EXPECT_EQ(env.Log().Text(mark).find("CATALOGUE"), std::string::npos) << env.Log().Text(mark);
    }
}

// A column the table model has no type for (a bit column) is no field of the change: the rebuild is refused
// before any DDL instead of dropping it with its values.
TEST(OeRebuild, AColumnOutsideTheModelIsRefusedBeforeAnyDdl) {
    tOeTestEnv &env = tOeTestEnv::Get();
    env.Script(Catalogue());
    auto conn = tOeTestEnv::Connect();
    ASSERT_TRUE(conn);
    auto def = Definition();
    def->AddField("ACTIVE", 'X', 0, 0, false, true);
    tActionFieldList actions;
    Widen(actions);
    const size_t mark = env.Log().Mark();
    EXPECT_FALSE(conn->AlterTable(def.get(), actions));
    EXPECT_EQ(conn->GetLastErrorCode(), -19);
    EXPECT_NE(std::string(conn->GetLastErrorText()).find("ACTIVE"), std::string::npos);
    EXPECT_EQ(env.Log().Text(mark).find("CATALOGUE"), std::string::npos) << env.Log().Text(mark);
}

// The same seen as a client would: T1 as the catalogue holds it with a bit column, described before and
// after the change is asked for, keeps the column.
TEST(OeRebuild, AColumnOutsideTheModelIsStillThereInTheDescribeAfterwards) {
    tOeTestEnv &env = tOeTestEnv::Get();
    S s = Catalogue();
    s.Line("declare ALTER TABLE TESTER.T1 ADD ACTIVE BIT");
    env.Script(s);
    auto conn = tOeTestEnv::Connect();
    ASSERT_TRUE(conn);
    auto active = [&]() -> std::string {
        tTableDefinition def("T1", "OE");
        if (!conn->DescribeTable(&def))
            return std::string("no describe: ") + conn->GetLastErrorText();
        const tField *field = def.FindField("ACTIVE");
        return field == nullptr ? "no ACTIVE" : std::string(1, field->Type);
    };
    ASSERT_EQ(active(), "X");
    tTableDefinition def("T1", "OE");
    ASSERT_TRUE(conn->DescribeTable(&def));
    tActionFieldList actions;
    Widen(actions);
    const size_t mark = env.Log().Mark();
    EXPECT_FALSE(conn->AlterTable(&def, actions));
    EXPECT_EQ(active(), "X") << env.Log().Text(mark);
}

// A date or a logical changed to characters is not copied by the rebuild: the change is refused before any
// DDL while a row holds a value of it, and goes through when none does.
TEST(OeRebuild, ADateOrLogicalMadeCharactersIsRefusedWhileItHoldsValues) {
    for (char oldType : {'D', 'L'}) {
        for (bool held : {true, false}) {
            SCOPED_TRACE(std::string(1, oldType) + (held ? " held" : " empty"));
            const std::string probe = std::string("SELECT COUNT(*) AS TOTAL FROM TESTER.T1 WHERE ") +
                                      (oldType == 'D' ? "RTRIM(F) <> ''" : "F NOT IN ('F',' ')");
            tOeTestEnv &env = tOeTestEnv::Get();
            S s;
            // The probe of the field's values: two rows hold one, or none does.
            s.On(probe).Columns({"TOTAL:I"}).Row({held ? "2" : "0"});
            s.Append(Catalogue());
            env.Script(s);
            auto conn = tOeTestEnv::Connect();
            ASSERT_TRUE(conn);
            auto def = Definition();
            def->AddField("F", oldType, oldType == 'D' ? 8 : 1, 0, true, true);
            tActionFieldList actions;
            Widen(actions);
            auto *f = new tActionField("F", 'C', 8, 0);
            f->OldType = oldType;
            f->OldLength = oldType == 'D' ? 8 : 1;
            f->Flags = tActionField::TYPE_CHANGED;
            actions.Add(f);
            const size_t mark = env.Log().Mark();
            const bool ok = conn->AlterTable(def.get(), actions);
            const std::string log = env.Log().Text(mark);
            EXPECT_NE(log.find(probe), std::string::npos) << log;
            if (held) {
                EXPECT_FALSE(ok);
                EXPECT_EQ(conn->GetLastErrorCode(), -19);
                EXPECT_EQ(log.find("CREATE TABLE TESTER.T1_BKP"), std::string::npos) << log;
            } else {
                EXPECT_TRUE(ok) << conn->GetLastErrorText();
            }
        }
    }
}

// A column's NULL rule and default as the catalogue holds them: "NOT NULL DEFAULT 'X'", "DEFAULT 5".
std::string RuleOf(const tCatalogueReplay &replay, const std::string &column) {
    const auto *table = replay.Catalogue().FindTable("T1");
    if (table == nullptr)
        return "no T1";
    for (const auto &[name, written] : table->columns)
        if (name == column)
            return std::string(written.find("NOT NULL") != std::string::npos ? "NOT NULL " : "") +
                   "DEFAULT " + standin::Catalogue::DefaultExpression(written);
    return "no " + column;
}

// T1 made again keeps each column's own default, read from the catalogue before any DDL, where the column
// keeps its type and still holds it; else it takes the gateway's empty value. The same when a failed
// rebuild puts T1 back, and under AcceptNullContent, which leaves the columns' own NOT NULL as it is. A
// catalogue that cannot be read refuses the change before any DDL.
TEST(OeRebuild, EachColumnKeepsItsOwnDefault) {
    const struct {
        const char *what;
        const char *alias;
        int aLength;            // A VARCHAR(10) DEFAULT 'O''K'
        int nLength, nDecimals; // N DEFAULT 1234.5: FLOAT, NUMERIC(15,6) under EnableDecimal (OEAREA)
        const char *fails;      // a statement the DBMS refuses, or null
        const char *a, *n;      // A's and N's rule afterwards; null: refused before any DDL
    } cases[] = {
        {"widened", "OE", 12, 15, 6, nullptr, "NOT NULL DEFAULT 'O''K'", "NOT NULL DEFAULT 1234.5"},
        {"shortened below the default", "OE", 2, 15, 6, nullptr, "NOT NULL DEFAULT '  '",
         "NOT NULL DEFAULT 1234.5"},
        {"under AcceptNullContent", "OETRIM", 12, 15, 6, nullptr, "NOT NULL DEFAULT 'O''K'",
         "NOT NULL DEFAULT 1234.5"},
        {"put back after a failure", "OE", 12, 15, 6, "FROM TESTER.T1_BKP  WHERE R_E_C_N_O_ > 0",
         "NOT NULL DEFAULT 'O''K'", "NOT NULL DEFAULT 1234.5"},
        {"a decimal narrowed below the default", "OEAREA", 10, 5, 2, nullptr, "NOT NULL DEFAULT 'O''K'",
         "NOT NULL DEFAULT 0.0"},
        {"a decimal that still holds the default", "OEAREA", 10, 13, 4, nullptr, "NOT NULL DEFAULT 'O''K'",
         "NOT NULL DEFAULT 1234.5"},
        {"the defaults unread", "OE", 12, 15, 6, "DFLT_VALUE", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const bool decimal = std::string(c.alias) == "OEAREA";
        Lines declared = kDeclared;
        declared[0] =
            std::string("CREATE TABLE TESTER.T1(A VARCHAR(10) NOT NULL  DEFAULT 'O''K',N ") +
            (decimal ? "NUMERIC(15,6)" : "FLOAT") +
            " NOT NULL  DEFAULT 1234.5,D_E_L_E_T_ VARCHAR(1) NOT NULL  DEFAULT ' ',R_E_C_N_O_ INTEGER "
            "NOT NULL  DEFAULT 0,R_E_C_D_E_L_ INTEGER NOT NULL  DEFAULT 0, CONSTRAINT T1_PK PRIMARY "
            "KEY (R_E_C_N_O_) )";
        tOeTestEnv &env = tOeTestEnv::Get();
        S s;
        if (c.fails != nullptr)
            s.Contains(c.fails).Times(1).Diag("HY000", -20000, "refused");
        // No row holds a value the narrowed number would lose.
        s.Contains("SELECT TOP 1 R_E_C_N_O_ FROM TESTER.T1 WHERE N").Columns({"R_E_C_N_O_:I"});
        s.Append(Catalogue(false, declared));
        env.Script(s);
        auto conn = tOeTestEnv::Connect(c.alias);
        ASSERT_TRUE(conn);
        auto def = Definition();
        tActionFieldList actions;
        Widen(actions);
        actions[0]->Length = static_cast<uint16_t>(c.aLength);
        actions[1]->Length = static_cast<uint16_t>(c.nLength);
        actions[1]->Decimals = static_cast<uint16_t>(c.nDecimals);
        if (c.nLength != 15 || c.nDecimals != 6)
            actions[1]->Flags = tActionField::LENGTH_CHANGED | tActionField::DECIMALS_CHANGED;
        const size_t mark = env.Log().Mark();
        const bool ok = conn->AlterTable(def.get(), actions);
        EXPECT_EQ(ok, c.a != nullptr && c.fails == nullptr) << conn->GetLastErrorText();
        tCatalogueReplay after("OPENEDGE", declared);
        after.ReplayTransactions(env.Log(), mark, c.fails != nullptr ? Lines{c.fails} : Lines{});
        const std::string log = env.Log().Text(mark);
        if (c.a == nullptr) {
            EXPECT_NE(conn->GetLastErrorCode(), 0);
            EXPECT_EQ(log.find("CATALOGUE"), std::string::npos) << log;
            continue;
        }
        EXPECT_EQ(RuleOf(after, "A"), c.a) << log;
        EXPECT_EQ(RuleOf(after, "N"), c.n) << log;
        // The control columns keep the gateway's own.
        EXPECT_EQ(RuleOf(after, "D_E_L_E_T_"), "NOT NULL DEFAULT ' '") << log;
        EXPECT_EQ(RuleOf(after, "R_E_C_N_O_"), "NOT NULL DEFAULT 0") << log;
        EXPECT_FALSE(after.Has("T1_BKP")) << log;
    }
}

// T1 as Declared(false) makes it, with A of `width` characters defaulting to `value` (a literal).
Lines DeclaredWithA(int width, const std::string &value) {
    Lines declared = kDeclared;
    declared[0] = "CREATE TABLE TESTER.T1(A VARCHAR(" + std::to_string(width) + ") NOT NULL  DEFAULT " + value +
                  ",N FLOAT NOT NULL  DEFAULT 0,D_E_L_E_T_ VARCHAR(1) NOT NULL  DEFAULT ' ',R_E_C_N_O_ INTEGER "
                  "NOT NULL  DEFAULT 0,R_E_C_D_E_L_ INTEGER NOT NULL  DEFAULT 0, CONSTRAINT T1_PK PRIMARY KEY "
                  "(R_E_C_N_O_) )";
    return declared;
}

// When the DBMS refuses the kept default in the new table, the rebuild is rolled back: T1 comes back with its
// rows, indexes and its own default, no backup is left, and the answer names the failed step.
TEST(OeRebuild, ANewTableWhoseOwnDefaultIsRefusedIsRolledBack) {
    const Lines declared = DeclaredWithA(10, "'O''K'");
    tOeTestEnv &env = tOeTestEnv::Get();
    S s;
    s.Contains("DEFAULT 'O''K'").Diag("22001", -20150, "Default value does not fit its data type");
    s.Append(Catalogue(false, declared));
    env.Script(s);
    auto conn = tOeTestEnv::Connect();
    ASSERT_TRUE(conn);
    auto def = Definition();
    tActionFieldList actions;
    Widen(actions);
    const size_t mark = env.Log().Mark();
    EXPECT_FALSE(conn->AlterTable(def.get(), actions));
    const std::string error = conn->GetLastErrorText();
    EXPECT_NE(error.find("create the new table"), std::string::npos) << error;
    EXPECT_NE(error.find("kept as it was"), std::string::npos) << error;
    tCatalogueReplay after("OPENEDGE", declared);
    after.ReplayTransactions(env.Log(), mark, {"DEFAULT 'O''K'"});
    const std::string log = env.Log().Text(mark);
    EXPECT_EQ(after.Table("T1"), tCatalogueReplay("OPENEDGE", declared).Table("T1")) << log;
    EXPECT_EQ(RuleOf(after, "A"), "NOT NULL DEFAULT 'O''K'") << log;
    EXPECT_FALSE(after.Has("T1_BKP")) << log;
}

// A VARCHAR's width counts characters: a default of four accented characters (eight bytes) stays on a
// column shortened to four. A default longer than the catalogue read's bound text arrives cut and is not
// kept: the column takes the gateway's empty value.
TEST(OeRebuild, ADefaultIsMeasuredInCharactersAndACutOneIsNotKept) {
    const std::string accented = "\xc3\x81\xc3\x89\xc3\x8d\xc3\x93";
    const std::string longText(1100, 'X'); // beyond the bytes the read binds for DFLT_VALUE
    const struct {
        const char *what;
        int width, length;
        std::string value, rule;
    } cases[] = {
        {"four characters on four", 10, 4, "'" + accented + "'", "NOT NULL DEFAULT '" + accented + "'"},
        {"cut by the read", 1200, 1210, "'" + longText + "'", "NOT NULL DEFAULT '" + std::string(1210, ' ') + "'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Lines declared = DeclaredWithA(c.width, c.value);
        tOeTestEnv &env = tOeTestEnv::Get();
        S s;
        s.Append(Catalogue(false, declared));
        env.Script(s);
        auto conn = tOeTestEnv::Connect();
        ASSERT_TRUE(conn);
        auto def = Definition();
        def->GetField(0)->Length = static_cast<uint16_t>(c.width);
        tActionFieldList actions;
        Widen(actions);
        actions[0]->OldLength = static_cast<uint16_t>(c.width);
        actions[0]->Length = static_cast<uint16_t>(c.length);
        const size_t mark = env.Log().Mark();
        EXPECT_TRUE(conn->AlterTable(def.get(), actions)) << conn->GetLastErrorText();
        tCatalogueReplay after("OPENEDGE", declared);
        after.Replay(env.Log(), mark);
        EXPECT_EQ(RuleOf(after, "A"), c.rule) << env.Log().Text(mark);
    }
}

// A default as the catalogue keeps it, written back after DEFAULT by the column's type; and whether a number
// is a value of a NUMERIC size.
TEST(OeRebuild, DefaultTextsAndNumberSizes) {
    auto Unworded = [](const char *shown) { return std::string(UnwordedDefault(shown).c_str()); };
    // The most digits a number's default is written with, and one more.
    const std::string fifty(50, '9'), longer = fifty + "9", plusLonger = "+" + longer;
    const struct {
        const char *type, *stored;
        std::string written;
    } texts[] = {
        {"varchar", "SEM NOME", "'SEM NOME'"},
        {"varchar", "O'K", "'O''K'"},
        {"varchar", "  ", "'  '"},
        {"varchar", "?", ""},
        {"float", "5", "5"},
        {"numeric", " -2.50 ", "-2.50"},
        {"integer", "?", ""},
        {"numeric", "null", ""},
        // A number in another form: the plain number of its value where it is one, else unworded.
        {"float", "1E3", "1000"},
        {"integer", "+5", "5"},
        {"numeric", "2.50e-2", "0.025"},
        {"float", "-1.5E+2", "-150"},
        {"float", "-0E4", "0"},
        {"float", "1E300", Unworded("1E300")},
        {"bigint", "0x10", Unworded("0x10")},
        {"integer", "1+2", Unworded("1+2")},
        {"bigint", "12abc", Unworded("12abc")},
        {"float", ".", Unworded(".")},
        {"numeric", fifty.c_str(), fifty},
        {"numeric", longer.c_str(), Unworded(longer.c_str())},
        {"numeric", plusLonger.c_str(), Unworded(plusLonger.c_str())},
        // A date's: the current date as SQL names it, a literal only in the form that reads the same under
        // any date format, a day the calendar has; any other form unworded.
        {"date", "TODAY", "SYSDATE"},
        {"date", " sysdate ", "SYSDATE"},
        {"date", "2026-01-31", "'2026-01-31'"},
        {"date", "2024-02-29", "'2024-02-29'"},
        {"date", "2026-02-29", Unworded("2026-02-29")},
        {"date", " 01/31/2026 ", Unworded("01/31/2026")},
        {"date", "2026-01-31 10:30:00", Unworded("2026-01-31 10:30:00")},
        {"date", "{d '2026-01-31'}", Unworded("{d '2026-01-31'}")},
        {"date", "?", ""},
        {"date", "", ""},
        // A function default reads as its name: the gateway's empty value, never the name as a literal.
        {"varchar", "USER", ""},
        {"varchar", " sysdate ", ""},
        {"varchar", "Today", ""},
        {"varchar", "NULL", ""},
        {"varchar", "USERS", "'USERS'"},
        {"lvarbinary", "0", ""},
    };
    for (const auto &t : texts)
        EXPECT_EQ(std::string(OeDefaultText(t.type, t.stored).c_str()), t.written)
            << t.type << " " << t.stored;
    const struct {
        const char *number;
        int length, decimals;
        bool fits;
    } sizes[] = {
        {"123.5", 5, 2, true},   {"1234.5", 5, 2, false}, {"0.125", 5, 2, false}, {"-99.50", 4, 2, true},
        {"107.10", 3, 1, false}, {"007.10", 2, 1, true},  {"1E3", 10, 0, false},  {"5", 1, 0, true},
    };
    for (const auto &z : sizes)
        EXPECT_EQ(OeNumberFits(z.number, z.length, z.decimals), z.fits) << z.number;
}

} // namespace
} // namespace vandrel::test
