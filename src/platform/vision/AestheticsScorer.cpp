/*
 * Scores an image in two stages. The first walks the pixels for sums of lightness and colour,
 * walks the inner lightness values again for fine detail, and reduces it all to numbers from 0 to
 * 1. The second works from those numbers alone, weighing four of them into the overall score and
 * testing shares and colourfulness against thresholds for the utility flag. No state is kept
 * between calls.
 */
#include "platform/vision/AestheticsScorer.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace corvellane {

namespace {

// std::clamp lets NaN through, so non-finite values are turned into 0 first; that includes
// positive infinity.
double clamp01(double value)
{
    return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
}

} // namespace

AestheticsScorer::Parts AestheticsScorer::measure(const QImage& source)
{
    Parts parts;
    // The Laplacian needs a neighbour on each side, and a width or height of 2 would make the
    // divisor inner zero.
    if (source.isNull() || source.width() < 3 || source.height() < 3)
        return parts;
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    const int width = image.width();
    const int height = image.height();
    const double count = double(width) * height;

    std::vector<float> lightness(size_t(width) * size_t(height));
    double sumY = 0, sumY2 = 0, dark = 0, bright = 0, paper = 0, ink = 0, flat = 0;
    double sumRg = 0, sumRg2 = 0, sumYb = 0, sumYb2 = 0;
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            const int r = qRed(row[x]), g = qGreen(row[x]), b = qBlue(row[x]);
            const double luma = (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255.0;
            lightness[size_t(y) * size_t(width) + size_t(x)] = float(luma * 255.0);
            sumY += luma;
            sumY2 += luma * luma;
            dark += luma < 0.02;
            bright += luma > 0.98;
            const int chroma = std::max({r, g, b}) - std::min({r, g, b});
            // Pale and nearly grey: (230, 230, 225) has luma 0.90 and chroma 5, so it counts as
            // paper.
            paper += luma > 0.82 && chroma < 24;
            ink += luma < 0.35 && chroma < 40;
            // The first pixel of a row has no left neighbour, which leaves width - 1 comparisons a
            // row, the divisor of flatShare.
            if (x > 0)
                flat += row[x] == row[x - 1];
            const double rg = r - g;
            const double yb = 0.5 * (r + g) - b;
            sumRg += rg;
            sumRg2 += rg * rg;
            sumYb += yb;
            sumYb2 += yb * yb;
        }
    }

    // Fine detail: the spread of the Laplacian of lightness (0…255 scale).
    double sumL = 0, sumL2 = 0;
    for (int y = 1; y < height - 1; ++y) {
        const float* above = &lightness[size_t(y - 1) * size_t(width)];
        const float* row = &lightness[size_t(y) * size_t(width)];
        const float* below = &lightness[size_t(y + 1) * size_t(width)];
        for (int x = 1; x < width - 1; ++x) {
            const double laplacian = double(above[x]) + below[x] + row[x - 1] + row[x + 1] - 4.0 * row[x];
            sumL += laplacian;
            sumL2 += laplacian * laplacian;
        }
    }
    const double inner = double(width - 2) * (height - 2);
    const double laplacianSpread = std::sqrt(std::max(0.0, sumL2 / inner - (sumL / inner) * (sumL / inner)));
    // Rises steeply, then levels off: a spread of 0 gives 0, 12 gives about 0.63 and 36 about
    // 0.95.
    parts.sharpness = clamp01(1.0 - std::exp(-laplacianSpread / 12.0));

    const double meanY = sumY / count;
    const double spreadY = std::sqrt(std::max(0.0, sumY2 / count - meanY * meanY));
    const double clipped = (dark + bright) / count;
    // A mean of 0.23 with a tenth of the pixels clipped gives 1 - 0.5 - 0.15 = 0.35.
    parts.exposure = clamp01(1.0 - std::abs(meanY - 0.46) / 0.46 - 1.5 * clipped);
    parts.contrast = clamp01(spreadY / 0.22);

    const double meanRg = sumRg / count, meanYb = sumYb / count;
    const double spreadRg = std::sqrt(std::max(0.0, sumRg2 / count - meanRg * meanRg));
    const double spreadYb = std::sqrt(std::max(0.0, sumYb2 / count - meanYb * meanYb));
    const double colourfulness = std::hypot(spreadRg, spreadYb) + 0.3 * std::hypot(meanRg, meanYb);
    parts.colourfulness = clamp01(colourfulness / 110.0);

    parts.flatShare = clamp01(flat / (double(width - 1) * height));
    parts.paperShare = clamp01(paper / count);
    parts.inkShare = clamp01(ink / count);
    return parts;
}

AestheticsScorer::Result AestheticsScorer::combine(const Parts& parts)
{
    // The weights add up to 1, so quality stays within 0…1 and 0.75 becomes an overall score of
    // 0.5. The parts are clamped again because a caller can pass its own.
    const double quality = 0.40 * clamp01(parts.sharpness) + 0.25 * clamp01(parts.exposure)
        + 0.20 * clamp01(parts.contrast) + 0.15 * clamp01(parts.colourfulness);
    Result result;
    result.overall = float(std::clamp(2.0 * quality - 1.0, -1.0, 1.0));
    // Screens are drawn, not photographed: large runs of one exact colour. A page
    // of text is mostly pale paper with a little dark ink and hardly any colour.
    const bool screen = parts.flatShare > 0.5 && parts.colourfulness < 0.45;
    // A blank sheet has no ink and fails this test, though its flat runs can still make it a
    // screen.
    const bool document
        = parts.paperShare > 0.5 && parts.inkShare > 0.01 && parts.inkShare < 0.35 && parts.colourfulness < 0.15;
    result.utility = screen || document;
    return result;
}

AestheticsScorer::Result AestheticsScorer::score(const QImage& image)
{
    return combine(measure(image));
}

} // namespace corvellane
