#include "app/client/threads.hpp"

#include <array>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

namespace pallwick {
namespace {

TEST(Threads, NamedAndAPanicEndsOnlyTheThread) {
    std::string name;
    auto thread = threads::spawn("file-writer", [&] {
        std::array<char, 16> buffer{};
        ::pthread_getname_np(::pthread_self(), buffer.data(), buffer.size());
        name = buffer.data();
        throw std::runtime_error("boom");
    });
    ASSERT_TRUE(thread) << thread.error();
    thread->join(); // an escaped exception would have ended the whole test program
    EXPECT_EQ(name, "file-writer");
}

} // namespace
} // namespace pallwick
