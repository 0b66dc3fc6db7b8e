/*
 * Holds the RB_COMPONENT line for Recorder, the component the scheduler tests drive.
 */
#include "fixture.h"

using rbtest::Recorder;
RB_COMPONENT(Recorder)
