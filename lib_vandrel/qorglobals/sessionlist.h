#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "lib_base/stringz.h"

namespace vandrel {

class tConfigCache;

// What the global state and the listeners need of the registry of live data sessions: how many there are,
// the application summary and the kill of all of them. The data-session layer implements it with its
// registry; the global state owns one, made at its creation by the maker the process installed. Every
// thread may call in.
class tSessionList {
public:
    virtual ~tSessionList() = default;
    virtual int32_t Count() = 0;
    // The application summary; with calls the global call statistics follow (reset after printing).
    virtual void GetSummary(tString &out, bool withCalls, bool reset) = 0;
    virtual void KillAll() = 0;
    // Ends every session whose locks live at that location of the master (a SLAVE's sessions); the count.
    virtual int32_t KillLockLocation(int32_t /*location*/) { return 0; }
};

using tSessionListMaker = std::function<std::unique_ptr<tSessionList>(tConfigCache *config)>;

// Installed once per process before any global state is made (the process entry; test programs before
// main). A process without one has no data sessions: its global states get an empty list.
void SetSessionListMaker(tSessionListMaker maker);
std::unique_ptr<tSessionList> MakeSessionList(tConfigCache *config);

} // namespace vandrel
