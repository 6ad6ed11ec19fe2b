/*
 * Checks the nodes that build OSC device descriptions: how they limit the port number and which of
 * them fill in an address. The makers write into plain structs, so a test that reads the texts
 * after dropping its own references must first retain the device, as a port would.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "tests/nodes_values/node_harness.h"

namespace {

TEST(DeviceMakers, ClampThePortIntoTheUdpRange) {
  struct Case {
    VuoInteger given, expected;
  };
  // Merely cutting to 16 bits would turn 65536 into 0 and -1 into 65535, the reverse of what
  // clamping gives. The two extremes of VuoInteger show that the range check itself does not
  // overflow.
  const Case cases[] = {{5000, 5000},
                        {0, 0},
                        {65535, 65535},
                        {65536, 65535},
                        {-1, 0},
                        {std::numeric_limits<VuoInteger>::max(), 65535},
                        {std::numeric_limits<VuoInteger>::min(), 0}};
  VuoText name = VuoText_make("KESU-IN");
  VuoText ip = VuoText_make("10.0.0.7");
  // One reference of the test's own keeps each text valid across all rounds; the devices are never
  // retained here, so they are not released either.
  VuoText_retain(name);
  VuoText_retain(ip);
  for (const Case &c : cases) {
    VuoOscInputDevice input{};
    VuoOscOutputDevice output{}, unicast{};
    vuo_osc_make_input__nodeEvent(name, c.given, &input);
    vuo_osc_make_output__nodeEvent(name, c.given, &output);
    vuo_osc_make_output_ip__nodeEvent(name, ip, c.given, &unicast);
    EXPECT_EQ(input.port, c.expected) << c.given;
    EXPECT_EQ(output.port, c.expected) << c.given;
    EXPECT_EQ(unicast.port, c.expected) << c.given;
  }
  VuoText_release(name);
  VuoText_release(ip);
}

TEST(DeviceMakers, OnlyTheIpMakerSetsAnAddress) {
  VuoText name = VuoText_make("KESU-OUT");
  VuoText ip = VuoText_make("192.168.1.20");
  VuoText_retain(name);
  VuoText_retain(ip);
  VuoOscInputDevice input{};
  VuoOscOutputDevice broadcast{}, unicast{};
  vuo_osc_make_input__nodeEvent(name, 5000, &input);
  vuo_osc_make_output__nodeEvent(name, 1234, &broadcast);
  vuo_osc_make_output_ip__nodeEvent(name, ip, 1234, &unicast);
  VuoOscInputDevice_retain(input);  // as the output port does
  VuoOscOutputDevice_retain(broadcast);
  VuoOscOutputDevice_retain(unicast);
  // From here on only the devices hold the texts, so the comparisons below also show that
  // retaining a device retains its name and address.
  VuoText_release(name);
  VuoText_release(ip);

  EXPECT_STREQ(input.name, "KESU-OUT");
  EXPECT_EQ(input.ipAddress, nullptr);
  EXPECT_STREQ(broadcast.name, "KESU-OUT");
  EXPECT_EQ(broadcast.ipAddress, nullptr);
  EXPECT_STREQ(unicast.name, "KESU-OUT");
  EXPECT_STREQ(unicast.ipAddress, "192.168.1.20");
  // A missing address passes through as missing: that device broadcasts.
  VuoOscOutputDevice noAddress{};
  // This device holds no texts, so it needs neither retain nor release.
  vuo_osc_make_output_ip__nodeEvent(nullptr, nullptr, 1234, &noAddress);
  EXPECT_EQ(noAddress.name, nullptr);
  EXPECT_EQ(noAddress.ipAddress, nullptr);

  VuoOscInputDevice_release(input);
  VuoOscOutputDevice_release(broadcast);
  VuoOscOutputDevice_release(unicast);
}

}  // namespace
