#pragma once

#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QUrl;

namespace corvellane {

class Spinner;
class UpdateCheck;

// The sheet that tells whether a newer version is out; shown while the
// checker presents it, and closing it by any means ends the presentation.
class UpdateSheet : public QDialog
{
    Q_OBJECT

public:
    // Opens a page in the browser; tests pass their own so no browser starts.
    using Opener = std::function<bool(const QUrl&)>;

    UpdateSheet(UpdateCheck& check, QWidget* parent, Opener opener = {});

private:
    void showState();
    void openPage();

    UpdateCheck& m_check;
    Opener m_opener;
    QWidget* m_progress;
    Spinner* m_spinner;
    QLabel* m_current;
    QLabel* m_available;
    QLabel* m_instruction;
    QPushButton* m_open;
    // Where no browser could be opened: the page's address, to copy.
    QWidget* m_unopened;
    QLineEdit* m_address;
    bool m_openFailed = false;
    QLabel* m_failure;
};

} // namespace corvellane
