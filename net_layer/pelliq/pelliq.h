// pelliq: configuration and resource tables, saved logins, per-user settings
// and the URL protocol registration, for the desktop client to load.
//
// Every export takes and returns plain types. Texts are zero-terminated byte
// strings; texts returned by the library live until the process ends and are
// never freed by the caller. List exports take a buffer and its length in
// bytes: with no buffer or a length <= 0 they return the number of matches,
// otherwise they copy whole records while there is room and return how many
// were copied. Records are little-endian, packed exactly as pinned below.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
// C linkage keeps export names unmangled, so the client can look them up by their plain names.
#define PELLIQ_EXTERN extern "C"
#else
#define PELLIQ_EXTERN extern
#endif
// Default visibility exports the symbol even when the library is built with hidden visibility as
// the default.
#define PELLIQ_API PELLIQ_EXTERN __attribute__((visibility("default")))

#ifdef __cplusplus
// Build-time checks of the pinned layouts: changing a field's type, size or order without updating
// these numbers fails the compile, in C and in C++ alike.
#define PELLIQ_LAYOUT(type, size) static_assert(sizeof(type) == (size), #type " size")
#define PELLIQ_OFFSET(type, field, off) \
  static_assert(offsetof(type, field) == (off), #type "." #field " offset")
#else
// C11's keyword form of the same check, for C translation units.
#define PELLIQ_LAYOUT(type, size) _Static_assert(sizeof(type) == (size), #type " size")
#define PELLIQ_OFFSET(type, field, off) \
  _Static_assert(offsetof(type, field) == (off), #type "." #field " offset")
#endif

/* ---- appconfig.xml ---- */

typedef struct ResAudioSetting {
  uint8_t enable_aec;
  uint8_t enable_agc;
  uint8_t enable_rx_agc;
  uint8_t enable_cng;
  uint8_t enable_ns;
  uint8_t enable_rx_ns;
  uint8_t typing_detection;
  uint8_t on_hold;
  uint8_t opus_stereo;
  // Names the three bytes between the flags at 0 to 8 and codec_selection at 12, so the padding is
  // part of the record rather than left to the compiler.
  uint8_t reserved1[3];
  int32_t codec_selection;
  uint8_t dtx;
  // Likewise pads dtx at 16 out to modevad at 20.
  uint8_t reserved2[3];
  int32_t modevad;
  int32_t modeagc;
  int32_t moderxagc;
  int32_t modeec;
  int32_t modeonhold;
  int32_t modeneteq;
  int32_t modens;
  int32_t moderxns;
  int32_t soundvol;
  int32_t capture_device;
  int32_t playout_device;
  int32_t bitrate;
  int32_t transrate;
} ResAudioSetting;
// 72 bytes are the first 20 bytes plus thirteen int32 fields from modevad to transrate.
PELLIQ_LAYOUT(ResAudioSetting, 72);
PELLIQ_OFFSET(ResAudioSetting, enable_aec, 0);
PELLIQ_OFFSET(ResAudioSetting, enable_agc, 1);
PELLIQ_OFFSET(ResAudioSetting, enable_rx_agc, 2);
PELLIQ_OFFSET(ResAudioSetting, enable_cng, 3);
PELLIQ_OFFSET(ResAudioSetting, enable_ns, 4);
PELLIQ_OFFSET(ResAudioSetting, enable_rx_ns, 5);
PELLIQ_OFFSET(ResAudioSetting, typing_detection, 6);
PELLIQ_OFFSET(ResAudioSetting, on_hold, 7);
PELLIQ_OFFSET(ResAudioSetting, opus_stereo, 8);
PELLIQ_OFFSET(ResAudioSetting, reserved1, 9);
PELLIQ_OFFSET(ResAudioSetting, codec_selection, 12);
PELLIQ_OFFSET(ResAudioSetting, dtx, 16);
PELLIQ_OFFSET(ResAudioSetting, reserved2, 17);
PELLIQ_OFFSET(ResAudioSetting, modevad, 20);
PELLIQ_OFFSET(ResAudioSetting, modeagc, 24);
PELLIQ_OFFSET(ResAudioSetting, moderxagc, 28);
PELLIQ_OFFSET(ResAudioSetting, modeec, 32);
PELLIQ_OFFSET(ResAudioSetting, modeonhold, 36);
PELLIQ_OFFSET(ResAudioSetting, modeneteq, 40);
PELLIQ_OFFSET(ResAudioSetting, modens, 44);
PELLIQ_OFFSET(ResAudioSetting, moderxns, 48);
PELLIQ_OFFSET(ResAudioSetting, soundvol, 52);
PELLIQ_OFFSET(ResAudioSetting, capture_device, 56);
PELLIQ_OFFSET(ResAudioSetting, playout_device, 60);
PELLIQ_OFFSET(ResAudioSetting, bitrate, 64);
PELLIQ_OFFSET(ResAudioSetting, transrate, 68);

typedef struct ResVideoSetting {
  int32_t frame_size;
  int32_t start_bitrate;
  int32_t max_bitrate;
  int32_t min_bitrate;
  int32_t max_framerate;
  int32_t number_of_temporal_layers;
  int32_t protect_mode;
  uint8_t be_remb;
  // Pads be_remb at 28 out to buffer_delay at 32, just as reserved2 pads image_scale_enabled at 40
  // out to capture_device at 44, giving 48 bytes.
  uint8_t reserved1[3];
  int32_t buffer_delay;
  int32_t codec_type;
  uint8_t image_scale_enabled;
  uint8_t reserved2[3];
  int32_t capture_device;
} ResVideoSetting;
PELLIQ_LAYOUT(ResVideoSetting, 48);
PELLIQ_OFFSET(ResVideoSetting, frame_size, 0);
PELLIQ_OFFSET(ResVideoSetting, start_bitrate, 4);
PELLIQ_OFFSET(ResVideoSetting, max_bitrate, 8);
PELLIQ_OFFSET(ResVideoSetting, min_bitrate, 12);
PELLIQ_OFFSET(ResVideoSetting, max_framerate, 16);
PELLIQ_OFFSET(ResVideoSetting, number_of_temporal_layers, 20);
PELLIQ_OFFSET(ResVideoSetting, protect_mode, 24);
PELLIQ_OFFSET(ResVideoSetting, be_remb, 28);
PELLIQ_OFFSET(ResVideoSetting, reserved1, 29);
PELLIQ_OFFSET(ResVideoSetting, buffer_delay, 32);
PELLIQ_OFFSET(ResVideoSetting, codec_type, 36);
PELLIQ_OFFSET(ResVideoSetting, image_scale_enabled, 40);
PELLIQ_OFFSET(ResVideoSetting, reserved2, 41);
PELLIQ_OFFSET(ResVideoSetting, capture_device, 44);

/* ---- appdata.xml ---- */

typedef struct ResCity {
  // Texts are fixed zero-terminated arrays, so an 8-byte id holds at most 7 characters.
  char id[8];
  char name[80];
  char parentid[8];
} ResCity;
PELLIQ_LAYOUT(ResCity, 96);
PELLIQ_OFFSET(ResCity, id, 0);
PELLIQ_OFFSET(ResCity, name, 8);
PELLIQ_OFFSET(ResCity, parentid, 88);

typedef struct ResCityChannel {
  char cityid[8];
  // Follows an 8-byte cityid, so it already sits on a 4-byte boundary without padding.
  int32_t channelid;
  char channelname[80];
} ResCityChannel;
PELLIQ_LAYOUT(ResCityChannel, 92);
PELLIQ_OFFSET(ResCityChannel, cityid, 0);
PELLIQ_OFFSET(ResCityChannel, channelid, 8);
PELLIQ_OFFSET(ResCityChannel, channelname, 12);

typedef struct ResCommonType {
  // 4 + 200 + 80 + 80 = 364 bytes, with no padding anywhere.
  int32_t depth;
  char fullid[200];
  char id[80];
  char name[80];
} ResCommonType;
PELLIQ_LAYOUT(ResCommonType, 364);
PELLIQ_OFFSET(ResCommonType, depth, 0);
PELLIQ_OFFSET(ResCommonType, fullid, 4);
PELLIQ_OFFSET(ResCommonType, id, 204);
PELLIQ_OFFSET(ResCommonType, name, 284);

typedef struct ResProp {
  int32_t id;
  int32_t type;
  // 8 + 260 + 260 + 80 + 300 = 908 bytes.
  char file[260];
  char active[260];
  char name[80];
  char text[300];
} ResProp;
PELLIQ_LAYOUT(ResProp, 908);
PELLIQ_OFFSET(ResProp, id, 0);
PELLIQ_OFFSET(ResProp, type, 4);
PELLIQ_OFFSET(ResProp, file, 8);
PELLIQ_OFFSET(ResProp, active, 268);
PELLIQ_OFFSET(ResProp, name, 528);
PELLIQ_OFFSET(ResProp, text, 608);

typedef struct ResTaskInfo {
  int32_t id;
  int32_t workload;
  int32_t type;
  int32_t reward_jb;
  int32_t reward_yb;
  int32_t reward_score;
  // Six int32 fields take 24 bytes; with 80 + 300 of text the record is 404.
  char name[80];
  char text[300];
} ResTaskInfo;
PELLIQ_LAYOUT(ResTaskInfo, 404);
PELLIQ_OFFSET(ResTaskInfo, id, 0);
PELLIQ_OFFSET(ResTaskInfo, workload, 4);
PELLIQ_OFFSET(ResTaskInfo, type, 8);
PELLIQ_OFFSET(ResTaskInfo, reward_jb, 12);
PELLIQ_OFFSET(ResTaskInfo, reward_yb, 16);
PELLIQ_OFFSET(ResTaskInfo, reward_score, 20);
PELLIQ_OFFSET(ResTaskInfo, name, 24);
PELLIQ_OFFSET(ResTaskInfo, text, 104);

/* ---- appdata_res.xml ---- */

typedef struct ResSkin {
  // All fields are bytes, so 20 + 10 + 10 + 3 × 260 = 820 with no padding.
  char id[20];
  char fontcolor[10];
  char formbordercolor[10];
  char file[260];
  char tilefile[260];
  char thumbnail[260];
} ResSkin;
PELLIQ_LAYOUT(ResSkin, 820);
PELLIQ_OFFSET(ResSkin, id, 0);
PELLIQ_OFFSET(ResSkin, fontcolor, 20);
PELLIQ_OFFSET(ResSkin, formbordercolor, 30);
PELLIQ_OFFSET(ResSkin, file, 40);
PELLIQ_OFFSET(ResSkin, tilefile, 300);
PELLIQ_OFFSET(ResSkin, thumbnail, 560);

typedef struct ResFaceGroup {
  int32_t id;
  char title[260];
} ResFaceGroup;
PELLIQ_LAYOUT(ResFaceGroup, 264);
PELLIQ_OFFSET(ResFaceGroup, id, 0);
PELLIQ_OFFSET(ResFaceGroup, title, 4);

typedef struct ResSystemFace {
  int32_t id;
  // Room for 259 characters plus the terminator, the bound that Cut applies to system face paths.
  char file[260];
} ResSystemFace;
PELLIQ_LAYOUT(ResSystemFace, 264);
PELLIQ_OFFSET(ResSystemFace, id, 0);
PELLIQ_OFFSET(ResSystemFace, file, 4);

typedef struct ResEmoticonGroup {
  int32_t id;
  char title[50];
  // size follows at 4 + 50 + 262 = 316, already a 4-byte boundary, so no padding is needed.
  char dir[262];
  int32_t size;
} ResEmoticonGroup;
PELLIQ_LAYOUT(ResEmoticonGroup, 320);
PELLIQ_OFFSET(ResEmoticonGroup, id, 0);
PELLIQ_OFFSET(ResEmoticonGroup, title, 4);
PELLIQ_OFFSET(ResEmoticonGroup, dir, 54);
PELLIQ_OFFSET(ResEmoticonGroup, size, 316);

typedef struct ResEmoticon {
  int32_t id;
  int32_t groupid;
  char file[260];
  char title[50];
  // Brings 318 bytes up to 320, a multiple of 4, so id and groupid stay aligned in every record of
  // an array.
  uint8_t reserved[2];
} ResEmoticon;
PELLIQ_LAYOUT(ResEmoticon, 320);
PELLIQ_OFFSET(ResEmoticon, id, 0);
PELLIQ_OFFSET(ResEmoticon, groupid, 4);
PELLIQ_OFFSET(ResEmoticon, file, 8);
PELLIQ_OFFSET(ResEmoticon, title, 268);
PELLIQ_OFFSET(ResEmoticon, reserved, 318);

typedef struct ResTrayEventInfo {
  int32_t type;
  char icon1[255];
  char icon2[255];
  char sndfile[255];
  // The three 255-byte texts end at 769; this brings the record to 772, a multiple of 4, so the
  // type field of the next record in an array stays aligned.
  uint8_t reserved[3];
} ResTrayEventInfo;
PELLIQ_LAYOUT(ResTrayEventInfo, 772);
PELLIQ_OFFSET(ResTrayEventInfo, type, 0);
PELLIQ_OFFSET(ResTrayEventInfo, icon1, 4);
PELLIQ_OFFSET(ResTrayEventInfo, icon2, 259);
PELLIQ_OFFSET(ResTrayEventInfo, sndfile, 514);
PELLIQ_OFFSET(ResTrayEventInfo, reserved, 769);

/* ---- schools.xml ---- */

typedef struct ResSchool {
  char id[20];
  char name[80];
  char cityid[8];
} ResSchool;
PELLIQ_LAYOUT(ResSchool, 108);
PELLIQ_OFFSET(ResSchool, id, 0);
PELLIQ_OFFSET(ResSchool, name, 20);
PELLIQ_OFFSET(ResSchool, cityid, 100);

/* ---- users.db ---- */

typedef struct ResUserLoginInfo {
  int64_t userid;
  char account[80];
  char text1[40];
  char text2[40];
  char text3[40];
  // The flags take bytes 208 to 210; reserved carries the record to 216, a multiple of 8, so the
  // userid of the next array element stays 8-aligned.
  uint8_t flag1;
  uint8_t flag2;
  uint8_t flag3;
  uint8_t reserved[5];  // never written by the library
} ResUserLoginInfo;
PELLIQ_LAYOUT(ResUserLoginInfo, 216);
PELLIQ_OFFSET(ResUserLoginInfo, userid, 0);
PELLIQ_OFFSET(ResUserLoginInfo, account, 8);
PELLIQ_OFFSET(ResUserLoginInfo, text1, 88);
PELLIQ_OFFSET(ResUserLoginInfo, text2, 128);
PELLIQ_OFFSET(ResUserLoginInfo, text3, 168);
PELLIQ_OFFSET(ResUserLoginInfo, flag1, 208);
PELLIQ_OFFSET(ResUserLoginInfo, flag2, 209);
PELLIQ_OFFSET(ResUserLoginInfo, flag3, 210);
PELLIQ_OFFSET(ResUserLoginInfo, reserved, 211);

/* ---- userconfig.db: one stored record as it lies in the file ---- */

typedef struct UserConfigRecord {
  int64_t userid;   // big-endian, plain
  // key and value are whole multiples of the 8-byte block that Des3Ecb requires (48 is 6 blocks,
  // 168 is 21), so each can be enciphered without padding.
  char key[48];     // zero-filled, enciphered
  char value[168];  // zero-filled, enciphered
} UserConfigRecord;
// 8 + 48 + 168 = 224 bytes.
PELLIQ_LAYOUT(UserConfigRecord, 224);
PELLIQ_OFFSET(UserConfigRecord, userid, 0);
PELLIQ_OFFSET(UserConfigRecord, key, 8);
PELLIQ_OFFSET(UserConfigRecord, value, 56);

/* ---- folders, paths and version ---- */

PELLIQ_API char* Res_GetUserDir(int64_t userid, char* buf, int len);
PELLIQ_API char* Res_GetImgFilePath(int64_t userid, const char* file);
PELLIQ_API int Res_GetLocalVersion(char* out, int len);

/* ---- appconfig.xml ---- */

PELLIQ_API int Res_GetServerHostCount(void);
PELLIQ_API char* Res_GetServerHost(int index);
PELLIQ_API int Res_GetVoipSetting(ResAudioSetting* audio, ResVideoSetting* video);
PELLIQ_API uint8_t Res_WriteDebugLog(int module);
PELLIQ_API char* Res_GetDebugLogSvrAddress(int module);

/* ---- appdata.xml ---- */

PELLIQ_API int Res_GetCitys(const char* parentid, ResCity* buf, int len);
PELLIQ_API int Res_FindCity(const char* id, ResCity* out);
PELLIQ_API int Res_GetCityChanel(const char* cityid, ResCityChannel* out);
PELLIQ_API int Res_GetEduOfficialChannel(const char* cityid, ResCityChannel* out);
PELLIQ_API int Res_GetCommonTypes(const char* group, const char* key, ResCommonType* buf,
                                  int len);
PELLIQ_API int Res_FindCommonType(const char* group, const char* key, ResCommonType* out);
PELLIQ_API int Res_FindCommonTypeParents(const char* group, int depth, const char* name,
                                         ResCommonType* buf, int len);
PELLIQ_API int Res_GetDistinctCommonTypes(const char* group, int depth, ResCommonType* buf,
                                          int len);
PELLIQ_API int Res_FindProps(int id, ResProp* out);
PELLIQ_API int Res_GetTasksInfo(int type, ResTaskInfo* buf, int len);
PELLIQ_API int Res_FindTaskInfo(int id, ResTaskInfo* out);

/* ---- appdata_res.xml ---- */

PELLIQ_API int Res_GetSkins(ResSkin* buf, int len);
PELLIQ_API int Res_FindSkin(const char* id, ResSkin* out);
PELLIQ_API int Res_GetLoginSkin(ResSkin* out);
// The text is the table's own; it is an empty string, not null, when no wait image is configured.
PELLIQ_API char* Res_GetLoginWaitImg(void);
PELLIQ_API int Res_GetSystemFaceGroups(ResFaceGroup* buf, int len);
PELLIQ_API int Res_GetSystemFaces(int groupid, ResSystemFace* buf, int len);
// Null for an unknown id; a nonzero grey picks the grey path.
PELLIQ_API char* Res_FindSystemFace(int grey, int id);
// face is a system face id when it is all digits, otherwise a file name in the shared custom-face
// folder; the result is 1 only when the path fits in outlen bytes and exists.
PELLIQ_API int Res_FindUserFace(int grey, const char* face, char* out, int outlen);
// sex 1 selects the man's face, any other value the women's.
PELLIQ_API char* Res_GetDefaultFace(int grey, int sex);
PELLIQ_API int Res_GetEmoticonGroups(ResEmoticonGroup* buf, int len);
// groupid 0 lists every group's emoticons; Res_FindEmoticon has no such wildcard.
PELLIQ_API int Res_GetEmoticons(int groupid, ResEmoticon* buf, int len);
PELLIQ_API int Res_FindEmoticon(int groupid, int id, ResEmoticon* out);
PELLIQ_API int Res_FindEmoticonByName(const char* title, ResEmoticon* out);
PELLIQ_API int Res_FindEmoticonByFileName(const char* file, ResEmoticon* out);
PELLIQ_API char* Res_FindEmoticonName(int groupid, int id);
PELLIQ_API char* Res_GetEmbWebTemplate_Bulletin(void);
PELLIQ_API char* Res_GetEmbWebTemplate_Channel(void);
PELLIQ_API char* Res_GetEmbWebTemplate_Chat(void);
PELLIQ_API char* Res_GetEmbWebTemplate_SchoolInform(void);
PELLIQ_API char* Res_GetEmbWebTemplate_ChatWithEboard(void);
PELLIQ_API char* Res_GetEmbWebTemplate_Eboard(void);
PELLIQ_API char* Res_GetEmbWebTemplate_Mail(void);
PELLIQ_API char* Res_GetEmbWebLoadingPage(void);
// type is 1 for email, 2 chat, 3 sysmsg or any unknown type, 4 friendlogin and 5 login.
PELLIQ_API int Res_GetTrayEventInfo(int type, ResTrayEventInfo* out);

/* ---- schools.xml ---- */

PELLIQ_API int Res_GetSchools(const char* cityid, ResSchool* buf, int len);
PELLIQ_API int Res_FindSchool(const char* id, ResSchool* out);
PELLIQ_API int Res_FindSchoolCity(const char* schoolid, ResCity* out);

/* ---- users.db ---- */

PELLIQ_API int Res_GetUserLoginInfoList(ResUserLoginInfo* buf, int len);
PELLIQ_API int Res_SetUserLoginInfo(const ResUserLoginInfo* info);
PELLIQ_API int Res_FindUserLoginInfo(const char* account, ResUserLoginInfo* out);
PELLIQ_API int Res_DeleteUserLoginInfo(const char* account);
PELLIQ_API int Res_IsBeginer(const char* account, const char* key);

/* ---- userconfig.db ---- */

PELLIQ_API int UserConfig_Write(int64_t userid, const char* key, const char* value);
PELLIQ_API int UserConfig_Read(int64_t userid, const char* key, char* out, int outlen);

/* ---- URL protocol ---- */

// Registers scheme for the program exepath: the class keys in the registry
// store and the desktop entry that handles x-scheme-handler/<scheme>.
// Returns 1 when registered, 0 when refused (scheme not a URL scheme) or when
// nothing could be written.
PELLIQ_API int InitZarvikProtocolInReg(const char* scheme, const char* exepath);

#undef PELLIQ_LAYOUT
#undef PELLIQ_OFFSET
