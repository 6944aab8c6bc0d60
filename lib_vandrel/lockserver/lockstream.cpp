/*
 * Turns the complete lock state into a flat byte stream and back. Saving walks buckets, owners and
 * named locks into one buffer and hands it to the stream in a single write; parsing reads the same
 * fields in the same order, so the two must change together. Loading parses into a fresh state and
 * puts it in place of the current one only when the whole parse succeeded. The reader's error flag
 * is sticky: once set, reads give zeros and empty texts and counts give 0, so the parser can run
 * on without testing after each field.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "lib_base/memstream.h"
#include "lib_common/tablekeyhash.h"
#include "lib_vandrel/lockserver/locklog.h"
#include "lib_vandrel/lockserver/lockserver.h"

namespace vandrel {

namespace {

// Grant times are seconds of the day; a stream from outside may hold anything, which the reports would then
// turn into whole numbers.
double GrantTimeOf(double seconds) {
    // Infinities and NaN become 0; finite values are held to one day, so -5 gives 0 and 90000
    // gives 86400. The finite test has to come first, because a NaN compares false with both
    // limits and would get through clamp.
    return std::isfinite(seconds) ? std::clamp(seconds, 0.0, 86400.0) : 0.0;
}

// Typed fields in the stream's byte order.
class tStateWriter {
public:
    explicit tStateWriter(bool swap) : m_swap(swap) {}
    template <typename T> void Put(T value) {
        char bytes[sizeof(T)];
        memcpy(bytes, &value, sizeof(T));
        // The swap works on the raw bytes, so a double in foreign byte order is never handled as a
        // double.
        if (m_swap)
            ReverseBytes(bytes, sizeof(T));
        m_out.append(bytes, sizeof(T));
    }
    void Bool(bool value) { m_out.push_back(value ? 1 : 0); }
    // The terminating NUL goes out with the text and is the only mark of its end; no length is
    // stored.
    void Text(const std::string &text) { m_out.append(text.c_str(), text.size() + 1); }
    const std::string &Bytes() const { return m_out; }

private:
    bool m_swap;
    std::string m_out;
};

// Reads typed fields and never past the end: the first short read marks the stream bad.
class tStateReader {
public:
    tStateReader(const uint8_t *data, size_t size, bool swap) : m_data(data), m_size(size), m_swap(swap) {}
    template <typename T> T Get() {
        T value{};
        // m_pos never goes beyond m_size, so the subtraction cannot wrap. A short read leaves
        // m_pos where it was, which lets Used() tell roughly where the stream broke.
        if (!m_ok || m_size - m_pos < sizeof(T)) {
            m_ok = false;
            return value;
        }
        char bytes[sizeof(T)];
        memcpy(bytes, m_data + m_pos, sizeof(T));
        if (m_swap)
            ReverseBytes(bytes, sizeof(T));
        memcpy(&value, bytes, sizeof(T));
        m_pos += sizeof(T);
        return value;
    }
    bool Bool() {
        uint8_t b = Get<uint8_t>();
        // Only 0 and 1 are valid encodings; another value is taken as a sign that the fields are
        // out of step.
        if (b > 1)
            m_ok = false;
        return b != 0;
    }
    std::string Text(size_t limit = SIZE_MAX) {
        if (!m_ok)
            return {};
        // The search is bounded by the bytes left, so a text without its NUL fails instead of
        // running past the buffer.
        const void *nul = memchr(m_data + m_pos, 0, m_size - m_pos);
        if (!nul) {
            m_ok = false;
            return {};
        }
        size_t length = static_cast<const uint8_t *>(nul) - (m_data + m_pos);
        if (length > limit) {
            m_ok = false;
            return {};
        }
        std::string text(reinterpret_cast<const char *>(m_data + m_pos), length);
        // Steps over the NUL as well, to the first byte of the next field.
        m_pos += length + 1;
        return text;
    }
    // A count read from the stream: not negative, and each element needs at least minBytes more.
    int32_t Count(size_t minBytes) {
        int32_t n = Get<int32_t>();
        // Dividing the remaining bytes avoids an overflow that n * minBytes could have. With 100
        // bytes left and 24 per element, 4 is accepted and 5 is refused. This check also keeps a
        // corrupt count from causing a huge reservation or a long loop.
        if (m_ok && (n < 0 || static_cast<size_t>(n) > (m_size - m_pos) / minBytes))
            m_ok = false;
        return m_ok ? n : 0;
    }
    void Fail() { m_ok = false; }
    bool Ok() const { return m_ok; }
    size_t Used() const { return m_pos; }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
    bool m_swap;
    bool m_ok = true;
};

// Smallest encodings, for the plausibility of counts.
constexpr size_t kMinTable = 1 + 8 + 1 + 1 + 4 + 4 + 4;
// Sums the fields SaveLocks writes for one lock: owner 4, record number 8, location 4, grant time
// 8, together 24. A sum larger than the real encoding would make Count refuse good streams, so
// these follow each change of the format.
constexpr size_t kMinLock = 4 + 8 + 4 + 8;
constexpr size_t kMinOpen = 4 * 4;
// Two locations and the number of owners, which may be 0.
constexpr size_t kMinCache = 4 * 3;
constexpr size_t kMinOwnerCnt = 4 + 4;
// The final 1 is the NUL of an empty text.
constexpr size_t kMinOwner = 4 + 4 + 1;
constexpr size_t kMinVLock = 4 + 4 + 1 + 1 + 8;

} // namespace

void tRecordLockServer::SaveLocks(TMemoryStream &stream) {
    tEngineGuard guard(*this);
    if (m_verbose) {
        std::string info;
        BuildLockInfo(info);
        LockLog("tRecordLockServer", Mode(),
                "\n******** SAVELOCKS ********\n%s\n*************************************\n", info.c_str());
    }
    tStateWriter w(stream.GetSwap());
    w.Text(m_state->ContextId);
    // Empty buckets are written too, as a bare count of 0, because the stream carries no bucket
    // numbers and the reader goes by position alone.
    for (const auto &bucket : m_state->Buckets) {
        w.Put<int32_t>(static_cast<int32_t>(bucket.Tables.size()));
        for (const auto &t : bucket.Tables) {
            w.Text(t->Key);
            w.Put<int64_t>(t->LastRecno);
            w.Bool(t->Exclusive);
            w.Text(t->Struct);
            w.Put<int32_t>(static_cast<int32_t>(t->Locks.size()));
            // DenyCount is left out, so refusals are counted from 0 again after a load.
            for (const auto &l : t->Locks) {
                w.Put<uint32_t>(l.Owner);
                w.Put<int64_t>(l.Recno);
                w.Put<int32_t>(l.Location);
                w.Put<double>(l.GrantTime);
            }
            w.Put<int32_t>(static_cast<int32_t>(t->Opens.size()));
            for (const auto &o : t->Opens) {
                w.Put<uint32_t>(o.Owner);
                w.Put<int32_t>(o.Location);
                w.Put<int32_t>(o.CacheLocation);
                w.Put<int32_t>(o.OpenCount);
            }
            w.Put<int32_t>(static_cast<int32_t>(t->Caches.size()));
            for (const auto &c : t->Caches) {
                w.Put<int32_t>(c.CacheLocation);
                w.Put<int32_t>(c.Location);
                w.Put<int32_t>(static_cast<int32_t>(c.Owners.size()));
                for (const auto &e : c.Owners) {
                    w.Put<uint32_t>(e.Owner);
                    w.Put<int32_t>(e.Refs);
                }
            }
        }
    }
    w.Put<int32_t>(static_cast<int32_t>(m_state->Owners.size()));
    // The wait and deadlock fields are not written; a loaded owner starts with WaitOwner 0, that
    // is, not waiting.
    for (const auto &o : m_state->Owners) {
        w.Put<uint32_t>(o.Owner);
        w.Put<int32_t>(o.Location);
        w.Text(o.Info);
    }
    w.Put<int32_t>(static_cast<int32_t>(m_state->VLocks.size()));
    for (const auto &v : m_state->VLocks) {
        w.Put<uint32_t>(v.Owner);
        w.Put<int32_t>(v.Location);
        w.Text(v.Key);
        w.Text(v.Info);
        w.Put<double>(v.GrantTime);
    }
    stream.Write(w.Bytes().data(), static_cast<int32_t>(w.Bytes().size()));
}

// Reads a whole state; false at the first field that is missing or breaks an invariant the engine relies on
// (sorted unique locks, owners and named locks, keys in their own bucket, bounded structure texts).
bool tRecordLockServer::ParseState(const uint8_t *data, size_t size, bool swap, tLockState &state,
                                   size_t &used) {
    tStateReader r(data, size, swap);
    state.ContextId = r.Text();
    for (int b = 0; b < kLockBuckets && r.Ok(); ++b) {
        auto &tables = state.Buckets[b].Tables;
        int32_t tableCount = r.Count(kMinTable);
        for (int32_t i = 0; i < tableCount && r.Ok(); ++i) {
            auto t = std::make_unique<tTableLocks>();
            t->Key = r.Text();
            // Lookups go straight to the bucket of a key's hash, so a table in another bucket
            // would never be found. A failure does not leave the loop body: the remaining reads
            // give zeros, the loops end, and the caller drops the half-filled state.
            if (TableKeyHash(t->Key) != b)
                r.Fail();
            for (const auto &other : tables)
                if (other->Key == t->Key)
                    r.Fail();
            t->LastRecno = r.Get<int64_t>();
            if (t->LastRecno < 0) // numbering goes on from the last record number
                r.Fail();
            t->Exclusive = r.Bool();
            t->Struct = r.Text(kLockStructSize - 1);
            int32_t lockCount = r.Count(kMinLock);
            int64_t lastRecno = 0;
            // Count has already tied lockCount to the bytes that are left, so this reservation
            // cannot outgrow the stream by more than a fixed factor.
            t->Locks.Reserve(lockCount);
            for (int32_t k = 0; k < lockCount && r.Ok(); ++k) {
                tRecordLockNode l;
                l.Owner = r.Get<uint32_t>();
                l.Recno = r.Get<int64_t>();
                l.Location = r.Get<int32_t>();
                l.GrantTime = GrantTimeOf(r.Get<double>());
                // Record numbers must rise strictly, as the binary search needs: 3, 7, 7 fails at
                // the third. The first one is exempt, since a whole-file lock has number 0 and
                // would fail against the starting value of lastRecno.
                if (k > 0 && lastRecno >= l.Recno)
                    r.Fail();
                lastRecno = l.Recno;
                t->Locks.PushBack(l);
            }
            int32_t openCount = r.Count(kMinOpen);
            for (int32_t k = 0; k < openCount && r.Ok(); ++k) {
                tOpenCloseNode o;
                o.Owner = r.Get<uint32_t>();
                o.Location = r.Get<int32_t>();
                o.CacheLocation = r.Get<int32_t>();
                o.OpenCount = r.Get<int32_t>();
                t->Opens.push_back(o);
            }
            int32_t cacheCount = r.Count(kMinCache);
            for (int32_t k = 0; k < cacheCount && r.Ok(); ++k) {
                tLocationOwner c;
                c.CacheLocation = r.Get<int32_t>();
                c.Location = r.Get<int32_t>();
                int32_t entries = r.Count(kMinOwnerCnt);
                for (int32_t e = 0; e < entries && r.Ok(); ++e) {
                    tOwnerCnt oc;
                    oc.Owner = r.Get<uint32_t>();
                    oc.Refs = r.Get<int32_t>();
                    c.Owners.push_back(oc);
                }
                t->Caches.push_back(std::move(c));
            }
            tables.push_back(std::move(t));
        }
    }
    int32_t ownerCount = r.Count(kMinOwner);
    for (int32_t i = 0; i < ownerCount && r.Ok(); ++i) {
        tOwnerNode o;
        o.Owner = r.Get<uint32_t>();
        o.Location = r.Get<int32_t>();
        o.Info = r.Text();
        if (!state.Owners.empty()) {
            const tOwnerNode &prev = state.Owners.back();
            // Pairs of location and owner must rise strictly: (1, 9) then (2, 3) passes, while a
            // repeated (2, 3) fails.
            if (prev.Location > o.Location || (prev.Location == o.Location && prev.Owner >= o.Owner))
                r.Fail();
        }
        state.Owners.push_back(std::move(o));
    }
    int32_t vlockCount = r.Count(kMinVLock);
    for (int32_t i = 0; i < vlockCount && r.Ok(); ++i) {
        tVirtualLockNode v;
        v.Owner = r.Get<uint32_t>();
        v.Location = r.Get<int32_t>();
        v.Key = r.Text();
        v.Info = r.Text();
        v.GrantTime = GrantTimeOf(r.Get<double>());
        // Strictly rising keys are what the binary search in FindVirtual depends on; an equal
        // neighbour is refused as a duplicate.
        if (!state.VLocks.empty() && !(state.VLocks.back().Key < v.Key))
            r.Fail();
        state.VLocks.push_back(std::move(v));
    }
    // Set on failure as well, because LoadLocks reports it as the place where parsing stopped.
    used = r.Used();
    return r.Ok();
}

bool tRecordLockServer::LoadLocks(TMemoryStream &stream) {
    tEngineGuard guard(*this);
    uint32_t position = stream.GetPosition();
    const uint8_t *data = stream.GetBuffer() + stream.GetHeaderSize() + position;
    size_t size = stream.GetDataLength() - position;
    // Parsing fills a separate object, so a stream that fails halfway leaves the current state as
    // it was.
    auto fresh = std::make_unique<tLockState>();
    size_t used = 0;
    if (!ParseState(data, size, stream.GetSwap(), *fresh, used)) {
        LockLog("tRecordLockServer][ERROR", Mode(),
                "LoadLocks refused: the lock state stream is truncated or corrupt near byte %zu of %zu; "
                "the current lock state is kept.\n",
                used, size);
        return false;
    }
    m_state = std::move(fresh);
    // Moves past exactly the bytes that were parsed, so data following the lock state can be read
    // next. After a refusal this is not reached.
    stream.Seek(position + static_cast<uint32_t>(used));
    return true;
}

} // namespace vandrel
