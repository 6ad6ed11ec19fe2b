// Node steps of the eleven colour measurements, their sums and gain products.

#include "composition/nodes/node_step.h"
#include "composition/nodes/node_steps.h"

KESU_COLOUR_MEASUREMENT_NODES(KESU_DEFINE_NODE_STEP)
