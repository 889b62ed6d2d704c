// Pictures, a video or an audio file sent with a description: the user's
// photos (a UDP command after the upload), pictures and activities of a
// school class and a school inform (a JSON POST after the upload).
#include <json/json.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "common/code_pages.h"
#include "common/path_utils.h"
#include "common/text_utils.h"
#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/events.h"
#include "net_layer/talvo/core/resource_ids.h"
#include "net_layer/talvo/core/text_utils.h"
#include "net_layer/talvo/files/file_task.h"
#include "net_layer/talvo/requests/command_rows.h"
#include "net_layer/talvo/requests/post_cmd.h"
#include "net_layer/talvo/requests/speak_content.h"
#include "net_layer/talvo/requests/web_api.h"
#include "net_layer/talvo/session/conn_manager.h"
#include "net_layer/talvo/session/udp_conn.h"
#include "net_layer/talvo/talvo.h"
#include "platform/status/export_guard.h"

namespace talvo {
namespace {

// Pictures past this count are dropped without notice by MakePictureRecords.
constexpr int kMaxPictures = 20;
// Counts upload records, meaning pictures plus thumbnails. Ten pictures that each have a thumbnail
// make 20 records, so the whole upload is refused at the tenth picture.
constexpr int kMaxUploadRecords = 19;

// One entry of a picture set (320 bytes in the host's form).
struct PictureEntry {
  // The fields are fixed-size and zero-filled, so an unset thumbnail reads as an empty text.
  char image[80] = {};
  char thumbnail[80] = {};
  char name[160] = {};
};

// The user record of an upload with a description: the pictures or files
// as made before the upload, and the numbers of the upload text.
struct DescribedUpload {
  // Host context of the session, used when posting events.
  int32_t context = 0;
  int32_t event = 0;
  // Number of picture entries, set only after the records are made.
  int32_t count = 0;
  int64_t target = 0;
  int32_t classid = 0;
  int32_t pictype = 0;
  int32_t duration = 0;
  std::string text;  // the description or the photos' text
  std::vector<PictureEntry> pictures;
  std::vector<NConnUploadFileInfo> files;
};

std::string Extension(const char* path) {
  // Takes the suffix from the last dot of the last path component, dot included and at most 19
  // characters. "/a.b/photo.jpeg" gives ".jpeg", while "/a.b/photo" gives an empty text because a
  // dot in a directory does not count.
  const char* name = std::strrchr(path, '/');
  name = name != nullptr ? name + 1 : path;
  const char* dot = std::strrchr(name, '.');
  return dot != nullptr ? std::string(dot).substr(0, 19) : std::string();
}

std::string FileName(const char* path, size_t room) {
  // GetFileNameFromPath gets a buffer of room + 1 characters, so room characters fit beside the
  // terminator.
  std::vector<char> name(room + 1);
  common::GetFileNameFromPath(path, name.data(), name.size());
  return name.data();
}

// A record for an existing file with a new resource id; false when the file
// is missing.
bool MakeRecord(CUdpSvrConn& conn, const char* type, const std::string& path, int64_t target,
                NConnUploadFileInfo* record) {
  // The record uses the session's user id and server time.
  return SetResUploadFileInfo(conn.GetUserId(), conn.GetServerTime(), type, path.c_str(), target,
                              record);
}

// The pictures ("image*thumbnail" texts) as upload records and picture
// entries. 0 records: refused (logged).
int MakePictureRecords(CUdpSvrConn& conn, const char* type, int64_t target,
                       const char* const* pictures, int32_t count, DescribedUpload& upload) {
  // Each text is split at its first '*' into image and thumbnail paths, and without '*' the whole
  // text is the image. A missing image refuses the whole upload, while an absent or unrecordable
  // thumbnail just leaves the entry's thumbnail empty.
  if (pictures == nullptr || count <= 0) return 0;
  if (count > kMaxPictures) count = kMaxPictures;
  // Presized so that entry i matches picture i.
  upload.pictures.assign(size_t(count), PictureEntry{});
  for (int32_t i = 0; i < count; ++i) {
    const std::string text = NullToEmpty(pictures[i]);
    const size_t star = text.find('*');
    const std::string image = text.substr(0, star);
    const std::string thumb = star == std::string::npos ? "" : text.substr(star + 1);
    NConnUploadFileInfo record;
    if (!MakeRecord(conn, type, image, target, &record)) {
      LogMessage("NConnUploadMultiPhotos: return 0 file not exists:%s", image.c_str());
      return 0;
    }
    PictureEntry& entry = upload.pictures[size_t(i)];
    SafeStrCopy(entry.image, record.resid, sizeof entry.image);
    upload.files.push_back(record);
    if (!thumb.empty() && common::PathExists(thumb.c_str())) {
      NConnUploadFileInfo thumb_record;
      if (MakeRecord(conn, type, thumb, target, &thumb_record)) {
        SafeStrCopy(entry.thumbnail, thumb_record.resid, sizeof entry.thumbnail);
        upload.files.push_back(thumb_record);
      }
    }
    // The entry's name is the image's file name, capped to the name field.
    SafeStrCopy(entry.name, FileName(image.c_str(), sizeof entry.name - 1).c_str(),
                sizeof entry.name);
    // The limit is checked after each picture, so the upload is refused as soon as the record
    // count passes it.
    if (int(upload.files.size()) > kMaxUploadRecords) {
      LogMessage("NConnUploadMyPhotos: fileindex=%zu too more", upload.files.size());
      return 0;
    }
  }
  return int(upload.files.size());
}

// Starts the upload; the user record belongs to the task from here.
int32_t StartDescribedUpload(NConnHandle handle, std::unique_ptr<DescribedUpload> upload,
                             const std::string& name, UploadFinishProc finish) {
  // The raw pointer goes to the task, and ownership is released only when the task id is positive.
  // Otherwise the unique_ptr frees the record, and the task id is returned either way.
  DescribedUpload* user = upload.get();
  const int32_t task = StartUploadResTask(handle, user->files.data(), int(user->files.size()),
                                          name.c_str(), user, finish);
  if (task > 0) upload.release();
  return task;
}

// --- Submits ---

void PostSubmit(const DescribedUpload& upload, int64_t userid, int32_t task_id, int32_t result,
                const std::string& msg) {
  // The event carries the task id as its id and msg as its message.
  ConnPostEvent(upload.context, userid, upload.event, result, task_id, msg.c_str(), nullptr, 0, 0);
}

// POSTs the JSON object to (apis, key) on this thread and posts the answer.
void Submit(const DescribedUpload& upload, int64_t userid, int32_t task_id, const char* key,
            const Json::Value& body) {
  // Runs on the calling thread, here the upload's finish callback, and blocks until the reply
  // arrives. The manager is held only for the URL lookup, so it is released before the HTTP call.
  std::string url;
  {
    ManagerRef manager = AcquireManager();
    if (manager) url = manager->FindUrlString("apis", key);
  }
  // The message is "error" without a URL and "neterror" when the download fails. Otherwise it is
  // the server's text, with 1 or 2 as ParseCommonJsonResponse decides.
  if (url.empty()) return PostSubmit(upload, userid, task_id, 2, "error");
  // The styled JSON is converted from ANSI to UTF-8 before it is sent.
  const std::string data = common::AnsiToUtf8String(StyledJson(body));
  LogMessage("%s url=%s data=%s", key, url.c_str(), data.c_str());
  std::string reply;
  if (!HttpDownloadTextInCurrentThread(url.c_str(), data.c_str(), reply))
    return PostSubmit(upload, userid, task_id, 2, "neterror");
  std::string msg;
  const bool ok = ParseCommonJsonResponse(reply, msg);
  PostSubmit(upload, userid, task_id, ok ? 1 : 2, msg);
}

Json::Value Picture(const char* image, const char* thumbnail, const std::string& name) {
  Json::Value pic(Json::objectValue);
  pic["imgid"] = image;
  pic["thumbnail"] = thumbnail;
  pic["imgname"] = name;
  return pic;
}

Json::Value ClassBody(const DescribedUpload& upload, int64_t userid) {
  Json::Value body(Json::objectValue);
  // The user id is narrowed to 32 bits to fit Json::Int.
  body["userid"] = Json::Int(int32_t(userid));
  body["classid"] = upload.classid;
  return body;
}

// Builds the picture from the first record the callback hands over, not from upload->files. It has
// no thumbnail, and its name is capped at 299 characters.
void OnClassPicsUploaded(int32_t, int64_t userid, int32_t task_id, uint8_t ok,
                         NConnUploadFileInfo* first, void* user, const char*) {
  std::unique_ptr<DescribedUpload> upload(static_cast<DescribedUpload*>(user));
  if (!ok || first == nullptr) return PostSubmit(*upload, userid, task_id, 2, "upload error");
  Json::Value body = ClassBody(*upload, userid);
  body["pictype"] = std::to_string(upload->pictype);
  body["pics"] = Json::Value(Json::arrayValue);
  body["pics"].append(Picture(first->resid, "", FileName(first->path, 299)));
  Submit(*upload, userid, task_id, "set_school_class_pics", body);
}

// The cover's resource id is sent as thumbnail when a second file was recorded, otherwise an empty
// text.
void OnActivityVideoUploaded(int32_t, int64_t userid, int32_t task_id, uint8_t ok,
                             NConnUploadFileInfo*, void* user, const char*) {
  std::unique_ptr<DescribedUpload> upload(static_cast<DescribedUpload*>(user));
  if (!ok) return PostSubmit(*upload, userid, task_id, 2, "upload error");
  Json::Value body = ClassBody(*upload, userid);
  body["duration"] = upload->duration;
  body["pictype"] = 5;
  body["briefing"] = upload->text;
  body["videoid"] = upload->files[0].resid;
  body["videoname"] = FileName(upload->files[0].path, 299);
  body["thumbnail"] = upload->files.size() > 1 ? upload->files[1].resid : "";
  Submit(*upload, userid, task_id, "set_school_class_active_video", body);
}

// Sends every picture entry with its thumbnail and name, along with the description.
void OnActivityPicsUploaded(int32_t, int64_t userid, int32_t task_id, uint8_t ok,
                            NConnUploadFileInfo*, void* user, const char*) {
  std::unique_ptr<DescribedUpload> upload(static_cast<DescribedUpload*>(user));
  if (!ok) return PostSubmit(*upload, userid, task_id, 2, "upload error");
  Json::Value body = ClassBody(*upload, userid);
  body["pictype"] = 5;
  body["briefing"] = upload->text;
  body["pics"] = Json::Value(Json::arrayValue);
  for (const PictureEntry& p : upload->pictures)
    body["pics"].append(Picture(p.image, p.thumbnail, p.name));
  Submit(*upload, userid, task_id, "set_school_class_active_pics", body);
}

const CommandRow kUploadMyPhotos = {"NConnUploadMyPhotos", 0, 133, 1315};

// After a successful upload, the photos go out as a UDP command through the session found by user
// id. Without a session nothing is posted. A failure posts UPLOAD_FAIL with the target as id and
// the task id as message.
void OnMyPhotosUploaded(int32_t, int64_t userid, int32_t task_id, uint8_t ok,
                        NConnUploadFileInfo*, void* user, const char*) {
  std::unique_ptr<DescribedUpload> upload(static_cast<DescribedUpload*>(user));
  const std::string msg = std::to_string(task_id);
  if (!ok) {
    ConnPostEvent(upload->context, userid, upload->event, NCONN_CMDRESULT_UPLOAD_FAIL,
                  upload->target, msg.c_str(), nullptr, 0, 0);
    return;
  }
  std::shared_ptr<CUdpSvrConn> conn = FindSessionOfUser(userid);
  if (!conn) return;
  std::vector<std::string> texts;
  // One "image;thumbnail" text is made per picture, capped at 158 characters, and the photos' text
  // goes last.
  for (const PictureEntry& p : upload->pictures)
    texts.push_back((std::string(p.image) + ";" + p.thumbnail).substr(0, 158));
  texts.push_back(upload->text);
  std::vector<const char*> list;
  // The pointers are taken only after texts is complete, because later push_backs could move the
  // strings and leave earlier pointers dangling.
  for (const std::string& t : texts) list.push_back(t.c_str());
  conn->AddTaskStrData(kUploadMyPhotos.group, kUploadMyPhotos.cmd, upload->target,
                       uint8_t(upload->count + 100), nullptr, list.data(), int(list.size()),
                       msg.c_str(), kUploadMyPhotos.export_name, kUploadMyPhotos.target_event);
}

// --- The school inform ---

struct SchoolInform2Data {
  // Copies of the host's texts, kept alive over the audio upload as the task's user record.
  int32_t context = 0;
  int32_t schoolid = 0;
  std::string send_to_teachers, send_to_classes, title, content, attachments, pic_resids,
      effect_time, audio_resid;
  bool has_audio = false;
  int32_t audio_duration = 0;
};

Json::Value MakeSchoolInformJson(const SchoolInform2Data& inform) {
  Json::Value body(Json::objectValue);
  // Every field goes out as a JSON string. The audio duration becomes "0" when there is no audio
  // resource id.
  body["schoolid"] = std::to_string(inform.schoolid);
  body["send_to_teachers"] = inform.send_to_teachers;
  body["send_to_classes"] = inform.send_to_classes;
  body["title"] = inform.title;
  body["content"] = inform.content;
  body["attachments"] = inform.attachments;
  body["pic_resids"] = inform.pic_resids;
  body["effect_time"] = inform.effect_time;
  body["audio_resid"] = inform.audio_resid;
  body["audio_duratio"] =
      inform.audio_resid.empty() ? std::string("0") : std::to_string(inform.audio_duration);
  return body;
}

// 1 once the POST task was started; 0 without a URL.
int32_t PostSchoolInform(CUdpSvrConn& conn, const SchoolInform2Data& inform) {
  // The URL is built for the session's user. The POST is started asynchronously through
  // StartJsonPost, which answers later, so 1 means only that it started.
  std::string url;
  {
    ManagerRef manager = AcquireManager();
    if (manager) url = MakeUserWebUrl(*manager.get(), conn, "search", "send_school_inform");
  }
  if (url.empty()) return 0;
  const Json::Value body = MakeSchoolInformJson(inform);
  LogMessage("NConnSendSchoolInform2PostInfo data=%s", StyledJson(body).c_str());
  return StartJsonPost(0, url, body, 2003, 0, "NConnSendSchoolInform2") ? 1 : 0;
}

void OnInformAudioUploaded(int32_t context, int64_t userid, int32_t task_id, uint8_t ok,
                           NConnUploadFileInfo* first, void* user, const char*) {
  std::unique_ptr<SchoolInform2Data> inform(static_cast<SchoolInform2Data*>(user));
  std::shared_ptr<CUdpSvrConn> conn = ok ? FindSessionOfUser(userid) : nullptr;
  // When the upload succeeded without a first record, the inform is still sent, with no audio and
  // a duration of "0".
  if (ok && first != nullptr) inform->audio_resid = first->resid;
  // No session left to send it with: answered as a failed upload.
  if (!conn || PostSchoolInform(*conn, *inform) == 0)
    ConnPostEvent(context, userid, NConnEvent_OnSchoolInform2, NCONN_CMDRESULT_UPLOAD_FAIL, task_id,
                  nullptr, nullptr, 0, 0);
}

// Pictures with a text, of resource type and for id (a target or a class),
// set up by fill; the task is named "<pictures>;<id>;<text>".
template <typename Fill>
int32_t UploadPictures(NConnHandle handle, int32_t event, const char* type, int32_t id,
                       const char* const* pictures, int32_t count, const char* text, Fill fill,
                       UploadFinishProc finish) {
  // Shared by the photo and activity-picture uploads. fill sets the operation's fields before the
  // records are made. With 3 pictures, id 42 and text "hi" the task name is "3;42;hi", and
  // snprintf truncates it to 1023 characters.
  std::shared_ptr<CUdpSvrConn> conn = FindSession(handle);
  // Returns 0 before allocating when there is no session or no pictures.
  if (!conn || count <= 0) return 0;
  auto upload = std::make_unique<DescribedUpload>();
  upload->context = conn->GetHostContext();
  upload->event = event;
  upload->text = NullToEmpty(text);
  fill(*upload);
  if (MakePictureRecords(*conn, type, id, pictures, count, *upload) == 0) return 0;
  upload->count = int32_t(upload->pictures.size());
  char name[1024];
  std::snprintf(name, sizeof name, "%d;%d;%s", upload->count, id, upload->text.c_str());
  return StartDescribedUpload(handle, std::move(upload), name, finish);
}

}  // namespace
}  // namespace talvo

using namespace talvo;

extern "C" {

TALVO_API int32_t NConnUploadMyPhotos(NConnHandle handle, int32_t target,
                                      const char* const* pictures, int32_t count,
                                      const char* text) {
  return platform::GuardExport(&LogText, "NConnUploadMyPhotos", int32_t(0), [&]() -> int32_t {
    // The target is used both as the records' target and as the command's target after the upload.
    return UploadPictures(
        handle, 1315, "P", target, pictures, count, text,
        [target](DescribedUpload& upload) {
          upload.target = target;
        },
        &OnMyPhotosUploaded);
  });
}

// Uploads a single "SC" file recorded for the class. The task is named "classid;pictype", and the
// JSON is posted from OnClassPicsUploaded.
TALVO_API int32_t NConnUploadSchoolClassPics(NConnHandle handle, int32_t classid,
                                             int32_t pictype, const char* path) {
  return platform::GuardExport(
      &LogText, "NConnUploadSchoolClassPics", int32_t(0), [&]() -> int32_t {
        std::shared_ptr<CUdpSvrConn> conn = FindSession(handle);
        if (!conn) return 0;
        auto upload = std::make_unique<DescribedUpload>();
        upload->context = conn->GetHostContext();
        upload->event = 310;
        upload->classid = classid;
        upload->pictype = pictype;
        upload->files.emplace_back();
        if (!MakeRecord(*conn, "SC", NullToEmpty(path), classid, &upload->files[0])) return 0;
        char name[64];
        std::snprintf(name, sizeof name, "%d;%d", classid, pictype);
        return StartDescribedUpload(handle, std::move(upload), name, &OnClassPicsUploaded);
      });
}

TALVO_API int32_t NConnUploadSchoolClassActivityVideo(NConnHandle handle, int32_t classid,
                                                      const char* video, const char* cover,
                                                      int32_t duration,
                                                      const char* description) {
  return platform::GuardExport(
      &LogText, "NConnUploadSchoolClassActivityVideo", int32_t(0), [&]() -> int32_t {
        std::shared_ptr<CUdpSvrConn> conn = FindSession(handle);
        if (!conn) return 0;
        auto upload = std::make_unique<DescribedUpload>();
        upload->context = conn->GetHostContext();
        upload->event = 311;
        upload->classid = classid;
        upload->duration = duration;
        upload->text = NullToEmpty(description);
        upload->files.emplace_back();
        if (!MakeRecord(*conn, "SC", NullToEmpty(video), classid, &upload->files[0])) return 0;
        if (cover != nullptr && *cover != '\0') {
          upload->files.emplace_back();
          if (!MakeRecord(*conn, "SC", cover, classid, &upload->files[1])) return 0;
        }
        char name[1024];
        std::snprintf(name, sizeof name, "%d;%d;%d;%s", int(upload->files.size()), classid,
                      duration, upload->text.c_str());
        return StartDescribedUpload(handle, std::move(upload), name, &OnActivityVideoUploaded);
      });
}

// Pictures come as "image*thumbnail" texts and are recorded as "SC" resources of the class.
TALVO_API int32_t NConnUploadSchoolClassActivityPics(NConnHandle handle, int32_t classid,
                                                     const char* const* pictures, int32_t count,
                                                     const char* description) {
  return platform::GuardExport(&LogText, "NConnUploadSchoolClassActivityPics", int32_t(0),
                               [&]() -> int32_t {
                                 return UploadPictures(
                                     handle, 312, "SC", classid, pictures, count, description,
                                     [classid](DescribedUpload& upload) {
                                       upload.classid = classid;
                                     },
                                     &OnActivityPicsUploaded);
                               });
}

// Without audio the inform is posted at once and 1 or 0 is returned. With audio, a resource id is
// made for the file and uploaded first, and OnInformAudioUploaded posts the inform; the upload's
// task id is returned then.
TALVO_API int32_t NConnSendSchoolInform2(NConnHandle handle, int32_t schoolid,
                                         const char* send_to_teachers,
                                         const char* send_to_classes, const char* title,
                                         const char* content, const char* attachments,
                                         const char* pic_resids, const char* effect_time,
                                         const char* audio, int32_t audio_duration) {
  return platform::GuardExport(&LogText, "NConnSendSchoolInform2", int32_t(0), [&]() -> int32_t {
    std::shared_ptr<CUdpSvrConn> conn = FindSession(handle);
    if (!conn) return 0;
    auto inform = std::make_unique<SchoolInform2Data>();
    inform->schoolid = schoolid;
    inform->send_to_teachers = NullToEmpty(send_to_teachers);
    inform->send_to_classes = NullToEmpty(send_to_classes);
    inform->title = NullToEmpty(title);
    inform->content = NullToEmpty(content);
    inform->attachments = NullToEmpty(attachments);
    inform->pic_resids = NullToEmpty(pic_resids);
    inform->effect_time = NullToEmpty(effect_time);
    if (audio == nullptr || *audio == '\0') return PostSchoolInform(*conn, *inform);
    inform->has_audio = true;
    inform->audio_duration = audio_duration;
    int64_t size = 0;
    // A missing audio file refuses the whole inform, so nothing is posted.
    if (!RegularFileSize(audio, &size)) {
      LogMessage("NConnSendSchoolInform2: file not exists:%s", audio);
      return 0;
    }
    char resid[80];
    // The resource id is made from type "SO", the user id, the current time, the extension capped
    // at 39 characters and the file size.
    NewResourceId("SO", conn->GetUserId(), 0, int64_t(std::time(nullptr)),
                  Extension(audio).substr(0, 39).c_str(), int32_t(size), resid, sizeof resid);
    NConnUploadFileInfo record;
    SafeStrCopy(record.path, audio, sizeof record.path);
    SafeStrCopy(record.resid, resid, sizeof record.resid);
    SchoolInform2Data* user = inform.get();
    const int32_t task =
        StartUploadResTask(handle, &record, 1, "schoolinform audio", user, &OnInformAudioUploaded);
    if (task > 0) inform.release();
    return task;
  });
}

}  // extern "C"
