#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace corvellane {

class ImportBrowser;
class ImportSession;
class PhotoService;
class PhotosImport;
class Settings;

// The window "Import from Folder": reviews one folder of photo files before
// they are copied into the library. It owns the session of that folder; without
// one it invites the user to choose a folder, or says the last one is out of
// reach. Decisions still waiting for their save are written when another
// folder replaces the session and when the window goes away. It does not use
// the store.
class ImportWindow : public QWidget
{
    Q_OBJECT

public:
    static constexpr const char* identifier = "import";

    explicit ImportWindow(Settings& settings, QWidget* parent = nullptr);
    ~ImportWindow() override;

    ImportSession* session() const { return m_session.get(); }
    ImportBrowser* browser() const;
    bool isUnreachable() const { return m_unreachable; }
    // The text under the empty state's title.
    QString emptyDescription() const;
    QPushButton* chooseButton() const { return m_choose; }

    // Asks the user for a folder; an empty answer changes nothing. Tests put
    // their own chooser here.
    std::function<QString(QWidget* parent)> folderChooser;

    // Opens the folder chooser and, when a folder comes back, reviews it.
    void chooseFolder();
    // Reviews a folder in a new session, after writing the old one's decisions.
    void openFolder(const QString& folder);
    // The library the kept photos are copied into; without one "Import…" shows nothing.
    void setLibrary(PhotoService* library);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* makeEmptyState();
    void setSession(std::unique_ptr<ImportSession> session);
    void updateEmptyState();
    // Where the import sheet is shown over the window.
    void presentImport();
    // Forgets the imports whose photo the library says it no longer holds, so
    // they are offered again; nothing when it cannot say.
    void forgetVanishedImports();

    Settings& m_settings;
    // Outlives every session and sheet: its destructor cancels a running import.
    std::unique_ptr<PhotosImport> m_importer;
    QPointer<PhotoService> m_library; // owned elsewhere; may go before the window
    std::unique_ptr<ImportSession> m_session;
    QPointer<ImportBrowser> m_browser;
    bool m_unreachable = false;
    bool m_choosing = false;
    QStackedWidget* m_stack;
    QWidget* m_empty;
    QLabel* m_description = nullptr;
    QPushButton* m_choose = nullptr;
};

} // namespace corvellane
