#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib_vandrel/dbconn/tabledef.h"
#include "tests/lib_vandrel/drivers/openedge/oetestenv.h"
#include "tests/support/standintable.h"

namespace vandrel::test {
namespace {

using S = tStandinScript;

// Fields of a definition as "name:type:length:decimals" with "-" for a field outside the record image.
std::string Shape(const tTableDefinition &def) {
    // A nullable field gets "?" after the optional "-", and each entry ends in a blank. A blob
    // column X that allows nulls therefore reads "X:X:0:0-? ", and expected texts need that last
    // blank too.
    std::string s;
    for (int i = 0; i < def.GetFieldCount(); ++i) {
        const tField *f = def.GetField(i);
        s += std::string(f->Name.c_str()) + ":" + f->Type + ":" + std::to_string(f->Length) + ":" +
             std::to_string(f->Decimals) + (f->Registered ? "" : "-") + (f->Nullable ? "?" : "") + " ";
    }
    // Indexes follow the fields, for example "| T1_AB(A,B) ". Keys are positions in the field
    // list, so the fields must already be described or added.
    for (int i = 0; i < def.GetIndexCount(); ++i) {
        const tIndexDefinition *ix = def.GetIndex(i);
        s += std::string("| ") + ix->Name.c_str() + "(";
        for (int k = 0; k < ix->GetKeyCount(); ++k)
            s += std::string(k ? "," : "") + def.GetField(ix->GetKey(k))->Name.c_str();
        s += ") ";
    }
    // The record-number flags close the text: "large auto" when both hold, "large " with its blank
    // when only the first does, and nothing when neither does.
    return s + (def.IsLargeRecno() ? "large " : "") + (def.IsAutoRecno() ? "auto" : "");
}

// Adds one rule that answers the column query for T1, with a row for each inner list. Each list
// must hold four texts: name, type, width and null flag. The width goes in without S::Value
// because its result column is numeric.
void Columns(tStandinScript &r, const std::vector<std::vector<std::string>> &rows) {
    r.Contains("FROM SYSPROGRESS.SYSCOLUMNS WHERE TBL = 'T1'");
    r.Columns({"COL:C:32", "COLTYPE:C:32", "WIDTH:N:10:0", "NULLFLAG:C:1"});
    for (const auto &row : rows)
        r.Row({S::Value(row[0]), S::Value(row[1]), row[2], S::Value(row[3])});
}

// One describe run: the catalogue rows, whether the sequence and trigger lookups find something,
// and the expected outcome. The shape is compared only when ok is true, so a failing case leaves
// it empty.
struct tDescribeCase {
    const char *name;
    std::vector<std::vector<std::string>> columns;
    bool sequence;
    bool trigger;
    bool ok;
    std::string shape;
};

TEST(OeCatalog, DescribeTableFromSysprogressRows) {
    tOeTestEnv &env = tOeTestEnv::Get();
    // One column for each type the describe has to sort out, plus the three control columns.
    // LVARCHAR is in upper case, unlike the others, so type names must match in either case.
    const std::vector<std::vector<std::string>> every = {{"A", "varchar", "10", "N"},
                                                         {"B", "lvarbinary", "0", "Y"},
                                                         {"C", "clob", "0", "Y"},
                                                         {"L", "LVARCHAR", "0", "Y"},
                                                         {"F", "float", "0", "N"},
                                                         {"I", "integer", "0", "N"},
                                                         {"NU", "numeric", "0", "N"},
                                                         {"BI", "bigint", "0", "N"},
                                                         {"DT", "date", "0", "Y"},
                                                         {"X", "blob", "0", "Y"},
                                                         {"D_E_L_E_T_", "varchar", "1", "N"},
                                                         {"R_E_C_N_O_", "bigint", "0", "N"},
                                                         {"R_E_C_D_E_L_", "integer", "0", "N"}};
    // Only the varchar columns take their size from WIDTH. The long types become memos, lvarbinary
    // with length 10 and clob or lvarchar with 11. Float, integer and numeric become N 15,6, while
    // bigint has no decimals. The blob has no type in the model, so it stays in the list as X but
    // outside the record image.
    const std::string everyShape =
        "A:C:10:0 B:M:10:0? C:M:11:0? L:M:11:0? F:N:15:6 I:N:15:6 NU:N:15:6 BI:N:15:0 "
        "DT:J:8:0? X:X:0:0-? D_E_L_E_T_:C:1:0 R_E_C_N_O_:R:15:0- R_E_C_D_E_L_:R:15:0- ";
    // "auto" needs both the sequence and its trigger; the sequence alone is not enough. "large"
    // comes from the bigint record number, so the integer case lacks it. In the last case the
    // record number and an unsupported blob are all there is, and the describe must fail.
    const std::vector<tDescribeCase> cases = {
        {"every type, sequence and trigger", every, true, true, true, everyShape + "large auto"},
        {"sequence without trigger", every, true, false, true, everyShape + "large "},
        {"integer record number",
         {{"A", "varchar", "3", "N"}, {"R_E_C_N_O_", "integer", "0", "N"}},
         false,
         false,
         true,
         "A:C:3:0 R_E_C_N_O_:R:15:0- "},
        {"nothing supported",
         {{"X", "blob", "0", "Y"}, {"R_E_C_N_O_", "integer", "0", "N"}},
         false,
         false,
         false,
         ""},
    };
    for (const tDescribeCase &c : cases) {
        SCOPED_TRACE(c.name);
        tStandinScript rules;
        Columns(rules, c.columns);
        if (c.sequence)
            rules.Contains("WHERE \"SEQ-NAME\" = 'T1_TESTER_SEQ'")
                .Columns({"S:C:32"})
                .Row({"'T1_TESTER_SEQ'"});
        if (c.trigger)
            rules.Contains("WHERE TRIGGERNAME = 'T1_BIR' AND OWNER='TESTER'")
                .Columns({"T:C:32"})
                .Row({"'T1_BIR'"});
        // No sequence, no trigger of that name otherwise.
        rules.On("SELECT \"SEQ-NAME\" FROM SYSPROGRESS.SYSSEQUENCES WHERE \"SEQ-NAME\" = {v}")
            .Columns({"S:C:32"});
        // The two general rules come after the specific ones because the first matching rule
        // answers. They return columns but no rows, so a lookup without a specific rule succeeds
        // and finds nothing.
        rules.On("SELECT TRIGGERNAME FROM SYSPROGRESS.SYSTRIGGER WHERE TRIGGERNAME = {v} AND OWNER={v}")
            .Columns({"T:C:32"});
        env.Script(rules);
        auto conn = tOeTestEnv::Connect();
        ASSERT_TRUE(conn);
        // Taken after connecting, so that position 0 of the collected statements is the column
        // query and not part of the login.
        const size_t mark = env.Log().Mark();
        tTableDefinition def("T1", "OE");
        EXPECT_EQ(conn->DescribeTable(&def), c.ok);
        if (c.ok) {
            EXPECT_EQ(Shape(def), c.shape);
        } else {
            EXPECT_EQ(conn->GetLastErrorCode(), -19);
        }
        // Both statements are expected in every case, even the one that fails. The owner is the
        // login name in upper case, so user tester gives 'TESTER' and the sequence name
        // T1_TESTER_SEQ.
        const std::vector<std::string> expected = {
            "SELECT COL, COLTYPE, WIDTH, NULLFLAG FROM SYSPROGRESS.SYSCOLUMNS WHERE TBL = 'T1' AND OWNER = "
            "'TESTER' "
            "ORDER BY ID  WITH (NOLOCK)",
            "SELECT \"SEQ-NAME\" FROM SYSPROGRESS.SYSSEQUENCES WHERE \"SEQ-NAME\" = 'T1_TESTER_SEQ'"};
        std::vector<std::string> got = StatementTexts(env.Log(), mark);
        // Stops the test before the two indexed reads below if fewer statements were sent.
        ASSERT_GE(got.size(), 2u);
        EXPECT_EQ(got[0], expected[0]);
        EXPECT_EQ(got[1], expected[1]);
        // The trigger is looked up once the sequence has been found, which makes it the third
        // statement.
        if (c.sequence) {
            EXPECT_EQ(got.at(2),
                      "SELECT TRIGGERNAME FROM SYSPROGRESS.SYSTRIGGER WHERE TRIGGERNAME = 'T1_BIR' AND "
                      "OWNER='TESTER'");
        }
    }
}

// A plain table that the creation makes (its name short of the 32 characters the stand-in's catalogue takes,
// as OpenEdge does) is one that the describe reads, though its name leaves no room for a sequence it does not
// have: the longest name the creation takes, and its columns as the catalogue holds them from its DDL.
TEST(OeCatalog, ATableTheCreationMakesIsDescribed) {
    tOeTestEnv &env = tOeTestEnv::Get();
    const std::string name = "T_NAME_OF_25_CHARACTERS_X";
    // Guards the literal, since the test depends on its length. With "_TESTER_SEQ", 11 characters,
    // the sequence name would have 36, over the limit of 32, and the describe must still work.
    ASSERT_EQ(name.size(), 25u);
    tStandinScript rules;
    rules.Line("catalogue OPENEDGE");
    env.Script(rules);
    auto conn = tOeTestEnv::Connect();
    ASSERT_TRUE(conn);
    tTableDefinition made(name.c_str(), "OE");
    made.AddField("A", 'C', 3, 0, true, true);
    made.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    made.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    tString sql;
    conn->GetCreateTableSQL(sql, &made);
    ASSERT_FALSE(sql.IsEmpty());
    // The mark is set before the statement runs, so the search for a refusal covers the creation
    // itself.
    const size_t mark = env.Log().Mark();
    ASSERT_TRUE(conn->Exec(sql.c_str(), "Test::Create")) << conn->GetLastErrorText();
    EXPECT_EQ(env.Log().Text(mark).find("CATALOGUE REFUSED"), std::string::npos) << env.Log().Text(mark);
    tTableDefinition def(name.c_str(), "OE");
    EXPECT_TRUE(conn->DescribeTable(&def)) << conn->GetLastErrorText() << env.Log().Text(mark);
    // The first 35 characters are 8 for A, 17 for D_E_L_E_T_ and 10 for the name R_E_C_N_O_. The
    // comparison stops there, so the record number's type and flags are not part of this check.
    EXPECT_EQ(Shape(def).substr(0, 35), "A:C:3:0 D_E_L_E_T_:C:1:0 R_E_C_N_O_") << Shape(def);
}

// The table writer declares each shape the gateway makes; the stand-in's catalogue answers the describe
// from it, as OpenEdge's views would.
TEST(OeCatalog, TheTableWriterDescribesEachShapeTheGatewayMakes) {
    tOeTestEnv &env = tOeTestEnv::Get();
    using tShape = tStandinTable::tShape;
    struct tCase {
        const char *name;
        tShape shape;
        std::string described;
    };
    // Each shape changes only what its case is about; the default shape serves as the plain
    // integer case. The numbered shape also sets large record numbers, which is why it expects
    // "large auto".
    tShape large, decimal, numbered, stamped, unique;
    large.LargeRecno = true;
    decimal.Decimal = true;
    numbered.Numbering = tShape::Sequence;
    numbered.LargeRecno = true;
    stamped.Stamp = true;
    stamped.InsertDate = true;
    stamped.DeletedInKeys = true;
    unique.UniqueKey = {"A"};
    // V is declared below as N 12,2 but described as N 15,6, because the catalogue type does not
    // give the model its size.
    const std::string fields = "A:C:3:0 V:N:15:6 M:M:11:0? ";
    const std::string control = "D_E_L_E_T_:C:1:0 R_E_C_N_O_:R:15:0- R_E_C_D_E_L_:R:15:0- ";
    // Every shape keeps T1_A as (A,R_E_C_N_O_), even when its keys end in D_E_L_E_T_, because that
    // column is left out of the described keys. The unique index differs in ending with
    // R_E_C_D_E_L_ and not with the record number.
    const std::vector<tCase> cases = {
        {"integer record numbers", tShape(), fields + control + "| T1_A(A,R_E_C_N_O_) "},
        {"bigint record numbers", large, fields + control + "| T1_A(A,R_E_C_N_O_) large "},
        // The catalogue tells a numeric from a float no more than the driver does: QOR_FIELD gives its size.
        {"numbers of their own precision", decimal, fields + control + "| T1_A(A,R_E_C_N_O_) "},
        {"numbered by a sequence and its trigger", numbered,
         fields + control + "| T1_A(A,R_E_C_N_O_) large auto"},
        {"stamp and insert date, keys ending in D_E_L_E_T_", stamped,
         fields + "S_T_A_M_P_:J:8:0? I_N_S_D_T_:J:8:0? " + control +
             "| T1_A(A,R_E_C_N_O_) | T1_STAMP(S_T_A_M_P_,R_E_C_N_O_) "},
        {"the unique key", unique, fields + control + "| T1_A(A,R_E_C_N_O_) | T1_UNQ(A,R_E_C_D_E_L_) "},
    };
    for (const tCase &c : cases) {
        SCOPED_TRACE(c.name);
        tStandinTable table("T1");
        table.Field("A", 'C', 3)
            .Field("V", 'N', 12, 2)
            .Field("M", 'M', 11)
            .Index("T1_A", {"A"})
            .Shape(c.shape);
        tStandinScript rules;
        // Turns the table into catalogue rules for owner TESTER, which has to match the upper-case
        // form of the user that Connect logs in with by default.
        OpenEdgeStandinDeclarations(table, rules, "TESTER");
        env.Script(rules);
        auto conn = tOeTestEnv::Connect();
        ASSERT_TRUE(conn);
        tTableDefinition def("T1", "OE");
        // The fields come first because index columns are resolved against them; a failure here
        // would leave the index check with nothing to resolve.
        ASSERT_TRUE(conn->DescribeTable(&def)) << conn->GetLastErrorText();
        ASSERT_TRUE(conn->DescribeIndexes(&def)) << conn->GetLastErrorText();
        EXPECT_EQ(Shape(def), c.described);
    }
}

// Each pair in rows is an index name and one of its columns. Neighbouring pairs with the same
// index name form one index, with the keys in row order.
struct tIndexCase {
    const char *name;
    const char *alias;
    std::vector<std::pair<std::string, std::string>> rows;
    std::string indexes;
    bool addsKey;
};

TEST(OeCatalog, DescribeIndexes) {
    tOeTestEnv &env = tOeTestEnv::Get();
    // In the first case T1_A loses D_E_L_E_T_ and T1_PK is recognised as the record-number key, so
    // it is not listed and no key is added. In the last case Q is not a field, so T1_Q is dropped
    // whole; keeping it as T1_Q(A) would describe an index that does not exist.
    const std::vector<tIndexCase> cases = {
        {"record-number key found",
         "OE",
         {{"T1_A", "A"}, {"T1_A", "D_E_L_E_T_"}, {"T1_AB", "A"}, {"T1_AB", "B"}, {"T1_PK", "R_E_C_N_O_"}},
         "| T1_A(A) | T1_AB(A,B) ",
         false},
        {"record-number key missing", "OE", {{"T1_B", "B"}}, "| T1_B(B) ", true},
        {"read-only adds no key", "OERO", {{"T1_B", "B"}}, "| T1_B(B) ", false},
        {"an index on a column the table lacks is left out",
         "OE",
         {{"T1_Q", "A"}, {"T1_Q", "Q"}, {"T1_PK", "R_E_C_N_O_"}},
         "",
         false},
    };
    for (const tIndexCase &c : cases) {
        SCOPED_TRACE(c.name);
        tStandinScript rules;
        rules.Contains("SELECT IDXNAME, COLNAME FROM SYSPROGRESS.SYSINDEXES")
            .Columns({"IDXNAME:C:32", "COLNAME:C:32"});
        for (const auto &[index, column] : c.rows)
            rules.Row({S::Value(index), S::Value(column)});
        // This answer is present in every case, so an ALTER TABLE sent by mistake would succeed
        // quietly and show up only in the log comparison.
        rules.On("ALTER TABLE TESTER.T1 ADD PRIMARY KEY (R_E_C_N_O_)");
        env.Script(rules);
        auto conn = tOeTestEnv::Connect(c.alias);
        ASSERT_TRUE(conn);
        // Fields are added by hand in place of a describe, so the log after the mark holds nothing
        // but what DescribeIndexes sends.
        tTableDefinition def("T1", "OE");
        def.AddField("A", 'C', 3, 0, true, true);
        def.AddField("B", 'C', 3, 0, true, true);
        def.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
        def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
        const size_t mark = env.Log().Mark();
        // The call succeeds in all four cases: leaving out an index or being unable to add a key
        // is not an error.
        EXPECT_TRUE(conn->DescribeIndexes(&def));
        EXPECT_EQ(Shape(def), "A:C:3:0 B:C:3:0 D_E_L_E_T_:C:1:0 R_E_C_N_O_:R:15:0- " + c.indexes);
        std::vector<std::string> expected = {
            "SELECT IDXNAME, COLNAME FROM SYSPROGRESS.SYSINDEXES WHERE TBL = 'T1' AND "
            "IDXOWNER = 'TESTER' AND COLNAME <> '' ORDER BY IDXNAME, IDXSEQ WITH "
            "(NOLOCK)"};
        if (c.addsKey)
            expected.push_back("ALTER TABLE TESTER.T1 ADD PRIMARY KEY (R_E_C_N_O_)");
        // The whole list is compared, so a read-only connection that tried to add the key would
        // fail here through the extra statement.
        EXPECT_EQ(StatementTexts(env.Log(), mark), expected);
    }
}

TEST(OeCatalog, CheckUpBlockAndGrants) {
    tOeTestEnv &env = tOeTestEnv::Get();
    // The tablespace and index space lines stay blank because the OE alias sets neither, and the
    // owner is shown with its trailing dot.
    const std::string head =
        "--------------- Initial Connection Check-Up ---------------\nDatabase......: OPENEDGE\n"
        "Environment...: OE\nIsolation.....: SINGLECONN\nOwner.........: TESTER.\n"
        "TableSpace....: \nIndexSpace....: \n";
    const std::string tail = "-----------------------------------------------------------\n\n";
    for (const bool withDb : {true, false}) {
        SCOPED_TRACE(withDb ? "with the _db row" : "without the _db row");
        tStandinScript rules;
        // A rule with columns and no rows comes before the login fixture's answer and hides it, so
        // the query works but finds no row.
        if (!withDb)
            rules.Contains("from pub.\"_db\"").Columns({"CS:C:32", "COLL:C:32"});
        // The grant lookup uses the user name in lower case, as given at login, unlike the owner
        // in the report above.
        rules.Contains("sysdbauth WHERE GRANTEE = 'tester' AND DBA_ACC = 'y'")
            .Columns({"G:C:32"})
            .Row({"'tester'"});
        env.Script(rules);
        auto conn = tOeTestEnv::Connect();
        ASSERT_TRUE(conn);
        tString report;
        conn->InitialCheckUp(report);
        const std::string text(report.c_str());
        // Without the row both the character set and collation lines disappear; they are not
        // printed empty.
        const std::string block =
            head + (withDb ? "CharacterSet..: ISO8859-1\nCollation.....: BASIC\n" : "") + tail;
        // Only the start of the report is compared exactly. The grants line is searched for
        // separately, since it comes after this block.
        EXPECT_EQ(text.substr(0, block.size()), block);
        EXPECT_NE(text.find("Has Minimal Grants ........: YES"), std::string::npos) << text;
    }
    // No DBA right (no row with DBA_ACC 'y'): no grant.
    env.Script();
    // A new connection is made after the script was rewritten without the DBA rule, so the grant
    // seen in the loop cannot carry over.
    auto conn = tOeTestEnv::Connect();
    ASSERT_TRUE(conn);
    EXPECT_FALSE(conn->CheckGrants());
}

} // namespace
} // namespace vandrel::test
