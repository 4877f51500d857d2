// The service pool: the definitions that have been asked for at least once, through which instances
// are taken and released, idle instances collected and the shutdown wait run.
//
// Locks, outer to inner: the pool's list lock, a definition's instance list lock, an instance's lock.
// The pool's lock is held only to pick a definition; a definition handed out by the pool counts its
// user until the take has ended, so unregistering waits for it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "server/defined_service_list.h"
#include "server/service_definition.h"

namespace halvo {

class TTolvaServer;

class TTolvaServicePool {
 public:
  // Finds the definition by name and version, first among the pool's, then among the registered ones
  // (adding it to the pool), and takes an instance of it. found tells whether a usable definition
  // exists. The instance comes back locked; end with Release.
  TTolvaCustomService* GetInstance(TTolvaDefinedServiceList& defined, const std::string& name,
                                   const std::string& version, int32_t stateID, bool& found);
  // The same with the default definition. With no default in the pool and a state id, "State lost.".
  TTolvaCustomService* GetDefaultInstance(TTolvaDefinedServiceList& defined, int32_t stateID);
  void Release(TTolvaCustomService* instance);

  void CreateMinimum();
  // One collection over every pool definition; now is on PoolClockNow's clock.
  void CollectGarbage(TTolvaServer* server, bool all, double now);
  // Collects with all until no instance is left or the seconds have passed, waiting between rounds for
  // a request to let an instance go. Instances still held afterwards stay with their requests.
  void ShutdownWait(TTolvaServer* server, int seconds);
  bool HasInstances();

  void Remove(TTolvaCustomServiceDefinition* definition);
  std::vector<TTolvaCustomServiceDefinition*> Definitions();

 private:
  TTolvaCustomService* TakeFrom(TTolvaCustomServiceDefinition* def, int32_t stateID);

  std::mutex lock_;
  std::vector<TTolvaCustomServiceDefinition*> definitions_;

  // Releases are counted; they are signalled only while a shutdown wait listens.
  std::atomic<uint64_t> releases_{0};
  std::atomic<int> listeners_{0};
  std::mutex releaseLock_;
  std::condition_variable released_;
};

}  // namespace halvo
