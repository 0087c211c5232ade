#pragma once

#include <QString>

namespace corvellane {

// Where the program keeps its files. The environment is read on every call, so a
// changed XDG variable takes effect at once.
class Paths
{
public:
    // $XDG_DATA_HOME, default ~/.local/share: the base of the data directories and of the home trash.
    static QString dataHome();
    // $XDG_DATA_HOME/xq.ardune.corvellane: the store and other data.
    static QString dataDirectory();
    // $XDG_DATA_HOME/xq.ardune.pindlex: the predecessor's data, adopted once.
    static QString legacyDataDirectory();
    // $XDG_STATE_HOME/xq.ardune.corvellane/Logs
    static QString logsDirectory();
    // $XDG_CACHE_HOME/xq.ardune.corvellane
    static QString cacheDirectory();
    static QString picturesDirectory();

    // Creates the directory and its parents; true when it exists afterwards.
    [[nodiscard]] static bool ensureDirectory(const QString& path);
    // Why no file can be written in the folder (not a folder, read-only, full),
    // or empty when a byte can be written there.
    static QString writeProblem(const QString& folder);
};

} // namespace corvellane
