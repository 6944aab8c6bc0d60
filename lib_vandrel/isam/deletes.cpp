// Deletes and recalls of records of an ISAM file, the SET DELETED switch, the physical deletes queued until
// the commit, and emptying and packing the table.

#include <cstring>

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

} // namespace

int16_t tISAMFile::DeleteR(int64_t recno) {
    const char *source = "tISAMFile::DeleteR";
    const tTableDefinition &def = *m_definition;
    if (RefusedWrite(-29, source, "Invalid Delete on READONLY Table."))
        return -29;
    if (recno == 0)
        recno = GetRecno();
    // The request names a record: when it cannot be reached, nothing is deleted.
    if (recno < 1 || (recno != GetRecno() && !Goto(static_cast<double>(recno), false))) {
        SetRecnoError(*m_connection, -30, source, Tr("Delete failed to retrieve / GO  %s Record %s"),
                      def.GetName(), recno);
        return -30;
    }
    if (!HoldsLock(recno)) {
        SetRecnoError(*m_connection, -31, source, Tr("Delete WITHOUT LOCK in Table [%s] Recno [%s]\n"),
                      def.GetFullName(), recno);
        return -31;
    }

    if (m_connection->GetSettings().RealDelete && !m_connection->IsInTransaction()) {
        m_sql = "DELETE FROM ";
        m_sql += GetOwnerPrefix();
        m_sql += def.GetName();
        m_sql += " WHERE R_E_C_N_O_ = ";
        AppendRecnoText(m_sql, recno);
        int16_t status = 0;
        if (!m_stmt->ExecDirect(m_sql.c_str(), source, true, false)) {
            status = m_connection->IsUserRaisedError(m_stmt->GetLastError()) ? -37 : -30;
        } else if (m_stmt->GetRowCount() == 0) {
            SetRecnoError(*m_connection, -30, source, Tr("Delete found no row in Table [%s] Recno [%s]\n"),
                          def.GetFullName(), recno);
            status = -30;
        }
        m_stmt->Close();
        return status;
    }
    const bool queued = m_connection->GetSettings().RealDelete && m_commitDeletes.Add(recno);

    int16_t status = 0;
    if (def.GetDeletedPos() < 0) {
        SetRecnoError(*m_connection, -30, source, Tr("Invalid Delete on NON-LEGACY Table [%s] Recno [%s]\n"),
                      def.GetFullName(), recno);
        status = -30;
    } else {
        m_sql = "UPDATE ";
        m_sql += GetOwnerPrefix();
        m_sql += def.GetName();
        m_sql += " SET D_E_L_E_T_ = '*' ";
        if (def.GetRecDelPos() >= 0)
            m_sql += ",R_E_C_D_E_L_ = R_E_C_N_O_ ";
        m_sql += "WHERE R_E_C_N_O_ = ";
        AppendRecnoText(m_sql, recno);
        if (!m_stmt->ExecDirect(m_sql.c_str(), source, true, false)) {
            status = m_connection->IsUserRaisedError(m_stmt->GetLastError()) ? -37 : -30;
        } else if (m_stmt->GetRowCount() == 0) {
            SetRecnoError(*m_connection, -30, source, Tr("Delete found no row in Table [%s] Recno [%s]\n"),
                          def.GetFullName(), recno);
            status = -30;
        } else {
            def.SetDeletionMark(m_current.data(), true);
            m_lastRead = -1;
            // The mark went into the image: it still is a row only if it was this record's.
            if (m_imageRecno != recno)
                m_imageRecno = 0;
        }
        m_stmt->Close();
    }
    if (status != 0 && queued)
        m_commitDeletes.Remove(recno);
    return status;
}

int16_t tISAMFile::RecallR(int64_t recno) {
    const char *source = "tISAMFile::RecallR";
    const tTableDefinition &def = *m_definition;
    if (RefusedWrite(-29, source, "Invalid Recall on READONLY Table."))
        return -29;
    if (def.GetDeletedPos() < 0) {
        m_connection->SetError(-19, source, Tr("Invalid Recall on NON-LEGACY Table"), true);
        return -19;
    }
    if (recno == 0)
        recno = GetRecno();
    if (recno < 1 || (recno != GetRecno() && !Goto(static_cast<double>(recno), false))) {
        SetRecnoError(*m_connection, -29, source, Tr("Recall failed to retrieve / GO  %s Record %s"),
                      def.GetName(), recno);
        return -29;
    }
    if (!HoldsLock(recno)) {
        SetRecnoError(*m_connection, -31, source, Tr("Recall WITHOUT LOCK in Table [%s] Recno [%s]\n"),
                      def.GetFullName(), recno);
        return -31;
    }
    m_sql = "UPDATE ";
    m_sql += GetOwnerPrefix();
    m_sql += def.GetName();
    m_sql += " SET D_E_L_E_T_ = ' ' ";
    if (def.GetRecDelPos() >= 0)
        m_sql += ",R_E_C_D_E_L_ = 0 ";
    m_sql += "WHERE R_E_C_N_O_ = ";
    AppendRecnoText(m_sql, recno);
    int16_t status = 0;
    if (!m_stmt->ExecDirect(m_sql.c_str(), source, true, false)) {
        status = m_connection->IsUserRaisedError(m_stmt->GetLastError()) ? -37 : -29;
    } else if (m_stmt->GetRowCount() == 0) {
        SetRecnoError(*m_connection, -29, source, Tr("Recall found no row in Table [%s] Recno [%s]\n"),
                      def.GetFullName(), recno);
        status = -29;
    } else {
        def.SetDeletionMark(m_current.data(), false);
        m_lastRead = -1;
        if (m_imageRecno != recno)
            m_imageRecno = 0;
    }
    m_stmt->Close();
    // A recall takes back a physical delete queued in this transaction.
    if (status == 0)
        m_commitDeletes.Remove(recno);
    return status;
}

int16_t tISAMFile::SetDeleted(bool on) {
    if (on != m_setDeleted) {
        m_setDeleted = on;
        m_cache->Reset(true);
    }
    return 0;
}

int16_t tISAMFile::RealDeleteList() {
    if (m_commitDeletes.IsEmpty())
        return 0;
    m_sql = "DELETE FROM ";
    m_sql += GetOwnerPrefix();
    m_sql += m_definition->GetName();
    m_sql += " WHERE R_E_C_N_O_ IN ( ";
    for (int32_t i = 0; i < m_commitDeletes.Count(); ++i) {
        if (i > 0)
            m_sql += ",";
        AppendRecnoText(m_sql, m_commitDeletes.Get(i));
    }
    m_sql += " ) ";
    m_commitDeletes.Clear();
    const bool ok = m_stmt->ExecDirect(m_sql.c_str(), "tISAMFile::RealDeleteList", true, false);
    m_stmt->Close();
    return ok ? 0 : -19;
}

void tISAMFile::ClearCommitDeletes() {
    m_commitDeletes.Clear();
}

bool tISAMFile::Zap() {
    if (RefusedWrite(-19, "tISAMFile::Zap", "ZAP not supported on READONLY Table."))
        return false;
    // Whatever the outcome, the pages read before are not trusted: a clearing can fail after its rows are
    // gone (a DELETE, then a failing statement that renumbers), and a read afresh is always right.
    const char *name = m_definition->GetName();
    const bool refused = m_connection->ClearRefused(name, m_definition->IsTemporary());
    const bool cleared = !refused && m_connection->ClearTable(name, m_definition->IsTemporary());
    m_cache->Reset(false);
    m_lastRead = -1;
    // One refused before anything was sent (Oracle's inside a transaction) keeps the memos the client wrote
    // and the last record.
    if (refused)
        return false;
    // Once anything was sent, the memos the client wrote may belong to rows that are gone; a failed clearing
    // leaves the last record as the table's own count tells it.
    ResetBlobs();
    m_refreshTimer.Start();
    if (!cleared) {
        m_lastRecno = AskLastRecno();
        return false;
    }
    m_lastRecno = 0;
    return m_connection->AfterCreateTable(m_definition.get()) == 0;
}

bool tISAMFile::Pack() {
    if (RefusedWrite(-19, "tISAMFile::Pack", "PACK not supported on READONLY Table."))
        return false;
    const bool packed = m_connection->PackTable(m_definition->GetName());
    m_cache->Reset(false);
    return packed;
}

} // namespace vandrel
