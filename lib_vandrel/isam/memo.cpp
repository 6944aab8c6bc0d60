#include "lib_common/commbuffer.h"
#include "lib_vandrel/isam/isamfile.h"

namespace vandrel {

tBlobNode *tISAMFile::GetBlobNode(int16_t ordinal, int64_t recno) {
    for (const auto &node : m_blobs)
        if (node->Ordinal == ordinal) {
            if (node->Record != recno) {
                node->Content.Clear();
                node->Record = recno;
                node->MustSave = false;
                node->MustRead = true;
            }
            return node.get();
        }
    return nullptr;
}

void tISAMFile::ResetBlobs() {
    for (const auto &node : m_blobs) {
        node->Content.Clear();
        node->MustSave = false;
        node->MustRead = true;
    }
}

void tISAMFile::BlobRead(tCommBuffer &reply, int16_t, int64_t, int32_t) {
    reply.PutInt(-19);
}

void tISAMFile::BlobRead2(tCommBuffer &reply, int16_t, int64_t) {
    reply.PutInt(-19);
}

int16_t tISAMFile::BlobWrite(int16_t, const char *, int32_t) {
    return -19;
}

} // namespace vandrel
