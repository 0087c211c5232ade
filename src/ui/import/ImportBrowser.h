#pragma once

#include "import/ImportBrowserState.h"
#include "platform/system/PendingTask.h"

#include <QWidget>

#include <functional>

class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QLabel;
class QSlider;
class QStackedWidget;
class QToolButton;

namespace corvellane {

class ImportFooter;
class ImportGrid;
class ImportSession;
class ImportViewer;
class Settings;

// The import window while a folder is open: the photos of one session in a
// grid or one at a time in a large viewer, judged from the keyboard, filtered
// and ordered from the toolbar, with the footer below. It starts the session's
// scan, thumbnails and scores when it first comes on screen. One browser per
// session: a new folder gets a new browser.
class ImportBrowser : public QWidget
{
    Q_OBJECT

public:
    ImportBrowser(ImportSession& session, Settings& settings, std::function<void()> onChooseFolder,
                  QWidget* parent = nullptr);
    ~ImportBrowser() override;

    ImportSession& session() const { return m_session; }
    ImportBrowserState& state() { return m_state; }
    ImportGrid* grid() const { return m_grid; }
    ImportViewer* viewer() const { return m_viewer; }
    ImportFooter* footer() const { return m_footer; }
    // The page on show: "scanning", "empty", "grid" or "viewer".
    QString page() const;
    QAbstractButton* importButton() const;
    QAbstractButton* chooseFolderButton() const;
    QAbstractButton* backButton() const;
    QComboBox* orderPicker() const { return m_order; }
    QSlider* tileSizeSlider() const { return m_slider; }
    QAbstractButton* showButton(ImportBrowserState::Show show) const;
    QString scanningText() const;

    // The start-up work (scan, thumbnails, scores) has run to its end.
    bool isStartupDone() const { return m_startupDone; }

    // Gives the keyboard back to the photos, as after the import sheet closes.
    void takeFocus();

signals:
    // "Import…" was pressed: the import sheet is to be shown over the window.
    void importRequested();
    void startupFinished();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* makeToolbar(std::function<void()> onChooseFolder);
    QWidget* makeScanning();
    QWidget* makeEmpty();
    bool handleKey(QKeyEvent* event);
    void updateContent();
    void updateViewer();
    void updateToolbar();

    ImportSession& m_session;
    ImportBrowserState m_state;
    QStackedWidget* m_pages = nullptr;
    QWidget* m_scanning = nullptr;
    QLabel* m_scanningLabel = nullptr;
    QWidget* m_empty = nullptr;
    ImportGrid* m_grid = nullptr;
    ImportViewer* m_viewer = nullptr;
    ImportFooter* m_footer = nullptr;
    QToolButton* m_back = nullptr;
    QButtonGroup* m_shows = nullptr;
    QComboBox* m_order = nullptr;
    QSlider* m_slider = nullptr;
    QToolButton* m_choose = nullptr;
    QToolButton* m_import = nullptr;
    PendingTask m_startup;
    bool m_started = false;
    bool m_startupDone = false;
};

} // namespace corvellane
