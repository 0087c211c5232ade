#pragma once

#include <QMutex>
#include <QRegularExpression>
#include <QString>

namespace corvellane::test {

// Which writes a test's failing file system refuses: the Nth write to a
// matching path, or every write to matching paths. Writers ask before each
// write (from any thread); a refused write is counted and the writer reports
// it as the disk would, so the code above sees an I/O error.
class WriteFaults
{
public:
    // Refuses the `n`th matching write from now (1: the next one), once.
    void failNthWrite(int n, const QRegularExpression& paths = QRegularExpression(QStringLiteral(".")));
    // Refuses every matching write until cleared.
    void failWritesTo(const QRegularExpression& paths);
    // Lets every write through again; the counts stay.
    void clear();

    // Counts the write and says whether to refuse it.
    bool refuses(const QString& path);
    int writes() const;
    int refused() const;

private:
    mutable QMutex m_mutex;
    QRegularExpression m_paths;
    bool m_armed = false;
    bool m_once = false; // the Nth write only, else every matching one
    int m_countdown = 0;
    int m_writes = 0;
    int m_refused = 0;
};

} // namespace corvellane::test
