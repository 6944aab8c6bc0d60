#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "lib_base/stringz.h"
#include "lib_base/threads.h"
#include "lib_vandrel/dbconn/bindparam.h"
#include "lib_vandrel/isam/genericfile.h"
#include "lib_vandrel/isam/pagecache.h"

namespace vandrel {

class tField;
class tFilterElement;
class tIndexDefinition;
class tRecordLockEngine;
class tStatement;

// A relational table served as an ISAM file. Records are numbered by the column R_E_C_N_O_; the file keeps
// the record numbers of a window of its current order (tCache) and reads the current row by its number.
// Page selects fetch record numbers only, a page at a time, in the order of the current index and starting
// after (before) the current key; the current-record select maps the row to the client's record image.
// Writes, locks (through the session's lock engine), seeks, filters, indexes and memo transfer work on the
// same state. Every SQL text is assembled here; the dialect points below are what each DBMS's file class
// overrides (tPostgresISAMFile for PostgreSQL).
// Record image: the registered fields in definition order at their offsets; 'C' its length, 'D' and 'J'
// eight characters YYYYMMDD, 'N' and 'R' an 8-byte double (server byte order), 'L' one byte, 'M' nothing.
// Made by the connection's CreateISAMFile, owned by the dispatcher's work area, used by the session's thread
// only. Request operations answer the wire's statuses; texts go to the connection's last error. Values from
// the client are checked before they reach SQL (a value its field cannot hold is refused); broken internal
// invariants go to DoAssert.
class tISAMFile : public tGenericFile, protected tCacheOwner {
public:
    // The file owns the definition; the message buffer only tells whether the peer swaps byte order; owner
    // is the number under which the lock engine records the file's locks and new record numbers.
    tISAMFile(tDBConnection *connection, std::unique_ptr<tTableDefinition> definition, tCommBuffer *buffer,
              uint32_t owner);
    ~tISAMFile() override;

    // ---- the family's operations as this class answers them
    int16_t Update(int64_t recno) override;
    int16_t Open(tCommBuffer &reply, int16_t id) override;
    bool GoTop() override;
    bool GoBottom() override;
    bool Goto(double recno, bool force) override;
    bool Skip(int32_t count) override;
    bool Restart() override { return true; }
    void SendRecord(tCommBuffer &reply) override;
    int16_t ReceiveRecord(tCommBuffer &request) override;
    void SendStatus(tCommBuffer &reply) override;
    int64_t GetRecno() override;
    bool WriteRecord(int32_t &status, bool deleted) override;
    int16_t UpdateRecord(int64_t recno) override;
    int16_t SUpdateRecord(int64_t recno) override;
    int16_t DeleteR(int64_t recno) override;
    int16_t RecallR(int64_t recno) override;
    int16_t SetDeleted(bool on) override;
    bool CreateIndex(const char *name, const char *expression, tDBConnection *connection) override;
    bool CreateVIndex(const char *name, const char *expression) override;
    void SendIndexList(tCommBuffer &reply) override;
    int16_t SetOrder(int16_t order) override;
    int32_t GetOrder() override { return m_order; }
    int16_t Lock(bool file, int64_t recno) override;
    int16_t MultLock(const char *list, tString &holder) override;
    int16_t UnLock(bool file, int64_t recno) override;
    void GetLockInfo(int64_t recno, tString &text) override;
    int32_t GetLockCount() override;
    void ReloadStructure() override;
    int16_t SetFilter(tString &expression, bool &translated) override;
    int16_t SetFilterEx(int16_t level, const char *expression, tString &condition) override;
    int16_t Seek(int16_t keyFields, int16_t keyLength, bool soft) override;
    int16_t KeyToRecord(const char *key, int32_t length, bool soft) override;
    int16_t SrvMap(const char *fields) override;
    void BlobRead(tCommBuffer &reply, int16_t ordinal, int64_t recno, int32_t length) override;
    void BlobRead2(tCommBuffer &reply, int16_t ordinal, int64_t recno) override;
    int16_t BlobWrite(int16_t ordinal, const char *content, int32_t length) override;
    bool Zap() override;
    bool Pack() override;
    const char *GetTableName() override;
    bool IsQuery() override { return false; }
    bool HoldsClientSql() override { return m_rawFilter; }
    bool IsExclusive() override { return m_exclusive; }
    void GetInfo(tString &text) override;
    // Forgets the current-record SQL and deletes the current-record statement.
    void CloseAuxStatement() override;
    void CloseStatements() override;
    bool BuildInsertValues(tString &out, double recno, bool continuation) override;
    void SetLastRecno(int64_t recno) override { m_lastRecno = recno; }
    int64_t GetLastRecno() override { return m_lastRecno; }
    const char *GetWriteSQLState() override { return m_writeSQLState.c_str(); }

    // ---- the operations this class adds, in the order of their slots (the dialect points of a DBMS)
    // May write a whole character value itself, answering true with pos moved past it; the base answers
    // false.
    virtual bool EscapeQuotes(tString &out, const char *value, int32_t length, int32_t &pos);
    // A character that cannot stand inside a quoted literal: below 32, above 125 or a single quote.
    virtual bool NeedsEscape(unsigned char c);
    // Writes one character that needs escaping; the literal around it is closed before and opened again
    // after by GetFieldData. The base doubles a single quote inside the open literal.
    virtual void AppendChar(tString &out, unsigned char c, bool afterEscaped, bool first, bool last);
    // Writes every memo node marked to be saved into record recno, the record just written, whatever record
    // the node was written for; false with status -29 when one write fails.
    virtual bool SaveBlobs(int32_t &status, int64_t recno);
    // The one guard of every change of the table, before anything reaches the DBMS: when writes are refused
    // (WritesRefused), the code and the translated text go to the connection's error (logged) and the answer
    // is true.
    bool RefusedWrite(int16_t code, const char *source, const char *text);
    // Makes the current image hold the current record (read again when forced or another record).
    virtual bool ReadCurrent(bool force);
    // Whether the last ReadCurrent failed in the DBMS, as against finding no row.
    bool ReadFailed() const { return m_readFailed; }
    // Whether the last ReadCurrent found no row for the current record: the image still holds the record it
    // held (m_lastRead).
    bool RowGone() const { return m_rowGone; }
    // Inserts the incoming image as a new record, which becomes the current one, held locked.
    virtual bool Write(int32_t &status, bool deleted);
    // Writes every field the incoming image carries.
    virtual int16_t SUpdate(int64_t recno);
    // The head of a page select: SELECT R_E_C_N_O_ FROM table.
    virtual void BuildSelect(bool limit, bool ascending);
    virtual void AddSelectPrefix(bool limit, bool ascending);
    virtual void AddSelectHint(int32_t keyColumns);
    virtual void AddFromHook();
    // The key condition of a page or seek select from a record image: equality on the leading key parts and
    // the operator on the parts-th. Values are literals, or markers with their parameters added to params.
    // False when a value of the image cannot be a value of its field (the text is then not to be run).
    virtual bool BuildKeyWhere(char *image, int32_t parts, const char *op, bool backward,
                               tBindParamList *params);
    virtual void AddDeletedFilter(tBindParamList *params);
    virtual void AddFilterConditions();
    virtual void AddOrderBy(bool backward);
    virtual void AddSelectSuffix();
    virtual void AddLimit();
    // Assemble the next (prior) page select at key depth depth (-1: no key condition) in the SQL text.
    virtual bool SelectNextPage(int32_t depth);
    virtual bool SelectPriorPage(int32_t depth);
    // Assemble the select of the first (backward: the last) page of the current order for GoTop and
    // GoBottom: the next page (prior page) from no key.
    virtual bool SelectEndPage(bool backward);
    // True unless the operator text begins with "< ".
    virtual bool IsForwardCompare(const char *op);
    // Appends the record-number condition of the current-record select; true when it wrote a marker.
    virtual bool AddRecnoEquals(int64_t recno);
    // The record-number condition of the prepared current-record select.
    virtual void AddCurrentRecnoCond();
    virtual void AddKeyWhereHook(int32_t partsUsed, tIndexDefinition *index, int32_t written, bool backward);
    // Appended after the column list of CREATE INDEX.
    virtual void AddIndexStorage();
    // Appends the SQL literal of field fieldNo of image. False when the value cannot be a value of its field
    // (a date or logical with other bytes, a number too wide): nothing usable is appended then.
    virtual bool GetFieldData(int32_t fieldNo, tString &out, const char *image, bool pad, bool quote,
                              bool escape);
    // For a dialect that writes a character value with a byte to escape in a form of its own: the bytes of
    // character field `field` in image up to its NUL (within its length) in `end`, and whether one of them
    // needs escaping. False for a field of any other type, whose bytes are never scanned.
    bool CharNeedsEscape(const tField &field, const char *image, int32_t &end);
    // GetFieldData for a dialect whose literals cannot hold the bytes NeedsEscape marks: a quoted character
    // value holding one is written as its quoted runs and CHR(n) pieces joined with ||, padded or not, so
    // that no piece is left open; every other value as the base GetFieldData writes it.
    bool GetConcatenatedFieldData(int32_t fieldNo, tString &out, const char *image, bool pad, bool quote,
                                  bool escape);
    // Filter translation: the SQL of "left contains right", of a substring, of a function call. False (the
    // base) means not translatable, and the filter engine writes "1=1" for the term.
    virtual bool TranslateContains(tString &out, tFilterElement *left, tFilterElement *right);
    virtual bool TranslateSubstr(tString &out, tFilterElement *text, tFilterElement *start,
                                 tFilterElement *length);
    virtual bool TranslateFunction(tString &name, tFilterElement *arguments, tString &replacement,
                                   tString &suffix);
    // Empties the window keeping the current record, and forgets the row the image holds (a rollback).
    virtual void InvalidateCache();
    // The text written before every table name: the connection's (temporary) owner prefix.
    virtual const char *GetOwnerPrefix();
    // The SQL that locks record recno in the DBMS; false when the dialect has none.
    virtual bool GetDBLockQuery(tString &out, int64_t recno);
    virtual int32_t GetPageSize() { return m_pageSize; }
    virtual void UseDefaultRowCount();
    virtual void UseFilteredRowCount();
    // Whether the reads (page selects, the current-record read) run now in one step with their values written
    // in, rather than on the statements kept prepared for them: where that saves an exchange with the DBMS.
    // Their values are numbers the gateway writes; a seek's key is the client's (RunsInOneStep). The base
    // answers false.
    virtual bool ReadsInOneStep() const { return false; }
    // Whether a read whose text holds the client's values (a seek's key) runs in one step now: where the
    // reads do, once the DBMS is sure to take the text's bytes. The base answers false.
    virtual bool RunsInOneStep(const tString & /*sql*/) const { return false; }
    // Whether the DBMS reads a raw SQL filter's condition as one on this table (the error recorded when
    // not), asked whenever one is set, since a transaction may begin while it stands: by a kind where a text
    // it cannot parse costs more than the read that carries it. The base takes it as it is.
    virtual bool ParsesFilter(const tString & /*condition*/) { return true; }
    // Whether the page selects run in one step now: only while their text holds nothing but the gateway's own
    // numbers, i.e. with no filter and no join, whose texts carry the client's values.
    bool PagesInOneStep() const { return ReadsInOneStep() && m_filters.empty() && m_resolvedJoins.empty(); }
    // Whether the kind's pages bring the first record's columns after its number, so that a move onto a
    // page's first record costs no read of its own. The base answers false.
    virtual bool PagesCarryRecord() const { return false; }
    // Whether the DBMS sends each row of a table as it holds it, so that no value of one row can fail a
    // result that holds others too. The base answers true.
    virtual bool SendsRowsAsHeld() const { return true; }
    // Whether this page does: where the kind's pages carry the record, while the page's row is the record's
    // read as it would be alone (no filter, no join: the same columns of the same table), of a table, not a
    // view, and sent as held: a view's column, or a character the client encoding cannot hold, may fail on
    // the server for one row, which would fail the whole page instead of the move onto that row alone.
    bool PageBringsRecord() const {
        return PagesCarryRecord() && m_filters.empty() && m_resolvedJoins.empty() && !m_view &&
               SendsRowsAsHeld();
    }
    // Whether GetFieldData closes the literal before a character that needs escaping and opens it again
    // after (dialects that write such characters as expressions); the base keeps the literal open and lets
    // AppendChar write the character inside it.
    virtual bool LiteralClosesForEscape() { return false; }

    // ---- further operations of the file
    // Deletes, at commit, the rows queued by deletes inside the transaction (RealDelete): 0 or -19; the
    // queue is empty afterwards.
    int16_t RealDeleteList();
    // Forgets the queued deletes (the transaction was rolled back).
    void ClearCommitDeletes();
    // Makes an ad-hoc order from field names in text (after keyword, when one is given).
    void SetOrderBy(const char *text, const char *keyword);
    bool HasFilter() const { return !m_filters.empty(); }
    // The index of the current order: the numbered index, else in order 0 the order-by index; null in
    // record-number order.
    tIndexDefinition *GetCurrentIndex() const;
    // The field of the table definition with that name (exact, then ignoring case); null when absent.
    tField *FindField(const char *name) const;
    void SetExclusive(bool on) { m_exclusive = on; }
    bool IsSetDeleted() const { return m_setDeleted; }
    int32_t GetDefaultRowCount() const { return m_defaultRowCount; }
    int32_t GetFilteredRowCount() const { return m_filteredRowCount; }
    tCache &GetCache() { return *m_cache; }
    tStatement *GetMainStatement() const { return m_stmt.get(); }
    // The SQL text last assembled (shared by every statement the file builds).
    const tString &GetSQL() const { return m_sql; }
    const char *GetIncomingImage() const { return m_incoming.data(); }
    char *GetIncomingImage() { return m_incoming.data(); }
    const char *GetCurrentImage() const { return m_current.data(); }
    int32_t GetRecordLength() const;
    const tString &GetFieldMapText() const { return m_fieldMapText; }
    bool IsAllFieldsMapped() const { return m_allFields; }
    int32_t GetFilterCount() const { return static_cast<int32_t>(m_filters.size()); }
    const tRecnoTimerList &GetLockedRecords() const { return m_locked; }

    // Key helpers of seeks and page selects.
    // withRecord: the columns of the current-record read follow the key columns.
    void BuildSeekSelect(int32_t keyFields, bool withRecord = false);
    int32_t GetKeyLength() const;
    int16_t CompareSeekKey(int32_t keyFields, int32_t keyLength);
    int16_t CompareKeyImages(int32_t keyLength);
    // x rounded half away from zero to n decimals; the rounding of every number of a record image.
    static double RoundDecimals(double x, int32_t n);

protected:
    // tCacheOwner
    int32_t CacheOrder() override { return m_order; }
    int32_t CachePageSize() override { return m_pageSize; }
    bool IsCacheMarkedInvalid() override { return m_cacheInvalid; }
    void ClearCacheInvalidMark() override { m_cacheInvalid = false; }
    bool FetchRecno(int64_t &recno) override;

    // The key fields that order and position the current index's pages: its keys up to R_E_C_N_O_, without
    // D_E_L_E_T_, always ending with R_E_C_N_O_, so that a key position names exactly one record.
    std::vector<int16_t> PageKeys(const tIndexDefinition &index) const;
    // Page loading at decreasing key depth until rows come back (navigation).
    bool GetSelect(bool backward, bool reset);
    // Before a page from the record a skip's steps reached without reading it: whether its row is gone (the
    // read just tried), which then leaves the window, the cursor on the record the step before reached.
    bool RowGoneOnTheWay(bool backward);
    // Runs the page select of the SQL text and loads its record numbers into the window (LoadPrior when
    // backward, else LoadNext; the window emptied first when reset), then ends the statement. With values
    // bound in params it runs on the page statement of its direction, kept prepared for its text. False when
    // the DBMS refused the select, or failed to give its first row; rows is the count loaded. A page whose
    // fetch failed after some rows keeps them and is cut there (NotePageCut).
    bool RunPageSelect(bool backward, tBindParamList *params, const char *source, bool reset, int32_t &rows);
    // A page load that ended in a failed fetch after rows came: the last record it brought and the failure
    // are kept, for the move past that record to answer (AnswerPageCut). Any page load clears what was kept.
    void NotePageCut(bool backward, int32_t rows);
    bool IsPageCut() const { return m_cut.Recno > 0; }
    // True when a move from the current record in that direction would go past the rows of a cut page: the
    // kept failure is the connection's last error again (the request answers it) and is forgotten, so that
    // the move after it asks the DBMS anew from the current record.
    bool AnswerPageCut(bool backward);
    // Whether the page select of the current order in that direction binds its record number (m_pageParams).
    bool BindsPageRecno(bool backward) const;
    // Frees the kept page statements (their prepared texts go from the DBMS).
    void ClosePageStatements();
    bool OpenCurrentRecord();
    // The row of statement into the current image. With fields, the field of each column is taken from it,
    // and looked up (by name, the catalogue's case aside) when its size does not match the columns. False,
    // with -19 naming the column, when a text does not go whole into its field.
    bool MapToClient(tStatement &statement, std::vector<const tField *> *fields = nullptr);
    // The row of a current-record read that ran, mapped to the image: false without one; a failed fetch or
    // mapping sets m_readFailed.
    bool FetchCurrentRow(tStatement &statement, std::vector<const tField *> *fields = nullptr);
    // The current-record select up to its record-number condition, in the SQL text; filtered, it also
    // carries the filter's conditions.
    void BuildCurrentSelect(bool filtered = false);
    // Reads the record a move lands on: under a filter the read carries its conditions, so that a row changed
    // since its page was read to fail them comes back as none (RowGone). Forced, it reads even the record
    // read last.
    bool ReadLanding(bool force = false);
    // The filter's conditions as one condition of the current-record select (after its WHERE).
    void AddCurrentFilter();
    // The current record read under the filter where the driver binds the record number (PreparedStmt).
    bool OpenFilteredRecord(int64_t recno);
    // A move landed on the cursor's record and its row is gone (or fails the filter now): takes it out of
    // the window so that the move is taken again past it. Answers whether the move is to be taken again from
    // a new page of the current image's record (stale). Fresh (after a few gone in a row), the window is
    // dropped for a page asked afresh from the record the move comes from, which leaves gone rows out.
    bool PassOverGone(bool forward, bool stale, bool fresh);
    bool IsCurrentKeyField(int32_t fieldNo) const;
    // The memo node of an ordinal, emptied when it held another record's content; null without one.
    tBlobNode *GetBlobNode(int16_t ordinal, int64_t recno);
    void ResetBlobs();
    // The contents the client wrote and that are not saved yet, by ordinal; and the same given back to their
    // nodes, for record recno.
    std::vector<std::pair<int16_t, tString>> PendingBlobs() const;
    void RestoreBlobs(const std::vector<std::pair<int16_t, tString>> &pending, int64_t recno);
    // The memo of an ordinal for record recno (0: the current record) in its node, read from the DBMS unless
    // the node holds it already. Null without a record (a warning with noRecordText, failed clear) or when
    // the memo cannot be read (failed set).
    tBlobNode *FetchBlob(int16_t ordinal, int64_t recno, const char *noRecordText, bool &failed);
    // Appends the column of a key field: its name, or the null function over it for a nullable field while
    // AcceptNullContent is on.
    void AppendColumnExpr(tString &out, const tField &field);
    // Size the images and the field map to the definition (zeroed, every field mapped).
    void SizeImages();
    // The last record number from the DBMS (temporary tables) or the lock engine.
    int64_t AskLastRecno();
    // The file may change record recno: it has the table exclusively, or recno (or the whole file, 0) is in
    // its locked records.
    bool HoldsLock(int64_t recno) const;
    // Enters recno in the locked records and raises the session's lock counter; false when it was listed.
    bool AddLockedRecord(int64_t recno);
    // Takes recno (0: every entry) out of the locked records and lowers the session's lock counter by what
    // was removed; answers that count.
    int32_t RemoveLockedRecord(int64_t recno);
    // The engine released recno's lock (0: every lock of the table), removed telling whether this file
    // listed it: inside a transaction, when this file or another of the session listed one, the session
    // hears of it (its commit tells the table's client caches again).
    void ReleasedInTransaction(int64_t recno, bool removed);
    // The answer to a release of a record (or the file) that the lock engine got no answer to: -44 with the
    // reason as the connection's error, apart from a refused one (-19).
    int16_t UnlockNotAnswered(bool file, int64_t recno);
    // Appends the value of field fieldNo of image to the SQL text for an insert or an update: a marker with
    // its parameter added to params, or (params null) the literal. False when the image holds a value the
    // field cannot take; the text is then not to be run.
    bool AppendWriteValue(int32_t fieldNo, const char *image, tBindParamList *params);
    // Update and SUpdate: the changed fields of the incoming image (sparse: every field it carries) written
    // to record recno, which the file must hold locked.
    int16_t WriteUpdate(int64_t recno, bool sparse);
    // The statement a write of sql runs on: with bound values on a connection that keeps writes prepared,
    // the statement kept for that text (made when none is); else the main statement.
    tStatement &WriteStatement(const tString &sql, bool bound);
    // After a failed insert on the statement: the DBMS refused a record number that a row holds already, so
    // the insert is tried again with another (recno 0: the DBMS gave the number).
    bool Collided(tStatement &writer, int64_t recno);
    // Ends a write on the statement WriteStatement gave: the main statement is closed, a kept one stays
    // prepared for the next write of its text.
    void EndWrite(tStatement &statement);
    // Frees the kept write statements (their prepared texts go from the DBMS).
    void DropKeptWrites();
    // Whether a character or date value loses its trailing blanks when written.
    bool TrimsTrailingBlanks(const tField &field) const;
    tRecordLockEngine *LockEngine() const;
    void TraceLoad(const char *source, int32_t rows, double seconds);
    // The definition of a new index from a key expression (CreateIndex, CreateVIndex).
    std::unique_ptr<tIndexDefinition> NewKeyIndex(tString &name, const char *expression, bool upper,
                                                  tString &columns, const char *source);
    // The row lock in the DBMS of a record the engine has just granted (UseLockInDB): 0, or -31 with the
    // pending lock message set (and after a deadlock the transaction rolled back, -54 pending).
    int16_t LockInDatabase(int64_t recno);
    // Seek helpers: the key depth of the incoming key and whether it is exact; one seek attempt.
    int32_t SeekDepth(int32_t keyFields, int32_t keyLength, bool &exact) const;
    int16_t SeekAttempt(int32_t depth, int32_t compareLength, int32_t keyFields, const char *op, bool soft,
                        bool &loaded);
    // Joins a client named for the open: resolved against the definitions, or -19 with the reason.
    int16_t ResolveJoins();

    // One joined table as Open resolved it: every name checked against the definitions, the condition
    // rebuilt from its resolved equalities.
    struct tResolvedJoin {
        tString Table;
        tString Alias;     // the client's prefix, or TBLk
        tString Qualifier; // what the column list writes before a column: the prefix, or " TBLk"
        std::vector<std::pair<tString, tString>> Items; // field of the joined table, name in this file
        tString Condition;
        bool HasDeleted = false; // the joined table has D_E_L_E_T_
    };
    std::vector<tResolvedJoin> m_resolvedJoins;

    std::vector<std::unique_ptr<tFilterNode>> m_filters;
    bool m_cacheInvalid = false;
    bool m_exclusive = false;
    tString m_pendingLockMessage;
    int32_t m_pageSize = 0;
    int32_t m_defaultRowCount = 40;
    int32_t m_filteredRowCount = 250;
    int32_t m_order = 0;
    std::vector<char> m_incoming;
    std::vector<char> m_current;
    std::vector<char> m_swapped;
    bool m_swap = false;
    tString m_fieldMapText;
    tString m_currentSQL;
    std::vector<uint8_t> m_fieldMap;
    bool m_allFields = true;
    bool m_setDeleted = false;
    std::unique_ptr<tStatement> m_stmt;
    std::unique_ptr<tStatement> m_currentStmt;
    // The field of each column of the prepared current-record select, found at its first read; emptied
    // whenever the select is assembled again (a new order, a reloaded structure).
    std::vector<const tField *> m_currentFields;
    // The last current-record read ran on the main statement (in one step), not on m_currentStmt.
    bool m_readOnMain = false;
    // The current image came with its page (FetchRecno): no statement holds its row any more.
    bool m_readFromPage = false;
    // While a page that brings its first record (PageBringsRecord) is assembled: the head lists the
    // current-record columns after R_E_C_N_O_. While it loads: the first row fetched becomes the current
    // image, and the rows after it give their numbers only (FetchRecno).
    bool m_pageWithRecord = false;
    bool m_mapFirstRow = false;
    // The record number of the last row a page load fetched (FetchRecno), for NotePageCut.
    int64_t m_lastFetched = 0;
    // The page cut short by a failed fetch (Recno 0: none): its last record, order and direction, and the
    // failure's code and text as the connection had them.
    struct tPageCut {
        int64_t Recno = 0;
        int32_t Order = 0;
        bool Backward = false;
        int32_t Code = 0;
        tString Text;
    };
    tPageCut m_cut;
    // The seek's own statement, kept prepared with its text and parameters while seeks keep their shape.
    std::unique_ptr<tStatement> m_seekStmt;
    tString m_seekSQL;
    std::unique_ptr<tBindParamList> m_seekParams;
    // In record-number order the only value of a page select is the record number it starts after (before):
    // on a connection that keeps statements prepared, SelectNextPage and SelectPriorPage bind it into the
    // list m_pageParams points to while navigation builds the select (null otherwise: a literal), and the
    // select runs on the statement of its direction kept here, forward [0] and backward [1], which stays
    // prepared while the text stays the same (a filter or SET DELETED changes it, and the next run prepares
    // the new text). Freed with the file's statements and when the structure is reloaded.
    tBindParamList *m_pageParams = nullptr;
    std::unique_ptr<tStatement> m_pageStmts[2];
    // The statements of the bound inserts and updates of the recent texts, most recent first, at most
    // kKeptWrites (see WriteStatement).
    struct tKeptWrite {
        tString Sql;
        std::unique_ptr<tStatement> Stmt;
    };
    static constexpr size_t kKeptWrites = 8;
    std::vector<tKeptWrite> m_keptWrites;
    tRecnoTimerList m_locked;
    tRecnoList m_commitDeletes;
    int64_t m_lastRead = -1;
    // The record whose row the current image holds: as last read (m_lastRead), or as this file last wrote it
    // whole (Update); 0 when it holds none (a read that failed in mapping zero-filled it, a sparse update
    // changed that row). Moves inside the window do not read, so the current record may be another one.
    int64_t m_imageRecno = 0;
    // The record whose row the page load running now brought into the image (FetchRecno); 0 when none.
    int64_t m_pageBrought = 0;
    bool m_readFailed = false;
    bool m_rowGone = false;
    bool m_filteredRead = false; // the next current-record read carries the filter (ReadLanding)
    bool m_keyChanged = false;
    bool m_filterSet = false;
    bool m_rawFilter = false; // the filter of OP_FILTER is the client's SQL
    std::unique_ptr<tCache> m_cache;
    std::unique_ptr<tIndexDefinition> m_orderBy;
    tString m_sql;
    bool m_whereWritten = false;
    int64_t m_lastRecno = 0;
    tString m_writeSQLState;
    bool m_textlessWarned = false; // a character value with a length but no text was logged
    tMSTimer m_refreshTimer;
    bool m_threadInfo = false; // General/ThreadInfo at construction
};

} // namespace vandrel
