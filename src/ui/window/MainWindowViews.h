#pragma once

#include <QPointer>
#include <QWidget>

namespace corvellane {

class CompareView;
class CullView;
class DeletionReview;
class MainWindow;
class PairView;

// Puts the real culling views into the main window's places: the full-screen
// cull view, the pair review, the compare view (made anew for each comparison, since it is
// built over one queue) and the deletion review sheet that the grid and the
// cull view ask for. Kept apart from MainWindow so the window's own layout
// can be tested with its light stand-ins.
class MainWindowViews : public QObject
{
    Q_OBJECT

public:
    // Needs the window's store to be open; does nothing otherwise.
    static MainWindowViews* install(MainWindow& window);

    CullView* cull() const { return m_cull; }
    PairView* pair() const { return m_pair; }
    CompareView* compare() const;
    DeletionReview* deletionReview() const;

    void presentDeletionReview();

private:
    explicit MainWindowViews(MainWindow& window);
    void compareChanged();

    MainWindow& m_window;
    CullView* m_cull = nullptr;
    PairView* m_pair = nullptr;
    QWidget* m_compareHost = nullptr;
    QPointer<QObject> m_compareView; // a CompareView
    QPointer<QObject> m_review; // a DeletionReview
};

} // namespace corvellane
