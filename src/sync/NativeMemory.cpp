/*
 * Keeps the ratings and deletion marks last applied to the store in m_state and carries them to a
 * property list on disk. load() fills the state from the file or, failing that, from the settings,
 * and rememberChanges() alters it, raises m_version and starts a delayed write. A copy then goes
 * to a single writer thread, whose success comes back to wrote() on the application's thread. The
 * photos passed to noteTaken() are stamped with a version by the next rememberChanges() and lose
 * their notes once that version is on file, so noteTaken() has to come first.
 */
#include "sync/NativeMemory.h"

#include "platform/system/Clock.h"
#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"
#include "platform/system/Settings.h"
#include "platform/system/WorkerPool.h"
#include "sync/SyncLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

namespace corvellane {

const QString NativeMemory::fileName = QStringLiteral("native-state.plist");
const QString NativeMemory::takenRatingsName = QStringLiteral("unremembered-ratings");
const QString NativeMemory::takenMarksName = QStringLiteral("unremembered-marks");
const QString NativeMemory::legacyRatingsKey = QStringLiteral("native.ratings");
const QString NativeMemory::legacyMarksKey = QStringLiteral("native.deletionAlbum");

namespace {

// One writer, so the files land in the order their states were remembered.
QThreadPool& writerPool()
{
    // Shared by all instances, so waiting for this pool also waits for what other instances handed
    // to it.
    static QThreadPool pool;
    static std::once_flag once;
    std::call_once(once, [] {
        pool.setMaxThreadCount(1);
        pool.setThreadPriority(QThread::LowPriority);
    });
    return pool;
}

// plist_free() releases a node with everything below it, so only a root is held this way; nodes
// inside a tree stay plain pointers.
struct PlistDeleter
{
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistDeleter>;

std::optional<QString> stringOf(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return std::nullopt;
    // libplist hands out an allocated copy of the text, which has to be released here once QString
    // has made its own.
    char* value = nullptr;
    plist_get_string_val(node, &value);
    if (!value)
        return std::nullopt;
    QString text = QString::fromUtf8(value);
    std::free(value);
    return text;
}

} // namespace

NativeMemory::NativeMemory(QString path, Settings& settings)
    : m_path(std::move(path))
    , m_settings(settings)
{
    if (m_path.isEmpty())
        return;
    // Both journals sit in the folder of the state file. What they still list is what an earlier
    // run did not finish remembering.
    const QDir folder = QFileInfo(m_path).absoluteDir();
    m_takenRatings.open(folder.filePath(takenRatingsName));
    m_takenMarks.open(folder.filePath(takenMarksName));
    m_unsettledRatings = m_takenRatings.unfinished();
    m_unsettledMarks = m_takenMarks.unfinished();
}

NativeMemory::~NativeMemory()
{
    // Flushed while the lifetime still holds; reports the writer has queued find it ended
    // afterwards and leave the destroyed object alone.
    flush();
    m_lifetime.end();
}

// Gives a state, a problem, or neither when there is no file, which is normal at a first start. It
// touches no member, so preload() can run it on a worker.
NativeMemory::Read NativeMemory::read(const QString& path)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        QString error;
        if (std::optional<State> state = decode(file.readAll(), &error))
            return {std::move(state), {}};
        return {std::nullopt, QStringLiteral("%1 is not readable and is started anew: %2").arg(path, error)};
    }
    if (file.exists())
        return {std::nullopt, QStringLiteral("%1 could not be opened: %2").arg(path, file.errorString())};
    return {};
}

void NativeMemory::preload()
{
    if (m_path.isEmpty() || m_state || m_reading.isValid())
        return;
    // The path is copied into the task, so the worker does not read the object.
    m_reading = QtConcurrent::run(workerPool(), [path = m_path] { return read(path); });
}

const NativeMemory::State& NativeMemory::load()
{
    if (m_state)
        return *m_state;
    if (!m_path.isEmpty()) {
        // Waits for a preload still under way instead of reading the file a second time.
        Read found = m_reading.isValid() ? m_reading.result() : read(m_path);
        // The future keeps its own copy of the result; let go here, it no longer shares the
        // ratings map, which the first change would otherwise have to copy.
        m_reading = {};
        if (found.state) {
            m_state = std::move(found.state);
            return *m_state;
        }
        if (!found.problem.isEmpty())
            Log::error(LogCategory::sync, found.problem);
    }
    // Reached without a file and also with an unreadable one, whose problem is only logged.
    // Without anything in the settings the state starts empty, with no ratings remembered.
    m_state = migrateFromSettings();
    // The settings have just lost what was taken over, so it needs a write of its own. The version
    // stays 0, so this write is not announced through onWritten.
    if (m_state->ratings || !m_state->marks.isEmpty())
        scheduleWrite();
    return *m_state;
}

void NativeMemory::rememberChanges(const QHash<QString, int>& ratings, const QSet<QString>& marks)
{
    load();
    // Going from no ratings to an empty map counts as a change even for an empty snapshot: the
    // file must say that a first look has taken place.
    bool changed = !m_state->ratings.has_value();
    if (changed)
        m_state->ratings.emplace();
    QHash<QString, int>& held = *m_state->ratings;
    // Photos missing from the snapshot keep their stars. With A:3, B:5 and D:2 held, a snapshot of
    // A:3, B:0 and C:4 leaves A and D alone, removes B and inserts C.
    for (auto it = ratings.cbegin(); it != ratings.cend(); ++it) {
        // Looked up before written: even a removal of nothing detaches a map
        // still shared with the writer, which copies every photo's stars.
        const auto found = std::as_const(held).constFind(it.key());
        if (it.value() < 1) {
            if (found != held.cend()) {
                held.remove(it.key());
                changed = true;
            }
        } else {
            if (found == held.cend() || found.value() != it.value()) {
                held.insert(it.key(), it.value());
                changed = true;
            }
        }
    }
    if (m_state->marks != marks) {
        m_state->marks = marks;
        changed = true;
    }
    if (changed) {
        // Raised before the taken photos are stamped below, so that they wait for the state
        // including this change.
        ++m_version;
        scheduleWrite();
    }
    // The state that remembers what was taken so far is this version.
    for (auto it = m_taken.rbegin(); it != m_taken.rend() && !it->version; ++it)
        it->version = m_version;
    // When nothing changed, the current version may already be on file, and no later report would
    // end the notes just stamped. At version 7 with 7 written they end here; after a change to 8
    // they wait for wrote(8).
    settleTaken();
}

void NativeMemory::noteTaken(const QSet<QString>& ratings, const QSet<QString>& marks)
{
    if (m_path.isEmpty() || (ratings.isEmpty() && marks.isEmpty()))
        return;
    Taken taken{std::nullopt, QStringList(ratings.cbegin(), ratings.cend()), QStringList(marks.cbegin(), marks.cend())};
    // Noted anew before an earlier run's note goes, so the file names the
    // photo throughout.
    m_takenRatings.note(taken.ratings, 1);
    m_takenMarks.note(taken.marks, 1);
    m_takenRatings.forget(ratings & m_unsettledRatings);
    m_takenMarks.forget(marks & m_unsettledMarks);
    // Only after the intersections above, which still need these sets. From here on the entry in
    // m_taken decides when the notes end.
    m_unsettledRatings.subtract(ratings);
    m_unsettledMarks.subtract(marks);
    m_taken.push_back(std::move(taken));
}

void NativeMemory::settleTaken()
{
    // Versions never fall from front to back, and entries without one are at the end, so the first
    // that cannot be settled stops the loop. With 3, 4 and none queued and 3 written, only the
    // first goes.
    while (!m_taken.empty() && m_taken.front().version && *m_taken.front().version <= written()) {
        // Takes back the +1 this entry made in noteTaken(); a photo noted by two entries is thus
        // counted down once for each.
        m_takenRatings.note(m_taken.front().ratings, -1);
        m_takenMarks.note(m_taken.front().marks, -1);
        m_taken.pop_front();
    }
}

// If the write fails, m_fileVersion stays where it was, wrote() sees nothing new and the notes of
// taken photos remain for the next start.
void NativeMemory::flush()
{
    m_pendingWrite.cancel();
    if (m_waiting)
        handToWriter();
    writerPool().waitForDone();
    // The writer's own report comes with a later turn, which an ending
    // program may not take.
    wrote(m_fileVersion->load());
}

void NativeMemory::wrote(quint64 version)
{
    // flush() and the writer's queued report can both bring the same version; the second is
    // dropped, so onWritten hears of it once.
    if (version <= m_written)
        return;
    // Set before settleTaken(), which compares against written().
    m_written = version;
    settleTaken();
    if (onWritten)
        onWritten(version);
}

void NativeMemory::waitForWrites()
{
    // Does not hand over a state still in its delay, nor run the queued reports, so written() may
    // lag behind the file afterwards.
    writerPool().waitForDone();
}

NativeMemory::State NativeMemory::migrateFromSettings()
{
    State state;
    if (m_settings.contains(legacyRatingsKey)) {
        const QVariantMap stored = m_settings.mapValue(legacyRatingsKey);
        QHash<QString, int> ratings;
        // All or nothing: one unsuitable value drops the whole map, and the ratings then count as
        // never remembered.
        bool whole = true;
        for (auto it = stored.cbegin(); it != stored.cend() && whole; ++it) {
            const QVariant& value = it.value();
            bool ok = false;
            // Chosen by stored type because toLongLong() would also convert text such as "3".
            switch (value.typeId()) {
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::LongLong:
            case QMetaType::ULongLong: {
                const qlonglong number = value.toLongLong(&ok);
                ok = ok && number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max();
                if (ok)
                    ratings.insert(it.key(), int(number));
                break;
            }
            case QMetaType::Double: {
                // JSON text does not tell 3 from 3.0; a fraction is no star count.
                const double number = value.toDouble();
                // 3.0 passes as 3, while 3.5, infinity and NaN do not. The bound of 1e9 keeps the
                // cast within int.
                ok = std::isfinite(number) && std::trunc(number) == number && std::abs(number) <= 1e9;
                if (ok)
                    ratings.insert(it.key(), int(number));
                break;
            }
            default:
                break;
            }
            whole = ok;
        }
        if (whole)
            state.ratings = std::move(ratings);
        else
            Log::info(LogCategory::sync,
                      QStringLiteral("the ratings older versions remembered hold a value that is no star count; they "
                                     "are not taken over"));
    }
    if (m_settings.contains(legacyMarksKey)) {
        const QStringList marks = m_settings.stringListValue(legacyMarksKey);
        state.marks = QSet<QString>(marks.cbegin(), marks.cend());
    }
    // Removed even when the ratings were refused, so the takeover is not tried again at the next
    // start.
    m_settings.remove(legacyRatingsKey);
    m_settings.remove(legacyMarksKey);
    return state;
}

void NativeMemory::scheduleWrite()
{
    if (m_path.isEmpty())
        return;
    m_waiting = true;
    // Each change restarts the delay: changes at 0 and 1.5 seconds lead to one write at about 3.5
    // seconds.
    m_pendingWrite.replace([this](Cancellation cancellation) -> QCoro::Task<> {
        if (!co_await Clock::sleep(writeDelay, cancellation))
            co_return; // replaced by a later state, or flushed
        if (m_waiting)
            handToWriter();
    });
}

void NativeMemory::handToWriter()
{
    m_waiting = false;
    // A shared copy: the writer drops it when done, and a change made before
    // that copies the ratings once, not at every change.
    auto waiting = std::make_shared<const State>(*m_state);
    const QString path = m_path;
    // Taken together with the state, since m_version may move on while the writer works and the
    // file would then be credited with changes it lacks.
    const quint64 version = m_version;
    std::weak_ptr<const bool> alive = m_lifetime.guard();
    writerPool().start([this, waiting = std::move(waiting), path, version, alive, file = m_fileVersion]() mutable {
        const bool written = write(*waiting, path);
        // Released before the report, so a change made in answer to it finds the ratings unshared.
        waiting.reset();
        if (!written)
            return;
        // One writer, in order: the file now holds this version.
        file->store(version);
        // Queued to the application's thread, where the object also lives and ends, so it cannot
        // go between the check of the guard and the call.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, version, alive] {
                if (auto living = alive.lock(); living && *living)
                    wrote(version);
            },
            Qt::QueuedConnection);
    });
}

bool NativeMemory::write(const State& state, const QString& path)
{
    const QByteArray bytes = encode(state);
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        Log::error(LogCategory::sync, QStringLiteral("the folder of %1 could not be made").arg(path));
        return false;
    }
    // QSaveFile writes beside the target and replaces it only on commit(), so a run killed midway
    // leaves the previous file whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        Log::error(LogCategory::sync, QStringLiteral("%1 could not be written: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

QByteArray NativeMemory::encode(const State& state)
{
    PlistPtr root(plist_new_dict());
    // The key is left out when no ratings were ever remembered, which decode() tells apart from an
    // empty dictionary.
    if (state.ratings) {
        // Not wrapped in a PlistPtr: the root takes ownership when the node is set into it, and a
        // second owner would free it twice.
        plist_t ratings = plist_new_dict();
        for (auto it = state.ratings->cbegin(); it != state.ratings->cend(); ++it)
            plist_dict_set_item(ratings, it.key().toUtf8().constData(), plist_new_uint(uint64_t(qint64(it.value()))));
        plist_dict_set_item(root.get(), "ratings", ratings);
    }
    // Written even when empty, because decode() refuses a file without this list.
    plist_t marks = plist_new_array();
    for (const QString& mark : state.marks)
        plist_array_append_item(marks, plist_new_string(mark.toUtf8().constData()));
    plist_dict_set_item(root.get(), "marks", marks);
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    if (!xml)
        return {};
    QByteArray bytes(xml, qsizetype(length));
    plist_to_xml_free(xml);
    return bytes;
}

// Accepts the file whole or not at all; a partly read state would make the photos left out look
// changed at the next snapshot.
std::optional<NativeMemory::State> NativeMemory::decode(const QByteArray& bytes, QString* error)
{
    auto fail = [error](const QString& why) -> std::optional<State> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (bytes.isEmpty() || bytes.size() > std::numeric_limits<int32_t>::max())
        return fail(QStringLiteral("empty or too large"));
    plist_t parsed = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &parsed);
    // Owns the tree from here on, so each early return frees it; the nodes fetched below are
    // borrowed from it.
    PlistPtr root(parsed);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT)
        return fail(QStringLiteral("not a property list holding a dictionary"));

    State state;
    plist_t marks = plist_dict_get_item(root.get(), "marks");
    if (!marks || plist_get_node_type(marks) != PLIST_ARRAY)
        return fail(QStringLiteral("no list of marks"));
    const uint32_t markCount = plist_array_get_size(marks);
    for (uint32_t i = 0; i < markCount; ++i) {
        std::optional<QString> mark = stringOf(plist_array_get_item(marks, i));
        if (!mark)
            return fail(QStringLiteral("a mark that is not text"));
        state.marks.insert(*mark);
    }

    if (plist_t ratings = plist_dict_get_item(root.get(), "ratings")) {
        if (plist_get_node_type(ratings) != PLIST_DICT)
            return fail(QStringLiteral("ratings that are not a dictionary"));
        QHash<QString, int> read;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(ratings, &iter);
        bool whole = true;
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(ratings, iter, &key, &value);
            // A null value marks the end of the dictionary, not a faulty entry.
            if (!value) {
                std::free(key);
                break;
            }
            uint64_t raw = 0;
            if (plist_get_node_type(value) == PLIST_UINT)
                plist_get_uint_val(value, &raw);
            else
                whole = false;
            // Negative numbers come back in two's complement.
            const auto number = qint64(raw);
            // encode() stores -1 as 18446744073709551615, which the cast turns back into -1.
            // 4294967296 stays out of range and is refused instead of being cut to 0.
            if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
                whole = false;
            if (whole)
                read.insert(QString::fromUtf8(key), int(number));
            // The key is a copy owned here, so it is freed before the loop can be left over a bad
            // value.
            std::free(key);
            if (!whole)
                break;
        }
        std::free(iter);
        if (!whole)
            return fail(QStringLiteral("a rating that is not a whole number"));
        state.ratings = std::move(read);
    }
    return state;
}

} // namespace corvellane
