#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "lib_base/stringz.h"

namespace vandrel {

// Where a long-running structure change reports its progress: a short status text that other sessions can
// read while the change runs. Implementations are safe to call from the thread that runs the change.
class tStatusAbs {
public:
    virtual ~tStatusAbs() = default;
    virtual void SetStatus(const char *text) = 0;
    // A word put in front of every later status text ("COPYTABLE,..."); null or empty clears it.
    virtual void SetPhase(const char * /*phase*/) {}
};

// One restructuring in progress: table as the request gave it, the session's alias, the latest status.
struct TableInAlter_st {
    tString Table;
    tString Alias;
    tString Status;
};

// The running restructurings of the process, in order of registration. Every operation holds the list's
// mutex for its whole duration and takes no other lock inside it; readers always see whole status texts.
class tRunningAlterTableList {
public:
    // The status of the first entry of exactly that table and alias; empty when there is none.
    tString GetStatus(const char *table, const char *alias);
    // "TABLE,STATUS;" for every entry of the alias, in registration order.
    tString ListByAlias(const char *alias);
    // What the information requests answer: the table's status when a table is named, else the alias's list.
    tString Report(const char *table, const char *alias) {
        return table != nullptr && *table != '\0' ? GetStatus(table, alias) : ListByAlias(alias);
    }

private:
    friend class tAlterStatus;
    std::mutex m_lock;
    std::vector<TableInAlter_st *> m_entries; // owned by their tAlterStatus handles
};

// The process-wide registry.
tRunningAlterTableList &RunningAlterTables();

// A restructuring's handle on its registry entry: registered ("PREPARE") for exactly the handle's lifetime.
// Used by the thread that runs the restructuring; readers go through the registry.
class tAlterStatus : public tStatusAbs {
public:
    tAlterStatus(const char *table, const char *alias);
    ~tAlterStatus() override;
    tAlterStatus(const tAlterStatus &) = delete;
    tAlterStatus &operator=(const tAlterStatus &) = delete;

    void SetStatus(const char *text) override;
    void SetPhase(const char *phase) override;
    tString GetStatus();

private:
    tRunningAlterTableList &m_list;
    std::unique_ptr<TableInAlter_st> m_entry;
    tString m_phase;
};

} // namespace vandrel
