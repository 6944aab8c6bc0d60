// labels: unit
// Two masters that met settle their roles by one rule that each side applies to its own key and the key it
// received: whatever the keys, exactly one of them serves.
#include <gtest/gtest.h>

#include "lib_vandrel/lockcli/lockclientconn.h"

namespace vandrel {
namespace {

using tKey = tLockClientConnThread::tConflictKey;
using tRole = tLockClientConnThread::tConflictRole;

tKey Key(const char *text) {
    tKey key;
    EXPECT_TRUE(key.Parse(text)) << text;
    return key;
}

TEST(MasterConflictRule, BothSidesAgreeOnOneServingNode) {
    const struct {
        const char *name;
        const char *a, *b;
        tRole roleA, roleB;
    } cases[] = {
        // Same host name and port seen from both sides, as with equal process ids behind other addresses:
        // the random token decides.
        {"neither holds locks", "0,0,00000000000000aa,node:7890", "0,0,00000000000000bb,node:7890",
         tRole::Mirror, tRole::Master},
        {"only the first holds locks", "1,0,00000000000000aa,x:1", "0,0,00000000000000bb,y:2", tRole::Master,
         tRole::Mirror},
        {"only the second holds locks", "0,0,00000000000000aa,x:1", "1,0,00000000000000bb,y:2", tRole::Mirror,
         tRole::Master},
        {"both hold locks", "1,0,00000000000000aa,x:1", "1,0,00000000000000bb,y:2", tRole::StopGranting,
         tRole::Master},
        {"the stalled one yields although it holds locks", "1,1,00000000000000bb,x:1",
         "1,0,00000000000000aa,y:2", tRole::Mirror, tRole::Master},
        {"equal tokens: host and port decide", "0,0,00000000000000aa,x:1", "0,0,00000000000000aa,x:2",
         tRole::Mirror, tRole::Master},
    };
    for (const auto &c : cases) {
        const tKey a = Key(c.a), b = Key(c.b);
        EXPECT_EQ(tLockClientConnThread::ResolveConflict(a, b), c.roleA) << c.name;
        EXPECT_EQ(tLockClientConnThread::ResolveConflict(b, a), c.roleB) << c.name;
    }
}

TEST(MasterConflictRule, KeysOfAnotherFormAreRefused) {
    for (const char *text : {"", "1", "1,0", "2,0,aa,x:1", "1,0,", "10,0,aa,x:1"}) {
        tKey key;
        EXPECT_FALSE(key.Parse(text)) << text;
    }
}

} // namespace
} // namespace vandrel
