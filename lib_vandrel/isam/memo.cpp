// Memo fields of an ISAM file: the nodes that hold a record's memo contents between the client's memo
// requests, their reads from the DBMS, the writes of the client and their saving with the record.

#include <algorithm>
#include <cstring>
#include <vector>

#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/isam/isamfile.h"
#include "lib_vandrel/isam/writesql.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tISAMFile", text);
}

// How a memo value is bound: bytes for a binary column, characters for a text column.
int32_t MemoBindType(const tField &field) {
    // A length of 10 or 11 is itself the bind type. For other lengths the column type decides:
    // bytea binds as 10, the rest as 11.
    if (field.Length == 10 || field.Length == 11)
        return field.Length;
    return field.DBTypeName.CompareNoCase("bytea") == 0 ? 10 : 11;
}

} // namespace

// Looking up a node also ties it to recno. If it held another record's memo, that content is
// dropped, even if it was still to be saved, and is marked for reading. An unknown ordinal gives
// null.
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

// Unsaved contents are lost here. A caller that must keep them across a reset takes copies with
// PendingBlobs first and puts them back with RestoreBlobs.
void tISAMFile::ResetBlobs() {
    for (const auto &node : m_blobs) {
        node->Content.Clear();
        node->MustSave = false;
        node->MustRead = true;
    }
}

// The contents are copied, not referred to, since the nodes may be emptied while the list is in
// use.
std::vector<std::pair<int16_t, tString>> tISAMFile::PendingBlobs() const {
    std::vector<std::pair<int16_t, tString>> pending;
    for (const auto &node : m_blobs)
        if (node->MustSave)
            pending.emplace_back(node->Ordinal, node->Content);
    return pending;
}

void tISAMFile::RestoreBlobs(const std::vector<std::pair<int16_t, tString>> &pending, int64_t recno) {
    for (const auto &[ordinal, content] : pending)
        if (tBlobNode *node = GetBlobNode(ordinal, recno)) {
            // The content is set after GetBlobNode, which empties a node that belonged to another
            // record. Clearing MustRead keeps the next fetch from replacing it with the stored
            // memo.
            node->Content = content;
            node->MustSave = true;
            node->MustRead = false;
        }
}

// Runs one UPDATE per changed memo and stops at the first failure. Memos saved before it are no
// longer marked, while the failed one and those after it keep MustSave. status is set only when an
// UPDATE fails, not for a field number out of range.
bool tISAMFile::SaveBlobs(int32_t &status, int64_t recno) {
    for (const auto &node : m_blobs) {
        if (!node->MustSave)
            continue;
        if (node->FieldNo < 0 || node->FieldNo >= m_definition->GetFieldCount())
            return false;
        const tField &field = *m_definition->GetField(node->FieldNo);
        m_sql = "UPDATE ";
        m_sql += GetOwnerPrefix();
        m_sql += m_definition->GetName();
        m_sql += " SET ";
        m_sql += field.Name;
        m_sql += " = ? WHERE R_E_C_N_O_ = ";
        AppendRecnoText(m_sql, recno);
        // The content is bound as a parameter with its length, so it needs no escaping and may
        // contain NUL bytes.
        const bool ok = m_stmt->ExecParam(m_sql.c_str(), const_cast<char *>(node->Content.c_str()),
                                          node->Content.Length(), MemoBindType(field));
        m_stmt->Close();
        if (!ok) {
            status = -29;
            return false;
        }
        // Node and table now agree, so the memo is tied to the record it was saved under and need
        // not be read back.
        node->Record = recno;
        node->MustSave = false;
        node->MustRead = false;
    }
    return true;
}

// The memo of ordinal for record recno (0: the current one) in its node: read from the DBMS unless the node
// already holds it. Null when there is no record, no such memo or the read failed (failed set).
tBlobNode *tISAMFile::FetchBlob(int16_t ordinal, int64_t recno, const char *noRecordText, bool &failed) {
    failed = false;
    if (recno == 0)
        recno = GetRecno();
    if (recno < 1) {
        tString text;
        text.sprintf(Tr(noRecordText), m_definition->GetFullName());
        m_connection->LogWarning("tISAMFile::BlobRead", text.c_str());
        return nullptr;
    }
    // The record is reached first: positioning empties every node.
    if (recno != GetRecno() && !Goto(static_cast<double>(recno), false)) {
        // Null with failed set is an error; null without it, as above, only means that there is no
        // record.
        failed = true;
        return nullptr;
    }
    tBlobNode *node = GetBlobNode(ordinal, recno);
    if (node == nullptr) {
        tString text;
        text.sprintf(Tr("Invalid memo field %d for Table [%s]\n"), static_cast<int>(ordinal),
                     m_definition->GetFullName());
        m_connection->SetError(-19, "tISAMFile::BlobRead", text.c_str(), true);
        failed = true;
        return nullptr;
    }
    // A content that the client wrote but has not saved yet is returned from here, ahead of what
    // the DBMS holds.
    if (!node->MustRead)
        return node;
    if (node->FieldNo < 0 || node->FieldNo >= m_definition->GetFieldCount())
        return node;
    m_sql = "SELECT ";
    m_sql += m_definition->GetField(node->FieldNo)->Name;
    m_sql += " FROM ";
    m_sql += GetOwnerPrefix();
    m_sql += m_definition->GetName();
    m_sql += " WHERE R_E_C_N_O_ = ";
    AppendRecnoText(m_sql, recno);
    AddSelectSuffix();
    tString content;
    // The memo is read into a local string, so the node takes it over only after success. On
    // failure MustRead stays set and the next request tries again.
    const bool ok = m_stmt->GetBlob(m_sql.c_str(), content);
    m_stmt->Close();
    if (!ok) {
        node->Content.Clear();
        failed = true;
        return nullptr;
    }
    node->Content = content;
    node->MustSave = false;
    node->MustRead = false;
    return node;
}

// The reply is a number and then exactly length bytes. For a memo of 10 bytes, length 16 gives 0,
// the ten bytes and six zeros; length 0 or less gives just the number 10. Without a record a lone
// 0 is sent.
void tISAMFile::BlobRead(tCommBuffer &reply, int16_t ordinal, int64_t recno, int32_t length) {
    bool failed = false;
    tBlobNode *node = FetchBlob(ordinal, recno, "Blob Read with NO RECORD in Table [%s]\n", failed);
    if (node == nullptr && !failed) {
        reply.PutInt(0);
        return;
    }
    if (length < 0)
        length = 0;
    // The reply pads to the length asked for; past the memo that is bounded like any memo content.
    const int32_t have = failed ? 0 : node->Content.Length();
    // Only a request longer than the memo is tested, as the rest would be padding allocated at the
    // client's word. The sum is formed in 64 bits so that it cannot overflow.
    if (length > have && static_cast<int64_t>(length) + 48 >= GetStringSizeLimit()) {
        tString text;
        text.sprintf(Tr("Blob Read of %d bytes refused in Table [%s]\n"), static_cast<int>(length),
                     m_definition->GetFullName());
        m_connection->LogWarning("tISAMFile::BlobRead", text.c_str());
        reply.PutInt(-19);
        return;
    }
    // After a failed read the bytes asked for still follow, all zeros, so the reply keeps its
    // expected size. node is null then and must not be used.
    reply.PutInt(failed ? -19 : (length == 0 ? node->Content.Length() : 0));
    if (length == 0)
        return;
    // The reply carries the bytes asked for: the content as far as it goes, zeros after it.
    const int32_t sent = std::min(length, have);
    if (sent > 0)
        reply.PutBytes(node->Content.c_str(), static_cast<uint32_t>(sent));
    if (sent < length) {
        std::vector<char> zeros(static_cast<size_t>(length - sent), 0);
        reply.PutBytes(zeros.data(), static_cast<uint32_t>(zeros.size()));
    }
    // Padding is counted too, as length is what was sent.
    if (m_logSummary)
        m_bytesRead += length;
}

// Sends the memo's length and then its whole content, with no padding. A lone 0 stands for an
// empty memo as well as for no record, and -19 for a failed read.
void tISAMFile::BlobRead2(tCommBuffer &reply, int16_t ordinal, int64_t recno) {
    bool failed = false;
    tBlobNode *node = FetchBlob(ordinal, recno, "Blob Read2 with NO RECORD in Table [%s]\n", failed);
    if (node == nullptr) {
        reply.PutInt(failed ? -19 : 0);
        return;
    }
    const int32_t length = node->Content.Length();
    reply.PutInt(length);
    if (length > 0)
        reply.PutBytes(node->Content.c_str(), static_cast<uint32_t>(length));
    if (m_logSummary && length > 0)
        m_bytesRead += length;
}

// The content only goes into the node of the current record; the table changes when SaveBlobs
// runs. A read-only table answers -29, a bad ordinal, length or size -19.
int16_t tISAMFile::BlobWrite(int16_t ordinal, const char *content, int32_t length) {
    if (RefusedWrite(-29, "tISAMFile::BlobWrite", "Invalid Memo Write on READONLY Table."))
        return -29;
    tBlobNode *node = GetBlobNode(ordinal, GetRecno());
    if (node == nullptr || length < 0 || (length > 0 && content == nullptr)) {
        tString text;
        text.sprintf(Tr("Invalid memo field %d for Table [%s]\n"), static_cast<int>(ordinal),
                     m_definition->GetFullName());
        m_connection->SetError(-19, "tISAMFile::BlobWrite", text.c_str(), true);
        return -19;
    }
    // The size is tested before the node is changed, so a refused write leaves its content as it
    // was.
    if (static_cast<int64_t>(length) + 48 >= GetStringSizeLimit()) {
        m_connection->SetError(-19, "tISAMFile::BlobWrite",
                               Tr("MEMO FIELD CONTENT TOO BIG - Review MaxStringSize Configuration."), true);
        return -19;
    }
    // The length is given explicitly, so NUL bytes are kept. Length 0 is a valid write that saves
    // an empty memo.
    node->Content = tString(content, length);
    node->MustSave = true;
    node->MustRead = false;
    if (m_logSummary && length > 0)
        m_bytesInserted += length;
    return 0;
}

} // namespace vandrel
