#include "photos/BulkJournal.h"

#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"
#include "platform/system/WorkerPool.h"

#include <QHash>
#include <QSaveFile>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <map>
#include <utility>

namespace corvellane {

// The file, a line each:
//   "B n stamp R value" (rate), "B n stamp U" (unrate), "B n stamp M 1|0" (mark, unmark):
//   judgement n, asked at `stamp`, begins;
//   "I id": its next photo;  "E n": its photos are all written, it counts;
//   "P n k": its first k photos are stored;  "S n id": this one of them is stored out of turn;
//   "F n": it is stored whole.
// A judgement without its "E" line was cut short by a kill before any of it was stored.

namespace {

// Far beyond any selection; a larger file is no journal of ours.
constexpr qint64 readBound = qint64(512) * 1024 * 1024;

void logProblem(const QString& text)
{
    Log::error(LogCategory::judgements, text);
}

QByteArray header(const BulkJournal::Entry& entry)
{
    QByteArray line = "B " + QByteArray::number(entry.number) + ' ' + QByteArray::number(entry.stamp, 'g', 17);
    if (!entry.rating)
        line += entry.deleted ? " M 1" : " M 0";
    else if (entry.value)
        line += " R " + QByteArray::number(*entry.value, 'g', 17);
    else
        line += " U";
    return line + '\n';
}

QByteArray whole(const BulkJournal::Entry& entry)
{
    QByteArray bytes = header(entry);
    bytes.reserve(bytes.size() + entry.ids.size() * 48 + 24);
    for (const QString& id : entry.ids) {
        bytes += "I ";
        bytes += id.toUtf8();
        bytes += '\n';
    }
    bytes += "E " + QByteArray::number(entry.number) + '\n';
    return bytes;
}

} // namespace

BulkJournal::BulkJournal() = default;
BulkJournal::~BulkJournal()
{
    waitForNotes();
}

std::vector<BulkJournal::Entry> BulkJournal::read(const QString& path)
{
    QFile file(path);
    if (path.isEmpty() || !file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        logProblem(QStringLiteral("the unfinished bulk judgements could not be read from %1: %2")
                       .arg(path, file.errorString()));
        return {};
    }
    // Only what the file holds: a read of the bound itself sets aside all of it.
    const QByteArray bytes = file.read(std::min(file.size(), readBound));
    file.close();
    struct Read
    {
        Entry entry;
        bool whole = false;
        bool finished = false;
        qsizetype storedUpTo = 0;
        QSet<QString> storedOutOfTurn;
    };
    std::map<quint64, Read> entries;
    Read* current = nullptr; // the judgement whose photos are being read
    for (const QByteArray& raw : bytes.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.size() < 3 || line[1] != ' ')
            continue;
        const QByteArray rest = line.mid(2);
        const char kind = line[0];
        if (kind == 'I') {
            if (current)
                current->entry.ids.append(QString::fromUtf8(rest));
            continue;
        }
        const QList<QByteArray> fields = rest.split(' ');
        bool ok = false;
        const quint64 number = fields.value(0).toULongLong(&ok);
        if (!ok)
            continue;
        if (kind == 'B') {
            current = nullptr;
            Entry entry;
            entry.number = number;
            entry.stamp = fields.value(1).toDouble(&ok);
            if (!ok)
                continue;
            const QByteArray what = fields.value(2);
            if (what == "R") {
                const double value = fields.value(3).toDouble(&ok);
                if (!ok)
                    continue;
                entry.value = value;
            } else if (what == "M") {
                entry.rating = false;
                entry.deleted = fields.value(3) == "1";
            } else if (what != "U") {
                continue;
            }
            current = &(entries[number] = Read{std::move(entry), false, false, 0, {}});
            continue;
        }
        current = nullptr;
        auto found = entries.find(number);
        if (found == entries.end())
            continue;
        Read& entry = found->second;
        if (kind == 'E')
            entry.whole = true;
        else if (kind == 'F')
            entry.finished = true;
        else if (kind == 'P')
            entry.storedUpTo = std::max(entry.storedUpTo, qsizetype(fields.value(1).toLongLong()));
        else if (kind == 'S' && fields.size() > 1)
            entry.storedOutOfTurn.insert(QString::fromUtf8(rest.mid(fields.front().size() + 1)));
    }
    std::vector<Entry> left;
    for (auto& [number, read] : entries) {
        if (!read.whole || read.finished)
            continue;
        QStringList rest;
        const QStringList& ids = read.entry.ids;
        for (qsizetype i = std::clamp<qsizetype>(read.storedUpTo, 0, ids.size()); i < ids.size(); ++i)
            if (!ids[i].isEmpty() && !read.storedOutOfTurn.contains(ids[i]))
                rest.append(ids[i]);
        if (rest.isEmpty())
            continue;
        read.entry.ids = std::move(rest);
        left.push_back(std::move(read.entry));
    }
    return left;
}

void BulkJournal::open(const QString& path)
{
    waitForNotes();
    m_file.close();
    m_path = path;
    m_left = read(path);
    m_open = qsizetype(m_left.size());
    m_next = 1;
    if (path.isEmpty())
        return;
    if (m_left.empty()) {
        clearIfDone();
        return;
    }
    qsizetype photos = 0;
    for (const Entry& entry : m_left)
        photos += entry.ids.size();
    Log::info(LogCategory::judgements,
              QStringLiteral("%1 bulk judgement(s) of an earlier run were not stored whole: %2 photo(s) to go")
                  .arg(m_left.size())
                  .arg(photos));
    // Written again with only what is left, numbered afresh, so this run's
    // notes count from its photos. Replaced whole: a kill half way leaves the
    // previous file, which says the same.
    QByteArray bytes;
    for (Entry& entry : m_left) {
        entry.number = m_next++;
        bytes += whole(entry);
    }
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        logProblem(QStringLiteral("the unfinished bulk judgements could not be noted in %1: %2")
                       .arg(m_path, file.errorString()));
}

quint64 BulkJournal::begin(const Entry& entry)
{
    Entry numbered = entry;
    numbered.number = m_next++;
    ++m_open;
    append(whole(numbered));
    return numbered.number;
}

quint64 BulkJournal::beginAside(const Entry& entry, QObject* context, std::function<void()> written)
{
    waitForNotes();
    const quint64 number = m_next++;
    ++m_open;
    // A hundred thousand photos are megabytes of lines: made and written off
    // the window's thread. The file is the worker's alone until it is done,
    // and the context outlives it (this journal waits for it as it goes).
    m_noting = QtConcurrent::run(workerPool(), [this, entry, number, context, written = std::move(written)]() mutable {
        Entry numbered = std::move(entry);
        numbered.number = number;
        if (!m_path.isEmpty())
            write(whole(numbered));
        // Told from inside the task, a moment before it ends: the word waits
        // for that end, or the context could still find the note under way
        // and wait for a word that had already come. (A continuation on the
        // context, QFuture::then, crashed now and then in this Qt.)
        QMetaObject::invokeMethod(
            context,
            [this, written = std::move(written)] {
                waitForNotes();
                written();
            },
            Qt::QueuedConnection);
    });
    return number;
}

void BulkJournal::waitForNotes()
{
    m_noting.waitForFinished();
}

void BulkJournal::stored(quint64 number, qsizetype upTo, const QStringList& outOfTurn)
{
    QByteArray bytes;
    if (upTo > 0)
        bytes += "P " + QByteArray::number(number) + ' ' + QByteArray::number(upTo) + '\n';
    const QByteArray prefix = "S " + QByteArray::number(number) + ' ';
    for (const QString& id : outOfTurn)
        bytes += prefix + id.toUtf8() + '\n';
    append(bytes);
}

void BulkJournal::finished(quint64 number)
{
    m_open = std::max<qsizetype>(0, m_open - 1);
    if (m_open == 0) {
        clearIfDone();
        return;
    }
    append("F " + QByteArray::number(number) + '\n');
}

void BulkJournal::append(const QByteArray& bytes)
{
    if (m_path.isEmpty() || bytes.isEmpty())
        return;
    waitForNotes();
    write(bytes);
}

void BulkJournal::write(const QByteArray& bytes)
{
    if (!m_file.isOpen()) {
        m_file.setFileName(m_path);
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            if (!std::exchange(m_failed, true))
                logProblem(
                    QStringLiteral("bulk judgements could not be noted in %1: %2").arg(m_path, m_file.errorString()));
            return;
        }
    }
    if (m_file.write(bytes) != bytes.size() || !m_file.flush()) {
        if (!std::exchange(m_failed, true))
            logProblem(
                QStringLiteral("bulk judgements could not be noted in %1: %2").arg(m_path, m_file.errorString()));
        m_file.close();
    }
}

void BulkJournal::clearIfDone()
{
    waitForNotes();
    m_file.close();
    if (m_path.isEmpty() || m_open > 0)
        return;
    if (QFile::exists(m_path) && !QFile::remove(m_path))
        logProblem(QStringLiteral("the finished bulk judgements could not be cleared from %1").arg(m_path));
}

} // namespace corvellane
