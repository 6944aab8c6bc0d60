#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vandrel {

class tDBServer;

// A data-port request handler: a method of tDBServer that reads the request's fields from the session's comm
// buffer and leaves its whole reply there (tDBServer::ExecuteOP calls it and the session thread sends it).
using tRequestHandler = void (tDBServer::*)();

// The codes a data session serves and their handlers: codes 1..252, every other code is unknown. Built once,
// then read by every session thread without a lock.
//
// Each request family (the requests one part of the protocol specifies) lives in a source file of its own in
// lib_vandrel/dbserver/ and brings one registration function that adds its codes:
//
//     void RegisterNavigationRequests(tRequestTable &table) {
//         table.Add(OP_SKIP, &tDBServer::ROP_SKIP);
//         ...
//     }
//
// and one line in the family list of requests.cpp. The handlers are declared in dbserver.h, grouped by
// family. A code nobody registered answers -52 (unknown operation), so a family that is not built yet is
// simply absent. Registering a code twice, or outside 1..252, is a programming error.
class tRequestTable {
public:
    static constexpr int16_t kFirstCode = 1;
    static constexpr int16_t kLastCode = 252;

    void Add(int16_t code, tRequestHandler handler);
    // Null for a code without a handler, out-of-range codes included.
    tRequestHandler Find(int16_t code) const {
        return code >= kFirstCode && code <= kLastCode ? handlers_[static_cast<std::size_t>(code)] : nullptr;
    }

private:
    std::array<tRequestHandler, kLastCode + 1> handlers_{};
};

// The table of the data port, made from every registered family on first use.
const tRequestTable &DataPortRequests();

} // namespace vandrel
