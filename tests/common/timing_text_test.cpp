// The timing hooks' text, "name=ms,name=ms", as both client libraries read it.
#include "common/timing_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Read(const char* text) {
  std::string out;
  for (const common::TimingSetting& s : common::ParseTimingSettings(text)) {
    out += std::string(s.name) + ":" + std::to_string(s.ms) + " ";
  }
  return out;
}

TEST(TimingSettings, NamesAndNumbersInOrderOthersSkipped) {
  const struct {
    const char* text;
    const char* read;
  } rows[] = {
      {"", ""},
      {"a=1", "a:1 "},
      {"a=1,b=20,a=3", "a:1 b:20 a:3 "},  // a later item wins where the caller lets it
      {"gate_pause=0", "gate_pause:0 "},
      {"a=2147483647,b=2147483648", "a:2147483647 "},
      {"a=-1,b=+2,c= 3,d=4 ,e=x,f=,g", ""},
      {",,a=5,,", "a:5 "},
      {"=7", ":7 "},  // an empty name matches no field
      {"a=b=1", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(Read(row.text), row.read) << row.text;
}

}  // namespace
