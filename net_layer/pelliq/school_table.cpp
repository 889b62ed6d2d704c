// ResSchoolTable: the schools of each city in "schools.xml", and its three
// exports.
#include <vector>

#include "net_layer/pelliq/app_data.h"
#include "net_layer/pelliq/pelliq.h"
#include "net_layer/pelliq/record_list.h"
#include "net_layer/pelliq/res_frame.h"
#include "net_layer/pelliq/xml_reader.h"
#include "platform/text/text.h"

namespace pelliq {
namespace {

class ResSchoolTable {
 public:
  ResSchoolTable() { Load(); }

  std::vector<ResSchool> schools;  // cities in order, each city's schools in order

 private:
  void Load() {
    TiXmlDocument doc;
    TiXmlElement* root = LoadConfigRoot(doc, "schools.xml");
    // The first "city" and every element after it at that level is a city.
    for (TiXmlElement* city = Child(root, "city"); city; city = city->NextSiblingElement()) {
      for (TiXmlElement* e = city->FirstChildElement(); e; e = e->NextSiblingElement()) {
        ResSchool s = Zeroed<ResSchool>();
        platform::CopyBounded(s.id, AttrText(e, "id"));
        platform::CopyBounded(s.name, AttrText(e, "name"));
        platform::CopyBounded(s.cityid, AttrText(city, "id"));
        schools.push_back(s);
      }
    }
  }
};

const std::vector<ResSchool>& Schools() { return Table<ResSchoolTable>().schools; }

}  // namespace
}  // namespace pelliq

using namespace pelliq;

PELLIQ_API int Res_GetSchools(const char* cityid, ResSchool* buf, int len) {
  std::string_view city = cityid ? cityid : "";
  return CopyList(
      Schools(), [&](const ResSchool& s) { return platform::FieldText(s.cityid) == city; }, buf, len);
}

PELLIQ_API int Res_FindSchool(const char* id, ResSchool* out) {
  if (!id) return 0;
  return FindFirst(Schools(), [&](const ResSchool& s) { return platform::FieldText(s.id) == id; }, out);
}

PELLIQ_API int Res_FindSchoolCity(const char* schoolid, ResCity* out) {
  ResSchool school;
  if (!out || !Res_FindSchool(schoolid, &school)) return 0;
  const std::string_view cityid = platform::FieldText(school.cityid);
  return FindFirst(
      AppDataCities(), [&](const ResCity& c) { return platform::FieldText(c.id) == cityid; }, out);
}
