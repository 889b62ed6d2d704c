// The main of every test program. Standard output goes out line by line, so a
// program killed at its time limit still shows how far it came.
#include <gmock/gmock.h>

#include <cstdio>

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
