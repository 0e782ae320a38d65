/*
 * Checks that an open descriptor is inherited as standard input, while a closed or negative one is
 * replaced by the null device.
 */
#include "platform/child_descriptors.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace fanhelper {
namespace {

TEST(StandardInputSource, AClosedDescriptorIsReplacedByDevNullAnOpenOneIsInherited) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(standardInputSource(fds[0]), StandardInputSource::inherited);
    close(fds[0]);
    close(fds[1]);
    // Nothing has been opened since the close, so this number still refers to no descriptor.
    EXPECT_EQ(standardInputSource(fds[0]), StandardInputSource::devNull);
    EXPECT_EQ(standardInputSource(-1), StandardInputSource::devNull);
}

}  // namespace
}  // namespace fanhelper
