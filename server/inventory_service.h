// The inventory service "TOLVA_INVENTORY": tells clients which services the server offers and gives
// each registered service class's descriptions.
#pragma once

#include <string>
#include <vector>

#include "server/service.h"

namespace halvo {

class TTolvaInventoryService : public TTolvaSimpleService {
 public:
  static std::string ClassName() { return "TTolvaInventoryService"; }
  static std::string ServiceName() { return "TOLVA_INVENTORY"; }
  static std::string Version() { return "Tolva_1.0"; }
  static std::string DescriptionAbstract() { return "Inventory service"; }
  static std::string DescriptionDetails();
  static std::string SyntaxAbstract() { return "TOLVA_INVENTORY - Return service inventory information"; }
  static std::string SyntaxDetails();
  static std::string Author() { return "HalvoDB middleware team"; }
  static std::string Assistance() { return ""; }
  // "SERVICENAME" for the GET functions, empty for LIST; other names are unknown functions.
  static std::string ArgumentName(const std::string& function);

  void Dispatch(const std::string& function, TTolvaClientIdentity& ident, Variant& result,
                const std::vector<Variant>& args) override;

 private:
  std::string List(const TTolvaClientIdentity& ident);
};

}  // namespace halvo
