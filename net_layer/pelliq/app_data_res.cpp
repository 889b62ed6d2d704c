// ResAppDataRes: skins, faces, emoticons, web templates and tray events of
// "appdata_res.xml", and the twenty-four exports that answer from them.
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "net_layer/pelliq/pelliq.h"
#include "net_layer/pelliq/record_list.h"
#include "net_layer/pelliq/res_frame.h"
#include "net_layer/pelliq/xml_reader.h"
#include "platform/text/text.h"

namespace pelliq {
namespace {

// One user face from a face group, kept with its group id and grey path in a single flat vector in
// document order, so lookups by id alone and listings filtered by group both answer from it.
struct SystemFace {
  int32_t id;
  // Copies the enclosing group's id; Res_GetSystemFaces filters on it, where 0 means every group.
  int32_t groupid;
  std::string file;   // at most 259 characters
  std::string gfile;  // the grey variant
};

// The enumerators index both templates and kTemplateElements, so a new template goes at the same
// position in both, before kTemplateCount; kNotice is the slot served by
// Res_GetEmbWebTemplate_SchoolInform.
enum Template { kBulletin, kChannel, kChat, kNotice, kChatWithEboard, kEboard, kMail,
                kLoadingPage, kTemplateCount };
// Element names looked up under emweb_template, one per Template value in enum order.
constexpr const char* kTemplateElements[kTemplateCount] = {
    "marquee_bulletin", "channel", "chat", "notice", "chatwitheboard", "eboard", "mail",
    "loadingpage"};

// Maps a tray event's type attribute to its number by exact, case-sensitive match: "email" gives
// 1, "chat" 2, "sysmsg" 3, "friendlogin" 4 and "login" 5.
int32_t TrayType(const char* text) {
  static constexpr struct {
    const char* text;
    int32_t type;
  } kTypes[] = {{"email", 1}, {"chat", 2}, {"sysmsg", 3}, {"friendlogin", 4}, {"login", 5}};
  if (text)
    for (const auto& t : kTypes)
      if (std::strcmp(text, t.text) == 0) return t.type;
  // A null attribute or any other text, "Chat" included, falls back to 3, the same number as
  // "sysmsg".
  return 3;
}

// Takes text by value and keeps at most max bytes: Cut("abcdef", 4) gives "abcd", and shorter text
// comes back unchanged.
std::string Cut(std::string text, std::size_t max) {
  if (text.size() > max) text.resize(max);
  return text;
}

// Holds every table of appdata_res.xml. The exports reach it only through Res() and hand out
// data() pointers into its strings and vectors, so these members must not be resized or reassigned
// once Load has run.
class ResAppDataRes {
 public:
  ResAppDataRes() : exeDir_(GetExeDir()) {
    // Zeroes the login skin first, so when the document has no logindlg bg element,
    // Res_GetLoginSkin hands out a record of empty texts.
    std::memset(&loginSkin, 0, sizeof loginSkin);
    // Load runs inside the constructor, so every table is filled before any export reads it; a
    // document without a root leaves every table empty.
    Load();
  }

  std::vector<ResSkin> skins;
  ResSkin loginSkin;
  std::string loginWaitImg;
  std::vector<SystemFace> faces;
  std::vector<ResFaceGroup> faceGroups;
  std::vector<ResTrayEventInfo> trayEvents;
  std::vector<ResEmoticon> emoticons;
  std::vector<ResEmoticonGroup> emoticonGroups;
  std::string defaultFaceMan, defaultFaceWomen, greyFaceMan, greyFaceWomen;
  // Indexed by Template; a slot stays empty when its element or file attribute is absent.
  std::string templates[kTemplateCount];

 private:
  // Every relative file attribute is joined to this folder. It is set in the member initialiser
  // list, so it is ready before the constructor body calls Load.
  const std::string exeDir_;

  // Program folder + dir, with a trailing separator.
  std::string GroupFolder(const TiXmlElement* e) const {
    // The separator added at the end lets each face or emoticon file name be appended directly to
    // the result.
    std::string folder = exeDir_;
    folder += AttrText(e, "dir");
    AppendSeparator(folder);
    return folder;
  }

  // Program folder + file, and the grey variant with "g" before the file
  // name; both empty when the attribute is absent or empty.
  void ReadDefaultFace(const char* file, std::string& face, std::string& grey) const {
    // With a file attribute "img/m.png", face is the program folder joined with it and grey is the
    // same path with the file name "gm.png".
    face = JoinIfNotEmpty(exeDir_, file);
    // grey is only assigned when face is non-empty; the members start empty, so an absent
    // attribute leaves both empty.
    if (!face.empty()) grey = ReplaceFileName(face, "g" + GetFileNamePart(face));
  }

  // Each text is copied bounded into its fixed field, and each file path is resolved against the
  // program folder first.
  ResSkin ReadSkin(const TiXmlElement* e) const {
    ResSkin s = Zeroed<ResSkin>();
    platform::CopyBounded(s.id, AttrText(e, "id"));
    platform::CopyBounded(s.fontcolor, AttrText(e, "fontcolor"));
    platform::CopyBounded(s.formbordercolor, AttrText(e, "formbordercolor"));
    platform::CopyBounded(s.file, JoinIfNotEmpty(exeDir_, Attr(e, "file")));
    platform::CopyBounded(s.tilefile, JoinIfNotEmpty(exeDir_, Attr(e, "tilefile")));
    platform::CopyBounded(s.thumbnail, JoinIfNotEmpty(exeDir_, Attr(e, "thumbnail")));
    // A skin without its own thumbnail shows its main image: the whole 260-byte file field is
    // copied, which matches the size of thumbnail.
    if (s.thumbnail[0] == '\0') std::memcpy(s.thumbnail, s.file, sizeof s.file);
    return s;
  }

  void Load() {
    TiXmlDocument doc;
    TiXmlElement* root = LoadConfigRoot(doc, "appdata_res.xml");
    if (!root) return;

    if (TiXmlElement* skin = Child(root, "skin")) {
      TiXmlElement* mainbg = Child(skin, "mainbg");
      if (!mainbg) return;
      // Each child of mainbg becomes a skin whatever its tag, in document order, so Res_GetSkins
      // lists them in that order and Res_FindSkin returns the first of any duplicate ids.
      for (TiXmlElement* e = mainbg->FirstChildElement(); e; e = e->NextSiblingElement())
        skins.push_back(ReadSkin(e));
      TiXmlElement* logindlg = Child(skin, "logindlg");
      if (!logindlg) return;
      if (TiXmlElement* bg = Child(logindlg, "bg")) loginSkin = ReadSkin(bg);
      if (TiXmlElement* wait = Child(logindlg, "waitting"))
        loginWaitImg = JoinIfNotEmpty(exeDir_, Attr(wait, "file"));
    }

    if (TiXmlElement* uf = Child(root, "userfaces")) {
      for (TiXmlElement* g = uf->FirstChildElement(); g; g = g->NextSiblingElement()) {
        ResFaceGroup group = Zeroed<ResFaceGroup>();
        group.id = platform::ParseLeadingInt(Attr(g, "id"));
        platform::CopyBounded(group.title, AttrText(g, "title"));
        faceGroups.push_back(group);
        // Computed once per group and prefixed to every face file in it.
        const std::string folder = GroupFolder(g);
        for (TiXmlElement* f = g->FirstChildElement(); f; f = f->NextSiblingElement()) {
          std::string file(AttrText(f, "file"));
          // Both paths are cut to 259 bytes so they fit, with the terminator, into the 260 bytes
          // of ResSystemFace.file. The grey path puts "g" right after the folder: folder "F/" with
          // file "a.png" gives "F/a.png" and "F/ga.png".
          faces.push_back({platform::ParseLeadingInt(Attr(f, "id")), group.id,
                           Cut(folder + file, 259), Cut(folder + "g" + file, 259)});
        }
      }
      // Default faces come from attributes on userfaces itself, not from any group, and are what
      // Res_GetDefaultFace returns.
      ReadDefaultFace(Attr(uf, "defaultface_man"), defaultFaceMan, greyFaceMan);
      ReadDefaultFace(Attr(uf, "defaultface_women"), defaultFaceWomen, greyFaceWomen);
    }

    if (TiXmlElement* em = Child(root, "emoticons")) {
      for (TiXmlElement* g = em->FirstChildElement(); g; g = g->NextSiblingElement()) {
        ResEmoticonGroup group = Zeroed<ResEmoticonGroup>();
        group.id = platform::ParseLeadingInt(Attr(g, "id"));
        platform::CopyBounded(group.title, AttrText(g, "title"));
        platform::CopyBounded(group.dir, GroupFolder(g));
        group.size = platform::ParseLeadingInt(Attr(g, "size"));
        emoticonGroups.push_back(group);
        // Emoticon paths are built from the dir text as stored in the group record rather than
        // from GroupFolder again, so each emoticon's file starts with exactly its group's dir
        // field.
        const std::string dir(platform::FieldText(group.dir));
        for (TiXmlElement* e = g->FirstChildElement(); e; e = e->NextSiblingElement()) {
          ResEmoticon emo = Zeroed<ResEmoticon>();
          emo.id = platform::ParseLeadingInt(Attr(e, "id"));
          emo.groupid = group.id;
          // file therefore holds the full path, and Res_FindEmoticonByFileName must be given that
          // full path, not the bare file attribute.
          platform::CopyBounded(emo.file, dir + std::string(AttrText(e, "file")));
          platform::CopyBounded(emo.title, AttrText(e, "title"));
          emoticons.push_back(emo);
        }
      }
    }

    if (TiXmlElement* web = Child(root, "emweb_template")) {
      // Each template is looked up by element name, not by position, so the order of elements in
      // the document does not matter.
      for (int t = 0; t < kTemplateCount; ++t)
        if (TiXmlElement* e = Child(web, kTemplateElements[t]))
          templates[t] = JoinIfNotEmpty(exeDir_, Attr(e, "file"));
    }

    if (TiXmlElement* tray = Child(root, "trayevent")) {
      for (TiXmlElement* e = tray->FirstChildElement(); e; e = e->NextSiblingElement()) {
        ResTrayEventInfo info = Zeroed<ResTrayEventInfo>();
        // Unknown types become 3, so several entries can share a type; Res_GetTrayEventInfo
        // returns the first of them in document order.
        info.type = TrayType(Attr(e, "type"));
        platform::CopyBounded(info.icon1, JoinIfNotEmpty(exeDir_, Attr(e, "icon1")));
        platform::CopyBounded(info.icon2, JoinIfNotEmpty(exeDir_, Attr(e, "icon2")));
        platform::CopyBounded(info.sndfile, JoinIfNotEmpty(exeDir_, Attr(e, "sndfile")));
        trayEvents.push_back(info);
      }
    }
  }
};

// Helpers and exports alike reach the loaded tables only through here.
ResAppDataRes& Res() { return Table<ResAppDataRes>(); }

// Linear search over all groups by id alone: when two groups share a face id, the earlier one in
// document order wins, and an unknown id gives nullptr.
const SystemFace* FindFace(int id) {
  for (const auto& f : Res().faces)
    if (f.id == id) return &f;
  return nullptr;
}

// Matches both ids, so the same emoticon id in two groups stays distinct; unlike Res_GetEmoticons,
// a groupid of 0 here only matches group 0.
const ResEmoticon* FindEmoticon(int groupid, int id) {
  for (const auto& e : Res().emoticons)
    if (e.groupid == groupid && e.id == id) return &e;
  return nullptr;
}

// Decides whether a face text is a system face id: "12" is, while "", "-3", " 12" and "12a" are
// not, so a sign or space sends the text down the custom-face path.
bool IsDigitsOnly(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace
}  // namespace pelliq

using namespace pelliq;

// The filter accepts every skin, so this lists all skins in document order.
PELLIQ_API int Res_GetSkins(ResSkin* buf, int len) {
  return CopyList(Res().skins, [](const ResSkin&) { return true; }, buf, len);
}

// A null id is refused before the search; otherwise this takes the first skin whose id text equals
// id exactly.
PELLIQ_API int Res_FindSkin(const char* id, ResSkin* out) {
  if (!id) return 0;
  return FindFirst(Res().skins, [&](const ResSkin& s) { return platform::FieldText(s.id) == id; }, out);
}

PELLIQ_API int Res_GetLoginSkin(ResSkin* out) {
  if (!out) return 0;
  *out = Res().loginSkin;
  return 1;
}

// Returns the string's own buffer, so an absent wait image gives a pointer to an empty string, not
// null.
PELLIQ_API char* Res_GetLoginWaitImg(void) { return Res().loginWaitImg.data(); }

PELLIQ_API int Res_GetSystemFaceGroups(ResFaceGroup* buf, int len) {
  return CopyList(Res().faceGroups, [](const ResFaceGroup&) { return true; }, buf, len);
}

// groupid 0 lists faces of every group. Each face is converted to the public record, which carries
// only id and file, so the group and grey path are not returned.
PELLIQ_API int Res_GetSystemFaces(int groupid, ResSystemFace* buf, int len) {
  return CopyList(
      Res().faces, [&](const SystemFace& f) { return groupid == 0 || f.groupid == groupid; },
      [](const SystemFace& f) {
        ResSystemFace r = Zeroed<ResSystemFace>();
        r.id = f.id;
        platform::CopyBounded(r.file, f.file);
        return r;
      },
      buf, len);
}

// A nonzero grey picks the grey path. The pointer is into the table's own string, and an unknown
// id gives null.
PELLIQ_API char* Res_FindSystemFace(int grey, int id) {
  SystemFace* face = const_cast<SystemFace*>(FindFace(id));
  if (!face) return nullptr;
  return grey ? face->gfile.data() : face->file.data();
}

PELLIQ_API int Res_FindUserFace(int grey, const char* face, char* out, int outlen) {
  if (!out || outlen <= 0) return 0;
  // out is zeroed before anything else, so every early return leaves it empty.
  std::memset(out, 0, static_cast<std::size_t>(outlen));
  const std::size_t size = static_cast<std::size_t>(outlen);
  std::string_view text = face ? face : "";
  std::string path;
  // A face text of digits only is a system face id: "7" with grey 1 gives the grey path of face 7,
  // or nothing when there is no face 7.
  if (IsDigitsOnly(text)) {
    if (const char* file = Res_FindSystemFace(grey, platform::ParseLeadingInt(face))) path = file;
  } else {
    // A custom face names a file of the shared custom-face folder; a name
    // that would leave that folder is refused.
    if (!text.empty() && !IsPlainFileName(text)) return 0;
    const std::string& base = GetUserDataFolder();
    if (base.empty()) return 0;
    // Custom faces for all users share one folder under the user data folder; it is created when
    // it is not yet a directory.
    std::string folder = base + "allusers/customface/";
    if (!IsDirectory(folder.c_str())) MakeDirs(folder, base);
    // Face "me.png" with grey set gives base + "allusers/customface/gme.png".
    path = folder + (grey ? "g" : "") + std::string(text);
  }
  // A cut path names something else (a parent folder, say): a path that does
  // not fit is a failure with out left empty.
  if (path.size() >= size) return 0;
  platform::CopyBounded(out, size, path);
  struct stat st {};
  // A path that fits but that stat cannot find still gives 0, while out keeps the path.
  return out[0] != '\0' && stat(out, &st) == 0 ? 1 : 0;
}

// sex 1 picks the man's faces; any other value, 0 included, picks the women's. A nonzero grey
// picks the grey path.
PELLIQ_API char* Res_GetDefaultFace(int grey, int sex) {
  auto& r = Res();
  if (sex == 1) return grey ? r.greyFaceMan.data() : r.defaultFaceMan.data();
  return grey ? r.greyFaceWomen.data() : r.defaultFaceWomen.data();
}

PELLIQ_API int Res_GetEmoticonGroups(ResEmoticonGroup* buf, int len) {
  return CopyList(Res().emoticonGroups, [](const ResEmoticonGroup&) { return true; }, buf, len);
}

// groupid 0 lists the emoticons of every group.
PELLIQ_API int Res_GetEmoticons(int groupid, ResEmoticon* buf, int len) {
  return CopyList(
      Res().emoticons, [&](const ResEmoticon& e) { return groupid == 0 || e.groupid == groupid; },
      buf, len);
}

// A missing emoticon and a null out both give 0, with out untouched.
PELLIQ_API int Res_FindEmoticon(int groupid, int id, ResEmoticon* out) {
  const ResEmoticon* e = FindEmoticon(groupid, id);
  if (!e || !out) return 0;
  *out = *e;
  return 1;
}

// Takes the first emoticon, in document order, whose title equals title exactly.
PELLIQ_API int Res_FindEmoticonByName(const char* title, ResEmoticon* out) {
  if (!title) return 0;
  return FindFirst(
      Res().emoticons, [&](const ResEmoticon& e) { return platform::FieldText(e.title) == title; }, out);
}

PELLIQ_API int Res_FindEmoticonByFileName(const char* file, ResEmoticon* out) {
  if (!file) return 0;
  return FindFirst(
      Res().emoticons, [&](const ResEmoticon& e) { return platform::FieldText(e.file) == file; }, out);
}

// Returns the title field inside the table's record, or null when no emoticon matches both ids.
PELLIQ_API char* Res_FindEmoticonName(int groupid, int id) {
  ResEmoticon* e = const_cast<ResEmoticon*>(FindEmoticon(groupid, id));
  return e ? e->title : nullptr;
}

// Each of these returns the path stored in one Template slot; an absent template gives an empty
// string, not null.
PELLIQ_API char* Res_GetEmbWebTemplate_Bulletin(void) { return Res().templates[kBulletin].data(); }
PELLIQ_API char* Res_GetEmbWebTemplate_Channel(void) { return Res().templates[kChannel].data(); }
PELLIQ_API char* Res_GetEmbWebTemplate_Chat(void) { return Res().templates[kChat].data(); }
PELLIQ_API char* Res_GetEmbWebTemplate_SchoolInform(void) {
  return Res().templates[kNotice].data();
}
PELLIQ_API char* Res_GetEmbWebTemplate_ChatWithEboard(void) {
  return Res().templates[kChatWithEboard].data();
}
PELLIQ_API char* Res_GetEmbWebTemplate_Eboard(void) { return Res().templates[kEboard].data(); }
PELLIQ_API char* Res_GetEmbWebTemplate_Mail(void) { return Res().templates[kMail].data(); }
PELLIQ_API char* Res_GetEmbWebLoadingPage(void) { return Res().templates[kLoadingPage].data(); }

// Looks up by the numbers TrayType assigns: 2 finds the first chat event.
PELLIQ_API int Res_GetTrayEventInfo(int type, ResTrayEventInfo* out) {
  return FindFirst(
      Res().trayEvents, [&](const ResTrayEventInfo& t) { return t.type == type; }, out);
}
