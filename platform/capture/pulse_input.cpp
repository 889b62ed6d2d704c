#include "platform/capture/pulse_input.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/operation.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <chrono>

namespace capture {
namespace {

// How long the first block waits for the server's report of its time
// before it goes out without one.
constexpr int64_t kReportWaitUs = 2000000;

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Holds the main loop's lock for a scope.
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

}  // namespace

platform::StatusOr<std::unique_ptr<PulseInput>> PulseInput::Open(const std::string& client,
                                                                 int rate, int channels,
                                                                 int fragmentUs,
                                                                 int64_t timeoutUs) {
  platform::StatusOr<std::unique_ptr<PulseInput>> input = Connect(client, timeoutUs);
  if (!input.ok()) return input;
  if (platform::Status s = input.value()->Finish(rate, channels, fragmentUs, timeoutUs); !s.ok()) {
    return s;
  }
  return input;
}

platform::StatusOr<std::unique_ptr<PulseInput>> PulseInput::Connect(const std::string& client,
                                                                    int64_t timeoutUs) {
  std::unique_ptr<PulseInput> input(new PulseInput());
  PulseInput* self = input.get();
  self->loop_ = pa_threaded_mainloop_new();
  if (self->loop_ == nullptr) return platform::Status::Error("no main loop");
  self->context_ = pa_context_new(pa_threaded_mainloop_get_api(self->loop_), client.c_str());
  if (self->context_ == nullptr) return platform::Status::Error("no context");
  pa_context_set_state_callback(self->context_, &PulseInput::ContextChanged, self);
  // The server named by PULSE_SERVER or the user's own; none is started.
  if (pa_context_connect(self->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return platform::Status::Error(pa_strerror(pa_context_errno(self->context_)));
  }
  if (pa_threaded_mainloop_start(self->loop_) < 0) {
    return platform::Status::Error("the main loop did not start");
  }
  self->running_ = true;
  // Past connecting, the server's socket has taken the connection; what
  // follows needs the server's answers.
  pa_context* context = self->context_;
  if (!self->WaitUntil(
          [context] {
            const pa_context_state_t state = pa_context_get_state(context);
            return state != PA_CONTEXT_UNCONNECTED && state != PA_CONTEXT_CONNECTING;
          },
          NowUs() + timeoutUs)) {
    return platform::Status::Error(self->failure_);
  }
  return input;
}

platform::Status PulseInput::Finish(int rate, int channels, int fragmentUs, int64_t timeoutUs) {
  platform::Status finished = FinishStream(rate, channels, fragmentUs, timeoutUs);
  if (!finished.ok()) {
    // Failed from now on, also for a server that merely never answered.
    LoopLock lock(loop_);
    refused_ = !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_));
    pa_context_disconnect(context_);
  }
  return finished;
}

platform::Status PulseInput::FinishStream(int rate, int channels, int fragmentUs,
                                          int64_t timeoutUs) {
  const int64_t deadline = NowUs() + timeoutUs;
  pa_context* context = context_;
  if (!WaitUntil([context] { return pa_context_get_state(context) == PA_CONTEXT_READY; },
                 deadline)) {
    return platform::Status::Error(failure_);
  }

  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_S16LE;
  spec.rate = static_cast<uint32_t>(rate);
  spec.channels = static_cast<uint8_t>(channels);
  if (channels < 1 || channels > static_cast<int>(PA_CHANNELS_MAX) || !pa_sample_spec_valid(&spec)) {
    return platform::Status::Error("unusable sound format");
  }
  {
    LoopLock lock(loop_);
    stream_ = pa_stream_new(context, "lesson", &spec, nullptr);
    if (stream_ == nullptr) {
      return platform::Status::Error(pa_strerror(pa_context_errno(context)));
    }
    bytesPerSecond_ = static_cast<int>(pa_bytes_per_second(&spec));
    pa_stream_set_state_callback(stream_, &PulseInput::StreamChanged, this);
    pa_stream_set_read_callback(stream_, &PulseInput::SoundCame, this);
    pa_buffer_attr buffer{};
    buffer.maxlength = static_cast<uint32_t>(-1);
    buffer.tlength = static_cast<uint32_t>(-1);
    buffer.prebuf = static_cast<uint32_t>(-1);
    buffer.minreq = static_cast<uint32_t>(-1);
    buffer.fragsize =
        static_cast<uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(fragmentUs), &spec));
    // The reports are read as the server made them: libpulse's interpolation
    // carries a report made before the sound began to flow on as if it had
    // flowed all along, and never lets its time go back.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_record(stream_, nullptr, &buffer, flags) < 0) {
      return platform::Status::Error(pa_strerror(pa_context_errno(context)));
    }
  }
  pa_stream* stream = stream_;
  if (!WaitUntil([stream] { return pa_stream_get_state(stream) == PA_STREAM_READY; }, deadline)) {
    return platform::Status::Error(failure_);
  }
  return platform::Status::Ok();
}

PulseInput::~PulseInput() {
  // Nothing here waits for the server: a stalled one only loses its socket,
  // and libpulse's thread never waits for it either.
  if (running_) {
    {
      LoopLock lock(loop_);
      if (stream_ != nullptr) pa_stream_disconnect(stream_);
      pa_context_disconnect(context_);
    }
    pa_threaded_mainloop_stop(loop_);
  }
  if (stream_ != nullptr) pa_stream_unref(stream_);
  if (context_ != nullptr) pa_context_unref(context_);
  if (loop_ != nullptr) pa_threaded_mainloop_free(loop_);
}

void PulseInput::Changed(void* self) {
  auto* input = static_cast<PulseInput*>(self);
  {
    std::lock_guard<std::mutex> lock(input->mutex_);
    ++input->changes_;
  }
  input->changed_.notify_all();
}

void PulseInput::SoundCame(pa_stream*, size_t, void* self) {
  // On libpulse's thread, which holds the main loop's lock.
  auto* input = static_cast<PulseInput*>(self);
  if (input->dropping_) {
    input->DropQueued();
    return;
  }
  Changed(self);
}

void PulseInput::ReportCame(pa_stream*, int, void* self) {
  // On libpulse's thread, which holds the main loop's lock.
  static_cast<PulseInput*>(self)->reportAsked_ = false;
  Changed(self);
}

uint64_t PulseInput::Changes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return changes_;
}

bool PulseInput::WaitForChange(uint64_t seen, int64_t deadlineUs) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto until = std::chrono::steady_clock::time_point(std::chrono::microseconds(deadlineUs));
  return changed_.wait_until(lock, until, [&] { return changes_ != seen; });
}

template <typename Ready>
bool PulseInput::WaitUntil(Ready ready, int64_t deadlineUs) {
  for (;;) {
    const uint64_t seen = Changes();
    {
      LoopLock lock(loop_);
      // A failed or ended connection is never what a wait waits for.
      if (!Good()) {
        NoteFailure();
        return false;
      }
      if (ready()) return true;
    }
    if (!WaitForChange(seen, deadlineUs)) {
      failure_ = "the sound server did not answer";
      return false;
    }
  }
}

bool PulseInput::Good() const {
  if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return false;
  return stream_ == nullptr || PA_STREAM_IS_GOOD(pa_stream_get_state(stream_));
}

void PulseInput::NoteFailure() {
  if (!failure_.empty()) return;
  const int error = pa_context_errno(context_);
  failure_ = error != PA_OK ? pa_strerror(error) : "the sound server ended the recording";
}

PulseInput::Result PulseInput::Read(std::vector<uint8_t>* sound, int64_t* heardWallUs,
                                    int waitUs) {
  *heardWallUs = -1;
  if (!failure_.empty()) return Result::kFailed;
  const int64_t deadline = NowUs() + waitUs;
  for (;;) {
    const uint64_t seen = Changes();
    Result result = Result::kNothingYet;
    {
      LoopLock lock(loop_);
      result = TakeBlock(sound, heardWallUs);
    }
    if (result != Result::kNothingYet) return result;
    if (!WaitForChange(seen, deadline)) return Result::kNothingYet;
  }
}

PulseInput::Result PulseInput::TakeBlock(std::vector<uint8_t>* sound, int64_t* heardWallUs) {
  const void* data = nullptr;
  size_t length = 0;
  if (!Good()) {
    NoteFailure();
    return Result::kFailed;
  }
  if (putBack_.empty() && pa_stream_peek(stream_, &data, &length) < 0) {
    NoteFailure();
    return Result::kFailed;
  }
  if (putBack_.empty() && length == 0) return Result::kNothingYet;
  *heardWallUs = HeardWallUs(readBytes_);
  // A reading's first block stays where it is until its time is known.
  if (*heardWallUs < 0 && firstOfReading_ && AwaitReport()) return Result::kNothingYet;
  firstOfReading_ = false;
  if (!putBack_.empty()) {
    sound->insert(sound->end(), putBack_.begin(), putBack_.end());
    readBytes_ += static_cast<int64_t>(putBack_.size());
    putBack_.clear();
    return Result::kSound;
  }
  // A hole in the sound (data == nullptr) is silence of its length.
  if (data == nullptr) {
    sound->insert(sound->end(), length, 0);
  } else {
    const auto* bytes = static_cast<const uint8_t*>(data);
    sound->insert(sound->end(), bytes, bytes + length);
  }
  if (pa_stream_drop(stream_) < 0) {
    NoteFailure();
    return Result::kFailed;
  }
  readBytes_ += static_cast<int64_t>(length);
  return Result::kSound;
}

int64_t PulseInput::HeardWallUs(int64_t index) const {
  const pa_timing_info* report = pa_stream_get_timing_info(stream_);
  // A report from before the server wrote the byte says nothing of when it
  // was heard: the stream may have carried no sound in between (a new
  // stream, a source the server woke).
  if (report == nullptr || report->write_index_corrupt || report->write_index <= index ||
      bytesPerSecond_ <= 0) {
    return -1;
  }
  // When the report was made, the byte at write_index was being heard this
  // long ago (a monitor's sound comes before it is played: sink_usec).
  const int64_t madeUs =
      static_cast<int64_t>(report->timestamp.tv_sec) * 1000000 + report->timestamp.tv_usec;
  const int64_t lateUs = static_cast<int64_t>(report->source_usec) +
                         static_cast<int64_t>(report->transport_usec) -
                         static_cast<int64_t>(report->sink_usec);
  return madeUs - lateUs + (index - report->write_index) * 1000000 / bytesPerSecond_;
}

void PulseInput::Unread(const uint8_t* data, size_t length) {
  LoopLock lock(loop_);
  putBack_.insert(putBack_.begin(), data, data + length);
  readBytes_ -= static_cast<int64_t>(length);
}

void PulseInput::Drop() {
  LoopLock lock(loop_);
  dropping_ = true;
  readBytes_ += static_cast<int64_t>(putBack_.size());
  putBack_.clear();
  DropQueued();
}

void PulseInput::Keep() {
  LoopLock lock(loop_);
  dropping_ = false;
  firstOfReading_ = true;
  reportWaitSinceUs_ = -1;
}

bool PulseInput::Failed() {
  LoopLock lock(loop_);
  return !Good();
}

void PulseInput::DropQueued() {
  if (!Good()) return;
  for (;;) {
    const void* data = nullptr;
    size_t length = 0;
    if (pa_stream_peek(stream_, &data, &length) < 0 || length == 0) return;
    if (pa_stream_drop(stream_) < 0) return;
    readBytes_ += static_cast<int64_t>(length);
  }
}

bool PulseInput::AwaitReport() {
  const int64_t now = NowUs();
  if (reportWaitSinceUs_ < 0) reportWaitSinceUs_ = now;
  if (now - reportWaitSinceUs_ > kReportWaitUs) return false;
  if (!reportAsked_) {
    pa_operation* asked = pa_stream_update_timing_info(stream_, &PulseInput::ReportCame, this);
    if (asked == nullptr) return false;
    pa_operation_unref(asked);
    reportAsked_ = true;
  }
  return true;
}

int64_t PulseInput::DeliveryLatencyUs() {
  LoopLock lock(loop_);
  if (!Good() || bytesPerSecond_ <= 0) return -1;
  const pa_timing_info* report = pa_stream_get_timing_info(stream_);
  const pa_buffer_attr* buffer = pa_stream_get_buffer_attr(stream_);
  if (report == nullptr || buffer == nullptr) return -1;
  return static_cast<int64_t>(report->configured_source_usec) +
         static_cast<int64_t>(report->transport_usec) +
         static_cast<int64_t>(buffer->fragsize) * 1000000 / bytesPerSecond_;
}

}  // namespace capture
