// A file server on 127.0.0.1 for the upload tests, written from the byte
// layouts with OpenSSL for its crypto (it shares no code with the client):
// the three-step login, then BeginFile, FileData and EndFile. It keeps the
// bytes of every file it was sent, by the file's md5, so that a second upload
// of the same file resumes where the first one broke off.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "openssl_ref.h"
#include "script_and_log.h"

namespace wirra_test {

struct FileServerScript {
  std::string token = "upload-token-5c1e";  // the only token step 3 accepts
  std::string userid = "4242";
  // BeginFile: empty = decided from what the server holds ("exist" for a
  // stored file, else "ok" with the bytes held as the offset).
  std::string begin_result;
  std::string resume_offset;   // non-empty: sent instead of the bytes held
  std::string fileid;          // non-empty: sent instead of the file's id
  std::string server_addr;     // the fourth field of a BeginFile reply
  std::string end_result = "ok";
  bool keep_data = true;  // false: FileData bytes are only counted
  // Faults: close the connection once this many FileData bytes of one
  // connection arrived; stop reading once as many arrived (the connection
  // stays open); send no reply to this command.
  int64_t drop_after_bytes = -1;
  int64_t stall_after_bytes = -1;
  int silent_at_command = 0;
};

// One request as the server understood it.
struct FileServerRequest {
  uint16_t module = 0;
  uint16_t command = 0;
  std::vector<std::string> fields;  // deciphered string list (login, BeginFile, EndFile)
  uint32_t body_length = 0;
};

struct StoredFile {
  std::string data;
  int64_t size = 0;  // bytes received, also when not kept
  bool ended = false;
};

class TestFileServer : public ScriptAndLog<FileServerScript, FileServerRequest> {
 public:
  // receive_buffer_bytes > 0: the receive buffer of its connections, so
  // that a server that stops reading soon stops the client's sends.
  explicit TestFileServer(int receive_buffer_bytes = 0);
  ~TestFileServer();

  uint16_t port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

  std::vector<FileServerRequest> Requests() { return Log(); }
  std::vector<FileServerRequest> Requests(uint16_t command);
  // The bytes held for the file of this md5 ("" when none).
  std::string Held(const std::string& md5);
  // Puts bytes in store as if an earlier upload had sent them.
  void Hold(const std::string& md5, const std::string& data, bool ended);
  // Forgets the requests and the files held.
  void Clear();
  int connections() const { return connections_.load(); }

 private:
  struct Connection;
  void AcceptLoop();
  void Serve(int fd);
  bool Handle(int fd, Connection& c, uint16_t module, uint16_t command, std::string& body);
  // FileData: counted, kept when the script says so; no reply.
  bool HandleData(int fd, Connection& c, std::string_view body);

  RefRsaKey key_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  // Under mutex_:
  std::vector<std::thread> workers_;
  std::vector<int> client_fds_;
  std::map<std::string, StoredFile> files_;
  int64_t next_fileid_ = 9000000001;  // above 32 bits
};

}  // namespace wirra_test
