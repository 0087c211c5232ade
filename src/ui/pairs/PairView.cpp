#include "ui/pairs/PairView.h"

#include "model/Series.h"
#include "photos/Judgements.h"
#include "photos/PairReview.h"
#include "platform/system/Plural.h"
#include "ui/common/Appearance.h"
#include "ui/common/Divider.h"
#include "ui/common/QuietScreen.h"
#include "ui/pairs/DuelArea.h"
#include "ui/pairs/PairHeader.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QSpinBox>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace corvellane {

namespace {

bool appearHandled = false;

// The standard empty state: a symbol, a title and a description, centred.
QWidget* emptyState(QWidget* parent, const QString& symbol, const QString& title, QLabel** description)
{
    auto* screen = new QWidget(parent);
    auto* layout = new QVBoxLayout(screen);
    layout->setAlignment(Qt::AlignCenter);
    QLabel* text = QuietScreen::fill(screen, layout, symbol, title, Appearance::secondaryLabel);
    text->setMaximumWidth(420);
    if (description)
        *description = text;
    return screen;
}

} // namespace

PairView::PairView(Similarity* similarity, Focus* focus, Judgements* judgements, Settings* settings, QWidget* parent)
    : QWidget(parent)
    , m_review(new PairReview(judgements, focus, settings, this))
    , m_showThresholdControl(appearHandled)
{
    setObjectName(QStringLiteral("pairView"));
    setFocusPolicy(Qt::StrongFocus);
    m_pages = new QStackedLayout(this);

    QLabel* noBurstsText = nullptr;
    m_noBursts = emptyState(this, QStringLiteral("square.on.square.dashed"), tr("No bursts"), &noBurstsText);
    m_noBursts->setObjectName(QStringLiteral("noBursts"));
    noBurstsText->setText(tr("Compute visual fingerprints first."));
    m_pages->addWidget(m_noBursts);

    m_duel = new QWidget(this);
    m_duel->setObjectName(QStringLiteral("duel"));
    auto* column = new QVBoxLayout(m_duel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_header = new PairHeader(m_review, similarity, m_duel);
    column->addWidget(m_header);
    column->addWidget(Divider::make(m_duel));
    m_area = new DuelArea(judgements->library(), m_duel);
    column->addWidget(m_area, 1);
    m_pages->addWidget(m_duel);
    connect(m_area, &DuelArea::picked, this, [this](bool left) { act(m_review->pick(left)); });

    m_allResolved = buildAllResolved();
    m_pages->addWidget(m_allResolved);

    connect(m_review, &PairReview::changed, this, &PairView::refresh);
    refresh();
}

PairView::~PairView() = default;

QWidget* PairView::buildAllResolved()
{
    QWidget* page = emptyState(this, QStringLiteral("checkmark.circle"), tr("All resolved"), &m_resolvedMessage);
    page->setObjectName(QStringLiteral("allResolved"));
    auto* layout = static_cast<QVBoxLayout*>(page->layout());
    layout->setSpacing(16);
    auto* stepperRow = new QWidget(page);
    stepperRow->setObjectName(QStringLiteral("resolvedStepperRow"));
    auto* row = new QHBoxLayout(stepperRow);
    row->setContentsMargins(0, 0, 0, 0);
    m_resolvedStepperLabel = new QLabel(stepperRow);
    row->addWidget(m_resolvedStepperLabel);
    m_resolvedStepper = new QSpinBox(stepperRow);
    m_resolvedStepper->setRange(PairRules::lowestMinimumSize, PairRules::highestMinimumSize);
    m_resolvedStepper->setFocusPolicy(Qt::NoFocus);
    row->addWidget(m_resolvedStepper);
    stepperRow->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    stepperRow->setVisible(m_showThresholdControl);
    layout->addWidget(stepperRow, 0, Qt::AlignHCenter);
    connect(m_resolvedStepper, &QSpinBox::valueChanged, this, [this](int value) { m_review->setMinimumSize(value); });
    return page;
}

bool PairView::initialAppearHandled()
{
    return appearHandled;
}

void PairView::setShowThresholdControl(bool value)
{
    m_showThresholdControl = value;
    m_resolvedStepper->parentWidget()->setVisible(value);
}

void PairView::refresh()
{
    if (m_review->all().empty()) {
        m_page = Page::noBursts;
        m_pages->setCurrentWidget(m_noBursts);
    } else if (const auto duel = m_review->duel()) {
        m_page = Page::duel;
        m_header->refresh(*duel->series);
        m_area->setPhotos(duel->champion, duel->challenger);
        m_pages->setCurrentWidget(m_duel);
    } else {
        const int minimum = m_review->minimumSize();
        m_resolvedMessage->setText(
            plural(minimum, tr("Bursts of %n photo and up are reviewed. Lower the threshold to take smaller ones."),
                   tr("Bursts of %n photos and up are reviewed. Lower the threshold to take smaller ones.")));
        m_resolvedStepperLabel->setText(PairHeader::fromText(minimum));
        if (m_resolvedStepper->value() != minimum) {
            const QSignalBlocker quiet(m_resolvedStepper);
            m_resolvedStepper->setValue(minimum);
        }
        m_page = Page::allResolved;
        m_pages->setCurrentWidget(m_allResolved);
        if (isVisible() && !appearHandled) {
            appearHandled = true;
            QTimer::singleShot(0, this, [this] { setShowThresholdControl(true); });
        }
    }
    if (isVisible())
        m_review->settle();
}

void PairView::act(bool done)
{
    // The objects changed in memory already; show the next duel now rather
    // than a turn later when the store's notice arrives.
    if (done)
        refresh();
}

void PairView::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Left:
        act(m_review->pick(true));
        break;
    case Qt::Key_Right:
        act(m_review->pick(false));
        break;
    case Qt::Key_Space:
        act(m_review->resolveCurrent());
        break;
    case Qt::Key_N:
        act(m_review->reject());
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    // Handled even when there was nothing to do.
    event->accept();
}

void PairView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Coming on screen always warms ahead and takes the focus, even for the
    // duel that was shown when the view was last left.
    m_review->settle(true);
    refresh();
    QTimer::singleShot(0, this, [this] { setFocus(Qt::OtherFocusReason); });
}

} // namespace corvellane
