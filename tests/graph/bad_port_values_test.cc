// Bad values and identifiers that name no data port, through the set-port-value
// callback with all five flags, with the stand-in node classes.

#include <string>
#include <vector>

#include "tests/graph/bad_values.h"
#include "tests/graph/fake_classes.h"
#include "tests/graph/graph_fixture.h"

namespace graphtest {
namespace {

class BadPortValues : public ::testing::Test {
 protected:
  Composition c;
};

TEST_F(BadPortValues, EveryTypeStoresWhatItReadsAndReportsIt) {
  badvalues::setEveryBadTextIntoEveryType({
      c.state,
      [&](const char *identifier, const char *text) { c.set(identifier, text); },
      [&] { return c.telemetry.take(); },
      [](const char *identifier) {
        return std::string("in ") + identifier + " event=0 data=1 summary=";
      },
  });
}

// Identifiers that name no port with data, event-only inputs and triggers among them:
// whatever the text, nothing is stored, reported or run.
TEST_F(BadPortValues, IdentifiersWithoutDataChangeNothing) {
  auto everyDataPort = [&] {
    std::vector<std::string> values;
    for (const PortRecord &p : kPorts)
      if (p.typeIndex != kEventOnly) values.push_back(c.text(p.identifier, 1));
    return values;
  };
  const std::vector<std::string> before = everyDataPort();
  const std::string megabyteIdentifier(badvalues::kMegabytes, 'x');
  const std::string megabyteText(badvalues::kMegabytes, '{');
  const char *identifiers[] = {
      nullptr, "", "NoSuchNode:port", "BlurImage", "BlurImage:", ":radius",
      "BlurImage:radius ", " BlurImage:radius", "blurimage:radius", "BlurImage:radius\n",
      "BlurImage:radius:radius", "Top", "Top:BlurImage:radius", megabyteIdentifier.c_str(),
      // Ports without data: event-only inputs and the event-only triggers.
      "BlurImage:refresh", "HoldValue5:update", "Switch2:toggle", "FireOnStart:refresh",
      "FireOnStart:started", "FireOnStart4:started", "ManuallyFirableTrigger:spunOff"};
  const char *texts[] = {"3", nullptr, "", "{", "\"nan\"", megabyteText.c_str()};
  c.telemetry.take();
  fake::reset();
  for (const char *identifier : identifiers)
    for (const char *text : texts) c.set(identifier, text);
  EXPECT_TRUE(c.telemetry.take().empty());
  EXPECT_TRUE(fake::calls().empty());
  EXPECT_EQ(gFired.fireOnStart + gFired.fireOnStart4 + gFired.spunOff, 0);
  EXPECT_TRUE(everyDataPort() == before);
}

}  // namespace
}  // namespace graphtest
