/*
 * Checks nodes that keep or choose a value: a boolean switch, two selectors that route an image by
 * a boolean, and the pair that wraps an image in a video frame and unwraps it. The switch holds
 * its state in a node instance, so its tests pass every event through Instance, which supplies the
 * data cell. The other nodes are called directly, with outputs preset so that a missing write
 * shows. The images are zeroed stack structs compared only by address.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/nodes_values/node_harness.h"

namespace {

using kesu::test::Instance;

TEST(Switch, AppliesToggleThenTurnOnThenTurnOff) {
  struct Case {
    bool startOn, toggle, turnOn, turnOff;
    VuoBoolean expected;
  };
  const Case cases[] = {
      {false, false, false, false, 0}, {true, false, false, false, 1},
      {false, true, false, false, 1},  {true, true, false, false, 0},
      {false, false, true, false, 1},  {true, false, false, true, 0},
      // toggle runs before turnOn: from true, toggle gives false and turnOn true again.
      {true, true, true, false, 1},
      // turnOff runs last and wins over both.
      {false, true, false, true, 0},   {false, false, true, true, 0},
      {true, true, true, true, 0},
  };
  for (const Case &c : cases) {
    Instance instance(vuo_logic_switch__nodeInstanceInit(), vuo_logic_switch__nodeInstanceFini);
    // 7 is neither boolean value, so an event that leaves the output unwritten cannot match the
    // expected 0 or 1.
    VuoBoolean value = 7;
    // A new instance starts false, so a true start is reached by sending turnOn to the same
    // instance first.
    if (c.startOn) {
      instance.call([&](VuoInstanceData *cell) {
        vuo_logic_switch__nodeInstanceEvent(cell, false, true, false, &value);
      });
    }
    // Reset, or the 1 left by the setup event could pass for the result of the event under test.
    value = 7;
    instance.call([&](VuoInstanceData *cell) {
      vuo_logic_switch__nodeInstanceEvent(cell, c.toggle, c.turnOn, c.turnOff, &value);
    });
    EXPECT_EQ(value, c.expected) << "start " << c.startOn << " toggle " << c.toggle << " on "
                                 << c.turnOn << " off " << c.turnOff;
  }
}

TEST(Switch, StartsFalseAndFlipsOnEveryToggle) {
  Instance instance(vuo_logic_switch__nodeInstanceInit(), vuo_logic_switch__nodeInstanceFini);
  VuoBoolean value = 7;
  // One instance serves the whole loop: each result depends on the state the previous toggle left,
  // and the first 1 shows that it started false.
  for (VuoBoolean expected : {1, 0, 1, 0}) {
    instance.call([&](VuoInstanceData *cell) {
      vuo_logic_switch__nodeInstanceEvent(cell, true, false, false, &value);
    });
    EXPECT_EQ(value, expected);
  }
}

TEST(SelectOutput, OnlyTheChosenOutputTakesTheImageAndAnEvent) {
  _VuoImage oldFalse{}, oldTrue{}, incoming{};
  for (VuoBoolean which : {0, 1}) {
    for (bool inputEvents : {false, true}) {  // the input events play no part
      // Both outputs are set back on every pass, so the one not chosen can be seen to keep its old
      // image.
      VuoImage falseOption = &oldFalse, trueOption = &oldTrue;
      bool falseEvent = false, trueEvent = false;
      vuo_select_out_boolean_VuoImage__nodeEvent(which, inputEvents, &incoming, inputEvents,
                                                 &falseOption, &falseEvent, &trueOption,
                                                 &trueEvent);
      EXPECT_EQ(falseOption, which ? &oldFalse : &incoming);
      EXPECT_EQ(trueOption, which ? &incoming : &oldTrue);
      EXPECT_EQ(falseEvent, !which);
      EXPECT_EQ(trueEvent, static_cast<bool>(which));
    }
  }
}

TEST(SelectInput, PassesTheChosenOptionWithItsOwnEvent) {
  _VuoImage frame{}, none{};
  for (VuoBoolean which : {0, 1}) {
    for (bool falseEvent : {false, true}) {
      for (bool trueEvent : {false, true}) {
        VuoImage out = nullptr;
        bool outEvent = false;
        vuo_select_in_boolean_VuoImage__nodeEvent(which, &frame, falseEvent, &none, trueEvent,
                                                  &out, &outEvent);
        // The value is chosen even when its option had no event.
        EXPECT_EQ(out, which ? &none : &frame);
        // With which = 1, falseEvent true and trueEvent false, out is &none but no event is passed
        // on.
        EXPECT_EQ(outEvent, which ? trueEvent : falseEvent);
      }
    }
  }
}

TEST(VideoFrameConversion, WrapsWithMinusInfinityAndZeroedReservedBytes) {
  _VuoImage image{};
  VuoVideoFrame frame;
  std::memset(static_cast<void *>(&frame), 0xAB, sizeof frame);  // stale port storage
  vuo_type_image_videoframe__nodeEvent(&image, &frame);
  EXPECT_EQ(frame.image, &image);
  EXPECT_EQ(frame.timestamp, -INFINITY);
  EXPECT_EQ(frame.duration, 0);
  for (char byte : frame.reserved) EXPECT_EQ(byte, 0);

  VuoImage unwrapped = nullptr;
  vuo_type_videoframe_image__nodeEvent(frame, &unwrapped);
  EXPECT_EQ(unwrapped, &image);

  // The frame still holds &image from the first call, so the null must really be written over it.
  vuo_type_image_videoframe__nodeEvent(nullptr, &frame);
  EXPECT_EQ(frame.image, nullptr);
}

}  // namespace
