// CCameraDS: the recorder's capture-device queries.
#pragma once

class CCameraDS {
 public:
  // Audio-input devices present now; 0 when none or when they cannot be
  // counted. Each call asks anew.
  static int audioInputCount();
};
