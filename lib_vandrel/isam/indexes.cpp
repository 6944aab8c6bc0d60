#include <cstdio>
#include <cstring>
#include <string>

#include "lib_base/assertexp.h"
#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/errorlog.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/sqlident.h"
#include "lib_vandrel/dbconn/statement.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/isam/isamfile.h"
#include "lib_vandrel/isam/listitems.h"

namespace vandrel {

void tISAMFile::SendIndexList(tCommBuffer &reply) {
    const tTableDefinition &def = *m_definition;
    // A key field's number as the client counts its fields: the control columns before it left out.
    auto clientNumber = [&def](int16_t fieldNo) {
        int32_t number = fieldNo;
        if (def.GetRecnoPos() >= 0 && def.GetRecnoPos() < fieldNo)
            --number;
        for (int16_t pos : {def.GetRecDelPos(), def.GetStampPos(), def.GetInsDtPos()})
            if (pos > 0 && pos <= fieldNo)
                --number;
        return static_cast<int16_t>(number + 1);
    };
    tString names, keys;
    char item[16];
    for (int32_t i = 0; i < def.GetIndexCount(); ++i) {
        const tIndexDefinition &index = *def.GetIndex(i);
        if (i > 0) {
            names += ",";
            keys += ";";
        }
        names += index.Name;
        bool first = true;
        for (int16_t key : index.Keys) {
            if (key == def.GetRecnoPos())
                continue;
            std::snprintf(item, sizeof item, "%03hd", clientNumber(key));
            if (!first)
                keys += ",";
            keys += item;
            first = false;
        }
    }
    reply.PutPChar(names.c_str());
    reply.PutPChar(keys.c_str());
}

int16_t tISAMFile::SetOrder(int16_t order) {
    if (order < 0 || order > m_definition->GetIndexCount())
        return -14;
    // An index with a key the record image does not hold (a control column the definition leaves out, a
    // column of a type the driver does not read, a memo) could be neither sought nor paged by: it is answered
    // as an order that does not exist. The definition's build logged it.
    if (order > 0 && m_definition->FindKeyOutsideImage(*m_definition->GetIndex(order - 1)) >= 0)
        return -14;
    m_order = order;
    tString map(m_fieldMapText);
    SrvMap(map.c_str());
    return 0;
}

bool tISAMFile::IsCurrentKeyField(int32_t fieldNo) const {
    if (m_cache->GetOrder() == 0 && !m_orderBy)
        return false;
    const tIndexDefinition *index = GetCurrentIndex();
    if (index == nullptr)
        return false;
    for (int16_t key : index->Keys)
        if (key == fieldNo)
            return true;
    return false;
}

int16_t tISAMFile::SrvMap(const char *fields) {
    m_fieldMapText = fields ? fields : "";
    if (m_fieldMapText.IsEmpty()) {
        std::fill(m_fieldMap.begin(), m_fieldMap.end(), 1);
        m_allFields = true;
    } else {
        std::fill(m_fieldMap.begin(), m_fieldMap.end(), 0);
        std::string list = m_fieldMapText.c_str();
        if (const tIndexDefinition *index = GetCurrentIndex())
            for (int16_t key : index->Keys) {
                // Every key is a field of the definition (ReloadStructure renumbers the KEYFLD order); one
                // outside it maps nothing rather than failing.
                if (key < 0 || key >= m_definition->GetFieldCount())
                    continue;
                list += ",";
                list += m_definition->GetField(key)->Name.c_str();
            }
        for (const std::string &name : SplitItems(list.c_str(), ',')) {
            if (const tField *field = FindField(name.c_str())) {
                m_fieldMap[static_cast<size_t>(field->Number)] = 1;
            } else {
                tString text;
                text.sprintf(Translate("tISAMFile", "Invalid field %s\n"), name.c_str());
                m_connection->LogWarning("tISAMFile::SrvMap", text.c_str());
            }
        }
        for (int16_t pos : {m_definition->GetRecnoPos(), m_definition->GetDeletedPos()})
            if (pos >= 0)
                m_fieldMap[static_cast<size_t>(pos)] = 1;
        m_allFields = false;
    }
    m_lastRead = -1;
    m_currentSQL.Clear();
    return 0;
}

void tISAMFile::ReloadStructure() {
    tTableDefPtr cached =
        m_connection->GetCacheTableDef(m_definition->GetName(), m_connection->GetAlias(), false);
    if (!cached)
        return;
    std::unique_ptr<tTableDefinition> fresh = m_connection->CopyTableDef(*cached);
    fresh->SetTemporary(m_definition->IsTemporary());
    // The joined fields Open added belong to the file, not to the table.
    for (int32_t i = 0; i < m_definition->GetFieldCount(); ++i) {
        const tField &field = *m_definition->GetField(i);
        if (!field.RealColumn && fresh->FindField(field.Name.c_str()) == nullptr)
            fresh->AddField(field.Name.c_str(), field.Type, field.Length, field.Decimals, true, false);
    }
    // The KEYFLD order names its keys by the old field numbers: they are carried over by name. A key whose
    // column is gone, or one the new record image does not hold, ends the order there (as the page keys end
    // at a key outside the image); the record number stays its last key.
    if (m_orderBy) {
        auto index = std::make_unique<tIndexDefinition>(*m_orderBy);
        index->Keys.clear();
        const int16_t oldRecno = m_definition->GetRecnoPos();
        for (int16_t key : m_orderBy->Keys) {
            if (key == oldRecno || key < 0 || key >= m_definition->GetFieldCount())
                break;
            const tField *field = fresh->FindField(m_definition->GetField(key)->Name.c_str());
            if (field == nullptr || !fresh->IsImageKey(field->Number) ||
                field->Number == fresh->GetRecnoPos())
                break;
            index->AddKey(field->Number);
        }
        if (fresh->GetRecnoPos() >= 0)
            index->AddKey(fresh->GetRecnoPos());
        m_orderBy = std::move(index);
        m_cache->SetOrder(-1);
    }
    m_definition = std::move(fresh);
    SizeImages();
    m_lastRead = -1;
    m_currentSQL.Clear();
    // The kept seek and page statements describe the old columns.
    if (m_seekStmt)
        m_seekStmt->Close();
    ClosePageStatements();
    m_seekParams.reset();
    m_seekSQL.Clear();
}

namespace {

// The field name of one item of a key expression: the text after the last "(", then after the first ">"
// (an alias "X->" is dropped), blanks skipped, up to a blank, ")", "," or the end; at most 255 characters.
tString KeyFieldName(const char *item) {
    const char *p = item ? item : "";
    if (const char *open = std::strrchr(p, '('))
        p = open + 1;
    if (const char *arrow = std::strchr(p, '>'))
        p = arrow + 1;
    while (*p == ' ')
        ++p;
    tString name;
    for (int n = 0; *p && *p != ' ' && *p != ')' && *p != ',' && n < 255; ++p, ++n)
        name += *p;
    return name;
}

} // namespace

// The definition of a new index from a key expression: its fields' numbers in key order and R_E_C_N_O_
// last, each field's name appended to columns followed by ",". Null with the error recorded when the name is
// no plain name, the table has no record numbers or a field is unknown. upper: field names are looked up
// upper-cased (a DBMS index), else as written (a virtual index).
std::unique_ptr<tIndexDefinition> tISAMFile::NewKeyIndex(tString &name, const char *expression, bool upper,
                                                         tString &columns, const char *source) {
    name.Upper();
    tString text;
    // Index names reach the DDL text and the metadata as they stand: only plain names pass.
    if (!IsSafeSQLName(name.c_str(), false)) {
        text.sprintf(Translate("tISAMFile", "Invalid index name [%s]."), name.c_str());
    } else if (m_definition->GetRecnoPos() < 0) {
        text.sprintf(Translate("tISAMFile", "Table [%s] has no R_E_C_N_O_ field."), m_definition->GetName());
    }
    if (!text.IsEmpty()) {
        m_connection->SetError(-19, source, text.c_str(), true);
        return nullptr;
    }
    auto index = std::make_unique<tIndexDefinition>(name.c_str(), false);
    for (const std::string &item : SplitItems(expression ? expression : "", '+')) {
        tString field = KeyFieldName(item.c_str());
        if (upper)
            field.Upper();
        const tField *found = m_definition->FindField(field.c_str());
        // A field the record image does not hold could not order the work area (see SetOrder).
        if (found == nullptr || !found->RealColumn || !m_definition->IsImageKey(found->Number)) {
            text.sprintf(Translate("tISAMFile", "Field [%s] not found."), field.c_str());
            m_connection->SetError(-19, source, text.c_str(), true);
            return nullptr;
        }
        columns += upper ? found->Name : field;
        columns += ",";
        index->AddKey(found->Number);
    }
    index->AddKey(m_definition->GetRecnoPos());
    return index;
}

bool tISAMFile::CreateIndex(const char *name, const char *expression, tDBConnection *on) {
    const char *source = "tISAMFile::CreateIndex";
    if (RefusedWrite(-19, source, "Create Index not supported on READONLY Table."))
        return false;
    tDBConnection *connection = on ? on : m_connection;
    tTableDefinition &def = *m_definition;
    tString indexName(name ? name : "");
    tString columns;
    std::unique_ptr<tIndexDefinition> index = NewKeyIndex(indexName, expression, true, columns, source);
    if (!index)
        return false;
    tString sqlName(indexName);
    if (def.IsTemporary())
        m_connection->ToNativeTempName(sqlName);
    m_sql = "CREATE INDEX ";
    if (def.IsTemporary() && connection->GetDBMSType() == DBMS_DB2)
        m_sql += GetOwnerPrefix();
    m_sql += sqlName;
    m_sql += " ON ";
    m_sql += GetOwnerPrefix();
    m_sql += def.GetName();
    m_sql += "(";
    m_sql += columns;
    m_sql += "R_E_C_N_O_";
    if (connection->GetUnifiedMode() != 2)
        m_sql += ",D_E_L_E_T_";
    m_sql += ")";
    AddIndexStorage();

    bool ok;
    {
        tAutoStatement statement(connection->CreateStatement());
        ok = statement.Get() && statement->ExecDirect(m_sql.c_str(), source, true, false);
        if (!ok && statement.Get() && connection->GetDBMSType() == DBMS_OPENEDGE &&
            statement->GetLastError() == -210017) {
            tString inactive(m_sql);
            inactive += " PRO_ACTIVE 'n'";
            statement->Close();
            if (statement->ExecDirect(inactive.c_str(), source, true, false)) {
                tString text;
                text.sprintf(Translate("tISAMFile",
                                       "[WARNING] Index %s created as INACTIVE index. This index should be "
                                       "activated through OpenEdge IDXACTIVATE feature for PROUTIL App."),
                             indexName.c_str());
                LogError(text.c_str());
                ok = true;
            }
        }
        if (statement.Get())
            statement->Close();
    }
    if (!ok && connection != m_connection) {
        // The client reads its errors on its own session's connection.
        m_connection->SetErrorText(connection->GetLastErrorText(), source, false);
    }
    if (!ok)
        return false;

    if (def.IsTemporary()) {
        if (m_session != nullptr)
            if (tTableDefinition *temporary = m_session->FindTempTableDef(def.GetName()))
                temporary->AddIndex(std::make_unique<tIndexDefinition>(*index));
        def.AddIndex(std::move(index));
    } else {
        def.AddIndex(std::move(index));
        m_connection->ReloadCacheTableDef(def.GetName());
    }
    return true;
}

bool tISAMFile::CreateVIndex(const char *name, const char *expression) {
    const char *source = "tISAMFile::CreateVIndex";
    if (RefusedWrite(-19, source, "Create Index not supported on READONLY Table."))
        return false;
    tTableDefinition &def = *m_definition;
    if (def.IsTemporary()) {
        m_connection->SetError(
            -19, source, Translate("tISAMFile", "Temporary file does ont support virtual indexes."), true);
        return false;
    }
    tString indexName(name ? name : "");
    tString key;
    std::unique_ptr<tIndexDefinition> index = NewKeyIndex(indexName, expression, false, key, source);
    if (!index)
        return false;
    index->Virtual = true;
    key += "R_E_C_N_O_";

    // The values are bound, never pasted into the text; they are stored upper-cased.
    tString env(m_connection->GetAlias());
    if (env.IsEmpty())
        env = " ";
    tString table(def.GetName());
    env.Upper();
    table.Upper();
    key.Upper();
    tBindParamList params;
    params.Add(new tBindParam('C', const_cast<char *>(env.c_str()), env.Length(), true));
    params.Add(new tBindParam('C', const_cast<char *>(table.c_str()), table.Length(), true));
    params.Add(new tBindParam('C', const_cast<char *>(indexName.c_str()), indexName.Length(), true));
    params.Add(new tBindParam('C', const_cast<char *>(key.c_str()), key.Length(), true));
    const bool ok = m_stmt->ExecuteWithParams(
        "INSERT INTO QOR_VIRTUALIDX(IDX_ENV,IDX_TABLE,IDX_NAME,IDX_KEY) VALUES(?,?,?,?)", &params, source,
        true, false);
    m_stmt->Close();
    if (!ok)
        return false;
    def.AddIndex(std::move(index));
    m_connection->ReloadCacheTableDef(def.GetName());
    return true;
}

} // namespace vandrel
