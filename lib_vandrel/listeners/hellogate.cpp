/*
 * Accepts connections and collects their hellos on one thread with epoll, then passes each
 * finished hello with its socket to the server's PostReady. Execute drives it all: AcceptAll fills
 * pending_, ReadSome advances one connection and reports whether to wait, drop or hand over, and
 * Expire removes those past their deadline. pending_ is keyed by descriptor and owns the sockets,
 * so erasing an entry closes its connection unless the socket was moved out first. A descriptor is
 * therefore taken out of the epoll set before its entry goes.
 */
#include "lib_vandrel/listeners/hellogate.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "lib_base/consolelog.h"
#include "lib_base/sockets.h"
#include "lib_base/translate.h"
#include "lib_vandrel/listeners/qorsockserver.h"

namespace vandrel {

namespace {

// How often the gate looks at its stop conditions and deadlines when no socket stirs.
constexpr int kPollSliceMs = 100;
constexpr int kMaxEvents = 256;
// Accepts per wake-up, so that a flood of connections does not starve the hellos already pending.
constexpr int kAcceptBurst = 64;

const char *Tr(const char *text) {
    return Translate("tWThread", text);
}

// Asks the socket for its peer's name, so it must be called before the entry is dropped and the
// socket closed.
void LogUnknown(tSocketBase &socket) {
    tString peer;
    socket.GetPeerName(peer);
    tString text;
    text.sprintf(Tr("[tWThread::CreateInstance] Unknown Client Connection from [%s]. (CLOSED)\n"),
                 peer.c_str());
    ConsoleLogPrintf("[WARN] %s\n", text.c_str());
}

} // namespace

tHelloGate::tHelloGate(tQORSockServer *server, int helloWaitMs)
    : tThread(server->GetRegistry(), true), server_(server), helloWaitMs_(helloWaitMs) {
    server_->AttachWorker();
}

// The waiting sockets are released before the detach, so the gate holds none of them once the
// server no longer counts it.
tHelloGate::~tHelloGate() {
    pending_.clear();
    server_->DetachWorker();
}

void tHelloGate::Drop(int epoll, int fd) {
    ::epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
    // Destroys the socket. The system may give the freed number to the next accepted connection,
    // so no old entry may remain under it.
    pending_.erase(fd);
}

void tHelloGate::AcceptAll(int epoll) {
    tDBSocket *listener = server_->GetListenSocket();
    // Connections beyond the burst are not lost: the listener is watched level-triggered, so the
    // next epoll_wait reports it again.
    for (int i = 0; i < kAcceptBurst; ++i) {
        tSocketBase *accepted = listener->Accept();
        if (accepted == nullptr)
            return;
        // Owned from here on, so the continue below closes the connection when it cannot be
        // watched.
        std::unique_ptr<tSocketBase> socket(accepted);
        const int fd = socket->GetHandle();
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.fd = fd;
        if (::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev) != 0)
            continue; // closed: the peer sees its connection end
        tPending &p = pending_[fd];
        p.Socket = std::move(socket);
        p.Data.reserve(kHelloPrefixLength);
        // Set once at the accept and not moved by arriving bytes, so a trickling peer gets no
        // extra time.
        p.Deadline = DeadlineIn(helloWaitMs_);
    }
}

// Works in two stages: the target is 12 bytes until the prefix is checked, then the full length. A
// hello of 5000 bytes that is all there is read as 12, 4096 and 892 bytes; one of 12 bytes is
// complete on the next turn of the loop.
tHelloGate::tRead tHelloGate::ReadSome(tPending &p) {
    const int fd = p.Socket->GetHandle();
    for (;;) {
        const size_t target = p.Length > 0 ? static_cast<size_t>(p.Length) : kHelloPrefixLength;
        if (p.Data.size() >= target)
            return tRead::Complete;
        char chunk[4096];
        // Never asks for more than the hello still lacks, so bytes the peer sent behind it stay in
        // the socket for whoever takes it over.
        const size_t want = std::min(target - p.Data.size(), sizeof chunk);
        // MSG_DONTWAIT makes this single call non-blocking whatever the socket's mode; a blocking
        // read would hold up the other pending hellos.
        ssize_t r = ::recv(fd, chunk, want, MSG_DONTWAIT);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return tRead::More;
        if (r <= 0)
            return tRead::Drop; // the peer closed or the connection failed: no log, as for silence
        p.Data.insert(p.Data.end(), chunk, chunk + r);
        // The size meets 12 exactly because the first stage cannot read past it. A good length is
        // at least 12, so Length is never 0 again and the check runs once.
        if (p.Length == 0 && p.Data.size() == kHelloPrefixLength) {
            int32_t length = 0;
            switch (CheckHelloPrefix(p.Data.data(), length)) {
            case tHelloCheck::BadSignature:
                ConsoleLogPrintf(
                    "[WARN] %s\n",
                    Tr("[tWThread::clientSignatureIsGood] Invalid signature received from client."));
                LogUnknown(*p.Socket);
                return tRead::Drop;
            case tHelloCheck::BadLength:
                LogUnknown(*p.Socket);
                return tRead::Drop;
            case tHelloCheck::Good:
                p.Length = length;
                break;
            }
        }
    }
}

void tHelloGate::Expire(int epoll) {
    const auto now = std::chrono::steady_clock::now();
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.Deadline <= now) {
            ::epoll_ctl(epoll, EPOLL_CTL_DEL, it->first, nullptr);
            // erase returns the next entry, which keeps the walk valid.
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
}

void tHelloGate::Execute() {
    tDBSocket *listener = server_->GetListenSocket();
    if (listener == nullptr)
        return;
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) {
        ConsoleLogPrintf("[FATAL] %s\n", Tr("[tHelloGate] Unable to wait for connections (epoll)."));
        return;
    }
    // Closes the epoll descriptor on every way out of the function below this point.
    struct tCloseEpoll {
        int fd;
        ~tCloseEpoll() { ::close(fd); }
    } closeEpoll{epoll};
    // Lets AcceptAll call Accept until no connection is left without the thread blocking there.
    listener->SetNonBlocking(true);
    const int listenFd = listener->GetHandle();
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listenFd;
    if (::epoll_ctl(epoll, EPOLL_CTL_ADD, listenFd, &ev) != 0)
        return;

    tThreadList *registry = server_->GetRegistry();
    epoll_event events[kMaxEvents];
    auto nextExpiry = DeadlineIn(kPollSliceMs);
    while (!IsTerminated() && !(registry != nullptr && registry->IsShuttingDown()) &&
           !listener->IsClosing()) {
        const int n = ::epoll_wait(epoll, events, kMaxEvents, kPollSliceMs);
        // An interrupted wait leaves n at -1: the event loop is skipped, but the stop conditions
        // and deadlines are still looked at.
        if (n < 0 && errno != EINTR)
            break;
        // Looked at again because the listener may have started closing during the wait.
        if (listener->IsClosing())
            break;
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == listenFd) {
                AcceptAll(epoll);
                continue;
            }
            auto it = pending_.find(fd);
            if (it == pending_.end())
                continue;
            switch (ReadSome(it->second)) {
            case tRead::More:
                break;
            case tRead::Drop:
                Drop(epoll, fd);
                break;
            case tRead::Complete: {
                ::epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
                // Socket and bytes are moved out before the erase, which would otherwise close the
                // connection. It has already left the epoll set, so later traffic no longer wakes
                // the gate.
                std::unique_ptr<tSocketBase> socket = std::move(it->second.Socket);
                std::vector<char> hello = std::move(it->second.Data);
                pending_.erase(it);
                server_->PostReady(std::move(socket), std::move(hello));
                break;
            }
            }
        }
        // Goes by the clock and not by idle wake-ups, so steady traffic cannot put off the
        // deadlines.
        if (std::chrono::steady_clock::now() >= nextExpiry) {
            Expire(epoll);
            nextExpiry = DeadlineIn(kPollSliceMs);
        }
    }
    for (auto &entry : pending_)
        ::epoll_ctl(epoll, EPOLL_CTL_DEL, entry.first, nullptr);
    pending_.clear();
}

} // namespace vandrel
