#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "MidiStream.h"

// Receives the player's notifications; PostMessage must not block (it is called from the stream's
// worker thread).
class QDX_API IMidiOwner {
public:
    virtual ~IMidiOwner() = default;
    virtual void PostMessage(UINT message, std::uintptr_t wParam, std::intptr_t lParam) = 0;
};

// The message posted when a channel volume change is played: wParam the player, lParam the channel in
// the low word and the volume percent in the high word.
constexpr UINT WM_MIDI_VOLUMECHANGED = WM_USER + 23;

// Plays a Standard MIDI File held in memory: the tracks are merged in time order into two stream
// buffers that the device returns and the player refills, with endless replay, pause, tempo scaling
// and per-channel volume.
// The virtual notifications run on the stream's worker thread with the player's lock held (except
// OnMidiOutOpen/OnMidiOutClose); they must not call back into the player. A derived class whose
// overrides use its own members calls Stop(FALSE) in its destructor.
class QDX_API CMIDI {
public:
    CMIDI();
    virtual ~CMIDI();
    CMIDI(const CMIDI&) = delete;
    CMIDI& operator=(const CMIDI&) = delete;

    // The resource forms load "<id>.mid" (the id is the number's low word) or "<name>" (".mid" added
    // without an extension) from the program's folder.
    BOOL Create(UINT resourceId, IMidiOwner* owner);
    BOOL Create(const char* resourceName, IMidiOwner* owner);
    // The image is not copied: it must outlive the player.
    BOOL Create(const void* data, DWORD size, IMidiOwner* owner);

    BOOL Play(BOOL infinite = FALSE);
    // Waits at most 2000 ms for the queued buffers to come back through OnMidiOutDone.
    BOOL Stop(BOOL reopen = TRUE);
    BOOL Pause();
    BOOL Continue();
    BOOL Rewind();
    BOOL IsPlaying() const;
    BOOL IsPaused() const;

    DWORD GetChannelCount() const;
    void SetVolume(DWORD percent);
    DWORD GetVolume() const;
    void SetChannelVolume(DWORD channel, DWORD percent);
    DWORD GetChannelVolume(DWORD channel) const;
    void SetTempo(DWORD percent);
    DWORD GetTempo() const;
    void SetInfinitePlay(BOOL infinite);

protected:
    struct TRACK {
        DWORD fdwTrack = 0;  // bit 0: ended
        DWORD dwTrackLength = 0;
        const BYTE* pTrackStart = nullptr;
        const BYTE* pTrackCurrent = nullptr;
        DWORD tkNextEventDue = 0;
        BYTE byRunningStatus = 0;
    };
    struct TEMPEVENT {
        DWORD tkEvent = 0;
        BYTE byShortData[4] = {};
        DWORD dwEventLength = 0;
        std::vector<BYTE> longData;
    };
    struct CONVERTINFO {
        MIDIHDR mhBuffer{};
        DWORD dwStartOffset = 0;
        DWORD dwMaxLength = 0;
        DWORD dwBytesRecorded = 0;
        DWORD tkStart = 0;
        BOOL bTimesUp = FALSE;
    };

    enum : int {
        CvtTrackError = -101,
        CvtBroken = -102,
        CvtDone = -103,
        CvtBufferFull = -104,
        CvtMetaSkipped = -105,
    };
    enum : DWORD { CvtStatusEnd = 1, CvtStatusBroken = 2, CvtStatusHeld = 4 };
    enum : DWORD { CallbackRunning = 0, CallbackStopping = 100, CallbackIdle = 200, CallbackDraining = 300 };
    enum : DWORD { ConvertReset = 1 };
    static constexpr DWORD kBufferSize = 1024;

    virtual void MidiError(MMRESULT result) {}
    virtual void TrackError(TRACK* track, const char* text) {}
    virtual void OnMidiOutOpen() {}
    virtual void OnMidiOutClose() {}
    virtual void OnMidiOutDone(MIDIHDR& header);
    virtual void OnMidiOutPositionCB(MIDIHDR& header, MIDIEVENT& event);

    int ConvertToBuffer(DWORD flags, CONVERTINFO* buffer);
    BOOL GetTrackEvent(TRACK* track, TEMPEVENT* event);
    BOOL GetTrackVDWord(TRACK* track, DWORD* value);
    BOOL GetTrackByte(TRACK* track, BYTE* value);
    int AddEventToStreamBuffer(TEMPEVENT* event, CONVERTINFO* buffer);
    BOOL StreamBufferSetup();
    void FreeBuffers();
    // Unprepares the buffers, closes the stream (its worker ends) and only then frees the buffers.
    void CloseStream(std::unique_lock<std::mutex>& lock);
    static void MidiProc(HMIDISTRM stream, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                         DWORD_PTR param2);

    // Work of the public operations with m_mutex held; StopLocked releases it while it waits.
    BOOL StopLocked(std::unique_lock<std::mutex>& lock, BOOL reopen);
    BOOL RewindLocked();
    void ContinueLocked();
    void SongEnded();

    DWORD m_dwSoundSize = 0;
    const BYTE* m_pSoundData = nullptr;
    DWORD m_dwFormat = 0;
    DWORD m_dwTrackCount = 0;
    DWORD m_dwTimeDivision = 0;
    BOOL m_bPlaying = FALSE;
    HMIDISTRM m_hStream = nullptr;
    DWORD m_dwProgressBytes = 0;
    BOOL m_bLooped = FALSE;
    DWORD m_tkCurrentTime = 0;
    DWORD m_dwBufferTickLength = 0;
    DWORD m_dwCurrentTempo = 0;
    DWORD m_dwTempoMultiplier = 100;
    BOOL m_bInsertTempo = FALSE;
    BOOL m_bBuffersPrepared = FALSE;
    int m_nCurrentBuffer = 0;
    UINT m_uMIDIDeviceID = MIDI_MAPPER;
    int m_nEmptyBuffers = 0;
    BOOL m_bPaused = FALSE;
    DWORD m_uCallbackStatus = 0;
    IMidiOwner* m_pWndParent = nullptr;
    std::vector<TRACK> m_Tracks;
    std::vector<DWORD> m_Volumes;
    std::vector<CONVERTINFO> m_StreamBuffers;
    TRACK* m_ptsTrack = nullptr;
    TRACK* m_ptsFound = nullptr;
    DWORD m_dwStatus = 0;
    DWORD m_tkNext = 0;
    TEMPEVENT m_teTemp;

    // Buffers handed to the stream and not yet returned.
    int m_nQueuedBuffers = 0;
    // An event went into a buffer since the last rewind (an empty song must not replay endlessly).
    BOOL m_bWroteSinceRewind = FALSE;
    // The song ended: the next Play or Stop prepares the player again from the beginning.
    BOOL m_bReprepare = FALSE;
    std::string m_resourceImage;
    mutable std::mutex m_mutex;
    std::condition_variable m_bufferReturn;
};
