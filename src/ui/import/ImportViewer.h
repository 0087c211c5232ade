#pragma once

#include "import/ImportDecision.h"
#include "import/ImportItem.h"
#include "platform/system/PendingTask.h"

#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace corvellane {

class Spinner;

// The large view of the import browser: one photo at up to 3200 pixels on
// black, its stars and "left out" mark in a capsule at the bottom. While a
// photo is shown the large images of its neighbours are loaded after it, one
// at a time, so that moving to them is quick. Keys go to keyHandler.
class ImportViewer : public QWidget
{
    Q_OBJECT

public:
    explicit ImportViewer(QWidget* parent = nullptr);
    ~ImportViewer() override;

    // Shows a photo: the best image in memory at once, then the large one.
    void setItem(const ImportItem& item, const ImportDecision& decision, const std::vector<ImportItem>& neighbours);
    void setDecision(const ImportDecision& decision);

    const std::optional<ImportItem>& item() const { return m_item; }
    const QImage& image() const { return m_image; }
    // The text of the capsule: the stars, and "left out" when the photo is.
    QString capsuleText() const;
    bool isLoading() const { return m_task.isPending(); }

    std::function<bool(QKeyEvent*)> keyHandler;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void start();
    void setImage(const QImage& image);

    std::optional<ImportItem> m_item;
    ImportDecision m_decision;
    std::vector<ImportItem> m_neighbours;
    QImage m_image;
    QPixmap m_fitted;
    QSize m_fittedFor;
    Spinner* m_spinner;
    PendingTask m_task;
};

} // namespace corvellane
