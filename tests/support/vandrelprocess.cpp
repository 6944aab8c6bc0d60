/*
 * Runs the server binary as a child process in a temporary home directory and watches it from
 * outside: its console goes to a file that is read again on each check, its listening port is
 * looked up in /proc, and its end is collected with waitpid. Launch writes the ini and spawns the
 * child; Start also waits until it is ready, so settings must be made before either. Running alone
 * reaps the child and records exited_ and exitCode_, and the methods that wait or stop rely on it.
 */
#include "tests/support/vandrelprocess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

extern char **environ;

namespace vandrel::test {

namespace {

using Clock = std::chrono::steady_clock;

// Polls cond every 50 ms until it holds or ms milliseconds have passed.
template <typename Cond> bool PollUntil(int ms, Cond cond) {
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (true) {
        if (cond())
            return true;
        // The condition is tested before the time, so it gets at least one try: with ms 120 it is
        // tested at about 0, 50, 100 and 150 ms.
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// A file that cannot be opened reads as empty text, not as an error.
std::string ReadWhole(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

// The port is known to be free only at the moment of the call, since the socket is closed again;
// ReservePort keeps its socket open instead.
int FreeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t size = sizeof address;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

namespace {

// A port free on every address, held by fd (bound with SO_REUSEADDR, not listening); -1 and fd -1 when none
// could be had.
int ReservePort(int &fd) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = 0;
    socklen_t size = sizeof address;
    // SO_REUSEADDR has to be set before bind. On Linux it lets a server that sets it too bind the
    // same port while this socket, which does not listen, still holds it.
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
        ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        return ntohs(address.sin_port);
    ::close(fd);
    fd = -1;
    return -1;
}

} // namespace

tVandrelProcess::tVandrelProcess() : port_(ReservePort(reserved_)) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vandrel-e2e-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs a writable copy ending in a null.
    // If it fails, home_ stays empty and Launch refuses to run.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) != nullptr)
        home_ = buffer.data();
}

tVandrelProcess::~tVandrelProcess() {
    // The child has to end before its home directory is removed, or it could still be writing
    // there.
    if (pid_ > 0 && !exited_)
        Stop(30000);
    CloseStdin();
    if (!home_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }
    if (reserved_ >= 0)
        ::close(reserved_);
}

// Keys match whatever their case, and a replaced key keeps its first spelling and place: Port=1
// and then port=2 leaves Port=2.
void tVandrelProcess::Set(const std::string &section, const std::string &key, const std::string &value) {
    auto &keys = ini_[section];
    for (auto &entry : keys) {
        if (strcasecmp(entry.first.c_str(), key.c_str()) == 0) {
            entry.second = value;
            return;
        }
    }
    keys.emplace_back(key, value);
}

void tVandrelProcess::SetIniText(const std::string &text) {
    iniText_ = text;
    iniTextSet_ = true;
}

void tVandrelProcess::WriteIni() {
    if (omitIni_)
        return;
    std::string text = iniText_;
    if (!iniTextSet_) {
        bool hasPort = false;
        for (auto &[section, keys] : ini_)
            if (strcasecmp(section.c_str(), "General") == 0)
                for (auto &entry : keys)
                    hasPort = hasPort || strcasecmp(entry.first.c_str(), "Port") == 0;
        // Set stores the reserved port in ini_ itself, so Start finds it there when it decides
        // what to wait for.
        if (!hasPort)
            Set("General", "Port", std::to_string(port_));
        for (auto &[section, keys] : ini_) {
            text += "[" + section + "]\n";
            for (auto &[key, value] : keys)
                text += key + "=" + value + "\n";
        }
    }
    std::ofstream(PathOf("vandrel.ini"), std::ios::binary) << text;
}

bool tVandrelProcess::Launch(const std::vector<std::string> &args) {
    // exited_ is set only by Running, so a child that ended unnoticed still bars a new launch
    // until a call to Running has reaped it.
    if (home_.empty() || (pid_ > 0 && !exited_))
        return false;
    CloseStdin();
    WriteIni();
    int pipeFds[2];
    // Close-on-exec keeps the write end out of the child, which would otherwise hold its own stdin
    // open and see no end of file after CloseStdin. The copy made by dup2 does not inherit the
    // flag.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
    std::string out = PathOf("console.out");
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // Has to follow the open above: stderr becomes a copy of the new stdout, and sharing one file
    // offset keeps the two from overwriting each other.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);

    std::vector<std::string> envText;
    for (char **e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "VANDREL_HOME=", 13) == 0 || std::strncmp(*e, "NOTIFY_SOCKET=", 14) == 0)
            continue;
        envText.emplace_back(*e);
    }
    envText.push_back("VANDREL_HOME=" + home_);
    for (auto &[name, value] : env_)
        envText.push_back(name + "=" + value);
    std::vector<char *> envp;
    // These pointers lead into the strings of envText, which must not change until the spawn is
    // done.
    for (auto &e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // VANDREL_TEST_BINARY: another build of the server to run, such as one from before a change.
    const char *other = std::getenv("VANDREL_TEST_BINARY");
    std::string binary = other != nullptr && *other != '\0' ? other : VANDREL_BINARY_PATH;
    // With a launcher the arguments are its own words, then the server binary, then args; the
    // program spawned is the launcher's first word, which posix_spawnp looks up in PATH.
    std::vector<std::string> argText = launcher_;
    argText.push_back(binary);
    argText.insert(argText.end(), args.begin(), args.end());
    if (!launcher_.empty())
        binary = launcher_.front();
    std::vector<char *> argv;
    for (auto &a : argText)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // The child starts with no signal blocked, whatever the test thread has blocked.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Without this flag the signal mask set above would be ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    int rc = launcher_.empty()
                 ? posix_spawn(&pid_, binary.c_str(), &actions, &attributes, argv.data(), envp.data())
                 : posix_spawnp(&pid_, binary.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[0]);
    if (rc != 0) {
        ::close(pipeFds[1]);
        // A failed spawn leaves pid_ unspecified; -1 is what the other methods take as no child.
        pid_ = -1;
        return false;
    }
    stdin_ = pipeFds[1];
    exited_ = false;
    return true;
}

bool tVandrelProcess::Start(const std::vector<std::string> &args, int timeoutMs) {
    if (!Launch(args))
        return false;
    // With a text from SetIniText or no ini at all, the port setting is not examined and the
    // server is expected to listen on port_. Otherwise a General Port of 0 or less means waiting
    // for the console message instead.
    bool listens = true;
    if (!iniTextSet_ && !omitIni_) {
        for (auto &[section, keys] : ini_)
            if (strcasecmp(section.c_str(), "General") == 0)
                for (auto &entry : keys)
                    if (strcasecmp(entry.first.c_str(), "Port") == 0)
                        listens = std::atoi(entry.second.c_str()) > 0;
    }
    return PollUntil(timeoutMs,
                     [&] {
                         if (!Running())
                             return false;
                         return listens
                                    ? IsListening()
                                    : Output().find("started without SOCKETs Interface") != std::string::npos;
                     }) &&
           Running();
}

bool tVandrelProcess::IsListening() const {
    return IsListening(port_);
}

bool tVandrelProcess::WaitListening(int port, int timeoutMs) {
    // The poll also ends once the child is gone, so an early exit fails without using up the time;
    // the last Running tells the two outcomes apart.
    return PollUntil(timeoutMs, [&] { return IsListening(port) || !Running(); }) && Running();
}

bool tVandrelProcess::IsListening(int port) const {
    // A listening socket of the port in the kernel's table, so that no test connection is needed.
    char hexPort[8];
    // The table writes ports as four hex digits after the address, so 8080 becomes :1F90.
    std::snprintf(hexPort, sizeof hexPort, ":%04X", port);
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::istringstream lines(ReadWhole(table));
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            // State 0A is LISTEN. Comparing only the last five characters accepts whatever local
            // address goes with the port: 0100007F:1F90 and 00000000:1F90 both match 8080.
            if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, hexPort) == 0)
                return true;
        }
    }
    return false;
}

std::string tVandrelProcess::Output() const {
    return ReadWhole(PathOf("console.out"));
}

bool tVandrelProcess::WaitForOutput(const std::string &text, int timeoutMs, size_t from) const {
    auto found = [&] {
        std::string out = Output();
        // Only text at or after the offset from counts, so a caller can pass the earlier output's
        // size to leave out old matches.
        return out.size() > from && out.find(text, from) != std::string::npos;
    };
    return PollUntil(timeoutMs,
                     [&] {
                         if (found())
                             return true;
                         // An ended child stops the poll, and the found() after it reads the file
                         // once more, so text written just before the exit still counts.
                         return const_cast<tVandrelProcess *>(this)->Running() ? false : true;
                     }) &&
           found();
}

int tVandrelProcess::CountOutput(const std::string &text) const {
    std::string out = Output();
    int count = 0;
    // Matches do not overlap, as the search moves on by the text's length: "aa" in "aaaa" counts
    // 2. The text must not be empty, or the search would stay in place.
    for (size_t pos = out.find(text); pos != std::string::npos; pos = out.find(text, pos + text.size()))
        ++count;
    return count;
}

void tVandrelProcess::WriteStdin(const std::string &text) {
    if (stdin_ >= 0) {
        ssize_t ignored = ::write(stdin_, text.data(), text.size());
        (void)ignored;
    }
}

void tVandrelProcess::CloseStdin() {
    if (stdin_ >= 0) {
        ::close(stdin_);
        stdin_ = -1;
    }
}

bool tVandrelProcess::Signal(int signal) {
    // Once the child has been reaped the kernel may give its pid to another process, so no signal
    // is sent after that.
    return pid_ > 0 && !exited_ && ::kill(pid_, signal) == 0;
}

bool tVandrelProcess::WaitStopped(int timeoutMs) {
    if (pid_ <= 0 || exited_)
        return false;
    const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
    auto allStopped = [&] {
        std::error_code error;
        int stopped = 0;
        for (const auto &task : std::filesystem::directory_iterator(tasks, error)) {
            std::ifstream file(task.path() / "stat");
            std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            // "tid (name) S ...": the state follows the name, which may itself hold parentheses.
            const size_t close = stat.rfind(')');
            if (close == std::string::npos || close + 2 >= stat.size())
                return false;
            const char state = stat[close + 2];
            if (state != 'T' && state != 't')
                return false;
            ++stopped;
        }
        // A directory that cannot be read yields no threads, which must not pass for all of them
        // being stopped.
        return !error && stopped > 0;
    };
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!allStopped()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool tVandrelProcess::Running() {
    if (pid_ <= 0 || exited_)
        return false;
    int status = 0;
    pid_t rc = ::waitpid(pid_, &status, WNOHANG);
    if (rc == pid_) {
        exited_ = true;
        // Follows the shell's convention: exit 3 gives 3, and death by SIGKILL (9) gives 137. Kept
        // in a member because waitpid hands out the status only once.
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return rc == 0;
}

bool tVandrelProcess::WaitExit(int timeoutMs, int &exitCode) {
    if (pid_ <= 0)
        return false;
    bool ended = PollUntil(timeoutMs, [&] { return !Running(); });
    if (ended)
        exitCode = exitCode_;
    // Running is also false when waitpid fails; exited_ tells a collected exit from that.
    return ended && exited_;
}

// Gives the exit code of a child that has ended or that ends in time after SIGTERM, and -1 when
// there was none or it had to be killed.
int tVandrelProcess::Stop(int timeoutMs) {
    if (pid_ <= 0)
        return -1;
    int code = 0;
    if (exited_)
        return exitCode_;
    Signal(SIGTERM);
    if (WaitExit(timeoutMs, code))
        return code;
    ::kill(pid_, SIGKILL);
    // Reaps the killed child, so that exited_ is set and a later Launch is possible.
    WaitExit(10000, code);
    return -1;
}

std::string tVandrelProcess::ReadFile(const std::string &name) const {
    return ReadWhole(PathOf(name));
}

} // namespace vandrel::test
