#include "platform/imaging/ImagingLibraries.h"

// glib's headers use the word "signals", which Qt defines as a keyword: they come first.
#include <exiv2/exiv2.hpp>
#include <vips/vips.h>

// Needs the types the header above declares.
#include <vips/vector.h>

#include "platform/system/Log.h"
#include "platform/system/LogCategory.h"

#include <QtGlobal>

#include <mutex>

namespace corvellane {

bool ImagingLibraries::initialize(const char* programName)
{
    static bool ok = false;
    static std::once_flag once;
    std::call_once(once, [programName] {
        if (VIPS_INIT(programName) != 0) {
            Log::error(LogCategory::app,
                       QStringLiteral("libvips failed to start: %1").arg(QString::fromUtf8(vips_error_buffer())));
            vips_error_clear();
            return;
        }
        // liborc's code generator races with itself when several threads
        // build their first kernels at once and crashes now and then in
        // orc_code_free; the plain C paths are safe and only a little slower.
        vips_vector_set_enabled(FALSE);
        // A file rewritten under the same name must never come back from the cache.
        vips_cache_set_max(0);
        // Our decodes run side by side on pools sized to the cores we may use, one
        // pipeline each. libvips would add a worker per processor of the machine to
        // every pipeline, whatever our affinity; they only pass its sequential JPEG
        // read from one to the next, and on two cores those hand-offs left the cores
        // idle a seventh of the time while the first screen decoded. An explicit
        // VIPS_CONCURRENCY still wins.
        if (!qEnvironmentVariableIsSet("VIPS_CONCURRENCY"))
            vips_concurrency_set(1);
        // exiv2's XMP parser is not safe to set up from several threads at once.
        Exiv2::XmpParser::initialize();
        ok = true;
    });
    return ok;
}

} // namespace corvellane
