// A web list page of 10,000 users: read into host records and posted as one
// event, against copying the same bytes as they arrive.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "net_layer/talvo/core/events.h"
#include "net_layer/talvo/records/records.h"
#include "net_layer/talvo/requests/web_lists.h"

namespace {

// Builds the page as a leading count and then count items, each after an "&" with comma-separated
// fields. For count 2 the page starts "2&100000,1,User%200,face0.png,..." and then "&100001,...".
// The ids and names differ by i.
std::string UserPage(int count) {
  std::string page = std::to_string(count);
  for (int i = 0; i < count; ++i) {
    page += "&" + std::to_string(100000 + i) + ",1,User%20" + std::to_string(i) +
            ",face" + std::to_string(i) + ".png,5,6,7,8,f9,Some%20text,11,1";
  }
  return page;
}

// Adds up across every iteration. The "records" counter divides it by the iteration count, giving
// the records per post.
size_t g_posted = 0;
int32_t OnEvent(int32_t, int64_t, int32_t, int32_t, int64_t, const char*, const void*,
                int32_t count, int32_t) {
  g_posted += size_t(count);
  return 0;
}

void BM_CopyPageBytes(benchmark::State& state) {
  const std::string page = UserPage(10000);
  for (auto _ : state) {
    // The baseline: one plain copy of the same bytes for each iteration.
    std::string copy(page.data(), page.size());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
}
BENCHMARK(BM_CopyPageBytes);

void BM_ReadAndPostUserPage(benchmark::State& state) {
  const std::string page = UserPage(10000);
  talvo::SetEventProc(&OnEvent);
  talvo::WebRequest request;
  request.event = 1200;
  for (auto _ : state) {
    talvo::WebListItems items(page.c_str());
    std::string item;
    // This first read takes the leading count, so only the items reach records.
    items.Next(item, 1023);
    std::vector<NConnUserBaseInfo> records;
    while (items.Next(item, 1023)) {
      // Empty items are skipped, so they never become records.
      if (item.empty()) continue;
      records.emplace_back();
      talvo::DecodeUserBaseInfo(item.c_str(), &records.back());
    }
    // The records go out as one post with their count and element size. The element size matches
    // the vector's layout.
    talvo::PostWebEvent(request, 1, 10000, "", records.data(), records.size(),
                        sizeof(NConnUserBaseInfo));
  }
  talvo::SetEventProc(nullptr);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
  // If OnEvent got every post, this gives about 10,000.
  state.counters["records"] = double(g_posted) / double(state.iterations());
}
BENCHMARK(BM_ReadAndPostUserPage);

}  // namespace

BENCHMARK_MAIN();
