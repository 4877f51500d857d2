/*
 * Tests the inventory service through the server's ServiceCall, without a transport or wire format
 * in between. Errors therefore reach the test as exceptions with positive codes, where a response
 * message would carry them negated. The fixture registers the inventory and one query service, and
 * tables of cases cover the GET functions and their failures. A last test asks the service class
 * itself for argument names and needs no server.
 */
#include <gtest/gtest.h>

#include <memory>

#include "server/inventory_service.h"
#include "server/server.h"
#include "server/tests/test_services.h"
#include "transport/tolva_exception.h"

namespace halvo {
namespace {

using testing::TQueryLikeService;

// Its options contain both flags, so whether it is listed is decided for each call by CallOptions,
// from the caller's identity.
class THiddenService : public TTolvaSimpleService {
 public:
  static std::string ClassName() { return "THiddenService"; }
  static std::string Version() { return "v2"; }
  static TTolvaServiceOptions Options() { return kServiceOptionListed | kServiceOptionHidden; }
  // Listed only for the user "admin".
  static TTolvaServiceOptions CallOptions(const TTolvaClientIdentity& ident) {
    return ident.UserName == "admin" ? kServiceOptionListed : 0;
  }
};

class Inventory : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<TTolvaServer>();
    server_->ShutdownWait = 0;
    server_->RegisterService(ServiceClassOf<TTolvaInventoryService>());
    server_->RegisterServiceByName("TOLVA_QUERY", ServiceClassOf<TQueryLikeService>());
  }

  // Starts each call with state id -1, so no state carries over between calls. The identity does
  // carry over: a test sets ident_ before calling to act as a given user.
  Variant Call(const std::string& function, std::vector<Variant> args = {}) {
    int32_t state = -1;
    return server_->ServiceCall("TOLVA_INVENTORY", "", function, args, ident_, nullptr, nullptr, state);
  }

  std::unique_ptr<TTolvaServer> server_;
  TTolvaClientIdentity ident_;
};

TEST_F(Inventory, ListNamesEveryServiceWithItsClassVersion) {
  EXPECT_EQ(Call("LIST").AsString(), "TOLVA_INVENTORY.Tolva_1.0,TOLVA_QUERY.Tolva_1.0");
  // An empty function name must answer like LIST, and the lower-case call below shows that case
  // does not matter.
  EXPECT_EQ(Call("").AsString(), "TOLVA_INVENTORY.Tolva_1.0,TOLVA_QUERY.Tolva_1.0");
  EXPECT_EQ(Call("list").Type(), varString);
}

TEST_F(Inventory, HiddenServiceIsListedOnlyWhenItsCallOptionsSaySo) {
  server_->RegisterServiceByName("SECRET SVC", ServiceClassOf<THiddenService>());
  // The user name is not "admin" yet, so CallOptions returns 0 and the service stays out of the
  // list. Once listed it comes last, in order of registration and not of name.
  EXPECT_EQ(Call("LIST").AsString(), "TOLVA_INVENTORY.Tolva_1.0,TOLVA_QUERY.Tolva_1.0");
  ident_.UserName = "admin";
  // An item with a space is quoted in comma text.
  EXPECT_EQ(Call("LIST").AsString(), "TOLVA_INVENTORY.Tolva_1.0,TOLVA_QUERY.Tolva_1.0,\"SECRET SVC.v2\"");
}

struct GetCase {
  const char* function;
  std::vector<const char*> args;
  const char* result;
};

class InventoryGet : public Inventory, public ::testing::WithParamInterface<GetCase> {};

TEST_P(InventoryGet, AnswersFromTheServiceClass) {
  const GetCase& c = GetParam();
  std::vector<Variant> args;
  for (const char* a : c.args) args.emplace_back(std::string(a));
  EXPECT_EQ(Call(c.function, args).AsString(), c.result);
}

// Service names and versions match without regard to case, but the answer keeps the spelling of
// the class, so asking for "tolva_1.0" returns "Tolva_1.0". GET DESC and GET SYNTAX work without a
// further word. The syntax details are one string: the adjacent literals join into comma text with
// eight quoted items.
INSTANTIATE_TEST_SUITE_P(
    Functions, InventoryGet,
    ::testing::Values(GetCase{"get version", {"tolva_query"}, "Tolva_1.0"},
                      GetCase{"GET VERSION", {"TOLVA_QUERY", "tolva_1.0"}, "Tolva_1.0"},
                      GetCase{"GET AUTHOR", {"TOLVA_QUERY"}, "query author"},
                      GetCase{"GET ASSISTANCE", {"TOLVA_QUERY"}, ""},
                      GetCase{"GET DESC", {"TOLVA_QUERY"}, "query abstract"},
                      GetCase{"GET DESC ABSTRACT", {"TOLVA_INVENTORY"}, "Inventory service"},
                      GetCase{"GET DESC DETAILS", {"TOLVA_QUERY"}, "Same as TTolvaCustomService except it "
                                                                   "publishes several protected events."},
                      GetCase{"GET SYNTAX", {"TOLVA_QUERY"}, "query syntax"},
                      GetCase{"GET SYNTAX ABSTRACT", {"TOLVA_INVENTORY"},
                              "TOLVA_INVENTORY - Return service inventory information"},
                      GetCase{"GET SYNTAX DETAILS", {"TOLVA_INVENTORY"},
                              "\"LIST                           - Return list of services available\","
                              "\"GET VERSION <servname>         - Return version of service\","
                              "\"GET AUTHOR <servname>          - Return author of service\","
                              "\"GET ASSISTANCE <servname>      - Return assistance info of service\","
                              "\"GET DESC ABSTRACT <servname>   - Return general description for service\","
                              "\"GET DESC DETAILS <servname>    - Return description details for service\","
                              "\"GET SYNTAX ABSTRACT <servname> - Return general syntax for service\","
                              "\"GET SYNTAX DETAILS <servname>  - Return syntax details for service\""}));

struct FailCase {
  const char* function;
  std::vector<const char*> args;
  int code;
  const char* message;
};

class InventoryFails : public Inventory, public ::testing::WithParamInterface<FailCase> {};

TEST_P(InventoryFails, WithTheCodeAndText) {
  const FailCase& c = GetParam();
  std::vector<Variant> args;
  for (const char* a : c.args) args.emplace_back(std::string(a));
  try {
    Call(c.function, args);
    // Reached only if the call returns normally. FAIL records the failure and leaves the function,
    // so a missing exception cannot pass as success.
    FAIL() << "no error";
  } catch (const ETolvaException& e) {
    EXPECT_EQ(e.Code(), c.code);
    EXPECT_EQ(e.Message(), c.message);
  }
}

// The messages show the names in upper case, and a version that was not given leaves nothing after
// the colon. The argument count is checked before the function name: "frobnicate" without
// arguments reports the count, and only with one does it report an unknown function.
INSTANTIATE_TEST_SUITE_P(
    Errors, InventoryFails,
    ::testing::Values(FailCase{"GET VERSION", {}, 0x2000002, "Invalid number of arguments"},
                      FailCase{"GET VERSION", {"TOLVA_QUERY", "x9"}, 0x2070001, "TOLVA_QUERY : X9"},
                      FailCase{"GET VERSION", {"nosuch"}, 0x2070001, "NOSUCH : "},
                      FailCase{"frobnicate", {}, 0x2000002, "Invalid number of arguments"},
                      FailCase{"frobnicate", {"TOLVA_QUERY"}, 100101, "Function 'FROBNICATE' not available"}));

// LIST and the empty name are valid but take no service, so they give an empty argument name
// instead of an error.
TEST(InventoryArgumentNames, NameTheServiceArgumentOfGetFunctions) {
  const TTolvaServiceClass& cls = ServiceClassOf<TTolvaInventoryService>();
  EXPECT_EQ(cls.ArgumentName("get version"), "SERVICENAME");
  EXPECT_EQ(cls.ArgumentName("GET DESC DETAILS"), "SERVICENAME");
  EXPECT_EQ(cls.ArgumentName("LIST"), "");
  EXPECT_EQ(cls.ArgumentName(""), "");
  try {
    // A call accepts GET DESC on its own, but here the short form is unknown. The message keeps
    // the caller's spelling, unlike the upper-case text of a failed call.
    cls.ArgumentName("Get Desc");
    FAIL() << "no error";
  } catch (const ETolvaUnknownFuncException& e) {
    EXPECT_EQ(e.Message(), "Function 'Get Desc' not available");
  }
}

}  // namespace
}  // namespace halvo
