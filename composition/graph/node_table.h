// The composition's fixed vocabulary: port types, the port signatures of its 40 node
// classes, its 130 node instances and all 576 ports with their constant values.
// Compile-time data shared by registration, context creation, the node steps and
// the tests; nothing here changes at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kesu::graph {

// Trigger is a kind of its own and not a form of Output: of the 576 ports 409 are inputs, 162
// outputs and 5 triggers, and the counts at the end of this header keep them apart.
enum class Direction : uint8_t { Input, Output, Trigger };

// Type indices as the composition numbers them; kEventOnly marks a port without data.
enum TypeIndex : uint8_t {
  // 52 ports: the outputs of the 25 makers of real lists, the 25 inputs they feed, Enqueue:list
  // and GetFirstItemInList2:list. Being 0, it is also what an unfilled slot of
  // ClassSignature::ports holds, so portCount and not the type tells which slots count.
  kVuoList_VuoReal = 0,
  // The most frequent type: 198 ports of 8 bytes, 1584 of the 3928 bytes of storage. It holds no
  // reference, so a value can be overwritten without a release.
  kVuoReal = 1,
  // 36 ports, each an 8-byte value that holds a reference. One of them is a trigger port,
  // ReceiveImageViaSyphon3:receivedImage, so images enter the graph with an event.
  kVuoImage = 2,
  // Used by one port, BlendImages4:blendMode, whose value is the JSON string "difference". The
  // storage is 4 bytes, half that of a real.
  kVuoBlendMode = 3,
  // Six ports. Its storage size in kTypes is 8 bytes, so a block must be sized from that table and
  // not from the size of a C++ bool.
  kVuoBoolean = 4,
  // Used by one port, BlurImage:shape, which starts as the JSON string "linear" and takes 4 bytes.
  kVuoBlurShape = 5,
  // The widest type, at 72 bytes a port. Its four ports are the output of
  // ConvertImageToVideoFrame, the added item of Enqueue2, the first item of GetFirstItemInList3
  // and the input of ConvertFrameToImage2.
  kVuoVideoFrame = 6,
  // Twelve ports, all called center: eleven on the color sampling nodes and one on CropImage16.
  // Each has an initial value, a JSON object with the keys x and y.
  kVuoPoint2d = 7,
  // Fourteen ports: width and height of the three resize nodes, both values of HoldValue5, the two
  // maxItemCount inputs and the four ports named port on the OSC nodes.
  kVuoInteger = 8,
  // Two ports, Enqueue2:list and GetFirstItemInList3:list. No list maker makes this type, so it
  // does not occur in kListMakers.
  kVuoList_VuoVideoFrame = 9,
  // 31 ports: the twelve inputs of MakeList5, the twelve message outputs of the MakeMessage nodes,
  // four on the two address filters, two on the GetMessageValues nodes, and the trigger of
  // ReceiveOSCMessages.
  kVuoOscMessage = 10,
  // 22 ports. An initial value is JSON, so a text carries its own quotes inside the C++ literal,
  // as in "\"KESU-IN\"", and differs from the "" that marks a port without one.
  kVuoText = 11,
  // Four ports of 24 bytes: SpecifyOSCOutput2 and SpecifyOSCIPOutput2 put out a device,
  // GetOSCOutputValues2 and SendOSCMessages take one in.
  kVuoOscOutputDevice = 12,
  // 16 bytes and reference-holding, so it has to be retained and released although it is wider
  // than a pointer. The 22 ports are eleven sampled outputs and eleven inputs of the
  // GetRGBColorValues nodes.
  kVuoColor = 13,
  // Two ports, MakeList5:list and SendOSCMessages:sendMessages, which form the one pair in
  // kListMakers that carries something other than reals.
  kVuoList_VuoOscMessage = 14,
  // Twelve ports, each the type1 input of a MakeMessage node and each starting as "float32". At 4
  // bytes apiece they add 48 bytes of storage.
  kVuoOscType = 15,
  // One port, ReceiveImageViaSyphon3:serverDescription, with 32 bytes of storage and a JSON object
  // as its initial value.
  kVuoSyphonServerDescription = 16,
  // Two ports, SpecifyOSCInput:device and ReceiveOSCMessages:device. Size and reference flag equal
  // those of kVuoOscOutputDevice, so the byte total cannot tell the two apart; the count per type
  // can.
  kVuoOscInputDevice = 17,
  // Three ports, one on each resize node, all starting as "stretch".
  kVuoSizingMode = 18,
  // Eleven ports, the sampleType input of each color sampling node, all starting as "average". It
  // is the last type with data.
  kVuoColorSample = 19,
  // 140 ports: the 130 refresh ports and ten more, which are the inputs and triggers that carry an
  // event alone. The loop over the types at the end of this header runs up to this value, so it
  // must stay the highest.
  kEventOnly = 20,
};

// What the rest of the program needs to know of a type without its C++ definition. A record is
// found by position, with a port's typeIndex as the index into kTypes.
struct TypeInfo {
  // Empty for event-only ports, which have no type to name.
  const char *name;
  uint32_t storageSize;  // bytes of a port's storage block; 0 for event-only ports
  // Tells whether a stored value must be retained and released. It does not follow from the size:
  // VuoReal and VuoText both take 8 bytes, but only the text holds a reference.
  bool referenceHolding;
};

// The order must be that of TypeIndex. kTypes[kVuoColor], position 13, has to be the VuoColor row
// with its 16 bytes. Eleven of the twenty data types hold references; the last row stands for
// kEventOnly.
inline constexpr TypeInfo kTypes[21] = {
    {"VuoList_VuoReal", 8, true},
    {"VuoReal", 8, false},
    {"VuoImage", 8, true},
    {"VuoBlendMode", 4, false},
    {"VuoBoolean", 8, false},
    {"VuoBlurShape", 4, false},
    {"VuoVideoFrame", 72, true},
    {"VuoPoint2d", 8, false},
    {"VuoInteger", 8, false},
    {"VuoList_VuoVideoFrame", 8, true},
    {"VuoOscMessage", 8, true},
    {"VuoText", 8, true},
    {"VuoOscOutputDevice", 24, true},
    {"VuoColor", 16, true},
    {"VuoList_VuoOscMessage", 8, true},
    {"VuoOscType", 4, false},
    {"VuoSyphonServerDescription", 32, true},
    {"VuoOscInputDevice", 24, true},
    {"VuoSizingMode", 4, false},
    {"VuoColorSample", 4, false},
    {"", 0, false},
};

// One port as its class declares it. PortRecord repeats this for each node of the class and adds
// the identifier and the initial value.
struct PortSignature {
  Direction direction;
  // The part of a port identifier after the colon. portsAreConsistent compares type and direction
  // but not names, so a new name has to be entered both here and in kPorts.
  const char *name;
  // Held as a plain number in the rows of kClasses; the value is a TypeIndex, for example 13 for
  // kVuoColor.
  uint8_t typeIndex;
};

// Ports after `refresh`, from port index 1 on.
struct ClassSignature {
  const char *name;
  // True for the classes whose nodes keep data between events. Each node of such a class needs an
  // entry in kStatefulNodes, which is checked at compile time in lifecycle.cc.
  bool hasInstanceData;
  // One less than the ports a node really has: BlurImage has portCount 7 and eight ports in
  // kPorts, since refresh is port 0 there.
  uint8_t portCount;  // without `refresh`
  // Entry i describes port i + 1. The size 13 is set by vuo.list.make.12.VuoOscMessage, with
  // twelve items and a list; in shorter classes the entries from portCount on are zero and mean
  // nothing.
  PortSignature ports[13];
};

// Classes in the order of the platform's class list (byte order of their names is
// not implied).
enum ClassIndex : uint8_t {
  // Eleven nodes, each directly after the sampling node of its branch in node order. One color
  // comes in at port 1 and four reals go out at ports 2 to 5, which makes 44 of the 198 real
  // ports.
  k_vuo_color_get_rgb = 0,
  // One node, HoldValue5. The event-only update input takes port 1, so the value is port 2 and
  // heldValue port 3.
  k_vuo_data_hold2_VuoInteger = 1,
  // One node, ShareValue2, with a real in at port 1 and a real out at port 2.
  k_vuo_data_share_VuoReal = 2,
  // Twelve nodes, the largest group among the 27 stateful ones. All twelve share one init and one
  // fini in kStatefulNodes, but each has instance data of its own.
  k_vuo_event_allowChanges2_VuoReal = 3,
  // Nodes 2 and 3. The only declared port is the trigger, so it is port 1, the number that
  // startFireOnStart uses. The nodes have no data port at all and need no port storage.
  k_vuo_event_fireOnStart = 4,
  // One node, ManuallyFirableTrigger. It owns a trigger port but has no instance data, and
  // therefore appears neither in kStatefulNodes nor among the trigger starts.
  k_vuo_event_spinOffEvent2 = 5,
  // One node, BlendImages4. Background is port 1 and foreground port 2; both have the same type,
  // so no check on types would notice if they were exchanged.
  k_vuo_image_blend = 6,
  // One node, BlurImage. It has instance data but no fini function, which is why
  // StatefulNode::fini may be null. Its eight ports are numbers 55 to 62 in kPorts.
  k_vuo_image_blur = 7,
  // One node, CropImage16. Its width and height are reals, unlike those of the resize class, which
  // are integers; the two cannot be wired or read alike.
  k_vuo_image_crop = 8,
  // One node, ImproveDownscalingQuality2, with an image in and an image out. It keeps no instance
  // data, unlike the blend, blur, crop and resize classes.
  k_vuo_image_mipmap = 9,
  // Three stateful nodes, 26, 69 and 71. Width and height are integers at ports 3 and 4, and the
  // nodes differ in these constants: 80 by 8, 80 by 80 and 40 by 40.
  k_vuo_image_resize = 10,
  // Eleven nodes with six ports each. Center, width and sampleType have initial values on every
  // one of them, which gives 33 of the 104 ports counted below; the image has none.
  k_vuo_image_sample_color = 11,
  // One node, Enqueue. maxItemCount has to stay port 1, because the init function reads it there
  // through FromPort. clearList is event-only and takes port 3, so the list is port 4.
  k_vuo_list_enqueue_VuoReal = 12,
  // One node, Enqueue2. The layout is that of the class for reals, with item type 6 and list type
  // 9. Its maxItemCount starts at 4, where that of Enqueue starts at 2.
  k_vuo_list_enqueue_VuoVideoFrame = 13,
  // One node, GetFirstItemInList2, which takes a list of type 0 and gives one real.
  k_vuo_list_get_first_VuoReal = 14,
  // One node, GetFirstItemInList3. It differs from the class for reals in both types, so the item
  // has 72 bytes of storage where the other has 8.
  k_vuo_list_get_first_VuoVideoFrame = 15,
  // One node, MakeList18. The ten items are ports 1 to 10 and the list is port 11, which is what
  // ListClass expects with N = 10.
  k_vuo_list_make_10_VuoReal = 16,
  // One node, MakeList5, and the class with the most ports: twelve items and the list, so fourteen
  // with refresh. A class with more would need a longer ClassSignature::ports.
  k_vuo_list_make_12_VuoOscMessage = 17,
  // Thirteen nodes, half of the 26 list makers. The list is port 3, so each node has four ports
  // and the class has 52 in all.
  k_vuo_list_make_2_VuoReal = 18,
  // Eleven nodes, with the list at port 4. Together with the thirteen nodes for two items, the one
  // for ten and the one for twelve they make up the 26 entries of kListMakers.
  k_vuo_list_make_3_VuoReal = 19,
  // One node, Switch2. Its three inputs are event-only, so what it puts out at port 4 can rest
  // only on which event came and on its instance data.
  k_vuo_logic_switch = 20,
  // Thirteen nodes, every one of them fed by a list maker. The number of terms is not in the
  // signature but in the maker: Add5 gets three from MakeList7, Add9 ten from MakeList18.
  k_vuo_math_add_VuoReal = 21,
  // One node, Average, with the ports of the add class under other names. Its list comes from
  // MakeList22 and has two items.
  k_vuo_math_average = 22,
  // One node, Divide. It takes its operands at two ports, a and b, and not as a list, so no list
  // maker belongs to it. They start as 0.0 and 5.
  k_vuo_math_divide_VuoReal = 23,
  // Eleven nodes, each fed by a maker of two items that stands directly before it in node order,
  // as MakeList11 at 27 stands before Multiply2 at 28.
  k_vuo_math_multiply_VuoReal = 24,
  // Nodes 11 and 20. Message goes in at port 1 and out at port 3, with the address text between
  // them. The addresses in kPorts are JSON, where each slash is written with a backslash before
  // it.
  k_vuo_osc_filter_address = 25,
  // One node, GetOSCOutputValues2. It takes a device apart into two texts and an integer, and is
  // stateful, though its init reads no port.
  k_vuo_osc_get_output = 26,
  // One node, SpecifyOSCInput. The device it puts out at port 3 has type 17, which is what the
  // receiving class takes in.
  k_vuo_osc_make_input = 27,
  // One node, SpecifyOSCOutput2. The inputs match those of the class for an input device, but the
  // output has type 12, so neither can stand in for the other.
  k_vuo_osc_make_output = 28,
  // One node, SpecifyOSCIPOutput2. The extra ipAddress input sits between name and port, which
  // moves port to index 3 and device to index 4.
  k_vuo_osc_make_output_ip = 29,
  // One node, GetMessageValues3. The address is put out at port 2 and the value, a boolean, at
  // port 3.
  k_vuo_osc_message_get_1_VuoBoolean = 30,
  // One node, GetMessageValues. Only the type of data1 differs from the boolean class, so the port
  // numbers are the same in both.
  k_vuo_osc_message_get_1_VuoReal = 31,
  // Twelve nodes of five ports. Address and type1 have initial values on all of them, 24 of the
  // 104 in total, while data1 has none; the finished message is port 4.
  k_vuo_osc_message_make_1_VuoReal = 32,
  // One node, ReceiveOSCMessages, at index 0. Port 1 is read when the instance is made and port 2
  // is the trigger handed over at trigger start, so both numbers are relied on in lifecycle.cc.
  k_vuo_osc_receive2 = 33,
  // One node, SendOSCMessages, the last in the table. No other class has neither output nor
  // trigger, so an event ends here. Its list input is port 2, because the device comes first.
  k_vuo_osc_send = 34,
  // One node, SelectInput4. The choice is port 1, the two images are ports 2 and 3 and the result
  // is port 4.
  k_vuo_select_in_boolean_VuoImage = 35,
  // One node, SelectOutput5, the mirror image of the class before it: falseOption and trueOption
  // are outputs here, at ports 3 and 4, and the single image comes in at port 2.
  k_vuo_select_out_boolean_VuoImage = 36,
  // One node, ReceiveImageViaSyphon3. The port layout is that of the OSC receiver, an input and
  // then a trigger, but here the input is read when the trigger starts.
  k_vuo_syphon_receive = 37,
  // One node, ConvertImageToVideoFrame, which goes from the 8-byte image to the 72-byte frame.
  k_vuo_type_image_videoframe = 38,
  // One node, ConvertFrameToImage2, the way back from type 6 to type 2. As the last value, 39, it
  // matches the forty rows of kClasses.
  k_vuo_type_videoframe_image = 39,
};

// Row i belongs to ClassIndex i, so a class inserted in one place has to be inserted in the other.
// The last number in each port is a TypeIndex. In the first row, for example, {Output, "red", 1}
// is port 2, a real, since refresh takes 0 and color 1.
inline constexpr ClassSignature kClasses[40] = {
    {"vuo.color.get.rgb", false, 5, {{Direction::Input, "color", 13}, {Direction::Output, "red", 1}, {Direction::Output, "green", 1}, {Direction::Output, "blue", 1}, {Direction::Output, "opacity", 1}}},
    {"vuo.data.hold2.VuoInteger", false, 3, {{Direction::Input, "update", 20}, {Direction::Input, "value", 8}, {Direction::Output, "heldValue", 8}}},
    {"vuo.data.share.VuoReal", false, 2, {{Direction::Input, "value", 1}, {Direction::Output, "sameValue", 1}}},
    {"vuo.event.allowChanges2.VuoReal", true, 2, {{Direction::Input, "value", 1}, {Direction::Output, "changedValue", 1}}},
    {"vuo.event.fireOnStart", true, 1, {{Direction::Trigger, "started", 20}}},
    {"vuo.event.spinOffEvent2", false, 2, {{Direction::Input, "fire", 20}, {Direction::Trigger, "spunOff", 20}}},
    {"vuo.image.blend", true, 6, {{Direction::Input, "background", 2}, {Direction::Input, "foreground", 2}, {Direction::Input, "blendMode", 3}, {Direction::Input, "foregroundOpacity", 1}, {Direction::Input, "replaceOpacity", 4}, {Direction::Output, "blended", 2}}},
    {"vuo.image.blur", true, 7, {{Direction::Input, "image", 2}, {Direction::Input, "mask", 2}, {Direction::Input, "shape", 5}, {Direction::Input, "radius", 1}, {Direction::Input, "expandBounds", 4}, {Direction::Input, "quality", 1}, {Direction::Output, "blurredImage", 2}}},
    {"vuo.image.crop", true, 5, {{Direction::Input, "image", 2}, {Direction::Input, "center", 7}, {Direction::Input, "width", 1}, {Direction::Input, "height", 1}, {Direction::Output, "croppedImage", 2}}},
    {"vuo.image.mipmap", false, 2, {{Direction::Input, "image", 2}, {Direction::Output, "outputImage", 2}}},
    {"vuo.image.resize", true, 5, {{Direction::Input, "image", 2}, {Direction::Input, "sizingMode", 18}, {Direction::Input, "width", 8}, {Direction::Input, "height", 8}, {Direction::Output, "resizedImage", 2}}},
    {"vuo.image.sample.color", false, 5, {{Direction::Input, "image", 2}, {Direction::Input, "center", 7}, {Direction::Input, "width", 1}, {Direction::Input, "sampleType", 19}, {Direction::Output, "color", 13}}},
    {"vuo.list.enqueue.VuoReal", true, 4, {{Direction::Input, "maxItemCount", 8}, {Direction::Input, "addItem", 1}, {Direction::Input, "clearList", 20}, {Direction::Output, "list", 0}}},
    {"vuo.list.enqueue.VuoVideoFrame", true, 4, {{Direction::Input, "maxItemCount", 8}, {Direction::Input, "addItem", 6}, {Direction::Input, "clearList", 20}, {Direction::Output, "list", 9}}},
    {"vuo.list.get.first.VuoReal", false, 2, {{Direction::Input, "list", 0}, {Direction::Output, "firstItem", 1}}},
    {"vuo.list.get.first.VuoVideoFrame", false, 2, {{Direction::Input, "list", 9}, {Direction::Output, "firstItem", 6}}},
    {"vuo.list.make.10.VuoReal", false, 11, {{Direction::Input, "1", 1}, {Direction::Input, "2", 1}, {Direction::Input, "3", 1}, {Direction::Input, "4", 1}, {Direction::Input, "5", 1}, {Direction::Input, "6", 1}, {Direction::Input, "7", 1}, {Direction::Input, "8", 1}, {Direction::Input, "9", 1}, {Direction::Input, "10", 1}, {Direction::Output, "list", 0}}},
    {"vuo.list.make.12.VuoOscMessage", false, 13, {{Direction::Input, "1", 10}, {Direction::Input, "2", 10}, {Direction::Input, "3", 10}, {Direction::Input, "4", 10}, {Direction::Input, "5", 10}, {Direction::Input, "6", 10}, {Direction::Input, "7", 10}, {Direction::Input, "8", 10}, {Direction::Input, "9", 10}, {Direction::Input, "10", 10}, {Direction::Input, "11", 10}, {Direction::Input, "12", 10}, {Direction::Output, "list", 14}}},
    {"vuo.list.make.2.VuoReal", false, 3, {{Direction::Input, "1", 1}, {Direction::Input, "2", 1}, {Direction::Output, "list", 0}}},
    {"vuo.list.make.3.VuoReal", false, 4, {{Direction::Input, "1", 1}, {Direction::Input, "2", 1}, {Direction::Input, "3", 1}, {Direction::Output, "list", 0}}},
    {"vuo.logic.switch", true, 4, {{Direction::Input, "toggle", 20}, {Direction::Input, "turnOn", 20}, {Direction::Input, "turnOff", 20}, {Direction::Output, "value", 4}}},
    {"vuo.math.add.VuoReal", false, 2, {{Direction::Input, "values", 0}, {Direction::Output, "sum", 1}}},
    {"vuo.math.average", false, 2, {{Direction::Input, "values", 0}, {Direction::Output, "averageValue", 1}}},
    {"vuo.math.divide.VuoReal", false, 3, {{Direction::Input, "a", 1}, {Direction::Input, "b", 1}, {Direction::Output, "quotient", 1}}},
    {"vuo.math.multiply.VuoReal", false, 2, {{Direction::Input, "values", 0}, {Direction::Output, "product", 1}}},
    {"vuo.osc.filter.address", false, 3, {{Direction::Input, "message", 10}, {Direction::Input, "address", 11}, {Direction::Output, "filteredMessage", 10}}},
    {"vuo.osc.get.output", true, 4, {{Direction::Input, "device", 12}, {Direction::Output, "name", 11}, {Direction::Output, "ipAddress", 11}, {Direction::Output, "port", 8}}},
    {"vuo.osc.make.input", false, 3, {{Direction::Input, "name", 11}, {Direction::Input, "port", 8}, {Direction::Output, "device", 17}}},
    {"vuo.osc.make.output", false, 3, {{Direction::Input, "name", 11}, {Direction::Input, "port", 8}, {Direction::Output, "device", 12}}},
    {"vuo.osc.make.output.ip", false, 4, {{Direction::Input, "name", 11}, {Direction::Input, "ipAddress", 11}, {Direction::Input, "port", 8}, {Direction::Output, "device", 12}}},
    {"vuo.osc.message.get.1.VuoBoolean", false, 3, {{Direction::Input, "message", 10}, {Direction::Output, "address", 11}, {Direction::Output, "data1", 4}}},
    {"vuo.osc.message.get.1.VuoReal", false, 3, {{Direction::Input, "message", 10}, {Direction::Output, "address", 11}, {Direction::Output, "data1", 1}}},
    {"vuo.osc.message.make.1.VuoReal", false, 4, {{Direction::Input, "address", 11}, {Direction::Input, "data1", 1}, {Direction::Input, "type1", 15}, {Direction::Output, "message", 10}}},
    {"vuo.osc.receive2", true, 2, {{Direction::Input, "device", 17}, {Direction::Trigger, "receivedMessage", 10}}},
    {"vuo.osc.send", true, 2, {{Direction::Input, "device", 12}, {Direction::Input, "sendMessages", 14}}},
    {"vuo.select.in.boolean.VuoImage", false, 4, {{Direction::Input, "which", 4}, {Direction::Input, "falseOption", 2}, {Direction::Input, "trueOption", 2}, {Direction::Output, "out", 2}}},
    {"vuo.select.out.boolean.VuoImage", false, 4, {{Direction::Input, "which", 4}, {Direction::Input, "in", 2}, {Direction::Output, "falseOption", 2}, {Direction::Output, "trueOption", 2}}},
    {"vuo.syphon.receive", true, 2, {{Direction::Input, "serverDescription", 16}, {Direction::Trigger, "receivedImage", 2}}},
    {"vuo.type.image.videoframe", false, 2, {{Direction::Input, "image", 2}, {Direction::Output, "videoFrame", 6}}},
    {"vuo.type.videoframe.image", false, 2, {{Direction::Input, "frame", 6}, {Direction::Output, "image", 2}}},
};

// A node is only a name and a class; its ports follow from the class and are spelled out in
// kPorts. Other tables refer to a node by its position, so moving a row changes the meaning of
// every such number.
struct NodeRecord {
  // Must differ from all others, because nodeIndexOf returns the first match. It is also the part
  // of the port identifiers before the colon.
  const char *identifier;
  // Index into kClasses, and through it the source of the port count and of hasInstanceData.
  uint8_t classIndex;
};

// Node index = position in this table = order of registration.
inline constexpr NodeRecord kNodes[130] = {
    {"ReceiveOSCMessages", k_vuo_osc_receive2},  // 0
    {"ReceiveImageViaSyphon3", k_vuo_syphon_receive},  // 1
    {"FireOnStart", k_vuo_event_fireOnStart},  // 2
    {"FireOnStart4", k_vuo_event_fireOnStart},  // 3
    {"SpecifyOSCInput", k_vuo_osc_make_input},  // 4
    {"SpecifyOSCOutput2", k_vuo_osc_make_output},  // 5
    {"GetOSCOutputValues2", k_vuo_osc_get_output},  // 6
    {"SpecifyOSCIPOutput2", k_vuo_osc_make_output_ip},  // 7
    {"HoldValue5", k_vuo_data_hold2_VuoInteger},  // 8
    {"Switch2", k_vuo_logic_switch},  // 9
    {"SelectOutput5", k_vuo_select_out_boolean_VuoImage},  // 10
    {"FilterByAddress5", k_vuo_osc_filter_address},  // 11
    {"GetMessageValues3", k_vuo_osc_message_get_1_VuoBoolean},  // 12
    {"SelectInput4", k_vuo_select_in_boolean_VuoImage},  // 13
    {"BlurImage", k_vuo_image_blur},  // 14
    {"ConvertImageToVideoFrame", k_vuo_type_image_videoframe},  // 15
    {"Enqueue2", k_vuo_list_enqueue_VuoVideoFrame},  // 16
    {"GetFirstItemInList3", k_vuo_list_get_first_VuoVideoFrame},  // 17
    {"ConvertFrameToImage2", k_vuo_type_videoframe_image},  // 18
    {"BlendImages4", k_vuo_image_blend},  // 19
    {"FilterByAddress", k_vuo_osc_filter_address},  // 20
    {"GetMessageValues", k_vuo_osc_message_get_1_VuoReal},  // 21
    {"MakeList35", k_vuo_list_make_2_VuoReal},  // 22
    {"Add17", k_vuo_math_add_VuoReal},  // 23
    {"ShareValue2", k_vuo_data_share_VuoReal},  // 24
    {"ImproveDownscalingQuality2", k_vuo_image_mipmap},  // 25
    {"ResizeImage5", k_vuo_image_resize},  // 26
    {"MakeList11", k_vuo_list_make_2_VuoReal},  // 27
    {"Multiply2", k_vuo_math_multiply_VuoReal},  // 28
    {"AllowChanges12", k_vuo_event_allowChanges2_VuoReal},  // 29
    {"MakeMessage2", k_vuo_osc_message_make_1_VuoReal},  // 30
    {"AllowChanges13", k_vuo_event_allowChanges2_VuoReal},  // 31
    {"MakeMessage3", k_vuo_osc_message_make_1_VuoReal},  // 32
    {"AllowChanges14", k_vuo_event_allowChanges2_VuoReal},  // 33
    {"MakeMessage4", k_vuo_osc_message_make_1_VuoReal},  // 34
    {"AllowChanges16", k_vuo_event_allowChanges2_VuoReal},  // 35
    {"MakeMessage6", k_vuo_osc_message_make_1_VuoReal},  // 36
    {"AllowChanges20", k_vuo_event_allowChanges2_VuoReal},  // 37
    {"MakeMessage7", k_vuo_osc_message_make_1_VuoReal},  // 38
    {"AllowChanges21", k_vuo_event_allowChanges2_VuoReal},  // 39
    {"MakeMessage8", k_vuo_osc_message_make_1_VuoReal},  // 40
    {"AllowChanges22", k_vuo_event_allowChanges2_VuoReal},  // 41
    {"MakeMessage20", k_vuo_osc_message_make_1_VuoReal},  // 42
    {"AllowChanges23", k_vuo_event_allowChanges2_VuoReal},  // 43
    {"MakeMessage21", k_vuo_osc_message_make_1_VuoReal},  // 44
    {"MakeList", k_vuo_list_make_2_VuoReal},  // 45
    {"Multiply", k_vuo_math_multiply_VuoReal},  // 46
    {"AllowChanges9", k_vuo_event_allowChanges2_VuoReal},  // 47
    {"MakeMessage12", k_vuo_osc_message_make_1_VuoReal},  // 48
    {"MakeList12", k_vuo_list_make_2_VuoReal},  // 49
    {"Multiply3", k_vuo_math_multiply_VuoReal},  // 50
    {"MakeList13", k_vuo_list_make_2_VuoReal},  // 51
    {"Multiply4", k_vuo_math_multiply_VuoReal},  // 52
    {"SampleColorFromImage6", k_vuo_image_sample_color},  // 53
    {"GetRGBColorValues5", k_vuo_color_get_rgb},  // 54
    {"MakeList7", k_vuo_list_make_3_VuoReal},  // 55
    {"Add5", k_vuo_math_add_VuoReal},  // 56
    {"MakeList14", k_vuo_list_make_2_VuoReal},  // 57
    {"Multiply5", k_vuo_math_multiply_VuoReal},  // 58
    {"AllowChanges15", k_vuo_event_allowChanges2_VuoReal},  // 59
    {"MakeMessage5", k_vuo_osc_message_make_1_VuoReal},  // 60
    {"MakeList15", k_vuo_list_make_2_VuoReal},  // 61
    {"Multiply6", k_vuo_math_multiply_VuoReal},  // 62
    {"MakeList16", k_vuo_list_make_2_VuoReal},  // 63
    {"Multiply7", k_vuo_math_multiply_VuoReal},  // 64
    {"MakeList17", k_vuo_list_make_2_VuoReal},  // 65
    {"Multiply8", k_vuo_math_multiply_VuoReal},  // 66
    {"MakeList41", k_vuo_list_make_2_VuoReal},  // 67
    {"Multiply19", k_vuo_math_multiply_VuoReal},  // 68
    {"ResizeImage2", k_vuo_image_resize},  // 69
    {"CropImage16", k_vuo_image_crop},  // 70
    {"ResizeImage18", k_vuo_image_resize},  // 71
    {"SampleColorFromImage18", k_vuo_image_sample_color},  // 72
    {"GetRGBColorValues17", k_vuo_color_get_rgb},  // 73
    {"MakeList36", k_vuo_list_make_3_VuoReal},  // 74
    {"Add18", k_vuo_math_add_VuoReal},  // 75
    {"MakeList37", k_vuo_list_make_2_VuoReal},  // 76
    {"Multiply17", k_vuo_math_multiply_VuoReal},  // 77
    {"AllowChanges11", k_vuo_event_allowChanges2_VuoReal},  // 78
    {"MakeMessage19", k_vuo_osc_message_make_1_VuoReal},  // 79
    {"SampleColorFromImage19", k_vuo_image_sample_color},  // 80
    {"GetRGBColorValues18", k_vuo_color_get_rgb},  // 81
    {"MakeList39", k_vuo_list_make_3_VuoReal},  // 82
    {"Add19", k_vuo_math_add_VuoReal},  // 83
    {"MakeList38", k_vuo_list_make_2_VuoReal},  // 84
    {"Multiply18", k_vuo_math_multiply_VuoReal},  // 85
    {"SampleColorFromImage2", k_vuo_image_sample_color},  // 86
    {"GetRGBColorValues", k_vuo_color_get_rgb},  // 87
    {"MakeList6", k_vuo_list_make_3_VuoReal},  // 88
    {"Add", k_vuo_math_add_VuoReal},  // 89
    {"SampleColorFromImage20", k_vuo_image_sample_color},  // 90
    {"GetRGBColorValues19", k_vuo_color_get_rgb},  // 91
    {"MakeList40", k_vuo_list_make_3_VuoReal},  // 92
    {"Add20", k_vuo_math_add_VuoReal},  // 93
    {"SampleColorFromImage3", k_vuo_image_sample_color},  // 94
    {"GetRGBColorValues2", k_vuo_color_get_rgb},  // 95
    {"MakeList2", k_vuo_list_make_3_VuoReal},  // 96
    {"Add2", k_vuo_math_add_VuoReal},  // 97
    {"SampleColorFromImage4", k_vuo_image_sample_color},  // 98
    {"GetRGBColorValues3", k_vuo_color_get_rgb},  // 99
    {"MakeList3", k_vuo_list_make_3_VuoReal},  // 100
    {"Add3", k_vuo_math_add_VuoReal},  // 101
    {"SampleColorFromImage5", k_vuo_image_sample_color},  // 102
    {"GetRGBColorValues4", k_vuo_color_get_rgb},  // 103
    {"MakeList4", k_vuo_list_make_3_VuoReal},  // 104
    {"Add4", k_vuo_math_add_VuoReal},  // 105
    {"SampleColorFromImage7", k_vuo_image_sample_color},  // 106
    {"GetRGBColorValues6", k_vuo_color_get_rgb},  // 107
    {"MakeList8", k_vuo_list_make_3_VuoReal},  // 108
    {"Add6", k_vuo_math_add_VuoReal},  // 109
    {"SampleColorFromImage8", k_vuo_image_sample_color},  // 110
    {"GetRGBColorValues7", k_vuo_color_get_rgb},  // 111
    {"MakeList9", k_vuo_list_make_3_VuoReal},  // 112
    {"Add7", k_vuo_math_add_VuoReal},  // 113
    {"SampleColorFromImage9", k_vuo_image_sample_color},  // 114
    {"GetRGBColorValues8", k_vuo_color_get_rgb},  // 115
    {"MakeList10", k_vuo_list_make_3_VuoReal},  // 116
    {"Add8", k_vuo_math_add_VuoReal},  // 117
    {"MakeList18", k_vuo_list_make_10_VuoReal},  // 118
    {"Add9", k_vuo_math_add_VuoReal},  // 119
    {"Divide", k_vuo_math_divide_VuoReal},  // 120
    {"Enqueue", k_vuo_list_enqueue_VuoReal},  // 121
    {"GetFirstItemInList2", k_vuo_list_get_first_VuoReal},  // 122
    {"MakeList22", k_vuo_list_make_2_VuoReal},  // 123
    {"Average", k_vuo_math_average},  // 124
    {"AllowChanges10", k_vuo_event_allowChanges2_VuoReal},  // 125
    {"MakeMessage18", k_vuo_osc_message_make_1_VuoReal},  // 126
    {"MakeList5", k_vuo_list_make_12_VuoOscMessage},  // 127
    {"ManuallyFirableTrigger", k_vuo_event_spinOffEvent2},  // 128
    {"SendOSCMessages", k_vuo_osc_send},  // 129
};

// One port of one node, complete in itself, so that code which finds a record by identifier needs
// no second lookup to learn the node, type and direction.
struct PortRecord {
  // Repeats what the position in kPorts already implies; portsAreConsistent proves that the two
  // agree.
  uint8_t nodeIndex;
  // Counts from the node's refresh port, which is 0, and so is one more than the index into
  // ClassSignature::ports.
  uint8_t portIndex;
  // A TypeIndex, and thereby the index into kTypes for the storage size of this port.
  uint8_t typeIndex;
  Direction direction;
  // What callers from outside use to name a port, and what portRecordIndexOf searches for.
  const char *identifier;    // node identifier, ':', port name
  const char *name;
  // Never null, so that the count below can look at its first character. An empty string means
  // that none was registered; it is not the JSON text of an empty string, which would hold two
  // quotes.
  const char *initialValue;  // JSON text exactly as registered, or ""
};

// Every port, node by node in node-index order, each node's ports in port-index order.
inline constexpr PortRecord kPorts[576] = {
    {0, 0, 20, Direction::Input, "ReceiveOSCMessages:refresh", "refresh", ""},
    {0, 1, 17, Direction::Input, "ReceiveOSCMessages:device", "device", ""},
    {0, 2, 10, Direction::Trigger, "ReceiveOSCMessages:receivedMessage", "receivedMessage", ""},
    {1, 0, 20, Direction::Input, "ReceiveImageViaSyphon3:refresh", "refresh", ""},
    {1, 1, 16, Direction::Input, "ReceiveImageViaSyphon3:serverDescription", "serverDescription", "{\"serverName\":\"kesu-send\"}"},
    {1, 2, 2, Direction::Trigger, "ReceiveImageViaSyphon3:receivedImage", "receivedImage", ""},
    {2, 0, 20, Direction::Input, "FireOnStart:refresh", "refresh", ""},
    {2, 1, 20, Direction::Trigger, "FireOnStart:started", "started", ""},
    {3, 0, 20, Direction::Input, "FireOnStart4:refresh", "refresh", ""},
    {3, 1, 20, Direction::Trigger, "FireOnStart4:started", "started", ""},
    {4, 0, 20, Direction::Input, "SpecifyOSCInput:refresh", "refresh", ""},
    {4, 1, 11, Direction::Input, "SpecifyOSCInput:name", "name", "\"KESU-IN\""},
    {4, 2, 8, Direction::Input, "SpecifyOSCInput:port", "port", "5000"},
    {4, 3, 17, Direction::Output, "SpecifyOSCInput:device", "device", ""},
    {5, 0, 20, Direction::Input, "SpecifyOSCOutput2:refresh", "refresh", ""},
    {5, 1, 11, Direction::Input, "SpecifyOSCOutput2:name", "name", "\"KESU-OUT\""},
    {5, 2, 8, Direction::Input, "SpecifyOSCOutput2:port", "port", "1234"},
    {5, 3, 12, Direction::Output, "SpecifyOSCOutput2:device", "device", ""},
    {6, 0, 20, Direction::Input, "GetOSCOutputValues2:refresh", "refresh", ""},
    {6, 1, 12, Direction::Input, "GetOSCOutputValues2:device", "device", ""},
    {6, 2, 11, Direction::Output, "GetOSCOutputValues2:name", "name", ""},
    {6, 3, 11, Direction::Output, "GetOSCOutputValues2:ipAddress", "ipAddress", ""},
    {6, 4, 8, Direction::Output, "GetOSCOutputValues2:port", "port", ""},
    {7, 0, 20, Direction::Input, "SpecifyOSCIPOutput2:refresh", "refresh", ""},
    {7, 1, 11, Direction::Input, "SpecifyOSCIPOutput2:name", "name", "\"Vuo OSC Client\""},
    {7, 2, 11, Direction::Input, "SpecifyOSCIPOutput2:ipAddress", "ipAddress", "\"127.0.0.1\""},
    {7, 3, 8, Direction::Input, "SpecifyOSCIPOutput2:port", "port", "0"},
    {7, 4, 12, Direction::Output, "SpecifyOSCIPOutput2:device", "device", ""},
    {8, 0, 20, Direction::Input, "HoldValue5:refresh", "refresh", ""},
    {8, 1, 20, Direction::Input, "HoldValue5:update", "update", ""},
    {8, 2, 8, Direction::Input, "HoldValue5:value", "value", ""},
    {8, 3, 8, Direction::Output, "HoldValue5:heldValue", "heldValue", ""},
    {9, 0, 20, Direction::Input, "Switch2:refresh", "refresh", ""},
    {9, 1, 20, Direction::Input, "Switch2:toggle", "toggle", ""},
    {9, 2, 20, Direction::Input, "Switch2:turnOn", "turnOn", ""},
    {9, 3, 20, Direction::Input, "Switch2:turnOff", "turnOff", ""},
    {9, 4, 4, Direction::Output, "Switch2:value", "value", ""},
    {10, 0, 20, Direction::Input, "SelectOutput5:refresh", "refresh", ""},
    {10, 1, 4, Direction::Input, "SelectOutput5:which", "which", "false"},
    {10, 2, 2, Direction::Input, "SelectOutput5:in", "in", ""},
    {10, 3, 2, Direction::Output, "SelectOutput5:falseOption", "falseOption", ""},
    {10, 4, 2, Direction::Output, "SelectOutput5:trueOption", "trueOption", ""},
    {11, 0, 20, Direction::Input, "FilterByAddress5:refresh", "refresh", ""},
    {11, 1, 10, Direction::Input, "FilterByAddress5:message", "message", ""},
    {11, 2, 11, Direction::Input, "FilterByAddress5:address", "address", "\"\\/kesu\\/disable\""},
    {11, 3, 10, Direction::Output, "FilterByAddress5:filteredMessage", "filteredMessage", ""},
    {12, 0, 20, Direction::Input, "GetMessageValues3:refresh", "refresh", ""},
    {12, 1, 10, Direction::Input, "GetMessageValues3:message", "message", ""},
    {12, 2, 11, Direction::Output, "GetMessageValues3:address", "address", ""},
    {12, 3, 4, Direction::Output, "GetMessageValues3:data1", "data1", ""},
    {13, 0, 20, Direction::Input, "SelectInput4:refresh", "refresh", ""},
    {13, 1, 4, Direction::Input, "SelectInput4:which", "which", "false"},
    {13, 2, 2, Direction::Input, "SelectInput4:falseOption", "falseOption", ""},
    {13, 3, 2, Direction::Input, "SelectInput4:trueOption", "trueOption", ""},
    {13, 4, 2, Direction::Output, "SelectInput4:out", "out", ""},
    {14, 0, 20, Direction::Input, "BlurImage:refresh", "refresh", ""},
    {14, 1, 2, Direction::Input, "BlurImage:image", "image", ""},
    {14, 2, 2, Direction::Input, "BlurImage:mask", "mask", ""},
    {14, 3, 5, Direction::Input, "BlurImage:shape", "shape", "\"linear\""},
    {14, 4, 1, Direction::Input, "BlurImage:radius", "radius", "10"},
    {14, 5, 4, Direction::Input, "BlurImage:expandBounds", "expandBounds", "false"},
    {14, 6, 1, Direction::Input, "BlurImage:quality", "quality", "0.69999999999999996"},
    {14, 7, 2, Direction::Output, "BlurImage:blurredImage", "blurredImage", ""},
    {15, 0, 20, Direction::Input, "ConvertImageToVideoFrame:refresh", "refresh", ""},
    {15, 1, 2, Direction::Input, "ConvertImageToVideoFrame:image", "image", ""},
    {15, 2, 6, Direction::Output, "ConvertImageToVideoFrame:videoFrame", "videoFrame", ""},
    {16, 0, 20, Direction::Input, "Enqueue2:refresh", "refresh", ""},
    {16, 1, 8, Direction::Input, "Enqueue2:maxItemCount", "maxItemCount", "4"},
    {16, 2, 6, Direction::Input, "Enqueue2:addItem", "addItem", ""},
    {16, 3, 20, Direction::Input, "Enqueue2:clearList", "clearList", ""},
    {16, 4, 9, Direction::Output, "Enqueue2:list", "list", ""},
    {17, 0, 20, Direction::Input, "GetFirstItemInList3:refresh", "refresh", ""},
    {17, 1, 9, Direction::Input, "GetFirstItemInList3:list", "list", ""},
    {17, 2, 6, Direction::Output, "GetFirstItemInList3:firstItem", "firstItem", ""},
    {18, 0, 20, Direction::Input, "ConvertFrameToImage2:refresh", "refresh", ""},
    {18, 1, 6, Direction::Input, "ConvertFrameToImage2:frame", "frame", ""},
    {18, 2, 2, Direction::Output, "ConvertFrameToImage2:image", "image", ""},
    {19, 0, 20, Direction::Input, "BlendImages4:refresh", "refresh", ""},
    {19, 1, 2, Direction::Input, "BlendImages4:background", "background", ""},
    {19, 2, 2, Direction::Input, "BlendImages4:foreground", "foreground", ""},
    {19, 3, 3, Direction::Input, "BlendImages4:blendMode", "blendMode", "\"difference\""},
    {19, 4, 1, Direction::Input, "BlendImages4:foregroundOpacity", "foregroundOpacity", "1"},
    {19, 5, 4, Direction::Input, "BlendImages4:replaceOpacity", "replaceOpacity", "true"},
    {19, 6, 2, Direction::Output, "BlendImages4:blended", "blended", ""},
    {20, 0, 20, Direction::Input, "FilterByAddress:refresh", "refresh", ""},
    {20, 1, 10, Direction::Input, "FilterByAddress:message", "message", ""},
    {20, 2, 11, Direction::Input, "FilterByAddress:address", "address", "\"\\/kesu\\/amp\""},
    {20, 3, 10, Direction::Output, "FilterByAddress:filteredMessage", "filteredMessage", ""},
    {21, 0, 20, Direction::Input, "GetMessageValues:refresh", "refresh", ""},
    {21, 1, 10, Direction::Input, "GetMessageValues:message", "message", ""},
    {21, 2, 11, Direction::Output, "GetMessageValues:address", "address", ""},
    {21, 3, 1, Direction::Output, "GetMessageValues:data1", "data1", ""},
    {22, 0, 20, Direction::Input, "MakeList35:refresh", "refresh", ""},
    {22, 1, 1, Direction::Input, "MakeList35:1", "1", ""},
    {22, 2, 1, Direction::Input, "MakeList35:2", "2", "0.01"},
    {22, 3, 0, Direction::Output, "MakeList35:list", "list", ""},
    {23, 0, 20, Direction::Input, "Add17:refresh", "refresh", ""},
    {23, 1, 0, Direction::Input, "Add17:values", "values", ""},
    {23, 2, 1, Direction::Output, "Add17:sum", "sum", ""},
    {24, 0, 20, Direction::Input, "ShareValue2:refresh", "refresh", ""},
    {24, 1, 1, Direction::Input, "ShareValue2:value", "value", ""},
    {24, 2, 1, Direction::Output, "ShareValue2:sameValue", "sameValue", ""},
    {25, 0, 20, Direction::Input, "ImproveDownscalingQuality2:refresh", "refresh", ""},
    {25, 1, 2, Direction::Input, "ImproveDownscalingQuality2:image", "image", ""},
    {25, 2, 2, Direction::Output, "ImproveDownscalingQuality2:outputImage", "outputImage", ""},
    {26, 0, 20, Direction::Input, "ResizeImage5:refresh", "refresh", ""},
    {26, 1, 2, Direction::Input, "ResizeImage5:image", "image", ""},
    {26, 2, 18, Direction::Input, "ResizeImage5:sizingMode", "sizingMode", "\"stretch\""},
    {26, 3, 8, Direction::Input, "ResizeImage5:width", "width", "80"},
    {26, 4, 8, Direction::Input, "ResizeImage5:height", "height", "8"},
    {26, 5, 2, Direction::Output, "ResizeImage5:resizedImage", "resizedImage", ""},
    {27, 0, 20, Direction::Input, "MakeList11:refresh", "refresh", ""},
    {27, 1, 1, Direction::Input, "MakeList11:1", "1", ""},
    {27, 2, 1, Direction::Input, "MakeList11:2", "2", ""},
    {27, 3, 0, Direction::Output, "MakeList11:list", "list", ""},
    {28, 0, 20, Direction::Input, "Multiply2:refresh", "refresh", ""},
    {28, 1, 0, Direction::Input, "Multiply2:values", "values", ""},
    {28, 2, 1, Direction::Output, "Multiply2:product", "product", ""},
    {29, 0, 20, Direction::Input, "AllowChanges12:refresh", "refresh", ""},
    {29, 1, 1, Direction::Input, "AllowChanges12:value", "value", ""},
    {29, 2, 1, Direction::Output, "AllowChanges12:changedValue", "changedValue", ""},
    {30, 0, 20, Direction::Input, "MakeMessage2:refresh", "refresh", ""},
    {30, 1, 11, Direction::Input, "MakeMessage2:address", "address", "\"\\/kesu\\/x2\""},
    {30, 2, 1, Direction::Input, "MakeMessage2:data1", "data1", ""},
    {30, 3, 15, Direction::Input, "MakeMessage2:type1", "type1", "\"float32\""},
    {30, 4, 10, Direction::Output, "MakeMessage2:message", "message", ""},
    {31, 0, 20, Direction::Input, "AllowChanges13:refresh", "refresh", ""},
    {31, 1, 1, Direction::Input, "AllowChanges13:value", "value", ""},
    {31, 2, 1, Direction::Output, "AllowChanges13:changedValue", "changedValue", ""},
    {32, 0, 20, Direction::Input, "MakeMessage3:refresh", "refresh", ""},
    {32, 1, 11, Direction::Input, "MakeMessage3:address", "address", "\"\\/kesu\\/x3\""},
    {32, 2, 1, Direction::Input, "MakeMessage3:data1", "data1", ""},
    {32, 3, 15, Direction::Input, "MakeMessage3:type1", "type1", "\"float32\""},
    {32, 4, 10, Direction::Output, "MakeMessage3:message", "message", ""},
    {33, 0, 20, Direction::Input, "AllowChanges14:refresh", "refresh", ""},
    {33, 1, 1, Direction::Input, "AllowChanges14:value", "value", ""},
    {33, 2, 1, Direction::Output, "AllowChanges14:changedValue", "changedValue", ""},
    {34, 0, 20, Direction::Input, "MakeMessage4:refresh", "refresh", ""},
    {34, 1, 11, Direction::Input, "MakeMessage4:address", "address", "\"\\/kesu\\/x4\""},
    {34, 2, 1, Direction::Input, "MakeMessage4:data1", "data1", ""},
    {34, 3, 15, Direction::Input, "MakeMessage4:type1", "type1", "\"float32\""},
    {34, 4, 10, Direction::Output, "MakeMessage4:message", "message", ""},
    {35, 0, 20, Direction::Input, "AllowChanges16:refresh", "refresh", ""},
    {35, 1, 1, Direction::Input, "AllowChanges16:value", "value", ""},
    {35, 2, 1, Direction::Output, "AllowChanges16:changedValue", "changedValue", ""},
    {36, 0, 20, Direction::Input, "MakeMessage6:refresh", "refresh", ""},
    {36, 1, 11, Direction::Input, "MakeMessage6:address", "address", "\"\\/kesu\\/x6\""},
    {36, 2, 1, Direction::Input, "MakeMessage6:data1", "data1", ""},
    {36, 3, 15, Direction::Input, "MakeMessage6:type1", "type1", "\"float32\""},
    {36, 4, 10, Direction::Output, "MakeMessage6:message", "message", ""},
    {37, 0, 20, Direction::Input, "AllowChanges20:refresh", "refresh", ""},
    {37, 1, 1, Direction::Input, "AllowChanges20:value", "value", ""},
    {37, 2, 1, Direction::Output, "AllowChanges20:changedValue", "changedValue", ""},
    {38, 0, 20, Direction::Input, "MakeMessage7:refresh", "refresh", ""},
    {38, 1, 11, Direction::Input, "MakeMessage7:address", "address", "\"\\/kesu\\/x7\""},
    {38, 2, 1, Direction::Input, "MakeMessage7:data1", "data1", ""},
    {38, 3, 15, Direction::Input, "MakeMessage7:type1", "type1", "\"float32\""},
    {38, 4, 10, Direction::Output, "MakeMessage7:message", "message", ""},
    {39, 0, 20, Direction::Input, "AllowChanges21:refresh", "refresh", ""},
    {39, 1, 1, Direction::Input, "AllowChanges21:value", "value", ""},
    {39, 2, 1, Direction::Output, "AllowChanges21:changedValue", "changedValue", ""},
    {40, 0, 20, Direction::Input, "MakeMessage8:refresh", "refresh", ""},
    {40, 1, 11, Direction::Input, "MakeMessage8:address", "address", "\"\\/kesu\\/x8\""},
    {40, 2, 1, Direction::Input, "MakeMessage8:data1", "data1", ""},
    {40, 3, 15, Direction::Input, "MakeMessage8:type1", "type1", "\"float32\""},
    {40, 4, 10, Direction::Output, "MakeMessage8:message", "message", ""},
    {41, 0, 20, Direction::Input, "AllowChanges22:refresh", "refresh", ""},
    {41, 1, 1, Direction::Input, "AllowChanges22:value", "value", ""},
    {41, 2, 1, Direction::Output, "AllowChanges22:changedValue", "changedValue", ""},
    {42, 0, 20, Direction::Input, "MakeMessage20:refresh", "refresh", ""},
    {42, 1, 11, Direction::Input, "MakeMessage20:address", "address", "\"\\/kesu\\/x9\""},
    {42, 2, 1, Direction::Input, "MakeMessage20:data1", "data1", ""},
    {42, 3, 15, Direction::Input, "MakeMessage20:type1", "type1", "\"float32\""},
    {42, 4, 10, Direction::Output, "MakeMessage20:message", "message", ""},
    {43, 0, 20, Direction::Input, "AllowChanges23:refresh", "refresh", ""},
    {43, 1, 1, Direction::Input, "AllowChanges23:value", "value", ""},
    {43, 2, 1, Direction::Output, "AllowChanges23:changedValue", "changedValue", ""},
    {44, 0, 20, Direction::Input, "MakeMessage21:refresh", "refresh", ""},
    {44, 1, 11, Direction::Input, "MakeMessage21:address", "address", "\"\\/kesu\\/x10\""},
    {44, 2, 1, Direction::Input, "MakeMessage21:data1", "data1", ""},
    {44, 3, 15, Direction::Input, "MakeMessage21:type1", "type1", "\"float32\""},
    {44, 4, 10, Direction::Output, "MakeMessage21:message", "message", ""},
    {45, 0, 20, Direction::Input, "MakeList:refresh", "refresh", ""},
    {45, 1, 1, Direction::Input, "MakeList:1", "1", ""},
    {45, 2, 1, Direction::Input, "MakeList:2", "2", ""},
    {45, 3, 0, Direction::Output, "MakeList:list", "list", ""},
    {46, 0, 20, Direction::Input, "Multiply:refresh", "refresh", ""},
    {46, 1, 0, Direction::Input, "Multiply:values", "values", ""},
    {46, 2, 1, Direction::Output, "Multiply:product", "product", ""},
    {47, 0, 20, Direction::Input, "AllowChanges9:refresh", "refresh", ""},
    {47, 1, 1, Direction::Input, "AllowChanges9:value", "value", ""},
    {47, 2, 1, Direction::Output, "AllowChanges9:changedValue", "changedValue", ""},
    {48, 0, 20, Direction::Input, "MakeMessage12:refresh", "refresh", ""},
    {48, 1, 11, Direction::Input, "MakeMessage12:address", "address", "\"\\/kesu\\/x1\""},
    {48, 2, 1, Direction::Input, "MakeMessage12:data1", "data1", ""},
    {48, 3, 15, Direction::Input, "MakeMessage12:type1", "type1", "\"float32\""},
    {48, 4, 10, Direction::Output, "MakeMessage12:message", "message", ""},
    {49, 0, 20, Direction::Input, "MakeList12:refresh", "refresh", ""},
    {49, 1, 1, Direction::Input, "MakeList12:1", "1", ""},
    {49, 2, 1, Direction::Input, "MakeList12:2", "2", ""},
    {49, 3, 0, Direction::Output, "MakeList12:list", "list", ""},
    {50, 0, 20, Direction::Input, "Multiply3:refresh", "refresh", ""},
    {50, 1, 0, Direction::Input, "Multiply3:values", "values", ""},
    {50, 2, 1, Direction::Output, "Multiply3:product", "product", ""},
    {51, 0, 20, Direction::Input, "MakeList13:refresh", "refresh", ""},
    {51, 1, 1, Direction::Input, "MakeList13:1", "1", ""},
    {51, 2, 1, Direction::Input, "MakeList13:2", "2", ""},
    {51, 3, 0, Direction::Output, "MakeList13:list", "list", ""},
    {52, 0, 20, Direction::Input, "Multiply4:refresh", "refresh", ""},
    {52, 1, 0, Direction::Input, "Multiply4:values", "values", ""},
    {52, 2, 1, Direction::Output, "Multiply4:product", "product", ""},
    {53, 0, 20, Direction::Input, "SampleColorFromImage6:refresh", "refresh", ""},
    {53, 1, 2, Direction::Input, "SampleColorFromImage6:image", "image", ""},
    {53, 2, 7, Direction::Input, "SampleColorFromImage6:center", "center", "{\"x\":-0.10000000149011612,\"y\":0}"},
    {53, 3, 1, Direction::Input, "SampleColorFromImage6:width", "width", "0.25"},
    {53, 4, 19, Direction::Input, "SampleColorFromImage6:sampleType", "sampleType", "\"average\""},
    {53, 5, 13, Direction::Output, "SampleColorFromImage6:color", "color", ""},
    {54, 0, 20, Direction::Input, "GetRGBColorValues5:refresh", "refresh", ""},
    {54, 1, 13, Direction::Input, "GetRGBColorValues5:color", "color", "{\"r\":1,\"g\":1,\"b\":1,\"a\":1}"},
    {54, 2, 1, Direction::Output, "GetRGBColorValues5:red", "red", ""},
    {54, 3, 1, Direction::Output, "GetRGBColorValues5:green", "green", ""},
    {54, 4, 1, Direction::Output, "GetRGBColorValues5:blue", "blue", ""},
    {54, 5, 1, Direction::Output, "GetRGBColorValues5:opacity", "opacity", ""},
    {55, 0, 20, Direction::Input, "MakeList7:refresh", "refresh", ""},
    {55, 1, 1, Direction::Input, "MakeList7:1", "1", ""},
    {55, 2, 1, Direction::Input, "MakeList7:2", "2", ""},
    {55, 3, 1, Direction::Input, "MakeList7:3", "3", ""},
    {55, 4, 0, Direction::Output, "MakeList7:list", "list", ""},
    {56, 0, 20, Direction::Input, "Add5:refresh", "refresh", ""},
    {56, 1, 0, Direction::Input, "Add5:values", "values", ""},
    {56, 2, 1, Direction::Output, "Add5:sum", "sum", ""},
    {57, 0, 20, Direction::Input, "MakeList14:refresh", "refresh", ""},
    {57, 1, 1, Direction::Input, "MakeList14:1", "1", ""},
    {57, 2, 1, Direction::Input, "MakeList14:2", "2", ""},
    {57, 3, 0, Direction::Output, "MakeList14:list", "list", ""},
    {58, 0, 20, Direction::Input, "Multiply5:refresh", "refresh", ""},
    {58, 1, 0, Direction::Input, "Multiply5:values", "values", ""},
    {58, 2, 1, Direction::Output, "Multiply5:product", "product", ""},
    {59, 0, 20, Direction::Input, "AllowChanges15:refresh", "refresh", ""},
    {59, 1, 1, Direction::Input, "AllowChanges15:value", "value", ""},
    {59, 2, 1, Direction::Output, "AllowChanges15:changedValue", "changedValue", ""},
    {60, 0, 20, Direction::Input, "MakeMessage5:refresh", "refresh", ""},
    {60, 1, 11, Direction::Input, "MakeMessage5:address", "address", "\"\\/kesu\\/x5\""},
    {60, 2, 1, Direction::Input, "MakeMessage5:data1", "data1", ""},
    {60, 3, 15, Direction::Input, "MakeMessage5:type1", "type1", "\"float32\""},
    {60, 4, 10, Direction::Output, "MakeMessage5:message", "message", ""},
    {61, 0, 20, Direction::Input, "MakeList15:refresh", "refresh", ""},
    {61, 1, 1, Direction::Input, "MakeList15:1", "1", ""},
    {61, 2, 1, Direction::Input, "MakeList15:2", "2", ""},
    {61, 3, 0, Direction::Output, "MakeList15:list", "list", ""},
    {62, 0, 20, Direction::Input, "Multiply6:refresh", "refresh", ""},
    {62, 1, 0, Direction::Input, "Multiply6:values", "values", ""},
    {62, 2, 1, Direction::Output, "Multiply6:product", "product", ""},
    {63, 0, 20, Direction::Input, "MakeList16:refresh", "refresh", ""},
    {63, 1, 1, Direction::Input, "MakeList16:1", "1", ""},
    {63, 2, 1, Direction::Input, "MakeList16:2", "2", ""},
    {63, 3, 0, Direction::Output, "MakeList16:list", "list", ""},
    {64, 0, 20, Direction::Input, "Multiply7:refresh", "refresh", ""},
    {64, 1, 0, Direction::Input, "Multiply7:values", "values", ""},
    {64, 2, 1, Direction::Output, "Multiply7:product", "product", ""},
    {65, 0, 20, Direction::Input, "MakeList17:refresh", "refresh", ""},
    {65, 1, 1, Direction::Input, "MakeList17:1", "1", ""},
    {65, 2, 1, Direction::Input, "MakeList17:2", "2", ""},
    {65, 3, 0, Direction::Output, "MakeList17:list", "list", ""},
    {66, 0, 20, Direction::Input, "Multiply8:refresh", "refresh", ""},
    {66, 1, 0, Direction::Input, "Multiply8:values", "values", ""},
    {66, 2, 1, Direction::Output, "Multiply8:product", "product", ""},
    {67, 0, 20, Direction::Input, "MakeList41:refresh", "refresh", ""},
    {67, 1, 1, Direction::Input, "MakeList41:1", "1", ""},
    {67, 2, 1, Direction::Input, "MakeList41:2", "2", ""},
    {67, 3, 0, Direction::Output, "MakeList41:list", "list", ""},
    {68, 0, 20, Direction::Input, "Multiply19:refresh", "refresh", ""},
    {68, 1, 0, Direction::Input, "Multiply19:values", "values", ""},
    {68, 2, 1, Direction::Output, "Multiply19:product", "product", ""},
    {69, 0, 20, Direction::Input, "ResizeImage2:refresh", "refresh", ""},
    {69, 1, 2, Direction::Input, "ResizeImage2:image", "image", ""},
    {69, 2, 18, Direction::Input, "ResizeImage2:sizingMode", "sizingMode", "\"stretch\""},
    {69, 3, 8, Direction::Input, "ResizeImage2:width", "width", "80"},
    {69, 4, 8, Direction::Input, "ResizeImage2:height", "height", "80"},
    {69, 5, 2, Direction::Output, "ResizeImage2:resizedImage", "resizedImage", ""},
    {70, 0, 20, Direction::Input, "CropImage16:refresh", "refresh", ""},
    {70, 1, 2, Direction::Input, "CropImage16:image", "image", ""},
    {70, 2, 7, Direction::Input, "CropImage16:center", "center", "{\"x\":0,\"y\":0.89999997615814209}"},
    {70, 3, 1, Direction::Input, "CropImage16:width", "width", "2"},
    {70, 4, 1, Direction::Input, "CropImage16:height", "height", "0.20000000000000001"},
    {70, 5, 2, Direction::Output, "CropImage16:croppedImage", "croppedImage", ""},
    {71, 0, 20, Direction::Input, "ResizeImage18:refresh", "refresh", ""},
    {71, 1, 2, Direction::Input, "ResizeImage18:image", "image", ""},
    {71, 2, 18, Direction::Input, "ResizeImage18:sizingMode", "sizingMode", "\"stretch\""},
    {71, 3, 8, Direction::Input, "ResizeImage18:width", "width", "40"},
    {71, 4, 8, Direction::Input, "ResizeImage18:height", "height", "40"},
    {71, 5, 2, Direction::Output, "ResizeImage18:resizedImage", "resizedImage", ""},
    {72, 0, 20, Direction::Input, "SampleColorFromImage18:refresh", "refresh", ""},
    {72, 1, 2, Direction::Input, "SampleColorFromImage18:image", "image", ""},
    {72, 2, 7, Direction::Input, "SampleColorFromImage18:center", "center", "{\"x\":0,\"y\":0}"},
    {72, 3, 1, Direction::Input, "SampleColorFromImage18:width", "width", "2"},
    {72, 4, 19, Direction::Input, "SampleColorFromImage18:sampleType", "sampleType", "\"average\""},
    {72, 5, 13, Direction::Output, "SampleColorFromImage18:color", "color", ""},
    {73, 0, 20, Direction::Input, "GetRGBColorValues17:refresh", "refresh", ""},
    {73, 1, 13, Direction::Input, "GetRGBColorValues17:color", "color", "{\"r\":1,\"g\":1,\"b\":1,\"a\":1}"},
    {73, 2, 1, Direction::Output, "GetRGBColorValues17:red", "red", ""},
    {73, 3, 1, Direction::Output, "GetRGBColorValues17:green", "green", ""},
    {73, 4, 1, Direction::Output, "GetRGBColorValues17:blue", "blue", ""},
    {73, 5, 1, Direction::Output, "GetRGBColorValues17:opacity", "opacity", ""},
    {74, 0, 20, Direction::Input, "MakeList36:refresh", "refresh", ""},
    {74, 1, 1, Direction::Input, "MakeList36:1", "1", ""},
    {74, 2, 1, Direction::Input, "MakeList36:2", "2", ""},
    {74, 3, 1, Direction::Input, "MakeList36:3", "3", ""},
    {74, 4, 0, Direction::Output, "MakeList36:list", "list", ""},
    {75, 0, 20, Direction::Input, "Add18:refresh", "refresh", ""},
    {75, 1, 0, Direction::Input, "Add18:values", "values", ""},
    {75, 2, 1, Direction::Output, "Add18:sum", "sum", ""},
    {76, 0, 20, Direction::Input, "MakeList37:refresh", "refresh", ""},
    {76, 1, 1, Direction::Input, "MakeList37:1", "1", ""},
    {76, 2, 1, Direction::Input, "MakeList37:2", "2", ""},
    {76, 3, 0, Direction::Output, "MakeList37:list", "list", ""},
    {77, 0, 20, Direction::Input, "Multiply17:refresh", "refresh", ""},
    {77, 1, 0, Direction::Input, "Multiply17:values", "values", ""},
    {77, 2, 1, Direction::Output, "Multiply17:product", "product", ""},
    {78, 0, 20, Direction::Input, "AllowChanges11:refresh", "refresh", ""},
    {78, 1, 1, Direction::Input, "AllowChanges11:value", "value", ""},
    {78, 2, 1, Direction::Output, "AllowChanges11:changedValue", "changedValue", ""},
    {79, 0, 20, Direction::Input, "MakeMessage19:refresh", "refresh", ""},
    {79, 1, 11, Direction::Input, "MakeMessage19:address", "address", "\"\\/kesu\\/y5\""},
    {79, 2, 1, Direction::Input, "MakeMessage19:data1", "data1", ""},
    {79, 3, 15, Direction::Input, "MakeMessage19:type1", "type1", "\"float32\""},
    {79, 4, 10, Direction::Output, "MakeMessage19:message", "message", ""},
    {80, 0, 20, Direction::Input, "SampleColorFromImage19:refresh", "refresh", ""},
    {80, 1, 2, Direction::Input, "SampleColorFromImage19:image", "image", ""},
    {80, 2, 7, Direction::Input, "SampleColorFromImage19:center", "center", "{\"x\":0.69999998807907104,\"y\":0}"},
    {80, 3, 1, Direction::Input, "SampleColorFromImage19:width", "width", "0.25"},
    {80, 4, 19, Direction::Input, "SampleColorFromImage19:sampleType", "sampleType", "\"average\""},
    {80, 5, 13, Direction::Output, "SampleColorFromImage19:color", "color", ""},
    {81, 0, 20, Direction::Input, "GetRGBColorValues18:refresh", "refresh", ""},
    {81, 1, 13, Direction::Input, "GetRGBColorValues18:color", "color", "{\"r\":1,\"g\":1,\"b\":1,\"a\":1}"},
    {81, 2, 1, Direction::Output, "GetRGBColorValues18:red", "red", ""},
    {81, 3, 1, Direction::Output, "GetRGBColorValues18:green", "green", ""},
    {81, 4, 1, Direction::Output, "GetRGBColorValues18:blue", "blue", ""},
    {81, 5, 1, Direction::Output, "GetRGBColorValues18:opacity", "opacity", ""},
    {82, 0, 20, Direction::Input, "MakeList39:refresh", "refresh", ""},
    {82, 1, 1, Direction::Input, "MakeList39:1", "1", ""},
    {82, 2, 1, Direction::Input, "MakeList39:2", "2", ""},
    {82, 3, 1, Direction::Input, "MakeList39:3", "3", ""},
    {82, 4, 0, Direction::Output, "MakeList39:list", "list", ""},
    {83, 0, 20, Direction::Input, "Add19:refresh", "refresh", ""},
    {83, 1, 0, Direction::Input, "Add19:values", "values", ""},
    {83, 2, 1, Direction::Output, "Add19:sum", "sum", ""},
    {84, 0, 20, Direction::Input, "MakeList38:refresh", "refresh", ""},
    {84, 1, 1, Direction::Input, "MakeList38:1", "1", ""},
    {84, 2, 1, Direction::Input, "MakeList38:2", "2", ""},
    {84, 3, 0, Direction::Output, "MakeList38:list", "list", ""},
    {85, 0, 20, Direction::Input, "Multiply18:refresh", "refresh", ""},
    {85, 1, 0, Direction::Input, "Multiply18:values", "values", ""},
    {85, 2, 1, Direction::Output, "Multiply18:product", "product", ""},
    {86, 0, 20, Direction::Input, "SampleColorFromImage2:refresh", "refresh", ""},
    {86, 1, 2, Direction::Input, "SampleColorFromImage2:image", "image", ""},
    {86, 2, 7, Direction::Input, "SampleColorFromImage2:center", "center", "{\"x\":-0.89999997615814209,\"y\":0}"},
    {86, 3, 1, Direction::Input, "SampleColorFromImage2:width", "width", "0.25"},
    {86, 4, 19, Direction::Input, "SampleColorFromImage2:sampleType", "sampleType", "\"average\""},
    {86, 5, 13, Direction::Output, "SampleColorFromImage2:color", "color", ""},
    {87, 0, 20, Direction::Input, "GetRGBColorValues:refresh", "refresh", ""},
    {87, 1, 13, Direction::Input, "GetRGBColorValues:color", "color", "{\"r\":1,\"g\":1,\"b\":1,\"a\":1}"},
    {87, 2, 1, Direction::Output, "GetRGBColorValues:red", "red", ""},
    {87, 3, 1, Direction::Output, "GetRGBColorValues:green", "green", ""},
    {87, 4, 1, Direction::Output, "GetRGBColorValues:blue", "blue", ""},
    {87, 5, 1, Direction::Output, "GetRGBColorValues:opacity", "opacity", ""},
    {88, 0, 20, Direction::Input, "MakeList6:refresh", "refresh", ""},
    {88, 1, 1, Direction::Input, "MakeList6:1", "1", ""},
    {88, 2, 1, Direction::Input, "MakeList6:2", "2", ""},
    {88, 3, 1, Direction::Input, "MakeList6:3", "3", ""},
    {88, 4, 0, Direction::Output, "MakeList6:list", "list", ""},
    {89, 0, 20, Direction::Input, "Add:refresh", "refresh", ""},
    {89, 1, 0, Direction::Input, "Add:values", "values", ""},
    {89, 2, 1, Direction::Output, "Add:sum", "sum", ""},
    {90, 0, 20, Direction::Input, "SampleColorFromImage20:refresh", "refresh", ""},
    {90, 1, 2, Direction::Input, "SampleColorFromImage20:image", "image", ""},
    {90, 2, 7, Direction::Input, "SampleColorFromImage20:center", "center", "{\"x\":0.89999997615814209,\"y\":0}"},
    {90, 3, 1, Direction::Input, "SampleColorFromImage20:width", "width", "0.25"},
    {90, 4, 19, Direction::Input, "SampleColorFromImage20:sampleType", "sampleType", "\"average\""},
    {90, 5, 13, Direction::Output, "SampleColorFromImage20:color", "color", ""},
    {91, 0, 20, Direction::Input, "GetRGBColorValues19:refresh", "refresh", ""},
    {91, 1, 13, Direction::Input, "GetRGBColorValues19:color", "color", "{\"r\":1,\"g\":1,\"b\":1,\"a\":1}"},
    {91, 2, 1, Direction::Output, "GetRGBColorValues19:red", "red", ""},
    {91, 3, 1, Direction::Output, "GetRGBColorValues19:green", "green", ""},
    {91, 4, 1, Direction::Output, "GetRGBColorValues19:blue", "blue", ""},
    {91, 5, 1, Direction::Output, "GetRGBColorValues19:opacity", "opacity", ""},
    {92, 0, 20, Direction::Input, "MakeList40:refresh", "refresh", ""},
    {92, 1, 1, Direction::Input, "MakeList40:1", "1", ""},
    {92, 2, 1, Direction::Input, "MakeList40:2", "2", ""},
    {92, 3, 1, Direction::Input, "MakeList40:3", "3", ""},
    {92, 4, 0, Direction::Output, "MakeList40:list", "list", ""},
    {93, 0, 20, Direction::Input, "Add20:refresh", "refresh", ""},
    {93, 1, 0, Direction::Input, "Add20:values", "values", ""},
    {93, 2, 1, Direction::Output, "Add20:sum", "sum", ""},
    {94, 0, 20, Direction::Input, "SampleColorFromImage3:refresh", "refresh", ""},
    {94, 1, 2, Direction::Input, "SampleColorFromImage3:image", "image", ""},
    {94, 2, 7, Direction::Input, "SampleColorFromImage3:center", "center", "{\"x\":-0.69999998807907104,\"y\":0}"},
    {94, 3, 1, Direction::Input, "SampleColorFromImage3:width", "width", "0.25"},
    {94, 4, 19, Direction::Input, "SampleColorFromImage3:sampleType", "sampleType", "\"average\""},
    {94, 5, 13, Direction::Output, "SampleColorFromImage3:color", "color", ""},
    {95, 0, 20, Direction::Input, "GetRGBColorValues2:refresh", "refresh", ""},
    {95, 1, 13, Direction::Input, "GetRGBColorValues2:color", "color", "{\"r\":1,\"g\":1,\"b\":1,\"a\":1}"},
    {95, 2, 1, Direction::Output, "GetRGBColorValues2:red", "red", ""},
    {95, 3, 1, Direction::Output, "GetRGBColorValues2:green", "green", ""},
    {95, 4, 1, Direction::Output, "GetRGBColorValues2:blue", "blue", ""},
    {95, 5, 1, Direction::Output, "GetRGBColorValues2:opacity", "opacity", ""},
    {96, 0, 20, Direction::Input, "MakeList2:refresh", "refresh", ""},
    {96, 1, 1, Direction::Input, "MakeList2:1", "1", ""},
    {96, 2, 1, Direction::Input, "MakeList2:2", "2", ""},
    {96, 3, 1, Direction::Input, "MakeList2:3", "3", ""},
    {96, 4, 0, Direction::Output, "MakeList2:list", "list", ""},
    {97, 0, 20, Direction::Input, "Add2:refresh", "refresh", ""},
    {97, 1, 0, Direction::Input, "Add2:values", "values", ""},
    {97, 2, 1, Direction::Output, "Add2:sum", "sum", ""},
    {98, 0, 20, Direction::Input, "SampleColorFromImage4:refresh", "refresh", ""},
    {98, 1, 2, Direction::Input, "SampleColorFromImage4:image", "image", ""},
    {98, 2, 7, Direction::Input, "SampleColorFromImage4:center", "center", "{\"x\":-0.5,\"y\":0}"},
    {98, 3, 1, Direction::Input, "SampleColorFromImage4:width", "width", "0.25"},
    {98, 4, 19, Direction::Input, "SampleColorFromImage4:sampleType", "sampleType", "\"average\""},
    {98, 5, 13, Direction::Output, "SampleColorFromImage4:color", "color", ""},
    {99, 0, 20, Direction::Input, "GetRGBColorValues3:refresh", "refresh", ""},
    {99, 1, 13, Direction::Input, "GetRGBColorValues3:color", "color", "{\"r\":1,\"g\":1,\"b\":1,\"a\":1}"},
    {99, 2, 1, Direction::Output, "GetRGBColorValues3:red", "red", ""},
    {99, 3, 1, Direction::Output, "GetRGBColorValues3:green", "green", ""},
    {99, 4, 1, Direction::Output, "GetRGBColorValues3:blue", "blue", ""},
    {99, 5, 1, Direction::Output, "GetRGBColorValues3:opacity", "opacity", ""},
    {100, 0, 20, Direction::Input, "MakeList3:refresh", "refresh", ""},
    {100, 1, 1, Direction::Input, "MakeList3:1", "1", ""},
    {100, 2, 1, Direction::Input, "MakeList3:2", "2", ""},
    {100, 3, 1, Direction::Input, "MakeList3:3", "3", ""},
    {100, 4, 0, Direction::Output, "MakeList3:list", "list", ""},
    {101, 0, 20, Direction::Input, "Add3:refresh", "refresh", ""},
    {101, 1, 0, Direction::Input, "Add3:values", "values", ""},
    {101, 2, 1, Direction::Output, "Add3:sum", "sum", ""},
    {102, 0, 20, Direction::Input, "SampleColorFromImage5:refresh", "refresh", ""},
    {102, 1, 2, Direction::Input, "SampleColorFromImage5:image", "image", ""},
    {102, 2, 7, Direction::Input, "SampleColorFromImage5:center", "center", "{\"x\":-0.30000001192092896,\"y\":0}"},
    {102, 3, 1, Direction::Input, "SampleColorFromImage5:width", "width", "0.25"},
    {102, 4, 19, Direction::Input, "SampleColorFromImage5:sampleType", "sampleType", "\"average\""},
    {102, 5, 13, Direction::Output, "SampleColorFromImage5:color", "color", ""},
    {103, 0, 20, Direction::Input, "GetRGBColorValues4:refresh", "refresh", ""},
    {103, 1, 13, Direction::Input, "GetRGBColorValues4:color", "color", "{\"r\":1,\"g\":1,\"b\":1,\"a\":1}"},
    {103, 2, 1, Direction::Output, "GetRGBColorValues4:red", "red", ""},
    {103, 3, 1, Direction::Output, "GetRGBColorValues4:green", "green", ""},
    {103, 4, 1, Direction::Output, "GetRGBColorValues4:blue", "blue", ""},
    {103, 5, 1, Direction::Output, "GetRGBColorValues4:opacity", "opacity", ""},
    {104, 0, 20, Direction::Input, "MakeList4:refresh", "refresh", ""},
    {104, 1, 1, Direction::Input, "MakeList4:1", "1", ""},
    {104, 2, 1, Direction::Input, "MakeList4:2", "2", ""},
    {104, 3, 1, Direction::Input, "MakeList4:3", "3", ""},
    {104, 4, 0, Direction::Output, "MakeList4:list", "list", ""},
    {105, 0, 20, Direction::Input, "Add4:refresh", "refresh", ""},
    {105, 1, 0, Direction::Input, "Add4:values", "values", ""},
    {105, 2, 1, Direction::Output, "Add4:sum", "sum", ""},
    {106, 0, 20, Direction::Input, "SampleColorFromImage7:refresh", "refresh", ""},
    {106, 1, 2, Direction::Input, "SampleColorFromImage7:image", "image", ""},
    {106, 2, 7, Direction::Input, "SampleColorFromImage7:center", "center", "{\"x\":0.10000000149011612,\"y\":0}"},
    {106, 3, 1, Direction::Input, "SampleColorFromImage7:width", "width", "0.25"},
    {106, 4, 19, Direction::Input, "SampleColorFromImage7:sampleType", "sampleType", "\"average\""},
    {106, 5, 13, Direction::Output, "SampleColorFromImage7:color", "color", ""},
    {107, 0, 20, Direction::Input, "GetRGBColorValues6:refresh", "refresh", ""},
    {107, 1, 13, Direction::Input, "GetRGBColorValues6:color", "color", "{\"r\":1,\"g\":1,\"b\":1,\"a\":1}"},
    {107, 2, 1, Direction::Output, "GetRGBColorValues6:red", "red", ""},
    {107, 3, 1, Direction::Output, "GetRGBColorValues6:green", "green", ""},
    {107, 4, 1, Direction::Output, "GetRGBColorValues6:blue", "blue", ""},
    {107, 5, 1, Direction::Output, "GetRGBColorValues6:opacity", "opacity", ""},
    {108, 0, 20, Direction::Input, "MakeList8:refresh", "refresh", ""},
    {108, 1, 1, Direction::Input, "MakeList8:1", "1", ""},
    {108, 2, 1, Direction::Input, "MakeList8:2", "2", ""},
    {108, 3, 1, Direction::Input, "MakeList8:3", "3", ""},
    {108, 4, 0, Direction::Output, "MakeList8:list", "list", ""},
    {109, 0, 20, Direction::Input, "Add6:refresh", "refresh", ""},
    {109, 1, 0, Direction::Input, "Add6:values", "values", ""},
    {109, 2, 1, Direction::Output, "Add6:sum", "sum", ""},
    {110, 0, 20, Direction::Input, "SampleColorFromImage8:refresh", "refresh", ""},
    {110, 1, 2, Direction::Input, "SampleColorFromImage8:image", "image", ""},
    {110, 2, 7, Direction::Input, "SampleColorFromImage8:center", "center", "{\"x\":0.30000001192092896,\"y\":0}"},
    {110, 3, 1, Direction::Input, "SampleColorFromImage8:width", "width", "0.25"},
    {110, 4, 19, Direction::Input, "SampleColorFromImage8:sampleType", "sampleType", "\"average\""},
    {110, 5, 13, Direction::Output, "SampleColorFromImage8:color", "color", ""},
    {111, 0, 20, Direction::Input, "GetRGBColorValues7:refresh", "refresh", ""},
    {111, 1, 13, Direction::Input, "GetRGBColorValues7:color", "color", "{\"r\":1,\"g\":1,\"b\":1,\"a\":1}"},
    {111, 2, 1, Direction::Output, "GetRGBColorValues7:red", "red", ""},
    {111, 3, 1, Direction::Output, "GetRGBColorValues7:green", "green", ""},
    {111, 4, 1, Direction::Output, "GetRGBColorValues7:blue", "blue", ""},
    {111, 5, 1, Direction::Output, "GetRGBColorValues7:opacity", "opacity", ""},
    {112, 0, 20, Direction::Input, "MakeList9:refresh", "refresh", ""},
    {112, 1, 1, Direction::Input, "MakeList9:1", "1", ""},
    {112, 2, 1, Direction::Input, "MakeList9:2", "2", ""},
    {112, 3, 1, Direction::Input, "MakeList9:3", "3", ""},
    {112, 4, 0, Direction::Output, "MakeList9:list", "list", ""},
    {113, 0, 20, Direction::Input, "Add7:refresh", "refresh", ""},
    {113, 1, 0, Direction::Input, "Add7:values", "values", ""},
    {113, 2, 1, Direction::Output, "Add7:sum", "sum", ""},
    {114, 0, 20, Direction::Input, "SampleColorFromImage9:refresh", "refresh", ""},
    {114, 1, 2, Direction::Input, "SampleColorFromImage9:image", "image", ""},
    {114, 2, 7, Direction::Input, "SampleColorFromImage9:center", "center", "{\"x\":0.5,\"y\":0}"},
    {114, 3, 1, Direction::Input, "SampleColorFromImage9:width", "width", "0.25"},
    {114, 4, 19, Direction::Input, "SampleColorFromImage9:sampleType", "sampleType", "\"average\""},
    {114, 5, 13, Direction::Output, "SampleColorFromImage9:color", "color", ""},
    {115, 0, 20, Direction::Input, "GetRGBColorValues8:refresh", "refresh", ""},
    {115, 1, 13, Direction::Input, "GetRGBColorValues8:color", "color", "{\"r\":1,\"g\":1,\"b\":1,\"a\":1}"},
    {115, 2, 1, Direction::Output, "GetRGBColorValues8:red", "red", ""},
    {115, 3, 1, Direction::Output, "GetRGBColorValues8:green", "green", ""},
    {115, 4, 1, Direction::Output, "GetRGBColorValues8:blue", "blue", ""},
    {115, 5, 1, Direction::Output, "GetRGBColorValues8:opacity", "opacity", ""},
    {116, 0, 20, Direction::Input, "MakeList10:refresh", "refresh", ""},
    {116, 1, 1, Direction::Input, "MakeList10:1", "1", ""},
    {116, 2, 1, Direction::Input, "MakeList10:2", "2", ""},
    {116, 3, 1, Direction::Input, "MakeList10:3", "3", ""},
    {116, 4, 0, Direction::Output, "MakeList10:list", "list", ""},
    {117, 0, 20, Direction::Input, "Add8:refresh", "refresh", ""},
    {117, 1, 0, Direction::Input, "Add8:values", "values", ""},
    {117, 2, 1, Direction::Output, "Add8:sum", "sum", ""},
    {118, 0, 20, Direction::Input, "MakeList18:refresh", "refresh", ""},
    {118, 1, 1, Direction::Input, "MakeList18:1", "1", ""},
    {118, 2, 1, Direction::Input, "MakeList18:2", "2", ""},
    {118, 3, 1, Direction::Input, "MakeList18:3", "3", ""},
    {118, 4, 1, Direction::Input, "MakeList18:4", "4", ""},
    {118, 5, 1, Direction::Input, "MakeList18:5", "5", ""},
    {118, 6, 1, Direction::Input, "MakeList18:6", "6", ""},
    {118, 7, 1, Direction::Input, "MakeList18:7", "7", ""},
    {118, 8, 1, Direction::Input, "MakeList18:8", "8", ""},
    {118, 9, 1, Direction::Input, "MakeList18:9", "9", ""},
    {118, 10, 1, Direction::Input, "MakeList18:10", "10", ""},
    {118, 11, 0, Direction::Output, "MakeList18:list", "list", ""},
    {119, 0, 20, Direction::Input, "Add9:refresh", "refresh", ""},
    {119, 1, 0, Direction::Input, "Add9:values", "values", ""},
    {119, 2, 1, Direction::Output, "Add9:sum", "sum", ""},
    {120, 0, 20, Direction::Input, "Divide:refresh", "refresh", ""},
    {120, 1, 1, Direction::Input, "Divide:a", "a", "0.0"},
    {120, 2, 1, Direction::Input, "Divide:b", "b", "5"},
    {120, 3, 1, Direction::Output, "Divide:quotient", "quotient", ""},
    {121, 0, 20, Direction::Input, "Enqueue:refresh", "refresh", ""},
    {121, 1, 8, Direction::Input, "Enqueue:maxItemCount", "maxItemCount", "2"},
    {121, 2, 1, Direction::Input, "Enqueue:addItem", "addItem", ""},
    {121, 3, 20, Direction::Input, "Enqueue:clearList", "clearList", ""},
    {121, 4, 0, Direction::Output, "Enqueue:list", "list", ""},
    {122, 0, 20, Direction::Input, "GetFirstItemInList2:refresh", "refresh", ""},
    {122, 1, 0, Direction::Input, "GetFirstItemInList2:list", "list", ""},
    {122, 2, 1, Direction::Output, "GetFirstItemInList2:firstItem", "firstItem", ""},
    {123, 0, 20, Direction::Input, "MakeList22:refresh", "refresh", ""},
    {123, 1, 1, Direction::Input, "MakeList22:1", "1", ""},
    {123, 2, 1, Direction::Input, "MakeList22:2", "2", ""},
    {123, 3, 0, Direction::Output, "MakeList22:list", "list", ""},
    {124, 0, 20, Direction::Input, "Average:refresh", "refresh", ""},
    {124, 1, 0, Direction::Input, "Average:values", "values", ""},
    {124, 2, 1, Direction::Output, "Average:averageValue", "averageValue", ""},
    {125, 0, 20, Direction::Input, "AllowChanges10:refresh", "refresh", ""},
    {125, 1, 1, Direction::Input, "AllowChanges10:value", "value", ""},
    {125, 2, 1, Direction::Output, "AllowChanges10:changedValue", "changedValue", ""},
    {126, 0, 20, Direction::Input, "MakeMessage18:refresh", "refresh", ""},
    {126, 1, 11, Direction::Input, "MakeMessage18:address", "address", "\"\\/kesu\\/average\""},
    {126, 2, 1, Direction::Input, "MakeMessage18:data1", "data1", ""},
    {126, 3, 15, Direction::Input, "MakeMessage18:type1", "type1", "\"float32\""},
    {126, 4, 10, Direction::Output, "MakeMessage18:message", "message", ""},
    {127, 0, 20, Direction::Input, "MakeList5:refresh", "refresh", ""},
    {127, 1, 10, Direction::Input, "MakeList5:1", "1", ""},
    {127, 2, 10, Direction::Input, "MakeList5:2", "2", ""},
    {127, 3, 10, Direction::Input, "MakeList5:3", "3", ""},
    {127, 4, 10, Direction::Input, "MakeList5:4", "4", ""},
    {127, 5, 10, Direction::Input, "MakeList5:5", "5", ""},
    {127, 6, 10, Direction::Input, "MakeList5:6", "6", ""},
    {127, 7, 10, Direction::Input, "MakeList5:7", "7", ""},
    {127, 8, 10, Direction::Input, "MakeList5:8", "8", ""},
    {127, 9, 10, Direction::Input, "MakeList5:9", "9", ""},
    {127, 10, 10, Direction::Input, "MakeList5:10", "10", ""},
    {127, 11, 10, Direction::Input, "MakeList5:11", "11", ""},
    {127, 12, 10, Direction::Input, "MakeList5:12", "12", ""},
    {127, 13, 14, Direction::Output, "MakeList5:list", "list", ""},
    {128, 0, 20, Direction::Input, "ManuallyFirableTrigger:refresh", "refresh", ""},
    {128, 1, 20, Direction::Input, "ManuallyFirableTrigger:fire", "fire", ""},
    {128, 2, 20, Direction::Trigger, "ManuallyFirableTrigger:spunOff", "spunOff", ""},
    {129, 0, 20, Direction::Input, "SendOSCMessages:refresh", "refresh", ""},
    {129, 1, 12, Direction::Input, "SendOSCMessages:device", "device", ""},
    {129, 2, 14, Direction::Input, "SendOSCMessages:sendMessages", "sendMessages", ""},
};

// kPorts[kFirstPort[n]] is port 0 of node n; kFirstPort[130] is the port count.
inline constexpr uint16_t kFirstPort[131] = {
    0, 3, 6, 8, 10, 14, 18, 23, 28, 32, 37, 42, 46,
    50, 55, 63, 66, 71, 74, 77, 84, 88, 92, 96, 99, 102,
    105, 111, 115, 118, 121, 126, 129, 134, 137, 142, 145, 150, 153,
    158, 161, 166, 169, 174, 177, 182, 186, 189, 192, 197, 201, 204,
    208, 211, 217, 223, 228, 231, 235, 238, 241, 246, 250, 253, 257,
    260, 264, 267, 271, 274, 280, 286, 292, 298, 304, 309, 312, 316,
    319, 322, 327, 333, 339, 344, 347, 351, 354, 360, 366, 371, 374,
    380, 386, 391, 394, 400, 406, 411, 414, 420, 426, 431, 434, 440,
    446, 451, 454, 460, 466, 471, 474, 480, 486, 491, 494, 500, 506,
    511, 514, 526, 529, 533, 538, 541, 545, 548, 551, 556, 570, 573,
    576,
};

// Has to equal the length of kNodes. It doubles as the answer of nodeIndexOf for an unknown name,
// being one past the last index.
constexpr std::size_t kNodeCount = 130;
// Has to equal the length of kPorts, and is in the same way the answer of portRecordIndexOf when
// nothing matches.
constexpr std::size_t kPortCount = 576;

// The distance to the next node's first port, refresh included. For node 14 it is 63 - 55 = 8. The
// last node, 129, reads kFirstPort[130], which is why that table has one entry more than there are
// nodes: 576 - 573 = 3.
constexpr std::size_t portCountOfNode(std::size_t node) { return kFirstPort[node + 1] - kFirstPort[node]; }
// Adds the port index to the node's first record: port(14, 4) is kPorts[59], BlurImage:radius. The
// index is not checked against the node's port count; one too large would land in the ports of the
// next node.
constexpr const PortRecord &port(std::size_t node, std::size_t portIndex) {
  return kPorts[kFirstPort[node] + portIndex];
}
// Goes from the node to its class, so all nodes of a class answer alike. The node must be below
// kNodeCount.
constexpr bool hasInstanceData(std::size_t node) {
  return kClasses[kNodes[node].classIndex].hasInstanceData;
}

// Index of the node with this identifier, or kNodeCount.
constexpr std::size_t nodeIndexOf(std::string_view identifier) {
  // A linear search, since the table is in registration order and not sorted by name. The
  // comparison is between a string_view and a C string, so it is by content and for the whole
  // name: "Add" finds node 89 and not Add17, which comes earlier.
  for (std::size_t n = 0; n < kNodeCount; ++n)
    if (identifier == kNodes[n].identifier) return n;
  // Not a valid index; callers must compare with kNodeCount before they use the result on a table.
  return kNodeCount;
}
// Index in kPorts of the port with this identifier, or kPortCount.
constexpr std::size_t portRecordIndexOf(std::string_view identifier) {
  // Compares with up to 576 identifiers in table order and stops at the first match. The text must
  // hold node name, colon and port name, as in "Divide:b".
  for (std::size_t p = 0; p < kPortCount; ++p)
    if (identifier == kPorts[p].identifier) return p;
  // One past the last record, so it must be tested for before kPorts is indexed with it.
  return kPortCount;
}

namespace detail {
// Counts the records that a predicate accepts. The parameter is a plain function pointer, to which
// a lambda without captures converts, so the assertions below can each state their condition in
// place.
constexpr std::size_t countPorts(bool (*pred)(const PortRecord &)) {
  std::size_t n = 0;
  for (const PortRecord &p : kPorts) n += pred(p) ? 1 : 0;
  return n;
}
// Has a loop of its own because the type varies at the call: a lambda would have to capture it and
// could then not be passed to countPorts as a function pointer.
constexpr std::size_t countPortsOfType(uint8_t type) {
  std::size_t n = 0;
  for (const PortRecord &p : kPorts) n += p.typeIndex == type ? 1 : 0;
  return n;
}
// Ties the four tables together: for each node the number of ports, their position and, apart from
// refresh, their type and direction must be what the class declares. The other functions here
// index without checks and rely on this.
constexpr bool portsAreConsistent() {
  for (std::size_t n = 0; n < kNodeCount; ++n) {
    const ClassSignature &c = kClasses[kNodes[n].classIndex];
    // The added one is refresh, which the class does not list. For MakeList5 this compares 14 with
    // 13 + 1. The unsigned literal keeps the comparison from mixing signed and unsigned.
    if (portCountOfNode(n) != c.portCount + 1u) return false;
    for (std::size_t i = 0; i < portCountOfNode(n); ++i) {
      const PortRecord &p = port(n, i);
      // The record must name the very place at which it was found. This catches both a row out of
      // order in kPorts and a wrong start in kFirstPort.
      if (p.nodeIndex != n || p.portIndex != i) return false;
      // Port 0 is left out, since refresh has no entry in the class. For the others port i is
      // matched with entry i - 1: port 3 of Divide with ports[2], the quotient.
      if (i > 0 && (p.typeIndex != c.ports[i - 1].typeIndex ||
                    p.direction != c.ports[i - 1].direction))
        return false;
    }
  }
  return true;
}
}  // namespace detail

// The closing entry must be the number of ports, or the count for the last node would be wrong.
static_assert(kFirstPort[kNodeCount] == kPortCount);
// Evaluated by the compiler over all 130 nodes, so a mistake in the tables stops the build and
// costs nothing at run time.
static_assert(detail::portsAreConsistent());
// One refresh for each of the 130 nodes and ten others: three on Switch2, two on
// ManuallyFirableTrigger, the two started triggers, the two clearList inputs and
// HoldValue5:update.
static_assert(detail::countPorts([](const PortRecord &p) { return p.typeIndex == kEventOnly; }) == 140);
// The ports that own storage, 576 - 140.
static_assert(detail::countPorts([](const PortRecord &p) { return p.typeIndex != kEventOnly; }) == 436);
// The triggers of nodes 0, 1, 2, 3 and 128, the places at which events can start.
static_assert(detail::countPorts([](const PortRecord &p) { return p.direction == Direction::Trigger; }) == 5);
// Triggers are not included. The remaining 576 - 162 - 5 = 409 ports are inputs, among them all
// 130 refresh ports.
static_assert(detail::countPorts([](const PortRecord &p) { return p.direction == Direction::Output; }) == 162);
// Looks at the first character only, so it counts any text that is not empty. The JSON text "0" of
// SpecifyOSCIPOutput2:port counts as well, because its first character is the digit and not the
// terminator.
static_assert(detail::countPorts([](const PortRecord &p) { return *p.initialValue != 0; }) == 104);
// Counts nodes and not classes: 13 classes have instance data, but twelve nodes share one of them,
// three another and two a third. lifecycle.cc has to list exactly these 27.
static_assert([] {
  std::size_t n = 0;
  for (std::size_t i = 0; i < kNodeCount; ++i) n += hasInstanceData(i) ? 1 : 0;
  return n;
}() == 27);
static_assert([] {
  // In the order of TypeIndex, so the 52 is for lists of reals and the 140 at the end for
  // event-only ports. The numbers add up to 576. A new node changes the entry for each type that
  // its ports use, as well as the totals above.
  constexpr std::size_t expected[21] = {52, 198, 36, 1, 6, 1, 4, 12, 14, 2, 31,
                                        22, 4,   22, 2, 12, 1, 2, 3,  11, 140};
  // Includes kEventOnly, so all 21 entries are compared. Two types exchanged in a class and its
  // ports alike would pass portsAreConsistent but be noticed here, unless the two counts stay the
  // same.
  for (uint8_t t = 0; t <= kEventOnly; ++t)
    if (detail::countPortsOfType(t) != expected[t]) return false;
  return true;
}());
// The total of the storage blocks for one set of all ports, as the sizes in kTypes give it. It
// moves if a size is edited as well as if a port changes its type.
static_assert([] {
  std::size_t bytes = 0;
  // Event-only ports add 0. BlurImage, for example, adds 8 + 8 + 4 + 8 + 8 + 8 + 8 = 52 bytes for
  // its seven data ports and nothing for refresh.
  for (const PortRecord &p : kPorts) bytes += kTypes[p.typeIndex].storageSize;
  return bytes;
}() == 3928);

}  // namespace kesu::graph
