#pragma once

#include <QString>

#include <optional>

namespace corvellane {

// Offline reverse geocoding over the places built into libgeonames (towns of
// about 15,000 people and more). Nothing leaves the machine. Thread-safe.
class Gazetteer
{
public:
    struct Place
    {
        QString name;
        QString region; // state, province or region; may be empty
        QString country;
        double latitude = 0;
        double longitude = 0;
        double distanceKm = 0; // from the point asked about
    };

    // A town of that size reaches some 10 km from its centre; 30 km still names
    // the countryside around it, while a point farther from every listed town
    // (open sea, wilderness, a gap in the list) gets no answer rather than the
    // name of a place the photo was not taken in.
    static constexpr double defaultCutoffKm = 30.0;

    // The nearest place by great-circle distance, if within the cut-off.
    // Coordinates that are not a position on Earth give no answer.
    static std::optional<Place> nearest(double latitude, double longitude, double cutoffKm = defaultCutoffKm);

    // Reads the built-in list into memory, so the first lookup is as quick as the
    // rest; lookups call it themselves.
    static void warmUp();

    // Great-circle distance in kilometres on a sphere of the Earth's mean radius.
    static double distanceKm(double latitude1, double longitude1, double latitude2, double longitude2);
};

} // namespace corvellane
