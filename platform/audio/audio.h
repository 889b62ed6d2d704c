// Audio-input devices as the sound server lists them, and whether a sound
// server answers at all.
#pragma once

#include <atomic>
#include <chrono>

namespace platform {

// The number of capture sources: PulseAudio's sources that are not monitors
// of an output when a PulseAudio server answers, else ALSA's capture devices
// of every sound card. 0 when there are none or when neither can be asked.
// Blocks the caller for the query (at most a few seconds when a server hangs).
int AudioInputDeviceCount();

// The two halves: PulseAudioInputCount gives -1 when no PulseAudio server
// can be reached; AlsaAudioInputCount counts what the cards offer (0 without
// cards).
int PulseAudioInputCount();
int AlsaAudioInputCount();

// Whether a PulseAudio server accepts a client within bound: false when none
// is there, when it fails, or when it has not answered by then (a server
// that stopped answering). Blocks the caller meanwhile; a stop flag that
// becomes set ends the wait within a few tens of milliseconds (false).
bool PulseServerAnswers(std::chrono::milliseconds bound,
                        const std::atomic<bool>* stop = nullptr);

}  // namespace platform
