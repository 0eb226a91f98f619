// The three metadata caches of a command client: schemas of a catalog, tables of a schema, columns
// of a table. Entries expire ten minutes after they are added (reading does not renew them).
// Values are shared pointers, so a reader keeps a value alive after it expired or was replaced.
// The clock is injectable so tests can move time.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "kelvane/MetadataKeys.h"

namespace kelvane {

class CacheClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~CacheClock() = default;
    virtual TimePoint Now() const { return std::chrono::steady_clock::now(); }
    // The process's steady clock.
    static std::shared_ptr<const CacheClock> Steady() {
        static const std::shared_ptr<const CacheClock> clock = std::make_shared<CacheClock>();
        return clock;
    }
};

// An ordered map whose entries expire a fixed time after they were added. Every operation takes
// the cache's mutex for its own duration only; no operation calls another while holding it.
template <class Key, class Value>
class ExpiringCache {
public:
    using ValuePtr = std::shared_ptr<Value>;
    static constexpr std::chrono::milliseconds kDefaultExpiry{600000};

    explicit ExpiringCache(std::shared_ptr<const CacheClock> clock = nullptr,
                           std::chrono::milliseconds expiry = kDefaultExpiry)
        : m_clock(clock ? std::move(clock) : CacheClock::Steady()), m_expiry(expiry) {}
    virtual ~ExpiringCache() = default;
    ExpiringCache(const ExpiringCache&) = delete;
    ExpiringCache& operator=(const ExpiringCache&) = delete;

    // The value of an unexpired entry, or null. An expired entry found here is removed.
    ValuePtr Get(const Key& key) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_entries.find(key);
        if (it == m_entries.end()) return nullptr;
        if (IsExpired(it->second)) {
            m_entries.erase(it);
            return nullptr;
        }
        return it->second.value;
    }
    // Stores a copy of value, replacing any entry of the key; purges expired entries. Returns the
    // stored value.
    ValuePtr Add(const Key& key, const Value& value) { return Add(key, std::make_shared<Value>(value)); }
    // Stores the shared value itself.
    ValuePtr Add(const Key& key, ValuePtr value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        PurgeLocked();
        Entry& e = m_entries.insert_or_assign(key, Entry{value, m_clock->Now()}).first->second;
        return e.value;
    }
    // Number of unexpired entries (purges first).
    size_t Size() {
        std::lock_guard<std::mutex> lock(m_mutex);
        PurgeLocked();
        return m_entries.size();
    }
    std::set<Key> GetAllKeys() {
        std::lock_guard<std::mutex> lock(m_mutex);
        PurgeLocked();
        std::set<Key> keys;
        for (const auto& kv : m_entries) keys.insert(keys.end(), kv.first);
        return keys;
    }
    void Remove(const Key& key) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.erase(key);
    }
    // Replaces the clock (tests move time with their own).
    void SetClock(std::shared_ptr<const CacheClock> clock) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_clock = clock ? std::move(clock) : CacheClock::Steady();
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.clear();
    }

protected:
    // Get-or-fetch: the cached value, or fetch(key, freshValue) outside the lock and store the
    // result. Returns the value it stored, never null after a successful fetch. A fetch that throws
    // stores nothing.
    template <class MakeEmpty, class Fetch>
    ValuePtr GetOrFetchWith(const Key& key, MakeEmpty makeEmpty, Fetch fetch) {
        if (ValuePtr hit = Get(key)) return hit;
        ValuePtr fresh = std::make_shared<Value>(makeEmpty());
        fetch(Key(key), *fresh);
        return Add(key, std::move(fresh));
    }

private:
    struct Entry {
        ValuePtr value;
        CacheClock::TimePoint added;
    };
    bool IsExpired(const Entry& e) const { return m_clock->Now() - e.added >= m_expiry; }
    void PurgeLocked() {
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (IsExpired(it->second)) it = m_entries.erase(it);
            else ++it;
        }
    }

    std::shared_ptr<const CacheClock> m_clock;
    std::chrono::milliseconds m_expiry;
    std::mutex m_mutex;
    std::map<Key, Entry> m_entries;
};

// Schemas of a catalog (key: catalog name). On a miss: owner->GetSchemasForCatalog(catalog, set).
template <class Owner>
class SchemaCache : public ExpiringCache<std::string, std::set<Schema>> {
public:
    explicit SchemaCache(Owner* owner, std::shared_ptr<const CacheClock> clock = nullptr)
        : ExpiringCache(std::move(clock)), m_owner(owner) {}
    ValuePtr GetOrFetch(const std::string& catalog) {
        return GetOrFetchWith(catalog, [] { return std::set<Schema>(); },
                              [this](std::string k, std::set<Schema>& v) { m_owner->GetSchemasForCatalog(k, v); });
    }

private:
    Owner* m_owner;
};

// Tables of a schema. On a miss: owner->GetTablesForSchema(schema, set).
template <class Owner>
class TableCache : public ExpiringCache<Schema, std::set<Table>> {
public:
    explicit TableCache(Owner* owner, std::shared_ptr<const CacheClock> clock = nullptr)
        : ExpiringCache(std::move(clock)), m_owner(owner) {}
    ValuePtr GetOrFetch(const Schema& schema) {
        return GetOrFetchWith(schema, [] { return std::set<Table>(); },
                              [this](Schema k, std::set<Table>& v) { m_owner->GetTablesForSchema(k, v); });
    }

private:
    Owner* m_owner;
};

// Columns of a table. On a miss: owner->GetColumnsForTable(table, tableData).
template <class Owner>
class ColumnCache : public ExpiringCache<Table, TableData> {
public:
    explicit ColumnCache(Owner* owner, std::shared_ptr<const CacheClock> clock = nullptr)
        : ExpiringCache(std::move(clock)), m_owner(owner) {}
    ValuePtr GetOrFetch(const Table& table) {
        return GetOrFetchWith(table, [&table] { return TableData(table); },
                              [this](Table k, TableData& v) { m_owner->GetColumnsForTable(k, v); });
    }

private:
    Owner* m_owner;
};

}  // namespace kelvane
