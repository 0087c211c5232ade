#pragma once

#include "platform/photos/Asset.h"

#include <QWidget>

class QLabel;

namespace corvellane {

class AssetImage;
class PhotoLibrary;

// One photo of a duel, fitted whole on black, with the "current leader" badge
// on the champion's side. A click anywhere in the pane, the bands beside the
// photo included, picks this side.
class DuelSide : public QWidget
{
    Q_OBJECT

public:
    DuelSide(PhotoLibrary* library, bool isChampion, QWidget* parent = nullptr);

    // Shows another photo; the image view stays, so a switch of layout or
    // of photo never builds it anew.
    void setAsset(const Asset& asset);
    const Asset& asset() const;
    bool isChampion() const { return m_isChampion; }
    AssetImage* image() const { return m_image; }
    QLabel* badge() const { return m_badge; }

signals:
    void picked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeBadge();

    bool m_isChampion;
    AssetImage* m_image;
    QLabel* m_badge = nullptr;
};

} // namespace corvellane
