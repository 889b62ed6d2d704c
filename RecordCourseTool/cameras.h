// CCameraDS: the recorder's capture-device queries.
#ifndef RECORDCOURSETOOL_CAMERAS_H_
#define RECORDCOURSETOOL_CAMERAS_H_

class CCameraDS {
 public:
  // Audio-input devices present now; 0 when none or when they cannot be
  // counted. Each call asks anew.
  static int audioInputCount();
};

#endif  // RECORDCOURSETOOL_CAMERAS_H_
