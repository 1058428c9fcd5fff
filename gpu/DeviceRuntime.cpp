/*
 * Composes the text of device errors and tallies releases that failed.
 */
#include "gpu/DeviceRuntime.h"

#include <new>

DeviceError::DeviceError(const std::string& operation, const std::string& message)
    : std::runtime_error(operation + ": " + message), operation_(operation), message_(message) {}

void DeviceRuntime::CountLostRelease(const DeviceError& e) noexcept {
  // Later failures only raise the count; the first one's text stays.
  if (lostReleases_++ != 0) return;
  try {
    firstLostRelease_ = e.what();
  } catch (const std::bad_alloc&) {
    // The count still tells that releases were lost.
  }
}
