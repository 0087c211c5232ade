#pragma once

#include "app/RootView.h"
#include "ui/ImportWindow.h"
#include "ui/UpdateSheet.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>

class QAction;
class QActionGroup;
class QLabel;
class QStackedWidget;

namespace corvellane {

class UpdateCheck;

// The main window: the menus and their commands, the permission screen while
// the photo library is out of reach, and otherwise the screen of the current
// mode. The screens here are stand-ins that the real views replace through
// setScreen() and setPermissionScreen(). One per store.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    MainWindow(RootView& root, UpdateCheck& updates, QWidget* parent = nullptr);
    ~MainWindow() override;

    RootView& root() const { return m_root; }

    // The screen shown for a mode (cull: the full-screen cull view). Takes ownership.
    void setScreen(RootView::Mode mode, QWidget* screen);
    QWidget* screen(RootView::Mode mode) const;
    void setPermissionScreen(QWidget* screen);
    // What the window shows now: the permission screen or a mode's screen.
    QWidget* currentScreen() const;

    // The grid publishes this while it is shown; "Select All" calls it unless
    // a text field is being edited. An empty function withdraws it.
    void setSelectAllPhotos(std::function<void()> action);

    // Opens the one import window, or brings it forward.
    ImportWindow* openImportWindow();
    ImportWindow* importWindow() const { return m_import; }

    // The menu command of that object name ("reloadLibrary", "selectAll", ...).
    QAction* command(const QString& name) const;

private:
    void buildMenus();
    QWidget* buildPermissionScreen();
    void showCurrent();
    void presentUpdates();
    void selectAll();
    static void sendToFocus(const char* action);

    RootView& m_root;
    UpdateCheck& m_updates;
    QStackedWidget* m_switch = nullptr;
    QStackedWidget* m_screens = nullptr;
    QWidget* m_permission = nullptr;
    QWidget* m_grid = nullptr;
    QWidget* m_cull = nullptr;
    QWidget* m_pair = nullptr;
    QLabel* m_count = nullptr;
    QActionGroup* m_modes = nullptr;
    std::function<void()> m_selectAllPhotos;
    QPointer<ImportWindow> m_import;
    QPointer<UpdateSheet> m_sheet;
};

} // namespace corvellane
