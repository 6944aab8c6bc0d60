#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "lib_base/stringz.h"
#include "lib_vandrel/dbconn/joininfo.h"

namespace vandrel {

class tCommBuffer;
class tDBConnection;
class tDBSessionServices;
class tTableDefinition;

// One memo field of the current record: the content the client reads and writes apart from the record
// image. Record 0 means the content belongs to no record yet.
struct tBlobNode {
    tBlobNode(int16_t ordinal, int16_t fieldNo) : Ordinal(ordinal), FieldNo(fieldNo) {}

    int64_t Record = 0;
    int16_t Ordinal; // 1-based position among the fields of the open reply
    int16_t FieldNo; // number of the field in the table definition
    tString Content;
    bool MustSave = false; // changed by the client, to be written with the record
    bool MustRead = true;  // to be read from the DBMS before it is sent
};

// One SQL condition of an ISAM file's active filter: 0 is the main filter, other identifiers are the levels
// of the additional filters. A file holds at most one node per identifier and none with an empty condition.
struct tFilterNode {
    tFilterNode(int16_t id, const char *condition) : Id(id) {
        if (condition && *condition)
            Condition = condition;
    }

    int16_t Id;
    tString Condition;
};

// An open "file" of a client session: a table (tISAMFile) or the rows of a query (tQueryFile) in one work
// area. The base holds what every file shares (work-area id, session, connection, its own table definition,
// memo fields, the BOF/EOF/FOUND flags, statistics, joins) and gives the default answer of every request
// operation, so that a file class implements only what it supports: an unsupported write answers its failure
// status, an unsupported lock -25, an unsupported seek -19.
// A file is made by its connection's factory, opened once, used by its session's thread only and deleted by
// the dispatcher when its work area closes; it takes no lock of its own. Statuses are the 16-bit codes of the
// wire (0 success, negative failures); texts go to the connection's last error.
class tGenericFile {
public:
    // The file owns the definition; the session is the connection's until SetSession names another.
    tGenericFile(tDBConnection *connection, std::unique_ptr<tTableDefinition> definition, uint32_t owner);
    tGenericFile(const tGenericFile &) = delete;
    tGenericFile &operator=(const tGenericFile &) = delete;

    // ---- the operations of the file family, in the order of their slots
    virtual bool IsSpecial() { return false; }
    // Writes the changed fields of the incoming image to record recno (0 = the current record).
    virtual int16_t Update(int64_t /*recno*/) { return -29; }
    virtual ~tGenericFile();
    virtual tDBConnection *GetConnection() { return m_connection; }
    virtual tTableDefinition *GetTableDef() { return m_definition.get(); }
    virtual void SetId(int16_t id) { m_id = id; }
    // Completes the opening and writes the open reply (record length, field list, status block and, for a
    // table, the index list). 0, or -19 with the reason in the connection's last error.
    virtual int16_t Open(tCommBuffer &reply, int16_t id);
    virtual bool GoTop() = 0;
    virtual bool GoBottom() = 0;
    virtual bool Goto(double recno, bool force) = 0;
    virtual bool Skip(int32_t count) = 0;
    virtual bool Restart() = 0;
    // The record block: the current record number (an 8-byte double) and the record image.
    virtual void SendRecord(tCommBuffer &reply) = 0;
    // Reads one record image from the request into the incoming image: 0, or -19 when the request does not
    // hold a whole image (the image is then left as it was).
    virtual int16_t ReceiveRecord(tCommBuffer & /*request*/) { return 0; }
    // The status block: BOF, EOF, FOUND and the table's last record number.
    virtual void SendStatus(tCommBuffer &reply) = 0;
    // The memo block (query files only).
    virtual void SendBlobs(tCommBuffer &reply);
    // Appends " [BOF]", " [EOF]" and " [FOUND]" for the flags that are set.
    virtual void GetStatusText(tString &text);
    // The current record number, 0 when there is none.
    virtual int64_t GetRecno() = 0;
    // Inserts the incoming image; status gets the failure's code (-27, -37, the engine's or DBMS's answer).
    virtual bool WriteRecord(int32_t & /*status*/, bool /*deleted*/) { return false; }
    // The SQLSTATE of the DBMS's refusal of the last insert; empty when it was not refused by the DBMS.
    virtual const char *GetWriteSQLState() { return ""; }
    virtual int16_t UpdateRecord(int64_t /*recno*/) { return -29; }
    virtual int16_t SUpdateRecord(int64_t /*recno*/) { return -29; }
    virtual int16_t DeleteR(int64_t /*recno*/) { return -30; }
    virtual int16_t RecallR(int64_t /*recno*/) { return -29; }
    virtual int16_t SetDeleted(bool /*on*/) { return 0; }
    // connection: the one to create the index on; null means the file's own.
    virtual bool CreateIndex(const char * /*name*/, const char * /*expression*/,
                             tDBConnection * /*connection*/) {
        return false;
    }
    virtual bool CreateVIndex(const char * /*name*/, const char * /*expression*/) { return false; }
    virtual void SendIndexList(tCommBuffer & /*reply*/) {}
    // 0, or -14 for an order outside 0..index count.
    virtual int16_t SetOrder(int16_t /*order*/) { return 0; }
    virtual int32_t GetOrder() { return 0; }
    // A record lock (file false) or the file lock: 0, -25 (no such record) or -31 (held by another owner).
    virtual int16_t Lock(bool /*file*/, int64_t /*recno*/) { return -25; }
    // Locks every record of a comma-separated list, all or none; holder gets the blocker's information.
    virtual int16_t MultLock(const char * /*list*/, tString & /*holder*/) { return -25; }
    // recno 0 releases every record lock of the file; 0, or -19 when the lock engine refused.
    virtual int16_t UnLock(bool /*file*/, int64_t /*recno*/) { return 0; }
    // The pending lock message once, else the lock engine's information on the holder of recno.
    virtual void GetLockInfo(int64_t /*recno*/, tString & /*text*/) {}
    virtual int32_t GetLockCount() { return 0; }
    virtual void ReloadStructure() {}
    // Sets the main filter (the text may be changed); translated tells whether the whole expression became
    // SQL. 0, -19 (refused) or -25 (the current record is no longer in the filter).
    virtual int16_t SetFilter(tString & /*expression*/, bool & /*translated*/) { return -25; }
    // Sets the filter of a level above 0; the condition is appended to `condition`. 0 or -19.
    virtual int16_t SetFilterEx(int16_t level, const char *expression, tString &condition) = 0;
    // Positions on the first record whose key equals (or, soft, is at least) the key in the incoming image:
    // 0, -28 (soft seek on another key), -25 (nothing found) or -19 (the SELECT failed).
    virtual int16_t Seek(int16_t /*keyFields*/, int16_t /*keyLength*/, bool /*soft*/) { return -19; }
    // Seek by a key text of `length` bytes spread over the key fields of the current index.
    virtual int16_t KeyToRecord(const char * /*key*/, int32_t /*length*/, bool /*soft*/) { return -19; }
    // Limits the current-record read to the named fields (comma-separated; empty: every field).
    virtual int16_t SrvMap(const char * /*fields*/) { return -19; }
    // The older two-step memo read: with length 0 the content length, else that many bytes.
    virtual void BlobRead(tCommBuffer &reply, int16_t ordinal, int64_t recno, int32_t length);
    // The memo read of the whole family: int32 length (or -19) and the content. For a table the ordinal is
    // the field's position in the open reply and recno its record (0 = current); a query file maps the
    // ordinal to its result column and reads the current row.
    virtual void BlobRead2(tCommBuffer &reply, int16_t ordinal, int64_t recno);
    // Stores new content for a memo field of the current record: 0 or -19.
    virtual int16_t BlobWrite(int16_t /*ordinal*/, const char * /*content*/, int32_t /*length*/) {
        return -19;
    }
    virtual bool Zap() { return false; }
    virtual bool Pack() { return false; }
    virtual bool IsAuditable();
    virtual const char *GetTableName();
    virtual bool IsQuery() = 0;
    // The file's statements carry a client's own SQL: a query's text, or a raw SQL filter.
    virtual bool HoldsClientSql() { return IsQuery(); }
    virtual bool IsTempTable();
    virtual bool IsExclusive() { return false; }
    // Appends the information report of the file.
    virtual void GetInfo(tString &text);
    virtual void SetBofEof(bool on) { m_bof = m_eof = on; }
    virtual void CloseAuxStatement() {}
    virtual void CloseStatements() {}
    virtual bool BuildInsertValues(tString & /*out*/, double /*recno*/, bool /*continuation*/) {
        return false;
    }
    virtual void SetLastRecno(int64_t /*recno*/) {}
    virtual int64_t GetLastRecno() { return 0; }
    // The table is a view.
    virtual bool GetDefByte() { return m_view; }

    // ---- set by the dispatcher around Open
    void SetSession(tDBSessionServices *session) { m_session = session; }
    tDBSessionServices *GetSession() const { return m_session; }
    void SetOwner(uint32_t owner) { m_owner = owner; }
    uint32_t GetOwner() const { return m_owner; }
    // The joined tables of the next Open (the file takes the list).
    void SetJoins(std::unique_ptr<tJoinInfoList> joins) { m_joins = std::move(joins); }
    tJoinInfoList *GetJoins() const { return m_joins.get(); }
    void SetReadOnly(bool on) { m_readOnly = on; }
    bool IsReadOnly() const { return m_readOnly; }
    // Whether this work area may not change its table: opened read-only, or on a ReadOnly connection or in
    // a DataReadOnly environment, whatever the open said.
    bool WritesRefused() const;
    int16_t GetId() const { return m_id; }

    bool IsBof() const { return m_bof; }
    bool IsEof() const { return m_eof; }
    bool IsFound() const { return m_found; }

    // The query-file flags the dispatcher reads and writes: a prepared query, its parameters bound, and the
    // open reply still to be sent after the first bind.
    bool IsPreparedQuery() const { return m_preparedQuery; }
    void SetPreparedQuery(bool on) { m_preparedQuery = on; }
    bool IsParamsBound() const { return m_paramsBound; }
    bool IsOpenPending() const { return m_openPending; }
    void SetOpenPending(bool on) { m_openPending = on; }

    // The memo fields of the open reply, in field-list order.
    int32_t GetBlobCount() const { return static_cast<int32_t>(m_blobs.size()); }
    tBlobNode *GetBlobAt(int32_t index) const;

    // Statistics for the summary line (they grow only while General/LogSummary is on).
    double GetBytesRead() const { return m_bytesRead; }
    double GetBytesInserted() const { return m_bytesInserted; }
    double GetBytesUpdated() const { return m_bytesUpdated; }

protected:
    // Writes the registered-field count and each registered field ('J' sent as 'D', 'R' as 'N'), and makes
    // one memo node per registered memo field. A file is opened once: a second call fails the assertion.
    void SendFieldList(tCommBuffer &reply);
    // General settings read through the connection's configuration (default off).
    static bool GeneralFlag(const char *key);

    int16_t m_id = 0;
    tDBSessionServices *m_session = nullptr;
    std::unique_ptr<tCommBuffer> m_blobReply;
    tDBConnection *m_connection;
    std::unique_ptr<tTableDefinition> m_definition;
    std::vector<std::unique_ptr<tBlobNode>> m_blobs;
    uint32_t m_owner;
    bool m_bof = true;
    bool m_eof = true;
    bool m_found = false;
    bool m_preparedQuery = false;
    bool m_paramsBound = false;
    bool m_openPending = true;
    bool m_view = false;
    bool m_readOnly = false;
    bool m_logSummary = false; // General/LogSummary at construction
    double m_bytesRead = 0;
    double m_bytesInserted = 0;
    double m_bytesUpdated = 0;
    std::unique_ptr<tJoinInfoList> m_joins;
};

} // namespace vandrel
