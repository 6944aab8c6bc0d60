/*
 * Builds the SQL of contains tests, substrings, renamed functions and emptiness tests for filter
 * nodes. What differs between databases comes in as data, in forms and tables of SQL fragments and
 * callbacks, while the order of the parts and the checks are kept here. Child nodes are rendered
 * through RenderNode, unless a form brings its own operand callback, and a false result means that
 * the construct has no SQL. The functions that append to the caller's out do so after their last
 * check, so a refusal leaves it as it was.
 */
#include "lib_vandrel/isam/filter/filterdialect.h"

#include <string_view>

#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/isam/filter/filterclasses.h"

namespace vandrel {

namespace dialect {

bool RenderNode(tFilterElement *node, tString &out) {
    if (node == nullptr)
        return false;
    // Rendered apart from out, because an untranslated node may leave text behind; the flag is
    // read after GetSQL, which is what sets it.
    tString text;
    node->GetSQL(text);
    if (!node->IsTranslated())
        return false;
    out += text;
    return true;
}

const tField *FieldOf(const tFilterElement *node) {
    return node != nullptr ? node->GetField() : nullptr;
}

const tField *ColumnOf(const tFilterElement *node) {
    const tField *field = FieldOf(node);
    return field != nullptr && field->RealColumn ? field : nullptr;
}

bool WholeNumber(const tFilterElement *node, int64_t &value) {
    if (node == nullptr || !node->IsConstant())
        return false;
    std::string_view text = node->GetText();
    // Nine digits at most, so the value stays below 1000000000. A sign or a point is refused as
    // well, and value has a meaning only when the result is true.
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

// Walks down the left-nested list, adding one for each rest and one for the innermost argument:
// f(a, b, c) gives 1 + 1 + 1 = 3. Empty arguments count too, and no list at all gives 0.
int32_t ArgumentCount(const tFilterElement *arguments) {
    int32_t count = 0;
    for (const tFilterElement *node = arguments; node != nullptr;) {
        const auto *param = dynamic_cast<const tFLTParam *>(node);
        if (param == nullptr)
            return count + 1;
        count += param->HasRest() ? 1 : 0;
        node = param->GetFirst();
        if (node == nullptr)
            return count + 1;
    }
    return count;
}

tFilterElement *LastArgument(const tFilterElement *arguments) {
    const auto *param = dynamic_cast<const tFLTParam *>(arguments);
    if (param == nullptr)
        return nullptr;
    // The outermost node holds the last argument, so no walk is needed. The result is null when
    // that argument is empty.
    return param->HasRest() ? param->GetRest() : param->GetFirst();
}

bool IsNamed(const tString &name, const char *what) {
    return name.CompareNoCase(what) == 0;
}

bool IsCall(const tFilterElement *node) {
    return dynamic_cast<const tFLTFunction *>(node) != nullptr;
}

bool IsBoolean(const tFilterElement *node) {
    return node->IsBoolean();
}

void AppendBlanks(tString &out, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        out += ' ';
}

bool AppendContains(tString &out, const tContainsForm &form, tFilterElement *left, tFilterElement *right) {
    tFilterElement *const nodes[2] = {form.searchedFirst ? left : right, form.searchedFirst ? right : left};
    tString texts[2];
    for (int i = 0; i < 2; ++i) {
        // The callback is told whether it has the relation's right operand, whichever place the
        // form gives that operand in the call.
        const bool written = form.operand != nullptr ? form.operand(nodes[i], nodes[i] == right, texts[i])
                                                     : RenderNode(nodes[i], texts[i]);
        if (!written)
            return false;
    }
    out += form.head;
    out += texts[0];
    out += ",";
    out += texts[1];
    out += form.tail;
    for (int i = 0; i < 2; ++i) {
        if (form.guarded != nullptr && form.guarded(nodes[i])) {
            out += form.guardHead;
            out += texts[i];
            out += form.guardTail;
        }
    }
    return true;
}

bool AppendSubstring(tString &out, const tSubstringForm &form, tFilterElement *text, tFilterElement *start,
                     tFilterElement *length) {
    tString sql(form.head);
    if (!RenderNode(text, sql))
        return false;
    sql += ",";
    // Without a length, the form's rest callback must write everything between this comma and the
    // closing parenthesis, the start included.
    if (length != nullptr) {
        if (!RenderNode(start, sql))
            return false;
        sql += ",";
        if (!RenderNode(length, sql))
            return false;
    } else if (!form.rest(sql, text, start)) {
        return false;
    }
    sql += ")";
    out += sql;
    return true;
}

// Counts from position from to the end of the field, both included: length 10 from 4 leaves 7. A
// start past the end, such as 12, would give -1 and yields 0.
int64_t RestLength(const tField &field, int64_t from) {
    const int64_t count = static_cast<int64_t>(field.Length) - from + 1;
    return count < 0 ? 0 : count;
}

namespace {

// The start must be a plain whole number, since the count is worked out here and not by the
// database. On failure sql keeps a partial text, which AppendSubstring drops with its local
// string.
bool RestOf(tString &sql, const tField *field, tFilterElement *start) {
    if (!RenderNode(start, sql))
        return false;
    sql += ",";
    int64_t from = 0;
    if (field == nullptr || !WholeNumber(start, from))
        return false;
    sql += tString(static_cast<int>(RestLength(*field, from)));
    return true;
}

} // namespace

bool RestOfField(tString &sql, tFilterElement *text, tFilterElement *start) {
    return RestOf(sql, FieldOf(text), start);
}

bool RestOfColumn(tString &sql, tFilterElement *text, tFilterElement *start) {
    return RestOf(sql, ColumnOf(text), start);
}

bool RenameFunction(const tFunctionName *table, size_t size, tString &name, const tFilterElement *arguments,
                    tString &suffix) {
    for (size_t i = 0; i < size; ++i) {
        const tFunctionName &entry = table[i];
        if (!IsNamed(name, entry.name))
            continue;
        // The first entry with the name decides: a wrong argument count ends the search, and a
        // later entry of that name is not tried. A count of 0 in the table leaves the number of
        // arguments unchecked.
        if (entry.arguments > 0 && (arguments != nullptr ? ArgumentCount(arguments) : 0) != entry.arguments)
            return false;
        if (entry.sqlName != nullptr)
            name = entry.sqlName;
        if (entry.suffix != nullptr)
            suffix = entry.suffix;
        return true;
    }
    return false;
}

bool AppendEmptyCondition(tString &out, const tField &field, const tDBConnection &connection,
                          const tEmptyForm &form, const tString &column) {
    // NULL counts as empty only when the column can hold it and the connection accepts it;
    // otherwise the null function is left out.
    const bool nullsEmpty = field.Nullable && connection.GetSettings().AcceptNullContent;
    // The column by name, or in the null function with `empty` (none: the field's empty value) for a NULL.
    auto wrapped = [&](const char *empty) {
        if (form.nullFunction == nullptr) {
            out += column;
        } else if (!nullsEmpty) {
            out += field.Name;
        } else {
            out += form.nullFunction;
            out += "(";
            out += field.Name;
            out += ",";
            if (empty != nullptr)
                out += empty;
            else
                field.AppendEmptyValue(out);
            out += ")";
        }
    };
    switch (field.Type) {
    case 'A':
    case 'C':
    case 'D':
        if (form.textAsColumn)
            out += column;
        else
            wrapped(nullptr);
        // Blank text is compared at the full field length, so a field of length 3 is tested
        // against three blanks.
        out += " = '";
        AppendBlanks(out, field.Length);
        out += "'";
        return true;
    case 'B':
    case 'F':
    case 'N':
    case 'P':
    case 'R':
    case 'Z':
        // Rounding to the field's decimals makes a remainder too small to store count as zero:
        // with 2 decimals, 0.004 is empty.
        out += "ROUND(";
        wrapped(" 0.0 ");
        out += ",";
        out += tString(static_cast<int>(field.Decimals));
        out += ") = 0.0 ";
        return true;
    case 'J':
        // Tested bare even when the form has a null function, which would replace the very NULL
        // this looks for.
        out += form.nullFunction != nullptr ? field.Name : column;
        out += " IS NULL";
        return true;
    case 'L':
        wrapped("'F'");
        out += " = 'F'";
        return true;
    default:
        return false;
    }
}

} // namespace dialect

} // namespace vandrel
