#pragma once

#include "platform/photos/Asset.h"
#include "ui/common/NextTurn.h"
#include "ui/common/TileGrid.h"

#include <QDialog>
#include <QHash>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;

namespace corvellane {

class LiveQuery;
class Judgements;
class ModelContext;
class PhotoLibrary;
class Review;
class TileImage;

// The sheet of every photo marked for deletion: photos can be taken back out
// one by one, and the rest go to the trash through the library in one change.
// It is the only place that deletes photos. Only the Reviews of the photos
// that really left the library are removed; a photo the library kept stays
// marked and listed, and the footer says how many could not be deleted.
class DeletionReview : public QDialog, private TileGrid::Delegate
{
    Q_OBJECT
    Q_PROPERTY(bool isDeleting READ isDeleting NOTIFY isDeletingChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)

public:
    // How many photos deleting one photo removes with it. The folder library
    // moves exactly the files of each photo it is given, so 1 unless a
    // library deletes a whole burst with the photo that stands for it.
    using BurstSize = std::function<int(const Asset&)>;

    static constexpr int cellSide = 120;
    static constexpr int imageSide = 320;
    static const QString errorPrefix; // "Couldn't delete: "

    DeletionReview(PhotoLibrary* library, Judgements* judgements, QWidget* parent = nullptr);
    ~DeletionReview() override;

    void setBurstSize(BurstSize size);

    // The marked photos the library holds, in its order, each once.
    const std::vector<Asset>& assets();
    QStringList assetIDs();
    // Photos the deletion removes: each photo counts its burst size (1 until known).
    qint64 photoCount();
    const QHash<QString, int>& sizes() const { return m_sizes; }
    bool isDeleting() const { return m_isDeleting; }
    const std::optional<QString>& error() const { return m_error; }
    QString errorText() const { return m_error.value_or(QString()); }
    // Delete is offered: photos listed, no deletion running, and the sizes
    // worked out for exactly the photos listed now.
    bool canDelete();

    QString title();
    QString footerNote();

    // Marked Reviews whose photo the library no longer holds (gone while the
    // program was closed, or deleted by another program): not listed, but
    // counted here so their marks can be cleared.
    QStringList orphanIDs();
    QString orphanNote();
    // Clears the marks of those Reviews (the Reviews and their ratings stay).
    void clearOrphanMarks();

    // Takes one photo out of the list: its mark is cleared in the store and
    // then in the library. Refused while a deletion runs.
    void unmark(const QString& id);
    // Deletes the listed photos in one change of the library.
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
    static QString burstText(int size);

public slots:
    void reject() override;

signals:
    void isDeletingChanged();
    void errorChanged();
    // After a deletion, with the photos that left the library.
    void photosDeleted(const QStringList& ids);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // TileGrid::Delegate
    void paintTile(QPainter& painter, qsizetype index, const QRect& rect) override;
    void shownItemsChanged(qsizetype first, qsizetype end) override;

    void markDirty();
    void ensureFresh();
    void refresh();
    void scheduleSizes();
    void computeSizes(quint64 generation);
    void setDeleting(bool value);
    void setError(const std::optional<QString>& value);
    void updateControls();
    void tileClicked(qsizetype index);
    TileImage* tileFor(qsizetype index);

    PhotoLibrary* m_library;
    Judgements* m_judgements;
    ModelContext* m_context;
    LiveQuery* m_reviews = nullptr;
    BurstSize m_burstSize;

    std::vector<Asset> m_assets;
    QStringList m_orphans;
    bool m_dirty = true;
    NextTurn m_refreshTurn{this, [this] { refresh(); }};
    QHash<QString, int> m_sizes;
    QStringList m_sizesFor; // the list the sizes were worked out for
    quint64 m_sizesGeneration = 0;
    bool m_isDeleting = false;
    std::optional<QString> m_error;
    QPoint m_lastPress;

    QHash<QString, std::shared_ptr<TileImage>> m_tiles;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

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
