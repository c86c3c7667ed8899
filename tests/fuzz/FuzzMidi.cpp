// MIDI file reader and track merge: any input is refused or converted to the end without a fault.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "MIDI.h"

namespace {
class NullOutput : public IMidiOutput {
public:
    MMRESULT Open() override { return MMSYSERR_NOERROR; }
    void ShortMessage(DWORD, std::uint64_t) override {}
    void Close() override {}
};

class FuzzPlayer : public CMIDI {
public:
    // Converts the whole song into a scratch buffer, once straight and once with endless replay.
    void ConvertAll() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<char> data(kBufferSize);
        for (BOOL looped : {FALSE, TRUE}) {
            m_bLooped = looped;
            RewindLocked();
            m_dwStatus = 0;
            for (int i = 0; i < 2000; ++i) {
                CONVERTINFO buffer;
                buffer.mhBuffer.lpData = data.data();
                buffer.dwMaxLength = kBufferSize;
                if (ConvertToBuffer(i == 0 ? DWORD(ConvertReset) : 0u, &buffer) != 0) break;
            }
        }
        m_bLooped = FALSE;
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    static bool installed = [] {
        MidiSetOutputFactory([](UINT) { return std::make_unique<NullOutput>(); });
        return true;
    }();
    (void)installed;
    FuzzPlayer player;
    player.SetTempo(size % 7 == 0 ? 1 : 100);
    if (player.Create(data, DWORD(size), nullptr)) player.ConvertAll();
    return 0;
}
