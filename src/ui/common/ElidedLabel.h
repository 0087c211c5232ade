#pragma once

#include <QLabel>

namespace corvellane {

// A one-line label that gives way when its row is short of room: it ends its
// text with "…" rather than widening the row, so a long text never pushes the
// window wider or the columns beside it narrower. text() keeps the whole text.
class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;
    // The text as drawn at the present width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace corvellane
