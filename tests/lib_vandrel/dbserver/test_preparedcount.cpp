// labels: unit
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib_common/opcodes.h"
#include "lib_vandrel/dbserver/dbproperties.h"
#include "lib_vandrel/dbserver/dbserver.h"
#include "lib_vandrel/isam/queryfile.h"
#include "tests/lib_vandrel/dbconn/standin_connection.h"
#include "tests/lib_vandrel/dbserver/sessionrun.h"

namespace vandrel {
namespace {

using test::tFrame;

// A prepared statement that binds and runs without a DBMS.
class tBindingStatement : public test::tStandInStatement {
public:
    using test::tStandInStatement::tStandInStatement;
    bool SqlBind(tDATAFieldList *params) override {
        delete params; // a bound statement owns its parameters
        return true;
    }
    bool ReleasePreparedStmt() override { return true; }
};

class tPreparingConnection : public test::tStandInConnection {
public:
    using test::tStandInConnection::tStandInConnection;
    tQueryFile *PrepareStmt(tCommBuffer *request, int32_t mode, const char *sql) override {
        return tQueryFile::Make(this, nullptr, request, mode, new tBindingStatement(this), sql, nullptr);
    }
};

int16_t Status(const std::string &reply) {
    tFrame f;
    f.SetPayload(reply);
    return f.GetShort();
}

// The session's open-table count follows a prepared query through its runs: the prepare and each bind raise
// it, each OP_JUSTCLOSE that ends a run and the final OP_SQLFREE lower it, so that it comes back to 0.
TEST(PreparedCount, EveryRunIsCountedAndEndedOnce) {
    tDBServer session(nullptr);
    tDBProperties properties;
    session.SetProperties(&properties);
    session.SetConnection(std::make_unique<tPreparingConnection>("TEST", "RAW"));
    auto open = [&] {
        tWaiting guard(&properties);
        return properties.OpenTables;
    };
    const std::string prepared = test::RunRequest(session, tFrame().Short(OP_SQLPREPARE).Text("select 1"));
    ASSERT_EQ(Status(prepared), 0);
    std::vector<std::pair<tFrame, int32_t>> steps;
    for (int run = 0; run < 2; ++run) {
        steps.emplace_back(tFrame().Short(OP_SQLBIND).Short(1).Short(0), 2);
        steps.emplace_back(tFrame().Short(OP_JUSTCLOSE).Short(1), 1);
    }
    steps.emplace_back(tFrame().Short(OP_SQLFREE).Short(1), 0);
    EXPECT_EQ(open(), 1);
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(Status(test::RunRequest(session, steps[i].first)), 0) << i;
        EXPECT_EQ(open(), steps[i].second) << "after step " << i;
    }
    EXPECT_EQ(properties.MaxOpenTables, 2);
    session.SetProperties(nullptr);
}

} // namespace
} // namespace vandrel
