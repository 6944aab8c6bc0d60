// labels: pg mariadb
// Parameter binding: lists of bound values, typed value fields, one long value; against PostgreSQL and
// MariaDB, and through the stand-in driver for what the driver receives.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib_base/assertexp.h"
#include "lib_base/memstream.h"
#include "lib_vandrel/dbconn/datafields.h"
#include "tests/lib_vandrel/odbc/odbctestconn.h"

namespace vandrel::test {
namespace {

// A connection whose DBMS binds numbers as text and dates by a chosen type.
class tBindingConnection : public tTestODBCConnection {
public:
    using tTestODBCConnection::tTestODBCConnection;
    // Tests set the two public fields between Standin() and Connect(); the overrides just hand
    // them on, so one class covers several DBMS behaviours.
    bool BindNumbersAsText() override { return numbersAsText; }
    int32_t GetDateBindType() override { return dateBindType; }
    bool numbersAsText = false;
    int32_t dateBindType = 9;
};

class ODBCParamsTest : public tODBCTestBase {
protected:
    // T chooses the connection class, so a test can pass one with overridden binding rules. The
    // text in ini is appended after the ConnectionString line and so lands in the same settings
    // section; each setting needs its own line end, as in "ReadOnly=1\n".
    template <class T = tTestODBCConnection>
    std::unique_ptr<T> Standin(const std::string &script, const std::string &ini = "",
                               const std::string &dbms = "MSSQL") {
        std::string alias = Unique("ENV");
        // The section name must be built from the same dbms and alias that the constructor gets
        // below, and it has to be written before SetUp() runs.
        WriteSettings("[" + dbms + "/" + alias +
                      "]\nConnectionMode=2\nConnectionString=" + StandinConnStr(script) + "\n" + ini);
        auto conn = std::make_unique<T>(dbms.c_str(), alias.c_str(), "sa", "secret");
        conn->SetUp();
        return conn;
    }

    // GetBlob delivers a text with a NUL after it that its length counts unless its last byte is one; a
    // binary value comes as it is held, on every server.
    static void ExpectBlob(const tString &back, const std::string &expected, bool binary = false) {
        // The expected text must not be empty, because back() is called on it. For example, a
        // 90004-byte text ending in 'd' gives a Length of 90005, while 150000 binary bytes give
        // exactly 150000. ASSERT leaves the helper on a mismatch, so the memcmp below doesn't read
        // past a short value.
        ASSERT_EQ(static_cast<size_t>(back.Length()),
                  expected.size() + (expected.back() != '\0' && !binary ? 1 : 0));
        // memcmp rather than a string comparison, since the binary values contain zero bytes from
        // their first byte on.
        EXPECT_EQ(std::memcmp(back.c_str(), expected.data(), expected.size()), 0);
    }

    // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256
    // is (1792 + 1) & 0xFF = 1. A block that is repeated, dropped or put in the wrong place
    // therefore shows up in the comparison.
    static std::string Bytes(size_t n) {
        std::string s(n, '\0');
        for (size_t i = 0; i < n; ++i)
            s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF); // zeros and high bytes included
        return s;
    }
};

// What differs between the two servers for the same round trip.
struct tServer {
    // Name of the environment variable whose value becomes the connection string of the test.
    const char *env;
    // Also used as the suffix of the test name, where googletest accepts only letters, digits and
    // underscores and needs the names to be unique.
    const char *dbms;
    const char *blobType;
    const char *dateType;
    const char *textType;
};
// Each row makes one more run of every TEST_P below; a further server needs its column types here
// and no change in the tests.
const tServer kServers[] = {
    {"VANDREL_TEST_PG", "POSTGRES", "bytea", "date", "text"},
    {"VANDREL_TEST_MYSQL", "MYSQL", "longblob", "date", "longtext"},
};

// Adds GetParam() to the helpers of ODBCParamsTest, which the TEST_F tests go on using without a
// parameter.
class ODBCParamsServerTest : public ODBCParamsTest, public ::testing::WithParamInterface<tServer> {};

// The row is written through ExecuteWithParams and read back by separate queries, so a wrong
// conversion can't be hidden by the statement that made it. The same statement object then runs
// two updates and a select, which shows that nothing of the seven earlier bindings gets in the
// way.
TEST_P(ODBCParamsServerTest, EveryBindKindRoundTripsWithLongValues) {
    const tServer &server = GetParam();
    VANDREL_REQUIRE_ENV(connStr, server.env);
    auto conn = ServerConnection(server.dbms, connStr);
    ASSERT_TRUE(conn->Connect()) << conn->GetLastErrorText();
    const std::string table = Unique("bindkinds");
    ASSERT_TRUE(Exec(*conn, "CREATE TABLE " + table + " (c varchar(20), d char(8), l char(1), j " +
                                server.dateType + ", m " + server.blobType + ", n float8, r bigint)"))
        << conn->GetLastErrorText();

    // ExecuteWithParams: one value of every kind, the memo second to last but one and over 64 KiB.
    std::string memo = Bytes(70000);
    // Writable arrays, because tBindParam takes a char pointer. The parameters refer to these
    // variables, so they must outlive the execution.
    char c[] = "hello", d[] = "20240131", l[] = "T", j[] = "20240229";
    // The value is 2^33 + 5 and exact in a double. Cut to 32 bits it would read back as 5, so the
    // query on r below tells a truncated binding apart.
    double n = 12.5, r = 8589934597.0; // a record number above 2^31
    tBindParamList params;
    params.Add(new tBindParam('C', c, 5, false));
    params.Add(new tBindParam('D', d, 8, false));
    params.Add(new tBindParam('L', l, 1, false));
    // The date is given as eight characters; 29 February also shows that a leap day survives the
    // conversion.
    params.Add(new tBindParamDate('J', j, 8));
    params.Add(new tBindParam('M', memo.data(), static_cast<int32_t>(memo.size()), false));
    params.Add(new tBindParam('N', reinterpret_cast<char *>(&n), 8, false));
    // The number is held in a double like the 'N' value, but the hint has it bound as an integer.
    // The re-run test below shows the difference: with numbers bound as text, 7.0 with this hint
    // is sent as 7.
    params.Add(new tBindParam('R', reinterpret_cast<char *>(&r), 8, false, tBindParam::kBigIntHint));
    tODBCStatement st(conn.get());
    ASSERT_TRUE(st.ExecuteWithParams(("INSERT INTO " + table + " VALUES (?,?,?,?,?,?,?)").c_str(), &params,
                                     "Test::Insert", true, false))
        << conn->GetLastErrorText();
    // The size is the sum of the lengths given to the parameters, here 70038. The date counts with
    // its eight characters, and the statement text is not included.
    EXPECT_EQ(st.GetSQLSize(), 5 + 8 + 1 + 8 + 70000 + 8 + 8);
    EXPECT_EQ(st.GetRowCount(), 1);

    EXPECT_EQ(QueryValue(*conn, "SELECT c FROM " + table), "hello");
    EXPECT_EQ(QueryValue(*conn, "SELECT d FROM " + table), "20240131");
    EXPECT_EQ(QueryValue(*conn, "SELECT l FROM " + table), "T");
    EXPECT_EQ(QueryValue(*conn, "SELECT n FROM " + table), "12.5");
    EXPECT_EQ(QueryValue(*conn, "SELECT r FROM " + table), "8589934597");
    // The server compares the date, so the result doesn't depend on how a date is turned into text
    // on the way back.
    EXPECT_EQ(QueryValue(*conn, "SELECT count(*) FROM " + table + " WHERE j = '2024-02-29'"), "1");
    tString back;
    tODBCStatement blob(conn.get());
    ASSERT_TRUE(blob.GetBlob(("SELECT m FROM " + table).c_str(), back)) << conn->GetLastErrorText();
    // The last byte of the memo is 0x1F, so without the binary flag the helper would expect 70001
    // bytes instead of 70000.
    ExpectBlob(back, memo, true);

    // An UPDATE that matches no row succeeds, and the row count tells it apart from one that matched.
    tBindParamList none;
    char missing[] = "nobody";
    none.Add(new tBindParam('C', missing, 6, false));
    ASSERT_TRUE(st.ExecuteWithParams(("UPDATE " + table + " SET n = 1 WHERE c = ?").c_str(), &none,
                                     "Test::Update", true, false));
    EXPECT_EQ(st.GetRowCount(), 0);
    tBindParamList one;
    one.Add(new tBindParam('C', c, 5, false));
    ASSERT_TRUE(st.ExecuteWithParams(("UPDATE " + table + " SET n = 2 WHERE c = ?").c_str(), &one,
                                     "Test::Update", true, false));
    EXPECT_EQ(st.GetRowCount(), 1);

    // An empty list still prepares and executes.
    tBindParamList empty;
    ASSERT_TRUE(
        st.ExecuteWithParams(("SELECT count(*) FROM " + table).c_str(), &empty, "Test::Count", true, false));
    // The size belongs to the latest execution and is no running total: it was 70038 after the
    // insert and is 0 for a list without parameters.
    EXPECT_EQ(st.GetSQLSize(), 0);
    // The row has to be fetched before a field is read. Fields count from 0 here, while parameter
    // markers count from 1.
    ASSERT_TRUE(st.Fetch());
    EXPECT_EQ(st.FieldAsDouble(0), 1);

    Exec(*conn, "DROP TABLE " + table);
}

// Covers the other way to bind: Prepare once, then SqlBind binds a list of typed fields and
// executes in one call. The fields have empty names and are matched to the markers by position, so
// the order of Add must follow the order of the columns.
TEST_P(ODBCParamsServerTest, TypedFieldsBindToAPreparedStatementAndExecuteAgain) {
    const tServer &server = GetParam();
    VANDREL_REQUIRE_ENV(connStr, server.env);
    auto conn = ServerConnection(server.dbms, connStr);
    ASSERT_TRUE(conn->Connect()) << conn->GetLastErrorText();
    const std::string table = Unique("sqlbind");
    ASSERT_TRUE(Exec(*conn, "CREATE TABLE " + table + " (a varchar(10), b numeric(10,2), d " +
                                server.dateType + ", e integer, n float8, x varchar(5), i " +
                                server.blobType + ")"))
        << conn->GetLastErrorText();

    std::string image = Bytes(100000);
    // The statement goes on using this list after SqlBind returns, as the call with nullptr shows.
    // It is therefore made with new and not deleted here.
    auto *list = new tDATAFieldList;
    auto *a = new tCharField("", 'A', 3);
    a->SetText("abc");
    list->Add(a);
    auto *b = new tCharField("", 'B', 5);
    b->SetText("12.34");
    list->Add(b);
    auto *d = new tDateField("", 'D', 10);
    // The text is read day first: 25/12/2023 must arrive as 2023-12-25.
    d->SetText("25/12/2023");
    list->Add(d);
    auto *e = new tNumericField("", 'E', 4);
    e->SetInt32(7);
    list->Add(e);
    auto *nf = new tNumericField("", 'N', 15);
    nf->SetDouble(2.5);
    list->Add(nf);
    // A field of kind 'X' is bound as NULL whatever its text: the "1" set here must not reach the
    // column, and the query below asks for x IS NULL.
    auto *x = new tCharField("", 'X', 1);
    x->SetText("1");
    list->Add(x);
    auto *i = new tImageField("", 'I', 0);
    // The declared length of the field is 0; the 100000 bytes come from SetData alone.
    i->SetData(image.data(), static_cast<int32_t>(image.size()));
    list->Add(i);

    tODBCStatement st(conn.get());
    ASSERT_TRUE(st.Prepare(("INSERT INTO " + table + " VALUES (?,?,?,?,?,?,?)").c_str(), "Test::Prepare"))
        << conn->GetLastErrorText();
    ASSERT_TRUE(st.SqlBind(list)) << conn->GetLastErrorText();
    ASSERT_TRUE(st.SqlBind(nullptr)) << conn->GetLastErrorText(); // again, with the list it holds

    // Two rows, one from each SqlBind call. The image is left out of the condition and compared
    // through GetBlob instead; both rows hold the same one, so it doesn't matter which is fetched.
    EXPECT_EQ(
        QueryValue(*conn, "SELECT count(*) FROM " + table +
                              " WHERE a = 'abc' AND b = 12.34 AND d = '2023-12-25' AND e = 7 AND n = 2.5 "
                              "AND x IS NULL"),
        "2");
    tString back;
    tODBCStatement blob(conn.get());
    ASSERT_TRUE(blob.GetBlob(("SELECT i FROM " + table).c_str(), back)) << conn->GetLastErrorText();
    ExpectBlob(back, image, true);

    // A number given as text is converted to the bound C type; a text that is no number is refused.
    auto *texts = new tDATAFieldList;
    // Runs parallel to kinds, index by index. " 42 " checks that blanks around a number are
    // accepted, and "01/02/2024" would become 2 January if the month were read first.
    const char *values[] = {"def", "1.5", "01/02/2024", " 42 ", "-3.25", "2"};
    const char kinds[] = {'C', 'B', 'D', 'E', 'N', 'X'};
    for (int k = 0; k < 6; ++k) {
        // The class is tCharField throughout; the kind given to it decides the type that is bound,
        // so 'E' turns " 42 " into an integer.
        auto *f = new tCharField("", kinds[k], 10);
        f->SetText(values[k]);
        texts->Add(f);
    }
    texts->Add(new tImageField("", 'I', 0)); // no data: NULL
    // A new list takes the place of the one the statement held, without another Prepare.
    ASSERT_TRUE(st.SqlBind(texts)) << conn->GetLastErrorText();
    // The value 'def' picks this row out from the two 'abc' rows inserted before.
    EXPECT_EQ(QueryValue(*conn, "SELECT e FROM " + table +
                                    " WHERE a = 'def' AND n = -3.25 AND i IS NULL AND "
                                    "d = '2024-02-01'"),
              "42");
    auto *bad = new tDATAFieldList;
    auto *word = new tCharField("", 'E', 3);
    word->SetText("4x2");
    bad->Add(word);
    EXPECT_FALSE(st.SqlBind(bad));
    // The same code is expected for the read-only refusals and for a missing list further down.
    EXPECT_EQ(conn->GetLastErrorCode(), -19);

    Exec(*conn, "DROP TABLE " + table);
}

// ExecParam sends a single long value. Its last argument selects the kind: 10 goes with the binary
// column here and 11 with the text column, while 12 is the wrong type that asserts in the last
// test.
TEST_P(ODBCParamsServerTest, LongValueOfExecParamBothWays) {
    const tServer &server = GetParam();
    VANDREL_REQUIRE_ENV(connStr, server.env);
    auto conn = ServerConnection(server.dbms, connStr);
    ASSERT_TRUE(conn->Connect()) << conn->GetLastErrorText();
    const std::string table = Unique("execparam");
    ASSERT_TRUE(Exec(*conn, "CREATE TABLE " + table + " (k integer, t " + server.textType + ", m " +
                                server.blobType + ")"))
        << conn->GetLastErrorText();
    // Both long values arrive by UPDATE, so the row with k = 1 has to exist first.
    ASSERT_TRUE(Exec(*conn, "INSERT INTO " + table + " (k) VALUES (1)"));

    std::string memo = Bytes(150000);
    std::string text(90000, 'q');
    text += "\xc3\xa9nd"; // UTF-8 bytes arrive unchanged
    tODBCStatement st(conn.get());
    ASSERT_TRUE(st.ExecParam(("UPDATE " + table + " SET m = ? WHERE k = 1").c_str(), memo.data(),
                             static_cast<int32_t>(memo.size()), 10))
        << conn->GetLastErrorText();
    ASSERT_TRUE(st.ExecParam(("UPDATE " + table + " SET t = ? WHERE k = 1").c_str(), text.data(),
                             static_cast<int32_t>(text.size()), 11))
        << conn->GetLastErrorText();
    EXPECT_EQ(st.GetRowCount(), 1);

    tString back;
    tODBCStatement blob(conn.get());
    ASSERT_TRUE(blob.GetBlob(("SELECT m FROM " + table).c_str(), back)) << conn->GetLastErrorText();
    ExpectBlob(back, memo, true);
    // The same statement and the same string are used again: the 150000 bytes of the first read
    // must give way to the shorter text.
    ASSERT_TRUE(blob.GetBlob(("SELECT t FROM " + table).c_str(), back)) << conn->GetLastErrorText();
    // The text has 90000 + 4 bytes and doesn't end in a zero byte, so a Length of 90005 is
    // expected.
    ExpectBlob(back, text);

    Exec(*conn, "DROP TABLE " + table);
}

INSTANTIATE_TEST_SUITE_P(Servers, ODBCParamsServerTest, ::testing::ValuesIn(kServers),
                         [](const auto &info) { return std::string(info.param.dbms); });

TEST_F(ODBCParamsTest, NumbersAsTextDateTypesAndUnknownKinds) {
    auto conn = Standin<tBindingConnection>("");
    // Set before Connect(), so the overrides give the chosen values from the start of the
    // connection.
    conn->numbersAsText = true;
    conn->dateBindType = 11;
    ASSERT_TRUE(conn->Connect()) << conn->GetLastErrorText();
    double n = 12.5;
    char z[] = "zz", day[] = "20240131", text[] = "20240131";
    tBindParamList params;
    params.Add(new tBindParam('N', reinterpret_cast<char *>(&n), 8, false));
    params.Add(new tBindParam('Z', z, 2, false));
    params.Add(new tBindParamDateTime('J', day, 8));
    // Same kind 'J' as the parameter before it, but a plain tBindParam. The log must show quoted
    // text for this one and a timestamp for the other, although both start from the same eight
    // characters.
    params.Add(new tBindParam('J', text, 8, false)); // no structure behind it: bound as text
    tODBCStatement st(conn.get());
    // The unknown kind is left unbound, which the DBMS refuses as it would any marker left unbound.
    EXPECT_FALSE(
        st.ExecuteWithParams("INSERT INTO T VALUES (?,?,?,?)", &params, "Test::Insert", true, false));
    // 07002 is the SQLSTATE for a wrong number of bound parameters.
    EXPECT_NE(std::string(conn->GetLastErrorText()).find("07002"), std::string::npos)
        << conn->GetLastErrorText();
    std::string log = StandinLog();
    // A number bound as text is written with ten decimals.
    EXPECT_NE(log.find("PARAM 1 1 '12.5000000000'"), std::string::npos) << log;
    // Nothing may be logged for the second marker, and the markers after it keep their own numbers
    // 3 and 4 instead of moving up.
    EXPECT_EQ(log.find("PARAM 1 2 "), std::string::npos) << log;
    EXPECT_NE(log.find("PARAM 1 3 ts'2024-01-31 00:00:00.000000000'"), std::string::npos) << log;
    EXPECT_NE(log.find("PARAM 1 4 '20240131'"), std::string::npos) << log;
}

// A statement kept for running again with new values (as the seeks of a file use it): a number bound as
// text and a record number bound as an integer are sent with the values of each run, not the first run's.
TEST_F(ODBCParamsTest, ARunAgainSendsTheNewValuesOfConvertedNumbers) {
    auto conn = Standin<tBindingConnection>("on SELECT A FROM T WHERE V >= ? AND R > ?\n");
    conn->numbersAsText = true;
    ASSERT_TRUE(conn->Connect()) << conn->GetLastErrorText();
    double n = 1.0, recno = 7.0;
    tBindParamList params;
    params.Add(new tBindParam('N', reinterpret_cast<char *>(&n), 8, false));
    params.Add(new tBindParam('R', reinterpret_cast<char *>(&recno), 8, false, tBindParam::kBigIntHint));
    tODBCStatement st(conn.get());
    // Set before the first execution, so the statement is kept from its first run on.
    st.SetReexecuted(true);
    const char *sql = "SELECT A FROM T WHERE V >= ? AND R > ?";
    ASSERT_TRUE(st.ExecuteWithParams(sql, &params, "Test::Seek", true, false)) << conn->GetLastErrorText();
    // Only the variables change; the list still refers to them, and ExecSqlStmt below has to
    // convert their new contents again.
    n = 2.0;
    recno = 12.0;
    ASSERT_TRUE(st.ExecSqlStmt("Test::Seek", &params)) << conn->GetLastErrorText();
    // The text grows from 12 characters for 1.0000000000 to 17 for 123456.2500000000, so a length
    // kept from an earlier run would cut it.
    n = 123456.25;
    recno = 3.0;
    ASSERT_TRUE(st.ExecSqlStmt("Test::Seek", &params)) << conn->GetLastErrorText();
    std::string log = StandinLog();
    // Each expected piece starts at EXECUTE and holds both values, so it ties them to one run; a
    // value from one run next to a value from another wouldn't match.
    for (const char *run : {"EXECUTE\nPARAM 1 1 '1.0000000000'\nPARAM 1 2 7\n",
                            "EXECUTE\nPARAM 1 1 '2.0000000000'\nPARAM 1 2 12\n",
                            "EXECUTE\nPARAM 1 1 '123456.2500000000'\nPARAM 1 2 3\n"})
        EXPECT_NE(log.find(run), std::string::npos) << run << " in " << log;
}

TEST_F(ODBCParamsTest, ReadOnlyConnectionRefusesWritesOnEveryPath) {
    auto conn = Standin("", "ReadOnly=1\n");
    ASSERT_TRUE(conn->Connect()) << conn->GetLastErrorText();
    const char *sql = "INSERT INTO T VALUES (?)";
    char c[] = "x";
    tField field("A", 'C', 1, 0, true, true);
    tArray<tField> fields;
    fields.Add(&field);
    TMemoryStream stream;
    stream.WriteMSInt(1);
    stream.Write("x", 1);
    // Writing leaves the position at the end; the stream has to be rewound before it is read.
    stream.Seek(0);

    // Each entry turns the result of its call into true for success, so that one loop can check
    // them alike. A new method that can write belongs in this table.
    std::vector<std::pair<const char *, std::function<bool(tODBCStatement &)>>> paths = {
        {"ExecuteWithParams",
         [&](tODBCStatement &st) {
             tBindParamList params;
             params.Add(new tBindParam('C', c, 1, false));
             return st.ExecuteWithParams(sql, &params, "Test::Path", true, false);
         }},
        {"Prepare", [&](tODBCStatement &st) { return st.Prepare(sql, "Test::Path"); }},
        {"ExecParam", [&](tODBCStatement &st) { return st.ExecParam(sql, c, 1, 11); }},
        {"ExecArrayFromList",
         [&](tODBCStatement &st) { return st.ExecArrayFromList(sql, "Test::Path", "x"); }},
        {"ExecArrayFromStream",
         [&](tODBCStatement &st) {
             return st.ExecArrayFromStream(sql, "Test::Path", fields, stream, 1, false, 0);
         }},
        {"SPExec",
         [&](tODBCStatement &st) {
             tDATAFieldList in, out;
             // SPExec reports success as 0 and not as true, hence the comparison.
             return st.SPExec("P", "", &in, &out) == 0;
         }},
    };
    for (auto &[name, run] : paths) {
        SCOPED_TRACE(name);
        // A fresh statement for each path, so none starts with something prepared by the one
        // before.
        tODBCStatement st(conn.get());
        EXPECT_FALSE(run(st));
        EXPECT_EQ(conn->GetLastErrorCode(), -19);
        EXPECT_NE(std::string(conn->GetLastErrorText()).find("READONLY"), std::string::npos);
    }
    // The array holds the address of a local variable, so it is emptied before it goes out of
    // scope.
    fields.Clear();
    std::string log = StandinLog();
    // The refusal must come before the driver sees anything: neither the INSERT text nor, for
    // SPExec, the catalog query for the parameters of the procedure may be in the log.
    EXPECT_EQ(log.find("INSERT"), std::string::npos) << log;
    EXPECT_EQ(log.find("CATALOG"), std::string::npos) << log;
}

TEST_F(ODBCParamsTest, SingleBindsAndProgrammingErrors) {
    auto conn = Standin("on UPDATE T SET A = ?, B = ?, C = ?\non INSERT INTO T VALUES (?,?)\n");
    ASSERT_TRUE(conn->Connect()) << conn->GetLastErrorText();
    tODBCStatement st(conn.get());
    ASSERT_TRUE(st.Prepare("UPDATE T SET A = ?, B = ?, C = ?", "Test::Prepare"));
    // The byte value has a zero in the middle; the x'010002' in the log shows that its length was
    // used and not the first zero.
    char text[] = "abc", bytes[] = "\x01\x00\x02", clob[] = "long text";
    int64_t n1 = 3, n2 = 3, n3 = 9;
    EXPECT_TRUE(st.BindParam(1, text, 3, &n1));
    EXPECT_TRUE(st.BindBlobParam(2, bytes, 3, &n2));
    EXPECT_TRUE(st.BindClobParam(3, clob, 9, &n3));
    // No list is passed, because the three values were already bound one by one.
    EXPECT_TRUE(st.ExecSqlStmt("Test::Exec", nullptr)) << conn->GetLastErrorText();
    std::string log = StandinLog();
    EXPECT_NE(log.find("PARAM 1 1 'abc'\nPARAM 1 2 x'010002'\nPARAM 1 3 'long text'"), std::string::npos)
        << log;

    // A shorter list leaves nothing of the longer one bound.
    tODBCStatement re(conn.get());
    ASSERT_TRUE(re.Prepare("INSERT INTO T VALUES (?,?)", "Test::Prepare"));
    auto *two = new tDATAFieldList;
    for (const char *v : {"p", "q"}) {
        auto *f = new tCharField("", 'C', 1);
        f->SetText(v);
        two->Add(f);
    }
    ASSERT_TRUE(re.SqlBind(two)) << conn->GetLastErrorText();
    auto *one = new tDATAFieldList;
    auto *r = new tCharField("", 'C', 1);
    r->SetText("r");
    one->Add(r);
    // The second marker is left unbound, so the execution fails rather than send the old value.
    EXPECT_FALSE(re.SqlBind(one));
    EXPECT_NE(std::string(conn->GetLastErrorText()).find("07002"), std::string::npos)
        << conn->GetLastErrorText();
    log = StandinLog();
    // The second EXECUTE is followed by 'r' alone. Had the binding of 'q' stayed, the run would
    // have succeeded with a value the caller didn't give.
    EXPECT_NE(log.find("EXECUTE\nPARAM 1 1 'p'\nPARAM 1 2 'q'\nEXECUTE\nPARAM 1 1 'r'\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("PARAM 1 2 'r'"), std::string::npos) << log;

    // Without a handle the bind fails instead of claiming success.
    tODBCStatement closed(conn.get());
    EXPECT_FALSE(closed.BindParam(1, text, 3, &n1));

    // A re-execution without any list is refused without an assertion; a wrong long-value type asserts.
    tODBCStatement fresh(conn.get());
    ASSERT_TRUE(fresh.Prepare("SELECT 1", "Test::Prepare"));
    // Unlike the nullptr call on a statement that already had a list, this one has nothing to fall
    // back on.
    EXPECT_FALSE(fresh.SqlBind(nullptr));
    EXPECT_EQ(conn->GetLastErrorCode(), -19);
    bool asserted = false;
    try {
        fresh.ExecParam("UPDATE T SET M = ?", text, 3, 12);
    } catch (tAssertException *e) {
        asserted = true;
        // The exception is thrown as a pointer, so whoever catches it has to delete it.
        delete e;
    }
    EXPECT_TRUE(asserted);
}

} // namespace
} // namespace vandrel::test
