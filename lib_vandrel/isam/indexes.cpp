#include <cstdio>
#include <cstring>
#include <string>

#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_vandrel/dbconn/dbconnection.h"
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
    m_definition = std::move(fresh);
    SizeImages();
    m_lastRead = -1;
    m_currentSQL.Clear();
}

bool tISAMFile::CreateIndex(const char *, const char *, tDBConnection *) {
    m_connection->SetError(-19, "tISAMFile::CreateIndex",
                           Translate("tISAMFile", "Index creation is not available.\n"), true);
    return false;
}

bool tISAMFile::CreateVIndex(const char *, const char *) {
    m_connection->SetError(-19, "tISAMFile::CreateVIndex",
                           Translate("tISAMFile", "Virtual index creation is not available.\n"), true);
    return false;
}

} // namespace vandrel
