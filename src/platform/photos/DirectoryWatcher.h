#pragma once

#include "platform/photos/FolderScanner.h"
#include "platform/photos/OwnWrites.h"
#include "platform/system/ClockTimer.h"

#include <QFutureWatcher>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>

namespace corvellane {

// Watches every folder of the library with inotify and reports, after a short
// quiet spell, what to scan again: the folders whose files changed, and the
// subtrees of folders that appeared or went away. A folder where nothing but
// the library's own writes happened is left out.
class DirectoryWatcher : public QObject
{
    Q_OBJECT

public:
    explicit DirectoryWatcher(QObject* parent = nullptr);
    ~DirectoryWatcher() override;

    // Watches `root` and the given folders below it (relative); folders made
    // later are watched as they appear.
    bool watch(const QString& root, const QStringList& folders);
    void stop();
    void setQuietInterval(int ms) { m_quiet.setInterval(ms); }
    int watchCount() const { return int(m_folders.size()); }
    // The files the library writes itself, whose events are no change to scan for.
    void setOwnWrites(std::shared_ptr<OwnWrites> ownWrites) { m_ownWrites = std::move(ownWrites); }

signals:
    void changed(const corvellane::FolderScanner::Scope& scope);

private:
    void addTree(const QString& relative);
    bool addFolder(const QString& relative);
    void readEvents();
    void flush();
    // What a quiet time heard, with the library's own writes set aside: sorted
    // on a worker, since it asks the disk about every file heard.
    struct Sorted
    {
        FolderScanner::Scope scope;
        QHash<QString, QSet<QString>> carried; // folder -> names of writes still under way
        quint64 round = 0;
    };
    void sortDone();
    void sorted(Sorted result);
    static Sorted setAsideOwnWrites(const QString& root, OwnWrites& ownWrites, FolderScanner::Scope scope,
                                    const QHash<QString, QSet<QString>>& heard);

    int m_fd = -1;
    QString m_root;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QHash<int, QString> m_folders; // watch descriptor -> relative folder
    ClockTimer m_quiet{200}; // on the program's Clock
    FolderScanner::Scope m_pending;
    QHash<uint32_t, QString> m_movedFrom; // rename cookie -> the path it left
    QHash<QString, QSet<QString>> m_heard; // folder -> names of the files it had events for
    std::shared_ptr<OwnWrites> m_ownWrites;
    bool m_hasPending = false;
    quint64 m_round = 0; // moves on at each stop: a sort of an earlier watch is dropped
    bool m_sorting = false; // a quiet time's sort is out
    QFutureWatcher<Sorted> m_sortWatcher;
    bool m_flushWhenSorted = false; // a quiet time ended meanwhile
};

} // namespace corvellane

Q_DECLARE_METATYPE(corvellane::FolderScanner::Scope)
