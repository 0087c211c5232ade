/*
 * Shows the photos of one folder for import, switching between a scanning page, an empty page, a
 * grid and a single-photo viewer. Clicks and keys change only the shared browser state; its
 * signals and the session's then lead back to updateContent, updateViewer and updateToolbar, which
 * derive the page and the buttons afresh. The grid and the viewer pass their keys to the same
 * handler as the browser itself. The first show event starts one chain of background work over the
 * session, and destruction cancels it.
 */
#include "ui/import/ImportBrowser.h"

#include "import/ImportSession.h"
#include "ui/common/Appearance.h"
#include "ui/common/Spinner.h"
#include "ui/common/Symbols.h"
#include "ui/import/ImportFooter.h"
#include "ui/import/ImportGrid.h"
#include "ui/import/ImportViewer.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QSlider>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace corvellane {

namespace {

// The button refuses keyboard focus, so a click on it leaves the focus in the grid or viewer and
// the keys go on working there.
QToolButton* toolButton(QWidget* parent, const char* name, const QString& text, QStringView symbol, const QString& help)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setText(text);
    button->setIcon(Symbols::icon(symbol, parent->palette().color(QPalette::ButtonText)));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setToolTip(help);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// Plain text format turns off QLabel's detection of rich text, so a string such as "<b>" would
// appear as typed.
QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

ImportBrowser::ImportBrowser(ImportSession& session, Settings& settings, std::function<void()> onChooseFolder,
                             QWidget* parent)
    : QWidget(parent)
    , m_session(session)
    , m_state(session, settings)
{
    setObjectName(QStringLiteral("importBrowser"));
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeToolbar(std::move(onChooseFolder)));

    m_pages = new QStackedWidget(this);
    m_scanning = makeScanning();
    m_empty = makeEmpty();
    m_grid = new ImportGrid(m_state, m_pages);
    m_viewer = new ImportViewer(m_pages);
    for (QWidget* page : {m_scanning, m_empty, static_cast<QWidget*>(m_grid), static_cast<QWidget*>(m_viewer)})
        m_pages->addWidget(page);
    column->addWidget(m_pages, 1);
    m_footer = new ImportFooter(m_state, this);
    column->addWidget(m_footer);

    // Whichever of the two pages holds the focus, its keys end in handleKey, so they mean the same
    // in both.
    auto keys = [this](QKeyEvent* event) { return handleKey(event); };
    m_grid->keyHandler = keys;
    m_viewer->keyHandler = keys;
    connect(m_grid, &ImportGrid::focusWanted, this, &ImportBrowser::takeFocus);

    // These connections come after the pages and the toolbar are built, since their slots use
    // m_pages, m_scanningLabel and the toolbar's buttons without null checks.
    connect(&m_session, &ImportSession::isScanningChanged, this, &ImportBrowser::updateContent);
    connect(&m_session, &ImportSession::itemsChanged, this, &ImportBrowser::updateContent);
    connect(&m_session, &ImportSession::scannedChanged, this, [this] { m_scanningLabel->setText(scanningText()); });
    connect(&m_state, &ImportBrowserState::fullScreenChanged, this, [this] {
        updateContent();
        updateToolbar();
    });
    connect(&m_state, &ImportBrowserState::currentChanged, this, [this] {
        // The viewer needs a current photo; without one the grid shows.
        updateContent();
        updateViewer();
    });
    // The viewer is given the neighbours as well as the current photo, so it is refilled when the
    // shown photos change, even if the current one stays.
    connect(&m_state, &ImportBrowserState::shownChanged, this, &ImportBrowser::updateViewer);
    connect(&m_state, &ImportBrowserState::canImportChanged, this, &ImportBrowser::updateToolbar);

    setWindowTitle(QFileInfo(m_session.folder()).fileName());
    // The signals report only later changes, so the first page and button states are set by hand.
    updateContent();
    updateToolbar();
}

ImportBrowser::~ImportBrowser()
{
    // The work awaits the session, which outlives this browser only briefly.
    m_startup.cancel();
}

QWidget* ImportBrowser::makeToolbar(std::function<void()> onChooseFolder)
{
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("importToolbar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(10);

    m_back = toolButton(bar, "back", tr("back to the grid"), u"chevron.left", tr("esc"));
    m_back->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // The click only changes the state; the fullScreenChanged connection then switches the page
    // and hides this button.
    connect(m_back, &QToolButton::clicked, this, [this] { m_state.setFullScreen(false); });
    row->addWidget(m_back);
    row->addStretch(1);

    // The filter as one segmented control.
    auto* segments = new QWidget(bar);
    segments->setObjectName(QStringLiteral("showPicker"));
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    // Each button's id is the integer value of its Show, which lets a click be cast back and
    // showButton find the button. The values must not be -1, for which QButtonGroup picks an id of
    // its own.
    m_shows = new QButtonGroup(this);
    m_shows->setExclusive(true);
    for (ImportBrowserState::Show show : ImportBrowserState::allShows()) {
        auto* segment = new QToolButton(segments);
        segment->setObjectName(QStringLiteral("show-") + ImportBrowserState::rawValue(show));
        segment->setText(ImportBrowserState::label(show));
        segment->setCheckable(true);
        segment->setChecked(show == m_state.show());
        segment->setFocusPolicy(Qt::NoFocus);
        m_shows->addButton(segment, int(show));
        segmentRow->addWidget(segment);
    }
    // idClicked comes from clicks and not from setChecked, so the showChanged connection below can
    // check a button without setting the filter again.
    connect(m_shows, &QButtonGroup::idClicked, this,
            [this](int id) { m_state.setShow(static_cast<ImportBrowserState::Show>(id)); });
    connect(&m_state, &ImportBrowserState::showChanged, this,
            [this] { m_shows->button(int(m_state.show()))->setChecked(true); });
    Appearance::setSegmentedLook(segments);
    row->addWidget(segments);
    row->addStretch(1);

    m_order = new QComboBox(bar);
    m_order->setObjectName(QStringLiteral("order"));
    m_order->setToolTip(tr("Order"));
    m_order->setFocusPolicy(Qt::NoFocus);
    m_order->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The index of an entry doubles as the value of its Order, both here and in the two
    // connections below. allOrders() must therefore list the orders by value from 0: the entry at
    // index 2 has to be the order with value 2.
    for (ImportBrowserState::Order order : ImportBrowserState::allOrders())
        m_order->addItem(ImportBrowserState::label(order), ImportBrowserState::rawValue(order));
    m_order->setCurrentIndex(int(m_state.order()));
    // Connected only after the box is filled, because adding the first entry to an empty box makes
    // index 0 current and would set the order to 0. Unlike idClicked, this signal also fires for
    // changes made in code; the exchange with orderChanged ends because setting the same index
    // again emits nothing.
    connect(m_order, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_state.setOrder(static_cast<ImportBrowserState::Order>(index)); });
    connect(&m_state, &ImportBrowserState::orderChanged, this,
            [this] { m_order->setCurrentIndex(int(m_state.order())); });
    row->addWidget(m_order);

    m_slider = new QSlider(Qt::Horizontal, bar);
    m_slider->setObjectName(QStringLiteral("tileSize"));
    m_slider->setRange(ImportBrowserState::minThumb, ImportBrowserState::maxThumb);
    m_slider->setFixedWidth(110);
    m_slider->setToolTip(tr("tile size"));
    m_slider->setAccessibleName(tr("tile size"));
    m_slider->setFocusPolicy(Qt::NoFocus);
    // The range has to be set before the value: with QSlider's default maximum of 99, a size of
    // 140 would be cut to 99. The size is rounded to the nearest whole number, so 140.6 shows as
    // 141, and as valueChanged is connected afterwards, that rounding is not written back to the
    // state.
    m_slider->setValue(int(std::lround(m_state.thumbSize())));
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) { m_state.setThumbSize(value); });
    row->addWidget(m_slider);

    m_choose = toolButton(bar, "chooseFolder", tr("Choose Folder…"), u"folder", tr("Choose another folder"));
    // The callback may be empty, and calling an empty std::function throws, hence the test.
    connect(m_choose, &QToolButton::clicked, this, [onChooseFolder] {
        if (onChooseFolder)
            onChooseFolder();
    });
    row->addWidget(m_choose);

    m_import = toolButton(bar, "import", tr("Import…"), u"square.and.arrow.down",
                          tr("Copy the photos you kept into the library"));
    connect(m_import, &QToolButton::clicked, this, &ImportBrowser::importRequested);
    row->addWidget(m_import);
    return bar;
}

QWidget* ImportBrowser::makeScanning()
{
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->addStretch(1);
    auto* spinner = new Spinner(24, page);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    m_scanningLabel = plainLabel(scanningText(), page);
    m_scanningLabel->setObjectName(QStringLiteral("scanning"));
    column->addWidget(m_scanningLabel);
    column->addStretch(1);
    return page;
}

QWidget* ImportBrowser::makeEmpty()
{
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->addStretch(1);
    auto* icon = new QLabel(page);
    icon->setPixmap(
        Symbols::icon(u"photo.on.rectangle", palette().color(QPalette::PlaceholderText), 48).pixmap(48, 48));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    auto* title = plainLabel(tr("No photos in this folder"), page);
    title->setObjectName(QStringLiteral("emptyTitle"));
    // The title's size follows the label's own font: 10 points become 15.
    QFont large = title->font();
    large.setPointSizeF(large.pointSizeF() * 1.5);
    large.setBold(true);
    title->setFont(large);
    column->addWidget(title);
    auto* description = plainLabel(tr("Subfolders are included."), page);
    description->setObjectName(QStringLiteral("emptyDescription"));
    column->addWidget(description);
    column->addStretch(1);
    return page;
}

// Serves both the label's first text and each update on scannedChanged; a count of 12 gives
// "Reading folder… 12".
QString ImportBrowser::scanningText() const
{
    return tr("Reading folder… %1").arg(m_session.scanned());
}

QString ImportBrowser::page() const
{
    QWidget* current = m_pages->currentWidget();
    if (current == m_scanning)
        return QStringLiteral("scanning");
    if (current == m_empty)
        return QStringLiteral("empty");
    if (current == m_viewer)
        return QStringLiteral("viewer");
    return QStringLiteral("grid");
}

QAbstractButton* ImportBrowser::importButton() const
{
    return m_import;
}
QAbstractButton* ImportBrowser::chooseFolderButton() const
{
    return m_choose;
}
QAbstractButton* ImportBrowser::backButton() const
{
    return m_back;
}
QAbstractButton* ImportBrowser::showButton(ImportBrowserState::Show show) const
{
    return m_shows->button(int(show));
}

// The order of the tests sets the priority: a running scan hides everything else, and a session
// without items hides the grid and the viewer even in full screen. The viewer needs both full
// screen and a current index. The empty test reads the session's items, while the show filter
// lives in m_state.
void ImportBrowser::updateContent()
{
    QWidget* page = m_grid;
    if (m_session.isScanning())
        page = m_scanning;
    else if (m_session.items().empty())
        page = m_empty;
    else if (m_state.isFullScreen() && m_state.currentIndex())
        page = m_viewer;
    // The viewer is filled before it is brought to the front, so it does not appear with the photo
    // it held last.
    if (page == m_viewer)
        updateViewer();
    if (m_pages->currentWidget() == page)
        return;
    // Read before the switch, because the old page loses the focus when it is hidden. The
    // browser's own focus counts too, since takeFocus puts it there for the scanning and empty
    // pages: when a scan ends, the focus moves on to the grid. If neither has it, it is left where
    // it is.
    const bool hadFocus = m_pages->currentWidget() && m_pages->currentWidget()->hasFocus();
    m_pages->setCurrentWidget(page);
    if (hadFocus || hasFocus())
        takeFocus();
}

// Also runs while the grid shows, which keeps the viewer in step with the current photo. This
// method and updateContent call each other, so currentItem() must hold a value whenever
// currentIndex() does, or the calls would not end.
void ImportBrowser::updateViewer()
{
    const std::optional<ImportItem> item = m_state.currentItem();
    if (!item) {
        // The list lost its last photo: back to the grid.
        updateContent();
        return;
    }
    m_viewer->setItem(*item, m_session.decision(*item), m_state.neighbours());
}

// The back button and the size slider take turns: the first is there only in full screen, the
// second only outside it.
void ImportBrowser::updateToolbar()
{
    m_back->setVisible(m_state.isFullScreen());
    m_slider->setVisible(!m_state.isFullScreen());
    m_import->setEnabled(m_state.canImport());
}

// The scanning and empty pages have no key handler, so the browser takes the focus itself and
// receives the keys in keyPressEvent.
void ImportBrowser::takeFocus()
{
    QWidget* current = m_pages->currentWidget();
    if (current == m_grid || current == m_viewer)
        current->setFocus(Qt::OtherFocusReason);
    else
        setFocus(Qt::OtherFocusReason);
}

void ImportBrowser::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    takeFocus();
    if (m_started)
        return;
    // Set before the work begins, so hiding and showing the browser again moves the focus but does
    // not start a second scan.
    m_started = true;
    // Scan, then thumbnails, then scores, each after the one before; keys are
    // handled meanwhile. The session outlives this work: the browser goes first.
    m_startup.replace([this](Cancellation cancellation) -> QCoro::Task<> {
        // scan() is not handed the cancellation, unlike the two later steps, so the check after it
        // is where a cancel during the scan takes effect. Every check comes before the next use of
        // the browser's members, as the destructor cancels this work.
        QCoro::Task<> scanning = m_session.scan();
        co_await scanning;
        if (cancellation.isCancelled())
            co_return;
        // Here the library import forgets decisions whose photos left the library.
        takeFocus();
        QCoro::Task<> prefetching = m_session.prefetchThumbnails(cancellation);
        co_await prefetching;
        if (cancellation.isCancelled())
            co_return;
        QCoro::Task<> scoring = m_session.scoreAll(cancellation);
        co_await scoring;
        if (cancellation.isCancelled())
            co_return;
        // Set before the signal, so a slot that reads it finds it true. A cancelled run returns
        // earlier and emits nothing.
        m_startupDone = true;
        emit startupFinished();
    });
}

// Returns whether the state used the key; on false, keyPressEvent hands the event to QWidget.
// Shift is not among the modifiers turned away.
bool ImportBrowser::handleKey(QKeyEvent* event)
{
    // Shortcuts with a modifier belong to the menus.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    using Key = ImportBrowserState::Key;
    // Stays empty for keys outside the switch. Space and Return also carry text, so they have to
    // be matched here before the text is looked at.
    std::optional<Key> key;
    switch (event->key()) {
    case Qt::Key_Left:
        key = Key::left;
        break;
    case Qt::Key_Right:
        key = Key::right;
        break;
    case Qt::Key_Space:
        key = Key::space;
        break;
    case Qt::Key_Up:
        key = Key::up;
        break;
    case Qt::Key_Down:
        key = Key::down;
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        key = Key::enter;
        break;
    case Qt::Key_Escape:
        key = Key::escape;
        break;
    default:
        break;
    }
    if (key)
        return m_state.press(*key);
    // Other keys go by the text they produce, so the keyboard layout and Shift count. Keys that
    // produce none, such as the function keys, pass an empty string.
    return m_state.handle(event->text());
}

void ImportBrowser::keyPressEvent(QKeyEvent* event)
{
    if (handleKey(event)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace corvellane
