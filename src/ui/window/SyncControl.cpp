#include "ui/window/SyncControl.h"

#include "app/RootView.h"
#include "photos/AlbumSync.h"
#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"
#include "platform/system/Settings.h"
#include "sync/LibrarySync.h"
#include "sync/SyncFolder.h"
#include "ui/common/Appearance.h"
#include "ui/common/Symbols.h"

#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QWidgetAction>

namespace corvellane {

const QString SyncControl::chooserMessage = QStringLiteral(
    "Shared folder \u2014 ideally one a sync service keeps on every device, so it travels between them.");

SyncControl::SyncControl(RootView& root, QWidget* parent)
    : BusyButton(tr("sync"), QStringLiteral("arrow.triangle.2.circlepath"), tr("sync"), parent)
    , m_root(root)
    , m_menu(new QMenu(this))
{
    setObjectName(QStringLiteral("syncControl"));
    setMenu(m_menu);
    setPopupMode(QToolButton::InstantPopup);
    m_chooser = [this](const QString& start) {
        const std::unique_ptr<QFileDialog> dialog = makeChooserDialog(window(), start);
        if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
            return QString();
        return dialog->selectedFiles().constFirst();
    };
    connect(m_menu, &QMenu::aboutToShow, this, &SyncControl::rebuildMenu);
    connect(&m_root.sync(), &LibrarySync::isWorkingChanged, this, [this] { setBusy(m_root.sync().isWorking()); });
    setBusy(m_root.sync().isWorking());
    rebuildMenu();
}

SyncControl::~SyncControl() = default;

std::unique_ptr<QFileDialog> SyncControl::makeChooserDialog(QWidget* parent, const QString& start)
{
    auto dialog = std::make_unique<QFileDialog>(parent, tr("Choose the shared folder"), start);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    // Qt's own dialog, which has room for the message; a title is cut by the window manager.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setLabelText(QFileDialog::Accept, tr("Choose"));
    if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout())) {
        auto* message = new QLabel(chooserMessage, dialog.get());
        message->setObjectName(QStringLiteral("chooserMessage"));
        message->setWordWrap(true);
        grid->addWidget(message, grid->rowCount(), 0, 1, grid->columnCount());
    }
    return dialog;
}

void SyncControl::rebuildMenu()
{
    m_menu->clear();
    Settings& settings = m_root.settings();
    const QColor ink = Appearance::chromeText;
    const bool chosen = SyncFolder::isChosen(settings);

    QAction* now = m_menu->addAction(Symbols::icon(u"arrow.triangle.2.circlepath", ink), tr("sync now"));
    now->setObjectName(QStringLiteral("syncNow"));
    now->setEnabled(chosen);
    now->setToolTip(tr("Reads every other device's file in the shared folder and writes this one's"));
    connect(now, &QAction::triggered, this, &SyncControl::syncNow);
    m_menu->addSeparator();

    QAction* choose = m_menu->addAction(Symbols::icon(u"folder", ink),
                                        chosen ? tr("change shared folder\u2026") : tr("choose shared folder\u2026"));
    choose->setObjectName(QStringLiteral("chooseFolder"));
    connect(choose, &QAction::triggered, this, &SyncControl::chooseFolder);

    if (const auto access = SyncFolder::resolve(settings)) {
        const QString name = QDir(access->path()).dirName();
        QAction* folder = m_menu->addAction(tr("folder: %1").arg(name));
        folder->setObjectName(QStringLiteral("folder"));
        folder->setEnabled(false);
    } else if (chosen) {
        // Kept while out of reach (an unmounted drive), or while another
        // folder stands at its path (its empty mount point): say so rather than hide it.
        const bool replaced = SyncFolder::availability(settings) == SyncFolder::Availability::replaced;
        QAction* folder = m_menu->addAction(
            (replaced ? tr("folder: %1 (another folder stands there; choose it again if it is the one)")
                      : tr("folder: %1 (out of reach)"))
                .arg(SyncFolder::chosenName(settings)));
        folder->setObjectName(QStringLiteral("folder"));
        folder->setEnabled(false);
    }

    if (const auto& summary = m_root.sync().summary()) {
        m_menu->addSeparator();
        // A summary may span several lines: a label shows them as written.
        auto* text = new QLabel(*summary);
        text->setTextFormat(Qt::PlainText);
        text->setContentsMargins(12, 4, 12, 6);
        Appearance::setTextColour(text, Appearance::chromeNote);
        auto* line = new QWidgetAction(m_menu);
        line->setObjectName(QStringLiteral("summary"));
        line->setDefaultWidget(text);
        line->setText(*summary);
        line->setEnabled(false);
        m_menu->addAction(line);
    }
}

QAction* SyncControl::item(const QString& name) const
{
    for (QAction* action : m_menu->actions()) {
        if (action->objectName() == name)
            return action;
    }
    return nullptr;
}

void SyncControl::syncNow()
{
    m_root.exchangeAll(RootView::AfterExchange::pullStarAlbums);
}

void SyncControl::chooseFolder()
{
    Settings& settings = m_root.settings();
    QString start;
    if (const auto access = SyncFolder::resolve(settings))
        start = access->path();
    const QString chosen = m_chooser ? m_chooser(start.isEmpty() ? QDir::homePath() : start) : QString();
    if (chosen.isEmpty())
        return;
    if (const auto error = SyncFolder::remember(chosen, settings)) {
        Log::error(LogCategory::sync, QStringLiteral("the shared folder %1 was not kept: %2").arg(chosen, *error));
        auto* box = new QMessageBox(
            QMessageBox::Warning, tr("Shared folder"),
            tr("The folder \u201c%1\u201d cannot be used as the shared folder.").arg(QDir(chosen).dirName()),
            QMessageBox::Ok, window());
        box->setObjectName(QStringLiteral("sharedFolderProblem"));
        box->setInformativeText(*error);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return;
    }
    rebuildMenu();
}

} // namespace corvellane
