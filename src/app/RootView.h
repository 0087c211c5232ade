#pragma once

#include "platform/photos/Asset.h"
#include "platform/store/ModelChanges.h"
#include "platform/system/Cancellation.h"
#include "platform/system/Lifetime.h"
#include "platform/system/PendingTask.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

namespace corvellane {

class AlbumSync;
class FeatureIndex;
class Filters;
class Focus;
class JudgedReviews;
class Judgements;
class LibrarySync;
class MetadataIndex;
class ModelContainer;
class ModelContext;
class NativeMemory;
class PerfMonitor;
class PhotoLibrary;
class PhotoService;
class Settings;
class Similarity;

// The main window's state without its widgets: the long-lived objects it owns
// for the life of the window, its screen, and the chain of start-up and
// periodic work that keeps the filters, the measure index, the bursts and the
// sync in step with the library. start() is the window opening; destroying
// the object is the window closing, which ends all of that work cleanly.
// GUI thread only.
class RootView : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Mode mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(bool fullScreen READ fullScreen WRITE setFullScreen NOTIFY fullScreenChanged)
    Q_PROPERTY(bool sidebarVisible READ sidebarVisible WRITE setSidebarVisible NOTIFY sidebarVisibleChanged)
    Q_PROPERTY(bool inspectorVisible READ inspectorVisible WRITE setInspectorVisible NOTIFY inspectorVisibleChanged)
    Q_PROPERTY(double thumbSize READ thumbSize WRITE setThumbSize NOTIFY thumbSizeChanged)

public:
    // The three screens; the picker offers grid and pair, the cull view is
    // shown through fullScreen.
    enum class Mode { grid, cull, pair };
    Q_ENUM(Mode)

    struct ComparePair
    {
        QString a;
        QString b;
        bool operator==(const ComparePair&) const = default;
    };

    static constexpr double periodicSyncSeconds = 120;
    // A diagnostic knob, for a test of real processes that cannot wait
    // minutes: the seconds between automatic checks, and at most as long
    // the wait before the own ratings file is written after a save.
    static constexpr const char* checkIntervalVariable = "CORVELLANE_SYNC_CHECK_SECONDS";
    // periodicSyncSeconds unless the variable holds a positive number of seconds.
    static double checkInterval();
    static constexpr double decisionWriteDelay = 20;
    static constexpr double decisionWritePatience = 30;
    static constexpr double thresholdQuiet = 0.4;
    static constexpr double finishBound = 5;
    static constexpr double finishPoll = 0.05;

    static const QString sidebarKey; // "filters.sidebar"
    static const QString inspectorKey; // "preview.inspector"
    static const QString thumbKey; // "grid.thumb"

    static QString rawValue(Mode mode);
    static std::optional<Mode> modeFromRaw(const QString& raw);
    static QString label(Mode mode);

    // The container and the photo service must outlive the object.
    RootView(ModelContainer* container, PhotoService* photos, Settings& settings, QObject* parent = nullptr);
    ~RootView() override;

    // The window opens: the start-up and periodic work begins. Once only.
    void start();

    ModelContainer* container() const { return m_container; }
    ModelContext* context() const;
    PhotoLibrary& library() const { return *m_library; }
    PerfMonitor& monitor() const { return *m_monitor; }
    Similarity& similarity() const { return *m_similarity; }
    AlbumSync& albums() const { return *m_albums; }
    Filters& filters() const { return *m_filters; }
    LibrarySync& sync() const { return *m_sync; }
    FeatureIndex& features() const { return *m_features; }
    MetadataIndex& metadata() const { return *m_metadata; }
    Focus& focus() const { return *m_focus; }
    // Every judgement of the views goes through it; null without a store.
    Judgements* judgements() const { return m_judgements.get(); }
    // The rated and marked Reviews every view reads; null without a store.
    JudgedReviews* judgedReviews() const { return m_judgedReviews.get(); }
    PendingTask& pendingWrite() { return m_pendingWrite; }
    Settings& settings() const { return m_settings; }
    // What the library showed when its ratings and marks were last applied.
    NativeMemory& nativeMemory() const { return *m_nativeMemory; }

    // The menu's "Reload Library".
    void reloadLibrary();
    // What follows a full exchange the user started.
    enum class AfterExchange { refreshFolderState, pullStarAlbums };
    // A full exchange with the shared folder (every other installation's file
    // is read, not only the changed ones), then `then`: the status strip's
    // "read" refreshes the folder state, the sync menu reads the star albums
    // (also after an exchange that did nothing).
    QCoro::Task<> exchangeAll(AfterExchange then);
    // The application became active: one automatic sync check.
    void sceneBecameActive();
    // The program ends: a write of this installation's decisions still in its
    // wait runs now rather than being lost, and the writes queued for the
    // library land; after `bound` seconds whatever still runs is given up.
    QCoro::Task<> finish(double bound = finishBound);

    Mode mode() const { return m_mode; }
    void setMode(Mode value);
    bool fullScreen() const { return m_fullScreen; }
    void setFullScreen(bool value);
    const std::vector<Asset>& compareQueue() const { return m_compareQueue; }
    const std::optional<ComparePair>& comparePair() const { return m_comparePair; }
    void setCompare(std::vector<Asset> queue, std::optional<ComparePair> pair);
    void setComparePair(const std::optional<ComparePair>& pair);

    bool sidebarVisible() const;
    void setSidebarVisible(bool value);
    bool inspectorVisible() const;
    void setInspectorVisible(bool value);
    double thumbSize() const;
    void setThumbSize(double value);

signals:
    void modeChanged();
    void fullScreenChanged();
    void compareChanged();
    void sidebarVisibleChanged();
    void inspectorVisibleChanged();
    void thumbSizeChanged();

private:
    void adoptLibrary();
    void storeDidSave(const ModelChanges& changes);
    void syncWorkingChanged();
    void fingerprintingChanged();
    void thresholdChanged();

    QCoro::Task<> startLibrary();
    QCoro::Task<> refreshFolderState();
    QCoro::Task<> activationSync();
    QCoro::Task<> periodicSync(Cancellation cancellation);
    QCoro::Task<> exportFingerprints();
    QCoro::Task<> writeDecisions(Cancellation cancellation);
    QCoro::Task<> refreshIndex();
    QCoro::Task<> reloadBursts();
    QCoro::Task<> debounceThreshold(Cancellation cancellation);

    ModelContainer* m_container;
    Settings& m_settings;
    std::unique_ptr<PhotoLibrary> m_library;
    std::unique_ptr<PerfMonitor> m_monitor;
    std::unique_ptr<Similarity> m_similarity;
    std::unique_ptr<AlbumSync> m_albums;
    std::unique_ptr<Filters> m_filters;
    std::unique_ptr<LibrarySync> m_sync;
    std::unique_ptr<FeatureIndex> m_features;
    std::unique_ptr<MetadataIndex> m_metadata;
    std::unique_ptr<Focus> m_focus;
    std::unique_ptr<Judgements> m_judgements;
    std::unique_ptr<JudgedReviews> m_judgedReviews;
    std::unique_ptr<NativeMemory> m_nativeMemory;
    PendingTask m_pendingWrite;

    Mode m_mode = Mode::grid;
    bool m_fullScreen = false;
    std::vector<Asset> m_compareQueue;
    std::optional<ComparePair> m_comparePair;

    bool m_started = false;
    bool m_wasFingerprinting = false;
    bool m_reviewsChangeOwed = false; // saved while the store's news was held
    // The decision write in its wait (by generation), 0 when none waits.
    quint64 m_decisionGeneration = 0;
    quint64 m_waitingDecision = 0;
    Cancellation m_window; // set when the window closes
    Cancellation m_threshold; // the running threshold debounce
    // Shared with running work so it can tell the window went away.
    Lifetime m_lifetime;
};

} // namespace corvellane
