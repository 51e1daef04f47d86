// guarded.hpp - runs a piece of a job with every exception it throws turned
// into the message the user sees, so that no exception leaves the tool (an
// allocation failure is "out of memory", and the temporary output goes away
// with the failed job).
#pragma once

#include <exception>
#include <new>
#include <string>

namespace zqtool {

template <class Job>
bool guarded(std::string& error, Job&& job) {
  try {
    return job();
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "internal error";
  }
  return false;
}

}  // namespace zqtool
