#pragma once

#include <QLabel>
#include <QStringList>

namespace corvellane {

// A label that gives way when its row is short of room: it ends its text with
// "…" rather than widening the row, so a long text never pushes the window
// wider or the columns beside it narrower. One line unless told it may take
// more: then it wraps before it cuts, and only the last line it may take ends
// in "…". text() keeps the whole text, and the tool tip shows it while the
// label shows less.
class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    // How many lines the text may take before it is cut (1 by default).
    void setMaximumLines(int lines);
    int maximumLines() const { return m_maximumLines; }

    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    // The text as drawn at the present size (its lines run together).
    QString shownText() const;
    bool isElided() const;
    // What the tool tip shows: the whole text while it is cut short (above the
    // label's own tip, if it has one), else the label's own tip.
    QString elidedTip() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The whole text in lines of `width`, broken between words where it can
    // be, inside a word longer than a line (a long path) where it cannot.
    QStringList linesAt(int width) const;
    // The lines drawn at the present size, the last ending in "…" when the
    // text takes more than there is room for.
    QStringList shownLines() const;

    int m_maximumLines = 1;
};

} // namespace corvellane
