#pragma once

#include "app/RootView.h"
#include "ui/import/ImportWindow.h"
#include "ui/update/UpdateSheet.h"
#include "ui/window/ColumnSplitter.h"

#include <QMainWindow>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QAction;
class QActionGroup;
class QLabel;
class QSlider;
class QStackedWidget;
class QToolBar;

namespace corvellane {

class BusyButton;
class FocusedPreview;
class GridView;
class Permission;
class StatusStrip;
class SyncControl;
class UpdateCheck;

// The main window: the permission screen while the photo folder cannot be
// read, else the filter sidebar beside the detail column. The detail column
// shows the compare view while a pair is compared, else the full-screen cull
// view, else the workspace (the grid or the pair review, with the inspector
// column), above the status strip. The toolbar holds the mode picker (or the
// way back to the grid), the tile size, the inspector button, the fingerprint
// button and the sync menu. The cull, compare and pair places hold
// stand-ins until their views are installed.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // What the detail column shows.
    enum class Detail { workspace, cull, compare };

    // The narrowest and lowest the window may be, in every screen and state.
    static constexpr QSize minimumWindowSize{900, 540};

    // The size the window opens at on a screen with that much room: 1280 × 820
    // where it fits, else the room less the window manager's title bar.
    static QSize startingSize(const QSize& available);
    // The question before photos go to the trash.
    static QString trashQuestion(int count);

    MainWindow(RootView& root, UpdateCheck& updates, QWidget* parent = nullptr);
    ~MainWindow() override;

    RootView& root() const { return m_root; }

    // The screen shown for a mode (cull: the full-screen cull view). Takes ownership.
    void setScreen(RootView::Mode mode, QWidget* screen);
    QWidget* screen(RootView::Mode mode) const;
    // The compare view, shown while a compare pair is set; takes ownership.
    void setCompareView(QWidget* view);
    QWidget* compareView() const { return m_compare; }
    // Replaces the filter sidebar; takes ownership.
    void setSidebar(QWidget* sidebar);
    QWidget* sidebar() const { return m_sidebar; }
    // What the fingerprint button starts; without one the button stays unavailable.
    void setFingerprintAction(std::function<void()> action);

    // What the window shows now: the permission screen, the loading or empty
    // library screen, a mode's screen, the cull view or the compare view.
    QWidget* currentScreen() const;
    Detail detail() const;
    bool isSidebarShown() const;
    bool isInspectorShown() const;

    // The store is not the one on disk (set aside, or in memory): a banner says so.
    void setStoreProblem(const QString& text, bool inMemory);
    QWidget* storeBanner() const { return m_banner; }

    // The grid publishes this while it is shown; "Select All" calls it unless
    // a text field is being edited. An empty function withdraws it.
    void setSelectAllPhotos(std::function<void()> action);

    // Opens the one import window, or brings it forward.
    ImportWindow* openImportWindow();
    ImportWindow* importWindow() const { return m_import; }

    // The menu or toolbar command of that object name ("reloadLibrary", "selectAll", "back", "inspector"...).
    QAction* command(const QString& name) const;

    // Parts, for the wiring and for tests.
    GridView* grid() const { return m_gridView; }
    Permission* permission() const { return m_permission; }
    StatusStrip* statusStrip() const { return m_strip; }
    SyncControl* syncControl() const { return m_sync; }
    BusyButton* fingerprintButton() const { return m_fingerprint; }
    FocusedPreview* focusedPreview() const { return m_inspector; }
    QSlider* thumbSlider() const { return m_slider; }
    ColumnSplitter* mainSplitter() const { return m_mainSplit; }
    ColumnSplitter* workspaceSplitter() const { return m_workspace; }
    QWidget* loadingScreen() const { return m_loading; }
    QWidget* emptyScreen() const { return m_empty; }
    QWidget* catalogProblemScreen() const { return m_catalogProblem; }

    // The split views report a column the user hid or showed.
    void reportSidebar(bool shown);
    void reportInspector(bool shown);

private:
    void buildToolbar();
    void buildMenus();
    void buildLayout();
    void buildStandIns();
    void refreshPermission();
    void showCurrent();
    void refreshColumns();
    void refreshToolbar();
    void presentUpdates();
    void selectAll();
    void publishGrid(bool shown);
    static void sendToFocus(const char* action);

    RootView& m_root;
    UpdateCheck& m_updates;
    QWidget* m_banner = nullptr;
    QLabel* m_bannerText = nullptr;
    QStackedWidget* m_switch = nullptr;
    Permission* m_permission = nullptr;
    int m_permissionState = -1;
    ColumnSplitter* m_mainSplit = nullptr;
    QWidget* m_sidebar = nullptr;
    QStackedWidget* m_detail = nullptr;
    ColumnSplitter* m_workspace = nullptr;
    QStackedWidget* m_screens = nullptr;
    QWidget* m_loading = nullptr;
    QWidget* m_empty = nullptr;
    QWidget* m_catalogProblem = nullptr;
    QWidget* m_grid = nullptr;
    GridView* m_gridView = nullptr;
    QWidget* m_pair = nullptr;
    QWidget* m_cull = nullptr;
    QWidget* m_compare = nullptr;
    FocusedPreview* m_inspector = nullptr;
    StatusStrip* m_strip = nullptr;

    QToolBar* m_toolbar = nullptr;
    QActionGroup* m_modes = nullptr;
    QAction* m_pickerItem = nullptr;
    QAction* m_back = nullptr;
    QAction* m_sliderItem = nullptr;
    QAction* m_inspectorToggle = nullptr;
    QSlider* m_slider = nullptr;
    BusyButton* m_fingerprint = nullptr;
    SyncControl* m_sync = nullptr;
    QAction* m_sidebarToggle = nullptr;
    std::function<void()> m_fingerprintAction;

    std::function<void()> m_selectAllPhotos;
    bool m_gridPublished = false;
    QPointer<ImportWindow> m_import;
    QPointer<UpdateSheet> m_sheet;
};

} // namespace corvellane
