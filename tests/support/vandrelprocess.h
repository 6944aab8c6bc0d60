#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vandrel::test {

// A free TCP port on the loopback address at the time of the call.
int FreeLoopbackPort();

// The real vandrel binary run by a test: a temporary VANDREL_HOME with a generated vandrel.ini, a free port
// as General/Port, the binary started (console mode unless other arguments are given) with its
// standard output and error in <home>/console.out and its standard input on a pipe the test writes. Stop
// sends SIGTERM and kills the process when it has not ended in time; the destructor stops it and removes the
// folder. Every wait polls with a deadline, never a fixed sleep. One object per process, used by one test
// thread.
// The port stays the object's from its choice to the object's end: a socket of the test holds it bound (with
// SO_REUSEADDR, never listening), so that the kernel gives it to no other socket of the machine, neither a
// bind to port 0 nor a connect's own end, while the server, binding with SO_REUSEADDR, gets it beside that
// socket, at every start. (A port only found free could be taken by another process before a node bound
// it, in the time its partner was started with its number.)
class tVandrelProcess {
public:
    tVandrelProcess();
    ~tVandrelProcess();
    tVandrelProcess(const tVandrelProcess &) = delete;
    tVandrelProcess &operator=(const tVandrelProcess &) = delete;

    // Settings of the generated vandrel.ini, written by Start; General/Port is set to Port() unless given.
    void Set(const std::string &section, const std::string &key, const std::string &value);
    // Writes the ini text as given instead of generating it (the settings above are then ignored).
    void SetIniText(const std::string &text);
    // No vandrel.ini at all: the binary has to create it.
    void OmitIni() { omitIni_ = true; }
    void SetEnv(const std::string &name, const std::string &value) { env_.emplace_back(name, value); }
    // A command the binary is run under (its path and arguments go after it); Pid and the signals are then
    // the launcher's.
    void SetLauncher(std::vector<std::string> launcher) { launcher_ = std::move(launcher); }

    const std::string &Home() const { return home_; }
    int Port() const { return port_; }
    pid_t Pid() const { return pid_; }

    // Starts the binary and waits until it serves: listening on its data port, or, without one, until the
    // start routine has logged "started without SOCKETs Interface". False (with the output in the failure
    // message of the caller's assertion, see Output) when it ended or did not get there within the time.
    bool Start(const std::vector<std::string> &args = {"-console"}, int timeoutMs = 60000);
    // Starts the binary and returns at once. A process that has ended may be launched again (same home, port
    // and settings; the console output starts afresh).
    bool Launch(const std::vector<std::string> &args = {"-console"});

    // What the process wrote to standard output and error so far.
    std::string Output() const;
    // Waits until the output holds text (counting from byte from); false on time-out or when the process
    // ended without writing it.
    bool WaitForOutput(const std::string &text, int timeoutMs = 30000, size_t from = 0) const;
    // How often text occurs in the output.
    int CountOutput(const std::string &text) const;
    bool IsListening() const;
    // Whether another port of the process (the monitor's) listens, and a wait until it does or the process
    // ends.
    bool IsListening(int port) const;
    bool WaitListening(int port, int timeoutMs = 30000);

    void WriteStdin(const std::string &text);
    void CloseStdin();
    bool Signal(int signal);
    // After a SIGSTOP: true once every thread of the process shows stopped, within timeoutMs. The kernel
    // stops one thread, which then stops the others; until it has run, they go on serving.
    bool WaitStopped(int timeoutMs);

    // Waits for the end; true with the exit code (128 + signal for a killed process) when it ended in time.
    bool WaitExit(int timeoutMs, int &exitCode);
    // SIGTERM, then SIGKILL when it has not ended within timeoutMs. The exit code, or -1 when it had to be
    // killed.
    int Stop(int timeoutMs = 60000);
    bool Running();

    // A file of the home folder, whole ("" when missing).
    std::string ReadFile(const std::string &name) const;
    std::string PathOf(const std::string &name) const { return home_ + "/" + name; }

private:
    void WriteIni();

    std::string home_;
    int reserved_ = -1; // the socket holding port_
    int port_;
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> ini_;
    std::string iniText_;
    bool iniTextSet_ = false;
    bool omitIni_ = false;
    std::vector<std::pair<std::string, std::string>> env_;
    std::vector<std::string> launcher_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    bool exited_ = false;
    int exitCode_ = 0;
};

} // namespace vandrel::test
