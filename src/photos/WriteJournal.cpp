#include "photos/WriteJournal.h"

#include "platform/photos/PhotosLog.h"
#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace corvellane {

namespace {

} // namespace

WriteJournal::WriteJournal(QString category)
    : m_category(std::move(category))
{
}

void WriteJournal::open(const QString& path)
{
    m_path = path;
    m_unfinished.clear();
    QFile file(path);
    if (path.isEmpty() || !file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        logPhotos(QStringLiteral("the unfinished %1 could not be read from %2: %3")
                      .arg(m_category, path, file.errorString()));
        return;
    }
    // One identifier a line; anything else the file may hold is only an id
    // that matches no photo, and is trimmed once the library says so.
    const QByteArray bytes = file.read(16 * 1024 * 1024);
    for (const QByteArray& line : bytes.split('\n')) {
        const QString id = QString::fromUtf8(line.trimmed());
        if (!id.isEmpty())
            m_unfinished.insert(id);
    }
    if (!m_unfinished.isEmpty())
        Log::info(LogCategory::photos,
                  QStringLiteral("%1 %2 of an earlier run did not finish").arg(m_unfinished.size()).arg(m_category));
}

void WriteJournal::forget(const QSet<QString>& ids)
{
    const qsizetype before = m_unfinished.size();
    m_unfinished.subtract(ids);
    if (m_unfinished.size() != before)
        write();
}

void WriteJournal::note(const QStringList& ids, int delta)
{
    if (m_path.isEmpty())
        return;
    for (const QString& id : ids) {
        auto entry = m_running.find(id);
        if (entry == m_running.end())
            entry = m_running.insert(id, 0);
        entry.value() += delta;
        if (entry.value() <= 0)
            m_running.erase(entry);
    }
    write();
}

void WriteJournal::write()
{
    if (m_path.isEmpty())
        return;
    QSet<QString> ids = m_unfinished;
    for (auto it = m_running.cbegin(); it != m_running.cend(); ++it)
        ids.insert(it.key());
    if (ids.isEmpty()) {
        if (QFile::exists(m_path) && !QFile::remove(m_path))
            logPhotos(QStringLiteral("the finished %1 could not be cleared from %2").arg(m_category, m_path));
        return;
    }
    QByteArray bytes;
    for (const QString& id : std::as_const(ids))
        bytes += id.toUtf8() + '\n';
    // Replaced whole, so a kill half way leaves the previous list. Not synced
    // to the disk (QSaveFile would): it guards against the program ending,
    // and runs on a judgement key.
    const QString partial = m_path + QStringLiteral(".partial");
    QFile file(partial);
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    const QString problem = file.errorString();
    file.close();
    if (!written || std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(m_path).constData()) != 0) {
        logPhotos(QStringLiteral("the unfinished %1 could not be noted in %2: %3")
                      .arg(m_category, m_path, written ? QString::fromLocal8Bit(std::strerror(errno)) : problem));
        QFile::remove(partial);
    }
}

} // namespace corvellane
