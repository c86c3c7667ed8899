#pragma once
// MIDI stream output: buffers of timed events played on a worker thread against a steady clock, with
// done and position callbacks from that thread. Output goes to the ALSA sequencer, or to whatever
// output a test installs.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "UtilityTypes.h"

using MMRESULT = UINT;
using DWORD_PTR = std::uintptr_t;

enum : MMRESULT {
    MMSYSERR_NOERROR = 0,
    MMSYSERR_ERROR = 1,
    MMSYSERR_BADDEVICEID = 2,
    MMSYSERR_INVALHANDLE = 5,
    MMSYSERR_NODRIVER = 6,
    MMSYSERR_NOMEM = 7,
    MMSYSERR_INVALFLAG = 10,
    MMSYSERR_INVALPARAM = 11,
    MIDIERR_UNPREPARED = 64,
    MIDIERR_STILLPLAYING = 65,
};

enum : UINT { MOM_OPEN = 0x3C7, MOM_CLOSE = 0x3C8, MOM_DONE = 0x3C9, MOM_POSITIONCB = 0x3CA };
constexpr UINT MIDI_MAPPER = UINT(-1);
constexpr DWORD CALLBACK_FUNCTION = 0x00030000;

enum : DWORD {
    MEVT_F_SHORT = 0x00000000,
    MEVT_F_LONG = 0x80000000,
    MEVT_F_CALLBACK = 0x40000000,
};
enum : BYTE { MEVT_SHORTMSG = 0x00, MEVT_TEMPO = 0x01, MEVT_NOP = 0x02 };
inline DWORD MEVT_EVENTTYPE(DWORD e) {
    return (e >> 24) & 0xFF;
}
inline DWORD MEVT_EVENTPARM(DWORD e) {
    return e & 0x00FFFFFF;
}

enum : DWORD { MHDR_DONE = 1, MHDR_PREPARED = 2, MHDR_INQUEUE = 4, MHDR_ISSTRM = 8 };
enum : DWORD {
    MIDIPROP_SET = 0x80000000,
    MIDIPROP_GET = 0x40000000,
    MIDIPROP_TIMEDIV = 1,
    MIDIPROP_TEMPO = 2
};

struct MIDIHDR {
    char* lpData;
    DWORD dwBufferLength;
    DWORD dwBytesRecorded;
    DWORD_PTR dwUser;
    DWORD dwFlags;
    MIDIHDR* lpNext;
    DWORD_PTR reserved;
    DWORD dwOffset;  // offset of the event of the last position callback
    DWORD_PTR dwReserved[8];
};

struct MIDIEVENT {
    DWORD dwDeltaTime;
    DWORD dwStreamID;
    DWORD dwEvent;
    DWORD dwParms[1];
};

struct MIDIPROPTIMEDIV {
    DWORD cbStruct;
    DWORD dwTimeDiv;
};

// Where played messages go. Calls come from the stream's worker thread and, for messages sent at once,
// from the caller's thread; they never overlap.
class QDX_API IMidiOutput {
public:
    virtual ~IMidiOutput() = default;
    virtual MMRESULT Open() = 0;
    // A channel message (status | data1 << 8 | data2 << 16) played at the stream's tick position.
    virtual void ShortMessage(DWORD message, std::uint64_t tick) = 0;
    // A tempo change (microseconds per quarter note) taken from the stream.
    virtual void Tempo(DWORD microsecondsPerQuarter, std::uint64_t tick) {}
    // All sound off (stop and reset).
    virtual void Reset();
    virtual void Close() = 0;
};

// The ALSA sequencer: a port of our own connected to a destination "client:port" or client name from
// $VANTREL_MIDI_PORT or the library settings ([MIDI] Port=); without one, the first synthesizer port.
class QDX_API CAlsaMidiOutput : public IMidiOutput {
public:
    explicit CAlsaMidiOutput(std::string destination = "");
    ~CAlsaMidiOutput() override;
    MMRESULT Open() override;
    void ShortMessage(DWORD message, std::uint64_t tick) override;
    void Close() override;
    const std::string& GetError() const { return m_strError; }

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::string m_strDestination;
    std::string m_strError;
};

// Keeps every message with its tick and the steady-clock time it was played, for tests.
class QDX_API CMidiRecording {
public:
    struct Event {
        std::uint64_t tick;
        double ms;  // since the last Clear, or else since the first event
        bool tempo;
        DWORD value;  // message, or microseconds per quarter note
    };
    std::vector<Event> Events() const;
    void Clear();
    void Add(bool tempo, DWORD value, std::uint64_t tick);

private:
    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
    std::int64_t m_startNs = -1;
};

class QDX_API CRecordingMidiOutput : public IMidiOutput {
public:
    explicit CRecordingMidiOutput(std::shared_ptr<CMidiRecording> recording)
        : m_recording(std::move(recording)) {}
    MMRESULT Open() override { return MMSYSERR_NOERROR; }
    void ShortMessage(DWORD message, std::uint64_t tick) override { m_recording->Add(false, message, tick); }
    void Tempo(DWORD value, std::uint64_t tick) override { m_recording->Add(true, value, tick); }
    void Close() override {}

private:
    std::shared_ptr<CMidiRecording> m_recording;
};

// Chooses the output of streams opened from now on (by device id); an empty function restores ALSA.
using MidiOutputFactory = std::function<std::unique_ptr<IMidiOutput>(UINT deviceId)>;
QDX_API void MidiSetOutputFactory(MidiOutputFactory factory);

struct MidiStreamHandle;
using HMIDISTRM = MidiStreamHandle*;
using HMIDIOUT = MidiStreamHandle*;
using MidiStreamCallback = void (*)(HMIDISTRM stream, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                                    DWORD_PTR param2);

QDX_API MMRESULT midiStreamOpen(HMIDISTRM* stream, UINT* deviceId, DWORD count, MidiStreamCallback callback,
                                DWORD_PTR instance, DWORD flags);
// Ends the worker thread (so no callback comes afterwards); refused while buffers are queued.
QDX_API MMRESULT midiStreamClose(HMIDISTRM stream);
QDX_API MMRESULT midiStreamProperty(HMIDISTRM stream, BYTE* data, DWORD property);
QDX_API MMRESULT midiStreamOut(HMIDISTRM stream, MIDIHDR* header, UINT size);
QDX_API MMRESULT midiStreamRestart(HMIDISTRM stream);
QDX_API MMRESULT midiStreamPause(HMIDISTRM stream);
// Stops and returns every queued buffer (done callbacks on the worker thread), position back to 0.
QDX_API MMRESULT midiStreamStop(HMIDISTRM stream);
QDX_API MMRESULT midiOutReset(HMIDIOUT stream);
QDX_API MMRESULT midiOutShortMsg(HMIDIOUT stream, DWORD message);
QDX_API MMRESULT midiOutPrepareHeader(HMIDIOUT stream, MIDIHDR* header, UINT size);
QDX_API MMRESULT midiOutUnprepareHeader(HMIDIOUT stream, MIDIHDR* header, UINT size);
