/*
 * Plays a Standard MIDI File by merging its tracks into time-ordered events and feeding them to a
 * MIDI stream through two alternating buffers. Create checks the image, sets up the tracks and
 * queues the first buffers; Play starts the stream, and each finished buffer is refilled from the
 * OnMidiOutDone callback until the song ends. StopLocked takes the stream down and can build it
 * again for another run. m_mutex guards the state shared by callers and the callback, and the
 * methods ending in Locked expect it to be held already.
 */
#include "MIDI.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "AtomicFile.h"
#include "QdxUtility.h"

namespace {
// MIDI files store numbers with the high byte first, so the bytes 00 00 00 06 give 6 whatever the
// host order.
DWORD BigEndian32(const BYTE* p) {
    return DWORD(p[0]) << 24 | DWORD(p[1]) << 16 | DWORD(p[2]) << 8 | p[3];
}
DWORD BigEndian16(const BYTE* p) {
    return DWORD(p[0]) << 8 | p[1];
}

// The tempo event's 24-bit field cannot hold more.
DWORD ScaledTempo(DWORD tempo, DWORD percent) {
    // A higher percentage shortens the beat: 500000 at 200 percent becomes 250000. The product
    // fits 32 bits for a 24-bit tempo, and percent must not be 0, which SetTempo ensures.
    return std::min<DWORD>(tempo * 100 / percent, 0x00FFFFFF);
}

// Program change (0xC0) and channel pressure (0xD0) carry one data byte; the other channel
// messages carry two.
bool TakesOneDataByte(BYTE status) {
    return (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0;
}
}  // namespace

CMIDI::CMIDI() = default;

CMIDI::~CMIDI() {
    std::unique_lock<std::mutex> lock(m_mutex);
    StopLocked(lock, FALSE);
    // A stream left open by a failed set-up or a failed stop.
    CloseStream(lock);
}

// The number becomes a file name, so id 5 loads 5.mid through the overload below.
BOOL CMIDI::Create(UINT resourceId, IMidiOwner* owner) {
    // Only the low word is a resource id, as in MAKEINTRESOURCE.
    return Create(std::to_string(resourceId & 0xFFFF).c_str(), owner);
}

BOOL CMIDI::Create(const char* resourceName, IMidiOwner* owner) {
    // A slash is refused so that the name is looked up directly in the application directory.
    if (!resourceName || !*resourceName || std::strchr(resourceName, '/')) return FALSE;
    std::string name = resourceName;
    if (name.find('.') == std::string::npos) name += ".mid";
    std::string image;
    if (!ReadWholeFile(std::string(CQdxUtility::GetAppDir()) + "/" + name, image)) return FALSE;
    {
        // The lock ends with this block because the Create called below takes the same
        // non-recursive mutex.
        std::lock_guard<std::mutex> lock(m_mutex);
        // Replacing the image of a loaded song would leave its track pointers dangling.
        if (m_pSoundData) return FALSE;
        m_resourceImage = std::move(image);
    }
    return Create(m_resourceImage.data(), DWORD(m_resourceImage.size()), owner);
}

// The bytes are not copied: the tracks point into them, so data must stay valid and unchanged
// while the song is loaded. The owner is kept as a plain pointer, used from the callback, and may
// be null.
BOOL CMIDI::Create(const void* data, DWORD size, IMidiOwner* owner) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pSoundData || !data) return FALSE;
    const BYTE* p = static_cast<const BYTE*>(data);
    const BYTE* end = p + size;
    // The header chunk takes 14 bytes: the tag, a length that must be 6, and three 16-bit fields.
    if (size < 14 || std::memcmp(p, "MThd", 4) != 0 || BigEndian32(p + 4) != 6) return FALSE;
    m_dwFormat = BigEndian16(p + 8);
    m_dwTrackCount = BigEndian16(p + 10);
    m_dwTimeDivision = BigEndian16(p + 12);
    p += 14;
    m_Tracks.assign(m_dwTrackCount, TRACK{});
    for (TRACK& track : m_Tracks) {
        if (end - p < 8 || std::memcmp(p, "MTrk", 4) != 0) return FALSE;
        DWORD length = BigEndian32(p + 4);
        p += 8;
        // Chunk lengths are outside input: a chunk must lie within the image.
        if (DWORD(end - p) < length) return FALSE;
        track.dwTrackLength = length;
        track.pTrackStart = track.pTrackCurrent = p;
        p += length;
        // Bit 0 of fdwTrack marks a track as finished. A track with content starts with a delta
        // time, which becomes the due time of its first event.
        if (length == 0) {
            track.fdwTrack |= 1;
        } else if (!GetTrackVDWord(&track, &track.tkNextEventDue)) {
            return FALSE;
        }
    }
    // Set once all tracks have passed, so an image rejected above does not block a later Create.
    m_pSoundData = static_cast<const BYTE*>(data);
    m_dwSoundSize = size;
    m_pWndParent = owner;
    m_Volumes.assign(16, 100);
    return StreamBufferSetup();
}

// Single bytes are read through here, which stops at the end of the chunk so that a damaged event
// cannot run into the next one.
BOOL CMIDI::GetTrackByte(TRACK* track, BYTE* value) {
    if (DWORD(track->pTrackCurrent - track->pTrackStart) >= track->dwTrackLength) return FALSE;
    *value = *track->pTrackCurrent++;
    return TRUE;
}

// Reads a variable-length number, 7 bits per byte with the high bit meaning that more follow: 81
// 48 gives (1 << 7) | 0x48, which is 200. On failure the output is left unwritten.
BOOL CMIDI::GetTrackVDWord(TRACK* track, DWORD* value) {
    if (track->fdwTrack & 1) return FALSE;
    DWORD result = 0;
    BYTE byte;
    do {
        if (!GetTrackByte(track, &byte)) return FALSE;
        result = (result << 7) | (byte & 0x7F);
    } while (byte & 0x80);
    *value = result;
    return TRUE;
}

// Takes one event off the track and moves the track's due time on to the next one. FALSE means
// that the track has ended or its data is malformed; ConvertToBuffer treats it as a broken track.
BOOL CMIDI::GetTrackEvent(TRACK* track, TEMPEVENT* event) {
    *event = TEMPEVENT{};
    BYTE byte;
    if ((track->fdwTrack & 1) || !GetTrackByte(track, &byte)) return FALSE;
    auto readLong = [&](const char* lengthText, const char* dataText) -> BOOL {
        DWORD length;
        if (!GetTrackVDWord(track, &length)) {
            TrackError(track, lengthText);
            return FALSE;
        }
        event->dwEventLength = length;
        if (length == 0) return TRUE;
        // Never allocate more than the track still holds.
        DWORD left = track->dwTrackLength - DWORD(track->pTrackCurrent - track->pTrackStart);
        if (length > left) {
            TrackError(track, dataText);
            return FALSE;
        }
        try {
            event->longData.assign(track->pTrackCurrent, track->pTrackCurrent + length);
        } catch (const std::bad_alloc&) {
            TrackError(track, "Out of memory during malloc call");
            return FALSE;
        }
        track->pTrackCurrent += length;
        return TRUE;
    };

    // A byte below 0x80 is data under the last channel status: after 90 3C 40, the bytes 3E 40
    // mean 90 3E 40.
    if (byte < 0x80) {
        if (!track->byRunningStatus) {
            TrackError(track, "Reference to missing running status.");
            return FALSE;
        }
        event->byShortData[0] = track->byRunningStatus;
        event->byShortData[1] = byte;
        event->dwEventLength = 2;
        if (!TakesOneDataByte(track->byRunningStatus)) {
            if (!GetTrackByte(track, &event->byShortData[2])) return FALSE;
            event->dwEventLength = 3;
        }
    } else if (byte < 0xF0) {
        track->byRunningStatus = byte;
        event->byShortData[0] = byte;
        if (!GetTrackByte(track, &event->byShortData[1])) return FALSE;
        event->dwEventLength = 2;
        if (!TakesOneDataByte(byte)) {
            if (!GetTrackByte(track, &event->byShortData[2])) return FALSE;
            event->dwEventLength = 3;
        }
    } else if (byte == 0xF0 || byte == 0xF7) {
        event->byShortData[0] = byte;
        if (!readLong("SysEx event truncated (length)", "SysEx event truncated")) return FALSE;
    } else if (byte == 0xFF) {
        event->byShortData[0] = byte;
        if (!GetTrackByte(track, &event->byShortData[1])) return FALSE;
        if (!readLong("Meta event truncated (length)", "Meta event truncated")) return FALSE;
        // End of track finishes the track before the delta is read below, since none follows it.
        if (event->byShortData[1] == 0x2F) track->fdwTrack |= 1;
    } else {
        return FALSE;
    }

    // Due times are absolute ticks: an event due at 96 followed by a delta of 48 puts the next at
    // 144. A track that runs out without an end-of-track event fails at this delta.
    event->tkEvent = track->tkNextEventDue;
    if (!(track->fdwTrack & 1)) {
        DWORD delta;
        if (!GetTrackVDWord(track, &delta)) return FALSE;
        track->tkNextEventDue += delta;
    }
    return TRUE;
}

// Fills one buffer with the next events in time order. A result of 0 means that the buffer can be
// queued; other results mean that the song is over or a track is broken. m_dwStatus carries the
// state from one call to the next. ConvertReset clears that state but does not move the tracks
// back.
int CMIDI::ConvertToBuffer(DWORD flags, CONVERTINFO* buffer) {
    buffer->dwBytesRecorded = 0;
    if (flags & ConvertReset) {
        m_dwProgressBytes = 0;
        m_dwStatus = 0;
        m_teTemp = TEMPEVENT{};
        m_ptsTrack = m_ptsFound = nullptr;
    }
    if (m_dwStatus & CvtStatusEnd) {
        // Replaying a song that put nothing into a buffer would only spin.
        if (!m_bLooped || !m_bWroteSinceRewind) return CvtDone;
        RewindLocked();
        m_dwProgressBytes = 0;
        m_dwStatus = 0;
    } else if (m_dwStatus & CvtStatusBroken) {
        return CvtBroken;
    } else if (m_dwStatus & CvtStatusHeld) {
        // The held event has already been taken from its track, so it must go out before any new
        // event is read or it would be lost.
        m_dwStatus &= ~DWORD(CvtStatusHeld);
        bool endOfTrack = m_teTemp.byShortData[0] == 0xFF && m_teTemp.byShortData[1] == 0x2F;
        if (!endOfTrack) {
            int result = AddEventToStreamBuffer(&m_teTemp, buffer);
            if (result == CvtBufferFull) {
                m_dwStatus |= CvtStatusHeld;
                return 0;
            }
        }
        m_teTemp.longData.clear();
    }

    // Merges the tracks by picking the earliest due event each time. The strict comparison gives
    // ties to the earlier track: with due times 96, 48 and 48 the second track goes first.
    for (;;) {
        m_ptsFound = nullptr;
        m_tkNext = 0xFFFFFFFF;
        for (TRACK& track : m_Tracks) {
            m_ptsTrack = &track;
            if (!(track.fdwTrack & 1) && (!m_ptsFound || track.tkNextEventDue < m_tkNext)) {
                m_ptsFound = &track;
                m_tkNext = track.tkNextEventDue;
            }
        }
        // Events converted before the end still have to be played, so this call succeeds and the
        // next one reports the end or rewinds.
        if (!m_ptsFound) {
            m_dwStatus |= CvtStatusEnd;
            return 0;
        }
        if (!GetTrackEvent(m_ptsFound, &m_teTemp)) {
            m_dwStatus |= CvtStatusBroken;
            return CvtTrackError;
        }
        // One track's end does not end the song; the loop goes on until no unfinished track is
        // left.
        if (m_teTemp.byShortData[0] == 0xFF && m_teTemp.byShortData[1] == 0x2F) {
            m_teTemp.longData.clear();
            continue;
        }
        int result = AddEventToStreamBuffer(&m_teTemp, buffer);
        if (result == CvtBufferFull) {
            m_dwStatus |= CvtStatusHeld;
            return 0;
        }
    }
}

// Appends one event as 12 bytes: delta time, stream id 0 and the event word. CvtBufferFull means
// that the event was not written and the caller must offer it again.
int CMIDI::AddEventToStreamBuffer(TEMPEVENT* event, CONVERTINFO* buffer) {
    BYTE* write =
        reinterpret_cast<BYTE*>(buffer->mhBuffer.lpData) + buffer->dwStartOffset + buffer->dwBytesRecorded;
    auto room = [&] { return buffer->dwMaxLength - buffer->dwBytesRecorded; };
    auto put = [&](DWORD delta, DWORD word) {
        DWORD words[3] = {delta, 0, word};
        std::memcpy(write, words, 12);
        write += 12;
        buffer->dwBytesRecorded += 12;
    };

    if (buffer->dwBytesRecorded == 0) buffer->tkStart = m_tkCurrentTime;
    // Limits a buffer by music time as well as by size. The first event to find the span exceeded
    // still goes in, and the next is refused. With a limit of 10 and events at 0, 8, 12, 20 and
    // 24, the one at 24 waits for the next buffer.
    if (m_tkCurrentTime - buffer->tkStart > m_dwBufferTickLength) {
        if (buffer->bTimesUp) {
            buffer->bTimesUp = FALSE;
            return CvtBufferFull;
        }
        buffer->bTimesUp = TRUE;
    }
    // Counted from the last written event, so the time of skipped events is not lost: with events
    // at 96 and 144 and a skipped one at 120, the second gets a delta of 48.
    DWORD delta = event->tkEvent - m_tkCurrentTime;

    // A pending tempo change goes in with delta 0, so the delta worked out above still holds for
    // the event itself.
    if (m_bInsertTempo) {
        m_bInsertTempo = FALSE;
        if (room() < 12) return CvtBufferFull;
        if (m_dwCurrentTempo)
            put(0, DWORD(MEVT_TEMPO) << 24 | ScaledTempo(m_dwCurrentTempo, m_dwTempoMultiplier));
    }

    BYTE status = event->byShortData[0];
    if (status < 0xF0) {
        if (room() < 12) return CvtBufferFull;
        // The status sits in the low byte, so 90 3C 40 packs to 0x00403C90.
        DWORD word = status | DWORD(event->byShortData[1]) << 8 | DWORD(event->byShortData[2]) << 16;
        // Controller 7 is channel volume. The callback flag makes the stream report when it
        // reaches the event, and OnMidiOutPositionCB then updates m_Volumes.
        if ((status & 0xF0) == 0xB0 && event->byShortData[1] == 7) word |= MEVT_F_CALLBACK;
        put(delta, word);
        m_tkCurrentTime = event->tkEvent;
        m_bWroteSinceRewind = TRUE;
        return 0;
    }
    // System exclusive data is dropped without moving the current time.
    if (status == 0xF0 || status == 0xF7) {
        event->longData.clear();
        return 0;
    }
    // Meta events: only tempo goes to the stream. Tempo events too short to hold a value, or with the
    // value 0 (a division by zero below), are skipped like other meta events.
    const std::vector<BYTE>& d = event->longData;
    // The value is in microseconds per quarter note, high byte first: 07 A1 20 is 500000, or 120
    // beats a minute.
    DWORD tempo = d.size() >= 3 ? DWORD(d[0]) << 16 | DWORD(d[1]) << 8 | d[2] : 0;
    if (event->byShortData[1] != 0x51 || tempo == 0) {
        event->longData.clear();
        return CvtMetaSkipped;
    }
    if (room() < 12) return CvtBufferFull;
    m_dwCurrentTempo = tempo;
    put(delta, DWORD(MEVT_TEMPO) << 24 | ScaledTempo(m_dwCurrentTempo, m_dwTempoMultiplier));
    // The number of ticks in 60 ms at the file's own tempo: a division of 96 at 500000 gives 11.
    // The product fits 32 bits even for the largest 16-bit division.
    m_dwBufferTickLength = m_dwTimeDivision * 60000 / m_dwCurrentTempo;
    event->longData.clear();
    m_tkCurrentTime = event->tkEvent;
    m_bWroteSinceRewind = TRUE;
    return 0;
}

// Opens the stream if there is none, then allocates, fills and queues both buffers. Playback
// begins when Play restarts the stream.
BOOL CMIDI::StreamBufferSetup() {
    if (!m_hStream) {
        MMRESULT result = midiStreamOpen(&m_hStream, &m_uMIDIDeviceID, 1, &CMIDI::MidiProc, DWORD_PTR(this),
                                         CALLBACK_FUNCTION);
        if (result != MMSYSERR_NOERROR) {
            m_hStream = nullptr;
            MidiError(result);
            return FALSE;
        }
    }
    // Must precede the assign, which would overwrite the pointers to the old buffers.
    FreeBuffers();
    m_StreamBuffers.assign(2, CONVERTINFO{});
    // The stream needs the file's ticks per quarter note to interpret the deltas, so this is set
    // before anything is queued.
    MIDIPROPTIMEDIV division{sizeof(MIDIPROPTIMEDIV), m_dwTimeDivision};
    if (MMRESULT result = midiStreamProperty(m_hStream, reinterpret_cast<BYTE*>(&division),
                                             MIDIPROP_SET | MIDIPROP_TIMEDIV)) {
        MidiError(result);
        return FALSE;
    }
    m_nEmptyBuffers = 0;
    bool songEnded = false;
    for (int i = 0; i < 2; ++i) {
        CONVERTINFO& buffer = m_StreamBuffers[size_t(i)];
        buffer.mhBuffer.dwBufferLength = kBufferSize;
        buffer.mhBuffer.lpData = new (std::nothrow) char[kBufferSize];
        if (!buffer.mhBuffer.lpData) return FALSE;
        buffer.dwStartOffset = 0;
        buffer.dwMaxLength = kBufferSize;
        buffer.tkStart = 0;
        buffer.bTimesUp = FALSE;
        // A short song can fit in the first buffer. The second is still allocated, because a
        // replay alternates between both.
        if (songEnded) continue;
        int result = ConvertToBuffer(i == 0 ? DWORD(ConvertReset) : 0u, &buffer);
        if (result == CvtDone) {
            songEnded = true;
            continue;
        }
        if (result != 0) return FALSE;
        buffer.mhBuffer.dwBytesRecorded = buffer.dwBytesRecorded;
        if (!m_bBuffersPrepared) {
            if (MMRESULT error = midiOutPrepareHeader(m_hStream, &buffer.mhBuffer, sizeof(MIDIHDR))) {
                MidiError(error);
                return FALSE;
            }
        }
        if (MMRESULT error = midiStreamOut(m_hStream, &buffer.mhBuffer, sizeof(MIDIHDR))) {
            MidiError(error);
            songEnded = true;
            continue;
        }
        // StopLocked waits for this count to fall to 0.
        ++m_nQueuedBuffers;
    }
    // A buffer left out at the end of the song is prepared too, for the refills.
    for (CONVERTINFO& buffer : m_StreamBuffers)
        if (!(buffer.mhBuffer.dwFlags & MHDR_PREPARED))
            midiOutPrepareHeader(m_hStream, &buffer.mhBuffer, sizeof(MIDIHDR));
    m_bBuffersPrepared = TRUE;
    m_nCurrentBuffer = 0;
    return TRUE;
}

// Expects the lock held and returns with it held, but releases it during the close, so state may
// change across the call.
void CMIDI::CloseStream(std::unique_lock<std::mutex>& lock) {
    if (m_hStream) {
        if (m_bBuffersPrepared)
            for (CONVERTINFO& buffer : m_StreamBuffers)
                if (MMRESULT error = midiOutUnprepareHeader(m_hStream, &buffer.mhBuffer, sizeof(MIDIHDR)))
                    MidiError(error);
        m_bBuffersPrepared = FALSE;
        HMIDISTRM stream = m_hStream;
        // Cleared before unlocking, so that a Pause or Continue arriving meanwhile finds no stream
        // and fails.
        m_hStream = nullptr;
        lock.unlock();  // the worker may be finishing a callback that needs the lock
        MMRESULT error = midiStreamClose(stream);
        lock.lock();
        if (error) {
            MidiError(error);
            // The stream may still hold the buffers: they are left to it rather than freed under it.
            for (CONVERTINFO& buffer : m_StreamBuffers) buffer.mhBuffer.lpData = nullptr;
        }
    }
    m_nQueuedBuffers = 0;
    FreeBuffers();
}

// Unprepares while the stream exists, then frees. Deleting null is harmless, so buffers left to a
// stream that failed to close are passed over.
void CMIDI::FreeBuffers() {
    if (m_bBuffersPrepared && m_hStream) {
        for (CONVERTINFO& buffer : m_StreamBuffers)
            if (MMRESULT error = midiOutUnprepareHeader(m_hStream, &buffer.mhBuffer, sizeof(MIDIHDR)))
                MidiError(error);
    }
    m_bBuffersPrepared = FALSE;
    for (CONVERTINFO& buffer : m_StreamBuffers) {
        delete[] buffer.mhBuffer.lpData;
        buffer.mhBuffer.lpData = nullptr;
        buffer.mhBuffer.dwFlags = 0;
    }
}

BOOL CMIDI::Rewind() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return RewindLocked();
}

// Puts the tracks back to where Create left them, including the first delta. m_dwStatus is not
// touched; ConvertToBuffer and StopLocked clear it themselves.
BOOL CMIDI::RewindLocked() {
    if (!m_pSoundData) return FALSE;
    for (TRACK& track : m_Tracks) {
        track.pTrackCurrent = track.pTrackStart;
        track.byRunningStatus = 0;
        track.tkNextEventDue = 0;
        track.fdwTrack = 0;
        if (track.dwTrackLength == 0)
            track.fdwTrack |= 1;
        else if (!GetTrackVDWord(&track, &track.tkNextEventDue))
            return FALSE;
    }
    m_tkCurrentTime = 0;
    m_bWroteSinceRewind = FALSE;
    return TRUE;
}

// Resumes when paused, ignoring the argument, and starts over when already playing. After a song
// has run out, StopLocked first rebuilds the stream and refills the buffers.
BOOL CMIDI::Play(BOOL infinite) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_bReprepare && !StopLocked(lock, TRUE)) return FALSE;
    if (m_bPaused) {
        ContinueLocked();
        return TRUE;
    }
    if (m_bPlaying && !StopLocked(lock, TRUE)) return FALSE;
    m_uCallbackStatus = CallbackRunning;
    // m_bLooped still has the value of the previous run here and in the StopLocked calls above;
    // the new one is stored last.
    if (!m_bLooped) m_bInsertTempo = TRUE;
    if (MMRESULT error = midiStreamRestart(m_hStream)) {
        MidiError(error);
        return FALSE;
    }
    m_bPlaying = TRUE;
    m_bLooped = infinite;
    return TRUE;
}

BOOL CMIDI::Stop(BOOL reopen) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return StopLocked(lock, reopen);
}

// Stops output, waits for queued buffers to return, closes the stream and, with reopen, prepares
// it again. The wait releases the lock, which OnMidiOutDone needs in order to count. If the stream
// refuses to stop or reset, it returns FALSE with the stream still open.
BOOL CMIDI::StopLocked(std::unique_lock<std::mutex>& lock, BOOL reopen) {
    // Saved now because m_bReprepare is cleared before the value is needed.
    bool songEnded = m_bReprepare;
    if (m_bPlaying || m_uCallbackStatus != CallbackIdle) {
        m_bPaused = FALSE;
        m_bPlaying = FALSE;
        if (m_uCallbackStatus != CallbackIdle && m_uCallbackStatus != CallbackDraining)
            m_uCallbackStatus = CallbackStopping;
        if (m_hStream) {
            if (MMRESULT error = midiStreamStop(m_hStream)) {
                MidiError(error);
                return FALSE;
            }
            if (MMRESULT error = midiOutReset(m_hStream)) {
                MidiError(error);
                return FALSE;
            }
        }
        // The returned buffers are counted by OnMidiOutDone; an override that does not call it leaves
        // the count as it is, so the wait is bounded.
        m_bufferReturn.wait_for(lock, std::chrono::milliseconds(2000),
                                [this] { return m_nQueuedBuffers == 0; });
        m_uCallbackStatus = CallbackIdle;
    }
    // With m_bPlaying FALSE, a callback in this state counts its buffer but does not refill it.
    m_uCallbackStatus = CallbackRunning;
    // Closing the stream ends its worker, so no callback still reads the buffers when they are freed.
    CloseStream(lock);
    m_bReprepare = FALSE;
    if (reopen) {
        // Without endless replay the next Play starts the song over, so the buffers are filled from
        // its beginning.
        if (!m_bLooped || songEnded) {
            // Endless play stopped midway skips this and refills from the current track positions.
            RewindLocked();
            m_dwProgressBytes = 0;
            m_dwStatus = 0;
        }
        if (!m_pSoundData || !StreamBufferSetup()) return FALSE;
    }
    return TRUE;
}

BOOL CMIDI::Pause() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bPaused || !m_bPlaying || !m_pSoundData || !m_hStream) return FALSE;
    midiStreamPause(m_hStream);
    // m_bPlaying stays TRUE during a pause, so IsPlaying reports TRUE as well and Continue can
    // tell a paused song from a stopped one.
    m_bPaused = TRUE;
    return TRUE;
}

BOOL CMIDI::Continue() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bPaused || !m_bPlaying || !m_pSoundData || !m_hStream) return FALSE;
    ContinueLocked();
    return TRUE;
}

void CMIDI::ContinueLocked() {
    midiStreamRestart(m_hStream);
    m_bPaused = FALSE;
}

BOOL CMIDI::IsPlaying() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bPlaying;
}

BOOL CMIDI::IsPaused() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bPaused;
}

DWORD CMIDI::GetChannelCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return DWORD(m_Volumes.size());
}

// Takes no lock itself: both calls in the loop lock the mutex, and holding it here would deadlock.
void CMIDI::SetVolume(DWORD percent) {
    for (DWORD channel = 0; channel < GetChannelCount(); ++channel) SetChannelVolume(channel, percent);
}

// The average over the channels, rounded down: fifteen at 100 and one at 50 give 1550 / 16, or 96.
// Before Create there are no channels and the result is 0.
DWORD CMIDI::GetVolume() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_Volumes.empty()) return 0;
    DWORD sum = 0;
    for (DWORD v : m_Volumes) sum += v;
    return sum / DWORD(m_Volumes.size());
}

// Has no effect unless a song is playing or paused; percentages above 100 count as 100.
void CMIDI::SetChannelVolume(DWORD channel, DWORD percent) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bPlaying || channel >= m_Volumes.size()) return;
    percent = std::min<DWORD>(percent, 100);
    m_Volumes[channel] = percent;
    // Builds a controller 7 message with the percentage scaled to 0..127: channel 2 at 50 percent
    // gives 63 and the word 0x003F07B2.
    DWORD message = (0xB0 + channel) | 7 << 8 | (percent * 127 / 100) << 16;
    if (MMRESULT error = midiOutShortMsg(m_hStream, message)) MidiError(error);
}

DWORD CMIDI::GetChannelVolume(DWORD channel) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return channel < m_Volumes.size() ? m_Volumes[channel] : 0;
}

void CMIDI::SetTempo(DWORD percent) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Zero becomes 1 because ScaledTempo divides by it. The change goes in with the next event
    // converted, so buffers already queued keep the old tempo.
    m_dwTempoMultiplier = percent ? percent : 1;
    m_bInsertTempo = TRUE;
}

DWORD CMIDI::GetTempo() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dwTempoMultiplier;
}

void CMIDI::SetInfinitePlay(BOOL infinite) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // ConvertToBuffer looks at this when it is called after the last event, so a change while
    // playing decides whether the song repeats.
    m_bLooped = infinite;
}

// The instance value is the object pointer passed to midiStreamOpen, which leads from the static
// callback back to the player.
void CMIDI::MidiProc(HMIDISTRM, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
    CMIDI* player = reinterpret_cast<CMIDI*>(instance);
    if (!player) return;
    switch (message) {
        case MOM_OPEN:
            player->OnMidiOutOpen();
            break;
        case MOM_CLOSE:
            player->OnMidiOutClose();
            break;
        case MOM_DONE:
            player->OnMidiOutDone(*reinterpret_cast<MIDIHDR*>(param1));
            break;
        case MOM_POSITIONCB: {
            MIDIHDR& header = *reinterpret_cast<MIDIHDR*>(param1);
            player->OnMidiOutPositionCB(header,
                                        *reinterpret_cast<MIDIEVENT*>(header.lpData + header.dwOffset));
            break;
        }
        default:
            break;
    }
}

// Called with the lock held, from the stream's callback. The stream is left open, and m_bReprepare
// makes the next Play rebuild it.
void CMIDI::SongEnded() {
    m_uCallbackStatus = CallbackIdle;
    m_bPlaying = FALSE;
    m_bPaused = FALSE;
    m_bReprepare = TRUE;
}

// Counts the returned buffer, then acts on the callback state: refill while running, finish the
// song while draining, or just count down while stopping.
void CMIDI::OnMidiOutDone(MIDIHDR& header) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_nQueuedBuffers > 0) --m_nQueuedBuffers;
    switch (m_uCallbackStatus) {
        case CallbackIdle:
            break;
        case CallbackDraining:
            if (m_nQueuedBuffers == 0) SongEnded();
            break;
        case CallbackStopping:
            if (m_nQueuedBuffers == 0) m_uCallbackStatus = CallbackIdle;
            break;
        default: {
            m_dwProgressBytes += header.dwBytesRecorded;
            if (!m_bPlaying) break;
            // The refill goes by m_nCurrentBuffer, not by the header passed in; buffers return in
            // the order they were queued, so the two take turns.
            CONVERTINFO& buffer = m_StreamBuffers[size_t(m_nCurrentBuffer)];
            buffer.dwStartOffset = 0;
            buffer.dwMaxLength = kBufferSize;
            buffer.tkStart = 0;
            buffer.dwBytesRecorded = 0;
            buffer.bTimesUp = FALSE;
            int result = ConvertToBuffer(0, &buffer);
            if (result == 0) {
                buffer.mhBuffer.dwBytesRecorded = buffer.dwBytesRecorded;
                if (MMRESULT error = midiStreamOut(m_hStream, &buffer.mhBuffer, sizeof(MIDIHDR))) {
                    MidiError(error);
                } else {
                    ++m_nQueuedBuffers;
                    m_nCurrentBuffer ^= 1;
                }
            } else {
                // The end of the song, or a broken track: play out what is queued, then stop.
                m_uCallbackStatus = CallbackDraining;
            }
            // With nothing queued no further callback would come, so the song has to be ended
            // here, also when the output call failed.
            if (m_nQueuedBuffers == 0) SongEnded();
            break;
        }
    }
    // Wakes the wait in StopLocked, which checks the count again itself.
    m_bufferReturn.notify_all();
}

void CMIDI::OnMidiOutPositionCB(MIDIHDR&, MIDIEVENT& event) {
    BYTE status = BYTE(event.dwEvent);
    BYTE controller = BYTE(event.dwEvent >> 8);
    if ((status & 0xF0) != 0xB0 || controller != 7) return;
    // The reverse of the scaling in SetChannelVolume, rounded down: 64 gives 6400 / 127, or 50
    // percent.
    DWORD percent = ((event.dwEvent >> 16) & 0xFF) * 100 / 127;
    DWORD channel = status & 0x0F;
    IMidiOwner* owner;
    {
        // The owner is copied under the lock and notified after it is released, so a handler that
        // calls back into the player does not block on the mutex.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (channel < m_Volumes.size()) m_Volumes[channel] = percent;
        owner = m_pWndParent;
    }
    // The last argument has the channel in its low word and the percentage above it: channel 2 at
    // 50 percent is 0x00320002.
    if (owner)
        owner->PostMessage(WM_MIDI_VOLUMECHANGED, std::uintptr_t(this),
                           std::intptr_t(channel | percent << 16));
}
