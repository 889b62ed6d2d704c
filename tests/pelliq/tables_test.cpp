// The configuration and resource tables read from the program's config/
// folder: lists, finders, the count-only form and damaged documents.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "net_layer/pelliq/pelliq.h"
#include "pelliq/program_folder.h"
#include "support/fifo_reader.h"

using pelliq_test::ConfigFiles;
using pelliq_test::Library;
using pelliq_test::ProgramDir;

namespace {

// Drives the library's Res_ functions against XML and INI files that PELLIQ_ENTER_PROGRAM_FOLDER
// places in the program's config/ folder, through entry points fetched from a Library with
// PELLIQ_FN. Each test writes its files before it constructs Library, so the library only ever
// sees that test's files. List functions are checked in three forms: a null buffer that returns
// the full count, a byte size that caps how many whole records are written, and finders that fill
// one record. Later tests feed damaged, deeply nested, oversized and non-regular files, and derive
// folders from the user's documents folder. kAppConfig mixes "1", "True", "TRUE", "true", letters
// and missing values, so the tests can pin which spellings each field accepts.
const char kAppConfig[] = R"(<?xml version="1.0" encoding="utf-8"?>
<config>
  <hosts>
    <login url="udp://login.example:9000"/>
    <!-- update server -->
    <update url="http://update.example/ver"/>
    <!-- file server -->
    <file url="http://files.example/"/>
  </hosts>
  <debuglog>
    <talvo value="1"/>
    <oranth value="True"/>
    <tessel value="TRUE" logsvr="10.0.0.7:514"/>
    <client/>
  </debuglog>
  <voip>
    <audio_setting>
      <enable_agc value="true"/>
      <enable_cng value="1"/>
      <enable_ns/>
      <codec_selection value="9abc"/>
      <modevad value="letters"/>
      <soundvol value="  -12"/>
    </audio_setting>
    <video_setting>
      <be_remb value="true"/>
      <image_scale_enabled value="TRUE"/>
      <frame_size value="7"/>
      <max_bitrate/>
    </video_setting>
  </voip>
</config>
)";

// Hosts come back in document order; the comments between the hosts children are not counted, so
// three hosts give indices 0 to 2 and anything outside that range gives null.
TEST(PelliqAppConfig, HostsDebugLogsAndVoice) {
  PELLIQ_ENTER_PROGRAM_FOLDER(ConfigFiles{{"appconfig.xml", kAppConfig}});
  Library lib;
  EXPECT_EQ(PELLIQ_FN(lib, Res_GetServerHostCount)(), 3);
  auto host = PELLIQ_FN(lib, Res_GetServerHost);
  EXPECT_STREQ(host(0), "udp://login.example:9000");
  EXPECT_STREQ(host(1), "http://update.example/ver");
  EXPECT_STREQ(host(2), "http://files.example/");
  EXPECT_EQ(host(3), nullptr);
  EXPECT_EQ(host(-1), nullptr);

  auto debugLog = PELLIQ_FN(lib, Res_WriteDebugLog);
  auto logSvr = PELLIQ_FN(lib, Res_GetDebugLogSvrAddress);
  // expected[m] is the flag for module m; of modules 0 to 5 only 1 and 3 read as enabled, even
  // though the debuglog values include "True", "TRUE" and a missing value.
  const int expected[] = {0, 1, 0, 1, 0, 0};
  for (int m = 0; m <= 5; ++m) EXPECT_EQ(debugLog(m), expected[m]) << "module " << m;
  // Indices 1 and 3 both give a text, and 1 gives the empty text because it has no logsvr; 0 and 5
  // are out of range and give null.
  EXPECT_STREQ(logSvr(3), "10.0.0.7:514");
  EXPECT_STREQ(logSvr(1), "");
  EXPECT_EQ(logSvr(5), nullptr);
  EXPECT_EQ(logSvr(0), nullptr);

  ResAudioSetting audio;
  ResVideoSetting video;
  // Filling both records with 0xAA means any byte the call leaves alone shows up as 0xAA rather
  // than a lucky zero; the padding checks further down rely on this.
  std::memset(&audio, 0xAA, sizeof audio);
  std::memset(&video, 0xAA, sizeof video);
  ASSERT_EQ(PELLIQ_FN(lib, Res_GetVoipSetting)(&audio, &video), 1);
  // Fields are read by raw byte offset, so these checks also pin the layout of ResAudioSetting and
  // ResVideoSetting; i32 copies four bytes with memcpy so that it never reads an unaligned int.
  const auto* a = reinterpret_cast<const uint8_t*>(&audio);
  auto i32 = [](const void* base, int off) {
    int32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(base) + off, 4);
    return v;
  };
  EXPECT_EQ(a[0], 1);   // enable_aec default
  EXPECT_EQ(a[1], 0);   // enable_agc "true" is not "1"
  EXPECT_EQ(a[3], 1);   // enable_cng "1"
  EXPECT_EQ(a[4], 0);   // enable_ns without value
  EXPECT_EQ(a[9] | a[10] | a[11], 0);  // reserved
  // Only the leading number counts, after leading spaces and a sign: "9abc" gives 9, "letters"
  // gives 0 and "  -12" gives -12.
  EXPECT_EQ(i32(a, 12), 9);       // codec_selection "9abc"
  EXPECT_EQ(a[16], 1);            // dtx default
  EXPECT_EQ(i32(a, 20), 0);       // modevad of letters only
  EXPECT_EQ(i32(a, 52), -12);     // soundvol
  // kAppConfig sets neither value, so these are the defaults that MissingFileKeepsDefaults reads
  // through bitrate and transrate.
  EXPECT_EQ(i32(a, 64), 48000);
  EXPECT_EQ(i32(a, 68), 32000);
  const auto* v = reinterpret_cast<const uint8_t*>(&video);
  // frame_size sits at offset 0 and takes the 7 from the file; its default is 5.
  EXPECT_EQ(i32(v, 0), 7);
  EXPECT_EQ(i32(v, 8), 150);  // max_bitrate without value keeps its default
  // Unlike the audio flags, be_remb accepts the word "true".
  EXPECT_EQ(v[28], 1);        // be_remb "true"
  EXPECT_EQ(v[40], 1);
  // The bytes after the flags at 28 and 40 must be written as zero, not left at 0xAA.
  EXPECT_EQ(v[29] | v[30] | v[31] | v[41] | v[42] | v[43], 0);
  // A null audio record fails the whole call with 0, even though the video record is given.
  EXPECT_EQ(PELLIQ_FN(lib, Res_GetVoipSetting)(nullptr, &video), 0);
}

// Without appconfig.xml there are no hosts, but the voice call still succeeds and fills defaults,
// including soundvol 255; logging address index 4 still gives the empty text, not null.
TEST(PelliqAppConfig, MissingFileKeepsDefaults) {
  PELLIQ_ENTER_PROGRAM_FOLDER(ConfigFiles{});
  Library lib;
  EXPECT_EQ(PELLIQ_FN(lib, Res_GetServerHostCount)(), 0);
  EXPECT_EQ(PELLIQ_FN(lib, Res_GetServerHost)(0), nullptr);
  ResAudioSetting audio;
  ResVideoSetting video;
  ASSERT_EQ(PELLIQ_FN(lib, Res_GetVoipSetting)(&audio, &video), 1);
  EXPECT_EQ(audio.bitrate, 48000);
  EXPECT_EQ(audio.transrate, 32000);
  EXPECT_EQ(audio.soundvol, 255);
  EXPECT_EQ(video.frame_size, 5);
  EXPECT_EQ(video.be_remb, 1);
  EXPECT_STREQ(PELLIQ_FN(lib, Res_GetDebugLogSvrAddress)(4), "");
}

// The city tree nests p, c and d elements three deep, and one id of ten digits tests the cut to
// seven characters. The names that repeat under commontype (Maths twice, Algebra under two
// parents, Same twice under g1) feed the distinct and parents searches, and "777x" tests number
// parsing.
const char kAppData[] = R"(<appdata>
  <citys>
    <p id="11" name="Province">
      <c id="12" name="CityA"><d id="121" name="District"/></c>
      <c id="13" name="CityB"/>
    </p>
    <p id="1234567890" name="Long"><c id="99" name="UnderLong"/></p>
  </citys>
  <citychannel>
    <ch cityid="12" channelid="501" channelname="A channel"/>
    <ch cityid="12" channelid="502" channelname="second"/>
  </citychannel>
  <eduofficialchannel>
    <ch cityid="13" channelid="777x" channelname="Edu B"/>
  </eduofficialchannel>
  <commontype>
    <subject>
      <t id="1" name="Maths">
        <t id="2" name="Algebra"/>
        <t id="3" name="Geometry"/>
      </t>
      <t id="4" name="Physics">
        <t id="5" name="Algebra"/>
      </t>
      <t id="6" name="Maths"/>
    </subject>
    <grade><t id="g1" name="One"><t id="x" name="Same"/><t id="y" name="Same"/></t></grade>
  </commontype>
  <props>
    <p id="3" type="2" name="Flower">A red flower</p>
    <p id="4" type="1" name="Cup"/>
  </props>
  <tasks>
    <t id="1" workload="5" type="1" reward_jb="10" reward_yb="20" reward_score="30" name="Login">Log in daily</t>
    <t id="2" workload="1" type="2" name="Share"/>
    <t id="3" type="1" name="Chat"/>
  </tasks>
</appdata>
)";

// Every file, dir and icon attribute is a relative path that the library prefixes with
// ProgramDir(). The tray types "Chat" and "chat" differ only in case, and the second emoticon dir
// already ends in '/'.
const char kAppDataRes[] = R"(<res>
  <skin>
    <mainbg>
      <s id="blue" fontcolor="#000000" formbordercolor="#111111" file="skins/blue.png" tilefile="skins/blue_t.png" thumbnail="skins/blue_s.png"/>
      <s id="green" file="skins/green.png"/>
      <s id="red" file="skins/red.png"/>
    </mainbg>
    <logindlg>
      <bg id="login" file="skins/login.png"/>
      <waitting file="img/wait.gif"/>
    </logindlg>
  </skin>
  <propspic>
    <p propid="3" file="props/flower.png" active="props/flower_a.png"/>
    <p propid="0" file="props/none.png"/>
    <p propid="4" file=""/>
  </propspic>
  <userfaces defaultface_man="faces/man.bmp" defaultface_women="faces/women.bmp">
    <g id="1" title="Classic" dir="faces">
      <f id="12" file="1.bmp"/>
      <f id="13" file="2.bmp"/>
    </g>
    <g id="2" title="Other" dir="faces2">
      <f id="21" file="x.bmp"/>
    </g>
  </userfaces>
  <emoticons>
    <g id="1" title="Smiles" dir="emo/smiles" size="24">
      <e id="1" file="smile.gif" title="smile"/>
      <e id="2" file="wink.gif" title="wink"/>
    </g>
    <g id="2" title="Cats" dir="emo/cats/" size="32">
      <e id="1" file="cat.gif" title="cat"/>
    </g>
  </emoticons>
  <emweb_template>
    <marquee_bulletin file="web/bulletin.html"/>
    <channel file="web/channel.html"/>
    <chat file="web/chat.html"/>
    <notice file="web/notice.html"/>
    <chatwitheboard file="web/cwe.html"/>
    <eboard file="web/eboard.html"/>
    <mail file="web/mail.html"/>
    <loadingpage file="web/loading.html"/>
  </emweb_template>
  <trayevent>
    <e type="email" icon1="i/m1.ico" icon2="i/m2.ico" sndfile="s/mail.wav"/>
    <e type="Chat" icon1="i/c1.ico"/>
    <e type="chat" icon1="i/c2.ico"/>
    <e type="login"/>
  </trayevent>
</res>
)";

TEST(PelliqAppData, CityTreeAndChannels) {
  PELLIQ_ENTER_PROGRAM_FOLDER(ConfigFiles{{"appdata.xml", kAppData}});
  Library lib;
  // getCitys takes a parent id, a buffer and the buffer's size in bytes; a null parent, like ""
  // further down, means the top level, which has two entries here.
  auto getCitys = PELLIQ_FN(lib, Res_GetCitys);
  EXPECT_EQ(getCitys(nullptr, nullptr, 0), 2);
  EXPECT_EQ(getCitys("11", nullptr, 100), 2);  // no buffer: count only
  ResCity cities[4];
  // The 0x55 fill shows which records were written.
  std::memset(cities, 0x55, sizeof cities);
  ASSERT_EQ(getCitys("11", cities, sizeof cities), 2);
  EXPECT_STREQ(cities[0].id, "12");
  EXPECT_STREQ(cities[0].name, "CityA");
  // parentid is filled from the enclosing element, even though the c elements carry no such
  // attribute.
  EXPECT_STREQ(cities[0].parentid, "11");
  EXPECT_STREQ(cities[1].id, "13");
  EXPECT_EQ(cities[2].id[0], 0x55);  // nothing written past the matches
  // One whole record plus 95 bytes holds only one record, so a partial record never counts.
  EXPECT_EQ(getCitys("11", cities, sizeof(ResCity) + 95), 1);  // room for one only
  // A negative size returns the full count of 2, as the count-only form does.
  EXPECT_EQ(getCitys("11", cities, -5), 2);
  // Children are found at the third level too: city 12 has the single district 121.
  ASSERT_EQ(getCitys("12", cities, sizeof cities), 1);
  EXPECT_STREQ(cities[0].id, "121");
  ASSERT_EQ(getCitys("", cities, sizeof cities), 2);
  EXPECT_STREQ(cities[0].id, "11");
  EXPECT_STREQ(cities[1].id, "1234567");  // ids keep seven characters
  // Children of the long id still find their cut parent.
  ASSERT_EQ(getCitys("1234567", cities, sizeof cities), 1);
  EXPECT_STREQ(cities[0].id, "99");

  ResCity c;
  std::memset(&c, 0x55, sizeof c);
  // The finder searches every depth, so the third-level "121" is found directly.
  ASSERT_EQ(PELLIQ_FN(lib, Res_FindCity)("121", &c), 1);
  EXPECT_STREQ(c.name, "District");
  EXPECT_EQ(c.name[79], 0);  // unwritten bytes are zero
  ResCity untouched;
  std::memset(&untouched, 0x33, sizeof untouched);
  // A failed lookup leaves the record as it was; Res_FindCommonType below clears its record
  // instead.
  EXPECT_EQ(PELLIQ_FN(lib, Res_FindCity)("404", &untouched), 0);
  EXPECT_EQ(untouched.id[0], 0x33);
  EXPECT_EQ(PELLIQ_FN(lib, Res_FindCity)(nullptr, &untouched), 0);

  ResCityChannel ch;
  // City 12 has two channels and the first in document order, 501, is returned.
  ASSERT_EQ(PELLIQ_FN(lib, Res_GetCityChanel)("12", &ch), 1);
  EXPECT_EQ(ch.channelid, 501);
  EXPECT_STREQ(ch.channelname, "A channel");
  ASSERT_EQ(PELLIQ_FN(lib, Res_GetEduOfficialChannel)("13", &ch), 1);
  // "777x" parses as 777.
  EXPECT_EQ(ch.channelid, 777);
  // The edu table is separate from citychannel, so city 12's channels are not found here.
  EXPECT_EQ(PELLIQ_FN(lib, Res_GetEduOfficialChannel)("12", &ch), 0);
}

TEST(PelliqAppData, CommonTypeTrees) {
  PELLIQ_ENTER_PROGRAM_FOLDER(ConfigFiles{{"appdata.xml", kAppData}});
  Library lib;
  // The parent is a fullid, which is the ids along the path joined by '-' (e.g. "1-2" for Algebra
  // under Maths), and the result fills only that parent's direct children.
  auto getTypes = PELLIQ_FN(lib, Res_GetCommonTypes);
  ResCommonType t[8];
  ASSERT_EQ(getTypes("subject", "1", t, sizeof t), 2);
  EXPECT_EQ(t[0].depth, 2);
  EXPECT_STREQ(t[0].fullid, "1-2");
  EXPECT_STREQ(t[0].name, "Algebra");
  EXPECT_STREQ(t[1].fullid, "1-3");
  EXPECT_EQ(t[2].depth, 0);  // the whole buffer is cleared first
  // "2" is not a top-level id, and "1-2" is a leaf, so both give 0 children.
  EXPECT_EQ(getTypes("subject", "2", t, sizeof t), 0);
  EXPECT_EQ(getTypes("subject", "1-2", t, sizeof t), 0);
  ASSERT_EQ(getTypes("subject", "nothing", t, sizeof t), 3);  // depth-1 records
  EXPECT_STREQ(t[0].fullid, "1");
  EXPECT_STREQ(t[2].fullid, "6");
  // An empty parent also gives the three top-level types, the same as the unknown "nothing" above.
  EXPECT_EQ(getTypes("subject", "", nullptr, 0), 3);
  // An unknown or null group gives 0.
  EXPECT_EQ(getTypes("nogroup", "1", t, sizeof t), 0);
  EXPECT_EQ(getTypes(nullptr, "1", t, sizeof t), 0);

  ResCommonType one;
  // The fullid "4-5" picks the Algebra under Physics, not the one under Maths that has the same
  // name.
  ASSERT_EQ(PELLIQ_FN(lib, Res_FindCommonType)("subject", "4-5", &one), 1);
  EXPECT_STREQ(one.id, "5");
  EXPECT_EQ(one.depth, 2);
  // Filling with 0x44 makes the clearing visible when the lookup fails.
  std::memset(&one, 0x44, sizeof one);
  EXPECT_EQ(PELLIQ_FN(lib, Res_FindCommonType)("nogroup", "1", &one), 0);
  const ResCommonType zero{};
  EXPECT_EQ(std::memcmp(&one, &zero, sizeof one), 0);  // cleared even when not found

  auto parents = PELLIQ_FN(lib, Res_FindCommonTypeParents);
  // parents takes a depth and a name: here it returns each depth-1 type that has a depth-2 child
  // named "Algebra", which gives Maths and Physics.
  ASSERT_EQ(parents("subject", 2, "Algebra", t, sizeof t), 2);
  EXPECT_STREQ(t[0].name, "Maths");
  EXPECT_STREQ(t[1].name, "Physics");
  EXPECT_EQ(parents("subject", 2, "Geometry", nullptr, 0), 1);
  // A null name finds nothing.
  EXPECT_EQ(parents("subject", 2, nullptr, t, sizeof t), 0);
  ASSERT_EQ(parents("grade", 2, "Same", t, sizeof t), 1);  // one parent, taken once
  EXPECT_STREQ(t[0].fullid, "g1");

  auto distinct = PELLIQ_FN(lib, Res_GetDistinctCommonTypes);
  // Names at depth 1 are made unique by keeping the first in document order: Maths keeps id 1 and
  // the later id 6 is dropped. At depth 2, Algebra, Geometry and Algebra give 2.
  ASSERT_EQ(distinct("subject", 1, t, sizeof t), 2);  // Maths once, Physics
  EXPECT_STREQ(t[0].id, "1");
  EXPECT_STREQ(t[1].id, "4");
  EXPECT_EQ(distinct("subject", 2, nullptr, 0), 2);
  // Room for one record caps the result at 1.
  EXPECT_EQ(distinct("grade", 1, t, sizeof(ResCommonType)), 1);
}

TEST(PelliqAppData, PropsAndTasks) {
  // Props come from appdata.xml and their pictures from appdata_res.xml, joined by propid, so both
  // files are written.
  PELLIQ_ENTER_PROGRAM_FOLDER(
      (ConfigFiles{{"appdata.xml", kAppData}, {"appdata_res.xml", kAppDataRes}}));
  Library lib;
  ResProp p;
  ASSERT_EQ(PELLIQ_FN(lib, Res_FindProps)(3, &p), 1);
  EXPECT_EQ(p.type, 2);
  EXPECT_STREQ(p.name, "Flower");
  // text is the element's own content; file and active get the program folder in front.
  EXPECT_STREQ(p.text, "A red flower");
  EXPECT_EQ(std::string(p.file), ProgramDir() + "props/flower.png");
  EXPECT_EQ(std::string(p.active), ProgramDir() + "props/flower_a.png");
  ASSERT_EQ(PELLIQ_FN(lib, Res_FindProps)(4, &p), 1);
  EXPECT_STREQ(p.file, "");  // an empty attribute leaves the field empty
  // No prop has id 9.
  EXPECT_EQ(PELLIQ_FN(lib, Res_FindProps)(9, &p), 0);

  auto tasks = PELLIQ_FN(lib, Res_GetTasksInfo);
  // Task type 0 means every type, so all three tasks are counted.
  EXPECT_EQ(tasks(0, nullptr, 0), 3);
  ResTaskInfo t[3];
  // 808 bytes is chosen so that two ResTaskInfo records fit and a third does not, which makes the
  // number depend on the size of ResTaskInfo.
  EXPECT_EQ(tasks(0, t, 808), 2);  // room for two
  // Type 1 picks tasks 1 and 3 in document order, skipping the type-2 task between them.
  EXPECT_EQ(tasks(1, t, sizeof t), 2);
  EXPECT_EQ(t[0].reward_score, 30);
  EXPECT_STREQ(t[0].text, "Log in daily");
  EXPECT_STREQ(t[1].name, "Chat");
  ResTaskInfo one;
  ASSERT_EQ(PELLIQ_FN(lib, Res_FindTaskInfo)(2, &one), 1);
  EXPECT_EQ(one.workload, 1);
  // A missing reward attribute reads as 0.
  EXPECT_EQ(one.reward_jb, 0);
}

TEST(PelliqAppDataRes, SkinsFacesEmoticonsTemplatesTray) {
  PELLIQ_ENTER_PROGRAM_FOLDER(ConfigFiles{{"appdata_res.xml", kAppDataRes}});
  Library lib;
  const std::string dir = ProgramDir();
  ResSkin skins[3];
  // As with the other lists, 1640 bytes is chosen to hold two ResSkin records but not three.
  EXPECT_EQ(PELLIQ_FN(lib, Res_GetSkins)(nullptr, 0), 3);
  ASSERT_EQ(PELLIQ_FN(lib, Res_GetSkins)(skins, 1640), 2);
  EXPECT_STREQ(skins[0].fontcolor, "#000000");
  EXPECT_EQ(std::string(skins[0].thumbnail), dir + "skins/blue_s.png");
  EXPECT_EQ(std::string(skins[1].thumbnail), dir + "skins/green.png");  // copy of file
  // A missing attribute stays the empty text; it is not turned into the bare program folder.
  EXPECT_STREQ(skins[1].tilefile, "");
  ResSkin s;
  ASSERT_EQ(PELLIQ_FN(lib, Res_FindSkin)("red", &s), 1);
  EXPECT_EQ(std::string(s.file), dir + "skins/red.png");
  // Skin ids compare case-sensitively.
  EXPECT_EQ(PELLIQ_FN(lib, Res_FindSkin)("Red", &s), 0);
  // The login skin comes from logindlg's bg element, and the wait image from its waitting element.
  ASSERT_EQ(PELLIQ_FN(lib, Res_GetLoginSkin)(&s), 1);
  EXPECT_STREQ(s.id, "login");
  EXPECT_EQ(std::string(PELLIQ_FN(lib, Res_GetLoginWaitImg)()), dir + "img/wait.gif");

  ResFaceGroup groups[2];
  EXPECT_EQ(PELLIQ_FN(lib, Res_GetSystemFaceGroups)(nullptr, 0), 2);
  EXPECT_EQ(PELLIQ_FN(lib, Res_GetSystemFaceGroups)(groups, sizeof(ResFaceGroup)), 1);
  ASSERT_EQ(PELLIQ_FN(lib, Res_GetSystemFaceGroups)(groups, sizeof groups), 2);
  EXPECT_STREQ(groups[1].title, "Other");
  ResSystemFace faces[3];
  // Group 0 means every group, which gives three faces in all.
  EXPECT_EQ(PELLIQ_FN(lib, Res_GetSystemFaces)(0, nullptr, 0), 3);
  ASSERT_EQ(PELLIQ_FN(lib, Res_GetSystemFaces)(1, faces, sizeof faces), 2);
  EXPECT_EQ(faces[0].id, 12);
  EXPECT_EQ(std::string(faces[0].file), dir + "faces/1.bmp");
  auto findFace = PELLIQ_FN(lib, Res_FindSystemFace);
  // A first argument of 1 puts a 'g' before the face's file name, so "1.bmp" becomes "g1.bmp".
  EXPECT_EQ(std::string(findFace(1, 12)), dir + "faces/g1.bmp");
  // With 0 the face id 21 is found in the second group, under that group's own dir.
  EXPECT_EQ(std::string(findFace(0, 21)), dir + "faces2/x.bmp");
  EXPECT_EQ(findFace(0, 99), nullptr);
  auto defFace = PELLIQ_FN(lib, Res_GetDefaultFace);
  // The second argument picks defaultface_women for 2 and defaultface_man for 1; the 'g' goes
  // before the file name here as well.
  EXPECT_EQ(std::string(defFace(0, 2)), dir + "faces/women.bmp");
  EXPECT_EQ(std::string(defFace(1, 1)), dir + "faces/gman.bmp");

  ResEmoticonGroup eg[2];
  EXPECT_EQ(PELLIQ_FN(lib, Res_GetEmoticonGroups)(nullptr, 0), 2);
  ASSERT_EQ(PELLIQ_FN(lib, Res_GetEmoticonGroups)(eg, sizeof eg), 2);
  // A dir without a trailing separator gets one.
  EXPECT_EQ(std::string(eg[0].dir), dir + "emo/smiles/");
  EXPECT_EQ(std::string(eg[1].dir), dir + "emo/cats/");  // no doubled separator
  EXPECT_EQ(eg[1].size, 32);
  // Group 0 counts the emoticons of every group: two plus one.
  EXPECT_EQ(PELLIQ_FN(lib, Res_GetEmoticons)(0, nullptr, 0), 3);
  ResEmoticon e[3];
  ASSERT_EQ(PELLIQ_FN(lib, Res_GetEmoticons)(2, e, sizeof e), 1);
  EXPECT_EQ(std::string(e[0].file), dir + "emo/cats/cat.gif");
  EXPECT_EQ(e[0].groupid, 2);
  ResEmoticon one;
  // The arguments are group and then id, because ids repeat across groups: (1, 2) is wink, and
  // group 2 has no id 2.
  ASSERT_EQ(PELLIQ_FN(lib, Res_FindEmoticon)(1, 2, &one), 1);
  EXPECT_STREQ(one.title, "wink");
  EXPECT_EQ(PELLIQ_FN(lib, Res_FindEmoticon)(2, 2, &one), 0);
  ASSERT_EQ(PELLIQ_FN(lib, Res_FindEmoticonByName)("cat", &one), 1);
  EXPECT_EQ(one.groupid, 2);
  // Matching by file name needs the full path as the library builds it; the bare "smile.gif" finds
  // nothing.
  ASSERT_EQ(PELLIQ_FN(lib, Res_FindEmoticonByFileName)((dir + "emo/smiles/smile.gif").c_str(),
                                                      &one), 1);
  EXPECT_EQ(one.id, 1);
  EXPECT_EQ(PELLIQ_FN(lib, Res_FindEmoticonByFileName)("smile.gif", &one), 0);
  // The arguments are again group and then id; there is no group 3.
  EXPECT_STREQ(PELLIQ_FN(lib, Res_FindEmoticonName)(1, 1), "smile");
  EXPECT_EQ(PELLIQ_FN(lib, Res_FindEmoticonName)(3, 1), nullptr);

  // Every template getter has the same signature as Res_GetEmbWebLoadingPage, so one table pairs
  // each getter with the file its element names; SchoolInform reads the notice element.
  const std::pair<decltype(&Res_GetEmbWebLoadingPage), const char*> templates[] = {
      {PELLIQ_FN(lib, Res_GetEmbWebTemplate_Bulletin), "web/bulletin.html"},
      {PELLIQ_FN(lib, Res_GetEmbWebTemplate_Channel), "web/channel.html"},
      {PELLIQ_FN(lib, Res_GetEmbWebTemplate_Chat), "web/chat.html"},
      {PELLIQ_FN(lib, Res_GetEmbWebTemplate_SchoolInform), "web/notice.html"},
      {PELLIQ_FN(lib, Res_GetEmbWebTemplate_ChatWithEboard), "web/cwe.html"},
      {PELLIQ_FN(lib, Res_GetEmbWebTemplate_Eboard), "web/eboard.html"},
      {PELLIQ_FN(lib, Res_GetEmbWebTemplate_Mail), "web/mail.html"},
      {PELLIQ_FN(lib, Res_GetEmbWebLoadingPage), "web/loading.html"},
  };
  for (const auto& [fn, file] : templates) EXPECT_EQ(std::string(fn()), dir + file);

  ResTrayEventInfo tray;
  auto trayInfo = PELLIQ_FN(lib, Res_GetTrayEventInfo);
  // The numbers 1, 2, 3 and 5 each find an entry and 4 finds none; "Chat" and "chat" resolve to
  // different numbers, so type names compare case-sensitively.
  ASSERT_EQ(trayInfo(1, &tray), 1);
  EXPECT_EQ(std::string(tray.sndfile), dir + "s/mail.wav");
  ASSERT_EQ(trayInfo(3, &tray), 1);  // "Chat" is no known type
  EXPECT_EQ(std::string(tray.icon1), dir + "i/c1.ico");
  ASSERT_EQ(trayInfo(2, &tray), 1);
  EXPECT_EQ(std::string(tray.icon1), dir + "i/c2.ico");
  ASSERT_EQ(trayInfo(5, &tray), 1);
  // The login entry has no icon1, which stays empty.
  EXPECT_STREQ(tray.icon1, "");
  EXPECT_EQ(trayInfo(4, &tray), 0);
}

// When skin has no logindlg, the one skin is still read but the userfaces and trayevent sections
// after it are not: no faces, no tray entry and an empty default face. The login skin call still
// succeeds, with a zeroed record.
TEST(PelliqAppDataRes, SkinWithoutLoginDialogEndsReading) {
  const char xml[] = R"(<res><skin><mainbg><s id="a" file="a.png"/></mainbg></skin>
    <userfaces defaultface_man="m.bmp"><g id="1" dir="f"><f id="1" file="1.bmp"/></g></userfaces>
    <trayevent><e type="email"/></trayevent></res>)";
  PELLIQ_ENTER_PROGRAM_FOLDER(ConfigFiles{{"appdata_res.xml", xml}});
  Library lib;
  EXPECT_EQ(PELLIQ_FN(lib, Res_GetSkins)(nullptr, 0), 1);
  EXPECT_EQ(PELLIQ_FN(lib, Res_GetSystemFaces)(0, nullptr, 0), 0);
  ResTrayEventInfo tray;
  EXPECT_EQ(PELLIQ_FN(lib, Res_GetTrayEventInfo)(1, &tray), 0);
  EXPECT_STREQ(PELLIQ_FN(lib, Res_GetDefaultFace)(0, 1), "");
  ResSkin login;
  std::memset(&login, 0x11, sizeof login);
  ASSERT_EQ(PELLIQ_FN(lib, Res_GetLoginSkin)(&login), 1);
  EXPECT_EQ(login.file[0], 0);
}

TEST(PelliqAppDataRes, UserFaces) {
  PELLIQ_ENTER_PROGRAM_FOLDER(ConfigFiles{{"appdata_res.xml", kAppDataRes}});
  Library lib;
  // A name made only of digits is looked up as a system face id; any other name refers to a file
  // in the custom-face folder.
  auto userFace = PELLIQ_FN(lib, Res_FindUserFace);
  char out[300];
  // A system face that does not exist on disk resolves but reports 0.
  EXPECT_EQ(userFace(0, "12", out, sizeof out), 0);
  // The resolved path is written even though the call reports 0 because the file is missing.
  EXPECT_EQ(std::string(out), ProgramDir() + "faces/1.bmp");
  // Once the 'g' variant exists on disk, the same lookup with 1 reports 1.
  pelliq_test::WriteFile(ProgramDir() + "faces/g1.bmp", "bmp");
  EXPECT_EQ(userFace(1, "12", out, sizeof out), 1);
  // A numeric name that is no system face id gives 0 and the empty text, with no path at all.
  EXPECT_EQ(userFace(0, "77", out, sizeof out), 0);
  EXPECT_STREQ(out, "");

  const std::string custom = pelliq_test::UserDataDir() + "allusers/customface/";
  // "12a" is not all digits, so it goes to the custom folder, which this call creates.
  EXPECT_EQ(userFace(0, "12a", out, sizeof out), 0);
  EXPECT_EQ(std::string(out), custom + "12a");
  EXPECT_TRUE(pelliq_test::Exists(custom));
  // A custom face with the 'g' prefix counts as found once it exists.
  pelliq_test::WriteFile(custom + "g12a", "img");
  EXPECT_EQ(userFace(1, "12a", out, sizeof out), 1);
  EXPECT_EQ(std::string(out), custom + "g12a");
  // A path that does not fit is a failure, never a cut path: not even one
  // that names the existing custom-face folder itself.
  char small[10];
  EXPECT_EQ(userFace(1, "12a", small, sizeof small), 0);
  EXPECT_STREQ(small, "");
  // custom.size() + 1 bytes holds the folder path and its terminator, but not a name, so
  // "existing" fails.
  std::vector<char> exact(custom.size() + 1);
  EXPECT_EQ(userFace(0, "existing", exact.data(), static_cast<int>(exact.size())), 0);
  EXPECT_STREQ(exact.data(), "");
  // custom.size() + 5 holds the folder path, the four characters of "g12a" and the terminator
  // exactly.
  std::vector<char> fits(custom.size() + 5);
  EXPECT_EQ(userFace(1, "12a", fits.data(), static_cast<int>(fits.size())), 1);
  EXPECT_EQ(std::string(fits.data()), custom + "g12a");
  EXPECT_EQ(userFace(1, "12", small, sizeof small), 0);  // a system face too
  EXPECT_STREQ(small, "");
  // A null buffer reports 0.
  EXPECT_EQ(userFace(0, "12", nullptr, 10), 0);

  // Names from other users' data never leave the custom-face folder.
  pelliq_test::WriteFile(pelliq_test::UserDataDir() + "allusers/secret", "x");
  // Every name here is refused: "." and "..", anything containing either kind of separator.
  // Filling the buffer with 'x' first shows that each refusal writes the empty text.
  for (const char* bad : {"../secret", "..", "a/b", "..\\secret", "."}) {
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(userFace(0, bad, out, sizeof out), 0) << bad;
    EXPECT_STREQ(out, "") << bad;
  }
}

// Schools are grouped by the id of their enclosing element, whatever that element is called, so
// town 13 counts the same as a city.
TEST(PelliqSchools, ListsAndCities) {
  const char schools[] = R"(<schools>
    <ignored id="0"><s id="x0" name="Before"/></ignored>
    <city id="12"><s id="s1" name="One"/><s id="s2" name="Two"/></city>
    <town id="13"><s id="s3" name="Three"/><s id="s4" name="Four"/><s id="s5" name="Five"/></town>
    <city id="1234567890"><s id="s6" name="Long"/></city>
    <city id="55"><s id="s7" name="Lost"/></city>
    <city><s id="s8" name="NoCity"/></city>
  </schools>)";
  PELLIQ_ENTER_PROGRAM_FOLDER(
      (ConfigFiles{{"schools.xml", schools}, {"appdata.xml", kAppData}}));
  Library lib;
  auto get = PELLIQ_FN(lib, Res_GetSchools);
  EXPECT_EQ(get("12", nullptr, 0), 2);
  EXPECT_EQ(get("13", nullptr, 0), 3);
  ResSchool s[3];
  // 216 bytes is chosen to hold two ResSchool records but not three.
  ASSERT_EQ(get("13", s, 216), 2);
  EXPECT_STREQ(s[0].id, "s3");
  EXPECT_STREQ(s[1].name, "Four");
  EXPECT_EQ(get("0", nullptr, 0), 0);  // elements before the first city
  // A null city matches the group that has no id attribute, which holds only s8.
  EXPECT_EQ(get(nullptr, s, sizeof s), 1);
  EXPECT_STREQ(s[0].id, "s8");
  ResSchool one;
  ASSERT_EQ(PELLIQ_FN(lib, Res_FindSchool)("s6", &one), 1);
  // A school's cityid is cut to seven characters, like city ids are, so the cut id still links s6
  // to the city "Long" below.
  EXPECT_STREQ(one.cityid, "1234567");
  ResCity city;
  ASSERT_EQ(PELLIQ_FN(lib, Res_FindSchoolCity)("s6", &city), 1);
  EXPECT_STREQ(city.name, "Long");
  ASSERT_EQ(PELLIQ_FN(lib, Res_FindSchoolCity)("s1", &city), 1);
  EXPECT_STREQ(city.name, "CityA");
  // City 55 is not in appdata.xml, so the school is found but its city is not.
  EXPECT_EQ(PELLIQ_FN(lib, Res_FindSchoolCity)("s7", &city), 0);
  EXPECT_EQ(PELLIQ_FN(lib, Res_FindSchoolCity)("nope", &city), 0);
}

// Damaged documents leave their tables empty; nothing crashes.
TEST(PelliqTables, DamagedDocumentsGiveEmptyTables) {
  // 20000 unclosed <a> elements make schools.xml both unfinished and very deep.
  std::string deep;
  for (int i = 0; i < 20000; ++i) deep += "<a>";
  // Each file is damaged in a different way: cut off inside a tag, two root elements, no XML at
  // all, and nesting that never closes.
  PELLIQ_ENTER_PROGRAM_FOLDER((ConfigFiles{
      {"appconfig.xml", "<config><hosts><h url=\"x\"/></hosts"},  // cut short
      {"appdata.xml", "<citys><a id=\"1\"/></citys><!-- two roots --><x/>"},
      {"appdata_res.xml", "not xml at all"},
      {"schools.xml", "<schools>" + deep},
  }));
  Library lib;
  EXPECT_EQ(PELLIQ_FN(lib, Res_GetServerHostCount)(), 0);
  EXPECT_EQ(PELLIQ_FN(lib, Res_GetCitys)("", nullptr, 0), 0);
  EXPECT_EQ(PELLIQ_FN(lib, Res_GetSkins)(nullptr, 0), 0);
  // The text getters give the empty text, not null, when their table is empty.
  EXPECT_STREQ(PELLIQ_FN(lib, Res_GetEmbWebTemplate_Chat)(), "");
  EXPECT_STREQ(PELLIQ_FN(lib, Res_GetLoginWaitImg)(), "");
  EXPECT_EQ(PELLIQ_FN(lib, Res_GetSchools)("1", nullptr, 0), 0);
  ResSchool s;
  EXPECT_EQ(PELLIQ_FN(lib, Res_FindSchool)("1", &s), 0);
}

// Deep trees are walked without recursion; a document nested beyond any real
// table is refused before the parser sees it.
TEST(PelliqTables, DeepNesting) {
  // chain builds nested c elements whose ids are their depth, from 1 down to the given depth.
  auto chain = [](int depth) {
    std::string xml = "<d><citys>";
    for (int i = 1; i <= depth; ++i) xml += "<c id=\"" + std::to_string(i) + "\">";
    for (int i = 1; i <= depth; ++i) xml += "</c>";
    return xml + "</citys></d>";
  };
  // 900 levels are read, while 5000 levels in schools.xml are refused as a whole.
  PELLIQ_ENTER_PROGRAM_FOLDER(
      (ConfigFiles{{"appdata.xml", chain(900)}, {"schools.xml", "<s>" + chain(5000) + "</s>"}}));
  Library lib;
  // The whole chain hangs under one top-level city.
  EXPECT_EQ(PELLIQ_FN(lib, Res_GetCitys)(nullptr, nullptr, 0), 1);
  ResCity c;
  ASSERT_EQ(PELLIQ_FN(lib, Res_FindCity)("900", &c), 1);
  // The deepest city's parent is the level above it, so the walk keeps the parent link at depth
  // 900.
  EXPECT_STREQ(c.parentid, "899");
  EXPECT_EQ(PELLIQ_FN(lib, Res_GetSchools)("", nullptr, 0), 0);
}

// Tags hidden in comments, quoted '>' and CDATA do not hide nesting from the
// depth check, so no document can drive the parser past the stack.
TEST(PelliqTables, NestingHiddenFromTheScanIsRefused) {
  // hidden repeats an opening tag without ever closing it; each form hides a fake closing tag
  // inside a comment, a quoted attribute, CDATA or a processing instruction.
  auto hidden = [](const std::string& open, int depth) {
    std::string xml = "<d><citys>";
    for (int i = 0; i < depth; ++i) xml += open;
    return xml;
  };
  PELLIQ_ENTER_PROGRAM_FOLDER((ConfigFiles{
      {"appdata.xml", hidden("<c><!-- </c> -->", 300000)},
      {"schools.xml", hidden("<c x=\"/>\">", 300000)},
      // Deep enough to overrun the stack, small enough for a settings file.
      {"appconfig.xml", hidden("<c><![CDATA[</c>]]>", 50000)},
      {"appdata_res.xml", hidden("<c><?pi </c>?>", 300000)},
  }));
  Library lib;
  EXPECT_EQ(PELLIQ_FN(lib, Res_GetCitys)(nullptr, nullptr, 0), 0);
  EXPECT_EQ(PELLIQ_FN(lib, Res_GetSchools)("", nullptr, 0), 0);
  EXPECT_EQ(PELLIQ_FN(lib, Res_GetServerHostCount)(), 0);
  EXPECT_EQ(PELLIQ_FN(lib, Res_GetSkins)(nullptr, 0), 0);
}

// Missing attributes read as empty texts and zero numbers.
TEST(PelliqTables, MissingAttributes) {
  PELLIQ_ENTER_PROGRAM_FOLDER((ConfigFiles{
      {"appdata.xml", "<d><citys><c/><c name=\"n\"/></citys><props><p/></props></d>"},
      {"appdata_res.xml", "<r><userfaces><g><f/></g></userfaces><trayevent><e/></trayevent>"
                          "<emweb_template><chat/></emweb_template></r>"},
  }));
  Library lib;
  EXPECT_EQ(PELLIQ_FN(lib, Res_GetCitys)(nullptr, nullptr, 0), 2);
  ResProp p;
  // A prop without an id is found under id 0.
  EXPECT_EQ(PELLIQ_FN(lib, Res_FindProps)(0, &p), 1);
  ResSystemFace f;
  // A face element without attributes is still listed, with id 0.
  ASSERT_EQ(PELLIQ_FN(lib, Res_GetSystemFaces)(0, &f, sizeof f), 1);
  EXPECT_EQ(f.id, 0);
  ResTrayEventInfo t;
  // An e element without a type is reached with number 3, the same number as the "Chat" entry
  // earlier.
  EXPECT_EQ(PELLIQ_FN(lib, Res_GetTrayEventInfo)(3, &t), 1);
  // A chat template element without a file gives the empty text, not the bare program folder.
  EXPECT_STREQ(PELLIQ_FN(lib, Res_GetEmbWebTemplate_Chat)(), "");
  // Default faces that the file does not name are empty, grey ones as well.
  for (int grey : {0, 1})
    for (int sex : {1, 2}) EXPECT_STREQ(PELLIQ_FN(lib, Res_GetDefaultFace)(grey, sex), "");
}

TEST(PelliqFrame, FoldersAndVersion) {
  PELLIQ_ENTER_PROGRAM_FOLDER(
      ConfigFiles{{"ver.ini", std::string("[version]\r\nversion=1.2.3\r\nother=1\r\n")}});
  Library lib;
  char out[64];
  // The output is the first piece of the file, a comma and the second piece, with "\r\n" removed;
  // the third line "other=1" does not appear.
  ASSERT_EQ(PELLIQ_FN(lib, Res_GetLocalVersion)(out, sizeof out), 1);
  EXPECT_STREQ(out, "[version],version=1.2.3");
  char shortOut[8];
  // Unlike a path, the version text is cut to fit: 7 characters plus the terminator still give
  // success.
  ASSERT_EQ(PELLIQ_FN(lib, Res_GetLocalVersion)(shortOut, sizeof shortOut), 1);
  EXPECT_STREQ(shortOut, "[versio");

  char dir[300];
  const std::string base = pelliq_test::UserDataDir();
  // The call returns its own buffer and creates the user's folder.
  EXPECT_EQ(PELLIQ_FN(lib, Res_GetUserDir)(12345, dir, sizeof dir), dir);
  EXPECT_EQ(std::string(dir), base + "12345/");
  EXPECT_TRUE(pelliq_test::Exists(base + "12345"));

  auto img = PELLIQ_FN(lib, Res_GetImgFilePath);
  // The returned pointer is one shared buffer, so each call overwrites the text of the previous
  // one.
  char* first = img(12345, "a.png");
  EXPECT_EQ(std::string(first), base + "12345/imgs/a.png");
  EXPECT_TRUE(pelliq_test::Exists(base + "12345/imgs"));
  EXPECT_EQ(img(7, "b.png"), first);  // one shared buffer
  EXPECT_EQ(std::string(first), base + "7/imgs/b.png");
  // An empty name gives the image folder itself.
  EXPECT_EQ(std::string(img(7, "")), base + "7/imgs/");
  // Caller names that would leave the image folder are refused.
  for (const char* bad : {"../x.png", "..", "a/b.png", "a\\b.png", "/etc/passwd", "."})
    EXPECT_STREQ(img(7, bad), "") << bad;
  // An 1100-character name is too long and gives the empty text.
  EXPECT_STREQ(img(7, std::string(1100, 'n').c_str()), "");
}

// appconfig.xml and ver.ini that are no regular files (FIFOs would hold the
// library for ever) or are far too large are not read: no hosts, no version,
// and the standard error says why.
TEST(PelliqFrame, SettingsThatAreNoFilesAreNotRead) {
  PELLIQ_ENTER_PROGRAM_FOLDER(ConfigFiles{});
  pelliq_test::StderrCapture errors;
  // A FIFO at each settings path would block any plain read; EndsWithin runs the calls and is
  // handed both FIFOs.
  test_support::Fifo appconfig(ProgramDir() + "config/appconfig.xml");
  test_support::Fifo ver(ProgramDir() + "config/ver.ini");
  ASSERT_TRUE(appconfig.ok() && ver.ok());
  Library lib;
  int hosts = -1, version = -1;
  char out[64] = "keep";
  EXPECT_TRUE(test_support::EndsWithin(
      [&] {
        hosts = PELLIQ_FN(lib, Res_GetServerHostCount)();
        version = PELLIQ_FN(lib, Res_GetLocalVersion)(out, sizeof out);
      },
      {&appconfig, &ver}));
  EXPECT_EQ(hosts, 0);
  EXPECT_EQ(version, 0);
  // A refused file leaves the caller's buffer as it was.
  EXPECT_STREQ(out, "keep");
  for (const char* line : {"pelliq: config/appconfig.xml not a regular file; not read",
                           "pelliq: config/ver.ini not a regular file; not read"})
    EXPECT_NE(errors.Text().find(line), std::string::npos) << line << "\n" << errors.Text();
}

TEST(PelliqFrame, SettingsThatAreTooLargeAreNotRead) {
  // Appending 1 << 20 newlines pushes each file past the 1048576-byte limit in the messages, even
  // though the text in front of the padding is valid.
  const std::string padding(1 << 20, '\n');
  PELLIQ_ENTER_PROGRAM_FOLDER((ConfigFiles{{"appconfig.xml", std::string(kAppConfig) + padding},
                                           {"ver.ini", "[version]\r\nversion=1.2.3\r\n" + padding}}));
  pelliq_test::StderrCapture errors;
  Library lib;
  char out[64] = "keep";
  EXPECT_EQ(PELLIQ_FN(lib, Res_GetServerHostCount)(), 0);
  EXPECT_EQ(PELLIQ_FN(lib, Res_GetLocalVersion)(out, sizeof out), 0);
  for (const char* line : {"pelliq: config/appconfig.xml larger than 1048576 bytes; not read",
                           "pelliq: config/ver.ini larger than 1048576 bytes; not read"})
    EXPECT_NE(errors.Text().find(line), std::string::npos) << line << "\n" << errors.Text();
}

TEST(PelliqFrame, VersionFileMissingOrShort) {
  PELLIQ_ENTER_PROGRAM_FOLDER(ConfigFiles{});
  Library lib;
  char out[16] = "keep";
  // A missing ver.ini reports 0 and leaves the buffer alone.
  EXPECT_EQ(PELLIQ_FN(lib, Res_GetLocalVersion)(out, sizeof out), 0);
  EXPECT_STREQ(out, "keep");
  pelliq_test::WriteFile(ProgramDir() + "config/ver.ini", "[version]");
  // A file with one line gives that line and a comma, because the second piece is empty.
  EXPECT_EQ(PELLIQ_FN(lib, Res_GetLocalVersion)(out, sizeof out), 1);
  EXPECT_STREQ(out, "[version],");
  // A line longer than 199 characters goes on in the next line; a zero byte
  // ends its piece of the file.
  pelliq_test::WriteFile(ProgramDir() + "config/ver.ini",
                         std::string(250, 'v') + "\n" + std::string("x\0yz", 4));
  char wide[300];
  EXPECT_EQ(PELLIQ_FN(lib, Res_GetLocalVersion)(wide, sizeof wide), 1);
  // 250 'v' characters split into 199 and 51, and those two pieces fill the result.
  EXPECT_EQ(std::string(wide), std::string(199, 'v') + "," + std::string(51, 'v'));
}

// Folder texts of more than 1023 characters end after a whole segment: no
// folder is created under a cut name.
TEST(PelliqFrame, LongFolderPathsCutAfterWholeSegments) {
  PELLIQ_ENTER_PROGRAM_FOLDER(ConfigFiles{});
  // <HOME>/<docs>/ZarvikFiles/ of 1008 characters puts the cut of its custom
  // face folder inside "customface".
  const std::size_t docsLen = 1008 - pelliq_test::HomeDir().size() - 1 - 13;
  std::string docs;
  // docs is built from segments of at most 200 characters joined by '/', and each '/' counts
  // toward docsLen.
  for (std::size_t left = docsLen; left > 0;) {
    if (!docs.empty()) {
      docs += '/';
      --left;
    }
    const std::size_t n = std::min<std::size_t>(200, left);
    docs += std::string(n, 'd');
    left -= n;
  }
  ASSERT_EQ(docs.size(), docsLen);
  ASSERT_NE(docs.back(), '/');
  pelliq_test::WriteFile(pelliq_test::HomeDir() + "/.config/user-dirs.dirs",
                         "XDG_DOCUMENTS_DIR=\"$HOME/" + docs + "\"\n");
  std::filesystem::create_directories(pelliq_test::HomeDir() + "/" + docs);
  Library lib;
  const std::string base = pelliq_test::HomeDir() + "/" + docs + "/ZarvikFiles/";
  ASSERT_EQ(base.size(), 1008u);
  std::vector<char> out(2048);
  // The call reports 0, but the full, uncut path is still written into the large buffer.
  EXPECT_EQ(PELLIQ_FN(lib, Res_FindUserFace)(0, "x", out.data(), 2048), 0);
  EXPECT_EQ(std::string(out.data()), base + "allusers/customface/x");
  EXPECT_TRUE(pelliq_test::Exists(base + "allusers"));
  // allusers fits within 1023 characters and is created, while the cut name ending in "custom" is
  // never created.
  EXPECT_FALSE(pelliq_test::Exists((base + "allusers/customface").substr(0, 1023)));
}

TEST(PelliqFrame, DocumentsFolderFromUserDirs) {
  PELLIQ_ENTER_PROGRAM_FOLDER(ConfigFiles{});
  // The comment line is skipped and $HOME is expanded, which puts the base folder under Dokumente.
  pelliq_test::WriteFile(pelliq_test::HomeDir() + "/.config/user-dirs.dirs",
                         "# written by xdg-user-dirs-update\n"
                         "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  std::filesystem::create_directories(pelliq_test::HomeDir() + "/Dokumente");
  Library lib;
  char dir[300];
  PELLIQ_FN(lib, Res_GetUserDir)(5, dir, sizeof dir);
  EXPECT_EQ(std::string(dir), pelliq_test::HomeDir() + "/Dokumente/ZarvikFiles/5/");
  // A result that does not fit is the empty text, never a cut path; the
  // separator and the terminator must fit as well.
  const std::string whole = pelliq_test::HomeDir() + "/Dokumente/ZarvikFiles/5/";
  // A buffer that is too small gets the empty text, and the buffer is still returned.
  char tiny[4] = "abc";
  EXPECT_EQ(PELLIQ_FN(lib, Res_GetUserDir)(5, tiny, sizeof tiny), tiny);
  EXPECT_STREQ(tiny, "");
  // whole.size() bytes leaves no room for the terminator, so the result is empty; one byte more
  // fits it exactly.
  std::vector<char> exact(whole.size());
  exact[0] = 'x';
  PELLIQ_FN(lib, Res_GetUserDir)(5, exact.data(), static_cast<int>(exact.size()));
  EXPECT_STREQ(exact.data(), "");
  exact.push_back(0);
  PELLIQ_FN(lib, Res_GetUserDir)(5, exact.data(), static_cast<int>(exact.size()));
  EXPECT_EQ(std::string(exact.data()), whole);
}

// Without a Documents folder the base folder takes the rule every data folder
// of the system follows: the fallback folder in the home folder, never a
// folder the library makes up itself.
TEST(PelliqFrame, NoDocumentsFolderMeansTheFallbackFolder) {
  PELLIQ_ENTER_PROGRAM_FOLDER(ConfigFiles{});
  // With Documents removed, the base moves to tovira in the home folder, and Documents is not
  // created again.
  std::filesystem::remove(pelliq_test::HomeDir() + "/Documents");
  Library lib;
  char dir[300];
  PELLIQ_FN(lib, Res_GetUserDir)(5, dir, sizeof dir);
  EXPECT_EQ(std::string(dir), pelliq_test::HomeDir() + "/tovira/ZarvikFiles/5/");
  EXPECT_FALSE(pelliq_test::Exists(pelliq_test::HomeDir() + "/Documents"));
}

}  // namespace
