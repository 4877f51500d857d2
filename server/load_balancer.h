// What the server needs of an optional load balancer: when to ask it, and an operation that sends the
// client elsewhere by raising ETolvaRedirectException with the new location. None is attached here.
#pragma once

#include <cstdint>

#include "platform/component.h"
#include "server/client_identity.h"

namespace halvo {

enum class TTolvaLoadBalancerWhen : uint8_t {
  mwlbwNoService,  // no definition of the requested service
  mwlbwFull,       // a definition, but no instance to be had
  mwlbwAlways,     // before every request
};

class TTolvaCustomLoadBalancer : public TComponent {
 public:
  explicit TTolvaCustomLoadBalancer(TComponent* owner = nullptr) : TComponent(owner) {}

  bool Has(TTolvaLoadBalancerWhen when) const { return (options_ & Bit(when)) != 0; }
  void Include(TTolvaLoadBalancerWhen when) { options_ = static_cast<uint8_t>(options_ | Bit(when)); }

  // Raises ETolvaRedirectException with the location to go to, or returns to serve the request here.
  virtual void Redirect(const TTolvaClientIdentity& ident, TTolvaLoadBalancerWhen why) = 0;

 private:
  static uint8_t Bit(TTolvaLoadBalancerWhen w) { return static_cast<uint8_t>(1u << static_cast<unsigned>(w)); }
  uint8_t options_ = 0;
};

}  // namespace halvo
