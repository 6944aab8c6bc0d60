// The Informix catalogue and table creation over the stand-in ODBC driver: descriptions of scripted
// systables, syscolumns and sysindexes rows, the DDL of CREATE [TEMP] TABLE, emptying a table, the session
// parameters, the field registration and the serial of an insert; bad names refused before any SQL.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/lib_vandrel/drivers/informix/ifxtestenv.h"
#include "tests/support/ifxcatalogtexts.h"
#include "tests/support/standintable.h"

namespace vandrel::test {
namespace {

using S = tStandinScript;
using Lines = std::vector<std::string>;

// Turns short lists of columns and indexes into scripted catalogue answers, lets a real Informix
// connection read them, and compares the outcome as one text. Tests script the driver first, open
// a connection, and take a mark in its log where only later statements matter; Sent then gives the
// SQL since that mark. A table definition is filled by the describe calls, columns before indexes,
// since the keys of an index point at its fields. The log and the script belong to the fixture, so
// a mark taken too early also counts the SQL of opening the connection.
class IfxTables : public IfxTest {
protected:
    // syscolumns rows (name, length, coltype) of table t, with its ncols row.
    static S Columns(const std::string &t, const std::vector<std::tuple<std::string, int, int>> &columns) {
        // The count is taken from the list itself, so it always agrees with the rows that follow.
        // A test that needs the rows to break off or fail part way scripts both reads by hand, as
        // the one for se1010 does.
        S s;
        s.On(ifx::CountRead("ncols", "'" + t + "'"))
            .Columns({"NCOLS:I"})
            .Row({std::to_string(columns.size())});
        s.On(ifx::ColumnsRead("'" + t + "'"))
            .Columns({"COLNAME:C:128", "COLLENGTH:I", "COLTYPE:I", "COLNO:I"});
        // Column numbers start at 1, as in syscolumns. The parts given to Indexes refer to these
        // numbers, so adding a column in the middle of a table shifts the parts of its indexes.
        int n = 1;
        // The type code carries NOT NULL as an added 256. 13 is thus a VARCHAR that takes NULL,
        // while 262 is 256 + 6, a SERIAL that does not, and 258 is 256 + 2, an INTEGER that does
        // not.
        for (const auto &[name, length, type] : columns)
            s.Row({S::Value(name), std::to_string(length), std::to_string(type), std::to_string(n++)});
        return s;
    }
    // sysindexes rows (name, parts) of table t, with its nindexes row.
    static S Indexes(const std::string &t, const std::vector<std::pair<std::string, std::vector<int>>> &ix) {
        // A part is the number of a column, negative for a descending one, and 0 where the key has
        // ended. {1, 3, 4} becomes part1=1, part2=3, part3=4 and thirteen zeros. A list of more
        // than sixteen parts would be cut without notice.
        S s;
        s.On(ifx::CountRead("nindexes", "'" + t + "'"))
            .Columns({"NINDEXES:I"})
            .Row({std::to_string(ix.size())});
        std::vector<std::string> columns = {"IDXNAME:C:128", "OWNER:C:32", "TABID:I"};
        for (int p = 1; p <= 16; ++p)
            columns.push_back("PART" + std::to_string(p) + ":I");
        // The result set always has nineteen columns, three of the index and sixteen parts, and
        // each row below is filled to that same width.
        s.On(ifx::IndexesRead("'" + t + "'")).Columns(columns);
        for (const auto &[name, parts] : ix) {
            std::vector<std::string> row = {S::Value(name), "'informix'", "100"};
            for (int p = 0; p < 16; ++p)
                row.push_back(p < static_cast<int>(parts.size()) ? std::to_string(parts[p]) : "0");
            s.Row(row);
        }
        return s;
    }
    // Writes a definition as one line, so that a single comparison covers every field and index. A
    // field reads name:type:length:decimals, then r or - for registered, null if it takes NULL,
    // and the DBMS type, with a blank after each field. A FLOAT column that takes NULL gives
    // "A1_VAL:N:15:6:r:null:FLOAT ".
    static std::string Shape(const tTableDefinition &def) {
        std::string s;
        for (int i = 0; i < def.GetFieldCount(); ++i) {
            const tField *f = def.GetField(i);
            s += std::string(f->Name.c_str()) + ":" + f->Type + ":" + std::to_string(f->Length) + ":" +
                 std::to_string(f->Decimals) + (f->Registered ? ":r" : ":-") + (f->Nullable ? ":null" : "") +
                 ":" + f->DBTypeName.c_str() + " ";
        }
        // Indexes follow the fields in brackets, with no blank between two of them. GetKey answers
        // a position within the definition, counted from 0, not the part number of the catalogue,
        // so it can be passed straight to GetField.
        for (int i = 0; i < def.GetIndexCount(); ++i) {
            const tIndexDefinition *x = def.GetIndex(i);
            s += std::string("[") + x->Name.c_str();
            for (int k = 0; k < x->GetKeyCount(); ++k)
                s += " " + std::string(def.GetField(x->GetKey(k))->Name.c_str());
            s += "]";
        }
        return s;
    }
};

// Covers one column for each mapping, with the not-null bit set on some and clear on others. The
// lengths in the definition are often not those of the catalogue: a BYTE of length 56 becomes a
// memo of 10, a DATE of 4 becomes 8, and a FLOAT of 8 becomes 15 with 6 decimals.
TEST_F(IfxTables, DescribeMapsTheColumnTypesAndTheNotNullBit) {
    // a1_qtd is a SMALLINT, which has no field type here: it stays in the definition as type X
    // with length 0 and unregistered, so the positions of the columns after it still match the
    // catalogue. r_e_c_n_o_ has code 308, which is 256 + 52, a BIGINT that refuses NULL.
    Script(Columns("sa1010", {{"a1_cod", 10, 256},
                              {"a1_nome", 40, 13},
                              {"a1_val", 8, 3},
                              {"a1_qtd", 2, 1},
                              {"a1_obs", 56, 11},
                              {"a1_dt", 4, 7},
                              {"d_e_l_e_t_", 1, 256},
                              {"r_e_c_n_o_", 8, 308}}));
    tInformixConnection *db = Make();
    const size_t mark = Mark();
    tTableDefinition def("SA1010", alias_.c_str());
    ASSERT_TRUE(db->DescribeTable(&def)) << db->GetLastErrorText();
    EXPECT_EQ(Shape(def), "A1_COD:C:10:0:r:CHARACTER A1_NOME:C:40:0:r:null:CHARACTER VARYING "
                          "A1_VAL:N:15:6:r:null:FLOAT A1_QTD:X:0:0:-:null:SMALLINT A1_OBS:M:10:0:r:null:BYTE "
                          "A1_DT:J:8:0:r:null:DATE D_E_L_E_T_:C:1:0:r:CHARACTER R_E_C_N_O_:R:15:0:-:BIGINT ");
    // The BIGINT makes the record number a large one. It is still not automatic, since that takes
    // a serial type.
    EXPECT_TRUE(def.IsLargeRecno());
    EXPECT_FALSE(def.IsAutoRecno());
    // The catalogue is asked with the name in lower case, although the definition was opened as
    // SA1010 and its field names come back in upper case. Two reads are all it takes.
    EXPECT_EQ(Sent(mark), (Lines{ifx::CountRead("ncols", "'sa1010'"), ifx::ColumnsRead("'sa1010'")}));
}

// Code 262 is 256 + 6, a SERIAL that refuses NULL. Automatic numbering follows from the column
// type alone, and the four-byte serial leaves the large record number off.
TEST_F(IfxTables, ASerialRecordNumberTurnsAutomaticNumberingOn) {
    Script(Columns("sb1010", {{"b1_cod", 4, 256}, {"d_e_l_e_t_", 1, 256}, {"r_e_c_n_o_", 4, 262}}));
    tInformixConnection *db = Make();
    tTableDefinition def("SB1010", alias_.c_str());
    ASSERT_TRUE(db->DescribeTable(&def));
    EXPECT_TRUE(def.IsAutoRecno());
    EXPECT_FALSE(def.IsLargeRecno());
    EXPECT_EQ(def.GetField(def.GetRecnoPos())->Type, 'R');
}

// Three ways to get no definition: only columns of unsupported types, no catalogue rows at all,
// and rows that break off. Each must answer false, so that a caller doesn't work with a table that
// lacks columns.
TEST_F(IfxTables, ATableWithoutSupportedColumnsOrRowsIsNotDescribed) {
    // Code 12 is TEXT and 1 is SMALLINT. The memo type of the other tests is BYTE, code 11; a TEXT
    // column does not count as supported.
    Script(Columns("sc1010", {{"c1_obs", 56, 12}, {"c1_qtd", 2, 1}}));
    tInformixConnection *db = Make();
    tTableDefinition def("SC1010", alias_.c_str());
    EXPECT_FALSE(db->DescribeTable(&def));
    EXPECT_EQ(db->GetLastErrorCode(), -19);
    EXPECT_NE(std::string(db->GetLastErrorText()).find("Table [SC1010] DOES NOT HAVE ANY SUPPORTED COLUMN."),
              std::string::npos);
    tTableDefinition missing("SD1010", alias_.c_str());
    EXPECT_FALSE(db->DescribeTable(&missing));

    // A fetch that fails part way (here a value the driver cannot convert) is no description of the first
    // columns.
    S cut;
    // The count promises three columns. COLNO is declared as a timestamp, so the first row
    // converts and 'no stamp' in the second fails the fetch. A describe that took the failure for
    // the end of the rows would return a table with only E1_COD.
    cut.On(ifx::CountRead("ncols", "'se1010'")).Columns({"NCOLS:I"}).Row({"3"});
    cut.On(ifx::ColumnsRead("'se1010'"))
        .Columns({"COLNAME:C:128", "COLLENGTH:I", "COLTYPE:I", "COLNO:T"})
        .Row({"'e1_cod'", "4", "256", "'2024-01-01 00:00:00'"})
        .Row({"'e1_val'", "8", "3", "'no stamp'"})
        .Row({"'r_e_c_n_o_'", "4", "258", "'2024-01-01 00:00:00'"});
    Script(cut);
    tTableDefinition partial("SE1010", alias_.c_str());
    EXPECT_FALSE(db->DescribeTable(&partial));
}

// The record-number key is recognised and not listed; without one a writable connection makes it; a
// descending key part leaves its index out.
TEST_F(IfxTables, DescribeIndexesSkipsTheRecordNumberKeyAndMakesItWhenMissing) {
    // Column 3 is D_E_L_E_T_ and column 4 is R_E_C_N_O_, which is how the parts in the cases below
    // are to be read.
    S cols =
        Columns("sa1010",
                {{"a1_cod", 10, 256}, {"a1_nome", 40, 256}, {"d_e_l_e_t_", 1, 256}, {"r_e_c_n_o_", 4, 258}});
    // In the first case {1, 3, 4} is listed as A1_COD R_E_C_N_O_, because D_E_L_E_T_ is dropped
    // from the key, and {2, -1, 4} is left out for its descending part. In the second, a key over
    // D_E_L_E_T_ and R_E_C_N_O_ serves as the record-number key, so no primary key is added. The
    // last two differ only in ReadOnly, which decides whether the missing key is made.
    struct tCase {
        std::vector<std::pair<std::string, std::vector<int>>> indexes;
        std::string shape;
        bool readOnly;
        Lines made;
    } cases[] = {
        {{{"sa1010_pk", {4}}, {"sa10101", {1, 3, 4}}, {"sa10102", {2, -1, 4}}},
         "[SA10101 A1_COD R_E_C_N_O_]",
         false,
         {}},
        {{{"sa1010_dr", {3, 4}}, {"sa10101", {1, 4}}}, "[SA10101 A1_COD R_E_C_N_O_]", false, {}},
        {{{"sa10101", {1, 4}}},
         "[SA10101 A1_COD R_E_C_N_O_]",
         false,
         {"ALTER TABLE SA1010 ADD CONSTRAINT PRIMARY KEY (R_E_C_N_O_) CONSTRAINT SA1010_PK"}},
        {{{"sa10101", {1, 4}}}, "[SA10101 A1_COD R_E_C_N_O_]", true, {}},
    };
    for (const tCase &c : cases) {
        // Append changes the script it is called on, so each case starts from a copy; otherwise
        // the index rows of earlier cases would pile up.
        S script = cols;
        script.Append(Indexes("sa1010", c.indexes));
        Script(script);
        tInformixConnection *db = Make(c.readOnly ? "ReadOnly=1" : "");
        tTableDefinition def("SA1010", alias_.c_str());
        ASSERT_TRUE(db->DescribeTable(&def));
        // The mark comes after DescribeTable, which has to run first to give the index parts
        // fields to point at. The statements counted below are therefore those of DescribeIndexes
        // alone.
        const size_t mark = Mark();
        ASSERT_TRUE(db->DescribeIndexes(&def));
        const std::string shape = Shape(def);
        // Each case expects a listed index. Without one, find gives npos and substr throws, which
        // fails the test as well.
        EXPECT_EQ(shape.substr(shape.find('[')), c.shape);
        // The total is compared before the exact texts, so an ALTER TABLE of some other wording is
        // caught too, also in the cases that expect none.
        EXPECT_EQ(log_.Find({"ALTER TABLE"}, mark).size(), c.made.size());
        for (const std::string &made : c.made)
            EXPECT_EQ(log_.Find({made}, mark).size(), 1u) << made;
    }
}

// Checks how names reach the SQL: bound as a parameter, written with the owner before it, or as a
// literal in the case its catalogue column needs.
TEST_F(IfxTables, ObjectsExistenceAndRecordCounts) {
    // The kinds come with TABLE twice, and the list must hold it once: TABLE, INDEX, TABLE gives
    // "TABLE,INDEX".
    Script(S().Contains("where object_name = lower(?)")
               .ParamIs(1, "'SA1010'")
               .Columns({"OBJECT_TYPE:C:32"})
               .Row({"'TABLE'"})
               .Row({"'INDEX'"})
               .Row({"'TABLE'"})
               .Contains("SELECT MAX(R_E_C_N_O_) FROM maria.SA1010")
               .Columns({"M:N:15:0"})
               .Row({"4242"}));
    tInformixConnection *db = Make("", "maria");
    tString kinds;
    EXPECT_TRUE(db->GetObject("SA1010", kinds));
    EXPECT_STREQ(kinds.c_str(), "TABLE,INDEX");
    // This name is not refused, because GetObject binds it. The quote reaches the DBMS as part of
    // the value, and the answer is false only because nothing has that name.
    EXPECT_FALSE(db->GetObject("O'Neil", kinds));
    EXPECT_EQ(log_.Find({"lower(?)"}).back().Values(), "'O'Neil'");
    // The record count is the highest record number, not a COUNT(*), so deleted rows leave gaps
    // that are counted in.
    EXPECT_EQ(db->GetRecCount("SA1010", false), 4242);

    // Only the texts matter here, so the answers are ignored. With an index given, CanOpen asks
    // for the index and not for the table as well, and GetTableListSQL only writes its text: four
    // calls send three statements.
    size_t mark = Mark();
    db->CanOpen("sa1010");
    db->CanOpen("SA1010", "SA10101");
    db->SPExist("msCharIndex");
    tString list;
    db->GetTableListSQL(list);
    EXPECT_EQ(Sent(mark),
              (Lines{ifx::TableRead("'sa1010'", "'MARIA'"), ifx::IndexRead("'sa10101'", "'MARIA'"),
                     "SELECT PROCNAME FROM SYSPROCEDURES WHERE UPPER(PROCNAME) = 'MSCHARINDEX'"}));
    EXPECT_STREQ(list.c_str(),
                 "SELECT tabname FNAMF1 FROM systables WHERE tabtype = 'T' and tabname not like "
                 "'%fk' and tabid > 99 ORDER BY tabname");
}

// The fixture writer's Informix catalogue gives the definition of the table it was written from, as the
// gateway makes it (text columns varchar, numbers NOT NULL), through the definition cache (QOR_FIELD sizes
// the numbers and tells dates and logicals).
TEST_F(IfxTables, TheFixtureWritersCatalogueDescribesTheTableItWasWrittenFrom) {
    // Only the client's fields are named. The writer itself adds D_E_L_E_T_, R_E_C_N_O_ and
    // R_E_C_D_E_L_ and puts R_E_C_N_O_ at the end of the index key, which is why the expected
    // shape is longer than this list.
    tStandinTable table("SZ1010");
    table.Field("Z1_COD", 'C', 6).Field("Z1_VAL", 'N', 12, 2).Field("Z1_DT", 'D', 8).Field("Z1_OK", 'L', 1);
    table.Field("Z1_OBS", 'M', 10).Index("SZ10101", {"Z1_COD"});
    S script;
    InformixStandinCatalog(table, script);
    Script(script);
    tInformixConnection *db = Make("", "standin");
    tTableDefPtr def = db->GetCacheTableDef("SZ1010", alias_.c_str(), true);
    ASSERT_TRUE(def) << db->GetLastErrorText();
    EXPECT_EQ(Shape(*def),
              "Z1_COD:C:6:0:r:CHARACTER VARYING Z1_VAL:N:12:2:r:FLOAT Z1_DT:D:8:0:r:CHARACTER VARYING "
              "Z1_OK:L:1:0:r:CHARACTER VARYING Z1_OBS:M:10:0:r:null:BYTE D_E_L_E_T_:C:1:0:r:CHARACTER VARYING "
              "R_E_C_N_O_:R:15:0:-:INTEGER R_E_C_D_E_L_:R:15:0:-:INTEGER [SZ10101 Z1_COD R_E_C_N_O_]");
    tString kinds;
    EXPECT_TRUE(db->GetObject("SZ1010", kinds));
    EXPECT_STREQ(kinds.c_str(), "TABLE");
}

// A table the stand-in's catalogue holds, made as the gateway makes it, is described from that catalogue:
// its columns, its record-number key (so none is made) and its index; a view of it is told from a table.
TEST_F(IfxTables, ATableOfTheCatalogueIsDescribedFromIt) {
    // The declarations run in the order of real DDL: the constraint, the index and the view each
    // name the table, so it comes first.
    Script(
        S().Line("catalogue INFORMIX")
            .Line("declare CREATE TABLE SZ1010 (Z1_COD VARCHAR(6) DEFAULT '      ' NOT NULL,Z1_VAL FLOAT "
                  "DEFAULT 0.0 NOT NULL,Z1_OBS BYTE,D_E_L_E_T_ VARCHAR(1) DEFAULT ' ' NOT NULL,R_E_C_N_O_ "
                  "INTEGER DEFAULT 0 NOT NULL,R_E_C_D_E_L_ INTEGER DEFAULT 0 NOT NULL)")
            .Line("declare ALTER TABLE SZ1010 ADD CONSTRAINT PRIMARY KEY (R_E_C_N_O_) CONSTRAINT SZ1010_PK")
            .Line("declare CREATE INDEX SZ10101 ON SZ1010 (Z1_COD,R_E_C_N_O_,D_E_L_E_T_)")
            .Line("declare CREATE VIEW SZ1010V AS SELECT Z1_COD FROM SZ1010"));
    tInformixConnection *db = Make("", "standin");
    tTableDefinition def("SZ1010", alias_.c_str());
    ASSERT_TRUE(db->DescribeTable(&def)) << db->GetLastErrorText();
    const size_t mark = Mark();
    ASSERT_TRUE(db->DescribeIndexes(&def)) << db->GetLastErrorText();
    for (const std::string &sql : Sent(mark))
        EXPECT_EQ(sql.rfind("ALTER", 0), std::string::npos) << sql;
    // This describe does not go through the definition cache, so Z1_VAL keeps the general 15:6 of
    // a FLOAT. In the test above, where QOR_FIELD supplies the size, the same kind of column comes
    // back as 12:2.
    EXPECT_EQ(
        Shape(def),
        "Z1_COD:C:6:0:r:CHARACTER VARYING Z1_VAL:N:15:6:r:FLOAT Z1_OBS:M:10:0:r:null:BYTE "
        "D_E_L_E_T_:C:1:0:r:CHARACTER VARYING R_E_C_N_O_:R:15:0:-:INTEGER R_E_C_D_E_L_:R:15:0:-:INTEGER "
        "[SZ10101 Z1_COD R_E_C_N_O_]");
    EXPECT_TRUE(db->isView("SZ1010V"));
    EXPECT_FALSE(db->isView("SZ1010"));
}

// Another owner's view of a name (an ANSI database holds a table of one name for each owner) is none of the
// session's: where the login's user has a table of the name, that table is no view, for the description a
// client opens too, and the name's kinds are the table's; where the user has nothing of the name, the one
// view of it is taken, as the describe takes the one table of a name, and none where two owners have one.
TEST_F(IfxTables, AnotherOwnersViewOfTheNameIsNoneOfTheSessions) {
    // The last two rules give result sets with columns but no rows. They answer the reads
    // GetCacheTableDef makes for registered fields and virtual indexes, of which this table has
    // none.
    Script(S().Line("catalogue INFORMIX")
               .Line("declare CREATE TABLE SZ1010 (Z1_COD VARCHAR(6) DEFAULT '      ' NOT NULL,D_E_L_E_T_ "
                     "VARCHAR(1) DEFAULT ' ' NOT NULL,R_E_C_N_O_ INTEGER DEFAULT 0 NOT NULL PRIMARY KEY "
                     "CONSTRAINT SZ1010_PK,R_E_C_D_E_L_ INTEGER DEFAULT 0 NOT NULL) LOCK MODE ROW")
               .Line("owned OTHER CREATE TABLE SZ2010 (Z2_COD VARCHAR(6))")
               .Line("owned OTHER CREATE VIEW SZ1010 AS SELECT Z2_COD FROM SZ2010")
               .Line("owned OTHER CREATE VIEW SZ3010 AS SELECT Z2_COD FROM SZ2010")
               .Line("owned OTHER CREATE VIEW SZ4010 AS SELECT Z2_COD FROM SZ2010")
               .Line("owned THIRD CREATE TABLE SZ2010 (Z2_COD VARCHAR(6))")
               .Line("owned THIRD CREATE VIEW SZ4010 AS SELECT Z2_COD FROM SZ2010")
               .Contains("QOR_FIELD WHERE FIELD_TABLE =")
               .Columns({"FIELD_TABLE:C:64", "FIELD_NAME:C:32", "FIELD_TYPE:C:2", "FIELD_PREC:C:4",
                         "FIELD_DEC:C:4"})
               .Contains("QOR_VIRTUALIDX WHERE")
               .Columns({"IDX_NAME:C:32", "IDX_KEY:C:250"}));
    tInformixConnection *db = Make("", "standin");
    // SZ1010 is the user's own table beside a view of OTHER, SZ3010 is a single view of OTHER, and
    // SZ4010 is a view of two owners, so neither is chosen and no kind is found.
    const struct {
        const char *name;
        bool view;
        const char *kinds; // "" for none
    } cases[] = {{"SZ1010", false, "TABLE"}, {"SZ3010", true, "VIEW"}, {"SZ4010", false, ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string lower = c.name;
        for (char &ch : lower)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const size_t mark = Mark();
        EXPECT_EQ(db->isView(c.name), c.view);
        tString kinds;
        EXPECT_EQ(db->GetObject(c.name, kinds), *c.kinds != '\0');
        if (*c.kinds != '\0') {
            EXPECT_STREQ(kinds.c_str(), c.kinds);
        }
        // The two reads treat the name differently: the view read has it in lower case as a
        // literal, and the kinds read binds it as the client wrote it. Nothing else may be sent.
        EXPECT_EQ(Sent(mark), (Lines{ifx::ViewRead("'" + lower + "'", "'STANDIN'"),
                                     ifx::ObjectKindsRead("'STANDIN'") + " ['" + c.name + "']"}));
    }
    tTableDefPtr def = db->GetCacheTableDef("SZ1010", alias_.c_str(), true);
    ASSERT_TRUE(def) << db->GetLastErrorText();
    EXPECT_FALSE(def->IsView());
}

// CREATE [TEMP] TABLE by settings, word for word.
TEST_F(IfxTables, CreateTableTextsBySettings) {
    // Builds a new definition for each call, so the temporary mark of one case can't reach the
    // next. A1_NOME is 256 long on purpose, one more than an Informix VARCHAR holds, and must
    // become LVARCHAR.
    auto definition = [&](const char *name, bool temporary) {
        auto def = std::make_unique<tTableDefinition>(name, alias_.c_str());
        def->AddField("A1_COD", 'C', 6, 0, true, true);
        def->AddField("A1_NOME", 'C', 256, 0, true, true);
        def->AddField("A1_VAL", 'N', 12, 2, true, true);
        def->AddField("A1_DT", 'D', 8, 0, true, true);
        def->AddField("A1_OK", 'L', 1, 0, true, true);
        def->AddField("A1_OBS", 'M', 10, 0, true, true);
        def->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
        def->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
        def->SetTemporary(temporary);
        return def;
    };
    // The part of the text that is the same in all cases. It ends before R_E_C_N_O_, whose type
    // and key clause depend on the settings. A default is as wide as its column, and the memo has
    // neither a default nor NOT NULL.
    const std::string columns =
        "A1_COD VARCHAR(6) DEFAULT '      ' NOT NULL, A1_NOME LVARCHAR(256) DEFAULT '" +
        std::string(256, ' ') +
        "' NOT NULL, A1_VAL FLOAT DEFAULT 0.0 NOT NULL, A1_DT VARCHAR(8) DEFAULT '        ' NOT NULL, A1_OK "
        "VARCHAR(1) DEFAULT 'F' NOT NULL, A1_OBS BYTE, D_E_L_E_T_ VARCHAR(1) DEFAULT ' ' NOT NULL, ";
    // A size of 0 leaves its clause out: NextExtent=0 gives no NEXT SIZE, and SB1010_def=0,16
    // gives NEXT SIZE 16 without EXTENT SIZE. DBUnified turns the record number into a SERIAL. A
    // temporary table gets a SERIAL too, but ignores the table space and extents and has no
    // constraint name and no lock mode.
    struct tCase {
        const char *ini;
        const char *table;
        bool temporary;
        std::string sql;
    } cases[] = {
        {"", "SA1010", false,
         "CREATE TABLE SA1010(" + columns +
             "R_E_C_N_O_ INTEGER DEFAULT 0 NOT NULL PRIMARY KEY CONSTRAINT SA1010_PK) LOCK MODE ROW"},
        {"TableSpace=dbs1\nExtentSize=64\nNextExtent=0", "SA1010", false,
         "CREATE TABLE SA1010(" + columns +
             "R_E_C_N_O_ INTEGER DEFAULT 0 NOT NULL PRIMARY KEY CONSTRAINT SA1010_PK) IN dbs1 EXTENT SIZE 64 "
             "LOCK MODE ROW"},
        {"", "SB1010", false,
         "CREATE TABLE SB1010(" + columns +
             "R_E_C_N_O_ INTEGER DEFAULT 0 NOT NULL PRIMARY KEY CONSTRAINT SB1010_PK) NEXT SIZE 16 LOCK MODE "
             "ROW"},
        {"DBUnified=1", "SA1010", false,
         "CREATE TABLE SA1010(" + columns +
             "R_E_C_N_O_ SERIAL NOT NULL PRIMARY KEY CONSTRAINT SA1010_PK) LOCK MODE ROW"},
        {"TableSpace=dbs1\nExtentSize=64", "TMPSA_1", true,
         "CREATE TEMP TABLE TMPSA_1(" + columns + "R_E_C_N_O_ SERIAL NOT NULL PRIMARY KEY)"},
    };
    for (const tCase &c : cases) {
        SCOPED_TRACE(c.ini);
        // The SB1010_def entry is present in every case and must affect only SB1010; the SA1010
        // texts show that it does not leak.
        tInformixConnection *db = Make(c.ini, "", false, "[INFORMIX]\nSB1010_def=0,16\n");
        tString sql;
        db->GetCreateTableSQL(sql, definition(c.table, c.temporary).get());
        EXPECT_EQ(std::string(sql.c_str()), c.sql);
    }

    // With nulls accepted, the client's columns lose both default and NOT NULL. D_E_L_E_T_ keeps
    // them, whatever the setting.
    tInformixConnection *db = Make("AcceptNullContent=1\nTrimRightSpace=1");
    tString sql;
    db->GetCreateTableSQL(sql, definition("SA1010", false).get());
    EXPECT_NE(std::string(sql.c_str()).find("A1_COD VARCHAR(6), A1_NOME LVARCHAR(256), A1_VAL FLOAT, "),
              std::string::npos)
        << sql.c_str();
    EXPECT_NE(std::string(sql.c_str()).find("D_E_L_E_T_ VARCHAR(1) DEFAULT ' ' NOT NULL"), std::string::npos);
    tString storage;
    db->GetIndexStorageClause(storage, "SB1010");
    EXPECT_STREQ(storage.c_str(), "");
}

// Emptying a table also has to restart its serial, and how depends on the server version. Without
// a serial, a plain DELETE is enough.
TEST_F(IfxTables, ClearTableByServerVersionAndNumbering) {
    // On version 14 the highest 32-bit value, 2147483647, is inserted first, after which an
    // Informix serial starts again at 1, and the DELETE then removes that row too. On version 12
    // the column is changed to INTEGER and back to SERIAL once the rows are gone, with PRIMARY KEY
    // named again.
    struct tCase {
        const char *version;
        bool autoRecno;
        Lines sent;
    } cases[] = {
        {"14",
         true,
         {"SELECT DBINFO('version', 'major') FROM systables WHERE tabid = 1",
          "INSERT INTO SA1010 (R_E_C_N_O_, D_E_L_E_T_) VALUES(2147483647, '*')", "DELETE FROM SA1010"}},
        {"12",
         true,
         {"SELECT DBINFO('version', 'major') FROM systables WHERE tabid = 1", "DELETE FROM SA1010",
          "ALTER TABLE SA1010 MODIFY ( R_E_C_N_O_ INTEGER )",
          "ALTER TABLE SA1010 MODIFY ( R_E_C_N_O_ SERIAL PRIMARY KEY )"}},
        {"14",
         false,
         {"SELECT DBINFO('version', 'major') FROM systables WHERE tabid = 1", "DELETE FROM SA1010"}},
    };
    for (const tCase &c : cases) {
        SCOPED_TRACE(c.version);
        S s = Columns(
            "sa1010",
            {{"a1_cod", 10, 256}, {"d_e_l_e_t_", 1, 256}, {"r_e_c_n_o_", 4, c.autoRecno ? 262 : 258}});
        s.Contains("SELECT DBINFO('version', 'major')").Columns({"V:C:8"}).Row({S::Value(c.version)});
        // Part 3 is R_E_C_N_O_ in this shorter table. With the key present, the describe has no
        // reason to add one.
        s.Append(Indexes("sa1010", {{"sa1010_pk", {3}}}));
        s.On("INSERT INTO SA1010 (R_E_C_N_O_, D_E_L_E_T_) VALUES(2147483647, '*')").RowCount(1);
        s.On("DELETE FROM SA1010").RowCount(1);
        s.On("ALTER TABLE SA1010 MODIFY ( R_E_C_N_O_ {name} {*})");
        Script(s);
        tInformixConnection *db = Make();
        const size_t mark = Mark();
        EXPECT_TRUE(db->ClearTable("SA1010", false)) << db->GetLastErrorText();
        // What the definition cache reads first is not ClearTable's.
        Lines sent = Sent(mark);
        // Drops what stands before the version query. If that query was never sent, the list runs
        // empty and the comparison below fails, so the loop can't hide a missing statement.
        while (!sent.empty() && sent.front().rfind("SELECT DBINFO", 0) != 0)
            sent.erase(sent.begin());
        EXPECT_EQ(sent, c.sent);
    }
}

// SetParam looks the name up first and then inserts or updates by whether a row came back. The
// session id, 77 from SessionRules, is written into the text, while name and value are bound.
TEST_F(IfxTables, SessionParametersAreBoundAndKeyedByTheSessionId) {
    Script(SessionRules().Append(
        S().Contains("SELECT * FROM QOR_PARAM WHERE PARAM_NAME = ?")
            .ParamIs(1, "'OLD'")
            .Columns({"PARAM_NAME:C:50"})
            .Row({"'OLD'"})
            .On("SELECT * FROM QOR_PARAM WHERE PARAM_NAME = ? AND PARAM_SESSION = 77")
            .Columns({"PARAM_NAME:C:50"})
            .On("INSERT INTO QOR_PARAM(PARAM_NAME,PARAM_VALUE,PARAM_SESSION) VALUES(?,?,77)")
            .RowCount(1)
            .On("UPDATE QOR_PARAM SET PARAM_VALUE = ? WHERE PARAM_NAME = ? AND "
                "PARAM_SESSION = 77")
            .RowCount(1)));
    tInformixConnection *db = Make();
    const size_t mark = Mark();
    // The quote and the semicolon must arrive as plain data: the logged statement keeps its
    // markers, and the value stands whole among the parameters.
    EXPECT_TRUE(db->SetParam("NEW", "x'; DROP TABLE T --"));
    // An empty value is bound as an empty text and not as NULL. The UPDATE takes the value before
    // the name, the reverse of the INSERT.
    EXPECT_TRUE(db->SetParam("OLD", ""));
    EXPECT_EQ(
        Sent(mark),
        (Lines{
            "SELECT * FROM QOR_PARAM WHERE PARAM_NAME = ? AND PARAM_SESSION = 77 ['NEW']",
            "INSERT INTO QOR_PARAM(PARAM_NAME,PARAM_VALUE,PARAM_SESSION) VALUES(?,?,77) ['NEW','x'; DROP "
            "TABLE T --']",
            "SELECT * FROM QOR_PARAM WHERE PARAM_NAME = ? AND PARAM_SESSION = 77 ['OLD']",
            "UPDATE QOR_PARAM SET PARAM_VALUE = ? WHERE PARAM_NAME = ? AND PARAM_SESSION = 77 ['','OLD']"}));
}

// Rows are written and deleted under owner and table in upper case. If the two sides built the key
// differently, "sa1010" would leave the rows of MARIA.SA1010 behind.
TEST_F(IfxTables, FieldRegistrationUsesTheOwnersKey) {
    Script(
        S().On("INSERT INTO QOR_FIELD(FIELD_TABLE,FIELD_NAME,FIELD_TYPE,FIELD_PREC,FIELD_DEC) VALUES({list})")
            .RowCount(1)
            .On("DELETE FROM QOR_FIELD WHERE FIELD_TABLE = ?")
            .RowCount(3)
            .On("DELETE FROM QOR_FIELD WHERE FIELD_TABLE = ? AND FIELD_NAME = ?")
            .RowCount(1));
    tInformixConnection *db = Make("", "maria");
    tTableDefinition def("SA1010", alias_.c_str());
    // A1_COD and R_E_C_N_O_ get no row in QOR_FIELD: a text is described fully by the catalogue,
    // and the record number is not a registered field. Numbers are written with type P, dates and
    // memos with their own letter.
    def.AddField("A1_COD", 'C', 6, 0, true, true);
    def.AddField("A1_VAL", 'N', 12, 2, true, true);
    def.AddField("A1_DT", 'D', 8, 0, true, true);
    def.AddField("A1_OBS", 'M', 10, 0, true, true);
    def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    size_t mark = Mark();
    EXPECT_TRUE(db->RegisterFields(def));
    EXPECT_TRUE(db->Unregister("sa1010", false));
    // There is one commit after all the inserts and one after the delete, so a table's fields are
    // registered together or not at all.
    EXPECT_EQ(Sent(mark),
              (Lines{"INSERT INTO QOR_FIELD(FIELD_TABLE,FIELD_NAME,FIELD_TYPE,FIELD_PREC,FIELD_DEC) "
                     "VALUES('MARIA.SA1010','A1_VAL','P','12','2')",
                     "INSERT INTO QOR_FIELD(FIELD_TABLE,FIELD_NAME,FIELD_TYPE,FIELD_PREC,FIELD_DEC) "
                     "VALUES('MARIA.SA1010','A1_DT','D','8','0')",
                     "INSERT INTO QOR_FIELD(FIELD_TABLE,FIELD_NAME,FIELD_TYPE,FIELD_PREC,FIELD_DEC) "
                     "VALUES('MARIA.SA1010','A1_OBS','M','10','0')",
                     "COMMIT WORK", "DELETE FROM QOR_FIELD WHERE FIELD_TABLE = ? ['MARIA.SA1010']",
                     "COMMIT WORK"}));
    // Fields added alone: their rows only, a row left of one deleted first in the same transaction, written
    // and deleted under the same key and the name the definition holds.
    mark = Mark();
    // The name is given in lower case and must find A1_DT in the definition. The DELETE before the
    // INSERT keeps a leftover row from making a second one for the same field.
    const std::vector<tString> added = {"a1_dt"};
    EXPECT_TRUE(db->RegisterFields(def, &added));
    EXPECT_TRUE(db->UnregisterFields("sa1010", {"A1_DT"}));
    EXPECT_EQ(
        Sent(mark),
        (Lines{"DELETE FROM QOR_FIELD WHERE FIELD_TABLE = ? AND FIELD_NAME = ? ['MARIA.SA1010','A1_DT']",
               "INSERT INTO QOR_FIELD(FIELD_TABLE,FIELD_NAME,FIELD_TYPE,FIELD_PREC,FIELD_DEC) "
               "VALUES('MARIA.SA1010','A1_DT','D','8','0')",
               "COMMIT WORK",
               "DELETE FROM QOR_FIELD WHERE FIELD_TABLE = ? AND FIELD_NAME = ? ['MARIA.SA1010','A1_DT']",
               "COMMIT WORK"}));
}

// The serial of an insert is attribute 1049, a 32-bit integer; 0 is no number.
TEST_F(IfxTables, TheInsertedSerialIsReadAsA32BitAttribute) {
    Script(S().Contains("INSERT INTO SA1010")
               .StmtAttr(1049, 41, true)
               .Contains("INSERT INTO SB1010")
               .StmtAttr(1049, 0));
    tInformixConnection *db = Make();
    // The scripted attribute goes up by one with each insert, from 41 to 42, so the number must be
    // read anew from each statement.
    for (int expected : {41, 42}) {
        std::unique_ptr<tInformixStmt> stmt(db->NewStmt());
        ASSERT_TRUE(stmt->ExecDirect("INSERT INTO SA1010 (R_E_C_N_O_) VALUES (0)", "test", true, false));
        EXPECT_EQ(db->GetInsertedRecno(stmt.get(), nullptr), expected);
    }
    std::unique_ptr<tInformixStmt> stmt(db->NewStmt());
    ASSERT_TRUE(stmt->ExecDirect("INSERT INTO SB1010 (R_E_C_N_O_) VALUES (0)", "test", true, false));
    // A serial of 0 is answered as 0 but also sets error -19, whereas a null statement answers -1.
    // Callers can tell the two apart.
    EXPECT_EQ(db->GetInsertedRecno(stmt.get(), nullptr), 0);
    EXPECT_EQ(db->GetLastErrorCode(), -19);
    EXPECT_EQ(db->GetInsertedRecno(nullptr, nullptr), -1);
}

// The session id at the end of a temporary name keeps two sessions that use the same name from
// colliding.
TEST_F(IfxTables, NativeTemporaryNamesAndDateExpressions) {
    Script(SessionRules());
    tInformixConnection *db = Make();
    tString name("sa1010");
    db->MakeNativeTempName(name);
    EXPECT_STREQ(name.c_str(), "TMPSA1010_77");
    // The leading # is dropped and the rest goes through the same scheme: TMP, the name in upper
    // case, and the session, giving TMPTMP1_77.
    name = "#tmp1";
    db->ToNativeTempName(name);
    EXPECT_STREQ(name.c_str(), "TMPTMP1_77");
    tString out;
    db->DateToCharExpr(out, "A1_DT");
    // NVL turns a null date into eight blanks, the width of a yyyymmdd text, so the client sees an
    // empty date and not a NULL.
    EXPECT_STREQ(out.c_str(), " NVL( TO_CHAR( A1_DT , '%Y%m%d' ) , '        ' ) ");
    // Each of these stands for no date and becomes a bare NULL. " 2024" shows that a leading blank
    // is enough, even with digits after it.
    for (const char *empty : {"", " 2024", "NULL"}) {
        out.Clear();
        db->CharToDateExpr(out, empty);
        EXPECT_STREQ(out.c_str(), "NULL");
    }
    out.Clear();
    // The argument is an SQL expression, so the literal brings its own quotes and none are added.
    db->CharToDateExpr(out, "'20240131'");
    EXPECT_STREQ(out.c_str(), " TO_DATE( '20240131' , '%Y%m%d' ) ");
}

// Names from outside that are no plain names, or too long with what the driver adds, are refused with -19
// and nothing reaches the DBMS.
TEST_F(IfxTables, BadNamesAreRefusedBeforeAnySQL) {
    tInformixConnection *db = Make();
    // Informix names have at most 128 characters, so 129 is the shortest that is too long.
    const std::string long129(129, 'A');
    for (const std::string &bad :
         {std::string("T'X"), std::string("T\"X"), std::string("T;X"), std::string("T]X"), std::string("T--"),
          std::string("T{X"), std::string("T X"), long129}) {
        SCOPED_TRACE(bad);
        const size_t mark = Mark();
        tTableDefinition def(bad.c_str(), alias_.c_str());
        EXPECT_FALSE(db->DescribeTable(&def));
        EXPECT_EQ(db->GetLastErrorCode(), -19);
        EXPECT_FALSE(db->DescribeIndexes(&def));
        EXPECT_FALSE(db->CanOpen(bad.c_str()));
        // The table name is good here, so the refusal must come from checking the index name too.
        EXPECT_FALSE(db->CanOpen("SA1010", bad.c_str()));
        EXPECT_FALSE(db->SPExist(bad.c_str()));
        // The answer is -1 because 0 is a valid count for an empty table.
        EXPECT_EQ(db->GetRecCount(bad.c_str(), false), -1);
        EXPECT_FALSE(db->ClearTable(bad.c_str(), false));
        EXPECT_FALSE(db->Unregister(bad.c_str(), false));
        EXPECT_FALSE(db->RegisterFields(def));
        EXPECT_FALSE(db->isView(bad.c_str()));
        // Checked once after all the calls, so a single statement from one of them fails the test
        // for that name.
        EXPECT_EQ(Sent(mark), Lines{});
    }
}

} // namespace
} // namespace vandrel::test
