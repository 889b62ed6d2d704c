// Registration of the recorder's image bundle.
#include <QtGlobal>

#include "RecordCourseTool/startup.h"

void initRecorderResources() { Q_INIT_RESOURCE(recordcoursetool); }
