#pragma once

namespace vandrel {

class tConfigCache;

// Feeds the console log its settings from a configuration cache: GENERAL/ConsoleLog (on),
// GENERAL/ConsoleMaxSize (10485760) and GENERAL/ConsoleFile (the program directory followed by
// "dbconsole.log"; a relative name is taken in the program directory). The cache must outlive the console
// log's use of it; null detaches it (the log then keeps its last settings and opens no new file). The server
// calls it once its configuration exists, before OpenConsoleLog.
void UseConsoleLogSettingsFrom(tConfigCache *cache);

} // namespace vandrel
