#include "client/querycache.h"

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

void tQueryCache::AddFieldDefs(const tClientWorkArea &area) {
    recordSize_ = area.GetRecordSize();
    for (int i = 0; i < area.FieldCount(); ++i)
        fields_.push_back(std::make_unique<tClientField>(area.Field(i)));
}

void tQueryCache::CreateFields(std::vector<std::unique_ptr<tClientField>> &fields, int32_t &memos) const {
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

} // namespace vandrel
