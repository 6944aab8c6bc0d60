#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "lib_base/stringz.h"
#include "lib_vandrel/dbconn/bindparam.h"
#include "lib_vandrel/dbconn/statement.h"
#include "lib_vandrel/isam/genericfile.h"

namespace vandrel {

class tQueryFile;

// A client's query run on `statement` of `connection` (with its values bound when `params` has some) and
// served as a query file of the result's columns; the file takes the statement and the values. Memo columns
// come as memos where the session, or the environment's MemoInQuery setting, allows them. A result without a
// column a record can carry answers -19 "Query does not return any supported column." (translated in
// `context`) under `where`; a failed execution answers null with the statement's error.
tQueryFile *RunQueryFile(tDBConnection &connection, std::unique_ptr<tStatement> statement, tCommBuffer *request,
                         int32_t mode, const char *sql, std::unique_ptr<tBindParamList> params, const char *where,
                         const char *context);

// The rows of one SQL query served as a file of a work area, forward only: GoTop fetches the first row,
// Skip moves forward by the absolute count, and every row is mapped to a record image of the result's
// definition (field i takes its value from the result column of its name and kind). Writes, locks, seeks
// and filters are refused with the family's fixed statuses; memo columns are read with BlobRead2, for the
// memo block that follows each record. A prepared query (PrepareStmt) has an empty definition until its
// first BindParams, which executes it and describes the result.
// The file owns its statement and the parameters the query ran with; it is made by a connection's
// GetQueryFile or PrepareStmt, owned by the dispatcher's work area and used by the session's thread only.
// A failed fetch ends the read (BOF and EOF as the operations below say); errors are the statement's. A row
// with a text longer than its field is refused as a failed fetch, never cut.
class tQueryFile : public tGenericFile {
public:
    // owner: the session's owner number, as for every file of the session. Records follow the byte order of
    // the buffer they are sent in. params may be null (the query ran without).
    tQueryFile(tDBConnection *connection, std::unique_ptr<tTableDefinition> definition, tCommBuffer *buffer,
               uint32_t owner, std::unique_ptr<tStatement> statement, const char *sql,
               std::unique_ptr<tBindParamList> params = nullptr);
    ~tQueryFile() override;

    // The maker the generic ODBC connection calls (tQueryFileMaker): takes every object it is given.
    static tQueryFile *Make(tDBConnection *connection, tTableDefinition *definition, tCommBuffer *buffer,
                            int32_t owner, tStatement *statement, const char *sql, tBindParamList *params);

    // ---- the family's operations as a query answers them
    // The first row; true at once when the file is still on it. Read again (the query run again) once it
    // moved; false with BOF and EOF set for a query without rows, which is not run again.
    bool GoTop() override;
    bool GoBottom() override { return false; }
    bool Goto(double, bool) override { return false; }
    // Forward by |count| rows (a negative count moves forward too); false with EOF set past the last row.
    bool Skip(int32_t count) override;
    // Makes a prepared query ready to be bound and run again.
    bool Restart() override;
    // The row number (an 8-byte double) and the record image; numbers reversed for a swapped peer.
    void SendRecord(tCommBuffer &reply) override;
    // BOF, EOF, FOUND and a record number 0.
    void SendStatus(tCommBuffer &reply) override;
    // The row number: 1 for the first row, 0 before the first read.
    int64_t GetRecno() override { return m_row; }
    // Refused: -13 with "Invalid Operation in Query.".
    int16_t SetFilterEx(int16_t level, const char *expression, tString &condition) override;
    // The memo column of the field at that position of the field list, in the current row: int32 length and
    // the content (read once, then answered again from what was read), -19 when it cannot be read, 0 before
    // the first row.
    void BlobRead2(tCommBuffer &reply, int16_t ordinal, int64_t recno) override;
    bool IsQuery() override { return true; }
    bool IsTempTable() override { return false; }
    void GetInfo(tString &text) override;

    // ---- added after the family's operations
    // Binds the client's values to the prepared statement and executes it (the statement takes the list);
    // the first success describes the result. False, nothing changed, when the bind or execution fails.
    virtual bool BindParams(tDATAFieldList *params);

    // Called with the file's statement when the file goes, in place of deleting it: a connection that keeps
    // the statements of its queries prepared takes it back.
    using tStatementReturn = std::function<void(std::unique_ptr<tStatement>)>;
    void SetStatementReturn(tStatementReturn giveBack) { m_giveBack = std::move(giveBack); }

    const char *GetSQLText() const { return m_sql.c_str(); }
    tStatement *GetStatement() const { return m_statement.get(); }
    const char *GetRecordImage() const { return m_record.data(); }

private:
    // Runs the query again for a new read from the top.
    void Rerun();
    // Fills the record image from the current row; false, with -19 naming the column, when a value does not
    // go whole into its field.
    bool MapToClient();
    // Describes the result of a prepared query once it has run: false without result columns.
    bool BuildDefinition();
    // The result column of each field: the next column of the field's name and kind.
    void MapColumns();
    void SizeRecord();

    int64_t m_row = 0;
    std::vector<char> m_record;
    std::vector<char> m_swapped;
    tString m_sql;
    bool m_onFirstRow = false;
    bool m_readBegun = false;
    std::unique_ptr<tStatement> m_statement;
    std::unique_ptr<tBindParamList> m_params;
    std::vector<int16_t> m_columnOf;
    tStatementReturn m_giveBack;
    // The memos of the current row read so far, by result column: a driver gives a column's value once.
    std::map<int16_t, tString> m_rowMemos;
};

} // namespace vandrel
