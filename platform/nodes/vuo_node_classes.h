// The entry points of the 40 node classes that the composition uses.
//
// Calling convention: arguments follow the class's ports in declared order; input
// data by value (records whole), an input's event (where declared) as a truth value,
// each output as a pointer to its storage (written in place; the old value is left
// for the caller to release) followed, where declared, by a pointer to a one-byte
// class event flag, each trigger port as a function pointer. __nodeInstanceInit
// returns the instance data, registered with the Vuo heap at count 0; every other
// instance function takes a pointer to the instance-data cell first and may put a
// new value into it (the caller retains the new value and releases the old).
//
// The caller brackets every call with vuoAddCompositionStateToThreadLocalStorage /
// vuoRemoveCompositionStateFromThreadLocalStorage.
#pragma once

#include <stdbool.h>

#include "platform/types/vuo_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// The value Init returns starts at count 0, so the caller's first retain takes it to 1 and the
// matching release after Fini takes it back to 0, which frees it. As the type is a bare void
// pointer, the compiler accepts one class's data in another class's functions, so each cell must
// stay with the class that filled it.
typedef void *VuoInstanceData;  // a Vuo heap value
// Carries no context argument, so the function itself has to stand for one trigger port: two ports
// sharing a function could not be told apart.
typedef void (*VuoEventTrigger)(void);
// The image arrives as an argument, not through an output pointer, so the function supplied here
// stores it, and must retain it if it is to outlive the call.
typedef void (*VuoImageTrigger)(VuoImage image);
typedef void (*VuoOscMessageTrigger)(VuoOscMessage message);

// ---- values, lists and logic --------------------------------------------------

void vuo_color_get_rgb__nodeEvent(VuoColor color, VuoReal *red, VuoReal *green,
                                  VuoReal *blue, VuoReal *opacity);
// The update port has an event but no data, hence a flag alone. There is no instance cell, so a
// value held from one call to the next lives in the storage behind heldValue, which the caller
// must keep intact between calls.
void vuo_data_hold2_VuoInteger__nodeEvent(bool updateEvent, VuoInteger value, bool valueEvent,
                                          VuoInteger *heldValue);
void vuo_data_share_VuoReal__nodeEvent(VuoReal value, VuoReal *sameValue);

VuoInstanceData vuo_event_allowChanges2_VuoReal__nodeInstanceInit(void);
// The caller has to read changedValueEvent to know whether an event leaves the node. The number in
// changedValue cannot tell it, since that storage also keeps the result of earlier calls.
void vuo_event_allowChanges2_VuoReal__nodeInstanceEvent(VuoInstanceData *instance,
                                                        VuoReal value, bool valueEvent,
                                                        VuoReal *changedValue,
                                                        bool *changedValueEvent);
void vuo_event_allowChanges2_VuoReal__nodeInstanceFini(VuoInstanceData *instance);

VuoInstanceData vuo_event_fireOnStart__nodeInstanceInit(void);
// The class has no Event function: its events leave through started, so the function passed here
// is their only way into the composition.
void vuo_event_fireOnStart__nodeInstanceTriggerStart(VuoInstanceData *instance,
                                                     VuoEventTrigger started);
void vuo_event_fireOnStart__nodeInstanceFini(VuoInstanceData *instance);

// Declared ahead of Init, yet the cell must already hold what Init returned. The three flags are
// independent, so one call can carry an added item and a clear together. The list pointer is
// overwritten in place, so the caller must save the old one before the call to be able to release
// it.
void vuo_list_enqueue_VuoReal__nodeInstanceEvent(VuoInstanceData *instance,
                                                 VuoInteger maxItemCount,
                                                 bool maxItemCountEvent, VuoReal addItem,
                                                 bool addItemEvent, bool clearListEvent,
                                                 VuoList_VuoReal *list);
// The limit comes without a flag here because it is just the port's starting value; later changes
// arrive through Event, which has maxItemCountEvent.
VuoInstanceData vuo_list_enqueue_VuoReal__nodeInstanceInit(VuoInteger maxItemCount);
void vuo_list_enqueue_VuoReal__nodeInstanceFini(VuoInstanceData *instance);

VuoInstanceData vuo_list_enqueue_VuoVideoFrame__nodeInstanceInit(VuoInteger maxItemCount);
// Same argument order as the VuoReal version, but addItem is a record passed whole, so caller and
// callee must be built with the same layout of VuoVideoFrame.
void vuo_list_enqueue_VuoVideoFrame__nodeInstanceEvent(VuoInstanceData *instance,
                                                       VuoInteger maxItemCount,
                                                       bool maxItemCountEvent,
                                                       VuoVideoFrame addItem, bool addItemEvent,
                                                       bool clearListEvent,
                                                       VuoList_VuoVideoFrame *list);
void vuo_list_enqueue_VuoVideoFrame__nodeInstanceFini(VuoInstanceData *instance);

void vuo_list_get_first_VuoReal__nodeEvent(VuoList_VuoReal list, VuoReal *firstItem);
void vuo_list_get_first_VuoVideoFrame__nodeEvent(VuoList_VuoVideoFrame list,
                                                 VuoVideoFrame *firstItem);

// Each item is followed directly by its own flag: two pairs plus list and listEvent make 6
// arguments. C converts silently between numbers and truth values, so a swapped pair would still
// compile.
void vuo_list_make_2_VuoReal__nodeEvent(VuoReal item1, bool item1Event, VuoReal item2,
                                        bool item2Event, VuoList_VuoReal *list,
                                        bool *listEvent);
void vuo_list_make_3_VuoReal__nodeEvent(VuoReal item1, bool item1Event, VuoReal item2,
                                        bool item2Event, VuoReal item3, bool item3Event,
                                        VuoList_VuoReal *list, bool *listEvent);
// Ten pairs plus the two outputs make 22 arguments. One left out in the middle shifts the rest, so
// check the pairing as well as the count.
void vuo_list_make_10_VuoReal__nodeEvent(
    VuoReal item1, bool item1Event, VuoReal item2, bool item2Event, VuoReal item3,
    bool item3Event, VuoReal item4, bool item4Event, VuoReal item5, bool item5Event,
    VuoReal item6, bool item6Event, VuoReal item7, bool item7Event, VuoReal item8,
    bool item8Event, VuoReal item9, bool item9Event, VuoReal item10, bool item10Event,
    VuoList_VuoReal *list, bool *listEvent);
// Twelve pairs plus the two outputs make 26 arguments.
void vuo_list_make_12_VuoOscMessage__nodeEvent(
    VuoOscMessage item1, bool item1Event, VuoOscMessage item2, bool item2Event,
    VuoOscMessage item3, bool item3Event, VuoOscMessage item4, bool item4Event,
    VuoOscMessage item5, bool item5Event, VuoOscMessage item6, bool item6Event,
    VuoOscMessage item7, bool item7Event, VuoOscMessage item8, bool item8Event,
    VuoOscMessage item9, bool item9Event, VuoOscMessage item10, bool item10Event,
    VuoOscMessage item11, bool item11Event, VuoOscMessage item12, bool item12Event,
    VuoList_VuoOscMessage *list, bool *listEvent);

VuoInstanceData vuo_logic_switch__nodeInstanceInit(void);
// No argument carries the current state as an input, so what toggling starts from has to be kept
// between calls by the caller, in the instance data and the output storage.
void vuo_logic_switch__nodeInstanceEvent(VuoInstanceData *instance, bool toggleEvent,
                                         bool turnOnEvent, bool turnOffEvent,
                                         VuoBoolean *value);
void vuo_logic_switch__nodeInstanceFini(VuoInstanceData *instance);

void vuo_math_add_VuoReal__nodeEvent(VuoList_VuoReal values, VuoReal *sum);
void vuo_math_average__nodeEvent(VuoList_VuoReal values, VuoReal *averageValue);
// Takes two numbers where the add and multiply classes take a list, so position alone decides
// which is a and which is b.
void vuo_math_divide_VuoReal__nodeEvent(VuoReal a, VuoReal b, VuoReal *quotient);
void vuo_math_multiply_VuoReal__nodeEvent(VuoList_VuoReal values, VuoReal *product);

// The selector has no flag of its own: an event at which alone reaches this call with both option
// flags false, and outEvent then says whether anything is passed on.
void vuo_select_in_boolean_VuoImage__nodeEvent(VuoBoolean which, VuoImage falseOption,
                                               bool falseOptionEvent, VuoImage trueOption,
                                               bool trueOptionEvent, VuoImage *out,
                                               bool *outEvent);
// Here the selector does have a flag, and each output has its own, so an event can leave through
// one output without leaving through the other.
void vuo_select_out_boolean_VuoImage__nodeEvent(VuoBoolean which, bool whichEvent,
                                                VuoImage in, bool inEvent,
                                                VuoImage *falseOption, bool *falseOptionEvent,
                                                VuoImage *trueOption, bool *trueOptionEvent);
void vuo_type_image_videoframe__nodeEvent(VuoImage image, VuoVideoFrame *videoFrame);
void vuo_type_videoframe_image__nodeEvent(VuoVideoFrame frame, VuoImage *image);

// ---- OSC messages and devices -------------------------------------------------

void vuo_osc_filter_address__nodeEvent(VuoOscMessage message, bool messageEvent,
                                       VuoText address, bool addressEvent,
                                       VuoOscMessage *filteredMessage,
                                       bool *filteredMessageEvent);
void vuo_osc_message_get_1_VuoBoolean__nodeEvent(VuoOscMessage message, VuoText *address,
                                                 VuoBoolean *data1);
void vuo_osc_message_get_1_VuoReal__nodeEvent(VuoOscMessage message, VuoText *address,
                                              VuoReal *data1);
// A VuoReal does not say which OSC type it should be sent as, so type1 travels beside data1.
void vuo_osc_message_make_1_VuoReal__nodeEvent(VuoText address, VuoReal data1,
                                               VuoOscType type1, VuoOscMessage *message);
void vuo_osc_make_input__nodeEvent(VuoText name, VuoInteger port, VuoOscInputDevice *device);
void vuo_osc_make_output__nodeEvent(VuoText name, VuoInteger port,
                                    VuoOscOutputDevice *device);
// name and ipAddress are both VuoText, so exchanging them would compile without a warning.
void vuo_osc_make_output_ip__nodeEvent(VuoText name, VuoText ipAddress, VuoInteger port,
                                       VuoOscOutputDevice *device);

// ---- OSC input and output (platform/nodes/osc) --------------------------------

VuoInstanceData vuo_osc_receive2__nodeInstanceInit(VuoOscInputDevice device);
// Takes no device, because Init has already been given it.
void vuo_osc_receive2__nodeInstanceTriggerStart(VuoInstanceData *instance,
                                                VuoOscMessageTrigger receivedMessage);
// Passes the device and the trigger again, so a changed device can be taken up while the trigger
// is running.
void vuo_osc_receive2__nodeInstanceTriggerUpdate(VuoInstanceData *instance,
                                                 VuoOscInputDevice device,
                                                 VuoOscMessageTrigger receivedMessage);
void vuo_osc_receive2__nodeInstanceEvent(VuoInstanceData *instance, VuoOscInputDevice device,
                                         VuoOscMessageTrigger receivedMessage);
// Gets only the cell, so whatever is needed to end the receiving must be reachable from the
// instance data. It has to run before Fini, while that data is still usable.
void vuo_osc_receive2__nodeInstanceTriggerStop(VuoInstanceData *instance);
void vuo_osc_receive2__nodeInstanceFini(VuoInstanceData *instance);

VuoInstanceData vuo_osc_send__nodeInstanceInit(VuoOscOutputDevice device);
// A call caused by the device port alone has sendMessagesEvent false, although sendMessages still
// carries the port's present list. The flag is what tells a request to send from such a call.
void vuo_osc_send__nodeInstanceEvent(VuoInstanceData *instance, VuoOscOutputDevice device,
                                     VuoList_VuoOscMessage sendMessages,
                                     bool sendMessagesEvent);
void vuo_osc_send__nodeInstanceFini(VuoInstanceData *instance);

VuoInstanceData vuo_osc_get_output__nodeInstanceInit(void);
void vuo_osc_get_output__nodeInstanceEvent(VuoInstanceData *instance,
                                           VuoOscOutputDevice device, VuoText *name,
                                           VuoText *ipAddress, VuoInteger *port);
void vuo_osc_get_output__nodeInstanceFini(VuoInstanceData *instance);

// ---- images (platform/nodes/image) --------------------------------------------

VuoInstanceData vuo_image_blur__nodeInstanceInit(void);
void vuo_image_blur__nodeInstanceEvent(VuoInstanceData *instance, VuoImage image,
                                       VuoImage mask, VuoBlurShape shape, VuoReal radius,
                                       VuoBoolean expandBounds, VuoReal quality,
                                       VuoImage *blurredImage);
VuoInstanceData vuo_image_blend__nodeInstanceInit(void);
// Both layers are VuoImage, so exchanging background and foreground compiles but reverses their
// roles.
void vuo_image_blend__nodeInstanceEvent(VuoInstanceData *instance, VuoImage background,
                                        VuoImage foreground, VuoBlendMode blendMode,
                                        VuoReal foregroundOpacity, VuoBoolean replaceOpacity,
                                        VuoImage *blended);
void vuo_image_blend__nodeInstanceFini(VuoInstanceData *instance);
VuoInstanceData vuo_image_crop__nodeInstanceInit(void);
void vuo_image_crop__nodeInstanceEvent(VuoInstanceData *instance, VuoImage image,
                                       VuoPoint2d center, VuoReal width, VuoReal height,
                                       VuoImage *croppedImage);
void vuo_image_crop__nodeInstanceFini(VuoInstanceData *instance);
void vuo_image_mipmap__nodeEvent(VuoImage image, VuoImage *outputImage);
VuoInstanceData vuo_image_resize__nodeInstanceInit(void);
// Width and height are integers here but VuoReal in the crop class. A fractional size passed to
// this call loses its fraction silently: 0.5 becomes 0.
void vuo_image_resize__nodeInstanceEvent(VuoInstanceData *instance, VuoImage image,
                                         VuoSizingMode sizingMode, VuoInteger width,
                                         VuoInteger height, VuoImage *resizedImage);
void vuo_image_resize__nodeInstanceFini(VuoInstanceData *instance);
void vuo_image_sample_color__nodeEvent(VuoImage image, VuoPoint2d center, VuoReal width,
                                       VuoColorSample sampleType, VuoColor *color);

// ---- frame sharing (platform/nodes/syphon) ------------------------------------

VuoInstanceData vuo_syphon_receive__nodeInstanceInit(void);
// Unlike the OSC receiver, this class gets its source here, since its Init takes no arguments.
void vuo_syphon_receive__nodeInstanceTriggerStart(VuoInstanceData *instance,
                                                  VuoSyphonServerDescription serverDescription,
                                                  VuoImageTrigger receivedImage);
// Has the same arguments as TriggerStart, so the caller supplies the current server description
// and the same kind of image function each time.
void vuo_syphon_receive__nodeInstanceTriggerUpdate(VuoInstanceData *instance,
                                                   VuoSyphonServerDescription serverDescription,
                                                   VuoImageTrigger receivedImage);
// Belongs before Fini, so that receiving has ended before the instance data is given up.
void vuo_syphon_receive__nodeInstanceTriggerStop(VuoInstanceData *instance);
void vuo_syphon_receive__nodeInstanceFini(VuoInstanceData *instance);

#ifdef __cplusplus
}
#endif
