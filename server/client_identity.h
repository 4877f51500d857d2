// Who is calling: the identity the server builds from each request header, and the access rights an
// authentication grants it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/variant.h"

namespace halvo {

// Bits 0 to 4, in this order.
enum class TTolvaAccessPermission : uint8_t {
  mwapRead,
  mwapWrite,
  mwapDelete,
  mwapExecute,
  mwapInternalExecute,
};

class TTolvaAccessPermissions {
 public:
  TTolvaAccessPermissions() = default;
  TTolvaAccessPermissions(std::initializer_list<TTolvaAccessPermission> perms) {
    for (auto p : perms) Include(p);
  }

  bool Contains(TTolvaAccessPermission p) const { return (bits_ & Bit(p)) != 0; }
  void Include(TTolvaAccessPermission p) { bits_ = static_cast<uint8_t>(bits_ | Bit(p)); }
  void Exclude(TTolvaAccessPermission p) { bits_ = static_cast<uint8_t>(bits_ & ~Bit(p)); }
  bool Empty() const { return bits_ == 0; }
  uint8_t Bits() const { return bits_; }

 private:
  static uint8_t Bit(TTolvaAccessPermission p) { return static_cast<uint8_t>(1u << static_cast<unsigned>(p)); }
  uint8_t bits_ = 0;
};

// Made for every request message and freed after its response is written. Services may change Token
// and Data; the server copies both into the response after the function ran.
struct TTolvaClientIdentity {
  std::string UserName;
  std::string Password;
  std::string Token;
  std::string ClientLocation;
  std::string RemoteLocation;
  Variant Data;
  int32_t StateID = -1;
  std::string ServiceName;
  std::string ServiceVersion;
  std::string Function;
};

}  // namespace halvo
