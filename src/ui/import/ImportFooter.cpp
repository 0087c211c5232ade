#include "ui/import/ImportFooter.h"

#include "import/ImportBrowserState.h"
#include "import/ImportFacts.h"
#include "import/ImportSession.h"
#include "platform/system/Plural.h"
#include "ui/common/Appearance.h"
#include "ui/common/LocaleDates.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>

namespace corvellane {

namespace {

QLabel* plainLabel(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    // File names and facts come from the folder: never read as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QFrame* footerDivider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::VLine);
    line->setFixedHeight(12);
    return line;
}

QString join(const QList<QLabel*>& labels)
{
    QStringList parts;
    for (QLabel* label : labels)
        if (!label->isHidden() && !label->text().isEmpty())
            parts << label->text();
    return parts.join(QStringLiteral(" | "));
}

} // namespace

ImportFooter::ImportFooter(ImportBrowserState& state, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
{
    setObjectName(QStringLiteral("importFooter"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::AlternateBase);
    QFont caption = font();
    caption.setPointSizeF(caption.pointSizeF() * 11.0 / 13.0);
    setFont(caption);
    QPalette secondary = palette();
    secondary.setColor(QPalette::WindowText, palette().color(QPalette::PlaceholderText).lighter(130));
    setPalette(secondary);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(14);

    m_counts = plainLabel(this, "counts");
    row->addWidget(m_counts);
    m_leftOut = new QPushButton(tr("Which?"), this);
    m_leftOut->setObjectName(QStringLiteral("leftOut"));
    m_leftOut->setFlat(true);
    m_leftOut->setCursor(Qt::PointingHandCursor);
    m_leftOut->setToolTip(tr("Name the files the scan couldn't show"));
    connect(m_leftOut, &QPushButton::clicked, this, &ImportFooter::showLeftOut);
    row->addWidget(m_leftOut);

    m_facts = new QWidget(this);
    auto* facts = new QHBoxLayout(m_facts);
    facts->setContentsMargins(0, 0, 0, 0);
    facts->setSpacing(14);
    facts->addWidget(footerDivider(m_facts));
    m_name = plainLabel(m_facts, "fileName");
    m_name->setMinimumWidth(40);
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_name->installEventFilter(this);
    facts->addWidget(m_name, 1);
    m_date = plainLabel(m_facts, "date");
    facts->addWidget(m_date);
    m_size = plainLabel(m_facts, "pixelSize");
    facts->addWidget(m_size);
    m_aesthetics = plainLabel(m_facts, "aesthetics");
    facts->addWidget(m_aesthetics);
    m_utility = plainLabel(m_facts, "utility");
    m_utility->setText(tr("utility"));
    Appearance::setTextColour(m_utility, Appearance::orange);
    facts->addWidget(m_utility);
    row->addWidget(m_facts, 1);

    row->addStretch(0);

    m_progress = new QWidget(this);
    auto* progress = new QHBoxLayout(m_progress);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(14);
    m_bar = new QProgressBar(m_progress);
    m_bar->setFixedWidth(90);
    m_bar->setFixedHeight(6);
    m_bar->setTextVisible(false);
    progress->addWidget(m_bar);
    m_progressText = plainLabel(m_progress, "progress");
    progress->addWidget(m_progressText);
    progress->addWidget(footerDivider(m_progress));
    row->addWidget(m_progress);

    auto* hint = plainLabel(this, "keyHint");
    hint->setText(tr(ImportFacts::keyHint));
    Appearance::setTextColour(hint, palette().color(QPalette::PlaceholderText));
    row->addWidget(hint);

    // Digits of equal width come from the font: the UI fonts draw figures tabular by default.

    ImportSession& session = m_state.session();
    for (auto signal :
         {&ImportSession::itemsChanged, &ImportSession::decisionsChanged, &ImportSession::isPrefetchingChanged,
          &ImportSession::thumbnailsReadyChanged, &ImportSession::isScoringChanged, &ImportSession::scoredChanged})
        connect(&session, signal, this, &ImportFooter::refresh);
    connect(&session, &ImportSession::scoresChanged, this, [this](const QString& id) {
        if (m_state.currentID() == id)
            refresh();
    });
    connect(&m_state, &ImportBrowserState::currentChanged, this, &ImportFooter::refresh);
    connect(&m_state, &ImportBrowserState::shownChanged, this, &ImportFooter::refresh);
    refresh();
}

void ImportFooter::refresh()
{
    const ImportSession& session = m_state.session();
    m_counts->setText(ImportFacts::counts(session));
    m_leftOut->setVisible(!session.leftOut().isEmpty());

    const std::optional<ImportItem> item = m_state.currentItem();
    m_facts->setVisible(item.has_value());
    if (item) {
        m_fullName = ImportFacts::fileName(*item);
        m_name->setToolTip(m_fullName);
        elideName();
        if (item->date) {
            const QLocale locale;
            const QDateTime local = item->date->toLocalTime();
            m_date->setText(LocaleDates::dayMonthYear(local.date(), QLocale::ShortFormat, locale) + u' '
                            + locale.toString(local.time(), QLocale::ShortFormat));
        }
        m_date->setVisible(item->date.has_value());
        m_size->setText(ImportFacts::pixelSize(*item));
        const std::optional<ImportScore> score = session.score(item->id);
        m_aesthetics->setVisible(score.has_value());
        m_utility->setVisible(score && score->utility);
        if (score)
            m_aesthetics->setText(ImportFacts::aesthetics(*score));
    }

    const int total = int(session.items().size());
    if (session.isPrefetching()) {
        m_bar->setRange(0, ImportFacts::progressTotal(session));
        m_bar->setValue(session.thumbnailsReady());
        m_progressText->setText(ImportFacts::progress(tr("thumbnails "), session.thumbnailsReady(), total));
        m_progress->show();
    } else if (session.isScoring()) {
        m_bar->setRange(0, ImportFacts::progressTotal(session));
        m_bar->setValue(session.scored());
        m_progressText->setText(ImportFacts::progress(tr("scoring "), session.scored(), total));
        m_progress->show();
    } else {
        m_progress->hide();
    }
}

bool ImportFooter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_name && event->type() == QEvent::Resize)
        elideName();
    return QWidget::eventFilter(watched, event);
}

void ImportFooter::elideName()
{
    m_name->setText(m_name->fontMetrics().elidedText(m_fullName, Qt::ElideMiddle, std::max(40, m_name->width())));
}

QString ImportFooter::countsText() const
{
    return m_counts->text();
}

QString ImportFooter::factsText() const
{
    if (m_facts->isHidden())
        return {};
    QStringList parts{m_fullName};
    const QString rest = join({m_date, m_size, m_aesthetics, m_utility});
    if (!rest.isEmpty())
        parts << rest;
    return parts.join(QStringLiteral(" | "));
}

QString ImportFooter::leftOutText() const
{
    return m_state.session().leftOut().join(u'\n');
}

void ImportFooter::showLeftOut()
{
    if (leftOutText().isEmpty())
        return;
    auto* box = new QMessageBox(QMessageBox::Information, tr("Files not shown"),
                                plural(m_state.session().leftOut().size(),
                                       tr("The scan couldn't show %n file or folder of this folder. It is not "
                                          "imported; copy it another way before you empty the card."),
                                       tr("The scan couldn't show %n files or folders of this folder. They are not "
                                          "imported; copy them another way before you empty the card.")),
                                QMessageBox::Ok, window());
    box->setObjectName(QStringLiteral("leftOutBox"));
    box->setTextFormat(Qt::PlainText); // the names come from the folder
    box->setDetailedText(leftOutText());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

QString ImportFooter::progressText() const
{
    return m_progress->isHidden() ? QString() : m_progressText->text();
}

} // namespace corvellane
