#pragma once

#include <QString>

#include <optional>

namespace corvellane {

// The hidden names an import's copies carry in the library folder until their
// batch is in the catalogue, and whose copies they are. Several installations
// may import into one folder (a network share, a synced folder), each with a
// catalogue of its own that knows only its own copies: a start removes only
// what a process of its own installation on its own machine left and that no
// living process still holds.
class HiddenCopies
{
public:
    // Who makes copies: the installation (a random id kept in its data folder),
    // the machine, and the process, whose start time tells it from a later
    // process that was given the same id.
    struct Owner
    {
        QString installation; // 16 lower-case hex digits
        QString machine; // 8 lower-case hex digits
        qint64 pid = 0;
        qint64 started = 0; // clock ticks since boot; 0 when unknown

        bool operator==(const Owner&) const = default;
    };

    enum class Verdict { keep, sweep };

    // A copy named by an earlier version says nothing of its owner: it is swept
    // only once nothing has touched it for this long (seconds).
    static constexpr double unownedAge = 24 * 3600;

    // This process of the installation whose data folder is `dataFolder`; the
    // installation's id is made there on first use.
    static Owner ofThisProcess(const QString& dataFolder);
    // A new hidden name for a copy that is to be called `finalName`.
    static QString nameFor(const Owner& owner, const QString& finalName);
    // Whose copy `fileName` names; none for the names of earlier versions and for other files.
    static std::optional<Owner> ownerOf(const QString& fileName);
    // Whether `self`, starting, removes the leftover copy `fileName`, whose
    // status last changed `ageSeconds` ago.
    static Verdict verdict(const QString& fileName, double ageSeconds, const Owner& self);
    // Whether the process `owner` names still runs on this machine.
    static bool isAlive(const Owner& owner);
    // When the process `pid` of this machine started (clock ticks since boot);
    // none when no such process runs (or only its exit status is left).
    static std::optional<qint64> startOf(qint64 pid);
};

} // namespace corvellane
