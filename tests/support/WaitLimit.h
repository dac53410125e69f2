#pragma once
// The one limit of the tests' waits for something to happen. A wait ends as soon as its
// condition holds, so the limit only ends a test that has already gone wrong: it is far
// beyond what a loaded machine under a sanitizer takes, yet below CTest's limit of a test
// program, so the failure is still reported by the test itself. Checks that something
// does NOT happen keep short windows of their own.

#include <chrono>
#include <cstdint>

namespace kestrova::test {

inline constexpr std::chrono::milliseconds cWaitLimit = std::chrono::minutes(3);

// A delay or time-out that no test lives to see end. A test that shows that something
// does not wait for such a delay sets it and finds the end within cWaitLimit.
inline constexpr std::chrono::milliseconds cBeyondAnyWait = 2 * cWaitLimit;

// A recorder reply time-out that no reply of a passing test comes near, however busy the
// machine (ms). Tests of a lost reply set a short one for that exchange alone.
inline constexpr std::uint32_t cSafeReplyTimeOut = 60'000;

} // namespace kestrova::test
