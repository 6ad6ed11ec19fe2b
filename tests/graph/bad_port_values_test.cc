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
  badvalues::Setter setter() {
    return {
        c.state,
        [&](const char *identifier, const char *text) { c.set(identifier, text); },
        [&] { return c.telemetry.take(); },
        [](const char *identifier) {
          return std::string("in ") + identifier + " event=0 data=1 summary=";
        },
    };
  }
  Composition c;
};

TEST_F(BadPortValues, EveryTypeStoresWhatItReadsAndReportsIt) {
  badvalues::setEveryBadTextIntoEveryType(setter());
}

// Identifiers that name no port with data run nothing either: no list maker, no
// receiver, no trigger.
TEST_F(BadPortValues, IdentifiersWithoutDataChangeNothing) {
  fake::reset();
  badvalues::setIntoEveryIdentifierWithoutData(setter());
  EXPECT_TRUE(fake::calls().empty());
  EXPECT_EQ(gFired.fireOnStart + gFired.fireOnStart4 + gFired.spunOff, 0);
}

}  // namespace
}  // namespace graphtest
