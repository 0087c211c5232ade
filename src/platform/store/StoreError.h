#pragma once

#include <QString>

namespace corvellane {

// What went wrong in the store. `unusable` errors mean the file itself cannot
// serve as our store (not a database, corrupt, a schema we cannot read); the
// others are conditions of the moment (locked, disk full, no permission).
struct StoreError
{
    enum class Kind { unusable, unavailable, other };

    Kind kind = Kind::other;
    int sqliteCode = 0;
    QString message;

    // Another connection holds the lock this one needed.
    bool isLocked() const;

    static StoreError fromSqlite(int code, const QString& message);
    static StoreError unusableSchema(const QString& message);
};

} // namespace corvellane
