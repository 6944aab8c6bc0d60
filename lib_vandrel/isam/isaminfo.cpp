// The information report of an ISAM file: its own section, the current record as the DBMS returned it, the
// memo contents waiting to be saved, then the generic section.

#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/statement.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/isam/isamfile.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tISAMFile", text);
}

// The label is translated here and the value is added as given, so a caller translates fixed words
// such as YES or NULL itself and passes data untouched.
void Line(tString &text, const char *label, const char *value) {
    text += Tr(label);
    text += value;
    text += "\n";
}

// One result column of the current-record read, described by the field of the same name.
void AppendColumn(tString &text, tStatement &statement, int16_t column, const tTableDefinition &definition) {
    tColumnRecord &record = statement.GetColumn(column);
    const tField *field = definition.FindField(record.Name);
    tString line;
    if (field == nullptr) {
        line.sprintf("Field [%20s] ERROR : NOT FOUND IN MIRROR.\n", record.Name);
    } else if (record.LengthInd <= 0 && field->Type != 'N') {
        line.sprintf("Field [%20s] ERROR : INVALID CONTENT.", record.Name);
    } else {
        switch (field->Type) {
        case 'C':
        case 'D':
        case 'L': {
            // FieldAsString is called only for a column bound as characters. With any other
            // binding the field prints empty brackets.
            tString value = record.Kind == 'C' ? statement.FieldAsString(column) : tString();
            line.sprintf("Field [%20s] [%c] [%s]\n", record.Name, field->Type, value.c_str());
            break;
        }
        // Both numeric types print as [N]. A column that was not bound as a number shows 0.000000.
        case 'N':
        case 'R':
            line.sprintf("Field [%20s] [N] [%f]\n", record.Name,
                         record.Kind == 'N' ? statement.FieldAsDouble(column) : 0.0);
            break;
        default:
            line.sprintf("Field [%20s] [%c]\n", record.Name, field->Type);
            break;
        }
    }
    text += line;
}

} // namespace

// Everything is appended to text, so what the caller already has in it stays in front. The call is
// not purely passive: it may read the current record again through OpenCurrentRecord.
void tISAMFile::GetInfo(tString &text) {
    tString value;
    text += Tr("\n[ISAM FILE INFORMATION]\n");
    value = m_exclusive ? Tr("[EXCLUSIVE]") : Tr("[SHARED]");
    value += m_readOnly ? Tr(" [READONLY]") : " ";
    Line(text, "Open Mode ................: ", value.c_str());
    Line(text, "Mapper Fields ............: ", m_fieldMapText.c_str());
    Line(text, "FULL Mapped Table ........: ", m_allFields ? Tr("YES") : Tr("NO"));
    Line(text, "Mirror Structure .........: ", m_definition ? Tr("OK") : Tr("NULL"));
    Line(text, "Table Statement ..........: ", m_stmt ? Tr("OK") : Tr("NULL"));
    Line(text, "Deleted Filter ...........: ", m_setDeleted ? Tr("ON") : Tr("OFF"));
    // Each raised flag adds its own word and a blank, so several can stand on one line; with none
    // raised the line ends after its label.
    value.Clear();
    if (m_cacheInvalid)
        value += "[FLTCHG] ";
    if (m_filterSet)
        value += "[NEEDFIRST] ";
    if (m_keyChanged)
        value += "[KEYFLDCHG] ";
    Line(text, "Control Flags ............: ", value.c_str());
    value.sprintf("%i", static_cast<int>(m_order));
    Line(text, "Current Order ............: ", value.c_str());
    value.sprintf("%i", static_cast<int>(m_filters.size()));
    Line(text, "Filter Condition Count ...: ", value.c_str());
    value.sprintf("%lld", static_cast<long long>(GetRecno()));
    Line(text, "Current Record ...........: ", value.c_str());
    text += Tr("Current Locks (Thread) ...: ");
    // The entries print as a comma list, for example 12,15. A lock on the whole file shows as 0,
    // the number under which Lock enters it.
    if (m_locked.Count() == 0) {
        text += Tr("NONE\n");
    } else {
        bool first = true;
        for (const auto &entry : m_locked.Entries()) {
            value.sprintf(first ? "%lld" : ",%lld", static_cast<long long>(entry.Recno));
            text += value;
            first = false;
        }
        text += "\n";
    }

    // The statement that read the current record: the prepared one, unless the read ran in one step. A
    // record that came with its page is read again for this report, as no statement holds its row now.
    if (m_readFromPage && m_cache->GetRecno() > 0 && m_cache->GetRecno() == m_lastRead)
        OpenCurrentRecord();
    // m_readOnMain means that the row sits on m_stmt even though a prepared statement exists. The
    // choice comes after the possible new read above, which can change both members.
    tStatement *statement = m_currentStmt && !m_readOnMain ? m_currentStmt.get() : m_stmt.get();
    if (statement != nullptr && m_definition) {
        text += Tr("\n[CURRENT RECORD CONTENT]\n");
        for (int16_t c = 0; c < statement->GetColumnCount(); ++c)
            AppendColumn(text, *statement, c, *m_definition);
    }

    if (!m_blobs.empty()) {
        text += Tr("\n[BLOBLIST CONTENT]\n");
        // Only contents still to be saved are listed, hence the fixed "Y" for MustSave. The field
        // number is tested before it is used to fetch the name.
        for (const auto &node : m_blobs) {
            if (!node->MustSave || node->FieldNo < 0 || node->FieldNo >= m_definition->GetFieldCount())
                continue;
            tString record;
            record.sprintf("%lld", static_cast<long long>(node->Record));
            tString line;
            // Content is printed as a C string and so ends at its first NUL, while Length gives
            // the full byte count; for a binary memo the two can differ.
            line.sprintf("Field [%20s] MustSave [%s] MustRead [%s] Record [%s] Content[%s] Length [%u]\n",
                         m_definition->GetField(node->FieldNo)->Name.c_str(), "Y", node->MustRead ? "Y" : "N",
                         record.c_str(), node->Content.c_str(),
                         static_cast<unsigned>(node->Content.Length()));
            text += line;
        }
    }

    tGenericFile::GetInfo(text);
}

} // namespace vandrel
