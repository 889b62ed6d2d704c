// ReadSchoolInformPage.
#include "net_layer/talvo/requests/school_inform_page.h"

#include <cstring>

#include "net_layer/talvo/records/reply_reader.h"
#include "net_layer/talvo/requests/web_lists.h"

namespace talvo {

namespace {

// Zeroes the record, then splits at ','. Fields 5, 7, 9, 12 and 13 are URL-decoded, the other
// texts are copied as they are, and 1 to 3, 6, 8 and 11 are numbers.
void DecodeSchoolInform(const std::string& item, NConnSchoolInformInfo* out) {
  std::memset(out, 0, sizeof *out);
  ItemFields f(item.c_str(), ',');
  out->informtype = f.Int(1);
  out->channeltype = f.Int(2);
  out->number = f.Int(3);
  f.Copy(4, out->effect_time, sizeof out->effect_time);
  f.CopyUrlDecoded(5, out->schoolid, sizeof out->schoolid);
  out->grade = f.Int(6);
  f.CopyUrlDecoded(7, out->classids, sizeof out->classids);
  out->sender_userid = f.Int64(8);
  f.CopyUrlDecoded(9, out->sender_name, sizeof out->sender_name);
  f.Copy(10, out->sender_face, sizeof out->sender_face);
  out->sender_defaultface = f.Int(11);
  f.CopyUrlDecoded(12, out->content, sizeof out->content);
  f.CopyUrlDecoded(13, out->text, sizeof out->text);
  f.Copy(14, out->attachment_resid, sizeof out->attachment_resid);
  f.Copy(15, out->audio_duration, sizeof out->audio_duration);
  f.Copy(16, out->audio_resid, sizeof out->audio_resid);
}

}  // namespace

// A null text reads as "". Without a first item, the page comes back as constructed, with no
// informs.
SchoolInformPage ReadSchoolInformPage(const char* text) {
  SchoolInformPage page;
  WebListItems items(text != nullptr ? text : "");
  std::string item;
  if (!items.Next(item, 2047)) return page;
  // The first item, read up to 2047 characters, is the head: the total, then the text MorePages
  // reads.
  ItemFields head(item.c_str(), ',');
  page.total = head.Int(1);
  page.more = MorePages(head.Text(2));
  // Informs are read up to 4095 characters each. Reading stops at kMaxSchoolInformsPerPage, at the
  // end of the items, or at the first empty item.
  while (page.informs.size() < kMaxSchoolInformsPerPage && items.Next(item, 4095) &&
         !item.empty()) {
    page.informs.emplace_back();
    DecodeSchoolInform(item, &page.informs.back());
  }
  return page;
}

}  // namespace talvo
