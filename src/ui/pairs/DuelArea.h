#pragma once

#include "platform/photos/Asset.h"

#include <QWidget>

class QBoxLayout;

namespace corvellane {

class DuelSide;
class PhotoLibrary;

// The black area of a duel: the champion's side first (left or top), the
// challenger's second, in a row or a column as the shape of the area and of
// the two photos suggests. Changing the direction only moves the two sides.
class DuelArea : public QWidget
{
    Q_OBJECT

public:
    static constexpr int spacing = 3;

    explicit DuelArea(PhotoLibrary* library, QWidget* parent = nullptr);

    void setPhotos(const Asset& champion, const Asset& challenger);
    DuelSide* champion() const { return m_champion; }
    DuelSide* challenger() const { return m_challenger; }
    bool isStacked() const { return m_stacked; }

signals:
    // left: the champion's side was clicked.
    void picked(bool left);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange();

    QBoxLayout* m_layout;
    DuelSide* m_champion;
    DuelSide* m_challenger;
    bool m_stacked = false;
};

} // namespace corvellane
