// labels: pg
// Restructuring on the real PostgreSQL, in place, by rebuild and by the online copy, seen from the table
// afterwards: indexes over an expression or a part of the rows come back as they were (unique ones still
// refuse a duplicate); a change that would lose such an index, or a unique index's key, or a memo's values
// is refused before any DDL, and the table keeps its columns, rows and indexes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib_vandrel/dbconn/alterstatus.h"
#include "tests/lib_vandrel/drivers/postgres/pgtestenv.h"
#include "tests/support/definitioncopy.h"

namespace vandrel::test {
namespace {

class tNoStatus : public tStatusAbs {
public:
    void SetStatus(const char *) override {}
    void SetPhase(const char *) override {}
};

enum class tMode { InPlace, Rebuild, Online };

const char *ModeName(tMode mode) {
    return mode == tMode::InPlace ? "in place" : mode == tMode::Rebuild ? "rebuild" : "online";
}

// One field's change: its old and new type and length; flags as the ALTERFILE handler sets them.
struct tChange {
    const char *name;
    char oldType, type;
    int oldLength, length;
    uint16_t flags;
};

class PgRestructure : public PgTest {
protected:
    // T as the server makes it (the record-number key, T1 ending in R_E_C_N_O_ and D_E_L_E_T_, the unique
    // T_UNQ) with a text memo, and two indexes of the database's own: the unique expression T_LOW and T_PART
    // over the rows not deleted. Rows 0, 1 and 2.
    void Make(const std::string &t) {
        ASSERT_TRUE(Exec("drop table if exists " + t + " cascade"));
        ASSERT_TRUE(Exec("create table " + t +
                         " (A1_COD char(6) not null default '      ', A1_NOME char(20) not null default ' ', "
                         "A1_MEMO text, D_E_L_E_T_ char(1) not null default ' ', R_E_C_N_O_ int4 not null "
                         "default 0, constraint " +
                         t + "_PK primary key (R_E_C_N_O_))"));
        ASSERT_TRUE(Exec("create index " + t + "1 on " + t + " (A1_COD, R_E_C_N_O_, D_E_L_E_T_)"));
        ASSERT_TRUE(Exec("create unique index " + t + "_UNQ on " + t + " (A1_NOME, D_E_L_E_T_)"));
        ASSERT_TRUE(Exec("create unique index " + t + "_LOW on " + t + " (lower(A1_COD))"));
        ASSERT_TRUE(Exec("create index " + t + "_PART on " + t + " (A1_COD) where D_E_L_E_T_ = ' '"));
        ASSERT_TRUE(Exec("insert into " + t +
                         " (A1_COD, A1_NOME, R_E_C_N_O_) values ('Ab1', 'ZERO', 0), ('Ab2', 'ONE', 1), "
                         "('Ab3', 'TWO', 2)"));
    }
    // Runs the change of the fields (every field of T, unchanged unless `changes` names it) in one mode,
    // from T as described (without the column `unnamed` when given).
    bool Run(tMode mode, const std::string &t, const std::vector<tChange> &changes,
             const char *unnamed = nullptr) {
        tTableDefinition described(t.c_str(), "PGT");
        EXPECT_TRUE(db_->DescribeTable(&described));
        EXPECT_TRUE(db_->DescribeIndexes(&described));
        const std::unique_ptr<tTableDefinition> copy =
            unnamed != nullptr ? WithoutColumn(described, unnamed) : nullptr;
        tTableDefinition &def = copy ? *copy : described;
        std::vector<tChange> all = {{"A1_COD", 'C', 'C', 6, 6, 0},
                                    {"A1_NOME", 'C', 'C', 20, 20, 0},
                                    {"A1_MEMO", 'M', 'M', 11, 11, 0}};
        for (const tChange &c : changes) {
            bool known = false;
            for (tChange &a : all)
                if (std::string(a.name) == c.name) {
                    a = c;
                    known = true;
                }
            if (!known)
                all.push_back(c);
        }
        tActionFieldList actions;
        tTableDefinition next(t.c_str(), "PGT");
        for (const tChange &c : all) {
            auto *a = new tActionField(c.name, c.type, static_cast<uint16_t>(c.length), 0);
            a->OldType = c.oldType;
            a->OldLength = static_cast<uint16_t>(c.oldLength);
            a->Flags = c.flags;
            actions.Add(a);
            if (!(c.flags & tActionField::DROPPED))
                next.AddField(c.name, c.type, c.length, 0, true, true);
        }
        next.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
        next.AddField("R_E_C_N_O_", 'R', 4, 0, false, true);
        tNoStatus status;
        switch (mode) {
        case tMode::InPlace:
            return db_->AlterTable(&def, actions);
        case tMode::Rebuild:
            return db_->AlterStructure(&def, actions);
        case tMode::Online:
            return db_->AlterStructOnline(&def, actions, &next, &status);
        }
        return false;
    }
    // The indexes with their definitions (the key's aside, whose name the online swap gives).
    std::string Indexes(const std::string &t) {
        return Value(
            "select string_agg(indexname || ': ' || indexdef, ' | ' order by indexname) from pg_indexes "
            "where tablename = lower('" +
            t + "') and indexname <> lower('" + t + "_pk')");
    }
    std::string Columns(const std::string &t) {
        return Value(
            "select string_agg(column_name || ' ' || format_type(atttypid, atttypmod), ', ' order by "
            "ordinal_position) from information_schema.columns c join pg_attribute a on a.attrelid = "
            "to_regclass(lower('" +
            t + "')) and a.attname = c.column_name where c.table_name = lower('" + t + "')");
    }
    std::string Rows(const std::string &t) {
        return Value("select string_agg(concat_ws('|', R_E_C_N_O_, A1_COD, A1_NOME, A1_MEMO), ',' order by "
                     "R_E_C_N_O_) from " +
                     t);
    }
    // Refused with -19 by the text given, the table as it was.
    void ExpectRefused(tMode mode, const std::string &t, const std::vector<tChange> &changes,
                       const std::string &why) {
        SCOPED_TRACE(ModeName(mode));
        const std::string columns = Columns(t), indexes = Indexes(t), rows = Rows(t);
        EXPECT_FALSE(Run(mode, t, changes));
        EXPECT_EQ(db_->GetLastErrorCode(), -19);
        EXPECT_NE(std::string(db_->GetLastErrorText()).find(why), std::string::npos)
            << db_->GetLastErrorText();
        EXPECT_EQ(Columns(t), columns);
        EXPECT_EQ(Indexes(t), indexes);
        EXPECT_EQ(Rows(t), rows);
    }
};

// A table with R_E_C_D_E_L_, rebuilt and copied online from definitions that do not name it, keeps the
// column and every row's value of it.
TEST_F(PgRestructure, AControlColumnTheDefinitionDoesNotNameIsKept) {
    for (tMode mode : {tMode::Rebuild, tMode::Online}) {
        SCOPED_TRACE(ModeName(mode));
        const std::string t = Name("RSR");
        Make(t);
        ASSERT_TRUE(Exec("alter table " + t + " add column R_E_C_D_E_L_ int4 not null default 0"));
        ASSERT_TRUE(Exec("update " + t + " set D_E_L_E_T_ = '*', R_E_C_D_E_L_ = 2 where R_E_C_N_O_ = 2"));
        ASSERT_TRUE(Run(mode, t, {{"A1_NEW", 'C', 'C', 3, 3, tActionField::ADDED}}, "R_E_C_D_E_L_"))
            << db_->GetLastErrorText();
        EXPECT_NE(Columns(t).find("r_e_c_d_e_l_ integer"), std::string::npos) << Columns(t);
        EXPECT_EQ(Value("select string_agg(R_E_C_N_O_ || ':' || D_E_L_E_T_ || R_E_C_D_E_L_, ',' order by "
                        "R_E_C_N_O_) from " +
                        t),
                  "0:0,1:0,2:*2");
    }
}

// A stamped table rebuilt and copied online from definitions that do not name S_T_A_M_P_ keeps the
// column, its values and its trigger: an UPDATE afterwards stamps the row again. Its I_N_S_D_T_ keeps the
// default that dates a row inserted afterwards.
TEST_F(PgRestructure, AStampTheDefinitionDoesNotNameKeepsItsTrigger) {
    for (tMode mode : {tMode::Rebuild, tMode::Online}) {
        SCOPED_TRACE(ModeName(mode));
        const std::string t = Name("RSS");
        Make(t);
        ASSERT_TRUE(
            Exec("alter table " + t + " add column S_T_A_M_P_ timestamp default timezone('utc', now())"));
        ASSERT_TRUE(
            Exec("alter table " + t + " add column I_N_S_D_T_ timestamp default timezone('utc', now())"));
        ASSERT_TRUE(Exec("update " + t + " set S_T_A_M_P_ = '2000-01-01'"));
        ASSERT_TRUE(Run(mode, t, {{"A1_NEW", 'C', 'C', 3, 3, tActionField::ADDED}}, "S_T_A_M_P_"))
            << db_->GetLastErrorText();
        const std::string stamps = "select string_agg(R_E_C_N_O_ || ':' || to_char(S_T_A_M_P_, 'YYYY'), ',' "
                                   "order by R_E_C_N_O_) from " +
                                   t;
        EXPECT_EQ(Value(stamps), "0:2000,1:2000,2:2000");
        EXPECT_EQ(Value("select string_agg(tgname, ',') from pg_trigger where tgrelid = to_regclass(lower('" +
                        t + "')) and not tgisinternal"),
                  Name("rss") + "_stamp");
        ASSERT_TRUE(Exec("update " + t + " set A1_NOME = 'NEW' where R_E_C_N_O_ = 1"));
        EXPECT_NE(Value(stamps), "0:2000,1:2000,2:2000");
        EXPECT_EQ(Value(stamps).substr(0, 7), "0:2000,");
        ASSERT_TRUE(Exec("insert into " + t + " (A1_COD, A1_NOME, R_E_C_N_O_) values ('Ab4', 'THREE', 3)"));
        EXPECT_EQ(Value("select (S_T_A_M_P_ is not null) || ',' || (I_N_S_D_T_ is not null) from " + t +
                        " where R_E_C_N_O_ = 3"),
                  "true,true");
    }
}

// Fields added alone register alone: the other fields' metadata rows stay, and a row left for an added
// name (its column long gone) makes way for the new one. A failure after the ADD (the registration refused
// by the database) takes the columns back and answers so: the table is as it was.
TEST_F(PgRestructure, AddedFieldsAreTakenBackWhenTheirRegistrationFails) {
    tString report;
    ASSERT_TRUE(db_->InitialCheckUp(report)) << report.c_str();
    const struct {
        const char *name;
        bool stale, refused;
    } cases[] = {{"registered", false, false},
                 {"a stale row for the name", true, false},
                 {"registration refused", false, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const bool refused = c.refused;
        const std::string t = Name("RSA");
        Make(t);
        ASSERT_TRUE(Exec("delete from qor_field where field_table like '%" + t + "%'"));
        tTableDefinition other(t.c_str(), "PGT");
        other.AddField("A1_OLD", 'N', 5, 0, true, true);
        if (c.stale)
            other.AddField("A1_NUM", 'N', 5, 0, true, true);
        ASSERT_TRUE(db_->RegisterFields(other));
        ASSERT_TRUE(
            Exec("create or replace function refuse_num() returns trigger language plpgsql as $$ begin "
                 "if new.field_name = 'A1_NUM' then raise exception 'refused'; end if; return new; "
                 "end $$"));
        ASSERT_TRUE(Exec("drop trigger if exists qor_field_refuse on qor_field"));
        if (refused) {
            ASSERT_TRUE(
                Exec("create trigger qor_field_refuse before insert on qor_field for each row execute "
                     "procedure refuse_num()"));
        }
        const std::string columns = Columns(t), rows = Rows(t);

        tTableDefinition def(t.c_str(), "PGT");
        ASSERT_TRUE(db_->DescribeTable(&def));
        tTableDefinition next(t.c_str(), "PGT");
        tActionFieldList actions;
        for (uint16_t i = 0; i < def.GetFieldCount(); ++i) {
            const tField *f = def.GetField(i);
            next.AddField(f->Name.c_str(), f->Type, f->Length, f->Decimals, f->Registered, true);
            if (!f->Registered || f->Name == "D_E_L_E_T_")
                continue;
            auto *a = new tActionField(f->Name.c_str(), f->Type, f->Length, f->Decimals);
            a->OldType = f->Type;
            a->OldLength = f->Length;
            a->OldDecimals = f->Decimals;
            actions.Add(a);
        }
        actions.Add(new tActionField("A1_NUM", 'N', 10, 2));
        actions[actions.Count() - 1]->Flags = tActionField::ADDED;
        next.AddField("A1_NUM", 'N', 10, 2, true, true);

        const bool done = db_->AlterTableAddFields(&def, actions, &next, nullptr);
        ASSERT_TRUE(Exec("drop trigger if exists qor_field_refuse on qor_field"));
        const std::string registered = Value(
            "select string_agg(rtrim(field_name) || ' ' || rtrim(field_type) || rtrim(field_prec) || ',' "
            "|| rtrim(field_dec), ' | ' order by field_name) from qor_field where field_table like '%" +
            t + "%'");
        if (refused) {
            EXPECT_FALSE(done);
            EXPECT_EQ(db_->GetLastErrorCode(), -19);
            EXPECT_THAT(std::string(db_->GetLastErrorText()),
                        ::testing::AllOf(::testing::HasSubstr("register the fields"),
                                         ::testing::HasSubstr("as it was")));
            EXPECT_EQ(Columns(t), columns);
            EXPECT_EQ(registered, "A1_OLD P5,0");
        } else {
            ASSERT_TRUE(done) << db_->GetLastErrorText();
            EXPECT_NE(Columns(t).find("a1_num double precision"), std::string::npos) << Columns(t);
            EXPECT_EQ(registered, "A1_NUM P10,2 | A1_OLD P5,0");
            EXPECT_EQ(Value("select string_agg(A1_NUM::text, ',' order by R_E_C_N_O_) from " + t), "0,0,0");
        }
        EXPECT_EQ(Rows(t), rows);
    }
}

// An ADD the database refuses changed nothing: the answer is the database's own error, not a step's -19.
TEST_F(PgRestructure, AnAddTheDatabaseRefusesAnswersItsOwnError) {
    const std::string t = Name("RSX");
    Make(t);
    ASSERT_TRUE(Exec("alter table " + t + " add column A1_TWICE char(2)"));
    const std::string columns = Columns(t);
    tTableDefinition def(t.c_str(), "PGT");
    ASSERT_TRUE(db_->DescribeTable(&def));
    tActionFieldList actions;
    actions.Add(new tActionField("A1_TWICE", 'C', 2, 0));
    actions[0]->Flags = tActionField::ADDED;
    EXPECT_FALSE(db_->AlterTableAddFields(&def, actions, nullptr, nullptr));
    EXPECT_NE(db_->GetLastErrorCode(), -19);
    EXPECT_NE(db_->GetLastErrorCode(), 0);
    EXPECT_THAT(std::string(db_->GetLastErrorText()), ::testing::HasSubstr("already exists"));
    EXPECT_EQ(Columns(t), columns);
}

// A field added by the rebuild and by the online copy: the expression and partial indexes are made again
// as they were, and the unique expression still refuses a code that differs only in case.
TEST_F(PgRestructure, ExpressionAndPartialIndexesComeBack) {
    const std::string t = Name("RSX");
    for (tMode mode : {tMode::Rebuild, tMode::Online}) {
        SCOPED_TRACE(ModeName(mode));
        Make(t);
        const std::string indexes = Indexes(t), rows = Rows(t);
        ASSERT_TRUE(Run(mode, t, {{"A1_NEW", 'C', 'C', 4, 4, tActionField::ADDED}}))
            << db_->GetLastErrorText();
        EXPECT_EQ(Indexes(t), indexes);
        EXPECT_EQ(Rows(t), rows);
        EXPECT_FALSE(Exec("insert into " + t + " (A1_COD, A1_NOME, R_E_C_N_O_) values ('AB1', 'THREE', 3)"));
    }
}

// Shortening (its values fit) or widening a code the expression and partial indexes read: they are made
// again from their own text over the changed column, in every mode. Dropping it is refused in every mode.
TEST_F(PgRestructure, ExpressionIndexesFollowTheirColumnButNotItsDrop) {
    const std::string t = Name("RSY");
    for (int length : {4, 10})
        for (tMode mode : {tMode::InPlace, tMode::Rebuild, tMode::Online}) {
            SCOPED_TRACE(std::to_string(length) + " " + ModeName(mode));
            Make(t);
            auto codes = [&] {
                return Value("select string_agg(R_E_C_N_O_ || rtrim(A1_COD) || A1_NOME, ',' order by R_E_C_N_O_) "
                             "from " +
                             t);
            };
            const std::string indexes = Indexes(t), rows = codes();
            ASSERT_TRUE(Run(mode, t, {{"A1_COD", 'C', 'C', 6, length, tActionField::LENGTH_CHANGED}}))
                << db_->GetLastErrorText();
            EXPECT_EQ(Indexes(t), indexes);
            EXPECT_EQ(codes(), rows);
            EXPECT_NE(Columns(t).find("a1_cod character(" + std::to_string(length) + ")"), std::string::npos)
                << Columns(t);
            EXPECT_FALSE(
                Exec("insert into " + t + " (A1_COD, A1_NOME, R_E_C_N_O_) values ('AB1', 'THREE', 3)"));
        }
    Make(t);
    for (tMode mode : {tMode::InPlace, tMode::Rebuild, tMode::Online})
        ExpectRefused(mode, t, {{"A1_COD", 'C', 'C', 6, 6, tActionField::DROPPED}}, "Field [A1_COD] of table");
}

// Dropping a key of the unique T_UNQ would leave the table without that uniqueness: refused in every mode.
TEST_F(PgRestructure, DroppingAKeyOfAUniqueIndexIsRefused) {
    const std::string t = Name("RSZ");
    Make(t);
    for (tMode mode : {tMode::InPlace, tMode::Rebuild, tMode::Online})
        ExpectRefused(mode, t, {{"A1_NOME", 'C', 'C', 20, 20, tActionField::DROPPED}},
                      "is a key of the unique index");
}

// An index whose name is not a plain identifier as PostgreSQL folds it (quoted with capitals, or holding a
// ';') would be written folded, or run as more than a name: adding a field is refused in every mode before
// any DDL, and the index keeps its name.
TEST_F(PgRestructure, AnIndexNameThatCannotBeWrittenUnquotedIsRefused) {
    const std::string t = Name("RSQ");
    for (const std::string index : {"\"Rsq_Mixed\"", "\"rsq_x;drop table rsq_gone\""}) {
        SCOPED_TRACE(index);
        Make(t);
        ASSERT_TRUE(Exec("create index " + index + " on " + t + " (A1_NOME, R_E_C_N_O_)"));
        for (tMode mode : {tMode::InPlace, tMode::Rebuild, tMode::Online})
            ExpectRefused(mode, t, {{"A1_NEW", 'C', 'C', 4, 4, tActionField::ADDED}},
                          "cannot be written unquoted");
    }
}

// A text memo made binary is a type change: refused while a row holds a memo, made (the column bytea)
// when none does.
TEST_F(PgRestructure, AMemoChangedInKindIsATypeChange) {
    const std::string t = Name("RSM");
    const tChange binary{"A1_MEMO", 'M', 'M', 11, 10, tActionField::TYPE_CHANGED};
    for (tMode mode : {tMode::InPlace, tMode::Rebuild}) {
        Make(t);
        ASSERT_TRUE(Exec("update " + t + " set A1_MEMO = 'a note' where R_E_C_N_O_ = 0"));
        ExpectRefused(mode, t, {binary}, "would lose its values");
        ASSERT_TRUE(Exec("update " + t + " set A1_MEMO = null"));
        ASSERT_TRUE(Run(mode, t, {binary})) << db_->GetLastErrorText();
        EXPECT_NE(Columns(t).find("a1_memo bytea"), std::string::npos) << Columns(t);
    }
}

} // namespace
} // namespace vandrel::test
