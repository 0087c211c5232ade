#pragma once

namespace corvellane {

// Sets up libvips and exiv2 once, on the main thread, before any worker uses them.
class ImagingLibraries
{
public:
    static bool initialize(const char* programName);
};

} // namespace corvellane
