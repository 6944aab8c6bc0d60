// labels: e2e
// The vandrel binary as a process: console and service modes, the stop controls, the shutdown bounds, the
// service unit, the missing ini file and the catalogue.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/rawclient.h"
#include "tests/support/vandrelprocess.h"

using vandrel::test::tRawClient;
using vandrel::test::tVandrelProcess;

namespace {

// A server without sockets, so that the shell is tested alone.
void Quiet(tVandrelProcess &p) {
    p.Set("General", "Port", "0");
}

// A socket on 127.0.0.1 at port; reuse: with SO_REUSEADDR, as the server binds its ports. Closed on
// destruction.
struct tPortSocket {
    // A failed socket call leaves fd at -1; bind then fails as well, and bound and error report
    // it.
    tPortSocket(int port, bool reuse) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        int on = 1;
        if (reuse)
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        // errno is read right after bind, before another call can change it.
        error = bound ? 0 : errno;
    }
    ~tPortSocket() { ::close(fd); }
    int fd;
    bool bound;
    int error;
};

// The port of a process object is held for it until the object goes, so no other socket gets it before the
// server binds it, and the server (SO_REUSEADDR) binds and listens beside the hold, at every start.
TEST(VandrelProcess, ThePortIsHeldForTheServer) {
    // Declared outside the block, as the port is tried again after p is gone.
    int port = -1;
    {
        tVandrelProcess p;
        port = p.Port();
        ASSERT_GT(port, 0);
        // Without SO_REUSEADDR the bind has to fail against the hold, as a stranger's socket
        // would.
        const tPortSocket other(port, false);
        EXPECT_FALSE(other.bound);
        EXPECT_EQ(other.error, EADDRINUSE);
        // server is closed at the end of each round, so the second round stands for a restart on
        // the same port.
        for (int start = 0; start < 2; ++start) {
            const tPortSocket server(port, true);
            ASSERT_TRUE(server.bound) << start;
            // Linux lets SO_REUSEADDR sockets share a port as long as none of them listens, so
            // this works beside a hold that is merely bound.
            EXPECT_EQ(::listen(server.fd, 5), 0) << start;
        }
    }
    // The hold went with p, so even a bind without SO_REUSEADDR succeeds now. The temporary socket
    // is closed at the end of the statement.
    EXPECT_TRUE(tPortSocket(port, false).bound);
}

TEST(VandrelProcess, ConsoleBannerLimitsAndSigterm) {
    tVandrelProcess p;
    Quiet(p);
    // 600 is not accepted as a limit: the output has to name the rejected value and then start
    // with 500.
    p.Set("General", "MaxStringSize", "600");
    p.Set("General", "SecurityLevel", "1");
    ASSERT_TRUE(p.Start()) << p.Output();
    std::string out = p.Output();
    EXPECT_NE(out.find("***  VANDREL  ***"), std::string::npos) << out;
    EXPECT_NE(out.find("Vandrel 4.2 Server Started - Build 20220303-"), std::string::npos) << out;
    EXPECT_NE(out.find("*** INVALID STRING SIZE LIMIT (600) - USING 500 MB. ***"), std::string::npos) << out;
    EXPECT_NE(out.find("*** STARTING VANDREL WITH STRING SIZE LIMIT SET TO 500 MB. ***"), std::string::npos);
    EXPECT_NE(out.find("*** STARTING VANDREL WITH SECURITY LEVEL SET TO 1 ***"), std::string::npos);
    EXPECT_NE(out.find("*** STARTING VANDREL LOCK ENGINE WITH DEADLOCK CHECK DISABLED ***"),
              std::string::npos);
    EXPECT_NE(out.find("OS System Info"), std::string::npos);
    // The output is read again after this, because the shutdown lines are written while the
    // process stops and are not in out.
    EXPECT_EQ(p.Stop(), 0) << p.Output();
    EXPECT_NE(p.Output().find("[SHUTDOWN] Vandrel 4.2 Server..."), std::string::npos);
    EXPECT_NE(p.Output().find("Application Summary"), std::string::npos);
    // The console log file beside the ini holds the same lines with time stamps.
    EXPECT_NE(p.ReadFile("dbconsole.log").find("Started - Build"), std::string::npos);
}

TEST(VandrelProcess, ConsolePromptTakesOnlyYesOrSim) {
    // The answer has to match as a whole and in capitals: "yes", the shorter "YE" and the longer
    // "YESS" are ignored, while a carriage return before the newline does no harm. The stopping
    // case has to stay last, since the process is gone after it.
    struct {
        const char *answer;
        bool stops;
    } cases[] = {{"no\n", false}, {"yes\n", false}, {"YESS\n", false}, {"YE\n", false}, {"SIM\r\n", true}};
    tVandrelProcess p;
    Quiet(p);
    ASSERT_TRUE(p.Start()) << p.Output();
    // A hang-up (the console closing) only shows the hint.
    ASSERT_TRUE(p.Signal(SIGHUP));
    ASSERT_TRUE(p.WaitForOutput("Please type Ctrl-C or Ctrl-Break to terminate!")) << p.Output();
    EXPECT_TRUE(p.Running());
    // A second break while the prompt waits shows the prompt again but reads one answer only.
    ASSERT_TRUE(p.Signal(SIGINT));
    ASSERT_TRUE(p.WaitForOutput("Type YES [Enter] or SIM [Enter]")) << p.Output();
    // Output accumulates, so the wait for the second prompt starts at this offset; from the
    // beginning it would match the first prompt at once.
    size_t second = p.Output().size();
    ASSERT_TRUE(p.Signal(SIGINT));
    ASSERT_TRUE(p.WaitForOutput("Type YES [Enter] or SIM [Enter]", 30000, second)) << p.Output();
    p.WriteStdin("no\n");
    ASSERT_TRUE(p.WaitForOutput("Command ignored.")) << p.Output();
    // Two breaks and one answer give one "Command ignored."; two would mean that both prompts had
    // read input.
    EXPECT_EQ(p.CountOutput("Command ignored."), 1);
    // Counts the breaks sent: two so far and one for each case, 2 + 5 = 7 at the end.
    int prompts = 2;
    for (auto &c : cases) {
        SCOPED_TRACE(c.answer);
        // Taken before the signal, so that neither the prompt nor the reply of an earlier round
        // satisfies the waits below.
        size_t from = p.Output().size();
        ASSERT_TRUE(p.Signal(SIGINT));
        ASSERT_TRUE(p.WaitForOutput("Type YES [Enter] or SIM [Enter]", 30000, from)) << p.Output();
        ++prompts;
        p.WriteStdin(c.answer);
        if (c.stops) {
            int code = -1;
            ASSERT_TRUE(p.WaitExit(60000, code)) << p.Output();
            EXPECT_EQ(code, 0);
            EXPECT_NE(p.Output().find("\nWait...\n"), std::string::npos);
        } else {
            ASSERT_TRUE(p.WaitForOutput("Command ignored.", 30000, from)) << p.Output();
            EXPECT_TRUE(p.Running());
        }
    }
    // One prompt for each break: none was lost and none was printed twice.
    EXPECT_EQ(p.CountOutput("Type YES [Enter] or SIM [Enter]"), prompts);
}

TEST(VandrelProcess, ConsolePromptYesWithNewline) {
    tVandrelProcess p;
    Quiet(p);
    ASSERT_TRUE(p.Start()) << p.Output();
    // SIGQUIT leads to the same prompt as SIGINT.
    ASSERT_TRUE(p.Signal(SIGQUIT));
    ASSERT_TRUE(p.WaitForOutput("Type YES [Enter]")) << p.Output();
    p.WriteStdin("YES\n");
    int code = -1;
    ASSERT_TRUE(p.WaitExit(60000, code)) << p.Output();
    EXPECT_EQ(code, 0);
}

TEST(VandrelProcess, ShutdownGivesUpOnAThreadThatDoesNotStop) {
    tVandrelProcess p;
    Quiet(p);
    // The first variable provides the thread that does not stop, the second cuts a shutdown pass
    // to 40 ms so that the test need not sit through the normal bounds.
    p.SetEnv("VANDREL_TEST_STUCK_THREAD", "1");
    p.SetEnv("VANDREL_TEST_SHUTDOWN_PASS_MS", "40");
    ASSERT_TRUE(p.Start()) << p.Output();
    auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(p.Signal(SIGTERM));
    int code = -1;
    ASSERT_TRUE(p.WaitExit(60000, code)) << p.Output();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // Giving up on the thread still counts as a clean end: the exit code is 0, and the two
    // time-out lines are what tells the difference.
    EXPECT_EQ(code, 0);
    std::string out = p.Output();
    EXPECT_NE(out.find("[SHUTDOWN] Shutdown TIME-OUT *** CONTINUE ANYWAY ***"), std::string::npos) << out;
    EXPECT_NE(out.find("TIME-OUT ** EXIT ANYWAY **"), std::string::npos) << out;
    // 60 + 30 passes of 40 ms, plus generous room for a loaded machine.
    EXPECT_GE(seconds, 3.0);
    EXPECT_LT(seconds, 45.0);
}

TEST(VandrelProcess, InstallAndRemoveTheUnit) {
    tVandrelProcess p;
    Quiet(p);
    std::string units = p.PathOf("units");
    std::filesystem::create_directory(units);
    p.Set("SERVICE", "Name", "vandrel-test");
    p.Set("SERVICE", "DisplayName", "Vandrel under test");
    // The unit goes to a folder in the test's home, so the system's own units are not touched.
    p.Set("SERVICE", "UnitDirectory", units);
    // Launch and WaitExit instead of Start, as the process does its work and ends by itself.
    // Across this test the switches come as "-INSTALL", "/remove" and "-remove": either introducer
    // and either case has to work.
    ASSERT_TRUE(p.Launch({"-INSTALL"}));
    int code = -1;
    ASSERT_TRUE(p.WaitExit(30000, code));
    EXPECT_EQ(code, 0) << p.Output();
    EXPECT_NE(p.Output().find("service successfully installed."), std::string::npos) << p.Output();
    std::string unit = p.ReadFile("units/vandrel-test.service");
    EXPECT_NE(unit.find("Description=Vandrel under test\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find(std::string("ExecStart=\"") + VANDREL_BINARY_PATH + "\"\n"), std::string::npos)
        << unit;
    // The unit holds the path with symbolic links resolved, so the expected one is resolved as
    // well.
    std::string home = std::filesystem::canonical(p.Home()).string();
    EXPECT_NE(unit.find("WorkingDirectory=" + home + "/\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("Environment=\"VANDREL_HOME=" + home + "/\"\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("Restart=on-failure\n"), std::string::npos);
    EXPECT_NE(unit.find("Type=notify\n"), std::string::npos);

    // Another process with a home of its own, given p's ini: the service name and the unit
    // directory in it are all it needs to find the unit. p has to stay alive meanwhile, because
    // the units folder lies in its home.
    tVandrelProcess remove;
    remove.SetIniText(p.ReadFile("vandrel.ini"));
    ASSERT_TRUE(remove.Launch({"/remove"}));
    ASSERT_TRUE(remove.WaitExit(30000, code));
    EXPECT_EQ(code, 0) << remove.Output();
    EXPECT_FALSE(std::filesystem::exists(units + "/vandrel-test.service"));

    // The unit is gone by now, so removing it once more has to fail with exit code 4 and say why.
    tVandrelProcess again;
    again.SetIniText(p.ReadFile("vandrel.ini"));
    ASSERT_TRUE(again.Launch({"-remove"}));
    ASSERT_TRUE(again.WaitExit(30000, code));
    EXPECT_EQ(code, 4);
    EXPECT_NE(again.Output().find("Error uninstalling service (OpenService)"), std::string::npos)
        << again.Output();
}

TEST(VandrelProcess, InstallRefusesANameThatIsNotAFileName) {
    tVandrelProcess p;
    // Joined to the unit directory this name would lead out of it, so the install has to fail with
    // exit code 4.
    p.Set("SERVICE", "Name", "../escape");
    p.Set("SERVICE", "UnitDirectory", p.Home());
    ASSERT_TRUE(p.Launch({"-install"}));
    int code = -1;
    ASSERT_TRUE(p.WaitExit(30000, code));
    EXPECT_EQ(code, 4);
    EXPECT_NE(p.Output().find("Error instaling service (CreateService)"), std::string::npos) << p.Output();
}

// The service manager's end of the sd_notify protocol.
class tNotifySocket {
public:
    // Binds at once, so the socket is there before the process that is to write to it is launched.
    // A failure is kept for ok() instead of being thrown.
    explicit tNotifySocket(const std::string &path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        // Makes a recv without data return after one second, which is what lets WaitFor count in
        // seconds.
        timeval wait{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~tNotifySocket() {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    bool ok() const { return ok_; }
    // Waits up to seconds for a datagram holding text; all datagrams seen go to seen.
    bool WaitFor(const std::string &text, int seconds, std::string &seen) {
        // A round ends when a second passes without a datagram, so seconds counts silent seconds;
        // datagrams that keep arriving prolong the wait.
        for (int i = 0; i < seconds; ++i) {
            char buffer[512];
            ssize_t n;
            while ((n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0) {
                // The "|" after each datagram keeps text from matching across the border of two.
                seen.append(buffer, static_cast<size_t>(n)).append("|");
                // All of seen is searched, but only after a new datagram: text that an earlier
                // call left in seen is not reported until another one arrives.
                if (seen.find(text) != std::string::npos)
                    return true;
            }
        }
        return false;
    }

private:
    std::string path_;
    int fd_ = -1;
    bool ok_ = false;
};

TEST(VandrelProcess, ServiceModeSpeaksSdNotify) {
    tVandrelProcess p;
    Quiet(p);
    std::string path = p.PathOf("notify.sock");
    tNotifySocket notify(path);
    ASSERT_TRUE(notify.ok());
    p.SetEnv("NOTIFY_SOCKET", path);
    // A word that is not introduced by "-" or "/" is no switch: the service starts.
    ASSERT_TRUE(p.Launch({"install"}));
    std::string seen;
    // Waiting for READY=1 first makes sure that SIGTERM meets a service that is up, not one still
    // starting.
    ASSERT_TRUE(notify.WaitFor("READY=1", 60, seen)) << seen << "\n" << p.Output();
    ASSERT_TRUE(p.Signal(SIGTERM));
    EXPECT_TRUE(notify.WaitFor("STOPPING=1", 60, seen)) << seen;
    int code = -1;
    ASSERT_TRUE(p.WaitExit(60000, code));
    EXPECT_EQ(code, 0);
    // Service mode logs to the file only.
    EXPECT_EQ(p.Output().find("Started - Build"), std::string::npos);
    EXPECT_NE(p.ReadFile("dbconsole.log").find("Started - Build"), std::string::npos);
}

TEST(VandrelProcess, MissingIniIsCreated) {
    tVandrelProcess p;
    p.OmitIni();
    // "-?" prints the help and ends, so the ini is created without a server being started.
    ASSERT_TRUE(p.Launch({"-?"}));
    int code = -1;
    ASSERT_TRUE(p.WaitExit(30000, code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(p.ReadFile("vandrel.ini"), "[General]\n");
    struct stat st;
    ASSERT_EQ(::stat(p.PathOf("vandrel.ini").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds; what is left has to be read and
    // write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(p.Output().find("-install\tinstall the service."), std::string::npos) << p.Output();
}

TEST(VandrelProcess, RussianCatalogueAndCodePage) {
    tVandrelProcess p;
    Quiet(p);
    p.Set("GENERAL", "LANG", "ru_RU");
    ASSERT_TRUE(p.Start()) << p.Output();
    // "Версия MultiDB" in Windows-1251.
    EXPECT_NE(p.Output().find("\xC2\xE5\xF0\xF1\xE8\xFF MultiDB"), std::string::npos) << p.Output();
    EXPECT_EQ(p.Stop(), 0);
}

// The threads of a process, from /proc.
int ThreadCount(pid_t pid) {
    // The error_code overloads do not throw when the process ends during the walk. A process that
    // is gone counts as 0 threads.
    int n = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++n;
    return n;
}

// Settings a start cannot serve with: each is refused by name (exit 70) or bounded by name.
TEST(VandrelProcess, StartTableRefusesOrBoundsByName) {
    // line is the message that has to appear, in the output and, for a refused start, in
    // vandrel.log too. It may hold "@" just as the values do.
    struct {
        const char *name;
        std::vector<std::array<std::string, 3>> settings; // section, key, value ("@" is the home folder)
        bool starts;
        const char *line;
    } cases[] = {
        {"TLS asked for, certificate missing",
         {{"sslconfigure", "enable", "1"},
          {"sslconfigure", "CertificateFile", "@/missing.crt"},
          {"sslconfigure", "KeyFile", "@/missing.key"}},
         false,
         "[FATAL] SSL: [sslconfigure] enable=1, but the certificate file @/missing.crt cannot be loaded "
         "(error:"},
        {"data port out of range",
         {{"General", "Port", "70000"}},
         false,
         "General/Port 70000 is not a TCP port (1 to 65535)."},
        {"monitor port out of range",
         {{"General", "MonitorPort", "70001"}},
         false,
         "General/MonitorPort 70001 is not a TCP port (1 to 65535)."},
        {"ThreadMin without bound",
         {{"General", "ThreadMin", "1000000"}},
         true,
         "[WARN] General/ThreadMin 1000000 is above 1024, the most without ThreadMax: using 1024."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tVandrelProcess p;
        // Replaces "@" until none is left, which ends only as long as the home path itself
        // contains no "@".
        auto home = [&](std::string text) {
            for (size_t at; (at = text.find('@')) != std::string::npos;)
                text.replace(at, 1, p.Home());
            return text;
        };
        for (const auto &[section, key, value] : c.settings)
            p.Set(section, key, home(value));
        const std::string line = home(c.line);
        if (!c.starts) {
            ASSERT_TRUE(p.Launch());
            int code = -1;
            const bool ended = p.WaitExit(30000, code);
            EXPECT_TRUE(ended) << p.Output();
            // Goes on to the next case, since the exit code and the texts mean nothing for a
            // process that has not ended.
            if (!ended)
                continue;
            EXPECT_EQ(code, 70) << p.Output();
            EXPECT_NE(p.Output().find(line), std::string::npos) << p.Output();
            EXPECT_NE(p.ReadFile("vandrel.log").find(line), std::string::npos);
            // The refusal has to come before the start reaches its network output.
            EXPECT_EQ(p.Output().find("Network Interface"), std::string::npos) << p.Output();
            continue;
        }
        ASSERT_TRUE(p.Start()) << p.Output();
        EXPECT_TRUE(p.WaitForOutput(line, 30000)) << p.Output();
        // The pool fills to the bound and no further (unbounded, it passes thousands within seconds).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Up to 60 s for the pool to fill. The loop also ends at the deadline, and the check of
        // most below then reports the shortfall.
        while (ThreadCount(p.Pid()) < 1024 && std::chrono::steady_clock::now() < deadline)
            usleep(100 * 1000);
        // Samples every 100 ms for two more seconds and keeps the highest count, so a pool that
        // goes on growing past the bound is caught.
        const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        int most = 0;
        while (std::chrono::steady_clock::now() < settle) {
            most = std::max(most, ThreadCount(p.Pid()));
            usleep(100 * 1000);
        }
        EXPECT_GE(most, 1024);
        // The count covers the whole process, so up to 63 threads beside the 1024 of the pool are
        // let through.
        EXPECT_LT(most, 1024 + 64);
        EXPECT_EQ(p.Stop(), 0);
    }
}

// The console log on a file system without room: the server serves on, standard error says so in one line,
// and in one more when there is room again; the log grows again then.
TEST(VandrelProcess, AFullLogDiskIsSaidOnceAndTheServerServesOn) {
    // A small file system of its own in a mount namespace of this process, seen by the server it starts.
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0 ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "needs a mount namespace (root)";
    tVandrelProcess p;
    const std::string logs = p.Home() + "/logs";
    ASSERT_TRUE(std::filesystem::create_directory(logs));
    // 256 KB is little enough for the filler below to use up at once, and it holds the console log
    // but not the rest of the home.
    ASSERT_EQ(::mount("tmpfs", logs.c_str(), "tmpfs", 0, "size=256k"), 0);
    // Declared after p, so it is destroyed first: the mount is detached before p's home goes, also
    // when an ASSERT leaves the test early. MNT_DETACH works even while the server still has the
    // log open.
    struct tUnmount {
        std::string at;
        ~tUnmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{logs};
    p.Set("General", "ConsoleFile", logs + "/dbconsole.log");
    ASSERT_TRUE(p.Start()) << p.Output();
    // Each login to an unknown environment writes a few console lines and is answered -35.
    auto login = [&] {
        tRawClient client;
        // -32768 marks a failed connection, so it cannot be taken for the server's answer of -35.
        return client.Connect(static_cast<uint16_t>(p.Port())) ? client.Login("CTREESQL/X") : int16_t(-32768);
    };
    // Shows that the server answers before the disk is full, so that the later answers have
    // something to be compared with.
    ASSERT_EQ(login(), -35);

    {
        std::ofstream filler(logs + "/filler", std::ios::binary);
        const std::string block(4096, 'x');
        // The flush after each 4096 bytes makes a full disk show at the block that no longer fits
        // instead of staying hidden in the stream's buffer.
        while (filler.write(block.data(), block.size()) && filler.flush())
            ;
    }
    const std::string full =
        "[LOG] The log file " + logs + "/dbconsole.log cannot be written (No space left on device)";
    // Five logins write several lines each to the full log, yet the message is counted at the end
    // and has to be there once.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(login(), -35) << "served on a full log disk";
    EXPECT_TRUE(p.WaitForOutput(full, 10000)) << p.Output();
    // Measured before the space is freed, as the mark the log has to grow past afterwards.
    const auto sizeWhenFull = std::filesystem::file_size(logs + "/dbconsole.log");

    // Gives the space back; the next lines the logins write are what lets the server notice.
    std::filesystem::remove(logs + "/filler");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(login(), -35);
    EXPECT_TRUE(p.WaitForOutput("[LOG] The log file " + logs + "/dbconsole.log is written again.", 10000));
    EXPECT_GT(std::filesystem::file_size(logs + "/dbconsole.log"), sizeWhenFull);
    // Counted after the last login, so a repeat from either phase would show.
    EXPECT_EQ(p.CountOutput(full), 1);
    EXPECT_EQ(p.CountOutput("is written again."), 1);
    EXPECT_EQ(p.Stop(), 0);
}

} // namespace
