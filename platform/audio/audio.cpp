// Counting audio-input devices through PulseAudio, else ALSA.
#include "platform/audio/audio.h"

#include <alsa/asoundlib.h>
#include <pulse/pulseaudio.h>

#include <chrono>
#include <string>

namespace platform {
namespace {

// A server that accepts the connection but never answers must not hang the
// caller.
constexpr std::chrono::seconds kPulseTimeout{5};
// One main-loop step waits this long at most, so a stop is seen soon.
constexpr int kIterateStepMs = 20;

struct SourceCount {
  int count = 0;
  bool done = false;
};

void OnSourceInfo(pa_context*, const pa_source_info* info, int eol, void* user) {
  auto* result = static_cast<SourceCount*>(user);
  if (eol != 0) {
    result->done = true;
    return;
  }
  if (info != nullptr && info->monitor_of_sink == PA_INVALID_INDEX) ++result->count;
}

// Runs one main-loop step, waiting at most kIterateStepMs for an event.
bool Step(pa_mainloop* loop) {
  if (pa_mainloop_prepare(loop, kIterateStepMs * 1000) < 0) return false;
  if (pa_mainloop_poll(loop) < 0) return false;
  return pa_mainloop_dispatch(loop) >= 0;
}

// Connects a client of its own (never starting a server) and runs its main
// loop until work returns true once the client is ready, the server fails,
// bound passes or stop is set. work is called on every step while ready and
// returns whether it is done; end is called before the client goes. The
// result is whether the work got done.
template <typename Work, typename End>
bool WithPulseClient(const char* name, std::chrono::milliseconds bound,
                     const std::atomic<bool>* stop, Work&& work, End&& end) {
  pa_mainloop* loop = pa_mainloop_new();
  if (loop == nullptr) return false;
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), name);
  bool done = false;
  if (context != nullptr &&
      pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline && (stop == nullptr || !*stop)) {
      const pa_context_state_t state = pa_context_get_state(context);
      if (!PA_CONTEXT_IS_GOOD(state)) break;
      if (state == PA_CONTEXT_READY && work(context)) {
        done = true;
        break;
      }
      if (!Step(loop)) break;
    }
    end();
    pa_context_disconnect(context);
  }
  if (context != nullptr) pa_context_unref(context);
  pa_mainloop_free(loop);
  return done;
}

}  // namespace

int PulseAudioInputCount() {
  SourceCount sources;
  pa_operation* operation = nullptr;
  const bool counted =
      WithPulseClient("audio-input-count", kPulseTimeout, nullptr, [&](pa_context* context) {
        if (operation == nullptr) {
          operation = pa_context_get_source_info_list(context, OnSourceInfo, &sources);
        }
        return operation == nullptr || sources.done;
      },
      [&] {
        if (operation != nullptr) {
          pa_operation_cancel(operation);
          pa_operation_unref(operation);
        }
      });
  return counted && sources.done ? sources.count : -1;
}

bool PulseServerAnswers(std::chrono::milliseconds bound, const std::atomic<bool>* stop) {
  return WithPulseClient(
      "sound-server-check", bound, stop, [](pa_context*) { return true; }, [] {});
}

int AlsaAudioInputCount() {
  int count = 0;
  int card = -1;
  while (snd_card_next(&card) == 0 && card >= 0) {
    const std::string name = "hw:" + std::to_string(card);
    snd_ctl_t* control = nullptr;
    if (snd_ctl_open(&control, name.c_str(), 0) < 0) continue;
    snd_pcm_info_t* info = nullptr;
    snd_pcm_info_malloc(&info);
    int device = -1;
    while (info != nullptr && snd_ctl_pcm_next_device(control, &device) == 0 && device >= 0) {
      snd_pcm_info_set_device(info, static_cast<unsigned>(device));
      snd_pcm_info_set_subdevice(info, 0);
      snd_pcm_info_set_stream(info, SND_PCM_STREAM_CAPTURE);
      if (snd_ctl_pcm_info(control, info) == 0) ++count;
    }
    if (info != nullptr) snd_pcm_info_free(info);
    snd_ctl_close(control);
  }
  return count;
}

int AudioInputDeviceCount() {
  const int pulse = PulseAudioInputCount();
  if (pulse >= 0) return pulse;
  return AlsaAudioInputCount();
}

}  // namespace platform
