// The web page of a school's informs: a header item (total, more-pages
// flag), then one "&" item per inform with its "," fields in record order.
#pragma once

#include <string>
#include <vector>

#include "net_layer/talvo/talvo.h"

namespace talvo {

inline constexpr size_t kMaxSchoolInformsPerPage = 100;

struct SchoolInformPage {
  int32_t total = 0;
  bool more = false;
  std::vector<NConnSchoolInformInfo> informs;  // at most kMaxSchoolInformsPerPage
};

// Reads the page; items after the first empty one and past the 100th are
// ignored, missing fields read as 0 or "".
SchoolInformPage ReadSchoolInformPage(const char* text);

}  // namespace talvo
