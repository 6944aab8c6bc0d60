#include "lib_vandrel/drivers/mssql/mssqlisamfile.h"

#include <cstdio>

#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/mssql/mssqlconnection.h"
#include "lib_vandrel/isam/filter/filterclasses.h"
#include "lib_vandrel/isam/filter/filterdialect.h"

namespace vandrel {

namespace {

// The xBase functions SQL Server evaluates alike; TRIM trims both ends.
const dialect::tFunctionName kFunctions[] = {
    {"LOWER"},       {"UPPER"},        {"SPACE"},
    {"LEFT"},        {"RIGHT"},        {"TRIM", "RTRIM(LTRIM", ")"},
    {"CHR", "CHAR"}, {"ASC", "ASCII"}, {"STRTRAN", "REPLACE"},
};

// An operand of CHARINDEX: a character field longer than 1 compared as CHAR of its length.
bool RenderOperand(tFilterElement *node, bool, tString &out) {
    const tField *field = dialect::FieldOf(node);
    if (field != nullptr && field->Type == 'C' && field->Length > 1) {
        tString sql;
        if (!dialect::RenderNode(node, sql))
            return false;
        char head[48];
        std::snprintf(head, sizeof head, "CONVERT(CHAR(%d),", static_cast<int>(field->Length));
        out += head;
        out += sql;
        out += ")";
        return true;
    }
    return dialect::RenderNode(node, out);
}

// The one argument of a call that names a field of the table, or none.
const tField *FieldArgument(const tFilterElement *arguments) {
    if (arguments == nullptr || dynamic_cast<const tFLTParam *>(arguments) != nullptr)
        return nullptr;
    const tField *field = arguments->GetField();
    return field != nullptr && field->RealColumn ? field : nullptr;
}

} // namespace

tMSSQLISAMFile::tMSSQLISAMFile(tMSSQLConnection *connection, std::unique_ptr<tTableDefinition> definition,
                               tCommBuffer *buffer, uint32_t owner)
    : tISAMFile(connection, std::move(definition), buffer, owner) {
    if (connection->GetSettings().PreparedStmt)
        m_currentStmt.reset(connection->CreateStatement());
}

tMSSQLISAMFile::~tMSSQLISAMFile() = default;

tMSSQLConnection *tMSSQLISAMFile::MsConn() const {
    return static_cast<tMSSQLConnection *>(m_connection);
}

void tMSSQLISAMFile::AppendChar(tString &out, unsigned char c, bool afterEscaped, bool first, bool last) {
    if (!first && !afterEscaped)
        out += " +";
    char text[16];
    std::snprintf(text, sizeof text, "CHAR(%u)", static_cast<unsigned>(c));
    out += text;
    if (!last)
        out += " + ";
}

void tMSSQLISAMFile::AddSelectPrefix(bool, bool) {
    if (GetPageSize() != 0) {
        char text[32];
        std::snprintf(text, sizeof text, " TOP %d ", static_cast<int>(GetPageSize()));
        m_sql += text;
    }
}

void tMSSQLISAMFile::AddCurrentRecnoCond() {
    m_sql += " = ?";
}

void tMSSQLISAMFile::AddIndexStorage() {
    if (!IsTempTable())
        MsConn()->GetIndexStorageClause(m_sql);
}

bool tMSSQLISAMFile::TranslateContains(tString &out, tFilterElement *left, tFilterElement *right) {
    dialect::tContainsForm form{"CHARINDEX(", ")>0 "};
    form.operand = RenderOperand;
    return dialect::AppendContains(out, form, left, right);
}

bool tMSSQLISAMFile::TranslateSubstr(tString &out, tFilterElement *text, tFilterElement *start,
                                     tFilterElement *length) {
    return dialect::AppendSubstring(out, {" SUBSTRING(", dialect::RestOfField}, text, start, length);
}

bool tMSSQLISAMFile::TranslateFunction(tString &name, tFilterElement *arguments, tString &replacement,
                                       tString &suffix) {
    // RIGHT would count the trailing blanks that the client's trimmed values do not have.
    if (dialect::IsNamed(name, "RIGHT") && m_connection->GetSettings().TrimRightSpace)
        return false;
    if (dialect::RenameFunction(kFunctions, name, arguments, suffix))
        return true;
    if (!dialect::IsNamed(name, "EMPTY"))
        return false;
    const tField *field = FieldArgument(arguments);
    if (field == nullptr)
        return false;
    // The column itself: the node's own rendering already wraps dates and nullable columns.
    replacement.Clear();
    return dialect::AppendEmptyCondition(replacement, *field, *m_connection, {"coalesce"}, tString());
}

bool tMSSQLISAMFile::GetDBLockQuery(tString &out, int64_t recno) {
    tMSSQLConnection *conn = MsConn();
    if (conn->GetSettings().UseLockInDB && !conn->HasMars()) {
        tString text("\n**************************************************************************\n");
        text +=
            "*** Unable to use LOCKINDB with MSSQL if MARS is not available or enabled.\n*** Check if your "
            "MSSQL DRIVER is MARS capable and/or MARS is enabled.\n*** LOCKINDB ARE DISABLED FOR THIS "
            "CONNECTION ***\n";
        text += "**************************************************************************\n";
        conn->LogWarning("tMSSQLISAMFile::GetDBLockQuery", text.c_str());
        conn->SetUseLockInDB(false);
        return false;
    }
    out = "SELECT R_E_C_N_O_ FROM ";
    out += GetOwnerPrefix();
    tMSSQLConnection::AppendName(out, m_definition->GetName());
    out += " WITH (UPDLOCK) WHERE R_E_C_N_O_ = ";
    out += tString(std::to_string(recno));
    return true;
}

} // namespace vandrel
