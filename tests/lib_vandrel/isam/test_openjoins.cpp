// Opening an ISAM file: the open reply and the joins a client asks for, on a connection that runs nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib_common/commbuffer.h"
#include "lib_vandrel/dbconn/serverstate.h"
#include "lib_vandrel/dbconn/tablecache.h"
#include "lib_vandrel/isam/isamfile.h"
#include "lib_vandrel/lockserver/lockserver.h"
#include "tests/lib_vandrel/dbconn/sql_recorder.h"

namespace vandrel {
namespace {

using test::IsamTable;

// Checks what opening an ISAM file produces: the joins resolved into its definition, the selects
// built from them, and the bytes of the open reply. A test builds a file over a table definition,
// opens it into a shared reply buffer, then reads the definition, the SQL the recorder connection
// captured, or the raw reply. The recorder connection supplies the definitions of the joined
// tables T2 and T3, and the lock engine behind its session supplies the record count. The members
// are declared so that the engine outlives the session and the session outlives the connection.
class OpenJoins : public ::testing::Test {
protected:
    void SetUp() override {
        SetGlobalTableCache(&cache);
        conn.SetDBServer(&session);
        conn.SetPreparedStmt(false);
        conn.tables["T2"] = IsamTable({{"K", 'C', 4, 0}, {"X", 'C', 5, 0}, {"Y", 'N', 6, 2}});
        conn.tables["T3"] = IsamTable({{"K", 'C', 4, 0}, {"W", 'D', 8, 0}});
    }
    // The global pointer refers to a member of the fixture, so it is cleared before that member is
    // destroyed.
    void TearDown() override { SetGlobalTableCache(nullptr); }

    std::unique_ptr<tISAMFile> File() {
        auto def = std::make_unique<tTableDefinition>("T1", "ENV1");
        def->AddField("A", 'C', 10, 0, true, true);
        def->AddField("K", 'C', 4, 0, true, true);
        def->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
        def->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
        return std::make_unique<tISAMFile>(&conn, std::move(def), nullptr, 7);
    }
    // Opens with the joins of a join request text; the open's status.
    int16_t OpenWith(tISAMFile &file, const char *request) {
        auto joins = std::make_unique<tJoinInfoList>();
        // ParseJoinInfo reports success as the text "0". Every request used here has to parse, so
        // the failures expected further down come from Open and not from the parser.
        EXPECT_STREQ(ParseJoinInfo(request, *joins), "0");
        file.SetJoins(std::move(joins));
        reply.Reset();
        return file.Open(reply, 3);
    }
    // The last current-record select sent.
    std::string CurrentSelect() {
        auto texts = conn.Matching("TBL.R_E_C_N_O_");
        return texts.empty() ? "<none>" : texts.back();
    }

    tTableCache cache;
    tRecordLockServer engine;
    test::tEngineSession session{&engine};
    test::tSQLRecorderConnection conn{"ODBC", "ENV1"};
    tCommBuffer reply;
};

TEST_F(OpenJoins, JoinedFieldsJoinTheImageAndTheCurrentRecordSelect) {
    auto file = File();
    // A join is a table, its fields and a condition, separated by semicolons. Names after the bar
    // rename fields: X keeps its name and Y of T2 appears in the file as Z.
    ASSERT_EQ(OpenWith(*file, "T2;X,Y|Z;T2.K = TBL.K"), 0) << conn.GetLastErrorText();
    const tTableDefinition &def = *file->GetTableDef();
    // Z takes its type and decimals from Y in T2, but it is no real column of T1.
    ASSERT_NE(def.FindField("Z"), nullptr);
    EXPECT_EQ(def.FindField("Z")->Type, 'N');
    EXPECT_EQ(def.FindField("Z")->Decimals, 2);
    EXPECT_FALSE(def.FindField("Z")->RealColumn);
    // A, K and D_E_L_E_T_ of T1, then X with 5 bytes and Z with 8: a number takes 8 bytes whatever
    // its declared length of 6. R_E_C_N_O_ adds nothing.
    EXPECT_EQ(file->GetRecordLength(), 10 + 4 + 1 + 5 + 8);
    EXPECT_EQ(file->GetId(), 3);

    file->GetCache().Reset(false);
    // ReadCurrent takes the record number from the slot under the cursor, so 57 here has to come
    // back in the WHERE clause.
    file->GetCache().SetSlot(0, 57);
    file->GetCache().SetCursor(0);
    file->ReadCurrent(true);
    // The table name in the condition stands for its alias, which is what SQL accepts once it is aliased.
    EXPECT_EQ(CurrentSelect(),
              "SELECT TBL.A,TBL.K,TBL.D_E_L_E_T_, TBL0.X, TBL0.Y AS Z FROM T1 TBL LEFT JOIN T2 TBL0 "
              "ON ( TBL0.K = TBL.K AND TBL0.D_E_L_E_T_ != '*' )  WHERE TBL.R_E_C_N_O_ = 57");

    // A prefix names the alias.
    auto second = File();
    // Two joins in one request. The second has no prefix and gets TBL1, not TBL0: the number is
    // the join's position, counted even though the first join is named P.
    ASSERT_EQ(OpenWith(*second, "T2|P;X;P.K = TBL.K AND P.X = TBL.A;T3;W|WDAY;TBL1.K=P.K"), 0)
        << conn.GetLastErrorText();
    second->GetCache().Reset(false);
    second->GetCache().SetSlot(0, 8);
    second->GetCache().SetCursor(0);
    second->ReadCurrent(true);
    EXPECT_EQ(
        CurrentSelect(),
        "SELECT TBL.A,TBL.K,TBL.D_E_L_E_T_,P.X, TBL1.W AS WDAY FROM T1 TBL LEFT JOIN T2 P ON ( P.K = TBL.K "
        "AND P.X = TBL.A AND  P.D_E_L_E_T_ != '*' )  LEFT JOIN T3 TBL1 ON ( TBL1.K = P.K AND TBL1.D_E_L_E_T_ "
        "!= "
        "'*' )  WHERE "
        "TBL.R_E_C_N_O_ = 8");
}

TEST_F(OpenJoins, JoinsThatCannotBeResolvedFailTheOpen) {
    // The reasons cover an unknown table or field, a result name that is already taken or
    // malformed, a bad prefix, and conditions that go beyond comparing fields of the tables
    // involved.
    struct {
        const char *request;
        const char *reason;
    } cases[] = {
        {"NOSUCH;X;NOSUCH.K = TBL.K", "FAILED TO OBTAIN JOIN TABLE DEFINITION"},
        {"T2;NOPE;T2.K = TBL.K", "Field NOPE fot found on Join Table T2"},
        {"T2;X|A;T2.K = TBL.K", "Invalid join field name [A]"},
        {"T2;X|Z Z;T2.K = TBL.K", "Invalid join field name [Z Z]"},
        {"T2|1P;X;T2.K = TBL.K", "Invalid join prefix"},
        {"T2;X;T2.K = 1", "Invalid join condition"},
        {"T2;X;T2.K = TBL.NOPE", "Invalid join condition"},
        {"T2;X;T2.K = TBL.K OR 1 = 1", "Invalid join condition"},
        {"T2;X;T2.K = TBL.K) OR (1 = 1", "Invalid join condition"},
        {"T2;X;T2.K = T3.K", "Invalid join condition"},
        {"T2;X;T2.K = TBL.K--", "Invalid join condition"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        auto file = File();
        EXPECT_EQ(OpenWith(*file, c.request), -19);
        EXPECT_NE(std::string(conn.GetLastErrorText()).find(c.reason), std::string::npos)
            << conn.GetLastErrorText();
    }
}

TEST_F(OpenJoins, OpenReplyLayout) {
    auto def = std::make_unique<tTableDefinition>("T4", "ENV1");
    def->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    def->AddField("BRANCH", 'C', 10, 0, true, true);
    def->AddField("PRICE", 'N', 12, 2, true, true);
    def->AddField("DAY", 'D', 8, 0, true, true);
    def->AddField("FLAG", 'L', 1, 0, true, true);
    def->AddField("NOTES", 'M', 10, 0, true, true);
    def->AddField("WHEN", 'J', 8, 0, true, true);
    def->AddField("CNT", 'R', 15, 0, true, true);
    auto index = std::make_unique<tIndexDefinition>("T4I", false);
    index->AddKey(1);
    index->AddKey(3);
    index->AddKey(0);
    def->AddIndex(std::move(index));
    auto second = std::make_unique<tIndexDefinition>("T4J", false);
    second->AddKey(2);
    def->AddIndex(std::move(second));
    // This must come before the move below, since it reads the hash id and name from def.
    engine.SetRecCount(def->GetHashId(), def->GetFullName(), 1234);
    tISAMFile file(&conn, std::move(def), nullptr, 7);
    reply.Reset();
    ASSERT_EQ(file.Open(reply, 1), 0);

    std::vector<char> expected;
    auto put = [&expected](const void *p, size_t n) {
        expected.insert(expected.end(), static_cast<const char *>(p), static_cast<const char *>(p) + n);
    };
    auto putShort = [&put](int16_t v) { put(&v, 2); };
    // NOTES is missing from the sum because a memo takes no room in the record image, and so is
    // R_E_C_N_O_. PRICE and CNT count 8 each.
    int32_t length = 10 + 8 + 8 + 1 + 8 + 8;
    put(&length, 4);
    putShort(7);
    // One field entry is the name with its terminating zero, one type byte, then length and
    // decimals as two-byte integers.
    auto field = [&](const char *name, char type, int16_t len, int16_t dec) {
        put(name, std::strlen(name) + 1);
        put(&type, 1);
        putShort(len);
        putShort(dec);
    };
    field("BRANCH", 'C', 10, 0);
    field("PRICE", 'N', 12, 2);
    field("DAY", 'D', 8, 0);
    field("FLAG", 'L', 1, 0);
    field("NOTES", 'M', 10, 0);
    field("WHEN", 'D', 8, 0); // 'J' is announced as a date
    field("CNT", 'N', 15, 0); // 'R' as a number
    put("\1\1\0", 3);
    // The count given to the engine above, sent as a double.
    double last = 1234;
    put(&last, 8);
    put("T4I,T4J", 8);
    // Key positions have three digits, with commas within an index and a semicolon between
    // indexes. T4I was given keys 1, 3 and 0, but position 0, R_E_C_N_O_, is left out.
    put("001,003;002", 12);
    // Asserted first, so that the comparison below doesn't read past what was written.
    ASSERT_EQ(reply.GetWriteLength(), static_cast<int32_t>(expected.size()));
    EXPECT_EQ(std::string(reply.GetMessage() + 4, expected.size()),
              std::string(expected.data(), expected.size()));
    ASSERT_EQ(file.GetBlobCount(), 1);
    // NOTES is at position 5 of the definition, counting R_E_C_N_O_ as 0.
    EXPECT_EQ(file.GetBlobAt(0)->Ordinal, 5);
}

} // namespace
} // namespace vandrel
