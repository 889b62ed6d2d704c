// The updater's flow: arguments, the small update's copy, progress steps and
// the program started at the end.
#include "Update/update_flow.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "Update/ready_set_install.h"
#include "common/data_folders.h"
#include "common/file_digest.h"
#include "common/logging.h"
#include "common/update_texts.h"
#include "novaq/novaq.h"
#include "novaq/update_folders.h"
#include "platform/filecopy/filecopy.h"
#include "platform/files/files.h"
#include "platform/folders/folders.h"
#include "platform/ini/ini.h"
#include "platform/process/process.h"
#include "platform/text/text.h"

namespace update_flow {
namespace {

constexpr const char* kSetupFileName = "tovira_setup.exe";
constexpr const char* kLauncherName = "zentor_app";
// The bar moves only past this share.
constexpr int kFirstPercentShown = 5;

// novaq's file list: novaq offers no way to release it, so it stays held
// here for the life of the process.
const UpdateFileRecord* volatile g_file_list = nullptr;

Request Refused(std::string why) {
  Request request;
  request.refusal = std::move(why);
  return request;
}

}  // namespace

Request ParseRequest(const std::vector<std::string>& args) {
  if (args.empty()) return Refused("cmdlist empty.");
  const std::string& verb = args[0];
  if (verb == "update_little_version") {
    if (args.size() < 2) return Refused("cmdlist size < 2.");
    // The version goes into ver.ini as it stands: only a dotted version is
    // taken, so nothing else can ever be recorded as installed.
    if (!IsDottedVersion(args[1])) return Refused("version is no dotted version.");
    Request request;
    request.kind = kLittle;
    request.version = args[1];
    return request;
  }
  if (verb == "update_big_version") {
    if (args.size() < 3) return Refused("cmdlist size < 3");
    Request request;
    request.kind = kBig;
    request.url = args[1];
    request.size = args[2];
    if (args.size() > 3) request.digest = args[3];
    return request;
  }
  return Refused("unknown command " + verb);
}

bool IsDottedVersion(std::string_view version) {
  return common::IsDottedVersion(version, sizeof(UpdateFileRecord{}.ver) - 1);
}

bool ParseInstallerSize(std::string_view text, int64_t* size) {
  if (text == "0") {
    *size = 0;
    return true;
  }
  if (!common::IsInstallerSize(text)) return false;
  *size = platform::ParseLeadingInt64(text);
  return true;
}

bool IsInstallerDigest(std::string_view digest) { return common::IsInstallerDigest(digest); }

bool InstallerMatchesDigest(const std::string& path, std::string_view digest) {
  if (!IsInstallerDigest(digest)) return false;
  const common::DigestKind kind =
      digest.size() == common::kSha256TextLength ? common::DigestKind::kSha256 : common::DigestKind::kMd5;
  const std::string actual = common::FileDigestHex(path, kind);
  return !actual.empty() && platform::EqualsNoCase(actual, digest);
}

bool WriteLocalVersion(std::string_view version) {
  if (!IsDottedVersion(version)) return false;
  const std::string path = platform::ProgramDir() + "config/ver.ini";
  return platform::WriteProfileString("version", "version", version, path);
}

std::string SetupFilePath() {
  const std::string folder = std::string(common::GetDataDir()) + "update";
  if (!platform::IsDirectory(folder)) platform::MakeDir(folder);
  return folder + "/" + kSetupFileName;
}

std::string DatabasePath() { return novaq::UpdateDatabasePath(); }

CopyOutcome InstallReadyFiles(std::string_view version) {
  constexpr const char* kTag = "Update::startUpdateLittle";
  CopyOutcome outcome;
  int32_t count = 0;
  const UpdateFileRecord* records = UpdateGetFileList(&count);
  g_file_list = records;
  bool of_version = true;
  // Both sides speak the 8-bit code page: the records' texts go on unchanged.
  for (int32_t i = 0; records != nullptr && i < count; ++i) {
    const UpdateFileRecord& r = records[i];
    std::string item(platform::FieldText(r.local_path));
    item += '*';
    item += platform::FieldText(r.dest);
    item += '*';
    item += r.need_regist != 0 ? "true" : "false";
    outcome.items.push_back(std::move(item));
    of_version = of_version && platform::FieldText(r.updatever) == version;
  }
  // A program folder holding an install that cannot be completed is put
  // right only by the files of this version, whose copy replaces that
  // install; without them the update fails, and the user is told.
  if (outcome.items.empty() || !of_version) {
    const platform::StatusOr<std::string> recovered = platform::RecoverInterruptedCopy(platform::ProgramDir());
    if (!recovered.ok()) {
      outcome.result = platform::kStartCopyFailed;
      outcome.text = recovered.status().message();
      outcome.failed = true;
      ZLOG_NAMED(common::kLogTrace, kTag) << "no files of " << version << " to complete the install: " << outcome.text;
      return outcome;
    }
  }
  if (outcome.items.empty()) return outcome;
  for (const std::string& item : outcome.items) ZLOG_NAMED(common::kLogTrace, kTag) << item;
  const platform::Status copied = CopyReadySet(platform::ProgramDir(), outcome.items, version);
  outcome.result = copied.ok() ? platform::kStartCopyDone : platform::kStartCopyFailed;
  outcome.text = copied.message();
  outcome.failed = outcome.result == platform::kStartCopyFailed;
  ZLOG_NAMED(common::kLogTrace, kTag) << "startcopy result=" << outcome.result << ' ' << outcome.text;
  return outcome;
}

std::optional<int> NextPercent(int32_t expected, int32_t so_far, int last_percent) {
  // No expected size, no share of it.
  if (expected <= 0) return std::nullopt;
  const double share = static_cast<double>(so_far) / static_cast<double>(expected) * 100.0;
  const int percent = static_cast<int>(std::clamp(share, 0.0, 100.0));
  if (percent - last_percent >= 1 && percent > kFirstPercentShown) return percent;
  return std::nullopt;
}

bool FinishUpdate(Kind kind, int64_t setup_size) {
  constexpr const char* kTag = "Update::updateSucceed";
  const std::string database = DatabasePath();
  if (!database.empty()) platform::RemoveFile(database);
  if (kind == kBig) {
    ZLOG_NAMED(common::kLogTrace, kTag) << "closeevent start setup";
    // The installer is run only when novaq reported it whole: it has exactly
    // the size the launcher was told, when one was. It is started without a
    // shell.
    const std::string path = SetupFilePath();
    const auto size = platform::FileSize(path);
    if (!size || (setup_size != 0 && static_cast<int64_t>(*size) != setup_size)) {
      ZLOG_NAMED(common::kLogTrace, kTag) << "start setup failed.returnvalue:" << 0 << " size "
                                          << (size ? static_cast<long long>(*size) : -1LL)
                                          << " expected " << static_cast<long long>(setup_size);
      return false;
    }
    if (chmod(path.c_str(), 0700) != 0 || !platform::SpawnDetached(path)) {
      ZLOG_NAMED(common::kLogTrace, kTag) << "start setup failed.returnvalue:" << 0;
      return false;
    }
    return true;
  }
  if (kind == kLittle) {
    ZLOG_NAMED(common::kLogTrace, kTag) << "closeevent start client";
    if (!platform::SpawnDetached(platform::ProgramDir() + kLauncherName)) {
      ZLOG_NAMED(common::kLogTrace, kTag) << "start client failed.returnvalue:" << 0;
      return false;
    }
    return true;
  }
  return false;
}

}  // namespace update_flow
