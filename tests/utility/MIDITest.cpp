#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "AtomicFile.h"
#include "CaptureOutput.h"
#include "MIDI.h"
#include "QdxUtility.h"
#include "TestDirs.h"

namespace {
using namespace std::chrono_literals;

// A Standard MIDI File made by csvmidi from its CSV form.
std::string MakeMidi(const TempDir& dir, const std::string& csv) {
    std::ofstream(dir / "song.csv") << csv;
    Capture("csvmidi '" + dir / "song.csv" + "' '" + dir / "song.mid" + "' 2>&1");
    std::string image;
    ReadWholeFile(dir / "song.mid", image);
    return image;
}

// A file from raw track bodies (for damaged and unusual tracks csvmidi will not write).
std::string RawMidi(const std::vector<std::string>& tracks, int division = 96) {
    std::string s = std::string("MThd\0\0\0\x06\0\x01", 10);
    s += char(tracks.size() >> 8);
    s += char(tracks.size());
    s += char(division >> 8);
    s += char(division);
    for (const std::string& t : tracks) {
        s += "MTrk";
        for (int shift : {24, 16, 8, 0}) s += char(t.size() >> shift);
        s += t;
    }
    return s;
}

// Waits until pred holds; CTest's timeout bounds a wait that never ends.
template <typename Pred>
bool WaitFor(Pred pred) {
    while (!pred()) std::this_thread::sleep_for(2ms);
    return true;
}

// Installs a recording output for the players created in one test.
class MidiTest : public ::testing::Test {
protected:
    void SetUp() override {
        recording = std::make_shared<CMidiRecording>();
        MidiSetOutputFactory([r = recording](UINT) { return std::make_unique<CRecordingMidiOutput>(r); });
    }
    void TearDown() override { MidiSetOutputFactory(nullptr); }

    // "<tick> msg <bytes>" / "<tick> tempo <value>" lines like midi_merge.py, without the
    // all-sound-off and all-notes-off messages of a stop and without restated tempos.
    std::string Played() const {
        std::ostringstream out;
        DWORD tempo = 0;
        for (const auto& e : recording->Events()) {
            if (e.tempo) {
                // Play restates the current tempo in the stream; only changes count.
                if (e.value != tempo) out << e.tick << " tempo " << e.value << "\n";
                tempo = e.value;
                continue;
            }
            BYTE status = BYTE(e.value), d1 = BYTE(e.value >> 8), d2 = BYTE(e.value >> 16);
            if ((status & 0xF0) == 0xB0 && (d1 == 120 || d1 == 123)) continue;
            char text[32];
            bool two = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0;
            std::snprintf(text, sizeof text, two ? "%02x %02x" : "%02x %02x %02x", status, d1, d2);
            out << e.tick << " msg " << text << "\n";
        }
        return out.str();
    }
    size_t CountMessages(DWORD status) const {
        size_t n = 0;
        for (const auto& e : recording->Events()) n += !e.tempo && BYTE(e.value) == status;
        return n;
    }

    std::shared_ptr<CMidiRecording> recording;
};

class RecordingPlayer : public CMIDI {
public:
    ~RecordingPlayer() override { Stop(FALSE); }
    std::vector<std::string> trackErrors;
    std::vector<MMRESULT> midiErrors;
    std::atomic<int> done{0};

protected:
    void TrackError(TRACK*, const char* text) override { trackErrors.push_back(text); }
    void MidiError(MMRESULT result) override { midiErrors.push_back(result); }
    void OnMidiOutDone(MIDIHDR& header) override {
        ++done;
        CMIDI::OnMidiOutDone(header);
    }
};

struct Owner : IMidiOwner {
    std::mutex mutex;
    std::vector<std::tuple<UINT, std::uintptr_t, std::intptr_t>> posted;
    void PostMessage(UINT message, std::uintptr_t wParam, std::intptr_t lParam) override {
        std::lock_guard<std::mutex> lock(mutex);
        posted.emplace_back(message, wParam, lParam);
    }
};

const char* kHeader3 = "0, 0, Header, 1, 3, 96\n";
}  // namespace

TEST_F(MidiTest, MergeOrderAndDeltasMatchMido) {
    TempDir dir;
    std::string csv = std::string(kHeader3) +
                      "1, 0, Start_track\n1, 0, Tempo, 100000\n1, 0, Note_on_c, 0, 60, 100\n"
                      "1, 10, Text_t, \"between\"\n1, 20, Note_off_c, 0, 60, 0\n1, 30, Tempo, 80000\n"
                      "1, 40, Control_c, 0, 7, 90\n1, 40, End_track\n"
                      "2, 0, Start_track\n2, 0, Note_on_c, 1, 62, 80\n2, 5, Program_c, 1, 12\n"
                      "2, 15, System_exclusive, 3, 1, 2, 3\n2, 25, Pitch_bend_c, 1, 9000\n"
                      "2, 35, Note_off_c, 1, 62, 0\n2, 60, Channel_aftertouch_c, 1, 33\n2, 60, End_track\n"
                      "3, 0, Start_track\n";
    // 200 simultaneous notes: more than one buffer holds.
    for (int i = 0; i < 200; ++i)
        csv += "3, 50, Note_on_c, 2, " + std::to_string(i % 128) + ", " + std::to_string(1 + i % 100) + "\n";
    csv += "3, 55, Note_off_c, 2, 64, 0\n3, 55, End_track\n0, 0, End_of_file\n";
    std::string image = MakeMidi(dir, csv);
    ASSERT_GT(image.size(), 100u);
    std::string expected = Capture("/usr/bin/python3 '" VANTREL_SOURCE_DIR "/tests/utility/midi_merge.py' '" +
                                   dir / "song.mid" + "'");
    ASSERT_NE(expected.find("50 msg 92"), std::string::npos) << expected;

    RecordingPlayer player;
    ASSERT_TRUE(player.Create(image.data(), DWORD(image.size()), nullptr));
    EXPECT_EQ(player.GetChannelCount(), 16u);
    ASSERT_TRUE(player.Play());
    ASSERT_TRUE(WaitFor([&] { return !player.IsPlaying(); }));
    EXPECT_EQ(Played(), expected);
    EXPECT_TRUE(player.trackErrors.empty());
}

TEST_F(MidiTest, PlaysInRealTimeAndScalesTempo) {
    TempDir dir;
    // Tempo 100000 us per quarter, division 96: five notes 48 ticks (50 ms) apart.
    std::string csv = "0, 0, Header, 0, 1, 96\n1, 0, Start_track\n1, 0, Tempo, 100000\n";
    for (int i = 0; i < 5; ++i) csv += "1, " + std::to_string(i * 48) + ", Note_on_c, 0, 60, 90\n";
    csv += "1, 192, End_track\n0, 0, End_of_file\n";
    std::string image = MakeMidi(dir, csv);

    for (DWORD percent : {100u, 200u}) {
        CMIDI player;
        player.SetTempo(percent);
        ASSERT_TRUE(player.Create(image.data(), DWORD(image.size()), nullptr));
        recording->Clear();  // times count from here, before the stream starts
        ASSERT_TRUE(player.Play());
        ASSERT_TRUE(WaitFor([&] { return !player.IsPlaying(); }));
        auto events = recording->Events();
        ASSERT_GE(events.size(), 6u);
        EXPECT_TRUE(events[0].tempo);
        EXPECT_EQ(events[0].value, 100000u * 100 / percent);
        // Never early against the steady clock; late by no more than a loaded machine explains.
        double spacing = 50.0 * 100 / percent;
        for (size_t i = 1; i < 6; ++i) {
            double due = spacing * double(i - 1);
            EXPECT_GE(events[i].ms, due - 0.5) << percent << "% note " << i;
            EXPECT_LT(events[i].ms, due + 150) << percent << "% note " << i;
        }
    }
    CMIDI player;
    player.SetTempo(0);
    EXPECT_EQ(player.GetTempo(), 1u);
}

TEST_F(MidiTest, TempoEdgeValuesAreSafe) {
    // Tempo meta events of length 0, 1 and 2 and of value 0 are skipped; tempo percent 1 would need more
    // than the 24-bit field and is clamped.
    std::string track = std::string("\x00\xFF\x51\x00", 4) + std::string("\x00\xFF\x51\x01\x07", 5) +
                        std::string("\x00\xFF\x51\x02\x07\xA1", 6) +
                        std::string("\x00\xFF\x51\x03\x00\x00\x00", 7) + std::string("\x00\x90\x3C\x40", 4) +
                        std::string("\x01\xFF\x2F\x00", 4);
    std::string image = RawMidi({track});
    {
        RecordingPlayer player;
        ASSERT_TRUE(player.Create(image.data(), DWORD(image.size()), nullptr));
        ASSERT_TRUE(player.Play());
        ASSERT_TRUE(WaitFor([&] { return !player.IsPlaying(); }));
        EXPECT_EQ(Played(), "0 msg 90 3c 40\n");
    }
    recording->Clear();
    std::string slow =
        RawMidi({std::string("\x00\xFF\x51\x03\x07\xA1\x20", 7) + std::string("\x00\x90\x3C\x40", 4) +
                 std::string("\x60\x80\x3C\x00\x00\xFF\x2F\x00", 8)});
    CMIDI player;
    player.SetTempo(1);
    ASSERT_TRUE(player.Create(slow.data(), DWORD(slow.size()), nullptr));
    ASSERT_TRUE(player.Play());
    ASSERT_TRUE(WaitFor([&] { return CountMessages(0x90) == 1; }));
    EXPECT_EQ(recording->Events()[0].value, 0xFFFFFFu);
    EXPECT_TRUE(player.Stop());  // long before the second event
    EXPECT_FALSE(player.IsPlaying());
}

TEST_F(MidiTest, DamagedFilesAndTracks) {
    const std::string endOfTrack("\x00\xFF\x2F\x00", 4);
    // Files Create refuses outright.
    const std::vector<std::pair<const char*, std::string>> refused = {
        {"not a MIDI file", "RIFF....WAVEfmt "},
        {"header length 7", std::string("MThd\0\0\0\x07\0\0\0\x01\0\x60\0", 15)},
        {"missing track chunk", RawMidi({}).replace(11, 1, "\x01")},
        {"chunk longer than the file", RawMidi({endOfTrack}).substr(0, 24)},
        {"first delta cut off", RawMidi({"\x81"})},
    };
    for (const auto& [what, image] : refused) {
        RecordingPlayer player;
        EXPECT_FALSE(player.Create(image.data(), DWORD(image.size()), nullptr)) << what;
    }
    // Broken tracks, with the texts they report.
    const std::vector<std::pair<std::string, const char*>> broken = {
        {std::string("\x00\x40\x40", 3), "Reference to missing running status."},
        {std::string("\x00\xF0", 2), "SysEx event truncated (length)"},
        {std::string("\x00\xF0\x05\x01\x02", 5), "SysEx event truncated"},
        {std::string("\x00\xFF\x01", 3), "Meta event truncated (length)"},
        {std::string("\x00\xFF\x01\x7F\x41", 5), "Meta event truncated"},
    };
    for (const auto& [track, text] : broken) {
        RecordingPlayer player;
        std::string image = RawMidi({track});
        EXPECT_FALSE(player.Create(image.data(), DWORD(image.size()), nullptr)) << text;
        ASSERT_EQ(player.trackErrors.size(), 1u) << text;
        EXPECT_EQ(player.trackErrors[0], text);
    }
    // Running status carries over; a player refuses a second Create.
    RecordingPlayer player;
    std::string image =
        RawMidi({std::string("\x00\x90\x3C\x40\x00\x3E\x41\x00\xC1\x05\x00\x06\x00\xFF\x2F\x00", 16)});
    ASSERT_TRUE(player.Create(image.data(), DWORD(image.size()), nullptr));
    EXPECT_FALSE(player.Create(image.data(), DWORD(image.size()), nullptr));
    ASSERT_TRUE(player.Play());
    ASSERT_TRUE(WaitFor([&] { return !player.IsPlaying(); }));
    EXPECT_EQ(Played(), "0 msg 90 3c 40\n0 msg 90 3e 41\n0 msg c1 05\n0 msg c1 06\n");
}

TEST_F(MidiTest, ChannelVolumes) {
    TempDir dir;
    std::string image = MakeMidi(dir,
                                 "0, 0, Header, 0, 1, 96\n1, 0, Start_track\n1, 0, Tempo, 100000\n"
                                 "1, 0, Control_c, 0, 7, 127\n1, 10, Control_c, 3, 7, 63\n"
                                 "1, 2000, Note_on_c, 0, 60, 1\n1, 2000, End_track\n0, 0, End_of_file\n");
    Owner owner;
    CMIDI player;
    EXPECT_EQ(player.GetVolume(), 0u);  // no channels before Create
    EXPECT_EQ(player.GetChannelCount(), 0u);
    ASSERT_TRUE(player.Create(image.data(), DWORD(image.size()), &owner));
    player.SetChannelVolume(2, 50);  // not playing: nothing happens
    EXPECT_EQ(player.GetChannelVolume(2), 100u);
    ASSERT_TRUE(player.Play());
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> lock(owner.mutex);
        return owner.posted.size() == 2;
    }));
    {
        std::lock_guard<std::mutex> lock(owner.mutex);
        const std::intptr_t lParams[2] = {0 | 100 << 16, 3 | 49 << 16};
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(std::get<0>(owner.posted[i]), WM_USER + 23);
            EXPECT_EQ(std::get<1>(owner.posted[i]), std::uintptr_t(&player));
            EXPECT_EQ(std::get<2>(owner.posted[i]), lParams[i]);
        }
    }
    EXPECT_EQ(player.GetChannelVolume(3), 49u);
    recording->Clear();
    player.SetChannelVolume(5, 150);
    player.SetChannelVolume(6, 50);
    player.SetChannelVolume(16, 50);                            // no such channel
    EXPECT_EQ(Played(), "10 msg b5 07 7f\n10 msg b6 07 3f\n");  // sent at once, at the current tick
    EXPECT_EQ(player.GetChannelVolume(5), 100u);
    EXPECT_EQ(player.GetChannelVolume(16), 0u);
    player.SetVolume(40);
    EXPECT_EQ(player.GetVolume(), 40u);
    EXPECT_TRUE(player.Stop());
}

TEST_F(MidiTest, StopPauseAndReplayFromTheStart) {
    TempDir dir;
    std::string csv = "0, 0, Header, 0, 1, 96\n1, 0, Start_track\n1, 0, Tempo, 100000\n";
    for (int i = 0; i < 40; ++i)
        csv += "1, " + std::to_string(i * 10) + ", Note_on_c, 0, " + std::to_string(20 + i) + ", 90\n";
    csv += "1, 400, End_track\n0, 0, End_of_file\n";  // 40 notes, ~10 ms apart
    std::string image = MakeMidi(dir, csv);
    RecordingPlayer player;
    ASSERT_TRUE(player.Create(image.data(), DWORD(image.size()), nullptr));
    recording->Clear();  // times count from before the stream starts
    ASSERT_TRUE(player.Play());
    ASSERT_TRUE(WaitFor([&] { return CountMessages(0x90) >= 5; }));
    ASSERT_TRUE(player.Pause());
    EXPECT_TRUE(player.IsPaused());
    const size_t atPause = CountMessages(0x90);  // one more may be under way
    const auto pausedAt = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(100ms);  // the pause: ten notes' time
    const double pausedMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pausedAt).count();
    ASSERT_TRUE(player.Play());  // resumes a paused song
    EXPECT_FALSE(player.IsPaused());
    ASSERT_TRUE(WaitFor([&] { return CountMessages(0x90) >= atPause + 5; }));
    // The song's clock stood still while paused: each later note comes at least the pause's length
    // after its time in the song. Notes played on through the pause would come on time.
    size_t n = 0;
    for (const auto& e : recording->Events()) {
        if (e.tempo || BYTE(e.value) != 0x90 || n++ <= atPause) continue;
        const double due = double(e.tick) * 100000.0 / 96 / 1000;
        EXPECT_GE(e.ms - due, pausedMs - 1) << "note " << n << " at " << e.ms << " ms";
    }

    // Stop mid-song, then Play starts over at the first note.
    ASSERT_TRUE(player.Stop());
    EXPECT_FALSE(player.IsPlaying());
    recording->Clear();
    ASSERT_TRUE(player.Play());
    ASSERT_TRUE(WaitFor([&] { return !player.IsPlaying(); }));
    std::string played = Played();
    EXPECT_EQ(played.substr(0, played.find('\n')), "0 tempo 100000");
    EXPECT_EQ(CountMessages(0x90), 40u);

    // After the song ended by itself, Play starts it again from the beginning.
    recording->Clear();
    ASSERT_TRUE(player.Play());
    ASSERT_TRUE(WaitFor([&] { return !player.IsPlaying(); }));
    EXPECT_EQ(CountMessages(0x90), 40u);
    EXPECT_EQ(Played(), played);
}

TEST_F(MidiTest, EndlessReplay) {
    TempDir dir;
    std::string image =
        MakeMidi(dir,
                 "0, 0, Header, 0, 1, 96\n1, 0, Start_track\n1, 0, Tempo, 100000\n"
                 "1, 0, Note_on_c, 0, 60, 90\n1, 20, Note_on_c, 0, 61, 90\n1, 40, Note_on_c, 0, 62, 90\n"
                 "1, 40, End_track\n0, 0, End_of_file\n");
    CMIDI player;
    ASSERT_TRUE(player.Create(image.data(), DWORD(image.size()), nullptr));
    recording->Clear();
    ASSERT_TRUE(player.Play(TRUE));
    ASSERT_TRUE(WaitFor([&] { return CountMessages(0x90) >= 7; }));
    EXPECT_TRUE(player.IsPlaying());
    // The first note's own delta is 0: each pass starts at the tick of the last note before it.
    const std::uint64_t ticks[7] = {0, 20, 40, 40, 60, 80, 80};
    size_t n = 0;
    for (const auto& e : recording->Events()) {
        if (e.tempo || BYTE(e.value) != 0x90 || n == 7) continue;
        EXPECT_EQ(e.tick, ticks[n]) << n;
        double due = double(ticks[n]) * 100000.0 / 96 / 1000;
        EXPECT_GE(e.ms, due - 0.5) << n;
        EXPECT_LT(e.ms, due + 150) << n;
        ++n;
    }
    ASSERT_TRUE(player.Stop());
    EXPECT_FALSE(player.IsPlaying());
}

TEST_F(MidiTest, EmptySongWithEndlessReplayDoesNotSpin) {
    std::string image =
        RawMidi({std::string("\x00\xFF\x2F\x00", 4), std::string("\x00\xFF\x01\x01\x41\x00\xFF\x2F\x00", 9)});
    RecordingPlayer player;
    ASSERT_TRUE(player.Create(image.data(), DWORD(image.size()), nullptr));
    ASSERT_TRUE(player.Play(TRUE));
    ASSERT_TRUE(WaitFor([&] { return !player.IsPlaying(); }));
    ASSERT_TRUE(player.Stop(FALSE));  // ends the stream's worker: no buffer comes back after it
    EXPECT_LT(player.done.load(), 5);
}

TEST_F(MidiTest, PlayersAreIndependentAndDestroyWhilePlaying) {
    TempDir dir;
    std::string image = MakeMidi(dir,
                                 "0, 0, Header, 0, 1, 96\n1, 0, Start_track\n1, 0, Tempo, 100000\n"
                                 "1, 0, Note_on_c, 0, 60, 90\n1, 3000, Note_on_c, 0, 61, 90\n"
                                 "1, 3000, End_track\n0, 0, End_of_file\n");
    CMIDI first;
    ASSERT_TRUE(first.Create(image.data(), DWORD(image.size()), nullptr));
    ASSERT_TRUE(first.Play());
    for (int i = 0; i < 5; ++i) {
        auto second = std::make_unique<CMIDI>();
        ASSERT_TRUE(second->Create(image.data(), DWORD(image.size()), nullptr));
        ASSERT_TRUE(second->Play(i % 2));
        if (i == 2) second->Pause();
        second.reset();  // returns only after its buffers are back and its worker has ended
    }
    EXPECT_TRUE(first.IsPlaying());
}

// A derived class may take the returned buffers for itself; Stop and the destructor then stop waiting
// for them after 2000 ms, and the player still starts over.
TEST_F(MidiTest, StopReturnsWhenAnOverrideKeepsTheBuffers) {
    class KeepingPlayer : public CMIDI {
    public:
        ~KeepingPlayer() override { Stop(FALSE); }
        std::atomic<int> done{0};

    protected:
        void OnMidiOutDone(MIDIHDR&) override { ++done; }
    };
    TempDir dir;
    std::string image = MakeMidi(dir,
                                 "0, 0, Header, 0, 1, 96\n1, 0, Start_track\n1, 0, Tempo, 100000\n"
                                 "1, 0, Note_on_c, 0, 60, 90\n1, 2000, Note_on_c, 0, 61, 90\n"
                                 "1, 2000, End_track\n0, 0, End_of_file\n");
    auto player = std::make_unique<KeepingPlayer>();
    ASSERT_TRUE(player->Create(image.data(), DWORD(image.size()), nullptr));
    ASSERT_TRUE(player->Play());
    ASSERT_TRUE(WaitFor([&] { return CountMessages(0x90) == 1; }));
    EXPECT_TRUE(player->Stop());
    EXPECT_GE(player->done.load(), 1) << "the stop returned the queued buffers";
    EXPECT_FALSE(player->IsPlaying());

    recording->Clear();
    ASSERT_TRUE(player->Play());
    ASSERT_TRUE(WaitFor([&] { return CountMessages(0x90) == 1; }));
    EXPECT_EQ(BYTE(recording->Events().back().value >> 8), 60) << "played from the start again";
    player.reset();  // its destructor stops while playing
}

TEST_F(MidiTest, ResourceFormsReadFromTheProgramFolder) {
    RecordingPlayer player;
    EXPECT_FALSE(player.Create("no-such-song", nullptr));
    EXPECT_FALSE(player.Create("../etc/passwd", nullptr));
    EXPECT_FALSE(player.Create(4711u, nullptr));

    // A number is a 16-bit resource id: the high word does not count.
    const std::string file = std::string(CQdxUtility::GetAppDir()) + "/31007.mid";
    ASSERT_TRUE(WriteFileAtomic(file, RawMidi({std::string("\x00\xFF\x2F\x00", 4)})));
    RecordingPlayer byNumber, byName;
    EXPECT_TRUE(byNumber.Create(0x10000u + 31007u, nullptr));
    EXPECT_TRUE(byName.Create("31007", nullptr));
    std::remove(file.c_str());
}

TEST(Midi, AlsaWithoutSequencerFailsCleanly) {
    struct stat st;
    if (stat("/dev/snd/seq", &st) == 0) GTEST_SKIP() << "this machine has an ALSA sequencer";
    MidiSetOutputFactory(nullptr);
    std::string image = RawMidi({std::string("\x00\xFF\x2F\x00", 4)});
    RecordingPlayer player;
    EXPECT_FALSE(player.Create(image.data(), DWORD(image.size()), nullptr));
    ASSERT_EQ(player.midiErrors.size(), 1u);
    EXPECT_EQ(player.midiErrors[0], MMSYSERR_NODRIVER);
    EXPECT_FALSE(player.Play());
    EXPECT_FALSE(player.IsPlaying());
}
