#pragma once

// Threads whose stack size matters.

#include <cstddef>
#include <functional>
#include <system_error>

namespace veltrano::platform {

// Runs `work` on a new thread with a stack of `stack_bytes` and waits for it
// to end; the error when the thread could not be started (`work` not run).
std::error_code run_on_thread_with_stack(std::size_t stack_bytes,
                                         const std::function<void()>& work);

}  // namespace veltrano::platform
