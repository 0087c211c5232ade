#pragma once

#include "platform/system/CapturingLogSink.h"

#include <memory>

namespace corvellane {

// Captures the log for the lifetime of a test and restores the previous sink afterwards.
struct LogCapture
{
    LogCapture() = default;
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    ~LogCapture() { Log::setSink(previous); }

    CapturingLogSink* operator->() const { return sink.get(); }

    std::shared_ptr<CapturingLogSink> sink = std::make_shared<CapturingLogSink>();
    std::shared_ptr<LogSink> previous = Log::setSink(sink);
};

} // namespace corvellane
