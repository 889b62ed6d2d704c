// ResAppData: the reference tables of "appdata.xml" (with the prop pictures
// of "appdata_res.xml") and the eleven exports that answer from them.
#include "net_layer/pelliq/app_data.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "net_layer/pelliq/record_list.h"
#include "net_layer/pelliq/res_frame.h"
#include "net_layer/pelliq/xml_reader.h"
#include "platform/text/text.h"

namespace pelliq {
namespace {

// City and channel ids keep at most 7 characters.
constexpr std::size_t kIdField = 8;

// One commontype group: its element tag as name, and its descendant records flattened in preorder
// by ReadCommonTypes.
struct CommonTypeGroup {
  std::string name;
  std::vector<ResCommonType> types;
};

class ResAppData {
 public:
  // Load fills every table when the object is built; the exports below only read them.
  ResAppData() { Load(); }

  std::vector<ResCity> cities;
  std::vector<ResCityChannel> cityChannels;
  std::vector<ResCityChannel> eduChannels;
  std::vector<CommonTypeGroup> groups;
  std::vector<ResProp> props;
  std::vector<ResTaskInfo> tasks;

  // The search is linear by exact name. A null or unknown name gives null, and among duplicate
  // names the first group wins.
  const CommonTypeGroup* FindGroup(const char* name) const {
    if (!name) return nullptr;
    for (const auto& g : groups)
      if (g.name == name) return &g;
    return nullptr;
  }

 private:
  void Load() {
    TiXmlDocument doc;
    // Without a root nothing is read, and prop pictures are skipped too, since that step comes
    // last.
    TiXmlElement* root = LoadConfigRoot(doc, "appdata.xml");
    if (!root) return;
    if (TiXmlElement* citys = Child(root, "citys")) {
      // Parent before children, in document order; walked with an explicit
      // stack so that no nesting depth can exhaust ours.
      std::vector<std::pair<TiXmlElement*, std::string>> stack;
      // Children are pushed in reverse, so the first child pops first, each carrying its parent's
      // id. For citys holding a (with child b) and c, the stack holds c, a; a pops and pushes b,
      // giving a, b, c.
      auto pushChildren = [&stack](TiXmlElement* parent) {
        std::string parentId(AttrText(parent, "id"));
        std::vector<TiXmlElement*> kids;
        for (TiXmlElement* c = parent->FirstChildElement(); c; c = c->NextSiblingElement())
          kids.push_back(c);
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.emplace_back(*it, parentId);
      };
      // Top-level cities take the id attribute of the citys element itself as parentid.
      pushChildren(citys);
      while (!stack.empty()) {
        auto [e, parentId] = std::move(stack.back());
        stack.pop_back();
        ResCity city = Zeroed<ResCity>();
        platform::CopyBounded(city.id, AttrText(e, "id"));
        platform::CopyBounded(city.name, AttrText(e, "name"));
        platform::CopyBounded(city.parentid, parentId);
        cities.push_back(city);
        pushChildren(e);
      }
    }
    // Both channel lists use the same reader; a missing section leaves its list empty.
    ReadChannels(Child(root, "citychannel"), cityChannels);
    ReadChannels(Child(root, "eduofficialchannel"), eduChannels);
    if (TiXmlElement* ct = Child(root, "commontype")) {
      for (TiXmlElement* g = ct->FirstChildElement(); g; g = g->NextSiblingElement()) {
        CommonTypeGroup group;
        // Names are tags cut to 49 characters, so tags equal in their first 49 characters share a
        // name, and FindGroup returns the first.
        group.name = std::string(g->Value() ? g->Value() : "").substr(0, 49);
        ReadCommonTypes(g, group.types);
        groups.push_back(std::move(group));
      }
    }
    if (TiXmlElement* ps = Child(root, "props")) {
      for (TiXmlElement* e = ps->FirstChildElement(); e; e = e->NextSiblingElement()) {
        ResProp p = Zeroed<ResProp>();
        // Every record starts zeroed, so attributes the element lacks leave zero numbers and empty
        // texts.
        p.id = platform::ParseLeadingInt(Attr(e, "id"));
        p.type = platform::ParseLeadingInt(Attr(e, "type"));
        platform::CopyBounded(p.name, AttrText(e, "name"));
        platform::CopyBounded(p.text, ElementText(e));
        props.push_back(p);
      }
    }
    if (TiXmlElement* ts = Child(root, "tasks")) {
      for (TiXmlElement* e = ts->FirstChildElement(); e; e = e->NextSiblingElement()) {
        ResTaskInfo t = Zeroed<ResTaskInfo>();
        t.id = platform::ParseLeadingInt(Attr(e, "id"));
        t.workload = platform::ParseLeadingInt(Attr(e, "workload"));
        t.type = platform::ParseLeadingInt(Attr(e, "type"));
        t.reward_jb = platform::ParseLeadingInt(Attr(e, "reward_jb"));
        t.reward_yb = platform::ParseLeadingInt(Attr(e, "reward_yb"));
        t.reward_score = platform::ParseLeadingInt(Attr(e, "reward_score"));
        platform::CopyBounded(t.name, AttrText(e, "name"));
        platform::CopyBounded(t.text, ElementText(e));
        tasks.push_back(t);
      }
    }
    // This runs after props are read, since it only patches props already in the table.
    ApplyPropPictures();
  }

  static void ReadChannels(TiXmlElement* section, std::vector<ResCityChannel>& out) {
    if (!section) return;
    for (TiXmlElement* e = section->FirstChildElement(); e; e = e->NextSiblingElement()) {
      ResCityChannel c = Zeroed<ResCityChannel>();
      platform::CopyBounded(c.cityid, AttrText(e, "cityid"));
      c.channelid = platform::ParseLeadingInt(Attr(e, "channelid"));
      platform::CopyBounded(c.channelname, AttrText(e, "channelname"));
      out.push_back(c);
    }
  }

  // This uses the same reverse-push walk as the cities: records come out in preorder, with depth 1
  // for the group's direct children.
  static void ReadCommonTypes(TiXmlElement* group, std::vector<ResCommonType>& out) {
    struct Pending {
      TiXmlElement* e;
      int depth;
      std::string parentFullId;
    };
    std::vector<Pending> stack;
    auto pushChildren = [&stack](TiXmlElement* parent, int depth, const std::string& fullid) {
      std::vector<TiXmlElement*> kids;
      for (TiXmlElement* c = parent->FirstChildElement(); c; c = c->NextSiblingElement())
        kids.push_back(c);
      for (auto it = kids.rbegin(); it != kids.rend(); ++it)
        stack.push_back({*it, depth, fullid});
    };
    pushChildren(group, 1, "");
    while (!stack.empty()) {
      Pending p = std::move(stack.back());
      stack.pop_back();
      ResCommonType t = Zeroed<ResCommonType>();
      t.depth = p.depth;
      std::string id(AttrText(p.e, "id"));
      // fullid joins the ancestors' ids with '-': child "7" under "3" gets "3-7", and its child
      // "1" gets "3-7-1".
      std::string fullid = p.depth == 1 ? id : p.parentFullId + "-" + id;
      // The cut comes before children are pushed, so descendants extend the cut text.
      if (fullid.size() > 199) fullid.resize(199);
      platform::CopyBounded(t.fullid, fullid);
      platform::CopyBounded(t.id, id);
      platform::CopyBounded(t.name, AttrText(p.e, "name"));
      out.push_back(t);
      pushChildren(p.e, p.depth + 1, fullid);
    }
  }

  void ApplyPropPictures() {
    TiXmlDocument doc;
    TiXmlElement* root = LoadConfigRoot(doc, "appdata_res.xml");
    TiXmlElement* pics = Child(root, "propspic");
    if (!pics) return;
    const std::string exeDir = GetExeDir();
    for (TiXmlElement* e = pics->FirstChildElement(); e; e = e->NextSiblingElement()) {
      const char* idText = Attr(e, "propid");
      // Entries without propid, or with an id below 1, are skipped.
      if (!idText) continue;
      int32_t id = platform::ParseLeadingInt(idText);
      if (id < 1) continue;
      for (ResProp& p : props) {
        // Only the first prop with the id is patched; the break stops there.
        if (p.id != id) continue;
        // Clearing both fields first means a later entry for the same propid fully replaces what
        // an earlier one wrote.
        std::memset(p.file, 0, sizeof p.file);
        std::memset(p.active, 0, sizeof p.active);
        platform::CopyBounded(p.file, JoinIfNotEmpty(exeDir, Attr(e, "file")));
        platform::CopyBounded(p.active, JoinIfNotEmpty(exeDir, Attr(e, "active")));
        break;
      }
    }
  }
};

ResAppData& Data() { return Table<ResAppData>(); }

// First record whose id, then fullid, equals key.
const ResCommonType* FindNode(const CommonTypeGroup& g, std::string_view key) {
  // Each record is tested on id and fullid together. So a node whose id is the key wins over a
  // later node whose fullid is.
  for (const auto& t : g.types)
    if (platform::FieldText(t.id) == key || platform::FieldText(t.fullid) == key) return &t;
  return nullptr;
}

// Only fields of kIdField bytes bind here; a null text never matches.
bool SameText(const char (&field)[kIdField], const char* text) {
  return text && platform::FieldText(field) == text;
}

}  // namespace

// This gives other code the city table itself, not a copy.
const std::vector<ResCity>& AppDataCities() { return Data().cities; }

}  // namespace pelliq

using namespace pelliq;

PELLIQ_API int Res_GetCitys(const char* parentid, ResCity* buf, int len) {
  // A null parentid is compared as an empty text, so it selects cities whose parentid field is
  // empty.
  std::string_view parent = parentid ? parentid : "";
  return CopyList(
      Data().cities, [&](const ResCity& c) { return platform::FieldText(c.parentid) == parent; }, buf, len);
}

PELLIQ_API int Res_FindCity(const char* id, ResCity* out) {
  return FindFirst(Data().cities, [&](const ResCity& c) { return SameText(c.id, id); }, out);
}

PELLIQ_API int Res_GetCityChanel(const char* cityid, ResCityChannel* out) {
  return FindFirst(
      Data().cityChannels, [&](const ResCityChannel& c) { return SameText(c.cityid, cityid); },
      out);
}

PELLIQ_API int Res_GetEduOfficialChannel(const char* cityid, ResCityChannel* out) {
  return FindFirst(
      Data().eduChannels, [&](const ResCityChannel& c) { return SameText(c.cityid, cityid); },
      out);
}

PELLIQ_API int Res_GetCommonTypes(const char* group, const char* key, ResCommonType* buf,
                                  int len) {
  // The buffer is cleared before any lookup, so an unknown group still leaves it cleared.
  ClearBuffer(buf, len);
  const CommonTypeGroup* g = Data().FindGroup(group);
  if (!g) return 0;
  const ResCommonType* node = FindNode(*g, key ? key : "");
  // With no node for the key, the parent text is empty; otherwise it is the node's fullid. Records
  // qualify when CutAtLastDash of their fullid equals it.
  std::string parent = node ? std::string(platform::FieldText(node->fullid)) : std::string();
  return CopyList(
      g->types,
      [&](const ResCommonType& t) { return CutAtLastDash(platform::FieldText(t.fullid)) == parent; }, buf,
      len);
}

PELLIQ_API int Res_FindCommonType(const char* group, const char* key, ResCommonType* out) {
  if (!out) return 0;
  // out is zeroed first, so every failing path returns 0 with an empty record.
  std::memset(out, 0, sizeof *out);
  const CommonTypeGroup* g = Data().FindGroup(group);
  if (!g || !key) return 0;
  const ResCommonType* node = FindNode(*g, key);
  if (!node) return 0;
  *out = *node;
  return 1;
}

PELLIQ_API int Res_FindCommonTypeParents(const char* group, int depth, const char* name,
                                         ResCommonType* buf, int len) {
  ClearBuffer(buf, len);
  const CommonTypeGroup* g = Data().FindGroup(group);
  if (!g || !name) return 0;
  std::vector<ResCommonType> parents;
  for (const auto& t : g->types) {
    if (t.depth != depth || platform::FieldText(t.name) != name) continue;
    std::string parentId = CutAtLastDash(platform::FieldText(t.fullid));
    // Records whose CutAtLastDash result is empty have no parent to report.
    if (parentId.empty()) continue;
    bool known = false;
    // Each parent is kept once, compared by fullid, in the order its first matching child is met.
    for (const auto& p : parents) known = known || platform::FieldText(p.fullid) == parentId;
    if (known) continue;
    // FindNode matches on id as well as fullid, so the record found is the first one matching
    // either.
    if (const ResCommonType* node = FindNode(*g, parentId)) parents.push_back(*node);
  }
  return CopyList(parents, [](const ResCommonType&) { return true; }, buf, len);
}

PELLIQ_API int Res_GetDistinctCommonTypes(const char* group, int depth, ResCommonType* buf,
                                          int len) {
  ClearBuffer(buf, len);
  const CommonTypeGroup* g = Data().FindGroup(group);
  if (!g) return 0;
  std::vector<ResCommonType> distinct;
  for (const auto& t : g->types) {
    if (t.depth != depth) continue;
    bool seen = false;
    // The first record at the depth with each name is kept, in preorder; later ones with the same
    // name are dropped.
    for (const auto& d : distinct) seen = seen || platform::FieldText(d.name) == platform::FieldText(t.name);
    if (!seen) distinct.push_back(t);
  }
  return CopyList(distinct, [](const ResCommonType&) { return true; }, buf, len);
}

PELLIQ_API int Res_FindProps(int id, ResProp* out) {
  return FindFirst(Data().props, [&](const ResProp& p) { return p.id == id; }, out);
}

PELLIQ_API int Res_GetTasksInfo(int type, ResTaskInfo* buf, int len) {
  // Type 0 selects every task.
  return CopyList(
      Data().tasks, [&](const ResTaskInfo& t) { return type == 0 || t.type == type; }, buf, len);
}

PELLIQ_API int Res_FindTaskInfo(int id, ResTaskInfo* out) {
  // When ids repeat, the first task read wins.
  return FindFirst(Data().tasks, [&](const ResTaskInfo& t) { return t.id == id; }, out);
}
