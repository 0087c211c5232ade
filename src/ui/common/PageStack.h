#pragma once

#include <QStackedWidget>

namespace corvellane {

// A stack of pages whose size is asked of the page shown only. A plain
// stack needs room for its largest page, so a screen the user is not looking
// at (the cull view behind the grid, a wide sheet behind a narrow one) would
// set the window's minimum, and Qt would widen the window to it.
class PageStack : public QStackedWidget
{
    Q_OBJECT

public:
    explicit PageStack(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};

} // namespace corvellane
