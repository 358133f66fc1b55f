/*
 * Runs a callable on a pthread with a chosen stack size, then joins the thread.
 */
#include "platform/threads.hpp"

#include <pthread.h>

namespace veltrano::platform {

namespace {

void* run_work(void* data) {
    (*static_cast<const std::function<void()>*>(data))();
    return nullptr;
}

}  // namespace

std::error_code run_on_thread_with_stack(std::size_t stack_bytes,
                                         const std::function<void()>& work) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t thread;
    // The const_cast only fits pthread's void* argument. The callable stays in the caller's frame,
    // which remains valid because the thread is joined before returning.
    const int created =
        pthread_create(&thread, &attributes, &run_work, const_cast<std::function<void()>*>(&work));
    pthread_attr_destroy(&attributes);
    // pthread_create returns its error number rather than setting errno.
    if (created != 0)
        return {created, std::generic_category()};
    pthread_join(thread, nullptr);
    return {};
}

}  // namespace veltrano::platform
