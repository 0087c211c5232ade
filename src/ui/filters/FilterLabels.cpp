#include "ui/filters/FilterLabels.h"

#include <QCoreApplication>

namespace corvellane {

using Order = FilterChoice::Order;
using Feature = FilterChoice::Feature;

QString FilterLabels::label(Order order)
{
    switch (order) {
    case Order::library:
        return QCoreApplication::translate("Filters", "as in library");
    case Order::day:
        return QCoreApplication::translate("Filters", "by day");
    case Order::blurry:
        return QCoreApplication::translate("Filters", "blurriest first");
    case Order::dark:
        return QCoreApplication::translate("Filters", "darkest first");
    case Order::eyes:
        return QCoreApplication::translate("Filters", "closed eyes first");
    case Order::best:
        return QCoreApplication::translate("Filters", "best first");
    case Order::worst:
        return QCoreApplication::translate("Filters", "worst first");
    case Order::measure:
        return QCoreApplication::translate("Filters", "by chosen measure");
    }
    return {};
}

QString FilterLabels::label(Feature feature)
{
    switch (feature) {
    case Feature::any:
        return QCoreApplication::translate("Filters", "no condition");
    case Feature::blurry:
        return QCoreApplication::translate("Filters", "blurry");
    case Feature::dark:
        return QCoreApplication::translate("Filters", "badly exposed");
    case Feature::eyes:
        return QCoreApplication::translate("Filters", "closed eyes");
    case Feature::screenshots:
        return QCoreApplication::translate("Filters", "screenshots");
    }
    return {};
}

QString FilterLabels::hint(Feature feature)
{
    switch (feature) {
    case Feature::any:
        return QCoreApplication::translate("Filters", "everything that passed the other conditions");
    case Feature::blurry:
        return QCoreApplication::translate("Filters", "lower = more blurred");
    case Feature::dark:
        return QCoreApplication::translate("Filters", "lower = worse exposed");
    case Feature::eyes:
        return QCoreApplication::translate("Filters", "someone in the photo has their eyes closed");
    case Feature::screenshots:
        return QCoreApplication::translate("Filters", "recognised by the system");
    }
    return {};
}

} // namespace corvellane
