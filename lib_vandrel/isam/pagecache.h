#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "lib_base/sortedarray.h"
#include "lib_base/stringz.h"

namespace vandrel {

// What the page cache needs of its file: the current order, the page size, the file's cache-invalid mark
// and the rows of the page select the file has just executed.
class tCacheOwner {
public:
    virtual ~tCacheOwner() = default;
    virtual int32_t CacheOrder() = 0;
    virtual int32_t CachePageSize() = 0;
    virtual bool IsCacheMarkedInvalid() = 0;
    virtual void ClearCacheInvalidMark() = 0;
    // The next row's record number (column 0); false when no row is left.
    virtual bool FetchRecno(int64_t &recno) = 0;
};

// The window of an ISAM file on its current order: 500 slots of record numbers, first to last, with a
// cursor on the current record, and two marks telling whether the window holds the first or the last record
// of the order. Pages fetched by the file's page selects slide into the window; a move inside it needs no
// SQL. Slots below 1 are empty. Owned by one file and used by its session's thread only. The slots take
// memory from the first record number stored in them: an open that is never read costs no window, and a
// burst of opens does not grow every session's heap by one.
class tCache {
public:
    static constexpr int32_t kSlots = 500;
    static constexpr int32_t kMiddle = 250;

    explicit tCache(tCacheOwner *owner);
    tCache(const tCache &) = delete;
    tCache &operator=(const tCache &) = delete;

    // Empties the window (Reset) when the owner's order changed, its cache-invalid mark is set or the
    // window was marked invalid; the marks are cleared then. Keeping the current record is refused while
    // the window itself is marked invalid.
    void Validate(bool keepCurrent);
    // Empties the window; keeping the current record puts it in the middle slot under the cursor. A
    // window never reset before only gets its cursor (0).
    void Reset(bool keepCurrent);
    // Fetches the next page from the owner and places it after the cursor (sliding the window left when
    // needed); the page of a window without a current record fills it from slot 0. Returns the rows fetched;
    // 0 leaves the window as it was.
    int32_t LoadNext();
    // The same for a page the owner delivers in descending order, placed before the cursor.
    int32_t LoadPrior();
    // The cursor on the first (last) slot holding a record number; 0 (499) when none does.
    void GoFirst();
    void GoLast();
    // Takes the record number out of the slot: the slots after it move one down and the last one empties;
    // the cursor stays.
    void Remove(int32_t slot);

    // The current record number: the cursor's slot when the cursor lies inside the window and holds a number,
    // else 0.
    int64_t GetRecno() const;
    bool HasRecord(int32_t slot) const { return GetSlot(slot) >= 1; }
    int64_t GetSlot(int32_t slot) const { return m_slots && slot >= 0 && slot < kSlots ? m_slots[slot] : 0; }
    void SetSlot(int32_t slot, int64_t recno);
    // The slot holding recno, or -1.
    int32_t FindSlot(int64_t recno) const;
    int32_t GetCursor() const { return m_cursor; }
    void SetCursor(int32_t cursor) { m_cursor = cursor; }
    int32_t GetOrder() const { return m_order; }
    // -1 makes the next Validate empty the window.
    void SetOrder(int32_t order) { m_order = order; }
    bool IsTopInCache() const { return m_topInCache; }
    void SetTopInCache(bool on) { m_topInCache = on; }
    bool IsBottomInCache() const { return m_bottomInCache; }
    void SetBottomInCache(bool on) { m_bottomInCache = on; }
    bool IsInvalid() const { return m_invalid; }
    void SetInvalid(bool on) { m_invalid = on; }

private:
    int32_t Fetch(bool descending);
    // The slots, and the scratch page a fetch fills before it slides into them, made (all zero) when first
    // needed; until then every slot reads 0.
    int64_t *Slots();

    tCacheOwner *m_owner;
    std::unique_ptr<int64_t[]> m_slots; // kSlots slots, then kSlots of scratch
    int64_t *m_scratch = nullptr;
    int32_t m_cursor = -1;
    int32_t m_order = 0;
    bool m_topInCache = false;
    bool m_bottomInCache = false;
    bool m_invalid = false;
};

// An ascending list of distinct record numbers; 0 in the list stands for every record. Not locked.
class tRecnoList {
public:
    // False when the number is listed already.
    bool Add(int64_t recno);
    // 0 empties the list (true); otherwise false when the number is not listed.
    bool Remove(int64_t recno);
    // True when the list holds 0 or the number.
    bool Find(int64_t recno) const;
    int32_t Count() const { return static_cast<int32_t>(m_recnos.size()); }
    bool IsEmpty() const { return m_recnos.empty(); }
    int64_t Get(int32_t index) const { return m_recnos[static_cast<size_t>(index)]; }
    void Clear() { m_recnos.clear(); }

private:
    std::vector<int64_t> m_recnos;
};

// The records a file holds locked: an ascending list of distinct record numbers, each with the time of day
// (seconds) it was added; 0 stands for a file lock and covers every record. A removal costs the same however
// many are held. Not locked.
class tRecnoTimerList {
public:
    struct tEntry {
        int64_t Recno = 0;
        double TakenAt = 0;
    };
    struct tRecnoOf {
        int64_t operator()(const tEntry &e) const { return e.Recno; }
    };
    using tEntries = tSortedArray<tEntry, tRecnoOf>;

    // False when listed already.
    bool Add(int64_t recno);
    // 0 empties the list and answers the number of entries there were; otherwise 1, or 0 when not listed.
    int32_t Remove(int64_t recno);
    bool Find(int64_t recno) const;
    // Removes exactly the entry of recno (for 0 the file-lock entry only); false when not listed.
    bool RemoveEntry(int64_t recno);
    // Removes like Remove and appends to text the entries held for at least limit seconds (limit > 0): for
    // one record "4711(95s.)", for 0 "Record 4711 (95 s.),Record 4713 (61 s.)". now is the time of day in
    // seconds; a negative difference counts across midnight.
    int32_t LongHeldReport(int64_t recno, double limit, tString &text, double now);
    int32_t LongHeldReport(int64_t recno, double limit, tString &text);
    int32_t Count() const { return static_cast<int32_t>(m_entries.size()); }
    // The entries in ascending order.
    const tEntries &Entries() const { return m_entries; }
    // For tests: the time the entry of recno was taken.
    void SetTakenAt(int64_t recno, double secondsOfDay) {
        if (auto it = m_entries.Find(recno); it != m_entries.end())
            it->TakenAt = secondsOfDay;
    }

private:
    tEntries m_entries;
};

} // namespace vandrel
