#include "photos/WriteJournal.h"

#include "platform/photos/PhotosLog.h"
#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"
#include "platform/system/WorkerPool.h"

#include <QMutexLocker>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

namespace corvellane {

namespace {

// Far beyond any list of pending writes; a larger file is no journal of ours.
constexpr qint64 readBound = qint64(256) * 1024 * 1024;

QByteArray hexOf(StarSet stars)
{
    return QByteArray::number(stars.bits, 16).rightJustified(2, '0');
}

// The line that notes what a photo's write may land over: one set for both
// sidecars as earlier versions wrote it, or each sidecar's.
QByteArray overLine(const QString& id, const SidecarStarSets& stars)
{
    if (!stars.isSplit())
        return '=' + hexOf(stars.photo) + id.toUtf8() + '\n';
    return '=' + hexOf(stars.photo) + ':' + hexOf(stars.raw) + id.toUtf8() + '\n';
}

// What such a line notes, after its '='; none for a line cut short or of no star.
std::optional<std::pair<QByteArrayView, SidecarStarSets>> readOverLine(QByteArrayView line)
{
    const auto starsAt = [&line](qsizetype at) -> std::optional<StarSet> {
        bool ok = false;
        const unsigned bits = line.size() > at + 2 ? line.sliced(at, 2).toUInt(&ok, 16) : 0;
        const StarSet stars = StarSet::fromBits(bits);
        return ok && !stars.isEmpty() ? std::optional<StarSet>(stars) : std::nullopt;
    };
    const std::optional<StarSet> photo = starsAt(1);
    if (!photo)
        return std::nullopt;
    // An identifier begins with a hexadecimal digit, never with ':'.
    if (line.at(3) != ':')
        return std::pair{line.sliced(3), SidecarStarSets(*photo)};
    const std::optional<StarSet> raw = starsAt(4);
    if (!raw)
        return std::nullopt;
    return std::pair{line.sliced(6), SidecarStarSets(*photo, *raw)};
}

} // namespace

WriteJournal::WriteJournal(QString category)
    : m_category(std::move(category))
{
}

WriteJournal::~WriteJournal()
{
    // A read still under way writes the file whole: a journal opened next on
    // it must not read it half replaced.
    QMutexLocker lock(&m_mutex);
    takeRead();
}

void WriteJournal::open(const QString& path, Reading reading)
{
    QMutexLocker lock(&m_mutex);
    // An earlier file still being read is written whole first.
    takeRead();
    m_file.close();
    m_path = path;
    m_unfinished.clear();
    m_order.clear();
    m_refused.clear();
    m_over.clear();
    m_running.clear();
    m_covered.clear();
    m_appended = 0;
    if (path.isEmpty())
        return;
    if (reading == Reading::now) {
        Read read = readFile(path, m_category);
        m_unfinished = std::move(read.unfinished);
        m_order = std::move(read.order);
        m_refused = std::move(read.refused);
        m_over = std::move(read.over);
        return;
    }
    m_reading = QtConcurrent::run(workerPool(), [path, category = m_category] { return readFile(path, category); });
}

WriteJournal::Read WriteJournal::readFile(const QString& path, const QString& category)
{
    Read read;
    QFile file(path);
    if (!file.exists())
        return read;
    if (!file.open(QIODevice::ReadOnly)) {
        logPhotos(
            QStringLiteral("the unfinished %1 could not be read from %2: %3").arg(category, path, file.errorString()));
        return read;
    }
    // "+id" and a bare identifier add a write, "-id" ends one: what remains
    // counted is unfinished. A line cut short by a kill is only an id that
    // matches no photo, and is trimmed once the library says so.
    // Only what the file holds: a read of the bound itself sets aside all of it.
    const QByteArray bytes = file.read(std::min(file.size(), readBound));
    file.close();
    // Counted by views into the bytes read, so only the photos left counted
    // become strings.
    QHash<QByteArrayView, int> counts;
    QList<QByteArrayView> named; // in the order first named
    QSet<QByteArrayView> refused;
    QHash<QByteArrayView, SidecarStarSets> over;
    const QByteArrayView all(bytes);
    for (qsizetype at = 0; at < all.size();) {
        qsizetype end = all.indexOf('\n', at);
        if (end < 0)
            end = all.size();
        const QByteArrayView line = all.sliced(at, end - at).trimmed();
        at = end + 1;
        if (line.isEmpty())
            continue;
        const char sign = line.front();
        if (sign == '=') {
            // Two hexadecimal digits (or two, ':' and two), then the photo; a
            // line cut short says nothing. A set of no star was never written
            // here: the line says nothing, and the photo keeps what an earlier
            // line noted.
            if (const auto noted = readOverLine(line))
                over.insert(noted->first, noted->second);
            continue;
        }
        const bool hasSign = sign == '+' || sign == '-' || sign == '!' || sign == '~';
        const QByteArrayView id = hasSign ? line.sliced(1) : line;
        if (id.isEmpty())
            continue;
        // A refusal ended by a landing leaves what the write may land over:
        // sent again after a kill, it still lands only over that.
        if (sign == '!') {
            refused.insert(id);
        } else if (sign == '~') {
            refused.remove(id);
        } else {
            int& count = counts[id];
            if (count == 0 && sign != '-')
                named.append(id);
            count += sign == '-' ? -1 : 1;
            // No longer named: what it was noted over goes with it.
            if (count <= 0)
                over.remove(id);
        }
    }
    for (const QByteArrayView& key : std::as_const(named))
        if (const auto it = counts.constFind(key); it != counts.cend() && it.value() > 0) {
            const QString id = QString::fromUtf8(it.key());
            if (read.unfinished.contains(id))
                continue; // named again after it ended
            read.unfinished.insert(id);
            read.order.append(id);
            if (refused.contains(it.key()))
                read.refused.insert(id);
            if (const auto stars = over.constFind(it.key()); stars != over.cend())
                read.over.insert(id, stars.value());
        }
    if (!read.unfinished.isEmpty())
        Log::info(LogCategory::photos,
                  QStringLiteral("%1 %2 of an earlier run did not finish").arg(read.unfinished.size()).arg(category));
    // Whole again, so this run's lines follow a file that ends with a line.
    if (read.unfinished.isEmpty()) {
        if (!QFile::remove(path))
            logPhotos(QStringLiteral("the finished %1 could not be cleared from %2").arg(category, path));
    } else {
        writeWhole(path, category, read.order, read.unfinished, read.refused, read.over, {});
    }
    return read;
}

void WriteJournal::takeRead()
{
    if (!m_reading.isValid())
        return;
    Read read = m_reading.result();
    m_reading = {};
    m_unfinished = std::move(read.unfinished);
    m_order = std::move(read.order);
    m_refused = std::move(read.refused);
    m_over = std::move(read.over);
}

QCoro::Task<> WriteJournal::whenRead() const
{
    QFuture<Read> reading;
    {
        QMutexLocker lock(&m_mutex);
        reading = m_reading;
    }
    if (reading.isValid())
        co_await reading;
}

bool WriteJournal::isOpen() const
{
    QMutexLocker lock(&m_mutex);
    return !m_path.isEmpty();
}

QSet<QString> WriteJournal::unfinished() const
{
    QMutexLocker lock(&m_mutex);
    if (m_reading.isValid())
        return m_reading.result().unfinished;
    return m_unfinished;
}

QStringList WriteJournal::unfinishedInOrder() const
{
    QMutexLocker lock(&m_mutex);
    if (m_reading.isValid())
        return m_reading.result().order;
    QStringList order;
    order.reserve(m_unfinished.size());
    QSet<QString> placed;
    for (const QString& id : m_order)
        if (m_unfinished.contains(id) && !placed.contains(id)) {
            placed.insert(id);
            order.append(id);
        }
    return order;
}

QSet<QString> WriteJournal::refused() const
{
    QMutexLocker lock(&m_mutex);
    if (m_reading.isValid())
        return m_reading.result().refused;
    return m_refused;
}

QHash<QString, SidecarStarSets> WriteJournal::over() const
{
    QMutexLocker lock(&m_mutex);
    if (m_reading.isValid())
        return m_reading.result().over;
    return m_over;
}

void WriteJournal::forget(const QSet<QString>& ids)
{
    QMutexLocker lock(&m_mutex);
    takeRead();
    QStringList ended, unrefused, uncovered;
    for (const QString& id : ids)
        if (m_unfinished.remove(id)) {
            ended.append(id);
            if (m_refused.remove(id))
                unrefused.append(id);
            // Its writes under way were covered by the owed line: they are
            // noted on their own now, until they end.
            if (const int covered = m_covered.take(id); covered > 0) {
                m_running[id] += covered;
                for (int i = 0; i < covered; ++i)
                    uncovered.append(id);
            }
            dropOverIfGone(id);
        }
    // The writes under way first, then the mark: a kill between any two lines
    // leaves the photo noted.
    append({{&uncovered, '+'}, {&unrefused, '~'}, {&ended, '-'}});
}

void WriteJournal::oweRefused(const QStringList& ids, const QHash<QString, SidecarStarSets>& over)
{
    QMutexLocker lock(&m_mutex);
    takeRead();
    QStringList owed, refused;
    for (const QString& id : ids) {
        if (!m_unfinished.contains(id)) {
            m_unfinished.insert(id);
            m_order.append(id);
            owed.append(id);
        }
        if (!m_refused.contains(id)) {
            m_refused.insert(id);
            refused.append(id);
        }
    }
    // Before the lines that name them: a kill in between leaves no photo named without them.
    append({{&owed, '+'}, {&refused, '!'}}, {}, overLines(over));
}

QByteArray WriteJournal::overLines(const QHash<QString, SidecarStarSets>& over)
{
    // A line only where the stars change: retries round after round add none.
    QByteArray lines;
    if (m_path.isEmpty())
        return lines;
    for (auto stars = over.cbegin(); stars != over.cend(); ++stars) {
        if (stars.value().photo.isEmpty() || stars.value().raw.isEmpty())
            continue;
        auto held = m_over.find(stars.key());
        if (held != m_over.end() && held.value() == stars.value())
            continue;
        m_over.insert(stars.key(), stars.value());
        lines += overLine(stars.key(), stars.value());
    }
    return lines;
}

void WriteJournal::noteOver(const QHash<QString, SidecarStarSets>& over)
{
    QMutexLocker lock(&m_mutex);
    takeRead();
    QHash<QString, SidecarStarSets> named;
    for (auto stars = over.cbegin(); stars != over.cend(); ++stars)
        if (m_unfinished.contains(stars.key()) || m_running.contains(stars.key()))
            named.insert(stars.key(), stars.value());
    const QByteArray lines = overLines(named);
    if (!lines.isEmpty())
        append({}, lines);
}

void WriteJournal::dropOverIfGone(const QString& id)
{
    if (!m_unfinished.contains(id) && !m_running.contains(id))
        m_over.remove(id);
}

void WriteJournal::refusalsOver(const QStringList& ids)
{
    QMutexLocker lock(&m_mutex);
    takeRead();
    QStringList over;
    for (const QString& id : ids)
        if (m_refused.remove(id))
            over.append(id);
    append(over, '~');
}

void WriteJournal::owe(const QStringList& ids)
{
    QMutexLocker lock(&m_mutex);
    takeRead();
    QStringList owed;
    for (const QString& id : ids) {
        if (m_unfinished.contains(id))
            continue;
        m_unfinished.insert(id);
        m_order.append(id);
        owed.append(id);
    }
    append(owed, '+');
}

void WriteJournal::note(const QStringList& ids, int delta, const QHash<QString, SidecarStarSets>& over)
{
    QMutexLocker lock(&m_mutex);
    takeRead();
    if (m_path.isEmpty() || delta == 0)
        return;
    const QByteArray first = delta > 0 ? overLines(over) : QByteArray();
    // Only what changes a count is written: an end of a write this journal
    // never saw begin would cancel another's line.
    QStringList changed;
    for (const QString& id : ids) {
        int left = delta;
        if (delta > 0 && m_unfinished.contains(id)) {
            m_covered[id] += delta;
            continue;
        }
        if (delta < 0) {
            // Covered writes end first: they cost no line.
            if (auto covered = m_covered.find(id); covered != m_covered.end()) {
                const int ended = std::min(covered.value(), -delta);
                covered.value() -= ended;
                left += ended;
                if (covered.value() == 0)
                    m_covered.erase(covered);
                if (left == 0)
                    continue;
            }
        }
        auto entry = m_running.find(id);
        if (entry == m_running.end()) {
            if (left < 0)
                continue;
            entry = m_running.insert(id, 0);
        }
        const int before = entry.value();
        entry.value() = std::max(0, before + left);
        for (int i = 0; i < std::abs(entry.value() - before); ++i)
            changed.append(id);
        if (entry.value() == 0) {
            m_running.erase(entry);
            dropOverIfGone(id);
        }
    }
    append({{&changed, delta > 0 ? '+' : '-'}}, {}, first);
}

void WriteJournal::setCompaction(int lines, int growth)
{
    QMutexLocker lock(&m_mutex);
    m_compactLines = std::max(1, lines);
    m_compactGrowth = std::max(1, growth);
}

void WriteJournal::append(const QStringList& ids, char sign)
{
    append({{&ids, sign}});
}

void WriteJournal::append(std::initializer_list<std::pair<const QStringList*, char>> lines, const QByteArray& more,
                          const QByteArray& first)
{
    qsizetype count = more.count('\n') + first.count('\n');
    for (const auto& [ids, sign] : lines)
        count += ids->size();
    if (m_path.isEmpty() || count == 0)
        return;
    // Written whole, the file holds the state these lines lead to: none of
    // them may follow it, or a line that ends a count would end it twice.
    if (live() == 0 || m_appended + count > std::max<qsizetype>(m_compactLines, m_compactGrowth * live())) {
        rewrite();
        return;
    }
    QByteArray bytes = first;
    for (const auto& [ids, sign] : lines)
        for (const QString& id : *ids) {
            bytes += sign;
            bytes += id.toUtf8();
            bytes += '\n';
        }
    bytes += more;
    // Flushed at once, not synced to the disk: it guards against the program
    // ending, and runs on a judgement key.
    if (!m_file.isOpen()) {
        m_file.setFileName(m_path);
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            logPhotos(QStringLiteral("the unfinished %1 could not be noted in %2: %3")
                          .arg(m_category, m_path, m_file.errorString()));
            return;
        }
    }
    if (m_file.write(bytes) != bytes.size() || !m_file.flush()) {
        logPhotos(QStringLiteral("the unfinished %1 could not be noted in %2: %3")
                      .arg(m_category, m_path, m_file.errorString()));
        // Written whole at the next note instead, from what is held here.
        m_file.close();
        m_appended = std::numeric_limits<qsizetype>::max() / 2;
        return;
    }
    m_appended += count;
}

void WriteJournal::rewrite()
{
    m_file.close();
    m_appended = 0;
    if (m_path.isEmpty())
        return;
    if (live() == 0) {
        if (QFile::exists(m_path) && !QFile::remove(m_path))
            logPhotos(QStringLiteral("the finished %1 could not be cleared from %2").arg(m_category, m_path));
        return;
    }
    // Those seen to leave the order here, not one at a time as they go.
    m_order.removeIf([this](const QString& id) { return !m_unfinished.contains(id); });
    writeWhole(m_path, m_category, m_order, m_unfinished, m_refused, m_over, m_running);
}

void WriteJournal::writeWhole(const QString& path, const QString& category, const QStringList& order,
                              const QSet<QString>& unfinished, const QSet<QString>& refused,
                              const QHash<QString, SidecarStarSets>& over, const QHash<QString, int>& running)
{
    // One identifier a line, as many times as writes are pending for it.
    // Sized ahead: 100,000 photos grown a line at a time held the window.
    qsizetype size = 0;
    for (const QString& id : unfinished)
        size += id.size() + 1;
    for (const QString& id : refused)
        size += id.size() + 2;
    for (auto it = over.cbegin(); it != over.cend(); ++it)
        size += it.key().size() + 7;
    for (auto it = running.cbegin(); it != running.cend(); ++it)
        size += (it.key().size() + 1) * it.value();
    QByteArray bytes;
    bytes.reserve(size + size / 8);
    QSet<QString> placed;
    for (const QString& id : order)
        if (unfinished.contains(id) && !placed.contains(id)) {
            placed.insert(id);
            bytes.append(id.toUtf8()).append('\n');
        }
    if (placed.size() < unfinished.size())
        for (const QString& id : unfinished)
            if (!placed.contains(id))
                bytes.append(id.toUtf8()).append('\n');
    for (const QString& id : refused)
        bytes.append('!').append(id.toUtf8()).append('\n');
    for (auto it = over.cbegin(); it != over.cend(); ++it)
        if (unfinished.contains(it.key()) || running.contains(it.key()))
            bytes.append(overLine(it.key(), it.value()));
    for (auto it = running.cbegin(); it != running.cend(); ++it) {
        const QByteArray line = it.key().toUtf8() + '\n';
        for (int i = 0; i < it.value(); ++i)
            bytes.append(line);
    }
    // Replaced whole, so a kill half way leaves the previous file.
    const QString partial = path + QStringLiteral(".partial");
    QFile file(partial);
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    const QString problem = file.errorString();
    file.close();
    if (!written || std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(path).constData()) != 0) {
        logPhotos(QStringLiteral("the unfinished %1 could not be noted in %2: %3")
                      .arg(category, path, written ? QString::fromLocal8Bit(std::strerror(errno)) : problem));
        QFile::remove(partial);
    }
}

} // namespace corvellane
