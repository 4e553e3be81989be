/*
 * Hands a callable to a new pthread through its void pointer argument and joins it, turning a
 * failed start into an exception.
 */
#include "tests/support/small_stack.hpp"

#include <pthread.h>
#include <stdexcept>

namespace pallwick::testing {

namespace {

void* run_body(void* body) {
    (*static_cast<const std::function<void()>*>(body))();
    return nullptr;
}

} // namespace

void run_on_stack(std::size_t stack_bytes, const std::function<void()>& body) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread;
    const int started =
        pthread_create(&thread, &attr, run_body, const_cast<std::function<void()>*>(&body));
    pthread_attr_destroy(&attr);
    if (started != 0) throw std::runtime_error("couldn't start a thread");
    // The thread borrows `body` by address, so returning before it ends could leave it a dangling
    // pointer.
    pthread_join(thread, nullptr);
}

} // namespace pallwick::testing
