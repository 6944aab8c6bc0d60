#pragma once

// What the drivers' filter translation hooks (TranslateContains, TranslateSubstr, TranslateFunction) have in
// common: rendering an operand, the contains test as a search function, substrings, the renaming of xBase
// functions to a dialect's names, and EMPTY(field) as a condition on the column. A driver describes its
// dialect in a few small forms and keeps only the renderings that are its own.

#include <cstddef>
#include <cstdint>

#include "lib_base/stringz.h"

namespace vandrel {

class tDBConnection;
class tField;
class tFilterElement;

namespace dialect {

// Appends the SQL of a node; false when there is no node or it does not translate (then what it wrote is
// dropped).
bool RenderNode(tFilterElement *node, tString &out);
// The field a node names, a column of the table or not, or none.
const tField *FieldOf(const tFilterElement *node);
// The field of the table itself that a node names, or none (a joined field is no column).
const tField *ColumnOf(const tFilterElement *node);
// A constant written as at most nine digits.
bool WholeNumber(const tFilterElement *node, int64_t &value);
// The number of arguments of a call: f(a, b, c) is Param(Param(Param(a), b), c).
int32_t ArgumentCount(const tFilterElement *arguments);
// The last argument of a call of more than one, or none.
tFilterElement *LastArgument(const tFilterElement *arguments);
// Whether a function name is `what`, ignoring case.
bool IsNamed(const tString &name, const char *what);
// Whether a node is a function call; a condition.
bool IsCall(const tFilterElement *node);
bool IsBoolean(const tFilterElement *node);
// Appends n blanks (none for n <= 0).
void AppendBlanks(tString &out, int32_t n);

// "left contains right" as a search function that answers the position of sought within searched:
// head sought "," searched tail (or searched first), each operand followed by a guard where `guarded` says.
struct tContainsForm {
    const char *head; // the function and its parenthesis: "LOCATE("
    const char *tail; // after the second operand: ")>0"
    // INSTR(searched,sought) rather than LOCATE(sought,searched).
    bool searchedFirst = false;
    // The operands that get a guard (a call whose value may be empty, say), and the guard around the operand.
    bool (*guarded)(const tFilterElement *operand) = nullptr;
    const char *guardHead = " AND LENGTH(";
    const char *guardTail = ")>0";
    // Writes an operand (sought: the right one); none: as it renders.
    bool (*operand)(tFilterElement *node, bool sought, tString &out) = nullptr;
};
bool AppendContains(tString &out, const tContainsForm &form, tFilterElement *left, tFilterElement *right);

// %SST(text start [length]) as head text "," start "," length ")". Without a length `rest` appends
// "start,count" for the rest of the field, or refuses (false).
struct tSubstringForm {
    const char *head; // " SUBSTR("
    bool (*rest)(tString &sql, tFilterElement *text, tFilterElement *start);
};
bool AppendSubstring(tString &out, const tSubstringForm &form, tFilterElement *text, tFilterElement *start,
                     tFilterElement *length);
// The usual rests: the start as it renders, and the field's length less the start plus one (none when the
// start lies past it) for a start written as a whole number; of any field a node names, or only of a column
// of the table.
bool RestOfField(tString &sql, tFilterElement *text, tFilterElement *start);
bool RestOfColumn(tString &sql, tFilterElement *text, tFilterElement *start);
// The length of the rest of field from whole number `from` on.
int64_t RestLength(const tField &field, int64_t from);

// An xBase function a dialect evaluates alike, under its own name.
struct tFunctionName {
    const char *name;              // the xBase name
    const char *sqlName = nullptr; // the dialect's; none: the same
    const char *suffix = nullptr;  // written after the call's closing parenthesis
    int32_t arguments = 0;         // the number of arguments it takes; 0: any
};
// Renames a call the table lists (and sets its suffix). False when the table does not list it or the call
// has another number of arguments than the entry takes.
bool RenameFunction(const tFunctionName *table, size_t size, tString &name, const tFilterElement *arguments,
                    tString &suffix);
template <size_t N>
bool RenameFunction(const tFunctionName (&table)[N], tString &name, const tFilterElement *arguments,
                    tString &suffix) {
    return RenameFunction(table, N, name, arguments, suffix);
}

// How a dialect writes EMPTY(field): a text column equal to blanks of its length, a number rounded to its
// decimals equal to 0.0, a record number NULL, a logical 'F'.
struct tEmptyForm {
    // The function that stands the empty value for a NULL of a nullable column while NULLs count as empty
    // ("coalesce", "NVL"); none: every column is written as the file's column expression.
    const char *nullFunction;
    // A text column written as the file's column expression rather than by name in the null function.
    bool textAsColumn = false;
};
// Appends the condition; false for a type that has no empty value. `column` is the file's column expression
// of the field, where the form uses it.
bool AppendEmptyCondition(tString &out, const tField &field, const tDBConnection &connection,
                          const tEmptyForm &form, const tString &column);

} // namespace dialect

} // namespace vandrel
