#include "ui/pairs/PairHeader.h"

#include "model/RejectionTally.h"
#include "model/Series.h"
#include "photos/PairReview.h"
#include "photos/Similarity.h"
#include "platform/system/Plural.h"
#include "ui/common/Appearance.h"
#include "ui/common/ElidedLabel.h"
#include "ui/pairs/RejectionRate.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QSlider>
#include <QSpinBox>

#include <algorithm>
#include <cmath>

namespace corvellane {

namespace {

// A count or a caption: at the window's narrowest it ends in "…", the whole in its tool tip.
QLabel* label(QWidget* parent, int pixelSize, const QColor& colour, bool monospaced = false)
{
    auto* text = new ElidedLabel(parent);
    QFont font = text->font();
    font.setPixelSize(pixelSize);
    if (monospaced)
        font.setStyleHint(QFont::Monospace);
    text->setFont(font);
    if (colour.isValid())
        Appearance::setTextColour(text, colour);
    return text;
}

// The slider moves in hundredths of the threshold.
int sliderValue(float threshold)
{
    return int(std::lround(double(threshold) * 100.0));
}

} // namespace

PairHeader::PairHeader(PairReview* review, Similarity* similarity, QWidget* parent)
    : QWidget(parent)
    , m_review(review)
    , m_similarity(similarity)
{
    setObjectName(QStringLiteral("pairHeader"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(12);

    m_size = label(this, 13, QColor());
    QFont semibold = m_size->font();
    semibold.setWeight(QFont::DemiBold);
    m_size->setFont(semibold);
    row->addWidget(m_size);
    m_duel = label(this, 13, Appearance::secondaryLabel);
    row->addWidget(m_duel);
    m_progress = new QProgressBar(this);
    m_progress->setFixedWidth(120);
    m_progress->setTextVisible(false);
    row->addWidget(m_progress);
    m_bursts = label(this, 11, Appearance::secondaryLabel, true);
    row->addWidget(m_bursts);
    row->addStretch(1);

    auto* sensitivity = label(this, 11, Appearance::secondaryLabel);
    sensitivity->setObjectName(QStringLiteral("sensitivityCaption"));
    sensitivity->setText(tr("sensitivity"));
    row->addWidget(sensitivity);
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setObjectName(QStringLiteral("sensitivity"));
    m_slider->setRange(25, 75);
    m_slider->setSingleStep(1);
    m_slider->setPageStep(5);
    m_slider->setFixedWidth(110);
    m_slider->setFocusPolicy(Qt::NoFocus);
    m_slider->setToolTip(tr("sensitivity"));
    row->addWidget(m_slider);
    m_threshold = label(this, 11, Appearance::secondaryLabel, true);
    row->addWidget(m_threshold);
    m_rate = new RejectionRate(this);
    row->addWidget(m_rate);

    auto* rule = new QFrame(this);
    rule->setFrameShape(QFrame::VLine);
    rule->setFixedHeight(14);
    row->addWidget(rule);

    m_stepperLabel = label(this, 11, Appearance::secondaryLabel);
    row->addWidget(m_stepperLabel);
    m_stepper = new QSpinBox(this);
    m_stepper->setObjectName(QStringLiteral("minimumSize"));
    m_stepper->setRange(PairRules::lowestMinimumSize, PairRules::highestMinimumSize);
    m_stepper->setFocusPolicy(Qt::NoFocus);
    m_stepper->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    m_stepper->setFixedWidth(m_stepper->sizeHint().width());
    row->addWidget(m_stepper);

    auto* hint = new QLabel(this);
    QFont hintFont = hint->font();
    hintFont.setPixelSize(11);
    hint->setFont(hintFont);
    Appearance::setTextColour(hint, Appearance::tertiaryLabel);
    // Spaces that do not break inside a phrase: a key and what it does stay on one line.
    hint->setText(tr("←/→ pick the better · space to skip · N not a burst")
                      .replace(QStringLiteral(" · "), QStringLiteral("\n"))
                      .replace(u' ', QChar::Nbsp)
                      .replace(QStringLiteral("\n"), QStringLiteral(" · ")));
    // The hint gives way first when the window is narrow, so the photos can
    // stack: it wraps onto more lines, between phrases, rather than losing its last keys.
    hint->setWordWrap(true);
    row->addWidget(hint);
    setToolTip(hint->text());

    // Short of room, the hint goes first (its keys stay in the header's tool
    // tip), then the captions the controls are understood without; the counts
    // on the left stay whole as long as they can.
    m_givingWay = {hint, sensitivity, rule, m_stepperLabel, m_threshold};

    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        if (value != sliderValue(m_similarity->threshold()))
            m_similarity->setThreshold(float(value) / 100.0f);
    });
    connect(m_similarity, &Similarity::thresholdChanged, this, &PairHeader::showThreshold);
    connect(m_stepper, &QSpinBox::valueChanged, this, [this](int value) { m_review->setMinimumSize(value); });
    showThreshold();
}

QString PairHeader::sizeText(qint64 members)
{
    return plural(members, tr("%n photo"), tr("%n photos"));
}

QString PairHeader::fromText(qint64 minimum)
{
    return plural(minimum, tr("from %n photo"), tr("from %n photos"));
}

int PairHeader::neededWidth(qsizetype hidden) const
{
    const auto* row = static_cast<const QHBoxLayout*>(layout());
    int width = 0;
    int shown = 0;
    for (int i = 0; i < row->count(); ++i) {
        QWidget* widget = row->itemAt(i)->widget();
        if (!widget)
            continue; // the stretch
        const qsizetype place = m_givingWay.indexOf(widget);
        if (place >= 0 ? place < hidden : widget->isHidden())
            continue;
        // The wrapping hint at its narrowest, everything else whole.
        const QSize wanted = widget == m_givingWay.first() ? widget->minimumSizeHint() : widget->sizeHint();
        width += wanted.expandedTo(widget->minimumSize()).boundedTo(widget->maximumSize()).width();
        ++shown;
    }
    const QMargins margins = row->contentsMargins();
    return width + std::max(0, shown - 1) * row->spacing() + margins.left() + margins.right();
}

void PairHeader::giveWay()
{
    qsizetype hidden = 0;
    while (hidden < m_givingWay.size() && neededWidth(hidden) > width())
        ++hidden;
    for (qsizetype i = 0; i < m_givingWay.size(); ++i)
        m_givingWay[i]->setVisible(i >= hidden);
}

QSize PairHeader::minimumSizeHint() const
{
    // As narrow as the header gets with every caption given way: it never
    // holds the window wider.
    return {std::min(QWidget::minimumSizeHint().width(), neededWidth(m_givingWay.size())),
            QWidget::minimumSizeHint().height()};
}

void PairHeader::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    giveWay();
}

void PairHeader::showThreshold()
{
    const float threshold = m_similarity->threshold();
    const QSignalBlocker quiet(m_slider);
    m_slider->setValue(sliderValue(threshold));
    // Always two decimals with a full stop, whatever the locale.
    m_threshold->setText(QString::asprintf("%.2f", double(threshold)));
}

void PairHeader::refresh(const Series& series)
{
    const qint64 members = series.members().size();
    m_size->setText(sizeText(members));
    m_duel->setText(tr("duel %1 of %2").arg(series.challengerIndex()).arg(members - 1));
    const std::vector<Series*> scope = m_review->inScope();
    const int total = int(scope.size());
    const int done = PairRules::doneCount(scope);
    m_progress->setRange(0, std::max(1, total));
    m_progress->setValue(done);
    m_bursts->setText(plural(total, tr("%1 / %n burst"), tr("%1 / %n bursts")).arg(done));
    m_rate->setTally(RejectionTally::of(m_review->all()));
    const int minimum = m_review->minimumSize();
    m_stepperLabel->setText(fromText(minimum));
    m_stepper->setToolTip(m_stepperLabel->text());
    giveWay();
    if (m_stepper->value() != minimum) {
        const QSignalBlocker quiet(m_stepper);
        m_stepper->setValue(minimum);
    }
}

} // namespace corvellane
