#pragma once

#include "import/HEICMode.h"
#include "import/ImportPlan.h"
#include "import/MemoryBudget.h"
#include "platform/system/Lifetime.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace corvellane {

class ImportSession;
class PhotoService;

// Copies the photos of a folder under review that are still to be imported into
// the photo library, in batches of 8: each with its stars, in the album named,
// its RAW partner alongside, optionally converted to HEIC first (on a pool, in
// parallel). The library identifier of every photo it creates goes into the
// photo's decision, and the decisions file is written as soon as each batch is
// in the library, so a photo is never imported twice, not even after a crash.
// GUI thread only.
class PhotosImport : public QObject
{
    Q_OBJECT

public:
    struct Phase
    {
        enum class Kind { idle, running, finished, failed };
        Kind kind = Kind::idle;
        // running: how many of the photos pending at the start were handled (or converted) so far
        int done = 0;
        int total = 0;
        // finished
        int imported = 0;
        int failed = 0; // not imported even when tried alone; they stay to be imported
        QStringList failures; // why each of them failed, as the user reads it ("Couldn't copy X: the disk is full.")
        QString album; // the album name as used (trimmed; empty for none)
        qint64 saved = 0; // bytes the HEIC conversion saved over the imported photos
        int unconverted = 0; // imported photos whose conversion failed, imported as they were
        // failed: why nothing was imported
        QString message;

        static Phase idle() { return {}; }
        static Phase running(int done, int total);
        static Phase finished(int imported, int failed, const QString& album, qint64 saved, int unconverted = 0);
        static Phase failure(const QString& message);
        bool operator==(const Phase&) const = default;
    };

    static constexpr int batchSize = 8;

    explicit PhotosImport(PhotoService& library, QObject* parent = nullptr);
    // Stops a run at its next step; its temporary files, and the folder of the
    // batch under way (quitting during a conversion), are removed at once.
    ~PhotosImport() override;

    const Phase& phase() const { return m_phase; }
    void setPhase(const Phase& phase);
    bool isRunning() const { return m_running; }

    // Imports the session's pending photos; every outcome is published in phase().
    // A second call while a run is under way is refused (logged) and changes nothing.
    QCoro::Task<> run(ImportSession* session, QString album, std::optional<HEICMode> convert);
    // Ends a run after the step under way: conversions stop, no further batch starts.
    void cancel();
    // What the conversions running at once may hold in memory together (each
    // estimated from its pixel count); by default a quarter of the machine's.
    void setMemoryBudget(qint64 bytes) { m_budget = std::make_shared<MemoryBudget>(bytes); }

    // Forgets the library identifiers of imports whose photo the library says it no
    // longer holds, so those files are offered again. When the library cannot say
    // (not loaded, not reachable), nothing is forgotten.
    static QCoro::Task<> forgetVanished(ImportSession* session, PhotoService& library);

signals:
    void phaseChanged();

private:
    QPointer<PhotoService> m_library;
    Phase m_phase;
    bool m_running = false;
    QThreadPool m_pool;
    QString m_batchFolder; // the temporary folder of the batch under way
    std::shared_ptr<MemoryBudget> m_budget = std::make_shared<MemoryBudget>(MemoryBudget::defaultBytes());
    std::shared_ptr<std::atomic_bool> m_cancelled = std::make_shared<std::atomic_bool>(false);
    Lifetime m_lifetime;
};

} // namespace corvellane
