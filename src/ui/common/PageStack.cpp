#include "ui/common/PageStack.h"

#include <QLayout>

#include <algorithm>

namespace corvellane {

namespace {

// The least room a layout would give the page: its minimum size where it set
// one, else its hint as its size policy reads it (Qt's own rule for a widget in a layout).
int smartMinimum(QSizePolicy::Policy policy, int hint, int minimumHint, int minimum, int maximum)
{
    if (minimum > 0)
        return minimum;
    if (policy == QSizePolicy::Ignored)
        return 0;
    const int wanted = (policy & QSizePolicy::ShrinkFlag) ? minimumHint : std::max(hint, minimumHint);
    return std::clamp(wanted, 0, maximum);
}

QSize smartMinimum(const QWidget* page)
{
    const QSizePolicy policy = page->sizePolicy();
    const QSize hint = page->sizeHint();
    const QSize minimumHint = page->minimumSizeHint();
    return {smartMinimum(policy.horizontalPolicy(), hint.width(), minimumHint.width(), page->minimumWidth(),
                         page->maximumWidth()),
            smartMinimum(policy.verticalPolicy(), hint.height(), minimumHint.height(), page->minimumHeight(),
                         page->maximumHeight())};
}

} // namespace

PageStack::PageStack(QWidget* parent)
    : QStackedWidget(parent)
{
    // The new page's needs replace the old one's at once.
    connect(this, &QStackedWidget::currentChanged, this, [this] { updateGeometry(); });
}

QSize PageStack::sizeHint() const
{
    const QWidget* page = currentWidget();
    if (!page)
        return QStackedWidget::sizeHint();
    return page->sizeHint().expandedTo(smartMinimum(page)) + QSize(2 * frameWidth(), 2 * frameWidth());
}

QSize PageStack::minimumSizeHint() const
{
    const QWidget* page = currentWidget();
    if (!page)
        return QStackedWidget::minimumSizeHint();
    return smartMinimum(page) + QSize(2 * frameWidth(), 2 * frameWidth());
}

} // namespace corvellane
