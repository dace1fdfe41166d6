#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace dapplin::testing {

// Tests that mount a file system (a tmpfs, a bind mount) do it in a child process with a
// mount namespace of its own, so nobody else sees the mount and it goes away with the child.
// Root in a container may lack the right to make one (no CAP_SYS_ADMIN); a user namespace
// of its own then usually still allows it, since mounts there need only the namespace's
// own capabilities.

// Makes the calling process's mount namespace its own, every mount in it private, by a new
// mount namespace or else a new user and mount namespace in which the process keeps its
// ids. The reason when neither is allowed. Call in a child process with no other threads.
std::optional<std::string> enterPrivateMountNamespace();

// Whether this runs in continuous integration (CI set and not "false"), where a test that
// guards safety must not skip: a skip there guards nothing.
bool inContinuousIntegration();

}  // namespace dapplin::testing

// Ends a test that could not mount what it needs: a failure in continuous integration, a
// skip saying why elsewhere.
#define DAPPLIN_MOUNTING_REFUSED(why)                                               \
  do {                                                                              \
    if (::dapplin::testing::inContinuousIntegration()) {                            \
      FAIL() << "mounting is refused here (" << (why)                               \
             << "); continuous integration must run this test: give the container " \
                "CAP_SYS_ADMIN or allow user namespaces";                           \
    }                                                                               \
    GTEST_SKIP() << "mounting is refused here: " << (why);                          \
  } while (false)
