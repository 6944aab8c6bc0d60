#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/isam/isamfile.h"

namespace vandrel {

namespace {
constexpr const char *kNotYet = "Record writes are not available.\n";
} // namespace

bool tISAMFile::Write(int32_t &status, bool) {
    status = -27;
    m_connection->SetError(-27, "tISAMFile::Write", Translate("tISAMFile", kNotYet), true);
    return false;
}

int16_t tISAMFile::Update(int64_t) {
    m_connection->SetError(-29, "tISAMFile::Update", Translate("tISAMFile", kNotYet), true);
    return -29;
}

int16_t tISAMFile::SUpdate(int64_t) {
    m_connection->SetError(-29, "tISAMFile::SUpdate", Translate("tISAMFile", kNotYet), true);
    return -29;
}

bool tISAMFile::SaveBlobs(int32_t &status) {
    status = -29;
    return false;
}

bool tISAMFile::WriteRecord(int32_t &status, bool deleted) {
    return Write(status, deleted);
}

int16_t tISAMFile::UpdateRecord(int64_t recno) {
    return Update(recno);
}

int16_t tISAMFile::SUpdateRecord(int64_t recno) {
    return SUpdate(recno);
}

int16_t tISAMFile::DeleteR(int64_t) {
    return -30;
}

int16_t tISAMFile::RecallR(int64_t) {
    return -29;
}

int16_t tISAMFile::SetDeleted(bool on) {
    if (on != m_setDeleted) {
        m_setDeleted = on;
        m_cache->Reset(true);
    }
    return 0;
}

int16_t tISAMFile::RealDeleteList() {
    m_commitDeletes.Clear();
    return 0;
}

void tISAMFile::ClearCommitDeletes() {
    m_commitDeletes.Clear();
}

bool tISAMFile::Zap() {
    return false;
}

bool tISAMFile::Pack() {
    return false;
}

} // namespace vandrel
