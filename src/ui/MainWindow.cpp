#include "ui/MainWindow.h"

#include "photos/PhotoLibrary.h"
#include "ui/ImportWindow.h"
#include "ui/UpdateSheet.h"
#include "update/UpdateCheck.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextEdit>
#include <QToolBar>
#include <QVBoxLayout>

namespace corvellane {

namespace {

QWidget* placeholder(const QString& text, QLabel** label = nullptr)
{
    auto* screen = new QWidget;
    auto* layout = new QVBoxLayout(screen);
    auto* caption = new QLabel(text, screen);
    caption->setAlignment(Qt::AlignCenter);
    layout->addWidget(caption);
    if (label)
        *label = caption;
    return screen;
}

// A widget whose own select-all, cut, copy and paste act on text being edited.
bool editsText(const QWidget* widget)
{
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget)
        || qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget);
}

} // namespace

MainWindow::MainWindow(RootView& root, UpdateCheck& updates, QWidget* parent)
    : QMainWindow(parent)
    , m_root(root)
    , m_updates(updates)
{
    setWindowTitle(QStringLiteral("Corvellane"));
    resize(1280, 820);

    m_switch = new QStackedWidget(this);
    m_permission = buildPermissionScreen();
    m_screens = new QStackedWidget(m_switch);
    m_grid = placeholder(QString(), &m_count);
    m_pair = placeholder(tr("Bursts are reviewed here, pair by pair."));
    m_cull = placeholder(tr("One photo at a time, full screen."));
    m_screens->addWidget(m_grid);
    m_screens->addWidget(m_pair);
    m_screens->addWidget(m_cull);
    m_switch->addWidget(m_permission);
    m_switch->addWidget(m_screens);
    setCentralWidget(m_switch);

    // The picker offers the grid and the pair review; the cull view opens full screen.
    auto* picker = addToolBar(tr("Mode"));
    picker->setObjectName(QStringLiteral("modes"));
    picker->setMovable(false);
    m_modes = new QActionGroup(this);
    for (RootView::Mode mode : {RootView::Mode::grid, RootView::Mode::pair}) {
        QAction* action = picker->addAction(RootView::label(mode));
        action->setObjectName(QStringLiteral("mode.") + RootView::rawValue(mode));
        action->setCheckable(true);
        action->setChecked(m_root.mode() == mode);
        m_modes->addAction(action);
        connect(action, &QAction::triggered, this, [this, mode] { m_root.setMode(mode); });
    }

    buildMenus();

    PhotoLibrary& library = m_root.library();
    connect(&library, &PhotoLibrary::authorizationChanged, this, &MainWindow::showCurrent);
    connect(&library, &PhotoLibrary::assetsChanged, this, &MainWindow::showCurrent);
    connect(&m_root, &RootView::modeChanged, this, &MainWindow::showCurrent);
    connect(&m_root, &RootView::fullScreenChanged, this, &MainWindow::showCurrent);
    connect(&m_updates, &UpdateCheck::isPresentingChanged, this, &MainWindow::presentUpdates);
    showCurrent();
}

MainWindow::~MainWindow()
{
    delete m_import;
}

QWidget* MainWindow::buildPermissionScreen()
{
    auto* screen = new QWidget;
    auto* layout = new QVBoxLayout(screen);
    auto* label = new QLabel(tr("Corvellane needs a folder of photos to work with."), screen);
    label->setAlignment(Qt::AlignCenter);
    auto* request = new QPushButton(tr("Request access"), screen);
    request->setObjectName(QStringLiteral("requestAccess"));
    layout->addStretch();
    layout->addWidget(label);
    layout->addWidget(request, 0, Qt::AlignHCenter);
    layout->addStretch();
    connect(request, &QPushButton::clicked, this, [this] { m_root.library().requestAccess(); });
    return screen;
}

void MainWindow::buildMenus()
{
    auto add = [this](QMenu* menu, const QString& name, const QString& text, const QKeySequence& keys,
                      auto slot) {
        QAction* action = menu->addAction(text);
        action->setObjectName(name);
        if (!keys.isEmpty())
            action->setShortcut(keys);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };

    QMenu* application = menuBar()->addMenu(QStringLiteral("&Corvellane"));
    add(application, QStringLiteral("about"), tr("About Corvellane"), {}, [this] {
        QMessageBox::about(this, tr("About Corvellane"),
                           tr("Corvellane %1\nA photo culler.").arg(QCoreApplication::applicationVersion()));
    });
    add(application, QStringLiteral("checkForUpdates"), tr("Check for Updates\u2026"), {},
        [this] { m_updates.check(); });
    application->addSeparator();
    add(application, QStringLiteral("quit"), tr("Quit Corvellane"), QKeySequence::Quit, [] { QApplication::quit(); });

    QMenu* file = menuBar()->addMenu(tr("&File"));
    add(file, QStringLiteral("importFromFolder"), tr("Import from Folder\u2026"), QKeySequence(tr("Ctrl+Shift+I")),
        [this] { openImportWindow(); });

    QMenu* edit = menuBar()->addMenu(tr("&Edit"));
    add(edit, QStringLiteral("cut"), tr("Cut"), QKeySequence(tr("Ctrl+X")), [] { sendToFocus("cut"); });
    add(edit, QStringLiteral("copy"), tr("Copy"), QKeySequence(tr("Ctrl+C")), [] { sendToFocus("copy"); });
    add(edit, QStringLiteral("paste"), tr("Paste"), QKeySequence(tr("Ctrl+V")), [] { sendToFocus("paste"); });
    add(edit, QStringLiteral("selectAll"), tr("Select All"), QKeySequence(tr("Ctrl+A")), [this] { selectAll(); });

    QMenu* view = menuBar()->addMenu(tr("&View"));
    // Published by this window for as long as it lives.
    add(view, QStringLiteral("reloadLibrary"), tr("Reload Library"), QKeySequence(tr("Ctrl+R")),
        [this] { m_root.reloadLibrary(); });
    view->addSeparator();
}

QAction* MainWindow::command(const QString& name) const
{
    return findChild<QAction*>(name);
}

void MainWindow::sendToFocus(const char* action)
{
    // The standard action, to whatever has the keyboard focus, if it takes it.
    if (QWidget* focus = QApplication::focusWidget())
        QMetaObject::invokeMethod(focus, action);
}

void MainWindow::setSelectAllPhotos(std::function<void()> action)
{
    m_selectAllPhotos = std::move(action);
}

void MainWindow::selectAll()
{
    QWidget* focus = QApplication::focusWidget();
    if (m_selectAllPhotos && !editsText(focus)) {
        m_selectAllPhotos();
        return;
    }
    sendToFocus("selectAll");
}

ImportWindow* MainWindow::openImportWindow()
{
    if (!m_import)
        m_import = new ImportWindow;
    m_import->show();
    m_import->raise();
    m_import->activateWindow();
    return m_import;
}

void MainWindow::presentUpdates()
{
    if (m_updates.isPresenting()) {
        if (!m_sheet) {
            m_sheet = new UpdateSheet(m_updates, this);
            m_sheet->setAttribute(Qt::WA_DeleteOnClose);
        }
        m_sheet->open();
    } else if (m_sheet) {
        m_sheet->close();
    }
}

void MainWindow::setScreen(RootView::Mode mode, QWidget* screen)
{
    QWidget*& slot = mode == RootView::Mode::grid ? m_grid : mode == RootView::Mode::pair ? m_pair : m_cull;
    const int index = m_screens->indexOf(slot);
    m_screens->insertWidget(index, screen);
    m_screens->removeWidget(slot);
    if (slot == m_grid)
        m_count = nullptr;
    slot->deleteLater();
    slot = screen;
    showCurrent();
}

QWidget* MainWindow::screen(RootView::Mode mode) const
{
    return mode == RootView::Mode::grid ? m_grid : mode == RootView::Mode::pair ? m_pair : m_cull;
}

void MainWindow::setPermissionScreen(QWidget* screen)
{
    m_switch->insertWidget(0, screen);
    m_switch->removeWidget(m_permission);
    m_permission->deleteLater();
    m_permission = screen;
    showCurrent();
}

QWidget* MainWindow::currentScreen() const
{
    return m_switch->currentWidget() == m_permission ? m_permission : m_screens->currentWidget();
}

void MainWindow::showCurrent()
{
    const PhotoLibrary& library = m_root.library();
    if (!allowsLoading(library.authorization())) {
        m_switch->setCurrentWidget(m_permission);
        return;
    }
    m_switch->setCurrentWidget(m_screens);
    const RootView::Mode mode = m_root.fullScreen() ? RootView::Mode::cull : m_root.mode();
    m_screens->setCurrentWidget(screen(mode));
    if (m_count)
        m_count->setText(tr("%n photo(s)", nullptr, library.assetCount()));
    for (QAction* action : m_modes->actions())
        action->setChecked(action->objectName() == QStringLiteral("mode.") + RootView::rawValue(m_root.mode()));
}

} // namespace corvellane
