// Record inserts of an ISAM file, the read-only guards in front of inserts and updates, and the value
// writers that inserts and updates share.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/serverstate.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/isam/insertlock.h"
#include "lib_vandrel/isam/isamfile.h"
#include "lib_vandrel/isam/writesql.h"
#include "lib_vandrel/lockserver/lockengine.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tISAMFile", text);
}

// Limit for both insert loops in Write: a collision on try 100 is reported as the failure instead
// of being retried.
constexpr int kInsertTries = 100;
// Counts the repeats after a first failed RLock, so Write asks for the lock at most four times.
constexpr int kLockRetries = 3;
// Above 2147483647, the largest signed 32-bit integer, so record numbers from here on need the
// 64-bit paths. Write moves the counter here only when GetTestLargeRecno() is on.
constexpr int64_t kLargeRecnoStart = 3000000000LL;

// A negative position means the table has no such column and must not match. Columns found here
// are never copied from the record image; Write and WriteUpdate add the record number and the
// deletion markers to the SQL themselves.
bool IsControlColumn(const tTableDefinition &def, int32_t number) {
    for (int16_t pos :
         {def.GetRecnoPos(), def.GetRecDelPos(), def.GetRecInpPos(), def.GetStampPos(), def.GetInsDtPos()})
        if (pos >= 0 && pos == number)
            return true;
    return false;
}

} // namespace

// ---- shared by inserts and updates

void AppendRecnoText(tString &out, int64_t recno) {
    // The longest 64-bit value, -9223372036854775808, takes 20 characters and a NUL, so 24 bytes
    // are enough.
    char text[24];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(recno));
    out += text;
}

// The pointer tells which form the SQL has: null means the values stand in the text as literals, a
// list means the text holds markers. A caller that builds one form must not pass the other.
bool RunWriteSQL(tStatement &statement, const tString &sql, tBindParamList *params, const char *source,
                 bool log) {
    return params ? statement.ExecuteWithParams(sql.c_str(), params, source, log, false)
                  : statement.ExecDirect(sql.c_str(), source, log, false);
}

// The format needs two %s, the table first and the record number second. The number is turned into
// text beforehand, so a translated format must not use a numeric specifier for it.
void SetRecnoError(tDBConnection &connection, int32_t code, const char *source, const char *format,
                   const char *table, int64_t recno) {
    tString text, number;
    AppendRecnoText(number, recno);
    text.sprintf(format, table, number.c_str());
    connection.SetError(code, source, text.c_str(), true);
}

// Memo fields ('M') stay out of the INSERT and UPDATE text; WriteRecord, UpdateRecord and
// SUpdateRecord save them through SaveBlobs once the row is written. D_E_L_E_T_ is not excluded
// here, so it is written like an ordinary field.
bool IsWrittenField(const tTableDefinition &def, int32_t number) {
    const tField &field = *def.GetField(number);
    return field.Registered && field.Type != 'M' && !IsControlColumn(def, number);
}

// Tells whether another try with a new record number can help. A duplicate in some other unique
// key gives false, since a new number would not cure it. The tests run from the error at hand to
// the question whether the number is taken, which is asked last. The automatic-numbering path
// passes 0 because it does not know which number the DBMS tried.
bool tISAMFile::Collided(tStatement &writer, int64_t recno) {
    const tTableDefinition &def = *m_definition;
    return m_connection->IsDuplicateKey(writer.GetLastError(), writer.GetSQLState()) &&
           m_connection->IsRecnoKeyViolation(def) && m_connection->RecnoTaken(def, recno);
}

// Picks the statement object a write runs on. Literal SQL differs with each value, so only bound
// SQL is looked up among the kept statements, by its exact text, most recently used first. The
// reference must go to EndWrite when the write is done, and it may dangle after a later call that
// evicts its entry.
tStatement &tISAMFile::WriteStatement(const tString &sql, bool bound) {
    if (!bound || !m_connection->KeepsWritesPrepared())
        return *m_stmt;
    for (size_t i = 0; i < m_keptWrites.size(); ++i) {
        if (m_keptWrites[i].Sql == sql) {
            // Moves the hit to the front and shifts those before it back by one: with A, B, C, D
            // and a hit on C (i = 2) the order becomes C, A, B, D. The last entry is therefore the
            // one unused for longest.
            std::rotate(m_keptWrites.begin(), m_keptWrites.begin() + static_cast<std::ptrdiff_t>(i),
                        m_keptWrites.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            return *m_keptWrites.front().Stmt;
        }
    }
    std::unique_ptr<tStatement> statement(m_connection->CreateStatement());
    // Without a statement to keep, the write still runs, on the file's own statement.
    if (!statement)
        return *m_stmt;
    statement->SetReexecuted(true);
    // Makes room before the insertion by dropping the least recently used entry; its statement is
    // destroyed with it.
    if (m_keptWrites.size() >= kKeptWrites)
        m_keptWrites.pop_back();
    m_keptWrites.insert(m_keptWrites.begin(), tKeptWrite{sql, std::move(statement)});
    return *m_keptWrites.front().Stmt;
}

// The address tells where the statement came from: m_stmt is closed, while a kept one is only
// released and stays in the list for the next write with the same SQL. Callers read the error, the
// row count and the SQL size before calling this.
void tISAMFile::EndWrite(tStatement &statement) {
    if (&statement == m_stmt.get())
        statement.Close();
    else if (statement.GetHandle() != nullptr) // a failed execution closed it already
        statement.ReleasePreparedStmt();
}

// Destroys the kept statements, so no reference obtained from WriteStatement may still be in use.
void tISAMFile::DropKeptWrites() {
    m_keptWrites.clear();
}

// A file opened exclusively counts as holding each record, which is why Write adds nothing to
// m_locked in that mode.
bool tISAMFile::HoldsLock(int64_t recno) const {
    return m_exclusive || m_locked.Find(recno);
}

// The session's lock count moves together with m_locked: a number the list does not take leaves
// the count as it was, and false tells the caller so.
bool tISAMFile::AddLockedRecord(int64_t recno) {
    if (!m_locked.Add(recno))
        return false;
    if (m_session)
        m_session->AddLockCount(1);
    return true;
}

// Lowers the session's count by what the list really removed. Write may call this for a number
// that was not listed; a result of 0 changes nothing.
int32_t tISAMFile::RemoveLockedRecord(int64_t recno) {
    const int32_t removed = m_locked.Remove(recno);
    if (removed > 0 && m_session)
        m_session->AddLockCount(-removed);
    return removed;
}

// Both forms of AppendWriteValue, literal and bound, ask this rule, so they agree on which fields
// lose their trailing blanks. Oracle, Tibero and PostgreSQL decide by field, the other systems by
// a connection setting.
bool tISAMFile::TrimsTrailingBlanks(const tField &field) const {
    if (field.Type != 'C' && field.Type != 'D')
        return false;
    switch (m_connection->GetDBMSType()) {
    case DBMS_ORACLE:
    case DBMS_TIBERO:
    case DBMS_POSTGRES:
        return field.DefaultMismatch;
    default:
        return m_connection->GetSettings().TrimRightSpace;
    }
}

// Appends one value to m_sql, as a literal when params is null, else as a marker with a matching
// parameter. Only the literal form can return false, when GetFieldData does; m_sql then ends in
// the middle of the statement and the caller must give it up.
bool tISAMFile::AppendWriteValue(int32_t fieldNo, const char *image, tBindParamList *params) {
    const tField &field = *m_definition->GetField(fieldNo);
    const DBMSType dbms = m_connection->GetDBMSType();
    const bool oneBlank = dbms == DBMS_ORACLE || dbms == DBMS_TIBERO;
    const char *value = image + field.BufferOffset;

    if (params == nullptr) {
        if (field.Type == 'J') {
            tString literal;
            if (!GetFieldData(fieldNo, literal, image, true, true, true))
                return false;
            m_connection->CharToDateExpr(m_sql, literal.c_str());
            return true;
        }
        tString literal;
        if (!GetFieldData(fieldNo, literal, image, true, true, true))
            return false;
        // Only a literal that ends in a quote is trimmed; an unquoted one has no blanks of its own
        // to lose.
        if (TrimsTrailingBlanks(field) && literal.Length() >= 2 &&
            literal.c_str()[literal.Length() - 1] == '\'') {
            // Only the value's own blanks go: those right before the literal's closing quote.
            int32_t end = literal.Length() - 1;
            // Walks back from the closing quote over the blanks. For 'AB  ' with its quotes, end
            // is 5 and keep stops at 3, so the kept part is 'AB and the quote added below gives
            // 'AB'.
            int32_t keep = end;
            while (keep > 0 && literal.c_str()[keep - 1] == ' ')
                --keep;
            if (keep < end) {
                std::string trimmed(literal.c_str(), static_cast<size_t>(keep));
                // Oracle and Tibero treat an empty string as NULL, so an all-blank value keeps one
                // blank. The quote before the blanks must be the opening one: it stands first, or
                // after something other than a quote, as in N'  '. In 'A''  ' it is the second
                // half of a doubled quote and belongs to the value, so no blank is added.
                if (oneBlank && keep > 0 && literal.c_str()[keep - 1] == '\'' &&
                    (keep == 1 || literal.c_str()[keep - 2] != '\''))
                    trimmed += ' ';
                trimmed += '\'';
                literal = trimmed.c_str();
            }
        }
        m_sql += literal;
        return true;
    }

    // The marker takes the count before the parameter is added, so each marker must be followed by
    // exactly one Add, in the order of the text.
    m_sql += m_connection->GetParamMarker(params->Count());
    switch (field.Type) {
    case 'J': {
        // The date classes convert the caller's bytes at bind time: they read the image, which stays put.
        char *bytes = const_cast<char *>(value);
        const int32_t dateBind = m_connection->GetDateBindType();
        if (dateBind == 9)
            params->Add(new tBindParamDate('J', bytes, 8));
        else if (dateBind == 11)
            params->Add(new tBindParamDateTime('J', bytes, 8));
        else
            params->Add(new tBindParam('J', std::string(value, 8).data(), 8, true, 0));
        return true;
    }
    case 'N':
    case 'R': {
        // The image is a plain byte buffer and the field's offset need not suit a double's
        // alignment, hence the memcpy instead of a cast.
        double number;
        std::memcpy(&number, value, sizeof number);
        params->Add(new tBindParam(field.Type, reinterpret_cast<char *>(&number), 8, true, 0));
        return true;
    }
    case 'L': {
        char flag[2] = {value[0], 0};
        params->Add(new tBindParam('L', flag, 1, true, 0));
        return true;
    }
    default:
        break;
    }
    // 'C' and 'D': the bytes up to the first NUL, without trailing blanks where the rule asks for it.
    const int32_t width = field.Type == 'D' ? 8 : static_cast<int32_t>(field.Length);
    // A value that fills its field has no NUL, so the search stops at the width; otherwise it
    // would run on into the next field.
    std::string text(value, strnlen(value, static_cast<size_t>(width)));
    if (TrimsTrailingBlanks(field)) {
        // For "AB  " last is 1 and the text is cut to two characters. With blanks only, nothing is
        // found and the whole text goes; Oracle and Tibero then get one blank back.
        size_t last = text.find_last_not_of(' ');
        text.erase(last == std::string::npos ? 0 : last + 1);
        if (text.empty() && oneBlank)
            text.push_back(' ');
    }
    // A 'C' field of width 5 that starts with a NUL becomes five blanks, or one blank where
    // trailing blanks are trimmed. It stays empty only if the field is nullable and the connection
    // accepts null content.
    if (text.empty() && field.Type == 'C' &&
        !(field.Nullable && m_connection->GetSettings().AcceptNullContent)) {
        // An empty value is blanks, as the column default and the literal form write it, not NULL.
        text.assign(TrimsTrailingBlanks(field) ? 1 : static_cast<size_t>(width), ' ');
    }
    params->Add(new tBindParam(field.Type, text.data(), static_cast<int32_t>(text.size()), true, 0));
    return true;
}

// ---- insert

bool tISAMFile::Write(int32_t &status, bool deleted) {
    // Inserts the incoming image in three stages: it rounds the numbers and picks the columns,
    // runs the INSERT with a number from the DBMS (automatic numbering) or from the lock engine,
    // then makes the new record the current one and holds its lock.
    const char *source = "tISAMFile::Write";
    const tTableDefinition &def = *m_definition;
    char *image = m_incoming.data();
    // Filled again only when the INSERT fails, so a state left by an earlier write cannot be taken
    // for this one's.
    m_writeSQLState.Clear();
    const bool bind = m_connection->GetSettings().UseBind;
    // Tables numbered by the DBMS need the engine as well, for the marker number, the record count
    // and the lock on the new record.
    tRecordLockEngine *engine = LockEngine();
    if (engine == nullptr) {
        status = -19;
        m_connection->SetError(-19, source, Tr("GetNextRecno FAILED."), true);
        return false;
    }

    // Rounded in the image itself and before anything reads it, so that the test for empty fields,
    // the SQL and the later copy to m_current all see the same number.
    for (int32_t i = 0; i < def.GetFieldCount(); ++i) {
        tField &field = *def.GetField(i);
        if (field.Registered && field.Type == 'N') {
            double number;
            std::memcpy(&number, image + field.BufferOffset, sizeof number);
            number = RoundDecimals(number, field.Decimals);
            std::memcpy(image + field.BufferOffset, &number, sizeof number);
        }
    }
    std::vector<int32_t> written;
    for (int32_t i = 0; i < def.GetFieldCount(); ++i) {
        const tField &field = *def.GetField(i);
        // An empty field is left out of the column list and takes the column's default; an 'L'
        // field is written even when empty.
        if (!IsWrittenField(def, i) || (field.Type != 'L' && field.IsEmpty(image)))
            continue;
        if (!field.RealColumn) {
            tString text(Tr("Unsupported VALUE ASSIGN on VIRTUAL JOINED COLUMN "));
            text += field.Name;
            m_connection->SetError(-27, source, text.c_str(), true);
            return false;
        }
        written.push_back(i);
    }
    // Either the caller's argument or the mark in the image makes the record a deleted one.
    if (def.IsMarkedDeleted(image))
        deleted = true;
    // The deletion-marker columns of a record written deleted take its record number.
    std::vector<const char *> markers;
    if (deleted) {
        if (def.GetRecDelPos() >= 0)
            markers.push_back("R_E_C_D_E_L_");
        if (def.GetRecInpPos() >= 0)
            markers.push_back("R_E_C_I_N_P_");
    }

    tBindParamList params;
    tBindParamList *bound = bind ? &params : nullptr;
    m_sql = "INSERT INTO ";
    m_sql += GetOwnerPrefix();
    m_sql += def.GetName();
    // With neither fields nor markers there is no column list, and each numbering path below
    // completes the statement in its own way.
    const bool listed = !written.empty() || !markers.empty();
    if (listed) {
        bool first = true;
        for (int32_t i : written) {
            m_sql += first ? "(" : ",";
            m_sql += def.GetField(i)->Name;
            first = false;
        }
        for (const char *marker : markers) {
            m_sql += first ? "(" : ",";
            m_sql += marker;
            first = false;
        }
        // The record number is the last column, after the markers, and the values must follow that
        // order. Fields A and B with one marker and number 7 give (A,B,R_E_C_D_E_L_,R_E_C_N_O_)
        // VALUES ( a,b,7,7).
        m_sql += def.IsAutoRecno() ? ") " : ",R_E_C_N_O_) ";
        m_sql += "VALUES ( ";
        for (size_t k = 0; k < written.size(); ++k) {
            if (k > 0)
                m_sql += ",";
            if (!AppendWriteValue(written[k], image, bound)) {
                tString text;
                text.sprintf(Tr("Invalid value for field [%s] of table [%s]\n"),
                             def.GetField(written[k])->Name.c_str(), def.GetName());
                status = -27;
                m_connection->SetError(-27, source, text.c_str(), true);
                return false;
            }
        }
    }
    const bool valuesBefore = !written.empty();
    const bool largeHint = def.IsLargeRecno();
    const uint32_t owner = m_owner;
    const int32_t bucket = def.GetHashId();
    const char *key = def.GetFullName();

    int64_t newRecno = 0;
    int64_t markerRecno = 0; // taken from the engine for the marker columns of an automatic-numbered table
    bool ok = false;
    status = 0;
    tStatement *writer = m_stmt.get();

    if (def.IsAutoRecno()) {
        // Asked before the INSERT is sent, because the cache, the image and the lock all need the
        // new row's number.
        if (!m_connection->InsertNumberReadable(def, source)) {
            status = -19;
            return false;
        }
        double markerValue = 0;
        if (!listed) {
            // An insert without columns has no common syntax. In Informix a 0 in a serial column
            // asks for the next number.
            switch (m_connection->GetDBMSType()) {
            case DBMS_MSSQL:
                m_sql += " DEFAULT VALUES ";
                break;
            case DBMS_INFORMIX:
                m_sql += " (R_E_C_N_O_) VALUES (0) ";
                break;
            default:
                m_sql += " (R_E_C_N_O_) VALUES (DEFAULT) ";
                break;
            }
        } else {
            if (!markers.empty()) {
                // A temporary table just counts on from the last number, 41 giving 42. Otherwise
                // the number comes from the engine already locked, and must be unlocked if the
                // insert fails or the DBMS gives another one.
                if (def.IsTemporary()) {
                    markerRecno = m_lastRecno + 1;
                } else {
                    markerRecno = engine->NextRecno(owner, bucket, key, 1, 0);
                    if (markerRecno < 0) {
                        status = static_cast<int32_t>(markerRecno);
                        m_connection->SetError(status, source, Tr("GetNextRecno FAILED."), true);
                        return false;
                    }
                }
                markerValue = static_cast<double>(markerRecno);
                for (size_t k = 0; k < markers.size(); ++k) {
                    if (valuesBefore || k > 0)
                        m_sql += ",";
                    if (bound) {
                        m_sql += m_connection->GetParamMarker(params.Count());
                        params.Add(new tBindParam('R', reinterpret_cast<char *>(&markerValue), 8, false,
                                                  largeHint ? tBindParam::kBigIntHint : 0));
                    } else {
                        AppendRecnoText(m_sql, markerRecno);
                    }
                }
            }
            m_sql += ")";
        }
        tString text;
        m_connection->AdjustInsertSQL(text, m_sql.c_str(), bound ? params.Count() : 0, def);
        // OpenEdge reads the number back from the sequence's CURRVAL: the insert and that read run under the
        // table's named lock, so that the number read is this insert's.
        std::shared_ptr<void> serial;
        if (m_connection->GetDBMSType() == DBMS_OPENEDGE)
            serial = HoldTableLock(m_connection->GetAlias(), def.GetName());
        // An insert without columns has no markers, so it runs as direct SQL even when binding is
        // on.
        writer = &WriteStatement(text, bound && listed);
        for (int attempt = 1;; ++attempt) {
            // Each try gets its own savepoint, which is ended before the next try starts.
            const bool guarded = m_connection->SetStatementSavepoint();
            const bool inserted =
                RunWriteSQL(*writer, text, bound && listed ? &params : nullptr, source, true);
            ok = inserted;
            if (inserted) {
                // The insert counts as done only if its number can be read; below 1 it fails with
                // -19. A valid number is passed to the engine as the table's record count.
                newRecno = m_connection->GetInsertedRecno(writer, m_definition.get());
                if (newRecno < 1) {
                    status = -19;
                    ok = false;
                } else {
                    engine->SetRecCount(bucket, key, newRecno);
                }
            }
            // The DBMS's numbering fell behind the table: each try takes its next number.
            const bool retry = !inserted && attempt < kInsertTries && Collided(*writer, 0);
            // Uses ok and not inserted: a row whose number could not be read ends its savepoint as
            // a failure too.
            if (guarded)
                m_connection->EndStatementSavepoint(!ok);
            if (!retry)
                break;
        }
        // Lets go of the OpenEdge lock only now, when both the insert and the reading of its
        // number are over.
        serial.reset();
        if (!ok && markerRecno > 0 && !def.IsTemporary())
            engine->RUnLock(owner, bucket, key, markerRecno, 0);
    } else {
        if (GetTestLargeRecno() && def.IsLargeRecno() && m_lastRecno < kLargeRecnoStart)
            engine->SetRecCount(bucket, key, kLargeRecnoStart);
        // With values before it the tail needs a comma. With markers alone it needs nothing, since
        // "VALUES ( " was just opened.
        if (!listed)
            m_sql += "(R_E_C_N_O_) VALUES ( ";
        else if (valuesBefore)
            m_sql += ",";
        // In the literal form the numbers from here on are rewritten at each try.
        const int32_t tailAt = m_sql.Length();
        double recnoValue = 0;
        double markerValue = 0;
        // The parameters point to markerValue and recnoValue, which the loop fills before each
        // execution. One SQL text and one parameter list thus serve all tries, and both variables
        // must live until the loop ends.
        if (bound) {
            for (size_t k = 0; k < markers.size(); ++k) {
                m_sql += m_connection->GetParamMarker(params.Count());
                m_sql += ",";
                params.Add(new tBindParam('R', reinterpret_cast<char *>(&markerValue), 8, false,
                                          largeHint ? tBindParam::kBigIntHint : 0));
            }
            m_sql += m_connection->GetParamMarker(params.Count());
            m_sql += ")";
            params.Add(new tBindParam('R', reinterpret_cast<char *>(&recnoValue), 8, false, 0));
        }
        bool resynced = false;
        writer = &WriteStatement(m_sql, bound != nullptr);
        for (int attempt = 1; attempt <= kInsertTries; ++attempt) {
            // A number comes from the engine already locked; a negative result is an error code.
            // After a failed try the number is unlocked, after a success it stays locked for the
            // new record.
            const int64_t n = engine->NextRecno(owner, bucket, key, 1, 0);
            if (n < 0) {
                status = static_cast<int32_t>(n);
                m_connection->SetError(status, source, Tr("GetNextRecno FAILED."), true);
                return false;
            }
            recnoValue = markerValue = static_cast<double>(n);
            if (!bound) {
                tString tail;
                for (size_t k = 0; k < markers.size(); ++k) {
                    AppendRecnoText(tail, n);
                    tail += ",";
                }
                AppendRecnoText(tail, n);
                tail += ")";
                // Cuts off the previous try's numbers: with two markers, "7,7,7)" is replaced by
                // "8,8,8)".
                m_sql.SetLength(tailAt);
                m_sql += tail;
            }
            const bool guarded = m_connection->SetStatementSavepoint();
            ok = RunWriteSQL(*writer, m_sql, bound, source, true);
            if (ok) {
                if (guarded)
                    m_connection->EndStatementSavepoint(false);
                newRecno = n;
                break;
            }
            // Evaluated before the savepoint ends, and not at all on the last try.
            const bool retry = attempt < kInsertTries && Collided(*writer, n);
            if (guarded)
                m_connection->EndStatementSavepoint(true);
            engine->RUnLock(owner, bucket, key, n, 0);
            if (!retry) {
                m_connection->LogLastError();
                break;
            }
            // Done at the first collision only. If the engine gave 51 while the table already
            // reaches 80, the count is set to 80 and the next try starts after it; later
            // collisions simply take the next number.
            if (!resynced) {
                // The engine's counter fell behind the table: start again after the highest number there.
                resynced = true;
                const int64_t highest = m_connection->GetRecCount(def.GetName(), def.IsTemporary());
                if (highest > 0) {
                    m_lastRecno = highest;
                    if (!def.IsTemporary())
                        engine->SetRecCount(bucket, key, highest);
                }
                m_refreshTimer.Start();
            }
        }
    }

    if (!ok) {
        // A status already set, such as the -19 for an unreadable number, is kept. Otherwise the
        // statement's error and SQL state are taken here, before EndWrite closes or releases it.
        if (status == 0) {
            status = writer->GetLastError();
            m_writeSQLState = writer->GetSQLState();
        }
        EndWrite(*writer);
        return false;
    }

    m_bof = m_eof = false;
    std::memcpy(m_current.data(), m_incoming.data(), m_current.size());
    m_cache->Reset(true);
    // Set after the reset, so that the cursor's slot in the fresh cache is the new record.
    m_cache->SetSlot(m_cache->GetCursor(), newRecno);
    m_lastRead = -1;
    // Says whose row m_current holds; a following Update of this record can compare against it
    // without reading the row.
    m_imageRecno = newRecno;
    m_lastRecno = newRecno;
    m_refreshTimer.Start();
    if (!m_exclusive) {
        // A number from the engine is locked already. With automatic numbering that holds only if
        // the marker number equals the one the DBMS gave: for marker 12 and record 15, 12 is
        // unlocked and 15 must be locked.
        bool locked = !def.IsAutoRecno() || markerRecno == newRecno;
        if (!locked) {
            // The number the DBMS gave is locked in the engine too, as every new record is.
            if (markerRecno > 0 && !def.IsTemporary())
                engine->RUnLock(owner, bucket, key, markerRecno, 0);
            locked = engine->RLock(owner, bucket, key, newRecno, 0);
            // One generator per thread, so threads share no state; the random pause of 100 to 199
            // ms keeps waiting sessions from retrying in step.
            static thread_local std::mt19937 random{std::random_device{}()};
            for (int attempt = 1; !locked && attempt <= kLockRetries; ++attempt) {
                tString text, number;
                AppendRecnoText(number, newRecno);
                text.sprintf("WARNING - Lock Mismatch on %s Recno %.0f and %s - Retry %d\n", key,
                             static_cast<double>(markerRecno), number.c_str(), attempt);
                m_connection->LogWarning(source, text.c_str());
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(std::uniform_int_distribution<int>(100, 199)(random)));
                locked = engine->RLock(owner, bucket, key, newRecno, 0);
            }
        }
        if (locked) {
            AddLockedRecord(newRecno);
        } else {
            // The record is written but not held: it must not count as locked.
            RemoveLockedRecord(newRecno);
            tString text, number;
            AppendRecnoText(number, newRecno);
            text.sprintf(Tr("Insert Lock Failed in Table [%s] Recno [%s]\n"), key, number.c_str());
            // The row is in the table, so the method still returns true with status 0; the missing
            // lock shows only as the connection's error.
            m_connection->SetError(-27, source, text.c_str(), true);
        }
    }
    // Read before EndWrite, which closes or releases the statement.
    if (m_logSummary)
        m_bytesInserted += writer->GetSQLSize();
    EndWrite(*writer);
    status = 0;
    return true;
}

// ---- read-only guards

bool tISAMFile::RefusedWrite(int16_t code, const char *source, const char *text) {
    // When this returns true the error is already set on the connection, and the caller only has
    // to return its code. The text comes in untranslated and is translated here.
    if (!WritesRefused())
        return false;
    m_connection->SetError(code, source, Tr(text), true);
    return true;
}

// Guards the insert and then saves the memos under the new record's number. SaveBlobs decides the
// final result, so false can also mean that the row was inserted but its memos were not saved.
bool tISAMFile::WriteRecord(int32_t &status, bool deleted) {
    if (RefusedWrite(-27, "tISAMFile::WriteRecord", "Invalid Insert on READONLY Table")) {
        status = -27;
        return false;
    }
    if (!Write(status, deleted)) {
        // The memos the client wrote went with the append that failed: a later write must not save them.
        ResetBlobs();
        return false;
    }
    // The memos the client wrote belong to the new record, wherever the file stood when they came.
    if (GetBlobCount() > 0)
        return SaveBlobs(status, GetRecno());
    return true;
}

int16_t tISAMFile::UpdateRecord(int64_t recno) {
    if (RefusedWrite(-29, "tISAMFile::Update", "Invalid Update on READONLY Table."))
        return -29;
    // Reaching another record empties the memo nodes: what the client wrote goes to the record it updates.
    const auto pending = PendingBlobs();
    int16_t status = Update(recno);
    // An update that finds no changed field also returns 0, so memos are saved even when they are
    // all that changed. After a failed update the pending memos are not restored.
    if (status != 0 || GetBlobCount() == 0)
        return status;
    // A record number of 0 stands for the current record, as it does in Update.
    const int64_t written = recno != 0 ? recno : GetRecno();
    RestoreBlobs(pending, written);
    int32_t blobStatus = 0;
    return SaveBlobs(blobStatus, written) ? 0 : -19;
}

// Needs no copy of the pending memos, unlike UpdateRecord: a sparse update does not compare with
// the stored row and so never moves to another record.
int16_t tISAMFile::SUpdateRecord(int64_t recno) {
    if (RefusedWrite(-29, "tISAMFile::Update", "Invalid Update on READONLY Table."))
        return -29;
    int16_t status = SUpdate(recno);
    if (status != 0 || GetBlobCount() == 0)
        return status;
    // The detailed status stays here; the caller sees -19 for a memo failure, by which time the
    // row itself has been updated.
    int32_t blobStatus = 0;
    return SaveBlobs(blobStatus, recno != 0 ? recno : GetRecno()) ? 0 : -19;
}

} // namespace vandrel
