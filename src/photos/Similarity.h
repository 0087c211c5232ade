#pragma once

#include "photos/BurstGrouping.h"
#include "platform/photos/Asset.h"
#include "platform/system/Lifetime.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace corvellane {

class ModelContainer;
class ModelContext;
class PhotoLibrary;
class Series;

// Fingerprints and bursts as the main window and its views see them: the
// progress of a fingerprint run, the bursts (largest first) with the stored
// Series of each, and the burst threshold the pair review's sensitivity sets.
// Stored bursts are reused while the fingerprints and the threshold they were
// grouped from are unchanged, else all are grouped anew, carrying the review
// state of each burst over to a new burst of the very same photos. GUI thread only.
class Similarity : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isWorking READ isWorking NOTIFY isWorkingChanged)
    Q_PROPERTY(int progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(int total READ total NOTIFY totalChanged)
    Q_PROPERTY(QList<QStringList> groups READ groups NOTIFY groupsChanged)
    Q_PROPERTY(bool isGrouping READ isGrouping NOTIFY isGroupingChanged)
    Q_PROPERTY(QString note READ noteText NOTIFY noteChanged)
    Q_PROPERTY(float threshold READ threshold WRITE setThreshold NOTIFY thresholdChanged)

public:
    using Entry = BurstGrouping::Entry;

    static constexpr float defaultThreshold = 0.42f;
    static constexpr double timeWindow = 300; // seconds
    static constexpr double burstWindow = 3; // seconds
    static constexpr double maxSpan = 600; // seconds
    static constexpr int lookback = 4; // members
    static constexpr double noteSeconds = 8;
    static constexpr int progressStep = 10; // photos between progress updates
    static constexpr int saveStep = 200; // photos between saves
    // A photo whose decode takes longer (a read stalled on a share or a
    // device) counts as failed, and the run goes on without it.
    static constexpr std::chrono::milliseconds photoTimeout{10'000};

    explicit Similarity(QObject* parent = nullptr);
    // Ends a running fingerprint run, saving what it made so far.
    ~Similarity() override;

    bool isWorking() const { return m_isWorking; }
    int progress() const { return m_progress; }
    int total() const { return m_total; }
    const QList<QStringList>& groups() const { return m_groups; }
    // The stored Series of each entry of groups, in the same order.
    const QList<qint64>& seriesIDs() const { return m_seriesIDs; }
    bool isGrouping() const { return m_isGrouping; }
    const std::optional<QString>& note() const { return m_note; }
    QString noteText() const { return m_note.value_or(QString()); }
    float threshold() const { return m_threshold; }

    // Not stored as a setting: the stored bursts remember the threshold they
    // were grouped with, and the first load after a start takes it up again.
    void setThreshold(float value);

    static std::vector<QStringList> assemble(const std::vector<Entry>& entries, double burstWindow, double timeWindow,
                                             double maxSpan, float threshold, int lookback);

    // Publishes the stored bursts while they hold for the current fingerprints
    // and threshold; regroups otherwise. With fewer than two fingerprints, none.
    QCoro::Task<> loadGroups(ModelContext* context);
    // Groups every fingerprint anew and replaces the stored bursts in one save.
    // One regrouping at a time: a request while one runs leads to one more run
    // afterwards, with the threshold of that moment; the call returns once the
    // bursts are up to date.
    QCoro::Task<> rebuildGroups(ModelContext* context);
    // Computes the fingerprint of every given photo that has no current one,
    // decoding in parallel on the pool, saving every saveStep photos and at the
    // end, then regroups and leaves a note. A second call while one runs does
    // nothing. Photos that leave the library meanwhile are skipped.
    QCoro::Task<> computeFingerprints(std::vector<Asset> photos, PhotoLibrary* library, ModelContext* context);

    // Shorter for tests: how long one photo's decode may take.
    void setPhotoTimeout(std::chrono::milliseconds timeout) { m_photoTimeout = timeout; }

    // The state a fingerprint run publishes as it goes.
    void setWorking(bool value);
    void setProgress(int value);
    void setTotal(int value);
    // A passing message, cleared noteSeconds later.
    void setNote(const std::optional<QString>& value);

signals:
    void isWorkingChanged();
    void progressChanged();
    void totalChanged();
    void groupsChanged();
    void isGroupingChanged();
    void noteChanged();
    void thresholdChanged();
    // A load of the bursts has finished, whether it reused them or regrouped.
    void loadFinished();
    // The regroupings asked for so far have all finished.
    void groupingFinished();

private:
    void publish(std::vector<std::pair<qint64, QStringList>> series);
    void setGroups(QList<QStringList> groups, QList<qint64> seriesIDs);
    void setGrouping(bool value);
    QCoro::Task<> regroupOnce(ModelContext* context);
    QCoro::Task<> waitForGrouping();
    QCoro::Task<> forgetNoteLater(quint64 generation);
    void saveRun(ModelContext* context);

    std::chrono::milliseconds m_photoTimeout = photoTimeout;
    bool m_isWorking = false;
    int m_progress = 0;
    int m_total = 0;
    QList<QStringList> m_groups;
    QList<qint64> m_seriesIDs;
    bool m_isGrouping = false;
    bool m_groupAgain = false;
    quint64 m_publications = 0; // every publish; a load publishes only if none came meanwhile
    bool m_thresholdSettled = false;
    std::optional<QString> m_note;
    quint64 m_noteGeneration = 0;
    float m_threshold = defaultThreshold;
    ModelContext* m_runContext = nullptr; // the context of the running fingerprint run
    Lifetime m_lifetime;
};

} // namespace corvellane
