// wirra: the client connection library (libwirra.so). Web configuration, the
// three-step login, the long link to the gate servers with tasks and server
// pushes, HTTP short-link tasks, uploads to the file server, HTTP downloads,
// a string cipher and the account operations.
//
// Texts are zero-terminated byte strings. A text the library returns belongs
// to it; the host never frees it. Every asynchronous result reaches the host
// through the NetEventObserver given to NetInit, on a thread of the library;
// several may run at once. Data passed to an observer operation is valid only
// during the call. No event of the session, or of a transfer NetUnInit
// stopped, comes after NetUnInit has returned; uploads, downloads and pages
// asked for later report to the observer as before.
#pragma once

#include <cstdint>

#define WIRRA_API extern "C" __attribute__((visibility("default")))

// The result argument of OnLoginResult.
enum LoginResult {
  LoginResult_Ok = 1,             // logged in; posted once the long link identified itself
  LoginResult_AccountError = 2,   // wrong login id, password or token
  LoginResult_NetError = 3,       // no login server, no connection, a broken exchange
  LoginResult_Canceled = 4,       // NetCancelLogin
  LoginResult_Refused = 5,        // any other refusal or failure of the login server
  LoginResult_IdentityError = 6,  // the account does not fit the limit identity of NetInit
};

// The reason argument of OnLogOut, from the server's disconnect reason text.
enum LogoutReason {
  LogoutReason_Logout = 0,          // "logout"
  LogoutReason_SessionLost = 1,     // "session_lost" and every other text
  LogoutReason_SomeoneLogin = 2,    // "someone_login"
  LogoutReason_KickOut = 3,         // "kick_out"
  LogoutReason_PasswordModify = 4,  // "password_modify"
};

// The state of the long link (OnNetworkStatusChange, NetGetNetworkStatus).
enum NetworkStatus {
  NetworkStatus_Unavailable = 1,
  NetworkStatus_Failed = 2,
  NetworkStatus_Connecting = 3,
  NetworkStatus_Connected = 4,
};

// The host's receiver of every asynchronous result. The library keeps the
// pointer given to NetInit and never deletes the object. Operations 0 to 8
// are called only between NetInit and NetUnInit, the others whenever a
// transfer reports. Each says on which of the library's threads it comes:
// "kit" is the network kit's message-queue thread or its long-link thread.
class NetEventObserver {
 public:
  // 0: the reply of a long-link task; data is the body deciphered with the
  // session key (empty when it did not decipher). Kit.
  virtual void OnTaskResponse(int taskid, uint16_t module, uint16_t cmd, const char* data, int len,
                              const char* user_data, int user_int) = 0;
  // 1: a long-link task ended with an error. Kit, or the thread of a
  // NetUnInit or a reset that stopped the kit.
  virtual void OnTaskFail(int taskid, uint16_t module, uint16_t cmd, int err_type, int err_code,
                          const char* user_data, int user_int) = 0;
  // 2: the reply of a short-link (HTTP) task, body as received. Kit.
  virtual void OnHttpTaskResponse(int taskid, const char* host, const char* cgi, const char* data,
                                  int len, const char* user_data, int user_int) = 0;
  // 3: a short-link task ended with an error. As 1.
  virtual void OnHttpTaskFail(int taskid, const char* host, const char* cgi, int err_type,
                              int err_code, const char* user_data, int user_int) = 0;
  // 4: a server push, body deciphered with the session key. Kit.
  virtual void OnServerPush(uint16_t module, uint16_t cmd, const char* data, int len) = 0;
  // 5: the long link changed state. Kit.
  virtual void OnNetworkStatusChange(NetworkStatus status) = 0;
  // 6: a failed login (userid 0), on the login thread; or the long link's
  // first "ok" after a login, on the kit.
  virtual void OnLoginResult(LoginResult result, int64_t userid) = 0;
  // 7: the server ended the session (after the library reset it). Kit.
  virtual void OnLogOut(LogoutReason reason) = 0;
  // 8: after every accepted download of the web configuration, on its
  // download thread.
  virtual void OnGetVersionInfo(const char* version, const char* download_url, int filesize,
                                const char* check_url) = 0;
  // 9 to 13: upload tasks, on the task's thread.
  virtual void OnUploadBeginFile(int taskid, const char* filename, int64_t filesize,
                                 const char* user_data, int user_value) = 0;
  virtual void OnUploadEndFile(int taskid, const char* filename, const char* fileid,
                               const char* user_data, int user_value) = 0;
  virtual void OnUploadEndFileFail(int taskid, const char* filename, const char* error,
                                   const char* user_data, int user_value) = 0;
  virtual void OnUploadWork(int taskid, const char* filename, int64_t filesize, int64_t uploaded,
                            const char* user_data, int user_value) = 0;
  virtual void OnUploadAllFinish(int taskid, bool all_ok, const char* file_resid_list,
                                 const char* user_data, int user_value) = 0;
  // 14 to 17: file downloads, on the task's thread.
  virtual void OnDownloadFileBegin(int taskid, const char* url, const char* path, int64_t total,
                                   const char* user_data, int user_int) = 0;
  virtual void OnDownloadFileFinish(int taskid, const char* url, const char* path,
                                    const char* user_data, int user_int) = 0;
  virtual void OnDownloadFileFail(int taskid, const char* url, const char* path,
                                  const char* errmsg, const char* user_data, int user_int) = 0;
  virtual void OnDownloadProcess(int taskid, const char* url, const char* path, int64_t total,
                                 int64_t done, const char* user_data, int user_int) = 0;
  // 18, 19: page requests (NetGetWebPage), on the task's thread.
  virtual void OnGetTextFinish(int taskid, const char* url, const char* text,
                               const char* user_data, int user_int) = 0;
  virtual void OnGetTextFail(int taskid, const char* url, const char* errmsg,
                             const char* user_data, int user_int) = 0;

 protected:
  ~NetEventObserver() = default;  // the library never deletes the host's object
};

// ---- Lifecycle and session ----

// config_url: the web configuration's URL; local_config_file: its cache file
// (UTF-8); both may be empty, never null. log_spec: "folder*name?kitfolder"
// (null or empty: console only). local_version, machine_info and
// limit_identity may be null. May be called again.
WIRRA_API void NetInit(const char* config_url, const char* local_config_file, const char* log_spec,
                       const char* local_version, const char* machine_info,
                       NetEventObserver* observer, const char* limit_identity);
// Closes the event gate, stops the login, the long link, the uploads and the
// downloads and ends the session; returns within about a second.
WIRRA_API void NetUnInit();
WIRRA_API void NetLogin(const char* loginid, const char* password);
WIRRA_API void NetLoginByToken(const char* loginid, const char* token, int token_type,
                               int token_os);
WIRRA_API void NetCancelLogin();
// Asks the server to end the session; the end arrives as OnLogOut.
WIRRA_API int NetLogout();
WIRRA_API const char* NetGetSessionKey();
// "%Y-%m-%d %H:%M:%S", local time. The text stays valid until this thread's
// next call.
WIRRA_API const char* NetGetServerTime();
WIRRA_API int NetGetNetworkStatus();
WIRRA_API void NetOnForeground(bool is_foreground);
WIRRA_API void NetOnNetworkChange();

// ---- Web configuration ("" when absent; valid until this thread's next call
// of the same function) ----
WIRRA_API const char* NetQueryWebConfig(const char* section, const char* key);
WIRRA_API const char* NetQueryWebUrl(const char* section, const char* key);
WIRRA_API const char* NetQueryWebApi(const char* section, const char* key);
WIRRA_API int NetGetSchoolGrade(int school_type, int entrance_year);

// ---- Tasks (0 when not logged in) ----
WIRRA_API int NetSendTask(uint16_t module, uint16_t cmd, const char* data, int len,
                          const char* user_data, int user_int);
WIRRA_API int NetSendHttpTask(const char* host, const char* cgi, const char* text,
                              const char* user_data, int user_int);

// ---- Files ----
// files_json: one object or an array of objects with "restype",
// "belongtype", "belongto" and "filename" (UTF-8 path).
WIRRA_API int NetUploadFile(const char* files_json, const char* user_data, int user_value);
WIRRA_API bool NetCancelUpload(int taskid, const char* filename);
WIRRA_API int NetDownloadWebFile(const char* url, const char* post_data, const char* save_to_file,
                                 int64_t file_size, const char* user_data, int user_int);
WIRRA_API bool NetCancelDownload(int taskid);
WIRRA_API int NetGetWebPage(const char* url, const char* post_data, const char* user_data,
                            int user_int);
WIRRA_API bool NetGetWebPageBlock(const char* url, const char* post_data, char* out, int out_size);

// ---- String cipher (AES-128-CBC, PKCS #7) ----
WIRRA_API bool NetSetAesCryptKey(const char* key, const char* iv);
WIRRA_API int NetAesEncryptData(const char* data, int len, char* out, int out_size);
WIRRA_API int NetAesDecryptData(const char* data, int len, char* out, int out_size);
WIRRA_API char* NetAesEncryptString(const char* text, char* out, int out_size);
WIRRA_API char* NetAesDecryptString(const char* hex, char* out, int out_size);
WIRRA_API char* NetAesEncryptStringBase64(const char* text, char* out, int out_size);
// Field index (0 to 20) of a string-list body; data must hold at least
// index + 1 fields.
WIRRA_API char* NetGetStringParamFromNetData(const char* data, int index, char* out, int out_size);

// ---- Account (on the login server, before a login) ----
WIRRA_API int NetCheckMobilePhoneAvailable(const char* phone_number, int n);
WIRRA_API bool NetGetCaptcha(const char* phone_no, int business_type);
WIRRA_API bool NetSendCaptcha(const char* phone_no, const char* check_code);
WIRRA_API const char* NetRegisterNewUser(const char* phone_no, const char* first,
                                         const char* second, int number);
WIRRA_API bool NetModifyPassword(const char* first, const char* second);
