#pragma once

#include "model/RejectionTally.h"

#include <QLabel>

namespace corvellane {

// "· 3/10 rejected" in the pair review's header: how many finished bursts
// were dismissed as no real burst. Hidden below five finished bursts; orange,
// with a hint to lower the sensitivity, when more than three in ten were.
class RejectionRate : public QLabel
{
    Q_OBJECT

public:
    explicit RejectionRate(QWidget* parent = nullptr);

    void setTally(const RejectionTally& tally);
    const RejectionTally& tally() const { return m_tally; }
    bool isWarning() const { return m_tally.isHigh(); }

private:
    RejectionTally m_tally;
};

} // namespace corvellane
