// A host of the wirra library that takes every event and keeps none: the
// fuzz targets override the events they look at.
#pragma once

#include <cstdint>

#include "wirra/conn/wirra.h"

namespace wirra_fuzz {

// Every override below has an empty body, so each event is taken and dropped; a subclass overrides
// only the events it inspects.
class QuietHost : public NetEventObserver {
 public:
  // No argument is named or read, so null or dangling text pointers and any lengths have no effect
  // here.
  void OnTaskResponse(int, uint16_t, uint16_t, const char*, int, const char*, int) override {}
  void OnTaskFail(int, uint16_t, uint16_t, int, int, const char*, int) override {}
  void OnHttpTaskResponse(int, const char*, const char*, const char*, int, const char*, int) override {}
  void OnHttpTaskFail(int, const char*, const char*, int, int, const char*, int) override {}
  void OnServerPush(uint16_t, uint16_t, const char*, int) override {}
  // Status, login and logout events change no state, so a target that ignores them sees nothing.
  void OnNetworkStatusChange(NetworkStatus) override {}
  void OnLoginResult(LoginResult, int64_t) override {}
  void OnLogOut(LogoutReason) override {}
  // A target that wants the version details overrides this one event and inherits the rest.
  void OnGetVersionInfo(const char*, const char*, int, const char*) override {}
  void OnUploadBeginFile(int, const char*, int64_t, const char*, int) override {}
  void OnUploadEndFile(int, const char*, const char*, const char*, int) override {}
  void OnUploadEndFileFail(int, const char*, const char*, const char*, int) override {}
  void OnUploadWork(int, const char*, int64_t, int64_t, const char*, int) override {}
  // Upload progress and completion are dropped whatever their counts or flags.
  void OnUploadAllFinish(int, bool, const char*, const char*, int) override {}
  void OnDownloadFileBegin(int, const char*, const char*, int64_t, const char*, int) override {}
  void OnDownloadFileFinish(int, const char*, const char*, const char*, int) override {}
  void OnDownloadFileFail(int, const char*, const char*, const char*, const char*, int) override {}
  void OnDownloadProcess(int, const char*, const char*, int64_t, int64_t, const char*, int) override {}
  void OnGetTextFinish(int, const char*, const char*, const char*, int) override {}
  // Download and text events, like all the others, do nothing, so the host holds no state.
  void OnGetTextFail(int, const char*, const char*, const char*, int) override {}
};

}  // namespace wirra_fuzz
