// The launcher's two update checks and the start of the updater "Update".
#ifndef ZENTOR_APP_UPDATE_CHECKS_H_
#define ZENTOR_APP_UPDATE_CHECKS_H_

#include <string>
#include <vector>

namespace zentor {

// An installer offer "version|size|md5|url" split at "|"; missing fields
// stay empty.
struct InstallerOffer {
  std::string version;
  std::string size;
  std::string md5;  // not used by the launcher
  std::string url;
};
InstallerOffer SplitInstallerOffer(const char* offer);
// True when the offer may be handed to the updater: every field within its
// length (version and size 49, md5 199, URL 499: a cut value would name
// something else), version, size and URL present, the size plain decimal
// digits above 0 that fit 64 bits, and the URL http or https without blanks
// or control characters.
bool IsUsableOffer(const InstallerOffer& offer);

// A newer major or minor installer is offered: starts the updater with
// "update_big_version", the URL and the size. True when the updater started.
bool exist_udpate_big();
// A ready patch version newer than the installed one: starts the updater with
// "update_little_version" and the version. True when the updater started.
bool exist_udpate_small();
// exist_udpate_big, and only when it returns false, exist_udpate_small.
bool run_update_checks();

// Starts "Update" in the program folder with the arguments as its argument
// vector. False with an error line when there are none or it cannot start.
bool start_update_process(const std::vector<std::string>& arguments);

}  // namespace zentor

#endif  // ZENTOR_APP_UPDATE_CHECKS_H_
