// pelliq's configuration and resource tables and "ver.ini" in the program's
// config/ folder, read through the library's Res_* exports as a host calls
// them. The target runs from a program folder of its own; the op byte picks
// the file the rest of the input becomes (appconfig.xml, appdata.xml,
// appdata_res.xml, schools.xml, ver.ini, or a ver.ini of two lines given by
// the input that must read back as written). Every record handed out is
// terminated within its fields, and every one a list gives is found again by
// its finder.
#include <tinyxml.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "net_layer/pelliq/pelliq.h"
#include "net_layer/pelliq/res_frame.h"

namespace {

// Indexes 0 to 4 match op values 0 to 4; op 5 also writes entry 4, ver.ini. All five files are
// deleted before each input so that no earlier input's file is read.
const char* const kFiles[] = {"appconfig.xml", "appdata.xml", "appdata_res.xml", "schools.xml",
                              "ver.ini"};

// A city table for the schools' city lookups.
const char kCities[] = "<appdata><citys><c id=\"1\" name=\"A\"><c id=\"11\" name=\"B\"/></c>"
                       "<c id=\"2\" name=\"C\"/></citys></appdata>";

// N comes from the array type. The result is true when a zero byte lies within the field.
template <size_t N>
bool Terminated(const char (&field)[N]) {
  return strnlen(field, N) < N;
}

template <typename Rec, typename List>
std::vector<Rec> ListOf(List list) {
  // The first call, with a null buffer and zero length, only asks for the count.
  const int count = list(nullptr, 0);
  FUZZ_CHECK(count >= 0);
  // One row more than the count is allocated, so even a count of 0 passes a one-record buffer. For
  // a count of 3, four rows are allocated, the length is 4 * sizeof(Rec) bytes, the second call
  // must return 3, and the vector is cut back to 3.
  std::vector<Rec> rows(static_cast<size_t>(count) + 1);
  const int got = list(rows.data(), static_cast<int>(rows.size() * sizeof(Rec)));
  FUZZ_CHECK(got == count);
  rows.resize(static_cast<size_t>(got));
  return rows;
}

void AppConfig() {
  const int hosts = Res_GetServerHostCount();
  FUZZ_CHECK(hosts >= 0);
  // Every index from 0 to hosts - 1 must give a host; one past the end and -1 must give null.
  for (int i = 0; i < hosts; ++i) FUZZ_CHECK(Res_GetServerHost(i) != nullptr);
  FUZZ_CHECK(Res_GetServerHost(hosts) == nullptr && Res_GetServerHost(-1) == nullptr);
  ResAudioSetting audio;
  ResVideoSetting video;
  FUZZ_CHECK(Res_GetVoipSetting(&audio, &video) == 1);
  FUZZ_CHECK(audio.enable_aec <= 1 && audio.dtx <= 1 && video.be_remb <= 1);
  // Modules 0 to 5 are probed. Only modules 1 to 4 may have a debug log server address, and each
  // must.
  for (int module = 0; module <= 5; ++module) {
    FUZZ_CHECK(Res_WriteDebugLog(module) <= 1);
    FUZZ_CHECK((Res_GetDebugLogSvrAddress(module) != nullptr) == (module >= 1 && module <= 4));
  }
}

// The group names of <commontype> as TinyXML reads them.
std::vector<std::string> CommonTypeGroups(const std::string& text) {
  std::vector<std::string> names;
  TiXmlDocument doc;
  doc.Parse(text.c_str());
  const TiXmlElement* root = doc.RootElement();
  const TiXmlElement* types = root != nullptr ? root->FirstChildElement("commontype") : nullptr;
  // At most eight groups are taken. Text that TinyXML cannot parse has no root and so gives no
  // groups.
  for (const TiXmlElement* g = types != nullptr ? types->FirstChildElement() : nullptr;
       g != nullptr && names.size() < 8; g = g->NextSiblingElement()) {
    names.emplace_back(g->Value());
  }
  return names;
}

void AppData(const std::string& text) {
  // The cities from the top, each found again by its id; children name their parent.
  std::vector<std::string> parents = {""};
  // parents is a queue for a breadth-first walk from the top level (""). At most 64 parents are
  // listed and the queue stops growing at 256, which bounds the work on large or cyclic tables.
  for (size_t next = 0; next < parents.size() && next < 64; ++next) {
    const std::string parent = parents[next];
    for (const ResCity& city : ListOf<ResCity>([&](ResCity* buf, int len) {
           return Res_GetCitys(parent.c_str(), buf, len);
         })) {
      FUZZ_CHECK(Terminated(city.id) && Terminated(city.name) && Terminated(city.parentid));
      FUZZ_CHECK(parent == city.parentid);
      ResCity found;
      FUZZ_CHECK(Res_FindCity(city.id, &found) == 1 && std::strcmp(found.id, city.id) == 0);
      ResCityChannel channel;
      if (Res_GetCityChanel(city.id, &channel) == 1) {
        FUZZ_CHECK(std::strcmp(channel.cityid, city.id) == 0 && Terminated(channel.channelname));
      }
      if (Res_GetEduOfficialChannel(city.id, &channel) == 1) {
        FUZZ_CHECK(std::strcmp(channel.cityid, city.id) == 0);
      }
      // Empty ids are not queued, since "" would list the top level again.
      if (city.id[0] != '\0' && parents.size() < 256) parents.emplace_back(city.id);
    }
  }
  // The groups come from parsing the same text separately with TinyXML, and each listed type must
  // be found again by its fullid.
  for (const std::string& group : CommonTypeGroups(text)) {
    for (const ResCommonType& type : ListOf<ResCommonType>([&](ResCommonType* buf, int len) {
           return Res_GetCommonTypes(group.c_str(), "", buf, len);
         })) {
      FUZZ_CHECK(Terminated(type.fullid) && Terminated(type.id) && Terminated(type.name));
      ResCommonType found;
      FUZZ_CHECK(Res_FindCommonType(group.c_str(), type.fullid, &found) == 1);
      ResCommonType below[4];
      // below holds four records and its length is passed in bytes, so each of these calls must
      // report at most four.
      FUZZ_CHECK(Res_GetCommonTypes(group.c_str(), type.fullid, below, sizeof below) <= 4);
      FUZZ_CHECK(Res_FindCommonTypeParents(group.c_str(), type.depth + 1, type.name, below,
                                           sizeof below) <= 4);
      FUZZ_CHECK(Res_GetDistinctCommonTypes(group.c_str(), type.depth, below, sizeof below) <= 4);
    }
  }
  for (const ResTaskInfo& task : ListOf<ResTaskInfo>([](ResTaskInfo* buf, int len) {
         return Res_GetTasksInfo(0, buf, len);
       })) {
    FUZZ_CHECK(Terminated(task.name) && Terminated(task.text));
    ResTaskInfo found;
    FUZZ_CHECK(Res_FindTaskInfo(task.id, &found) == 1 && found.id == task.id);
  }
  // Prop ids 0 to 7 are probed; any prop that is found must carry the id it was asked for.
  for (int id = 0; id < 8; ++id) {
    ResProp prop;
    if (Res_FindProps(id, &prop) == 1) {
      FUZZ_CHECK(prop.id == id && Terminated(prop.file) && Terminated(prop.active) &&
                 Terminated(prop.name) && Terminated(prop.text));
    }
  }
}

void AppDataRes() {
  // Res_GetSkins already has the list function's shape, so it is passed directly.
  for (const ResSkin& skin : ListOf<ResSkin>(Res_GetSkins)) {
    FUZZ_CHECK(Terminated(skin.id) && Terminated(skin.file) && Terminated(skin.thumbnail));
    ResSkin found;
    FUZZ_CHECK(Res_FindSkin(skin.id, &found) == 1 && std::strcmp(found.id, skin.id) == 0);
  }
  ResSkin login;
  // The login skin's result is not checked; the call only has to run.
  Res_GetLoginSkin(&login);
  FUZZ_CHECK(Res_GetLoginWaitImg() != nullptr);
  for (const ResFaceGroup& group : ListOf<ResFaceGroup>(Res_GetSystemFaceGroups)) {
    FUZZ_CHECK(Terminated(group.title));
    for (const ResSystemFace& face : ListOf<ResSystemFace>([&](ResSystemFace* buf, int len) {
           return Res_GetSystemFaces(group.id, buf, len);
         })) {
      FUZZ_CHECK(Terminated(face.file));
      // A lookup with first argument 0 must succeed for every listed face; the call with 1 only
      // has to run.
      FUZZ_CHECK(Res_FindSystemFace(0, face.id) != nullptr);
      Res_FindSystemFace(1, face.id);
      char out[24];
      const std::string id = std::to_string(face.id);
      // Whatever the lookup returns, out must hold a terminated text.
      Res_FindUserFace(0, id.c_str(), out, sizeof out);
      FUZZ_CHECK(strnlen(out, sizeof out) < sizeof out);
    }
  }
  for (int grey = 0; grey <= 1; ++grey) {
    // Every grey value 0 to 1 and sex value 0 to 2 must give a default face.
    for (int sex = 0; sex <= 2; ++sex) FUZZ_CHECK(Res_GetDefaultFace(grey, sex) != nullptr);
  }
  for (const ResEmoticonGroup& group : ListOf<ResEmoticonGroup>(Res_GetEmoticonGroups)) {
    FUZZ_CHECK(Terminated(group.title) && Terminated(group.dir));
    for (const ResEmoticon& e : ListOf<ResEmoticon>([&](ResEmoticon* buf, int len) {
           return Res_GetEmoticons(group.id, buf, len);
         })) {
      // Group id 0 may list emoticons of any group; every other group must list only its own.
      FUZZ_CHECK((group.id == 0 || e.groupid == group.id) && Terminated(e.file) &&
                 Terminated(e.title));
      ResEmoticon found;
      FUZZ_CHECK(Res_FindEmoticon(e.groupid, e.id, &found) == 1 && found.id == e.id);
      FUZZ_CHECK(Res_FindEmoticonByName(e.title, &found) == 1 &&
                 std::strcmp(found.title, e.title) == 0);
      FUZZ_CHECK(Res_FindEmoticonByFileName(e.file, &found) == 1);
      FUZZ_CHECK(Res_FindEmoticonName(e.groupid, e.id) != nullptr);
    }
  }
  // Each embedded page template must exist, whatever appdata_res.xml holds.
  for (char* (*page)() : {Res_GetEmbWebTemplate_Bulletin, Res_GetEmbWebTemplate_Channel,
                          Res_GetEmbWebTemplate_Chat, Res_GetEmbWebTemplate_SchoolInform,
                          Res_GetEmbWebTemplate_ChatWithEboard, Res_GetEmbWebTemplate_Eboard,
                          Res_GetEmbWebTemplate_Mail, Res_GetEmbWebLoadingPage}) {
    FUZZ_CHECK(page() != nullptr);
  }
  // Tray event types 0 to 7 are probed; the fields of any type found must be terminated.
  for (int type = 0; type < 8; ++type) {
    ResTrayEventInfo info;
    if (Res_GetTrayEventInfo(type, &info) == 1) {
      FUZZ_CHECK(Terminated(info.icon1) && Terminated(info.icon2) && Terminated(info.sndfile));
    }
  }
}

void Schools() {
  // Every school of a listed city, found again by its id and its city.
  std::vector<std::string> cities = {"", "1", "11", "2"};
  // Besides "", the cities are the three ids of kCities, which op 3 writes as appdata.xml beside
  // the fuzzed schools.xml. Each listed school's cityid must equal the city asked for, so "" lists
  // only schools with an empty cityid.
  for (const std::string& city : cities) {
    for (const ResSchool& school : ListOf<ResSchool>([&](ResSchool* buf, int len) {
           return Res_GetSchools(city.c_str(), buf, len);
         })) {
      FUZZ_CHECK(Terminated(school.id) && Terminated(school.name) && city == school.cityid);
      ResSchool found;
      FUZZ_CHECK(Res_FindSchool(school.id, &found) == 1 && std::strcmp(found.id, school.id) == 0);
      ResCity in;
      if (Res_FindSchoolCity(school.id, &in) == 1) {
        FUZZ_CHECK(std::strcmp(in.id, found.cityid) == 0);
      }
    }
  }
  ResSchool none;
  // A null school id must find nothing.
  FUZZ_CHECK(Res_FindSchool(nullptr, &none) == 0);
}

void Version(const std::string& expected) {
  char whole[512];
  // The full version must read into 512 bytes, terminated. For op 5 with two plain lines it must
  // equal "first,second".
  FUZZ_CHECK(Res_GetLocalVersion(whole, sizeof whole) == 1);
  FUZZ_CHECK(strnlen(whole, sizeof whole) < sizeof whole);
  if (!expected.empty()) FUZZ_CHECK(expected == whole);
  for (int size : {1, 2, 7}) {
    char small[8];
    // The buffer is prefilled with 'x' so that a buffer left unwritten fails the termination
    // check.
    std::memset(small, 'x', sizeof small);
    Res_GetLocalVersion(small, size);
    // Each small read must end within its size and match the first size - 1 bytes of the full
    // version. For size 2, that is one character followed by a zero byte.
    FUZZ_CHECK(strnlen(small, static_cast<size_t>(size)) < static_cast<size_t>(size));
    FUZZ_CHECK(std::strncmp(small, whole, static_cast<size_t>(size) - 1) == 0);
  }
}

// Two lines a ver.ini reader takes as they are.
bool PlainLine(std::string_view line) {
  // A line must be non-empty, at most 199 bytes, and free of CR, LF and NUL bytes; only then is
  // the expected version set.
  return !line.empty() && line.size() <= 199 && line.find_first_of(std::string_view("\r\n\0", 3)) ==
                                                    std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
  // This runs first because it re-executes the process and returns only in the copy.
  // UsePrivateHome then sets the variables inside that copy.
  fuzz::UsePrivateProgramFolder(*argv);
  fuzz::UsePrivateHome();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  // The value lies in 0 to 5; an empty input gives byte 0, which is appconfig.xml.
  const int op = in.Byte() % 6;
  // This is the config folder beside the running copy, inside TempDir().
  const std::string config = pelliq::GetExeDir() + "config/";
  for (const char* name : kFiles) std::filesystem::remove(config + name);
  std::string text(in.Rest());
  std::string expected;
  if (op == 5) {
    // For op 5 the text splits at the first "\n". The rest becomes the second line, so a rest that
    // holds another newline fails PlainLine and leaves expected empty. For example, "1.0\n2.0"
    // becomes "1.0\r\n2.0\r\n" with expected "1.0,2.0".
    fuzz::Input lines(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    const std::string first(lines.Field("\n"));
    const std::string second(lines.Rest());
    if (PlainLine(first) && PlainLine(second)) expected = first + "," + second;
    text = first + "\r\n" + second + "\r\n";
  }
  fuzz::WriteFile(config + kFiles[op == 5 ? 4 : op], text);
  if (op == 3) fuzz::WriteFile(config + "appdata.xml", kCities);
  // The tables are reloaded after the files are written, so the exports read this input's files.
  pelliq::ReloadTablesForTesting();
  switch (op) {
    case 0: AppConfig(); break;
    case 1: AppData(text); break;
    case 2: AppDataRes(); break;
    case 3: Schools(); break;
    default: Version(expected); break;
  }
  return 0;
}
