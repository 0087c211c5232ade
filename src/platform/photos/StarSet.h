#pragma once

#include <QtGlobal>

namespace corvellane {

// A set of star counts, 0 to 5, in one byte: cheap to keep for every photo
// whose rating write is owed, and to write beside it in the journal.
struct StarSet
{
    quint8 bits = 0;

    static constexpr int maxStars = 5;
    static StarSet of(int stars)
    {
        StarSet set;
        set.insert(stars);
        return set;
    }
    static StarSet fromBits(unsigned bits) { return StarSet{quint8(bits & 0x3f)}; }
    bool contains(int stars) const { return stars >= 0 && stars <= maxStars && (bits & (1u << stars)) != 0; }
    void insert(int stars)
    {
        if (stars >= 0 && stars <= maxStars)
            bits = quint8(bits | (1u << stars));
    }
    StarSet& operator|=(StarSet other)
    {
        bits = quint8(bits | other.bits);
        return *this;
    }
    bool isEmpty() const { return bits == 0; }
    bool operator==(const StarSet&) const = default;
};

} // namespace corvellane
