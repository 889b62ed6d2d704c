// The kit log hook.
#include "platform/netkit/kit_log.h"

#include <atomic>
#include <memory>

#include "platform/sync/mutex.h"

namespace netkit {
namespace {

platform::Mutex g_hook_lock;
// Replaced whole, so a writer keeps the hook it took even while a new one is
// installed.
std::shared_ptr<const KitLogHook> g_hook GUARDED_BY(g_hook_lock);
std::atomic<bool> g_enabled{false};  // a hook is installed: tested first, without the lock

std::shared_ptr<const KitLogHook> CurrentHook() {
  platform::MutexLock guard(g_hook_lock);
  return g_hook;
}

}  // namespace

void SetKitLogHook(KitLogHook hook) {
  std::shared_ptr<const KitLogHook> next;
  if (hook) next = std::make_shared<const KitLogHook>(std::move(hook));
  platform::MutexLock guard(g_hook_lock);
  g_enabled.store(next != nullptr, std::memory_order_release);
  g_hook = std::move(next);
}

bool KitLogEnabled() { return g_enabled.load(std::memory_order_acquire); }

KitLog::~KitLog() {
  if (!on_) return;
  if (auto hook = CurrentHook()) (*hook)(level_, text_);
}

}  // namespace netkit
