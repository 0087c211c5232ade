#pragma once

#include <QLayout>
#include <QList>
#include <QSize>

#include <vector>

namespace corvellane {

// Lays its items out left to right, wrapping to a new row when the next item would pass
// the right edge; rows keep to the left and to their top, items keep their ideal size.
// The same spacing lies between neighbours and between rows.
class FlowLayout : public QLayout
{
public:
    struct Placement
    {
        int index;
        int x;
        int y;
        int height;
        friend bool operator==(const Placement&, const Placement&) = default;
    };

    // The width used when the layout is asked for its size without one.
    static constexpr int defaultWidth = 240;

    explicit FlowLayout(int spacing, QWidget* parent = nullptr);
    ~FlowLayout() override;

    // Where items of these ideal sizes go within `width`. An item that reaches exactly to
    // the right edge stays on its row; an item wider than the whole width sits alone at 0.
    static std::vector<Placement> arrange(const std::vector<QSize>& sizes, int width, int spacing);

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;
    int spacing() const;

private:
    std::vector<QSize> itemSizes() const;
    int heightFor(int width) const;

    QList<QLayoutItem*> m_items;
    int m_spacing;
};

} // namespace corvellane
