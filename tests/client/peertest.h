#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/standins/peers/scriptedpeer.h"

// Helpers of the tests that drive the manager, audit and lock-client exports against the scripted peers.
namespace vandrel::test {

// Runs the test process in a folder of its own holding the given kvapi.ini, before the first export call
// decides the library's switches; the folder goes when the process ends.
class KvapiIniEnvironment : public ::testing::Environment {
public:
    explicit KvapiIniEnvironment(std::string ini) : ini_(std::move(ini)) {}
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("kvapi-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        std::ofstream(dir_ / "kvapi.ini") << ini_;
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
    }
    const std::filesystem::path &Dir() const { return dir_; }

private:
    std::string ini_;
    std::filesystem::path dir_, old_;
};

// One request the peer must have seen.
struct Sent {
    int16_t op;
    std::vector<standin::tValue> fields;
};

// Compares what the peer received in its last session with the expected requests.
inline void ExpectSent(const standin::tScriptedPeer &peer, const std::vector<Sent> &expected) {
    auto got = peer.LastSession();
    ASSERT_EQ(got.size(), expected.size()) << "requests seen by the peer";
    for (size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].op, expected[k].op) << "request " << k;
        EXPECT_EQ(got[k].fields, expected[k].fields) << "request " << k << " (" << got[k].op << ")";
    }
}

inline void ExpectNoFaults(const standin::tScriptedPeer &peer) {
    for (const std::string &f : peer.Faults())
        ADD_FAILURE() << f;
}

// Runs each case once for every cut of each of its scripted replies (the other replies whole): the reply
// keeps only its first n payload bytes, under a length prefix that matches them. A reply cut where its
// layout lets it end (tReply::EndsWholeAt) is read as a shorter reply and the connection stays; any other
// cut costs the connection (-88). Reconnect restores it for the next run. Long replies are cut only within
// their first maxLength bytes.
template <class C, class Call, class Connected, class Reconnect>
void ForEachCutReply(standin::tScriptedPeer &peer, const std::vector<C> &cases, Call call,
                     Connected connected, Reconnect reconnect, size_t maxLength = 160) {
    for (const C &c : cases) {
        for (size_t r = 0; r < c.script.size(); ++r) {
            size_t length = std::min(c.script[r].second.PayloadLength(), maxLength);
            for (size_t n = 0; n < length; ++n) {
                SCOPED_TRACE(std::string(c.name) + ": reply " + std::to_string(r) + " cut to " +
                             std::to_string(n) + " bytes");
                peer.ClearScript();
                for (size_t k = 0; k < c.script.size(); ++k) {
                    standin::tReply reply = c.script[k].second;
                    if (k == r)
                        reply.Truncate(n);
                    peer.On(c.script[k].first, reply);
                }
                double result = call(c);
                bool up = connected(c);
                if (c.script[r].second.EndsWholeAt(n)) {
                    EXPECT_TRUE(up) << "a shorter whole reply, result " << result;
                } else {
                    EXPECT_EQ(result, -88);
                    EXPECT_FALSE(up);
                }
                if (!up)
                    reconnect(c);
                peer.ClearRecords();
            }
        }
    }
    peer.ClearScript();
}

// A caller buffer with guard bytes behind its capacity, pre-filled so that writes can be seen.
class GuardedBuffer {
public:
    explicit GuardedBuffer(size_t capacity, char fill = '~')
        : capacity_(capacity), bytes_(capacity + 64, '#') {
        std::memset(bytes_.data(), fill, capacity);
    }
    char *Data() { return bytes_.data(); }
    size_t Capacity() const { return capacity_; }
    // The text up to its NUL; "<no NUL>" when none lies within the capacity.
    std::string Text() const {
        const void *nul = std::memchr(bytes_.data(), '\0', capacity_);
        if (!nul)
            return "<no NUL>";
        return std::string(bytes_.data(), static_cast<const char *>(nul) - bytes_.data());
    }
    bool GuardsIntact() const {
        for (size_t k = capacity_; k < bytes_.size(); ++k)
            if (bytes_[k] != '#')
                return false;
        return true;
    }
    bool Untouched(char fill = '~') const {
        for (size_t k = 0; k < capacity_; ++k)
            if (bytes_[k] != fill)
                return false;
        return GuardsIntact();
    }

private:
    size_t capacity_;
    std::vector<char> bytes_;
};

} // namespace vandrel::test
