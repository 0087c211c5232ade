#include "ui/pairs/RejectionRate.h"

#include "ui/common/Appearance.h"
namespace corvellane {

namespace {
using Appearance::orange;
} // namespace

RejectionRate::RejectionRate(QWidget* parent)
    : QLabel(parent)
{
    QFont caption = font();
    caption.setPixelSize(11);
    setFont(caption);
    setTally({});
}

void RejectionRate::setTally(const RejectionTally& tally)
{
    m_tally = tally;
    setVisible(tally.isShown());
    if (!tally.isShown())
        return;
    setText(tr("· %1/%2 rejected").arg(tally.rejected).arg(tally.resolved));
    Appearance::setTextColour(this, tally.isHigh() ? orange : Appearance::secondaryLabel);
    setToolTip(tally.isHigh() ? tr("High share — try lowering the sensitivity") : QString());
}

} // namespace corvellane
