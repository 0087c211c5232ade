#include "ui/StatusStrip.h"

#include "photos/Similarity.h"
#include "platform/system/Clock.h"
#include "sync/LibrarySync.h"
#include "ui/Appearance.h"
#include "ui/Spinner.h"
#include "ui/Symbols.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace corvellane {

namespace {

QFont caption(const QWidget* widget)
{
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    return font;
}

QLabel* captionLabel(QWidget* parent, const QColor& colour, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(caption(parent));
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

constexpr QColor primary = Appearance::chromeText;
constexpr QColor secondary = Appearance::chromeSecondary;
const QColor yellow(255, 204, 0);

QString unit(qint64 n, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

} // namespace

StatusStrip::StatusStrip(Similarity* similarity, LibrarySync* sync, std::function<void()> onRead, QWidget* parent)
    : QWidget(parent)
    , m_similarity(similarity)
    , m_sync(sync)
    , m_onRead(std::move(onRead))
{
    setObjectName(QStringLiteral("statusStrip"));
    setAutoFillBackground(true);
    QPalette bar = palette();
    bar.setColor(QPalette::Window, QColor(30, 30, 32));
    setPalette(bar);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: #3a3a3c; border: none;"));
    outer->addWidget(divider);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(14, 6, 14, 6);
    row->setSpacing(10);
    outer->addLayout(row);

    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("fingerprintProgress"));
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    m_bar->setFixedSize(130, 6);
    m_bar->setStyleSheet(QStringLiteral("QProgressBar { background: #48484a; border: none; border-radius: 3px; }"
                                        "QProgressBar::chunk { background: #0a84ff; border-radius: 3px; }"));
    m_spinner = new Spinner(14, this);
    m_check = new QLabel(this);
    m_check->setPixmap(Symbols::icon(u"checkmark.circle.fill", Appearance::green, 14).pixmap(14, 14));
    m_title = captionLabel(this, primary, "progressTitle");
    m_detail = captionLabel(this, secondary, "progressDetail");
    QFont digits = m_detail->font();
    digits.setStyleHint(QFont::Monospace);
    digits.setFamily(QStringLiteral("DejaVu Sans Mono"));
    m_detail->setFont(digits);
    row->addWidget(m_bar, 0, Qt::AlignVCenter);
    row->addWidget(m_spinner, 0, Qt::AlignVCenter);
    row->addWidget(m_check, 0, Qt::AlignVCenter);
    row->addWidget(m_title, 0, Qt::AlignVCenter);
    row->addWidget(m_detail, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addSpacing(12);

    m_warning = new QLabel(this);
    m_warning->setPixmap(Symbols::icon(u"exclamationmark.triangle.fill", yellow, 13).pixmap(13, 13));
    m_exchange = captionLabel(this, secondary, "exchange");
    m_read = new QPushButton(tr("read"), this);
    m_read->setObjectName(QStringLiteral("read"));
    m_read->setFlat(true);
    m_read->setCursor(Qt::PointingHandCursor);
    m_read->setFont(caption(this));
    m_read->setToolTip(tr("Reads every other device's file in the shared folder now"));
    m_read->setStyleSheet(QStringLiteral("QPushButton { color: #0a84ff; border: none; padding: 0 2px; }"
                                         "QPushButton:hover { text-decoration: underline; }"));
    connect(m_read, &QPushButton::clicked, this, [this] {
        if (m_onRead)
            m_onRead();
    });
    m_note = captionLabel(this, yellow, "note");
    m_note->hide();
    row->addWidget(m_note, 0, Qt::AlignVCenter);
    row->addSpacing(12);

    auto* right = new QHBoxLayout;
    right->setSpacing(8);
    right->addWidget(m_warning, 0, Qt::AlignVCenter);
    right->addWidget(m_exchange, 0, Qt::AlignVCenter);
    right->addWidget(m_read, 0, Qt::AlignVCenter);
    row->addLayout(right);

    for (auto signal : {&Similarity::isWorkingChanged, &Similarity::progressChanged, &Similarity::totalChanged,
                        &Similarity::noteChanged})
        connect(m_similarity, signal, this, &StatusStrip::refreshProgress);
    for (auto signal : {&LibrarySync::isWorkingChanged, &LibrarySync::stageChanged})
        connect(m_sync, signal, this, &StatusStrip::refreshProgress);
    for (auto signal : {&LibrarySync::pendingChanged, &LibrarySync::lastReadChanged})
        connect(m_sync, signal, this, &StatusStrip::refreshExchange);
    // Relative times run on while shown.
    m_ticker.setInterval(1000);
    connect(&m_ticker, &QTimer::timeout, this, &StatusStrip::refreshExchange);
    m_ticker.start();
    refresh();
}

QString StatusStrip::relative(double seconds)
{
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

void StatusStrip::refreshProgress()
{
    bool bar = false, spinner = false, check = false;
    QString title, detail;
    if (m_similarity->isWorking()) {
        bar = true;
        title = QStringLiteral("computing visual fingerprints");
        detail = QStringLiteral("%1 / %2").arg(m_similarity->progress()).arg(m_similarity->total());
        const double total = m_similarity->total() < 1 ? 1.0 : double(m_similarity->total());
        m_bar->setValue(int(std::lround(std::clamp(m_similarity->progress() / total, 0.0, 1.0) * 1000)));
    } else if (m_sync->isWorking()) {
        spinner = true;
        title = m_sync->stage().value_or(QStringLiteral("syncing"));
    } else if (m_similarity->note()) {
        check = true;
        title = *m_similarity->note();
    } else if (!m_libraryNote.isEmpty()) {
        title = m_libraryNote;
    }
    m_bar->setVisible(bar);
    m_spinner->setVisible(spinner);
    m_check->setVisible(check);
    m_title->setText(title);
    m_title->setVisible(!title.isEmpty());
    m_detail->setText(detail);
    m_detail->setVisible(!detail.isEmpty());
}

void StatusStrip::refreshExchange()
{
    const double now = Clock::now();
    QPalette palette = m_exchange->palette();
    if (const auto& pending = m_sync->pending()) {
        m_exchange->setText(tr("newer in the folder: %1, %2").arg(pending->name, relative(now - pending->modified)));
        palette.setColor(QPalette::WindowText, yellow);
        m_warning->show();
        m_read->show();
    } else {
        if (const auto& lastRead = m_sync->lastRead())
            m_exchange->setText(tr("shared file \u00b7 read %1 ago").arg(relative(now - *lastRead)));
        else
            m_exchange->setText(tr("shared file \u00b7 never read"));
        palette.setColor(QPalette::WindowText, secondary);
        m_warning->hide();
        m_read->hide();
    }
    m_exchange->setPalette(palette);
}

QString StatusStrip::progressText() const
{
    QStringList parts;
    if (!m_title->text().isEmpty())
        parts << m_title->text();
    if (!m_detail->text().isEmpty())
        parts << m_detail->text();
    return parts.join(QLatin1Char(' '));
}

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
