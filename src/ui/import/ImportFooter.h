#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QProgressBar;

namespace corvellane {

class Divider;
class ImportBrowserState;

// The bar under the import grid: the counts of the folder, the facts of the
// current photo, the progress of thumbnails or scoring, and the key hint.
// Every text from the folder is shown as plain text.
class ImportFooter : public QWidget
{
    Q_OBJECT

public:
    explicit ImportFooter(ImportBrowserState& state, QWidget* parent = nullptr);

    // Reads the session and the current photo again.
    void refresh();

    QString countsText() const;
    // The facts of the current photo as shown, joined by " | "; empty without one.
    QString factsText() const;
    // The progress text, or empty while no work runs.
    QString progressText() const;
    // What the "not shown" button tells: the files and folders the scan left
    // out, one a line, each with why; empty when there are none.
    QString leftOutText() const;
    // Names them to the user (the button does the same).
    void showLeftOut();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The file name cut in the middle to the room its label has.
    void elideName();

    ImportBrowserState& m_state;
    QString m_fullName;
    QLabel* m_counts;
    QPushButton* m_leftOut;
    QWidget* m_facts;
    QLabel* m_name;
    QLabel* m_date;
    QLabel* m_size;
    QLabel* m_aesthetics;
    QLabel* m_utility;
    QWidget* m_progress;
    QProgressBar* m_bar;
    QLabel* m_progressText;
};

} // namespace corvellane
