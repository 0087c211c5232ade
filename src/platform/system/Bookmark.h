#pragma once

#include <QString>

#include <optional>

namespace corvellane {

// A remembered folder: its absolute path and the identity (device, inode) of
// the folder it named, so a folder moved or replaced at that path is noticed.
struct Bookmark
{
    QString path;
    quint64 device = 0;
    quint64 inode = 0;

    enum class Resolution { valid, stale, missing };

    static std::optional<Bookmark> make(const QString& folder);
    // "valid": the path still names the same folder; "stale": another folder
    // stands there now; "missing": nothing readable stands there.
    Resolution resolve() const;

    QString toJson() const;
    static std::optional<Bookmark> fromJson(const QString& text);
};

} // namespace corvellane
