#pragma once

#include "platform/photos/FolderScanner.h"
#include "platform/system/ClockTimer.h"

#include <QHash>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>

namespace corvellane {

// Watches every folder of the library with inotify and reports, after a short
// quiet spell, what to scan again: the folders whose files changed, and the
// subtrees of folders that appeared or went away.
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

signals:
    void changed(const corvellane::FolderScanner::Scope& scope);

private:
    void addTree(const QString& relative);
    bool addFolder(const QString& relative);
    void readEvents();
    void flush();

    int m_fd = -1;
    QString m_root;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QHash<int, QString> m_folders; // watch descriptor -> relative folder
    ClockTimer m_quiet{200}; // on the program's Clock
    FolderScanner::Scope m_pending;
    QHash<uint32_t, QString> m_movedFrom; // rename cookie -> the path it left
    bool m_hasPending = false;
};

} // namespace corvellane

Q_DECLARE_METATYPE(corvellane::FolderScanner::Scope)
