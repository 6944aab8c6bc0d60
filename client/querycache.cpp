/*
 * Keeps the replies of one query in memory so that work areas can read them again through their
 * message buffer. The constructor fixes the key and its digest, then AddFieldDefs, SetFirstReply
 * and the row adders fill the object, and CreateFields gives a work area its own copies of the
 * fields. How it ends depends on owner_: the release functor hands a result with an owner back to
 * that cache and deletes one without.
 */
#include "client/querycache.h"

#include "client/clientcache.h"
#include "client/workarea.h"
#include "lib_common/md5.h"

namespace vandrel {

tQueryCache::tQueryCache(const tString &key, bool isPrivate) : key_(key), private_(isPrivate) {
    tMD5 digest;
    digest.Update(key.c_str(), static_cast<std::size_t>(key.Length()));
    digest.Final();
    char hex[33];
    digest.HexDigest(hex);
    md5_ = hex;
}

tQueryCache::~tQueryCache() = default;

void tQueryCacheRelease::operator()(tQueryCache *cache) const {
    if (cache == nullptr)
        return;
    if (cache->owner_ != nullptr)
        cache->owner_->ReleaseQueryCache(cache);
    else
        delete cache;
}

void tQueryCache::AddFieldDefs(const tClientWorkArea &area) {
    recordSize_ = area.GetRecordSize();
    for (int i = 0; i < area.FieldCount(); ++i)
        fields_.push_back(std::make_unique<tClientField>(area.Field(i)));
}

void tQueryCache::CreateFields(std::vector<std::unique_ptr<tClientField>> &fields, int32_t &memos) const {
    // Both outputs are added to, not reset, so a caller wanting this result alone passes an empty
    // list and a zero count.
    for (const auto &field : fields_) {
        fields.push_back(std::make_unique<tClientField>(*field));
        if (field->type == 'M')
            ++memos;
    }
}

void tQueryCache::SetFirstReply(tString reply) {
    firstReply_ = std::move(reply);
    hasFirstReply_ = true;
}

void tQueryCache::Hit() {
    ++hits;
    lastHit_.Start();
}

int64_t tQueryCache::GetMemorySize() const {
    if (rows_.empty())
        return key_.Capacity();
    // Rows of 100 and 50 bytes with a first reply of 200 give 40 + 200 + 125 + 75 = 440.
    int64_t bytes = 40 + firstReply_.Length();
    for (const tString &row : rows_)
        bytes += row.Length() + 25;
    return bytes;
}

void tQueryCache::GetStatusText(tString &text) const {
    tString line;
    line.sprintf("md5:%s;refs:%d;hits:%d;rows:%d;memsize:%lld;created:%lld;lasthit:%lld;expires:%d;timeout:%d;query:",
                 md5_.c_str(), refs_, hits, RowCount(), static_cast<long long>(GetMemorySize()),
                 static_cast<long long>(created_.Seconds()), static_cast<long long>(lastHit_.Seconds()), expires,
                 timeout);
    text += line;
    text += key_;
    text += "\n";
}

} // namespace vandrel
