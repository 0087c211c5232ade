/*
 * Reduces a 320 × 320 RGB picture to a unit-length vector and adds a version tag for storage. The
 * picture is averaged down to 80 × 80 and split into luma and Lab planes, from which five blocks
 * are appended in a fixed order: lightness layout, chroma layout, gradient histograms, colour
 * statistics and a joint colour histogram. Each block is centred on fixed means, scaled and
 * weighted before the whole is normalised. The tag is added after that, so its value stays exact.
 * Changing the block order, a bin count or a constant makes new vectors incomparable with stored
 * ones.
 */
#include "platform/vision/VisualFingerprint.h"

#include "platform/system/HalfFloat.h"
#include "platform/vision/FingerprintImage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace corvellane {

namespace {

// Each working pixel is the mean of 4 × 4 source pixels, which is why the source has to be 320
// pixels a side.
constexpr int N = 80; // the working image is N × N
constexpr int pixels = N * N;

// Fixed means, scales and weights of the five blocks (4 significant digits).
// They were fitted once on a varied reference set; never re-estimate them.
constexpr float layoutLWeight = 1.5f, layoutLScale = 4.619f;
// One mean per cell, row by row, in the order in which the first block is appended.
constexpr std::array<float, 64> layoutLMean{
    0.05772f,    0.09314f,   0.1281f,   0.1352f,   0.1388f,  0.1441f,   0.1647f,   0.1396f,   0.06104f,  0.1064f,
    0.1113f,     0.1038f,    0.08631f,  0.1085f,   0.1146f,  0.1029f,   0.06201f,  0.08569f,  0.111f,    0.1002f,
    0.0706f,     0.05656f,   0.0504f,   0.05309f,  0.03711f, 0.07476f,  0.09091f,  0.078f,    0.05245f,  0.03623f,
    -0.0006199f, -0.007934f, -0.01105f, 0.0444f,   0.04245f, 0.05506f,  0.02017f,  -0.01326f, -0.04611f, -0.03808f,
    -0.1011f,    -0.03938f,  0.00352f,  0.004136f, -0.0274f, -0.06862f, -0.09089f, -0.1182f,  -0.1634f,  -0.09822f,
    -0.05168f,   -0.05626f,  -0.08289f, -0.1021f,  -0.1274f, -0.1406f,  -0.2061f,  -0.1806f,  -0.1761f,  -0.2023f,
    -0.2052f,    -0.1821f,   -0.1804f,  -0.2069f};

constexpr float layoutABWeight = 0.5f, layoutABScale = 154.8f;
constexpr float layoutAMean = 3.048f, layoutBMean = 6.443f;

constexpr float hogWeight = 1.25f, hogScale = 1.262f;
// One mean per orientation bin, shared by all 64 cells.
constexpr std::array<float, 8> hogMean{0.06121f, 0.06115f, 0.06404f, 0.07246f, 0.07521f, 0.07096f, 0.06646f, 0.06344f};

constexpr float globWeight = 0.25f, globScale = 41.83f;
// In the order of glob in describe: the means of L, a and b, then their spreads.
constexpr std::array<float, 6> globMean{52.65f, 3.048f, 6.443f, 14.2f, 9.202f, 13.42f};

constexpr float histWeight = 1.25f, histScale = 0.8447f;
// Indexed as (L bin * 6 + a bin) * 6 + b bin, which gives 4 × 6 × 6 = 144 entries.
constexpr std::array<float, 144> histMean{
    0.0f,      0.0f,      5.37e-05f, 0.0004895f, 0.004565f,  0.005528f, 9.061e-05f, 0.002039f, 0.005975f, 0.0103f,
    0.01645f,  0.008354f, 0.003529f, 0.02028f,   0.05712f,   0.0573f,   0.02081f,   0.00589f,  0.0126f,   0.029f,
    0.05462f,  0.05484f,  0.02087f,  0.008033f,  0.01433f,   0.0129f,   0.01048f,   0.01238f,  0.01661f,  0.01023f,
    0.005277f, 0.002424f, 0.004371f, 0.006275f,  0.01188f,   0.01186f,  0.0f,       0.001262f, 0.002507f, 0.003811f,
    0.01322f,  0.03327f,  0.001876f, 0.01709f,   0.02981f,   0.03051f,  0.045f,     0.03837f,  0.02407f,  0.1063f,
    0.1512f,   0.1212f,   0.06362f,  0.03137f,   0.05125f,   0.1085f,   0.1326f,    0.1108f,   0.06317f,  0.04419f,
    0.03469f,  0.02835f,  0.03947f,  0.03929f,   0.03709f,   0.04165f,  0.01588f,   0.009989f, 0.02404f,  0.02972f,
    0.02699f,  0.0464f,   0.0f,      0.002524f,  0.005519f,  0.004816f, 0.01476f,   0.04015f,  0.001966f, 0.01942f,
    0.0342f,   0.03206f,  0.04194f,  0.04209f,   0.02178f,   0.1082f,   0.1574f,    0.1213f,   0.06659f,  0.04673f,
    0.03898f,  0.09467f,  0.1346f,   0.1119f,    0.06576f,   0.07791f,  0.02057f,   0.02048f,  0.03482f,  0.03684f,
    0.02977f,  0.05657f,  0.01047f,  0.01064f,   0.02122f,   0.02582f,  0.01619f,   0.03556f,  0.0f,      0.0007377f,
    0.002213f, 0.001614f, 0.004786f, 0.007726f,  0.0002319f, 0.004853f, 0.009782f,  0.01116f,  0.01539f,  0.01779f,
    0.003411f, 0.02122f,  0.05852f,  0.05286f,   0.02903f,   0.03479f,  0.004546f,  0.01444f,  0.04782f,  0.04753f,
    0.02446f,  0.03719f,  0.002003f, 0.002615f,  0.006767f,  0.008393f, 0.006023f,  0.01843f,  0.002215f, 0.002048f,
    0.00344f,  0.002541f, 0.001479f, 0.005787f};

// sRGB linearisation of every value a 4 × 4 block mean can take (sum / 4080).
const std::array<float, 4081>& linearTable()
{
    // Built on the first call; initialising a function's static is thread-safe. Sixteen bytes of
    // at most 255 add up to 0…4080, hence 4081 entries.
    static const std::array<float, 4081> table = [] {
        std::array<float, 4081> values{};
        for (int sum = 0; sum <= 4080; ++sum) {
            const float c = float(sum) / (16.0f * 255.0f);
            values[std::size_t(sum)] = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
        }
        return values;
    }();
    return table;
}

// The cube root is replaced by a straight line near zero, where it would be infinitely steep. The
// two meet at epsilon: both give 24/116, about 0.207.
float labF(float t)
{
    constexpr float epsilon = 216.0f / 24389.0f;
    constexpr float kappa = 24389.0f / 27.0f;
    return t > epsilon ? std::cbrt(t) : (kappa * t + 16.0f) / 116.0f;
}

// Soft assignment along one histogram axis of n bins over [lo, hi].
struct AxisWeights
{
    int i0, i1;
    float w0, w1;
};

// Splits a value between the two nearest bin centres. For v = 5 over [-60, 60] with 6 bins, p is
// 3.25 - 0.5 = 2.75, so bin 2 gets 0.25 and bin 3 gets 0.75. Values beyond the outer centres go
// wholly to the end bin, and there i1 may equal i0. The two weights add up to 1.
AxisWeights axis(float v, float lo, float hi, int n)
{
    const float p = std::clamp((v - lo) / (hi - lo) * float(n) - 0.5f, 0.0f, float(n - 1));
    const int i0 = int(std::floor(p));
    const float w = p - float(i0);
    return {i0, std::min(i0 + 1, n - 1), 1.0f - w, w};
}

} // namespace

// rgb must point at 320 rows of 320 RGB pixels, stride bytes apart; the length is not checked.
// Returns 758 values (64 + 32 + 512 + 6 + 144), or an empty vector if they cannot be normalised.
std::vector<float> VisualFingerprint::describe(const std::uint8_t* rgb, int stride)
{
    const std::array<float, 4081>& lin = linearTable();

    // Step 1 and 2: the 80 × 80 working image as luma and Lab.
    std::vector<float> Y(pixels), L(pixels), A(pixels), B(pixels);
    double sumL = 0, sumA = 0, sumB = 0;
    for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x) {
            int sums[3] = {0, 0, 0};
            for (int dy = 0; dy < 4; ++dy) {
                // For x = 3, y = 1 and dy = 2 this is source row 6 at byte 36. The sums stay
                // integers so that they can index the linearisation table directly.
                const std::uint8_t* row = rgb + std::ptrdiff_t(4 * y + dy) * stride + std::ptrdiff_t(4 * x) * 3;
                for (int dx = 0; dx < 4; ++dx)
                    for (int c = 0; c < 3; ++c)
                        sums[c] += row[dx * 3 + c];
            }
            const float R = float(sums[0]) / (16.0f * 255.0f);
            const float G = float(sums[1]) / (16.0f * 255.0f);
            const float Bl = float(sums[2]) / (16.0f * 255.0f);
            const int k = y * N + x;
            // Luma comes from the gamma-encoded means and serves only the gradients; Lab below
            // starts from the linearised values.
            Y[std::size_t(k)] = 0.299f * R + 0.587f * G + 0.114f * Bl;
            const float r = lin[std::size_t(sums[0])], g = lin[std::size_t(sums[1])], b = lin[std::size_t(sums[2])];
            // X and Z are divided by the white point, so that white gives about 1 on all three
            // axes and therefore L = 100 with a and b near 0.
            const float X = (0.4124564f * r + 0.3575761f * g + 0.1804375f * b) / 0.95047f;
            const float Yl = 0.2126729f * r + 0.7151522f * g + 0.0721750f * b;
            const float Z = (0.0193339f * r + 0.1191920f * g + 0.9503041f * b) / 1.08883f;
            const float fx = labF(X), fy = labF(Yl), fz = labF(Z);
            L[std::size_t(k)] = 116.0f * fy - 16.0f;
            A[std::size_t(k)] = 500.0f * (fx - fy);
            B[std::size_t(k)] = 200.0f * (fy - fz);
            sumL += L[std::size_t(k)];
            sumA += A[std::size_t(k)];
            sumB += B[std::size_t(k)];
        }
    }
    const double meanL = sumL / pixels, meanA = sumA / pixels, meanB = sumB / pixels;
    double varL = 0, varA = 0, varB = 0;
    for (std::size_t k = 0; k < std::size_t(pixels); ++k) {
        varL += (L[k] - meanL) * (L[k] - meanL);
        varA += (A[k] - meanA) * (A[k] - meanA);
        varB += (B[k] - meanB) * (B[k] - meanB);
    }
    const float mL = float(meanL), ma = float(meanA), mb = float(meanB);
    const float sL = float(std::sqrt(varL / pixels)), sa = float(std::sqrt(varA / pixels)),
                sb = float(std::sqrt(varB / pixels));

    std::vector<float> v;
    v.reserve(valueCount);

    // B1: 8 × 8 lightness layout, independent of exposure and contrast.
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
            float sum = 0;
            for (int y = 10 * i; y < 10 * i + 10; ++y)
                for (int x = 10 * j; x < 10 * j + 10; ++x)
                    sum += L[std::size_t(y * N + x)];
            // Subtracting the mean removes a uniform shift in lightness and dividing by the spread
            // evens out contrast. The added 5 keeps the divisor above zero for a flat image and
            // stops faint noise from being blown up. A cell at 60 with mean 50 and spread 15 gives
            // 10 / 20 = 0.5.
            const float raw = (sum / 100.0f - mL) / (sL + 5.0f);
            v.push_back(layoutLWeight * (raw - layoutLMean[std::size_t(i * 8 + j)]) / layoutLScale);
        }
    }

    // B2: 4 × 4 chroma layout, a then b per cell.
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            float sa2 = 0, sb2 = 0;
            for (int y = 20 * i; y < 20 * i + 20; ++y)
                for (int x = 20 * j; x < 20 * j + 20; ++x) {
                    sa2 += A[std::size_t(y * N + x)];
                    sb2 += B[std::size_t(y * N + x)];
                }
            // Each cell covers 20 × 20 = 400 pixels. Unlike lightness, chroma is not taken
            // relative to the image, so an overall colour cast shows here.
            v.push_back(layoutABWeight * (sa2 / 400.0f - layoutAMean) / layoutABScale);
            v.push_back(layoutABWeight * (sb2 / 400.0f - layoutBMean) / layoutABScale);
        }
    }

    // B3: gradient-orientation histograms on luma, soft in orientation and space.
    std::array<int, N> cell0{}, cell1{};
    std::array<float, N> weight0{}, weight1{};
    for (int u = 0; u < N; ++u) {
        // Places a pixel between the centres of two 10-pixel cells. For u = 12, q is 0.75, so cell
        // 0 gets 0.25 and cell 1 gets 0.75. For u = 0, q is -0.45 and both indices clamp to cell
        // 0, which then receives the full weight.
        const float q = (float(u) + 0.5f) / 10.0f - 0.5f;
        const int c0 = int(std::floor(q));
        const float w = q - float(c0);
        cell0[std::size_t(u)] = std::clamp(c0, 0, 7);
        cell1[std::size_t(u)] = std::clamp(c0 + 1, 0, 7);
        weight0[std::size_t(u)] = 1.0f - w;
        weight1[std::size_t(u)] = w;
    }
    std::array<float, 512> hog{};
    constexpr float pi = std::numbers::pi_v<float>;
    for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x) {
            // At the border the missing neighbour is replaced by the pixel itself, so the
            // difference there spans one step instead of two.
            const float gx
                = Y[std::size_t(y * N + std::min(x + 1, N - 1))] - Y[std::size_t(y * N + std::max(x - 1, 0))];
            const float gy
                = Y[std::size_t(std::min(y + 1, N - 1) * N + x)] - Y[std::size_t(std::max(y - 1, 0) * N + x)];
            const float m = std::sqrt(gx * gx + gy * gy);
            if (m == 0.0f)
                continue; // adds nothing anywhere
            float theta = std::atan2(gy, gx);
            // Opposite directions count as one orientation, so the angle is folded into [0, pi).
            // The second test catches pi itself, both from atan2 and from a tiny negative angle
            // that rounds up to it.
            if (theta < 0)
                theta += pi;
            if (theta >= pi)
                theta -= pi;
            const float p = 8.0f * theta / pi - 0.5f;
            const int k0 = int(std::floor(p));
            const float wo = p - float(k0);
            // Orientation is circular, so the bins wrap around. For theta = 0, p is -0.5 and k0 is
            // -1: bins 7 and 0 get half each. Adding 8 is needed because -1 % 8 is -1 in C++.
            const int bins[2] = {(k0 % 8 + 8) % 8, (k0 + 1) % 8};
            const float binWeights[2] = {1.0f - wo, wo};
            const int cys[2] = {cell0[std::size_t(y)], cell1[std::size_t(y)]};
            const float wys[2] = {weight0[std::size_t(y)], weight1[std::size_t(y)]};
            const int cxs[2] = {cell0[std::size_t(x)], cell1[std::size_t(x)]};
            const float wxs[2] = {weight0[std::size_t(x)], weight1[std::size_t(x)]};
            // Shares the gradient strength m among two rows of cells, two columns and two
            // orientations; the eight weights add up to 1.
            for (int a = 0; a < 2; ++a)
                for (int b = 0; b < 2; ++b)
                    for (int o = 0; o < 2; ++o)
                        hog[std::size_t((cys[a] * 8 + cxs[b]) * 8 + bins[o])] += m * wys[a] * wxs[b] * binWeights[o];
        }
    }
    // The square root keeps a few strong edges from dominating. The means repeat every 8 values
    // because the orientation bin varies fastest.
    for (std::size_t k = 0; k < hog.size(); ++k)
        v.push_back(hogWeight * (std::sqrt(hog[k] / 100.0f) - hogMean[k % 8]) / hogScale);

    // B4: global colour statistics.
    const float glob[6] = {mL, ma, mb, sL, sa, sb};
    for (std::size_t k = 0; k < 6; ++k)
        v.push_back(globWeight * (glob[k] - globMean[k]) / globScale);

    // B5: soft joint Lab histogram, lightness relative to the image mean.
    std::array<float, 144> hist{};
    for (std::size_t k = 0; k < std::size_t(pixels); ++k) {
        // Shifting the image mean to 50 puts a uniformly darker copy into the same lightness bins,
        // until the clamp takes effect. A pixel at the mean has p = 1.5 and is split evenly
        // between bins 1 and 2.
        const AxisWeights l = axis(std::clamp(L[k] - mL + 50.0f, 0.0f, 100.0f), 0.0f, 100.0f, 4);
        const AxisWeights a = axis(A[k], -60.0f, 60.0f, 6);
        const AxisWeights b = axis(B[k], -60.0f, 60.0f, 6);
        const int il[2] = {l.i0, l.i1}, ia[2] = {a.i0, a.i1}, ib[2] = {b.i0, b.i1};
        const float wl[2] = {l.w0, l.w1}, wa[2] = {a.w0, a.w1}, wb[2] = {b.w0, b.w1};
        // The eight votes of a pixel add up to 1, so dividing by the pixel count afterwards turns
        // a bin into its share of the image.
        for (int p = 0; p < 2; ++p)
            for (int q = 0; q < 2; ++q)
                for (int r = 0; r < 2; ++r)
                    hist[std::size_t((il[p] * 6 + ia[q]) * 6 + ib[r])] += wl[p] * wa[q] * wb[r];
    }
    for (std::size_t k = 0; k < hist.size(); ++k)
        v.push_back(histWeight * (std::sqrt(hist[k] / float(pixels)) - histMean[k]) / histScale);

    // Step 5: unit length.
    float norm = 0;
    for (const float value : v)
        norm += value * value;
    norm = std::sqrt(norm);
    // Written as a negation so that NaN is caught along with zero. The empty result tells compute
    // that there is no fingerprint.
    if (!(norm > 0.0f) || !std::isfinite(norm))
        return {};
    for (float& value : v)
        value /= norm;
    return v;
}

// The tag goes behind the normalised values as one extra element. A vector of the wrong length, an
// empty one included, comes back empty and untagged.
std::vector<float> VisualFingerprint::stored(std::vector<float> values)
{
    if (values.size() != std::size_t(valueCount))
        return {};
    values.push_back(versionTag());
    return values;
}

// error may be null and is written only on failure; on success the caller's string is left as it
// was.
std::optional<std::vector<float>> VisualFingerprint::compute(const QString& path, QString* error)
{
    FingerprintImage::Result image = FingerprintImage::load(path);
    if (image.pixels.empty()) {
        if (error)
            *error = image.error;
        return std::nullopt;
    }
    // The loaded pixels are packed without padding, so a row is 320 * 3 = 960 bytes.
    std::vector<float> values = describe(image.pixels.data(), side * 3);
    if (values.empty()) {
        if (error)
            *error = QStringLiteral("the image gives no fingerprint");
        return std::nullopt;
    }
    return stored(std::move(values));
}

// Checks the length and the trailing tag without unpacking the values. Length comes first, because
// the two reads at the end rely on it.
bool VisualFingerprint::isCurrent(const QByteArray& packed)
{
    if (packed.size() != storedBytes)
        return false;
    const quint16 tag = HalfFloat::encode(versionTag());
    // Encoding the current tag as a half float lets it be compared as bits, low byte first, so
    // rounding in the encoding cannot cause a mismatch.
    return quint8(packed[storedBytes - 2]) == (tag & 0xFFu) && quint8(packed[storedBytes - 1]) == (tag >> 8);
}

} // namespace corvellane
