// One whole exchange over the command socket (connect, request line, reply line) against an
// owner that answers at once. Target: under 1 ms, so that a command line call stays near 2 ms.
#include "app/client/ipc.hpp"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using namespace pallwick;

void ipc_request_round_trip(benchmark::State& state) {
    std::string folder = "/tmp/pw-bench-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    ::setenv("PALLWICK_DATA", folder.c_str(), 1);
    auto [inbox, receiver] = make_channel<mac::ipc::Inbound>();
    std::thread owner([receiver = std::move(receiver)]() mutable {
        while (auto message = receiver.recv()) {
            if (auto* command = std::get_if<mac::ipc::Inbound::Command>(&message->value))
                command->reply.send(reply_ok());
        }
    });
    owner.detach(); // the listening thread keeps the inbox open for the life of the process
    if (auto served = mac::ipc::serve(std::move(inbox), [] {}); !served) {
        state.SkipWithError(served.error().c_str());
        return;
    }
    for (auto _ : state) {
        auto reply = mac::ipc::request("ping");
        if (!reply || !reply->ok) state.SkipWithError("the exchange failed");
        benchmark::DoNotOptimize(reply);
    }
    mac::ipc::cleanup();
    std::filesystem::remove_all(folder);
}

BENCHMARK(ipc_request_round_trip)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

} // namespace
