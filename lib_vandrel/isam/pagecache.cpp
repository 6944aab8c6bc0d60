/*
 * Holds a window of record numbers in file order around a cursor, where 0 marks an empty slot, and
 * two kinds of record-number lists kept apart from it. A load pulls one page from the owner
 * through FetchRecno into a scratch area, then joins it to the window after or before the current
 * record, so the owner's select must have run first. The two edge flags say whether the window
 * reaches the first or last record, and a load that pushes slots out at one end clears that end's
 * flag. The lists, one plain and one with the time of each entry, treat number 0 as standing for
 * every record.
 */
#include "lib_vandrel/isam/pagecache.h"

#include <algorithm>
#include <cstring>

#include "lib_base/dates.h"

namespace vandrel {

tCache::tCache(tCacheOwner *owner) : m_owner(owner) {}

int64_t *tCache::Slots() {
    if (!m_slots) {
        // One block, zeroed on allocation, serves both halves: the window first, the scratch page
        // behind it. Until then a null m_slots means an empty window.
        m_slots = std::make_unique<int64_t[]>(2 * static_cast<size_t>(kSlots));
        m_scratch = m_slots.get() + kSlots;
    }
    return m_slots.get();
}

int64_t tCache::GetRecno() const {
    return HasRecord(m_cursor) ? m_slots[m_cursor] : 0;
}

void tCache::SetSlot(int32_t slot, int64_t recno) {
    // Writing 0 before the block exists changes nothing, so it does not allocate.
    if (slot >= 0 && slot < kSlots && (m_slots || recno != 0))
        Slots()[slot] = recno;
}

int32_t tCache::FindSlot(int64_t recno) const {
    // Numbers below 1 are refused, as 0 would match an empty slot.
    if (recno < 1 || !m_slots)
        return -1;
    for (int32_t i = 0; i < kSlots; ++i)
        if (m_slots[i] == recno)
            return i;
    return -1;
}

void tCache::Validate(bool keepCurrent) {
    if (m_owner->CacheOrder() != m_order || m_owner->IsCacheMarkedInvalid() || m_invalid) {
        // A window marked invalid loses its current record too, whatever the caller asked.
        Reset(keepCurrent && !m_invalid);
        m_owner->ClearCacheInvalidMark();
        m_invalid = false;
    }
}

void tCache::Reset(bool keepCurrent) {
    if (m_cursor < 0) {
        m_cursor = 0;
    } else {
        int64_t current = GetRecno();
        if (m_slots)
            std::fill(m_slots.get(), m_slots.get() + kSlots, 0);
        if (keepCurrent) {
            // In the middle, the kept record has room for pages on both sides.
            SetSlot(kMiddle, current);
            m_cursor = kMiddle;
        } else {
            m_cursor = 0;
        }
    }
    m_topInCache = false;
    m_bottomInCache = false;
    m_order = m_owner->CacheOrder();
}

int32_t tCache::Fetch(bool descending) {
    Slots();
    std::fill(m_scratch, m_scratch + kSlots, 0);
    // The cap keeps a larger page size from writing past the scratch half.
    int32_t pageSize = std::min(m_owner->CachePageSize(), kSlots);
    int32_t n = 0;
    int64_t recno = 0;
    while (n < pageSize && m_owner->FetchRecno(recno)) {
        // Descending rows fill from the end, so the scratch is in window order either way: rows 9,
        // 8, 7 end up as 7, 8, 9 in the last three slots.
        m_scratch[descending ? kSlots - 1 - n : n] = recno;
        ++n;
    }
    return n;
}

int32_t tCache::LoadNext() {
    int32_t n = Fetch(false);
    if (n == 0)
        return 0;
    int64_t *slots = m_slots.get();
    // Without a current record the page replaces the whole window; unless it is full, the cursor
    // stays where the caller put it.
    if (GetRecno() == 0) {
        std::memcpy(slots, m_scratch, sizeof(int64_t) * kSlots);
        if (n == kSlots)
            m_cursor = 0;
    } else if (n < kSlots) {
        if (kSlots - 1 - m_cursor < n) {
            // With 2 slots free after the cursor and 5 rows, shift is 3: the first three slots
            // drop out and the page ends exactly in the last slot. As n is below kSlots, the
            // cursor cannot go under 0.
            int32_t shift = n + m_cursor - (kSlots - 1);
            std::memmove(slots, slots + shift, sizeof(int64_t) * static_cast<size_t>(kSlots - shift));
            m_cursor -= shift;
            m_topInCache = false;
        }
        std::memcpy(slots + m_cursor + 1, m_scratch, sizeof(int64_t) * static_cast<size_t>(n));
    } else {
        // A full page keeps the current record in slot 0 under the cursor, so that the step after it lands
        // on the page's first record; the page's last leaves the window and comes with the next page.
        slots[0] = slots[m_cursor];
        std::memcpy(slots + 1, m_scratch, sizeof(int64_t) * (kSlots - 1));
        m_cursor = 0;
        m_topInCache = false;
    }
    return n;
}

int32_t tCache::LoadPrior() {
    int32_t n = Fetch(true);
    if (n == 0)
        return 0;
    int64_t *slots = m_slots.get();
    if (GetRecno() == 0) {
        std::memcpy(slots, m_scratch, sizeof(int64_t) * kSlots);
        if (n == kSlots)
            m_cursor = kSlots - 1;
    } else if (n < kSlots) {
        if (m_cursor < n) {
            // With the cursor at 2 and 5 rows, the current record moves up 3 to slot 5, and the
            // last three slots drop out.
            int32_t shift = n - m_cursor;
            std::memmove(slots + m_cursor + shift, slots + m_cursor,
                         sizeof(int64_t) * static_cast<size_t>(kSlots - n));
            m_cursor += shift;
            m_bottomInCache = false;
        }
        std::memcpy(slots + m_cursor - n, m_scratch + kSlots - n, sizeof(int64_t) * static_cast<size_t>(n));
    } else {
        // As forward: the current record stays in the last slot, the page's farthest record leaves.
        slots[kSlots - 1] = slots[m_cursor];
        std::memcpy(slots, m_scratch + 1, sizeof(int64_t) * (kSlots - 1));
        m_cursor = kSlots - 1;
        m_bottomInCache = false;
    }
    return n;
}

void tCache::GoFirst() {
    for (int32_t i = 0; i < kSlots && m_slots; ++i)
        if (m_slots[i] >= 1) {
            m_cursor = i;
            return;
        }
    m_cursor = 0;
}

void tCache::GoLast() {
    for (int32_t i = kSlots - 1; i >= 0 && m_slots; --i)
        if (m_slots[i] >= 1) {
            m_cursor = i;
            return;
        }
    m_cursor = kSlots - 1;
}

// The cursor is left alone: if it was on this slot, it now stands on the record that followed, and
// a forward move must step it back.
void tCache::Remove(int32_t slot) {
    if (!m_slots || slot < 0 || slot >= kSlots)
        return;
    std::memmove(&m_slots[slot], &m_slots[slot + 1],
                 sizeof(int64_t) * static_cast<size_t>(kSlots - 1 - slot));
    m_slots[kSlots - 1] = 0;
}

// ---- sorted record lists

bool tRecnoList::Add(int64_t recno) {
    auto at = std::lower_bound(m_recnos.begin(), m_recnos.end(), recno);
    if (at != m_recnos.end() && *at == recno)
        return false;
    m_recnos.insert(at, recno);
    return true;
}

bool tRecnoList::Remove(int64_t recno) {
    if (recno == 0) {
        m_recnos.clear();
        return true;
    }
    auto at = std::lower_bound(m_recnos.begin(), m_recnos.end(), recno);
    if (at == m_recnos.end() || *at != recno)
        return false;
    m_recnos.erase(at);
    return true;
}

bool tRecnoList::Find(int64_t recno) const {
    // An entry of 0 answers for whatever number is asked.
    return std::binary_search(m_recnos.begin(), m_recnos.end(), 0) ||
           std::binary_search(m_recnos.begin(), m_recnos.end(), recno);
}

namespace {
double HeldFor(double takenAt, double now) {
    double held = now - takenAt;
    // Times are seconds of the day, so a hold across midnight comes out negative: taken at 86390
    // and seen at 20 gives 30 seconds. Whole days are not counted.
    return held < 0 ? held + 86400 : held;
}
} // namespace

bool tRecnoTimerList::Add(int64_t recno) {
    // Adding a number again keeps its first time.
    if (m_entries.Find(recno) != m_entries.end())
        return false;
    m_entries.Insert({recno, GetSecondsOfDay()});
    return true;
}

int32_t tRecnoTimerList::Remove(int64_t recno) {
    if (recno == 0) {
        int32_t count = Count();
        m_entries.Clear();
        return count;
    }
    return RemoveEntry(recno) ? 1 : 0;
}

bool tRecnoTimerList::RemoveEntry(int64_t recno) {
    auto at = m_entries.Find(recno);
    if (at == m_entries.end())
        return false;
    m_entries.Erase(at);
    return true;
}

bool tRecnoTimerList::Find(int64_t recno) const {
    return m_entries.Find(0) != m_entries.end() || m_entries.Find(recno) != m_entries.end();
}

int32_t tRecnoTimerList::LongHeldReport(int64_t recno, double limit, tString &text) {
    return LongHeldReport(recno, limit, text, GetSecondsOfDay());
}

int32_t tRecnoTimerList::LongHeldReport(int64_t recno, double limit, tString &text, double now) {
    tString item;
    if (recno != 0) {
        auto at = m_entries.Find(recno);
        if (at == m_entries.end())
            return 0;
        double held = HeldFor(at->TakenAt, now);
        // The entry goes even when it was held too briefly to be reported.
        m_entries.Erase(at);
        if (limit > 0 && held >= limit) {
            item.sprintf("%lld(%.0fs.)", static_cast<long long>(recno), held);
            text += item;
        }
        return 1;
    }
    if (limit > 0)
        for (const auto &entry : m_entries) {
            double held = HeldFor(entry.TakenAt, now);
            if (held < limit)
                continue;
            if (!text.IsEmpty())
                text += ",";
            item.sprintf("Record %lld (%.0f s.)", static_cast<long long>(entry.Recno), held);
            text += item;
        }
    // All entries go, reported or not, and the result counts them all.
    return Remove(0);
}

} // namespace vandrel
