// The exported entry points: what vuoSetup leaves behind, the published-port
// functions of a composition that publishes nothing, the module details, and setting
// a port from outside.

#include <json-c/json.h>

#include <cstring>

#include "tests/composition/road_fixture.h"
#include "tests/graph/bad_values.h"

namespace road {
namespace {

TEST(EntryPoints, SetUpStoresTheFiveTriggerEntryFunctions) {
  Road r;
  // Pairs each trigger port with the function its context must hold. The first two functions need
  // a cast because their signatures differ from VuoTriggerFunction; the cast pointers are only
  // compared here, never called.
  const struct {
    const char *port;
    VuoTriggerFunction function;
  } expected[] = {
      {"ReceiveImageViaSyphon3:receivedImage",
       reinterpret_cast<VuoTriggerFunction>(Top__Kesu_10r1_6_0_10YaE2ZC__ReceiveImageViaSyphon3__receivedImage)},
      {"ReceiveOSCMessages:receivedMessage",
       reinterpret_cast<VuoTriggerFunction>(Top__Kesu_10r1_6_0_10YaE2ZC__ReceiveOSCMessages__receivedMessage)},
      {"FireOnStart:started", Top__Kesu_10r1_6_0_10YaE2ZC__FireOnStart__started},
      {"FireOnStart4:started", Top__Kesu_10r1_6_0_10YaE2ZC__FireOnStart4__started},
      {"ManuallyFirableTrigger:spunOff", Top__Kesu_10r1_6_0_10YaE2ZC__ManuallyFirableTrigger__spunOff},
  };
  for (const auto &e : expected)
    EXPECT_EQ(vuoGetPortContextTriggerFunction(r.portContext(e.port)), e.function) << e.port;
  // And the lists are made: every consumer holds its list maker's list.
  EXPECT_EQ(VuoListGetCount_VuoOscMessage(r.value<VuoList_VuoOscMessage>("SendOSCMessages:sendMessages")), 12u);
}

// The counts and tables are read before a Road exists, so they must be valid without a set-up
// composition.
TEST(EntryPoints, NothingIsPublished) {
  EXPECT_EQ(getPublishedInputPortCount(), 0u);
  EXPECT_EQ(getPublishedOutputPortCount(), 0u);
  for (char **table : {getPublishedInputPortNames(), getPublishedOutputPortNames(),
                       getPublishedInputPortTypes(), getPublishedOutputPortTypes(),
                       getPublishedInputPortDetails(), getPublishedOutputPortDetails()}) {
    // Stops the test here on a null table, since the next check reads its first entry. A null
    // first entry marks an empty table.
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table[0], nullptr);
  }
  // Inputs and outputs must have separate tables, even though both are empty.
  EXPECT_NE(getPublishedInputPortNames(), getPublishedOutputPortNames());
  Road r;
  // Only the value, set and fire calls run with a live composition. An unknown name reads as null,
  // and setting or firing it must leave no telemetry.
  EXPECT_EQ(getPublishedInputPortValue("x", 0), nullptr);
  EXPECT_EQ(getPublishedOutputPortValue("x", 1), nullptr);
  setPublishedInputPortValue("x", "1");
  const char *names[] = {"x"};
  firePublishedInputPortEvent(names, 1);
  EXPECT_TRUE(r.telemetry.take().empty());
}

TEST(EntryPoints, ModuleDetailsAreCompactJsonWithTheDependenciesInByteOrder) {
  // Pins the exact length, so any edit to the details text, even one of whitespace, has to change
  // this number too.
  EXPECT_EQ(std::strlen(Kesu_10r1_6_0_10YaE2ZC__moduleDetails), 1117u);
  EXPECT_STREQ(vuoTopLevelCompositionIdentifier, "Top");
  json_object *details = json_tokener_parse(Kesu_10r1_6_0_10YaE2ZC__moduleDetails);
  ASSERT_NE(details, nullptr);
  std::vector<std::string> keys;
  // json-c walks an object in insertion order, so the comparison below checks the order of the
  // keys as well as their names.
  json_object_object_foreach(details, key, value) {
    (void)value;
    keys.push_back(key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"title", "description", "keywords", "version",
                                            "dependencies", "node"}));
  // A borrowed reference: it stays valid until the put of details at the end, and must not be put
  // itself.
  json_object *deps = json_object_object_get(details, "dependencies");
  ASSERT_EQ(json_object_array_length(deps), 40u);
  // Compares 39 neighbouring pairs. Strictly less also rules out duplicates, and strcmp order puts
  // upper-case letters before lower-case ones. The length assertion above keeps the indices in
  // range.
  for (std::size_t i = 1; i < 40; ++i)
    EXPECT_LT(std::strcmp(json_object_get_string(json_object_array_get_idx(deps, i - 1)),
                          json_object_get_string(json_object_array_get_idx(deps, i))),
              0);
  EXPECT_STREQ(json_object_get_string(json_object_object_get(details, "title")), "Kesu 10r1 6.0.10");
  json_object_put(details);
}

TEST(EntryPoints, SettingAPortFromOutsideStoresItAndUpdatesItsDependents) {
  Road r;
  // Port 2 of the list maker feeds item 2 of the list, counted from 1. The text 0.5 is exact in
  // binary, so the value can be compared for equality.
  vuoSetInputPortValue("MakeList35:2", "0.5");
  EXPECT_EQ(VuoListGetValue_VuoReal(r.value<VuoList_VuoReal>("Add17:values"), 2), 0.5);
  // Taking the lines also empties the store, so the final check sees only what the three later
  // calls produce.
  const auto lines = r.telemetry.take();
  EXPECT_TRUE(Telemetry::has(lines, "in Add17:values 0 0 (null)"));

  // An identifier that names no data port changes nothing.
  vuoSetInputPortValue("MakeList35:nothing", "1");
  // The node exists but this port carries no data, unlike the next call, where the node itself is
  // unknown.
  vuoSetInputPortValue("MakeList35:refresh", "1");
  vuoSetInputPortValue("NoSuchNode:port", "1");
  EXPECT_TRUE(r.telemetry.take().empty());
}

// The bad-value table through the entry point, with the real node classes: the
// receivers are re-targeted with whatever their ports read.
TEST(EntryPoints, SettingAPortFromOutsideWithBadValues) {
  Road r;
  // The setter bundles the state, a way to set a port, a way to collect telemetry and the expected
  // line prefix; for MakeList35:2 the prefix is "in MakeList35:2 0 1 ". It refers to r, so it must
  // not outlive it.
  const badvalues::Setter setter{
      r.state,
      [](const char *identifier, const char *text) { vuoSetInputPortValue(identifier, text); },
      [&] { return r.telemetry.take(); },
      [](const char *identifier) { return std::string("in ") + identifier + " 0 1 "; },
  };
  badvalues::setEveryBadTextIntoEveryType(setter);
  // Runs on the same Road, so it starts from whatever values the first pass left in the ports.
  badvalues::setIntoEveryIdentifierWithoutData(setter);
}

}  // namespace
}  // namespace road
