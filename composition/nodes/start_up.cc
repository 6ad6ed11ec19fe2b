// Node steps of the OSC device set-up that the fire-on-start events run.

#include "composition/nodes/node_step.h"
#include "composition/nodes/node_steps.h"

KESU_START_UP_NODES(KESU_DEFINE_NODE_STEP)
