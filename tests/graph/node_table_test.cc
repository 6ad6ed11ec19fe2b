/*
 * Checks the node and port tables: every port record's identifier against its node and name, then
 * samples of positions, types, directions and initial values. The samples are found by identifier
 * through portRecordIndexOf, so a wrong lookup shows up as a wrong record. Nothing is set up or
 * run; the tests only read the tables.
 */
#include "composition/graph/node_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace kesu::graph;

TEST(NodeTable, PortIdentifiersAreUniqueAndFormedFromNodeAndName) {
  std::set<std::string> seen;
  std::size_t longest = 0;
  for (const PortRecord &p : kPorts) {
    EXPECT_EQ(std::string(p.identifier),
              std::string(kNodes[p.nodeIndex].identifier) + ":" + p.name);
    EXPECT_TRUE(seen.insert(p.identifier).second) << p.identifier;
    longest = std::max(longest, std::string(p.identifier).size());
  }
  // ReceiveImageViaSyphon3:serverDescription is one of this length: 22 characters, the colon and
  // 17 more.
  EXPECT_EQ(longest, 40u);
}

// A port's index is its place within its node, not in kPorts: MakeList5's item 12 stands at 12 and
// its output list follows at 13.
TEST(NodeTable, PortsStandInSignatureOrder) {
  struct Case {
    const char *identifier;
    std::size_t node, portIndex;
    uint8_t type;
    Direction direction;
  };
  const Case cases[] = {
      {"MakeList5:12", 127, 12, kVuoOscMessage, Direction::Input},
      {"MakeList5:list", 127, 13, kVuoList_VuoOscMessage, Direction::Output},
      {"SampleColorFromImage9:color", 114, 5, kVuoColor, Direction::Output},
      {"BlurImage:blurredImage", 14, 7, kVuoImage, Direction::Output},
      {"SendOSCMessages:sendMessages", 129, 2, kVuoList_VuoOscMessage, Direction::Input},
      {"FireOnStart:started", 2, 1, kEventOnly, Direction::Trigger},
      {"ReceiveImageViaSyphon3:receivedImage", 1, 2, kVuoImage, Direction::Trigger},
      {"Enqueue:clearList", 121, 3, kEventOnly, Direction::Input},
      {"ReceiveOSCMessages:device", 0, 1, kVuoOscInputDevice, Direction::Input},
      {"SpecifyOSCInput:device", 4, 3, kVuoOscInputDevice, Direction::Output},
  };
  for (const Case &c : cases) {
    std::size_t i = portRecordIndexOf(c.identifier);
    // Fatal, because the index is used on kPorts just below and must be within it.
    ASSERT_LT(i, kPortCount) << c.identifier;
    EXPECT_EQ(kPorts[i].nodeIndex, c.node) << c.identifier;
    EXPECT_EQ(kPorts[i].portIndex, c.portIndex) << c.identifier;
    EXPECT_EQ(kPorts[i].typeIndex, c.type) << c.identifier;
    EXPECT_EQ(kPorts[i].direction, c.direction) << c.identifier;
  }
}

// Compares the text and not the parsed value: 0.69999999999999996 and 0.7 read as the same double,
// and escaped slashes as plain ones, so a parsed comparison would miss a rewritten constant.
TEST(NodeTable, ConstantsAreKeptCharacterForCharacter) {
  struct Case {
    const char *identifier, *value;
  };
  const Case cases[] = {
      {"ReceiveImageViaSyphon3:serverDescription", R"({"serverName":"kesu-send"})"},
      {"FilterByAddress:address", R"("\/kesu\/amp")"},
      {"MakeList35:2", "0.01"},
      {"MakeList35:1", ""},
      {"Divide:a", "0.0"},
      {"BlurImage:quality", "0.69999999999999996"},
      {"CropImage16:center", R"({"x":0,"y":0.89999997615814209})"},
      {"SampleColorFromImage2:center", R"({"x":-0.89999997615814209,"y":0})"},
      {"MakeMessage18:address", R"("\/kesu\/average")"},
      {"ReceiveOSCMessages:receivedMessage", ""},
  };
  for (const Case &c : cases) {
    std::size_t i = portRecordIndexOf(c.identifier);
    ASSERT_LT(i, kPortCount) << c.identifier;
    EXPECT_STREQ(kPorts[i].initialValue, c.value) << c.identifier;
  }
}
