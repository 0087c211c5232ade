#pragma once

#include "platform/photos/Asset.h"
#include "platform/system/Lifetime.h"
#include "ui/common/TileGrid.h"

#include <QDialog>
#include <QHash>

#include <qcoro/qcorotask.h>

#include <memory>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;

namespace corvellane {

class DeletionReviewState;
class JudgedReviews;
class Judgements;
class PhotoLibrary;
class TileImage;

// The sheet of every photo marked for deletion: photos can be taken back out
// one by one, and the rest go to the trash through the library in one change.
// It is the only place that deletes photos; what it lists and does is its
// DeletionReviewState, which it draws.
class DeletionReview : public QDialog, private TileGrid::Delegate
{
    Q_OBJECT

public:
    static constexpr int cellSide = 120;
    static constexpr int imageSide = 320;

    DeletionReview(PhotoLibrary* library, Judgements* judgements, JudgedReviews* reviews, QWidget* parent = nullptr);
    ~DeletionReview() override;

    DeletionReviewState& state() const { return *m_state; }
    // Deletes the listed photos; the sheet closes when every one went.
    QCoro::Task<> deleteAll();

    // The parts, for the presenter and tests.
    TileGrid* tileGrid() const { return m_grid; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* noteLabel() const { return m_note; }
    QPushButton* closeButton() const { return m_close; }
    QPushButton* deleteButton() const { return m_delete; }
    QLabel* orphanLabel() const { return m_orphanNote; }
    QPushButton* clearOrphansButton() const { return m_clearOrphans; }
    // The unmark button of a cell on screen, in the grid's viewport coordinates.
    QRect unmarkRect(qsizetype index) const;
    QRect burstBadgeRect(qsizetype index) const;

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // TileGrid::Delegate
    void paintTile(QPainter& painter, qsizetype index, const QRect& rect) override;
    void shownItemsChanged(qsizetype first, qsizetype end) override;

    void refresh();
    void updateControls();
    void tileClicked(qsizetype index);
    TileImage* tileFor(qsizetype index);

    PhotoLibrary* m_library;
    DeletionReviewState* m_state = nullptr;
    // What the grid shows, taken from the state at each refresh.
    std::vector<Asset> m_assets;
    QPoint m_lastPress;

    QHash<QString, std::shared_ptr<TileImage>> m_tiles;
    Lifetime m_lifetime;

    TileGrid* m_grid = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_note = nullptr;
    QWidget* m_orphanRow = nullptr;
    QLabel* m_orphanNote = nullptr;
    QPushButton* m_clearOrphans = nullptr;
    QPushButton* m_close = nullptr;
    QPushButton* m_delete = nullptr;
    QProgressBar* m_progress = nullptr;
};

} // namespace corvellane
