/*
 * Checks the list of temporary table definitions that a session keeps. A definition not marked
 * temporary is refused with an assertion, while a marked one can be found by its name in exact
 * case, removed once, and leaves the list empty.
 */
#include <gtest/gtest.h>

#include <memory>

#include "lib_base/assertexp.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/dbserver/dbserver.h"

namespace vandrel {
namespace {

TEST(TempTables, ListOfTheSession) {
    tDBServer session(nullptr);
    bool asserted = false;
    try {
        session.AddTempTableDef(std::make_unique<tTableDefinition>("T0", "ENV"));
    } catch (tAssertException *e) {
        // The assertion arrives as a pointer, so whoever catches it must delete it.
        delete e;
        asserted = true;
    }
    EXPECT_TRUE(asserted);
    auto definition = std::make_unique<tTableDefinition>("T1", "ENV");
    definition->SetTemporary(true);
    session.AddTempTableDef(std::move(definition));
    EXPECT_TRUE(session.HasTempTables());
    EXPECT_NE(session.FindTempTableDef("T1"), nullptr);
    EXPECT_EQ(session.FindTempTableDef("t1"), nullptr);
    EXPECT_FALSE(session.RemoveTempTableDef("T2"));
    EXPECT_TRUE(session.RemoveTempTableDef("T1"));
    EXPECT_FALSE(session.HasTempTables());
}

} // namespace
} // namespace vandrel
