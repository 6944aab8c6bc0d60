// Request frames of any content sent to a monitor session, before and after the administrator check. The
// server's settings are an ini file in a folder of this process holding the administrator's password, a
// connection string with a password in braces and a pass phrase; it is written anew for every input.
// Nothing may crash, assert or leak, every request is answered, a request before the check changes nothing
// in the file, and no reply holds one of the secrets of the file (until the input writes settings itself).
//
// Input: one byte of choices (bit 0 the administrator check passes first, bit 1 big-endian), then frames,
// each a little-endian uint16 length and that many bytes of payload (the int16 code in the session's byte
// order, then the fields). A length past the end takes what is left.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "lib_base/consolelog.h"
#include "lib_base/threads.h"
#include "lib_common/commbuffer.h"
#include "lib_common/configcache.h"
#include "lib_common/errorlog.h"
#include "lib_common/format.h"
#include "lib_common/opcodes.h"
#include "lib_common/passwords.h"
#include "lib_vandrel/monitor/sockmonitor.h"
#include "lib_vandrel/qorglobals/qorglobals.h"

using namespace vandrel;

namespace {

const char *const kSecrets[] = {"adminpw-77", "conn;secret-91", "phrase-55"};
// The administrator's password in the stored form the server reads.
const std::string &IniText() {
    static const std::string text = [] {
        tString stored;
        if (!EncodeStoredPassword(tString("adminpw-77"), stored, BuiltInPasswordKeys()))
            std::abort();
        return std::string("[General]\nuser=admin\npassword=") + stored.c_str() +
               "\nPort=7890\n[POSTGRES/FUZZ]\nConnectionMode=2\n"
               "ConnectionString=DRIVER=x.so;DATABASE={a{b};PWD={conn;secret-91};UID=u\n"
               "[sslconfigure]\nPassPhrase=phrase-55\n";
    }();
    return text;
}

struct tFixture {
    std::filesystem::path dir;
    std::filesystem::path ini;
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
            std::filesystem::temp_directory_path() / ("vandrel-fuzz-monitor-" + std::to_string(::getpid()));
        std::filesystem::create_directories(f->dir);
        f->ini = f->dir / "vandrel.ini";
        std::ofstream(f->ini) << IniText();
        SetProgramDir((f->dir / "vandrel").c_str());
        SetErrorLogPath((f->dir / "vandrel.log").c_str());
        g_consoleFile = (f->dir / "dbconsole.log").string();
        SetConsoleLogSettingsProvider(&ConsoleSettings);
        SetConsoleLogServiceMode(true);
        OpenConsoleLog();
        f->registry = std::make_unique<tThreadList>();
        f->globals = std::make_unique<tQORGlobals>(f->ini.c_str(), f->registry.get());
        SetQORGlobals(f->globals.get());
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(Fixture().dir, ignored);
        });
        return f;
    }();
    return *fixture;
}

std::string FileText(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One request through the monitor as its session thread runs it; the reply's payload.
std::string Run(tMonitor &monitor, const char *payload, size_t size, bool bigEndian) {
    tCommBuffer &buffer = monitor.Buffer();
    buffer.Reset();
    buffer.SetSwap(bigEndian);
    buffer.Prepare(static_cast<uint32_t>(size + 4));
    uint32_t length = static_cast<uint32_t>(size + 4);
    if (bigEndian)
        length = __builtin_bswap32(length);
    std::memcpy(buffer.GetMessage(), &length, 4);
    std::memcpy(buffer.GetMessage() + 4, payload, size);
    buffer.SetReceived(static_cast<int32_t>(size + 4));
    const int16_t code = buffer.GetShort();
    monitor.ExecuteOP(code);
    return std::string(buffer.SetLengthPrefix() + 4, static_cast<size_t>(buffer.GetWriteLength()));
}

void Check(bool ok, const char *what, int16_t code) {
    if (!ok) {
        std::fprintf(stderr, "monitor request %d: %s\n", code, what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    Fixture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    tFixture &fixture = Fixture();
    std::ofstream(fixture.ini, std::ios::trunc) << IniText();
    fixture.globals->Config().ClearCache();
    const bool bigEndian = (data[0] & 2) != 0;

    tMonitor monitor(std::make_unique<tCommBuffer>());
    if (data[0] & 1) {
        std::string login;
        const int16_t code = OP_AUTHENTICATE;
        login.append(reinterpret_cast<const char *>(&code), 2);
        if (bigEndian)
            std::swap(login[0], login[1]);
        login.append("admin", 6);
        login.append("adminpw-77", 11);
        Run(monitor, login.data(), login.size(), bigEndian);
        Check(monitor.IsAuthenticated(), "the administrator check failed", OP_AUTHENTICATE);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    const char *bytes = reinterpret_cast<const char *>(data);
    size_t pos = 1;
    // Once the input has written settings of its own, their text may be anything.
    bool wrote = false;
    while (pos + 2 <= size && std::chrono::steady_clock::now() < deadline) {
        size_t length = data[pos] | static_cast<size_t>(data[pos + 1]) << 8;
        pos += 2;
        if (length > size - pos)
            length = size - pos;
        if (length >= 2) {
            const int16_t code = static_cast<int16_t>(bigEndian ? data[pos] << 8 | data[pos + 1]
                                                                : data[pos + 1] << 8 | data[pos]);
            const bool before = !monitor.IsAuthenticated();
            const std::string reply = Run(monitor, bytes + pos, length, bigEndian);
            Check(!reply.empty(), "no reply", code);
            for (const char *secret : kSecrets)
                Check(wrote || reply.find(secret) == std::string::npos,
                      "a secret of the settings in the reply", code);
            wrote = wrote || (!before && (code == OP_WRITEINISTR || code == OP_WRITEINIINT ||
                                          code == OP_DELSECTION || code == OP_WRITECONFIGFILE));
            if (before && code != OP_AUTHENTICATE)
                Check(FileText(fixture.ini) == IniText(),
                      "the settings changed before the administrator check", code);
        }
        pos += length;
    }
    monitor.EndHook();
    return 0;
}
