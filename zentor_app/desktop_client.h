// The start of the platform's desktop client from the program folder.
#ifndef ZENTOR_APP_DESKTOP_CLIENT_H_
#define ZENTOR_APP_DESKTOP_CLIENT_H_

namespace zentor {

// Logs the system's version; the client's XP build never applies here.
bool isXP();

// Starts "tovira" from the program folder (found as the recorder finds it,
// common::FindDesktopClient) with its path as the only argument, in the
// launcher's environment and folder; does not wait. False (with an error
// line) when it cannot be started.
bool StartDesktopClient();

}  // namespace zentor

#endif  // ZENTOR_APP_DESKTOP_CLIENT_H_
