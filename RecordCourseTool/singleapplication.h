// SingleApplication: a QApplication with a message channel between the
// instances of one program, a shared-memory block named by a key.
//
// Block layout: byte 0 is '0' when no message waits and '1' when one does;
// the message follows in UTF-8, ended by a NUL. The first instance creates
// the block and polls it every second; a later instance attaches, writes its
// message and leaves. The first instance also holds an exclusive lock named
// after the key, so a block left behind by a crashed instance is taken over
// by the next one instead of passing for a running instance.
#pragma once

#include <QApplication>
#include <QSharedMemory>
#include <QString>
#include <memory>

namespace platform {
class InstanceLock;
}

class SingleApplication : public QApplication {
  Q_OBJECT

 public:
  // Size of the block: one page, as Windows hands it out, so that a message
  // fits wherever the system does not round the size up.
  static constexpr int kBlockSize = 4096;
  static constexpr int kPollIntervalMs = 1000;

  // known_second: the caller already knows, from its own single-instance
  // lock, that another instance runs; this one then only attaches to send,
  // and never touches the key's lock (which would race the instance that
  // is about to take it).
  SingleApplication(int& argc, char** argv, const QString& key, bool known_second = false);
  ~SingleApplication() override;

  // True when another instance of the key ran at construction.
  bool isRunning() const;
  // Writes the message into the block for the running instance; does not
  // wait for it to be read. Always true; a message that does not fit is cut
  // to the block.
  bool sendMessage(const QString& message);

 signals:
  void messageAvailable(QString message);

 public slots:
  void checkForMessage();

 private:
  bool createBlock();
  bool takeOverBlock();
  bool attachedElsewhere() const;
  void reportNoBlock();
  void keepBlockFromChildren();
  void startPolling();

  bool m_running = false;
  QSharedMemory m_sharedMemory;
  std::unique_ptr<platform::InstanceLock> m_lock;
};
