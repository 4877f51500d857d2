// The interface of an optional statistics component. The server and its transports report response
// times, sizes and rates to it; how samples are aggregated and kept is the component's own affair.
#pragma once

#include <cstdint>
#include <string>

#include "platform/component.h"

namespace halvo {

class TTolvaServer;

// Codes 0 to 4, in this order.
enum class TTolvaStatGroupType : uint8_t {
  mwsgServer,
  mwsgServices,
  mwsgTransports,
  mwsgConnectionPools,
  mwsgDatasetCache,
};

class TTolvaStatGroups {
 public:
  static TTolvaStatGroups All() { return TTolvaStatGroups(0x1f); }
  static TTolvaStatGroups None() { return TTolvaStatGroups(0); }

  bool Contains(TTolvaStatGroupType g) const { return (bits_ & Bit(g)) != 0; }
  void Include(TTolvaStatGroupType g) { bits_ = static_cast<uint8_t>(bits_ | Bit(g)); }
  void Exclude(TTolvaStatGroupType g) { bits_ = static_cast<uint8_t>(bits_ & ~Bit(g)); }

 private:
  explicit TTolvaStatGroups(uint8_t bits) : bits_(bits) {}
  static uint8_t Bit(TTolvaStatGroupType g) { return static_cast<uint8_t>(1u << static_cast<unsigned>(g)); }
  uint8_t bits_;
};

// The kind argument of DefineStatistic.
constexpr int kStatKindResponseTime = 0;
constexpr int kStatKindConnections = 1;
constexpr int kStatKindSize = 2;  // also the server's request count
constexpr int kStatKindPerSecond = 3;
constexpr int kStatKindBytesPerSecond = 4;

// The history argument: response times keep a history, everything else none.
constexpr int kStatResponseHistory = 70;

// A server that this component is attached to forgets it when it is freed, and the other way round.
class TTolvaCustomStat : public TComponent {
 public:
  explicit TTolvaCustomStat(TComponent* owner = nullptr) : TComponent(owner) {}

  virtual void DefineStatistic(TTolvaStatGroupType group, const std::string& name, int kind, int history) = 0;
  virtual void AddSample(TTolvaStatGroupType group, const std::string& name, const std::string& userName,
                         const std::string& description, double value, double weight) = 0;
  virtual void LoadFromFile(const std::string& fileName) { (void)fileName; }

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled) { enabled_ = enabled; }
  TTolvaStatGroups Groups() const { return groups_; }
  void SetGroups(TTolvaStatGroups groups) { groups_ = groups; }

  // The back reference; maintained by TTolvaServer::SetStatistics.
  TTolvaServer* Server() const { return server_; }

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TTolvaServer;
  bool enabled_ = false;
  TTolvaStatGroups groups_ = TTolvaStatGroups::All();
  TTolvaServer* server_ = nullptr;
};

}  // namespace halvo
