// ResAppData: cities, channels, common types, props and tasks of "appdata.xml".
#pragma once

#include <vector>

#include "net_layer/pelliq/pelliq.h"

namespace pelliq {

// The city list of the table (built on first use), in document order.
const std::vector<ResCity>& AppDataCities();

}  // namespace pelliq
