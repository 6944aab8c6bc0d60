// Request frames of any content sent to the dispatcher of a logged-in data session. The session's
// connection goes through the real ODBC driver manager to the stand-in ODBC driver, whose script answers the
// statements of a PostgreSQL environment with one table (CUST) and of a generic ODBC environment, so no
// database is needed. Every input is a fresh session: logged in, a table and a query opened in work areas 1
// and 2, then the input's frames one after another, then the session's end. Each frame must be answered
// (a status, or the text of the requests that answer a text alone), and nothing may crash, assert or leak.
//
// Input: one byte of session choices (bit 0 big-endian, bit 1 a client build that takes record numbers as
// int32, bit 2 the generic ODBC environment), then frames, each a little-endian uint16 length and that many
// bytes of message payload (the int16 code in the session's byte order, then the fields). A length past the
// end takes what is left. A payload shorter than a code is not a message the receiver passes on: skipped.
// With VANDREL_FUZZ_TRACE set, the code and the first bytes of each reply go to standard error; the stand-in
// writes the statements it is sent to the file VANDREL_STANDIN_LOG names.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "lib_base/consolelog.h"
#include "lib_base/threads.h"
#include "lib_common/crypto.h"
#include "lib_common/errorlog.h"
#include "lib_common/format.h"
#include "lib_common/opcodes.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbserver/dbserver.h"
#include "lib_vandrel/dbserver/dbserverlist.h"
#include "lib_vandrel/isam/queryfile.h"
#include "lib_vandrel/odbc/genericodbc.h"
#include "lib_vandrel/qorglobals/qorglobals.h"
#include "tests/lib_vandrel/dbserver/sessionrun.h"

using namespace vandrel;

namespace {

// The stand-in's answers. The PostgreSQL environment's metadata holds one table, CUST, with a character
// key, a name, a number, a date, a logical and a memo field, an index on the key, and three records; the
// generic environment's queries return two rows. The stand-in answers by the SQL text alone, so a page of
// records after the last one would come back the same for ever: each session gets a hundred pages of each
// kind, then the table ends, as a real one does for a skip past its last record.
const char *const kScript = R"(
# The statements come from random requests: any text the gateway sends is answered with success.
strict off
info DBMS_NAME PostgreSQL
info DBMS_VER 15.0
on connect
  result success
contains pg_backend_pid
  columns PID:I
  row 4711
contains server_encoding
  columns E:C:32
  row 'UTF8'
contains from pg_attribute b, pg_type c
  columns ATTNAME:C:64 ATTTYPID:I ATTLEN:I ATTTYPMOD:I ATTNOTNULL:C:1 TYPNAME:C:64 FLAGS:C:2
  row 'a1_cod'|1042|-1|10|'t'|'bpchar'|'--'
  row 'a1_nome'|1042|-1|24|'t'|'bpchar'|'--'
  row 'a1_val'|701|8|-1|'t'|'float8'|'--'
  row 'a1_data'|1042|-1|12|'t'|'bpchar'|'--'
  row 'a1_ativo'|1042|-1|5|'t'|'bpchar'|'--'
  row 'a1_obs'|17|-1|-1|'f'|'bytea'|'--'
  row 'd_e_l_e_t_'|1042|-1|5|'t'|'bpchar'|'--'
  row 'r_e_c_n_o_'|23|4|-1|'t'|'int4'|'--'
  row 'r_e_c_d_e_l_'|23|4|-1|'t'|'int4'|'--'
contains from pg_index i, pg_class c
  columns RELNAME:C:64 INDEXDEF:C:2047
  row 'cust_pkey'|'CREATE UNIQUE INDEX cust_pkey ON public.cust USING btree (r_e_c_n_o_)'
  row 'cust1'|'CREATE INDEX cust1 ON public.cust USING btree (a1_cod, r_e_c_n_o_)'
contains FROM QOR_FIELD WHERE FIELD_TABLE ='CUST'
  columns FIELD_TABLE:C:64 FIELD_NAME:C:32 FIELD_TYPE:C:2 FIELD_PREC:C:4 FIELD_DEC:C:4
  row 'CUST'|'A1_ATIVO'|'L'|'1'|'0'
  row 'CUST'|'A1_DATA'|'D'|'8'|'0'
  row 'CUST'|'A1_VAL'|'N'|'12'|'2'
contains SELECT R_E_C_N_O_ FROM CUST ORDER BY R_E_C_N_O_ DESC
  columns R_E_C_N_O_:I
  row 3
contains R_E_C_N_O_ DESC
  times 100
  columns R_E_C_N_O_:I
  row 3
  row 2
  row 1
contains SELECT R_E_C_N_O_ FROM CUST
  times 100
  columns R_E_C_N_O_:I
  row 1
  row 2
  row 3
contains SELECT R_E_C_N_O_ FROM CUST
  columns R_E_C_N_O_:I
contains SELECT R_E_C_N_O_, D_E_L_E_T_, A1_COD
  times 100
  columns R_E_C_N_O_:I D_E_L_E_T_:C:1 A1_COD:C:6 A1_NOME:C:20 A1_VAL:N A1_DATA:C:8 A1_ATIVO:C:1
  row 1|' '|'C001'|'NAME1'|1.5|'20240131'|'T'
  row 2|'*'|'C002'|'NAME2'|3|'20240229'|'F'
  row 3|' '|'C003'|'NAME3'|4.5|'        '|' '
contains SELECT R_E_C_N_O_, D_E_L_E_T_, A1_COD
  columns R_E_C_N_O_:I D_E_L_E_T_:C:1 A1_COD:C:6 A1_NOME:C:20 A1_VAL:N A1_DATA:C:8 A1_ATIVO:C:1
contains FROM CUST TBL WHERE TBL.R_E_C_N_O_
  columns A1_COD:C:6 A1_NOME:C:20 A1_VAL:N A1_DATA:C:8 A1_ATIVO:C:1 D_E_L_E_T_:C:1
  row 'C002'|'NAME2'|3|'20240229'|'F'|' '
contains SELECT A1_OBS FROM
  columns A1_OBS:B:65536
  row 'the memo of a record'
contains SELECT NAME FROM CUST
  columns NAME:C:20 AGE:N
  row 'ANNE'|42
  row 'BOB'|NULL
)";

struct tFixture {
    std::filesystem::path dir;
    std::unique_ptr<tThreadList> registry;
    std::unique_ptr<tQORGlobals> globals;
};

std::string g_consoleFile;

tConsoleLogSettings ConsoleSettings() {
    tConsoleLogSettings settings;
    settings.maxSize = 4 * 1048576;
    settings.file = g_consoleFile.c_str();
    return settings;
}

tFixture &Fixture() {
    static tFixture *fixture = [] {
        auto *f = new tFixture;
        f->dir =
            std::filesystem::temp_directory_path() / ("vandrel-fuzz-session-" + std::to_string(::getpid()));
        std::filesystem::create_directories(f->dir);
        const std::string script = (f->dir / "standin.script").string();
        std::ofstream(script) << kScript;
        const std::string connection =
            std::string("DRIVER=") + VANDREL_STANDIN_ODBC_PATH + ";SCRIPT=" + script;
        std::ofstream((f->dir / "vandrel.ini"))
            << "[General]\n[POSTGRES/FUZZ]\nConnectionMode=2\nConnectionString=" << connection
            << "\nuser=fuzz\nCheckSharedTempInterval=0\n[ODBC/GENERIC]\nConnectionMode=2\nConnectionString="
            << connection << "\nuser=fuzz\n";
        SetProgramDir((f->dir / "vandrel").c_str());
        SetErrorLogPath((f->dir / "vandrel.log").c_str());
        // Console lines go to a file of bounded size, not to the fuzzer's output.
        g_consoleFile = (f->dir / "dbconsole.log").string();
        SetConsoleLogSettingsProvider(&ConsoleSettings);
        SetConsoleLogServiceMode(true);
        OpenConsoleLog();
        f->registry = std::make_unique<tThreadList>();
        f->globals = std::make_unique<tQORGlobals>((f->dir / "vandrel.ini").c_str(), f->registry.get());
        SetQORGlobals(f->globals.get());
        tDBConnection::SetConfigCache(&f->globals->Config());
        tGenericODBCConnection::SetQueryFileMaker(&tQueryFile::Make);
        // The folder goes at a normal exit; a crash leaves it with the logs of the failing run.
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(Fixture().dir, ignored);
        });
        return f;
    }();
    return *fixture;
}

// One message; false when the session ends after it, as the session thread would end it.
bool Dispatch(tDBServer &session, const char *payload, size_t size, bool bigEndian) {
    const auto start = std::chrono::steady_clock::now();
    const std::string reply = test::RunPayload(session, payload, size, bigEndian);
    if (std::getenv("VANDREL_FUZZ_TRACE")) {
        const auto us =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        std::fprintf(stderr, "code %d in %lld us ->", session.GetCurrentCode(),
                     static_cast<long long>(us.count()));
        for (unsigned char c : reply.substr(0, 200))
            std::fprintf(stderr, " %02x", c);
        std::fprintf(stderr, "\n");
    }
    if (reply.empty()) {
        std::fprintf(stderr, "request 0x%x answered %zu bytes\n",
                     static_cast<unsigned>(session.GetCurrentCode()), reply.size());
        std::abort();
    }
    tDBConnection *connection = session.GetConnection();
    return session.GetCriticalError() == 0 && connection != nullptr && !connection->HasCriticalError();
}

// A setup message: the code and fields in the session's byte order.
class tMessage {
public:
    explicit tMessage(bool bigEndian) : bigEndian_(bigEndian) {}
    tMessage &Short(int16_t v) { return Number(&v, 2); }
    tMessage &Text(const char *text) {
        bytes_.append(text, std::strlen(text) + 1);
        return *this;
    }
    tMessage &Char(char c) {
        bytes_ += c;
        return *this;
    }
    const std::string &Bytes() const { return bytes_; }

private:
    tMessage &Number(const void *v, size_t n) {
        std::string b(static_cast<const char *>(v), n);
        if (bigEndian_)
            b.assign(b.rbegin(), b.rend());
        bytes_ += b;
        return *this;
    }
    bool bigEndian_;
    std::string bytes_;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    Fixture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    tFixture &fixture = Fixture();
    const bool bigEndian = (data[0] & 1) != 0;
    const bool oldBuild = (data[0] & 2) != 0;
    const bool generic = (data[0] & 4) != 0;

    tDBServer session(nullptr);
    session.SetClientBuild(oldBuild ? 20180101 : 20220303);
    session.SetEnvironment(generic ? "ODBC/GENERIC" : "POSTGRES/FUZZ");
    session.SetProperties(DbSessions(*fixture.globals).Register(&session.Buffer()));
    session.SetLockEngine(fixture.globals->GetLockEngine());
    session.Buffer().SetSwap(bigEndian);
    // As on a server with SecurityLevel set: current clients may send enciphered SQL texts.
    if (!oldBuild)
        session.SetSQLCipher(tCrypto::Create(0, "the pass phrase of the fuzz sessions"));
    if (session.ConnectToDB(false) != 0) {
        std::fprintf(stderr, "the fuzz session cannot log in; see %s\n", fixture.dir.c_str());
        std::abort();
    }
    session.GetConnection()->BeginImplicitTran();

    bool alive = true;
    {
        const std::string open = tMessage(bigEndian).Short(OP_OPEN).Text("CUST").Char(0).Char(0).Bytes();
        tMessage query(bigEndian);
        query.Short(OP_QUERY);
        if (!oldBuild)
            query.Char(0); // the text is not enciphered
        query.Text("SELECT NAME FROM CUST");
        alive = Dispatch(session, open.data(), open.size(), bigEndian) &&
                Dispatch(session, query.Bytes().data(), query.Bytes().size(), bigEndian);
    }
    // Each request is bounded (libFuzzer's time-out catches one that is not), but some are slow by design,
    // such as a ping of 65535 round trips: an input stops taking requests after two seconds, so that a
    // handful of slow requests is not taken for a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    const char *bytes = reinterpret_cast<const char *>(data);
    size_t pos = 1;
    while (alive && pos + 2 <= size && std::chrono::steady_clock::now() < deadline) {
        size_t length = data[pos] | static_cast<size_t>(data[pos + 1]) << 8;
        pos += 2;
        if (length > size - pos)
            length = size - pos;
        if (length >= 2) {
            // The session thread ends the session at OP_DISCONNECT without dispatching it.
            const int16_t code = static_cast<int16_t>(bigEndian ? data[pos] << 8 | data[pos + 1]
                                                                : data[pos + 1] << 8 | data[pos]);
            alive = code != OP_DISCONNECT && Dispatch(session, bytes + pos, length, bigEndian);
        }
        pos += length;
    }
    session.Done();
    return 0;
}
