#include "lib_vandrel/drivers/oracle/oci8.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lib_vandrel/dbconn/datafields.h"
#include "lib_vandrel/drivers/oracle/oci8lib.h"
#include "tests/lib_vandrel/drivers/oracle/ocistandin.h"
#include "tests/support/standinstrict.h"

namespace vandrel {
namespace {

using test::tStandinLog;
using test::tStandinScript;

test::tOCIStandinEnvironment *g_standin = static_cast<test::tOCIStandinEnvironment *>(
    ::testing::AddGlobalTestEnvironment(new test::tOCIStandinEnvironment));

class OCI8Test : public ::testing::Test {
protected:
    void SetUp() override {
        tOCI8Options options;
        options.DBMSName = "ORACLE";
        options.Alias = "ENV";
        options.CodePage = "WE8MSWIN1252";
        ASSERT_TRUE(g_standin->Rules(tStandinScript().Comment("no rules")));
        session_ = std::make_unique<tOCI8>(options, nullptr);
        ASSERT_TRUE(session_->IsUsable());
    }
    void Rules(const tStandinScript &s) { ASSERT_TRUE(g_standin->Rules(s)); }
    tStandinLog Log() const { return tStandinLog(g_standin->log); }
    void Connect() {
        ASSERT_TRUE(session_->Connect("ORCL", "scott", "tiger"));
        stmt_.reset(session_->NewStatement(nullptr));
    }
    std::unique_ptr<tOCI8> session_;
    std::unique_ptr<tOCI8Stmt> stmt_;
};

TEST_F(OCI8Test, LogonMasksThePasswordAndAFailedOneKeepsEveryRecordWithTheFirstCode) {
    size_t mark = Log().Mark();
    ASSERT_TRUE(session_->Connect("ORCL", "scott", "tiger"));
    EXPECT_TRUE(session_->Connect("ORCL", "scott", "tiger")); // already connected: no second logon
    session_->Disconnect();
    EXPECT_EQ(Log().Text(mark), "CONNECT UID=scott;PWD=***;DBQ=ORCL\nDISCONNECT\n");

    Rules(tStandinScript()
              .On("connect")
              .Times(1)
              .Line("  ora logon 1017 ORA-01017: invalid username/password; logon denied")
              .Line("  ora logon 12154 ORA-12154: TNS:could not resolve the connect identifier")
              .Line("  ora logon 100 ORA-00100: no data found"));
    EXPECT_FALSE(session_->Connect("ORCL", "scott", "wrong"));
    char text[kOCIErrorTextSize];
    EXPECT_EQ(session_->GetError(nullptr, text, sizeof text), 1017);
    EXPECT_STREQ(text, "ORA-01017: invalid username/password; logon denied\n"
                       "ORA-12154: TNS:could not resolve the connect identifier\n"
                       "ORA-00100: no data found");
    // A text cut to the caller's room keeps its terminator.
    char small[10];
    EXPECT_EQ(session_->GetError(nullptr, small, sizeof small), 1017);
    EXPECT_STREQ(small, "ORA-01017");
}

TEST_F(OCI8Test, ExecutionsCommitOnSuccessOutsideATransactionOnly) {
    Rules(tStandinScript()
              .On("SELECT 1 FROM DUAL")
              .On("INSERT INTO T VALUES ({v})")
              .On("UPDATE T SET A = {v}")
              .On("DELETE FROM T"));
    Connect();
    size_t mark = Log().Mark();
    ASSERT_TRUE(stmt_->ExecSQL("SELECT 1 FROM DUAL"));
    ASSERT_TRUE(stmt_->ExecSQL("INSERT INTO T VALUES (1)"));
    session_->BeginTrans();
    ASSERT_TRUE(stmt_->ExecSQL("UPDATE T SET A = 2"));
    ASSERT_TRUE(stmt_->Open());
    ASSERT_TRUE(stmt_->Prepare("DELETE FROM T"));
    ASSERT_TRUE(stmt_->ExecPrepared());
    EXPECT_TRUE(session_->EndTrans());
    EXPECT_FALSE(session_->InTransaction());
    EXPECT_EQ(Log().Text(mark), "EXECUTE SELECT 1 FROM DUAL\nITERS 0 MODE 32\n"
                                "EXECUTE INSERT INTO T VALUES (1)\nITERS 1 MODE 32\n"
                                "EXECUTE UPDATE T SET A = 2\nITERS 1 MODE 0\n"
                                "EXECUTE DELETE FROM T\nITERS 1 MODE 0\n"
                                "COMMIT\n");
    // EndTrans clears the flag even when the commit fails.
    Rules(tStandinScript().On("trans COMMIT").Times(1).Line("  ora commit 3113 ORA-03113: end-of-file"));
    session_->BeginTrans();
    EXPECT_FALSE(session_->EndTrans());
    EXPECT_FALSE(session_->InTransaction());
    // A statement the script fails without naming the record fails all the same.
    Rules(tStandinScript().On("DELETE FROM T").Result("error"));
    EXPECT_FALSE(stmt_->ExecSQL("DELETE FROM T"));
    char text[kOCIErrorTextSize];
    EXPECT_EQ(session_->GetError(nullptr, text, sizeof text), 20000) << text;
}

TEST_F(OCI8Test, ColumnsAreDescribedAsTheirTypesAsk) {
    Connect();
    Rules(tStandinScript()
              .On("SELECT DESCRIBE_CASES FROM DUAL")
              .Columns({"V:#1:4000", "NV:#1:200:2", "R:#23:16", "LR:#24:0", "N:#2:22", "D:#12:7",
                        "C:#112:4000", ":#96:10", "H:#1:40000", "U:#58:10"}));
    ASSERT_TRUE(stmt_->ExecSQL("SELECT DESCRIBE_CASES FROM DUAL"));
    ASSERT_EQ(stmt_->GetColumnCount(), 10);
    tColumnRecord records[10];
    unsigned char flags[10];
    int32_t rowSize = 0;
    stmt_->AssignFields(10, records, rowSize, flags);
    struct Expect {
        const char *name;
        char kind;
        int size;
    } kept[] = {{"V", 'C', 4001}, {"NV", 'C', 101}, {"R", 'C', 33},
                {"N", 'N', 8},    {"D", 'J', 7},    {"CFIELD8", 'C', 11}};
    for (size_t i = 0; i < sizeof kept / sizeof kept[0]; ++i) {
        SCOPED_TRACE(kept[i].name);
        EXPECT_STREQ(records[i].Name, kept[i].name);
        EXPECT_EQ(records[i].Kind, kept[i].kind);
        EXPECT_EQ(records[i].Size, kept[i].size);
    }
    // LONG RAW, a CLOB while LOB columns are not allowed, a text of 32767 bytes or more, an unknown type.
    EXPECT_EQ(std::vector<int>(flags, flags + 10), (std::vector<int>{1, 1, 1, 2, 1, 1, 5, 1, 0, 0}));
    EXPECT_EQ(rowSize, 4001 + 101 + 33 + 11);
    EXPECT_EQ(records[2].Offset, 4001 + 101);
    std::vector<char> row(static_cast<size_t>(rowSize));
    int columns = 10;
    EXPECT_TRUE(stmt_->BindCols(10, records, columns, row.data(), flags));
    EXPECT_EQ(columns, 6);

    // With LOB columns allowed a CLOB is a memo.
    stmt_->SetLobColumnsAllowed(true);
    ASSERT_TRUE(stmt_->ExecSQL("SELECT DESCRIBE_CASES FROM DUAL"));
    stmt_->AssignFields(10, records, rowSize, flags);
    EXPECT_EQ(flags[6], 1);
    EXPECT_EQ(records[5].Kind, 'M');
}

TEST_F(OCI8Test, FetchFillsTextNumbersDatesAndNullsAndTellsTruncationFromEnd) {
    Connect();
    Rules(tStandinScript()
              .On("SELECT FETCH_CASES FROM T")
              .Columns({"NAME:#1:5", "AMOUNT:#2:22", "WHEN:#12:7"})
              .Row({"'ANNE'", "42.5", "'1999-12-31 23:59:58'"})
              .Row({"NULL", "NULL", "NULL"})
              .Row({"'TOOLONG'", "1", "NULL"})
              .Line("  ora fetch:3 1406 ORA-01406: fetched column value was truncated"));
    ASSERT_TRUE(stmt_->ExecSQL("SELECT FETCH_CASES FROM T"));
    tColumnRecord records[3];
    unsigned char flags[3];
    int32_t rowSize = 0;
    stmt_->AssignFields(3, records, rowSize, flags);
    std::vector<char> row(static_cast<size_t>(rowSize));
    int columns = 3;
    ASSERT_TRUE(stmt_->BindCols(3, records, columns, row.data(), flags));

    ASSERT_TRUE(stmt_->Fetch());
    EXPECT_STREQ(records[0].Value.Text, "ANNE");
    EXPECT_EQ(records[1].Value.Number, 42.5);
    const unsigned char date[7] = {119, 199, 12, 31, 24, 60, 59};
    EXPECT_EQ(std::memcmp(records[2].Value.Raw, date, 7), 0);
    EXPECT_EQ(records[0].NullFlag, 0);
    ASSERT_TRUE(stmt_->Fetch());
    EXPECT_EQ(records[0].NullFlag, -1);
    EXPECT_EQ(records[1].NullFlag, -1);
    EXPECT_EQ(records[2].NullFlag, -1);
    EXPECT_FALSE(stmt_->Fetch()); // 1406 is an error, not a row
    EXPECT_TRUE(stmt_->FetchFailed());
    EXPECT_FALSE(stmt_->Fetch()); // then the end
    EXPECT_FALSE(stmt_->FetchFailed());
    EXPECT_EQ(stmt_->GetRowCount(), 3u);
}

TEST_F(OCI8Test, BindsCarryTheirTypesAndPositions) {
    Rules(tStandinScript()
              .On("INSERT INTO T VALUES ({list})")
              .On("SELECT 1 FROM DUAL WHERE {v} = 1")
              .On("INSERT INTO BADBIND VALUES ({list})")
              .Line("  ora bind:2 1036 ORA-01036: illegal variable name/number")
              .On("begin P_CHR(:1); end;")
              .Times(1)
              .Line("  out 1 'ab'")
              .On("begin P_CHR(:1); end;")
              .Times(1)
              .Line("  out 1 'wxyz'")
              .On("begin P_CHR(:1); end;")
              .Line("  out 1 'wxyz!'"));
    Connect();
    ASSERT_TRUE(stmt_->Open());
    ASSERT_TRUE(stmt_->Prepare("INSERT INTO T VALUES (:1, :2, :3, :4, :5, :6)"));
    double number = 12.25;
    const char text[] = "O'Neil";
    OCIDate date{1999, 12, 31, {23, 59, 58}};
    std::string raw("\x00\xff\x7c", 3);
    const char lng[] = "long text";
    ASSERT_TRUE(stmt_->BindDoubleParam(&number, 0));
    ASSERT_TRUE(stmt_->BindCharParam(text, 6, 1));
    ASSERT_TRUE(stmt_->BindDateParam(&date, sizeof date, 2));
    ASSERT_TRUE(stmt_->BindNull(3));
    ASSERT_TRUE(stmt_->BindLongRaw(raw.data(), 3, 4));
    ASSERT_TRUE(stmt_->BindLong(lng, 9, 5));
    size_t mark = Log().Mark();
    ASSERT_TRUE(stmt_->ExecPrepared());
    std::vector<test::tStandinStatement> st = Log().Statements(mark);
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0].Values(), "12.25,'O'Neil',ts'1999-12-31 23:59:58',NULL,x'00ff7c','long text'");
    std::string lines = Log().Text(mark);
    EXPECT_NE(
        lines.find(
            "BIND 1 4 8\nBIND 2 96 6\nBIND 3 156 8\nBIND 4 5 0\nBIND 5 24 3\nBIND 6 8 9\nITERS 1 MODE 32\n"),
        std::string::npos)
        << lines;
    // BindDouble and BindString always take position 1.
    ASSERT_TRUE(stmt_->Open());
    ASSERT_TRUE(stmt_->Prepare("SELECT 1 FROM DUAL WHERE :1 = 1"));
    ASSERT_TRUE(stmt_->BindDouble(7));
    mark = Log().Mark();
    ASSERT_TRUE(stmt_->ExecPrepared());
    EXPECT_EQ(Log().Statements(mark).at(0).Values(), "7");
    // A text bound as SQLT_CHR comes back as its bytes, without a terminator, in as much of the bound size
    // as it needs (all of it too); a longer one fails the call.
    char chr[] = "####";
    for (const char *expected : {"ab##", "wxyz"}) {
        ASSERT_TRUE(stmt_->Open());
        ASSERT_TRUE(stmt_->Prepare("begin P_CHR(:1); end;"));
        ASSERT_TRUE(stmt_->BindString(chr));
        ASSERT_TRUE(stmt_->ExecPrepared()) << Log().Text(mark);
        EXPECT_EQ(std::string(chr, 4), expected);
    }
    ASSERT_TRUE(stmt_->Open());
    ASSERT_TRUE(stmt_->Prepare("begin P_CHR(:1); end;"));
    ASSERT_TRUE(stmt_->BindString(chr));
    EXPECT_FALSE(stmt_->ExecPrepared());
    char error[kOCIErrorTextSize];
    EXPECT_EQ(session_->GetError(nullptr, error, sizeof error), 6502) << error;
    EXPECT_EQ(std::string(chr, 4), "wxyz");
    // A scripted bind failure answers false.
    ASSERT_TRUE(stmt_->Open());
    ASSERT_TRUE(stmt_->Prepare("INSERT INTO BADBIND VALUES (:1, :2)"));
    EXPECT_TRUE(stmt_->BindDoubleParam(&number, 0));
    EXPECT_FALSE(stmt_->BindDoubleParam(&number, 1));
}

TEST_F(OCI8Test, TemporaryLobsAreOfTheBoundKindWrittenOnlyWithBytesAndFreed) {
    Rules(tStandinScript().On("INSERT INTO T (M) VALUES ({v})"));
    Connect();
    ASSERT_TRUE(stmt_->Open());
    ASSERT_TRUE(stmt_->Prepare("INSERT INTO T (M) VALUES (:1)"));
    size_t mark = Log().Mark();
    ASSERT_TRUE(stmt_->AllocLobLocators(2, 0, SQLT_CLOB));
    EXPECT_TRUE(stmt_->WriteLob("memo", 4, 0, 0));
    EXPECT_TRUE(stmt_->WriteLob("", 0, 0, 1)); // an empty memo writes nothing
    ASSERT_TRUE(stmt_->Execute(2));
    stmt_->Close();
    EXPECT_EQ(Log().Text(mark), "LOB TEMPORARY CLOB 10\nLOB TEMPORARY CLOB 10\nLOB WRITE 1 4 PIECE 0\n"
                                "EXECUTE INSERT INTO T (M) VALUES (:1)\nPARAM 1 1 'memo'\nPARAM 2 1 ''\n"
                                "BIND 1 112 8\nITERS 2 MODE 32\nLOB FREE TEMPORARY\nLOB FREE TEMPORARY\n");
}

// The 6-byte header a write puts before a value of 65535 bytes or more: CF FB and the length, low byte first.
std::string Header(uint32_t length) {
    std::string h("\xcf\xfb", 2);
    for (int shift = 0; shift < 32; shift += 8)
        h += static_cast<char>((length >> shift) & 0xFF);
    return h;
}

// n bytes of every value, the first one given.
std::string Bytes(size_t n, char first = 'a') {
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += static_cast<char>(i * 7 % 256);
    if (n > 0)
        out[0] = first;
    return out;
}

// A header comes off only where a write put one: a stated length of 65535 or more and, for a LOB, exactly the
// bytes behind it; any other value is read as it is stored, whatever its first bytes. A LONG RAW fetch tells
// lengths below 65535 only: a longer value is read by its header, and without one, or past the 1 MiB it is
// read into, the read fails.
TEST_F(OCI8Test, AHeaderComesOffOnlyWhereAWritePutIt) {
    Connect();
    struct Case {
        const char *name;
        int type; // 113 BLOB, 24 LONG RAW
        std::string stored;
        bool read;
        std::string value; // what the read gives
        const char *why;   // the failure's text
    } cases[] = {
        {"empty", 113, "", true, "", ""},
        {"a NUL", 113, std::string(1, '\0'), true, std::string(1, '\0'), ""},
        {"ends in NUL", 113, "A\x41" + std::string(1, '\0'), true, "A\x41" + std::string(1, '\0'), ""},
        {"65535 without header", 113, Bytes(65535), true, Bytes(65535), ""},
        {"65535 behind its header", 113, Header(65535) + Bytes(65535), true, Bytes(65535), ""},
        {"shaped like a header too short for one", 113, Header(65534) + Bytes(65534), true,
         Header(65534) + Bytes(65534), ""},
        {"a header of 16 before 70000", 113, Header(16) + Bytes(70000), true, Header(16) + Bytes(70000), ""},
        {"70000 behind its header", 113, Header(70000) + Bytes(70000), true, Bytes(70000), ""},
        {"a header one short of the rest", 113, Header(70000) + Bytes(70001), true,
         Header(70000) + Bytes(70001), ""},
        {"a header one past the rest", 113, Header(70001) + Bytes(70000), true, Header(70001) + Bytes(70000),
         ""},
        {"LONG RAW ending in NUL", 24, Bytes(99) + std::string(1, '\0'), true,
         Bytes(99) + std::string(1, '\0'), ""},
        {"LONG RAW of 65534", 24, Bytes(65534, '\xcf'), true, Bytes(65534, '\xcf'), ""},
        {"LONG RAW of 65535 behind its header", 24, Header(65535) + Bytes(65535), true, Bytes(65535), ""},
        {"LONG RAW of 70000 behind its header", 24, Header(70000) + Bytes(70000), true, Bytes(70000), ""},
        {"LONG RAW of 65535 without header", 24, Bytes(65535), false, "", "no length header"},
        {"LONG RAW behind a header of 16", 24, Header(16) + Bytes(70000), false, "", "no length header"},
        {"LONG RAW past 1 MiB", 24, Header(1048577) + Bytes(1048577), false, "",
         "longer than the 1048576 bytes"},
    };
    tStandinScript rules;
    int n = 0;
    for (const Case &c : cases)
        rules.On("SELECT M FROM T" + std::to_string(++n))
            .Columns({"M:#" + std::to_string(c.type) + ":0"})
            .Row({tStandinScript::Bytes(c.stored)});
    Rules(rules);
    n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sql = "SELECT M FROM T" + std::to_string(++n);
        tString out;
        ASSERT_EQ(stmt_->GetOraBlob(sql.c_str(), out), c.read);
        EXPECT_NE(std::string(stmt_->GetErrorText().c_str()).find(c.why), std::string::npos)
            << stmt_->GetErrorText().c_str();
        if (!c.read)
            continue;
        EXPECT_EQ(out.Length(), static_cast<int>(c.value.size()));
        EXPECT_TRUE(std::string(out.c_str(), static_cast<size_t>(out.Length())) == c.value);
        if (c.type != 113)
            continue;
        // A query's memo column gives the same bytes as the table's read.
        stmt_->SetLobColumnsAllowed(true);
        ASSERT_TRUE(stmt_->ExecSQL(sql.c_str()));
        tColumnRecord records[1];
        unsigned char flags[1];
        int32_t rowSize = 0;
        stmt_->AssignFields(1, records, rowSize, flags);
        std::vector<char> row(static_cast<size_t>(rowSize) + 1);
        int columns = 1;
        ASSERT_TRUE(stmt_->BindCols(1, records, columns, row.data(), flags));
        ASSERT_TRUE(stmt_->Fetch());
        ASSERT_TRUE(stmt_->ReadLob(1, out, records));
        EXPECT_TRUE(std::string(out.c_str(), static_cast<size_t>(out.Length())) == c.value);
        OCILobLocator *locator = nullptr;
        std::memcpy(&locator, records[0].Value.Raw, sizeof locator);
        stmt_->FreeLobLocator(locator);
        stmt_->Close();
        stmt_->SetLobColumnsAllowed(false);
    }
}

TEST_F(OCI8Test, AClobIsReadWholeAndAColumnOfAnotherTypeOrALibraryReadingPastItsBufferFailsTheRead) {
    Connect();
    Rules(tStandinScript()
              .On("SELECT C FROM CLOBS")
              .Columns({"C:#112:4000"})
              .Row({tStandinScript::Value(std::string(9000, 'c'))})
              .On("SELECT N FROM NUMBERS")
              .Columns({"N:#2:22"})
              .Row({"1"}));
    tString out;
    ASSERT_TRUE(stmt_->GetOraBlob("SELECT C FROM CLOBS", out));
    EXPECT_EQ(out.Length(), 9000);
    EXPECT_FALSE(stmt_->GetOraBlob("SELECT N FROM NUMBERS", out)); // no assertion: a failed read
    EXPECT_FALSE(stmt_->IsOpen());
    // A library claiming a read longer than the buffer it was given: the read fails, nothing past the buffer.
    Rules(tStandinScript()
              .Line("lobreadextra 100000")
              .On("SELECT C FROM CLOBS")
              .Columns({"C:#112:4000"})
              .Row({tStandinScript::Value(std::string(9000, 'c'))}));
    EXPECT_FALSE(stmt_->GetOraBlob("SELECT C FROM CLOBS", out));
}

// With "rows on" the stand-in keeps what is written: a memo bound as LONG RAW comes back whole through a
// BLOB locator, a CHAR is held padded and described as OCI describes it, and a rollback takes back the
// writes of a transaction while a commit on success keeps them.
TEST_F(OCI8Test, TheStandinKeepsTheRowsWrittenToItsCatalogue) {
    Rules(tStandinScript()
              .Line("catalogue ORACLE 128")
              .Line("rows on")
              .Line("declare CREATE TABLE K (CODE CHAR(4), M BLOB, N NUMBER, R_E_C_N_O_ NUMBER NOT NULL)"));
    Connect();
    const std::string memo = Bytes(70000, '\0');
    ASSERT_TRUE(stmt_->Open());
    ASSERT_TRUE(stmt_->Prepare("INSERT INTO K (CODE, M, N, R_E_C_N_O_) VALUES (:1, :2, :3, :4)"));
    double n = 2.5, recno = 1;
    ASSERT_TRUE(stmt_->BindCharParam("AB", 2, 0));
    ASSERT_TRUE(stmt_->BindLongRaw(memo.data(), static_cast<int32_t>(memo.size()), 1));
    ASSERT_TRUE(stmt_->BindDoubleParam(&n, 2));
    ASSERT_TRUE(stmt_->BindDoubleParam(&recno, 3));
    ASSERT_TRUE(stmt_->ExecPrepared());
    tString out;
    ASSERT_TRUE(stmt_->GetOraBlob("SELECT M FROM K WHERE R_E_C_N_O_ = 1", out));
    EXPECT_TRUE(std::string(out.c_str(), static_cast<size_t>(out.Length())) == memo);

    ASSERT_TRUE(stmt_->ExecSQL("SELECT CODE, N FROM K"));
    tColumnRecord records[2];
    unsigned char flags[2];
    int32_t rowSize = 0;
    stmt_->AssignFields(2, records, rowSize, flags);
    EXPECT_EQ(records[0].Kind, 'C');
    EXPECT_EQ(records[0].Size, 5);
    EXPECT_EQ(records[1].Kind, 'N');
    std::vector<char> row(static_cast<size_t>(rowSize) + 1);
    int columns = 2;
    ASSERT_TRUE(stmt_->BindCols(2, records, columns, row.data(), flags));
    ASSERT_TRUE(stmt_->Fetch());
    EXPECT_STREQ(records[0].Value.Text, "AB  ");
    EXPECT_EQ(records[1].Value.Number, 2.5);
    EXPECT_FALSE(stmt_->Fetch());

    session_->BeginTrans();
    ASSERT_TRUE(stmt_->ExecSQL("DELETE FROM K"));
    EXPECT_FALSE(stmt_->GetOraBlob("SELECT M FROM K WHERE R_E_C_N_O_ = 1", out)); // no row
    EXPECT_TRUE(session_->Rollback());
    session_->EndTrans();
    ASSERT_TRUE(stmt_->GetOraBlob("SELECT M FROM K WHERE R_E_C_N_O_ = 1", out));
    EXPECT_EQ(out.Length(), 70000);
    ASSERT_TRUE(stmt_->ExecSQL("DELETE FROM K"));
    EXPECT_TRUE(session_->Rollback());
    EXPECT_FALSE(stmt_->GetOraBlob("SELECT M FROM K WHERE R_E_C_N_O_ = 1", out));
}

TEST_F(OCI8Test, ClientVersionAndTheProcessCharacterSet) {
    Connect();
    tString version;
    EXPECT_TRUE(stmt_->GetClientVersion(version));
    EXPECT_STREQ(version.c_str(), "19.3.0.0:0");
    // The first session fixed the character set for the process.
    EXPECT_EQ(tOCI8::ProcessCharsetId(), 178);
    tOCI8Options other;
    other.DBMSName = "ORACLE";
    other.CodePage = "AL32UTF8";
    size_t mark = Log().Mark();
    tOCI8 second(other, nullptr);
    EXPECT_EQ(Log().Text(mark), "ENV CHARSET 178 178\n");
}

// The stand-in describes P_OUT (X IN NUMBER, MSG OUT VARCHAR2), P_IO (A IN/OUT NUMBER, as a DECIMAL is),
// P_INT (I IN/OUT INTEGER), P_LOB (C IN CLOB,
// D OUT CLOB), P_LATE (MSG OUT VARCHAR2, X IN NUMBER) and P_NONE (no argument); a call logs its describe
// and, once bound, its block.
TEST_F(OCI8Test, ExecProcBuildsTheBlockFromTheDescriptionAndBindsInputsAndFreshOutputs) {
    Connect();
    Rules(tStandinScript()
              .Line("procedure P_OUT X:2:0 MSG:1:1")
              .Line("procedure P_IO A:2:2")
              .Line("procedure P_INT I:3:2")
              .Line("procedure P_LOB C:112:0 D:112:1")
              .Line("procedure P_NONE")
              .Line("procedure P_LATE MSG:1:1 X:2:0")
              .Line("procedure P_CLOBOUT D:112:1")
              .On("begin P_OUT(:1,:2); end;")
              .ParamIs(1, "7")
              .ParamIs(2, "''")
              .Line("  out 2 'hello'")
              .On("begin P_IO(:1); end;")
              .ParamIs(1, "0")
              .Line("  out 1 42.5")
              .On("begin P_INT(:1); end;")
              .ParamIs(1, "0")
              .Line("  out 1 8")
              .On("begin P_CLOBOUT(:1); end;")
              .On("begin P_NONE(); end;"));
    struct Case {
        const char *procedure;
        std::vector<std::string> inputs; // the type letter, then the value
        int16_t status;
        const char *errorText;
        std::string log;     // after the describe line
        std::string outputs; // name:type=value ...
    } cases[] = {
        {"P_OUT",
         {"N7"},
         0,
         "",
         "EXECUTE begin P_OUT(:1,:2); end;\nPARAM 1 1 7\nPARAM 1 2 ''\nBIND 1 4 8\nBIND 2 5 256\n"
         "ITERS 1 MODE 32\n",
         "MSG:C=hello"},
        {"P_OUT", {"Cabc"}, -41, "Invalid parameter type (C - N)", "", ""},
        // An output made before the failing argument stays in the list.
        {"P_LATE", {}, -41, "Insufficient number of parameters (0).", "", "MSG:C="},
        {"P_OUT", {}, -41, "Insufficient number of parameters (0).", "", ""},
        // An IN/OUT argument takes no input: its value comes back in a fresh output field, and an input for
        // it is one too many, as any input past the IN arguments is.
        {"P_IO",
         {},
         0,
         "",
         "EXECUTE begin P_IO(:1); end;\nPARAM 1 1 0\nBIND 1 4 8\nITERS 1 MODE 32\n",
         "A:N=42.5"},
        {"P_INT",
         {},
         0,
         "",
         "EXECUTE begin P_INT(:1); end;\nPARAM 1 1 0\nBIND 1 4 8\nITERS 1 MODE 32\n",
         "I:N=8"},
        {"P_IO", {"N7"}, -41, "Too many parameters.", "", "A:N=0"},
        {"P_OUT", {"N7", "N8"}, -41, "Too many parameters.", "", "MSG:C="},
        {"P_NONE", {"Cx"}, -41, "Too many parameters.", "", ""},
        {"P_LOB", {"Cabc"}, -41, "Invalid parameter type (C - ?)", "", ""},
        {"P_CLOBOUT",
         {},
         0,
         "",
         "EXECUTE begin P_CLOBOUT(:1); end;\nPARAM 1 1 0\nBIND 1 4 8\nITERS 1 MODE 32\n",
         "D:N=0"},
        {"P_NONE", {}, 0, "", "EXECUTE begin P_NONE(); end;\nITERS 1 MODE 32\n", ""},
        {"P_MISSING", {"N7"}, -21, "", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.procedure + std::string(" ") + ::testing::PrintToString(c.inputs));
        tDATAFieldList input, output;
        for (const std::string &value : c.inputs) {
            if (value[0] == 'N') {
                auto *f = new tNumericField("V", 'N', 15, 2);
                f->SetDouble(std::atof(value.c_str() + 1));
                input.Add(f);
            } else {
                // As the request handler makes it: as long as the value sent.
                auto *f = new tCharField("V", 'C', static_cast<uint16_t>(value.size() - 1));
                f->SetText(value.c_str() + 1);
                input.Add(f);
            }
        }
        size_t mark = Log().Mark();
        EXPECT_EQ(stmt_->ExecProc(c.procedure, "SCOTT.", &input, &output), c.status);
        EXPECT_STREQ(stmt_->GetErrorText().c_str(), c.errorText);
        EXPECT_EQ(Log().Text(mark), "DESCRIBE PROC " + std::string(c.procedure) + "\n" + c.log);
        std::string outputs;
        for (int32_t i = 0; i < output.Count(); ++i) {
            tDATAField *f = output.Get(i);
            outputs += (i ? " " : "") + std::string(f->Name.c_str()) + ":" + f->Type + "=";
            if (f->Type == 'C') {
                EXPECT_EQ(f->Length, 255);
                EXPECT_EQ(static_cast<tCharField *>(f)->GetBufferSize(), 256);
                outputs += static_cast<tCharField *>(f)->GetText();
            } else {
                EXPECT_EQ(f->Length, 15);
                EXPECT_EQ(f->Decimals, 2);
                char number[32];
                std::snprintf(number, sizeof number, "%g", static_cast<tNumericField *>(f)->GetDouble());
                outputs += number;
            }
        }
        EXPECT_EQ(outputs, c.outputs);
    }
    // An OUT value longer than the buffer bound for it fails the call, as PL/SQL does; its text is not cut.
    // One the procedure leaves NULL fails it too: the buffer is bound without an indicator, so the client
    // library cannot say NULL, and the buffer's old bytes are no value.
    const struct {
        std::string out;
        int32_t code;
        const char *text;
    } failures[] = {
        {"'" + std::string(256, 'z') + "'", 6502, "ORA-06502"},
        {"NULL", 1405, "ORA-01405"},
    };
    for (const auto &f : failures) {
        SCOPED_TRACE(f.text);
        Rules(tStandinScript()
                  .Line("procedure P_OUT X:2:0 MSG:1:1")
                  .On("begin P_OUT(:1,:2); end;")
                  .Line("  out 2 " + f.out));
        tDATAFieldList input, output;
        auto *x = new tNumericField("X", 'N', 15, 2);
        x->SetDouble(1);
        input.Add(x);
        EXPECT_EQ(stmt_->ExecProc("P_OUT", "", &input, &output), -21);
        char text[kOCIErrorTextSize];
        EXPECT_EQ(session_->GetError(nullptr, text, sizeof text), f.code) << text;
        EXPECT_NE(std::string(text).find(f.text), std::string::npos) << text;
    }
    Rules(tStandinScript().Line("procedure P_NONE").On("begin P_NONE(); end;"));
    // Inside a transaction the block is left to the session's commit.
    session_->BeginTrans();
    tDATAFieldList none, output;
    size_t mark = Log().Mark();
    EXPECT_EQ(stmt_->ExecProc("P_NONE", "", &none, &output), 0);
    EXPECT_NE(Log().Text(mark).find("ITERS 1 MODE 0\n"), std::string::npos);
    session_->Rollback();
}

} // namespace
} // namespace vandrel
