#include "ui/filters/YearRange.h"

#include "model/Filters.h"
#include "photos/PhotoLibrary.h"
#include "ui/common/Appearance.h"

#include <QComboBox>
#include <QLabel>
#include <QVBoxLayout>

#include <map>
#include <utility>
#include <vector>

namespace corvellane {

namespace {

// A caption above a control stretched to the full width.
QWidget* labelled(const QString& title, QWidget* content, QWidget* parent)
{
    auto* block = new QWidget(parent);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(Appearance::plainLabel(title, Appearance::caption(), Appearance::sidebarLabel, block));
    content->setParent(block);
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->addWidget(content);
    return block;
}

// Refills a picker only when its choices differ, so choosing keeps the list in place.
void fill(QComboBox* picker, const std::vector<std::pair<QString, int>>& items)
{
    bool same = picker->count() == int(items.size());
    for (int i = 0; same && i < picker->count(); ++i)
        same = picker->itemText(i) == items[size_t(i)].first && picker->itemData(i).toInt() == items[size_t(i)].second;
    if (same)
        return;
    picker->clear();
    for (const auto& [text, value] : items)
        picker->addItem(text, value);
}

void select(QComboBox* picker, int value)
{
    const int index = picker->findData(value);
    if (index >= 0 && picker->currentIndex() != index)
        picker->setCurrentIndex(index);
}

} // namespace

YearRange::YearRange(Filters& filters, PhotoLibrary& library, QWidget* parent)
    : QWidget(parent)
    , m_filters(filters)
    , m_library(library)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_from = new QComboBox;
    m_from->setObjectName(QStringLiteral("fromYear"));
    m_from->setAccessibleName(tr("from"));
    m_to = new QComboBox;
    m_to->setObjectName(QStringLiteral("toYear"));
    m_to->setAccessibleName(tr("to"));
    column->addWidget(labelled(tr("from"), m_from, this));
    column->addWidget(labelled(tr("to"), m_to, this));

    connect(m_from, &QComboBox::activated, this, [this](int index) {
        if (!m_building)
            m_filters.setFromYear(m_from->itemData(index).toInt());
    });
    connect(m_to, &QComboBox::activated, this, [this](int index) {
        if (!m_building)
            m_filters.setToYear(m_to->itemData(index).toInt());
    });
    connect(&m_library, &PhotoLibrary::yearsChanged, this, &YearRange::rebuild);
    connect(&m_filters, &Filters::fromYearChanged, this, &YearRange::rebuild);
    connect(&m_filters, &Filters::toYearChanged, this, &YearRange::rebuild);
    rebuild();
}

void YearRange::rebuild()
{
    m_building = true;
    std::map<int, qint64> years;
    for (const PhotoLibrary::YearCount& entry : m_library.years())
        years[entry.year] = entry.count;
    const int from = m_filters.fromYear();
    const int to = m_filters.toYear();
    // A bound kept from earlier whose year holds no photos now still filters:
    // show it as a choice, with its count of 0.
    if (from != Filters::openFromYear)
        years.try_emplace(from, 0);
    if (to != Filters::openToYear)
        years.try_emplace(to, 0);

    std::vector<std::pair<QString, int>> fromItems{{tr("from the start"), Filters::openFromYear}};
    for (const auto& [year, count] : years)
        fromItems.emplace_back(
            QString::number(year) + QStringLiteral("  \u00B7  ") + QString::asprintf("%lld", (long long)count), year);
    std::vector<std::pair<QString, int>> toItems{{tr("to the end"), Filters::openToYear}};
    for (auto it = years.rbegin(); it != years.rend(); ++it)
        toItems.emplace_back(QString::number(it->first), it->first);
    fill(m_from, fromItems);
    fill(m_to, toItems);
    select(m_from, from);
    select(m_to, to);
    m_building = false;
}

} // namespace corvellane
