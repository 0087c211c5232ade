#include "ui/window/MainWindow.h"

#include "model/Filters.h"
#include "model/Focus.h"
#include "photos/Judgements.h"
#include "photos/PhotoLibrary.h"
#include "photos/Similarity.h"
#include "platform/system/Plural.h"
#include "sync/LibrarySync.h"
#include "ui/common/Appearance.h"
#include "ui/common/AssetImage.h"
#include "ui/common/BusyButton.h"
#include "ui/common/PageStack.h"
#include "ui/common/QuietScreen.h"
#include "ui/common/QuitCommand.h"
#include "ui/common/ScreenRoom.h"
#include "ui/common/Spinner.h"
#include "ui/common/Symbols.h"
#include "ui/filters/FilterLabels.h"
#include "ui/filters/FilterPanel.h"
#include "ui/grid/GridView.h"
#include "ui/import/ImportWindow.h"
#include "ui/metadata/MetadataPanel.h"
#include "ui/update/UpdateSheet.h"
#include "ui/window/ColumnSplitter.h"
#include "ui/window/FocusedPreview.h"
#include "ui/window/LoadingScreen.h"
#include "ui/window/Permission.h"
#include "ui/window/PreviewInspector.h"
#include "ui/window/StatusStrip.h"
#include "ui/window/SyncControl.h"
#include "update/UpdateCheck.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvellane {

namespace {

constexpr QColor ink = Appearance::chromeText;
constexpr QColor muted = Appearance::chromeSecondary;

constexpr int sidebarIdeal = 230;
constexpr int inspectorIdeal = 390;
// Below these widths of the detail column and of the grid, the side columns
// give way first as the window narrows: a 1280-point window keeps both at their ideal.
constexpr int detailComfortable = 1000;
constexpr int gridComfortable = 600;

QLabel* mutedLabel(const QString& text, QWidget* parent, qreal scale = 1.0)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    label->setFont(font);
    Appearance::setTextColour(label, muted);
    return label;
}

// A quiet screen: a symbol, a line and an explanation, centred.
QWidget* quietScreen(const QString& symbol, const QString& title, const QString& message)
{
    auto* screen = new QWidget;
    auto* layout = new QVBoxLayout(screen);
    layout->addStretch(1);
    QLabel* text = QuietScreen::fill(screen, layout, symbol, title, muted);
    text->setText(message);
    // As wide as the explanation, up to a comfortable measure.
    const int width = std::min(420, text->fontMetrics().horizontalAdvance(message) + 2);
    text->setFixedWidth(width);
    text->setMinimumHeight(text->heightForWidth(width));
    layout->addStretch(1);
    return screen;
}

QWidget* blackPane(QWidget* parent = nullptr)
{
    auto* pane = new QWidget(parent);
    pane->setAutoFillBackground(true);
    QPalette palette = pane->palette();
    palette.setColor(QPalette::Window, Appearance::photoBackdrop);
    pane->setPalette(palette);
    return pane;
}

// A widget whose own select-all, cut, copy and paste act on text being edited.
bool editsText(const QWidget* widget)
{
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget)
        || qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget);
}

} // namespace

QSize MainWindow::startingSize(const QSize& available)
{
    return ScreenRoom::fit(QSize(1280, 820), minimumWindowSize, ScreenRoom::of(available));
}

QString MainWindow::trashQuestion(int count)
{
    return plural(count, tr("Move %n photo to the trash?"), tr("Move %n photos to the trash?"));
}

MainWindow::MainWindow(RootView& root, UpdateCheck& updates, QWidget* parent)
    : QMainWindow(parent)
    , m_root(root)
    , m_updates(updates)
{
    setWindowTitle(QStringLiteral("Corvellane"));
    resize(1280, 820);
    // Set once, not left to follow the content: every screen fits in this,
    // so the window never widens itself when the user changes screen or
    // filters, and it fits a laptop's screen with both side columns shown.
    setMinimumSize(minimumWindowSize);

    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The banner: the store is not the one on disk.
    m_banner = new QWidget(central);
    m_banner->setObjectName(QStringLiteral("storeBanner"));
    m_banner->setAutoFillBackground(true);
    auto* bannerRow = new QHBoxLayout(m_banner);
    bannerRow->setContentsMargins(14, 8, 10, 8);
    bannerRow->setSpacing(10);
    auto* warning = new QLabel(m_banner);
    warning->setPixmap(Symbols::icon(u"exclamationmark.triangle.fill", Appearance::yellow, 16).pixmap(16, 16));
    m_bannerText = new QLabel(m_banner);
    m_bannerText->setObjectName(QStringLiteral("storeBannerText"));
    m_bannerText->setWordWrap(true);
    m_bannerText->setTextFormat(Qt::PlainText);
    m_bannerText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* dismiss = new QToolButton(m_banner);
    dismiss->setObjectName(QStringLiteral("dismissBanner"));
    dismiss->setAutoRaise(true);
    dismiss->setIcon(Symbols::icon(u"xmark.circle.fill", ink, 16));
    dismiss->setToolTip(tr("Hide this message"));
    connect(dismiss, &QToolButton::clicked, m_banner, &QWidget::hide);
    bannerRow->addWidget(warning, 0, Qt::AlignTop);
    bannerRow->addWidget(m_bannerText, 1);
    bannerRow->addWidget(dismiss, 0, Qt::AlignTop);
    m_banner->hide();
    column->addWidget(m_banner);

    m_switch = new PageStack(central);
    column->addWidget(m_switch, 1);
    setCentralWidget(central);

    buildLayout();
    buildToolbar();
    buildMenus();

    PhotoLibrary& library = m_root.library();
    connect(&library, &PhotoLibrary::authorizationChanged, this, &MainWindow::showCurrent);
    connect(&library, &PhotoLibrary::assetsChanged, this, &MainWindow::showCurrent);
    connect(&library, &PhotoLibrary::ratingWritesRefused, m_strip, &StatusStrip::setLibraryNote);
    connect(&m_root, &RootView::modeChanged, this, &MainWindow::showCurrent);
    connect(&m_root, &RootView::fullScreenChanged, this, &MainWindow::showCurrent);
    connect(&m_root, &RootView::compareChanged, this, &MainWindow::showCurrent);
    connect(&m_root, &RootView::sidebarVisibleChanged, this, &MainWindow::refreshColumns);
    connect(&m_root, &RootView::inspectorVisibleChanged, this, &MainWindow::refreshColumns);
    connect(&m_updates, &UpdateCheck::isPresentingChanged, this, &MainWindow::presentUpdates);
    showCurrent();
}

MainWindow::~MainWindow()
{
    delete m_import;
}

void MainWindow::buildLayout()
{
    PhotoLibrary& library = m_root.library();

    m_mainSplit = new ColumnSplitter(0, detailComfortable, m_switch);
    m_mainSplit->setPreferredSide(sidebarIdeal);
    m_mainSplit->setObjectName(QStringLiteral("mainSplit"));
    m_mainSplit->setHandleWidth(1);
    m_mainSplit->setStyleSheet(
        QStringLiteral("QSplitter::handle { background: %1; }").arg(Appearance::css(Appearance::separator)));
    m_switch->addWidget(m_mainSplit);

    // The filter sidebar.
    m_sidebar = new FilterPanel(library, m_root.filters(), m_root.features(), m_root.settings(), m_root.context());
    m_sidebar->setObjectName(QStringLiteral("sidebar"));
    m_sidebar->setMinimumWidth(FilterPanel::narrowestWidth);
    m_sidebar->setMaximumWidth(340);
    m_mainSplit->addWidget(m_sidebar);

    // The detail column: the detail content above the status strip.
    auto* detailColumn = new QWidget;
    detailColumn->setObjectName(QStringLiteral("detailColumn"));
    auto* detailLayout = new QVBoxLayout(detailColumn);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->setSpacing(0);
    m_detail = new PageStack(detailColumn);
    detailLayout->addWidget(m_detail, 1);
    const auto read = [this] { m_root.exchangeAll(RootView::AfterExchange::refreshFolderState); };
    m_strip = new StatusStrip(&m_root.similarity(), &m_root.sync(), read, detailColumn);
    detailLayout->addWidget(m_strip);
    if (Judgements* judgements = m_root.judgements()) {
        // A judgement the store refused is undone; the user hears of it here,
        // and the note goes once a judgement is stored again.
        connect(judgements, &Judgements::saveFailed, m_strip, &StatusStrip::setNote);
        connect(judgements, &Judgements::saved, m_strip, [strip = m_strip] { strip->setNote(QString()); });
    }
    m_mainSplit->addWidget(detailColumn);
    m_mainSplit->setStretchFactor(0, 0);
    m_mainSplit->setStretchFactor(1, 1);
    m_mainSplit->setCollapsible(1, false);
    m_mainSplit->setSizes({sidebarIdeal, 1280 - sidebarIdeal});
    connect(m_mainSplit, &QSplitter::splitterMoved, this, [this] {
        if (!m_sidebar->isHidden())
            reportSidebar(m_mainSplit->sizes().value(0) > 0);
    });

    // The workspace: the mode's screen with the inspector column.
    m_workspace = new ColumnSplitter(1, gridComfortable, m_detail);
    m_workspace->setPreferredSide(inspectorIdeal);
    m_workspace->setObjectName(QStringLiteral("workspace"));
    m_workspace->setHandleWidth(1);
    m_screens = new PageStack(m_workspace);
    m_screens->setObjectName(QStringLiteral("screens"));

    m_loading = new LoadingScreen(library);
    m_empty = quietScreen(QStringLiteral("photo.on.rectangle"), tr("No photos here"),
                          tr("The chosen folder holds no photos Corvellane can show (JPEG, HEIC, PNG, TIFF, WebP or "
                             "camera RAW). Add some, or choose another folder."));
    m_empty->setObjectName(QStringLiteral("emptyLibrary"));
    {
        auto* choose = new QPushButton(tr("Choose another folder\u2026"), m_empty);
        choose->setObjectName(QStringLiteral("chooseAnotherFolder"));
        connect(choose, &QPushButton::clicked, this, [this] { m_root.library().requestAccess(); });
        auto* layout = static_cast<QVBoxLayout*>(m_empty->layout());
        layout->insertWidget(layout->count() - 1, choose, 0, Qt::AlignHCenter);
    }
    // An empty list from a catalogue that could not be made says nothing about the folder.
    m_catalogProblem
        = quietScreen(QStringLiteral("exclamationmark.triangle.fill"), tr("The catalogue could not be made"),
                      tr("Corvellane could not make its catalogue of the photo folder."));
    m_catalogProblem->setObjectName(QStringLiteral("catalogProblem"));
    m_screens->addWidget(m_loading);
    m_screens->addWidget(m_empty);
    m_screens->addWidget(m_catalogProblem);

    if (Judgements* judgements = m_root.judgements()) {
        m_gridView = new GridView(&library, &m_root.monitor(), &m_root.filters(), &m_root.features(), &m_root.focus(),
                                  judgements, m_root.judgedReviews(), nullptr, &m_root.settings());
        m_gridView->setObjectName(QStringLiteral("grid"));
        m_gridView->setConfirm([this](const GridView::Confirmation& question) {
            // The question is the text the user reads first; the window title
            // stays the program's name.
            QMessageBox box(question.destructive ? QMessageBox::Warning : QMessageBox::Question,
                            QGuiApplication::applicationDisplayName(), question.title, QMessageBox::Cancel, this);
            box.setObjectName(QStringLiteral("gridConfirmation"));
            box.setInformativeText(question.message);
            QPushButton* accept = box.addButton(
                question.accept, question.destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
            box.setDefaultButton(accept);
            box.exec();
            return box.clickedButton() == accept;
        });
        connect(m_gridView, &GridView::openRequested, this, [this](const Asset& asset) {
            m_root.focus().setID(asset.localIdentifier);
            m_root.setFullScreen(true);
        });
        connect(m_gridView, &GridView::compareRequested, this,
                [this](const Filters::Photos& queue, const QString& a, const QString& b) {
                    std::vector<Asset> photos;
                    photos.reserve(size_t(queue.size()));
                    for (qsizetype i = 0; i < queue.size(); ++i)
                        photos.push_back(queue[i]);
                    m_root.setCompare(std::move(photos), RootView::ComparePair{a, b});
                });
        m_grid = m_gridView;
    } else {
        m_grid = quietScreen(QStringLiteral("square.grid.2x2"), tr("grid"), tr("The store is not open."));
    }
    m_screens->addWidget(m_grid);
    buildStandIns();

    m_inspector = new FocusedPreview(
        &m_root.focus(), &library, &m_root.metadata(), m_root.judgements(), m_root.judgedReviews(),
        [this] { m_root.setFullScreen(true); }, [this](const QString& text) { m_root.filters().setQuery(text); });
    if (m_root.context()) {
        auto* metadata = new MetadataPanel(&m_root.metadata(), m_root.context());
        metadata->setOnSearch([this](const QString& text) { m_root.filters().setQuery(text); });
        m_inspector->inspector()->setMetadataPanel(metadata);
    }
    m_inspector->setMinimumWidth(300);
    m_inspector->setMaximumWidth(520);
    m_workspace->addWidget(m_screens);
    m_workspace->addWidget(m_inspector);
    m_workspace->setStretchFactor(0, 1);
    m_workspace->setStretchFactor(1, 0);
    m_workspace->setCollapsible(0, false);
    m_workspace->setSizes({1280 - sidebarIdeal - inspectorIdeal, inspectorIdeal});
    connect(m_workspace, &QSplitter::splitterMoved, this, [this] {
        if (!m_inspector->isHidden())
            reportInspector(m_workspace->sizes().value(1) > 0);
    });
    m_detail->addWidget(m_workspace);
    m_detail->addWidget(m_cull);
    m_detail->addWidget(m_compare);
}

void MainWindow::buildStandIns()
{
    m_pair = quietScreen(QStringLiteral("rectangle.on.rectangle"), tr("pair up"),
                         tr("Bursts of near-identical shots are reviewed here, pair by pair."));
    m_pair->setObjectName(QStringLiteral("pairStandIn"));
    m_screens->addWidget(m_pair);

    // The full-screen view of the focused photo until the cull view is installed.
    m_cull = blackPane();
    m_cull->setObjectName(QStringLiteral("cullStandIn"));
    {
        auto* layout = new QVBoxLayout(m_cull);
        layout->setContentsMargins(0, 0, 0, 8);
        auto* image = new AssetImage(&m_root.library(), m_cull);
        image->setTargetSize(QSize(2400, 2400));
        image->setChrome(true);
        layout->addWidget(image, 1);
        auto* hint = mutedLabel(tr("esc returns to the grid"), m_cull, 0.9);
        layout->addWidget(hint);
        auto show = [this, image] {
            if (const Asset* asset = m_root.library().asset(m_root.focus().id()))
                image->setAsset(*asset);
        };
        connect(&m_root.focus(), &Focus::idChanged, image, show);
        connect(&m_root, &RootView::fullScreenChanged, image, show);
    }

    // The two photos of the pair until the compare view is installed.
    m_compare = blackPane();
    m_compare->setObjectName(QStringLiteral("compareStandIn"));
    {
        auto* layout = new QVBoxLayout(m_compare);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto* header = new QHBoxLayout;
        header->setContentsMargins(12, 6, 8, 6);
        auto* order = mutedLabel(QString(), m_compare, 0.9);
        order->setObjectName(QStringLiteral("orderName"));
        order->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        auto* close = new QToolButton(m_compare);
        close->setObjectName(QStringLiteral("closeCompare"));
        close->setAutoRaise(true);
        close->setIcon(Symbols::icon(u"xmark.circle.fill", ink, 16));
        close->setToolTip(tr("close"));
        connect(close, &QToolButton::clicked, this, [this] { m_root.setComparePair(std::nullopt); });
        header->addWidget(order, 1);
        header->addWidget(close);
        layout->addLayout(header);
        auto* panes = new QHBoxLayout;
        panes->setSpacing(2);
        auto* a = new AssetImage(&m_root.library(), m_compare);
        auto* b = new AssetImage(&m_root.library(), m_compare);
        for (AssetImage* pane : {a, b}) {
            pane->setTargetSize(QSize(1600, 1600));
            pane->setChrome(true);
            panes->addWidget(pane, 1);
        }
        layout->addLayout(panes, 1);
        connect(&m_root, &RootView::compareChanged, a, [this, a, b, order] {
            const auto& pair = m_root.comparePair();
            if (!pair)
                return;
            order->setText(FilterLabels::label(m_root.filters().order()));
            if (const Asset* asset = m_root.library().asset(pair->a))
                a->setAsset(*asset);
            if (const Asset* asset = m_root.library().asset(pair->b))
                b->setAsset(*asset);
        });
    }
}

void MainWindow::buildToolbar()
{
    m_toolbar = addToolBar(tr("Toolbar"));
    m_toolbar->setObjectName(QStringLiteral("toolbar"));
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    m_toolbar->toggleViewAction()->setEnabled(false);
    m_toolbar->setIconSize(QSize(18, 18));
    m_toolbar->setStyleSheet(
        QStringLiteral("QToolBar { background: %1; border: none; border-bottom: 1px solid %2; spacing: 6px; "
                       "padding: 5px 10px; }"
                       "QToolButton { border-radius: 5px; padding: 3px; }"
                       "QToolButton:hover { background: %3; }"
                       "QToolButton:checked { background: %4; }")
            .arg(Appearance::css(Appearance::toolbarFill), Appearance::css(Appearance::separator),
                 Appearance::css(Appearance::hoverFill), Appearance::css(Appearance::checkedFill)));

    // Leading: the mode picker, two segments drawn as symbols.
    auto* picker = new QWidget(m_toolbar);
    picker->setObjectName(QStringLiteral("modePicker"));
    picker->setStyleSheet(QStringLiteral("#modePicker { background: %1; border-radius: 6px; }")
                              .arg(Appearance::css(Appearance::trackFill)));
    auto* segments = new QHBoxLayout(picker);
    segments->setContentsMargins(2, 2, 2, 2);
    segments->setSpacing(2);
    m_modes = new QActionGroup(this);
    m_modes->setExclusive(true);
    for (RootView::Mode mode : {RootView::Mode::grid, RootView::Mode::pair}) {
        const QString symbol = mode == RootView::Mode::grid ? QStringLiteral("square.grid.2x2")
                                                            : QStringLiteral("rectangle.on.rectangle");
        auto* action = new QAction(Symbols::icon(symbol, ink, 18), RootView::label(mode), this);
        action->setObjectName(QStringLiteral("mode.") + RootView::rawValue(mode));
        action->setToolTip(RootView::label(mode));
        action->setCheckable(true);
        action->setChecked(m_root.mode() == mode);
        m_modes->addAction(action);
        connect(action, &QAction::triggered, this, [this, mode] { m_root.setMode(mode); });
        auto* segment = new QToolButton(picker);
        segment->setDefaultAction(action);
        segment->setToolButtonStyle(Qt::ToolButtonIconOnly);
        segment->setFixedSize(34, 24);
        segments->addWidget(segment);
    }
    m_pickerItem = m_toolbar->addWidget(picker);

    m_back = new QAction(Symbols::icon(u"chevron.left", ink, 18), tr("back to the grid"), this);
    m_back->setObjectName(QStringLiteral("back"));
    m_back->setToolTip(tr("esc"));
    m_back->setShortcut(QKeySequence(Qt::Key_Escape));
    m_back->setShortcutContext(Qt::WindowShortcut);
    connect(m_back, &QAction::triggered, this, [this] { m_root.setFullScreen(false); });
    m_toolbar->addAction(m_back);

    auto* spacer = new QWidget(m_toolbar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_toolbar->addWidget(spacer);

    // Trailing: tile size and inspector (grid workspace only), fingerprints, sync.
    m_slider = new QSlider(Qt::Horizontal, m_toolbar);
    m_slider->setObjectName(QStringLiteral("tileSize"));
    m_slider->setRange(80, 280);
    m_slider->setFixedWidth(120);
    m_slider->setToolTip(tr("tile size"));
    m_slider->setAccessibleName(tr("tile size"));
    // Dragged with the pointer; like the toolbar's buttons it leaves the keys with the grid.
    m_slider->setFocusPolicy(Qt::NoFocus);
    m_slider->setValue(int(std::lround(m_root.thumbSize())));
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) { m_root.setThumbSize(value); });
    connect(&m_root, &RootView::thumbSizeChanged, m_slider, [this] {
        const int value = int(std::lround(m_root.thumbSize()));
        if (m_slider->value() != value) {
            const QSignalBlocker quiet(m_slider);
            m_slider->setValue(value);
        }
    });
    m_sliderItem = m_toolbar->addWidget(m_slider);

    m_inspectorToggle = new QAction(Symbols::icon(u"sidebar.trailing", ink, 18), tr("preview"), this);
    m_inspectorToggle->setObjectName(QStringLiteral("inspector"));
    m_inspectorToggle->setToolTip(tr("Preview and metadata"));
    m_inspectorToggle->setCheckable(true);
    connect(m_inspectorToggle, &QAction::triggered, this,
            [this] { m_root.setInspectorVisible(!m_root.inspectorVisible()); });
    m_toolbar->addAction(m_inspectorToggle);

    m_fingerprint = new BusyButton(tr("compute fingerprints"), QStringLiteral("wand.and.stars"),
                                   tr("Computes visual fingerprints for the whole library"), m_toolbar);
    m_fingerprint->setObjectName(QStringLiteral("fingerprints"));
    m_fingerprint->setAvailable(false);
    connect(m_fingerprint, &QToolButton::clicked, this, [this] {
        if (m_fingerprintAction)
            m_fingerprintAction();
    });
    connect(&m_root.similarity(), &Similarity::isWorkingChanged, m_fingerprint,
            [this] { m_fingerprint->setBusy(m_root.similarity().isWorking()); });
    m_fingerprint->setBusy(m_root.similarity().isWorking());
    m_toolbar->addWidget(m_fingerprint);
    // Every photo of the library, in library order; the run picks those without one.
    setFingerprintAction([this] {
        m_root.similarity().computeFingerprints(m_root.library().assets(), &m_root.library(), m_root.context());
    });

    m_sync = new SyncControl(m_root, m_toolbar);
    m_toolbar->addWidget(m_sync);
}

void MainWindow::setFingerprintAction(std::function<void()> action)
{
    m_fingerprintAction = std::move(action);
    m_fingerprint->setAvailable(bool(m_fingerprintAction));
}

void MainWindow::buildMenus()
{
    auto add = [this](QMenu* menu, const QString& name, const QString& text, const QKeySequence& keys, auto slot) {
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
    application->addAction(QuitCommand::addTo(this));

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
    m_sidebarToggle = add(view, QStringLiteral("sidebar"), tr("Filter Sidebar"), QKeySequence(tr("Ctrl+Alt+S")),
                          [this](bool checked) { reportSidebar(checked); });
    m_sidebarToggle->setCheckable(true);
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

void MainWindow::publishGrid(bool shown)
{
    if (!m_gridView || shown == m_gridPublished)
        return;
    m_gridPublished = shown;
    if (shown)
        setSelectAllPhotos([grid = m_gridView] { grid->selectAllPhotos(); });
    else
        setSelectAllPhotos({});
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
    if (!m_import) {
        m_import = new ImportWindow(m_root.settings());
        // No larger than the screen it opens on, as this window.
        ScreenRoom::fitWindow(m_import, m_import->size());
    }
    m_import->setLibrary(m_root.library().service());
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
    QStackedWidget* stack = mode == RootView::Mode::cull ? m_detail : m_screens;
    const int index = stack->indexOf(slot);
    stack->insertWidget(index, screen);
    stack->removeWidget(slot);
    if (slot == m_gridView) {
        publishGrid(false);
        m_gridView = nullptr;
    }
    slot->deleteLater();
    slot = screen;
    showCurrent();
}

QWidget* MainWindow::screen(RootView::Mode mode) const
{
    return mode == RootView::Mode::grid ? m_grid : mode == RootView::Mode::pair ? m_pair : m_cull;
}

void MainWindow::setCompareView(QWidget* view)
{
    const int index = m_detail->indexOf(m_compare);
    m_detail->insertWidget(index, view);
    m_detail->removeWidget(m_compare);
    m_compare->deleteLater();
    m_compare = view;
    showCurrent();
}

void MainWindow::setSidebar(QWidget* sidebar)
{
    sidebar->setMinimumWidth(std::max(sidebar->minimumWidth(), FilterPanel::narrowestWidth));
    sidebar->setMaximumWidth(std::min(sidebar->maximumWidth(), 340));
    const QList<int> sizes = m_mainSplit->sizes();
    m_mainSplit->replaceWidget(0, sidebar);
    m_sidebar->deleteLater();
    m_sidebar = sidebar;
    m_mainSplit->setSizes(sizes);
    refreshColumns();
}

void MainWindow::setStoreProblem(const QString& text, bool inMemory)
{
    m_bannerText->setText(text);
    QPalette palette = m_banner->palette();
    palette.setColor(QPalette::Window, inMemory ? Appearance::dangerBanner : Appearance::warningBanner);
    palette.setColor(QPalette::WindowText, Appearance::bannerText);
    m_banner->setPalette(palette);
    m_bannerText->setPalette(palette);
    m_banner->setVisible(!text.isEmpty());
}

MainWindow::Detail MainWindow::detail() const
{
    if (m_root.comparePair())
        return Detail::compare;
    if (m_root.fullScreen())
        return Detail::cull;
    return Detail::workspace;
}

QWidget* MainWindow::currentScreen() const
{
    if (m_switch->currentWidget() == m_permission && m_permission)
        return m_permission;
    switch (detail()) {
    case Detail::compare:
        return m_compare;
    case Detail::cull:
        return m_cull;
    case Detail::workspace:
        break;
    }
    return m_screens->currentWidget();
}

bool MainWindow::isSidebarShown() const
{
    return !m_sidebar->isHidden() && m_mainSplit->sizes().value(0) > 0;
}

bool MainWindow::isInspectorShown() const
{
    return !m_inspector->isHidden() && m_workspace->sizes().value(1) > 0;
}

void MainWindow::refreshPermission()
{
    const PhotoAuthorization status = m_root.library().authorization();
    // The toolbar belongs to the library layout: the permission screen stands alone.
    m_toolbar->setVisible(allowsLoading(status));
    if (allowsLoading(status)) {
        m_switch->setCurrentWidget(m_mainSplit);
        return;
    }
    const int state = int(status == PhotoAuthorization::notDetermined);
    if (state != m_permissionState || !m_permission) {
        m_permissionState = state;
        auto request = [this] { m_root.library().requestAccess(); };
        Permission* screen = state
            ? new Permission(tr("Photo library access"),
                             tr("Choose the folder that holds your photos. Corvellane reads them where they are, never "
                                "edits the photo files, and keeps its judgements on this computer, with star ratings "
                                "also written to sidecar files beside the photos. Nothing is sent anywhere unless you "
                                "choose a shared folder or check for updates."),
                             Permission::Action{tr("Request access"), request})
            // A folder that went away can be chosen again; nothing else here would let the user out.
            : new Permission(tr("No access"),
                             tr("The photo folder can't be read: it was moved, removed or its permissions changed. "
                                "Choose it again, or choose another folder."),
                             Permission::Action{tr("Choose folder\u2026"), request});
        if (m_permission) {
            m_switch->removeWidget(m_permission);
            m_permission->setParent(nullptr);
            m_permission->deleteLater();
        }
        m_permission = screen;
        m_switch->insertWidget(0, m_permission);
    }
    m_switch->setCurrentWidget(m_permission);
}

void MainWindow::showCurrent()
{
    refreshPermission();
    const PhotoLibrary& library = m_root.library();
    const Detail shown = detail();
    m_detail->setCurrentWidget(shown == Detail::compare ? m_compare : shown == Detail::cull ? m_cull : m_workspace);
    QWidget* screen = m_grid;
    if (library.assets().empty() && library.hasLoaded() && !library.loadProblem().isEmpty()) {
        auto* message = m_catalogProblem->findChild<QLabel*>(QStringLiteral("message"));
        message->setText(tr("Corvellane keeps a catalogue of the photo folder in its data folder and could not make "
                            "it: %1. Free some space or make the data folder writable, then reload the library.")
                             .arg(library.loadProblem()));
        message->setFixedWidth(420);
        message->setMinimumHeight(message->heightForWidth(420));
        screen = m_catalogProblem;
    } else if (library.assets().empty()) {
        screen = library.hasLoaded() ? m_empty : m_loading;
    } else if (m_root.mode() == RootView::Mode::pair) {
        screen = m_pair;
    }
    m_screens->setCurrentWidget(screen);
    publishGrid(m_switch->currentWidget() == m_mainSplit && shown == Detail::workspace && screen == m_grid);
    for (QAction* action : m_modes->actions())
        action->setChecked(action->objectName() == QStringLiteral("mode.") + RootView::rawValue(m_root.mode()));
    refreshColumns();
    refreshToolbar();
}

void MainWindow::refreshColumns()
{
    const bool workspace = detail() == Detail::workspace;
    const bool sidebar = m_root.sidebarVisible() && workspace;
    if (sidebar && (m_sidebar->isHidden() || m_mainSplit->sizes().value(0) == 0)) {
        m_sidebar->show();
        QList<int> sizes = m_mainSplit->sizes();
        if (sizes.value(0) == 0) {
            const int total = sizes.value(0) + sizes.value(1);
            m_mainSplit->setSizes({sidebarIdeal, std::max(0, total - sidebarIdeal)});
        }
    } else if (!sidebar) {
        m_sidebar->hide();
    }
    m_sidebarToggle->setChecked(m_root.sidebarVisible());
    m_sidebarToggle->setEnabled(workspace);

    const bool inspector = m_root.inspectorVisible() && m_root.mode() == RootView::Mode::grid && !m_root.comparePair();
    if (inspector && (m_inspector->isHidden() || m_workspace->sizes().value(1) == 0)) {
        m_inspector->show();
        QList<int> sizes = m_workspace->sizes();
        if (sizes.value(1) == 0) {
            const int total = sizes.value(0) + sizes.value(1);
            m_workspace->setSizes({std::max(0, total - inspectorIdeal), inspectorIdeal});
        }
    } else if (!inspector) {
        m_inspector->hide();
    }
    m_inspectorToggle->setChecked(m_root.inspectorVisible());
}

void MainWindow::refreshToolbar()
{
    const bool fullScreen = m_root.fullScreen();
    m_pickerItem->setVisible(!fullScreen);
    m_back->setVisible(fullScreen);
    m_back->setEnabled(fullScreen);
    // Over a comparison, Escape is the compare view's own way out: two
    // holders of one shortcut would leave it to neither.
    m_back->setShortcut(m_root.comparePair() ? QKeySequence() : QKeySequence(Qt::Key_Escape));
    const bool gridTools = !m_root.fullScreen() && m_root.mode() == RootView::Mode::grid && !m_root.comparePair();
    m_sliderItem->setVisible(gridTools);
    m_inspectorToggle->setVisible(gridTools);
}

void MainWindow::reportSidebar(bool shown)
{
    // The columns the full-screen and compare views hide are not the user's choice.
    if (m_root.fullScreen() || m_root.comparePair())
        return;
    if (shown == m_root.sidebarVisible()) {
        refreshColumns();
        return;
    }
    QTimer::singleShot(0, this, [this, shown] { m_root.setSidebarVisible(shown); });
}

void MainWindow::reportInspector(bool shown)
{
    if (m_root.mode() != RootView::Mode::grid || m_root.comparePair())
        return;
    if (shown == m_root.inspectorVisible())
        return;
    QTimer::singleShot(0, this, [this, shown] { m_root.setInspectorVisible(shown); });
}

} // namespace corvellane
