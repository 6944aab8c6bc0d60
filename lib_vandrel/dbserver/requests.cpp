/*
 * Builds the table that leads from a request code to its handler. The first call for the table
 * fills a local one by running each family's registration function, and later calls return that
 * same finished table as const. Adding a handler asserts that the code is in range and its slot
 * still free.
 */
#include "lib_vandrel/dbserver/requests.h"

#include "lib_base/assertexp.h"

namespace vandrel {

// The request families of the data port: one registration function per family, each defined in its family's
// source file. A new family adds its declaration and its entry here, nothing else.
void RegisterDDLRequests(tRequestTable &table);
void RegisterViewRequests(tRequestTable &table);
void RegisterAlterRequests(tRequestTable &table);
void RegisterInlineRequests(tRequestTable &table);
void RegisterOpenRequests(tRequestTable &table);
void RegisterNavigationRequests(tRequestTable &table);
void RegisterWriteRequests(tRequestTable &table);
void RegisterLockRequests(tRequestTable &table);
void RegisterFilterBlobRequests(tRequestTable &table);
void RegisterTransactionRequests(tRequestTable &table);
void RegisterSqlRequests(tRequestTable &table);
void RegisterQueryRequests(tRequestTable &table);
void RegisterInfoRequests(tRequestTable &table);
void RegisterAdminRequests(tRequestTable &table);
void RegisterInternalRequests(tRequestTable &table);

namespace {

using tRegisterFamily = void (*)(tRequestTable &);

constexpr tRegisterFamily kFamilies[] = {
    RegisterInlineRequests, RegisterOpenRequests,       RegisterNavigationRequests,  RegisterWriteRequests,
    RegisterLockRequests,   RegisterFilterBlobRequests, RegisterTransactionRequests, RegisterSqlRequests,
    RegisterQueryRequests,  RegisterInfoRequests,       RegisterAdminRequests,       RegisterInternalRequests,
};

} // namespace

void tRequestTable::Add(int16_t code, tRequestHandler handler) {
    if (code < kFirstCode || code > kLastCode || handler == nullptr)
        DoAssert("requests", __LINE__, "request code outside the data-port table");
    // The code itself is the index: the array has 253 slots and slot 0 stays unused.
    tRequestHandler &slot = handlers_[static_cast<std::size_t>(code)];
    if (slot != nullptr)
        DoAssert("requests", __LINE__, "request code registered twice");
    slot = handler;
}

const tRequestTable &DataPortRequests() {
    // A function-local static is initialised once even when several threads arrive together; the
    // others wait until it is done.
    static const tRequestTable table = [] {
        tRequestTable t;
        for (tRegisterFamily family : kFamilies)
            family(t);
        // These three families are registered by direct calls and are not in kFamilies; listing
        // them there as well would trip the check for a code registered twice.
        RegisterDDLRequests(t);
        RegisterViewRequests(t);
        RegisterAlterRequests(t);
        return t;
    }();
    return table;
}

} // namespace vandrel
