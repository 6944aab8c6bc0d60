// labels: pg
// Reply bytes of an ISAM file over a real table, and the SQL texts its moves send, as the server logs them.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/lib_vandrel/isam/isampgtest.h"

namespace vandrel::test {
namespace {

class RepliesPg : public IsamPgTest {
protected:
    // CODE C(10), VAL N(12,2), DAY D, FLAG L (nullable), NOTES M, WHEN_ J, D_E_L_E_T_, R_E_C_N_O_.
    std::string MakeFixture() {
        std::string t = Name("rep");
        tTableDefinition def(t.c_str(), db_->GetAlias());
        def.AddField("CODE", 'C', 10, 0, true, true);
        def.AddField("VAL", 'N', 12, 2, true, true);
        def.AddField("DAY", 'D', 8, 0, true, true);
        def.AddField("FLAG", 'L', 1, 0, true, true);
        def.AddField("NOTES", 'M', 10, 0, true, true);
        def.AddField("WHEN_", 'J', 8, 0, true, true);
        def.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
        def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
        MakeTable(t, def, 0, "");
        // As the server does when it creates a table: the types the catalogue cannot tell.
        EXPECT_TRUE(db_->RegisterFields(def));
        EXPECT_TRUE(Exec("alter table " + t + " alter column flag drop not null"));
        EXPECT_TRUE(Exec("insert into " + t +
                         " (code, val, day, flag, when_, r_e_c_n_o_) values ('ABC', 2.125, '20240229', null, "
                         "'2024-03-01 13:45:00', 1), ('ABCDEFGHIJ', -1.005, '        ', 'T', null, 2)"));
        return t;
    }
    static std::string Bytes(const tCommBuffer &buffer) {
        return std::string(buffer.GetMessage() + 4, static_cast<size_t>(buffer.GetWriteLength()));
    }
    static std::string Num(double v, bool swap = false) {
        std::string s(reinterpret_cast<const char *>(&v), 8);
        if (swap)
            std::reverse(s.begin(), s.end());
        return s;
    }
};

TEST_F(RepliesPg, OpenReplyRecordImagesAndStatusBlocks) {
    std::string t = MakeFixture();
    tCommBuffer reply;
    tISAMFile *file = OpenFile(t, &reply);
    ASSERT_TRUE(file);
    // Record length, the registered fields (memo last but one, 'J' announced as 'D'), status, index list.
    std::string open = Bytes(reply);
    int32_t length;
    std::memcpy(&length, open.data(), 4);
    EXPECT_EQ(length, 10 + 8 + 8 + 1 + 8 + 1);
    std::string fields = std::string("\x07\x00", 2) + "CODE" + std::string("\0C\x0a\0\0\0", 6) + "VAL" +
                         std::string("\0N\x0c\0\x02\0", 6) + "DAY" + std::string("\0D\x08\0\0\0", 6) +
                         "FLAG" + std::string("\0L\x01\0\0\0", 6) + "NOTES" +
                         std::string("\0M\x0a\0\0\0", 6) + "WHEN_" + std::string("\0D\x08\0\0\0", 6) +
                         "D_E_L_E_T_" + std::string("\0C\x01\0\0\0", 6);
    EXPECT_EQ(open.substr(4, fields.size()), fields);
    EXPECT_EQ(open.substr(4 + fields.size()), std::string("\1\1\0", 3) + Num(2) + std::string("\0\0", 2));
    ASSERT_EQ(file->GetBlobCount(), 1);
    EXPECT_EQ(file->GetBlobAt(0)->Ordinal, 5);

    // Record 1 as the client gets it: char padded by the DBMS, the number rounded to 2 decimals, a NULL
    // logical as 'F', the date part of the timestamp.
    ASSERT_TRUE(file->GoTop());
    const std::string image1 = std::string("ABC       ") + Num(2.13) + "20240229" + "F" + "20240301" + " ";
    reply.Reset();
    file->SendRecord(reply);
    EXPECT_EQ(Bytes(reply), Num(1) + image1);
    ASSERT_TRUE(file->Skip(1));
    const std::string image2 =
        std::string("ABCDEFGHIJ") + Num(-1.0) + "        " + "T" + std::string(8, '\0') + " ";
    reply.Reset();
    file->SendRecord(reply);
    EXPECT_EQ(Bytes(reply), Num(2) + image2);

    // A byte-swapped peer: numbers reversed (the record number too), every other byte as it is; the file's
    // own image stays in server order.
    reply.Reset();
    reply.SetSwap(true);
    file->SendRecord(reply);
    std::string swapped = image2;
    swapped.replace(10, 8, Num(-1.0, true));
    EXPECT_EQ(Bytes(reply), Num(2, true) + swapped);
    EXPECT_EQ(std::string(file->GetCurrentImage(), image2.size()), image2);

    // Status blocks: a double for current clients, the low 32 bits as int32 for builds up to 20180221.
    file->SetLastRecno(5000000000LL);
    reply.Reset();
    file->SendStatus(reply);
    EXPECT_EQ(Bytes(reply), std::string("\0\0\0", 3) + Num(5000000000.0, true));
    reply.SetSwap(false);
    session_.recnoAsDouble = false;
    reply.Reset();
    file->SendStatus(reply);
    int32_t low = static_cast<int32_t>(5000000000LL - 4294967296LL);
    EXPECT_EQ(Bytes(reply), std::string("\0\0\0", 3) + std::string(reinterpret_cast<char *>(&low), 4));

    // An image received from a swapped peer is turned back; one cut short is refused and changes nothing.
    tCommBuffer request;
    request.PutBytes(swapped.data(), static_cast<uint32_t>(swapped.size()));
    request.SetSwap(true);
    ASSERT_EQ(file->ReceiveRecord(request), 0);
    EXPECT_EQ(std::string(file->GetIncomingImage(), image2.size()), image2);
    tCommBuffer shortRequest;
    shortRequest.PutBytes(image1.data(), 10);
    EXPECT_EQ(file->ReceiveRecord(shortRequest), -19);
    EXPECT_EQ(std::string(file->GetIncomingImage(), image2.size()), image2);
}

TEST_F(RepliesPg, SqlTextsInTheStatementLog) {
    if (!HasLog())
        GTEST_SKIP() << "no statement log";
    std::string t = Name("sqltext");
    tTableDefinition def(t.c_str(), db_->GetAlias());
    def.AddField("CODE", 'C', 6, 0, true, true);
    def.AddField("NAME", 'C', 30, 0, true, true);
    def.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    // Records 1..100: CODE 000123 for 50..60, NAME ACME for 55..57.
    MakeTable(t, def, 100,
              "case when g between 50 and 60 then '000123' else lpad(g::text, 6, '0') end, case when g "
              "between 55 and 57 then 'ACME' else 'N' || g::text end, ' '");
    ASSERT_TRUE(Exec("create index " + t + "_1 on " + t + " (code, name, r_e_c_n_o_, d_e_l_e_t_)"));
    std::string T = t;
    std::transform(T.begin(), T.end(), T.begin(), ::toupper);
    tISAMFile *file = OpenFile(t);
    ASSERT_TRUE(file);
    file->SetDeleted(true);
    // A page brings its first record's columns after R_E_C_N_O_: the record a move lands on needs no
    // read of its own.
    const std::string head = "SELECT R_E_C_N_O_, CODE, NAME, D_E_L_E_T_ FROM " + T;

    SkipLog();
    ASSERT_TRUE(file->GoTop());
    EXPECT_EQ(LoggedStatements(),
              (std::vector<std::string>{
                  head + " WHERE R_E_C_N_O_  > $1 AND D_E_L_E_T_ = ' ' ORDER BY R_E_C_N_O_ LIMIT 40"}));
    // Step by step to the first page's last record (a longer skip under SET DELETED reads its own page); a
    // step inside the page reads its record by number.
    for (int step = 0; step < 38; ++step)
        ASSERT_TRUE(file->Skip(1));
    SkipLog();
    ASSERT_TRUE(file->Skip(1));
    EXPECT_EQ(LoggedStatements(),
              (std::vector<std::string>{"SELECT CODE,NAME,TBL.D_E_L_E_T_ FROM " + T +
                                        " TBL WHERE TBL.R_E_C_N_O_ = $1"}));
    SkipLog();
    ASSERT_TRUE(file->Skip(1));
    EXPECT_EQ(LoggedStatements(),
              (std::vector<std::string>{
                  head + " WHERE R_E_C_N_O_  > $1 AND D_E_L_E_T_ = ' ' ORDER BY R_E_C_N_O_ LIMIT 40"}));
    ASSERT_TRUE(file->GoBottom());
    ASSERT_TRUE(file->Goto(57, false));
    SkipLog();
    ASSERT_TRUE(file->Skip(-1));
    EXPECT_EQ(LoggedStatements(),
              (std::vector<std::string>{head + " WHERE R_E_C_N_O_  < $1 AND D_E_L_E_T_ = ' ' ORDER BY R_E_C_N_O_ "
                                               "DESC LIMIT 40"}));
    SkipLog();
    ASSERT_TRUE(file->GoBottom());
    EXPECT_EQ(LoggedStatements(),
              (std::vector<std::string>{head + " WHERE D_E_L_E_T_ = ' ' ORDER BY R_E_C_N_O_ DESC LIMIT 40"}));

    // On the index: record 57 is the last of its (CODE, NAME); the key depth falls from 3 to 2.
    ASSERT_EQ(file->SetOrder(1), 0);
    ASSERT_TRUE(file->Goto(57, false));
    const std::string code = "CODE = CAST(('000123') AS CHAR(6))";
    const std::string name = "CAST(('ACME" + std::string(26, ' ') + "') AS CHAR(30))";
    const std::string tail = " AND D_E_L_E_T_ = ' ' ORDER BY CODE,NAME,R_E_C_N_O_ LIMIT 40";
    SkipLog();
    ASSERT_TRUE(file->Skip(1));
    EXPECT_EQ(file->GetRecno(), 50); // N50 follows ACME within CODE 000123
    EXPECT_EQ(LoggedStatements(),
              (std::vector<std::string>{
                  head + " WHERE  " + code + " AND NAME = " + name + " AND R_E_C_N_O_  > 57" + tail,
                  head + " WHERE  " + code + " AND NAME  > " + name + tail}));

    // Without PreparedStmt the record number is written into the text.
    auto plain = tPgTestEnv::Connect("PGNOPREP");
    ASSERT_TRUE(plain);
    tISAMFile *other = OpenFile(t, nullptr, plain.get());
    ASSERT_TRUE(other);
    tString pid;
    plain->GetDBSessionId(pid);
    ASSERT_TRUE(other->Goto(42, false));
    std::ifstream in(EnvOrEmpty("VANDREL_TEST_PG_LOG"));
    std::string line, last;
    for (int attempt = 0; attempt < 100 && last.empty(); ++attempt, usleep(50000)) {
        in.clear();
        while (std::getline(in, line))
            if (line.find("[" + std::string(pid.c_str()) + "] LOG:  statement: SELECT CODE") !=
                std::string::npos)
                last = line.substr(line.find("statement: ") + 11);
    }
    EXPECT_EQ(last, "SELECT CODE,NAME,TBL.D_E_L_E_T_ FROM " + T + " TBL WHERE TBL.R_E_C_N_O_ = 42");
}

} // namespace
} // namespace vandrel::test
