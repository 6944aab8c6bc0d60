/*
 * Checks the index use statistics and the virtual indexes of a connection by reading the SQL text
 * it sends to a recorder that answers with scripted rows. The fixture gives each traced connection
 * a lock server session and a described QOR_IDXSTATS table, and the tests then call the tracing
 * methods and compare the logged statements. Tracing stays silent until PrepareIndexStats has
 * succeeded, so that call comes first. Virtual indexes take the other direction: rows of
 * QOR_VIRTUALIDX become index definitions appended to the table's own.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lib_common/configcache.h"
#include "lib_vandrel/lockserver/lockserver.h"
#include "tests/lib_vandrel/dbconn/sql_recorder.h"

namespace vandrel {
namespace {

using test::tEngineSession;
using test::tSQLRecorderConnection;
using test::Unique;

// A table of three fields with three indexes.
std::unique_ptr<tTableDefinition> Orders(const char *env) {
    auto d = std::make_unique<tTableDefinition>("SC5010", env);
    d->AddField("C5_NUM", 'C', 6, 0, true, true);
    d->AddField("C5_CLI", 'C', 6, 0, true, true);
    d->AddField("R_E_C_N_O_", 'R', 15, 0, true, true);
    // The numbers are zero-based field positions in the order added above, so {1, 0} is the key
    // C5_CLI,C5_NUM. The expected statements below depend on that order.
    const std::vector<std::pair<const char *, std::vector<int16_t>>> indexes = {
        {"SC50101", {0}}, {"SC50102", {1, 0}}, {"SC50103", {1}}};
    for (const auto &[name, keys] : indexes) {
        auto index = std::make_unique<tIndexDefinition>(name, false);
        for (int16_t key : keys)
            index->AddKey(key);
        d->AddIndex(std::move(index));
    }
    return d;
}

class IndexStats : public ::testing::Test {
protected:
    void SetUp() override { errorLog = test::UseTempErrorLog(); }
    // The connection receives the address of the fixture's session, so it must not outlive the
    // fixture; the tests keep it in a local.
    std::unique_ptr<tSQLRecorderConnection> Traced(const std::string &alias) {
        auto c = std::make_unique<tSQLRecorderConnection>("POSTGRES", alias.c_str());
        c->SetDBServer(&session);
        c->SetTraceIndex(true);
        c->tables["QOR_IDXSTATS"] = [](tTableDefinition &d) {
            d.AddField("R_E_C_N_O_", 'R', 15, 0, true, true);
        };
        // Numbering goes on from this figure: with 100 here, the first row inserted gets
        // R_E_C_N_O_ 101.
        c->recCounts["QOR_IDXSTATS"] = 100;
        return c;
    }
    std::string errorLog;
    // Declared before the session, which takes its address: members are destroyed in reverse
    // order, so the session goes first.
    tRecordLockServer engine;
    tEngineSession session{&engine};
};

TEST_F(IndexStats, ZeroUseRowsOnlyForIndexesNotYetRecorded) {
    std::string alias = Unique("IXS");
    auto connection = Traced(alias);
    auto definition = Orders(alias.c_str());
    connection->PrepareTraceIndex(*definition);
    EXPECT_TRUE(connection->log.empty()) << "nothing before the statistics are prepared";

    ASSERT_TRUE(connection->PrepareIndexStats());
    // A row for this name and key makes SC50102 count as recorded, which leaves only SC50101 and
    // SC50103 to insert, as 101 and 102.
    connection->On("IDX_NAME = 'SC50102' AND IDX_KEY ='C5_CLI,C5_NUM'").rows = {{"7"}};
    connection->PrepareTraceIndex(*definition);
    auto inserts = connection->Matching("INSERT");
    ASSERT_EQ(inserts.size(), 2u);
    EXPECT_EQ(inserts[0],
              "INSERT INTO QOR_IDXSTATS(IDX_ENV,IDX_TABLE,IDX_NAME,IDX_KEY,IDX_USE,R_E_C_N_O_) VALUES('" +
                  alias + "','SC5010','SC50101','C5_NUM',0,101)");
    EXPECT_NE(inserts[1].find("'SC50103','C5_CLI',0,102)"), std::string::npos);
    // All three indexes are looked up, the one already recorded too.
    EXPECT_EQ(
        connection->Matching("SELECT R_E_C_N_O_ FROM QOR_IDXSTATS WHERE IDX_ENV = '" + alias + "'").size(),
        3u);

    // Each traced use adds a row of its own with IDX_USE 1, rather than updating one: two uses
    // take the numbers 103 and 104.
    connection->log.clear();
    connection->TraceIndex(*definition, *definition->GetIndex(1));
    connection->TraceIndex(*definition, *definition->GetIndex(1));
    inserts = connection->Matching("INSERT");
    ASSERT_EQ(inserts.size(), 2u);
    EXPECT_NE(inserts[0].find("'SC50102','C5_CLI,C5_NUM',1,103)"), std::string::npos);
    EXPECT_NE(inserts[1].find(",1,104)"), std::string::npos);

    // Another environment, which may share the database, goes on with the same counter; one whose table
    // holds higher numbers raises it.
    std::string otherAlias = Unique("IXS");
    auto other = Traced(otherAlias);
    other->recCounts["QOR_IDXSTATS"] = 5;
    ASSERT_TRUE(other->PrepareIndexStats());
    other->TraceIndex(*definition, *definition->GetIndex(0));
    // The shared counter stood at 104, so the next number is 105 although this connection's own
    // figure is 5.
    EXPECT_NE(other->Matching("INSERT")[0].find(",1,105)"), std::string::npos);
    auto third = Traced(Unique("IXS"));
    third->recCounts["QOR_IDXSTATS"] = 500;
    ASSERT_TRUE(third->PrepareIndexStats());
    third->TraceIndex(*definition, *definition->GetIndex(0));
    EXPECT_NE(third->Matching("INSERT")[0].find(",1,501)"), std::string::npos);
}

TEST_F(IndexStats, EmptyAliasLeavesTheEnvironmentOut) {
    auto connection = Traced("");
    ASSERT_TRUE(connection->PrepareIndexStats());
    auto definition = Orders("");
    connection->PrepareTraceIndex(*definition);
    // The two statements treat this alias differently: the lookup compares IDX_ENV with a single
    // blank, while the insert drops the column from its list and its values.
    EXPECT_NE(connection->log[0].find("WHERE IDX_ENV = ' ' AND"), std::string::npos);
    EXPECT_EQ(
        connection->Matching("INSERT")[0].rfind(
            "INSERT INTO QOR_IDXSTATS(IDX_TABLE,IDX_NAME,IDX_KEY,IDX_USE,R_E_C_N_O_) VALUES('SC5010',", 0),
        0u);
}

TEST_F(IndexStats, VirtualIndexesLoadIntoTheDefinition) {
    std::string alias = Unique("VIX");
    tSQLRecorderConnection connection("POSTGRES", alias.c_str());
    connection.On("FROM QOR_VIRTUALIDX WHERE IDX_ENV = '" + alias + "' AND IDX_TABLE = 'SC5010' ORDER BY 1")
        .rows = {
        {" SC5010V1 ", " C5_CLI , C5_NUM ,D_E_L_E_T_"},
        {"SC5010V2", "C5_NUM,C5_MISSING"},
        {"SC5010V3", "R_E_C_N_O_,D_E_L_E_T_"},
        {"SC5010V4", "C5_CLI"},
    };
    auto definition = Orders(alias.c_str());
    connection.LoadVirtualIndex(*definition);
    // Three indexes of its own plus V1 and V4. V2 is left out because one of its fields is
    // missing, and V3 because no key remains beside R_E_C_N_O_ and D_E_L_E_T_, even though the
    // table has an R_E_C_N_O_ field.
    ASSERT_EQ(definition->GetIndexCount(), 5);
    const tIndexDefinition *v1 = definition->GetIndex(3);
    EXPECT_STREQ(v1->Name.c_str(), "SC5010V1");
    EXPECT_TRUE(v1->Virtual);
    // The blanks around names are trimmed and D_E_L_E_T_ is not kept as a key, so only C5_CLI (1)
    // and C5_NUM (0) remain.
    EXPECT_EQ(v1->Keys, (std::vector<int16_t>{1, 0}));
    EXPECT_STREQ(definition->GetIndex(4)->Name.c_str(), "SC5010V4");
    std::string log = test::ReadText(errorLog);
    EXPECT_NE(log.find("Missing virtual index field [C5_MISSING] on index [SC5010V2]"), std::string::npos);
    EXPECT_EQ(log.find("SC5010V3"), std::string::npos);

    connection
        .On("SELECT IDX_NAME FROM QOR_VIRTUALIDX WHERE IDX_ENV='" + alias + "' AND IDX_NAME = 'SC5010V1'")
        .rows = {{"SC5010V1"}};
    // The scripted answer matches the upper-case name only, so a lower-case argument has to be
    // raised before the query is built.
    EXPECT_TRUE(connection.IsVirtualIndex("sc5010v1"));
    EXPECT_FALSE(connection.IsVirtualIndex("SC5010V9"));
    // Only the statement matters here: quotes within the name are doubled, which keeps the whole
    // name inside one SQL literal.
    connection.IsVirtualIndex("X' OR '1'='1");
    EXPECT_NE(connection.log.back().find("'X'' OR ''1''=''1'"), std::string::npos);
}

} // namespace
} // namespace vandrel
