// The client's query cache: one result set read whole, with its fields, rows, clocks and status line.
#include "client/querycache.h"

#include "lib_common/md5.h"

namespace vandrel {

namespace {

tString MD5Text(const tString &text) {
    tMD5 md5;
    md5.Update(text.c_str(), static_cast<size_t>(text.Length()));
    md5.Final();
    char hex[33] = {};
    md5.HexDigest(hex);
    return tString(hex);
}

std::unique_ptr<tClientField> CopyField(const tClientField &field) {
    auto copy = std::make_unique<tClientField>();
    copy->name = field.name;
    copy->type = field.type;
    copy->length = field.length;
    copy->decimals = field.decimals;
    copy->offset = field.offset;
    return copy;
}

} // namespace

tQueryCache::tQueryCache(const tString &keyText, bool privateCache)
    : md5_(MD5Text(keyText)), keyText_(keyText), private_(privateCache) {}

tQueryCache::~tQueryCache() = default;

void tQueryCache::AddFieldDefs(const std::vector<std::unique_ptr<tClientField>> &fields) {
    for (const auto &field : fields)
        if (field)
            fields_.push_back(CopyField(*field));
}

void tQueryCache::AddRow(tString row) {
    rows_.push_back(std::move(row));
}

void tQueryCache::AddRows(const std::vector<tString> &rows) {
    rows_.insert(rows_.end(), rows.begin(), rows.end());
}

void tQueryCache::CreateFields(std::vector<std::unique_ptr<tClientField>> &fields, int32_t &memoCount) const {
    for (const auto &field : fields_) {
        fields.push_back(CopyField(*field));
        if (field->type == 'M')
            ++memoCount;
    }
}

void tQueryCache::Hit() {
    ++hits_;
    lastHit_.Start();
}

int64_t tQueryCache::GetMemorySize() const {
    if (rows_.empty())
        return keyText_.Capacity();
    int64_t bytes = 40;
    for (const tString &row : rows_)
        bytes += row.Length() + 25;
    if (firstReply_)
        bytes += firstReply_->Length();
    return bytes;
}

void tQueryCache::GetStatusText(tString &text) const {
    tString line;
    line.sprintf("md5:%s;refs:%d;hits:%d;rows:%d;memsize:%lld;created:%lld;lasthit:%lld;expires:%d;timeout:%d;query:",
                 md5_.c_str(), refs_, hits_, static_cast<int>(rows_.size()), static_cast<long long>(GetMemorySize()),
                 static_cast<long long>(created_.Seconds()), static_cast<long long>(lastHit_.Seconds()), expires_,
                 timeout_);
    text += line;
    text += keyText_;
    text += "\n";
}

} // namespace vandrel
