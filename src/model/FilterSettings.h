#pragma once

#include "model/FilterChoice.h"

#include <utility>

namespace corvellane {

class Settings;

// Where a FilterChoice is kept between runs: one settings key per field,
// written as each field changes. The query is never kept. A stored value
// that cannot be read falls back to its default with a log line.
class FilterSettings
{
public:
    // `settings` must outlive this object.
    explicit FilterSettings(Settings& settings);

    FilterChoice read() const;

    void storeGrades(const FilterChoice::Grades& grades);
    void storeFeature(FilterChoice::Feature feature);
    void storeMeasure(std::optional<quint8> measure);
    void storeMeasureRanges(const FilterChoice::MeasureRanges& ranges);
    void storeOrder(FilterChoice::Order order);
    void storeThreshold(double threshold);
    void storeYears(int fromYear, int toYear);

    // The year pair every choice of this run starts from: read once, at the first call.
    static std::pair<int, int> storedYears(Settings& settings);
    // Lets a test read the pair afresh, as a new run would.
    static void forgetStoredYears();

private:
    Settings& m_settings;
};

} // namespace corvellane
