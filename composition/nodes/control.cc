// Node steps of the two control paths, for the gain and the video switch.

#include "composition/nodes/node_step.h"
#include "composition/nodes/node_steps.h"

KESU_CONTROL_NODES(KESU_DEFINE_NODE_STEP)
