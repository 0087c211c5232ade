/*
 * Shows running work or a standing note on the left of the strip and the state of the shared file
 * on the right. progressNow() ranks the possible sources and returns one Content;
 * refreshProgress() compares its kind with m_heading and decides whether showProgress() applies it
 * at once, under a fade in, or only after a fade out. refreshExchange() rewrites the right part
 * from LibrarySync and the clock, on signals and once a second. Signals carry no data into the
 * strip: each one just starts a refresh that reads the current values again.
 */
#include "ui/window/StatusStrip.h"

#include "photos/Similarity.h"
#include "platform/system/Clock.h"
#include "platform/system/Plural.h"
#include "sync/LibrarySync.h"
#include "ui/common/Appearance.h"
#include "ui/common/ElidedLabel.h"
#include "ui/common/Spinner.h"
#include "ui/common/Symbols.h"

#include <QEasingCurve>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace corvellane {

namespace {

QFont caption(const QWidget* widget)
{
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    return font;
}

// One line that ends in "…" when the window is narrow, the whole text in its tool tip.
ElidedLabel* captionLabel(QWidget* parent, const QColor& colour, const char* name)
{
    auto* label = new ElidedLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(caption(parent));
    label->setTextFormat(Qt::PlainText);
    Appearance::setTextColour(label, colour);
    return label;
}

// Builds the two patterns for plural(), such as "%n hour" and "%n hours"; the "%n" marks where the
// number goes.
QString unit(qint64 n, const char* one, const char* many)
{
    return plural(n, QStringLiteral("%n ") + QLatin1String(one), QStringLiteral("%n ") + QLatin1String(many));
}

// The widest the right part is kept whole before it too ends in "…".
constexpr int exchangeKept = 260;

} // namespace

// The similarity and sync objects must not be null, since they are connected and read right here.
// Only onRead may be empty.
StatusStrip::StatusStrip(Similarity* similarity, LibrarySync* sync, std::function<void()> onRead, QWidget* parent)
    : QWidget(parent)
    , m_similarity(similarity)
    , m_sync(sync)
    , m_onRead(std::move(onRead))
{
    setObjectName(QStringLiteral("statusStrip"));
    setAutoFillBackground(true);
    QPalette bar = palette();
    bar.setColor(QPalette::Window, Appearance::statusFill);
    setPalette(bar);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(Appearance::css(Appearance::separator)));
    outer->addWidget(divider);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(14, 6, 14, 6);
    row->setSpacing(10);
    outer->addLayout(row);

    // The left part fades as one.
    m_progressPart = new QWidget(this);
    m_progressPart->setObjectName(QStringLiteral("progressPart"));
    auto* left = new QHBoxLayout(m_progressPart);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(10);
    m_opacity = new QGraphicsOpacityEffect(m_progressPart);
    m_opacity->setEnabled(false); // drawn plainly while no fade runs
    m_progressPart->setGraphicsEffect(m_opacity);
    // One animation serves both directions: refreshProgress() sets its start and end values before
    // each run, and fadeFinished() tells the direction from the end value.
    m_fade = new QVariantAnimation(this);
    m_fade->setDuration(200);
    m_fade->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_fade, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setProgressOpacity(value.toDouble()); });
    connect(m_fade, &QVariantAnimation::finished, this, &StatusStrip::fadeFinished);

    m_bar = new QProgressBar(m_progressPart);
    m_bar->setObjectName(QStringLiteral("fingerprintProgress"));
    // The bar counts in thousandths, so showProgress() scales the fraction up and fraction()
    // scales it down again.
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    m_bar->setFixedSize(130, 6);
    m_bar->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                                        "QProgressBar::chunk { background: %2; border-radius: 3px; }")
                             .arg(Appearance::css(Appearance::checkedFill), Appearance::css(Appearance::accent)));
    m_spinner = new Spinner(14, m_progressPart);
    m_check = new QLabel(m_progressPart);
    m_check->setPixmap(Symbols::icon(u"checkmark.circle.fill", Appearance::green, 14).pixmap(14, 14));
    auto* title = captionLabel(m_progressPart, Appearance::chromeText, "progressTitle");
    // A standing note of the library (which sidecar, why, what happens next)
    // takes a second line before it ends in "…", so it is read whole at a
    // laptop's width.
    title->setMaximumLines(2);
    m_title = title;
    m_detail = captionLabel(m_progressPart, Appearance::chromeSecondary, "progressDetail");
    // Digits of equal width keep the count from shifting as it runs. The style hint lets Qt choose
    // another monospaced font where the named family is not installed.
    QFont digits = m_detail->font();
    digits.setStyleHint(QFont::Monospace);
    digits.setFamily(QStringLiteral("DejaVu Sans Mono"));
    m_detail->setFont(digits);
    left->addWidget(m_bar, 0, Qt::AlignVCenter);
    left->addWidget(m_spinner, 0, Qt::AlignVCenter);
    left->addWidget(m_check, 0, Qt::AlignVCenter);
    left->addWidget(m_title, 0, Qt::AlignVCenter);
    left->addWidget(m_detail, 0, Qt::AlignVCenter);
    row->addWidget(m_progressPart, 0, Qt::AlignVCenter);
    // The stretch takes the spare width, which holds the progress part at the left edge and the
    // notes and exchange part at the right.
    row->addStretch(1);
    row->addSpacing(12);

    m_warning = new QLabel(this);
    m_warning->setPixmap(Symbols::icon(u"exclamationmark.triangle.fill", Appearance::warningText, 13).pixmap(13, 13));
    m_exchange = captionLabel(this, Appearance::chromeSecondary, "exchange");
    m_read = new QPushButton(tr("read"), this);
    m_read->setObjectName(QStringLiteral("read"));
    m_read->setFlat(true);
    m_read->setCursor(Qt::PointingHandCursor);
    m_read->setFont(caption(this));
    m_read->setToolTip(tr("Reads every other device's file in the shared folder now"));
    m_read->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 0 2px; }"
                                         "QPushButton:hover { text-decoration: underline; }")
                              .arg(Appearance::css(Appearance::accent)));
    connect(m_read, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function throws, so the button does nothing when no callback was
        // given.
        if (m_onRead)
            m_onRead();
    });
    m_note = captionLabel(this, Appearance::warningText, "note");
    m_note->hide();
    row->addWidget(m_note, 0, Qt::AlignVCenter);
    row->addSpacing(12);

    auto* right = new QHBoxLayout;
    right->setSpacing(8);
    right->addWidget(m_warning, 0, Qt::AlignVCenter);
    right->addWidget(m_exchange, 0, Qt::AlignVCenter);
    right->addWidget(m_read, 0, Qt::AlignVCenter);
    row->addLayout(right);

    // The signals in one braced list must share a signature, or the loop variable's type cannot be
    // deduced. One with other parameters needs its own connect().
    for (auto signal : {&Similarity::isWorkingChanged, &Similarity::progressChanged, &Similarity::totalChanged,
                        &Similarity::noteChanged})
        connect(m_similarity, signal, this, &StatusStrip::refreshProgress);
    for (auto signal : {&LibrarySync::isWorkingChanged, &LibrarySync::stageChanged})
        connect(m_sync, signal, this, &StatusStrip::refreshProgress);
    for (auto signal : {&LibrarySync::pendingChanged, &LibrarySync::lastReadChanged, &LibrarySync::writeProblemChanged})
        connect(m_sync, signal, this, &StatusStrip::refreshExchange);
    // Relative times run on while shown.
    m_ticker.setInterval(1000);
    connect(&m_ticker, &QTimer::timeout, this, &StatusStrip::refreshExchange);
    m_ticker.start();
    // Work already under way when the strip is made shows without a fade.
    m_similarityWorking = m_similarity->isWorking();
    m_syncWorking = m_sync->isWorking();
    m_heading = progressNow().kind;
    refresh();
}

// Gives at most two units and rounds down: 59.9 gives 59 seconds, 3725 gives 1 hour and 2 minutes,
// 90000 gives 1 day and 1 hour. A second unit of zero is left out, and from 7 days on the hours
// are dropped.
QString StatusStrip::relative(double seconds)
{
    // A time stamp ahead of this clock gives a negative age, which counts as 0, as does a value
    // that is not finite; converting such a value to an integer would be undefined.
    const qint64 s = std::isfinite(seconds) ? std::max<qint64>(0, qint64(std::floor(seconds))) : 0;
    if (s < 60)
        return unit(s, "second", "seconds");
    if (s < 3600)
        return unit(s / 60, "minute", "minutes");
    if (s < 86400) {
        const qint64 minutes = (s % 3600) / 60;
        const QString hours = unit(s / 3600, "hour", "hours");
        return minutes ? hours + QStringLiteral(", ") + unit(minutes, "minute", "minutes") : hours;
    }
    const qint64 hours = (s % 86400) / 3600;
    const QString days = unit(s / 86400, "day", "days");
    return hours && s < 7 * 86400 ? days + QStringLiteral(", ") + unit(hours, "hour", "hours") : days;
}

// The note ranks last in progressNow(), so it may be stored now and appear only once work and the
// similarity note are gone. An empty text removes it.
void StatusStrip::setLibraryNote(const QString& note)
{
    m_libraryNote = note;
    refreshProgress();
}

void StatusStrip::refresh()
{
    refreshProgress();
    refreshExchange();
}

// The order of the branches is the priority: fingerprinting hides an exchange that runs at the
// same time, and either hides the notes. If none applies, the Content keeps its default values.
StatusStrip::Content StatusStrip::progressNow() const
{
    Content content;
    if (m_similarity->isWorking()) {
        content.kind = Left::fingerprints;
        content.title = QStringLiteral("computing visual fingerprints");
        content.detail = QStringLiteral("%1 / %2").arg(m_similarity->progress()).arg(m_similarity->total());
        // A total of 0 is replaced by 1 to avoid dividing by zero. 50 of 200 gives 0.25, and the
        // clamp holds a progress beyond the total at 1.
        const double total = m_similarity->total() < 1 ? 1.0 : double(m_similarity->total());
        content.fraction = std::clamp(m_similarity->progress() / total, 0.0, 1.0);
    } else if (m_sync->isWorking()) {
        content.kind = Left::exchange;
        content.title = m_sync->stage().value_or(QStringLiteral("syncing"));
    } else if (m_similarity->note()) {
        content.kind = Left::done;
        content.title = *m_similarity->note();
    } else if (!m_libraryNote.isEmpty()) {
        content.kind = Left::libraryNote;
        content.title = m_libraryNote;
    }
    return content;
}

// Applies a Content without looking at the fade, so callers decide when it may replace what is
// shown. The bar's value is set only for fingerprints and otherwise keeps its last figure.
void StatusStrip::showProgress(const Content& content)
{
    m_bar->setVisible(content.kind == Left::fingerprints);
    if (content.kind == Left::fingerprints)
        m_bar->setValue(int(std::lround(content.fraction * 1000)));
    m_spinner->setVisible(content.kind == Left::exchange);
    m_check->setVisible(content.kind == Left::done);
    m_title->setText(content.title);
    m_title->setVisible(!content.title.isEmpty());
    m_detail->setText(content.detail);
    m_detail->setVisible(!content.detail.isEmpty());
}

// The effect is on only below full opacity, so progressOpacity() can read a disabled effect as
// 1.0.
void StatusStrip::setProgressOpacity(double opacity)
{
    m_opacity->setOpacity(opacity);
    m_opacity->setEnabled(opacity < 1.0);
}

double StatusStrip::progressOpacity() const
{
    return m_opacity->isEnabled() ? m_opacity->opacity() : 1.0;
}

// Runs only when a fade reaches its end, not when stop() cuts it short. The content is replaced
// before the opacity returns to 1.0; the other way round, the faded text would come back for a
// moment.
void StatusStrip::fadeFinished()
{
    // A fade out ends with the part empty (or with whatever came meanwhile
    // without a fade of its own), drawn plainly again.
    if (m_fade->endValue().toDouble() < 1.0)
        showProgress(progressNow());
    setProgressOpacity(1.0);
}

// Takes one of three ways: start a fade, break off a running one because the kind changed without
// work starting or ending, or just update what is shown.
void StatusStrip::refreshProgress()
{
    const bool similarityWorking = m_similarity->isWorking(), syncWorking = m_sync->isWorking();
    // Only a change that comes with the start or end of fingerprinting or of
    // an exchange fades; notes come and go at once.
    const bool animated = similarityWorking != m_similarityWorking || syncWorking != m_syncWorking;
    // The flags are stored before any return, so one start or end of work counts as a change in a
    // single call only.
    m_similarityWorking = similarityWorking;
    m_syncWorking = syncWorking;

    const Content content = progressNow();
    const bool fading = m_fade->state() == QAbstractAnimation::Running;
    if (content.kind != m_heading && animated) {
        // stop() does not emit finished, so fadeFinished() cannot interfere with the fade set up
        // next.
        m_fade->stop();
        if (content.kind == Left::nothing) {
            // What was shown stays while it fades out.
            m_fade->setStartValue(fading ? progressOpacity() : 1.0);
            m_fade->setEndValue(0.0);
        } else {
            showProgress(content);
            m_fade->setStartValue(0.0);
            m_fade->setEndValue(1.0);
        }
        m_heading = content.kind;
        // The start value is applied before the animation runs, so new content is not drawn at
        // full opacity before its fade in.
        setProgressOpacity(m_fade->startValue().toDouble());
        m_fade->start();
        return;
    }
    if (content.kind != m_heading && fading) {
        m_fade->stop();
        setProgressOpacity(1.0);
    }
    m_heading = content.kind;
    // A fade out keeps what it fades; a fade in takes the newest figures.
    if (m_fade->state() == QAbstractAnimation::Running && content.kind == Left::nothing)
        return;
    showProgress(content);
}

// Works in two steps: the reading state sets text, colour and icons, then a write problem is put
// in front of that text and may turn the warning back on. The read button depends on a pending
// file alone, so a write problem by itself does not show it.
void StatusStrip::refreshExchange()
{
    const double now = Clock::now();
    QColor ink = Appearance::chromeSecondary;
    if (const auto& pending = m_sync->pending()) {
        m_exchange->setText(
            tr("newer in the folder: %1, %2").arg(pending->shownName(), relative(now - pending->modified)));
        ink = Appearance::warningText;
        m_warning->show();
        m_read->show();
    } else {
        if (const auto& lastRead = m_sync->lastRead())
            m_exchange->setText(tr("shared file \u00b7 read %1 ago").arg(relative(now - *lastRead)));
        else
            m_exchange->setText(tr("shared file \u00b7 never read"));
        m_warning->hide();
        m_read->hide();
    }
    // Lasts until a write of this installation's files succeeds again.
    if (const auto& problem = m_sync->writeProblem()) {
        m_exchange->setText(tr("my file not written: %1").arg(*problem) + QStringLiteral(" \u00b7 ")
                            + m_exchange->text());
        m_exchange->setToolTip(tr("Tried again at the next check"));
        ink = Appearance::warningText;
        m_warning->show();
    } else {
        m_exchange->setToolTip(QString());
    }
    Appearance::setTextColour(m_exchange, ink);
    // How this installation stands with the shared folder is read whole where
    // it can be: the left part's long notes end in "…" first.
    m_exchange->setMinimumWidth(std::min(m_exchange->sizeHint().width(), exchangeKept));
}

// Reads the labels rather than progressNow(), so during a fade out it still returns the text that
// is fading.
QString StatusStrip::progressText() const
{
    QStringList parts;
    if (!m_title->text().isEmpty())
        parts << m_title->text();
    if (!m_detail->text().isEmpty())
        parts << m_detail->text();
    return parts.join(QLatin1Char(' '));
}

// This note has its own label outside the progress part, so fades do not touch it. An empty text
// hides it.
void StatusStrip::setNote(const QString& text)
{
    m_note->setText(text);
    m_note->setVisible(!text.isEmpty());
}

QString StatusStrip::noteText() const
{
    return m_note->text();
}

QString StatusStrip::exchangeText() const
{
    return m_exchange->text();
}

// isHidden() tells whether the bar itself was hidden, whereas isVisible() would also be false
// while the strip's window is not shown. The spinner and check queries below work the same way.
bool StatusStrip::showsBar() const
{
    return !m_bar->isHidden();
}

bool StatusStrip::showsSpinner() const
{
    return !m_spinner->isHidden();
}

bool StatusStrip::showsCheck() const
{
    return !m_check->isHidden();
}

double StatusStrip::fraction() const
{
    return m_bar->value() / 1000.0;
}

} // namespace corvellane
