#pragma once

// End-to-end tests of the table requests: the real vandrel binary on a loopback port, serving a PostgreSQL or
// MariaDB environment of the scripts/test servers in a schema (PostgreSQL) or database (MariaDB) of this test
// process, a raw client speaking the data port, and the database's own command-line client to look at the
// database directly.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "lib_base/stringz.h"
#include "lib_common/opcodes.h"
#include "lib_common/passwords.h"
#include "lib_vandrel/odbc/connstring.h"
#include "tests/support/ocihome.h"
#include "tests/support/rawclient.h"
#include "tests/support/standinrows.h"
#include "tests/support/standinscript.h"
#include "tests/support/standinsession.h"
#include "tests/support/standintable.h"
#include "tests/support/testenv.h"
#include "tests/support/vandrelprocess.h"

namespace vandrel::test {

// The DBMSs the end-to-end suites run on: the real PostgreSQL and MariaDB of scripts/test, or a DBMS kind
// served by the stand-in ODBC driver (tests/standins/odbc), which answers from a script and keeps no data.
class tDbms {
public:
    enum tKind { kPostgres, kMySQL, kStandIn };
    static const tDbms Postgres, MySQL;
    // A stand-in under the server as the DBMS of this name, a literal: the stand-in ODBC driver for POSTGRES,
    // MSSQL, DB2, INFORMIX and OPENEDGE; the stand-in OCI library for ORACLE and TIBERO; ORACLEODBC is an
    // ORACLE environment in ODBC mode (OracleODBC) over the stand-in ODBC driver.
    static tDbms StandIn(const char *name) { return tDbms(kStandIn, name); }
    // The same DBMS under a server that talks ODBC 3.0 (General/ODBC30=1; a new vandrel.ini has the 1.0
    // level), for the suites whose outcome depends on the API level. Equal to the DBMS itself: the level is
    // a setting of the server, and only the order of the suites' servers tells the two apart.
    tDbms Odbc30() const {
        tDbms level = *this;
        level.odbc30_ = true;
        return level;
    }
    bool IsOdbc30() const { return odbc30_; }

    tKind Kind() const { return kind_; }
    bool IsStandIn() const { return kind_ == kStandIn; }
    // The kind's name: the DBMS name of the server's environments, ORACLEODBC for that ORACLE mode.
    const char *Name() const { return kind_ == kMySQL ? "MYSQL" : kind_ == kPostgres ? "POSTGRES" : name_; }
    // The DBMS of the server's environments (their section's first part).
    const char *Section() const { return IsStandIn() && Is("ORACLEODBC") ? "ORACLE" : Name(); }
    // A stand-in kind of the OCI library (ORACLE, TIBERO).
    bool IsOci() const { return IsStandIn() && (Is("ORACLE") || Is("TIBERO")); }
    // A stand-in kind of the Oracle driver (ORACLE, TIBERO, ORACLEODBC).
    bool IsOracle() const { return IsOci() || (IsStandIn() && Is("ORACLEODBC")); }

    bool operator==(const tDbms &o) const {
        return kind_ == o.kind_ && (kind_ != kStandIn || std::strcmp(name_, o.name_) == 0);
    }
    bool operator!=(const tDbms &o) const { return !(*this == o); }
    bool operator<(const tDbms &o) const {
        if (kind_ != o.kind_)
            return kind_ < o.kind_;
        if (kind_ == kStandIn && std::strcmp(name_, o.name_) != 0)
            return std::strcmp(name_, o.name_) < 0;
        return odbc30_ < o.odbc30_;
    }

private:
    constexpr tDbms(tKind kind, const char *name) : kind_(kind), name_(name) {}
    bool Is(const char *name) const { return std::strcmp(name_, name) == 0; }
    tKind kind_;
    const char *name_;
    bool odbc30_ = false;
};
inline const tDbms tDbms::Postgres{tDbms::kPostgres, "POSTGRES"};
inline const tDbms tDbms::MySQL{tDbms::kMySQL, "MYSQL"};

inline std::ostream &operator<<(std::ostream &out, const tDbms &dbms) {
    return out << (dbms.IsStandIn() ? "stand-in " : "") << dbms.Name()
               << (dbms.IsOdbc30() ? " (ODBC 3.0)" : "");
}

inline const char *DbmsName(tDbms dbms) {
    return dbms.Section();
}
// The environment variable that holds the scripts/test server of the DBMS (none for a stand-in).
inline const char *DbmsServerVariable(tDbms dbms) {
    return dbms == tDbms::MySQL ? "VANDREL_TEST_MYSQL" : dbms == tDbms::Postgres ? "VANDREL_TEST_PG" : "";
}

// The command-line client of the DBMS (psql, mariadb) on the database of an ODBC connection string, in one
// schema (PostgreSQL) or database (MariaDB). Independent of the server and of our ODBC layer.
class tDbShell {
public:
    tDbShell(const std::string &odbc, const std::string &schema, tDbms dbms = tDbms::Postgres)
        : schema_(schema), dbms_(dbms) {
        tConnString c(odbc);
        if (dbms == tDbms::MySQL)
            conninfo_ = "--no-defaults --default-character-set=latin1 -h " + c.Get("SERVER") + " -P " +
                        c.Get("PORT") + " -u " + c.Get("UID") + " -p" + c.Get("PWD");
        else
            conninfo_ = "host=" + c.Get("SERVER") + " port=" + c.Get("PORT") +
                        " dbname=" + c.Get("DATABASE") + " user=" + c.Get("UID") +
                        " password=" + c.Get("PWD");
    }

    tDbms Dbms() const { return dbms_; }
    bool IsMySQL() const { return dbms_ == tDbms::MySQL; }
    // The expression naming the schema the tables live in, for catalogue queries.
    const char *SchemaExpr() const { return IsMySQL() ? "database()" : "current_schema()"; }

    // Runs the statements in the schema; the output of the last one, unaligned and raw, one line per row, "|"
    // between columns, without the final line feed. "<failed>" when the client failed.
    std::string Run(const std::string &sql) const { return Exec(sql, true); }
    // The same outside the schema, for the statements that make or drop it.
    std::string RunOutside(const std::string &sql) const { return Exec(sql, false); }
    // The rows of a one-column query joined with ",".
    std::string List(const std::string &sql) const {
        std::string out = Run(sql);
        if (out.rfind("<failed>", 0) == 0)
            return out;
        for (char &c : out)
            if (c == '\n')
                c = ',';
        return out;
    }

private:
    static constexpr int kShellSeconds = 120;
    std::string Exec(const std::string &sql, bool inSchema) const {
        // One file per call: tests run the client from several threads at once.
        static std::atomic<int> calls{0};
        const std::string file =
            "/tmp/vandrel-dbshell-" + std::to_string(::getpid()) + "-" + std::to_string(++calls) + ".sql";
        if (FILE *f = std::fopen(file.c_str(), "w")) {
            if (!IsMySQL())
                std::fprintf(f, "set client_min_messages to warning;\n");
            if (!IsMySQL() && inSchema)
                std::fprintf(f, "set search_path to %s;\n", schema_.c_str());
            std::fprintf(f, "%s;\n", sql.c_str());
            std::fclose(f);
        }
        // Bounded: a statement waiting for a lock of a session that waits for the test would hang it.
        const std::string command =
            std::string("timeout -k 5 ") + std::to_string(kShellSeconds) + " " +
            (IsMySQL() ? "mariadb " + conninfo_ + (inSchema ? " -D " + schema_ : std::string()) +
                             " -N -B -r < " + file + " 2>&1"
                       : "psql -X -q -A -t -v ON_ERROR_STOP=1 \"" + conninfo_ + "\" -f " + file + " 2>&1");
        std::string out;
        FILE *pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr)
            return "<failed>";
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
            out.append(chunk, n);
        const int rc = ::pclose(pipe);
        std::remove(file.c_str());
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        if (IsMySQL())
            for (char &c : out)
                if (c == '\t')
                    c = '|';
        if (WIFEXITED(rc) && WEXITSTATUS(rc) == 124)
            return "<no answer within " + std::to_string(kShellSeconds) + " s> " + out;
        return rc == 0 ? out : "<failed> " + out;
    }

    std::string conninfo_;
    std::string schema_;
    tDbms dbms_;
};

// The name the PostgreSQL-only suites know it by.
using tPsql = tDbShell;

// One field of an open reply and its place in the record image.
struct tReplyField {
    std::string Name;
    char Type;
    int16_t Length;
    int16_t Decimals;
    int32_t Offset;
    int32_t Width; // bytes in the image: 'C' its length, 'N' 8, 'L' 1, 'D' 8, 'M' 0
};

// A record block: the record number and the image.
struct tRecordBlock {
    double Recno = -1;
    std::string Image;
};

// A status block: BOF, EOF, FOUND and the last record number (a double for current clients).
struct tStatusBlock {
    bool Bof = false, Eof = false, Found = false;
    double Last = -1;
};

// A data session of the raw client with the table requests spelled out. Parsing follows the reply layouts;
// every call returns the reply's leading status (-32768 when the exchange broke).
class tTableClient {
public:
    tRawClient Client;
    int16_t Area = 0;
    int32_t RecordLength = 0;
    std::vector<tReplyField> Fields;

    bool Login(int port, const std::string &environment, const std::string &user = "tester",
               const std::string &features = "") {
        if (!Client.Connect(static_cast<uint16_t>(port)))
            return false;
        tDataHelloFields fields;
        fields.Environment = tRawClient::EncipherEnvironment(environment);
        fields.User = user;
        fields.Features = features;
        return Client.Login(fields) == 0;
    }

    tFrame Request(int16_t code) const { return Client.Request(code); }

    int16_t Call(const tFrame &request, tFrame &reply) {
        if (!Client.Call(request, reply, 60000))
            return -32768;
        return reply.GetShort();
    }

    // OP_OPEN: the work area and the field list of the reply.
    int16_t Open(const std::string &table, bool readOnly = false, bool exclusive = false) {
        tFrame reply;
        int16_t status = Call(Request(OP_OPEN).Text(table).Char(readOnly).Char(exclusive), reply);
        if (status != 0)
            return status;
        ReadOpenReply(reply);
        return status;
    }

    // The open reply after its status: the work area, the record length and the field list.
    void ReadOpenReply(tFrame &reply) {
        Area = reply.GetShort();
        RecordLength = reply.GetInt();
        int16_t count = reply.GetShort();
        Fields.clear();
        int32_t offset = 0;
        for (int i = 0; i < count; ++i) {
            tReplyField f;
            f.Name = reply.GetText();
            f.Type = reply.GetChar();
            f.Length = reply.GetShort();
            f.Decimals = reply.GetShort();
            f.Width = f.Type == 'C' ? f.Length : f.Type == 'M' ? 0 : f.Type == 'L' ? 1 : 8;
            f.Offset = offset;
            offset += f.Width;
            Fields.push_back(f);
        }
    }

    const tReplyField *Field(const std::string &name) const {
        for (const tReplyField &f : Fields)
            if (f.Name == name)
                return &f;
        return nullptr;
    }
    // The value of a field in an image: a character field trimmed of its blanks, a number as text.
    std::string Value(const tRecordBlock &record, const std::string &name) const {
        const tReplyField *f = Field(name);
        if (f == nullptr || record.Image.size() < static_cast<size_t>(f->Offset + f->Width))
            return "<none>";
        if (f->Type == 'N') {
            double d;
            std::memcpy(&d, record.Image.data() + f->Offset, 8);
            char text[64];
            std::snprintf(text, sizeof text, "%g", d);
            return text;
        }
        std::string v = record.Image.substr(static_cast<size_t>(f->Offset), static_cast<size_t>(f->Width));
        while (!v.empty() && (v.back() == ' ' || v.back() == '\0'))
            v.pop_back();
        return v;
    }
    // An image with the given character and numeric values, every other byte blank (numbers 0).
    std::string Image(const std::map<std::string, std::string> &values) const {
        std::string image(static_cast<size_t>(RecordLength), ' ');
        for (const tReplyField &f : Fields) {
            if (f.Type == 'N') {
                double d = 0;
                auto it = values.find(f.Name);
                if (it != values.end())
                    d = std::stod(it->second);
                std::memcpy(image.data() + f.Offset, &d, 8);
            } else if (f.Width > 0) {
                auto it = values.find(f.Name);
                if (it != values.end())
                    image.replace(static_cast<size_t>(f.Offset), it->second.size(), it->second);
            }
        }
        return image;
    }

    tRecordBlock ReadRecord(tFrame &reply) const {
        tRecordBlock r;
        r.Recno = reply.GetDouble();
        r.Image = reply.GetBytes(static_cast<size_t>(RecordLength));
        return r;
    }
    static tStatusBlock ReadStatus(tFrame &reply) {
        tStatusBlock s;
        s.Bof = reply.GetChar() != 0;
        s.Eof = reply.GetChar() != 0;
        s.Found = reply.GetChar() != 0;
        s.Last = reply.GetDouble();
        return s;
    }

    // A positioning request: status, the record block after 0 (and -28 for seeks), the status block.
    int16_t Position(const tFrame &request, tRecordBlock *record = nullptr, tStatusBlock *status = nullptr,
                     bool recordAfterSoftSeek = false) {
        tFrame reply;
        int16_t s = Call(request, reply);
        tRecordBlock r;
        if (s == 0 || (recordAfterSoftSeek && s == -28))
            r = ReadRecord(reply);
        tStatusBlock st = ReadStatus(reply);
        if (record)
            *record = r;
        if (status)
            *status = st;
        return s;
    }
    int16_t First(tRecordBlock *r = nullptr, tStatusBlock *s = nullptr) {
        return Position(Request(OP_FIRST).Short(Area), r, s);
    }
    int16_t Last(tRecordBlock *r = nullptr, tStatusBlock *s = nullptr) {
        return Position(Request(OP_LAST).Short(Area), r, s);
    }
    int16_t Skip(int32_t count, tRecordBlock *r = nullptr, tStatusBlock *s = nullptr) {
        return Position(Request(OP_SKIP).Short(Area).Int(count), r, s);
    }
    int16_t Go(double recno, tRecordBlock *r = nullptr, tStatusBlock *s = nullptr) {
        return Position(Request(OP_GO).Short(Area).Double(recno), r, s);
    }
    int16_t SetOrder(int16_t order) {
        tFrame reply;
        return Call(Request(OP_SETKEY).Short(Area).Short(order), reply);
    }
    int16_t SeekText(const std::string &key, bool soft, tRecordBlock *r = nullptr,
                     tStatusBlock *s = nullptr) {
        return Position(Request(OP_SEEK2).Short(Area).Text(key).Char(soft), r, s, true);
    }
    int16_t Close() {
        tFrame reply;
        return Call(Request(OP_CLOSE).Short(Area), reply);
    }
    // OP_CREATEFILE of a table (a temporary one with '#' first) of the one field A1_COD, six characters.
    int16_t CreateCodeTable(const std::string &name) {
        tFrame reply;
        return Call(
            Request(OP_CREATEFILE).Text(name).Short(1).Text("A1_COD").Char('C').Short(6).Short(0).Short(0),
            reply);
    }

    // OP_WRITE (OP_WRITE2 with extra): the new record number, -1 on failure.
    int16_t Write(const std::string &image, double *recno = nullptr, int extra = -1) {
        tFrame request =
            extra < 0 ? Request(OP_WRITE).Short(Area) : Request(OP_WRITE2).Short(Area).Char(extra);
        tFrame reply;
        int16_t status = Call(request.Bytes(image.data(), image.size()), reply);
        if (recno)
            *recno = status == 0 ? reply.GetDouble() : -1;
        return status;
    }
    int16_t Update(double recno, const std::string &image) {
        tFrame reply;
        return Call(Request(OP_UPDATE).Short(Area).Double(recno).Bytes(image.data(), image.size()), reply);
    }
    int16_t Delete(double recno) {
        tFrame reply;
        return Call(Request(OP_DELETE).Short(Area).Double(recno), reply);
    }
    int16_t Recall(double recno) {
        tFrame reply;
        return Call(Request(OP_RECALL).Short(Area).Double(recno), reply);
    }
    // OP_LOCK: after a non-zero status the lock message.
    int16_t Lock(double recno, bool file = false, std::string *message = nullptr,
                 tRecordBlock *record = nullptr) {
        tFrame reply;
        int16_t status = Call(Request(OP_LOCK).Short(Area).Char(file).Double(recno), reply);
        if (status == 0 && record)
            *record = ReadRecord(reply);
        else if (status == 0)
            ReadRecord(reply);
        ReadStatus(reply);
        std::string text = status != 0 ? reply.GetText() : "";
        if (message)
            *message = text;
        return status;
    }
    int16_t Unlock(double recno, bool file = false) {
        tFrame reply;
        return Call(Request(OP_UNLOCK).Short(Area).Char(file).Double(recno), reply);
    }
    int16_t MultLock(const std::string &list, std::string *message = nullptr) {
        tFrame reply;
        int16_t status = Call(Request(OP_MULTLOCK).Short(Area).Text(list), reply);
        if (message)
            *message = status != 0 ? reply.GetText() : "";
        return status;
    }
    // OP_FILTER: the translation flag of the reply in translated.
    int16_t Filter(const std::string &expression, bool *translated = nullptr) {
        tFrame reply;
        int16_t status = Call(Request(OP_FILTER).Short(Area).Text(expression), reply);
        if (status == 0)
            ReadRecord(reply);
        ReadStatus(reply);
        const char flag = reply.GetChar();
        if (translated)
            *translated = flag != 0;
        return status;
    }
    int16_t BlobWrite(int16_t ordinal, const std::string &content) {
        tFrame reply;
        return Call(Request(OP_BLOBWRITE)
                        .Short(Area)
                        .Short(ordinal)
                        .Int(static_cast<int32_t>(content.size()))
                        .Bytes(content.data(), content.size()),
                    reply);
    }
    // OP_BLOBREAD2: the memo of record recno (0 = current); false when the read failed.
    bool BlobRead(int16_t ordinal, double recno, std::string &content) {
        tFrame reply;
        if (!Client.Call(Request(OP_BLOBREAD2).Short(Area).Short(ordinal).Double(recno), reply, 60000))
            return false;
        int32_t length = reply.GetInt();
        if (length < 0)
            return false;
        content = reply.GetBytes(static_cast<size_t>(length));
        return !reply.Overrun();
    }
    int16_t Simple(int16_t code) {
        tFrame reply;
        return Call(Request(code).Short(Area), reply);
    }
    // OP_GETERROR: the status word (the code's absolute value) and the text.
    int16_t LastError(std::string &text) {
        tFrame reply;
        int16_t status = Call(Request(OP_GETERROR), reply);
        text = status > 0 ? reply.GetText() : "";
        return status;
    }
    // The last error text, for the messages of failed assertions.
    std::string Error() {
        std::string text;
        LastError(text);
        return text;
    }
    int16_t Transaction(int16_t code) {
        tFrame reply;
        return Call(Request(code), reply);
    }
    // An information item or internal command (a code byte, then the argument's length and bytes; no
    // argument when null): the reply's text.
    std::string CodeAndArgument(int16_t request, uint8_t code, const std::string *argument) {
        tFrame frame = Request(request).Char(static_cast<char>(code));
        frame.Short(static_cast<int16_t>(argument ? argument->size() : 0));
        if (argument)
            frame.Bytes(argument->data(), argument->size());
        tFrame reply;
        return Client.Call(frame, reply, 60000) ? reply.GetText() : "<broken>";
    }

    // Walks with OP_SKIP by step from the first (step > 0) or last record: the record numbers met.
    std::vector<long> Walk(int step) {
        std::vector<long> recnos;
        tRecordBlock r;
        int16_t s = step > 0 ? First(&r) : Last(&r);
        while (s == 0 && recnos.size() < 100000) {
            recnos.push_back(static_cast<long>(r.Recno));
            s = Skip(step, &r);
        }
        return recnos;
    }
    // Walks as Walk does, on past failed moves, at most `failures` of them: what each move met in order,
    // a record number, "error <status>" for a failed move (its text in texts), and last "end <status>" for
    // the move that ended the walk (-25 at the end of the table).
    std::vector<std::string> WalkOnPastFailures(int step, int failures, std::vector<std::string> *texts) {
        std::vector<std::string> met;
        tRecordBlock r;
        int16_t s = step > 0 ? First(&r) : Last(&r);
        while (met.size() < 100000) {
            if (s == 0) {
                met.push_back(std::to_string(static_cast<long>(r.Recno)));
            } else if (s == -25 || failures-- <= 0) {
                met.push_back("end " + std::to_string(s));
                break;
            } else {
                met.push_back("error " + std::to_string(s));
                if (texts != nullptr)
                    texts->push_back(Error());
            }
            s = Skip(step, &r);
        }
        return met;
    }
};

// The server under test: one process per test suite and DBMS, an environment POSTGRES/E2E in a schema of
// its own, or MYSQL/E2E in a latin1_bin database of its own.
class tTableServer {
public:
    static constexpr const char *kEnvironment = "POSTGRES/E2E";

    explicit tTableServer(const std::string &odbc, tDbms dbms = tDbms::Postgres)
        : dbms_(dbms), schema_(std::string(dbms == tDbms::MySQL ? "vandrel_e2e_" : "vt_") +
                               std::to_string(::getpid()) + (dbms.IsOdbc30() ? "_odbc30" : "")),
          db_(odbc, schema_, dbms) {
        if (dbms.IsStandIn()) {
            // The stand-in driver answers from <folder>/e2e.script and logs to <folder>/e2e.log.
            static std::atomic<int> serial{0};
            folder_ = (std::filesystem::temp_directory_path() /
                       ("vandrel-standin-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) +
                        "-" + dbms.Name()))
                          .string();
            user_ = "standin";
            password_ = "standin-secret";
            log_ = tStandinLog(folder_ + "/e2e.log");
            // The OCI kinds log on through the client library, which reads script and log from the
            // server's environment.
            if (!dbms.IsOci())
                connection_ = "DRIVER=" + StandinDriverPath() + ";SCRIPT=" + ScriptPath() +
                              ";LOG=" + log_.Path() + ";LOGTAG=1";
            return;
        }
        tConnString conn(odbc);
        user_ = conn.Get("UID");
        password_ = conn.Get("PWD");
        conn.Remove("UID");
        conn.Remove("PWD");
        if (dbms == tDbms::MySQL)
            conn.Set("DATABASE", schema_);
        else
            conn.Set("ConnSettings", "set search_path to " + schema_);
        connection_ = conn.ToString();
    }
    ~tTableServer() {
        if (process_)
            process_->Stop();
        if (dbms_.IsStandIn()) {
            // VANDREL_KEEP_STANDIN=1 keeps the script and the log to look at.
            std::error_code ignored;
            if (EnvOrEmpty("VANDREL_KEEP_STANDIN") != "1")
                std::filesystem::remove_all(folder_, ignored);
            return;
        }
        db_.RunOutside(DropSchema());
    }

    tDbms Dbms() const { return dbms_; }
    bool IsMySQL() const { return dbms_ == tDbms::MySQL; }
    // The main environment, POSTGRES/E2E or MYSQL/E2E.
    std::string Environment() const { return std::string(DbmsName(dbms_)) + "/E2E"; }
    // A further environment of the same DBMS: its full name.
    std::string Environment(const std::string &alias) const {
        return std::string(DbmsName(dbms_)) + "/" + alias;
    }

    // A further environment <DBMS>/<alias> on the same schema with settings of its own (before Start).
    void AddEnvironment(const std::string &alias, std::vector<std::pair<std::string, std::string>> settings) {
        environments_.emplace_back(Environment(alias), std::move(settings));
    }

    // Rules of a stand-in kind's script ahead of its login fixture (before Start): what the first login's
    // check-up reads of a database the fixture does not answer.
    void AddStartRules(const tStandinScript &rules) { startRules_.Append(rules); }

    // A General setting of the server's vandrel.ini (before Start).
    void SetGeneral(const std::string &key, const std::string &value) { general_.emplace_back(key, value); }
    // A variable of the server process's environment (before Start): its locale, say.
    void SetProcessEnv(const std::string &name, const std::string &value) {
        processEnv_.emplace_back(name, value);
    }

    // On a stand-in kind whose stand-in can keep rows (MSSQL, DB2, INFORMIX, OPENEDGE, ORACLEODBC, and
    // ORACLE and TIBERO over the OCI library), before
    // Start: the tables of MakeTable and those the server makes keep the rows written to them, so that a
    // case reads back what it wrote, through the server and with Db.
    void KeepRows() { keepRows_ = KeepsRowsOn(dbms_); }
    bool KeepsRows() const { return keepRows_; }
    static bool KeepsRowsOn(tDbms dbms) {
        const std::string kind = dbms.IsStandIn() ? dbms.Name() : "";
        return kind == "MSSQL" || kind == "DB2" || kind == "INFORMIX" || kind == "OPENEDGE" ||
               kind == "ORACLEODBC" || kind == "ORACLE" || kind == "TIBERO";
    }
    // A query on the rows the stand-in keeps, answered as the DBMS's own client would (tDbShell::Run).
    std::string RowsQuery(const std::string &sql) const { return StandinRowsQuery(ScriptPath(), sql); }

    // False with the reason in Failure().
    bool Start() {
        if (dbms_.IsStandIn()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
            std::filesystem::create_directories(folder_);
            // The kind's login fixture: connect answers, session id, version and the check-up's queries
            // (the Oracle kinds share ORACLE's).
            const std::string fixture = StandinFixture(dbms_.IsOracle() ? "ORACLE" : dbms_.Name());
            if (!std::filesystem::exists(fixture)) {
                failure_ = "no login fixture " + fixture;
                return false;
            }
            tStandinScript script(startRules_);
            std::vector<std::string> aliases{"E2E"};
            for (const auto &[section, settings] : environments_)
                aliases.push_back(section.substr(section.find('/') + 1));
            script.Append(StandinIndexTraceClearing(dbms_.Name(), aliases));
            // Tibero tells itself from Oracle by its version rows.
            if (std::string(dbms_.Name()) == "TIBERO")
                script.Contains("select * from v$version")
                    .Columns({"NAME:#1:30", "VALUE:#1:30"})
                    .Row({"'PRODUCT_NAME'", "'Tibero'"})
                    .Row({"'PRODUCT_MAJOR'", "'7'"});
            script.Include(fixture);
            // DB2's catalogue follows the DDL from the first login on, whose check-up makes the QOR tables.
            if (std::string(dbms_.Name()) == "DB2")
                script.Line("catalogue DB2");
            // Kept rows need the catalogue from the first login on: the tables the server makes keep their
            // rows from their first insert.
            if (keepRows_) {
                const std::string kind = dbms_.Name();
                if (kind != "DB2")
                    script.Line("catalogue " + (kind == "TIBERO"   ? kind
                                                : dbms_.IsOracle() ? std::string("ORACLE 128")
                                                                   : kind));
                script.Line("rows on");
                // The field registry the login fixture takes as there: the tables the server makes register
                // their fields in it.
                const std::string owner = kind == "MSSQL"                       ? "dbo."
                                          : kind == "DB2" || kind == "OPENEDGE" ? "STANDIN."
                                                                                : "";
                script.Line(
                    "declare CREATE TABLE " + owner +
                    "QOR_FIELD (FIELD_TABLE VARCHAR(64), FIELD_NAME VARCHAR(32), FIELD_TYPE VARCHAR(2), "
                    "FIELD_PREC VARCHAR(4), FIELD_DEC VARCHAR(4))");
            }
            script.WriteTo(ScriptPath());
            if (dbms_.IsOci() && !oci_.Make(folder_)) {
                failure_ = oci_.Failure();
                return false;
            }
        } else {
            failure_ = db_.RunOutside(
                DropSchema() + ";" +
                (IsMySQL() ? "create database " + schema_ + " character set latin1 collate latin1_bin"
                           : "create schema " + schema_));
        }
        if (!failure_.empty())
            return false;
        process_ = std::make_unique<tVandrelProcess>();
        if (dbms_.IsOdbc30())
            process_->Set("General", "ODBC30", "1");
        for (const auto &[key, value] : general_)
            process_->Set("General", key, value);
        for (const auto &[name, value] : processEnv_)
            process_->SetEnv(name, value);
        environments_.emplace_back(Environment(), std::vector<std::pair<std::string, std::string>>{});
        for (const auto &[section, settings] : environments_) {
            SetConnection(*process_, section);
            for (const auto &[key, value] : settings)
                process_->Set(section, key, value);
        }
        if (!process_->Start()) {
            failure_ = process_->Output();
            return false;
        }
        // The first login to the main environment runs the check-up, which makes the metadata tables that
        // every environment of the schema reads (a read-only one cannot make them).
        tTableClient first;
        if (!first.Login(Port(), Environment())) {
            failure_ = "the first login failed:\n" + process_->Output();
            return false;
        }
        return true;
    }
    const std::string &Failure() const { return failure_; }

    // How an environment of this server's DBMS connects and logs on, in a server process (this one's, or
    // another on the same database), and what the process needs for it (the OCI kinds' client homes).
    void SetConnection(tVandrelProcess &process, const std::string &section) const {
        if (!dbms_.IsOci()) {
            process.Set(section, "ConnectionMode", "2");
            process.Set(section, "ConnectionString", connection_);
        }
        // No clean-up job connects in the background: the first login to each environment would start one,
        // whose statements (its connection's set-up, the table list) reach the database at any time, in the
        // midst of a case's log.
        process.Set(section, "CheckSharedTempInterval", "0");
        if (dbms_.IsOracle()) {
            if (!dbms_.IsOci())
                process.Set(section, "OracleODBC", "1");
            process.Set(section, "CheckTempInterval", "0");
            // The first and last pages are the ISAM layer's keyset pages, as on the other kinds; the
            // numbered-rows form has its own cases (tests/lib_vandrel/drivers/oracle).
            process.Set(section, "EnforceHint", "1");
        }
        tString stored;
        EncryptPassword(tString(password_.c_str()), stored);
        process.Set(section, "user", user_);
        process.Set(section, "password", std::string(kPasswordMarker) + stored.c_str());
        if (dbms_.IsOci()) {
            process.Set("ORACLE", "ORACLE_HOME", oci_.OracleHome());
            process.Set("TIBERO", "TB_HOME", oci_.TiberoHome());
            process.SetEnv("TNS_ADMIN", oci_.TnsAdmin());
            process.SetEnv("VANDREL_STANDIN_SCRIPT", ScriptPath());
            process.SetEnv("VANDREL_STANDIN_LOG", log_.Path());
            process.SetEnv("VANDREL_STANDIN_LOGTAG", "1");
        }
    }

    int Port() const { return process_->Port(); }
    // The environment's connection (its ODBC string without the credentials) and the credentials.
    const std::string &ConnectionString() const { return connection_; }
    const std::string &User() const { return user_; }
    const std::string &Password() const { return password_; }
    tVandrelProcess &Process() { return *process_; }
    const tDbShell &Db() const { return db_; }
    bool IsStandIn() const { return dbms_.IsStandIn(); }
    // The stand-in's log (stand-in kinds), with the statements of the server's connections.
    const tStandinLog &Log() const { return log_; }
    // The stand-in's script (stand-in kinds): tables add their rules to it while the server runs.
    std::string ScriptPath() const { return folder_ + "/e2e.script"; }

    // A table the way the server makes them: character and numeric fields, a memo, the deletion mark and
    // the record numbers, the primary key on R_E_C_N_O_ and an index on the code. Rows 1..rows get the code
    // "C" followed by the row number in three digits (descending, so that the index order is not the record
    // order), the name "NAME<n>" and the value n * 1.5.
    // On a stand-in kind the table may be made in another shape (a BIGINT record number, say).
    std::string MakeTable(const std::string &name, int rows, const tStandinTable::tShape *shape = nullptr) {
        if (dbms_.IsStandIn()) {
            // The same table as rules of the stand-in: what the server reads of it, from the definition.
            tStandinTable table = E2ETable(name, rows);
            if (shape != nullptr)
                table.Shape(*shape);
            const tStandinScript rules = keepRows_ ? StandinKeptTableRules(dbms_.Name(), table)
                                                   : StandinTableRules(dbms_.Name(), table);
            if (!rules.AppendTo(ScriptPath()))
                return "cannot write " + ScriptPath();
            tables_.insert_or_assign(name, table);
            return "";
        }
        const std::string charType = IsMySQL() ? "varchar" : "char";
        std::string sql = "create table " + name + " (A1_COD " + charType +
                          "(6) not null default '      ', A1_NOME " + charType +
                          "(20) not null default ' ', A1_VAL " + (IsMySQL() ? "double" : "float8") +
                          " not null default 0.0, A1_OBS text, D_E_L_E_T_ char(1) not null default ' ', "
                          "R_E_C_N_O_ int not null default 0, R_E_C_D_E_L_ int not null default 0, "
                          "constraint " +
                          name + "_PK primary key (R_E_C_N_O_)); create index " + name + "1 on " + name +
                          " (A1_COD, R_E_C_N_O_)";
        const std::string n = std::to_string(rows);
        if (rows > 0 && IsMySQL())
            sql += "; insert into " + name +
                   " (A1_COD, A1_NOME, A1_VAL, R_E_C_N_O_) select concat('C', lpad(" +
                   std::to_string(rows + 1) +
                   " - seq, 3, '0')), concat('NAME', seq), seq * 1.5, seq from seq_1_to_" + n;
        else if (rows > 0)
            sql += "; insert into " + name + " (A1_COD, A1_NOME, A1_VAL, R_E_C_N_O_) select 'C' || lpad((" +
                   std::to_string(rows + 1) +
                   " - g)::text, 3, '0'), 'NAME' || g, g * 1.5, g from generate_series(1, " + n + ") g";
        return db_.Run(sql);
    }

    // The field list of MakeTable's table as ALTERFILE takes it (name, type, length and decimals, 0x02
    // between them, 0x01 between fields), with A1_NOME of nameLength characters.
    static std::string FieldList(int nameLength) {
        return "A1_COD\x02"
               "C\x02"
               "6\x02"
               "0\x01"
               "A1_NOME\x02"
               "C\x02" +
               std::to_string(nameLength) +
               "\x02"
               "0\x01"
               "A1_VAL\x02"
               "N\x02"
               "12\x02"
               "2\x01"
               "A1_OBS\x02"
               "M\x02"
               "10\x02"
               "0";
    }

    // Further rules of a stand-in kind's script (seeks, filtered pages): the server's next statement reads
    // them, its connections staying.
    std::string AddStandinRules(const tStandinScript &rules) const {
        return rules.AppendTo(ScriptPath()) ? "" : "cannot write " + ScriptPath();
    }

    // A table MakeTable wrote the rules of (stand-in kinds): what the database would hold.
    const tStandinTable &StandinTable(const std::string &name) const { return tables_.at(name); }

    // The table of MakeTable as a definition of the stand-in.
    static tStandinTable E2ETable(const std::string &name, int rows) {
        tStandinTable table(name);
        table.Field("A1_COD", 'C', 6)
            .Field("A1_NOME", 'C', 20)
            .Field("A1_VAL", 'N', 15, 2)
            .Field("A1_OBS", 'M', 11); // a text column, as MakeTable makes it
        table.Index(name + "1", {"A1_COD"});
        for (int g = 1; g <= rows; ++g) {
            char code[16];
            std::snprintf(code, sizeof code, "C%03d", rows + 1 - g);
            table.Record({{"A1_COD", code},
                          {"A1_NOME", "NAME" + std::to_string(g)},
                          {"A1_VAL", tStandinScript::Number(g * 1.5)}});
        }
        return table;
    }

private:
    std::string DropSchema() const {
        return IsMySQL() ? "drop database if exists " + schema_
                         : "drop schema if exists " + schema_ + " cascade";
    }

    tDbms dbms_;
    std::string schema_;
    tDbShell db_;
    std::string user_;
    std::string password_;
    std::string connection_;
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> environments_;
    std::vector<std::pair<std::string, std::string>> general_;
    std::vector<std::pair<std::string, std::string>> processEnv_;
    std::unique_ptr<tVandrelProcess> process_;
    std::string failure_;
    std::string folder_; // stand-in kinds: the script and the log
    tStandinLog log_;
    tOCIHome oci_; // the OCI kinds: the client homes in the folder
    tStandinScript startRules_;
    std::map<std::string, tStandinTable> tables_;
    bool keepRows_ = false;
};

// Fixture base of the suites that run each test on PostgreSQL and on MariaDB: one server per DBMS for the
// whole suite, started by the first test of that DBMS with the environments Configure adds; a DBMS whose
// scripts/test server is not there is skipped (a failure under CI). Instantiate with
// INSTANTIATE_TEST_SUITE_P(Dbms, <Suite>, ::testing::Values(tDbms::Postgres, tDbms::MySQL), DbmsParamName).
// Stand-in kinds (tDbms::StandIn("POSTGRES")) are further values: there the server's driver works over the
// stand-in ODBC driver, and each case says whether it checks the database (Db, List), the stand-in's log
// (StandinLog) or is left out on a stand-in (a read-back of a write, a real lock wait, a deadlock).
class tBothDbmsTest : public ::testing::TestWithParam<tDbms> {
protected:
    struct tServerSlot {
        std::unique_ptr<tTableServer> Server;
        bool Started = false;
    };
    using tServers = std::map<tDbms, tServerSlot>;

    // The servers of the suite; each suite gives its own static map.
    virtual tServers &Servers() = 0;
    // Environments and General settings of the server before its start.
    virtual void Configure(tTableServer &) {}
    // A strict suite: on a stand-in kind the server's start rules end with the session statements the
    // login fixture leaves to the suites (StandinSessionRules), after those Configure gave.
    virtual bool StrictStandin() const { return false; }
    // A suite whose cases read back what they wrote: on the stand-in kinds that can, the stand-in keeps the
    // rows written (tTableServer::KeepRows), and Db and List look at them.
    virtual bool KeptRows() const { return false; }
    // Whether this case's DBMS holds what the case writes: a real DBMS, or a stand-in keeping rows.
    bool HoldsRows() const { return !IsStandIn() || server_->KeepsRows(); }

    void SetUp() override {
        std::string conn;
        if (!GetParam().IsStandIn()) {
            VANDREL_REQUIRE_ENV(server, DbmsServerVariable(GetParam()));
            conn = server;
        }
        tServerSlot &slot = Servers()[GetParam()];
        if (!slot.Server) {
            slot.Server = std::make_unique<tTableServer>(conn, GetParam());
            Configure(*slot.Server);
            if (KeptRows())
                slot.Server->KeepRows();
            if (GetParam().IsStandIn() && StrictStandin())
                slot.Server->AddStartRules(StandinSessionRules(GetParam().Name()));
            slot.Started = slot.Server->Start();
        }
        server_ = slot.Server.get();
        ASSERT_TRUE(slot.Started) << server_->Failure();
    }

    bool IsMySQL() const { return GetParam() == tDbms::MySQL; }
    bool IsStandIn() const { return GetParam().IsStandIn(); }
    // The database's own answer; a case on a stand-in kind checks the log instead (StandinLog).
    std::string Db(const std::string &sql) const {
        if (IsStandIn() && server_->KeepsRows())
            return server_->RowsQuery(sql);
        if (IsStandIn()) {
            ADD_FAILURE() << "the stand-in keeps no data: check its log, not " << sql;
            return "<stand-in>";
        }
        return server_->Db().Run(sql);
    }
    std::string List(const std::string &sql) const {
        if (IsStandIn() && server_->KeepsRows()) {
            std::string out = server_->RowsQuery(sql);
            if (out.rfind("<failed>", 0) != 0)
                std::replace(out.begin(), out.end(), '\n', ',');
            return out;
        }
        if (IsStandIn()) {
            ADD_FAILURE() << "the stand-in keeps no data: check its log, not " << sql;
            return "<stand-in>";
        }
        return server_->Db().List(sql);
    }
    // The stand-in's log of the server's statements (stand-in kinds).
    const tStandinLog &StandinLog() const { return server_->Log(); }
    // The lines of that log since the mark where a statement found no rule to answer it (strict suites).
    std::string StandinUnanswered(size_t mark) const {
        std::string out;
        for (const std::string &line : StandinLog().Lines(mark))
            if (line.rfind("NORULE", 0) == 0)
                out += line + "\n";
        return out;
    }
    // What since the mark went beyond answered reads: the lines where a statement found no rule, and every
    // statement that is neither a SELECT nor a lone option of the session (SET ..., Oracle's ALTER SESSION
    // ... SET ...) nor a rollback (Informix ends a transaction by a statement) nor an earlier session's
    // clean-up of its parameters, one that comes before anything else its connection sent since the mark but
    // its read of the session number (a pooled connection may serve the next session after it, another
    // environment's connection may start meanwhile) (stand-in kinds; empty when only answered
    // reads reached the database).
    std::string StandinBeyondReads(size_t mark) const {
        std::string out = StandinUnanswered(mark);
        const std::vector<tStandinStatement> statements = StandinLog().Statements(mark);
        // The text in capitals, from its first non-blank (the kind's own texts may start with blanks:
        // PostgreSQL's table list does).
        auto upper = [](const std::string &sql) {
            std::string u = sql;
            for (char &c : u)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            const size_t start = u.find_first_not_of(" \t\r\n");
            return start == std::string::npos ? std::string() : u.substr(start);
        };
        auto rollback = [](const std::string &sql) { return sql == "ROLLBACK WORK" || sql == "ROLLBACK"; };
        auto cleanUp = [&](const std::string &sql) {
            const std::string u = upper(sql);
            return u.rfind("DELETE ", 0) == 0 &&
                   u.find("QOR_PARAM WHERE PARAM_SESSION =") != std::string::npos;
        };
        // The connections that sent something else before: a clean-up after that is the session's own.
        std::set<int> testing;
        for (const tStandinStatement &st : statements) {
            const std::string u = upper(st.Sql);
            const std::string head = u.substr(0, 7);
            const bool alterSession =
                u.rfind("ALTER SESSION ", 0) == 0 && u.find(" SET ") != std::string::npos;
            const bool option =
                (head.rfind("SET ", 0) == 0 || alterSession) && st.Sql.find(';') == std::string::npos;
            const bool earlierEnd = cleanUp(st.Sql) && testing.count(st.Conn) == 0;
            if (head != "SELECT " && head != "SELECT\n" && !option && !rollback(st.Sql) && !earlierEnd)
                out += "not a read: " + st.Sql + "\n";
            // MSSQL reads its session number first and clears that number's rows next.
            const bool sessionNumber = u.rfind("SELECT @@SPID AS PARAM_SESSION", 0) == 0;
            if (!rollback(st.Sql) && !cleanUp(st.Sql) && !sessionNumber)
                testing.insert(st.Conn);
        }
        return out;
    }
    // A statement's text as the kind's driver marks its values: the OCI kinds number them (:1, :2, ...).
    std::string Marked(const std::string &sql) const {
        if (!GetParam().IsOci())
            return sql;
        std::string out;
        int n = 0;
        for (char c : sql)
            out += c == '?' ? ":" + std::to_string(++n) : std::string(1, c);
        return out;
    }
    // A rule's statement fails as the kind reports an error: an ODBC driver with the SQLSTATE and native
    // code, the OCI library with its error record (native the ORA code).
    void StandinRefuse(tStandinScript &rule, const std::string &state, int native,
                       const std::string &message) const {
        if (GetParam().IsOci())
            rule.Line("  ora execute " + std::to_string(native) + " " + message).Result("error");
        else
            rule.Diag(state, native, message);
    }
    // A table as a stand-in kind's driver names it in its statements: Informix's carry the owner of the
    // stand-in login, MSSQL's the owner prefix dbo., DB2's and OpenEdge's the schema of the login.
    std::string StandinNamed(const std::string &table) const {
        const std::string kind = GetParam().Name();
        return (kind == "INFORMIX"                    ? "standin."
                : kind == "MSSQL"                     ? "dbo."
                : kind == "DB2" || kind == "OPENEDGE" ? "STANDIN."
                                                      : "") +
               table;
    }
    // On a stand-in kind an insert into the table reaches one row.
    void StandinInserts(const std::string &table) {
        if (!IsStandIn())
            return;
        tStandinScript rules;
        StandinInsert(StandinNamed(table), rules);
        EXPECT_EQ(server_->AddStandinRules(rules), "");
    }
    // On a stand-in kind, the refusal of an insert into a table of Table() whose code (A1_COD) is this one,
    // written into the text or bound, as the kind reports a duplicate in the unique index of that name (not
    // the record-number key); rules ahead of the insert rule that lets the others through.
    void StandinRefusedInsert(const std::string &table, const std::string &code, const std::string &index) {
        if (!IsStandIn())
            return;
        const std::string kind = GetParam().Name();
        const struct {
            const char *Kind;
            int Native;
            const char *Message;
        } refusals[] = {
            {"MSSQL", 2601,
             "Cannot insert duplicate key row in object 'dbo.{t}' with unique index '{i}'. The duplicate key "
             "value is ({c})."},
            {"DB2", -803,
             "One or more values in the INSERT statement are not valid because the primary key, unique "
             "constraint or unique index identified by \"9\" constrains table \"STANDIN.{t}\""},
            {"INFORMIX", -239,
             "Could not insert new row - duplicate value in a UNIQUE INDEX column (Unique "
             "Index:{i})."},
            {"OPENEDGE", -10102, "Index {i}: uniqueness constraint violation"},
            {"ORACLE", 1, "ORA-00001: unique constraint (STANDIN.{i}) violated"},
            {"TIBERO", 1, "ORA-00001: unique constraint (STANDIN.{i}) violated"},
            {"ORACLEODBC", 1, "[Oracle][ODBC][Ora]ORA-00001: unique constraint (STANDIN.{i}) violated"},
        };
        std::string message;
        int native = 0;
        for (const auto &r : refusals)
            if (kind == r.Kind) {
                native = r.Native;
                message = r.Message;
            }
        for (const auto &[from, to] :
             {std::pair<std::string, std::string>{"{t}", table}, {"{i}", index}, {"{c}", code}})
            for (size_t at; (at = message.find(from)) != std::string::npos;)
                message.replace(at, from.size(), to);
        StandinFailedInsert(table, code, "23000", native, message);
    }
    // On a stand-in kind, an insert into a table of Table() whose code is this one fails with the error.
    void StandinFailedInsert(const std::string &table, const std::string &code, const std::string &state,
                             int native, const std::string &message) {
        if (!IsStandIn())
            return;
        const std::string insert = "INSERT INTO " + StandinNamed(table) + "({*}) VALUES ( ";
        tStandinScript rules;
        StandinRefuse(rules.On(insert + "'" + code + "{*}"), state, native, message);
        StandinRefuse(rules.On(insert + "{list})")
                          .ParamIs(1, tStandinScript::LoggedText((code + "      ").substr(0, 6))),
                      state, native, message);
        EXPECT_EQ(server_->AddStandinRules(rules), "");
    }
    // A table of Table() as the stand-in's rules hold it (stand-in kinds).
    const tStandinTable &StandinTable(const std::string &name) const { return server_->StandinTable(name); }
    std::string Environment(const std::string &alias = "E2E") const { return server_->Environment(alias); }
    // On a stand-in kind the pages of a table of Table() in record-number order under a filter: its
    // condition as the server writes it into the pages' SQL and the records it keeps; nothing on a DBMS.
    void StandinFilterPages(const std::string &table, const std::string &condition,
                            const std::function<bool(int)> &keep) {
        // Kept rows answer the pages themselves.
        if (!IsStandIn() || server_->KeepsRows())
            return;
        tStandinScript rules;
        if (std::string(GetParam().Name()) == "INFORMIX")
            InformixStandinFilterPages(StandinTable(table), condition, keep, rules);
        else if (std::string(GetParam().Name()) == "MSSQL")
            MssqlStandinFilterPages(StandinTable(table), condition, keep, rules);
        else if (std::string(GetParam().Name()) == "DB2")
            Db2StandinFilterPages(StandinTable(table), condition, keep, rules);
        else if (std::string(GetParam().Name()) == "OPENEDGE")
            OpenEdgeStandinFilterPages(StandinTable(table), condition, keep, rules);
        else if (GetParam().IsOracle())
            OracleStandinFilterPages(StandinTable(table), condition, keep, rules);
        else
            vandrel::test::StandinFilterPages(StandinTable(table), condition, keep, rules,
                                              std::string(GetParam().Name()) == "POSTGRES");
        EXPECT_EQ(server_->AddStandinRules(rules), "");
    }
    // On a stand-in kind the rules of seeks of these key texts on an index of a table of Table() (its
    // number in the definition's indexes); nothing on a DBMS, which answers any key.
    void StandinSeekKeys(const std::string &table, int index, const std::vector<std::string> &keys) {
        if (!IsStandIn() || server_->KeepsRows())
            return;
        tStandinScript rules;
        if (std::string(GetParam().Name()) == "INFORMIX")
            InformixStandinSeeks(StandinTable(table), index, keys, rules);
        else if (std::string(GetParam().Name()) == "MSSQL")
            MssqlStandinSeeks(StandinTable(table), index, keys, rules);
        else if (std::string(GetParam().Name()) == "OPENEDGE")
            OpenEdgeStandinSeeks(StandinTable(table), index, keys, rules);
        else if (std::string(GetParam().Name()) == "DB2")
            Db2StandinSeeks(StandinTable(table), index, keys, rules);
        else if (GetParam().IsOracle())
            OracleStandinSeeks(StandinTable(table), index, keys, rules);
        else
            StandinSeeks(StandinTable(table), index, keys, rules);
        EXPECT_EQ(server_->AddStandinRules(rules), "");
    }

    // A data session logged in to an environment of the suite's server (the main one by default).
    std::unique_ptr<tTableClient> Session(const std::string &alias = "E2E",
                                          const std::string &user = "tester") {
        auto client = std::make_unique<tTableClient>();
        EXPECT_TRUE(client->Login(server_->Port(), server_->Environment(alias), user))
            << server_->Process().Output();
        return client;
    }

    // A fresh table of MakeTable for one test, named prefix + the test's name (TableName).
    std::string Table(int rows, const std::string &prefix = "T_") {
        const std::string name = TableName(prefix);
        EXPECT_EQ(server_->MakeTable(name, rows), "");
        return name;
    }
    // The name Table gives, for a test whose rules of the table answer ahead of its catalogue and reads.
    std::string TableName(const std::string &prefix = "T_") const {
        std::string name = prefix + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        name = name.substr(0, name.find('/'));
        for (char &c : name)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        name = name.substr(0, 40);
        // OpenEdge's names have at most 32 characters, the table's sequence <name>_STANDIN_SEQ too.
        if (std::string(GetParam().Name()) == "OPENEDGE")
            name = name.substr(0, 20);
        return name;
    }

    tTableServer *server_ = nullptr;
};

inline std::string DbmsParamName(const ::testing::TestParamInfo<tDbms> &info) {
    if (info.param.IsStandIn()) {
        std::string name = info.param.Name();
        for (size_t i = 1; i < name.size(); ++i)
            name[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
        return "StandIn" + name + (info.param.IsOdbc30() ? "Odbc30" : "");
    }
    return std::string(info.param == tDbms::MySQL ? "MariaDB" : "Postgres") +
           (info.param.IsOdbc30() ? "Odbc30" : "");
}

} // namespace vandrel::test
