// The shared restructuring plan: which changes are probed, what is refused before any DDL, which indexes
// come back and how the undo list runs. The driver texts here are minimal; the statements a probe sends are
// answered from a map of conditions.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib_vandrel/dbconn/rebuildcolumns.h"
#include "lib_vandrel/dbconn/restructure.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "tests/lib_vandrel/dbconn/sql_recorder.h"

namespace vandrel {
namespace {

using test::tSQLRecorderConnection;

struct tProbeDouble {
    std::map<std::string, double> answers; // condition -> rows; absent conditions count 0
    std::vector<std::string> asked;
    int64_t highest = 10;
    double rows = 3;
    bool indexesRead = true;
    std::vector<tRestructIndex> indexes;

    tRestructureTexts Texts() {
        tRestructureTexts texts;
        texts.Highest = [this](const char *) { return highest; };
        texts.CountRows = [this](const char *, const char *condition) {
            if (condition == nullptr || *condition == '\0')
                return rows;
            asked.emplace_back(condition);
            auto it = answers.find(condition);
            return it == answers.end() ? 0.0 : it->second;
        };
        texts.ReadIndexes = [this](const char *, std::vector<tRestructIndex> &out) {
            out = indexes;
            return indexesRead;
        };
        texts.CreateIndex = [](const tRestructIndex &index, const char *table) {
            tString sql(index.Unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ");
            sql += index.Name + " ON " + table + " (";
            for (size_t k = 0; k < index.Keys.size(); ++k)
                sql += (k ? "," : "") + index.Keys[k] + (index.IsDescending(k) ? " DESC" : "");
            return sql + ")" + index.Storage;
        };
        return texts;
    }
};

tTableDefinition Orders() {
    tTableDefinition d("ORDERS", "ENV");
    d.AddField("CODE", 'C', 6, 0, true, true);
    d.AddField("QTY", 'N', 12, 2, true, true);
    d.AddField("NOTE", 'C', 20, 0, true, true);
    d.AddField("D_E_L_E_T_", 'C', 1, 0, false, true);
    d.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    d.AddField("S_T_A_M_P_", 'J', 8, 0, false, true);
    return d;
}

tActionField *Action(const char *name, char oldType, uint16_t oldLength, uint16_t oldDecimals, char type,
                     uint16_t length, uint16_t decimals, uint16_t flags) {
    auto *a = new tActionField(name, type, length, decimals);
    a->OldType = oldType;
    a->OldLength = oldLength;
    a->OldDecimals = oldDecimals;
    a->Flags = flags;
    return a;
}

tRestructIndex Index(const char *name, std::vector<const char *> keys, bool unique = false) {
    tRestructIndex index;
    index.Name = name;
    index.Unique = unique;
    for (const char *k : keys)
        index.Keys.emplace_back(k);
    return index;
}

constexpr uint16_t kType = tActionField::TYPE_CHANGED;
constexpr uint16_t kLength = tActionField::LENGTH_CHANGED;

struct tLossCase {
    const char *label;
    char oldType;
    uint16_t oldLength, oldDecimals;
    uint16_t length;
    uint16_t flags;
    const char *condition; // the probe that finds rows
    int64_t integerLimit;
    bool refused;
    char type = 'C';
};

TEST(RestructurePlan, LossyChangesAreProbedAndRefusedBeforeAnyDDL) {
    const tLossCase cases[] = {
        {"shortening that cuts", 'C', 20, 0, 5, kLength, "LENGTH(RTRIM(NOTE)) > 5", 0, true},
        {"shortening that fits", 'C', 20, 0, 5, kLength, "", 0, false},
        {"digits beyond the text", 'N', 12, 0, 3, kType, "NOTE >= 1000 OR NOTE <= -100", 0, true},
        {"fractions dropped", 'N', 12, 2, 10, kType, "NOTE <> FLOOR(NOTE)", 0, true},
        {"outside the integer", 'N', 15, 0, 12, kType, "NOTE > 2147483647 OR NOTE < -2147483648", 2147483647,
         true},
        {"integers that fit", 'N', 12, 0, 6, kType, "", 2147483647, false},
        {"logical to number, values set", 'L', 1, 0, 1, kType, "LENGTH(RTRIM(NOTE)) > 0 AND NOTE <> 'F'", 0,
         true, 'N'},
        {"number to logical, all zero", 'N', 12, 2, 1, kType, "", 0, false, 'L'},
    };
    for (const tLossCase &c : cases) {
        SCOPED_TRACE(c.label);
        tSQLRecorderConnection connection("POSTGRES", "ENV");
        tProbeDouble probe;
        if (*c.condition)
            probe.answers[c.condition] = 2;
        tRestructureTexts texts = probe.Texts();
        texts.IntegerLimit = c.integerLimit;
        tActionFieldList actions;
        actions.Add(Action("NOTE", c.oldType, c.oldLength, c.oldDecimals, c.type, c.length, 0, c.flags));
        tRestructurePlan plan(connection, texts, "test");
        tTableDefinition d = Orders();
        EXPECT_EQ(plan.Prepare(d, actions), !c.refused);
        if (c.refused) {
            EXPECT_EQ(connection.GetLastErrorCode(), -19);
            EXPECT_NE(std::string(connection.GetLastErrorText()).find("NOTE"), std::string::npos);
        }
        if (*c.condition) {
            bool asked = false;
            for (const std::string &a : probe.asked)
                asked = asked || a == c.condition;
            EXPECT_TRUE(asked) << c.condition;
        }
    }
}

// The portable probes name the column as the kind's statements do (a column named KEY, which SQL Server
// takes only bracketed): each test of a number made text, of a shortened text and of a retyped column.
TEST(RestructurePlan, TheProbesNameTheColumnAsTheKindWritesIt) {
    // A number made text: its decimals, its integer range and its digits.
    const std::vector<std::string> toText = {"[KEY] <> FLOOR([KEY])",
                                             "[KEY] > 2147483647 OR [KEY] < -2147483648",
                                             "[KEY] >= 10000000000 OR [KEY] <= -1000000000"};
    const struct {
        char oldType;
        uint16_t oldDecimals;
        char type;
        uint16_t length;
        uint16_t flags;
        std::vector<std::string> probes;
    } cases[] = {
        {'N', 2, 'C', 10, kType, toText},
        {'C', 0, 'C', 5, kLength, {"LEN([KEY]) > 5"}},
        {'L', 0, 'N', 12, kType, {"LEN([KEY]) > 0 AND [KEY] <> 'F'"}},
        {'J', 0, 'N', 12, kType, {"[KEY] IS NOT NULL"}},
        {'N', 0, 'L', 1, kType, {"[KEY] <> 0"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(1, c.oldType) + " to " + c.type);
        tSQLRecorderConnection connection("MSSQL", "ENV");
        tProbeDouble probe;
        tRestructureTexts texts = probe.Texts();
        texts.IntegerLimit = 2147483647;
        texts.ColumnName = [](const char *column) { return tString("[") + column + "]"; };
        texts.TextLength = [](const char *column) { return tString("LEN([") + column + "])"; };
        tActionFieldList actions;
        actions.Add(Action("KEY", c.oldType, 20, c.oldDecimals, c.type, c.length, 0, c.flags));
        tTableDefinition d = Orders();
        d.AddField("KEY", c.oldType, 20, c.oldDecimals, true, true);
        tRestructurePlan plan(connection, texts, "test");
        ASSERT_TRUE(plan.Prepare(d, actions)) << connection.GetLastErrorText();
        EXPECT_EQ(probe.asked, c.probes);
    }
}

TEST(RestructurePlan, RefusesWhatItCannotReadOrCarry) {
    struct tCase {
        const char *label;
        int64_t highest;
        double rows;
        bool indexesRead;
        char type;
        bool refused;
    } cases[] = {
        {"highest number unreadable", -1, 3, true, 'C', true},
        {"rows not counted", 5, -1, true, 'C', true},
        {"catalogue indexes unreadable", 5, 3, false, 'C', true},
        {"retyped with values", 5, 3, true, 'N', true},
        // The highest number is 0 but a row numbered 0 holds a value: the table is not empty.
        {"retyped, only a row numbered 0", 0, 1, true, 'N', true},
        {"retyped, empty table", 0, 0, true, 'N', false},
    };
    for (const tCase &c : cases) {
        SCOPED_TRACE(c.label);
        tSQLRecorderConnection connection("POSTGRES", "ENV");
        tProbeDouble probe;
        probe.highest = c.highest;
        probe.rows = c.rows;
        probe.indexesRead = c.indexesRead;
        probe.answers["LENGTH(RTRIM(NOTE)) > 0"] = c.rows;
        tActionFieldList actions;
        actions.Add(Action("NOTE", 'C', 20, 0, c.type, 20, 0, c.type == 'C' ? kLength : kType));
        tRestructurePlan plan(connection, probe.Texts(), "test");
        tTableDefinition d = Orders();
        EXPECT_EQ(plan.Prepare(d, actions), !c.refused);
        if (c.refused) {
            EXPECT_EQ(connection.GetLastErrorCode(), -19);
        }
    }
}

TEST(RestructurePlan, IndexesComeBackWithTheirPropertiesAndTheStampIndexOnce) {
    tSQLRecorderConnection connection("POSTGRES", "ENV");
    tProbeDouble probe;
    tRestructIndex code = Index("ORDERS1", {"CODE", "R_E_C_N_O_", "D_E_L_E_T_"});
    code.Descending = {false, true, false};
    code.Storage = " TABLESPACE IDX";
    probe.indexes = {code, Index("ORDERS_UNQ", {"CODE", "D_E_L_E_T_"}, true), Index("ORDERS2", {"NOTE"}),
                     Index("ORDERS_ST", {"S_T_A_M_P_"})};
    tActionFieldList actions;
    actions.Add(Action("CODE", 'C', 6, 0, 'C', 8, 0, kLength));
    actions.Add(Action("NOTE", 'C', 20, 0, 'C', 20, 0, tActionField::DROPPED));
    tRestructurePlan plan(connection, probe.Texts(), "test");
    tTableDefinition d = Orders();
    ASSERT_TRUE(plan.Prepare(d, actions));
    EXPECT_TRUE(plan.StampIndexListed());

    std::vector<std::string> made;
    auto exec = [&](const tString &sql) {
        made.emplace_back(sql.c_str());
        return true;
    };
    // In place: the indexes over the changed and the dropped column; the one on the dropped column stays
    // gone.
    ASSERT_EQ(plan.Affected().size(), 3u);
    ASSERT_TRUE(plan.MakeIndexesAgain(plan.Affected(), nullptr, exec));
    EXPECT_EQ(made, (std::vector<std::string>{
                        "CREATE INDEX ORDERS1 ON ORDERS (CODE,R_E_C_N_O_ DESC,D_E_L_E_T_) TABLESPACE IDX",
                        "CREATE UNIQUE INDEX ORDERS_UNQ ON ORDERS (CODE,D_E_L_E_T_)"}));
    // A rebuild that makes the stamp index with its trigger leaves the listed one out.
    made.clear();
    ASSERT_TRUE(plan.MakeIndexesAgain(plan.AllIndexes(), &d, exec, true));
    EXPECT_EQ(made.size(), 2u);
    made.clear();
    ASSERT_TRUE(plan.MakeIndexesAgain(plan.AllIndexes(), &d, exec, false));
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(made[2], "CREATE INDEX ORDERS_ST ON ORDERS (S_T_A_M_P_)");
    // A failing statement stops the list.
    int calls = 0;
    EXPECT_FALSE(plan.MakeIndexesAgain(plan.AllIndexes(), &d, [&](const tString &) { return ++calls > 5; }));
    EXPECT_EQ(calls, 1);
}

// A unified table's unique key ends in R_E_C_I_N_P_: a new table made without it would lose the key while
// the change answers success. The plan refuses before any DDL, and making the indexes again refuses too.
TEST(RestructurePlan, AnIndexWhoseKeyTheNewTableLacksIsRefused) {
    tSQLRecorderConnection connection("POSTGRES", "ENV");
    tProbeDouble probe;
    probe.indexes = {Index("ORDERS1", {"CODE", "R_E_C_N_O_"}),
                     Index("ORDERS_UNQ", {"CODE", "R_E_C_I_N_P_"}, true),
                     Index("ORDERS2", {"NOTE", "R_E_C_I_N_P_"})};
    tActionFieldList actions;
    actions.Add(Action("CODE", 'C', 6, 0, 'C', 8, 0, kLength));
    actions.Add(Action("NOTE", 'C', 20, 0, 'C', 20, 0, tActionField::DROPPED));
    tTableDefinition old("ORDERS", "ENV");
    old.AddField("CODE", 'C', 6, 0, true, true);
    old.AddField("NOTE", 'C', 20, 0, true, true);
    old.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    old.AddField("R_E_C_I_N_P_", 'R', 15, 0, false, true);
    tRestructurePlan plan(connection, probe.Texts(), "test");
    ASSERT_TRUE(plan.Prepare(old, actions));
    std::vector<std::string> made;
    auto exec = [&](const tString &sql) {
        made.emplace_back(sql.c_str());
        return true;
    };
    for (bool carried : {false, true}) {
        SCOPED_TRACE(carried ? "R_E_C_I_N_P_ carried" : "R_E_C_I_N_P_ left out");
        connection.ClearLastError();
        made.clear();
        tTableDefinition now("ORDERS", "ENV");
        now.AddField("CODE", 'C', 8, 0, true, true);
        now.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
        if (carried)
            now.AddField("R_E_C_I_N_P_", 'R', 15, 0, false, true);
        EXPECT_EQ(plan.KeepsIndexes(now), carried);
        EXPECT_EQ(plan.MakeIndexesAgain(plan.AllIndexes(), &now, exec), carried);
        if (carried) {
            // The index over the dropped column is not made again and refuses nothing.
            EXPECT_EQ(made, (std::vector<std::string>{"CREATE INDEX ORDERS1 ON ORDERS (CODE,R_E_C_N_O_)",
                                                      "CREATE UNIQUE INDEX ORDERS_UNQ ON ORDERS "
                                                      "(CODE,R_E_C_I_N_P_)"}));
        } else {
            EXPECT_EQ(connection.GetLastErrorCode(), -19);
            EXPECT_NE(std::string(connection.GetLastErrorText()).find("ORDERS_UNQ"), std::string::npos);
            EXPECT_EQ(made.size(), 1u);
        }
    }
}

// The undo of a failed change puts every index back on the old table, the one over a column the request
// drops too, and goes on after one that fails.
TEST(RestructurePlan, TheUndoMakesEveryIndexBack) {
    tSQLRecorderConnection connection("DB2", "ENV");
    tProbeDouble probe;
    tRestructIndex expression = Index("ORDERS3", {"CODE"});
    expression.Expression = true;
    probe.indexes = {Index("ORDERS1", {"CODE", "R_E_C_N_O_", "D_E_L_E_T_"}, true), Index("ORDERS2", {"NOTE"}),
                     expression};
    tActionFieldList actions;
    actions.Add(Action("NOTE", 'C', 20, 0, 'C', 20, 0, tActionField::DROPPED));
    tRestructurePlan plan(connection, probe.Texts(), "test");
    tTableDefinition d = Orders();
    ASSERT_TRUE(plan.Prepare(d, actions));
    std::vector<std::string> made;
    EXPECT_FALSE(plan.MakeIndexesBack(plan.AllIndexes(), [&](const tString &sql) {
        made.emplace_back(sql.c_str());
        return made.size() > 1;
    }));
    EXPECT_EQ(made,
              (std::vector<std::string>{"CREATE UNIQUE INDEX ORDERS1 ON ORDERS (CODE,R_E_C_N_O_,D_E_L_E_T_)",
                                        "CREATE INDEX ORDERS2 ON ORDERS (NOTE)"}));
}

// Before any DDL the plan refuses what would lose an index's point: a key of a unique index dropped, or a
// column an expression index reads dropped or retyped (changed at all when the index has no text of its own).
// A memo whose kind changes is a type change, refused while a row holds one. An expression carried by its own
// text comes back from it; so does an index bound to its columns' types, unless their type changes.
TEST(RestructurePlan, ChangesThatWouldLoseAnIndexOrAMemoAreRefused) {
    tRestructIndex lower = Index("ORDERS_LOW", {"CODE"}, true);
    lower.Expression = true;
    lower.Definition = "USING btree (lower(code))";
    tRestructIndex bare = Index("ORDERS_BARE", {"CODE"});
    bare.Expression = true;
    tRestructIndex upper = Index("ORDERS_UP", {"CODE"});
    upper.Expression = true;
    upper.Definition = "USING btree (upper(code))";
    tRestructIndex hashed = Index("ORDERS_HASH", {"CODE"});
    hashed.Definition = "USING hash (code)";
    hashed.TypeBound = true;
    const struct {
        const char *label;
        tRestructIndex index;
        const char *field;
        char oldType, type;
        uint16_t oldLength, length, flags;
        bool refused;
        const char *why;
    } cases[] = {
        {"unique key dropped", Index("ORDERS_UNQ", {"NOTE", "D_E_L_E_T_"}, true), "NOTE", 'C', 'C', 20, 20,
         tActionField::DROPPED, true, "unique index [ORDERS_UNQ]"},
        {"plain index's key dropped", Index("ORDERS2", {"NOTE", "D_E_L_E_T_"}), "NOTE", 'C', 'C', 20, 20,
         tActionField::DROPPED, false, ""},
        // Made again from its own text over the column as it then is; not when the column goes or its
        // type changes, nor without a text of its own.
        {"expression over a shortened column", lower, "CODE", 'C', 'C', 6, 4, kLength, false, ""},
        {"expression over a widened column", lower, "CODE", 'C', 'C', 6, 10, kLength, false, ""},
        {"expression over a dropped column", upper, "CODE", 'C', 'C', 6, 6, tActionField::DROPPED, true,
         "index [ORDERS_UP], an expression"},
        {"expression over a retyped column", lower, "CODE", 'C', 'N', 6, 6, tActionField::TYPE_CHANGED, true,
         "index [ORDERS_LOW], an expression"},
        {"expression without its text, column widened", bare, "CODE", 'C', 'C', 6, 10, kLength, true,
         "index [ORDERS_BARE], an expression"},
        {"expression over another column", lower, "NOTE", 'C', 'C', 20, 30, kLength, false, ""},
        // An access method (or operator class) chosen for the column's type: kept over a longer or shorter
        // text, refused over a change of type.
        {"type-bound index over a widened column", hashed, "CODE", 'C', 'C', 6, 10, kLength, false, ""},
        {"type-bound index over a retyped column", hashed, "CODE", 'C', 'N', 6, 6, tActionField::TYPE_CHANGED,
         true, "index [ORDERS_HASH], whose operator class"},
        {"memo made binary, filled", Index("ORDERS2", {"NOTE"}), "MEMO", 'M', 'M', 11, 10, 0, true,
         "would lose its values"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        tSQLRecorderConnection connection("POSTGRES", "ENV");
        tProbeDouble probe;
        probe.indexes = {c.index};
        probe.answers["LENGTH(RTRIM(MEMO)) > 0"] = 2;
        tActionFieldList actions;
        actions.Add(Action(c.field, c.oldType, c.oldLength, 0, c.type, c.length, 0, c.flags));
        tRestructurePlan plan(connection, probe.Texts(), "test");
        tTableDefinition d = Orders();
        EXPECT_EQ(plan.Prepare(d, actions), !c.refused);
        if (c.refused) {
            EXPECT_EQ(connection.GetLastErrorCode(), -19);
            EXPECT_NE(std::string(connection.GetLastErrorText()).find(c.why), std::string::npos)
                << connection.GetLastErrorText();
        }
    }
    EXPECT_EQ(std::string(PlainCreateIndexSQL(lower, "T_NI1", "T_NEW").c_str()),
              "CREATE UNIQUE INDEX T_NI1 ON T_NEW USING btree (lower(code))");
}

// A number written with its decimals needs room for its sign: "-0.5" takes four characters.
TEST(RestructureLoss, TheDigitProbeCountsTheSign) {
    const struct {
        uint16_t length, oldDecimals;
        const char *condition;
    } cases[] = {
        {3, 1, "X >= 1E1 OR X < 0"},
        {1, 0, "X >= 1E1 OR X < 0"},
        {4, 1, "X >= 1E2 OR X <= -1E1"},
        {10, 2, "X >= 1E7 OR X <= -1E6"},
        {2, 2, "1=1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.condition);
        std::unique_ptr<tActionField> a(Action("X", 'N', 12, c.oldDecimals, 'C', c.length, 0, kType));
        EXPECT_EQ(std::string(DigitsLossCondition(*a).c_str()), c.condition);
    }
}

// Whether a column made again keeps its own default: the catalogue's text as it stands, or empty where the
// gateway's empty value goes in its place.
TEST(RestructureDefaults, AColumnKeepsItsOwnDefaultWhereItStillHoldsIt) {
    const struct {
        const char *text;
        char oldType;
        uint16_t oldLength;
        char type;
        uint16_t length;
        bool kept;
        bool inCharacters = false;
    } cases[] = {
        {"", 'C', 6, 'C', 6, false},
        // The gateway's own empty values, as SQL Server and PostgreSQL keep them.
        {"(' ')", 'C', 6, 'C', 10, false},
        {"((0))", 'N', 8, 'N', 12, false},
        {"('F')", 'L', 1, 'L', 1, false},
        {"'  '::bpchar", 'C', 2, 'C', 4, false},
        // Counted in characters where the kind counts so: two of them in four bytes; else in bytes.
        {"(N'\xC3\xA9\xC3\xA9')", 'C', 2, 'C', 2, true, true},
        {"(N'\xC3\xA9\xC3\xA9')", 'C', 2, 'C', 6, true, true},
        {"(N'\xC3\xA9\xC3\xA9')", 'C', 6, 'C', 2, true, true},
        {"(N'\xC3\xA9\xC3\xA9')", 'C', 2, 'C', 1, false, true},
        {"(N'\xC3\xA9\xC3\xA9')", 'C', 6, 'C', 2, false},
        {"(N'\xC3\xA9\xC3\xA9')", 'C', 6, 'C', 4, true},
        {"('it''s')", 'C', 6, 'C', 4, true},
        {"('it''s')", 'C', 6, 'C', 3, false},
        // An expression is kept while the column is as long or longer, never on a shrink.
        {"(upper('ab'))", 'C', 6, 'C', 6, true},
        {"(upper('ab'))", 'C', 6, 'C', 8, true},
        {"(upper('ab'))", 'C', 6, 'C', 4, false},
        {"((5))", 'N', 8, 'N', 12, true},
        // A type change takes the new type's empty value; dates and logicals are text in the catalogue.
        {"((5))", 'N', 8, 'C', 10, false},
        {"('5')", 'C', 1, 'N', 8, false},
        // Only text stays text: a date or a logical made text keeps its default, text made a date or a
        // logical, or one of them made the other, does not; nor a memo that changes kind. A smaller number
        // keeps its default (the driver judges whether it fits).
        {"('T')", 'L', 1, 'C', 1, true},
        {"('20240101')", 'D', 8, 'C', 8, true},
        {"('20240101')", 'C', 8, 'D', 8, false},
        {"('T')", 'C', 1, 'L', 1, false},
        {"('T')", 'L', 1, 'D', 8, false},
        {"('abc')", 'M', 10, 'M', 11, false},
        {"((5))", 'N', 8, 'N', 5, true},
        {"NULL", 'C', 6, 'C', 8, true},
        // The gateway's empty value under several casts and parentheses.
        {"(('  '::character varying))::bpchar", 'C', 2, 'C', 4, false},
        {"((0)::numeric)", 'N', 8, 'N', 12, false},
        {"()", 'C', 6, 'C', 6, false},
        // A text that would reach past its DEFAULT clause is never written.
        {"('A'),('B')", 'C', 6, 'C', 6, false},
        {"('A'--)", 'C', 6, 'C', 6, false},
        {"('A'/*x*/)", 'C', 6, 'C', 6, false},
        {"('A')); DROP TABLE T --", 'C', 6, 'C', 6, false},
        {"('A)", 'C', 6, 'C', 6, false},
        {"(substring('a,b',1,1))", 'C', 6, 'C', 6, true},
        {"('X') NOT NULL", 'C', 6, 'C', 6, false},
        {"'X' CHECK (1=0)", 'C', 6, 'C', 6, false},
        {"CREATE DEFAULT D AS 'X'", 'C', 6, 'C', 6, false},
        {"q'[ ' ]', 1) --'", 'C', 6, 'C', 6, false},
        {"[x'] , (1) --'", 'C', 6, 'C', 6, false},
        {"'x\\'' , evil -- '", 'C', 6, 'C', 6, false},
        {"(getdate())", 'C', 8, 'C', 8, true},
        // PostgreSQL's literal with its cast.
        {"'X'::bpchar", 'C', 1, 'C', 3, true},
        {"'XYZ'::bpchar", 'C', 3, 'C', 2, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + c.oldType + std::to_string(c.oldLength) + " to " + c.type +
                     std::to_string(c.length));
        EXPECT_EQ(std::string(
                      KeptDefault(c.text, c.oldType, c.oldLength, c.type, c.length, c.inCharacters).c_str()),
                  c.kept ? c.text : "");
    }
}

// The plan reads the defaults once, before any DDL, and decides each column's from its type before the
// change; a catalogue it cannot read refuses the change.
TEST(RestructureDefaults, ThePlanTakesEachDefaultFromTheCatalogue) {
    for (bool readable : {true, false}) {
        SCOPED_TRACE(readable ? "read" : "unreadable");
        tSQLRecorderConnection connection("POSTGRES", "ENV");
        tProbeDouble probe;
        tRestructureTexts texts = probe.Texts();
        int reads = 0;
        texts.ReadDefaults = [&](const char *table, std::vector<std::pair<tString, tString>> &out) {
            ++reads;
            EXPECT_STREQ(table, "ORDERS");
            out = {{"CODE", "('AB')"}, {"QTY", "((5))"}, {"NOTE", "('SEM NOME')"}, {"note2", "('ABCDEF')"}};
            return readable;
        };
        tActionFieldList actions;
        actions.Add(Action("CODE", 'C', 6, 0, 'C', 2, 0, kLength));
        actions.Add(Action("QTY", 'N', 12, 2, 'C', 12, 0, kType | kLength));
        // A column dropped and added again under its name in another case: the added one takes the empty
        // value, not the dropped one's default.
        actions.Add(Action("note2", 'C', 20, 0, 'C', 20, 0, tActionField::DROPPED));
        actions.Add(Action("NOTE2", 'C', 3, 0, 'C', 3, 0, tActionField::ADDED));
        tRestructurePlan plan(connection, texts, "test");
        tTableDefinition d = Orders();
        ASSERT_EQ(plan.Prepare(d, actions), readable);
        EXPECT_EQ(reads, 1);
        if (!readable) {
            EXPECT_EQ(connection.GetLastErrorCode(), -19);
            continue;
        }
        EXPECT_STREQ(plan.DefaultFor("CODE", 'C', 2).c_str(), "('AB')");
        EXPECT_STREQ(plan.DefaultFor("code", 'C', 1).c_str(), "");
        EXPECT_STREQ(plan.DefaultFor("QTY", 'C', 12).c_str(), "");
        // A column the change leaves as it is, made again as the definition has it.
        EXPECT_STREQ(plan.DefaultFor("NOTE", 'C', 20).c_str(), "('SEM NOME')");
        EXPECT_STREQ(plan.DefaultFor("D_E_L_E_T_", 'C', 1).c_str(), "");
        EXPECT_STREQ(plan.DefaultFor("NOTE2", 'C', 3).c_str(), "");
        // Whether the column had a default at all, its text kept or not (QTY keeps none).
        for (const auto &[column, had] : {std::pair<const char *, bool>{"CODE", true},
                                          {"qty", true},
                                          {"NOTE", true},
                                          {"D_E_L_E_T_", false},
                                          {"NOTE2", false}})
            EXPECT_EQ(plan.HasDefault(column), had) << column;
    }
}

// A column whose change carries no values is made again from its default, which every row would then hold:
// it takes the empty value. A logical made text keeps its own where the kind carries the text.
TEST(RestructureDefaults, AChangeThatCarriesNoValuesKeepsNoDefault) {
    for (bool carries : {true, false}) {
        SCOPED_TRACE(carries ? "the text is carried" : "no value is carried");
        tSQLRecorderConnection connection("POSTGRES", "ENV");
        tProbeDouble probe;
        tRestructureTexts texts = probe.Texts();
        texts.CarriesToText = carries;
        texts.ReadDefaults = [](const char *, std::vector<std::pair<tString, tString>> &out) {
            out = {{"FLAG", "('T')"}, {"QTY", "((5))"}};
            return true;
        };
        tActionFieldList actions;
        actions.Add(Action("FLAG", 'L', 1, 0, 'C', 1, 0, kType));
        actions.Add(Action("QTY", 'N', 12, 2, 'L', 1, 0, kType | kLength));
        tTableDefinition d = Orders();
        d.AddField("FLAG", 'L', 1, 0, true, true);
        tRestructurePlan plan(connection, texts, "test");
        ASSERT_TRUE(plan.Prepare(d, actions)) << connection.GetLastErrorText();
        EXPECT_STREQ(plan.DefaultFor("FLAG", 'C', 1).c_str(), carries ? "('T')" : "");
        EXPECT_STREQ(plan.DefaultFor("QTY", 'L', 1).c_str(), "");
    }
}

// A connection that keeps the warnings it is given.
struct tWarned : tSQLRecorderConnection {
    using tSQLRecorderConnection::tSQLRecorderConnection;
    std::vector<std::string> warnings;
    void LogWarning(const char *, const char *text) override { warnings.emplace_back(text); }
};

// A default of a column's own whose text the scanner cannot write back whole: the column takes the empty
// value, and the connection is warned once for it (however often the driver asks), the table, the column and
// the text named: escaped where it is no well-formed UTF-8, a control character or a mark of direction, cut
// at about 200 bytes on a character's end. A column that would lose its default anyway (its type changes, a
// shorter column takes no literal that long) or whose default is the empty value is not warned of.
TEST(RestructureDefaults, ADefaultThatCannotBeWrittenBackIsWarnedOfOnce) {
    std::string accents;
    for (int i = 0; i < 150; ++i)
        accents += "\xC3\xA9";
    const struct {
        const char *Column;
        std::string Text;
        char OldType;
        uint16_t OldLength;
        char Type;
        uint16_t Length;
        const char *Shown; // the default as the warning shows it; none where no warning is due
    } cases[] = {
        {"NOTE", "'SEM\\NOME'::bpchar", 'C', 20, 'C', 24, "'SEM\\\\NOME'::bpchar"},
        {"CODE", "'A\nB\x1b[2J'::bpchar", 'C', 6, 'C', 6, "'A\\nB\\x1B[2J'::bpchar"},
        {"QTY", "E'\\\\5'", 'N', 12, 'C', 12, nullptr},
        {"RAW",
         "'\\a\xC2\x85"
         "b\xFF\xC3(\xE2\x80\xAE"
         "c\xE2\x80\xA8\xE2\x81\xA6\xC0\xAF\xED\xA0\x80\xC3\xA9\xF0\x9F\x98\x80'",
         'C', 40, 'C', 40,
         "'\\\\a\\u0085b\\xFF\\xC3(\\u202Ec\\u2028\\u2066\\xC0\\xAF\\xED\\xA0\\x80\xC3\xA9\xF0\x9F\x98\x80'"},
        {"LONG", "'\\" + accents + "'", 'C', 200, 'C', 200, nullptr},
        // Shortened: the fewest characters the literal stands for decide, a backslash pair counting one.
        {"SHORT", "'SEM\\NOME'::bpchar", 'C', 10, 'C', 6, nullptr},
        {"FITS", "'SEM\\NOME'::bpchar", 'C', 10, 'C', 7, "'SEM\\\\NOME'::bpchar"},
        {"QFITS", "q'[A\\B]'", 'C', 10, 'C', 2, "q'[A\\\\B]'"},
        {"QLONG", "q'[AB\\C]'", 'C', 10, 'C', 2, nullptr},
        {"SHORTEXPR", "('A'/*x*/)", 'C', 10, 'C', 6, nullptr},
        // PostgreSQL's empty bytea on a memo of bytes is the empty value; on a memo of text it is two
        // characters.
        {"BYTES", "'\\x'::bytea", 'M', 10, 'M', 10, nullptr},
        {"TEXT", "'\\x'::text", 'M', 11, 'M', 11, "'\\\\x'::text"},
        // A default the driver read but could not word: named as the catalogue has it, unless the column
        // changes its type.
        {"DAY", UnwordedDefault("2026-01-31\n").c_str(), 'J', 8, 'J', 8, "2026-01-31"},
        {"DAYTEXT", UnwordedDefault("2026-01-31").c_str(), 'J', 8, 'C', 10, nullptr},
    };
    tWarned connection("POSTGRES", "ENV");
    tProbeDouble probe;
    tRestructureTexts texts = probe.Texts();
    texts.ReadDefaults = [&](const char *, std::vector<std::pair<tString, tString>> &out) {
        for (const auto &c : cases)
            out.emplace_back(c.Column, c.Text.c_str());
        return true;
    };
    tActionFieldList actions;
    tTableDefinition d = Orders();
    for (const auto &c : cases) {
        if (d.FindField(c.Column) == nullptr)
            d.AddField(c.Column, c.OldType, c.OldLength, 0, true, true);
        actions.Add(Action(c.Column, c.OldType, c.OldLength, c.OldType == 'N' ? 2 : 0, c.Type, c.Length, 0,
                           (c.Type != c.OldType ? kType : 0) | (c.Length != c.OldLength ? kLength : 0)));
    }
    tRestructurePlan plan(connection, texts, "test");
    ASSERT_TRUE(plan.Prepare(d, actions)) << connection.GetLastErrorText();
    for (int pass = 0; pass < 2; ++pass)
        for (const auto &c : cases)
            EXPECT_STREQ(plan.DefaultFor(c.Column, c.Type, c.Length).c_str(), "") << c.Column;
    // The column had a default: one that takes NULLs gets the gateway's empty value for it.
    EXPECT_TRUE(plan.HasDefault("DAY"));
    std::map<std::string, std::string> warned;
    for (const std::string &w : connection.warnings) {
        const std::string column = w.substr(w.find('[') + 1, w.find(']') - w.find('[') - 1);
        EXPECT_TRUE(warned.emplace(column, w).second) << "warned twice: " << w;
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Column);
        const auto it = warned.find(c.Column);
        if (std::string(c.Column) == "LONG") {
            ASSERT_NE(it, warned.end());
            // 1 + 2 + 98 * 2 bytes shown; the next character would pass 200.
            std::string shown = "'\\\\" + accents.substr(0, 196) + "... (303 bytes)";
            EXPECT_NE(it->second.find("its default " + shown + " cannot be written back"), std::string::npos)
                << it->second;
        } else if (c.Shown == nullptr) {
            EXPECT_EQ(it, warned.end()) << it->second;
        } else {
            ASSERT_NE(it, warned.end());
            EXPECT_EQ(it->second, std::string("Column [") + c.Column + "] of table [ORDERS]: its default " +
                                      c.Shown +
                                      " cannot be written back as it stands; the column takes the empty "
                                      "default.\n");
        }
    }
}

// A default that does not come back whole in the client's character set is warned of with its text escaped
// and cut as the warning above has it.
TEST(RestructureDefaults, ADefaultOutsideTheCharacterSetIsWarnedOfInShort) {
    tWarned connection("MSSQL", "ENV");
    std::string text = "('";
    for (int i = 0; i < 120; ++i)
        text += "\xE2\x80\xAE";
    text += "')";
    std::vector<std::pair<tString, tString>> defaults = {{"NOTE", text.c_str()}};
    ASSERT_TRUE(KeepConfirmedDefaults(connection, "ORDERS", defaults, "test",
                                      [](const tString &, const tString &, bool &same) {
                                          same = false;
                                          return true;
                                      }));
    EXPECT_STREQ(defaults[0].second.c_str(), "");
    ASSERT_EQ(connection.warnings.size(), 1u);
    // Each mark shows as six bytes: 2 + 33 * 6 of them fit in 200.
    std::string shown = "('";
    for (int i = 0; i < 33; ++i)
        shown += "\\u202E";
    EXPECT_NE(
        connection.warnings[0].find("its default " + shown + "... (364 bytes) does not come back whole"),
        std::string::npos)
        << connection.warnings[0];
}

TEST(RestructureUndo, RunsNewestFirstAndGoesOnAfterAFailure) {
    tUndoList undo;
    std::vector<int> order;
    undo.Push([&] { return order.push_back(1), true; });
    undo.Push([&] { return order.push_back(2), false; });
    undo.Push([&] { return order.push_back(3), true; });
    EXPECT_FALSE(undo.Run());
    EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
    EXPECT_TRUE(undo.Empty());
    EXPECT_TRUE(undo.Run());
}

} // namespace
} // namespace vandrel
