// Record updates of an ISAM file: the changed fields of a whole image (Update) or every field a sparse image
// carries (SUpdate), with the deletion-marker columns kept in step with D_E_L_E_T_ and the audit records of
// the changed fields written once the UPDATE succeeded.

#include <cstring>
#include <string>
#include <vector>

#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/isam/isamfile.h"
#include "lib_vandrel/isam/writesql.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tISAMFile", text);
}

struct tAuditEntry {
    std::string Field;
    tString Old;
    tString New;
};

} // namespace

int16_t tISAMFile::Update(int64_t recno) {
    return WriteUpdate(recno, false);
}

int16_t tISAMFile::SUpdate(int64_t recno) {
    return WriteUpdate(recno, true);
}

int16_t tISAMFile::WriteUpdate(int64_t recno, bool sparse) {
    const char *source = "tISAMFile::Update";
    const tTableDefinition &def = *m_definition;
    if (recno == 0)
        recno = GetRecno();
    if (!sparse && (recno != GetRecno() || m_imageRecno != recno)) {
        // The comparison needs that row in the current image: a move inside the window does not read it, and
        // the current record's image may be another's (the record a failed move read last) or none.
        const bool reached = recno >= 1 && (recno == GetRecno() || Goto(static_cast<double>(recno), false)) &&
                             ReadCurrent(false);
        if (!reached) {
            SetRecnoError(*m_connection, -29, source, Tr("Update failed to retrieve / GO  %s Record %s"),
                          def.GetName(), recno);
            return -29;
        }
    }
    if (recno < 1 || !HoldsLock(recno)) {
        tString text, number;
        AppendRecnoText(number, recno);
        text.sprintf(sparse ? Tr("SUpdate WITHOUT LOCK in Table [%s] Recno [%s]\n")
                            : Tr("Update WITHOUT LOCK in Table [%s] Recno [%s]\n"),
                     def.GetFullName(), number.c_str());
        m_connection->SetError(-31, sparse ? "tISAMFile::SUpdate" : source, text.c_str(), true);
        return -31;
    }

    // A sparse update always binds its values.
    const bool bind = sparse || m_connection->GetSettings().UseBind;
    tBindParamList params;
    tBindParamList *bound = bind ? &params : nullptr;
    char *incoming = m_incoming.data();
    const char *current = m_current.data();
    const bool audit = m_session && m_session->HasAuditTrail() && def.IsAuditable();
    std::vector<tAuditEntry> audits;
    int32_t assignments = 0;
    bool deletionChanged = false;
    bool keyChanged = false;
    m_sql = "UPDATE ";
    m_sql += GetOwnerPrefix();
    m_sql += def.GetName();
    m_sql += " SET ";
    for (int32_t i = 0; i < def.GetFieldCount(); ++i) {
        const tField &field = *def.GetField(i);
        if (!IsWrittenField(def, i))
            continue;
        // A field outside the work area's field map reached the client blank (its number as 0): a sparse
        // image never carries it.
        if (sparse && !m_allFields && !m_fieldMap[static_cast<size_t>(i)])
            continue;
        const char *value = incoming + field.BufferOffset;
        if (field.Type == 'N') {
            double number;
            std::memcpy(&number, value, sizeof number);
            number = RoundDecimals(number, field.Decimals);
            std::memcpy(incoming + field.BufferOffset, &number, sizeof number);
        }
        // A sparse image carries the fields whose first byte is set; an 8-byte number's first byte is the
        // lowest of the double (0 for 1.0), so every number in the field map counts as carried. The client's
        // soft flush sends the record as the database holds it with its changes laid over it, so a number it
        // did not change is written with the value it has.
        const bool writes = sparse ? (field.Type == 'N' || value[0] != '\0')
                                   : std::memcmp(value, current + field.BufferOffset,
                                                 static_cast<size_t>(field.GetBufferSize())) != 0;
        if (!writes)
            continue;
        if (!field.RealColumn) {
            tString text(Tr("Unsupported VALUE ASSIGN on VIRTUAL JOINED COLUMN "));
            text += field.Name;
            m_connection->SetError(-29, source, text.c_str(), true);
            return -29;
        }
        if (i == def.GetDeletedPos())
            deletionChanged = true;
        if (IsCurrentKeyField(i))
            keyChanged = true;
        if (assignments++ > 0)
            m_sql += ",";
        m_sql += field.Name;
        m_sql += " = ";
        if (!AppendWriteValue(i, incoming, bound)) {
            tString text;
            text.sprintf(Tr("Invalid value for field [%s] of table [%s]\n"), field.Name.c_str(),
                         def.GetName());
            m_connection->SetError(-29, source, text.c_str(), true);
            return -29;
        }
        if (audit && i != def.GetDeletedPos()) {
            tAuditEntry entry;
            entry.Field = field.Name.c_str();
            GetFieldData(i, entry.Old, current, false, false, false);
            GetFieldData(i, entry.New, incoming, false, false, false);
            audits.push_back(std::move(entry));
        }
    }
    if (assignments == 0)
        return 0;

    // Both marker columns follow D_E_L_E_T_: the record number while it is '*', else 0.
    double markerValue = 0;
    double recnoValue = static_cast<double>(recno);
    const int16_t largeHint = def.IsLargeRecno() ? tBindParam::kBigIntHint : 0;
    if (deletionChanged) {
        const bool marked = incoming[def.GetField(def.GetDeletedPos())->BufferOffset] == '*';
        markerValue = marked ? recnoValue : 0;
        for (int16_t pos : {def.GetRecDelPos(), def.GetRecInpPos()}) {
            if (pos < 0)
                continue;
            m_sql += ",";
            m_sql += pos == def.GetRecDelPos() ? "R_E_C_D_E_L_" : "R_E_C_I_N_P_";
            m_sql += " = ";
            if (bound) {
                m_sql += m_connection->GetParamMarker(params.Count());
                params.Add(new tBindParam('R', reinterpret_cast<char *>(&markerValue), 8, false, largeHint));
            } else {
                AppendRecnoText(m_sql, marked ? recno : 0);
            }
        }
    }
    m_sql += " WHERE R_E_C_N_O_ = ";
    if (bound) {
        m_sql += m_connection->GetParamMarker(params.Count());
        params.Add(new tBindParam('R', reinterpret_cast<char *>(&recnoValue), 8, false, largeHint));
    } else {
        AppendRecnoText(m_sql, recno);
    }
    m_lastRead = -1;

    int16_t status = 0;
    tStatement &writer = WriteStatement(m_sql, bound != nullptr);
    if (!RunWriteSQL(writer, m_sql, bound, source, true)) {
        status = m_connection->IsUserRaisedError(writer.GetLastError()) ? -37 : -29;
    } else if (writer.GetRowCount() == 0) {
        // The row is gone (deleted by another session meanwhile): nothing was written.
        SetRecnoError(*m_connection, -29, source, Tr("Update found no row in Table [%s] Recno [%s]\n"),
                      def.GetFullName(), recno);
        status = -29;
    } else {
        if (!sparse)
            std::memcpy(m_current.data(), m_incoming.data(), m_current.size());
        // A sparse update leaves the image as it was, which no longer is that row.
        if (!sparse || m_imageRecno == recno)
            m_imageRecno = sparse ? 0 : recno;
        if (keyChanged) {
            m_cache->Reset(true);
            m_keyChanged = true;
        }
        if (m_logSummary)
            m_bytesUpdated += writer.GetSQLSize();
    }
    EndWrite(writer);

    if (status == 0) {
        for (const tAuditEntry &entry : audits) {
            const int32_t answer = m_session->WriteAudit("U", def.GetName(), recno, entry.Field.c_str(),
                                                         entry.Old.c_str(), entry.New.c_str());
            if (answer == 0)
                continue;
            const char *text = Tr("Audit Trail connection failed. Audit Trail Database is down and/or Audit "
                                  "Trail Vandrel is down\n");
            if (GeneralFlag("AuditDisconnectonError")) {
                m_connection->SetError(answer, "tISAMFile:Update", text, true);
                return -29;
            }
            m_connection->VerboseLog("tISAMFile:Update", text, false);
        }
    }
    return status;
}

} // namespace vandrel
