// CCameraDS over the sound server's capture sources.
#include "RecordCourseTool/cameras.h"

#include "platform/audio/audio.h"

int CCameraDS::audioInputCount() { return platform::AudioInputDeviceCount(); }
