#include "ui/import/ImportWindow.h"
#include "import/PhotosImport.h"
#include "ui/import/ImportSheet.h"

#include "import/ImportSession.h"
#include "platform/photos/PhotoService.h"
#include "platform/system/Settings.h"
#include "ui/common/QuitCommand.h"
#include "ui/common/Symbols.h"
#include "ui/import/ImportBrowser.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace corvellane {

ImportWindow::ImportWindow(Settings& settings, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_settings(settings)
{
    setObjectName(QLatin1String(identifier));
    setWindowTitle(tr("Import from Folder"));
    setMinimumSize(720, 480);
    resize(1100, 760);
    QuitCommand::addTo(this);
    folderChooser = [](QWidget* parent) {
        return QFileDialog::getExistingDirectory(parent, tr("Choose Folder…"), QString(), QFileDialog::ShowDirsOnly);
    };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    m_empty = makeEmptyState();
    m_stack->addWidget(m_empty);
    layout->addWidget(m_stack);
    updateEmptyState();
    // Photos deleted from the library while the user was elsewhere are offered again.
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                forgetVanishedImports();
        });
    }
}

ImportWindow::~ImportWindow()
{
    // The browser's work awaits the session: it goes first.
    delete m_browser;
    m_session.reset();
}

ImportBrowser* ImportWindow::browser() const
{
    return m_browser;
}

QWidget* ImportWindow::makeEmptyState()
{
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->addStretch(1);
    auto* icon = new QLabel(page);
    icon->setPixmap(Symbols::icon(u"folder.badge.plus", palette().color(QPalette::PlaceholderText), 56).pixmap(56, 56));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    auto* title = new QLabel(tr("Review a folder before importing"), page);
    title->setObjectName(QStringLiteral("emptyTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setAlignment(Qt::AlignCenter);
    QFont large = title->font();
    large.setPointSizeF(large.pointSizeF() * 1.6);
    large.setBold(true);
    title->setFont(large);
    column->addWidget(title);
    m_description = new QLabel(page);
    m_description->setObjectName(QStringLiteral("emptyDescription"));
    m_description->setTextFormat(Qt::PlainText);
    m_description->setAlignment(Qt::AlignCenter);
    m_description->setWordWrap(true);
    // A fixed measure and the height its lines need there: a wrapped label
    // centred by alignment would be given the height of one line.
    m_description->setFixedWidth(460);
    column->addWidget(m_description, 0, Qt::AlignHCenter);
    m_choose = new QPushButton(tr("Choose Folder…"), page);
    m_choose->setObjectName(QStringLiteral("chooseFolder"));
    m_choose->setDefault(true);
    connect(m_choose, &QPushButton::clicked, this, &ImportWindow::chooseFolder);
    column->addSpacing(8);
    column->addWidget(m_choose, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return page;
}

QString ImportWindow::emptyDescription() const
{
    return m_description->text();
}

void ImportWindow::updateEmptyState()
{
    m_description->setText(
        m_unreachable ? tr("The last folder isn't reachable — is the drive connected?")
                      : tr("Pick a folder of photos, for example on an external drive. Rate them and mark the ones "
                           "to leave out. Files on the disk are never changed."));
    m_description->setMinimumHeight(m_description->heightForWidth(m_description->width()));
}

void ImportWindow::chooseFolder()
{
    // A second chooser while one is up would stack two dialogs.
    if (m_choosing || !folderChooser)
        return;
    m_choosing = true;
    const QString folder = folderChooser(this);
    m_choosing = false;
    if (!folder.isEmpty())
        openFolder(folder);
}

void ImportWindow::openFolder(const QString& folder)
{
    // The old folder's waiting decisions are written before the new session
    // reads its own, so choosing the same folder again finds them.
    if (m_session)
        m_session->flush();
    setSession(ImportSession::open(folder, m_settings));
}

void ImportWindow::setSession(std::unique_ptr<ImportSession> session)
{
    // The old browser goes before the session it borrows.
    if (m_browser) {
        m_stack->removeWidget(m_browser);
        delete m_browser;
    }
    m_session = std::move(session);
    if (!m_session) {
        m_stack->setCurrentWidget(m_empty);
        setWindowTitle(tr("Import from Folder"));
        return;
    }
    connect(m_session.get(), &ImportSession::isScanningChanged, this, [this] {
        if (m_session && !m_session->isScanning())
            forgetVanishedImports();
    });
    m_browser = new ImportBrowser(
        *m_session, m_settings, [this] { chooseFolder(); }, m_stack);
    connect(m_browser, &ImportBrowser::importRequested, this, &ImportWindow::presentImport);
    m_stack->addWidget(m_browser);
    m_stack->setCurrentWidget(m_browser);
    setWindowTitle(m_browser->windowTitle());
    m_browser->takeFocus();
}

void ImportWindow::setLibrary(PhotoService* library)
{
    // An open sheet holds the importer; the same library keeps it.
    if (library == m_library || (m_importer && m_importer->phase().kind == PhotosImport::Phase::Kind::running))
        return;
    m_library = library;
    m_importer = library ? std::make_unique<PhotosImport>(*library) : nullptr;
}

void ImportWindow::presentImport()
{
    if (!m_session || !m_importer)
        return;
    auto* sheet = new ImportSheet(*m_session, *m_importer, m_settings, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, this, [this] {
        if (m_importer)
            m_importer->setPhase(PhotosImport::Phase::idle());
        if (m_browser)
            m_browser->takeFocus();
    });
    sheet->open();
}

void ImportWindow::forgetVanishedImports()
{
    // A run asks the library itself as it starts, and records as it goes.
    if (!m_session || !m_library || m_session->isScanning() || (m_importer && m_importer->isRunning()))
        return;
    // The session or the library may go while the library answers: the task
    // holds them only through guarded pointers and drops a late answer.
    PhotosImport::forgetVanished(m_session.get(), *m_library);
}

void ImportWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_session)
        return;
    setSession(ImportSession::restore(m_settings));
    m_unreachable = !m_session && !m_settings.stringValue(QString::fromLatin1(ImportSession::bookmarkKey)).isEmpty();
    updateEmptyState();
    if (!m_session)
        m_choose->setFocus();
}

void ImportWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (m_session)
        m_session->flush();
}

void ImportWindow::closeEvent(QCloseEvent* event)
{
    if (m_session)
        m_session->flush();
    QWidget::closeEvent(event);
}

void ImportWindow::keyPressEvent(QKeyEvent* event)
{
    // Return chooses a folder while there is none, as the empty state's default button.
    if (!m_session && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        chooseFolder();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace corvellane
