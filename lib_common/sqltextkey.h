#pragma once

#include "lib_base/stringz.h"

namespace vandrel {

class tConfigCache;

// The pass phrase of enciphered SQL texts: its first 24 bytes are the AES-192 key with which a client
// enciphers the SQL text of a request and the server's session deciphers it. Both sides must hold the same
// one; it is a setting (General/SqlTextPassPhrase in vandrel.ini, GENERAL/SqlTextPassPhrase in kvapi.ini)
// whose default is built in. It only obscures the text on the wire (TLS is the protection) and is never
// logged.
inline constexpr const char *kSqlTextPassPhraseSetting = "SqlTextPassPhrase";

// 24 characters.
const char *BuiltInSqlTextPassPhrase();
// The setting of a configuration; a missing one, or one shorter than 24 characters, gives the built-in
// pass phrase. Null gives the built-in one.
tString ReadSqlTextPassPhrase(tConfigCache *config);

} // namespace vandrel
