// The desktop client as the recorder sees it: its process, its program file
// beside the recorder, and the publish message it listens for on loopback.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/desktop_client.h"

namespace desktopclient {

inline constexpr uint16_t kClientPort = 39318;
inline constexpr const char* kClientAddress = "127.0.0.1";
inline constexpr int kPublishCode = 1;
// Program names compared case-blind with a process's program name.
inline constexpr const char* kClientProcessNames[] = {"TOVIRA", "TOVIRA_XP"};
// Program file started from the recorder's folder.
inline constexpr const char* kClientFileName = common::kDesktopClientFile;
inline constexpr const char* kClientXpFileName = common::kDesktopClientXpFile;
// How long a publish message keeps trying to reach a client that is not yet
// listening.
inline constexpr std::chrono::milliseconds kConnectRetryTime{10000};
inline constexpr std::chrono::milliseconds kConnectRetryStep{100};
// The longest one try waits for its connection (plus one poll step of the
// network layer); a connection not made by then counts as refused.
inline constexpr std::chrono::milliseconds kConnectWait{200};

// True when a program name (without folder) is one of the client's, in any
// letter case.
bool IsClientProgramName(std::string_view name);

// True when a running process (not a zombie) has one of the client's names.
bool IsRunning();

// The program file in folder by the rule the launcher shares
// (common::FindDesktopClient); nullopt when there is none.
std::optional<std::string> FindProgramFile(const std::string& folder,
                                           std::string_view file_name = kClientFileName);

// Starts the client's program file from folder with no arguments; false when
// the file is missing or cannot be started.
bool Start(const std::string& folder, std::string_view file_name = kClientFileName);

// "<code>;<path>;": the code in decimal, the path as given, no terminator.
std::string FormatPublishMessage(int code, std::string_view path);

// True when path can travel in the publish message: the message knows no
// escaping, so a ';' or a line break would end the path and make the rest
// other fields.
bool IsPublishablePath(std::string_view path);

enum class SendResult {
  kSent,     // every byte handed over
  kRefused,  // nothing listens on the port (yet): worth another try
  kFailed,   // the path is not publishable, or the connection broke
};

// One try: opens one TCP connection to 127.0.0.1:port within kConnectWait,
// sends the message and closes. A connection that met itself is refused.
SendResult TrySendPublishMessage(int code, std::string_view path, uint16_t port = kClientPort);

// Tries, then again every kConnectRetryStep while the connection is refused,
// until retry_time has passed; blocks the caller meanwhile. True when the
// whole message was handed over; a path that is not publishable is refused
// (with a log line) before any connection.
bool SendPublishMessage(int code, std::string_view path, uint16_t port = kClientPort,
                        std::chrono::milliseconds retry_time = kConnectRetryTime);

}  // namespace desktopclient
