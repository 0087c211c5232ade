#include "ui/import/ImportSheet.h"

#include "import/ImportSession.h"
#include "import/PhotosImport.h"
#include "platform/system/Plural.h"
#include "platform/system/Settings.h"
#include "ui/common/Appearance.h"
#include "ui/common/QuitCommand.h"
#include "ui/common/SheetFrame.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvellane {

namespace {

using Appearance::orange;

constexpr int importSheetWidth = 420;
constexpr int rowSpacing = 14;

using SheetFrame::headline;
using SheetFrame::label;

void smaller(QLabel* text, double factor)
{
    QFont font = text->font();
    font.setPointSizeF(font.pointSizeF() * factor);
    text->setFont(font);
}

// One page of the sheet: a column with the sheet's spacing and no margins.
QVBoxLayout* page(QWidget* widget)
{
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(rowSpacing);
    return column;
}

QPushButton* button(const QString& name, const QString& text, QWidget* parent)
{
    auto* made = new QPushButton(text, parent);
    made->setObjectName(name);
    made->setAutoDefault(false);
    return made;
}

QHBoxLayout* trailing(std::initializer_list<QPushButton*> buttons)
{
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    for (QPushButton* pushed : buttons)
        row->addWidget(pushed);
    return row;
}

} // namespace

QString ImportSheet::importText(qint64 photos)
{
    return plural(photos, tr("Import %n photo into the library"), tr("Import %n photos into the library"));
}

QString ImportSheet::importedText(qint64 photos)
{
    return plural(photos, tr("Imported %n photo"), tr("Imported %n photos"));
}

QString ImportSheet::unconvertedText(qint64 photos)
{
    return plural(photos, tr("%n photo was imported without conversion"),
                  tr("%n photos were imported without conversion"));
}

QString ImportSheet::failedText(qint64 files)
{
    return plural(files, tr("%n file couldn't be imported and stays marked as to import."),
                  tr("%n files couldn't be imported and stay marked as to import."));
}

QString ImportSheet::byteCount(qint64 bytes)
{
    if (bytes == 0)
        return tr("Zero KB");
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

ImportSheet::ImportSheet(ImportSession& session, PhotosImport& importer, Settings& settings, QWidget* parent)
    : QDialog(parent)
    , m_session(session)
    , m_importer(importer)
    , m_settings(settings)
{
    QVBoxLayout* layout = SheetFrame::frame(*this, tr("Import"), importSheetWidth, rowSpacing);
    QuitCommand::addTo(this);

    // The options form.
    m_idle = new QWidget(this);
    QVBoxLayout* idle = page(m_idle);
    m_count = headline(QStringLiteral("count"), m_idle);
    idle->addWidget(m_count);
    m_album = new QLineEdit(m_idle);
    m_album->setObjectName(QStringLiteral("album"));
    m_album->setPlaceholderText(tr("Album"));
    idle->addWidget(m_album);
    m_convert = new QCheckBox(tr("Convert to HEIC"), m_idle);
    m_convert->setObjectName(QStringLiteral("convert"));
    m_convert->setChecked(m_settings.boolValue(QString::fromLatin1(convertKey), false));
    idle->addWidget(m_convert);
    m_modes = new QWidget(m_idle);
    m_modes->setObjectName(QStringLiteral("modes"));
    auto* segments = new QHBoxLayout(m_modes);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    m_modeGroup = new QButtonGroup(this);
    m_modeGroup->setExclusive(true);
    const HEICMode chosen = storedMode().value_or(heicmode::defaultMode);
    for (HEICMode mode : heicmode::all) {
        auto* segment = new QToolButton(m_modes);
        segment->setObjectName(heicmode::rawValue(mode));
        segment->setText(heicmode::label(mode));
        segment->setCheckable(true);
        segment->setChecked(mode == chosen);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_modeGroup->addButton(segment, int(mode));
        segments->addWidget(segment);
    }
    Appearance::setSegmentedLook(m_modes);
    idle->addWidget(m_modes);
    m_explanation = label(QStringLiteral("explanation"), Appearance::chromeSecondary, m_idle);
    smaller(m_explanation, 0.92);
    idle->addWidget(m_explanation);
    QLabel* note = label(QStringLiteral("note"), Appearance::chromeSecondary, m_idle);
    note->setText(tr(
        "Copies go into the library with their stars. Files on the disk stay as they are; photos you left out aren't "
        "imported. Photos already imported are skipped."));
    smaller(note, 0.92);
    idle->addWidget(note);
    m_cancel = button(QStringLiteral("cancel"), tr("Cancel"), m_idle);
    m_import = button(QStringLiteral("import"), tr("Import"), m_idle);
    idle->addLayout(trailing({m_cancel, m_import}));
    layout->addWidget(m_idle);

    // The progress.
    m_running = new QWidget(this);
    QVBoxLayout* running = page(m_running);
    QLabel* importing = headline(QStringLiteral("importing"), m_running);
    importing->setText(tr("Importing\u2026"));
    running->addWidget(importing);
    m_progress = new QProgressBar(m_running);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setTextVisible(false);
    running->addWidget(m_progress);
    m_counter = label(QStringLiteral("counter"), Appearance::chromeSecondary, m_running);
    smaller(m_counter, 0.85);
    QFont digits = m_counter->font();
    digits.setStyleHint(QFont::Monospace); // digits of equal width, so the counter does not jitter
    digits.setFamily(QStringLiteral("DejaVu Sans Mono"));
    m_counter->setFont(digits);
    running->addWidget(m_counter);
    layout->addWidget(m_running);

    // The outcome.
    m_finished = new QWidget(this);
    QVBoxLayout* finished = page(m_finished);
    m_imported = headline(QStringLiteral("imported"), m_finished);
    finished->addWidget(m_imported);
    m_saved = label(QStringLiteral("saved"), Appearance::chromeSecondary, m_finished);
    finished->addWidget(m_saved);
    m_albumUsed = label(QStringLiteral("albumUsed"), Appearance::chromeSecondary, m_finished);
    finished->addWidget(m_albumUsed);
    m_unconverted = label(QStringLiteral("unconverted"), Appearance::chromeSecondary, m_finished);
    finished->addWidget(m_unconverted);
    m_failures = label(QStringLiteral("failures"), orange, m_finished);
    finished->addWidget(m_failures);
    m_done = button(QStringLiteral("done"), tr("Done"), m_finished);
    finished->addLayout(trailing({m_done}));
    layout->addWidget(m_finished);

    // A run that could not start.
    m_failed = new QWidget(this);
    QVBoxLayout* failed = page(m_failed);
    QLabel* failedTitle = headline(QStringLiteral("failedTitle"), m_failed);
    failedTitle->setText(tr("Import failed"));
    failed->addWidget(failedTitle);
    m_message = label(QStringLiteral("message"), Appearance::chromeSecondary, m_failed);
    failed->addWidget(m_message);
    m_close = button(QStringLiteral("close"), tr("Close"), m_failed);
    failed->addLayout(trailing({m_close}));
    layout->addWidget(m_failed);

    connect(m_cancel, &QPushButton::clicked, this, &ImportSheet::reject);
    connect(m_import, &QPushButton::clicked, this, &ImportSheet::startImport);
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_convert, &QCheckBox::toggled, this, [this](bool on) {
        m_settings.setBool(QString::fromLatin1(convertKey), on);
        showMode();
    });
    connect(m_modeGroup, &QButtonGroup::idClicked, this, [this](int id) {
        m_settings.setString(QString::fromLatin1(heicmode::settingKey), heicmode::rawValue(HEICMode(id)));
        showMode();
    });
    connect(&m_importer, &PhotosImport::phaseChanged, this, &ImportSheet::showPhase);
    connect(&m_session, &ImportSession::decisionsChanged, this, &ImportSheet::showPhase);
    connect(&m_session, &ImportSession::itemsChanged, this, &ImportSheet::showPhase);
    showMode();
    showPhase();
}

std::optional<HEICMode> ImportSheet::storedMode() const
{
    return heicmode::fromRawValue(
        m_settings.stringValue(QString::fromLatin1(heicmode::settingKey), heicmode::rawValue(heicmode::defaultMode)));
}

bool ImportSheet::isRunning() const
{
    return m_importer.phase().kind == PhotosImport::Phase::Kind::running || m_importer.isRunning();
}

void ImportSheet::showMode()
{
    const bool on = m_convert->isChecked();
    m_modes->setVisible(on);
    m_explanation->setVisible(on);
    const HEICMode mode = storedMode().value_or(heicmode::defaultMode);
    if (QAbstractButton* segment = m_modeGroup->button(int(mode)))
        segment->setChecked(true);
    m_explanation->setText(heicmode::explanation(mode));
    showPhase();
}

void ImportSheet::startImport()
{
    // One press starts one copy: the button stays off until the sheet shows the form again.
    if (!m_import->isEnabled() || m_importer.isRunning())
        return;
    m_import->setEnabled(false);
    const std::optional<HEICMode> mode
        = m_convert->isChecked() ? storedMode().value_or(heicmode::defaultMode) : std::optional<HEICMode>();
    // The run belongs to the importer: it goes on, and ends, whatever becomes of the sheet.
    m_run.emplace(m_importer.run(&m_session, m_album->text(), mode));
}

void ImportSheet::showPhase()
{
    using Kind = PhotosImport::Phase::Kind;
    const PhotosImport::Phase& phase = m_importer.phase();
    m_idle->setVisible(phase.kind == Kind::idle);
    m_running->setVisible(phase.kind == Kind::running);
    m_finished->setVisible(phase.kind == Kind::finished);
    m_failed->setVisible(phase.kind == Kind::failed);

    if (phase.kind == Kind::idle && !m_importer.isRunning())
        m_import->setEnabled(true);
    m_count->setText(importText(m_session.pending().size()));

    m_progress->setRange(0, std::max(phase.total, 1));
    m_progress->setValue(std::clamp(phase.done, 0, std::max(phase.total, 1)));
    m_counter->setText(tr("%1 / %2").arg(phase.done).arg(phase.total));

    m_imported->setText(importedText(phase.imported));
    m_saved->setVisible(phase.saved > 0);
    m_saved->setText(tr("HEIC saved %1").arg(byteCount(phase.saved)));
    m_albumUsed->setVisible(!phase.album.isEmpty());
    m_albumUsed->setText(tr("Album: %1").arg(phase.album));
    m_unconverted->setVisible(phase.unconverted > 0);
    m_unconverted->setText(unconvertedText(phase.unconverted));
    m_failures->setVisible(phase.failed > 0);
    // Each failure with its cause, so the user knows what to do before emptying the card.
    QString failures = failedText(phase.failed);
    constexpr int shownCauses = 8;
    for (qsizetype i = 0; i < std::min<qsizetype>(phase.failures.size(), shownCauses); ++i)
        failures += u'\n' + phase.failures[i];
    if (phase.failures.size() > shownCauses)
        failures += u'\n' + tr("and %1 more").arg(phase.failures.size() - shownCauses);
    m_failures->setText(failures);
    m_message->setText(phase.message);

    // Return presses whichever of Import, Done and Close is shown.
    for (QPushButton* pushed : {m_import, m_done, m_close})
        pushed->setDefault(false);
    QPushButton* preferred = phase.kind == Kind::idle ? m_import
        : phase.kind == Kind::finished                ? m_done
        : phase.kind == Kind::failed                  ? m_close
                                                      : nullptr;
    if (preferred)
        preferred->setDefault(true);

    SheetFrame::fitHeight(*this, importSheetWidth);
}

void ImportSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        m_album->setText(QFileInfo(m_session.folder()).fileName());
}

void ImportSheet::reject()
{
    if (isRunning())
        return;
    QDialog::reject();
}

void ImportSheet::closeEvent(QCloseEvent* event)
{
    if (isRunning()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

} // namespace corvellane
