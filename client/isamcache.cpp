// The client's table cache: record images, the navigation results of each order and the seek results, with
// their memory accounting, clocks and status line; and the cache clock and memory budget.
#include <time.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "client/clientcache.h"
#include "client/clientconfig.h"
#include "client/workarea.h"
#include "lib_base/consolelog.h"

namespace vandrel {

namespace {

constexpr int32_t kMaxOrder = 4095;
// What one tSkipPair or one seek result is charged to the budget besides its key text.
// FreeSkipCache computes its refund from the same constants, so charge and refund have to change
// together.
constexpr int64_t kPairBytes = 24;
constexpr int64_t kSeekBytes = 48;
constexpr int16_t kNoRecordEqual = -28;

// The monotonic clock does not follow changes to the system's date, so setting the time neither
// ages the cache nor makes it younger.
double RealClock() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::atomic<double (*)()> gClock{nullptr};

// The key text as the seeks compare it: up to its first NUL.
std::string KeyText(const tString &key) {
    return std::string(key.c_str(), std::strlen(key.c_str()));
}

// The 1 stands for the key's closing NUL: the key "ABC" costs 3 + 1 + 48 = 52 bytes.
int64_t SeekBytes(const std::string &key) {
    return static_cast<int64_t>(key.size()) + 1 + kSeekBytes;
}

} // namespace

double CacheClockNow() {
    double (*now)() = gClock.load();
    return now != nullptr ? now() : RealClock();
}

// A null pointer brings the real clock back, since CacheClockNow falls through to RealClock when
// gClock is null.
void SetCacheClockForTest(double (*now)()) {
    gClock.store(now);
}

// Whole seconds, rounded down: 10.9 elapsed seconds give 10. A start that lies ahead of the
// current clock, as after a switch of the test clock, counts as 0 and not as a negative age.
int64_t tCacheClock::Seconds() const {
    const double elapsed = CacheClockNow() - start_;
    return elapsed <= 0 ? 0 : static_cast<int64_t>(elapsed);
}

// Reserves delta bytes, or gives them back when delta is negative; giving back cannot fail. A
// limit of 0 or less means no limit. With a limit of 100 and 90 used, adding 10 succeeds and
// adding 11 is refused without any change.
bool tCacheBudget::TryAdd(int64_t delta) {
    if (delta <= 0) {
        used_.fetch_add(delta);
        return true;
    }
    int64_t current = used_.load();
    for (;;) {
        const int64_t limit = limit_.load();
        if (limit > 0 && current + delta > limit)
            return false;
        // On failure the exchange reloads current with the value another thread left, so the next
        // pass tests the limit again against the fresh total. A plain add after the test could let
        // two threads pass the limit together.
        if (used_.compare_exchange_weak(current, current + delta))
            return true;
    }
}

int64_t tCacheBudget::Room() const {
    const int64_t limit = limit_.load();
    if (limit <= 0)
        return INT64_MAX;
    // More can be in use than the limit allows once the limit has been lowered; that reads as no
    // room, not as a negative amount.
    const int64_t room = limit - used_.load();
    return room < 0 ? 0 : room;
}

// Works on a copy, so the caller's text stays as it is; "orders" and "Orders" become the same
// name.
tString CacheName(const tString &text) {
    tString copy(text);
    copy.Trim();
    copy.Upper();
    return copy;
}

// The listed reasons keep the record images; anything else, a null reason included, drops them.
// The comparison is exact and case-sensitive, so a misspelt reason costs the images but never
// leaves old ones behind.
bool CacheReasonFreesImages(const char *reason) {
    static const char *const kKeeping[] = {"INSERT_RECORD", "UPDATE_RECORD", "DELETE_RECORD",
                                           "RECALL_RECORD", "SET_FILTER",    "SET_FILTER_EX"};
    if (reason == nullptr)
        return true;
    for (const char *keeping : kKeeping)
        if (std::strcmp(reason, keeping) == 0)
            return false;
    return true;
}

tISAMFileCache::tISAMFileCache(const tString &envKey, const tString &table, tCacheBudget *budget)
    : envKey_(CacheName(envKey)), table_(CacheName(table)), budget_(budget) {}

// Both frees return their bytes to the shared budget, so the budget must outlive this cache.
tISAMFileCache::~tISAMFileCache() {
    FreeRecordCache("CACHE_DONE");
    FreeSkipCache("CACHE_DONE");
}

// The budget is asked first: a refused charge leaves memory_ as it was, and the caller must then
// store nothing. A negative delta is never refused, which is why the frees ignore the result.
bool tISAMFileCache::Account(int64_t delta) {
    if (budget_ != nullptr && !budget_->TryAdd(delta))
        return false;
    memory_ += delta;
    return true;
}

void tISAMFileCache::Touch(bool hit) {
    lastUse_.Start();
    if (hit)
        lastHit_.Start();
}

// records_ is kept sorted by record number without duplicates. On a miss, position is the place to
// insert: with records 3, 7 and 9, looking for 8 gives position 2 and false.
bool tISAMFileCache::FindRecord(int64_t recno, size_t &position) const {
    auto it = std::lower_bound(records_.begin(), records_.end(), recno,
                               [](const tImage &image, int64_t value) { return image.recno < value; });
    position = static_cast<size_t>(it - records_.begin());
    return it != records_.end() && it->recno == recno;
}

bool tISAMFileCache::StoreImage(int64_t recno, const char *data, int32_t size) {
    if (data == nullptr || size < 0)
        return false;
    const size_t bytes = static_cast<size_t>(size);
    // All images kept have one size, so looking at the first is enough. "RECORD_SIZE" is not among
    // the keeping reasons, so Free empties records_ and the new image starts a fresh set.
    if (!records_.empty() && records_.front().bytes.size() != bytes)
        Free("RECORD_SIZE");
    size_t at = 0;
    if (FindRecord(recno, at)) {
        // The old image has the same size by now, so nothing needs to be charged.
        records_[at].bytes.assign(data, bytes);
        return true;
    }
    // Charged before the insert, so a full budget leaves the list untouched. Only the image bytes
    // count, and RemoveRecord and FreeRecordCache give back exactly these.
    if (!Account(size))
        return false;
    records_.insert(records_.begin() + static_cast<std::ptrdiff_t>(at), tImage{recno, std::string(data, bytes)});
    return true;
}

bool tISAMFileCache::RetrieveImage(int64_t recno, char *data, int32_t size) {
    size_t at = 0;
    if (!FindRecord(recno, at)) {
        Touch(false);
        return false;
    }
    if (records_[at].bytes.size() != static_cast<size_t>(size) || data == nullptr) {
        // An image of another size than the table now has: the table was altered.
        Free("RECORD_SIZE");
        return false;
    }
    ++recordHits_;
    std::memcpy(data, records_[at].bytes.data(), records_[at].bytes.size());
    Touch(true);
    return true;
}

bool tISAMFileCache::StoreRecord(int64_t recno, tClientWorkArea &area) {
    return StoreImage(recno, area.GetRecord(), area.GetRecordSize());
}

// The image goes straight into the area's record buffer. On a miss neither the buffer nor the
// position of the area changes.
bool tISAMFileCache::RetrieveRecord(int64_t recno, tClientWorkArea &area) {
    if (!RetrieveImage(recno, area.GetRecord(), area.GetRecordSize()))
        return false;
    area.recno = recno;
    area.bof = false;
    area.eof = false;
    // No request went to the server for this record, so the position it holds need not match the
    // area's new one.
    area.serverPositionStale = true;
    if (tClientConfig::CacheTrace()) {
        tString text;
        text.sprintf("Retrieve Record %lld of table %s\n", static_cast<long long>(recno), area.tableName.c_str());
        ConsoleLogTagged("tISAMFileCache", text.c_str());
    }
    return true;
}

void tISAMFileCache::RemoveRecord(int64_t recno) {
    // A read of it in flight may carry the image removed here: it must not be stored after.
    ++generation_;
    size_t at = 0;
    if (!FindRecord(recno, at))
        return;
    Account(-static_cast<int64_t>(records_[at].bytes.size()));
    records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(at));
}

// The two views of an order lie side by side: slot 2 * order shows deleted records, the next one hides them.
tISAMFileCache::tOrder *tISAMFileCache::Order(int32_t key, bool create) {
    const bool hidden = key >= 0 && (key & kDeletedHidden) != 0;
    const int32_t order = hidden ? key & ~kDeletedHidden : key;
    if (order < 0 || order > kMaxOrder)
        return nullptr;
    const size_t slot = static_cast<size_t>(order) * 2 + (hidden ? 1 : 0);
    if (slot >= orders_.size()) {
        if (!create)
            return nullptr;
        orders_.resize(slot + 1);
    }
    return &orders_[slot];
}

bool tISAMFileCache::GetFirstRecno(int32_t order, int64_t &recno) {
    tOrder *o = Order(order, true);
    lastUse_.Start();
    // Record numbers start at 1 here; anything lower means that the first record is not known.
    if (o == nullptr || o->first < 1)
        return false;
    recno = o->first;
    lastHit_.Start();
    return true;
}

bool tISAMFileCache::GetLastRecno(int32_t order, int64_t &recno) {
    tOrder *o = Order(order, true);
    if (o == nullptr || o->last < 1)
        return false;
    recno = o->last;
    lastHit_.Start();
    return true;
}

bool tISAMFileCache::SetFirstRecno(int32_t order, int64_t recno) {
    tOrder *o = Order(order, true);
    if (o == nullptr)
        return false;
    o->first = recno;
    return true;
}

bool tISAMFileCache::SetLastRecno(int32_t order, int64_t recno) {
    tOrder *o = Order(order, true);
    if (o == nullptr)
        return false;
    o->last = recno;
    return true;
}

bool tISAMFileCache::GetPair(int32_t order, int64_t from, int64_t &recno, bool next) {
    tOrder *o = Order(order, false);
    if (o == nullptr)
        return false;
    auto it = std::lower_bound(o->pairs.begin(), o->pairs.end(), from,
                               [](const tSkipPair &pair, int64_t value) { return pair.from < value; });
    if (it != o->pairs.end() && it->from == from) {
        const int64_t found = next ? it->next : it->prior;
        // An entry may know only one direction; the other is still 0 and counts as a miss.
        if (found > 0) {
            recno = found;
            ++o->skipHits;
            Touch(true);
            return true;
        }
    }
    Touch(false);
    return false;
}

// One entry holds both neighbours of a record and is charged once: storing 8 as the next of 5
// costs 24 bytes, and storing 2 as the prior of 5 then fills the same entry for free. The reverse
// link from 8 to 5 is not derived.
bool tISAMFileCache::SetPair(int32_t order, int64_t from, int64_t recno, bool next) {
    tOrder *o = Order(order, true);
    if (o == nullptr)
        return false;
    auto it = std::lower_bound(o->pairs.begin(), o->pairs.end(), from,
                               [](const tSkipPair &pair, int64_t value) { return pair.from < value; });
    if (it == o->pairs.end() || it->from != from) {
        if (!Account(kPairBytes))
            return false;
        it = o->pairs.insert(it, tSkipPair{from, 0, 0});
    }
    (next ? it->next : it->prior) = recno;
    return true;
}

bool tISAMFileCache::GetNextRecno(int32_t order, int64_t from, int64_t &recno) {
    return GetPair(order, from, recno, true);
}

bool tISAMFileCache::SetNextRecno(int32_t order, int64_t from, int64_t recno) {
    return SetPair(order, from, recno, true);
}

bool tISAMFileCache::GetPriorRecno(int32_t order, int64_t from, int64_t &recno) {
    return GetPair(order, from, recno, false);
}

bool tISAMFileCache::SetPriorRecno(int32_t order, int64_t from, int64_t recno) {
    return SetPair(order, from, recno, false);
}

// Soft and exact seeks have separate lists, as the same key may give different results. On a miss
// recno, status and flags stay untouched; flags may be null.
bool tISAMFileCache::FindSeek(int32_t order, const tString &key, bool soft, int64_t &recno, int16_t &status,
                              int8_t *flags) {
    tOrder *o = Order(order, true);
    if (o == nullptr)
        return false;
    const std::vector<tSeek> &list = soft ? o->soft : o->exact;
    const std::string text = KeyText(key);
    auto it = std::lower_bound(list.begin(), list.end(), text,
                               [](const tSeek &seek, const std::string &value) { return seek.key < value; });
    if (it == list.end() || it->key != text) {
        lastUse_.Start();
        return false;
    }
    recno = it->recno;
    status = it->status;
    if (flags != nullptr)
        *flags = it->flags;
    ++o->seekHits;
    Touch(true);
    return true;
}

bool tISAMFileCache::StoreSeek(int32_t order, const tString &key, bool soft, int64_t recno, int16_t status,
                               int8_t flags) {
    tOrder *o = Order(order, true);
    if (o == nullptr)
        return false;
    std::vector<tSeek> &list = soft ? o->soft : o->exact;
    std::string text = KeyText(key);
    auto it = std::lower_bound(list.begin(), list.end(), text,
                               [](const tSeek &seek, const std::string &value) { return seek.key < value; });
    // The record number is kept only with status 0 or kNoRecordEqual; with any other status 0 is
    // stored, and a later FindSeek hands out that 0 with the status.
    const int64_t kept = status == 0 || status == kNoRecordEqual ? recno : 0;
    if (it != list.end() && it->key == text) {
        it->recno = kept;
        it->status = status;
        it->flags = flags;
        return true;
    }
    // The size is taken before text is moved into the new entry below.
    if (!Account(SeekBytes(text)))
        return false;
    list.insert(it, tSeek{std::move(text), kept, status, flags});
    return true;
}

// Navigation and seek results go for every reason, while images stay for the reasons that
// CacheReasonFreesImages lists.
void tISAMFileCache::Free(const char *reason) {
    if (CacheReasonFreesImages(reason))
        FreeRecordCache(reason);
    FreeSkipCache(reason);
}

void tISAMFileCache::FreeRecordCache(const char *reason) {
    // Raised even when there is nothing to free, since a read in flight may still bring an image
    // from before. One Free can raise it twice, so only the fact that it changed has a meaning,
    // not by how much.
    ++generation_;
    created_.Start();
    if (records_.empty())
        return;
    const bool trace = tClientConfig::CacheTrace();
    tString before;
    if (trace)
        GetStatusText(before);
    ++recordClears_;
    recordHits_ = 0;
    int64_t bytes = 0;
    for (const tImage &image : records_)
        bytes += static_cast<int64_t>(image.bytes.size());
    records_.clear();
    // clear alone keeps the vector's capacity; this asks for that memory to be released too.
    records_.shrink_to_fit();
    Account(-bytes);
    if (trace) {
        tString after;
        GetStatusText(after);
        ConsoleLogPrintf("FreeRecordCache (%s) Table %s\n%s%s\n", reason != nullptr ? reason : "", table_.c_str(),
                         before.c_str(), after.c_str());
    }
}

void tISAMFileCache::FreeSkipCache(const char *reason) {
    ++generation_;
    if (orders_.empty())
        return;
    const bool trace = tClientConfig::CacheTrace();
    tString before;
    if (trace)
        GetStatusText(before);
    ++skipClears_;
    // Must add up to what SetPair and StoreSeek charged, or memory_ and the shared budget drift
    // apart. The order slots themselves, with their first and last record, are not charged.
    int64_t bytes = 0;
    for (const tOrder &o : orders_) {
        bytes += kPairBytes * static_cast<int64_t>(o.pairs.size());
        for (const tSeek &seek : o.exact)
            bytes += SeekBytes(seek.key);
        for (const tSeek &seek : o.soft)
            bytes += SeekBytes(seek.key);
    }
    orders_.clear();
    Account(-bytes);
    if (trace) {
        tString after;
        GetStatusText(after);
        ConsoleLogPrintf("FreeSkipCache (%s) Env %s Table %s\n%s%s\n", reason != nullptr ? reason : "",
                         envKey_.c_str(), table_.c_str(), before.c_str(), after.c_str());
    }
}

// Measures the age since the last FreeRecordCache restarted created_, however often the cache is
// used; 0 switches it off. With expires_ at 10, an age of 10.9 seconds counts as 10 and is not
// expired, while 11 is.
bool tISAMFileCache::IsExpired() const {
    return expires_ != 0 && created_.Seconds() > expires_;
}

// Counts idle time instead: each Touch starts it anew, and 0 switches it off.
bool tISAMFileCache::IsTimedOut() const {
    return timeout_ != 0 && lastUse_.Seconds() > timeout_;
}

// Appends to text and does not clear it. The closing newline lets the traces print the states
// before and after with no separator.
void tISAMFileCache::GetStatusText(tString &text) const {
    tString line;
    line.sprintf("table:%s;msize:%lld;refs:%d;created:%lld;lastused:%lld;lasthit:%lld;records:%d;record_hit:%d;"
                 "expires:%d;timeout:%d;",
                 table_.c_str(), static_cast<long long>(memory_), refs_, static_cast<long long>(created_.Seconds()),
                 static_cast<long long>(lastUse_.Seconds()), static_cast<long long>(lastHit_.Seconds()),
                 static_cast<int>(records_.size()), recordHits_, expires_, timeout_);
    text += line;
    // One entry per order, over both of its views.
    for (size_t i = 0; i < orders_.size(); i += 2) {
        size_t pairs = 0, seeks = 0;
        int32_t skipHits = 0, seekHits = 0;
        // The last order may have only its first slot: after a call for order 3 with deleted
        // records shown, orders_ can end at slot 6.
        for (size_t slot = i; slot < i + 2 && slot < orders_.size(); ++slot) {
            const tOrder &o = orders_[slot];
            pairs += o.pairs.size();
            seeks += o.exact.size() + o.soft.size();
            skipHits += o.skipHits;
            seekHits += o.seekHits;
        }
        // An order that knows only its first or last record is left out.
        if (pairs + seeks == 0)
            continue;
        const int order = static_cast<int>(i / 2);
        line.sprintf("order_data:%d,%d,%d;order_hit:%d,%d,%d;", order, static_cast<int>(pairs),
                     static_cast<int>(seeks), order, skipHits, seekHits);
        text += line;
    }
    line.sprintf("clears:%d,%d\n", skipClears_, recordClears_);
    text += line;
}

} // namespace vandrel
