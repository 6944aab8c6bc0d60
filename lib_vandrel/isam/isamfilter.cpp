// Filters and order-by expressions of the ISAM file. A filter request hands the client's expression to the
// filter engine and keeps the SQL condition as one filter node, which every page select appends
// (AddFilterConditions); a KEYFLD(...) clause of the main filter makes an ad-hoc order-by index.

#include <cctype>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/sqllexer.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/isam/filter/filterengine.h"
#include "lib_vandrel/isam/isamfile.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tISAMFile", text);
}

// The condition texts of all filter nodes together may not exceed this.
constexpr int32_t kMaxFilterSize = 32768;
// Field names of an order-by list are at most this long.
constexpr size_t kMaxOrderByName = 29;

// The blanks of a KEYFLD list that separate names become commas: a blank after a character that is no
// blank, "(" or ",", and not before ")".
std::string OrderByList(std::string_view list) {
    std::string out(list);
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i] != ' ')
            continue;
        const char before = i > 0 ? list[i - 1] : '(';
        const char after = i + 1 < list.size() ? list[i + 1] : ')';
        if (before != ' ' && before != '(' && before != ',' && after != ')')
            out[i] = ',';
    }
    return out;
}

using tFilterList = std::vector<std::unique_ptr<tFilterNode>>;

// The total size of the conditions of every node but the one of `id`, which is answered in `node`.
int32_t FilterSizeExcept(const tFilterList &filters, int16_t id, tFilterNode *&node) {
    int32_t total = 0;
    node = nullptr;
    for (const auto &filter : filters) {
        if (filter->Id == id)
            node = filter.get();
        else
            total += filter->Condition.Length();
    }
    return total;
}

// Replaces the node of `id` (none yet: adds one; empty condition: removes it). True when the condition
// changed, and with it what the page cache would hold.
bool ReplaceFilter(tFilterList &filters, int16_t id, tFilterNode *node, const tString &condition) {
    if (node == nullptr ? condition.IsEmpty() : node->Condition == condition)
        return false;
    if (node == nullptr) {
        filters.push_back(std::make_unique<tFilterNode>(id, condition.c_str()));
    } else if (!condition.IsEmpty()) {
        node->Condition = condition;
    } else {
        for (auto it = filters.begin(); it != filters.end(); ++it)
            if (it->get() == node) {
                filters.erase(it);
                break;
            }
    }
    return true;
}

} // namespace

int16_t tISAMFile::SetFilter(tString &expression, bool &translated) {
    static constexpr const char *kSource = "tISAMFile::SetFilter";
    translated = true;
    tFilterNode *node = nullptr;
    int32_t total = FilterSizeExcept(m_filters, 0, node);

    std::string text(expression.c_str());
    std::string orderBy;
    bool hasOrderBy = false;
    if (const size_t clause = text.find("KEYFLD("); clause != std::string::npos) {
        const size_t start = clause + 7;
        const size_t close = text.find(')', start);
        orderBy = OrderByList(std::string_view(text).substr(
            start, close == std::string::npos ? std::string::npos : close - start));
        hasOrderBy = true;
        // The expression ends before the blank that separates the clause; a clause at the start cuts nothing.
        if (clause > 0)
            text.resize(clause - 1);
    }

    // A memo or a joined column has no value the next page's key condition could compare with.
    if (hasOrderBy) {
        std::string_view rest(orderBy);
        while (!rest.empty()) {
            const size_t start = rest.find_first_not_of(" ,");
            if (start == std::string_view::npos)
                break;
            rest.remove_prefix(start);
            const std::string_view word = rest.substr(0, rest.find_first_of(" ,"));
            rest.remove_prefix(word.size());
            const tField *field =
                word.size() <= kMaxOrderByName ? FindField(std::string(word).c_str()) : nullptr;
            if (field == nullptr)
                break;
            if (field->Type == 'M' || !field->RealColumn) {
                tString message;
                message.sprintf(
                    Tr("Invalid Field %s in KEYFLD Expression: memo and joined fields cannot order "
                       "a table\n"),
                    field->Name.c_str());
                m_connection->SetError(-19, kSource, message.c_str(), true);
                return -19;
            }
        }
    }

    tString condition;
    if (!text.empty()) {
        if (text[0] == '@') {
            // Raw SQL: only where the environment lets clients write SQL, and only as one condition.
            const char *dbms = m_connection->GetDBMSName();
            const char *alias = m_connection->GetAlias();
            if (!tDBConnection::GetConfigBool(dbms, alias, "AllowSQLFilter", false)) {
                m_connection->SetError(-19, kSource, Tr("SQL filter expressions are not allowed."), true);
                translated = false;
                return -19;
            }
            // Read as the DBMS reads it, it may not end the page select, hide its rest or leave the
            // parentheses it is set in; a read-only session's may not do what its queries may not.
            const char *fault =
                SqlConditionFault(std::string_view(text).substr(1), m_connection->GetSqlReadings());
            if (fault == nullptr && m_connection->IsReadOnly())
                fault = m_connection->ReadOnlyTextFault(text.c_str() + 1);
            if (fault != nullptr) {
                tString message;
                message.sprintf(Tr("Invalid SQL filter expression: %s."), Tr(fault));
                m_connection->SetError(-19, kSource, message.c_str(), true);
                translated = false;
                return -19;
            }
            condition = text.c_str() + 1;
        } else {
            tFilterEngine engine(this, text);
            engine.Translate(condition);
            if (!engine.IsFullyTranslated()) {
                translated = false;
                // The client's text from its ninth character on, up to its last quote.
                std::string shown = text.size() > 8 ? text.substr(8) : std::string();
                if (const size_t quote = text.rfind('\''); quote != std::string::npos && quote >= 8)
                    shown = text.substr(8, quote - 8);
                tString warning;
                warning.sprintf(Tr("Filter expression not fully translated.\nFilter [%s] replaced as [%s]\n"),
                                shown.c_str(), condition.c_str());
                m_connection->LogWarning(kSource, warning.c_str());
            }
        }
        total += condition.Length();
    }

    if (total > kMaxFilterSize) {
        m_connection->SetError(-19, kSource, Tr("Total filter size TOO BIG - Over 31 KB"), true);
        return -19;
    }
    if (m_connection->GetSettings().Concat && !condition.IsEmpty())
        m_connection->AdjustSQL(condition);
    // The client's own SQL may not parse: where that would cost more than the reads that carry it, the
    // connection has the DBMS read it now, and a condition it refuses is no filter.
    if (!text.empty() && text[0] == '@' && !condition.IsEmpty() && !ParsesFilter(condition)) {
        translated = false;
        return -19;
    }
    if (ReplaceFilter(m_filters, 0, node, condition))
        m_cacheInvalid = true;
    m_rawFilter = !text.empty() && text[0] == '@' && !condition.IsEmpty();

    if (hasOrderBy) {
        SetOrderBy(orderBy.c_str(), nullptr);
        if (m_order == 0)
            m_cache->Reset(false);
    } else if (m_orderBy) {
        m_orderBy.reset();
        m_cache->SetOrder(-1);
    }

    // The reply carries the current record: read, where the image is another's.
    const int64_t recno = GetRecno();
    if (recno <= 0 || !Goto(static_cast<double>(recno), m_imageRecno != recno))
        m_filterSet = true;
    return m_filterSet ? -25 : 0;
}

int16_t tISAMFile::SetFilterEx(int16_t level, const char *expression, tString &condition) {
    static constexpr const char *kSource = "tISAMFile::SetFilterEx";
    const std::string text(expression ? expression : "");
    const bool warn = m_connection->GetSettings().MsgWarnings;
    if (text.find("KEYFLD(") != std::string::npos) {
        m_connection->SetError(-19, kSource, Tr("Unsupported Key field in FilterEX."), warn);
        return -19;
    }
    if (!text.empty() && text[0] == '@') {
        m_connection->SetError(-19, kSource, Tr("Invalid use of SQL expression in FilterEX."), warn);
        return -19;
    }
    if (level == 0) {
        m_connection->SetError(-19, kSource, Tr("Invalid level in FilterEX."), warn);
        return -19;
    }
    tFilterNode *node = nullptr;
    int32_t total = FilterSizeExcept(m_filters, level, node);
    tString translatedCondition;
    if (!text.empty()) {
        tFilterEngine engine(this, text);
        engine.Translate(translatedCondition);
        if (!engine.IsFullyTranslated()) {
            tString message;
            message.sprintf(Tr("[WARNING] Filter Extended Error.\nExpression [%s]"), text.c_str());
            m_connection->SetError(-19, kSource, message.c_str(), warn);
            return -19;
        }
        condition += translatedCondition;
        total += translatedCondition.Length();
    }
    if (total > kMaxFilterSize) {
        m_connection->SetError(-19, kSource, Tr("Total filter size TOO BIG - Over 31 KB"), true);
        return -19;
    }
    if (ReplaceFilter(m_filters, level, node, translatedCondition))
        m_cacheInvalid = true;
    return 0;
}

void tISAMFile::SetOrderBy(const char *text, const char *keyword) {
    static constexpr const char *kSource = "tISAMFile::SetOrderBy";
    std::string_view rest(text ? text : "");
    if (keyword != nullptr) {
        const size_t at = rest.find(keyword);
        if (at == std::string_view::npos)
            return;
        rest.remove_prefix(at + std::char_traits<char>::length(keyword));
    }
    auto skip = [&rest](bool commas) {
        bool comma = false;
        while (!rest.empty() && (rest[0] == ' ' || (commas && rest[0] == ','))) {
            comma = comma || rest[0] == ',';
            rest.remove_prefix(1);
        }
        return comma;
    };
    skip(false);

    std::string name = std::string("__") + m_definition->GetName() + "__";
    auto index = std::make_unique<tIndexDefinition>(name.c_str(), false);
    index->Virtual = true;
    for (;;) {
        const size_t end = rest.find_first_of(" ,");
        const std::string_view word = rest.substr(0, end);
        rest.remove_prefix(word.size());
        const tField *field = word.size() <= kMaxOrderByName ? FindField(std::string(word).c_str()) : nullptr;
        // A field the record image does not hold cannot be a key of the pages (see SetOrder).
        if (field == nullptr || !m_definition->IsImageKey(field->Number)) {
            tString warning;
            warning.sprintf(Tr("Invalid Field in SetOrderBy Expression [%s]\n"), text ? text : "");
            m_connection->LogWarning(kSource, warning.c_str());
            break;
        }
        index->AddKey(field->Number);
        if (!skip(true) || rest.empty())
            break;
    }
    const int16_t recnoPos = m_definition->GetRecnoPos();
    if (recnoPos >= 0)
        index->AddKey(recnoPos);
    m_orderBy = std::move(index);
    m_connection->TraceIndex(*m_definition, *m_orderBy);
    m_cache->SetOrder(-1);
}

bool tISAMFile::TranslateContains(tString &, tFilterElement *, tFilterElement *) {
    return false;
}

bool tISAMFile::TranslateSubstr(tString &, tFilterElement *, tFilterElement *, tFilterElement *) {
    return false;
}

bool tISAMFile::TranslateFunction(tString &, tFilterElement *, tString &, tString &) {
    return false;
}

} // namespace vandrel
