/*
 * Keeps shared table definitions in a vector sorted by key, so that a lookup is a binary search.
 * An operation on one table builds its key with BuildKey, then takes m_lock, lets Lower find the
 * position and Found confirm that the key is really there. Lower and Found take no lock
 * themselves, and a position holds good only until the lock is released. Pointers that may be the
 * last to a definition sit in locals declared before the guard, so the definition is freed after
 * the mutex is released.
 */
#include "lib_vandrel/dbconn/tablecache.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "lib_base/assertexp.h"
#include "lib_base/consolelog.h"
#include "lib_base/translate.h"

namespace vandrel {

namespace {

const char *Tr(const char *text) {
    return Translate("tTableCache", text);
}

} // namespace

bool tTableCache::BuildKey(std::string &key, const char *environment, const char *table) {
    if (!environment)
        DoAssert("assertexp", __LINE__);
    key.assign(environment);
    key += '/';
    key += table ? table : "";
    // The separator counts too: an environment of 3 characters leaves 250 for the table name,
    // since 3 + 1 + 250 = 254 is still accepted.
    if (key.size() > kMaxKeyLength) {
        ConsoleLogPrintf("[WARN] %s", Tr("[tTableCache] Definition key too long -- REFUSED.\n"));
        return false;
    }
    // The cast to unsigned char is needed because toupper is undefined for the negative values a
    // plain char can hold.
    for (char &c : key)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return true;
}

// Gives m_items.size() when every key is smaller, which is why Found checks the range before it
// reads the item.
size_t tTableCache::Lower(const std::string &key) const {
    auto it = std::lower_bound(m_items.begin(), m_items.end(), key,
                               [](const tCacheItem &item, const std::string &k) { return item.key < k; });
    return static_cast<size_t>(it - m_items.begin());
}

tTableDefPtr tTableCache::FindTable(const char *table, const char *environment) const {
    std::string key;
    if (!BuildKey(key, environment, table))
        return nullptr;
    std::lock_guard<std::mutex> guard(m_lock);
    size_t position = Lower(key);
    return Found(position, key) ? m_items[position].definition : nullptr;
}

tTableDefPtr tTableCache::AddTable(std::unique_ptr<tTableDefinition> definition, const char *environment) {
    if (!definition)
        return nullptr;
    // Has to come before ShareTableDef, which hands the definition on as const.
    definition->SetCached(true);
    std::string key;
    if (!BuildKey(key, environment, definition->GetName()))
        return nullptr;
    tTableDefPtr shared = ShareTableDef(std::move(definition));
    std::lock_guard<std::mutex> guard(m_lock);
    size_t position = Lower(key);
    if (Found(position, key)) {
        tString line;
        line.sprintf(Tr("[tTableCache::AddTable] Definition [%s|%s] already in cache -- IGNORED.\n"),
                     shared->GetName(), environment);
        ConsoleLogPrintf("[FATAL] %s", line.c_str());
        return m_items[position].definition;
    }
    // Inserting where Lower pointed keeps the vector sorted; the lock has been held since that
    // search, so the position still fits.
    m_items.insert(m_items.begin() + static_cast<std::ptrdiff_t>(position),
                   tCacheItem{key, environment, shared});
    return shared;
}

bool tTableCache::RemoveTable(const char *table, const char *environment) {
    std::string key;
    if (!BuildKey(key, environment, table))
        return false;
    tTableDefPtr dropped; // released after the lock
    std::lock_guard<std::mutex> guard(m_lock);
    size_t position = Lower(key);
    if (!Found(position, key))
        return false;
    dropped = std::move(m_items[position].definition);
    m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(position));
    return true;
}

bool tTableCache::ReplaceTable(const tTableDefinition &fresh, const char *environment) {
    std::string key;
    if (fresh.GetFieldCount() == 0 || !BuildKey(key, environment, fresh.GetName()))
        return false;
    tTableDefPtr current;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        size_t position = Lower(key);
        if (!Found(position, key))
            return false;
        // This reference keeps the old snapshot alive while the lock is free, even if another
        // thread removes the entry.
        current = m_items[position].definition;
    }
    if (current.get() == &fresh)
        return true;
    // The new snapshot is built outside the lock; it starts as a copy of the cached one so that what a
    // refresh keeps (environment, keep-alive of shared temporary tables) carries over.
    auto snapshot = std::make_unique<tTableDefinition>(*current);
    snapshot->RefreshFrom(fresh);
    snapshot->SetCached(true);
    tTableDefPtr shared = ShareTableDef(std::move(snapshot));
    std::lock_guard<std::mutex> guard(m_lock);
    // Searched again because entries may have come or gone while the lock was free, so the earlier
    // position may now belong to another table.
    size_t position = Lower(key);
    if (!Found(position, key))
        return false; // removed meanwhile: stays uncached
    m_items[position].definition.swap(shared);
    return true;
}

void tTableCache::Flush() {
    std::vector<tCacheItem> dropped; // released after the lock
    std::lock_guard<std::mutex> guard(m_lock);
    // Runs from the end because erase moves the later items down: the positions still to be
    // visited stay as they were.
    for (size_t i = m_items.size(); i-- > 0;) {
        const tTableDefPtr &definition = m_items[i].definition;
        if (definition && IsTempTableName(definition->GetName()))
            continue;
        dropped.push_back(std::move(m_items[i]));
        m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

int32_t tTableCache::Count() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int32_t>(m_items.size());
}

} // namespace vandrel
