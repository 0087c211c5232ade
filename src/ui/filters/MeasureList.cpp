#include "ui/filters/MeasureList.h"

#include "model/FeatureIndex.h"
#include "model/Filters.h"
#include "model/MeasureCodes.h"
#include "model/MeasureShelf.h"
#include "platform/system/Settings.h"
#include "ui/common/Appearance.h"
#include "ui/common/Symbols.h"
#include "ui/filters/DisclosureHeader.h"
#include "ui/filters/MeasureRow.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPalette>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace corvellane {

namespace {

QLabel* smallLabel(const QString& text, const QFont& font, const QColor& ink, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    Appearance::setTextColour(label, ink);
    return label;
}

} // namespace

QString MeasureList::bannerHtml(const QString& templateText, const QString& name, qint64 count)
{
    // Bold first, on the escaped template alone; the name and the number go
    // in afterwards, escaped, so a "**" or "<" in them stays text.
    const QStringList parts = templateText.toHtmlEscaped().split(QStringLiteral("**"));
    QString html;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const bool bold = i % 2 == 1 && i + 1 < parts.size();
        if (i % 2 == 1 && !bold)
            html += QStringLiteral("**");
        html += bold ? QStringLiteral("<b>") + parts[i] + QStringLiteral("</b>") : parts[i];
    }
    html.replace(QStringLiteral("%lld"), QString::number(count));
    html.replace(QStringLiteral("%@"), name.toHtmlEscaped());
    return html;
}

MeasureList::MeasureList(Filters& filters, FeatureIndex& features, Settings& settings, QWidget* parent)
    : QWidget(parent)
    , m_filters(filters)
    , m_features(features)
    , m_settings(settings)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_pinnedLayout = new QVBoxLayout;
    m_pinnedLayout->setSpacing(0);
    column->addLayout(m_pinnedLayout);

    m_sliderSlot = new QVBoxLayout;
    m_sliderSlot->setSpacing(0);
    column->addLayout(m_sliderSlot);

    // The "less used" block.
    m_lessUsed = new QWidget(this);
    auto* lessUsed = new QVBoxLayout(m_lessUsed);
    lessUsed->setContentsMargins(0, 6, 0, 0);
    lessUsed->setSpacing(0);
    m_header = new DisclosureHeader(tr("less used"), m_lessUsed);
    connect(m_header, &QAbstractButton::clicked, this,
            [this] { m_settings.setBool(MeasureShelf::expandedKey, !m_header->isOpen()); });
    lessUsed->addWidget(m_header);

    m_body = new QWidget(m_lessUsed);
    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(0, 4, 0, 4);
    searchRow->setSpacing(6);
    auto* glass = new QLabel(m_body);
    glass->setPixmap(Symbols::icon(u"magnifyingglass", Appearance::secondaryText(), 11).pixmap(11, 11));
    searchRow->addWidget(glass);
    m_search = new QLineEdit(m_body);
    m_search->setPlaceholderText(tr("search measures"));
    m_search->setAccessibleName(tr("search measures"));
    m_search->setFont(Appearance::callout());
    m_search->setFrame(false);
    {
        // A plain field on the sidebar's own background.
        QPalette palette = m_search->palette();
        palette.setColor(QPalette::Base, Qt::transparent);
        palette.setColor(QPalette::PlaceholderText, Appearance::tertiaryLabel);
        palette.setColor(QPalette::Text, Appearance::primaryLabel);
        m_search->setPalette(palette);
    }
    connect(m_search, &QLineEdit::textChanged, this, &MeasureList::rebuildGroups);
    searchRow->addWidget(m_search, 1);
    m_searchCount = smallLabel(QString(), Appearance::caption(), Appearance::tertiaryLabel, m_body);
    searchRow->addWidget(m_searchCount);
    body->addLayout(searchRow);
    m_groupsLayout = new QVBoxLayout;
    m_groupsLayout->setSpacing(0);
    body->addLayout(m_groupsLayout);
    body->addSpacing(4);
    auto* hint = smallLabel(tr("Right-click a row to pin that measure to the top."), Appearance::caption2(),
                            Appearance::tertiaryLabel, m_body);
    hint->setWordWrap(true);
    body->addWidget(hint);
    lessUsed->addWidget(m_body);
    column->addWidget(m_lessUsed);

    // The newcomer banner.
    m_banner = new QFrame(this);
    m_banner->setObjectName(QStringLiteral("newcomerBanner"));
    const QColor tint = Appearance::faded(Appearance::accent, 0.12);
    m_banner->setStyleSheet(
        QStringLiteral("#newcomerBanner { background-color: %1; border-radius: 6px; }").arg(Appearance::css(tint)));
    auto* banner = new QVBoxLayout(m_banner);
    banner->setContentsMargins(8, 8, 8, 8);
    banner->setSpacing(6);
    m_bannerText = new QLabel(m_banner);
    m_bannerText->setTextFormat(Qt::RichText);
    m_bannerText->setTextInteractionFlags(Qt::NoTextInteraction);
    m_bannerText->setOpenExternalLinks(false);
    m_bannerText->setWordWrap(true);
    m_bannerText->setFont(Appearance::caption());
    banner->addWidget(m_bannerText);
    auto* answers = new QHBoxLayout;
    answers->setSpacing(12);
    m_show = new QToolButton(m_banner);
    m_show->setText(tr("show"));
    m_hide = new QToolButton(m_banner);
    m_hide->setText(tr("hide"));
    for (QToolButton* button : {m_show, m_hide}) {
        button->setAutoRaise(true);
        button->setFont(Appearance::caption());
        Appearance::setTextColour(button, Appearance::accent);
        button->setCursor(Qt::PointingHandCursor);
        answers->addWidget(button);
    }
    answers->addStretch(1);
    banner->addLayout(answers);
    connect(m_show, &QToolButton::clicked, this, [this] {
        if (!m_newcomer)
            return;
        const quint8 code = *m_newcomer;
        // Always chosen, even when it already is: the answer is "show me".
        m_filters.setMeasure(code);
        rememberKnown(code);
    });
    connect(m_hide, &QToolButton::clicked, this, [this] {
        if (m_newcomer)
            rememberKnown(*m_newcomer);
    });
    auto* bannerBox = new QVBoxLayout;
    bannerBox->setContentsMargins(0, 6, 0, 0);
    bannerBox->addWidget(m_banner);
    column->addLayout(bannerBox);

    connect(&m_features, &FeatureIndex::revisionChanged, this, [this] {
        seedKnown();
        rebuild();
    });
    connect(&m_filters, &Filters::measureChanged, this, &MeasureList::markChosen);
    connect(&m_settings, &Settings::changed, this, [this](const QString& key) {
        if (key == MeasureShelf::pinnedKey || key == MeasureShelf::expandedKey || key == MeasureShelf::knownKey)
            rebuild();
    });
    seedKnown();
    rebuild();
}

void MeasureList::setMeasureSlider(QWidget* slider)
{
    if (slider)
        m_sliderSlot->addWidget(slider);
}

void MeasureList::setTally(const FilterTally& tally)
{
    m_tally = tally;
    for (MeasureRow* row : m_pinnedRows)
        row->setCount(m_tally.measureCount(row->code()));
    for (MeasureRow* row : m_groupRows)
        row->setCount(m_tally.measureCount(row->code()));
}

void MeasureList::togglePin(quint8 code)
{
    const std::vector<quint8> pins = MeasureCodes::read(m_settings.stringValue(MeasureShelf::pinnedKey));
    m_settings.setString(MeasureShelf::pinnedKey, MeasureCodes::write(MeasureShelf::togglePin(pins, code)));
}

void MeasureList::rememberKnown(quint8 code)
{
    const std::vector<quint8> known = MeasureCodes::read(m_settings.stringValue(MeasureShelf::knownKey));
    m_settings.setString(MeasureShelf::knownKey, MeasureCodes::write(MeasureShelf::rememberKnown(known, code)));
}

bool MeasureList::hasLessUsed() const
{
    return !m_lessUsed->isHidden();
}

QString MeasureList::searchCountText() const
{
    return m_searchCount->text();
}

QStringList MeasureList::groupHeadings() const
{
    QStringList headings;
    for (QWidget* widget : m_groupWidgets)
        if (auto* label = qobject_cast<QLabel*>(widget))
            headings.append(label->text());
    return headings;
}

bool MeasureList::hasBanner() const
{
    return !m_banner->isHidden();
}

void MeasureList::seedKnown()
{
    // The measures there at the first load with any are known, not new.
    if (const std::optional<QString> seeded
        = MeasureShelf::seededKnown(m_settings.stringValue(MeasureShelf::knownKey), m_features.available()))
        m_settings.setString(MeasureShelf::knownKey, *seeded);
}

void MeasureList::discard(std::vector<QWidget*>& widgets)
{
    // A row may be the one whose click or menu led here: it goes later.
    for (QWidget* widget : widgets) {
        widget->hide();
        widget->deleteLater();
    }
    widgets.clear();
}

MeasureRow* MeasureList::makeRow(const Measure& measure, QWidget* parent)
{
    auto* row = new MeasureRow(measure.code, measure.displayName(), parent);
    row->setOn(m_filters.measure() == measure.code);
    row->setCount(m_tally.measureCount(measure.code));
    row->setContextMenuPolicy(Qt::CustomContextMenu);
    const quint8 code = measure.code;
    connect(row, &QAbstractButton::clicked, this, [this, code] { choose(code); });
    connect(row, &QWidget::customContextMenuRequested, this,
            [this, row](const QPoint& position) { showRowMenu(row, position); });
    return row;
}

void MeasureList::rebuild()
{
    const std::vector<Measure>& available = m_features.available();
    const std::vector<quint8> pins = MeasureCodes::read(m_settings.stringValue(MeasureShelf::pinnedKey));

    std::vector<QWidget*> old(m_pinnedRows.begin(), m_pinnedRows.end());
    discard(old);
    m_pinnedRows.clear();
    for (const Measure& measure : MeasureShelf::pinned(available, pins)) {
        MeasureRow* row = makeRow(measure, this);
        m_pinnedLayout->addWidget(row);
        m_pinnedRows.push_back(row);
    }

    m_rest = MeasureShelf::lessUsed(available, pins);
    const bool open = m_settings.boolValue(MeasureShelf::expandedKey, false);
    m_lessUsed->setHidden(m_rest.empty());
    m_header->setOpen(open);
    m_header->setNumber(qint64(m_rest.size()));
    m_body->setHidden(!open);
    rebuildGroups();
    updateBanner();
}

void MeasureList::rebuildGroups()
{
    discard(m_groupWidgets);
    m_groupRows.clear();
    if (m_rest.empty() || m_body->isHidden())
        return;
    const std::vector<Measure> shown = MeasureShelf::search(m_rest, m_search->text());
    m_searchCount->setText(tr("%1 of %2").arg(shown.size()).arg(m_rest.size()));
    for (const MeasureShelf::Group& group : MeasureShelf::groups(shown)) {
        QLabel* heading
            = smallLabel(Measure::label(group.group), Appearance::caption2(), Appearance::tertiaryLabel, m_body);
        heading->setContentsMargins(0, 6, 0, 0);
        m_groupsLayout->addWidget(heading);
        m_groupWidgets.push_back(heading);
        for (const Measure& measure : group.members) {
            MeasureRow* row = makeRow(measure, m_body);
            m_groupsLayout->addWidget(row);
            m_groupWidgets.push_back(row);
            m_groupRows.push_back(row);
        }
    }
}

void MeasureList::updateBanner()
{
    const std::optional<Measure> newcomer
        = MeasureShelf::newcomer(m_features.available(), m_settings.stringValue(MeasureShelf::knownKey));
    m_newcomer = newcomer ? std::optional(newcomer->code) : std::nullopt;
    m_banner->setHidden(!newcomer);
    if (!newcomer)
        return;
    const auto stat = m_features.stats().find(newcomer->code);
    const qint64 count = stat != m_features.stats().end() ? stat->second.count : 0;
    m_bannerText->setText(bannerHtml(tr("the system started computing **%@** · %lld photos have a value"),
                                     newcomer->displayName(), count));
}

void MeasureList::markChosen()
{
    const std::optional<quint8> chosen = m_filters.measure();
    for (MeasureRow* row : m_pinnedRows)
        row->setOn(chosen == row->code());
    for (MeasureRow* row : m_groupRows)
        row->setOn(chosen == row->code());
}

void MeasureList::choose(quint8 code)
{
    // A second click on the chosen measure lets it go.
    if (m_filters.measure() == code)
        m_filters.setMeasure(std::nullopt);
    else
        m_filters.setMeasure(code);
}

void MeasureList::showRowMenu(MeasureRow* row, const QPoint& position)
{
    const quint8 code = row->code();
    const bool pinned = [&] {
        const std::vector<quint8> pins = MeasureCodes::read(m_settings.stringValue(MeasureShelf::pinnedKey));
        return std::find(pins.begin(), pins.end(), code) != pins.end();
    }();
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(pinned ? tr("unpin") : tr("pin to top"), this, [this, code] { togglePin(code); });
    menu->popup(row->mapToGlobal(position));
}

} // namespace corvellane
