// Node steps of the average, the change filters, the messages and the bundle output.

#include "composition/nodes/node_step.h"
#include "composition/nodes/node_steps.h"

KESU_AVERAGE_AND_OUTPUT_NODES(KESU_DEFINE_NODE_STEP)
