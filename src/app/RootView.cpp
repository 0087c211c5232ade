#include "app/RootView.h"

#include "app/CorvellaneApp.h"
#include "metadata/MetadataIndex.h"
#include "model/FeatureIndex.h"
#include "model/Filters.h"
#include "model/Focus.h"
#include "model/PerfMonitor.h"
#include "model/Review.h"
#include "photos/AlbumSync.h"
#include "photos/JudgedReviews.h"
#include "photos/Judgements.h"
#include "photos/PhotoLibrary.h"
#include "photos/Similarity.h"
#include "platform/store/ModelContainer.h"
#include "platform/store/ModelContext.h"
#include "platform/system/Clock.h"
#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"
#include "platform/system/Settings.h"
#include "platform/system/Trace.h"
#include "sync/LibrarySync.h"
#include "sync/NativeMemory.h"
#include "sync/NativeSync.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace corvellane {

const QString RootView::sidebarKey = QStringLiteral("filters.sidebar");
const QString RootView::inspectorKey = QStringLiteral("preview.inspector");
const QString RootView::thumbKey = QStringLiteral("grid.thumb");

namespace {
using SteadyClock = std::chrono::steady_clock;
}

QString RootView::rawValue(Mode mode)
{
    switch (mode) {
    case Mode::grid:
        return QStringLiteral("grid");
    case Mode::cull:
        return QStringLiteral("cull");
    case Mode::pair:
        return QStringLiteral("pair");
    }
    return {};
}

std::optional<RootView::Mode> RootView::modeFromRaw(const QString& raw)
{
    for (Mode mode : {Mode::grid, Mode::cull, Mode::pair}) {
        if (rawValue(mode) == raw)
            return mode;
    }
    return std::nullopt;
}

QString RootView::label(Mode mode)
{
    switch (mode) {
    case Mode::grid:
        return tr("grid");
    case Mode::cull:
        return tr("rate");
    case Mode::pair:
        return tr("pair up");
    }
    return {};
}

RootView::RootView(ModelContainer* container, PhotoService* photos, Settings& settings, QObject* parent)
    : QObject(parent)
    , m_container(container)
    , m_settings(settings)
    , m_library(std::make_unique<PhotoLibrary>(photos))
    , m_monitor(std::make_unique<PerfMonitor>())
    , m_similarity(std::make_unique<Similarity>())
    , m_albums(std::make_unique<AlbumSync>(m_library.get()))
    , m_filters(std::make_unique<Filters>(settings))
    , m_sync(std::make_unique<LibrarySync>(settings))
    , m_features(std::make_unique<FeatureIndex>())
    , m_metadata(std::make_unique<MetadataIndex>())
    , m_focus(std::make_unique<Focus>())
{
    if (ModelContext* main = context()) {
        m_judgements = std::make_unique<Judgements>(main, m_library.get());
        m_judgedReviews = std::make_unique<JudgedReviews>(main, m_library.get());
    }
    // Beside the store it describes; a store held in memory keeps it in memory too.
    QString nativeState;
    if (m_container && !m_container->configuration().inMemory)
        nativeState = CorvellaneApp::nativeStatePath(m_container->configuration().path);
    m_nativeMemory = std::make_unique<NativeMemory>(nativeState, settings);
    // Read while the photo list is made, not in the turn that shows it.
    m_nativeMemory->preload();
    connect(&m_settings, &Settings::changed, this, [this](const QString& key) {
        if (key == sidebarKey)
            emit sidebarVisibleChanged();
        else if (key == inspectorKey)
            emit inspectorVisibleChanged();
        else if (key == thumbKey)
            emit thumbSizeChanged();
    });
}

double RootView::checkInterval()
{
    bool ok = false;
    const double seconds = qEnvironmentVariable(checkIntervalVariable).toDouble(&ok);
    return ok && std::isfinite(seconds) && seconds > 0 ? seconds : periodicSyncSeconds;
}

RootView::~RootView()
{
    // The window closes: nothing started here may run on with the objects it
    // uses, which go with the window. A decision write still waiting is lost,
    // as it is when the program quits.
    m_lifetime.end();
    m_window.cancel();
    m_threshold.cancel();
    m_pendingWrite.cancel();
    disconnect(m_library.get(), nullptr, this, nullptr);
    m_library->onNativeSnapshot = nullptr;
}

ModelContext* RootView::context() const
{
    return m_container ? m_container->mainContext() : nullptr;
}

void RootView::start()
{
    if (m_started)
        return;
    m_started = true;

    // A merge's stars an earlier run did not hand on join the library's
    // unfinished writes before its first snapshot, which holds them back.
    m_sync->handLeftStarsTo(*m_library);
    startLibrary();
    refreshFolderState();
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                sceneBecameActive();
        });
    }
    periodicSync(m_window);
    m_wasFingerprinting = m_similarity->isWorking();
    connect(m_similarity.get(), &Similarity::isWorkingChanged, this, &RootView::fingerprintingChanged);
    if (m_container)
        connect(m_container, &ModelContainer::didSave, this, &RootView::storeDidSave);
    if (ModelContext* main = context())
        connect(main, &ModelContext::newsReleased, this, [this] {
            if (std::exchange(m_reviewsChangeOwed, false))
                m_filters->noteReviewsChanged();
        });
    connect(m_sync.get(), &LibrarySync::isWorkingChanged, this, &RootView::syncWorkingChanged);
    refreshIndex();
    // What an earlier run left unsent is held back in every snapshot until it
    // is sent again, a slice a turn from a later turn on.
    if (m_judgements)
        m_judgements->mirrorUnfinishedWritesAfterEachLoad();
    // Keyed on every published rebuild, not on the number of photos: as many
    // photos added as removed must still reach the filters and the bursts.
    connect(m_library.get(), &PhotoLibrary::assetsChanged, this, [this] {
        adoptLibrary();
        reloadBursts();
    });
    adoptLibrary();
    reloadBursts();
    connect(m_similarity.get(), &Similarity::thresholdChanged, this, &RootView::thresholdChanged);
    debounceThreshold(m_threshold);
}

QCoro::Task<> RootView::startLibrary()
{
    // Before the start: the first full snapshot follows the first load.
    std::weak_ptr<const bool> alive = m_lifetime.guard();
    NativeSync::attach(*m_library, context(), *m_nativeMemory, [alive] {
        auto living = alive.lock();
        return living && *living;
    });
    QCoro::Task<> starting = m_library->start();
    co_await starting;
}

QCoro::Task<> RootView::refreshFolderState()
{
    QCoro::Task<> refreshing = m_sync->refreshFolderState();
    co_await refreshing;
}

void RootView::reloadLibrary()
{
    m_library->reload();
}

QCoro::Task<> RootView::exchangeAll(AfterExchange then)
{
    auto alive = m_lifetime.guard();
    QCoro::Task<> exchanging = m_sync->synchronise(context(), m_similarity.get(), m_library.get(), false);
    co_await exchanging;
    if (!*alive)
        co_return;
    switch (then) {
    case AfterExchange::refreshFolderState: {
        QCoro::Task<> refreshing = m_sync->refreshFolderState();
        co_await refreshing;
        break;
    }
    case AfterExchange::pullStarAlbums:
        m_albums->pull(context());
        break;
    }
}

void RootView::sceneBecameActive()
{
    if (m_started)
        activationSync();
}

QCoro::Task<> RootView::activationSync()
{
    const auto started = SteadyClock::now();
    auto alive = m_lifetime.guard();
    QCoro::Task<> checking = m_sync->autoSync(context(), m_similarity.get(), m_library.get());
    co_await checking;
    if (*alive)
        Trace::report("sync.auto", started);
}

QCoro::Task<> RootView::periodicSync(Cancellation cancellation)
{
    auto alive = m_lifetime.guard();
    while (!cancellation.isCancelled()) {
        auto nap = Clock::sleep(checkInterval(), cancellation);
        co_await nap;
        // Closing the window ends the loop here: the objects a last check would
        // use go with the window.
        if (!*alive || cancellation.isCancelled())
            co_return;
        QCoro::Task<> checking = m_sync->autoSync(context(), m_similarity.get(), m_library.get());
        co_await checking;
        if (!*alive)
            co_return;
    }
}

void RootView::fingerprintingChanged()
{
    const bool working = m_similarity->isWorking();
    const bool ended = m_wasFingerprinting && !working;
    m_wasFingerprinting = working;
    if (ended)
        exportFingerprints();
}

QCoro::Task<> RootView::exportFingerprints()
{
    QCoro::Task<> writing = m_sync->writeFingerprints(context(), m_library.get(), m_window);
    co_await writing;
}

void RootView::storeDidSave(const ModelChanges& changes)
{
    // A bulk judgement saves a slice at a time: the views take it in once, at its end.
    if (changes.touches("Review")) {
        if (context() && context()->newsHeld())
            m_reviewsChangeOwed = true;
        else
            m_filters->noteReviewsChanged();
    }
    m_pendingWrite.replace([this](Cancellation cancellation) { return writeDecisions(std::move(cancellation)); });
}

QCoro::Task<> RootView::writeDecisions(Cancellation cancellation)
{
    auto alive = m_lifetime.guard();
    const quint64 generation = ++m_decisionGeneration;
    m_waitingDecision = generation;
    auto wait = Clock::sleep(std::min(decisionWriteDelay, checkInterval()), cancellation);
    co_await wait;
    if (!*alive)
        co_return;
    if (m_waitingDecision == generation)
        m_waitingDecision = 0;
    if (cancellation.isCancelled())
        co_return;
    QCoro::Task<> writing = m_sync->writeOwnDecisions(context(), m_library.get(), decisionWritePatience, cancellation);
    co_await writing;
}

QCoro::Task<> RootView::finish(double bound)
{
    auto alive = m_lifetime.guard();
    const double deadline = Clock::monotonic() + bound;
    // A running exchange ends after its current step; the write below waits for it.
    m_sync->stop();
    if (m_waitingDecision != 0) {
        // Lost at quit, the write would leave the other installations without
        // the last judgements until the next start: it runs now instead,
        // within the same bound. It asks the library for its photos' cloud
        // identifiers, an answer that can queue behind a long batch of
        // sidecar writes: past the bound it is left to a later exchange.
        m_waitingDecision = 0;
        m_pendingWrite.cancel();
        QCoro::Task<> writing
            = m_sync->writeOwnDecisions(context(), m_library.get(), std::min(bound, decisionWritePatience));
        while (*alive && !writing.isReady() && Clock::monotonic() < deadline) {
            auto pause = Clock::sleep(std::min(finishPoll, deadline - Clock::monotonic()));
            co_await pause;
        }
        if (*alive && !writing.isReady())
            Log::error(LogCategory::app,
                       QStringLiteral("the write of this installation's decisions outlasted the wait at the end; "
                                      "it was given up"));
    }
    // A write already under way, and the library's queue, may finish within
    // the bound; so may a judgement owed to the sync's writer of the store.
    while (*alive
           && (m_pendingWrite.isPending() || m_library->hasPendingWrites() || m_sync->isWorking()
               || (context() && context()->isOwing()))
           && Clock::monotonic() < deadline) {
        auto pause = Clock::sleep(std::min(finishPoll, deadline - Clock::monotonic()));
        co_await pause;
    }
    if (*alive && (m_pendingWrite.isPending() || m_library->hasPendingWrites()))
        Log::error(LogCategory::app, QStringLiteral("writes still running at the end were given up"));
    // Left to its wait, the state would be lost and applied again at the next
    // start; what the library showed since the last snapshot goes with it, so
    // the writes it saw back need not be sent again.
    if (*alive) {
        m_library->flushNativeNow();
        m_nativeMemory->flush();
    }
}

void RootView::syncWorkingChanged()
{
    refreshIndex();
}

QCoro::Task<> RootView::refreshIndex()
{
    if (m_sync->isWorking())
        co_return;
    auto alive = m_lifetime.guard();
    const auto started = SteadyClock::now();
    QCoro::Task<> loading = m_features->load(context());
    co_await loading;
    if (!*alive)
        co_return;
    Trace::report("features.load", started);
    m_filters->adoptTerms(*m_features->snapshot());
    QCoro::Task<> refreshing = m_sync->refreshFolderState();
    co_await refreshing;
}

void RootView::adoptLibrary()
{
    const auto started = SteadyClock::now();
    m_filters->setAll(m_library->sharedAssets());
    Trace::report("filters.adopt", started);
    // Photos that left the library (moved to the trash, removed by another
    // program) leave the selection too, so the grid's bulk actions neither
    // count them nor make judgements for photos that are gone.
    const QSet<QString> selected = m_focus->selection();
    QSet<QString> kept;
    for (const QString& id : selected) {
        if (m_library->asset(id))
            kept.insert(id);
    }
    if (kept.size() != selected.size())
        m_focus->setSelection(kept);
}

QCoro::Task<> RootView::reloadBursts()
{
    if (m_library->assets().empty())
        co_return;
    auto alive = m_lifetime.guard();
    const auto started = SteadyClock::now();
    QCoro::Task<> loading = m_similarity->loadGroups(context());
    co_await loading;
    if (*alive)
        Trace::report("similarity.load", started);
}

void RootView::thresholdChanged()
{
    m_threshold.cancel();
    m_threshold = Cancellation();
    debounceThreshold(m_threshold);
}

QCoro::Task<> RootView::debounceThreshold(Cancellation cancellation)
{
    if (m_similarity->groups().isEmpty())
        co_return;
    auto alive = m_lifetime.guard();
    auto quiet = Clock::sleep(thresholdQuiet, cancellation);
    co_await quiet;
    if (!*alive || cancellation.isCancelled())
        co_return;
    QCoro::Task<> loading = m_similarity->loadGroups(context());
    co_await loading;
}

void RootView::setMode(Mode value)
{
    if (m_mode == value)
        return;
    m_mode = value;
    // The previous screen's cached images are of no use to the next.
    m_library->imageManager().stopCachingImagesForAllAssets();
    emit modeChanged();
}

void RootView::setFullScreen(bool value)
{
    if (m_fullScreen == value)
        return;
    m_fullScreen = value;
    emit fullScreenChanged();
}

void RootView::setCompare(std::vector<Asset> queue, std::optional<ComparePair> pair)
{
    m_compareQueue = std::move(queue);
    m_comparePair = std::move(pair);
    emit compareChanged();
}

void RootView::setComparePair(const std::optional<ComparePair>& pair)
{
    if (m_comparePair == pair)
        return;
    m_comparePair = pair;
    emit compareChanged();
}

bool RootView::sidebarVisible() const
{
    return m_settings.boolValue(sidebarKey, true);
}

void RootView::setSidebarVisible(bool value)
{
    m_settings.setBool(sidebarKey, value);
}

bool RootView::inspectorVisible() const
{
    return m_settings.boolValue(inspectorKey, true);
}

void RootView::setInspectorVisible(bool value)
{
    m_settings.setBool(inspectorKey, value);
}

double RootView::thumbSize() const
{
    return m_settings.doubleValue(thumbKey, 140);
}

void RootView::setThumbSize(double value)
{
    m_settings.setDouble(thumbKey, value);
}

} // namespace corvellane
