/*
 * Turns lock engine calls into calls on the lock client of a shared link and their statuses into
 * the engine's return values. A call waits for the link, runs under its shared call lock, and is
 * refused once a bound session's link has another location. Lock requests that fail are simply
 * reported, while releases that may not have arrived are handed to the link, which sends them when
 * it is up again. Record and table lock changes can also be posted, with the answer read later
 * through an object that keeps the connection held. The status of the latest status-returning call
 * stays in last_, where LastCallLost reads it.
 */
#include "lib_vandrel/lockcli/recordlockclient.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <shared_mutex>
#include <vector>

#include "client/lockclient.h"
#include "lib_base/consolelog.h"
#include "lib_base/memstream.h"
#include "lib_base/translate.h"
#include "lib_common/codenames.h"
#include "lib_common/format.h"
#include "lib_common/opcodes.h"
#include "lib_common/statuscodes.h"
#include "lib_vandrel/lockcli/lockclientconn.h"
#include "lib_vandrel/lockserver/lockhost.h"

namespace vandrel {

namespace {

constexpr const char *kTag = "tRecordLockClient";
// The text sizes here leave out the terminator, so their buffers are allocated one byte larger;
// kStateCapacity is the whole size of the state buffer.
constexpr int kHolderSize = 4096;
constexpr int kOwnerInfoSize = 1023;
constexpr int kNoticeSize = 1024;
constexpr int kResultSize = 4096;
constexpr int32_t kStateCapacity = 1048576;
// The status of an operation that found no link.
constexpr int16_t kNoLink = -44;

// Used for log texts only: a null pointer must not reach a %s conversion.
const char *Name(const char *table) {
    return table ? table : "#NULL";
}

std::string Recno(int64_t recno) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(recno));
    return text;
}

// A release whose outcome is not known (no link, or the transfer failed): sent again once the link is back;
// a second release of what is already free is harmless.
bool Unsent(int16_t status) {
    return status == kNoLink || status == COMM_PROGRAM_ERROR || status == NO_CONNECTION;
}

// A double from the partner as a whole number; -1 for one that is not.
int64_t WholeNumber(double value) {
    // The limit lies just below 2^63 (about 9.223e18), because casting a double outside the
    // int64_t range is undefined. The fraction is dropped: 12.7 gives 12, while 1e19, infinity and
    // NaN give -1.
    if (!std::isfinite(value) || std::fabs(value) >= 9.2e18)
        return -1;
    return static_cast<int64_t>(value);
}

} // namespace

// Decides whether a release still has a meaning on the link. An unbound engine (bound_ 0 or less)
// may queue on any location; a bound one only while the link keeps its location. Bound to 3 with
// the link now at 5, the result is false: the partner no longer holds the locks made at 3, so
// there is nothing left to free.
bool tRecordLockClient::Queueable() const {
    return link_ != nullptr && (bound_ <= 0 || link_->GetLocation() == bound_);
}

// Allows one immediate second try after a transfer that broke. kNoLink is left out because that
// call has already spent its waits for the link; trying again would only double the delay, so such
// a release goes straight to the queue.
bool tRecordLockClient::Resendable(int16_t status) const {
    return status != kNoLink && Unsent(status) && Queueable();
}

void tRecordLockClient::Verbose(const char *format, ...) {
    if (!verbose_)
        return;
    // The translated text becomes the printf format, so a translation must keep the same
    // conversions in the same order as the original. Text beyond the 10240-byte buffer is cut.
    format = Translate(kTag, format);
    char text[10240] = {};
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (link_ != nullptr)
        ConsoleLogPrintf("[%s][%s|%s] %s", kTag, GetLockClientKindName(link_->GetKind()),
                         GetLockClientStatusName(link_->GetStatus()), text);
    else
        ConsoleLogPrintf("[%s][#NULL|#NULL] %s", kTag, text);
}

// Runs call on the link's client; the status, or kNoLink when there is no client.
#define VANDREL_CALL(expr)                                                                                   \
    [&]() -> int16_t {                                                                                       \
        int16_t status_ = kNoLink;                                                                           \
        if (link_ != nullptr)                                                                                \
            link_->WithClient([&](tLockClient &c) { status_ = (expr); },                                     \
                              tLockClientConnThread::kDefaultWaits, bound_);                                 \
        last_ = status_;                                                                                     \
        return status_;                                                                                      \
    }()

// A failed lock is neither sent again nor queued. The caller is told false and goes on without the
// lock, so a grant obtained later would leave a lock that nobody knows to release.
bool tRecordLockClient::RLock(uint32_t owner, int32_t bucket, const char *table, int64_t recno,
                              int32_t location) {
    // The status starts as kNoLink and changes only if the link really runs the call. A -44 here
    // therefore covers a null link, a link that did not come up within the waits, and a bound
    // location that is gone.
    int16_t s = VANDREL_CALL(c.RLock(static_cast<int32_t>(owner), bucket, table, recno, location));
    Verbose("ZQ_LockClientRLock(Owner %u Table %s Recno %s Location %d) Ret %d(%s)\n", owner, Name(table),
            Recno(recno).c_str(), location, s, GetErrorName(s));
    return s == 0;
}

namespace {

const char *OpName(tPostKind kind) {
    switch (kind) {
    case tPostKind::RLock:
        return "OP_LOCK";
    case tPostKind::RUnLock:
        return "OP_UNLOCK";
    case tPostKind::FLock:
        return "OP_FLOCK";
    case tPostKind::FUnLock:
        return "OP_FUNLOCK";
    }
    return "";
}

int16_t OpCode(tPostKind kind) {
    switch (kind) {
    case tPostKind::RLock:
        return OP_LOCK;
    case tPostKind::RUnLock:
        return OP_UNLOCK;
    case tPostKind::FLock:
        return OP_FLOCK;
    case tPostKind::FUnLock:
        return OP_FUNLOCK;
    }
    // Reached only by a value outside the enumeration; the cases above cover the kinds this engine
    // posts.
    return 0;
}

// The answer of a change posted on a link's client; the client stays held until it is read.
class tPostedOnLink : public tPostedChange {
public:
    // Takes over the shared call lock along with the client pointer. The pointer is valid only
    // while that lock is held, since the link thread needs the lock exclusively to replace the
    // client.
    tPostedOnLink(std::shared_lock<std::shared_mutex> hold, tLockClient *client, uint64_t ticket,
                  tPostKind kind, std::atomic<int16_t> &last)
        : hold_(std::move(hold)), client_(client), ticket_(ticket), kind_(kind), last_(last) {}
    // An answer nobody asked for is still read here, so destroying the object can block. The
    // members outlive the destructor body, which keeps the call lock held during that wait.
    ~tPostedOnLink() override {
        if (client_ != nullptr)
            Settle();
    }
    // Waits for the answer the first time and returns the remembered result afterwards; the ticket
    // is never awaited twice. A null client_ marks the change as settled.
    bool Settle() override {
        if (client_ == nullptr)
            return taken_;
        int16_t s = client_->AwaitStatus(ticket_, OpName(kind_));
        client_ = nullptr;
        // Released only after the answer is read, as the ticket belongs to this connection. Until
        // then the link thread cannot connect, disconnect or replace the client, so a posted
        // change should not be kept longer than needed.
        hold_ = {};
        last_ = s;
        // The same rule as in RUnLock: a record that was not locked counts as released. For the
        // other kinds only status 0 is a success.
        taken_ = s == 0 || (kind_ == tPostKind::RUnLock && s == NO_RECORD_FOUND);
        return taken_;
    }

private:
    std::shared_lock<std::shared_mutex> hold_;
    tLockClient *client_;
    uint64_t ticket_;
    tPostKind kind_;
    // Refers to the engine's own field, so the engine must outlive the posted change.
    std::atomic<int16_t> &last_;
    bool taken_ = false;
};

} // namespace

// Sends a change without waiting for its answer. A null result means that nothing was sent, so the
// caller can still make the ordinary blocking call; otherwise the result must be settled or
// destroyed to learn the outcome and let go of the link.
std::unique_ptr<tPostedChange> tRecordLockClient::PostChange(tPostKind kind, uint32_t owner, int32_t bucket,
                                                             const char *table, int64_t recno,
                                                             int32_t location) {
    // A verbose engine logs each call with its answer: it calls and waits.
    if (link_ == nullptr || verbose_)
        return nullptr;
    tLockClient *client = nullptr;
    // Can wait for the link like an ordinary call. The lock and the client pointer come as a pair,
    // and the lock must pass unbroken into the result, or the ticket could be awaited on another
    // connection.
    std::shared_lock<std::shared_mutex> hold = link_->HoldClient(client);
    if (client == nullptr)
        return nullptr;
    uint64_t ticket =
        client->PostChange(OpCode(kind), static_cast<int32_t>(owner), bucket, table, recno, location);
    return std::make_unique<tPostedOnLink>(std::move(hold), client, ticket, kind, last_);
}

bool tRecordLockClient::RMultLock(uint32_t owner, int32_t bucket, const char *table, const char *list,
                                  tString &holder, int32_t location) {
    std::vector<char> text(kHolderSize + 1, '\0');
    int16_t s = VANDREL_CALL(c.RMultLock(static_cast<int32_t>(owner), bucket, table, list, text.data(),
                                         kHolderSize + 1, location));
    // The text is also handed over when the lock is refused, because that is when the caller wants
    // to know the holder. The zeroed buffer makes it empty if the client wrote nothing; without a
    // link holder keeps its old value.
    if (s != kNoLink)
        holder = text.data();
    Verbose("ZQ_LockClientRMultLock(Owner %u Table %s Recno(s) %s Owner %s Location %d) Ret %d(%s)\n", owner,
            Name(table), list ? list : "", holder.c_str(), location, s, GetErrorName(s));
    return s == 0;
}

// Tries up to three ways: the call, one immediate repeat after a broken transfer, then the link's
// queue. For example, COMM_PROGRAM_ERROR leads to a second call, and if that gives NO_CONNECTION
// the release is queued. The caller still gets false then, since the release has not been
// confirmed. NO_RECORD_FOUND gives true: the record is free, possibly through a first try whose
// answer was lost.
bool tRecordLockClient::RUnLock(uint32_t owner, int32_t bucket, const char *table, int64_t recno,
                                int32_t location) {
    int16_t s = VANDREL_CALL(c.RUnLock(static_cast<int32_t>(owner), bucket, table, recno, location));
    if (Resendable(s))
        s = VANDREL_CALL(c.RUnLock(static_cast<int32_t>(owner), bucket, table, recno, location));
    if (Unsent(s) && Queueable()) {
        // The queued call runs after this method has returned, when the caller's pointer may be
        // gone, so the name is copied. The flag keeps a null table distinct from an empty name.
        std::string key = table ? table : "";
        bool nullTable = table == nullptr;
        // Captures values only and nothing of the engine, so the release can still be sent after
        // the session's engine is deleted.
        link_->QueueRelease([=](tLockClient &c) {
            return c.RUnLock(static_cast<int32_t>(owner), bucket, nullTable ? nullptr : key.c_str(), recno,
                             location);
        });
    }
    Verbose("ZQ_LockClientRUnLock(Owner %u Table %s Recno %s Location %d) Ret %d(%s)\n", owner, Name(table),
            Recno(recno).c_str(), location, s, GetErrorName(s));
    return s == 0 || s == NO_RECORD_FOUND;
}

bool tRecordLockClient::FLock(uint32_t owner, int32_t bucket, const char *table, int32_t location) {
    int16_t s = VANDREL_CALL(c.FLock(static_cast<int32_t>(owner), bucket, table, location));
    Verbose("ZQ_LockClientFLock(Owner %u Table %s Location %d) Ret %d(%s)\n", owner, Name(table), location, s,
            GetErrorName(s));
    return s == 0;
}

// Follows the same steps as RUnLock, but NO_RECORD_FOUND is not taken as a success here.
bool tRecordLockClient::FUnLock(uint32_t owner, int32_t bucket, const char *table, int32_t location) {
    int16_t s = VANDREL_CALL(c.FUnLock(static_cast<int32_t>(owner), bucket, table, location));
    if (Resendable(s))
        s = VANDREL_CALL(c.FUnLock(static_cast<int32_t>(owner), bucket, table, location));
    if (Unsent(s) && Queueable()) {
        std::string key = table ? table : "";
        bool nullTable = table == nullptr;
        link_->QueueRelease([=](tLockClient &c) {
            return c.FUnLock(static_cast<int32_t>(owner), bucket, nullTable ? nullptr : key.c_str(), location);
        });
    }
    Verbose("ZQ_LockClientFUnLock(Owner %u Table %s Location %d) Ret %d(%s)\n", owner, Name(table), location,
            s, GetErrorName(s));
    return s == 0;
}

// Returns 1 with info filled, or 0 with info unchanged; the log line then shows whatever info held
// before.
uint32_t tRecordLockClient::LockOwnerInfo(int32_t bucket, const char *table, int64_t recno, tString &info) {
    char text[kOwnerInfoSize + 1] = {};
    int16_t s = VANDREL_CALL(c.LockOwnerInfo(bucket, table, recno, text, kOwnerInfoSize + 1));
    uint32_t result = s == 0 ? 1u : 0u;
    if (s == 0)
        info = text;
    Verbose("ZQ_LockClientLockOwnerInfo(Table %s Recno %s) Ret %u (%s)\n", Name(table), Recno(recno).c_str(),
            result, info.c_str());
    return result;
}

void tRecordLockClient::InspectLocks(tString &, double, uint32_t) {
    ConsoleLogPrintf("[%s][WARN] %s", kTag,
                     Translate(kTag, "tRecordLockClient::InspectLocks not implemented\n"));
}

void tRecordLockClient::GetLockInfoStr(tString &) {
    ConsoleLogPrintf("[%s][WARN] %s", kTag,
                     Translate(kTag, "tRecordLockClient::GetLockInfoStr not implemented\n"));
}

void tRecordLockClient::ClearLocation(int32_t location) {
    int16_t s = VANDREL_CALL(c.ClearLocation(location));
    // Without an immediate repeat, an undelivered clear goes directly to the queue. If a bound
    // session's link has moved to another location, the call is refused and Queueable is false
    // too, so the clear is dropped.
    if (Unsent(s) && Queueable())
        link_->QueueRelease([=](tLockClient &c) { return c.ClearLocation(location); });
}

// The client answers with a number instead of a status, so the call bypasses the macro and leaves
// last_ as it was. The result is -1 without a link or when the answer is no usable whole number.
int64_t tRecordLockClient::NextRecno(uint32_t owner, int32_t bucket, const char *table, int32_t count,
                                     int32_t location) {
    double value = -1;
    if (link_ != nullptr)
        link_->WithClient(
            [&](tLockClient &c) {
                value = c.NextRecno(static_cast<int32_t>(owner), bucket, table, count, location);
            },
            tLockClientConnThread::kDefaultWaits, bound_);
    int64_t result = WholeNumber(value);
    Verbose("ZQ_LockClientNextRecno(Owner %u Table %s Chunk %d) Ret %s\n", owner, Name(table), count,
            Recno(result).c_str());
    return result;
}

// Returns nothing, so a failure is written to the console even when the engine is not verbose.
void tRecordLockClient::SetRecCount(int32_t bucket, const char *table, int64_t value) {
    int16_t s = VANDREL_CALL(c.SetRecCount(bucket, table, value));
    if (s != 0)
        ConsoleLogPrintf("[%s][ERROR] %s", kTag,
                         Translate(kTag, "The record counter could not be set on the lock server.\n"));
    Verbose("ZQ_LockClientSetRecCount( Table %s RecCount %s )\n", Name(table), Recno(value).c_str());
}

int64_t tRecordLockClient::RecCount(int32_t bucket, const char *table) {
    double value = -1;
    if (link_ != nullptr)
        link_->WithClient([&](tLockClient &c) { value = c.RecCount(bucket, table); },
                          tLockClientConnThread::kDefaultWaits, bound_);
    int64_t result = WholeNumber(value);
    Verbose("ZQ_LockClientRecCount( Table %s ) Ret %s\n", Name(table), Recno(result).c_str());
    return result;
}

bool tRecordLockClient::SetOpen(uint32_t owner, int32_t bucket, const char *table, uint8_t exclusive,
                                int32_t location) {
    int16_t s = VANDREL_CALL(c.SetOpen(static_cast<int32_t>(owner), bucket, table, exclusive, location));
    Verbose("ZQ_LockClientSetOpen( Owner %u Table %s Exclusive %d Location %d) Ret %d (%s)\n", owner,
            Name(table), exclusive, location, s, GetErrorName(s));
    return s == 0;
}

bool tRecordLockClient::GetOpen(int32_t bucket, const char *table, tString &out) {
    // Collected separately so that out changes only on success.
    tString list;
    int16_t s = VANDREL_CALL(c.GetOpen(bucket, table, list));
    if (s == 0)
        out = list;
    Verbose("ZQ_LockClientGetOpen( Table %s ) Ret %d (%s)\n", Name(table), s, GetErrorName(s));
    return s == 0;
}

bool tRecordLockClient::SetCache(uint32_t owner, int32_t bucket, const char *table, int32_t cacheLocation,
                                 int32_t location) {
    int16_t s = VANDREL_CALL(c.SetCache(static_cast<int32_t>(owner), bucket, table, cacheLocation, location));
    Verbose("ZQ_LockClientSetCache( Owner %u Table %s CacheLocation %d Location %d) Ret %d (%s)\n", owner,
            Name(table), cacheLocation, location, s, GetErrorName(s));
    return s == 0;
}

// Returns the raw status instead of true or false, so 0 is the success here. Any status but
// kNoLink replaces out, with an empty text if the client wrote none.
int tRecordLockClient::GetCache(tString &out, int32_t) {
    char text[kNoticeSize + 1] = {};
    int16_t s = VANDREL_CALL(c.GetCache(text, kNoticeSize + 1));
    if (s != kNoLink)
        out = text;
    Verbose("ZQ_LockClientGetCache() Ret %d (%s) Cmd %s\n", s, GetErrorName(s), out.c_str());
    return s;
}

bool tRecordLockClient::SetClose(uint32_t owner, int32_t bucket, const char *table, int32_t location) {
    int16_t s = VANDREL_CALL(c.SetClose(static_cast<int32_t>(owner), bucket, table, location));
    // A close counts the table's opens down and its last one frees the owner's locks on the table: unlike a
    // release, it is sent again only when it never left (no link, no connection). One whose transfer broke
    // may have been served, and a second one would take an open the owner still has, with its locks; the
    // count then stays one too high until the owner's location is cleared.
    if ((s == kNoLink || s == NO_CONNECTION) && Queueable()) {
        std::string key = table ? table : "";
        link_->QueueRelease([=](tLockClient &c) {
            // Reporting a broken transfer as 0 makes the queue treat the close as done. Otherwise
            // it could be sent a second time, which must not happen once the partner may have
            // served it.
            const int16_t sent = c.SetClose(static_cast<int32_t>(owner), bucket, key.c_str(), location);
            return sent == COMM_PROGRAM_ERROR ? static_cast<int16_t>(0) : sent;
        });
    }
    Verbose("ZQ_LockClientSetClose( Owner %u Table %s Location %d) Ret %d (%s)\n", owner, Name(table),
            location, s, GetErrorName(s));
    return s == 0;
}

void tRecordLockClient::SetOwnerInfo(uint32_t owner, const char *info, int32_t location) {
    int16_t s = VANDREL_CALL(c.SetOwnerInfo(static_cast<int32_t>(owner), info, location));
    if (s != 0)
        ConsoleLogPrintf("[%s][ERROR] %s", kTag,
                         Translate(kTag, "The owner information could not be sent to the lock server.\n"));
}

// Hands back the raw status, and the result text also for a failing command; only kNoLink leaves
// out unchanged.
int16_t tRecordLockClient::LockCommand(int16_t command, const char *arg, tString &out) {
    std::vector<char> text(kResultSize + 1, '\0');
    int16_t s = VANDREL_CALL(c.LockCommand(command, arg, text.data(), kResultSize + 1));
    if (s != kNoLink)
        out = text.data();
    return s;
}

bool tRecordLockClient::VLock(uint32_t owner, const char *name, int32_t location, const char *prefix,
                              tString &) {
    // The client takes the prefix before the name, the reverse of this method's order. Both are
    // plain character pointers, so the compiler would not notice a swap.
    int16_t s = VANDREL_CALL(c.VLock(static_cast<int32_t>(owner), prefix, name, location));
    return s == 0;
}

bool tRecordLockClient::ISVLock(const char *name, int32_t unused, const char *prefix, tString &) {
    // The second argument is passed on to the client despite its name.
    int16_t s = VANDREL_CALL(c.ISVLock(prefix, name, unused));
    // Only a clear "not held" reads as free; a failed question reads as held.
    return s != RECORD_LOCKED;
}

bool tRecordLockClient::VUnLock(uint32_t owner, const char *name, int32_t location, const char *prefix) {
    int16_t s = VANDREL_CALL(c.VUnLock(static_cast<int32_t>(owner), prefix, name, location));
    // A broken transfer is not repeated here first but queued along with the cases without a link.
    // Null texts are queued as empty ones.
    if (Unsent(s) && Queueable()) {
        std::string n = name ? name : "", p = prefix ? prefix : "";
        link_->QueueRelease(
            [=](tLockClient &c) { return c.VUnLock(static_cast<int32_t>(owner), p.c_str(), n.c_str(), location); });
    }
    return s == 0;
}

bool tRecordLockClient::SetStruct(int32_t bucket, const char *key, const char *text) {
    return VANDREL_CALL(c.SetStruct(bucket, key, text)) == 0;
}

// dest must have room for kLockStructSize bytes, the size the client is told.
bool tRecordLockClient::GetStruct(int32_t bucket, const char *key, char *dest) {
    return VANDREL_CALL(c.GetStruct(bucket, key, dest, kLockStructSize)) == 0;
}

bool tRecordLockClient::FreeCacheStruct() {
    return VANDREL_CALL(c.FreeCacheStruct()) == 0;
}

bool tRecordLockClient::IsConnected() {
    return link_ != nullptr && link_->IsConnected();
}

// Tells a call whose outcome is unknown from one the partner refused. After a repeated release
// this is the status of the second try; for a posted change it is set only when the change is
// settled.
bool tRecordLockClient::LastCallLost() {
    return Unsent(last_.load());
}

void tRecordLockClient::LockStats(tString &out, bool reset) {
    std::vector<char> text(kResultSize + 1, '\0');
    int16_t s = VANDREL_CALL(c.LockStats(text.data(), kResultSize + 1, reset ? 1 : 0));
    if (s == 0)
        out = text.data();
}

void tRecordLockClient::SaveLocks(TMemoryStream &stream) {
    // Room for the largest state; on any failure the stream is left without one, so nothing partial is
    // loaded from it.
    stream.SetLength(kStateCapacity);
    int32_t size = kStateCapacity;
    // Computed after SetLength, so that it points into the buffer at its full capacity, behind the
    // stream's header.
    char *data = reinterpret_cast<char *>(stream.GetBuffer() + stream.GetHeaderSize());
    int16_t s = VANDREL_CALL(c.SaveLocks(size, data));
    // The size is checked before it becomes the length: status 0 with size 300 keeps 300 bytes,
    // while a failing status or a size of 1048577 leaves an empty stream.
    stream.SetLength(s == 0 && size >= 0 && size <= kStateCapacity ? size : 0);
    // LoadLocks sends from the current position, so the stream is rewound for its reader.
    stream.Seek(0);
    if (s != 0)
        ConsoleLogPrintf("[%s][ERROR] %s", kTag,
                         Translate(kTag, "The lock state could not be copied from the lock server.\n"));
}

// Sends what lies between the stream's position and its end, without moving the position. At
// position 100 of 300 data bytes, 200 bytes go out, starting at offset 100 behind the header.
bool tRecordLockClient::LoadLocks(TMemoryStream &stream) {
    uint32_t position = stream.GetPosition();
    // The position must not lie beyond the data length, as the subtraction is unsigned.
    uint32_t length = stream.GetDataLength() - position;
    const uint8_t *data = stream.GetBuffer() + stream.GetHeaderSize() + position;
    int16_t s = VANDREL_CALL(c.LoadLocks(static_cast<int32_t>(length), data));
    if (s != 0)
        ConsoleLogPrintf("[%s][ERROR] %s", kTag,
                         Translate(kTag, "The lock server refused the lock state it was sent.\n"));
    return s == 0;
}

#undef VANDREL_CALL

} // namespace vandrel
