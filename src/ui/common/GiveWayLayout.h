#pragma once

#include <QLayout>
#include <QList>

namespace corvellane {

// A row of controls, flush with its trailing edge, that asks for no width of
// its own: when the row is short of room its leading controls give way (they
// are laid out at no size) rather than widening the window or squeezing the
// text beside the row. The trailing controls are the last to go. A control
// that must never go (the only way to some screen) is kept: its width is the
// row's minimum, so the text beside the row gives way before it does. A row
// with an overflow control shows it at its trailing end while any control
// has given way, so what went stays within reach.
class GiveWayLayout : public QLayout
{
    Q_OBJECT

public:
    explicit GiveWayLayout(QWidget* parent = nullptr);
    ~GiveWayLayout() override;

    void addItem(QLayoutItem* item) override;
    // A control that gives way after every control of a lower rank; controls
    // added without one rank by their order, the last kept longest.
    void addWidget(QWidget* widget, int rank);
    // The control stays while it is shown, ahead of every rank.
    void keep(QWidget* widget);
    // The control (a "more" menu button) shown after the others only while
    // some control gives way; its room is then taken before theirs. The
    // layout shows and hides it.
    void setOverflow(QWidget* widget);
    using QLayout::addWidget;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;
    Qt::Orientations expandingDirections() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

    // Whether the control was given room at the last layout.
    bool fits(const QWidget* widget) const;
    // The shown controls that gave way at the last layout, in their order.
    QList<QWidget*> givenWay() const;

signals:
    // A layout changed which controls fit.
    void arranged();

private:
    int overflowWidth() const;

    QList<QLayoutItem*> m_items;
    QLayoutItem* m_overflow = nullptr;
    QList<int> m_ranks;
    QList<const QWidget*> m_kept;
    QList<const QWidget*> m_fitting;
};

} // namespace corvellane
