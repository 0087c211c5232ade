#pragma once

#include <QLabel>

namespace corvellane {

// A one-line label that gives way when its row is short of room: it ends its
// text with "…" rather than widening the row, so a long text never pushes the
// window wider or the columns beside it narrower. text() keeps the whole text,
// and the tool tip shows it while the label shows less.
class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;
    // The text as drawn at the present width.
    QString shownText() const;
    bool isElided() const;
    // What the tool tip shows: the whole text while it is cut short (above the
    // label's own tip, if it has one), else the label's own tip.
    QString elidedTip() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

} // namespace corvellane
