#include "lib_base/critsec.h"

#include "lib_base/assertexp.h"
#include "lib_base/translate.h"

#include <cstdio>

namespace vandrel {

namespace {

void LogTagged(const char *tag, const char *text) {
    char line[512];
    std::snprintf(line, sizeof line, "%s %s", tag, Translate("critsec", text));
    AssertLog(line);
}

} // namespace

tCriticalSection::~tCriticalSection() {
    if (entries_.load(std::memory_order_relaxed) != 0) {
        // The line end is ours: the logger adds none, and the fatal line must not run into the next one.
        LogTagged("[FATAL]", "*** DESTROY CRITICAL SECTION STILL IN USE ***\n");
        // A mutex may not be destroyed while held; give back what this thread holds.
        if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
            for (int32_t n = entries_.load(std::memory_order_relaxed); n > 0; --n)
                mutex_.unlock();
        }
    }
}

void tCriticalSection::Enter() {
    if (!mutex_.try_lock()) {
        waiting_.fetch_add(1, std::memory_order_relaxed);
        mutex_.lock();
        waiting_.fetch_sub(1, std::memory_order_relaxed);
    }
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    entries_.store(entries_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

bool tCriticalSection::TryEnter() {
    if (waiting_.load(std::memory_order_relaxed) > 0)
        return false;
    Enter();
    return true;
}

void tCriticalSection::Exit() {
    // Only the owner may leave; anything else would unlock a mutex this thread does not hold.
    int32_t entries = entries_.load(std::memory_order_relaxed);
    if (entries <= 0 || owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) {
        LogTagged("[ERROR]", "[tCriticalSection::Exit] EXIT UNDERFLOW\n");
        return;
    }
    entries_.store(entries - 1, std::memory_order_relaxed);
    if (entries == 1)
        owner_.store(std::thread::id{}, std::memory_order_relaxed);
    mutex_.unlock();
}

tWaiting::tWaiting(tCriticalSection *section) : section_(section) {
    if (section_ == nullptr)
        DoAssert("critsec", __LINE__);
    section_->Enter();
}

tWaiting::~tWaiting() {
    section_->Exit();
}

tTryWaiting::tTryWaiting(tCriticalSection *section) : section_(nullptr) {
    if (section != nullptr && section->TryEnter())
        section_ = section;
}

tTryWaiting::~tTryWaiting() {
    if (section_ != nullptr)
        section_->Exit();
}

} // namespace vandrel
