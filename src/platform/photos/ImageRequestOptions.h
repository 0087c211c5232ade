#pragma once

namespace corvellane {

// How an image is fitted to the size asked for.
enum class ImageContentMode { aspectFit = 0, aspectFill = 1 };

// opportunistic: a degraded image first where one is at hand, then the final one;
// highQuality: the final image only; fastFormat: one image, the quickest at hand.
enum class ImageDeliveryMode { opportunistic = 0, highQuality = 1, fastFormat = 2 };

enum class ImageResizeMode { none = 0, fast = 1, exact = 2 };

struct ImageRequestOptions
{
    ImageDeliveryMode deliveryMode = ImageDeliveryMode::opportunistic;
    ImageResizeMode resizeMode = ImageResizeMode::fast;
    // Every photo file is local here; kept so callers can say what they would allow.
    bool networkAccessAllowed = false;
};

} // namespace corvellane
