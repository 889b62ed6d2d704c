// ResAppData: cities, channels, common types, props and tasks of "appdata.xml".
#ifndef PELLIQ_APP_DATA_H_
#define PELLIQ_APP_DATA_H_

#include <vector>

#include "net_layer/pelliq/pelliq.h"

namespace pelliq {

// The city list of the table (built on first use), in document order.
const std::vector<ResCity>& AppDataCities();

}  // namespace pelliq

#endif  // PELLIQ_APP_DATA_H_
