// Library: the one owner of wirra's long-lived parts: the network service,
// the download and upload managers, the account client and the connection
// manager. It makes them together, on first use of any of them, in the order
// they use one another, and its destructor stops and frees them in the order
// spelled out there. Each part's Instance() is its place in the one Library;
// no part makes another or relies on the order of static destructors.
#pragma once

#include <memory>

namespace wirra {

class ClientAccountBusiness;
class FileUploaderManager;
class HttpDownloadManager;
class NetworkService;
class WirraManager;

class Library {
 public:
  static Library& Get();

  HttpDownloadManager& downloads() { return *downloads_; }
  FileUploaderManager& uploads() { return *uploads_; }
  NetworkService& network() { return *network_; }
  ClientAccountBusiness& account() { return *account_; }
  WirraManager& manager() { return *manager_; }

 private:
  Library();
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // In the order they are made: each may use those above it.
  std::unique_ptr<HttpDownloadManager> downloads_;
  std::unique_ptr<FileUploaderManager> uploads_;
  std::unique_ptr<NetworkService> network_;
  std::unique_ptr<ClientAccountBusiness> account_;
  std::unique_ptr<WirraManager> manager_;
};

}  // namespace wirra
