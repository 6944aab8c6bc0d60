/*
 * Supplies the SQL Server wording that the general ISAM file code asks for while it builds
 * selects, indexes, filters and row locks. Filter translation starts from tFilterElement nodes:
 * the helpers render a node, or read a constant or a field from it, and the Translate methods join
 * the pieces. A false answer means that the expression has no SQL form here. TranslateContains and
 * TranslateSubstr collect their text locally and append it only when each part has rendered, so a
 * refusal leaves the output as it was.
 */
#include "lib_vandrel/drivers/mssql/mssqlisamfile.h"

#include <cstdio>
#include <string_view>

#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/drivers/mssql/mssqlconnection.h"
#include "lib_vandrel/isam/filter/filterclasses.h"

namespace vandrel {

namespace {

// The node's text goes through a local string, so a null or untranslated node adds nothing to out.
bool Render(tFilterElement *node, tString &out) {
    if (node == nullptr)
        return false;
    tString text;
    node->GetSQL(text);
    if (!node->IsTranslated())
        return false;
    out += text;
    return true;
}

// An operand of CHARINDEX: a character field longer than 1 compared as CHAR of its length.
bool RenderOperand(tFilterElement *node, tString &out) {
    const tField *field = node != nullptr ? node->GetField() : nullptr;
    // CHAR pads with blanks to the full width, so trailing blanks take part in the search: a field
    // of length 10 becomes CONVERT(CHAR(10),...).
    if (field != nullptr && field->Type == 'C' && field->Length > 1) {
        tString sql;
        if (!Render(node, sql))
            return false;
        char head[48];
        std::snprintf(head, sizeof head, "CONVERT(CHAR(%d),", static_cast<int>(field->Length));
        out += head;
        out += sql;
        out += ")";
        return true;
    }
    return Render(node, out);
}

// Accepts plain digits only: a sign, a blank or a decimal point refuses. On false, value may hold
// the digits read so far ("12x" leaves 12), so use it only after true.
bool WholeNumber(const tFilterElement *node, int64_t &value) {
    if (node == nullptr || !node->IsConstant())
        return false;
    std::string_view text = node->GetText();
    // Nine digits give at most 999999999, which also fits a 32-bit int.
    if (text.empty() || text.size() > 9)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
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
    // The constructor takes only a tMSSQLConnection, which is what makes this unchecked downcast
    // valid.
    return static_cast<tMSSQLConnection *>(m_connection);
}

void tMSSQLISAMFile::AppendChar(tString &out, unsigned char c, bool afterEscaped, bool first, bool last) {
    // An escaped character that is not the last leaves " + " behind it, so the next escaped one
    // must not add its own plus. Characters 13 and 10 between two quoted runs give " +CHAR(13) +
    // CHAR(10) + ".
    if (!first && !afterEscaped)
        out += " +";
    char text[16];
    std::snprintf(text, sizeof text, "CHAR(%u)", static_cast<unsigned>(c));
    out += text;
    if (!last)
        out += " + ";
}

void tMSSQLISAMFile::AddSelectPrefix(bool, bool) {
    // A page size of 0 means no limit, so no TOP is written; 50 gives " TOP 50 ".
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
    // CHARINDEX takes the sought text first, so the right operand is written before the left. It
    // answers a position from 1, or 0 when nothing is found, hence the ">0".
    tString sql("CHARINDEX(");
    if (!RenderOperand(right, sql))
        return false;
    sql += ",";
    if (!RenderOperand(left, sql))
        return false;
    sql += ")>0 ";
    out += sql;
    return true;
}

bool tMSSQLISAMFile::TranslateSubstr(tString &out, tFilterElement *text, tFilterElement *start,
                                     tFilterElement *length) {
    tString sql(" SUBSTRING(");
    if (!Render(text, sql))
        return false;
    sql += ",";
    if (!Render(start, sql))
        return false;
    sql += ",";
    if (length != nullptr) {
        if (!Render(length, sql))
            return false;
    } else {
        // The rest of the field: its width less the start, plus the start's own character.
        const tField *field = text->GetField();
        int64_t from = 0;
        // Without a length, the count can be worked out only from a field's width and a constant
        // start; anything else is refused.
        if (field == nullptr || !WholeNumber(start, from))
            return false;
        // A field of length 10 read from 4 gives 10 - 4 + 1 = 7 characters, positions 4 to 10. A
        // start of 12 gives -1, which is written as 0.
        const int64_t count = static_cast<int64_t>(field->Length) - from + 1;
        sql += tString(static_cast<int>(count < 0 ? 0 : count));
    }
    sql += ")";
    out += sql;
    return true;
}

// On true, either the call stays, with name and suffix adjusted, or replacement holds a whole
// condition, as for EMPTY. Names match without regard to case.
bool tMSSQLISAMFile::TranslateFunction(tString &name, tFilterElement *arguments, tString &replacement,
                                       tString &suffix) {
    auto is = [&name](const char *what) { return name.CompareNoCase(what) == 0; };
    if (is("LOWER") || is("UPPER") || is("SPACE") || is("LEFT"))
        return true;
    // RIGHT counts from the end, so its result depends on whether trailing blanks are still there.
    if (is("RIGHT"))
        return !m_connection->GetSettings().TrimRightSpace;
    if (is("TRIM")) {
        // The suffix closes the extra parenthesis opened here, so the call reads RTRIM(LTRIM(x)).
        name = "RTRIM(LTRIM";
        suffix = ")";
        return true;
    }
    if (is("CHR")) {
        name = "CHAR";
        return true;
    }
    if (is("ASC")) {
        name = "ASCII";
        return true;
    }
    if (is("STRTRAN")) {
        name = "REPLACE";
        return true;
    }
    if (!is("EMPTY"))
        return false;
    const tField *field = FieldArgument(arguments);
    if (field == nullptr)
        return false;
    // The column itself: the node's own rendering already wraps dates and nullable columns.
    const tString column(field->Name);
    // A comparison with NULL is never true in SQL, so without coalesce a NULL column would not
    // count as empty.
    const bool nullable = field->Nullable && m_connection->GetSettings().AcceptNullContent;
    replacement.Clear();
    switch (field->Type) {
    case 'A':
    case 'C':
    case 'D': {
        if (nullable) {
            replacement += "coalesce(";
            replacement += column;
            replacement += ",";
            field->AppendEmptyValue(replacement);
            replacement += ")";
        } else {
            replacement += column;
        }
        replacement += " = '";
        for (int i = 0; i < field->Length; ++i)
            replacement += ' ';
        replacement += "'";
        return true;
    }
    case 'B':
    case 'F':
    case 'N':
    case 'P':
    case 'R':
    case 'Z': {
        // Rounding to the field's decimals makes a remainder below its precision count as empty:
        // with 2 decimals, 0.004 rounds to 0 and 0.005 to 0.01.
        replacement += "ROUND(";
        if (nullable) {
            replacement += "coalesce(";
            replacement += column;
            replacement += ", 0.0 )";
        } else {
            replacement += column;
        }
        replacement += ",";
        replacement += tString(static_cast<int>(field->Decimals));
        replacement += ") = 0.0 ";
        return true;
    }
    // Here NULL itself is the empty value, so there is no coalesce, which would hide it.
    case 'J':
        replacement += column;
        replacement += " IS NULL";
        return true;
    case 'L':
        if (nullable) {
            replacement += "coalesce(";
            replacement += column;
            replacement += ",'F')";
        } else {
            replacement += column;
        }
        replacement += " = 'F'";
        return true;
    default:
        return false;
    }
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
    // Only the text is built here. UPDLOCK makes a second session asking for the same row's update
    // lock wait, while plain shared reads remain possible; the lock lasts until the transaction
    // ends.
    out = "SELECT R_E_C_N_O_ FROM ";
    out += GetOwnerPrefix();
    tMSSQLConnection::AppendName(out, m_definition->GetName());
    out += " WITH (UPDLOCK) WHERE R_E_C_N_O_ = ";
    out += tString(std::to_string(recno));
    return true;
}

} // namespace vandrel
