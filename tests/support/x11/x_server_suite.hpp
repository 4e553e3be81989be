// A gtest suite that runs on one DummyXServer of its own, named by DISPLAY for the whole
// suite; each test fails at once when the server could not start.
#pragma once

#include "tests/support/x11/x_client.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace pallwick::testing {

class DummyXServerSuite : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        auto started = DummyXServer::start();
        if (!started) {
            problem = started.error();
            return;
        }
        server.emplace(std::move(*started));
        // Before anything in this process opens the display.
        setenv("DISPLAY", server->display().c_str(), 1);
    }
    static void TearDownTestSuite() { server.reset(); }
    void SetUp() override {
        if (!problem.empty()) FAIL() << problem;
    }

    static inline std::optional<DummyXServer> server;
    static inline std::string problem;
};

} // namespace pallwick::testing
