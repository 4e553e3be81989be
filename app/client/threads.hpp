// Starting the programs' long-lived threads: each gets its short name, and a panic that escapes
// its work is logged and ends only that thread, never the process.
#pragma once

#include "app/client/logging.hpp"

#include <exception>
#include <expected>
#include <pthread.h>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace pallwick::threads {

// `name` is at most 15 bytes ("accessibility", "ipc"). The system's error text when no
// thread could be started.
template <class F> std::expected<std::thread, std::string> spawn(std::string name, F work) {
    try {
        return std::thread([name = std::move(name), work = std::move(work)]() mutable {
            ::pthread_setname_np(::pthread_self(), name.c_str());
            try {
                work();
            } catch (...) {
                logging::report_panic(std::current_exception());
            }
        });
    } catch (const std::system_error& error) {
        return std::unexpected(error.code().message());
    }
}

} // namespace pallwick::threads
