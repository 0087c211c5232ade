#include "photos/BurstGrouping.h"

#include "model/Fingerprint.h"
#include "platform/system/HalfFloat.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

namespace corvellane {

namespace {

// Every half float widened once, so unpacking a vector is one look-up a value.
const std::vector<float>& halfTable()
{
    static const std::vector<float> table = [] {
        std::vector<float> values(65536);
        for (std::size_t h = 0; h < values.size(); ++h)
            values[h] = HalfFloat::decode(quint16(h));
        return values;
    }();
    return table;
}

void unpack(const QByteArray& bytes, std::vector<float>& into)
{
    const std::vector<float>& table = halfTable();
    const auto count = std::size_t(bytes.size() / 2);
    into.resize(count);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    for (std::size_t i = 0; i < count; ++i)
        into[i] = table[std::size_t(data[2 * i]) | (std::size_t(data[2 * i + 1]) << 8)];
}

// Whether distance(a, b) < limit, with the same sums as distance(): partial
// sums only grow, so once their root reaches the limit the answer is known.
bool closerThan(const std::vector<float>& a, const std::vector<float>& b, float limit)
{
    if (a.empty() || a.size() != b.size())
        return std::numeric_limits<float>::max() < limit;
    float sum = 0;
    std::size_t k = 0;
    const std::size_t n = a.size();
    while (k < n) {
        const std::size_t end = std::min(n, k + 64);
        for (; k < end; ++k) {
            const float d = a[k] - b[k];
            sum += d * d;
        }
        if (!(std::sqrt(sum) < limit))
            return false;
    }
    return std::sqrt(sum) < limit;
}

} // namespace

float BurstGrouping::distance(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.empty() || a.size() != b.size())
        return std::numeric_limits<float>::max();
    float sum = 0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        const float d = a[k] - b[k];
        sum += d * d;
    }
    return std::sqrt(sum);
}

std::vector<QStringList> BurstGrouping::assemble(const std::vector<Entry>& entries, const Parameters& parameters)
{
    std::vector<QStringList> groups;
    if (entries.empty())
        return groups;
    const float burstLimit = parameters.threshold * burstFactor;
    const float plainLimit = parameters.threshold;
    const auto lookback = std::size_t(std::max(parameters.lookback, 1));

    QStringList members;
    double start = 0;
    // The unpacked vectors of the last members, oldest first; buffers are reused.
    std::deque<std::vector<float>> window;
    std::vector<std::vector<float>> spare;
    std::vector<float> incoming;

    auto close = [&] {
        if (members.size() >= 2)
            groups.push_back(members);
        members.clear();
        while (!window.empty()) {
            spare.push_back(std::move(window.front()));
            window.pop_front();
        }
    };
    auto open = [&](const Entry& entry, std::vector<float>&& vector) {
        members.append(entry.id);
        start = entry.takenAt;
        window.push_back(std::move(vector));
    };
    auto buffer = [&] {
        if (spare.empty())
            return std::vector<float>();
        std::vector<float> reused = std::move(spare.back());
        spare.pop_back();
        return reused;
    };

    incoming = buffer();
    unpack(entries.front().vector, incoming);
    open(entries.front(), std::move(incoming));

    for (std::size_t i = 1; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        const double gap = entry.takenAt - entries[i - 1].takenAt;
        const double span = entry.takenAt - start;
        const bool undated = entry.takenAt <= Fingerprint::distantPast;
        float limit = -1;
        if (span > parameters.maxSpan)
            limit = -1;
        else if (gap <= parameters.burstWindow && !undated)
            limit = burstLimit;
        else if (gap <= parameters.timeWindow)
            limit = plainLimit;

        incoming = buffer();
        unpack(entry.vector, incoming);
        bool joins = false;
        if (limit >= 0) {
            for (const std::vector<float>& member : window) {
                if (closerThan(member, incoming, limit)) {
                    joins = true;
                    break;
                }
            }
        }
        if (joins) {
            members.append(entry.id);
            window.push_back(std::move(incoming));
            if (window.size() > lookback) {
                spare.push_back(std::move(window.front()));
                window.pop_front();
            }
        } else {
            close();
            open(entry, std::move(incoming));
        }
    }
    close();

    std::stable_sort(groups.begin(), groups.end(),
                     [](const QStringList& a, const QStringList& b) { return a.size() > b.size(); });
    return groups;
}

} // namespace corvellane
