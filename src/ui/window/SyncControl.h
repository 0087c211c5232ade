#pragma once

#include "ui/common/BusyButton.h"

#include <functional>
#include <memory>

class QFileDialog;
class QMenu;

namespace corvellane {

class RootView;

// The toolbar's sync menu: "sync now", choosing or changing the shared
// folder, the folder in use and the summary of the last exchange. Busy, with
// a spinner in place of its symbol, while an exchange runs. The menu is built
// afresh each time it opens, from the stored folder and the sync's state.
class SyncControl : public BusyButton
{
    Q_OBJECT

public:
    // Asks the user for a folder, starting at the given one; empty when cancelled.
    using Chooser = std::function<QString(const QString& start)>;

    explicit SyncControl(RootView& root, QWidget* parent = nullptr);
    ~SyncControl() override;

    void setChooser(Chooser chooser) { m_chooser = std::move(chooser); }

    // Builds the menu's items as they are now.
    void rebuildMenu();
    // The menu item of that object name ("syncNow", "chooseFolder", "folder", "summary"), if present.
    QAction* item(const QString& name) const;

    // The actions of the items.
    void syncNow();
    void chooseFolder();

    static const QString chooserMessage;
    // The folder chooser, starting at `start`: a short title the window
    // manager can show whole, and the message inside the dialog.
    static std::unique_ptr<QFileDialog> makeChooserDialog(QWidget* parent, const QString& start);

private:
    RootView& m_root;
    QMenu* m_menu;
    Chooser m_chooser;
};

} // namespace corvellane
