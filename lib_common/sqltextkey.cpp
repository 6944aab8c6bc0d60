/*
 * Picks the pass phrase for enciphered SQL texts: a configured value is taken unchanged once it
 * has 24 characters, without trimming or cutting a longer one.
 */
#include "lib_common/sqltextkey.h"

#include "lib_common/configcache.h"

namespace vandrel {

const char *BuiltInSqlTextPassPhrase() {
    return "Vandrel-SqlText-2022-Key";
}

tString ReadSqlTextPassPhrase(tConfigCache *config) {
    if (config == nullptr)
        return tString(BuiltInSqlTextPassPhrase());
    tString value;
    config->GetString("General", kSqlTextPassPhraseSetting, "", value);
    return value.Length() >= 24 ? value : tString(BuiltInSqlTextPassPhrase());
}

} // namespace vandrel
