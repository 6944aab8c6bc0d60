/*
 * Holds one process-wide maker behind a mutex and builds session lists with it. When no maker is
 * installed or it returns null, the caller gets an empty list, so the result is not null.
 */
#include "lib_vandrel/qorglobals/sessionlist.h"

#include <mutex>

namespace vandrel {

namespace {

class tNoSessions : public tSessionList {
public:
    int32_t Count() override { return 0; }
    void GetSummary(tString &, bool, bool) override {}
    void KillAll() override {}
};

// Function-local statics are built on first use, so a maker can be installed before main.
std::mutex &MakerLock() {
    static std::mutex lock;
    return lock;
}

tSessionListMaker &Maker() {
    static tSessionListMaker maker;
    return maker;
}

} // namespace

void SetSessionListMaker(tSessionListMaker maker) {
    std::lock_guard<std::mutex> guard(MakerLock());
    Maker() = std::move(maker);
}

std::unique_ptr<tSessionList> MakeSessionList(tConfigCache *config) {
    tSessionListMaker maker;
    {
        // The maker is copied under the lock and called outside it, so it may take its time or
        // install another maker without a deadlock.
        std::lock_guard<std::mutex> guard(MakerLock());
        maker = Maker();
    }
    if (maker)
        if (std::unique_ptr<tSessionList> list = maker(config))
            return list;
    return std::make_unique<tNoSessions>();
}

} // namespace vandrel
