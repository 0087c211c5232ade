#include "photos/BulkJournal.h"

#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"
#include "platform/system/WorkerPool.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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
//   "F n": it is stored whole;
//   "O n w hex", before its "E" line: what the library showed of its photos when it was asked,
//   w bytes a photo in their order, in hexadecimal (a file without it is read as before; one it
//   does not fit is read as without it);
//   "B n stamp D", "J {json}", "E n": a change of a burst (a duel, a skip, a
//   rejection), stored whole or not at all; an older reader passes over it.
// A judgement without its "E" line was cut short by a kill before any of it was stored.

namespace {

// Far beyond any selection; a larger file is no journal of ours.
constexpr qint64 readBound = qint64(512) * 1024 * 1024;

void logProblem(const QString& text)
{
    Log::error(LogCategory::judgements, text);
}

QJsonValue optionalJson(const std::optional<double>& value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonObject stateJson(const Series::ReviewState& state)
{
    return {{QStringLiteral("resolvedAt"), optionalJson(state.resolvedAt)},
            {QStringLiteral("rejected"), state.wasRejected},
            {QStringLiteral("champion"), state.championID ? QJsonValue(*state.championID) : QJsonValue()},
            {QStringLiteral("challenger"), state.challengerIndex}};
}

std::optional<Series::ReviewState> stateFrom(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue resolved = object.value(QStringLiteral("resolvedAt"));
    const QJsonValue champion = object.value(QStringLiteral("champion"));
    const QJsonValue challenger = object.value(QStringLiteral("challenger"));
    if (!(resolved.isNull() || resolved.isDouble()) || !(champion.isNull() || champion.isString())
        || !challenger.isDouble() || !object.value(QStringLiteral("rejected")).isBool())
        return std::nullopt;
    Series::ReviewState state;
    if (resolved.isDouble())
        state.resolvedAt = resolved.toDouble();
    state.wasRejected = object.value(QStringLiteral("rejected")).toBool();
    if (champion.isString())
        state.championID = champion.toString();
    state.challengerIndex = challenger.toInteger();
    return state;
}

QByteArray burstLine(const BulkJournal::BurstChange& change)
{
    QJsonArray weights;
    for (const auto& [id, weight] : change.weights)
        weights.append(QJsonArray{id, weight});
    const QJsonObject object{{QStringLiteral("key"), change.key},
                             {QStringLiteral("before"), stateJson(change.before)},
                             {QStringLiteral("after"), stateJson(change.after)},
                             {QStringLiteral("weights"), weights}};
    return "J " + QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<BulkJournal::BurstChange> burstFrom(const QByteArray& json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    BulkJournal::BurstChange change;
    const std::optional<Series::ReviewState> before = stateFrom(object.value(QStringLiteral("before")));
    const std::optional<Series::ReviewState> after = stateFrom(object.value(QStringLiteral("after")));
    if (!object.value(QStringLiteral("key")).isString() || !before || !after
        || !object.value(QStringLiteral("weights")).isArray())
        return std::nullopt;
    change.key = object.value(QStringLiteral("key")).toString();
    change.before = *before;
    change.after = *after;
    for (const QJsonValue& pair : object.value(QStringLiteral("weights")).toArray()) {
        const QJsonArray weight = pair.toArray();
        if (weight.size() != 2 || !weight[0].isString() || !weight[1].isDouble())
            return std::nullopt;
        change.weights.emplace_back(weight[0].toString(), weight[1].toDouble());
    }
    return change;
}

QByteArray header(const BulkJournal::Entry& entry)
{
    QByteArray line = "B " + QByteArray::number(entry.number) + ' ' + QByteArray::number(entry.stamp, 'g', 17);
    if (entry.burst)
        line += " D";
    else if (!entry.rating)
        line += entry.deleted ? " M 1" : " M 0";
    else if (entry.value)
        line += " R " + QByteArray::number(*entry.value, 'g', 17);
    else
        line += " U";
    return line + '\n';
}

// The bytes of `over` a photo, 0 where they do not fit its photos.
qsizetype overWidth(const BulkJournal::Entry& entry)
{
    const qsizetype photos = entry.ids.size();
    if (photos == 0 || entry.over.isEmpty() || entry.over.size() % photos != 0)
        return 0;
    return entry.over.size() / photos;
}

QByteArray whole(const BulkJournal::Entry& entry)
{
    QByteArray bytes = header(entry);
    if (entry.burst)
        return bytes + burstLine(*entry.burst) + "E " + QByteArray::number(entry.number) + '\n';
    bytes.reserve(bytes.size() + entry.ids.size() * 48 + 24);
    for (const QString& id : entry.ids) {
        bytes += "I ";
        bytes += id.toUtf8();
        bytes += '\n';
    }
    if (const qsizetype width = overWidth(entry); width > 0) {
        bytes += "O " + QByteArray::number(entry.number) + ' ' + QByteArray::number(width) + ' ';
        bytes += entry.over.toHex();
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
        bool burst = false; // a burst change, whose "J" line sets entry.burst
        qsizetype storedUpTo = 0;
        QSet<QString> storedOutOfTurn;
        qsizetype overWidth = 0;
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
        if (kind == 'J') {
            // A burst change holds no photo lines: what it stores is all here.
            if (current && current->burst)
                current->entry.burst = burstFrom(rest);
            current = nullptr;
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
            bool burst = false;
            if (what == "D") {
                burst = true;
            } else if (what == "R") {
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
            current = &(entries[number] = Read{std::move(entry), false, false, burst, 0, {}, 0});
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
        else if (kind == 'O' && !entry.whole && fields.size() == 3) {
            entry.entry.over = QByteArray::fromHex(fields[2]);
            entry.overWidth = fields[1].toLongLong();
        }
    }
    std::vector<Entry> left;
    for (auto& [number, read] : entries) {
        if (!read.whole || read.finished)
            continue;
        if (read.burst) {
            // Whole or not at all: never stored in part.
            if (!read.entry.burst) {
                logProblem(QStringLiteral("a change of a burst in %1 could not be read; it is left out").arg(path));
                continue;
            }
            read.entry.ids.clear();
            for (const auto& [id, weight] : read.entry.burst->weights)
                read.entry.ids.append(id);
            left.push_back(std::move(read.entry));
            continue;
        }
        QStringList rest;
        QByteArray restOver;
        const QStringList& ids = read.entry.ids;
        // What the photos showed goes with those left, where it fits them all.
        const qsizetype width = read.overWidth;
        const bool over = width > 0 && read.entry.over.size() == ids.size() * width;
        for (qsizetype i = std::clamp<qsizetype>(read.storedUpTo, 0, ids.size()); i < ids.size(); ++i)
            if (!ids[i].isEmpty() && !read.storedOutOfTurn.contains(ids[i])) {
                rest.append(ids[i]);
                if (over)
                    restOver += read.entry.over.mid(i * width, width);
            }
        if (rest.isEmpty())
            continue;
        read.entry.ids = std::move(rest);
        read.entry.over = std::move(restOver);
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
