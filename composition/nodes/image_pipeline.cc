// Node steps of the frame selection and delay, the blur and blend, and the image resizing.

#include "composition/nodes/node_step.h"
#include "composition/nodes/node_steps.h"

KESU_IMAGE_PIPELINE_NODES(KESU_DEFINE_NODE_STEP)
