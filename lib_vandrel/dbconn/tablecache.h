#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib_vandrel/dbconn/tabledef.h"

namespace vandrel {

// The process-wide cache of table definitions of a STANDALONE or MASTER server, keyed by environment "/"
// table, upper-cased (ENV/SA1010). It holds immutable snapshots: a reader keeps the definition it was handed
// for as long as it holds the pointer, a refresh builds a new snapshot and swaps it in, and removing or
// flushing drops only the cache's reference. Every operation takes the cache's lock for a short, bounded time
// and calls out only to the console log and the allocator. Any thread may call it.
// Keys longer than 254 characters are refused (nothing found, nothing stored) with a log line.
class tTableCache {
public:
    static constexpr size_t kMaxKeyLength = 254;

    tTableCache() = default;
    tTableCache(const tTableCache &) = delete;
    tTableCache &operator=(const tTableCache &) = delete;
    ~tTableCache() = default;

    tTableDefPtr FindTable(const char *table, const char *environment) const;
    // Marks the definition cached and stores it under its name. When the key is taken already, logs the
    // "[FATAL] ... already in cache -- IGNORED." line, keeps the entry and frees the new definition. Answers
    // the entry the cache holds afterwards (null only when the key is refused).
    tTableDefPtr AddTable(std::unique_ptr<tTableDefinition> definition, const char *environment);
    // True when an entry was removed.
    bool RemoveTable(const char *table, const char *environment);
    // When the table is cached, swaps in a new snapshot: the cached one refreshed from `fresh`; true. A
    // table that is not cached stays uncached; false.
    bool ReplaceTable(const tTableDefinition &fresh, const char *environment);
    // Drops every entry except the shared temporary tables (names beginning "SH__").
    void Flush();
    int32_t Count() const;

private:
    struct tCacheItem {
        std::string key;
        std::string environment;
        tTableDefPtr definition;
    };
    // False (with a log line) when the key does not fit.
    static bool BuildKey(std::string &key, const char *environment, const char *table);
    // Position of the item with that key, or of where it would go.
    size_t Lower(const std::string &key) const;
    bool Found(size_t position, const std::string &key) const {
        return position < m_items.size() && m_items[position].key == key;
    }

    mutable std::mutex m_lock;
    std::vector<tCacheItem> m_items; // sorted by key, bytes compared unsigned
};

} // namespace vandrel
