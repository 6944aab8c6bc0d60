// labels: pg
// DELETEFILE answers what happened to the table's cached definition as well as to the table: a drop whose
// definition could not be removed from the process's definition cache is reported as a failure.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lib_common/opcodes.h"
#include "lib_vandrel/dbconn/serverstate.h"
#include "lib_vandrel/dbconn/tablecache.h"
#include "lib_vandrel/dbserver/dbserver.h"
#include "lib_vandrel/lockserver/lockserver.h"
#include "tests/lib_vandrel/dbserver/sessionrun.h"
#include "tests/lib_vandrel/drivers/postgres/pgtestenv.h"

namespace vandrel::test {
namespace {

class DeleteFileCache : public PgTest {};

TEST_F(DeleteFileCache, ADefinitionThatCannotBeForgottenFailsTheDrop) {
    tString report;
    ASSERT_TRUE(db_->InitialCheckUp(report)) << report.c_str();
    const std::string table = Name("T_DELC");
    auto create = [&] {
        return Exec("create table " + table +
                    " (A1_COD char(3) not null default ' ', D_E_L_E_T_ char(1) not null default ' ', "
                    "R_E_C_N_O_ int4 not null default 0, R_E_C_D_E_L_ int4 not null default 0)");
    };
    const std::string exists = "select count(*) from pg_tables where schemaname = current_schema() and "
                               "tablename = lower('" +
                               table + "')";

    tRecordLockServer engine;
    tDBServer session(nullptr);
    session.SetLockEngine(&engine);
    std::unique_ptr<tPostgresConnection> own = tPgTestEnv::Connect("PGT");
    ASSERT_TRUE(own);
    tDBConnection *db = own.get();
    db->SetDBServer(&session);
    session.SetConnection(std::move(own));
    auto drop = [&] {
        tFrame f;
        f.SetPayload(RunRequest(session, tFrame().Short(OP_DELETEFILE).Text(table)));
        return f.GetShort();
    };

    struct tCase {
        bool cached; // the process has a definition cache, so the definition can be removed from it
        int16_t status;
    };
    for (const tCase &c : {tCase{true, 0}, tCase{false, -19}}) {
        tTableCache cache;
        SetGlobalTableCache(c.cached ? &cache : nullptr);
        ASSERT_TRUE(create());
        EXPECT_EQ(drop(), c.status) << c.cached << " " << db->GetLastErrorText();
        EXPECT_EQ(Value(exists), "0") << "the table is dropped either way";
        if (!c.cached) {
            EXPECT_NE(std::string(db->GetLastErrorText()).find("Unable to delete cached structure"),
                      std::string::npos)
                << db->GetLastErrorText();
        }
        SetGlobalTableCache(nullptr);
    }
    session.Done();
}

} // namespace
} // namespace vandrel::test
