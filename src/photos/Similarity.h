#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace corvellane {

class ModelContext;

// Fingerprints and bursts as the main window and its views see them: the
// progress of a fingerprint run, the bursts (largest first) with the stored
// Series of each, and the burst threshold the pair review's sensitivity sets.
// GUI thread only.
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
    static constexpr float defaultThreshold = 0.42f;
    static constexpr double timeWindow = 300;  // seconds
    static constexpr double burstWindow = 3;   // seconds
    static constexpr double maxSpan = 600;     // seconds
    static constexpr int lookback = 4;         // members
    static constexpr double noteSeconds = 8;

    explicit Similarity(QObject* parent = nullptr);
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

    // Never stored: every start begins at the default.
    void setThreshold(float value);

    // Publishes the stored bursts; with fewer than two fingerprints, none.
    QCoro::Task<> loadGroups(ModelContext* context);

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

private:
    void setGroups(QList<QStringList> groups, QList<qint64> seriesIDs);
    void setGrouping(bool value);
    QCoro::Task<> forgetNoteLater(quint64 generation);

    bool m_isWorking = false;
    int m_progress = 0;
    int m_total = 0;
    QList<QStringList> m_groups;
    QList<qint64> m_seriesIDs;
    bool m_isGrouping = false;
    std::optional<QString> m_note;
    quint64 m_noteGeneration = 0;
    float m_threshold = defaultThreshold;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace corvellane
