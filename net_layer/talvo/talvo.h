/* talvo: the network connection library. A UDP session with the platform's
 * login and gate servers, the operations on it, and the web configuration the
 * session takes its server addresses from; for the desktop client to load.
 *
 * Every answer and every server push reaches the host through the one
 * NConnEventProc given to NConnInit, on the library's own threads (a
 * session's thread, a file task's thread) or on the calling thread when an
 * export answers at once. Message texts and records passed to the callback
 * are valid only during the call. Records are little-endian, zero-filled
 * before they are filled, texts zero-terminated inside their arrays; an
 * event's data holds count records laid end to end. Texts are in the
 * process's 8-bit code page unless an export says UTF-8. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define TALVO_EXTERN extern "C"
#else
#include <stdbool.h>
#define TALVO_EXTERN extern
#endif
#define TALVO_API TALVO_EXTERN __attribute__((visibility("default")))

#ifdef __cplusplus
#define TALVO_LAYOUT(type, size) static_assert(sizeof(type) == (size), #type " size")
#define TALVO_OFFSET(type, field, off) \
  static_assert(offsetof(type, field) == (off), #type "." #field " offset")
#else
#define TALVO_LAYOUT(type, size) _Static_assert(sizeof(type) == (size), #type " size")
#define TALVO_OFFSET(type, field, off) \
  _Static_assert(offsetof(type, field) == (off), #type "." #field " offset")
#endif

/* ---- Host callbacks ---- */

/* (host context, userid of the session or 0, event id, result, target,
 * message or NULL, data or NULL, record count, data length in bytes). The
 * result is ignored. Called on the thread that has the event: a session's
 * thread, a file task's thread, or the host's own thread inside an export. */
typedef int32_t (*NConnEventProc)(int32_t context, int64_t userid, int32_t event, int32_t result,
                                  int64_t target, const char* msg, const void* data,
                                  int32_t count, int32_t data_length);

/* The pass-protect challenge of a login: six numbers in, three answers out.
 * Non-zero answers the challenge, 0 declines it (the login ends with
 * NCONN_CMDRESULT_LOGIN_CANCEL). Called on the session's thread. */
typedef int32_t (*NConnPassProtectProc)(int64_t userid, int32_t c1, int32_t c2, int32_t c3,
                                        int32_t c4, int32_t c5, int32_t c6, int32_t* answer1,
                                        int32_t* answer2, int32_t* answer3);

/* A session: the value NConnLogin returns. A stale handle is simply not found. */
typedef void* NConnHandle;

/* ---- Session events ---- */

enum {
  NConnEvent_OnLoginStart = 1,       /* message: loginid */
  NConnEvent_OnLoginResult = 2,      /* result: login result; data: NConnLoginInfo */
  NConnEvent_OnReLoginStart = 3,     /* message: loginid */
  NConnEvent_OnReLoginResult = 4,    /* as NConnEvent_OnLoginResult */
  NConnEvent_OnDisconnect = 5,       /* result 11 lost, 0 ended by the server; message: loginid */
  NConnEvent_OnForceOffline = 6,     /* target: the reason; message: the server's text */
  NConnEvent_OnClientVersion = 7,    /* message: the current client version (userid 0) */
  NConnEvent_OnConnExit = 8,         /* the session's thread ends; message: loginid */
  NConnEvent_OnWebConfigResult = 9,  /* result 1 accepted, 2 every URL failed */
  NConnEvent_OnTransmitNoReply = 5999 /* target: the receiver; message: the query type's name */
};

/* Events of the peer-message answers (command 158 with query type 303). */
enum {
  NConnEvent_OnEboardInvitationResult = 5000,
  NConnEvent_OnEboardPasswordResult = 5001,
  NConnEvent_OnEboardReplyResult = 5002,
  NConnEvent_OnGroupEboardInvitationResult = 5003,
  NConnEvent_OnGroupEboardReplyResult = 5004,
  NConnEvent_OnEboardInvitationCancelResult = 5005,
  NConnEvent_OnGroupEboardInvitationCancelResult = 5006
};

/* Push events of this release's push rows. */
enum {
  NConnEvent_OnShakeWindow = 9106,   /* a friend shook the chat window: NConnSpeakInfo */
  NConnEvent_OnSpeakPeerText = 9108, /* query type 200 relayed: NConnSpeakInfo */
  NConnEvent_OnFriendDeleted = 9210, /* target: the push target */
  NConnEvent_OnServerNotice = 9905   /* result: the push's result byte; message: the text */
};

/* Reply and notice events named by the host's own code. */
enum {
  NConnEvent_OnGet_MySchoolChannel = 106, /* paged list: NConnSchoolChannelInfo records */
  NConnEvent_OnMoney = 9000,              /* target: a; data: int32 a, b (count 0, length 8) */
  NConnEvent_OnScore = 9008               /* target: b; data: int32 a, b, c (count 0, length 12) */
};

/* ---- Result codes ---- */

enum {
  NCONN_CMDRESULT_SUCCESS = 1,
  NCONN_CMDRESULT_FAIL = 2,
  NCONN_CMDRESULT_LOGIN_TIMEOUT = 11,
  NCONN_CMDRESULT_LOGIN_CANCEL = 12,
  NCONN_CMDRESULT_DATA_ERROR = 13,
  NCONN_CMDRESULT_TASK_DROPPED = 98, /* still queued when its session stopped */
  NCONN_CMDRESULT_UPLOAD_FAIL = 99   /* an attachment did not upload; nothing was sent */
};

/* Login results (events 2 and 4) besides 1, 2 and 11 to 13. */
enum {
  NCONN_LOGIN_REFUSED_PASSWORD = 3,  /* the second step answered 2 */
  NCONN_LOGIN_REFUSED_PROTECT = 4,   /* the second step answered 3, or a challenge had no callback */
  NCONN_LOGIN_GATE_REFUSED_TEXT = 5, /* the gate answered 3; message: the gate's text */
  NCONN_LOGIN_GATE_REFUSED_4 = 6,
  NCONN_LOGIN_GATE_REFUSED_5 = 7
};

/* NConnGetStatus */
enum {
  NCONN_STATUS_CONNECTING = 1,
  NCONN_STATUS_CONNECTED = 2,
  NCONN_STATUS_DISCONNECTED = 3,
  NCONN_STATUS_NO_SESSION = 4
};

/* ---- Records: the login ---- */

typedef struct NConnLoginServerItem {
  int32_t number;
  int32_t zero;
  char name[80]; /* URL-decoded */
} NConnLoginServerItem;
TALVO_LAYOUT(NConnLoginServerItem, 88);
TALVO_OFFSET(NConnLoginServerItem, name, 8);

/* Data of events 2 and 4. "sN" is the gate reply's string N. */
typedef struct NConnLoginInfo {
  int64_t userid;
  int32_t s3;
  int32_t s15;
  char loginid[80];
  char credential[80];
  char sessionkey[80];
  char s1[80];
  char name[80];           /* s2 */
  char s9[16];
  int32_t s5_first;        /* s5, first ","-field */
  int32_t s5_second;       /* s5, second ","-field */
  int32_t s4;
  int32_t defaultface;     /* s7 */
  char face[80];           /* s6 */
  NConnLoginServerItem items[20]; /* s11: "&"-items "number,name" */
  int32_t item_count;
  int32_t s10;
  char s8[80];
  char s12[80];
  char s14[320];
  char s16[320];
  char s17_21[5][32];
  int32_t s22;
  int32_t s23;
} NConnLoginInfo;
TALVO_LAYOUT(NConnLoginInfo, 3264);
TALVO_OFFSET(NConnLoginInfo, s3, 8);
TALVO_OFFSET(NConnLoginInfo, s15, 12);
TALVO_OFFSET(NConnLoginInfo, loginid, 16);
TALVO_OFFSET(NConnLoginInfo, credential, 96);
TALVO_OFFSET(NConnLoginInfo, sessionkey, 176);
TALVO_OFFSET(NConnLoginInfo, s1, 256);
TALVO_OFFSET(NConnLoginInfo, name, 336);
TALVO_OFFSET(NConnLoginInfo, s9, 416);
TALVO_OFFSET(NConnLoginInfo, s5_first, 432);
TALVO_OFFSET(NConnLoginInfo, s5_second, 436);
TALVO_OFFSET(NConnLoginInfo, s4, 440);
TALVO_OFFSET(NConnLoginInfo, defaultface, 444);
TALVO_OFFSET(NConnLoginInfo, face, 448);
TALVO_OFFSET(NConnLoginInfo, items, 528);
TALVO_OFFSET(NConnLoginInfo, item_count, 2288);
TALVO_OFFSET(NConnLoginInfo, s10, 2292);
TALVO_OFFSET(NConnLoginInfo, s8, 2296);
TALVO_OFFSET(NConnLoginInfo, s12, 2376);
TALVO_OFFSET(NConnLoginInfo, s14, 2456);
TALVO_OFFSET(NConnLoginInfo, s16, 2776);
TALVO_OFFSET(NConnLoginInfo, s17_21, 3096);
TALVO_OFFSET(NConnLoginInfo, s22, 3256);
TALVO_OFFSET(NConnLoginInfo, s23, 3260);

/* ---- Records: people ---- */

/* "fN" is field N of the item the record was decoded from. */
typedef struct NConnUserBaseInfo {
  int64_t userid;
  int32_t f2;
  int32_t status;   /* f12; 0 reads as 9 */
  char name[32];    /* f3, URL-decoded */
  char face[80];    /* f4 */
  int32_t f5_8[4];
  char f9[16];
  char f10[80];     /* URL-decoded */
  int32_t f11;
  int32_t zero;
} NConnUserBaseInfo;
TALVO_LAYOUT(NConnUserBaseInfo, 248);
TALVO_OFFSET(NConnUserBaseInfo, f2, 8);
TALVO_OFFSET(NConnUserBaseInfo, status, 12);
TALVO_OFFSET(NConnUserBaseInfo, name, 16);
TALVO_OFFSET(NConnUserBaseInfo, face, 48);
TALVO_OFFSET(NConnUserBaseInfo, f5_8, 128);
TALVO_OFFSET(NConnUserBaseInfo, f9, 144);
TALVO_OFFSET(NConnUserBaseInfo, f10, 160);
TALVO_OFFSET(NConnUserBaseInfo, f11, 240);
TALVO_OFFSET(NConnUserBaseInfo, zero, 244);

typedef struct NConnFriendInfo {
  int64_t userid;   /* f1 */
  int32_t f2;
  int32_t status;   /* f16 */
  char name[80];    /* f3, URL-decoded */
  char face[80];    /* f4 */
  int32_t f5_8[4];
  char f9[16];
  char f12[80];     /* URL-decoded */
  char f13[80];     /* URL-decoded */
  int32_t f10;
  int32_t f11;
  int32_t f14;
  int32_t f15;
} NConnFriendInfo;
TALVO_LAYOUT(NConnFriendInfo, 384);
TALVO_OFFSET(NConnFriendInfo, f2, 8);
TALVO_OFFSET(NConnFriendInfo, status, 12);
TALVO_OFFSET(NConnFriendInfo, name, 16);
TALVO_OFFSET(NConnFriendInfo, face, 96);
TALVO_OFFSET(NConnFriendInfo, f5_8, 176);
TALVO_OFFSET(NConnFriendInfo, f9, 192);
TALVO_OFFSET(NConnFriendInfo, f12, 208);
TALVO_OFFSET(NConnFriendInfo, f13, 288);
TALVO_OFFSET(NConnFriendInfo, f10, 368);
TALVO_OFFSET(NConnFriendInfo, f11, 372);
TALVO_OFFSET(NConnFriendInfo, f14, 376);
TALVO_OFFSET(NConnFriendInfo, f15, 380);

/* Event 112. "sN" is the reply's string N; "sN_k" its ","-field k. */
typedef struct NConnUserCardInfo {
  NConnUserBaseInfo base; /* s1 */
  int32_t s2_3;
  int32_t s2_2;
  int32_t s2_4;
  int32_t s2_6;
  int32_t s2_1;
  int32_t s16_number;     /* s16 before the first ":" */
  char s3[32];
  char s18[80];
  char s16_text[320];     /* s16 after the first ":" */
  char s19[320];
  char s17[80];
  char s7[320];
  int32_t s2_5;           /* also the authentic level of a sync notice */
  char s8_14[7][80];
  int32_t zero;
} NConnUserCardInfo;
TALVO_LAYOUT(NConnUserCardInfo, 1992);
TALVO_OFFSET(NConnUserCardInfo, s2_3, 248);
TALVO_OFFSET(NConnUserCardInfo, s2_2, 252);
TALVO_OFFSET(NConnUserCardInfo, s2_4, 256);
TALVO_OFFSET(NConnUserCardInfo, s2_6, 260);
TALVO_OFFSET(NConnUserCardInfo, s2_1, 264);
TALVO_OFFSET(NConnUserCardInfo, s16_number, 268);
TALVO_OFFSET(NConnUserCardInfo, s3, 272);
TALVO_OFFSET(NConnUserCardInfo, s18, 304);
TALVO_OFFSET(NConnUserCardInfo, s16_text, 384);
TALVO_OFFSET(NConnUserCardInfo, s19, 704);
TALVO_OFFSET(NConnUserCardInfo, s17, 1024);
TALVO_OFFSET(NConnUserCardInfo, s7, 1104);
TALVO_OFFSET(NConnUserCardInfo, s2_5, 1424);
TALVO_OFFSET(NConnUserCardInfo, s8_14, 1428);
TALVO_OFFSET(NConnUserCardInfo, zero, 1988);

/* Event 115. */
typedef struct NConnUserLinkInfo {
  int64_t userid;
  int32_t f2;
  uint8_t f3;       /* 1 when the field reads as true */
  uint8_t zero[3];
  int32_t f4;
  int32_t f5;
  char f6_10[5][32]; /* restored */
} NConnUserLinkInfo;
TALVO_LAYOUT(NConnUserLinkInfo, 184);
TALVO_OFFSET(NConnUserLinkInfo, f2, 8);
TALVO_OFFSET(NConnUserLinkInfo, f3, 12);
TALVO_OFFSET(NConnUserLinkInfo, f4, 16);
TALVO_OFFSET(NConnUserLinkInfo, f5, 20);
TALVO_OFFSET(NConnUserLinkInfo, f6_10, 24);

/* One class: "schoolid*grade*class_no*classid*subjectid". */
typedef struct NConnTeachClassInfo {
  int32_t schoolid;
  int32_t grade;
  int32_t class_no;
  int32_t classid;
  int32_t subjectid;
} NConnTeachClassInfo;
TALVO_LAYOUT(NConnTeachClassInfo, 20);
TALVO_OFFSET(NConnTeachClassInfo, classid, 12);

/* Events 200 and 1317: one "~"-item. */
typedef struct NConnUserSchoolInfo {
  int64_t userid;
  int32_t f2_5[4];
  NConnTeachClassInfo classes[40]; /* f6: "#"-entries; an empty entry ends them */
  int32_t f7;
  int32_t f8;
  NConnTeachClassInfo f9;
  int32_t zero;
} NConnUserSchoolInfo;
TALVO_LAYOUT(NConnUserSchoolInfo, 856);
TALVO_OFFSET(NConnUserSchoolInfo, f2_5, 8);
TALVO_OFFSET(NConnUserSchoolInfo, classes, 24);
TALVO_OFFSET(NConnUserSchoolInfo, f7, 824);
TALVO_OFFSET(NConnUserSchoolInfo, f8, 828);
TALVO_OFFSET(NConnUserSchoolInfo, f9, 832);
TALVO_OFFSET(NConnUserSchoolInfo, zero, 852);

/* One ":"-item. */
typedef struct NConnApplyInfo {
  int64_t f1;
  int32_t f2;
  int32_t f6;
  char f3[16];
  int32_t f4;
  char f5[320];
  char zero[36];
} NConnApplyInfo;
TALVO_LAYOUT(NConnApplyInfo, 392);
TALVO_OFFSET(NConnApplyInfo, f2, 8);
TALVO_OFFSET(NConnApplyInfo, f6, 12);
TALVO_OFFSET(NConnApplyInfo, f3, 16);
TALVO_OFFSET(NConnApplyInfo, f4, 32);
TALVO_OFFSET(NConnApplyInfo, f5, 36);

/* ---- Records: messages and channels ---- */

enum {
  SPEAK_TYPE_CHANNEL = 0,
  SPEAK_TYPE_CHAT = 10,
  SPEAK_TYPE_CHAT_FILE = 11,
  SPEAK_TYPE_CHAT_AUDIO = 12,
  SPEAK_TYPE_CHANNEL_FILE = 21,
  SPEAK_TYPE_CHANNEL_AUDIO = 22
};

typedef struct NConnSpeakAttachment {
  char filename[320];
  char resid[80];
} NConnSpeakAttachment;
TALVO_LAYOUT(NConnSpeakAttachment, 400);

/* One chat, channel, mail or offline message. */
typedef struct NConnSpeakInfo {
  int32_t msgtype;
  uint32_t sendtime;  /* seconds since 1970 */
  int64_t itemid;
  int64_t sendto;     /* receiving user or channel */
  int64_t fromuserid;
  char username[32];
  char face[80];
  int32_t defaultface;
  int32_t number;     /* text form only */
  char content[1024];
  int64_t reserved;   /* an audio speak's duration in seconds */
  char userdata[320];
  NConnSpeakAttachment attachments[5];
} NConnSpeakInfo;
TALVO_LAYOUT(NConnSpeakInfo, 3504);
TALVO_OFFSET(NConnSpeakInfo, sendtime, 4);
TALVO_OFFSET(NConnSpeakInfo, itemid, 8);
TALVO_OFFSET(NConnSpeakInfo, sendto, 16);
TALVO_OFFSET(NConnSpeakInfo, fromuserid, 24);
TALVO_OFFSET(NConnSpeakInfo, username, 32);
TALVO_OFFSET(NConnSpeakInfo, face, 64);
TALVO_OFFSET(NConnSpeakInfo, defaultface, 144);
TALVO_OFFSET(NConnSpeakInfo, number, 148);
TALVO_OFFSET(NConnSpeakInfo, content, 152);
TALVO_OFFSET(NConnSpeakInfo, reserved, 1176);
TALVO_OFFSET(NConnSpeakInfo, userdata, 1184);
TALVO_OFFSET(NConnSpeakInfo, attachments, 1504);

/* Push event 9100. */
typedef struct NConnChannelSpeakBrief {
  int64_t channelid;
  int64_t itemid;
  int64_t sendtime;
  int64_t sender;
  char sendername[24];
  char senderface[32];
  int32_t defaultface;
  int32_t zero1;
  int64_t extra1;
  int64_t extra2;
  int32_t extra3;
  int32_t extra4;
  char zero2[8];
  char content[1024];
} NConnChannelSpeakBrief;
TALVO_LAYOUT(NConnChannelSpeakBrief, 1152);
TALVO_OFFSET(NConnChannelSpeakBrief, sender, 24);
TALVO_OFFSET(NConnChannelSpeakBrief, sendername, 32);
TALVO_OFFSET(NConnChannelSpeakBrief, senderface, 56);
TALVO_OFFSET(NConnChannelSpeakBrief, defaultface, 88);
TALVO_OFFSET(NConnChannelSpeakBrief, extra1, 96);
TALVO_OFFSET(NConnChannelSpeakBrief, extra2, 104);
TALVO_OFFSET(NConnChannelSpeakBrief, extra3, 112);
TALVO_OFFSET(NConnChannelSpeakBrief, extra4, 116);
TALVO_OFFSET(NConnChannelSpeakBrief, content, 128);

/* List event 106. */
typedef struct NConnSchoolChannelInfo {
  int32_t channeltype;
  int32_t zero;
  int64_t channelid;
  char schoolname[80];  /* f6, URL-decoded */
  char channelname[80]; /* f7, URL-decoded */
  char f3[32];          /* URL-decoded */
  int32_t grade;
  int32_t class_no;
} NConnSchoolChannelInfo;
TALVO_LAYOUT(NConnSchoolChannelInfo, 216);
TALVO_OFFSET(NConnSchoolChannelInfo, channelid, 8);
TALVO_OFFSET(NConnSchoolChannelInfo, schoolname, 16);
TALVO_OFFSET(NConnSchoolChannelInfo, channelname, 96);
TALVO_OFFSET(NConnSchoolChannelInfo, f3, 176);
TALVO_OFFSET(NConnSchoolChannelInfo, grade, 208);
TALVO_OFFSET(NConnSchoolChannelInfo, class_no, 212);

/* Events 1000 and 1001; "fN" is field N of the reply's list. */
typedef struct NConnChannelInfo {
  int64_t channelid;
  char zero1[8];
  int64_t f6;
  int64_t f7;
  int32_t f9;
  int32_t f1_5[5];
  int32_t f8_is_1;
  int32_t f10_is_1;
  char zero2[4];
  char texts[3][32];
  char zero3[996];
} NConnChannelInfo;
TALVO_LAYOUT(NConnChannelInfo, 1160);
TALVO_OFFSET(NConnChannelInfo, f6, 16);
TALVO_OFFSET(NConnChannelInfo, f7, 24);
TALVO_OFFSET(NConnChannelInfo, f9, 32);
TALVO_OFFSET(NConnChannelInfo, f1_5, 36);
TALVO_OFFSET(NConnChannelInfo, f8_is_1, 56);
TALVO_OFFSET(NConnChannelInfo, f10_is_1, 60);
TALVO_OFFSET(NConnChannelInfo, texts, 68);

/* The header in front of a peer message, in host order (the library sends
 * it in network order). */
typedef struct TransmitHeader {
  int64_t sender;
  int64_t target;
  uint32_t p2p_taskid; /* 0 when no online response is wanted */
  uint16_t querytype;
  uint16_t defaultface;
  uint32_t sendtime;   /* seconds since 1970 */
  uint32_t peer_os;
  char sendername[24];
  char senderface[32];
} TransmitHeader;
TALVO_LAYOUT(TransmitHeader, 88);
TALVO_OFFSET(TransmitHeader, target, 8);
TALVO_OFFSET(TransmitHeader, p2p_taskid, 16);
TALVO_OFFSET(TransmitHeader, querytype, 20);
TALVO_OFFSET(TransmitHeader, defaultface, 22);
TALVO_OFFSET(TransmitHeader, sendtime, 24);
TALVO_OFFSET(TransmitHeader, peer_os, 28);
TALVO_OFFSET(TransmitHeader, sendername, 32);
TALVO_OFFSET(TransmitHeader, senderface, 56);

/* ---- Records: seat works, questions and courses ---- */

/* One question of a seat work: "*"-fields. */
typedef struct NConnSeatWorkQuestion {
  int32_t f1_6[6];
  char f7[80];       /* restored */
  char f8[80];       /* restored */
  char f9[80];       /* URL-decoded */
  char f10[80];      /* URL-decoded */
  int32_t f11;
} NConnSeatWorkQuestion;
TALVO_LAYOUT(NConnSeatWorkQuestion, 348);
TALVO_OFFSET(NConnSeatWorkQuestion, f7, 24);
TALVO_OFFSET(NConnSeatWorkQuestion, f8, 104);
TALVO_OFFSET(NConnSeatWorkQuestion, f9, 184);
TALVO_OFFSET(NConnSeatWorkQuestion, f10, 264);
TALVO_OFFSET(NConnSeatWorkQuestion, f11, 344);

/* Events 2010, 2011, 2014, 2015. "fN" is field N of the item; the fields
 * after the questions are f18 to f20. */
typedef struct NConnSeatWorkInfo {
  int64_t id;
  char f2[32];
  char f3[80];
  int32_t f4;
  int32_t f5;
  uint32_t f6;
  uint32_t time;            /* f7, seconds since 1970 */
  uint32_t limit_seconds;   /* f8, of a sent seat work */
  int32_t netschool;        /* f9: 1 for a class of the net school */
  char f10[16];
  int32_t f11;
  char classes[320];        /* f12: class list of a sent seat work */
  NConnSeatWorkQuestion questions[5];
  char subject[80];         /* f13 */
  int32_t knowledge_point;  /* f14 */
  int32_t f15_17[3];
  int32_t f18_20[3];
  int32_t zero;
} NConnSeatWorkInfo;
TALVO_LAYOUT(NConnSeatWorkInfo, 2336);
TALVO_OFFSET(NConnSeatWorkInfo, f2, 8);
TALVO_OFFSET(NConnSeatWorkInfo, f3, 40);
TALVO_OFFSET(NConnSeatWorkInfo, f4, 120);
TALVO_OFFSET(NConnSeatWorkInfo, f5, 124);
TALVO_OFFSET(NConnSeatWorkInfo, f6, 128);
TALVO_OFFSET(NConnSeatWorkInfo, time, 132);
TALVO_OFFSET(NConnSeatWorkInfo, limit_seconds, 136);
TALVO_OFFSET(NConnSeatWorkInfo, netschool, 140);
TALVO_OFFSET(NConnSeatWorkInfo, f10, 144);
TALVO_OFFSET(NConnSeatWorkInfo, f11, 160);
TALVO_OFFSET(NConnSeatWorkInfo, classes, 164);
TALVO_OFFSET(NConnSeatWorkInfo, questions, 484);
TALVO_OFFSET(NConnSeatWorkInfo, subject, 2224);
TALVO_OFFSET(NConnSeatWorkInfo, knowledge_point, 2304);
TALVO_OFFSET(NConnSeatWorkInfo, f15_17, 2308);
TALVO_OFFSET(NConnSeatWorkInfo, f18_20, 2320);
TALVO_OFFSET(NConnSeatWorkInfo, zero, 2332);

/* List event 2304: one ","-item. */
typedef struct NConnCourseBrief {
  int64_t f2;
  int64_t f1;
  char f3[80];   /* URL-decoded */
  char f4[32];   /* URL-decoded */
  int32_t f5;
  int32_t zero;
} NConnCourseBrief;
TALVO_LAYOUT(NConnCourseBrief, 136);
TALVO_OFFSET(NConnCourseBrief, f1, 8);
TALVO_OFFSET(NConnCourseBrief, f3, 16);
TALVO_OFFSET(NConnCourseBrief, f4, 96);
TALVO_OFFSET(NConnCourseBrief, f5, 128);

/* Event 2305. "pN" is field N of the reply's first string (szParams). */
typedef struct NConnCourseInfo {
  int64_t courseid;          /* p1 */
  int64_t p2;
  char speaker_resume[320];
  int32_t p3;
  int32_t p4;
  char subject[80];
  char title[320];
  char summary[420];
  char cover_img[320];
  char p5[80];
  int32_t p6_9[4];
  int32_t zero1;
  int32_t p10_12[3];
  char res_groupid[80];
  int32_t zero2;
} NConnCourseInfo;
TALVO_LAYOUT(NConnCourseInfo, 1680);
TALVO_OFFSET(NConnCourseInfo, speaker_resume, 16);
TALVO_OFFSET(NConnCourseInfo, p3, 336);
TALVO_OFFSET(NConnCourseInfo, p4, 340);
TALVO_OFFSET(NConnCourseInfo, subject, 344);
TALVO_OFFSET(NConnCourseInfo, title, 424);
TALVO_OFFSET(NConnCourseInfo, summary, 744);
TALVO_OFFSET(NConnCourseInfo, cover_img, 1164);
TALVO_OFFSET(NConnCourseInfo, p5, 1484);
TALVO_OFFSET(NConnCourseInfo, p6_9, 1564);
TALVO_OFFSET(NConnCourseInfo, p10_12, 1584);
TALVO_OFFSET(NConnCourseInfo, res_groupid, 1596);

/* Event 2102. "sN" is the reply's string N; s18 to s20 are optional. */
typedef struct NConnRecordCourseInfo {
  int64_t s1;
  int64_t s2;
  char s3[320];
  char s4[420];
  char s7[320];
  char s8[80];
  int32_t s9;
  int32_t s10;
  char s6[320];
  char s5[320];
  char s11[320];
  char s12[16];
  char s13[32];
  int32_t s14;
  uint8_t s15_17[3];  /* 1 for "1", "true" or "TRUE" */
  uint8_t s18;
  int32_t s19;
  char s20[320];
} NConnRecordCourseInfo;
TALVO_LAYOUT(NConnRecordCourseInfo, 2504);
TALVO_OFFSET(NConnRecordCourseInfo, s3, 16);
TALVO_OFFSET(NConnRecordCourseInfo, s4, 336);
TALVO_OFFSET(NConnRecordCourseInfo, s7, 756);
TALVO_OFFSET(NConnRecordCourseInfo, s8, 1076);
TALVO_OFFSET(NConnRecordCourseInfo, s9, 1156);
TALVO_OFFSET(NConnRecordCourseInfo, s10, 1160);
TALVO_OFFSET(NConnRecordCourseInfo, s6, 1164);
TALVO_OFFSET(NConnRecordCourseInfo, s5, 1484);
TALVO_OFFSET(NConnRecordCourseInfo, s11, 1804);
TALVO_OFFSET(NConnRecordCourseInfo, s12, 2124);
TALVO_OFFSET(NConnRecordCourseInfo, s13, 2140);
TALVO_OFFSET(NConnRecordCourseInfo, s14, 2172);
TALVO_OFFSET(NConnRecordCourseInfo, s15_17, 2176);
TALVO_OFFSET(NConnRecordCourseInfo, s18, 2179);
TALVO_OFFSET(NConnRecordCourseInfo, s19, 2180);
TALVO_OFFSET(NConnRecordCourseInfo, s20, 2184);

typedef struct NConnGoodCourseScore {
  char text[32];
  int32_t number;
} NConnGoodCourseScore;
TALVO_LAYOUT(NConnGoodCourseScore, 36);

/* Event 2201. "sN" is the reply's string N. */
typedef struct NConnGoodCourseInfo {
  int64_t courseid;              /* s1 */
  int64_t s2;
  char s3_8[6][32];
  char s9[80];
  char s10[32];
  char s11[32];
  char bookname[80];             /* s12 */
  NConnGoodCourseScore s13_20[4];
  char s21[32];
  char s22_31[10][80];
} NConnGoodCourseInfo;
TALVO_LAYOUT(NConnGoodCourseInfo, 1408);
TALVO_OFFSET(NConnGoodCourseInfo, s3_8, 16);
TALVO_OFFSET(NConnGoodCourseInfo, s9, 208);
TALVO_OFFSET(NConnGoodCourseInfo, s10, 288);
TALVO_OFFSET(NConnGoodCourseInfo, s11, 320);
TALVO_OFFSET(NConnGoodCourseInfo, bookname, 352);
TALVO_OFFSET(NConnGoodCourseInfo, s13_20, 432);
TALVO_OFFSET(NConnGoodCourseInfo, s21, 576);
TALVO_OFFSET(NConnGoodCourseInfo, s22_31, 608);

/* Event 2205; string 11 of the reply is the event's message. */
typedef struct NConnGoodCourseSimplifyInfo {
  int64_t courseid;
  int64_t teacherid;
  int32_t grade;
  char subject[80];
  char title[320];
  char summary[420];
  char resid[80];
  char logo_img[320];        /* a local path or a resource id */
  int32_t course_type;
  uint8_t join_appraise;
  uint8_t zero1[3];
  int32_t activeid;
  int32_t power;             /* only the low byte is read */
  int32_t chapterid;
  int32_t zero2;
} NConnGoodCourseSimplifyInfo;
TALVO_LAYOUT(NConnGoodCourseSimplifyInfo, 1264);
TALVO_OFFSET(NConnGoodCourseSimplifyInfo, grade, 16);
TALVO_OFFSET(NConnGoodCourseSimplifyInfo, subject, 20);
TALVO_OFFSET(NConnGoodCourseSimplifyInfo, title, 100);
TALVO_OFFSET(NConnGoodCourseSimplifyInfo, summary, 420);
TALVO_OFFSET(NConnGoodCourseSimplifyInfo, resid, 840);
TALVO_OFFSET(NConnGoodCourseSimplifyInfo, logo_img, 920);
TALVO_OFFSET(NConnGoodCourseSimplifyInfo, course_type, 1240);
TALVO_OFFSET(NConnGoodCourseSimplifyInfo, join_appraise, 1244);
TALVO_OFFSET(NConnGoodCourseSimplifyInfo, activeid, 1248);
TALVO_OFFSET(NConnGoodCourseSimplifyInfo, power, 1252);
TALVO_OFFSET(NConnGoodCourseSimplifyInfo, chapterid, 1256);

/* Event 2601; the event's target is the question number. "sN" is the
 * reply's string N. */
typedef struct NConnQuestionInfo {
  int64_t s1;
  int32_t s2;
  int32_t s7;
  char zero[80];
  char s3[320];
  char s4[1024];
  char s5[320];
  char s6[320];
} NConnQuestionInfo;
TALVO_LAYOUT(NConnQuestionInfo, 2080);
TALVO_OFFSET(NConnQuestionInfo, s2, 8);
TALVO_OFFSET(NConnQuestionInfo, s7, 12);
TALVO_OFFSET(NConnQuestionInfo, s3, 96);
TALVO_OFFSET(NConnQuestionInfo, s4, 416);
TALVO_OFFSET(NConnQuestionInfo, s5, 1440);
TALVO_OFFSET(NConnQuestionInfo, s6, 1760);

/* ---- Records: resource files, transfers and e-board messages ---- */

/* Events 4001, 4002, 4005 (a resource downloaded), 4006 (uploaded), 1305
 * (own face: resid holds the face text) and 2202. */
typedef struct NConnResFileInfo {
  int32_t taskid;
  int32_t zero;
  int64_t target;         /* of the download request; 0 for uploads */
  char resid[80];
  char path[320];         /* save path of a download, source of an upload */
  char userdata[320];
} NConnResFileInfo;
TALVO_LAYOUT(NConnResFileInfo, 736);
TALVO_OFFSET(NConnResFileInfo, target, 8);
TALVO_OFFSET(NConnResFileInfo, resid, 16);
TALVO_OFFSET(NConnResFileInfo, path, 96);
TALVO_OFFSET(NConnResFileInfo, userdata, 416);

/* Event 4000. */
typedef struct NConnTransferProgress {
  int32_t taskid;
  int32_t zero1;
  int64_t total;
  int64_t done;
  int64_t file_size;      /* upload: the current file's size; download: total */
  int64_t file_done;      /* upload: what the server holds of it; download: done */
  int32_t upload;         /* 1 upload, 0 download */
  char resid_or_url[80];  /* upload: the current file's resource id; download: the URL */
  char name[320];         /* the file task's name text */
  int32_t zero2;
} NConnTransferProgress;
TALVO_LAYOUT(NConnTransferProgress, 448);
TALVO_OFFSET(NConnTransferProgress, total, 8);
TALVO_OFFSET(NConnTransferProgress, done, 16);
TALVO_OFFSET(NConnTransferProgress, file_size, 24);
TALVO_OFFSET(NConnTransferProgress, file_done, 32);
TALVO_OFFSET(NConnTransferProgress, upload, 40);
TALVO_OFFSET(NConnTransferProgress, resid_or_url, 44);
TALVO_OFFSET(NConnTransferProgress, name, 124);

/* Events 4100, 4101, 4102. */
typedef struct NConnUserResInfo {
  char resid[80];
  char name[320];         /* name or local path */
  int32_t filesize;
  int32_t sent;
  int32_t fileid;
  int32_t grouptype;
  char group[80];
} NConnUserResInfo;
TALVO_LAYOUT(NConnUserResInfo, 496);
TALVO_OFFSET(NConnUserResInfo, name, 80);
TALVO_OFFSET(NConnUserResInfo, filesize, 400);
TALVO_OFFSET(NConnUserResInfo, sent, 404);
TALVO_OFFSET(NConnUserResInfo, fileid, 408);
TALVO_OFFSET(NConnUserResInfo, grouptype, 412);
TALVO_OFFSET(NConnUserResInfo, group, 416);

/* Events 4103 to 4105. */
typedef struct NConnUserResDownloadInfo {
  char resid[80];
  char userdata[320];
  char savepath[320];
  int32_t filesize;       /* taken from the resource id */
  int32_t done;
  int32_t taskid;
} NConnUserResDownloadInfo;
TALVO_LAYOUT(NConnUserResDownloadInfo, 732);
TALVO_OFFSET(NConnUserResDownloadInfo, userdata, 80);
TALVO_OFFSET(NConnUserResDownloadInfo, savepath, 400);
TALVO_OFFSET(NConnUserResDownloadInfo, filesize, 720);
TALVO_OFFSET(NConnUserResDownloadInfo, done, 724);
TALVO_OFFSET(NConnUserResDownloadInfo, taskid, 728);

/* E-board push events 5010 to 5016. */
typedef struct NConnEboardMsgInfo {
  int64_t fromuserid;
  char username[32];
  char userface[80];
  int32_t defaultface;
  int32_t infotype;
  int32_t agree;
  int32_t questionid;
  int64_t roomid;
  char roompassword[320]; /* URL-decoded */
  char msg[320];          /* the text after the first "&" */
  int32_t os;
  int32_t zero;
} NConnEboardMsgInfo;
TALVO_LAYOUT(NConnEboardMsgInfo, 792);
TALVO_OFFSET(NConnEboardMsgInfo, username, 8);
TALVO_OFFSET(NConnEboardMsgInfo, userface, 40);
TALVO_OFFSET(NConnEboardMsgInfo, defaultface, 120);
TALVO_OFFSET(NConnEboardMsgInfo, infotype, 124);
TALVO_OFFSET(NConnEboardMsgInfo, agree, 128);
TALVO_OFFSET(NConnEboardMsgInfo, questionid, 132);
TALVO_OFFSET(NConnEboardMsgInfo, roomid, 136);
TALVO_OFFSET(NConnEboardMsgInfo, roompassword, 144);
TALVO_OFFSET(NConnEboardMsgInfo, msg, 464);
TALVO_OFFSET(NConnEboardMsgInfo, os, 784);

/* A peer's file offer (event 5100) or answer (event 5102). */
enum {
  NCONN_P2PFILE_DIR_OFFERED = 2,
  NCONN_P2PFILE_FILE_OFFERED = 3,
  NCONN_P2PFILE_ACCEPTED = 4,
  NCONN_P2PFILE_REFUSED = 5
};
typedef struct NConnP2pFileInfo {
  int64_t sendtime;       /* of the peer message */
  int64_t peer;
  char peername[32];
  char peerface[80];
  int32_t defaultface;
  int32_t state;          /* NCONN_P2PFILE_* */
  char taskid[80];
  char filename[320];
  int64_t filesize;
  char zero[24];
} NConnP2pFileInfo;
TALVO_LAYOUT(NConnP2pFileInfo, 568);
TALVO_OFFSET(NConnP2pFileInfo, peername, 16);
TALVO_OFFSET(NConnP2pFileInfo, peerface, 48);
TALVO_OFFSET(NConnP2pFileInfo, defaultface, 128);
TALVO_OFFSET(NConnP2pFileInfo, state, 132);
TALVO_OFFSET(NConnP2pFileInfo, taskid, 136);
TALVO_OFFSET(NConnP2pFileInfo, filename, 216);
TALVO_OFFSET(NConnP2pFileInfo, filesize, 536);

/* Data of event 2207: one education activity. */
typedef struct NConnEduActiveInfo {
  int32_t activeid;
  char title[200];
} NConnEduActiveInfo;
TALVO_LAYOUT(NConnEduActiveInfo, 204);
TALVO_OFFSET(NConnEduActiveInfo, title, 4);

/* A school inform (sent, and the records of the web list of informs). */
typedef struct NConnSchoolInformInfo {
  int32_t informtype;
  int32_t channeltype;       /* 1 for informs to classes */
  int32_t number;            /* web list only */
  char effect_time[32];
  char schoolid[32];
  int32_t grade;
  char classids[320];        /* a class id, or ","-joined class ids */
  int64_t sender_userid;
  char sender_name[32];
  char sender_face[80];
  int32_t sender_defaultface;
  char content[1024];
  char text[320];            /* web list only */
  char attachment_resid[80];
  char audio_duration[320];  /* seconds, decimal */
  char audio_resid[80];
} NConnSchoolInformInfo;
TALVO_LAYOUT(NConnSchoolInformInfo, 2352);
TALVO_OFFSET(NConnSchoolInformInfo, effect_time, 12);
TALVO_OFFSET(NConnSchoolInformInfo, grade, 76);
TALVO_OFFSET(NConnSchoolInformInfo, sender_userid, 400);
TALVO_OFFSET(NConnSchoolInformInfo, sender_face, 440);
TALVO_OFFSET(NConnSchoolInformInfo, sender_defaultface, 520);
TALVO_OFFSET(NConnSchoolInformInfo, content, 524);
TALVO_OFFSET(NConnSchoolInformInfo, text, 1548);
TALVO_OFFSET(NConnSchoolInformInfo, attachment_resid, 1868);
TALVO_OFFSET(NConnSchoolInformInfo, audio_duration, 1948);
TALVO_OFFSET(NConnSchoolInformInfo, audio_resid, 2268);

/* ---- Lifecycle ---- */

/* Starts the library: replaces an earlier start (its sessions end first),
 * opens the library log from log_spec (none when empty: "folder*name", a file
 * path, or a name in the debuglogs folder), and downloads the web
 * configuration from the ";"-separated URLs (at most 20). Event 9 tells the
 * outcome. */
TALVO_API void NConnInit(const char* urls, NConnEventProc proc, int32_t context,
                         uint8_t several_connections, const char* log_spec);
/* Ends the library: no event reaches the host from the moment it is called;
 * it returns once every session and download has ended. Called from inside
 * the event callback it only clears the callback; the rest happens at the
 * next NConnInit or NConnUnInit. */
TALVO_API void NConnUnInit(void);

/* Creates a session that logs in (events 1, 2, then 3 to 6 and 8). Without
 * the several-connections flag every other session ends first. NULL before
 * NConnInit. */
TALVO_API NConnHandle NConnLogin(const char* loginid, const char* credential, int32_t login_mode,
                                 NConnPassProtectProc proc);
/* Ends one session (NULL: every session) and returns once its thread has
 * ended; called from inside the event callback the session ends after the
 * callback returns. Always true. */
TALVO_API bool NConnDestory(NConnHandle conn);
/* NCONN_STATUS_* */
TALVO_API int32_t NConnGetStatus(NConnHandle conn);
/* Queues command 14 (ready); true when queued. */
TALVO_API bool NConnSetReady(NConnHandle conn);
/* "%Y-%m-%d %H:%M:%S" of the server's clock; "" without a session. The text
 * is the calling thread's and lives until its next call. */
TALVO_API const char* NConnGetServerTime(NConnHandle conn);
/* The session key of the login; "" without a session. As NConnGetServerTime. */
TALVO_API const char* NConnGetSessionKey(NConnHandle conn);

/* ---- Commands ---- */

/* Queues one command: group, command, target, additional byte, an optional
 * peer-message header and the data (at most 1360 bytes, 1272 behind a
 * header). stubinfo comes back with the answer; target_event is posted with
 * NCONN_CMDRESULT_TASK_DROPPED when the session ends before the answer.
 * caller only goes into the log. True when queued. */
TALVO_API bool NConnAddTask(NConnHandle conn, uint8_t group, uint8_t cmd, int64_t target,
                            uint8_t additional, const TransmitHeader* header, const void* data,
                            uint32_t length, const char* stubinfo, const char* caller,
                            int32_t target_event);
/* The same with the data given as texts (a string list of at most 1278 bytes). */
TALVO_API bool NConnAddTaskStrData(NConnHandle conn, uint8_t group, uint8_t cmd, int64_t target,
                                   uint8_t additional, const TransmitHeader* header,
                                   const char* const* texts, int32_t count, const char* stubinfo,
                                   const char* caller, int32_t target_event);

/* Shakes a friend's chat window (a peer message that asks for an online
 * response; event 5999 when it never gets one). True when queued. */
TALVO_API bool NConnShakeFriendChatWindow(NConnHandle conn, int64_t friendid);

/* Stops a resource download or upload task (the handle is not looked at);
 * true when the task existed. */
TALVO_API bool NConnStopDownloadTask(NConnHandle conn, int32_t taskid);

/* ---- Operations ----
 * Each operation queues one command on the session (or uploads first); its
 * answer comes as the event it names. The void ones answer nothing at once;
 * the others tell whether the command was queued. A null text is sent as
 * an empty one. A command whose strings do not fit one packet is refused. */

/* Contacts and friends. Paged lists (101, 102, 103, 104) post once, after
 * the last page. */
TALVO_API void NConnGetMyFriends(NConnHandle conn);
TALVO_API void NConnGetAddFriendApplys(NConnHandle conn);
TALVO_API void NConnGetMyTeachers(NConnHandle conn, const char* schoolid, int32_t grade,
                                  int32_t classes);
TALVO_API void NConnGetMyClassmates(NConnHandle conn, const char* schoolid, int32_t grade,
                                    int32_t classes);
TALVO_API void NConnGetMyStudents(NConnHandle conn, const char* schoolid, int32_t grade,
                                  int32_t classes);
TALVO_API void NConnGetRecentContacts(NConnHandle conn);
TALVO_API void NConnGetRecentContactsWithSpeakInfo(NConnHandle conn);
TALVO_API void NConnRemoveRecentContacts(NConnHandle conn, int64_t userid);
TALVO_API void NConnGetUserBaseInfo(NConnHandle conn, int64_t userid);
TALVO_API void NConnGetUserCardInfo(NConnHandle conn, int64_t userid);
TALVO_API void NConnGetUserSchoolInfo(NConnHandle conn, int64_t userid);
TALVO_API void NConnGetUserLinkInfo(NConnHandle conn, int64_t userid);
TALVO_API void NConnAddFriend(NConnHandle conn, int64_t friendid, const char* friendname,
                              const char* msg, int32_t add_friend_togroup,
                              const char* remarkname);
/* action 3 refuses. */
TALVO_API void NConnReplyAddFriendQuery(NConnHandle conn, int64_t friendid, int32_t action,
                                        int32_t add_friend_togroup, const char* remarkname);
TALVO_API void NConnSetFriendRemarkName(NConnHandle conn, int64_t friendid,
                                        const char* remarkname);
TALVO_API void NConnDeleteFriend(NConnHandle conn, int64_t friendid);
TALVO_API void NConnMoveFriend(NConnHandle conn, int64_t friendid, int32_t togroupid);
TALVO_API void NConnAddBlackList(NConnHandle conn, int64_t userid);
TALVO_API void NConnRemoveFromBlackList(NConnHandle conn, int64_t userid);
TALVO_API void NConnSetFriendGroup(NConnHandle conn, int32_t groupid, const char* groupname);
TALVO_API void NConnGetMyBlackList(NConnHandle conn);
TALVO_API void NConnBeIgnoredByFriend(NConnHandle conn, int64_t userid);

/* Mail, notices, offline items and broadcasts. Id lists are sent ","-joined
 * below 1024 characters (ids that do not fit are left out). */
TALVO_API void NConnSendMail(NConnHandle conn, const int64_t* userids, int32_t count,
                             const char* content);
TALVO_API void NConnGetMail(NConnHandle conn, int32_t mailid);
TALVO_API void NConnSetMailReaded(NConnHandle conn, int32_t mailid);
TALVO_API void NConnRemoveOfflineChat(NConnHandle conn, int32_t mailid);
TALVO_API void NConnSetNoticeReaded(NConnHandle conn, int32_t noticeid);
TALVO_API void NConnSetNoticeReadedByTarget(NConnHandle conn, int32_t msgtype,
                                            int32_t noticeid);
TALVO_API void NConnSetMsgReaded(NConnHandle conn, int64_t fromuserid, int32_t msg_type);
TALVO_API void NConnSetMsgReadedByIdArr(NConnHandle conn, int32_t msg_type, const int64_t* ids,
                                        int32_t count);
TALVO_API void NConnSetMsgReadedById(NConnHandle conn, int32_t msg_type, int64_t id);
TALVO_API void NConnDeleteMail(NConnHandle conn, int32_t mailid);
TALVO_API void NConnReplyQuery(NConnHandle conn, int32_t queryid, uint8_t result);
TALVO_API void NConnGetOfflineMail(NConnHandle conn);
TALVO_API void NConnGetOfflineQuery(NConnHandle conn);
TALVO_API void NConnGetOfflineChat(NConnHandle conn);
TALVO_API void NConnGetOfflineNotice(NConnHandle conn);
TALVO_API void NConnGetOfflineChannelSpeaks(NConnHandle conn);
TALVO_API void NConnGetSysBroadcast(NConnHandle conn);
TALVO_API void NConnGetSchoolBroadcast(NConnHandle conn);

/* School channels, student applies, informs' read marks and counts. */
TALVO_API void NConnGetMySchoolChannels(NConnHandle conn);
TALVO_API void NConnGetSchoolChannelMembers(NConnHandle conn, int32_t channeltype,
                                            const char* schoolid, int32_t grade,
                                            int32_t classes);
TALVO_API void NConnGetStudentEntryApplys(NConnHandle conn, const char* schoolid, int32_t grade,
                                          int32_t classes);
TALVO_API void NConnReplyStudentApply(NConnHandle conn, int64_t studentid, const char* schoolid,
                                      int32_t grade, int32_t classes, int32_t approve);
TALVO_API void NConnDeleteStudentFromClass(NConnHandle conn, int64_t studentid,
                                           const char* schoolid, int32_t grade,
                                           int32_t classid);
/* A school inform to members (send_to_members; all but them when be_except)
 * or to classes (classids: ","-separated). attachment_filename is a path,
 * optionally followed by "*" and a thumbnail image's path; the attachment,
 * its thumbnail and the audio file are uploaded first when they exist.
 * Answer 2003 (result 99 when an upload failed). */
TALVO_API void NConnSendSchoolInform(NConnHandle conn, int32_t informtype, int32_t channeltype,
                                     const char* schoolid, int32_t grade, int32_t classid,
                                     const char* content, const char* attachment_filename,
                                     const char* audio_file, int32_t audio_duration_second,
                                     const int64_t* send_to_members, int32_t member_count,
                                     bool be_except, const char* effect_time);
TALVO_API void NConnSendSchoolInformToClasses(NConnHandle conn, int32_t informtype,
                                              const char* schoolid, int32_t grade,
                                              const char* classids, const char* content,
                                              const char* attachment_filename,
                                              const char* audio_file,
                                              int32_t audio_duration_second,
                                              const char* effect_time);
TALVO_API void NConnDeleteSchoolInform(NConnHandle conn, int32_t itemid);
TALVO_API void NConnSetSchoolInformReaded(NConnHandle conn, const char* schoolid,
                                          bool be_netschool);
TALVO_API void NConnGetUnreadSchoolInformCount(NConnHandle conn);
TALVO_API void NConnResetStudentPassword(NConnHandle conn, int64_t studentid);
TALVO_API void NConnGetMyManageClassIds(NConnHandle conn);

/* Seat works. */
TALVO_API void NConnDeleteSeatWork(NConnHandle conn, int32_t itemid);
/* seatwork_ids: ","-separated. */
TALVO_API void NConnDeleteSeatWorks(NConnHandle conn, const char* seatwork_ids);
TALVO_API void NConnGetRandSeatWorkQeustions(NConnHandle conn, int32_t first, const char* text,
                                             int32_t last);
TALVO_API void NConnBeginSeatWorkTesting(NConnHandle conn, int32_t seatworkid,
                                         bool start_count_down);
TALVO_API void NConnSubmitMySeatWorkTestingAnswers(NConnHandle conn, int32_t seatworkid,
                                                   const char* myanswers);
TALVO_API void NConnSubmitRecordCourseTestingAnswers(NConnHandle conn, uint8_t kind,
                                                     int32_t course_id, const char* myanswers);
TALVO_API void NConnGetSeatWorkCount(NConnHandle conn);
/* Sends a seat work of exactly five question ids (questionlist,
 * ","-separated) to at least one class (answer 2011); otherwise nothing is
 * sent. */
TALVO_API void NConnSendSeatWork(NConnHandle conn, bool be_net_school, const char* classes,
                                 const char* subject, int32_t knowledgepoint_id,
                                 const char* questionlist, int32_t limit_second);
TALVO_API void NConnSendSeatWorkToSchoolClassIds(NConnHandle conn, int32_t schoolid,
                                                 int32_t grade, const char* classeids,
                                                 int32_t subjectid, int32_t tikuid,
                                                 int32_t catalogid, const char* questionids,
                                                 int32_t limit_second);
/* A page of a school's seat works from the web API: event 2010, target the
 * total, message "hasmore" or "finish", at most 100 NConnSeatWorkInfo
 * (result 2 without records when the page could not be fetched). */
TALVO_API void NConnGetSeatWorks(NConnHandle conn, const char* schoolid, bool be_coaching_class,
                                 int32_t offset);
TALVO_API void NConnSearchSeatWorks(NConnHandle conn, int32_t schoolid, int32_t classid,
                                    int32_t subjectid, int32_t offset);

/* Channels. */
TALVO_API void NConnGetMyStatInfo(NConnHandle conn);
TALVO_API void NConnGetMyChannels(NConnHandle conn);
TALVO_API void NConnTryEnterChannel(NConnHandle conn, int64_t channelid);
TALVO_API void NConnEnterChannel(NConnHandle conn, int64_t channelid, const char* text);
TALVO_API void NConnLeaveChannel(NConnHandle conn, int64_t channelid);
/* Speak in a channel (answer 1003) or to a user (1102). Attachment tags
 * ("[attachment:path*thumbnail/]") naming readable files are uploaded
 * first; event 4007 (target: the upload task, message: userdata) tells
 * whether they went up (result 1) or not (99, and the answer fails with 99).
 * Tags naming no readable file are left out of the sent content. */
TALVO_API void NConnSpeakInChannel(NConnHandle conn, int64_t channelid, const char* content,
                                   const char* userdata);
TALVO_API void NConnSendChatSpeak(NConnHandle conn, int64_t sendtouser, const char* content,
                                  const char* userdata);
/* Audio speak: the sound file is uploaded first (4007 as above), then sent
 * (answer 1104 to a friend, 1009 in a channel). */
TALVO_API void NConnSendChatAudio(NConnHandle conn, int64_t friendid, const char* sndfile,
                                  int32_t duration_second, const char* userdata);
TALVO_API void NConnSendChannelAudio(NConnHandle conn, int64_t channelid, const char* sndfile,
                                     int32_t duration_second, const char* userdata);

/* Peer file transfer signalling (no file data moves): an offer (the task id
 * is written into the buffer; a non-empty buffer of the "2" form keeps its
 * id), the answer, and the stop. The peer sees events 5100, 5102, 5109.
 * True when the message was queued; NConnP2PStartSend: true when the
 * transfer is known. */
TALVO_API bool NConnP2PSendFileToUser(NConnHandle conn, int64_t peeruserid, bool is_directory,
                                      const char* path, char* taskid, int32_t taskid_size);
/* tasktype 1 a file, 2 a directory, 3 a file sent without asking. */
TALVO_API bool NConnP2PSendFileToUser2(NConnHandle conn, int64_t peeruserid, int32_t tasktype,
                                       const char* path, char* taskid, int32_t taskid_size);
TALVO_API bool NConnP2PAcceptFile(NConnHandle conn, int64_t peeruserid, const char* taskid,
                                  bool accept, bool is_directory, const char* save_path);
TALVO_API bool NConnP2PAcceptFile2(NConnHandle conn, int64_t peeruserid, const char* taskid,
                                   bool accept, int32_t tasktype, const char* save_path);
TALVO_API bool NConnP2PStartSend(NConnHandle conn, int64_t peeruserid, const char* taskid);
TALVO_API bool NConnP2PStop(NConnHandle conn, int64_t peeruserid, const char* taskid);

/* Profile and preferences: nonzero when queued. */
TALVO_API int32_t NConnSetMyBaseInfo(NConnHandle conn, const char* username,
                                     const char* birthday, int32_t sex, const char* city,
                                     const char* mood, int32_t identity, const char* school,
                                     int32_t grade, const char* text1, const char* text2,
                                     const char* honours);
TALVO_API int32_t NConnSetMyBaseInfo2(NConnHandle conn, const char* username,
                                      const char* birthday, int32_t sex, const char* city,
                                      const char* mood, const char* subject,
                                      const char* schoolid);
TALVO_API int32_t NConnSetMySchoolInfo(NConnHandle conn, int32_t identity, const char* school,
                                       int32_t grade, const char* text, const char* subject);
/* At most 40 classes. */
TALVO_API int32_t NConnSetMyTeachSchoolClassInfo(NConnHandle conn,
                                                 const NConnTeachClassInfo* classes,
                                                 int32_t class_count);
/* Existing images are uploaded first (answer 1301 with result 99 when that
 * fails); the upload task id then, else whether the command was queued. */
TALVO_API int32_t NConnSetMyRealName(NConnHandle conn, const char* realname,
                                     const char* identity_card, const char* techer_certificate,
                                     const char* card_image, const char* certificate_image);
/* Uploads the picture, then sets it; the upload task id (0: not started). */
TALVO_API int32_t NConnSetMyCustomFace(NConnHandle conn, const char* picture);
TALVO_API int32_t NConnSetMyEmail(NConnHandle conn, const char* email);
TALVO_API int32_t NConnSetMyFace(NConnHandle conn, int32_t face);
TALVO_API int32_t NConnSetMyPassword(NConnHandle conn, const char* old_password,
                                     const char* new_password);
TALVO_API int32_t NConnSetPrefer_FriendCheck(NConnHandle conn, int32_t friendcheck);
TALVO_API int32_t NConnSetPrefer_Skin(NConnHandle conn, const char* skin);
TALVO_API int32_t NConnSetPrefer_DefaultChannel(NConnHandle conn, int64_t channelid);
TALVO_API int32_t NConnSetMyAppStatus(NConnHandle conn, uint32_t app_status);

/* Questions and live courses (education group): nonzero when the command was
 * queued or, when files go up first, the upload task id. A question's
 * picture and audio file and a course's cover picture are uploaded first when
 * they name readable files; a failed upload answers 2600 or 2301 with result
 * 99 and the task id as target, and nothing is sent. NConnEduSetCourse writes
 * the user's id into the record's teacher field. */
TALVO_API int32_t NConnEduCreateQuestion(NConnHandle conn, const NConnQuestionInfo* question);
TALVO_API int32_t NConnEduGetQueationInfo(NConnHandle conn, int32_t questionid);
TALVO_API int32_t NConnEduSetCourse(NConnHandle conn, NConnCourseInfo* course);
TALVO_API int32_t NConnEduAppendCourseSummary(NConnHandle conn, int64_t courseid,
                                              const char* content);
TALVO_API int32_t NConnEduGetCourseInfo(NConnHandle conn, int64_t courseid);
TALVO_API int32_t NConnEduDeleteCourse(NConnHandle conn, int64_t courseid);
TALVO_API int32_t NConnEduSignInCourse(NConnHandle conn, int64_t courseid, bool flag);
TALVO_API int32_t NConnGetMyCommingCourse(NConnHandle conn);
TALVO_API int32_t NConnEduAppraiseAndPayForCourse(NConnHandle conn, int64_t courseid,
                                                  int32_t appraise, const char* content);

/* Record courses. The uploads return their task id (0: not started); the
 * video upload reports 4000 and 4006. NConnEduSetRecordCourse uploads a
 * cover that is a local picture first (answer 2101, result 99 when that
 * fails). NConnEduSaveRecordCourseFile uploads the video, then sets the
 * course (answer 2106: target the task, message the video's path; result 2
 * when the upload failed); an empty title names the course after the time. */
TALVO_API int32_t NConnEduRecordCourse_UploadFile(NConnHandle conn, const char* filename,
                                                  const char* userdata, const char* resid);
TALVO_API bool NConnEduRecordCourse_CancelUpload(NConnHandle conn, int32_t task_id);
TALVO_API int32_t NConnEduSetRecordCourse(NConnHandle conn, const NConnRecordCourseInfo* course);
TALVO_API int32_t NConnEduSaveRecordCourseFile(NConnHandle conn, const char* filename,
                                               const char* cover, const char* title,
                                               int32_t duration, const char* userdata);
TALVO_API bool NConnEduGetRecordCourseInfo(NConnHandle conn, int64_t courseid);
TALVO_API bool NConnEduBuyRecordCourse(NConnHandle conn, int64_t courseid);
TALVO_API bool NConnEduAppraiseRecordCourse(NConnHandle conn, int64_t courseid, uint8_t appraise,
                                            const char* content);
TALVO_API bool NConnEduDeleteRecordCourseFromFavorite(NConnHandle conn, int64_t courseid);
TALVO_API bool NConnEduAddRecordCourseViewLog(NConnHandle conn, int64_t courseid);

/* A file of a simplified good course (attachments, courseware). */
typedef struct NConnGoodCourseFileInfo {
  char path[320]; /* the file's path or name */
  char resid[80];
} NConnGoodCourseFileInfo;
TALVO_LAYOUT(NConnGoodCourseFileInfo, 400);
TALVO_OFFSET(NConnGoodCourseFileInfo, resid, 320);

/* Good courses. NConnEduGoodCourse_UploadFile uploads a file of a course
 * (4000), then reports it (answer 2202 with an NConnResFileInfo; result 2
 * when the upload failed). NConnEduSetGoodCourseSimplify posts the
 * simplified course to the web API (answer 2204: target the course id's low
 * 32 bits, or the number the server gives for course id 0), after uploading
 * a logo that is a local picture. */
TALVO_API int32_t NConnEduGoodCourse_UploadFile(NConnHandle conn, int64_t target, int32_t value,
                                                const char* filename, const char* userdata,
                                                const char* resid);
TALVO_API bool NConnEduGoodCourse_CancelUpload(NConnHandle conn, int32_t task_id);
TALVO_API bool NConnEduGetSchoolInfo(NConnHandle conn, const char* schoolid);
TALVO_API bool NConnEduSetGoodCourse(NConnHandle conn, const NConnGoodCourseInfo* course);
TALVO_API bool NConnEduGetGoodCourseInfo(NConnHandle conn, int64_t courseid);
TALVO_API int32_t NConnEduGoodCourseSimplify_UploadFile(NConnHandle conn, const char* filename,
                                                        const char* userdata, const char* resid);
TALVO_API bool NConnEduGoodCourseSimplify_CancelUpload(NConnHandle conn, int32_t task_id);
TALVO_API int32_t NConnEduSetGoodCourseSimplify(NConnHandle conn,
                                                const NConnGoodCourseSimplifyInfo* course,
                                                const NConnGoodCourseFileInfo* attachments,
                                                int32_t attachment_count,
                                                const NConnGoodCourseFileInfo* courseware,
                                                int32_t courseware_count);
TALVO_API bool NConnEduGetGoodCourseInfoSimplify(NConnHandle conn, int64_t courseid);
TALVO_API bool NConnEduSubmitGoodCourse(NConnHandle conn, int64_t courseid);

/* E-board invitation peer messages (answers 5000-5006) and administration. */
TALVO_API bool NConnSendEboardInvitation(NConnHandle conn, int64_t sendto_userid,
                                         int32_t questionid, const char* msg);
TALVO_API bool NConnSendEboardInvitationCancel(NConnHandle conn, int64_t sendto_userid);
TALVO_API bool NConnSendEboardPassword(NConnHandle conn, int64_t sendto_userid,
                                       int32_t questionid, int64_t eboard_roomid,
                                       const char* eboard_password, int32_t peer_os);
TALVO_API bool NConnReplyEboardInvitation(NConnHandle conn, int64_t sendto_userid,
                                          int32_t questionid, bool agree, int32_t peer_os);
TALVO_API bool NConnSendGroupEboardInvitation(NConnHandle conn, int64_t sendto_userid,
                                              int32_t questionid, int64_t eboard_roomid,
                                              const char* eboard_password, const char* msg);
TALVO_API bool NConnSendGroupEboardInvitationCancel(NConnHandle conn, int64_t sendto_userid);
TALVO_API bool NConnReplyGroupEboardInvitation(NConnHandle conn, int64_t sendto_userid,
                                               int32_t questionid, int64_t eboard_roomid,
                                               bool agree, int32_t peer_os);
TALVO_API bool NConnAdmin_BroadcastSystemMsg(NConnHandle conn, const char* msg);
TALVO_API bool NConnAdmin_Recharge(NConnHandle conn, int64_t userid, int32_t jb, int32_t yb);

/* User resource library (group 1): the stub ("#"-joined arguments) comes
 * back as the answer's message. */
TALVO_API bool NConnUserResDelete(NConnHandle conn, const char* resourceid);
TALVO_API bool NConnUserResRemoveFromCourse(NConnHandle conn, const char* resourceid,
                                            const char* course_resid);
TALVO_API bool NConnUserResMove(NConnHandle conn, const char* resourceid, const char* from_group,
                                const char* to_group);
TALVO_API bool NConnUserResAddToCourse(NConnHandle conn, const char* resourceid, const char* from,
                                       const char* to_course_resid);
TALVO_API bool NConnUserResAddGroupToCourse(NConnHandle conn, int32_t number,
                                            const char* from_group, const char* to_course_resid);
TALVO_API bool NConnUserResSetReourceName(NConnHandle conn, const char* resourceid,
                                          const char* new_name);
TALVO_API bool NConnUserResCreateGroup(NConnHandle conn, const char* groupname);
TALVO_API bool NConnUserResRenameGroup(NConnHandle conn, int32_t groupid, const char* groupname);
TALVO_API bool NConnUserResDeleteGroup(NConnHandle conn, int32_t groupid);

/* Likes, recalls (itemtype 1/401 or 2/402), device reports, class activity
 * counts. */
TALVO_API bool NConnDianZan(NConnHandle conn, int32_t itemtype, int64_t itemid);
TALVO_API bool NConnCheXiao(NConnHandle conn, int32_t itemtype, int64_t itemid, int64_t sendto);
TALVO_API bool NConnSetCheXiaoMsgReaded(NConnHandle conn, int64_t msgid);
TALVO_API bool NConnSetMyMobileDeviceToken(NConnHandle conn, int32_t tokentype,
                                           const char* token);
TALVO_API bool NConnUploadMyMachineInfo(NConnHandle conn, const char* info);
TALVO_API bool NConnSetMyAppRunAtFront(NConnHandle conn, int32_t at_front);
TALVO_API bool NConnGetUnreadSchoolClassActivityCount(NConnHandle conn);
TALVO_API bool NConnSetAllSchoolClassActivityReaded(NConnHandle conn, int32_t classid);
/* Education activities (event 2207, records NConnEduActiveInfo) and the
 * count of unread lesson evaluations (event 309, the count as target), from
 * the web API. True when the request started. */
TALVO_API bool NConnGetEduActiveList(NConnHandle conn);
TALVO_API bool NConnGetUnreadPingkeInformCount(NConnHandle conn);
/* Appends the text as one line to the debug log of that setting. */
TALVO_API bool NConnWriteDebugLog(const char* log_spec, const char* text);

/* ---- Web configuration ---- */

/* Texts returned here belong to the library: they stay valid until the next
 * NConnInit or NConnUnInit. NULL when absent or before NConnInit. */
TALVO_API const char* NQueryUrl(const char* section, const char* key);
TALVO_API const char* NQueryEboardServerAddress(void);
TALVO_API const char* NQueryFileServerAddress(void);
TALVO_API const char* NQueryIceServerAddress(void);
TALVO_API const char* NQueryUrl_HomePage(void);
TALVO_API const char* NQueryUrl_RegNewUser(void);
TALVO_API const char* NQueryUrl_GetPassword(void);
TALVO_API const char* NQueryUrl_SetupFile(void);
/* 0 when absent or not a number. */
TALVO_API int64_t NQuery_SetupFileSize(void);
TALVO_API const char* NQueryUrl_UpdateCheck(void);
/* The download URL of a resource (the id percent-encoded into every
 * "[resourceid]"); NULL when not configured. The text is the calling
 * thread's and lives until its next call. */
TALVO_API const char* NResourceUrl(const char* resid);

/* ---- Web searches and web histories ---- */

/* Answer events of the web list operations. Result 1 with the records, or
 * 2 when the page could not be read (no records). */
enum {
  NConnEvent_OnWebChannelSpeaks = 1008, /* target: channel; NConnSpeakInfo, newest first */
  NConnEvent_OnWebChatSpeaks = 1106,    /* target: friend; NConnSpeakInfo, newest first */
  NConnEvent_OnSearchUser = 1200,       /* target: total; NConnUserBaseInfo */
  NConnEvent_OnSearchRecordCourse = 2100, /* target: total; "hasmore"/"finish" */
  NConnEvent_OnSearchCourse = 2300,     /* target: total; NConnCourseInfo */
  NConnEvent_OnClassRecordCourseCount = 2109, /* message "my"/"other" */
  NConnEvent_OnSchoolSubjects = 2112,   /* NConnSchoolSubjectInfo */
  NConnEvent_OnSchoolNames = 2113,      /* message: the reply as received */
  NConnEvent_OnSearchSchoolRecordCourse = 2114 /* as 2100 */
};

/* Record courses of one class (event 2109). */
typedef struct NConnClassRecordCourseCount {
  int32_t schoolid;
  int32_t grade;
  int32_t class_no;
  int32_t count;
} NConnClassRecordCourseCount;
TALVO_LAYOUT(NConnClassRecordCourseCount, 16);

/* One subject of a school (event 2112). */
typedef struct NConnSchoolSubjectInfo {
  int32_t type;
  int32_t id;
  char name[80];
  char grade[80];
} NConnSchoolSubjectInfo;
TALVO_LAYOUT(NConnSchoolSubjectInfo, 168);
TALVO_OFFSET(NConnSchoolSubjectInfo, grade, 88);

/* One record course found by a search. "fN" is field N of the item. */
typedef struct NConnSearchRecordCourseInfo {
  int64_t courseid; /* f1 */
  int64_t f2;
  char f3[80];      /* URL-decoded, as every text here */
  char f4[320];
  char f5[80];
  char f6[320];
  char f7[80];
  char f16[32];
  char f17[320];
  int32_t f18;
  int32_t f19;
  int32_t f8;
  int32_t f9;
  char f10[16];
  char f11[80];
  char f12[80];
  int32_t f13;
  uint8_t f14;      /* 1 for "1", "true" or "TRUE" */
  uint8_t pad[3];
  int32_t f15;
  int32_t has_questions; /* 1 when f20 is not empty */
  NConnSeatWorkQuestion questions[5]; /* f20: "#"-separated, "*"-fields */
  int32_t f21;
  int32_t f22;
  int32_t zero;
} NConnSearchRecordCourseInfo;
TALVO_LAYOUT(NConnSearchRecordCourseInfo, 3208);
TALVO_OFFSET(NConnSearchRecordCourseInfo, f3, 16);
TALVO_OFFSET(NConnSearchRecordCourseInfo, f4, 96);
TALVO_OFFSET(NConnSearchRecordCourseInfo, f5, 416);
TALVO_OFFSET(NConnSearchRecordCourseInfo, f6, 496);
TALVO_OFFSET(NConnSearchRecordCourseInfo, f7, 816);
TALVO_OFFSET(NConnSearchRecordCourseInfo, f16, 896);
TALVO_OFFSET(NConnSearchRecordCourseInfo, f17, 928);
TALVO_OFFSET(NConnSearchRecordCourseInfo, f18, 1248);
TALVO_OFFSET(NConnSearchRecordCourseInfo, f19, 1252);
TALVO_OFFSET(NConnSearchRecordCourseInfo, f8, 1256);
TALVO_OFFSET(NConnSearchRecordCourseInfo, f9, 1260);
TALVO_OFFSET(NConnSearchRecordCourseInfo, f10, 1264);
TALVO_OFFSET(NConnSearchRecordCourseInfo, f11, 1280);
TALVO_OFFSET(NConnSearchRecordCourseInfo, f12, 1360);
TALVO_OFFSET(NConnSearchRecordCourseInfo, f13, 1440);
TALVO_OFFSET(NConnSearchRecordCourseInfo, f14, 1444);
TALVO_OFFSET(NConnSearchRecordCourseInfo, f15, 1448);
TALVO_OFFSET(NConnSearchRecordCourseInfo, has_questions, 1452);
TALVO_OFFSET(NConnSearchRecordCourseInfo, questions, 1456);
TALVO_OFFSET(NConnSearchRecordCourseInfo, f21, 3196);
TALVO_OFFSET(NConnSearchRecordCourseInfo, f22, 3200);
TALVO_OFFSET(NConnSearchRecordCourseInfo, zero, 3204);

/* Each starts a web download and answers with one event; false when the
 * session or the configured URL is missing. search_online sends "1" or "". */
TALVO_API bool NConnSearchUser(NConnHandle conn, const char* search_word, const char* search_city,
                               int32_t sex, int32_t age, bool search_online, int32_t offset);
TALVO_API bool NConnSearchEduCourse(NConnHandle conn, int32_t grade, const char* subject,
                                    const char* title, int32_t offset);
TALVO_API bool NConnSearchEduRecordCourse(NConnHandle conn, int32_t course_type, const char* city,
                                          const char* schoolid, int32_t grade, int32_t classid,
                                          const char* subject, int32_t begin_index);
/* Older speaks of a channel or of a chat with a friend, before
 * current_speakid; at most 100 (limit_count is capped). */
TALVO_API bool NConnGetChannelSpeaks(NConnHandle conn, int64_t channelid, int32_t current_speakid,
                                     int32_t limit_count);
TALVO_API bool NConnGetChatSpeaks(NConnHandle conn, int64_t friendid, int32_t current_speakid,
                                  int32_t limit_count);
/* ---- The user's resource library ---- */

enum {
  NConnEvent_OnUserResGroups = 2501,  /* NConnUserResItemInfo of kind 2 */
  NConnEvent_OnUserResCourses = 2502, /* NConnUserResItemInfo of kind 3 */
  NConnEvent_OnUserResList = 2503     /* target: grouptype; message: groupid; kind 1 */
};

/* A resource (kind 1), group (kind 2) or course (kind 3) of the library. */
typedef struct NConnUserResItemInfo {
  int32_t kind;
  char name[320];
  char id[80];        /* resource id, or the group id in decimal */
  int32_t zero1;
  int64_t number64;   /* group id, or a course's fourth field */
  char text[32];
  int32_t number;     /* a resource's fourth field */
  int32_t zero2;
} NConnUserResItemInfo;
TALVO_LAYOUT(NConnUserResItemInfo, 456);
TALVO_OFFSET(NConnUserResItemInfo, name, 4);
TALVO_OFFSET(NConnUserResItemInfo, id, 324);
TALVO_OFFSET(NConnUserResItemInfo, number64, 408);
TALVO_OFFSET(NConnUserResItemInfo, text, 416);
TALVO_OFFSET(NConnUserResItemInfo, number, 448);

enum {
  NConnEvent_OnUserResDownloadStarted = 4103, /* NConnUserResDownloadInfo; caller thread */
  NConnEvent_OnUserResDownloadProgress = 4104,
  NConnEvent_OnUserResDownloaded = 4105        /* result 1, or 2 when it failed */
};

/* Groups and courses: 2501 then 2502. The resources of a group: 2503. */
TALVO_API bool NConnUserResGetGroups(NConnHandle conn);
TALVO_API bool NConnUserResGetResourceList(NConnHandle conn, int32_t grouptype,
                                           const char* groupid);
/* Downloads a resource of the library into save_path; *task_id gets the
 * download's id (0 when it did not start). */
TALVO_API bool NConnUserResDownload(NConnHandle conn, const char* resid, const char* userdata,
                                    const char* save_path, int32_t* task_id);
/* Stops a download (0: every file task). */
TALVO_API bool NConnUserResCancelDownload(NConnHandle conn, int32_t task_id);

enum {
  NConnEvent_OnUserResUploadBegun = 4100,    /* target: task; NConnUserResInfo */
  NConnEvent_OnUserResUploadProgress = 4101, /* target: task; NConnUserResInfo */
  /* Result 1: the server's answer to the registration, NConnUserResInfo.
   * Result 2: the file was not uploaded; the data is the 640-byte upload
   * file record (resource id at 8, path at 88, file id at 416). */
  NConnEvent_OnUserResUploaded = 4102
};

/* Uploads a file into the library (every upload of the process shares one
 * task) and registers it in groupid; *file_id gets the file's id. False when
 * resourceid is longer than 60 characters or nothing could start. */
TALVO_API bool NConnUserResUpload(NConnHandle conn, int32_t grouptype, const char* groupid,
                                  const char* filename, const char* resourceid,
                                  int32_t* file_id);
/* Cancels one file of the running upload; true when it was found. */
TALVO_API bool NConnUserResCancelUpload(NConnHandle conn, int32_t file_id);

/* ---- Client data files and application resources ---- */

enum {
  NConnEvent_OnClientDataVersion = 201, /* message: the versions, or "neterror" */
  NConnEvent_OnClientDataFile = 202,    /* target: task; message: file type; NConnWebFileInfo */
  NConnEvent_OnAppResVersions = 203,    /* NConnAppResVersions */
  NConnEvent_OnAppResDownloaded = 4009  /* target: task; message: user text */
};

typedef struct NConnWebFileInfo {
  char url[320];
  char save_path[320];
  char file_type[320]; /* or the user data of a web file download */
} NConnWebFileInfo;
TALVO_LAYOUT(NConnWebFileInfo, 960);
TALVO_OFFSET(NConnWebFileInfo, save_path, 320);
TALVO_OFFSET(NConnWebFileInfo, file_type, 640);

typedef struct NConnAppResEntry {
  char name[40];
  char version[40];
} NConnAppResEntry;
TALVO_LAYOUT(NConnAppResEntry, 80);

typedef struct NConnAppResVersions {
  char area[40];
  NConnAppResEntry global[10];
  int32_t global_count;
  NConnAppResEntry local[10];
  int32_t local_count;
} NConnAppResVersions;
TALVO_LAYOUT(NConnAppResVersions, 1648);
TALVO_OFFSET(NConnAppResVersions, global, 40);
TALVO_OFFSET(NConnAppResVersions, global_count, 840);
TALVO_OFFSET(NConnAppResVersions, local, 844);
TALVO_OFFSET(NConnAppResVersions, local_count, 1644);

typedef struct NConnAppResDownloadInfo {
  char name[40];
  char area[40];
  char scope[40];
  char fourth[40]; /* kept for the host, not sent */
  char save_path[320];
} NConnAppResDownloadInfo;
TALVO_LAYOUT(NConnAppResDownloadInfo, 480);
TALVO_OFFSET(NConnAppResDownloadInfo, save_path, 160);

/* No login needed (the handle is not used for the request). The version
 * exports return true when the request started; the downloads return their
 * task id (0 when not started) and write into save_path. */
TALVO_API bool NConnGetClientDataFileVersion(NConnHandle conn, const char* area);
TALVO_API int32_t NConnDownloadClientDataFile(NConnHandle conn, const char* file_type,
                                              const char* save_path);
TALVO_API bool NConnGetApplicationResourceVersions(NConnHandle conn);
TALVO_API int32_t NConnDownloadApplicationResource(NConnHandle conn, const char* name,
                                                   int32_t is_global, const char* area,
                                                   const char* scope, const char* fourth,
                                                   const char* save_path, const char* user_text);

/* ---- Accounts by phone ---- */

enum {
  NConnEvent_OnSchoolsInCity = 2023,      /* target: city; NConnCitySchool */
  NConnEvent_OnPhoneAvailable = 2030,     /* message: phone, or the server's text */
  NConnEvent_OnCheckCodeSent = 2031,      /* NConnCheckCodeInfo with the token */
  NConnEvent_OnCheckCodeVerified = 2032,  /* message: the code */
  NConnEvent_OnNewUserRegistered = 2033,  /* target: the new userid */
  NConnEvent_OnPhoneExists = 2034,        /* result 1 when the phone is registered */
  NConnEvent_OnMyBindPhone = 2036,
  NConnEvent_OnPhoneBound = 2035,
  NConnEvent_OnPasswordModified = 2037
};

typedef struct NConnCheckCodeInfo {
  int32_t codetype;
  char phone[16];
  char token[80];
} NConnCheckCodeInfo;
TALVO_LAYOUT(NConnCheckCodeInfo, 100);
TALVO_OFFSET(NConnCheckCodeInfo, token, 20);

typedef struct NConnCitySchool {
  int32_t cityid;
  int32_t schoolid;
  char old_schoolid[16];
  char schoolname[160];
} NConnCitySchool;
TALVO_LAYOUT(NConnCitySchool, 184);
TALVO_OFFSET(NConnCitySchool, schoolname, 24);

/* Each returns 1 once the request is under way, 0 when its page (or a
 * needed session) is missing. Every value sent to the account pages is
 * enciphered; their events carry host context 0. */
TALVO_API int32_t NConnGetSchoolsInCity(NConnHandle conn, int32_t cityid);
TALVO_API int32_t NConnCheckMobilePhoneAvailable(NConnHandle conn, const char* phone);
TALVO_API int32_t NConnCheckMobilePhoneExists(NConnHandle conn, const char* phone);
TALVO_API int32_t NConnSendCheckCodeToMobilePhone(NConnHandle conn, const char* phone,
                                                  int32_t codetype);
TALVO_API int32_t NConnVerifyCheckCode(NConnHandle conn, const char* phone, int32_t codetype,
                                       const char* code, const char* token);
TALVO_API int32_t NConnRegistNewUser(NConnHandle conn, const char* phone, const char* username,
                                     const char* password, int32_t user_identity,
                                     const char* code, const char* token);
TALVO_API int32_t NConnBindMobilePhone(NConnHandle conn, const char* phone, const char* code,
                                       const char* token);
TALVO_API int32_t NConnModifyPassword(NConnHandle conn, const char* phone, const char* password,
                                      const char* code, const char* token);
/* Asks the gate for the bound phone (event 2036). */
TALVO_API int32_t NConnGetMyBindPhone(NConnHandle conn);

/* ---- Transfers by URL ---- */

enum {
  NConnEvent_OnTransferProgress = 4000,   /* NConnTransferProgress */
  NConnEvent_OnWebFileDownloaded = 4004,  /* target: task; NConnWebFileInfo (user data third) */
  NConnEvent_OnCourseVideoResourceId = 2206
};

/* Downloads url into saveto (empty: a new file in the user-data folder's
 * "temp"); a URL naming a ".php" page gets the session's userid and key.
 * The task id, or 0. */
TALVO_API int32_t NDownloadWebFile(NConnHandle conn, const char* url, const char* saveto,
                                   const char* userdata, int32_t file_size);
/* Downloads a resource on the calling thread; true when written whole. */
TALVO_API bool NDownloadResourceFileInCurrentThread(NConnHandle conn, const char* resid,
                                                    const char* saveto);
/* Stops a file task (0: every file task). True when one was found. */
TALVO_API bool NCancelDownloadResourceFile(NConnHandle conn, int32_t task_id);
TALVO_API bool NConnSetCourseVideoResourceId(NConnHandle conn, int32_t course_type,
                                             int64_t courseid, const char* resid);

enum {
  NConnEvent_OnFaceDownloaded = 4001,         /* a "U" id; NConnResFileInfo */
  NConnEvent_OnImageDownloaded = 4002,        /* an "I" id */
  NConnEvent_OnResourceDownloaded = 4005,     /* any other id */
  NConnEvent_OnResourceUploaded = 4006        /* NConnResFileInfo; user data: the task text */
};

/* Resource downloads into saveto: the task id, or 0 (unknown handle, no
 * download URL, an empty id or path). The finish event's target is the
 * userid, the channel id, or 0. */
TALVO_API int32_t NConnDownUserFace(NConnHandle conn, int64_t userid, const char* facename,
                                    const char* saveto, const char* userdata);
TALVO_API int32_t NConnDownChannelImg(NConnHandle conn, int64_t channelid, const char* imgid,
                                      const char* saveto, const char* userdata);
TALVO_API int32_t NDownloadResourceFile(NConnHandle conn, const char* resid, const char* saveto,
                                        const char* userdata);
/* Uploads one file as a resource of type res_type (a known prefix such as
 * "P" or "CS"); resid may be empty (the server names it). The task id or 0. */
TALVO_API int32_t NConnUploadResourceFile(NConnHandle conn, const char* res_type,
                                          int64_t target, const char* filename,
                                          const char* userdata, const char* resid);
/* Stops an upload (0: every file task). True when one was found. */
TALVO_API bool NConnCancelUploadResourceFile(NConnHandle conn, int32_t task_id);

/* School data. The subjects are kept per session after the first answer
 * (later calls answer at once on the calling thread). */
TALVO_API bool NConnSearchSchoolRecordCourse(NConnHandle conn, int32_t schoolid,
                                             int32_t begin_index);
TALVO_API bool NConnGetMySchoolRecordCourseCount(NConnHandle conn, bool mine);
TALVO_API bool NConnGetSchoolSubjects(NConnHandle conn, const char* schoolid);
TALVO_API bool NConnGetSchoolName(NConnHandle conn, const char* schoolids);

/* ---- A school's informs from the web ---- */

enum {
  /* target: the total; msg "hasmore" or "finish"; NConnSchoolInformInfo */
  NConnEvent_OnWebSchoolInforms = 2005
};

/* A page of a school's informs (at most 100) from offset. */
TALVO_API bool NConnGetSchoolInforms(NConnHandle conn, const char* schoolid,
                                     bool be_coaching_class, int32_t offset);

/* ---- Pictures, videos and audio sent with a description ---- */

enum {
  NConnEvent_OnUploadMyPhotos = 1315,          /* result 99: upload failed; msg: task id */
  NConnEvent_OnSchoolClassPics = 310,          /* target: task; msg from the web server */
  NConnEvent_OnSchoolClassActivityVideo = 311, /* target: task */
  NConnEvent_OnSchoolClassActivityPics = 312,  /* target: task */
  NConnEvent_OnSchoolInform2 = 2003            /* result 99: the audio upload failed */
};

/* Each picture text is "image path" or "image path*thumbnail path". The
 * uploads return the upload task id, or 0 when nothing started (unknown
 * handle, a missing file, no picture, more than 19 files). */
TALVO_API int32_t NConnUploadMyPhotos(NConnHandle conn, int32_t target,
                                      const char* const* pictures, int32_t count,
                                      const char* text);
TALVO_API int32_t NConnUploadSchoolClassPics(NConnHandle conn, int32_t classid,
                                             int32_t pictype, const char* path);
/* cover may be null. */
TALVO_API int32_t NConnUploadSchoolClassActivityVideo(NConnHandle conn, int32_t classid,
                                                      const char* video, const char* cover,
                                                      int32_t duration,
                                                      const char* description);
TALVO_API int32_t NConnUploadSchoolClassActivityPics(NConnHandle conn, int32_t classid,
                                                     const char* const* pictures, int32_t count,
                                                     const char* description);
/* With an audio path: the upload task id (the inform is sent once the audio
 * is up). Without: 1 when the inform was sent, 0 when it could not be. */
TALVO_API int32_t NConnSendSchoolInform2(NConnHandle conn, int32_t schoolid,
                                         const char* send_to_teachers,
                                         const char* send_to_classes, const char* title,
                                         const char* content, const char* attachments,
                                         const char* pic_resids, const char* effect_time,
                                         const char* audio, int32_t audio_duration);
