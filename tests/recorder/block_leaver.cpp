// Leaves a message block behind the way a crashed instance does: creates the
// block for argv[1] with the size argv[2] (default 1, as an old instance
// made it), then dies by SIGKILL so nothing detaches it. With argv[3] "hold"
// it prints "holding" and keeps the block attached until it is killed.
#include <unistd.h>

#include <QCoreApplication>
#include <QSharedMemory>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  QCoreApplication app(argc, argv);
  QSharedMemory block(QString::fromUtf8(argv[1]));
  const int size = argc > 2 ? std::atoi(argv[2]) : 1;
  if (!block.create(size)) {
    std::fprintf(stderr, "block_leaver: %s\n", qPrintable(block.errorString()));
    return 3;
  }
  std::memset(block.data(), '0', static_cast<size_t>(size));
  if (argc > 3 && std::strcmp(argv[3], "hold") == 0) {
    std::printf("holding\n");
    std::fflush(stdout);
    for (;;) ::pause();
  }
  std::raise(SIGKILL);
  return 0;
}
