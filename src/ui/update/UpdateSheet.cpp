#include "ui/update/UpdateSheet.h"

#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"
#include "ui/common/Appearance.h"
#include "ui/common/QuitCommand.h"
#include "ui/common/SheetFrame.h"
#include "ui/common/Spinner.h"
#include "update/UpdateCheck.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvellane {

namespace {

using Appearance::orange;

constexpr int updateSheetWidth = 340;

using SheetFrame::label;

} // namespace

UpdateSheet::UpdateSheet(UpdateCheck& check, QWidget* parent, Opener opener)
    : QDialog(parent)
    , m_check(check)
    , m_opener(opener ? std::move(opener) : Opener([](const QUrl& url) { return QDesktopServices::openUrl(url); }))
{
    QVBoxLayout* layout = SheetFrame::frame(*this, tr("Update"), updateSheetWidth, 14);
    QuitCommand::addTo(this);

    QLabel* title = SheetFrame::headline(QStringLiteral("title"), this);
    title->setText(tr("Update"));
    layout->addWidget(title);

    m_progress = new QWidget(this);
    auto* progressRow = new QHBoxLayout(m_progress);
    progressRow->setContentsMargins(0, 0, 0, 0);
    progressRow->setSpacing(8);
    m_spinner = new Spinner(16, m_progress);
    progressRow->addWidget(m_spinner, 0, Qt::AlignVCenter);
    QLabel* checking = label(QStringLiteral("checking"), QColor(), m_progress);
    checking->setText(tr("Checking\u2026"));
    checking->setWordWrap(false);
    progressRow->addWidget(checking, 0, Qt::AlignVCenter);
    progressRow->addStretch(1);
    layout->addWidget(m_progress);

    m_current = label(QStringLiteral("current"), Appearance::chromeSecondary, this);
    layout->addWidget(m_current);

    m_available = label(QStringLiteral("available"), QColor(), this);
    layout->addWidget(m_available);
    m_instruction = label(QStringLiteral("instruction"), Appearance::chromeSecondary, this);
    // Corvellane is built from its source here: the download is the new source.
    m_instruction->setText(
        QStringLiteral("Download the new source, unpack it and start it with scripts/run, in place of "
                       "the previous one. Your folders, judgements and settings stay."));
    QFont caption = m_instruction->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    m_instruction->setFont(caption);
    layout->addWidget(m_instruction);
    m_open = new QPushButton(tr("Open the download page"), this);
    m_open->setObjectName(QStringLiteral("openPage"));
    connect(m_open, &QPushButton::clicked, this, &UpdateSheet::openPage);
    layout->addWidget(m_open, 0, Qt::AlignLeft);

    m_unopened = new QWidget(this);
    auto* unopenedColumn = new QVBoxLayout(m_unopened);
    unopenedColumn->setContentsMargins(0, 0, 0, 0);
    unopenedColumn->setSpacing(6);
    QLabel* noBrowser = label(QStringLiteral("noBrowser"), orange, m_unopened);
    noBrowser->setText(tr("No web browser could be opened. The download page is at this address:"));
    unopenedColumn->addWidget(noBrowser);
    auto* addressRow = new QHBoxLayout;
    addressRow->setSpacing(8);
    // A field rather than a label: an address of any length stays whole, to select or copy.
    m_address = new QLineEdit(m_unopened);
    m_address->setObjectName(QStringLiteral("address"));
    m_address->setReadOnly(true);
    addressRow->addWidget(m_address, 1);
    auto* copy = new QPushButton(tr("Copy Address"), m_unopened);
    copy->setObjectName(QStringLiteral("copyAddress"));
    copy->setAutoDefault(false);
    connect(copy, &QPushButton::clicked, this,
            [this] { QGuiApplication::clipboard()->setText(m_check.page().toString(QUrl::FullyEncoded)); });
    addressRow->addWidget(copy);
    unopenedColumn->addLayout(addressRow);
    m_unopened->setVisible(false);
    layout->addWidget(m_unopened);

    m_failure = label(QStringLiteral("failure"), orange, this);
    layout->addWidget(m_failure);

    auto* closeRow = new QHBoxLayout;
    closeRow->addStretch(1);
    auto* close = new QPushButton(tr("Close"), this);
    close->setObjectName(QStringLiteral("close"));
    // Return belongs to the download button alone; Close has no key.
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    closeRow->addWidget(close);
    layout->addLayout(closeRow);

    connect(&m_check, &UpdateCheck::stateChanged, this, &UpdateSheet::showState);
    connect(this, &QDialog::finished, this, [this] { m_check.setPresenting(false); });
    showState();
}

void UpdateSheet::showState()
{
    const UpdateCheck::State state = m_check.state();
    const bool progress = state == UpdateCheck::State::idle || state == UpdateCheck::State::checking;
    const bool available = state == UpdateCheck::State::available;
    m_progress->setVisible(progress);
    m_current->setVisible(state == UpdateCheck::State::current);
    m_available->setVisible(available);
    m_instruction->setVisible(available);
    m_open->setVisible(available);
    m_unopened->setVisible(available && m_openFailed);
    m_address->setText(m_check.page().toString(QUrl::FullyEncoded));
    m_failure->setVisible(state == UpdateCheck::State::failed);

    m_current->setText(tr("You have the latest version (%1).").arg(UpdateCheck::shownText(m_check.version())));
    m_available->setText(
        tr("Version %1 is out. You have %2.")
            .arg(UpdateCheck::shownText(m_check.version()), UpdateCheck::shownText(m_check.installedVersion())));
    m_failure->setText(UpdateCheck::shownText(m_check.message(), 300));
    // Return opens the page only while there is one to open.
    m_open->setAutoDefault(available);
    m_open->setDefault(available);
    SheetFrame::fitHeight(*this, updateSheetWidth);
}

void UpdateSheet::openPage()
{
    if (m_check.state() != UpdateCheck::State::available)
        return;
    const QUrl page = m_check.page();
    if (!m_opener(page)) {
        // The sheet stays, so the address is not lost with it.
        Log::error(LogCategory::ui,
                   QStringLiteral("no web browser opened the download page %1").arg(page.toString(QUrl::FullyEncoded)));
        m_openFailed = true;
        showState();
        m_address->setFocus();
        m_address->selectAll();
        return;
    }
    accept();
}

} // namespace corvellane
