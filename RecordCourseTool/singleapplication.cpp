// SingleApplication: instance detection and the shared-memory message channel.
#include "RecordCourseTool/singleapplication.h"

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/data_folders.h"
#include "common/logging.h"
#include "platform/instance_lock/instance_lock.h"

namespace {

constexpr char kIdle = '0';
constexpr char kWaiting = '1';

}  // namespace

SingleApplication::SingleApplication(int& argc, char** argv, const QString& key,
                                     bool known_second)
    : QApplication(argc, argv) {
  m_sharedMemory.setKey(key);
  if (!known_second) {
    // The lock lies in the runtime folder, else in the data folder.
    m_lock = std::make_unique<platform::InstanceLock>(key.toStdString(), common::GetDataDir());
  }

  if (known_second || m_lock->held_elsewhere()) {
    // A live instance holds the key. Its block is the channel; when it has
    // none (it could not create one) there is nobody to talk to.
    m_running = true;
    if (!m_sharedMemory.attach(QSharedMemory::ReadWrite)) {
      ZLOG_WARN << "running instance has no message block: "
                << m_sharedMemory.errorString().toStdString();
    }
    return;
  }

  if (m_lock->held()) {
    // The block's system key comes from its key file, made anew when
    // missing; a block left at that key by an ended process (its key file
    // gone) is then found only by the creation, and taken over next round.
    for (int round = 0; round < 2; ++round) {
      if (takeOverBlock() || createBlock()) {
        startPolling();
        return;
      }
      if (m_sharedMemory.error() != QSharedMemory::AlreadyExists) break;
    }
    reportNoBlock();
    return;
  }

  // No lock could be had at all: the block alone tells whether one runs.
  ZLOG_WARN << "instance lock unavailable (" << m_lock->failure()
            << "); relying on the message block alone";
  if (m_sharedMemory.attach(QSharedMemory::ReadWrite)) {
    m_running = true;
    return;
  }
  if (!createBlock()) {
    reportNoBlock();
    return;
  }
  startPolling();
}

SingleApplication::~SingleApplication() {
  if (m_sharedMemory.isAttached()) m_sharedMemory.detach();
}

// Only the lock holder calls this: an existing block belongs to an instance
// that ended without removing it. Reuse it when it is big enough and nobody
// else has it attached, else drop it so a full-size one can be made.
bool SingleApplication::takeOverBlock() {
  if (!m_sharedMemory.attach(QSharedMemory::ReadWrite)) return false;
  ZLOG_WARN << "taking over the message block left by an ended instance ("
            << m_sharedMemory.size() << " bytes)";
  if (attachedElsewhere()) {
    // Another program's block that happens to share the system key.
    ZLOG_ERROR << "the block at the message key is in use by another process";
    m_sharedMemory.detach();
    return false;
  }
  if (m_sharedMemory.size() < kBlockSize) {
    m_sharedMemory.detach();  // removes the block once nobody else holds it
    return false;
  }
  // Only the state byte: an old message behind it is never read again.
  if (m_sharedMemory.lock()) {
    static_cast<char*>(m_sharedMemory.data())[0] = kIdle;
    m_sharedMemory.unlock();
  }
  return true;
}

bool SingleApplication::createBlock() {
  if (!m_sharedMemory.create(kBlockSize, QSharedMemory::ReadWrite)) return false;
  if (m_sharedMemory.lock()) {
    std::memset(m_sharedMemory.data(), 0, static_cast<size_t>(m_sharedMemory.size()));
    static_cast<char*>(m_sharedMemory.data())[0] = kIdle;
    m_sharedMemory.unlock();
  }
  return true;
}

void SingleApplication::reportNoBlock() {
  qDebug("Unable to create single instance.");
  ZLOG_ERROR << "cannot create the message block: " << m_sharedMemory.errorString().toStdString();
}

// The block's attach count from the system, beyond this process's own.
bool SingleApplication::attachedElsewhere() const {
  const key_t key = ::ftok(QFile::encodeName(m_sharedMemory.nativeKey()).constData(), 'Q');
  const int id = key == -1 ? -1 : ::shmget(key, 0, 0);
  shmid_ds status{};
  if (id == -1 || ::shmctl(id, IPC_STAT, &status) != 0) return false;
  return status.shm_nattch > 1;
}

// A child forked by a library (D-Bus's autolaunch, say) would share the
// block until its exec or exit, and outlive a crash of this instance: the
// next one would find the block in use and could not take it over.
void SingleApplication::keepBlockFromChildren() {
  if (::madvise(m_sharedMemory.data(), static_cast<size_t>(m_sharedMemory.size()),
                MADV_DONTFORK) != 0) {
    ZLOG_WARN << "forked children keep the message block: " << std::strerror(errno);
  }
}

void SingleApplication::startPolling() {
  keepBlockFromChildren();
  auto* timer = new QTimer(this);
  connect(timer, &QTimer::timeout, this, &SingleApplication::checkForMessage);
  timer->start(kPollIntervalMs);
}

bool SingleApplication::isRunning() const { return m_running; }

bool SingleApplication::sendMessage(const QString& message) {
  if (!m_sharedMemory.isAttached()) {
    ZLOG_WARN << "no message block; message dropped: " << message.toStdString();
    return true;
  }
  QByteArray bytes(1, kWaiting);
  bytes += message.toUtf8();
  bytes += '\0';
  if (m_sharedMemory.lock()) {
    const size_t count = std::min(static_cast<size_t>(m_sharedMemory.size()),
                                  static_cast<size_t>(bytes.size()));
    std::memcpy(m_sharedMemory.data(), bytes.constData(), count);
    m_sharedMemory.unlock();
  }
  return true;
}

void SingleApplication::checkForMessage() {
  if (!m_sharedMemory.isAttached() || !m_sharedMemory.lock()) return;
  const char* data = static_cast<const char*>(m_sharedMemory.constData());
  const int size = m_sharedMemory.size();
  QByteArray text;
  const bool waiting = size > 0 && data[0] != kIdle;
  if (waiting) {
    // The text runs to the first NUL, or to the block's end when it was cut.
    const char* begin = data + 1;
    const char* end = static_cast<const char*>(std::memchr(begin, '\0', size - 1));
    text = QByteArray(begin, static_cast<int>((end != nullptr ? end : data + size) - begin));
    // Reset while still holding the lock, so a message written right after
    // this read is not wiped out unseen.
    static_cast<char*>(m_sharedMemory.data())[0] = kIdle;
  }
  m_sharedMemory.unlock();
  if (waiting) emit messageAvailable(QString::fromUtf8(text));
}
