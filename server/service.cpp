/*
 * Supplies the default behaviour a service class falls back on: it rejects every function call and
 * argument-name query, builds the standard definition, and passes authentication and request
 * events to handlers if set. The rest guards paired lifecycle hooks with two flags, active_ and
 * stateFlag_. Each flag is set after its opening hook and cleared before its closing one, so an
 * opening hook that throws can be tried again and a closing hook that throws is not repeated.
 */
#include "server/service.h"

#include "server/server.h"
#include "server/service_definition.h"
#include "transport/tolva_exception.h"

namespace halvo {

TTolvaCustomService::TTolvaCustomService() = default;
TTolvaCustomService::~TTolvaCustomService() = default;

std::string TTolvaCustomService::DescriptionDetails() {
  return "Use this selection if you want to create serverside business objects which do not need to "
         "publish backend databases to clients. Often used for creating business objects which works "
         "similar to functions accepting arguments and returning a value.";
}

std::string TTolvaCustomService::ArgumentName(const std::string&) {
  throw ETolvaException(0x2000001, "Named arguments not supported for this service.");
}

// The definition keeps cls by reference, so cls must outlive it; the static object from
// ServiceClassOf does.
std::unique_ptr<TTolvaCustomServiceDefinition> TTolvaCustomService::CreateDefinition(
    const std::string& name, const std::string& version, bool isDefault, const TTolvaServiceClass& cls) {
  return std::make_unique<TTolvaServiceDefinition>(name, version, isDefault, cls);
}

void TTolvaCustomService::Dispatch(const std::string& function, TTolvaClientIdentity&, Variant& result,
                                   const std::vector<Variant>&) {
  // Cleared before the throw, so a caller that catches the exception finds null, not an earlier
  // value.
  result = Variant::Null();
  throw ETolvaUnknownFuncException("Function '" + function + "' not available");
}

void TTolvaCustomService::Authenticate(TTolvaClientIdentity& ident, TTolvaAccessPermissions& perm) {
  if (OnAuthenticate) OnAuthenticate(this, ident, perm);
  // Runs second on the same perm, so the server's handler sees what the service's own handler
  // decided.
  if (server_ != nullptr && !server_->EarlyAuthentication) server_->Authenticate(this, ident, perm);
}

void TTolvaCustomService::BeforeRequest(const std::string& function, const TTolvaClientIdentity& ident,
                                        TTolvaVariantList& args) {
  if (OnBeforeRequest) OnBeforeRequest(function, ident, args);
}

void TTolvaCustomService::AfterRequest(const std::string& function, const TTolvaClientIdentity& ident,
                                       TTolvaVariantList& args) {
  if (OnAfterRequest) OnAfterRequest(function, ident, args);
}

void TTolvaCustomService::DoActivate() {
  if (active_) return;
  Activate();
  active_ = true;
  dontRetrigger_ = false;
  // A leftover mark would make Collect remove the instance at its next idle moment, even without a
  // new time-out.
  expired_ = false;
}

void TTolvaCustomService::DoDeactivate() {
  if (!active_) return;
  active_ = false;
  Deactivate();
}

void TTolvaCustomService::DoAllocateState() {
  if (stateFlag_) return;
  StateAllocated();
  stateFlag_ = true;
}

void TTolvaCustomService::DoReleaseState() {
  if (!stateFlag_) return;
  stateFlag_ = false;
  StateReleased();
}

}  // namespace halvo
