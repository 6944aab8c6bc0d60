// The DB2 catalogue over the stand-in ODBC driver: descriptions of scripted SYSCAT rows (the type table,
// identity and sequence numbering, nullable columns, memo sizes, the indexes in both catalogue forms and
// the record-number key made when missing), object kinds, the table list, the highest record number and
// names refused before any statement.

#include <algorithm>
#include <string>
#include <vector>

#include "tests/lib_vandrel/drivers/db2/db2testenv.h"
#include "tests/support/standinstrict.h"
#include "tests/support/standintable.h"

namespace vandrel::test {
namespace {

using S = tStandinScript;
using Lines = std::vector<std::string>;

// Each test scripts the catalogue rows, installs them with Rules() and only then connects, because
// Connect sends statements of its own. Mark() after the connect keeps those out of Sent(), so the
// exact lists compared below hold just the statements of the call under test. Columns() supplies
// the answer that DescribeTable reads, and Shape() turns the resulting definition into one string,
// so that a single comparison covers fields, flags and indexes together.
class Db2Catalog : public Db2Test {
protected:
    // The SYSCAT.COLUMNS rows of table T: name, type, length, identity, nulls.
    static void Columns(tStandinScript &rules, const std::vector<std::vector<std::string>> &rows) {
        // The table name is the second bound parameter, after the schema. A table not named T gets
        // no rows from this rule and needs a script of its own.
        rules.Contains("FROM SYSCAT.COLUMNS").ParamIs(2, "'T'");
        rules.Columns({"COLNAME:C:128", "TYPENAME:C:128", "LENGTH:I", "IDENTITY:C:1", "NULLS:C:1"});
        // A row needs all five entries, since they are read by position without a check. The
        // length r[2] goes in as a bare number, while the text cells pass through S::Value.
        for (const auto &r : rows)
            rules.Row({S::Value(r[0]), S::Value(r[1]), r[2], S::Value(r[3]), S::Value(r[4])});
    }
    // A field is written as name:type:length:decimals, then ":-" if it is not registered and
    // ":null" if it is nullable, with a space after it. A nullable VARGRAPHIC of 40 named B
    // becomes "B:C:40:0:null ".
    static std::string Shape(const tTableDefinition &def) {
        std::string s;
        for (int i = 0; i < def.GetFieldCount(); ++i) {
            const tField *f = def.GetField(i);
            s += std::string(f->Name.c_str()) + ":" + f->Type + ":" + std::to_string(f->Length) + ":" +
                 std::to_string(f->Decimals) + (f->Registered ? "" : ":-") + (f->Nullable ? ":null" : "") +
                 " ";
        }
        // Indexes follow the last field's space in brackets with nothing between them, so the
        // first '[' marks where the fields end.
        for (int i = 0; i < def.GetIndexCount(); ++i) {
            const tIndexDefinition *x = def.GetIndex(i);
            s += std::string("[") + x->Name.c_str() + (x->ReverseScan ? " rev" : "");
            // A key holds a field position, not a name, so the fields have to be in the definition
            // before an index can be written out.
            for (int k = 0; k < x->GetKeyCount(); ++k)
                s += " " + std::string(def.GetField(x->GetKey(k))->Name.c_str());
            s += "]";
        }
        return s;
    }
};

TEST_F(Db2Catalog, DescribesEveryColumnTypeOfTheCatalogue) {
    tStandinScript rules;
    // Two flags are in lower case on purpose: NULLS "y" of B still makes the field nullable, while
    // IDENTITY "y" of R_E_C_N_O_ must not count as an identity.
    Columns(rules, {{"A", "VARCHAR", "40", "N", "N"},
                    {"B", "VARGRAPHIC", "40", "N", "y"},
                    {"C", "DOUBLE", "8", "N", "N"},
                    {"D", "INTEGER", "4", "N", "N"},
                    {"E", "BIGINT", "8", "N", "N"},
                    {"F", "DATE", "4", "N", "Y"},
                    {"G", "CLOB", "52428800", "N", "Y"},
                    {"H", "BLOB", "52428800", "N", "Y"},
                    {"I", "LONG VARCHAR", "32700", "N", "Y"},
                    {"J", "CHARACTER", "10", "N", "N"},
                    {"K", "TIMESTAMP", "10", "N", "N"},
                    {"D_E_L_E_T_", "VARCHAR", "1", "N", "N"},
                    {"R_E_C_N_O_", "BIGINT", "8", "y", "N"},
                    {"R_E_C_D_E_L_", "INTEGER", "4", "N", "N"}});
    Rules(rules);
    auto conn = tDb2TestEnv::Connect();
    ASSERT_TRUE(conn);
    Mark();
    tTableDefinition def("T", conn->GetAlias());
    ASSERT_TRUE(conn->DescribeTable(&def)) << conn->GetLastErrorText();
    // CHARACTER and TIMESTAMP have no field type here and come out as X with length 0,
    // unregistered, yet the describe succeeds. The record-number columns are unregistered too, but
    // keep type R. CLOB and BLOB are both memos and differ by their length, 11 against 10.
    EXPECT_EQ(Shape(def),
              "A:C:40:0 B:C:40:0:null C:N:15:6 D:N:15:0 E:N:15:6 F:J:8:0:null G:M:11:0:null "
              "H:M:10:0:null I:M:10:0:null J:X:0:0:- K:X:0:0:- D_E_L_E_T_:C:1:0 R_E_C_N_O_:R:15:0:- "
              "R_E_C_D_E_L_:R:15:0:- ");
    // Large because R_E_C_N_O_ is BIGINT here; the INTEGER column of the next test gives false.
    EXPECT_TRUE(def.IsLargeRecno());
    EXPECT_FALSE(def.IsAutoRecno()) << "IDENTITY y in lower case is no identity";
    // The catalogue's own type name is kept beside the field type, as VARCHAR and VARGRAPHIC both
    // become C.
    EXPECT_STREQ(def.GetField(0)->DBTypeName.c_str(), "VARCHAR");
    // With no identity recognised, the describe goes on to look for the sequence T_SEQ. It has no
    // scripted row, and no trigger query follows. The two statements bind in opposite order:
    // schema then name for the columns, name then schema for the sequence.
    EXPECT_EQ(Sent(),
              (Lines{"SELECT COLNAME,TYPENAME,LENGTH,IDENTITY,NULLS  FROM SYSCAT.COLUMNS  WHERE ( TABSCHEMA "
                     "= ? AND TABNAME = ? ) ORDER BY COLNO FOR READ ONLY ['APP','T']",
                     "SELECT SEQNAME FROM SYSCAT.SEQUENCES WHERE ( SEQNAME = ? AND SEQSCHEMA = ?) FOR READ "
                     "ONLY ['T_SEQ','APP']"}));
}

// Kind 2 is numbering by identity, 1 by sequence and 0 none. The third case has both an identity
// column and a sequence, and the sequence wins.
TEST_F(Db2Catalog, IdentityAndSequenceNumbering) {
    const struct {
        const char *identity;
        bool sequence;
        int kind;
    } cases[] = {
        {"Y", false, 2},
        {"N", true, 1},
        {"Y", true, 1},
        {"N", false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.identity) + (c.sequence ? " with sequence" : ""));
        tStandinScript rules;
        Columns(rules, {{"A", "VARCHAR", "4", "N", "N"}, {"R_E_C_N_O_", "INTEGER", "4", c.identity, "N"}});
        // The sequence and the trigger are found by names made from the table's: T gives T_SEQ and
        // T_BIR.
        if (c.sequence) {
            rules.Contains("FROM SYSCAT.SEQUENCES")
                .ParamIs(1, "'T_SEQ'")
                .Columns({"SEQNAME:C:128"})
                .Row({"'T_SEQ'"});
            rules.Contains("FROM SYSCAT.TRIGGERS")
                .ParamIs(1, "'T_BIR'")
                .Columns({"TRIGNAME:C:128"})
                .Row({"'T_BIR'"});
        }
        // The two sources answer different numbers, 7 for the identity and 8 for the sequence, so
        // the result shows which statement was used.
        rules.On("SELECT IDENTITY_VAL_LOCAL() AS LASTID FROM SYSIBM.SYSDUMMY1 FOR READ ONLY")
            .Columns({"LASTID:I"})
            .Row({"7"});
        rules.On("SELECT T_SEQ.CURRVAL AS LASTID FROM SYSIBM.SYSDUMMY1 FOR READ ONLY")
            .Columns({"LASTID:I"})
            .Row({"8"});
        Rules(rules);
        auto conn = tDb2TestEnv::Connect();
        ASSERT_TRUE(conn);
        tTableDefinition def("T", conn->GetAlias());
        ASSERT_TRUE(conn->DescribeTable(&def));
        EXPECT_EQ(def.GetAutoRecnoKind(), c.kind);
        EXPECT_FALSE(def.IsLargeRecno());
        // The kind travels with the definition: a session that takes it from the table cache (here a copy and
        // its definition string) numbers the inserted record the same way, while another session's
        // re-describe of the table fails half way.
        auto other = tDb2TestEnv::Connect();
        ASSERT_TRUE(other);
        tStandinScript cancelled;
        cancelled.Contains("FROM SYSCAT.COLUMNS").Diag("57014", -952, "SQL0952N Processing was cancelled");
        Rules(cancelled);
        // A definition and connection apart from the first ones, so the failed describe has
        // nothing of def to write to; def must still give its kind afterwards.
        tTableDefinition again("T", other->GetAlias());
        EXPECT_FALSE(other->DescribeTable(&again));
        // The cancelled script has no LASTID answers, so the first script goes back in before the
        // record numbers are asked for.
        Rules(rules);
        tString text;
        ASSERT_TRUE(def.GetDefStr(text));
        auto stored = tTableDefinition::FromDefStr("T", conn->GetAlias(), text.c_str());
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->GetAutoRecnoKind(), c.kind);
        // Kind 0 has no source to read a number from, so only the kind itself is compared. For the
        // others both the described definition and the one rebuilt from its string must give the
        // same number.
        if (c.kind != 0) {
            EXPECT_EQ(conn->GetInsertedRecno(nullptr, &def), c.kind == 2 ? 7 : 8) << conn->GetLastErrorText();
            EXPECT_EQ(conn->GetInsertedRecno(nullptr, stored.get()), c.kind == 2 ? 7 : 8);
        }
    }
}

// Names holding $, # or @ are ordinary DB2 names: such a table is described with all its columns.
TEST_F(Db2Catalog, NamesWithDollarHashAndAtAreDescribed) {
    tStandinScript rules;
    // The whole statement is scripted, so a name that changed its text would find no rows. The
    // sent text has two spaces before FROM and WHERE and this one has a single space, so the match
    // relies on runs of spaces not counting.
    rules
        .On("SELECT COLNAME,TYPENAME,LENGTH,IDENTITY,NULLS FROM SYSCAT.COLUMNS WHERE ( TABSCHEMA = ? AND "
            "TABNAME = ? ) ORDER BY COLNO FOR READ ONLY")
        .ParamIs(2, "'SX5$010'")
        .Columns({"COLNAME:C:128", "TYPENAME:C:128", "LENGTH:I", "IDENTITY:C:1", "NULLS:C:1"})
        .Row({"'X5_#COD'", "'VARCHAR'", "6", "'N'", "'N'"})
        .Row({"'@X$'", "'VARCHAR'", "2", "'N'", "'N'"})
        .Row({"'R_E_C_N_O_'", "'INTEGER'", "4", "'N'", "'N'"});
    // Columns without a row make an empty result: the lookup for SX5$010_SEQ runs and finds no
    // sequence.
    rules.Contains("FROM SYSCAT.SEQUENCES").ParamIs(1, "'SX5$010_SEQ'").Columns({"SEQNAME:C:128"});
    Rules(rules);
    auto conn = tDb2TestEnv::Connect();
    ASSERT_TRUE(conn);
    tTableDefinition def("SX5$010", conn->GetAlias());
    ASSERT_TRUE(conn->DescribeTable(&def)) << conn->GetLastErrorText();
    EXPECT_EQ(Shape(def), "X5_#COD:C:6:0 @X$:C:2:0 R_E_C_N_O_:R:15:0:- ");
    tString sql;
    // The name must also pass through the generated CREATE TABLE unchanged, not only through the
    // bound parameters of the describe.
    conn->GetCreateTableSQL(sql, &def);
    EXPECT_NE(std::string(sql.c_str()).find("SX5$010"), std::string::npos) << conn->GetLastErrorText();
}

// NOTES, at 1048576, is below the limit and draws the warning on both connections; only DB2MEMO
// also alters the column. TEXT is already at 52428800, the size the ALTER sets, and is left alone,
// although the limit quoted in the warning, 52429824, is 1024 higher.
TEST_F(Db2Catalog, MemoColumnsShorterThanTheStringLimit) {
    for (const char *alias : {"DB2T", "DB2MEMO"}) {
        SCOPED_TRACE(alias);
        const bool adjust = std::string(alias) == "DB2MEMO";
        tStandinScript rules;
        Columns(rules, {{"A", "VARCHAR", "4", "N", "N"},
                        {"NOTES", "BLOB", "1048576", "N", "Y"},
                        {"TEXT", "CLOB", "52428800", "N", "Y"}});
        Rules(rules);
        auto conn = tDb2TestEnv::Connect(alias);
        ASSERT_TRUE(conn);
        Mark();
        tTableDefinition def("T", conn->GetAlias());
        ASSERT_TRUE(conn->DescribeTable(&def));
        const Lines sent = Sent();
        const bool altered =
            std::find(sent.begin(), sent.end(),
                      "ALTER TABLE T ALTER COLUMN NOTES SET DATA TYPE BLOB(52428800)") != sent.end();
        EXPECT_EQ(altered, adjust);
        // The columns query and the sequence query make two; the third is the one ALTER for NOTES.
        // An ALTER for TEXT as well would make four.
        EXPECT_EQ(sent.size(), adjust ? 3u : 2u);
        const std::string log = env_->ErrorLog();
        EXPECT_NE(
            log.find(
                "[WARNING] DB2 - Env " + std::string(alias) +
                " Table T MEMO Field NOTES Max Size (1048576) is lower than MaxStringSize (52429824).\n" +
                (adjust ? "-- Field size will be automatically adjusted --"
                        : "-- To allow Vandrel to change field size, enable  MEMOADJUSTMAXSIZE "
                          "configuration --")),
            std::string::npos);
    }
}

// On the default server the columns of an index come from a SYSCAT.INDEXCOLUSE query for each
// index; on version 08.02 they come in the index row itself, as COLNAMES. Both forms must give the
// same shape. When the record-number key is missing, DB2T creates it and DB2RO sends nothing.
TEST_F(Db2Catalog, IndexesInBothCatalogueFormsAndTheMissingRecordNumberKey) {
    const struct {
        const char *version;
        const char *alias;
        bool recnoIndex;
        const char *shape;
        Lines after;
    } cases[] = {
        {nullptr, "DB2T", true, "[T1 rev CODE NAME]", {}},
        {nullptr,
         "DB2T",
         false,
         "[T1 rev CODE NAME]",
         {"CREATE UNIQUE INDEX T_PK ON T(R_E_C_N_O_ ASC) PCTFREE 10 MINPCTUSED 10 ALLOW REVERSE SCANS",
          "ALTER TABLE APP.T ADD PRIMARY KEY (R_E_C_N_O_)"}},
        {nullptr, "DB2RO", false, "[T1 rev CODE NAME]", {}},
        {"08.02.0000", "DB2T", true, "[T1 rev CODE NAME]", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.alias) + (c.version ? " old server" : "") +
                     (c.recnoIndex ? "" : " no key"));
        tStandinScript rules;
        if (c.version)
            rules.Info("DBMS_VER", c.version);
        Columns(rules, {{"CODE", "VARCHAR", "6", "N", "N"},
                        {"NAME", "VARCHAR", "20", "N", "N"},
                        {"D_E_L_E_T_", "VARCHAR", "1", "N", "N"},
                        {"R_E_C_N_O_", "INTEGER", "4", "N", "N"}});
        // The rule stays open: the Columns and Row calls that follow add to the latest rule. All
        // index rows must therefore be in before the next Contains starts a rule for the index
        // columns.
        rules.Contains("FROM SYSCAT.INDEXES WHERE TABNAME = ?");
        if (c.version) {
            rules.Columns(
                {"INDNAME:C:128", "INDSCHEMA:C:128", "IID:I", "REVERSE_SCANS:C:1", "COLNAMES:C:640"});
            if (c.recnoIndex)
                rules.Row({"'T_PK'", "'APP'", "7", "'Y'", "'+R_E_C_N_O_'"});
            // The trailing D_E_L_E_T_ is part of the index in the catalogue but not of the
            // described key, which is CODE NAME.
            rules.Row({"'T1'", "'APP'", "2", "'Y'", "'+CODE+NAME+D_E_L_E_T_'"});
            // T2 has no reverse scans and holds NAME in descending order, marked by the minus
            // sign. The expected shape leaves it out.
            rules.Row({"'T2'", "'APP'", "3", "'N'", "'+CODE-NAME'"});
        } else {
            rules.Columns({"INDNAME:C:128", "INDSCHEMA:C:128", "IID:I", "REVERSE_SCANS:C:1"});
            if (c.recnoIndex)
                rules.Row({"'T_PK'", "'APP'", "7", "'Y'"});
            rules.Row({"'T1'", "'APP'", "2", "'Y'"});
            rules.Contains("FROM SYSCAT.INDEXCOLUSE")
                .ParamIs(2, "'T_PK'")
                .Columns({"COLNAME:C:128"})
                .Row({"'R_E_C_N_O_'"});
            rules.Contains("FROM SYSCAT.INDEXCOLUSE").ParamIs(2, "'T1'").Columns({"COLNAME:C:128"});
            rules.Row({"'CODE'"}).Row({"'NAME'"}).Row({"'D_E_L_E_T_'"});
        }
        Rules(rules, true);
        auto conn = tDb2TestEnv::Connect(c.alias);
        ASSERT_TRUE(conn);
        tTableDefinition def("T", conn->GetAlias());
        ASSERT_TRUE(conn->DescribeTable(&def));
        // Marking after DescribeTable makes the index query the first statement in Sent(), which
        // the check of sent[0] relies on.
        Mark();
        ASSERT_TRUE(conn->DescribeIndexes(&def));
        std::string shape = Shape(def);
        // Only the index part is compared. Every case expects at least T1, and substr throws if
        // there is no '[' to start from.
        EXPECT_EQ(shape.substr(shape.find('[')), c.shape);
        // 7 is the IID of T_PK in the script. In the DB2T case without a key the id stays -1 even
        // though the key has just been created.
        EXPECT_EQ(def.GetRecnoIndexId(), c.recnoIndex ? 7 : -1);
        Lines sent = Sent();
        EXPECT_EQ(sent[0],
                  std::string("SELECT INDNAME,INDSCHEMA,IID,REVERSE_SCANS") + (c.version ? ",COLNAMES" : "") +
                      " FROM SYSCAT.INDEXES WHERE TABNAME = ? AND TABSCHEMA = ? FOR READ ONLY ['T','APP']");
        // What is left after dropping the catalogue queries are the changes to the table, in the
        // order sent. The unique index comes before the primary key, so that DB2 can take that
        // index for the key.
        Lines after;
        for (const std::string &s : sent)
            if (s.find("SYSCAT") == std::string::npos)
                after.push_back(s);
        EXPECT_EQ(after, c.after);
    }
}

// The fixture writer's DB2 catalogue describes as the table it was written from.
TEST_F(Db2Catalog, TheFixtureWritersCatalogueDescribesItsTable) {
    // The writer adds what the table does not declare: the three control columns, and R_E_C_N_O_
    // at the end of the key of T1. A1_VAL is declared with 2 decimals but comes back as 15:6, the
    // shape a DOUBLE column has in the type table above.
    tStandinTable table("T");
    table.Field("A1_COD", 'C', 6)
        .Field("A1_VAL", 'N', 15, 2)
        .Field("A1_OBS", 'M', 11)
        .Index("T1", {"A1_COD"});
    tStandinScript rules;
    Db2StandinCatalog(table, rules);
    Rules(rules);
    auto conn = tDb2TestEnv::Connect();
    ASSERT_TRUE(conn);
    tTableDefinition def("T", conn->GetAlias());
    ASSERT_TRUE(conn->DescribeTable(&def));
    ASSERT_TRUE(conn->DescribeIndexes(&def));
    EXPECT_EQ(Shape(def),
              "A1_COD:C:6:0 A1_VAL:N:15:6 A1_OBS:M:11:0:null D_E_L_E_T_:C:1:0 R_E_C_N_O_:R:15:0:- "
              "R_E_C_D_E_L_:R:15:0:- [T1 rev A1_COD R_E_C_N_O_]");
    // The record-number key is in the written catalogue too, with IID 1; it is reported through
    // this id and not as a bracketed index in the shape.
    EXPECT_EQ(def.GetRecnoIndexId(), 1);
    EXPECT_TRUE(conn->CanOpen("T"));
    tString kind;
    EXPECT_TRUE(conn->GetObject("T", kind));
    EXPECT_STREQ(kind.c_str(), "TABLE");
}

// Numbers the catalogue answers that fit no width, record number or IID: a character column of such a length
// is left unsupported, an odd highest record number fails the count with -19 (a rebuild and a sequence go
// on it), and an IID beyond SMALLINT names no index.
TEST_F(Db2Catalog, NumbersFromTheCatalogueThatFitNothingAreRefused) {
    tStandinScript rules;
    rules.Contains("FROM SYSCAT.COLUMNS").ParamIs(2, "'T'");
    // LENGTH is a general number here and not the integer of the other scripts, so that values
    // such as 1e300 and 2.5 can be answered at all.
    rules.Columns({"COLNAME:C:128", "TYPENAME:C:128", "LENGTH:N", "IDENTITY:C:1", "NULLS:C:1"});
    // E and F stand on both sides of the limit: 65535 is still a character field, 65536 is not.
    // Too large, negative, zero and fractional lengths all end as unsupported columns, without
    // failing the describe.
    for (const auto &[name, length] : std::vector<std::pair<std::string, std::string>>{
             {"A", "1e300"}, {"B", "-5"}, {"C", "0"}, {"D", "2.5"}, {"E", "65536"}, {"F", "65535"}})
        rules.Row({S::Value(name), "'VARCHAR'", length, "'N'", "'N'"});
    rules.Row({"'R_E_C_N_O_'", "'INTEGER'", "4", "'N'", "'N'"});
    rules.Contains("FROM SYSCAT.INDEXES")
        .Columns({"INDNAME:C:128", "INDSCHEMA:C:128", "IID:N", "REVERSE:C:1"});
    // 1e9 is far above 32767, the highest SMALLINT, so T_PK is found but its id is not taken.
    rules.Row({"'T_PK'", "'APP'", "1e9", "'Y'"});
    rules.Contains("FROM SYSCAT.INDEXCOLUSE")
        .ParamIs(2, "'T_PK'")
        .Columns({"COLNAME:C:128"})
        .Row({"'R_E_C_N_O_'"});
    for (const auto &[table, highest] : std::vector<std::pair<std::string, std::string>>{
             {"H1", "1e300"}, {"H2", "-3"}, {"H3", "2.5"}, {"H4", "9e18"}})
        rules.Contains("SELECT MAX(R_E_C_N_O_) FROM APP." + table).Columns({"M:N"}).Row({highest});
    rules.Contains("T_SEQ.CURRVAL").Columns({"LASTID:N"}).Row({"1e300"});
    Rules(rules);
    // On this connection a record-number key that is not found is not created, as the index test
    // above shows, so the odd IID leads to no further statements.
    auto conn = tDb2TestEnv::Connect("DB2RO");
    ASSERT_TRUE(conn);
    tTableDefinition def("T", conn->GetAlias());
    ASSERT_TRUE(conn->DescribeTable(&def)) << conn->GetLastErrorText();
    EXPECT_EQ(Shape(def),
              "A:X:0:0:- B:X:0:0:- C:X:0:0:- D:X:0:0:- E:X:0:0:- F:C:65535:0 R_E_C_N_O_:R:15:0:- ");
    ASSERT_TRUE(conn->DescribeIndexes(&def)) << conn->GetLastErrorText();
    EXPECT_EQ(def.GetRecnoIndexId(), -1);
    for (const char *table : {"H1", "H3"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(conn->GetRecCount(table, false), -1);
        EXPECT_EQ(conn->GetLastErrorCode(), -19);
    }
    // Every row numbered 0 or below: no block of numbers above 0 has a row.
    EXPECT_EQ(conn->GetRecCount("H2", false), 0);
    // 9e18 is still below the signed 64-bit maximum of about 9.22e18, and a double holds it
    // exactly, so the count must match to the last digit.
    EXPECT_EQ(conn->GetRecCount("H4", false), 9000000000000000000LL);
    tTableDefinition t("T", conn->GetAlias());
    // The definition is built by hand, without a describe. Its number is asked from T_SEQ.CURRVAL,
    // where the scripted 1e300 fits no record number and gives -1 with error -19.
    t.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    EXPECT_EQ(conn->GetInsertedRecno(nullptr, &t), -1);
    EXPECT_EQ(conn->GetLastErrorCode(), -19);
}

TEST_F(Db2Catalog, TheRecordNumberKeyViolationNamesTheIid) {
    Rules();
    auto conn = tDb2TestEnv::Connect();
    ASSERT_TRUE(conn);
    tTableDefinition def("T", conn->GetAlias());
    def.SetRecnoIndexId(7);
    // The error is set directly, so no insert is needed. The method compares the number quoted in
    // the message with the definition's index id: "7" matches 7, while with id 2 the same -803
    // belongs to some other unique index.
    conn->SetError(-803, "test", "SQL0803N One or more values ... index identified by \"7\" constrains",
                   false);
    EXPECT_TRUE(conn->IsRecnoKeyViolation(def));
    def.SetRecnoIndexId(2);
    EXPECT_FALSE(conn->IsRecnoKeyViolation(def));
}

TEST_F(Db2Catalog, ObjectKindsTableListAndCounts) {
    tStandinScript rules;
    rules.Contains("FROM SYSIBMADM.OBJECTOWNERS").ParamIs(1, "'T'").Columns({"OBJECT_TYPE:C:20"});
    // Padding is trimmed and a repeated kind dropped, with the order of first appearance kept:
    // "TABLE  ", "INDEX", "TABLE" give "TABLE,INDEX".
    rules.Row({"'TABLE  '"}).Row({"'INDEX'"}).Row({"'TABLE'"});
    rules.Contains("SELECT MAX(R_E_C_N_O_) FROM APP.T").Columns({"M:I"}).Row({"41"});
    // MAX over a table without rows is NULL and must count as 0, not as an error. The true passed
    // for TMPX below selects the SESSION schema instead of APP.
    rules.Contains("SELECT MAX(R_E_C_N_O_) FROM SESSION.TMPX").Columns({"M:I"}).Row({"NULL"});
    Rules(rules);
    auto conn = tDb2TestEnv::Connect("DB2VIEW");
    ASSERT_TRUE(conn);
    Mark();
    tString kinds;
    EXPECT_TRUE(conn->GetObject("T", kinds));
    EXPECT_STREQ(kinds.c_str(), "TABLE,INDEX");
    kinds.Clear();
    // This name is not refused but bound as a parameter, so its quote and dashes stay plain data
    // and match no object. The statement checked below shows it between the parameter brackets.
    EXPECT_FALSE(conn->GetObject("x' OR 1=1 --", kinds));
    // The count is the highest record number, not the number of rows.
    EXPECT_EQ(conn->GetRecCount("T", false), 41);
    EXPECT_EQ(conn->GetRecCount("TMPX", true), 0);
    EXPECT_EQ(Sent()[1],
              "SELECT DISTINCT(OBJECT_TYPE) FROM ( SELECT OBJECTNAME AS OBJECT_NAME, OBJECTTYPE AS "
              "OBJECT_TYPE, OBJECTSCHEMA AS OBJECT_SCHEMA FROM SYSIBMADM.OBJECTOWNERS ) O WHERE "
              "OBJECT_SCHEMA = CURRENT_SCHEMA AND OBJECT_NAME = ? ['x' OR 1=1 --']");
    // The list statement has no parameters: the schema is written into its text. Tables whose
    // names end in FK are left out, while views are listed with no such filter.
    tString list;
    conn->GetTableListSQL(list);
    EXPECT_STREQ(list.c_str(),
                 "SELECT TABNAME FNAMF1 FROM SYSCAT.TABLES WHERE (TYPE = 'T' AND TABSCHEMA = 'APP' AND "
                 "TABNAME NOT LIKE '%FK' ) UNION SELECT VIEWNAME FNAMF1 FROM SYSCAT.VIEWS WHERE ( "
                 "VIEWSCHEMA = 'APP' ) ORDER BY 1 FOR READ ONLY");
    // Nothing is scripted for these lookups, so both calls answer false. Without an index name the
    // table and view catalogues are asked in one statement, which binds name and schema twice;
    // with one, only SYSCAT.INDEXES is asked, by schema and index name, and the table name is not
    // used.
    Mark();
    EXPECT_FALSE(conn->CanOpen("T"));
    EXPECT_FALSE(conn->CanOpen("T", "T1"));
    EXPECT_EQ(
        Sent(),
        (Lines{"SELECT TABNAME FNAMF1 FROM SYSCAT.TABLES  WHERE ( TABNAME = ? AND TABSCHEMA = ? ) UNION "
               "SELECT VIEWNAME FNAMF1 FROM SYSCAT.VIEWS  WHERE ( VIEWNAME = ? AND VIEWSCHEMA = ? ) FOR "
               "READ ONLY ['T','APP','T','APP']",
               "SELECT INDNAME FROM SYSCAT.INDEXES  WHERE TABSCHEMA = ? AND INDNAME = ? FOR READ ONLY "
               "['APP','T1']"}));
}

TEST_F(Db2Catalog, BadNamesAreRefusedBeforeAnyStatement) {
    Rules();
    auto conn = tDb2TestEnv::Connect();
    ASSERT_TRUE(conn);
    // The last name has 129 characters, one more than the 128 of the catalogue's name columns. The
    // others each hold one thing a plain name may not: a quote, a double quote, a semicolon, two
    // dashes or a space.
    for (const std::string &name : {std::string("T'X"), std::string("T\"X"), std::string("T;X"),
                                    std::string("T--X"), std::string("T X"), std::string(129, 'T')}) {
        SCOPED_TRACE(name);
        // Marked for each name, so the empty Sent() at the end covers all five calls made with it.
        Mark();
        tTableDefinition def(name.c_str(), conn->GetAlias());
        EXPECT_FALSE(conn->DescribeTable(&def));
        // Read straight after the describe, before the calls below can set an error of their own.
        EXPECT_EQ(conn->GetLastErrorCode(), -19);
        EXPECT_EQ(conn->GetRecCount(name.c_str(), false), -1);
        EXPECT_FALSE(conn->ClearTable(name.c_str(), false));
        EXPECT_FALSE(conn->CanOpen(name.c_str()));
        EXPECT_FALSE(conn->isSequence(name.c_str()));
        EXPECT_TRUE(Sent().empty());
    }
}

} // namespace
} // namespace vandrel::test
