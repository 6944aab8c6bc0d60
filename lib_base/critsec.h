#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace vandrel {

// The one lock type of the program: re-entrant mutual exclusion that counts its entries, so that leaving it
// once too often ("[ERROR] [tCriticalSection::Exit] EXIT UNDERFLOW") or destroying it while entered ("[FATAL]
// *** DESTROY CRITICAL SECTION STILL IN USE ***") is reported on the console log. Shared objects derive from
// it or hold one. Any thread may use it; the owner may enter again and must leave as often as it entered.
class tCriticalSection {
public:
    tCriticalSection() = default;
    virtual ~tCriticalSection();
    tCriticalSection(const tCriticalSection &) = delete;
    tCriticalSection &operator=(const tCriticalSection &) = delete;

    // Waits while another thread holds the section.
    void Enter();
    // False at once, entering nothing, when other threads already wait for the section. Otherwise enters as
    // Enter does (waiting for the current owner, if any) and returns true.
    bool TryEnter();
    // Leaves one entry. An Exit by a thread that holds no entry is logged as an underflow and leaves the lock
    // untouched.
    void Exit();

    // Entries not yet left (all by the owning thread). Exact only when read by the owner.
    int32_t GetEntryCount() const { return entries_.load(std::memory_order_relaxed); }
    // Threads currently blocked in Enter.
    int32_t GetWaitingCount() const { return waiting_.load(std::memory_order_relaxed); }

private:
    std::recursive_mutex mutex_;
    std::atomic<int32_t> entries_{0};
    std::atomic<int32_t> waiting_{0};
    std::atomic<std::thread::id> owner_{};
};

// Scoped guard: enters the section for the life of the guard. A null section fails the assertion.
class tWaiting {
public:
    explicit tWaiting(tCriticalSection *section);
    explicit tWaiting(tCriticalSection &section) : tWaiting(&section) {}
    virtual ~tWaiting();
    tWaiting(const tWaiting &) = delete;
    tWaiting &operator=(const tWaiting &) = delete;

private:
    tCriticalSection *section_;
};

// Scoped guard over TryEnter: holds the section only when TryEnter succeeded.
class tTryWaiting {
public:
    explicit tTryWaiting(tCriticalSection *section);
    explicit tTryWaiting(tCriticalSection &section) : tTryWaiting(&section) {}
    virtual ~tTryWaiting();
    tTryWaiting(const tTryWaiting &) = delete;
    tTryWaiting &operator=(const tTryWaiting &) = delete;

    bool Holds() const { return section_ != nullptr; }

private:
    tCriticalSection *section_;
};

} // namespace vandrel
