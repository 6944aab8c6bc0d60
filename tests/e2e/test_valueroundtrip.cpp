// labels: pg mariadb e2e
// Every value comes back as the database holds it, byte for byte, or the read fails with a status: through
// the real server on each DBMS kind (PostgreSQL and MariaDB for real; MSSQL, DB2, Informix, OpenEdge and
// Oracle's ODBC mode on the stand-in ODBC driver, which keeps what is written; Oracle and Tibero over the
// stand-in OCI library). Memos are written through the server and by the database's own client, then read
// through the table (BLOBREAD2), a query's memo block and BLOBREAD2 on the query's row, written back and read
// again; what the database holds is looked at directly.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib_common/opcodes.h"
#include "tests/lib_vandrel/dbserver/tableserver.h"
#include "tests/support/standinscript.h"
#include "tests/support/standinstrict.h"
#include "tests/support/standintable.h"

namespace vandrel::test {
namespace {

using S = tStandinScript;

// The values of a memo that a client may store and must get back as they are.
struct tMemoValue {
    const char *Name;
    std::string Bytes;
};

std::string Pattern(size_t size, unsigned seed) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 7919 + seed + i / 253) & 0xff);
    return out;
}

// The Oracle driver's length header: CF FB and the length of the rest, little-endian.
std::string LengthHeader(uint32_t stated) {
    const unsigned char header[6] = {0xCF,
                                     0xFB,
                                     static_cast<unsigned char>(stated & 0xff),
                                     static_cast<unsigned char>((stated >> 8) & 0xff),
                                     static_cast<unsigned char>((stated >> 16) & 0xff),
                                     static_cast<unsigned char>(stated >> 24)};
    return std::string(reinterpret_cast<const char *>(header), sizeof header);
}

// size bytes that begin with a length header stating what is given.
std::string HeaderShaped(size_t size, uint32_t stated) {
    std::string out = Pattern(size, 3);
    const std::string header = LengthHeader(stated);
    std::memcpy(out.data(), header.data(), header.size());
    return out;
}

std::vector<tMemoValue> BinaryValues() {
    std::string nulEnded = Pattern(300, 1);
    nulEnded.back() = '\0';
    std::string nuls(64, '\0');
    return {
        {"no bytes", ""},
        {"one byte", "\x01"},
        {"ending in NUL", nulEnded},
        {"NULs only", nuls},
        {"hex text of its bytes", "\\x4142"},
        {"65534 bytes", Pattern(65534, 7)},
        {"65535 bytes", Pattern(65535, 2)},
        {"65536 bytes", Pattern(65536, 4)},
        {"70000 bytes", Pattern(70000, 5)},
        {"shaped like the length header", HeaderShaped(65536, 16)},
        {"short, shaped like the length header", HeaderShaped(40, 34)},
    };
}

std::string Hex(const std::string &bytes) {
    return standin::rows::HexOf(bytes);
}

// Where two byte strings first differ, for a failure's message.
std::string Difference(const std::string &want, const std::string &got) {
    size_t at = 0;
    while (at < want.size() && at < got.size() && want[at] == got[at])
        ++at;
    if (at == want.size() && at == got.size())
        return "the same";
    if (got.rfind("<cannot read", 0) == 0)
        return got;
    return "stored " + std::to_string(want.size()) + " bytes, read " + std::to_string(got.size()) +
           ", first difference at byte " + std::to_string(at) + " (read " +
           Hex(got.substr(at, std::min<size_t>(8, got.size() - std::min(at, got.size())))) + ")";
}

class ValueRoundTrip : public tBothDbmsTest {
protected:
    static inline tServers servers_;
    tServers &Servers() override { return servers_; }
    static void TearDownTestSuite() { servers_.clear(); }
    bool StrictStandin() const override { return true; }
    bool KeptRows() const override { return true; }
    void Configure(tTableServer &server) override {
        // The query reads carry the memos in each row's memo block.
        server.AddEnvironment("E2EMQ", {{"MemoInQuery", "1"}});
        // MariaDB's text in UTF-8 for the query of text filling its declared characters.
        if (server.IsMySQL())
            server.AddEnvironment("E2EU8", {{"Charset", "utf8mb4"}});
        // Oracle's client library hands text over in the client character set, which one process has for all
        // its sessions: multi-byte text reaches the server as such only in a UTF-8 one.
        if (server.Dbms().IsOci())
            server.SetGeneral("CODEPAGE", "AL32UTF8");
        // A stand-in's driver converts to the server's locale: in the C locale, as a service started without
        // one runs, a character is one byte, and a text of more bytes than its characters is refused.
        if (server.Dbms().IsStandIn())
            server.SetProcessEnv("LC_ALL", "C");
    }

    std::string Kind() const { return GetParam().Name(); }

    // A stand-in keeps the rows of the tables its catalogue follows: a case that declares its own table
    // turns the kind's catalogue on first (as the table rules of MakeTable do), whichever case runs first.
    void CatalogueForDeclarations(S &rules) const {
        const std::string kind = Kind();
        if (kind == "TIBERO")
            rules.Line("catalogue TIBERO");
        else if (kind == "ORACLE" || kind == "ORACLEODBC")
            rules.Line("catalogue ORACLE 128");
        else
            rules.Line("catalogue " + kind);
    }

    // What the database holds of a memo the server wrote: Oracle and Tibero over OCI store one of 65535 bytes
    // or more behind the driver's length header, which every read of theirs takes off again.
    std::string WrittenForm(const std::string &bytes) const {
        if (!GetParam().IsOci() || bytes.size() < 65535)
            return bytes;
        return LengthHeader(static_cast<uint32_t>(bytes.size())) + bytes;
    }

    // The suite's table: a code, a text of ten characters, a binary memo and a text memo, as the gateway
    // makes it on the kind.
    std::string MakeTable() {
        const std::string t = TableName("RT_");
        if (IsStandIn()) {
            tStandinTable table(t);
            table.Field("A1_COD", 'C', 6)
                .Field("A1_TXT", 'C', 10)
                .Field("A1_BIN", 'M', 10)
                .Field("A1_OBS", 'M', 11);
            EXPECT_EQ(server_->AddStandinRules(StandinKeptTableRules(Kind(), table)), "");
            return t;
        }
        EXPECT_EQ(Db("create table " + t +
                     " (A1_COD char(6) not null default ' ', A1_TXT char(10) not null default ' ', A1_BIN " +
                     (IsMySQL() ? "longblob" : "bytea") + ", A1_OBS " + (IsMySQL() ? "longtext" : "text") +
                     ", D_E_L_E_T_ char(1) not null default ' ', R_E_C_N_O_ int not null default 0, "
                     "R_E_C_D_E_L_ int not null default 0, constraint " +
                     t + "_PK primary key (R_E_C_N_O_))"),
                  "");
        return t;
    }

    // A row the database's own client stores: its record number, code and the memo's bytes.
    void StoreDirectly(const std::string &t, int recno, const std::string &code, const char *memo,
                       const std::string &bytes) {
        const std::string values = "'" + code + "', " + std::to_string(recno);
        if (IsStandIn()) {
            S rows;
            rows.Line("declare INSERT INTO " + t + " (A1_COD, " + memo + ", R_E_C_N_O_) VALUES ('" + code +
                      "', X'" + Hex(bytes) + "', " + std::to_string(recno) + ")");
            ASSERT_EQ(server_->AddStandinRules(rows), "");
            return;
        }
        const bool text = std::string(memo) == "A1_OBS";
        const std::string literal =
            IsMySQL()
                ? (text ? "convert(unhex('" + Hex(bytes) + "') using latin1)" : "unhex('" + Hex(bytes) + "')")
                : (text ? "convert_from(decode('" + Hex(bytes) + "', 'hex'), 'UTF8')"
                        : "decode('" + Hex(bytes) + "', 'hex')");
        ASSERT_EQ(Db("insert into " + t + " (A1_COD, " + memo + ", R_E_C_N_O_) values ('" + code + "', " +
                     literal + ", " + std::to_string(recno) + ")"),
                  "")
            << values;
    }

    // What the database holds of a memo: its bytes, from their hex.
    std::string Held(const std::string &t, int recno, const char *memo) {
        const std::string hex = HeldHex(t, recno, memo);
        // An empty memo may be held as NULL: no bytes either way.
        if (hex == "NULL")
            return "";
        if (hex.rfind("<", 0) == 0 || hex.size() % 2 != 0)
            return "<cannot read: " + hex.substr(0, 200) + ">";
        std::string out;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        return out;
    }
    std::string HeldHex(const std::string &t, int recno, const char *memo) {
        const std::string where = " from " + t + " where R_E_C_N_O_ = " + std::to_string(recno);
        if (IsMySQL())
            return Db(std::string("select lower(hex(") + memo + "))" + where);
        if (!IsStandIn())
            return Db(std::string("select encode(") +
                      (std::string(memo) == "A1_OBS" ? "convert_to(A1_OBS, 'UTF8')" : memo) + ", 'hex')" +
                      where);
        return Db(std::string("select lower(hex(") + memo + "))" + where);
    }

    // What a query of one row's code and memo gives, in the environment that carries memos in the query's
    // rows: its status, the memo's field type, the memo block of its first row and BLOBREAD2 of the same memo
    // on that row (a memo field), or the field's value (a character field, which a DBMS may make of a long
    // text).
    struct tQueryRead {
        int16_t Status = 0;
        char Type = '?';
        std::string Block, Read, Value;
    };
    tQueryRead QueryMemo(const std::string &t, int recno, const char *memo) {
        tQueryRead q;
        auto s = Session("E2EMQ");
        tFrame reply;
        q.Status =
            s->Call(s->Request(OP_QUERY).Char(0).Text(std::string("SELECT A1_COD, ") + memo + " FROM " + t +
                                                      " WHERE R_E_C_N_O_ = " + std::to_string(recno)),
                    reply);
        if (q.Status != 0)
            return q;
        s->ReadOpenReply(reply);
        const tReplyField *field = s->Field(memo);
        if (field == nullptr)
            return q;
        q.Type = field->Type;
        tFrame first;
        q.Status = s->Call(s->Request(OP_FIRST).Short(s->Area), first);
        if (q.Status != 0)
            return q;
        const tRecordBlock record = s->ReadRecord(first);
        tTableClient::ReadStatus(first);
        if (q.Type != 'M') {
            q.Value = s->Value(record, memo);
            return q;
        }
        const int32_t length = first.GetInt();
        q.Block = length < 0 || first.Overrun() ? "<memo block " + std::to_string(length) + ">"
                                                : first.GetBytes(static_cast<size_t>(length));
        if (!s->BlobRead(Ordinal(*s, memo), 0, q.Read))
            q.Read = "<BLOBREAD2 failed: " + s->Error() + ">";
        return q;
    }

    int16_t Ordinal(const tTableClient &s, const char *memo) {
        for (size_t i = 0; i < s.Fields.size(); ++i)
            if (s.Fields[i].Name == memo)
                return static_cast<int16_t>(i + 1);
        return 0;
    }
};

INSTANTIATE_TEST_SUITE_P(Dbms, ValueRoundTrip, ::testing::Values(tDbms::Postgres, tDbms::MySQL),
                         DbmsParamName);
INSTANTIATE_TEST_SUITE_P(StandIns, ValueRoundTrip,
                         ::testing::Values(tDbms::StandIn("MSSQL"), tDbms::StandIn("DB2"),
                                           tDbms::StandIn("INFORMIX"), tDbms::StandIn("OPENEDGE"),
                                           tDbms::StandIn("ORACLEODBC")),
                         DbmsParamName);
INSTANTIATE_TEST_SUITE_P(Oracle, ValueRoundTrip,
                         ::testing::Values(tDbms::StandIn("ORACLE"), tDbms::StandIn("TIBERO")),
                         DbmsParamName);

// A binary memo written through the server, and one the database's own client stored, come back as the
// database holds them through each read, and a read written back stores the same bytes again.
TEST_P(ValueRoundTrip, BinaryMemosComeBackByteForByte) {
    const std::string t = MakeTable();
    const std::vector<tMemoValue> values = BinaryValues();
    auto s = Session();
    ASSERT_EQ(s->Open(t), 0) << s->Error();
    const int16_t ordinal = Ordinal(*s, "A1_BIN");
    ASSERT_GT(ordinal, 0);
    std::vector<double> written;
    for (const tMemoValue &v : values) {
        SCOPED_TRACE(v.Name);
        ASSERT_EQ(s->BlobWrite(ordinal, v.Bytes), 0) << s->Error();
        double recno = 0;
        ASSERT_EQ(s->Write(s->Image({{"A1_COD", "W"}}), &recno), 0) << s->Error();
        ASSERT_EQ(s->Unlock(recno), 0);
        written.push_back(recno);
        const std::string held = Held(t, static_cast<int>(recno), "A1_BIN");
        EXPECT_TRUE(held == WrittenForm(v.Bytes))
            << "what the database holds: " << Difference(WrittenForm(v.Bytes), held);
    }
    for (size_t i = 0; i < values.size(); ++i)
        StoreDirectly(t, 1000 + static_cast<int>(i), "D", "A1_BIN", values[i].Bytes);

    auto r = Session();
    ASSERT_EQ(r->Open(t), 0) << r->Error();
    for (size_t i = 0; i < values.size(); ++i)
        for (const double recno : {written[i], 1000.0 + static_cast<double>(i)}) {
            const std::string &want = values[i].Bytes;
            SCOPED_TRACE(std::string(values[i].Name) + (recno >= 1000 ? ", stored by another client" : ""));
            std::string back;
            ASSERT_TRUE(r->BlobRead(ordinal, recno, back)) << r->Error();
            EXPECT_TRUE(back == want) << "BLOBREAD2 of the table: " << Difference(want, back);

            const tQueryRead q = QueryMemo(t, static_cast<int>(recno), "A1_BIN");
            ASSERT_EQ(q.Status, 0);
            ASSERT_EQ(q.Type, 'M');
            EXPECT_TRUE(q.Block == want) << "the query's memo block: " << Difference(want, q.Block);
            EXPECT_TRUE(q.Read == want) << "BLOBREAD2 of the query's row: " << Difference(want, q.Read);

            // The bytes read, written back, are stored as they were.
            ASSERT_EQ(r->Lock(recno), 0) << r->Error();
            ASSERT_EQ(r->BlobWrite(ordinal, back), 0) << r->Error();
            ASSERT_EQ(r->Update(recno, r->Image({{"A1_COD", "B"}})), 0) << r->Error();
            ASSERT_EQ(r->Unlock(recno), 0);
            const std::string held = Held(t, static_cast<int>(recno), "A1_BIN");
            EXPECT_TRUE(held == WrittenForm(want))
                << "held after writing the read back: " << Difference(WrittenForm(want), held);
        }
}

// A text memo comes back as it is held, the NUL that ends a text after it or not: a text that looks like hex
// digits after "\x" is a text. A query may make a character field of a long text: then it is read whole,
// or refused when it is longer than such a field.
TEST_P(ValueRoundTrip, TextMemosComeBackAsTheyAreHeld) {
    const std::string t = MakeTable();
    const std::vector<tMemoValue> values = {
        {"empty", ""},
        {"a word", "plain"},
        {"hex digits after a backslash and x", "\\x4142"},
        {"65536 characters", std::string(65536, 'q')},
    };
    auto s = Session();
    ASSERT_EQ(s->Open(t), 0) << s->Error();
    const int16_t ordinal = Ordinal(*s, "A1_OBS");
    ASSERT_GT(ordinal, 0);
    auto same = [](const std::string &text, const std::string &read) {
        return read == text || read == text + std::string(1, '\0');
    };
    for (size_t i = 0; i < values.size(); ++i) {
        const std::string &text = values[i].Bytes;
        SCOPED_TRACE(values[i].Name);
        ASSERT_EQ(s->BlobWrite(ordinal, text), 0) << s->Error();
        double recno = 0;
        ASSERT_EQ(s->Write(s->Image({{"A1_COD", "T"}}), &recno), 0) << s->Error();
        ASSERT_EQ(s->Unlock(recno), 0);
        const std::string held = Held(t, static_cast<int>(recno), "A1_OBS");
        EXPECT_TRUE(held == WrittenForm(text))
            << "what the database holds: " << Difference(WrittenForm(text), held);
        StoreDirectly(t, 2000 + static_cast<int>(i), "D", "A1_OBS", text);
        for (const double at : {recno, 2000.0 + static_cast<double>(i)}) {
            std::string back;
            ASSERT_TRUE(s->BlobRead(ordinal, at, back)) << s->Error();
            EXPECT_TRUE(same(text, back)) << "BLOBREAD2 of the table: " << Difference(text, back);
            const tQueryRead q = QueryMemo(t, static_cast<int>(at), "A1_OBS");
            if (q.Type == 'C') {
                if (q.Status == 0)
                    EXPECT_TRUE(q.Value == text) << "the query's field: " << Difference(text, q.Value);
                else
                    EXPECT_EQ(q.Status, -19);
                continue;
            }
            ASSERT_EQ(q.Status, 0);
            ASSERT_EQ(q.Type, 'M');
            EXPECT_TRUE(same(text, q.Block)) << "the query's memo block: " << Difference(text, q.Block);
            EXPECT_TRUE(q.Read == q.Block) << "BLOBREAD2 of the query's row: " << Difference(q.Block, q.Read);
        }
    }
}

// A column of ten characters holding ten two-byte characters has more bytes than the query's field of ten:
// it is refused naming the column, never its first five characters as if they were all. Over OCI the text
// column's field holds its characters in the UTF-8 client character set, and the text is read whole.
TEST_P(ValueRoundTrip, TextFillingItsDeclaredCharactersIsReadWholeOrRefused) {
    const std::string t = TableName("MB_");
    const std::string text =
        "\xc3\xa7\xc3\xa9\xc3\xa7\xc3\xa9\xc3\xa7\xc3\xa9\xc3\xa7\xc3\xa9\xc3\xa7\xc3\xa9";
    std::string environment = "E2E";
    if (IsStandIn()) {
        const char *type = Kind() == "DB2" ? "VARGRAPHIC(10)"
                           : Kind() == "ORACLEODBC" || Kind() == "ORACLE" || Kind() == "TIBERO"
                               ? "NVARCHAR2(10)"
                               : "NVARCHAR(10)";
        S rules;
        CatalogueForDeclarations(rules);
        rules.Line("declare CREATE TABLE " + t + " (A1_TXT " + type + ", R_E_C_N_O_ INT NOT NULL)");
        rules.Line("declare INSERT INTO " + t + " (A1_TXT, R_E_C_N_O_) VALUES (" + S::Value(text) + ", 1)");
        ASSERT_EQ(server_->AddStandinRules(rules), "");
    } else if (IsMySQL()) {
        environment = "E2EU8";
        ASSERT_EQ(Db("create table " + t +
                     " (A1_TXT varchar(10) character set utf8mb4, R_E_C_N_O_ int); insert "
                     "into " +
                     t + " values (convert(unhex('" + Hex(text) + "') using utf8mb4), 1)"),
                  "");
    } else {
        ASSERT_EQ(Db("create table " + t + " (A1_TXT varchar(10), R_E_C_N_O_ int); insert into " + t +
                     " values (convert_from(decode('" + Hex(text) + "', 'hex'), 'UTF8'), 1)"),
                  "");
    }
    auto s = Session(environment);
    tFrame reply;
    ASSERT_EQ(s->Call(s->Request(OP_QUERY).Char(0).Text("SELECT A1_TXT FROM " + t), reply), 0) << s->Error();
    s->ReadOpenReply(reply);
    tRecordBlock record;
    const int16_t first = s->First(&record);
    if (GetParam().IsOci()) {
        ASSERT_EQ(first, 0) << s->Error();
        EXPECT_EQ(s->Value(record, "A1_TXT"), text)
            << "the query's field is " << s->Field("A1_TXT")->Length << " bytes wide";
        return;
    }
    EXPECT_EQ(s->Field("A1_TXT")->Length, 10);
    EXPECT_EQ(first, -19);
    EXPECT_NE(s->Error().find("Field A1_TXT holds 20 bytes, more than its length 10"), std::string::npos)
        << s->Error();
}

// A query's character field is as long as its column declares (a text column, PostgreSQL's plain character
// type, 4096), in whichever character set the connection reads: its values are served whole when their
// bytes, the DBMS's padding aside, go into it, and the read is refused naming the column when they do not.
TEST_P(ValueRoundTrip, QueryCharacterFieldsHaveTheirColumnsLengths) {
    if (IsStandIn())
        GTEST_SKIP() << "the real DBMSs' character columns count characters in UTF-8 here";
    const std::string two = "\xc3\xa7"; // one character, two bytes
    auto twos = [&two](int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += two;
        return out;
    };
    struct tCase {
        const char *Name;
        std::string Code, Name30; // A1_COD CHAR(6), A1_NOME VARCHAR(30)
        int16_t Status;
        const char *Refused; // the column named by a refusal
    } cases[] = {
        {"ASCII values", "ABC", "plain", 0, nullptr},
        {"CHAR(6) of 3 two-byte characters (6 bytes)", twos(3), "x", 0, nullptr},
        {"CHAR(6) of 2 two-byte characters and its padding (8 bytes on PostgreSQL)", twos(2), "x", 0,
         nullptr},
        {"VARCHAR(30) of 15 two-byte characters (30 bytes)", "A", twos(15), 0, nullptr},
        {"CHAR(6) of 6 two-byte characters (12 bytes)", twos(6), "x", -19, "A1_COD"},
        {"VARCHAR(30) of 30 two-byte characters (60 bytes)", "A", twos(30), -19, "A1_NOME"},
    };
    const std::string t = TableName("FL_");
    const std::string set = IsMySQL() ? " character set utf8mb4" : "";
    ASSERT_EQ(Db("create table " + t + " (A1_COD char(6)" + set + ", A1_NOME varchar(30)" + set +
                 ", A1_OBS " + "text" + set + ", R_E_C_N_O_ int)"),
              "");
    auto literal = [this](const std::string &text) {
        return IsMySQL() ? "convert(unhex('" + Hex(text) + "') using utf8mb4)"
                         : "convert_from(decode('" + Hex(text) + "', 'hex'), 'UTF8')";
    };
    int recno = 0;
    for (const tCase &c : cases)
        ASSERT_EQ(Db("insert into " + t + " values (" + literal(c.Code) + ", " + literal(c.Name30) +
                     ", 'note', " + std::to_string(++recno) + ")"),
                  "")
            << c.Name;
    auto s = Session(IsMySQL() ? "E2EU8" : "E2E");
    recno = 0;
    for (const tCase &c : cases) {
        SCOPED_TRACE(c.Name);
        tFrame reply;
        ASSERT_EQ(s->Call(s->Request(OP_QUERY).Char(0).Text("SELECT A1_COD, A1_NOME, A1_OBS FROM " + t +
                                                            " WHERE R_E_C_N_O_ = " + std::to_string(++recno)),
                          reply),
                  0)
            << s->Error();
        s->ReadOpenReply(reply);
        ASSERT_TRUE(s->Field("A1_COD") != nullptr && s->Field("A1_NOME") != nullptr);
        EXPECT_EQ(s->Field("A1_COD")->Type, 'C');
        EXPECT_EQ(s->Field("A1_COD")->Length, 6);
        EXPECT_EQ(s->Field("A1_NOME")->Length, 30);
        // MariaDB's TEXT is a memo, left out of a query that carries none.
        if (IsMySQL()) {
            EXPECT_EQ(s->Field("A1_OBS"), nullptr);
        } else {
            ASSERT_TRUE(s->Field("A1_OBS") != nullptr);
            EXPECT_EQ(s->Field("A1_OBS")->Type, 'C');
            EXPECT_EQ(s->Field("A1_OBS")->Length, 4096);
        }
        tRecordBlock record;
        const int16_t first = s->First(&record);
        EXPECT_EQ(first, c.Status) << s->Error();
        if (c.Status == 0) {
            EXPECT_EQ(s->Value(record, "A1_COD"), c.Code);
            EXPECT_EQ(s->Value(record, "A1_NOME"), c.Name30);
        } else {
            EXPECT_NE(s->Error().find(std::string("Field ") + c.Refused + " holds"), std::string::npos)
                << s->Error();
        }
        s->Close();
    }
}

// A field of a table holding more bytes than its length (a character column of the DBMS counts characters,
// and another client filled it with two-byte ones) fails the read naming the field, never cut to its length.
TEST_P(ValueRoundTrip, ATableFieldHoldingMoreBytesThanItsLengthIsRefused) {
    if (GetParam() != tDbms::Postgres)
        GTEST_SKIP() << "the table's CHAR(n) counts characters on PostgreSQL; MariaDB's here is latin1, the "
                        "stand-ins' VARCHAR(n) counts bytes and refuses the longer text";
    const std::string t = MakeTable();
    const std::string text =
        "\xc3\xa7\xc3\xa9\xc3\xa7\xc3\xa9\xc3\xa7\xc3\xa9\xc3\xa7\xc3\xa9\xc3\xa7\xc3\xa9";
    ASSERT_EQ(Db("insert into " + t + " (A1_COD, A1_TXT, R_E_C_N_O_) values ('M', convert_from(decode('" +
                 Hex(text) + "', 'hex'), 'UTF8'), 1), ('P', 'plain', 2)"),
              "");
    auto s = Session();
    ASSERT_EQ(s->Open(t), 0) << s->Error();
    tRecordBlock record;
    EXPECT_EQ(s->Go(2, &record), 0) << s->Error();
    EXPECT_EQ(s->Value(record, "A1_TXT"), "plain");
    EXPECT_EQ(s->Go(1, &record), -19);
    const std::string error = s->Error();
    EXPECT_NE(error.find("A1_TXT"), std::string::npos) << error;
}

// An Oracle LONG past the 4000 bytes a text column used to be read into comes back whole through a query;
// one longer than the 32766 bytes a LONG is read into fails the read, naming its column (Oracle and Tibero
// over OCI; a LONG is a long text, a memo, over ODBC).
TEST_P(ValueRoundTrip, OracleLongTextComesBackWholeOrTheReadFails) {
    if (!GetParam().IsOci())
        GTEST_SKIP() << "a LONG column is Oracle's, read as a text over OCI";
    const std::string t = TableName("LG_");
    const std::string whole = Pattern(5000, 6);
    std::string text;
    for (char c : whole)
        text += static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
    S rules;
    CatalogueForDeclarations(rules);
    rules.Line("declare CREATE TABLE " + t + " (A1_COD CHAR(6), A1_TXT LONG, R_E_C_N_O_ NUMBER NOT NULL)");
    rules.Line("declare INSERT INTO " + t + " (A1_COD, A1_TXT, R_E_C_N_O_) VALUES ('W', " + S::Value(text) +
               ", 1)");
    rules.Line("declare INSERT INTO " + t + " (A1_COD, A1_TXT, R_E_C_N_O_) VALUES ('C', " +
               S::Value(std::string(40000, 'c')) + ", 2)");
    ASSERT_EQ(server_->AddStandinRules(rules), "");
    auto s = Session();
    tFrame reply;
    ASSERT_EQ(
        s->Call(s->Request(OP_QUERY).Char(0).Text("SELECT A1_COD, A1_TXT FROM " + t + " ORDER BY R_E_C_N_O_"),
                reply),
        0)
        << s->Error();
    s->ReadOpenReply(reply);
    tRecordBlock record;
    ASSERT_EQ(s->First(&record), 0) << s->Error();
    const std::string read = s->Value(record, "A1_TXT");
    EXPECT_TRUE(read == text) << Difference(text, read);
    EXPECT_EQ(s->Skip(1, &record), -19);
    EXPECT_NE(s->Error().find("Column A1_TXT"), std::string::npos) << s->Error();
}

// An Oracle LONG of 5000 bytes is read by a query over ODBC whole, as a memo.
TEST_P(ValueRoundTrip, AnOracleLongOf5000BytesIsReadWhole) {
    if (Kind() != "ORACLEODBC")
        GTEST_SKIP()
            << "LONG is Oracle's type; over OCI it is a text (OracleLongTextComesBackWholeOrTheReadFails)";
    const std::string t = TableName("LG_");
    const std::string text = Pattern(5000, 9);
    std::string printable = text;
    for (char &c : printable)
        c = static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
    S rules;
    rules.Line("declare CREATE TABLE " + t + " (A1_LONG LONG, R_E_C_N_O_ NUMBER NOT NULL)");
    rules.Line("declare INSERT INTO " + t + " (A1_LONG, R_E_C_N_O_) VALUES ('" + printable + "', 1)");
    ASSERT_EQ(server_->AddStandinRules(rules), "");
    auto s = Session("E2EMQ");
    tFrame reply;
    ASSERT_EQ(s->Call(s->Request(OP_QUERY).Char(0).Text("SELECT R_E_C_N_O_, A1_LONG FROM " + t), reply), 0)
        << s->Error();
    s->ReadOpenReply(reply);
    ASSERT_TRUE(s->Field("A1_LONG") != nullptr && s->Field("A1_LONG")->Type == 'M');
    tFrame first;
    ASSERT_EQ(s->Call(s->Request(OP_FIRST).Short(s->Area), first), 0) << s->Error();
    s->ReadRecord(first);
    tTableClient::ReadStatus(first);
    const int32_t length = first.GetInt();
    ASSERT_GE(length, 0);
    const std::string block = first.GetBytes(static_cast<size_t>(length));
    EXPECT_TRUE(block == printable || block == printable + std::string(1, '\0'))
        << "the query's memo block: " << Difference(printable, block);
}

} // namespace
} // namespace vandrel::test
