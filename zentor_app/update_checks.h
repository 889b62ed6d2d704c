// The launcher's two update checks and the start of the updater "Update".
#pragma once

#include <string>
#include <vector>

namespace zentor {

// A newer major or minor installer is offered (the offer keeps the rule of
// common/update_texts.h and names a digest): starts the updater with
// "update_big_version", the URL, the size and the digest. True when the
// updater started.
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
