// The rule every restructuring follows, whatever the DBMS: the plan and its probes decide before any DDL
// whether values would be lost, the rows are read so that none is left behind, and the indexes are made
// again as the catalogue had them. Drivers word the statements.

#include "lib_vandrel/dbconn/restructure.h"

#include <strings.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/field.h"
#include "lib_vandrel/dbconn/tabledef.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tRestructurePlan", text);
}

bool SameName(const tString &a, const char *b) {
    return a.CompareNoCase(b) == 0;
}

tString Number(long double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0Lf", value);
    return tString(text);
}

tString DefaultLossCondition(const tRestructureTexts &texts, tLossTest test, const tActionField &a) {
    // The column as the kind's statements name it; TextLength words its own.
    const tString name = texts.ColumnName ? texts.ColumnName(a.Name.c_str()) : a.Name;
    const auto textLength = [&]() {
        return texts.TextLength ? texts.TextLength(a.Name.c_str()) : tString("LENGTH(RTRIM(") + name + "))";
    };
    tString out;
    switch (test) {
    case tLossTest::CutText:
        out = textLength();
        out += " > ";
        out += Number(a.Length);
        break;
    case tLossTest::TooManyDigits: {
        // The integer text of x takes more than n characters when x >= 10^n or, with its sign, x <=
        // -10^(n-1).
        if (a.Length >= 30)
            break;
        out = name + " >= " + Number(std::pow(10.0L, a.Length)) + " OR " + name + " <= -" +
              Number(std::pow(10.0L, a.Length - 1));
        break;
    }
    case tLossTest::OutsideInteger:
        if (texts.IntegerLimit <= 0)
            break;
        out = name + " > " + Number(texts.IntegerLimit) + " OR " + name + " < -" +
              Number(static_cast<long double>(texts.IntegerLimit) + 1);
        break;
    case tLossTest::Fraction:
        if (!texts.DropsFractions || a.OldDecimals == 0)
            break;
        out = name + " <> FLOOR(" + name + ")";
        break;
    case tLossTest::Filled: {
        switch (a.OldType) {
        case 'A':
        case 'C':
        case 'D':
        case 'M':
            out = textLength() + " > 0";
            break;
        case 'L':
            out = textLength() + " > 0 AND " + name + " <> 'F'";
            break;
        case 'J':
            out = name + " IS NOT NULL";
            break;
        default:
            out = name + " <> 0";
            break;
        }
        break;
    }
    }
    return out;
}

bool IsWordCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$' || c == '#';
}

// Words that, outside any parenthesis, would begin another clause of the column or the table.
bool IsClauseWord(const std::string &word) {
    static const char *const kWords[] = {
        "AS",       "CHECK", "COLLATE", "CONSTRAINT", "CREATE",  "DEFAULT",    "FOR",    "GENERATED",
        "IDENTITY", "KEY",   "NOT",     "ON",         "PRIMARY", "REFERENCES", "UNIQUE", "WITH"};
    for (const char *w : kWords)
        if (strcasecmp(word.c_str(), w) == 0)
            return true;
    return false;
}

// Whether a default's text stays inside the DEFAULT clause it is written in: its quotes, quoted names and
// parentheses close, no parenthesis closes one it did not open, and it holds no comment, no statement end,
// no comma and no word that begins another clause outside them, so that it cannot reach past the column it
// belongs to. Quoting this scanner could misread (a prefixed literal such as q'[..]' or E'..', a
// backslash inside quotes) is refused rather than guessed.
bool IsOneExpression(const std::string &text) {
    if (text.empty() || text.size() > 4000)
        return false;
    int depth = 0;
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\0' || c == '\n' || c == '\r' || c == '\\')
            return false;
        if (quote != 0) {
            if (c == quote)
                quote = 0; // a doubled quote closes and opens again
            continue;
        }
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (c == '\'') {
            // N'..' is a literal; any other letter before the quote prefixes one this scanner cannot read.
            const bool prefixed = i > 0 && IsWordCharacter(text[i - 1]);
            const bool national = prefixed && (text[i - 1] == 'N' || text[i - 1] == 'n') &&
                                  (i == 1 || !IsWordCharacter(text[i - 2]));
            if (prefixed && !national)
                return false;
            quote = c;
        } else if (c == '"') {
            quote = c;
        } else if (c == '[') {
            quote = ']';
        } else if ((c == '-' && next == '-') || (c == '/' && next == '*') || c == ';' ||
                   (c == ',' && depth == 0)) {
            return false;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth < 0) {
            return false;
        } else if (depth == 0 && IsWordCharacter(c) && (i == 0 || !IsWordCharacter(text[i - 1]))) {
            size_t end = i;
            while (end < text.size() && IsWordCharacter(text[end]))
                ++end;
            if (IsClauseWord(text.substr(i, end - i)))
                return false;
        }
    }
    return quote == 0 && depth == 0;
}

// Whether the first parenthesis of `text` closes at its end: "(('X'))" is wrapped, "(1)+(2)" is not.
bool IsWrapped(const std::string &text) {
    if (text.size() < 2 || text.front() != '(' || text.back() != ')')
        return false;
    int depth = 0;
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            quote = c == quote ? 0 : quote;
            continue;
        }
        if (c == '\'' || c == '"')
            quote = c;
        else if (c == '[')
            quote = ']';
        depth += c == '(' ? 1 : c == ')' ? -1 : 0;
        if (depth == 0 && i + 1 < text.size())
            return false;
    }
    return true;
}

// A default's text without the parentheses around all of it and without trailing casts: "(('X'))",
// "'X'::bpchar" and "(('  '::character varying))::bpchar" give "'X'" and "'  '".
std::string Bare(std::string text) {
    for (std::string before; before != text;) {
        before = text;
        while (IsWrapped(text))
            text = text.substr(1, text.size() - 2);
        if (const size_t cast = text.rfind("::");
            cast != std::string::npos && cast > 0 && text.find_first_of("'\")", cast) == std::string::npos)
            text.erase(cast);
    }
    return text;
}

// The characters of one quoted literal ('..' or N'..'), or nothing when `value` is none.
std::optional<std::string> Literal(const std::string &value) {
    const size_t open = !value.empty() && (value[0] == 'N' || value[0] == 'n') ? 1 : 0;
    if (value.size() < open + 2 || value[open] != '\'' || value.back() != '\'')
        return std::nullopt;
    std::string out;
    for (size_t i = open + 1; i + 1 < value.size(); ++i) {
        if (value[i] == '\'') {
            if (value[i + 1] != '\'' || i + 2 >= value.size())
                return std::nullopt;
            ++i;
        }
        out += value[i];
    }
    return out;
}

// The bytes of the well-formed UTF-8 sequence at `p` (`left` bytes remain), or 0 where none starts there:
// no overlong form, no surrogate, nothing past U+10FFFF.
size_t Utf8Width(const unsigned char *p, size_t left) {
    const unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    size_t width = 0;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        width = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        width = 3;
        low = c == 0xE0 ? 0xA0 : 0x80;
        high = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        width = 4;
        low = c == 0xF0 ? 0x90 : 0x80;
        high = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (left < width || p[1] < low || p[1] > high)
        return 0;
    for (size_t k = 2; k < width; ++k)
        if ((p[k] & 0xC0) != 0x80)
            return 0;
    return width;
}

// The characters of a text: its code points where it is UTF-8, else its bytes.
size_t CharacterCount(const std::string &text) {
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text.data());
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++count) {
        const size_t width = Utf8Width(bytes + i, text.size() - i);
        if (width == 0)
            return text.size();
        i += width;
    }
    return count;
}

// The length a memo of bytes has (a memo of text has 11).
constexpr uint16_t kBinaryMemoLength = 10;

// Whether a letter's column holds text: A, C, D and L do.
bool IsCharacterColumn(char type) {
    return type == 'A' || type == 'C' || type == 'D' || type == 'L';
}

// Whether a default is the empty value the gateway gives a column of `type` and `length`: blanks for text
// and dates, 'F' for a logical, 0 for a number (quoted or not), no bytes for a binary memo (PostgreSQL shows
// an empty bytea as '\x').
bool IsEmptyValueOf(const std::string &value, char type, uint16_t length) {
    const std::optional<std::string> literal = Literal(value);
    if (IsCharacterColumn(type) && type != 'L')
        return literal && literal->find_first_not_of(' ') == std::string::npos;
    if (type == 'L')
        return literal && *literal == "F";
    if (type == 'M')
        return length == kBinaryMemoLength && literal && (literal->empty() || *literal == "\\x");
    if (std::strchr("BFNPRZ", type) == nullptr || type == '\0')
        return false;
    const std::string number = literal ? *literal : value;
    if (number.empty())
        return false;
    char *end = nullptr;
    const double parsed = std::strtod(number.c_str(), &end);
    return end != nullptr && *end == '\0' && parsed == 0;
}

} // namespace

// A catalogue's text as a log line may show it, at most about kLogTextBytes of it and then its size: what is
// not well-formed UTF-8 as \xNN, control characters (C0, DEL, C1) and the marks that turn or embed the
// direction of a line as escapes, so that the text cannot break the line, steer a terminal or hide what
// follows it.
tString LogSafe(const char *text) {
    constexpr size_t kLogTextBytes = 200;
    const size_t size = std::strlen(text);
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text);
    tString out;
    size_t shown = 0;
    char unit[16];
    for (size_t i = 0; i < size;) {
        const unsigned char c = bytes[i];
        const size_t width = Utf8Width(bytes + i, size - i);
        uint32_t point = c;
        if (width == 2)
            point = (c & 0x1Fu) << 6 | (bytes[i + 1] & 0x3Fu);
        else if (width == 3)
            point = (c & 0x0Fu) << 12 | (bytes[i + 1] & 0x3Fu) << 6 | (bytes[i + 2] & 0x3Fu);
        if (width == 0)
            std::snprintf(unit, sizeof unit, "\\x%02X", c);
        else if (c == '\\')
            std::snprintf(unit, sizeof unit, "\\\\");
        else if (c == '\n')
            std::snprintf(unit, sizeof unit, "\\n");
        else if (c == '\r')
            std::snprintf(unit, sizeof unit, "\\r");
        else if (c == '\t')
            std::snprintf(unit, sizeof unit, "\\t");
        else if (c < 0x20 || c == 0x7F)
            std::snprintf(unit, sizeof unit, "\\x%02X", c);
        else if ((point >= 0x80 && point <= 0x9F) || point == 0x2028 || point == 0x2029 ||
                 (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069))
            std::snprintf(unit, sizeof unit, "\\u%04X", static_cast<unsigned>(point));
        else
            std::snprintf(unit, sizeof unit, "%.*s", static_cast<int>(width), text + i);
        const size_t length = std::strlen(unit);
        if (shown + length > kLogTextBytes) {
            tString tail;
            tail.sprintf("... (%zu bytes)", size);
            out += tail;
            break;
        }
        out += unit;
        shown += length;
        i += width == 0 ? 1 : width;
    }
    return out;
}

namespace {

// The fewest characters the quoted literal of `value` can stand for, whatever its quoting: a doubled quote
// or a backslash and the character after it count one, the two delimiters of a q'[..]' literal none; nothing
// where `value` is no single quoted literal.
std::optional<size_t> FewestCharacters(const std::string &value) {
    size_t open = 0;
    while (open < value.size() && open < 2 && std::isalpha(static_cast<unsigned char>(value[open])))
        ++open;
    if (value.size() < open + 2 || value[open] != '\'' || value.back() != '\'')
        return std::nullopt;
    const bool delimited = open > 0 && (value[open - 1] == 'q' || value[open - 1] == 'Q');
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(value.data());
    const size_t end = value.size() - 1;
    size_t count = 0;
    for (size_t i = open + 1; i < end; ++count) {
        const bool pair = (value[i] == '\\' || value[i] == '\'') && i + 1 < end;
        if (pair)
            ++i;
        const size_t width = Utf8Width(bytes + i, end - i);
        i += width == 0 ? 1 : width;
    }
    return delimited && count >= 2 ? count - 2 : count;
}

// What UnwordedDefault puts before the catalogue's text: no catalogue text the drivers hand over begins so.
constexpr char kUnworded = '\x01';

bool IsUnworded(const std::string &text) {
    return !text.empty() && text[0] == kUnworded;
}

// A default's text as a warning names it: an unworded one without its mark.
const char *Shown(const tString &text) {
    return IsUnworded(text.c_str()) ? text.c_str() + 1 : text.c_str();
}

// Whether a column made again as `type` of `length` may keep a default it had as `oldType` of `oldLength`,
// for its type alone: a change of type takes the new type's empty value, only text stays text, whatever kind
// it came from, and a memo that changes kind (text and binary) is a change of type.
bool TypeKeepsDefault(char oldType, uint16_t oldLength, char type, uint16_t length) {
    if (oldType != type && !((type == 'C' || type == 'A') && IsCharacterColumn(oldType)))
        return false;
    return !(type == 'M' && oldType == 'M' && length != oldLength);
}

// Whether a bare default is a literal that fits a text column of `length`, counted in characters where
// `inCharacters`, else in bytes.
bool LiteralFits(const std::string &value, uint16_t length, bool inCharacters) {
    const std::optional<std::string> literal = Literal(value);
    return literal && (inCharacters ? CharacterCount(*literal) : literal->size()) <= length;
}

// The default a column made again keeps (see KeptDefault); empty where the gateway's empty value goes in.
// `unreadable` is set where the column would keep a default of its own but for its text, which the scanner
// cannot write back whole.
tString DecideDefault(const tString &text, char oldType, uint16_t oldLength, char type, uint16_t length,
                      bool inCharacters, bool &unreadable) {
    unreadable = false;
    const std::string whole(text.c_str());
    if (whole.empty() || !TypeKeepsDefault(oldType, oldLength, type, length))
        return tString();
    // A default the driver could not word would have stayed.
    if (IsUnworded(whole)) {
        unreadable = true;
        return tString();
    }
    const std::string value = Bare(whole);
    if (value.empty() || IsEmptyValueOf(value, type, length) || IsEmptyValueOf(value, oldType, oldLength))
        return tString();
    // A shorter text column keeps only a literal that fits it (some kinds take a longer default, then refuse
    // every insert that leaves the column to it), counted as the kind counts a column's length; never an
    // expression. Whether a number fits a smaller one is the driver's to judge: most kinds keep numbers in a
    // type without a size.
    const bool shorter = IsCharacterColumn(type) && length < oldLength;
    if (!IsOneExpression(whole)) {
        // Lost for its length whatever its text holds: nothing to warn of.
        if (shorter) {
            const std::optional<size_t> fewest = FewestCharacters(value);
            if (!fewest || *fewest > length)
                return tString();
        }
        unreadable = true;
        return tString();
    }
    if (shorter && !LiteralFits(value, length, inCharacters))
        return tString();
    return text;
}

} // namespace

tString UnwordedDefault(const char *shown) {
    tString out;
    out += kUnworded;
    out += shown != nullptr ? shown : "";
    return out;
}

tString PlainCreateIndexSQL(const tRestructIndex &index, const char *name, const char *table) {
    tString sql(index.Unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ");
    sql += name;
    sql += " ON ";
    sql += table;
    if (!index.Definition.IsEmpty()) {
        sql += " ";
        sql += index.Definition;
        return sql;
    }
    sql += " (";
    for (size_t k = 0; k < index.Keys.size(); ++k) {
        if (k > 0)
            sql += ",";
        sql += index.Keys[k];
        if (index.IsDescending(k))
            sql += " DESC";
    }
    sql += ")";
    sql += index.Storage;
    return sql;
}

bool ComesBackWhole(const char *text) {
    for (const char *p = text; *p != '\0'; ++p)
        if (*p == '?' || static_cast<unsigned char>(*p) >= 0x80)
            return false;
    return true;
}

bool KeepConfirmedDefaults(
    tDBConnection &connection, const char *table, std::vector<std::pair<tString, tString>> &defaults,
    const char *where,
    const std::function<bool(const tString &column, const tString &text, bool &same)> &same) {
    for (auto it = defaults.begin(); it != defaults.end();) {
        const bool plain = ComesBackWhole(it->second.c_str());
        bool confirmed = plain;
        if (!plain && !same(it->first, it->second, confirmed))
            return false;
        if (confirmed) {
            ++it;
            continue;
        }
        tString message;
        message.sprintf(
            Tr("Column [%s] of table [%s]: its default %s does not come back whole in the client's "
               "character set; the column takes the empty default.\n"),
            LogSafe(it->first.c_str()).c_str(), LogSafe(table).c_str(), LogSafe(it->second.c_str()).c_str());
        connection.LogWarning(where, message.c_str());
        // Kept with no text: the column had a default, and takes the gateway's empty value for it.
        it->second.Clear();
        ++it;
    }
    return true;
}

bool tRestructIndex::Uses(const char *column) const {
    for (const tString &key : Keys)
        if (SameName(key, column))
            return true;
    return false;
}

bool tRestructIndex::IsStampIndex() const {
    return Keys.size() == 1 && SameName(Keys[0], "S_T_A_M_P_");
}

tRestructurePlan::tRestructurePlan(tDBConnection &connection, tRestructureTexts texts, const char *origin)
    : m_connection(connection), m_texts(std::move(texts)), m_origin(origin) {}

bool tRestructurePlan::Refuse(const char *format, const char *column, double count) const {
    tString text;
    text.sprintf(Tr(format), column, m_table.c_str(), count);
    m_connection.SetError(-19, m_origin, text.c_str(), true);
    return false;
}

tColumnChange tRestructurePlan::Change(int32_t action) const {
    return action >= 0 && static_cast<size_t>(action) < m_changes.size()
               ? m_changes[static_cast<size_t>(action)]
               : tColumnChange::Kept;
}

bool tRestructurePlan::Touches(const char *column) const {
    if (m_actions == nullptr)
        return false;
    for (int32_t i = 0; i < m_actions->Count(); ++i) {
        const tColumnChange c = Change(i);
        if (c != tColumnChange::Kept && c != tColumnChange::Added && SameName((*m_actions)[i]->Name, column))
            return true;
    }
    return false;
}

bool tRestructurePlan::Retypes(const char *column) const {
    if (m_actions == nullptr)
        return false;
    for (int32_t i = 0; i < m_actions->Count(); ++i) {
        const tColumnChange c = Change(i);
        if ((c == tColumnChange::Retyped || c == tColumnChange::NumberToText || c == tColumnChange::ToText) &&
            SameName((*m_actions)[i]->Name, column))
            return true;
    }
    return false;
}

bool tRestructurePlan::Drops(const char *column) const {
    if (m_actions == nullptr)
        return false;
    for (int32_t i = 0; i < m_actions->Count(); ++i)
        if (Change(i) == tColumnChange::Dropped && SameName((*m_actions)[i]->Name, column))
            return true;
    return false;
}

bool tRestructurePlan::Probe(const tActionField &action, tLossTest test) {
    std::optional<tString> own;
    if (m_texts.LossCondition)
        own = m_texts.LossCondition(test, action);
    const tString condition = own ? *own : DefaultLossCondition(m_texts, test, action);
    if (condition.IsEmpty())
        return true;
    const double found = m_texts.CountRows ? m_texts.CountRows(m_table.c_str(), condition.c_str())
                                           : m_connection.GetTableCount(m_table.c_str(), condition.c_str());
    if (found < 0)
        return Refuse("Field [%s] of table [%s] could not be checked for values the change would lose; "
                      "refused.",
                      action.Name.c_str());
    if (found == 0)
        return true;
    switch (test) {
    case tLossTest::CutText:
        return Refuse("Shortening field [%s] of table [%s] would cut %.0f value(s); refused.",
                      action.Name.c_str(), found);
    case tLossTest::Fraction:
        return Refuse("Converting field [%s] of table [%s] to characters would lose the decimals of %.0f "
                      "value(s); refused.",
                      action.Name.c_str(), found);
    case tLossTest::Filled:
        return Refuse("Changing the type of field [%s] of table [%s] would lose its values in %.0f row(s); "
                      "refused.",
                      action.Name.c_str(), found);
    default:
        return Refuse("Converting field [%s] of table [%s] to characters would not hold %.0f value(s); "
                      "refused.",
                      action.Name.c_str(), found);
    }
}

bool tRestructurePlan::Prepare(const tTableDefinition &definition, const tActionFieldList &actions) {
    m_table = definition.GetName();
    m_actions = &actions;
    m_changes.assign(static_cast<size_t>(actions.Count()), tColumnChange::Kept);
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &a = *actions[i];
        tColumnChange &c = m_changes[static_cast<size_t>(i)];
        if (a.Flags & tActionField::ADDED)
            c = tColumnChange::Added;
        else if (a.Flags & tActionField::DROPPED)
            c = tColumnChange::Dropped;
        else if ((a.Flags & tActionField::TYPE_CHANGED) || a.Type != a.OldType || MemoKindChanges(a))
            c = a.Type == 'C' && a.OldType == 'N' ? tColumnChange::NumberToText
                : a.Type == 'C' && (a.OldType == 'D' || a.OldType == 'L' || a.OldType == 'A')
                    ? tColumnChange::ToText
                    : tColumnChange::Retyped;
        else if (a.Flags & (tActionField::LENGTH_CHANGED | tActionField::DECIMALS_CHANGED))
            c = (a.Type == 'C' || a.Type == 'A') && a.Length < a.OldLength ? tColumnChange::Shortened
                                                                           : tColumnChange::Widened;
    }

    m_highest =
        m_texts.Highest ? m_texts.Highest(m_table.c_str()) : m_connection.GetRecCount(m_table.c_str(), false);
    if (m_highest < 0)
        return Refuse("Field [%s] of table [%s]: the highest record number could not be read; refused.", "*");
    m_rows = CountAll();
    if (m_rows < 0)
        return Refuse("Field [%s] of table [%s]: the rows could not be counted; refused.", "*");

    if (HasRows() && !ProbeValues(false))
        return false;

    if (!m_texts.ReadIndexes || !m_texts.ReadIndexes(m_table.c_str(), m_indexes)) {
        if (m_connection.GetLastErrorCode() == 0)
            Refuse("Field [%s] of table [%s]: the indexes could not be read from the catalogue; refused.",
                   "*");
        return false;
    }
    if (!ReadDefaults())
        return false;
    return KeepsWhatIndexesNeed();
}

bool tRestructurePlan::ReadDefaults() {
    m_defaults.clear();
    if (!m_texts.ReadDefaults)
        return true;
    std::vector<std::pair<tString, tString>> read;
    if (!m_texts.ReadDefaults(m_table.c_str(), read)) {
        if (m_connection.GetLastErrorCode() == 0)
            Refuse("Field [%s] of table [%s]: the column defaults could not be read from the catalogue; "
                   "refused.",
                   "*");
        return false;
    }
    for (auto &[column, text] : read) {
        tColumnDefault d;
        d.Column = column;
        std::string trimmed(text.c_str());
        trimmed.erase(0, trimmed.find_first_not_of(" \t\r\n"));
        trimmed.erase(trimmed.find_last_not_of(" \t\r\n") + 1);
        d.Text = trimmed.c_str();
        // A column the change does not list keeps its type and length; a listed one is judged by what it
        // was before the change.
        for (int32_t i = 0; i < m_actions->Count(); ++i)
            if (m_changes[static_cast<size_t>(i)] != tColumnChange::Added &&
                SameName((*m_actions)[i]->Name, column.c_str())) {
                d.Type = (*m_actions)[i]->OldType;
                d.Length = (*m_actions)[i]->OldLength;
            }
        m_defaults.push_back(std::move(d));
    }
    return true;
}

bool tRestructurePlan::KeepsWhatIndexesNeed() const {
    for (const tRestructIndex &index : m_indexes)
        for (const tString &key : index.Keys) {
            const char *why = nullptr;
            if (index.Unique && Drops(key.c_str()))
                why = "Field [%s] of table [%s] is a key of the unique index [%s]: dropping it would take "
                      "that uniqueness away; refused.";
            else if (index.Expression &&
                     (index.Definition.IsEmpty() ? Touches(key.c_str())
                                                 : Drops(key.c_str()) || Retypes(key.c_str())))
                why = "Field [%s] of table [%s] is read by the index [%s], an expression or a condition on "
                      "its rows that could not be made again as it was after the change; refused.";
            else if (index.TypeBound && Retypes(key.c_str()))
                why =
                    "Field [%s] of table [%s] is read by the index [%s], whose operator class, collation or "
                    "access method holds for the field's present type only; refused.";
            if (why == nullptr)
                continue;
            tString text;
            text.sprintf(Tr(why), key.c_str(), m_table.c_str(), index.Name.c_str());
            m_connection.SetError(-19, m_origin, text.c_str(), true);
            return false;
        }
    return true;
}

bool tRestructurePlan::ProbeValues(bool again) {
    const tActionFieldList &actions = *m_actions;
    for (int32_t i = 0; i < actions.Count(); ++i) {
        const tActionField &a = *actions[i];
        switch (Change(i)) {
        case tColumnChange::Retyped:
            if (!Probe(a, tLossTest::Filled))
                return false;
            break;
        case tColumnChange::Shortened:
            if (!Probe(a, tLossTest::CutText))
                return false;
            break;
        case tColumnChange::NumberToText:
            if (!Probe(a, tLossTest::Fraction) || !Probe(a, tLossTest::OutsideInteger) ||
                !Probe(a, tLossTest::TooManyDigits))
                return false;
            break;
        case tColumnChange::ToText:
            if (!m_texts.CarriesToText) {
                if (!Probe(a, tLossTest::Filled))
                    return false;
            } else if (a.OldType == 'A') {
                // Text already ('A' is stored as 'C'): a shorter one is probed as a shortening is.
                if (a.Length < a.OldLength && !Probe(a, tLossTest::CutText))
                    return false;
            } else if (a.OldType == 'D' ? a.Length < 8 : a.Length < 1) {
                // Any row written meanwhile holds a value of the column.
                const double rows = again ? CountAll() : m_rows;
                if (rows == 0)
                    break;
                return Refuse("Converting field [%s] of table [%s] to characters would cut %.0f value(s); "
                              "refused.",
                              a.Name.c_str(), rows < 0 ? 0 : rows);
            }
            break;
        default:
            break;
        }
    }
    return true;
}

double tRestructurePlan::CountAll() const {
    return m_texts.CountRows ? m_texts.CountRows(m_table.c_str(), "")
                             : m_connection.GetTableCount(m_table.c_str(), nullptr);
}

bool tRestructurePlan::ProbeAgain(const char *table) {
    if (m_actions == nullptr)
        return true;
    const tString planned(m_table);
    if (table != nullptr)
        m_table = table;
    const bool kept = ProbeValues(true);
    m_table = planned;
    return kept;
}

std::vector<const tRestructIndex *> tRestructurePlan::Affected() const {
    std::vector<const tRestructIndex *> out;
    for (const tRestructIndex &index : m_indexes)
        for (const tString &key : index.Keys)
            if (Touches(key.c_str())) {
                out.push_back(&index);
                break;
            }
    return out;
}

std::vector<const tRestructIndex *> tRestructurePlan::AllIndexes() const {
    std::vector<const tRestructIndex *> out;
    for (const tRestructIndex &index : m_indexes)
        out.push_back(&index);
    return out;
}

bool tRestructurePlan::Survives(const tRestructIndex &index, const tTableDefinition *now) const {
    bool survives = index.CanBeMadeAgain();
    for (const tString &key : index.Keys)
        survives =
            survives && !Drops(key.c_str()) && (now == nullptr || now->FindField(key.c_str()) != nullptr);
    if (!survives) {
        tString text;
        text.sprintf(Tr("Index [%s] of table [%s] lost a key column and is not made again.\n"),
                     index.Name.c_str(), m_table.c_str());
        m_connection.LogInfo(m_origin, text.c_str());
    }
    return survives;
}

const tString *tRestructurePlan::MissingKey(const tRestructIndex &index, const tTableDefinition &now) const {
    if (!index.CanBeMadeAgain())
        return nullptr;
    for (const tString &key : index.Keys)
        if (Drops(key.c_str()))
            return nullptr;
    for (const tString &key : index.Keys)
        if (now.FindField(key.c_str()) == nullptr)
            return &key;
    return nullptr;
}

bool tRestructurePlan::RefuseMissingKey(const tRestructIndex &index, const tString &key) const {
    tString text;
    text.sprintf(Tr("Index [%s] of table [%s] has the key [%s], which the new table would not have; the "
                    "change is refused.\n"),
                 index.Name.c_str(), m_table.c_str(), key.c_str());
    m_connection.SetError(-19, m_origin, text.c_str(), true);
    return false;
}

bool tRestructurePlan::KeepsIndexes(const tTableDefinition &now) const {
    for (const tRestructIndex &index : m_indexes)
        if (const tString *key = MissingKey(index, now))
            return RefuseMissingKey(index, *key);
    return true;
}

bool tRestructurePlan::StampIndexListed() const {
    for (const tRestructIndex &index : m_indexes)
        if (index.IsStampIndex())
            return true;
    return false;
}

tString tRestructurePlan::CreateIndexText(const tRestructIndex &index) const {
    return CreateIndexText(index, index.Name.c_str(), m_table.c_str());
}

tString tRestructurePlan::CreateIndexText(const tRestructIndex &index, const char *name,
                                          const char *table) const {
    if (!m_texts.CreateIndex)
        return PlainCreateIndexSQL(index, name, table);
    tRestructIndex renamed(index);
    renamed.Name = name;
    return m_texts.CreateIndex(renamed, table);
}

bool tRestructurePlan::MakeIndexesAgain(const std::vector<const tRestructIndex *> &indexes,
                                        const tTableDefinition *now,
                                        const std::function<bool(const tString &sql)> &exec,
                                        bool driverMakesStampIndex) const {
    for (const tRestructIndex *index : indexes) {
        if (now != nullptr)
            if (const tString *key = MissingKey(*index, *now))
                return RefuseMissingKey(*index, *key);
        if ((driverMakesStampIndex && index->IsStampIndex()) || !Survives(*index, now))
            continue;
        const tString sql = CreateIndexText(*index);
        if (sql.IsEmpty() || !exec(sql))
            return false;
    }
    return true;
}

bool tRestructurePlan::MakeIndexesBack(const std::vector<const tRestructIndex *> &indexes,
                                       const std::function<bool(const tString &sql)> &exec) const {
    bool all = true;
    for (const tRestructIndex *index : indexes) {
        if (!index->CanBeMadeAgain())
            continue;
        const tString sql = CreateIndexText(*index);
        all = !sql.IsEmpty() && exec(sql) && all;
    }
    return all;
}

bool tUndoList::Run() {
    bool all = true;
    for (auto it = m_steps.rbegin(); it != m_steps.rend(); ++it)
        all = (*it)() && all;
    m_steps.clear();
    return all;
}

tString KeptDefault(const tString &text, char oldType, uint16_t oldLength, char type, uint16_t length,
                    bool inCharacters) {
    bool unreadable = false;
    return DecideDefault(text, oldType, oldLength, type, length, inCharacters, unreadable);
}

const tRestructurePlan::tColumnDefault *tRestructurePlan::CatalogueDefault(const char *column) const {
    if (m_actions != nullptr)
        for (int32_t i = 0; i < m_actions->Count(); ++i)
            if (m_changes[static_cast<size_t>(i)] == tColumnChange::Added &&
                SameName((*m_actions)[i]->Name, column))
                return nullptr;
    for (const tColumnDefault &d : m_defaults)
        if (SameName(d.Column, column))
            return &d;
    return nullptr;
}

bool tRestructurePlan::CarriesNoValues(const char *column, char type, uint16_t length) const {
    if (m_actions != nullptr)
        for (int32_t i = 0; i < m_actions->Count(); ++i) {
            const tColumnChange change = m_changes[static_cast<size_t>(i)];
            const tActionField &a = *(*m_actions)[i];
            if ((change == tColumnChange::Retyped ||
                 (change == tColumnChange::ToText && !m_texts.CarriesToText)) &&
                SameName(a.Name, column) && (type != a.OldType || length != a.OldLength))
                return true;
        }
    return false;
}

tString tRestructurePlan::DefaultFor(const char *column, char type, uint16_t length) const {
    // A column whose change carries no values is made again from its default, which every row would then
    // hold: it takes the empty value. Made again as it was (an undo asks for its old type and length), it
    // keeps its own.
    if (CarriesNoValues(column, type, length))
        return tString();
    const tColumnDefault *d = CatalogueDefault(column);
    if (d == nullptr)
        return tString();
    bool unreadable = false;
    tString kept = DecideDefault(d->Text, d->Type != 0 ? d->Type : type, d->Type != 0 ? d->Length : length,
                                 type, length, m_texts.DefaultLengthInCharacters, unreadable);
    // The change goes on without the default (refusing it for a default would be worse), but says so, once
    // for the column.
    std::string key(d->Column.c_str());
    for (char &c : key)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (unreadable && m_warned.insert(key).second) {
        tString message;
        message.sprintf(
            Tr("Column [%s] of table [%s]: its default %s cannot be written back as it stands; the "
               "column takes the empty default.\n"),
            LogSafe(d->Column.c_str()).c_str(), LogSafe(m_table.c_str()).c_str(),
            LogSafe(Shown(d->Text)).c_str());
        m_connection.LogWarning(m_origin, message.c_str());
    }
    return kept;
}

bool tRestructurePlan::KeepsDefaultObject(const char *column, char type, uint16_t length) const {
    const tColumnDefault *d = CatalogueDefault(column);
    if (d == nullptr || CarriesNoValues(column, type, length))
        return false;
    const char oldType = d->Type != 0 ? d->Type : type;
    const uint16_t oldLength = d->Type != 0 ? d->Length : length;
    if (!TypeKeepsDefault(oldType, oldLength, type, length))
        return false;
    // A shorter text column takes only a literal that still fits it; a value whose text is unknown or no
    // literal cannot be judged so.
    if (IsCharacterColumn(type) && length < oldLength)
        return LiteralFits(Bare(d->Text.c_str()), length, m_texts.DefaultLengthInCharacters);
    return true;
}

bool tRestructurePlan::DefaultObjectUnjudged(const char *column, char type, uint16_t length) const {
    const tColumnDefault *d = CatalogueDefault(column);
    if (d == nullptr || CarriesNoValues(column, type, length) || !IsCharacterColumn(type))
        return false;
    const char oldType = d->Type != 0 ? d->Type : type;
    const uint16_t oldLength = d->Type != 0 ? d->Length : length;
    return TypeKeepsDefault(oldType, oldLength, type, length) && length < oldLength &&
           Bare(d->Text.c_str()).empty();
}

bool tRestructurePlan::HasDefault(const char *column) const {
    return CatalogueDefault(column) != nullptr;
}

bool tRestructurePlan::OwnDefaultRead(const char *column, char type) const {
    const tColumnDefault *d = CatalogueDefault(column);
    return d != nullptr && !IsEmptyValueOf(Bare(d->Text.c_str()), d->Type != 0 ? d->Type : type,
                                           d->Type != 0 ? d->Length : 0);
}

} // namespace vandrel
