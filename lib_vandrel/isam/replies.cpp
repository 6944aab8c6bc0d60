/*
 * Exchanges a table file's records and status with the client. SendRecord writes the record number
 * and the current image, SendStatus the position flags and the last record number, and
 * ReceiveRecord takes a client's image into a separate buffer, leaving the current record
 * untouched. Images are kept in host byte order, so numbers are turned in a copy on the way out
 * and in place after they have been read in.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "lib_base/consolelog.h"
#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/isam/isamfile.h"
#include "lib_vandrel/lockserver/lockengine.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tISAMFile", text);
}

// Numbers travel in the peer's byte order; the client is told 'R' fields are 'N' fields, so both are turned.
void SwapNumbers(const tTableDefinition &def, char *image) {
    // Reversing eight bytes is its own inverse, so the same pass serves sending and receiving.
    for (int32_t i = 0; i < def.GetFieldCount(); ++i) {
        const tField &field = *def.GetField(i);
        if (field.Registered && (field.Type == 'N' || field.Type == 'R'))
            std::reverse(image + field.BufferOffset, image + field.BufferOffset + 8);
    }
}

} // namespace

// The number comes from the cache's cursor slot and is 0 when no record is current.
int64_t tISAMFile::GetRecno() {
    return m_cache->GetRecno();
}

void tISAMFile::SendRecord(tCommBuffer &reply) {
    const tTableDefinition &def = *m_definition;
    const int64_t recno = GetRecno();
    if (m_session && m_session->GetTraceRecord() && m_session->IsTraceActive()) {
        tString text, line, recnoText;
        recnoText.sprintf("%lld", static_cast<long long>(recno));
        text.sprintf(Tr("-- Send Isam Record [%s] of [%s]\n"), recnoText.c_str(), def.GetName());
        for (int32_t i = 0; i < def.GetFieldCount(); ++i) {
            const tField &field = *def.GetField(i);
            // This filter shortens the trace alone; the image sent below is complete.
            if (!field.Registered || (!m_allFields && !m_fieldMap[static_cast<size_t>(i)]) ||
                field.IsEmpty(m_current.data()))
                continue;
            const char *value = m_current.data() + field.BufferOffset;
            tString shown;
            switch (field.Type) {
            case 'C':
                shown = tString(value, static_cast<int>(strnlen(value, field.Length)));
                break;
            case 'D':
            case 'G':
            case 'J':
                shown = tString(value, 8);
                break;
            case 'L':
                shown = tString(value, 1);
                break;
            case 'N':
            case 'R': {
                double number;
                std::memcpy(&number, value, sizeof number);
                // A zero is left blank, and the check after the switch then drops its line.
                if (number != 0)
                    shown.sprintf("%f", number);
                break;
            }
            default:
                break;
            }
            if (shown.IsEmpty())
                continue;
            line.sprintf("#%d [%c] [%-15s] [%s]\n", static_cast<int>(i + 1), field.Type, field.Name.c_str(),
                         shown.c_str());
            text += line;
        }
        m_session->TraceLog("tISAMFile::SendRecord", 0, text.c_str(), false);
    }
    reply.PutDouble(static_cast<double>(recno));
    if (recno == 0)
        ConsoleLogPrintf("%s", Tr("*** RECNO ZERO ***\n"));
    const uint32_t length = static_cast<uint32_t>(GetRecordLength());
    if (reply.GetSwap()) {
        // The copy buffer is made on the first swapped send and reused afterwards.
        if (m_swapped.size() < m_current.size())
            m_swapped.assign(m_current.size(), 0);
        std::memcpy(m_swapped.data(), m_current.data(), length);
        SwapNumbers(def, m_swapped.data());
        reply.PutBytes(m_swapped.data(), length);
    } else {
        reply.PutBytes(m_current.data(), length);
    }
    if (m_logSummary)
        m_bytesRead += length;
}

void tISAMFile::SendStatus(tCommBuffer &reply) {
    // The lock engine is asked at most about once in five seconds; in between the last known
    // number is sent. Temporary tables do not ask it.
    if (!m_definition->IsTemporary() && m_refreshTimer.Elapsed() > 5.0) {
        if (tRecordLockEngine *engine = LockEngine())
            m_lastRecno = engine->RecCount(m_definition->GetHashId(), m_definition->GetFullName());
        m_refreshTimer.Start();
    }
    reply.PutChar(m_bof ? 1 : 0);
    reply.PutChar(m_eof ? 1 : 0);
    reply.PutChar(m_found ? 1 : 0);
    if (m_session == nullptr || m_session->IsRecnoAsDouble())
        reply.PutDouble(static_cast<double>(m_lastRecno));
    else
        reply.PutInt(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(m_lastRecno))));
}

int16_t tISAMFile::ReceiveRecord(tCommBuffer &request) {
    const int32_t length = GetRecordLength();
    if (length < 1)
        return 0;
    // Checked before the buffer is touched, so a short request leaves the previous incoming image
    // as it was.
    if (request.GetUnread() < length) {
        tString text;
        text.sprintf(Tr("Record image of table [%s] cut short: %d of %d bytes.\n"), m_definition->GetName(),
                     std::max(request.GetUnread(), 0), static_cast<int>(length));
        m_connection->SetError(-19, "tISAMFile::ReceiveRecord", text.c_str(), true);
        return -19;
    }
    // The whole buffer is cleared, as it may be longer than the record and would keep old bytes
    // behind it.
    std::memset(m_incoming.data(), 0, m_incoming.size());
    request.GetBytes(m_incoming.data(), static_cast<uint32_t>(length));
    if (request.GetSwap())
        SwapNumbers(*m_definition, m_incoming.data());
    return 0;
}

} // namespace vandrel
