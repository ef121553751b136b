// The host sound sink behind the audio interface. The reference runtime has no sound device: its
// sink counts what the program plays.
#include "n64_runtime/n64_audio.hpp"

namespace n64_rt {

std::unique_ptr<AudioSink> make_default_audio_sink() { return std::make_unique<NullAudioSink>(); }

}  // namespace n64_rt
