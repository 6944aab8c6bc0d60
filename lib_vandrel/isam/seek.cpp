#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib_base/dates.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/statement.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/isam/isamfile.h"

namespace vandrel {

namespace {

constexpr const char *kSource = "tISAMFile::Seek";
constexpr int16_t kNoRecordFound = -25;
constexpr int16_t kNoRecordEqual = -28;

// Two parameter lists that bind alike: the same types, lengths and NULLs in the same places.
bool SameShape(tBindParamList &a, tBindParamList &b) {
    if (a.Count() != b.Count())
        return false;
    for (int32_t i = 0; i < a.Count(); ++i) {
        const tBindParam &x = *a.Get(i), &y = *b.Get(i);
        if (x.GetType() != y.GetType() || x.GetLength() != y.GetLength() || x.IsNull() != y.IsNull() ||
            (x.GetType() != 'C' && x.GetType() != 'N' && x.GetType() != 'R'))
            return false;
    }
    return true;
}

double SecondsSince(double start) {
    double elapsed = GetSecondsOfDay() - start;
    return elapsed < 0 ? elapsed + 86400 : elapsed;
}

} // namespace

// How many key fields of the current index the key reaches, walking the field widths through keyLength
// bytes, and whether it ends exactly at a field's end within keyFields fields. A key length of 0 is the
// whole of the first keyFields fields; the record number is never part of a client's key.
int32_t tISAMFile::SeekDepth(int32_t keyFields, int32_t keyLength, bool &exact) const {
    exact = false;
    const tIndexDefinition *index = GetCurrentIndex();
    if (index == nullptr || (m_cache->GetOrder() == 0 && !m_orderBy))
        return 0;
    std::vector<int16_t> keys = PageKeys(*index);
    if (!keys.empty() && keys.back() == m_definition->GetRecnoPos())
        keys.pop_back();
    const int32_t available = static_cast<int32_t>(keys.size());
    if (keyLength <= 0) {
        exact = true;
        return std::min(std::max(keyFields, 0), available);
    }
    int32_t remaining = keyLength;
    int32_t counted = 0;
    while (counted <= keyFields && counted < available) {
        remaining -= m_definition->GetField(keys[static_cast<size_t>(counted)])->GetBufferSize();
        ++counted;
        if (remaining <= 0)
            break;
    }
    exact = remaining == 0 && counted <= keyFields;
    return counted;
}

// One SELECT at key depth `depth` with the operator on its last part. Loads the first row (and the rows
// after it) into the page cache unless an exact seek found another key; `loaded` tells whether it did.
// Answers 0 (the key matched on keyFields fields), -28 (another key, or another depth), or -19.
int16_t tISAMFile::SeekAttempt(int32_t depth, int32_t compareLength, int32_t keyFields, const char *op,
                                bool soft, bool &loaded) {
    loaded = false;
    if (HasFilter())
        UseFilteredRowCount();
    else
        UseDefaultRowCount();
    // The key values are read from a copy: binding may rewrite empty values in place, and a character key
    // ends at its first NUL, the rest of the field counting as blanks (no NUL reaches the DBMS).
    std::vector<char> key(m_incoming);
    const tIndexDefinition *index = GetCurrentIndex();
    const std::vector<int16_t> keys = index != nullptr ? PageKeys(*index) : std::vector<int16_t>();
    for (int16_t fieldNo : keys) {
        const tField &field = *m_definition->GetField(fieldNo);
        if (field.Type != 'C')
            continue;
        char *value = key.data() + field.BufferOffset;
        char *end = static_cast<char *>(std::memchr(value, 0, static_cast<size_t>(field.Length)));
        if (end != nullptr && end != value)
            std::memset(end, ' ', static_cast<size_t>(value + field.Length - end));
    }
    // Without joins the seek's first row is the whole current record: no read of its own follows.
    const bool withRecord = m_resolvedJoins.empty();
    auto build = [&](tBindParamList *into) {
        BuildSeekSelect(depth, withRecord);
        if (!BuildKeyWhere(key.data(), depth, op, false, into))
            return false;
        AddDeletedFilter(into);
        AddFilterConditions();
        AddOrderBy(false);
        AddSelectSuffix();
        AddLimit();
        return true;
    };
    // Where the reads run in one step (a transaction on PostgreSQL: an exchange fewer) the seek does too,
    // its key written in, once its text is sure to reach the DBMS's parser: a text refused before it runs
    // anything (bytes invalid in the client encoding) would fail with the driver's savepoint of its exchange,
    // which then never was, and the driver would roll back the whole transaction. Any other key is bound,
    // and fails after the savepoint's exchange of its own. So is a key with an empty character part, which
    // binds as no value, where its literal would match blanks: the seek answers as in autocommit.
    const auto hasEmptyCharPart = [&] {
        for (size_t k = 0; k < keys.size() && static_cast<int32_t>(k) < depth; ++k) {
            const tField &field = *m_definition->GetField(keys[k]);
            if (field.Type == 'C' && field.IsEmpty(key.data()))
                return true;
        }
        return false;
    };
    bool bind = m_connection->GetSettings().SeekBind;
    bool built = false;
    if (bind && ReadsInOneStep() && !hasEmptyCharPart()) {
        built = build(nullptr) && RunsInOneStep(m_sql);
        bind = !built;
    }
    std::unique_ptr<tBindParamList> params(bind ? new tBindParamList : nullptr);
    tBindParamList *list = params.get();
    if (!built && !build(list)) {
        m_stmt->Close();
        return -19;
    }
    const double start = GetSecondsOfDay();
    // Seeks run on a statement of their own that stays prepared while the text stays the same: the next seek
    // of the same shape only binds its values and executes. For the attempt it stands in for the main
    // statement, through which the key compare and the page cache read the result.
    if (!m_seekStmt) {
        m_seekStmt.reset(m_connection->CreateStatement());
        if (m_seekStmt)
            m_seekStmt->SetReexecuted(true);
    }
    std::swap(m_stmt, m_seekStmt);
    struct tSwapBack {
        std::unique_ptr<tStatement> &a, &b;
        ~tSwapBack() { std::swap(a, b); }
    } swapBack{m_stmt, m_seekStmt};
    bool ok;
    if (bind && m_seekParams && m_seekSQL == m_sql && SameShape(*m_seekParams, *params)) {
        for (int32_t i = 0; i < params->Count(); ++i)
            if (!params->Get(i)->IsNull())
                std::memcpy(m_seekParams->Get(i)->GetValue(), params->Get(i)->GetValue(),
                            static_cast<size_t>(params->Get(i)->GetLength()));
        ok = m_stmt->ExecSqlStmt(kSource, m_seekParams.get());
        if (ok && m_stmt->HasResultSet())
            ok = m_stmt->BindResultCols(false);
    } else {
        m_seekParams.reset();
        m_seekSQL.Clear();
        ok = bind ? m_stmt->ExecuteWithParams(m_sql.c_str(), list, kSource, true, false)
                  : m_stmt->ExecDirect(m_sql.c_str(), kSource, true, false);
        if (ok && bind) {
            m_seekParams = std::move(params);
            m_seekSQL = m_sql;
        }
    }
    if (!ok) {
        m_seekParams.reset();
        m_seekSQL.Clear();
        m_stmt->Close();
        return -19;
    }
    // A statement that answers without a result set found no record: nothing is fetched from it (its columns
    // would still hold the row of an earlier seek).
    int16_t answer = kNoRecordEqual;
    const bool fetched = m_stmt->HasResultSet() && m_stmt->Fetch();
    if (!fetched && m_stmt->FetchFailed()) {
        // The DBMS failed to give the row (reported): that is no answer of "not found".
        m_seekParams.reset();
        m_seekSQL.Clear();
        m_stmt->Close();
        return -19;
    }
    if (fetched) {
        const bool equal = CompareSeekKey(depth, compareLength) == 0;
        if (equal || soft) {
            const int64_t recno = static_cast<int64_t>(m_stmt->FieldAsDouble(0));
            m_cache->Reset(true);
            if (m_cache->GetCursor() != tCache::kMiddle)
                m_cache->Reset(true);
            m_cache->SetSlot(m_cache->GetCursor(), recno);
            // A row that does not go into the image is read again apart, whose read reports it.
            if (withRecord && MapToClient(*m_stmt))
                m_lastRead = m_imageRecno = recno;
            const int32_t rows = 1 + m_cache->LoadNext();
            loaded = true;
            answer = equal && depth == keyFields ? 0 : kNoRecordEqual;
            TraceLoad(kSource, rows, SecondsSince(start));
        }
    }
    if (m_seekParams)
        m_stmt->ReleasePreparedStmt();
    else
        m_stmt->Close();
    return answer;
}

int16_t tISAMFile::Seek(int16_t keyFields, int16_t keyLength, bool soft) {
    m_filterSet = false;
    ResetBlobs();
    m_found = false;
    m_lastRead = -1;
    m_keyChanged = false;
    m_cache->Validate(true);

    bool exact = false;
    int32_t depth = SeekDepth(keyFields, keyLength, exact);
    m_bof = m_lastRecno < 1;
    if (depth == 0) {
        m_eof = true;
        return kNoRecordFound;
    }
    // The bytes the fetched key is compared on: what the client sent, or for the whole key the widths of
    // the fields reached.
    int32_t compareLength = keyLength;
    if (compareLength <= 0) {
        compareLength = 0;
        const tIndexDefinition *index = GetCurrentIndex();
        std::vector<int16_t> keys = PageKeys(*index);
        for (int32_t i = 0; i < depth; ++i)
            compareLength += m_definition->GetField(keys[static_cast<size_t>(i)])->GetBufferSize();
    }

    bool first = true;
    for (;;) {
        const char *op = !soft && exact ? " = " : first ? " >= " : " >  ";
        bool loaded = false;
        const int16_t answer = SeekAttempt(depth, compareLength, keyFields, op, soft, loaded);
        if (answer == -19) {
            m_eof = true;
            return -19;
        }
        if (!soft) {
            if (!loaded) {
                m_eof = true;
                return kNoRecordFound;
            }
            m_bof = m_eof = false;
            if (!ReadCurrent(false)) {
                m_eof = true;
                return kNoRecordFound;
            }
            m_found = true;
            return 0;
        }
        if (loaded) {
            if (!ReadCurrent(false)) {
                m_eof = true;
                return kNoRecordFound;
            }
            m_bof = m_eof = false;
            return answer;
        }
        // Nothing at this depth: the next key of one field less.
        --depth;
        compareLength = 0;
        first = false;
        if (depth == 0) {
            m_eof = true;
            return kNoRecordFound;
        }
    }
}

int16_t tISAMFile::KeyToRecord(const char *key, int32_t length, bool soft) {
    const tIndexDefinition *index = GetCurrentIndex();
    if (index == nullptr) {
        // Record-number order has no key to spread: nothing is found, as a seek there finds nothing.
        m_eof = true;
        m_bof = m_lastRecno < 1;
        m_found = false;
        return kNoRecordFound;
    }
    std::string text(key ? key : "", key ? static_cast<size_t>(std::max(length, 0)) : 0);
    std::fill(m_incoming.begin(), m_incoming.end(), 0);
    std::vector<int16_t> keys = PageKeys(*index);
    if (!keys.empty() && keys.back() == m_definition->GetRecnoPos())
        keys.pop_back();
    int32_t filled = 0;
    int32_t total = 0;
    size_t at = 0;
    for (int16_t fieldNo : keys) {
        if (at >= text.size())
            break;
        const tField &field = *m_definition->GetField(fieldNo);
        const size_t fieldLength = static_cast<size_t>(std::max<int32_t>(field.Length, 0));
        const size_t take = std::min(fieldLength, text.size() - at);
        char *target = m_incoming.data() + field.BufferOffset;
        int32_t width;
        if (field.Type == 'N' || field.Type == 'R') {
            const std::string digits = text.substr(at, take);
            const double value = std::strtod(digits.c_str(), nullptr);
            std::memcpy(target, &value, sizeof value);
            width = 8;
        } else {
            const size_t copy = std::min(take, static_cast<size_t>(field.GetBufferSize()));
            std::memcpy(target, text.data() + at, copy);
            width = static_cast<int32_t>(copy);
        }
        at += take;
        total += width;
        ++filled;
    }
    return Seek(static_cast<int16_t>(filled), static_cast<int16_t>(std::min(total, 32767)), soft);
}

} // namespace vandrel
