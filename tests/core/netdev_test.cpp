// ctest-labels: core
// One list of the devices three discovery methods find: merged by address,
// recorders left out, ONVIF marks, sorted by address.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/net_info.h"
#include "core/net_services.h"

namespace {

// Zero-initialises the record, so each field but these three texts is zero. snprintf cuts a text
// that is too long and still ends it with a null byte.
UnitInfo CamUnit(const char* model, const char* proj, const char* ip) {
  UnitInfo u{};
  snprintf(u.model, sizeof u.model, "%s", model);
  snprintf(u.proj, sizeof u.proj, "%s", proj);
  snprintf(u.ip, sizeof u.ip, "%s", ip);
  return u;
}

// A malloc'd list as the discovery calls hand it over.
int Give(UnitInfo** out, const std::vector<UnitInfo>& units) {
  *out = static_cast<UnitInfo*>(malloc(sizeof(UnitInfo) * (units.size() + 1)));
  // The block holds one record more than the list, so malloc is asked for a non-zero size even
  // when the list is empty.
  for (size_t i = 0; i < units.size(); ++i) (*out)[i] = units[i];
  return static_cast<int>(units.size());
}

// Takes ownership of the list and frees it, so a caller must not touch it afterwards. A null list
// with a count of 0 gives an empty vector, as free does nothing on null.
std::vector<std::string> Listed(UnitInfo* list, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(std::string(list[i].ip) + " " + list[i].model);
  free(list);
  return out;
}

class netdev : public ::testing::Test {
 protected:
  void SetUp() override {
    CORE_ResetNetServiceOps();
    CORE_NetServiceOps()->UPNPC_Search = [](UnitInfo** l) {
      return Give(l, {CamUnit("Cam-B", "IPCAM", "10.0.0.20"), CamUnit("Router", "UPNP", "10.0.0.1")});
    };
    CORE_NetServiceOps()->DM_GetAllUnit = [](const char* iface, UnitInfo** l, const char*, unsigned) {
      EXPECT_STREQ(iface, "eth0");
      return Give(l, {CamUnit("Our-DVR", "DVR", "10.0.0.9"), CamUnit("Cam-C", "NVS", "10.0.0.3"),
                      CamUnit("Cam-B again", "NVS", "10.0.0.20")});
    };
    CORE_NetServiceOps()->ONVIF_DiscoverDevice = [](UnitInfo** l) {
      return Give(l, {CamUnit("Cam-B", "ONVIF", "10.0.0.20"), CamUnit("Cam-D", "ONVIF", "10.0.0.100"),
                      CamUnit("Other-DVR", "DVR", "10.0.0.8"),
                      CamUnit("a-model-text-of-thirty-one-char", "ONVIF", "10.0.0.3")});
    };
  }
  void TearDown() override { CORE_ResetNetServiceOps(); }
};

TEST_F(netdev, MethodsMergeBySortedAddress) {
  struct Case {
    int methods;
    std::vector<std::string> want;
  } cases[] = {
      {kDiscoverUpnp, {"10.0.0.1 Router", "10.0.0.20 Cam-B"}},
      {kDiscoverUnits, {"10.0.0.3 Cam-C", "10.0.0.20 Cam-B again"}},
      {kDiscoverOnvif, {"10.0.0.3 a-model-text-of-thirty-one-char", "10.0.0.20 Cam-B", "10.0.0.100 Cam-D"}},
      {kDiscoverUpnp | kDiscoverOnvif, {"10.0.0.1 Router", "10.0.0.3 a-model-text-of-thirty-one-char",
                                        "10.0.0.20 Cam-B/Onvif", "10.0.0.100 Cam-D"}},
      {kDiscoverUpnp | kDiscoverUnits | kDiscoverOnvif,
       {"10.0.0.1 Router", "10.0.0.3 Cam-C/Onvif", "10.0.0.20 Cam-B/Onvif", "10.0.0.100 Cam-D"}},
      {0, {}},
  };
  for (const Case& c : cases) {
    UnitInfo* list = nullptr;
    const int n = DVR_DiscoverNetDevices(c.methods, &list);
    EXPECT_EQ(Listed(list, n), c.want) << "methods " << c.methods;
  }
}

// The 31 characters and their null byte fill the model field, so "/Onvif" has no room and the text
// must come back unchanged.
TEST_F(netdev, OnvifMarkStaysInsideTheModelText) {
  CORE_NetServiceOps()->UPNPC_Search = [](UnitInfo** l) {
    return Give(l, {CamUnit("a-model-text-of-thirty-one-char", "IPCAM", "10.0.0.3")});
  };
  UnitInfo* list = nullptr;
  const int n = DVR_DiscoverNetDevices(kDiscoverUpnp | kDiscoverOnvif, &list);
  ASSERT_GE(n, 1);
  // strnlen stops at the size of the field, so a text that lost its null byte fails here instead
  // of being read past its end.
  EXPECT_EQ(strnlen(list[0].model, sizeof list[0].model), sizeof list[0].model - 1);
  EXPECT_STREQ(list[0].model, "a-model-text-of-thirty-one-char");
  free(list);
}

}  // namespace
