#pragma once

#include "model/FilterChoice.h"

#include <QString>

namespace corvellane {

// The words the screen shows for the filter options, translated.
class FilterLabels
{
public:
    static QString label(FilterChoice::Order order);
    static QString label(FilterChoice::Feature feature);
    // A line under a condition that says what it picks.
    static QString hint(FilterChoice::Feature feature);
};

} // namespace corvellane
