/*
 * Gets the exclusive open of one table from the session's lock engine, one attempt for each
 * TryOpen call, so the caller repeats the call until Granted() is true or the answer is false.
 * Stopped() joins the session's stop with the deadline, which the constructor sets and StartWait
 * sets anew. The destructor closes what was granted.
 */
#include "lib_vandrel/dbconn/onlineexclusive.h"

#include <chrono>
#include <thread>

#include "lib_base/translate.h"
#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/dbconn/sessionservices.h"
#include "lib_vandrel/dbconn/tabledef.h"
#include "lib_vandrel/lockserver/lockengine.h"

namespace vandrel {

tOnlineExclusive::tOnlineExclusive(tDBConnection &connection, const tTableDefinition &definition)
    : m_connection(connection), m_definition(definition), m_session(connection.GetDBServer()),
      m_engine(m_session ? m_session->GetLockEngine() : nullptr),
      m_owner(m_session ? m_session->GetLockOwnerId() : 0) {
    const int32_t timeout =
        tDBConnection::GetConfigInt(connection.GetDBMSName(), connection.GetAlias(), "AlterOnlineTimeout", 0);
    m_timeout = timeout > 0 ? timeout : 0;
    m_deadline = m_timeout > 0 ? Now() + m_timeout : 0;
}

void tOnlineExclusive::StartWait() {
    m_deadline = m_timeout > 0 ? Now() + m_timeout : 0;
}

tOnlineExclusive::~tOnlineExclusive() {
    if (m_granted && m_engine)
        m_engine->SetClose(m_owner, m_definition.GetHashId(), m_definition.GetFullName(), 0);
}

double tOnlineExclusive::Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool tOnlineExclusive::Stopped() const {
    return (m_session && m_session->IsTerminated()) || (m_deadline > 0 && Now() > m_deadline);
}

bool tOnlineExclusive::TryOpen(const char *where) {
    // Once granted, the engine is not asked again, so the destructor's single SetClose matches a
    // single SetOpen.
    if (!m_granted)
        m_granted = !m_engine ||
                    m_engine->SetOpen(m_owner, m_definition.GetHashId(), m_definition.GetFullName(), 1, 0);
    if (m_granted)
        return true;
    // Ten slices of 100 ms rather than one sleep, so that a stop is noticed within about a tenth
    // of a second.
    for (int slice = 0; slice < 10 && !Stopped(); ++slice)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return !ReportStop(where);
}

bool tOnlineExclusive::ReportStop(const char *where) {
    if (!Stopped())
        return false;
    m_connection.SetError(
        -19, where,
        Translate("tDBConnection",
                  m_granted ? "Online restructuring stopped."
                            : "Online restructuring stopped before the table could be opened exclusively."),
        true);
    return true;
}

} // namespace vandrel
