#include "ui/metadata/MetadataPanel.h"

#include "metadata/MetadataIndex.h"
#include "photos/AssetFacts.h"
#include "ui/common/Appearance.h"
#include "ui/common/Divider.h"
#include "ui/common/LocaleDates.h"
#include "ui/common/Symbols.h"
#include "ui/metadata/FlowLayout.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvellane {

namespace {

// The panel's colours and text sizes are the program's own.
constexpr QColor panelPrimary = Appearance::brightText;
constexpr QColor secondaryText = Appearance::tertiaryLabel;
constexpr QColor tertiaryText = Appearance::quietLabel;
constexpr QColor blue = Appearance::accent;
using Appearance::brown;
using Appearance::callout;
using Appearance::caption;
using Appearance::caption2;
using Appearance::pixelFont;
using Appearance::plainLabel;
using Appearance::purple;

QLabel* heading(const QString& title, QWidget* parent)
{
    return plainLabel(title.toUpper(), caption2(QFont::DemiBold), tertiaryText, parent);
}

// A value on a capsule of its tint, or (plain) just the text; with a search action a click
// searches for the value.
class Chip : public QAbstractButton
{
public:
    Chip(const QString& value, const QColor& tint, bool capsule, const QFont& font,
         const MetadataPanel::Search& onSearch, QWidget* parent)
        : QAbstractButton(parent)
        , m_tint(tint)
        , m_capsule(capsule)
    {
        setObjectName(QStringLiteral("chip"));
        setText(value);
        setFont(font);
        setFocusPolicy(Qt::NoFocus);
        if (onSearch) {
            setCursor(Qt::PointingHandCursor);
            setToolTip(MetadataPanel::tr("Show photos with ") + value);
            connect(this, &QAbstractButton::clicked, this, [onSearch, value] { onSearch(value); });
        }
    }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        const QSize padding = m_capsule ? QSize(14, 6) : QSize(0, 0);
        return QSize(metrics.horizontalAdvance(text()), metrics.height()) + padding;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (m_capsule) {
            QPainterPath capsule;
            const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
            capsule.addRoundedRect(box, box.height() / 2, box.height() / 2);
            QColor fill = m_tint;
            fill.setAlphaF(0.15);
            painter.fillPath(capsule, fill);
        }
        painter.setFont(font());
        painter.setPen(m_tint);
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    }

private:
    QColor m_tint;
    bool m_capsule;
};

// A column of rows with the given spacing, as one row of the panel.
QVBoxLayout* stack(QVBoxLayout* column, int spacing)
{
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    column->addWidget(holder);
    return layout;
}

} // namespace

MetadataPanel::MetadataPanel(MetadataIndex* index, ModelContext* context, QWidget* parent)
    : QWidget(parent)
    , m_index(index)
    , m_context(context)
    , m_scroll(new QScrollArea(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    layout->addWidget(m_scroll);
    if (m_index) {
        connect(m_index, &MetadataIndex::currentChanged, this, &MetadataPanel::rebuild);
        connect(m_index, &MetadataIndex::noteChanged, this, &MetadataPanel::rebuild);
        connect(m_index, &MetadataIndex::fromExporterChanged, this, &MetadataPanel::rebuild);
    }
    rebuild();
}

MetadataPanel::~MetadataPanel() = default;

void MetadataPanel::setAsset(const std::optional<Asset>& asset)
{
    m_asset = asset;
    if (isVisible())
        load();
    rebuild();
}

void MetadataPanel::setOnSearch(Search onSearch)
{
    m_onSearch = std::move(onSearch);
    rebuild();
}

void MetadataPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    load();
}

void MetadataPanel::load()
{
    // Keyed by the photo: the same photo shown again loads nothing new.
    const QString key = m_asset ? m_asset->localIdentifier : QString();
    if (!m_index || m_loadedKey == key)
        return;
    m_loadedKey = key;
    // The index drops what arrives for a photo no longer asked for.
    m_index->load(m_asset, m_context);
}

QString MetadataPanel::shown(const QString& value)
{
    QString text = value.section(QLatin1Char('\n'), 0, 0).trimmed();
    if (text.size() > maxValueLength)
        text = text.left(maxValueLength - 1) + QChar(0x2026);
    return text;
}

QString MetadataPanel::pixelSize(int width, int height)
{
    return QStringLiteral("%1 \u00D7 %2").arg(width).arg(height);
}

QString MetadataPanel::megapixels(int width, int height)
{
    return QString::asprintf("%.1f Mpx", double(width) * double(height) / 1'000'000.0);
}

void MetadataPanel::rebuild()
{
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("metadataContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(16);

    if (!m_asset) {
        auto* none = plainLabel(tr("No photo"), callout(), secondaryText, content);
        none->setObjectName(QStringLiteral("noPhoto"));
        column->addWidget(none);
    } else {
        const bool searchable = m_index && m_index->fromExporter() && m_onSearch;
        const std::optional<AssetMetadata> current = m_index ? m_index->current() : std::nullopt;
        const AssetMetadata facts = current.value_or(AssetMetadata{});
        addIdentity(column);
        addExposure(column);
        addSection(column, tr("People"), facts.people, blue, searchable);
        addSection(column, tr("Animals"), facts.pets, brown, searchable);
        addPlace(column, searchable);
        addSection(column, tr("Occasion"), facts.occasion, purple, searchable);
        addSection(column, tr("What the system sees"), facts.scenes, secondaryText, searchable);
        addText(column);
        addNative(column);
    }
    addNote(column);
    column->addStretch(1);

    m_content = content;
    m_scroll->setWidget(content); // deletes the previous content
    updateGeometry();
}

QSize MetadataPanel::sizeHint() const
{
    const int width = m_scroll->viewport()->width() > 0 ? m_scroll->viewport()->width() : 300;
    const QWidget* content = m_scroll->widget();
    const int height = !content        ? 0
        : content->hasHeightForWidth() ? content->heightForWidth(width)
                                       : content->sizeHint().height();
    return {width, height + 2 * m_scroll->frameWidth()};
}

void MetadataPanel::addIdentity(QVBoxLayout* column)
{
    QVBoxLayout* rows = stack(column, 3);
    const std::optional<AssetMetadata>& current = m_index ? m_index->current() : std::nullopt;
    const QString name
        = current && current->filename && !current->filename->isEmpty() ? shown(*current->filename) : tr("untitled");
    auto* nameLabel = plainLabel(name, pixelFont(12, QFont::DemiBold), panelPrimary, nullptr);
    nameLabel->setObjectName(QStringLiteral("name"));
    nameLabel->setWordWrap(true);
    nameLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // At most two lines.
    nameLabel->setMaximumHeight(QFontMetrics(nameLabel->font()).lineSpacing() * 2);
    rows->addWidget(nameLabel);
    if (m_asset->creationDate) {
        const QDateTime when = QDateTime::fromMSecsSinceEpoch(qint64(*m_asset->creationDate * 1000.0));
        const QString text = LocaleDates::dayMonthYear(when.date(), QLocale::LongFormat) + QStringLiteral(", ")
            + QLocale().toString(when.time(), QLocale::ShortFormat);
        auto* date = plainLabel(text, caption(), secondaryText, nullptr);
        date->setObjectName(QStringLiteral("date"));
        rows->addWidget(date);
    }
}

void MetadataPanel::addExposure(QVBoxLayout* column)
{
    const std::optional<AssetMetadata>& current = m_index ? m_index->current() : std::nullopt;
    if (!current)
        return;
    const std::optional<QString> line
        = AssetFacts::exposureLine(current->focalLength, current->aperture, current->shutter, current->iso);
    if (!line && !current->camera)
        return;
    QVBoxLayout* rows = stack(column, 4);
    if (line) {
        QFont mono = callout();
        mono.setFamily(QStringLiteral("DejaVu Sans Mono"));
        mono.setStyleHint(QFont::Monospace);
        auto* label = plainLabel(*line, mono, panelPrimary, nullptr);
        label->setObjectName(QStringLiteral("exposureLine"));
        rows->addWidget(label);
    }
    if (current->camera) {
        auto* camera = plainLabel(shown(*current->camera), caption(), secondaryText, nullptr);
        camera->setObjectName(QStringLiteral("camera"));
        rows->addWidget(camera);
    }
    if (current->lens && current->lens != current->camera) {
        auto* lens = plainLabel(shown(*current->lens), caption(), tertiaryText, nullptr);
        lens->setObjectName(QStringLiteral("lens"));
        lens->setWordWrap(true);
        rows->addWidget(lens);
    }
    if (current->flash.value_or(false)) {
        auto* flash = new QWidget;
        flash->setObjectName(QStringLiteral("flash"));
        auto* row = new QHBoxLayout(flash);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        auto* symbol = new QLabel(flash);
        symbol->setPixmap(Symbols::icon(u"bolt.fill", secondaryText, 11).pixmap(11, 11));
        row->addWidget(symbol);
        row->addWidget(plainLabel(tr("flash"), caption(), secondaryText, flash));
        row->addStretch(1);
        rows->addWidget(flash);
    }
}

void MetadataPanel::addSection(QVBoxLayout* column, const QString& title, const QStringList& values, const QColor& tint,
                               bool searchable)
{
    if (values.isEmpty())
        return;
    QVBoxLayout* rows = stack(column, 5);
    rows->parentWidget()->setObjectName(QStringLiteral("section:") + title);
    rows->addWidget(heading(title, nullptr));
    auto* chips = new QWidget;
    auto* flow = new FlowLayout(4, chips);
    for (qsizetype i = 0; i < values.size() && i < maxChips; ++i)
        flow->addWidget(new Chip(shown(values[i]), tint, true, caption(), searchable ? m_onSearch : Search(), chips));
    rows->addWidget(chips);
}

void MetadataPanel::addPlace(QVBoxLayout* column, bool searchable)
{
    const std::optional<AssetMetadata>& current = m_index ? m_index->current() : std::nullopt;
    if (!current || current->place.isEmpty())
        return;
    column->addWidget(heading(tr("Place"), nullptr));
    if (searchable) {
        auto* parts = new QWidget;
        parts->setObjectName(QStringLiteral("place"));
        auto* flow = new FlowLayout(0, parts);
        for (qsizetype i = 0; i < current->place.size() && i < maxChips; ++i) {
            if (i > 0)
                flow->addWidget(plainLabel(tr(" \u00B7 "), callout(), secondaryText, parts));
            flow->addWidget(new Chip(shown(current->place[i]), panelPrimary, false, callout(), m_onSearch, parts));
        }
        column->addWidget(parts);
    } else {
        QStringList parts;
        for (const QString& part : current->place.mid(0, maxChips))
            parts.append(shown(part));
        auto* text = plainLabel(parts.join(QStringLiteral(" \u00B7 ")), callout(), panelPrimary, nullptr);
        text->setObjectName(QStringLiteral("placeText"));
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(text);
    }
}

void MetadataPanel::addText(QVBoxLayout* column)
{
    const std::optional<AssetMetadata>& current = m_index ? m_index->current() : std::nullopt;
    if (!current || current->words.isEmpty())
        return;
    QVBoxLayout* rows = stack(column, 6);
    auto* toggle = new QToolButton;
    toggle->setObjectName(QStringLiteral("wordsToggle"));
    toggle->setAutoRaise(true);
    toggle->setFocusPolicy(Qt::NoFocus);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setText(tr("Text in the photo (%1)").arg(current->words.size()));
    toggle->setIcon(Symbols::icon(m_showingWords ? u"chevron.down" : u"chevron.right", secondaryText, 11));
    toggle->setFont(caption());
    toggle->setStyleSheet(QStringLiteral("QToolButton { color: %1; font-weight: 600; border: none; }")
                              .arg(Appearance::css(secondaryText)));
    connect(toggle, &QToolButton::clicked, this, [this] {
        m_showingWords = !m_showingWords;
        // After the click has been handled: the button is rebuilt with the panel.
        QMetaObject::invokeMethod(this, &MetadataPanel::rebuild, Qt::QueuedConnection);
    });
    rows->addWidget(toggle, 0, Qt::AlignLeft);
    if (m_showingWords) {
        QStringList words;
        for (const QString& word : current->words)
            words.append(shown(word));
        auto* text = plainLabel(words.join(QLatin1Char(' ')), caption(), secondaryText, nullptr);
        text->setObjectName(QStringLiteral("words"));
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        rows->addWidget(text);
    }
}

void MetadataPanel::addNative(QVBoxLayout* column)
{
    QVBoxLayout* rows = stack(column, 4);
    rows->addWidget(Divider::make(nullptr));
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    auto* size = plainLabel(pixelSize(m_asset->pixelWidth, m_asset->pixelHeight), caption(), panelPrimary, nullptr);
    size->setObjectName(QStringLiteral("pixelSize"));
    auto* mpx = plainLabel(megapixels(m_asset->pixelWidth, m_asset->pixelHeight), caption(), secondaryText, nullptr);
    mpx->setObjectName(QStringLiteral("megapixels"));
    row->addWidget(size);
    row->addWidget(mpx);
    row->addStretch(1);
    rows->addLayout(row);
    const QStringList traits = AssetFacts::traits(*m_asset);
    if (!traits.isEmpty()) {
        auto* line = plainLabel(traits.join(QStringLiteral(" \u00B7 ")), caption(), secondaryText, nullptr);
        line->setObjectName(QStringLiteral("traits"));
        rows->addWidget(line);
    }
}

void MetadataPanel::addNote(QVBoxLayout* column)
{
    if (!m_index || !m_index->note())
        return;
    QVBoxLayout* rows = stack(column, 8);
    rows->addWidget(Divider::make(nullptr));
    auto* note = plainLabel(*m_index->note(), caption(), secondaryText, nullptr);
    note->setObjectName(QStringLiteral("note"));
    note->setWordWrap(true);
    rows->addWidget(note);
    // No "Download original for camera details" here: every original is a
    // local file, already read when the photo was shown, so a download would
    // find nothing more.
}

} // namespace corvellane
