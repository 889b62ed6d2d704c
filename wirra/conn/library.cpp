// The library's owner and its shutdown order.
#include "wirra/conn/library.h"

#include "platform/thread/owned_thread.h"
#include "wirra/comm/comm.h"
#include "wirra/comm/wrapper/network_service.h"
#include "wirra/conn/wirra_manager.h"
#include "wirra/fileupload/file_uploader_manager.h"
#include "wirra/login/client_account_business.h"
#include "wirra/utils/http_download_manager.h"

namespace wirra {

Library& Library::Get() {
  static Library library;
  return library;
}

Library::Library()
    : downloads_(std::make_unique<HttpDownloadManager>()),
      uploads_(std::make_unique<FileUploaderManager>()),
      network_(new NetworkService()),
      account_(std::make_unique<ClientAccountBusiness>()),
      manager_(new WirraManager()) {
  CommSetObserver(*network_, manager_.get());
}

Library::~Library() {
  // 1. No login starts or runs on: the login threads are joined.
  manager_->StopLogin();
  // 2. The kit's threads end; no kit callback reaches the manager after this.
  CommDestroy(*network_);
  // 3. The transfers stop and their threads are joined; their last events
  //    still find the manager.
  uploads_->RemoveTasks(false);
  downloads_->RemoveTasks(false);
  // 4. Threads whose owner went from inside their own event (a login, a
  //    download) end before the parts they may still call.
  platform::JoinAdoptedThreads();
  // 5. The parts go, each before what it uses.
  CommSetObserver(*network_, nullptr);
  account_.reset();
  manager_.reset();
  network_.reset();
  uploads_.reset();
  downloads_.reset();
}

HttpDownloadManager& HttpDownloadManager::Instance() { return Library::Get().downloads(); }
FileUploaderManager& FileUploaderManager::Instance() { return Library::Get().uploads(); }
NetworkService& NetworkService::Instance() { return Library::Get().network(); }
ClientAccountBusiness& ClientAccountBusiness::Instance() { return Library::Get().account(); }
WirraManager& WirraManager::Instance() { return Library::Get().manager(); }

}  // namespace wirra
