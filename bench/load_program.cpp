// The load program: N client connections, each sending the inventory's LIST a fixed number of
// times, one after another; prints requests per second and the 50th and 99th percentile latency for
// N = 1, 16 and 64. Without --port it starts its own server on a free loopback port.
//
//   halvo_load [--count C] [--host H --port P]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.h"
#include "server/inventory_service.h"
#include "server/server.h"
#include "tools/client/tolva_client.h"
#include "transport/tcp_server_transport.h"

namespace {

using Clock = std::chrono::steady_clock;

struct TRun {
  double requestsPerSecond = 0;
  double p50Us = 0;
  double p99Us = 0;
  int failures = 0;
};

// Runs one thread per connection and merges their results. Each thread writes only to its own
// element of latencies and failures, so no lock is needed, and the merge starts after all threads
// have ended.
TRun Load(const std::string& host, uint16_t port, int connections, int count) {
  std::vector<std::vector<double>> latencies(connections);
  std::vector<int> failures(connections, 0);
  halvo::TTolvaCall list;
  list.ServiceName = "TOLVA_INVENTORY";
  list.Function = "LIST";
  const auto start = Clock::now();
  {
    // The jthreads join when this vector leaves the inner scope. That is what makes the results
    // complete, and the captured references valid for as long as the threads run.
    std::vector<std::jthread> clients;
    for (int c = 0; c < connections; ++c) {
      // c is captured by value because the loop changes it while earlier threads are still
      // running.
      clients.emplace_back([&, c] {
        try {
          halvo::TTolvaClient client(host, port);
          latencies[c].reserve(count);
          for (int i = 0; i < count; ++i) {
            const auto begin = Clock::now();
            // A reply with a non-zero status counts as a failure, but its time is still recorded
            // below.
            if (client.Call(list).StatusCode != 0) ++failures[c];
            latencies[c].push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
          }
        } catch (const std::exception& e) {
          // An exception ends this connection's loop and adds one failure, however many requests
          // were left. Times recorded before it are kept. Left uncaught, it would end the whole
          // program.
          std::fprintf(stderr, "connection %d: %s\n", c, e.what());
          ++failures[c];
        }
      });
    }
  }
  // The span includes starting the threads and making the clients, not just the calls.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  TRun run;
  for (int f : failures) run.failures += f;
  // With no times recorded the rates stay 0 and only the failures are reported; the indexing below
  // needs at least one element.
  if (all.empty()) return run;
  run.requestsPerSecond = static_cast<double>(all.size()) / seconds;
  run.p50Us = all[all.size() / 2];
  // For 1000 sorted times this is index 990, and the median above is index 500. A single time
  // gives index 0 for both.
  run.p99Us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 1000;
  std::string host = "127.0.0.1";
  int port = 0;
  // Options are read as name and value pairs. An unknown name is skipped with its value, and a
  // last name without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    // atoi gives 0 for text that is not a number, which is raised to 1 here.
    if (std::strcmp(argv[i], "--count") == 0) count = std::max(1, std::atoi(argv[i + 1]));
    else if (std::strcmp(argv[i], "--host") == 0) host = argv[i + 1];
    else if (std::strcmp(argv[i], "--port") == 0) port = std::atoi(argv[i + 1]);
  }

  std::unique_ptr<halvo::TTolvaServer> server;
  std::unique_ptr<halvo::TTolvaTCPIPIndyServerTransport> transport;
  if (port == 0) {
    halvo::SetLogSink([](const std::string&) {});
    server = std::make_unique<halvo::TTolvaServer>();
    server->RegisterService(halvo::ServiceClassOf<halvo::TTolvaInventoryService>(), false);
    transport = std::make_unique<halvo::TTolvaTCPIPIndyServerTransport>();
    transport->Name = "LoadTransport";
    // Port 0 lets the system pick a free port, so the real number can be read only once the server
    // is active.
    transport->Bindings = {halvo::TTolvaBinding{"127.0.0.1", 0}};
    transport->VerifyTransfer = true;
    server->AddTransport(transport.get());
    server->SetActive(true);
    port = transport->ListeningPorts().at(0);
  }

  std::printf("%-12s %14s %12s %12s %9s\n", "connections", "requests/s", "p50 (us)", "p99 (us)", "failures");
  for (int connections : {1, 16, 64}) {
    const TRun run = Load(host, static_cast<uint16_t>(port), connections, count);
    std::printf("%-12d %14.0f %12.1f %12.1f %9d\n", connections, run.requestsPerSecond, run.p50Us, run.p99Us,
                run.failures);
  }

  if (server) {
    // The server was given a plain pointer to the transport, which main owns, so it is stopped and
    // the transport removed before either is destroyed.
    server->SetActive(false);
    server->RemoveTransport(transport.get());
  }
  return 0;
}
