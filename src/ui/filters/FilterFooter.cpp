#include "ui/filters/FilterFooter.h"

#include "model/Filters.h"
#include "photos/PhotoLibrary.h"
#include "ui/common/Appearance.h"
#include "ui/filters/FilterLook.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace corvellane {

FilterFooter::FilterFooter(Filters& filters, PhotoLibrary& library, QWidget* parent)
    : QWidget(parent)
    , m_filters(filters)
    , m_library(library)
{
    setObjectName(QStringLiteral("filterFooter"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(6);
    row->addWidget(FilterLook::label(tr("Matching"), FilterLook::body(), FilterLook::secondary, this), 0,
                   Qt::AlignVCenter);
    m_matching = FilterLook::label(QString(), FilterLook::body(QFont::DemiBold), FilterLook::primary, this);
    m_matching->setObjectName(QStringLiteral("matching"));
    row->addWidget(m_matching, 0, Qt::AlignVCenter);
    m_of = FilterLook::label(QString(), FilterLook::caption(), FilterLook::secondary, this);
    m_of->setObjectName(QStringLiteral("libraryCount"));
    row->addWidget(m_of, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addSpacing(8);
    m_clear = new QPushButton(tr("clear"), this);
    m_clear->setObjectName(QStringLiteral("clearFilters"));
    row->addWidget(m_clear, 0, Qt::AlignVCenter);

    connect(m_clear, &QPushButton::clicked, this, [this] { m_filters.clear(); });
    connect(&m_filters, &Filters::activeChanged, this, [this] { m_clear->setEnabled(m_filters.isActive()); });
    connect(&m_library, &PhotoLibrary::assetsChanged, this, &FilterFooter::refreshLibrary);
    m_clear->setEnabled(m_filters.isActive());
    setMatching(0);
    refreshLibrary();
}

void FilterFooter::setMatching(qint64 count)
{
    m_matching->setText(QString::asprintf("%lld", (long long)count));
    FilterLook::setColour(m_matching, count == 0 ? Appearance::orange : FilterLook::primary);
}

void FilterFooter::refreshLibrary()
{
    m_of->setText(tr("of") + u' ' + QString::asprintf("%lld", (long long)m_library.assetCount()));
}

void FilterFooter::paintEvent(QPaintEvent*)
{
    // The bar's own material: a shade lighter than the sidebar.
    QPainter painter(this);
    painter.fillRect(rect(), QColor(255, 255, 255, 10));
}

} // namespace corvellane
