#pragma once

#include <QList>
#include <QWidget>

class QLabel;
class QProgressBar;
class QSlider;
class QSpinBox;

namespace corvellane {

class PairReview;
class RejectionRate;
class Series;
class Similarity;

// The bar above a duel: the burst's size and the number of the duel, the
// progress over the bursts in scope, the sensitivity slider with its value,
// the rejection rate, the minimum-size stepper and the key hint. Its controls
// take no keyboard focus, so the arrows and space stay with the duel.
class PairHeader : public QWidget
{
    Q_OBJECT

public:
    PairHeader(PairReview* review, Similarity* similarity, QWidget* parent = nullptr);

    // The count texts: the burst's size, and the least size reviewed.
    static QString sizeText(qint64 members);
    static QString fromText(qint64 minimum);

    // Shows the state of this burst and of the review.
    void refresh(const Series& series);

    QLabel* sizeLabel() const { return m_size; }
    QLabel* duelLabel() const { return m_duel; }
    QProgressBar* progress() const { return m_progress; }
    QLabel* burstsLabel() const { return m_bursts; }
    QSlider* slider() const { return m_slider; }
    QLabel* thresholdLabel() const { return m_threshold; }
    RejectionRate* rejectionRate() const { return m_rate; }
    QSpinBox* stepper() const { return m_stepper; }
    QLabel* stepperLabel() const { return m_stepperLabel; }

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showThreshold();
    // The width the row takes whole with the first `hidden` of m_givingWay left out.
    int neededWidth(qsizetype hidden) const;
    void giveWay();

    PairReview* m_review;
    Similarity* m_similarity;
    QLabel* m_size;
    QLabel* m_duel;
    QProgressBar* m_progress;
    QLabel* m_bursts;
    QSlider* m_slider;
    QLabel* m_threshold;
    RejectionRate* m_rate;
    QSpinBox* m_stepper;
    QLabel* m_stepperLabel;
    QList<QWidget*> m_givingWay;
};

} // namespace corvellane
