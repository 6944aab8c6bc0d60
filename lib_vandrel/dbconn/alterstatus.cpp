/*
 * Publishes the progress of running restructurings. A handle registers its entry on construction,
 * rewrites the status under the list's mutex and withdraws the entry on destruction. Readers
 * search the shared list under the same mutex and get strings by value, so no entry pointer leaves
 * the lock.
 */
#include "lib_vandrel/dbconn/alterstatus.h"

#include <algorithm>

namespace vandrel {

tRunningAlterTableList &RunningAlterTables() {
    static tRunningAlterTableList list;
    return list;
}

tString tRunningAlterTableList::GetStatus(const char *table, const char *alias) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (TableInAlter_st *entry : m_entries)
        if (entry->Table == (table ? table : "") && entry->Alias == (alias ? alias : ""))
            return entry->Status;
    return tString();
}

tString tRunningAlterTableList::ListByAlias(const char *alias) {
    std::lock_guard<std::mutex> guard(m_lock);
    tString out;
    for (TableInAlter_st *entry : m_entries) {
        if (!(entry->Alias == (alias ? alias : "")))
            continue;
        if (!entry->Table.IsEmpty())
            out += entry->Table;
        out += ",";
        out += entry->Status;
        out += ";";
    }
    return out;
}

tAlterStatus::tAlterStatus(const char *table, const char *alias)
    : m_list(RunningAlterTables()), m_entry(std::make_unique<TableInAlter_st>()) {
    m_entry->Table = table ? table : "";
    m_entry->Alias = alias ? alias : "";
    m_entry->Status = "PREPARE";
    // The entry is filled in before locking: no reader can reach it until it is in the list.
    std::lock_guard<std::mutex> guard(m_list.m_lock);
    m_list.m_entries.push_back(m_entry.get());
}

tAlterStatus::~tAlterStatus() {
    std::lock_guard<std::mutex> guard(m_list.m_lock);
    auto &entries = m_list.m_entries;
    // The destructor body runs before m_entry is destroyed, so the pointer leaves the list before
    // the entry is freed.
    entries.erase(std::remove(entries.begin(), entries.end(), m_entry.get()), entries.end());
}

void tAlterStatus::SetStatus(const char *text) {
    std::lock_guard<std::mutex> guard(m_list.m_lock);
    if (!m_phase.IsEmpty()) {
        m_entry->Status = m_phase;
        m_entry->Status += ",";
        if (text)
            m_entry->Status += text;
    } else {
        m_entry->Status = text ? text : "";
    }
}

void tAlterStatus::SetPhase(const char *phase) {
    std::lock_guard<std::mutex> guard(m_list.m_lock);
    // The published status stays as it is until the next SetStatus: phase COPYTABLE and text 50
    // then give "COPYTABLE,50".
    m_phase = phase ? phase : "";
}

tString tAlterStatus::GetStatus() {
    std::lock_guard<std::mutex> guard(m_list.m_lock);
    return m_entry->Status;
}

} // namespace vandrel
