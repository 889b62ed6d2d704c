#include "platform/capture/pulse_input.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop.h>
#include <pulse/stream.h>

#include <algorithm>
#include <chrono>

namespace capture {
namespace {

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t WallUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

platform::StatusOr<std::unique_ptr<PulseInput>> PulseInput::Open(const std::string& client,
                                                                 int rate, int channels,
                                                                 int fragmentUs,
                                                                 int64_t timeoutUs) {
  std::unique_ptr<PulseInput> input(new PulseInput());
  input->loop_ = pa_mainloop_new();
  if (input->loop_ == nullptr) return platform::Status::Error("no main loop");
  input->context_ = pa_context_new(pa_mainloop_get_api(input->loop_), client.c_str());
  if (input->context_ == nullptr) return platform::Status::Error("no context");
  // The server named by PULSE_SERVER or the user's own; none is started.
  if (pa_context_connect(input->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return platform::Status::Error(pa_strerror(pa_context_errno(input->context_)));
  }
  const int64_t deadline = NowUs() + timeoutUs;
  pa_context* context = input->context_;
  if (!input->WaitUntil([context] { return pa_context_get_state(context) == PA_CONTEXT_READY; },
                        deadline)) {
    return platform::Status::Error(input->failure_);
  }

  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_S16LE;
  spec.rate = static_cast<uint32_t>(rate);
  spec.channels = static_cast<uint8_t>(channels);
  if (channels < 1 || channels > static_cast<int>(PA_CHANNELS_MAX) || !pa_sample_spec_valid(&spec)) {
    return platform::Status::Error("unusable sound format");
  }
  input->stream_ = pa_stream_new(context, "lesson", &spec, nullptr);
  if (input->stream_ == nullptr) {
    return platform::Status::Error(pa_strerror(pa_context_errno(context)));
  }
  pa_buffer_attr buffer{};
  buffer.maxlength = static_cast<uint32_t>(-1);
  buffer.tlength = static_cast<uint32_t>(-1);
  buffer.prebuf = static_cast<uint32_t>(-1);
  buffer.minreq = static_cast<uint32_t>(-1);
  buffer.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(fragmentUs), &spec));
  const auto flags = static_cast<pa_stream_flags_t>(
      PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
  if (pa_stream_connect_record(input->stream_, nullptr, &buffer, flags) < 0) {
    return platform::Status::Error(pa_strerror(pa_context_errno(context)));
  }
  pa_stream* stream = input->stream_;
  if (!input->WaitUntil([stream] { return pa_stream_get_state(stream) == PA_STREAM_READY; },
                        deadline)) {
    return platform::Status::Error(input->failure_);
  }
  return input;
}

PulseInput::~PulseInput() {
  // Nothing here waits for the server: a stalled one only loses its socket.
  if (stream_ != nullptr) {
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }
  if (context_ != nullptr) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (loop_ != nullptr) pa_mainloop_free(loop_);
}

bool PulseInput::Iterate(int waitUs) {
  if (pa_mainloop_prepare(loop_, waitUs) < 0 || pa_mainloop_poll(loop_) < 0 ||
      pa_mainloop_dispatch(loop_) < 0) {
    failure_ = "the sound server's main loop failed";
    return false;
  }
  return true;
}

template <typename Ready>
bool PulseInput::WaitUntil(Ready ready, int64_t deadlineUs) {
  for (;;) {
    if (ready()) return true;
    if (!Good()) {
      Fail();
      return false;
    }
    const int64_t left = deadlineUs - NowUs();
    if (left <= 0) {
      failure_ = "the sound server did not answer";
      return false;
    }
    if (!Iterate(static_cast<int>(std::min<int64_t>(left, 100000)))) return false;
  }
}

bool PulseInput::Good() const {
  if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return false;
  return stream_ == nullptr || PA_STREAM_IS_GOOD(pa_stream_get_state(stream_));
}

PulseInput::Result PulseInput::Fail() {
  if (failure_.empty()) {
    const int error = pa_context_errno(context_);
    failure_ = error != PA_OK ? pa_strerror(error) : "the sound server ended the recording";
  }
  return Result::kFailed;
}

PulseInput::Result PulseInput::Read(std::vector<uint8_t>* sound, int64_t* heardWallUs,
                                    int waitUs) {
  *heardWallUs = -1;
  if (!failure_.empty()) return Result::kFailed;
  bool waited = false;
  for (;;) {
    bool got = false;
    for (;;) {
      const void* data = nullptr;
      size_t length = 0;
      if (pa_stream_peek(stream_, &data, &length) < 0) return Fail();
      if (length == 0) break;
      if (!got) {
        // The first byte not yet read was heard this long ago.
        pa_usec_t latency = 0;
        int negative = 0;
        if (pa_stream_get_latency(stream_, &latency, &negative) == 0) {
          const auto late = static_cast<int64_t>(latency);
          *heardWallUs = WallUs() + (negative ? late : -late);
        }
      }
      // A hole in the sound (data == nullptr) is silence of its length.
      if (data == nullptr) {
        sound->insert(sound->end(), length, 0);
      } else {
        const auto* bytes = static_cast<const uint8_t*>(data);
        sound->insert(sound->end(), bytes, bytes + length);
      }
      if (pa_stream_drop(stream_) < 0) return Fail();
      got = true;
    }
    if (got) return Result::kSound;
    if (!Good()) return Fail();
    if (waited) return Result::kNothingYet;
    if (!Iterate(waitUs)) return Result::kFailed;
    waited = true;
  }
}

}  // namespace capture
