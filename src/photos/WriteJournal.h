#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

namespace corvellane {

// A small file naming, one identifier a line, the photos whose writes into the
// library are queued or running, so a run killed before they landed can send
// them again at the next start. It also holds what an earlier run left.
class WriteJournal
{
public:
    explicit WriteJournal(QString category);

    // Reads what an earlier run left at `path`; notes go there from now on.
    // An empty path notes nothing.
    void open(const QString& path);
    bool isOpen() const { return !m_path.isEmpty(); }

    // Photos whose write an earlier run queued and never finished.
    const QSet<QString>& unfinished() const { return m_unfinished; }
    // These were seen to (written again, found in step, or gone): no longer noted.
    void forget(const QSet<QString>& ids);
    // A write of these photos was queued (+1) or ended, landed or refused (-1).
    void note(const QStringList& ids, int delta);

private:
    void write();

    QString m_category; // what the file notes, for the log
    QString m_path;
    QHash<QString, int> m_running; // writes of this run under way, by photo
    QSet<QString> m_unfinished; // left under way by an earlier run
};

} // namespace corvellane
