// The logic over the simulated platform, driven through CostApi: the bus of
// sim_hid.h, the simulated handset, and the virtual clock during the ticks,
// so that the 50 ms pause and the 100 ms read pass at once.
#pragma once
#include "bench/cost_api.h"

const CostApi* SimCostInterface();
