/*
 * Builds the start of the open reply and, from the same walk over the table definition, the list
 * of memo nodes that later memo requests depend on. Open must therefore run before SendBlobs or
 * GetBlobAt can find anything. SendBlobs walks that list and fetches each content through the
 * virtual BlobRead2, whose version here only answers a failure. A missing connection or definition
 * is tolerated throughout: the reply then describes no fields, and the queries fall back to false
 * or empty text.
 */
#include "lib_vandrel/isam/genericfile.h"

#include <cstring>

#include "lib_base/assertexp.h"
#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/configcache.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/tabledef.h"

namespace vandrel {

namespace {
const char *Tr(const char *text) {
    return Translate("tGenericFile", text);
}
} // namespace

tGenericFile::tGenericFile(tDBConnection *connection, std::unique_ptr<tTableDefinition> definition,
                           uint32_t owner)
    : m_connection(connection), m_definition(std::move(definition)), m_owner(owner) {
    // Only a starting value: SetSession can replace it, while the connection stays the same for
    // the file's life.
    if (m_connection)
        m_session = m_connection->GetDBServer();
    if (m_definition)
        m_view = m_definition->IsView();
    m_logSummary = GeneralFlag("LogSummary");
}

// Defined here because the header only forward-declares the buffer and definition types, and the
// unique_ptr members need them complete to delete them.
tGenericFile::~tGenericFile() = default;

bool tGenericFile::GeneralFlag(const char *key) {
    tConfigCache *config = tDBConnection::GetConfigCache();
    if (config == nullptr)
        return false;
    // Read for every file made, so each thread keeps what it read until the settings change. The count is
    // read before the value: a change in between moves it, and the next call reads again.
    struct tKept {
        char key[32];
        const tConfigCache *config;
        uint64_t generation;
        bool value;
    };
    // Slots fill from the front and are never freed, so the first empty one proves that the key is
    // not kept yet. Once four other keys hold the slots, a fifth falls out of the loop and is read
    // from the configuration at each call, as is a key of 32 characters or more, which would not
    // fit with its terminator.
    thread_local tKept kept[4] = {};
    const uint64_t generation = config->Generation();
    if (std::strlen(key) < sizeof kept[0].key)
        for (tKept &entry : kept) {
            if (entry.key[0] != '\0' && std::strcmp(entry.key, key) != 0)
                continue;
            // The configuration's address is compared too, since a generation number means nothing
            // for a different configuration object.
            if (entry.key[0] == '\0' || entry.config != config || entry.generation != generation) {
                std::strcpy(entry.key, key);
                entry.config = config;
                entry.generation = generation;
                entry.value = config->GetBoolean("General", key, false);
            }
            return entry.value;
        }
    return config->GetBoolean("General", key, false);
}

int16_t tGenericFile::Open(tCommBuffer &reply, int16_t id) {
    m_id = id;
    reply.PutInt(m_definition ? m_definition->GetRecordLength() : 0);
    SendFieldList(reply);
    SendStatus(reply);
    return 0;
}

void tGenericFile::SendFieldList(tCommBuffer &reply) {
    if (!m_blobs.empty())
        DoAssert("genericfile", __LINE__, "tGenericFile::SendFieldList called twice");
    if (!m_definition) {
        reply.PutShort(0);
        return;
    }
    const tTableDefinition &def = *m_definition;
    reply.PutShort(def.GetRegisteredCount());
    int16_t ordinal = 0;
    for (int32_t i = 0; i < def.GetFieldCount(); ++i) {
        const tField *field = def.GetField(i);
        if (!field->Registered)
            continue;
        // The ordinal counts registered fields only, while i counts them all. If field 0 is
        // registered, 1 and 2 are not, and 3 is a registered memo, its node gets ordinal 2 and
        // field number 3.
        ++ordinal;
        reply.PutPChar(field->Name.c_str());
        char type = field->Type == 'J' ? 'D' : field->Type == 'R' ? 'N' : field->Type;
        reply.PutChar(type);
        reply.PutShort(static_cast<int16_t>(field->Length));
        reply.PutShort(static_cast<int16_t>(field->Decimals));
        if (field->Type == 'M')
            m_blobs.push_back(std::make_unique<tBlobNode>(ordinal, static_cast<int16_t>(i)));
    }
}

tBlobNode *tGenericFile::GetBlobAt(int32_t index) const {
    if (index < 0 || index >= static_cast<int32_t>(m_blobs.size()))
        return nullptr;
    return m_blobs[static_cast<size_t>(index)].get();
}

void tGenericFile::SendBlobs(tCommBuffer &reply) {
    if (!IsQuery() || m_blobs.empty())
        return;
    if (GetRecno() == 1) {
        // The first row's memo block is read once and replayed whenever that row is sent again.
        if (!m_blobReply) {
            m_blobReply = std::make_unique<tCommBuffer>();
            // The kept bytes are copied into replies as they stand, so the swap setting has to
            // match before the first memo is written.
            m_blobReply->SetSwap(reply.GetSwap());
            for (const auto &node : m_blobs)
                BlobRead2(*m_blobReply, node->Ordinal, 0);
        }
        reply.PutBytes(m_blobReply->GetMessage() + 4, static_cast<uint32_t>(m_blobReply->GetWriteLength()));
        return;
    }
    // Any other row drops the kept block, so it serves only repeated sends of row 1 with no other
    // row sent in between; coming back to row 1 reads its memos again.
    m_blobReply.reset();
    for (const auto &node : m_blobs)
        BlobRead2(reply, node->Ordinal, 0);
}

void tGenericFile::GetStatusText(tString &text) {
    if (m_bof)
        text += " [BOF]";
    if (m_eof)
        text += " [EOF]";
    if (m_found)
        text += " [FOUND]";
}

void tGenericFile::BlobRead(tCommBuffer &reply, int16_t, int64_t, int32_t) {
    // The failure code stands where the content length would, and no content follows it.
    reply.PutInt(-19);
}

void tGenericFile::BlobRead2(tCommBuffer &reply, int16_t, int64_t) {
    reply.PutInt(-19);
}

bool tGenericFile::IsAuditable() {
    return m_definition && m_definition->IsAuditable();
}

const char *tGenericFile::GetTableName() {
    return m_definition ? m_definition->GetName() : "";
}

bool tGenericFile::IsTempTable() {
    return m_definition && m_definition->IsTemporary();
}

void tGenericFile::GetInfo(tString &text) {
    auto okOrNull = [](bool ok) { return ok ? Tr("OK") : Tr("NULL"); };
    tString line;
    text += "\n[GENERIC FILE INFORMATION]\n";
    text += "DBServer .................: ";
    text += okOrNull(m_session != nullptr);
    text += "\n";
    text += "DBConnection .............: ";
    text += okOrNull(m_connection != nullptr);
    text += "\n";
    text += Tr("Table Definition .........: ");
    text += okOrNull(m_definition != nullptr);
    text += "\n";
    text += Tr("Blob Fields ..............: ");
    // NULL here means that the file has no memo nodes, which is also the case before Open.
    text += okOrNull(!m_blobs.empty());
    text += "\n";
    line.sprintf("%s%d\n", Tr("Table Internal ID ........: "), static_cast<int>(m_id));
    text += line;
    line.sprintf("%s%i\n", Tr("Table Owner ..............: "), static_cast<int>(m_owner));
    text += line;
    text += Tr("Table Status Flags .......: ");
    if (m_bof)
        text += "[BOF] ";
    if (m_eof)
        text += "[EOF] ";
    if (m_found)
        text += "[FOUND] ";
    text += "\n";
    if (m_definition)
        m_definition->Dump(text);
}

bool tGenericFile::WritesRefused() const {
    // Evaluated at each call, so a change of the file's flag or the connection's state counts from
    // the next write on. Without a connection the file's own flag decides alone.
    return m_readOnly || (m_connection != nullptr &&
                          (m_connection->IsReadOnly() || m_connection->GetSettings().DataReadOnly));
}

} // namespace vandrel
