#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lib_base/stringz.h"
#include "lib_vandrel/dbconn/actionfield.h"

namespace vandrel {

class tDBConnection;
class tField;
class tTableDefinition;

// The condition a restructuring puts on the rows below the numbering: rows numbered 0 or below, which no
// block of record numbers (that start above 0) reaches.
inline constexpr const char *kRowsBelowNumbering = "R_E_C_N_O_ <= 0";

// One index of a table as the DBMS catalogue has it (never the ISAM description, which drops D_E_L_E_T_):
// what a restructuring needs to make it again exactly. Filled by a driver's ReadIndexes hook; plain data.
struct tRestructIndex {
    tString Name;
    bool Unique = false;
    bool Expression = false;      // a key part that is no plain column, or a condition on the rows it holds
    std::vector<tString> Keys;    // every key column in key order, D_E_L_E_T_ and R_E_C_N_O_ included; for
                                  // an expression, every column it reads
    std::vector<bool> Descending; // one flag per key (missing flags count as ascending)
    tString Storage;              // the driver's own text written after the key list; empty for none
    // The index's own text as the DBMS gives it, from its access method on ("USING btree (lower(a))
    // WHERE ..."), written after "ON table": such an index is made again from it (an expression must have
    // one). Empty: made again from the keys, their directions and Storage.
    tString Definition;
    // The index holds for the present types of its columns only (an operator class, a collation or an
    // access method chosen for them): a change of type of a column it reads refuses the change.
    bool TypeBound = false;
    // The table's rows are kept in this index's order (a clustering index): made again as one.
    bool Clustered = false;

    bool Uses(const char *column) const; // ASCII case-insensitive
    bool IsDescending(size_t key) const { return key < Descending.size() && Descending[key]; }
    // The index on S_T_A_M_P_ alone that the stamp support makes.
    bool IsStampIndex() const;
    // The shared code can write it again: plain keys, or an expression with its own text.
    bool CanBeMadeAgain() const { return !Keys.empty() && (!Expression || !Definition.IsEmpty()); }
};

// A memo's length is its kind (text or binary): a change of it is a change of type.
inline bool MemoKindChanges(const tActionField &action) {
    return action.Type == 'M' && action.OldType == 'M' && action.Length != action.OldLength;
}

// The default a column made again as `type` of `length` keeps from its catalogue `text` while it was
// `oldType` of `oldLength`: `text` is what the driver writes back after DEFAULT as it stands (SQL Server's
// "('X')", PostgreSQL's "'X'::bpchar"). Empty where the gateway's empty value goes in its place: the column
// had no default or the gateway's own; the text is not one expression that stays inside its DEFAULT clause
// (a top-level comma or clause word, a comment, an unclosed quote or parenthesis, quoting it cannot read);
// the type changes (any kind made text keeps it: its text is carried), a memo changes kind; a text column
// shrinks and the default is no literal that still fits, counted in characters where `inCharacters`, else
// in bytes. A smaller number keeps its default: whether it still fits is the driver's to judge.
tString KeptDefault(const tString &text, char oldType, uint16_t oldLength, char type, uint16_t length,
                    bool inCharacters = false);

// The text a ReadDefaults hook gives for a default of the column's own that the driver reads but cannot word
// after DEFAULT (a kind of default it has no text for, a literal it cannot read back): `shown` names it as
// the catalogue has it. The column takes the gateway's empty value, and the plan warns of it as of a text
// that cannot be written back, where the column would have kept it.
tString UnwordedDefault(const char *shown);

// A catalogue's text as a log line or an error may show it: at most about 200 bytes of it, then its size,
// with what is not well-formed UTF-8, control characters and the marks of line direction escaped.
tString LogSafe(const char *text);

// "CREATE [UNIQUE] INDEX name ON table (key [DESC],...)" and the index's storage text, the names written as
// they are (a dialect that quotes names words its own); an expression's own text after "ON table".
tString PlainCreateIndexSQL(const tRestructIndex &index, const char *name, const char *table);

class tDBConnection;

// False where a text read in the client's character set may have lost a character: it holds '?' (what the
// driver gives for a character the set cannot hold) or a byte beyond ASCII.
bool ComesBackWhole(const char *text);

// A default's text comes in the client's character set, '?' for a character it cannot hold, and would be
// written back so: a text holding '?' or a non-ASCII byte stays in `defaults` only where `same` (the kind's
// comparison of the catalogue's text with that one, byte for byte) confirms it; the others lose their text,
// with a warning, and the column takes the gateway's empty value. False when a comparison failed.
bool KeepConfirmedDefaults(
    tDBConnection &connection, const char *table, std::vector<std::pair<tString, tString>> &defaults,
    const char *where,
    const std::function<bool(const tString &column, const tString &text, bool &same)> &same);

// What a lossy-change probe looks for; the shared plan decides which probes a change needs.
enum class tLossTest : uint8_t {
    CutText,        // a text longer than the new length
    TooManyDigits,  // a number whose integer text (sign included) is longer than the new text length
    OutsideInteger, // a number outside the integer the driver's conversion passes through
    Fraction,       // a number with a fractional part, which the conversion to text drops
    Filled,         // any value but the empty one of the old type: a change that carries no values
};

// How the plan classes one column of the request.
enum class tColumnChange : uint8_t {
    Kept, // nothing changes (or only what needs no DDL)
    Added,
    Dropped,
    Widened,      // 'C' made longer, or a number's size changed: no value can be lost
    Shortened,    // 'C' made shorter: probed for cut values
    NumberToText, // 'N' to 'C': probed for digits, integer range and fractions
    ToText,       // any other type to 'C' (dates, logicals): the text of the value is carried
    Retyped,      // any other type change: no value is carried; refused when the column holds one
};

// A driver's texts for the shared restructuring rule, given as hooks the way the driver registry takes a
// driver's maker: the shared code decides, the driver only words it in its dialect. Every hook is optional
// unless said otherwise; an unset hook takes the portable default named there.
struct tRestructureTexts {
    // Required: the table's indexes but its record-number key (primary key), with all their properties, read
    // from the catalogue. False when the catalogue could not be read (the change is then refused).
    std::function<bool(const char *table, std::vector<tRestructIndex> &out)> ReadIndexes;
    // Each column's own default as the catalogue has it now: the column's name and the text the driver
    // writes back after DEFAULT as it stands (SQL Server's "('X')", PostgreSQL's "'X'::bpchar"), or an
    // empty text for a default the driver knows it cannot write back (the column then takes the gateway's
    // empty value), or UnwordedDefault for one it cannot word (the same, with a warning); a column without
    // one is left out. False when the catalogue could not be read (the change is then refused).
    // Unset: the kind keeps no default of its own, and every column made again takes the gateway's empty
    // value.
    std::function<bool(const char *table, std::vector<std::pair<tString, tString>> &out)> ReadDefaults;
    // The kind counts a text column's length in characters (true) or in bytes, the default: a default
    // literal kept on a shorter column must fit it so.
    bool DefaultLengthInCharacters = false;
    // "CREATE [UNIQUE] INDEX name ON table (keys [DESC] ...) storage" for one index. Default:
    // PlainCreateIndexSQL under the index's own name.
    std::function<tString(const tRestructIndex &index, const char *table)> CreateIndex;
    // A column's name as the kind's statements write it (SQL Server's "[KEY]"), in the conditions of the
    // portable probes, so that a column named as a reserved word or in mixed case is probed as the DDL names
    // it. Default: the name as it is. TextLength and LossCondition take the plain name and word it
    // themselves.
    std::function<tString(const char *column)> ColumnName;
    // The length of a column's text without trailing blanks. Default: LENGTH(RTRIM(column)).
    std::function<tString(const char *column)> TextLength;
    // The condition true for a row whose value one probe would lose; an empty text means the kind cannot
    // lose values that way, no value the portable default (comparisons, FLOOR for fractions, TextLength for
    // texts).
    std::function<std::optional<tString>(tLossTest test, const tActionField &action)> LossCondition;
    // Rows of the table where the condition holds (empty: all rows); negative when the count failed.
    // Default: tDBConnection::GetTableCount.
    std::function<double(const char *table, const char *condition)> CountRows;
    // The highest record number; negative when it cannot be read. Default: tDBConnection::GetRecCount.
    std::function<int64_t(const char *table)> Highest;
    // The largest magnitude the number-to-text conversion carries (a cast through a 32-bit int: 2147483647);
    // 0 when it carries any number the column holds.
    int64_t IntegerLimit = 0;
    // The number-to-text conversion drops fractions (a cast through an integer). When false, fractional
    // values are written in full and need no probe.
    bool DropsFractions = true;
    // Dates and logicals changed to characters keep their text. When false, such a change carries no values
    // and is refused while the column holds any.
    bool CarriesToText = true;
};

// The plan of one restructuring (any mode: in place, offline rebuild, online copy), made before any DDL:
// each column's change, the rows (highest number and whether there are any), the probes that refuse a change
// that would lose or alter values, and the indexes to make again with their catalogue properties.
// Used by one connection's thread for one request. Failures are recorded on the connection with SetError
// (-19 for refusals) under the origin given, and the table has not been touched when Prepare fails.
class tRestructurePlan {
public:
    tRestructurePlan(tDBConnection &connection, tRestructureTexts texts, const char *origin);

    // Classes every action (a memo whose kind changes, text to binary or back, is a type change), reads the
    // rows (refused when the highest number cannot be read), probes every lossy change (refused when a row
    // would lose a value, or when a probe fails; a type change that carries no values is refused while the
    // column holds any), and reads the indexes: refused when the request drops a key of a unique index (the
    // table would lose that uniqueness with success), changes or drops a column an expression index reads,
    // or changes the type of a column a type-bound index reads (it could not be made again as it was).
    bool Prepare(const tTableDefinition &definition, const tActionFieldList &actions);

    // The lossy-change probes run again over every row, on the table or under another name of it (an online
    // copy's swap, under the lock that keeps writers out): a value written since Prepare that the change
    // would lose refuses it as Prepare does. The rows' count and the indexes are not read again.
    bool ProbeAgain(const char *table = nullptr);

    int64_t Highest() const { return m_highest; }
    // Whether the table has any row, numbered 0 or below included (a COUNT, never the highest number).
    bool HasRows() const { return m_rows > 0; }
    tColumnChange Change(int32_t action) const;
    // The column's values move (shortened, converted, retyped) or the column goes.
    bool Touches(const char *column) const;
    bool Drops(const char *column) const;
    // The column changes its type (a length or decimals aside).
    bool Retypes(const char *column) const;

    // The default the column keeps where the change makes it again, or alters it, as `type` of `length`:
    // the text ReadDefaults gave for it where KeptDefault keeps it, else empty (the gateway's empty value
    // goes in): always for an added column and for one whose change carries no values, unless asked for the
    // column as it was (its old type and length: an undo makes it again so). Read once, by Prepare.
    // A default of the column's own that would stay but for its text, which cannot be written back whole (a
    // line end, a backslash, a prefixed literal, a comment), is warned of on the connection, once for the
    // column, its text escaped.
    tString DefaultFor(const char *column, char type, uint16_t length) const;
    // Whether the column made again, or altered, as `type` of `length` can keep the default object the
    // catalogue gave it (one the kind binds to the column by its name, so that its text need never be worded
    // after DEFAULT, nor read by the scanner): the change carries the column's values, keeps its type (any
    // kind made text stays text) and, where a text column gets shorter, the value is a literal that still
    // fits it. Warns of nothing.
    bool KeepsDefaultObject(const char *column, char type, uint16_t length) const;
    // Whether KeepsDefaultObject cannot judge that default on the column as `type` of `length`: a text
    // column that gets shorter, where the catalogue gave no value for it (unread, or it may have lost a
    // character), so that whether it still fits is unknown.
    bool DefaultObjectUnjudged(const char *column, char type, uint16_t length) const;
    // Whether the catalogue gave the column a default when Prepare read them (an added column has none of
    // its own), whether DefaultFor keeps its text or not: a column made again that takes NULLs then gets the
    // gateway's empty value in place of the one it loses, as a NOT NULL column does.
    bool HasDefault(const char *column) const;
    // Whether that default is one of the column's own, not the gateway's empty value for the column's type
    // before the change (`type` where the change does not list the column), kept by DefaultFor or not: a
    // change that leaves the column's default as it is (a widening MODIFY) names none over it.
    bool OwnDefaultRead(const char *column, char type) const;

    // Every index of the catalogue (record-number key aside), in catalogue order.
    const std::vector<tRestructIndex> &Indexes() const { return m_indexes; }
    // In place: the indexes over a column that is touched; dropped before the change, made again after.
    std::vector<const tRestructIndex *> Affected() const;
    // Whether an index comes back after the change: no key is dropped, every key is still a column of the
    // new definition (when given), and it is no expression. Logged on the connection when not.
    bool Survives(const tRestructIndex &index, const tTableDefinition *now) const;
    // Before any DDL, with the definition the new table is made from: false (-19 recorded) when an index
    // whose keys the request keeps would still be lost because the new table lacks one of them (a control
    // column left out): the unique key among them, the change would answer success without it.
    bool KeepsIndexes(const tTableDefinition &now) const;
    // The catalogue lists an index on S_T_A_M_P_ alone.
    bool StampIndexListed() const;
    // The driver's text for making the index again on the table.
    tString CreateIndexText(const tRestructIndex &index) const;
    // The same under another name, on another table (an online copy's new table, before the swap).
    tString CreateIndexText(const tRestructIndex &index, const char *name, const char *table) const;
    // Makes again, through exec, every index of the list that survives; false at the first failure, and
    // false (-19 recorded) for an index KeepsIndexes would refuse. When the driver makes the stamp index
    // itself (with the stamp trigger), the listed one is left out: it is made once.
    bool MakeIndexesAgain(const std::vector<const tRestructIndex *> &indexes, const tTableDefinition *now,
                          const std::function<bool(const tString &sql)> &exec,
                          bool driverMakesStampIndex = false) const;
    // The undo of a failed change: makes the listed indexes on the old table as the catalogue had them, those
    // over a column the request drops included (the old table has it again); expressions aside. Tries every
    // one; true when all of them were made.
    bool MakeIndexesBack(const std::vector<const tRestructIndex *> &indexes,
                         const std::function<bool(const tString &sql)> &exec) const;
    std::vector<const tRestructIndex *> AllIndexes() const;

private:
    bool Refuse(const char *format, const char *column, double count = 0) const;
    // The change carries none of the column's values into it as `type` of `length` (a type change that
    // carries no values), which every row then takes from its default.
    bool CarriesNoValues(const char *column, char type, uint16_t length) const;
    bool ReadDefaults();
    // The request keeps every key of a unique index and every column an expression index reads unchanged;
    // false (-19 recorded) otherwise.
    bool KeepsWhatIndexesNeed() const;
    // The first key of an index whose keys the request keeps that the new definition lacks; null for none.
    const tString *MissingKey(const tRestructIndex &index, const tTableDefinition &now) const;
    bool RefuseMissingKey(const tRestructIndex &index, const tString &key) const;
    bool Probe(const tActionField &action, tLossTest test);
    bool ProbeValues(bool again);
    double CountAll() const;

    tDBConnection &m_connection;
    tRestructureTexts m_texts;
    const char *m_origin;
    tString m_table;
    const tActionFieldList *m_actions = nullptr;
    std::vector<tColumnChange> m_changes;
    std::vector<tRestructIndex> m_indexes;
    struct tColumnDefault {
        tString Column;
        tString Text;
        char Type = 0; // the column's type and length before the change
        uint16_t Length = 0;
    };
    std::vector<tColumnDefault> m_defaults;
    // The catalogue's default of a column the change does not add; null for none.
    const tColumnDefault *CatalogueDefault(const char *column) const;
    // The columns (upper-cased) already warned of a default of their own whose text cannot be written back.
    mutable std::set<std::string> m_warned;
    int64_t m_highest = -1;
    double m_rows = 0;
};

// The steps of a change taken so far, each with what undoes it, for kinds whose DDL commits at once. A
// failure runs the undo steps newest first; the steps are forgotten once the change is complete.
class tUndoList {
public:
    void Push(std::function<bool()> undo) { m_steps.push_back(std::move(undo)); }
    // Runs every undo step newest first, even after one fails; true when all of them worked.
    bool Run();
    void Forget() { m_steps.clear(); }
    bool Empty() const { return m_steps.empty(); }

private:
    std::vector<std::function<bool()>> m_steps;
};

} // namespace vandrel
