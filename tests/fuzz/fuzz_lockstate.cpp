// The lock-state loader over any bytes: a stream it accepts saves and loads again to the same bytes, and the
// reports, the numbering and the locks of the loaded state stay defined. The input read as a text is also
// a multi-record lock list.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib_base/memstream.h"
#include "lib_common/tablekeyhash.h"
#include "lib_vandrel/lockserver/locklog.h"
#include "lib_vandrel/lockserver/lockserver.h"

using namespace vandrel;

namespace {
std::string Bytes(TMemoryStream &s) {
    return std::string(reinterpret_cast<const char *>(s.GetBuffer() + s.GetHeaderSize()), s.GetDataLength());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool quiet = (SetLockLogSink([](const char *) {}), true);
    (void)quiet;
    const char *key = "PG/PROD|T1";
    const int32_t bucket = TableKeyHash(key);

    tRecordLockServer engine;
    std::string list(reinterpret_cast<const char *>(data), std::min<size_t>(size, 256));
    list.resize(std::min(list.find('\0'), list.size()));
    tString holder;
    engine.RMultLock(7, bucket, key, list.c_str(), holder, 0);

    TMemoryStream stream;
    stream.Write(data, static_cast<int32_t>(size));
    stream.Seek(0);
    if (!engine.LoadLocks(stream))
        return 0;
    TMemoryStream saved;
    engine.SaveLocks(saved);
    tRecordLockServer copy;
    saved.Seek(0);
    if (!copy.LoadLocks(saved))
        abort();
    TMemoryStream again;
    copy.SaveLocks(again);
    if (Bytes(saved) != Bytes(again))
        abort();

    tString report;
    engine.InspectLocks(report, 0, 0);
    engine.GetLockInfoStr(report);
    engine.LockStats(report, false);
    int64_t next = engine.NextRecno(1, bucket, key, 1000, 0);
    if (next > 0 && engine.RecCount(bucket, key) < next)
        abort();
    engine.RMultLock(2, bucket, key, list.c_str(), holder, 0);
    return 0;
}
