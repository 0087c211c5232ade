// glib before Qt: glib uses the word "signals".
#include <geonames.h>

#include "platform/geo/Gazetteer.h"

#include <cmath>
#include <vector>

namespace corvellane {

namespace {

constexpr double earthRadiusKm = 6371.0088;
constexpr double degree = M_PI / 180.0;

// Only positions are kept: reading the names of all places costs several
// times more, and only the nearest one's are ever needed.
struct GazetteerEntry
{
    double latitude;
    double longitude;
    gint index;
};

QString text(const gchar* value)
{
    return value ? QString::fromUtf8(value).trimmed() : QString();
}

// The list is built on the first call and kept for the life of the program. Initialising a local
// static is thread-safe, so callers arriving meanwhile wait for it, and pointers into the finished
// list stay valid.
const std::vector<GazetteerEntry>& entries()
{
    static const std::vector<GazetteerEntry> all = [] {
        std::vector<GazetteerEntry> list;
        const gint count = geonames_get_n_cities();
        // A negative count cast to size_t would ask for an enormous reserve.
        list.reserve(size_t(std::max(count, 0)));
        for (gint i = 0; i < count; ++i) {
            GeonamesCity* city = geonames_get_city(i);
            if (!city)
                continue;
            const GazetteerEntry entry{geonames_city_get_latitude(city), geonames_city_get_longitude(city), i};
            geonames_city_free(city);
            if (std::isfinite(entry.latitude) && std::isfinite(entry.longitude))
                list.push_back(entry);
        }
        return list;
    }();
    return all;
}

} // namespace

// Pays for building the list ahead of time, so the first nearest() need not.
void Gazetteer::warmUp()
{
    entries();
}

double Gazetteer::distanceKm(double latitude1, double longitude1, double latitude2, double longitude2)
{
    // Haversine: well-conditioned for the short distances that matter here.
    const double dLat = (latitude2 - latitude1) * degree;
    // No wrapping at the date line is needed: 179 to -179 gives -358 degrees, and the squared sine
    // of half that equals the one for 2 degrees.
    const double dLon = (longitude2 - longitude1) * degree;
    const double a = std::sin(dLat / 2) * std::sin(dLat / 2)
        + std::cos(latitude1 * degree) * std::cos(latitude2 * degree) * std::sin(dLon / 2) * std::sin(dLon / 2);
    // Rounding can lift the root just above 1, where asin gives NaN.
    return 2 * earthRadiusKm * std::asin(std::min(1.0, std::sqrt(a)));
}

std::optional<Gazetteer::Place> Gazetteer::nearest(double latitude, double longitude, double cutoffKm)
{
    // Written as a negation so that a NaN cutoff is turned down too.
    if (!std::isfinite(latitude) || !std::isfinite(longitude) || std::abs(latitude) > 90 || std::abs(longitude) > 180
        || !(cutoffKm >= 0))
        return std::nullopt;
    const GazetteerEntry* best = nullptr;
    // Starts at the cutoff and shrinks with each match, tightening the latitude reject: at 50 km,
    // entries over about 0.45 degrees away are skipped. A place exactly at the cutoff still
    // counts.
    double bestKm = cutoffKm;
    for (const GazetteerEntry& entry : entries()) {
        // Cheap reject: a degree of latitude is at least 110 km everywhere.
        if (std::abs(entry.latitude - latitude) * 110.5 > bestKm)
            continue;
        const double km = distanceKm(latitude, longitude, entry.latitude, entry.longitude);
        if (km <= bestKm) {
            best = &entry;
            bestKm = km;
        }
    }
    if (!best)
        return std::nullopt;
    GeonamesCity* city = geonames_get_city(best->index);
    if (!city)
        return std::nullopt;
    Place place{text(geonames_city_get_name(city)),
                text(geonames_city_get_state(city)),
                text(geonames_city_get_country(city)),
                best->latitude,
                best->longitude,
                bestKm};
    // text() has made its own copies, so the city can go.
    geonames_city_free(city);
    // A nearest place without a name ends the search; the next nearest is not tried.
    if (place.name.isEmpty())
        return std::nullopt;
    return place;
}

} // namespace corvellane
