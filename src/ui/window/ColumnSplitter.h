#pragma once

#include <QSplitter>

namespace corvellane {

// A split of a side column (the filter sidebar, the inspector) beside the
// main one. When the window narrows, the side column gives way first, down to
// its minimum, and only then the main column; when it widens again, the side
// column grows back to the width the user last gave it.
class ColumnSplitter : public QSplitter
{
    Q_OBJECT

public:
    // `side`: the index of the side column; `comfortable`: the main column's
    // width below which the side column starts to give way.
    ColumnSplitter(int side, int comfortable, QWidget* parent = nullptr);

    int preferredSide() const { return m_preferred; }
    void setPreferredSide(int width) { m_preferred = width; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int m_side;
    int m_comfortable;
    int m_preferred = 0;
};

} // namespace corvellane
