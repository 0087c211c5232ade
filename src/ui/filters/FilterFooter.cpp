#include "ui/filters/FilterFooter.h"

#include "model/Filters.h"
#include "photos/PhotoLibrary.h"
#include "ui/common/Appearance.h"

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
    row->addWidget(Appearance::plainLabel(tr("Matching"), Appearance::body(), Appearance::sidebarLabel, this), 0,
                   Qt::AlignVCenter);
    m_matching = Appearance::plainLabel(QString(), Appearance::body(QFont::DemiBold), Appearance::brightText, this);
    m_matching->setObjectName(QStringLiteral("matching"));
    row->addWidget(m_matching, 0, Qt::AlignVCenter);
    m_of = Appearance::plainLabel(QString(), Appearance::caption(), Appearance::sidebarLabel, this);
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
    Appearance::setTextColour(m_matching, count == 0 ? Appearance::orange : Appearance::brightText);
}

void FilterFooter::refreshLibrary()
{
    m_of->setText(tr("of") + u' ' + QString::asprintf("%lld", (long long)m_library.assetCount()));
}

void FilterFooter::paintEvent(QPaintEvent*)
{
    // The bar's own material: a shade lighter than the sidebar.
    QPainter painter(this);
    painter.fillRect(rect(), Appearance::footerFill);
}

} // namespace corvellane
