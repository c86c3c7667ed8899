/*
 * Plays queued buffers of timed MIDI events through a replaceable output, following the Windows
 * midiStream calls on top of ALSA. Opening a stream starts one worker thread, which takes buffers
 * from the queue, waits until each event is due, sends it and hands finished buffers back through
 * the callback. The public functions run on the caller's thread: they change the shared state
 * under the stream's mutex and wake the worker. A new stream does not run until it is restarted,
 * buffers must be prepared before they are queued, and closing is refused while buffers are still
 * queued.
 */
#include "MidiStream.h"

#include <alsa/asoundlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <thread>

#include "SettingsStore.h"

using SteadyClock = std::chrono::steady_clock;

// ---- outputs ----

void IMidiOutput::Reset() {
    // A message is packed with the status in the low byte, then the controller, then its value,
    // here 0. Channel 9 gives 0xB9 | (120 << 8) = 0x78B9.
    for (DWORD channel = 0; channel < 16; ++channel) {
        ShortMessage(0xB0 | channel | (120 << 8), 0);  // all sound off
        ShortMessage(0xB0 | channel | (123 << 8), 0);  // all notes off
    }
}

namespace {
// ALSA prints library errors to stderr by default; this empty handler takes that printer's place.
void SilentAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

bool IsOurs(snd_seq_t* seq, int client) {
    return client == snd_seq_client_id(seq);
}
}  // namespace

// ShortMessage sends only when both seq and encoder are set, which holds only after Open has
// succeeded.
struct CAlsaMidiOutput::Impl {
    snd_seq_t* seq = nullptr;
    int port = -1;
    snd_midi_event_t* encoder = nullptr;
};

CAlsaMidiOutput::CAlsaMidiOutput(std::string destination)
    : m_impl(std::make_unique<Impl>()), m_strDestination(std::move(destination)) {}

CAlsaMidiOutput::~CAlsaMidiOutput() {
    Close();
}

// Closes whatever was open first, so it can be called again. Failures after the sequencer has
// opened go through Close and leave nothing half open.
MMRESULT CAlsaMidiOutput::Open() {
    Close();
    snd_lib_error_set_handler(SilentAlsaErrors);
    if (snd_seq_open(&m_impl->seq, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0) {
        m_impl->seq = nullptr;
        m_strError = "no ALSA sequencer";
        return MMSYSERR_NODRIVER;
    }
    snd_seq_set_client_name(m_impl->seq, "Vantrel");
    m_impl->port = snd_seq_create_simple_port(m_impl->seq, "MIDI out",
                                              SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                              SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    std::string destination = m_strDestination;
    // The constructor's destination wins, then the environment variable, then the stored setting.
    // A variable that is set but empty falls through to the setting.
    if (destination.empty() && getenv("VANTREL_MIDI_PORT")) destination = getenv("VANTREL_MIDI_PORT");
    if (destination.empty()) destination = CSettingsStore::QdxSettings().GetString("MIDI", "Port", "");
    snd_seq_addr_t addr{};
    bool found = false;
    if (!destination.empty()) {
        found = snd_seq_parse_address(m_impl->seq, &addr, destination.c_str()) == 0;
    } else {
        // The first synthesizer port that takes subscriptions.
        snd_seq_client_info_t* client;
        snd_seq_port_info_t* port;
        snd_seq_client_info_alloca(&client);
        snd_seq_port_info_alloca(&port);
        // The queries return the next id after the given one, so -1 makes them start from the
        // first client, and below from the first port.
        snd_seq_client_info_set_client(client, -1);
        while (!found && snd_seq_query_next_client(m_impl->seq, client) >= 0) {
            int id = snd_seq_client_info_get_client(client);
            if (id == SND_SEQ_CLIENT_SYSTEM || IsOurs(m_impl->seq, id)) continue;
            snd_seq_port_info_set_client(port, id);
            snd_seq_port_info_set_port(port, -1);
            while (snd_seq_query_next_port(m_impl->seq, port) >= 0) {
                unsigned caps = snd_seq_port_info_get_capability(port);
                unsigned type = snd_seq_port_info_get_type(port);
                // Both capabilities are required, since writing and being subscribed to are
                // separate rights, while either of the two type bits is enough.
                if ((caps & (SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE)) ==
                        (SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE) &&
                    (type & (SND_SEQ_PORT_TYPE_SYNTH | SND_SEQ_PORT_TYPE_SYNTHESIZER))) {
                    addr.client = BYTE(id);
                    addr.port = BYTE(snd_seq_port_info_get_port(port));
                    found = true;
                    break;
                }
            }
        }
    }
    // The conditions run in order, so a connection is tried only with a valid own port and an
    // address that was found.
    if (m_impl->port < 0 || !found ||
        snd_seq_connect_to(m_impl->seq, m_impl->port, addr.client, addr.port) < 0) {
        m_strError = destination.empty() ? "no MIDI synthesizer port" : "cannot connect to " + destination;
        Close();
        return MMSYSERR_BADDEVICEID;
    }
    if (snd_midi_event_new(16, &m_impl->encoder) < 0) {
        Close();
        return MMSYSERR_NOMEM;
    }
    return MMSYSERR_NOERROR;
}

// Sends channel messages only: a first byte below 0x80 is no status, and 0xF0 upwards are system
// messages; both are dropped. For example 0x007F3C90 unpacks to the bytes 90 3C 7F, a note on for
// channel 0.
void CAlsaMidiOutput::ShortMessage(DWORD message, std::uint64_t) {
    if (!m_impl->seq || !m_impl->encoder) return;
    BYTE bytes[3] = {BYTE(message), BYTE(message >> 8), BYTE(message >> 16)};
    if (bytes[0] < 0x80 || bytes[0] >= 0xF0) return;
    // Program change (0xC0) and channel pressure (0xD0) carry one data byte, the other channel
    // messages two.
    long length = (bytes[0] & 0xF0) == 0xC0 || (bytes[0] & 0xF0) == 0xD0 ? 2 : 3;
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    // Clears any parser state left by an earlier message, so that each call encodes a complete
    // message of its own.
    snd_midi_event_reset_encode(m_impl->encoder);
    if (snd_midi_event_encode(m_impl->encoder, bytes, length, &ev) != length || ev.type == SND_SEQ_EVENT_NONE)
        return;
    // The event goes to the port's subscribers, which is the destination connected in Open. It
    // skips ALSA's queues because the timing has already been done by the caller.
    snd_seq_ev_set_source(&ev, m_impl->port);
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    snd_seq_event_output_direct(m_impl->seq, &ev);
}

// Each handle is cleared after it is released, so repeated calls, such as Open's and the
// destructor's, do no harm.
void CAlsaMidiOutput::Close() {
    if (m_impl->encoder) snd_midi_event_free(m_impl->encoder);
    m_impl->encoder = nullptr;
    if (m_impl->seq) snd_seq_close(m_impl->seq);
    m_impl->seq = nullptr;
    m_impl->port = -1;
}

std::vector<CMidiRecording::Event> CMidiRecording::Events() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

// Also restarts the clock: events added later are timed from this call, not from the first of
// them.
void CMidiRecording::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.clear();
    m_startNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count();
}

void CMidiRecording::Add(bool tempo, DWORD value, std::uint64_t tick) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count();
    // While the start is negative no time origin exists yet, and this event becomes time 0.
    if (m_startNs < 0) m_startNs = now;
    // Nanoseconds are divided by 1e6, so the stored time is in milliseconds: 2,500,000 ns gives
    // 2.5.
    m_events.push_back({tick, double(now - m_startNs) / 1e6, tempo, value});
}

// ---- streams ----

namespace {
// Guards g_factory; g_handlesMutex below guards the set of open streams.
std::mutex g_factoryMutex;
MidiOutputFactory g_factory;
std::mutex g_handlesMutex;
std::set<HMIDISTRM> g_handles;
}  // namespace

// Affects streams opened afterwards; those already open keep their output.
void MidiSetOutputFactory(MidiOutputFactory factory) {
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    g_factory = std::move(factory);
}

// The mutex guards the queue, clock, tempo and flags, while outputMutex keeps calls to the output
// from overlapping. The two are not held together, and the worker runs callbacks with neither
// held, so a callback may queue further buffers.
struct MidiStreamHandle {
    std::unique_ptr<IMidiOutput> output;
    std::mutex outputMutex;
    MidiStreamCallback callback = nullptr;
    DWORD_PTR instance = 0;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<MIDIHDR*> queue;
    // Taken from the queue by a stop or reset; their done callbacks are still to come.
    std::deque<MIDIHDR*> returned;
    // Cleared by pause and stop; the worker then plays nothing but still answers flush and quit.
    bool running = false;
    bool quit = false;
    bool flush = false;
    DWORD timeDivision = 96;
    DWORD tempo = 500000;
    // Stream time in microseconds: what ran before the last restart plus the time since it.
    double accumulatedUs = 0;
    // Moment of the last restart; meaningful only while running is set.
    SteadyClock::time_point base;
    // The due time of the last played event, from which the next one is reckoned.
    double lastDueUs = 0;
    // Set while the front event's due time has been worked out but the event has not been played.
    bool pending = false;
    double pendingDueUs = 0;
    std::uint64_t tick = 0;
    // Byte position of the next event in the front buffer.
    DWORD offset = 0;
    std::thread worker;

    // Call with the mutex held. While paused the time stands still at the accumulated value.
    double NowUs() const {
        if (!running) return accumulatedUs;
        return accumulatedUs + std::chrono::duration<double, std::micro>(SteadyClock::now() - base).count();
    }

    // With bit 15 set the division is SMPTE: the high byte is the negative frame rate, the low
    // byte the ticks per frame. 0xE728 means 25 frames of 40 ticks, so 1e6 / 1000 = 1000 us.
    // Otherwise it is ticks per quarter note: tempo 500000 with division 96 gives about 5208.3 us.
    double MicrosecondsPerTick() const {
        if (timeDivision & 0x8000) {
            int fps = -static_cast<signed char>(timeDivision >> 8);
            int perFrame = int(timeDivision & 0xFF);
            return fps > 0 && perFrame > 0 ? 1e6 / (fps * perFrame) : 1e6;
        }
        return double(tempo) / double(timeDivision ? timeDivision : 1);
    }

    void Notify(UINT message, DWORD_PTR param1) {
        if (callback) callback(this, message, instance, param1, 0);
    }

    void Send(DWORD message, std::uint64_t at) {
        std::lock_guard<std::mutex> lock(outputMutex);
        output->ShortMessage(message, at);
    }

    // The worker's loop. After each wait or unlocked section it starts again from the top, because
    // a stop, pause or close may have changed the state meanwhile.
    void Run() {
        std::unique_lock<std::mutex> lock(mutex);
        // A flush asked for before a close still delivers its done callbacks.
        for (;;) {
            // Tested before quit, so that buffers taken back by a stop are reported even when a
            // close follows at once.
            if (flush) {
                std::deque<MIDIHDR*> done;
                done.swap(returned);
                flush = false;
                lock.unlock();
                {
                    std::lock_guard<std::mutex> out(outputMutex);
                    output->Reset();
                }
                // The lock is free here and the output is already silenced when the owner learns
                // that its buffers are back.
                for (MIDIHDR* h : done) Notify(MOM_DONE, DWORD_PTR(h));
                lock.lock();
                continue;
            }
            if (quit) break;
            if (!running || queue.empty()) {
                wake.wait(lock);
                continue;
            }
            MIDIHDR* header = queue.front();
            const BYTE* data = reinterpret_cast<const BYTE*>(header->lpData);
            MIDIEVENT event{};
            DWORD size = 12;
            // An event starts with 12 bytes: delta time, stream id and event word. Long events add
            // their data, padded to a multiple of 4: a length of 5 takes 8 bytes, so size is 20.
            // The first check also keeps the subtraction below from wrapping.
            bool complete = offset + 12 <= header->dwBytesRecorded;
            if (complete) {
                std::memcpy(&event, data + offset, 12);
                if (event.dwEvent & MEVT_F_LONG) size += (MEVT_EVENTPARM(event.dwEvent) + 3) & ~3u;
                complete = size <= header->dwBytesRecorded - offset;
            }
            // Reached at the end of the buffer and also when the remaining bytes hold no whole
            // event; such a tail is ignored.
            if (!complete) {
                queue.pop_front();
                offset = 0;
                // The flags change before the callback, so the owner can queue the same header
                // again from inside it.
                header->dwFlags = (header->dwFlags & ~DWORD(MHDR_INQUEUE)) | MHDR_DONE;
                lock.unlock();
                Notify(MOM_DONE, DWORD_PTR(header));
                lock.lock();
                continue;
            }
            if (!pending) {
                // Reckoned from the previous due time rather than from now, so late wake-ups do
                // not add up. With a last due time of 1,000,000 us, 48 ticks at tempo 500000 and
                // division 96 give 1,250,000. It is computed once per event, so a tempo set during
                // the wait counts from the next event.
                pendingDueUs = lastDueUs + event.dwDeltaTime * MicrosecondsPerTick();
                pending = true;
            }
            double now = NowUs();
            if (now < pendingDueUs) {
                auto wait = std::chrono::duration<double, std::micro>(pendingDueUs - now);
                // Pause, stop and new buffers end this wait early; the loop then looks at
                // everything afresh.
                wake.wait_until(lock,
                                SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(wait));
                continue;
            }
            lastDueUs = pendingDueUs;
            pending = false;
            tick += event.dwDeltaTime;
            DWORD eventOffset = offset;
            // The position and tick move on before the lock is released. A stop during the send
            // can then zero them without the worker overwriting that afterwards.
            offset += size;
            std::uint64_t at = tick;
            // Strips the long and callback flag bits, so an event that also asks for a callback is
            // still recognised by its type.
            BYTE type = BYTE(MEVT_EVENTTYPE(event.dwEvent) & ~(MEVT_F_CALLBACK >> 24) & 0x3F);
            if (type == MEVT_TEMPO && MEVT_EVENTPARM(event.dwEvent) != 0)
                tempo = MEVT_EVENTPARM(event.dwEvent);
            lock.unlock();
            // Long events take up their time and may raise a callback, but they are not passed to
            // the output.
            if (!(event.dwEvent & MEVT_F_LONG)) {
                if (type == MEVT_SHORTMSG) {
                    Send(MEVT_EVENTPARM(event.dwEvent), at);
                } else if (type == MEVT_TEMPO) {
                    std::lock_guard<std::mutex> out(outputMutex);
                    output->Tempo(MEVT_EVENTPARM(event.dwEvent), at);
                }
            }
            if (event.dwEvent & MEVT_F_CALLBACK) {
                // Lets the callback find the event at lpData + dwOffset.
                header->dwOffset = eventOffset;
                Notify(MOM_POSITIONCB, DWORD_PTR(header));
            }
            lock.lock();
        }
    }
};

namespace {
// Looks the handle up in the set without dereferencing it, so a closed or null handle is simply
// refused.
bool Valid(HMIDISTRM stream) {
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    return stream && g_handles.count(stream);
}
}  // namespace

MMRESULT midiStreamOpen(HMIDISTRM* stream, UINT* deviceId, DWORD count, MidiStreamCallback callback,
                        DWORD_PTR instance, DWORD flags) {
    if (!stream || !deviceId || count != 1) return MMSYSERR_INVALPARAM;
    *stream = nullptr;
    if (callback && (flags & CALLBACK_FUNCTION) != CALLBACK_FUNCTION) return MMSYSERR_INVALFLAG;
    MidiOutputFactory factory;
    {
        std::lock_guard<std::mutex> lock(g_factoryMutex);
        // Copied so that the factory runs without the lock held.
        factory = g_factory;
    }
    std::unique_ptr<IMidiOutput> output;
    // An installed factory decides for every device id. Without one only the mapper and device 0
    // exist, and both lead to ALSA.
    if (factory)
        output = factory(*deviceId);
    else if (*deviceId == MIDI_MAPPER || *deviceId == 0)
        output = std::make_unique<CAlsaMidiOutput>();
    if (!output) return MMSYSERR_BADDEVICEID;
    if (MMRESULT error = output->Open()) return error;
    auto handle = std::make_unique<MidiStreamHandle>();
    handle->output = std::move(output);
    handle->callback = callback;
    handle->instance = instance;
    try {
        // Started once the output is open and the handle's fields are set, as the worker uses
        // them. If the thread cannot start, the unique_ptr still owns the handle and frees it.
        handle->worker = std::thread([h = handle.get()] { h->Run(); });
    } catch (const std::exception&) {  // no thread, or no memory for one
        handle->output->Close();
        return MMSYSERR_NOMEM;
    }
    *stream = handle.release();
    {
        std::lock_guard<std::mutex> lock(g_handlesMutex);
        // Registered before MOM_OPEN, which runs on the caller's thread, so the callback can
        // already use the stream.
        g_handles.insert(*stream);
    }
    (*stream)->Notify(MOM_OPEN, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT midiStreamClose(HMIDISTRM stream) {
    if (!Valid(stream)) return MMSYSERR_INVALHANDLE;
    // A callback on the worker cannot close the stream, since the thread would have to join
    // itself.
    if (std::this_thread::get_id() == stream->worker.get_id()) return MMSYSERR_ERROR;
    {
        std::lock_guard<std::mutex> lock(stream->mutex);
        // Buffers taken back by a stop have left the queue, so closing right after a stop works,
        // and the worker reports them before it ends.
        if (!stream->queue.empty()) return MIDIERR_STILLPLAYING;
        stream->quit = true;
    }
    stream->wake.notify_all();
    // No lock may be held here: the worker needs the mutex to see quit.
    stream->worker.join();
    {
        std::lock_guard<std::mutex> lock(g_handlesMutex);
        g_handles.erase(stream);
    }
    {
        std::lock_guard<std::mutex> out(stream->outputMutex);
        stream->output->Reset();
        stream->output->Close();
    }
    // Runs on the caller's thread with the handle still allocated but no longer registered, so
    // stream calls made from this callback get MMSYSERR_INVALHANDLE.
    stream->Notify(MOM_CLOSE, 0);
    delete stream;
    return MMSYSERR_NOERROR;
}

// The data is two DWORDs, the structure size (8) and the value. Exactly one of set and get must be
// given; if both properties are named, the time division is used.
MMRESULT midiStreamProperty(HMIDISTRM stream, BYTE* data, DWORD property) {
    if (!Valid(stream)) return MMSYSERR_INVALHANDLE;
    if (!data || !(property & (MIDIPROP_SET | MIDIPROP_GET)) ||
        (property & MIDIPROP_SET && property & MIDIPROP_GET))
        return MMSYSERR_INVALPARAM;
    DWORD values[2];
    std::memcpy(values, data, sizeof values);  // cbStruct, value
    if (values[0] != sizeof values) return MMSYSERR_INVALPARAM;
    std::lock_guard<std::mutex> lock(stream->mutex);
    DWORD* target = (property & MIDIPROP_TIMEDIV) ? &stream->timeDivision
                    : (property & MIDIPROP_TEMPO) ? &stream->tempo
                                                  : nullptr;
    if (!target) return MMSYSERR_INVALPARAM;
    if (property & MIDIPROP_SET) {
        if (values[1] == 0) return MMSYSERR_INVALPARAM;
        *target = values[1];
    } else {
        values[1] = *target;
        std::memcpy(data, values, sizeof values);
    }
    return MMSYSERR_NOERROR;
}

// Queues the pointer, not a copy: header and data must stay in place until MOM_DONE. A buffer with
// no recorded bytes is accepted and comes back once it reaches the front of a running stream.
MMRESULT midiStreamOut(HMIDISTRM stream, MIDIHDR* header, UINT size) {
    if (!Valid(stream)) return MMSYSERR_INVALHANDLE;
    if (!header || size < sizeof(MIDIHDR) || !header->lpData ||
        header->dwBytesRecorded > header->dwBufferLength)
        return MMSYSERR_INVALPARAM;
    if (!(header->dwFlags & MHDR_PREPARED)) return MIDIERR_UNPREPARED;
    {
        std::lock_guard<std::mutex> lock(stream->mutex);
        // Checked under the lock, which keeps one header from entering the queue twice.
        if (header->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
        header->dwFlags = (header->dwFlags | MHDR_INQUEUE | MHDR_ISSTRM) & ~DWORD(MHDR_DONE);
        header->dwOffset = 0;
        stream->queue.push_back(header);
    }
    stream->wake.notify_all();
    return MMSYSERR_NOERROR;
}

MMRESULT midiStreamRestart(HMIDISTRM stream) {
    if (!Valid(stream)) return MMSYSERR_INVALHANDLE;
    {
        std::lock_guard<std::mutex> lock(stream->mutex);
        // A stream already running keeps its base; moving it would lose the time elapsed since the
        // last restart.
        if (!stream->running) {
            stream->base = SteadyClock::now();
            stream->running = true;
        }
    }
    stream->wake.notify_all();
    return MMSYSERR_NOERROR;
}

MMRESULT midiStreamPause(HMIDISTRM stream) {
    if (!Valid(stream)) return MMSYSERR_INVALHANDLE;
    {
        std::lock_guard<std::mutex> lock(stream->mutex);
        if (stream->running) {
            // Must come before running is cleared, since NowUs adds the time since the restart
            // only while running.
            stream->accumulatedUs = stream->NowUs();
            stream->running = false;
        }
    }
    stream->wake.notify_all();
    return MMSYSERR_NOERROR;
}

namespace {
// Takes all buffers back and returns the clock to 0, leaving the stream stopped until a restart.
// Tempo and time division stay as they were. The flush is requested even with an empty queue, so
// the output is silenced in that case too.
MMRESULT StopAndFlush(HMIDISTRM stream) {
    if (!Valid(stream)) return MMSYSERR_INVALHANDLE;
    {
        std::lock_guard<std::mutex> lock(stream->mutex);
        // The buffers leave the queue at once, as the call returns; the callbacks follow on the worker.
        for (MIDIHDR* h : stream->queue) h->dwFlags = (h->dwFlags & ~DWORD(MHDR_INQUEUE)) | MHDR_DONE;
        // Appended rather than assigned, so a second stop before the worker has run does not lose
        // the first one's buffers.
        stream->returned.insert(stream->returned.end(), stream->queue.begin(), stream->queue.end());
        stream->queue.clear();
        stream->offset = 0;
        stream->running = false;
        stream->flush = true;
        stream->accumulatedUs = 0;
        stream->lastDueUs = 0;
        stream->pending = false;
        stream->tick = 0;
    }
    stream->wake.notify_all();
    return MMSYSERR_NOERROR;
}
}  // namespace

MMRESULT midiStreamStop(HMIDISTRM stream) {
    return StopAndFlush(stream);
}
MMRESULT midiOutReset(HMIDIOUT stream) {
    return StopAndFlush(stream);
}

// Sends at once on the caller's thread, past the queue, stamped with the tick of the last played
// event. The mutex is released before Send takes the output's lock.
MMRESULT midiOutShortMsg(HMIDIOUT stream, DWORD message) {
    if (!Valid(stream)) return MMSYSERR_INVALHANDLE;
    if ((message & 0xFF) < 0x80) return MMSYSERR_INVALPARAM;
    std::uint64_t at;
    {
        std::lock_guard<std::mutex> lock(stream->mutex);
        at = stream->tick;
    }
    stream->Send(message, at);
    return MMSYSERR_NOERROR;
}

// Only marks the header, which midiStreamOut requires.
MMRESULT midiOutPrepareHeader(HMIDIOUT stream, MIDIHDR* header, UINT size) {
    if (!Valid(stream)) return MMSYSERR_INVALHANDLE;
    if (!header || size < sizeof(MIDIHDR) || !header->lpData) return MMSYSERR_INVALPARAM;
    header->dwFlags |= MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT midiOutUnprepareHeader(HMIDIOUT stream, MIDIHDR* header, UINT size) {
    if (!Valid(stream)) return MMSYSERR_INVALHANDLE;
    if (!header || size < sizeof(MIDIHDR)) return MMSYSERR_INVALPARAM;
    std::lock_guard<std::mutex> lock(stream->mutex);
    // The queue flag is cleared by a stop before its MOM_DONE arrives. Unpreparing can therefore
    // succeed while the worker still has to pass the pointer on, so success alone does not mean
    // the header may be freed.
    if (header->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
    header->dwFlags &= ~DWORD(MHDR_PREPARED);
    return MMSYSERR_NOERROR;
}
