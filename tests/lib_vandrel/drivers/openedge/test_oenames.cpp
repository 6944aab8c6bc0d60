// OpenEdge table names against the 32-character limit: every name the creation accepts is described and
// has room for the names its rebuild makes; a table whose sequence name could not exist is described without
// looking one up; temporary tables get native names that leave room for their sequence.

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib_vandrel/dbconn/actionfield.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "tests/lib_vandrel/drivers/openedge/oetestenv.h"
#include "tests/support/standinstrict.h"

namespace vandrel::test {
namespace {

using S = tStandinScript;

std::unique_ptr<tTableDefinition> Table(const std::string &name, bool autoRecno, bool temporary = false) {
    auto def = std::make_unique<tTableDefinition>(name.c_str(), "OE");
    def->AddField("A", 'C', 10, 0, true, true);
    def->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    def->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    def->SetAutoRecno(autoRecno);
    def->SetTemporary(temporary);
    return def;
}

// A table of `length` characters: T, then digits.
std::string Name(size_t length) {
    std::string name = "T";
    while (name.size() < length)
        name += static_cast<char>('0' + name.size() % 10);
    return name;
}

bool Creates(tOpenEdgeConnection &conn, const tTableDefinition &def) {
    tString sql;
    conn.GetCreateTableSQL(sql, const_cast<tTableDefinition *>(&def));
    return !sql.IsEmpty();
}

// With owner TESTER a sequence name adds "_TESTER_SEQ" (11 characters) and a rebuild "_BKPIDX" (7).
TEST(OeNames, EveryNameTheCreationAcceptsIsDescribedAndRebuildable) {
    tOeTestEnv &env = tOeTestEnv::Get();
    const struct {
        size_t length;
        bool autoRecno;
        bool created;
        bool sequenceLookedUp;
    } cases[] = {
        {21, false, true, true},   {22, false, true, false}, {25, false, true, false},
        {26, false, false, false}, {21, true, true, true},   {22, true, false, false},
    };
    for (const auto &c : cases) {
        const std::string name = Name(c.length);
        SCOPED_TRACE(name + (c.autoRecno ? " numbered" : ""));
        S rules;
        rules
            .On("SELECT COL, COLTYPE, WIDTH, NULLFLAG FROM SYSPROGRESS.SYSCOLUMNS WHERE TBL = '" + name +
                "' AND OWNER = 'TESTER' ORDER BY ID WITH (NOLOCK)")
            .Columns({"COL:C:32", "COLTYPE:C:32", "WIDTH:N:10:0", "NULLFLAG:C:1"})
            .Row({S::Value("A"), S::Value("varchar"), "10", S::Value("N")})
            .Row({S::Value("R_E_C_N_O_"), S::Value("integer"), "0", S::Value("N")});
        rules
            .On("SELECT \"SEQ-NAME\" FROM SYSPROGRESS.SYSSEQUENCES WHERE \"SEQ-NAME\" = '" + name +
                "_TESTER_SEQ'")
            .Columns({"SEQ-NAME:C:32"})
            .Row({S::Value(name + "_TESTER_SEQ")});
        rules
            .On("SELECT TRIGGERNAME FROM SYSPROGRESS.SYSTRIGGER WHERE TRIGGERNAME = '" + name +
                "_BIR' AND OWNER='TESTER'")
            .Columns({"TRIGGERNAME:C:32"})
            .Row({S::Value(name + "_BIR")});
        env.Script(rules);
        auto conn = tOeTestEnv::Connect("OE");
        ASSERT_TRUE(conn);
        const auto def = Table(name, c.autoRecno);
        ASSERT_EQ(Creates(*conn, *def), c.created) << conn->GetLastErrorText();
        if (!c.created) {
            EXPECT_EQ(conn->GetLastErrorCode(), -19);
            continue;
        }
        // The rebuild's backup of the table can be made too.
        EXPECT_TRUE(Creates(*conn, *Table(name + "_BKP", false))) << conn->GetLastErrorText();

        const size_t mark = env.Log().Mark();
        tTableDefinition described(name.c_str(), "OE");
        ASSERT_TRUE(conn->DescribeTable(&described)) << conn->GetLastErrorText();
        EXPECT_EQ(described.GetFieldCount(), 2);
        EXPECT_EQ(described.IsAutoRecno(), c.sequenceLookedUp);
        EXPECT_EQ(env.Log().Find({"SYSSEQUENCES"}, mark).size(), c.sequenceLookedUp ? 1u : 0u);
        EXPECT_EQ(env.Log().Text(mark).find("no rule"), std::string::npos) << env.Log().Text(mark);
    }
}

// The longest name the creation accepts is rebuilt as well: the rebuild's names (T_BKP, T_BKPIDX, T_BKP_PK,
// a numbered table's sequence and trigger) fit the limit, which the stand-in's catalogue holds every DDL to.
TEST(OeNames, TheLongestNameTheCreationAcceptsIsRebuilt) {
    tOeTestEnv &env = tOeTestEnv::Get();
    for (const auto &[length, autoRecno] : {std::pair<size_t, bool>{25, false}, {21, true}}) {
        const std::string name = Name(length);
        SCOPED_TRACE(name + (autoRecno ? " numbered" : ""));
        auto probe = tOeTestEnv::Connect("OE");
        ASSERT_TRUE(probe);
        const auto def = Table(name, autoRecno);
        tString create;
        probe->GetCreateTableSQL(create, def.get());
        ASSERT_FALSE(create.IsEmpty()) << probe->GetLastErrorText();
        S rules;
        rules.Line("catalogue OPENEDGE").Line("declare " + std::string(create.c_str()));
        if (autoRecno)
            rules.Line("declare CREATE SEQUENCE PUB." + name + "_TESTER_SEQ")
                .Line("declare CREATE TRIGGER TESTER." + name + "_BIR BEFORE INSERT ON " + name);
        rules.Contains("SELECT MAX(R_E_C_N_O_) FROM TESTER." + name).Columns({"M:I"}).Row({"2"});
        rules.On("SELECT COUNT(*) AS TOTAL FROM TESTER." + name + "{*}").Columns({"TOTAL:I"}).Row({"2"});
        rules.On("INSERT INTO {*}");
        env.Script(rules);
        auto conn = tOeTestEnv::Connect("OE");
        ASSERT_TRUE(conn);
        tActionFieldList actions;
        auto *a = new tActionField("A", 'C', 12, 0);
        a->OldType = 'C';
        a->OldLength = 10;
        a->Flags = tActionField::LENGTH_CHANGED;
        actions.Add(a);
        const size_t mark = env.Log().Mark();
        EXPECT_TRUE(conn->AlterTable(def.get(), actions)) << conn->GetLastErrorText();
        const std::string log = env.Log().Text(mark);
        EXPECT_NE(log.find("CATALOGUE CREATE TABLE " + name + "_BKP "), std::string::npos) << log;
        EXPECT_NE(log.find("CATALOGUE DROP TABLE " + name + "_BKP"), std::string::npos) << log;
        // Nothing is refused but the drop of the trigger, which went with the table it was dropped with.
        std::string sent;
        for (const std::string &line : env.Log().Lines(mark)) {
            if (line.rfind("EXEC ", 0) == 0)
                sent = line;
            if (line.rfind("CATALOGUE REFUSED", 0) == 0) {
                EXPECT_EQ(sent, "EXEC DROP TRIGGER TESTER." + name + "_BIR") << line << "\n" << log;
            }
        }
    }
}

// A native temporary table's name and its sequence's fit the limit whatever the client's name and the
// user's, the same name for the same session and table, another for another table. A sequence keeps the
// form <T>_<USER>_SEQ wherever that fits.
TEST(OeNames, NativeTemporaryNamesLeaveRoomForTheirSequence) {
    tOeTestEnv &env = tOeTestEnv::Get();
    env.Script();
    for (const char *user : {"tester", "user_of_15_char", "a_user_whose_name_is_30_chars_"}) {
        SCOPED_TRACE(user);
        auto conn = tOeTestEnv::Connect("OE", user);
        ASSERT_TRUE(conn);
        std::string owner(user);
        for (char &c : owner)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::vector<std::string> made;
        for (const char *client : {"A", "customer", "ORDERS_2024", "SC5010_LONGER_NAME_OF_WORK"}) {
            SCOPED_TRACE(client);
            tString name(client);
            ASSERT_TRUE(conn->MakeNativeTempName(name)) << conn->GetLastErrorText();
            EXPECT_EQ(name.Find("TMP"), 0) << name.c_str();
            const std::string sequence = conn->SequenceName(name.c_str()).c_str();
            EXPECT_LE(sequence.size(), 32u) << sequence;
            const std::string whole = std::string(name.c_str()) + "_" + owner + "_SEQ";
            if (whole.size() <= 32) {
                EXPECT_EQ(sequence, whole);
            }
            tString again(client);
            ASSERT_TRUE(conn->MakeNativeTempName(again));
            EXPECT_STREQ(again.c_str(), name.c_str());
            EXPECT_TRUE(Creates(*conn, *Table(name.c_str(), true, true))) << conn->GetLastErrorText();
            for (const std::string &other : made)
                EXPECT_NE(other, name.c_str());
            made.emplace_back(name.c_str());
        }
        tString bad("T'1");
        EXPECT_FALSE(conn->MakeNativeTempName(bad));
    }
    // Two owners of one long table name keep two sequences.
    auto first = tOeTestEnv::Connect("OE", "a_user_whose_name_is_30_chars_");
    auto second = tOeTestEnv::Connect("OE", "a_user_whose_name_is_30_chars2");
    ASSERT_TRUE(first && second);
    EXPECT_NE(std::string(first->SequenceName("TMP0123456789").c_str()),
              second->SequenceName("TMP0123456789").c_str());
}

// A table's sequence is dropped by the name it was made with, the user's digest included where the user's
// name leaves no room: a temporary table's at DELETEFILE, a table's at its drop.
TEST(OeNames, ASequenceIsDroppedByTheNameItWasMadeWith) {
    tOeTestEnv &env = tOeTestEnv::Get();
    for (const char *user : {"tester", "a_user_whose_name_is_30_chars_"}) {
        SCOPED_TRACE(user);
        env.Script();
        auto probe = tOeTestEnv::Connect("OE", user);
        ASSERT_TRUE(probe);
        tString table("ORDERS");
        ASSERT_TRUE(probe->MakeNativeTempName(table)) << probe->GetLastErrorText();
        const std::string seq = probe->SequenceName(table.c_str()).c_str();
        ASSERT_LE(seq.size(), 32u) << seq;
        S rules;
        rules.On("SELECT \"SEQ-NAME\" FROM SYSPROGRESS.SYSSEQUENCES WHERE \"SEQ-NAME\" = '" + seq + "'")
            .Columns({"SEQ-NAME:C:32"})
            .Row({S::Value(seq)});
        rules.On("DROP SEQUENCE PUB." + seq);
        env.Script(rules);
        auto conn = tOeTestEnv::Connect("OE", user);
        ASSERT_TRUE(conn);
        const size_t mark = env.Log().Mark();
        EXPECT_TRUE(conn->DropTempSequence(table.c_str(), "test")) << conn->GetLastErrorText();
        EXPECT_TRUE(conn->DropSequence(table.c_str(), "test")) << conn->GetLastErrorText();
        EXPECT_EQ(env.Log().Find({"DROP SEQUENCE PUB." + seq}, mark).size(), 2u) << env.Log().Text(mark);
        EXPECT_EQ(env.Log().Text(mark).find("no rule"), std::string::npos) << env.Log().Text(mark);
    }
}

} // namespace
} // namespace vandrel::test
