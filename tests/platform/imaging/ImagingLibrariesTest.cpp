// glib's headers use the word "signals", which Qt defines as a keyword: they come first.
#include <vips/vips.h>

// Needs the types the header above declares.
#include <vips/vector.h>

#include "platform/imaging/ImagingLibraries.h"

#include <QtGlobal>

#include <gtest/gtest.h>

namespace corvellane {
namespace {

TEST(ImagingLibrariesTest, LibvipsRunsWithoutItsSimdCodeGenerator)
{
    // liborc's generator crashes now and then when decode threads start together.
    ASSERT_TRUE(ImagingLibraries::initialize("tests"));
    EXPECT_FALSE(vips_vector_isenabled());
}

TEST(ImagingLibrariesTest, EachPipelineRunsOnOneLibvipsWorkerUnlessTheUserSetsIt)
{
    // Decodes get their parallelism from our pools; workers inside one pipeline
    // only queue on its sequential read.
    ASSERT_TRUE(ImagingLibraries::initialize("tests"));
    if (qEnvironmentVariableIsSet("VIPS_CONCURRENCY"))
        EXPECT_EQ(vips_concurrency_get(), qEnvironmentVariableIntValue("VIPS_CONCURRENCY"));
    else
        EXPECT_EQ(vips_concurrency_get(), 1);
}

} // namespace
} // namespace corvellane
