#pragma once

#include <QImage>

namespace corvellane {

// A heuristic aesthetics score of a photo, computed on a small image (about
// 512 px): an overall score from -1 to 1, higher is better, made of sharpness,
// exposure, contrast and colourfulness; and a utility flag for screenshots and
// documents. Always finite; a null or degenerate image scores 0 and no flag.
// Pure computation: safe on any thread.
class AestheticsScorer
{
public:
    struct Parts
    {
        double sharpness = 0; // 0…1: strength of fine detail (Laplacian spread)
        double exposure = 0; // 0…1: mean lightness near the middle, little clipping
        double contrast = 0; // 0…1: spread of lightness
        double colourfulness = 0; // 0…1: Hasler and Süsstrunk's measure, scaled
        double flatShare = 0; // share of neighbouring pixels of exactly one colour
        double paperShare = 0; // share of pale, colourless pixels
        double inkShare = 0; // share of dark, colourless pixels
    };

    struct Result
    {
        float overall = 0;
        bool utility = false;
    };

    static Parts measure(const QImage& image);
    static Result score(const QImage& image);
    static Result combine(const Parts& parts);
};

} // namespace corvellane
