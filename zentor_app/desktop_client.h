// The start of the platform's desktop client from the program folder.
#pragma once

namespace zentor {

// Logs the system's version; the client's XP build never applies here.
bool isXP();

// Starts "tovira" from the program folder (found as the recorder finds it,
// common::FindDesktopClient) with its path as the only argument, in the
// launcher's environment and folder; does not wait. False (with an error
// line) when it cannot be started.
bool StartDesktopClient();

}  // namespace zentor
