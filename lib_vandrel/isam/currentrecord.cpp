/*
 * Brings the row of the cache's current record number into the file's record image, m_current.
 * ReadCurrent decides whether a read is needed, OpenCurrentRecord picks the statement and the
 * text, FetchCurrentRow takes the one row and MapToClient spreads its columns over the image. The
 * select is built up to the record number's name and kept in m_currentSQL, so that later reads add
 * or bind only the number. Results travel partly in members: a false return with m_readFailed set
 * is an error, and without it there was no row to read.
 */
#include <cstdio>
#include <cstring>

#include "lib_base/assertexp.h"
#include "lib_base/consolelog.h"
#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/field.h"
#include "lib_vandrel/dbconn/sqlident.h"
#include "lib_vandrel/dbconn/statement.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/isam/isamfile.h"

namespace vandrel {

namespace {
constexpr const char *kSource = "tISAMFile::OpenCurrentRecord";
} // namespace

// Returns true without a read when the record number is the one read last, unless `force` is set.
// After a false return, m_rowGone says that the row does not exist and m_readFailed that the read
// itself went wrong; record number 0 sets neither.
bool tISAMFile::ReadCurrent(bool force) {
    int64_t recno = m_cache->GetRecno();
    bool ok = true;
    m_readFailed = false;
    m_rowGone = false;
    if (force || recno != m_lastRead) {
        ok = OpenCurrentRecord();
        // Without a row the image is untouched: it still holds the record read last.
        m_rowGone = !ok && !m_readFailed && recno != 0;
        // A missing row leaves m_lastRead alone, since the image is still that of the earlier
        // record: after reading 7 and missing 9, going back to 7 needs no read. An error or record
        // number 0 sets -1, so that the next real record number is read anew.
        if (ok || !m_rowGone)
            m_lastRead = ok ? recno : -1;
        if (ok)
            m_imageRecno = recno;
    }
    m_keyChanged = false;
    m_filterSet = false;
    return ok;
}

// Leaves in m_sql a select that stops right after "TBL.R_E_C_N_O_", without a comparison; the
// caller completes it. The filter therefore goes before the record number here, so that the number
// can still be appended at the end.
void tISAMFile::BuildCurrentSelect(bool filtered) {
    const tTableDefinition &def = *m_definition;
    // Columns are written bare; with joins every column of the file's table is qualified, since a joined
    // table may have a column of the same name.
    const bool qualify = !m_resolvedJoins.empty();
    m_sql = "SELECT ";
    bool any = false;
    for (int32_t i = 0; i < def.GetFieldCount(); ++i) {
        const tField &field = *def.GetField(i);
        // Memo fields are not selected, so their place in the image stays zero after MapToClient.
        if (field.Type == 'M' || !field.Registered || !field.RealColumn ||
            !m_fieldMap[static_cast<size_t>(i)])
            continue;
        if (any)
            m_sql += ",";
        if (i == def.GetDeletedPos() || qualify)
            m_sql += "TBL.";
        m_sql += field.Name;
        any = true;
    }
    for (const tResolvedJoin &join : m_resolvedJoins)
        for (const auto &item : join.Items) {
            if (any)
                m_sql += ",";
            m_sql += join.Qualifier;
            m_sql += ".";
            m_sql += item.first;
            // MapToClient finds a field by the column's name in the result, so a joined column
            // that goes by another name in the file is renamed here.
            if (item.first != item.second) {
                m_sql += " AS ";
                m_sql += item.second;
            }
            any = true;
        }
    m_sql += " FROM ";
    m_sql += GetOwnerPrefix();
    m_sql += def.GetName();
    m_sql += " TBL";
    const bool unified = m_connection->GetUnifiedMode() == 2;
    for (const tResolvedJoin &join : m_resolvedJoins) {
        m_sql += " LEFT JOIN ";
        m_sql += m_connection->GetOwner();
        m_sql += join.Table;
        m_sql += " ";
        m_sql += join.Alias;
        m_sql += " ON ( ";
        m_sql += join.Condition;
        // The deleted mark is tested in the ON part, not in the WHERE: a deleted joined row then
        // gives NULLs, as a missing one does, and the file's own row is still returned.
        if (!unified && join.HasDeleted) {
            m_sql += " AND ";
            m_sql += join.Qualifier.c_str()[0] == ' ' ? "" : " ";
            m_sql += join.Alias;
            m_sql += ".D_E_L_E_T_ != '*'";
        }
        m_sql += " ) ";
    }
    AddFromHook();
    m_sql += " WHERE ";
    if (filtered) {
        AddCurrentFilter();
        m_sql += " AND ";
    }
    m_sql += "TBL.R_E_C_N_O_";
}

// Writes the filter as one condition that can stand on either side of an AND. m_whereWritten is
// set before AddFilterConditions because a first condition is already in the text; "1=1" serves as
// that condition and keeps the text valid when the filter adds nothing.
void tISAMFile::AddCurrentFilter() {
    if (m_resolvedJoins.empty()) {
        m_whereWritten = true;
        m_sql += "1=1";
        AddFilterConditions();
        return;
    }
    // The filter names the table's columns bare, as its page selects do; beside joined tables a column could
    // be another's, so the filter is asked of the table alone.
    m_sql += "EXISTS (SELECT 1 FROM ";
    // The bare R_E_C_N_O_ belongs to the inner table, which has no alias, while TBL reaches out to
    // the row of the outer select.
    m_sql += GetOwnerPrefix();
    m_sql += m_definition->GetName();
    m_sql += " WHERE R_E_C_N_O_ = TBL.R_E_C_N_O_";
    m_whereWritten = true;
    AddFilterConditions();
    m_sql += ")";
}

// Writes the number into the text itself. The false return tells OpenCurrentRecord that there is
// no marker to bind, so it runs the text with ExecDirect instead of ExecWithNumber.
bool tISAMFile::AddRecnoEquals(int64_t recno) {
    char text[40];
    std::snprintf(text, sizeof text, " = %lld", static_cast<long long>(recno));
    m_sql += text;
    AddSelectSuffix();
    return false;
}

void tISAMFile::AddCurrentRecnoCond() {}

// Chooses among three ways: a filtered read beside an existing prepared statement goes to
// OpenFilteredRecord, a read without a prepared statement or in one step runs on m_stmt, and the
// rest run on m_currentStmt. False with m_readFailed unset means that there is no such row.
bool tISAMFile::OpenCurrentRecord() {
    const int64_t recno = m_cache->GetRecno();
    if (recno == 0)
        return false;
    m_readFromPage = false;
    // Created at the first read that wants it and kept for the following ones.
    if (m_connection->GetSettings().PreparedStmt && !m_currentStmt)
        m_currentStmt.reset(m_connection->CreateStatement());
    if (m_filteredRead && m_currentStmt)
        return OpenFilteredRecord(recno);
    const bool fresh = m_currentSQL.IsEmpty();
    // A read in one step beside the prepared statement, and a read under the filter, leave the kept text
    // (m_currentSQL) for the reads after: their own text is assembled for them alone.
    const bool beside = m_filteredRead || (m_currentStmt && ReadsInOneStep());
    if (fresh || beside)
        BuildCurrentSelect(m_filteredRead);
    m_readOnMain = !m_currentStmt || beside;

    if (m_readOnMain) {
        // m_currentSQL keeps the text without a number, and only m_sql is completed. Reading 42
        // and then 43 thus starts twice from "... WHERE TBL.R_E_C_N_O_" and ends in " = 42" and "
        // = 43".
        if (!beside && fresh)
            m_currentSQL = m_sql;
        else if (!beside)
            m_sql = m_currentSQL;
        bool marker = AddRecnoEquals(recno);
        bool ok = marker ? m_stmt->ExecWithNumber(m_sql.c_str(), static_cast<double>(recno), kSource)
                         : m_stmt->ExecDirect(m_sql.c_str(), kSource, true, false);
        bool row = false;
        if (!ok) {
            m_readFailed = true;
            // Dropping the kept text makes the next read build it again. A text assembled for this
            // read alone says nothing about the kept one, which stays.
            if (!beside)
                m_currentSQL.Clear();
        } else {
            row = FetchCurrentRow(*m_stmt);
        }
        // Closed only after FetchCurrentRow has copied the row, as the column values are read from
        // the statement.
        m_stmt->Close();
        return row;
    }

    if (fresh) {
        // The field list belongs to the old select. MapToClient rebuilds it only when the number
        // of columns differs, so another select with as many columns would be matched to the wrong
        // fields.
        m_currentFields.clear();
        m_currentStmt->Close();
        AddCurrentRecnoCond();
        m_currentSQL = m_sql;
        if (!m_currentStmt->Prepare(m_currentSQL.c_str(), kSource) ||
            !m_currentStmt->ExecRecnoStmt(m_currentSQL.c_str(), recno, kSource)) {
            m_readFailed = true;
            m_currentSQL.Clear();
            m_currentStmt->Close();
            // Later reads skip Prepare and only execute with the new number, which is why every
            // failure here clears m_currentSQL: the next read then prepares again.
            return false;
        }
    } else if (!m_currentStmt->ExecRecnoStmt(m_currentSQL.c_str(), recno, kSource)) {
        m_readFailed = true;
        m_currentStmt->Close();
        m_currentSQL.Clear();
        return false;
    }
    const bool row = FetchCurrentRow(*m_currentStmt, &m_currentFields);
    m_currentStmt->ReleasePreparedStmt();
    return row;
}

// Keeps three outcomes apart: a row mapped, no row (false, m_readFailed unchanged), and a failed
// fetch or a row that could not be mapped (false, m_readFailed set).
bool tISAMFile::FetchCurrentRow(tStatement &statement, std::vector<const tField *> *fields) {
    bool row = false;
    if (statement.Fetch()) {
        row = MapToClient(statement, fields);
        m_readFailed = !row;
    } else if (statement.FetchFailed()) {
        m_readFailed = true;
    }
    return row;
}

bool tISAMFile::OpenFilteredRecord(int64_t recno) {
    // The prepared statement's form with the filter after its record number, prepared on the main statement
    // for this read alone: the kept text and statement stay for the reads without the filter.
    m_readOnMain = true;
    BuildCurrentSelect();
    AddCurrentRecnoCond();
    m_sql += " AND ";
    AddCurrentFilter();
    bool row = false;
    // A failure here does not clear m_currentSQL, because the kept statement was not involved. The
    // row is mapped without m_currentFields for the same reason: that list describes the kept
    // select.
    if (!m_stmt->Prepare(m_sql.c_str(), kSource) || !m_stmt->ExecRecnoStmt(m_sql.c_str(), recno, kSource))
        m_readFailed = true;
    else
        row = FetchCurrentRow(*m_stmt);
    m_stmt->Close();
    return row;
}

// Fills the image from the statement's current row. With `fields` given, the match of columns to
// fields is looked up once and reused for later rows; without it each column is looked up by name.
// False means that a text could not be stored, and the image is then incomplete.
bool tISAMFile::MapToClient(tStatement &statement, std::vector<const tField *> *fields) {
    const tTableDefinition &def = *m_definition;
    std::memset(m_current.data(), 0, m_current.size());
    // The old image is already wiped, so it belongs to no record until ReadCurrent sets the number
    // after a complete read.
    m_imageRecno = 0;
    const int16_t columns = statement.GetColumnCount();
    // Unknown columns are stored as null entries, so that position c of the list stays column c:
    // columns A, X, B with X unknown give A, null, B.
    if (fields != nullptr && fields->size() != static_cast<size_t>(columns > 0 ? columns : 0)) {
        fields->clear();
        for (int16_t c = 0; c < columns; ++c)
            fields->push_back(FindFieldAnyCase(def, statement.GetColumn(c).Name));
    }
    for (int16_t c = 0; c < columns; ++c) {
        tColumnRecord &column = statement.GetColumn(c);
        const tField *field =
            fields != nullptr ? (*fields)[static_cast<size_t>(c)] : FindFieldAnyCase(def, column.Name);
        if (field == nullptr) {
            ConsoleLogPrintf("[WARNING] (tISAMFile::MapToClient) Table %s Field %s not found in mirror "
                             "structure definition.\n",
                             def.GetFullName(), column.Name);
            continue;
        }
        if (!field->Registered)
            continue;
        char *target = m_current.data() + field->BufferOffset;
        // A length below 1 counts as NULL, so an empty text is treated like one. It also means
        // that the length is positive wherever it is used further down.
        const bool isNull = column.NullFlag == -1 || column.LengthInd < 1;
        if (column.Kind == 'C' && column.Value.Text == nullptr && !isNull) {
            // A driver that gives a length without the text: the value reads as blanks, the file goes on.
            if (!m_textlessWarned) {
                m_textlessWarned = true;
                ConsoleLogPrintf("[ERROR] (tISAMFile::MapToClient) Table %s Field %s INVALID CONTENT.\n",
                                 def.GetFullName(), column.Name);
            }
            if (field->Type == 'L')
                *target = 'F';
            else if (field->Type == 'C' || field->Type == 'D')
                std::memset(target, ' ', field->Type == 'C' ? field->Length : 8);
            continue;
        }
        // Apart from a logical, a NULL keeps the zero bytes of the wiped image, which read as 0.0
        // in a number.
        if (isNull) {
            if (field->Type == 'L')
                *target = 'F';
            continue;
        }
        // A character value: the bytes the fetch returned, up to the first NUL.
        auto textValue = [&column](size_t &n) -> const char * {
            if (column.Kind != 'C' || column.Value.Text == nullptr) {
                n = 0;
                return "";
            }
            // The reported length can be that of the whole value even when the buffer took less.
            // With length 12 and size 10 at most 10 bytes are looked at, and a NUL at the third
            // byte gives n = 2.
            size_t limit = static_cast<size_t>(column.LengthInd);
            if (column.Size > 0 && limit > static_cast<size_t>(column.Size))
                limit = static_cast<size_t>(column.Size);
            n = strnlen(column.Value.Text, limit);
            return column.Value.Text;
        };
        switch (field->Type) {
        case 'C': {
            size_t n;
            const char *text = textValue(n);
            // A refused text ends the mapping at once, and FetchCurrentRow reports the row as a
            // failed read.
            if (!CopyTextToField(*m_connection, "tISAMFile::MapToClient", *field, "Table", def.GetFullName(),
                                 text, n, target))
                return false;
            break;
        }
        case 'D': {
            size_t n;
            const char *text = textValue(n);
            std::memcpy(target, text, n < 8 ? n : 8);
            break;
        }
        case 'G':
        case 'J': {
            // Only a timestamp column is converted, its time part dropped: 5 March 2024 becomes
            // "20240305". Any other kind leaves the field zero.
            if (column.Kind != 'J')
                break;
            char date[16];
            std::snprintf(date, sizeof date, "%04hu%02hu%02hu",
                          static_cast<unsigned short>(column.Value.Stamp.year), column.Value.Stamp.month,
                          column.Value.Stamp.day);
            std::memcpy(target, date, 8);
            break;
        }
        case 'L': {
            size_t n;
            const char *text = textValue(n);
            *target = n == 0 || text[0] == ' ' ? 'F' : text[0];
            break;
        }
        case 'N':
        case 'R': {
            double value = column.Kind == 'N' ? column.Value.Number : 0;
            value = RoundDecimals(value, field->Decimals);
            // Copied as bytes because the field's offset in the record need not be aligned for a
            // double.
            std::memcpy(target, &value, sizeof value);
            break;
        }
        case 'M':
            break;
        default: {
            tString text;
            text.sprintf(Translate("tISAMFile", "Unknown field type [%c] for field [%s]\n"), field->Type,
                         field->Name.c_str());
            m_connection->LogWarning("tISAMFile::MapToClient", text.c_str());
            break;
        }
        }
    }
    return true;
}

} // namespace vandrel
