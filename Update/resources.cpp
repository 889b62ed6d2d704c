// Registration of the updater's image bundle.
#include <QtGlobal>

#include <mutex>

#include "Update/runupdater.h"

void initUpdateResources() {
  static std::once_flag once;
  std::call_once(once, [] { Q_INIT_RESOURCE(update); });
}
