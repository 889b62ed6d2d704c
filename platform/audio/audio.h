// Audio-input devices as the sound server lists them.
#pragma once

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

}  // namespace platform
