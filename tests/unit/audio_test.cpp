// The audio module against the real libraries and whatever output this machine
// has: ALSA through a sound server when one runs, the null output otherwise.
// OSTREL_EXPECT_AUDIO_OUTPUT ("alsa" or "null"), when set, says which one the
// run must get; OSTREL_PULSE_SERVER_PID, when set, names the sound server that
// the stalled-device tests freeze. Test MP3s are made here with sox and lame.

#include "audio/audio.hpp"
#include "tests/support/output_capture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <new>
#include <optional>
#include <pthread.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace audio = ostrel::audio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Failures this machine cannot produce on cue: the engine's one-period
// allocation and the start of its mixing thread. This program replaces the
// nothrow array allocation and interposes pthread_create, which the audio
// module reaches through new (std::nothrow) T[] and std::thread; both pass
// through to the real ones unless a test has armed them.
namespace injected {
// When set, the next nothrow array allocation (the engine's, once its device
// is open) first freezes this sound server. Then that allocation fails, or the
// first thread start after it does.
std::atomic<pid_t> freeze_server{0};
std::atomic<bool> fail_allocation{false};
std::atomic<bool> fail_thread_start{false};
} // namespace injected

void* operator new[](std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
    if (const pid_t server = injected::freeze_server.exchange(0); server != 0) {
        ::kill(server, SIGSTOP);
        if (injected::fail_allocation.exchange(false)) return nullptr;
    }
    try {
        return ::operator new[](size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) noexcept {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    if (injected::fail_thread_start.load() && injected::freeze_server.load() == 0 &&
        injected::fail_thread_start.exchange(false)) {
        return EAGAIN;
    }
    return real(thread, attributes, start, argument);
}

namespace {

// Raw, 16-byte aligned memory scribbled over, as the program's allocator hands it in.
template <class Record> class RawRecord {
public:
    RawRecord() : memory_(std::aligned_alloc(16, (sizeof(Record) + 15) / 16 * 16)) {
        std::memset(memory_, 0xA5, sizeof(Record));
    }
    ~RawRecord() { std::free(memory_); }
    RawRecord(const RawRecord&) = delete;
    RawRecord& operator=(const RawRecord&) = delete;
    Record* get() { return static_cast<Record*>(memory_); }

private:
    void* memory_;
};

// Threads of this process. The first thread a process starts may bring a
// sanitizer's helper thread along, so one is started and joined beforehand.
std::size_t threadCount() {
    static const bool settled = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)settled;
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

float cursorOf(const audio::Sound* sound) {
    float position = -1.0f;
    EXPECT_EQ(audio::soundGetCursorInSeconds(sound, &position), audio::Result::Success);
    return position;
}

// A step of the playback cursor: its new value and when it moved, the middle of
// the span `within` in which it is known to have moved.
struct CursorStep {
    float cursor;
    Clock::time_point at;
    Clock::duration within;
};

// The next step of the cursor that this thread sees closely: the reading
// before it and the reading after it lie at most a few milliseconds apart. On
// a loaded machine this thread may be held up between two readings for far
// longer; a step seen across such a gap is passed over, as its time is not
// known, and the thread waits for the next one.
std::optional<CursorStep> nextCleanStep(const audio::Sound* sound, Clock::duration timeout) {
    constexpr auto close_enough = 10ms;
    const auto deadline = Clock::now() + timeout;
    auto before = Clock::now();
    float cursor = cursorOf(sound);
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
        const auto reading = Clock::now();
        const float read = cursorOf(sound);
        const auto after = Clock::now();
        // It moved after the previous reading began and before this one ended.
        if (read != cursor && after - before <= close_enough)
            return CursorStep{read, before + (after - before) / 2, after - before};
        cursor = read;
        before = reading;
    }
    return std::nullopt;
}

bool waitFor(const std::function<bool()>& condition, Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

std::vector<unsigned char> randomBytes(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::vector<unsigned char> bytes(count);
    for (auto& byte : bytes)
        byte = static_cast<unsigned char>(generator());
    return bytes;
}

// The sound server, frozen (SIGSTOP) as a stalled desktop server would be;
// it runs again when the test is over, whatever happened.
class FrozenServer {
public:
    explicit FrozenServer(pid_t server) : server_(server) { ::kill(server_, SIGSTOP); }
    ~FrozenServer() { thaw(); }
    FrozenServer(const FrozenServer&) = delete;
    FrozenServer& operator=(const FrozenServer&) = delete;
    void thaw() { ::kill(server_, SIGCONT); }

private:
    pid_t server_;
};

pid_t soundServer() {
    const char* pid = std::getenv("OSTREL_PULSE_SERVER_PID");
    return pid == nullptr ? 0 : static_cast<pid_t>(std::atoi(pid));
}

// Runs `work` on a thread of its own and waits for it up to `limit`; the
// seconds it took, or a failure (then `unstick` lets it finish before the
// thread is joined, so the test goes on).
double timeBounded(const std::function<void()>& work, Clock::duration limit, const std::function<void()>& unstick) {
    std::atomic<bool> done{false};
    const auto start = Clock::now();
    std::thread worker([&] {
        work();
        done.store(true);
    });
    const bool in_time = waitFor([&] { return done.load(); }, limit);
    const double took = seconds(Clock::now() - start);
    if (!in_time) unstick();
    worker.join();
    EXPECT_TRUE(in_time) << "still waiting after " << seconds(limit) << " s";
    return took;
}

class AudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "ostrel-audio-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }

    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // A sine tone of `length` seconds, encoded by lame (which records the
    // encoder delay and padding, so a gapless decoder gives back exactly
    // `length` seconds).
    std::string makeMp3(const std::string& name, double length, int rate = 44100, int channels = 2,
                        const std::string& lame_options = "") {
        const std::string wav = path(name + ".wav");
        const std::string mp3 = path(name);
        const std::string command = "sox -q -n -b 16 -r " + std::to_string(rate) + " -c " + std::to_string(channels) +
                                    " '" + wav + "' synth " + std::to_string(length) +
                                    " sine 440 vol 0.5 && lame --quiet -b 128 " + lame_options + " '" + wav + "' '" +
                                    mp3 + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return mp3;
    }

    std::string writeFile(const std::string& name, const std::vector<unsigned char>& bytes) {
        std::ofstream(path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path(name);
    }

    std::vector<unsigned char> readFile(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    void startEngine() {
        ASSERT_EQ(audio::engineInit(engine()), audio::Result::Success);
        engine_live_ = true;
        if (const char* expected = std::getenv("OSTREL_EXPECT_AUDIO_OUTPUT")) {
            ASSERT_STREQ(audio::engineOutputName(engine()), expected);
        }
    }

    void stopEngine() {
        if (engine_live_) audio::engineUninit(engine());
        engine_live_ = false;
    }

    audio::Engine* engine() { return engine_record_.get(); }
    audio::Sound* sound() { return sound_record_.get(); }

    fs::path dir_;
    RawRecord<audio::Engine> engine_record_;
    RawRecord<audio::Sound> sound_record_;
    bool engine_live_ = false;

public:
    ~AudioTest() override { stopEngine(); }
};

TEST_F(AudioTest, EngineStartsAndStopsWithNothingPlayed) {
    const std::size_t threads_before = threadCount();
    ostrel::testing::StderrCapture stderr_capture;
    startEngine();
    const std::string output = audio::engineOutputName(engine());
    EXPECT_TRUE(output == "alsa" || output == "null") << output;
    std::this_thread::sleep_for(200ms); // the mixing thread writes silence meanwhile
    stopEngine();
    EXPECT_LE(threadCount(), threads_before) << "no thread is left running";
    EXPECT_EQ(stderr_capture.text(), "");
    std::cout << "[ output   ] " << output << "\n";
}

TEST_F(AudioTest, RepeatedUseLeavesNoThreadsAndNoMemory) {
    // The memory side is the leak checker's, at the end of the process.
    const std::string mp3 = makeMp3("short.mp3", 0.5);
    const std::size_t threads_before = threadCount();
    for (int round = 0; round < 4; ++round) {
        startEngine();
        ASSERT_EQ(audio::soundInitFromFile(engine(), mp3.c_str(), audio::SoundFlagStream, sound()),
                  audio::Result::Success);
        audio::soundSetLooping(sound(), false);
        ASSERT_EQ(audio::soundStart(sound()), audio::Result::Success);
        std::this_thread::sleep_for(round % 2 == 0 ? 50ms : 0ms); // uninit while playing, and right after the start
        audio::soundUninit(sound());
        stopEngine();
    }
    EXPECT_LE(threadCount(), threads_before) << "no thread is left running";
}

TEST_F(AudioTest, CursorAdvancesAtRealTimePace) {
    const std::string mp3 = makeMp3("tone.mp3", 5.0);
    startEngine();
    ASSERT_EQ(audio::soundInitFromFile(engine(), mp3.c_str(), audio::SoundFlagStream, sound()), audio::Result::Success);

    // Decoded ahead, but nothing is handed to the output before the start.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(audio::soundIsPlaying(sound()));
    EXPECT_EQ(cursorOf(sound()), 0.0f);

    ASSERT_EQ(audio::soundStart(sound()), audio::Result::Success);
    EXPECT_TRUE(audio::soundIsPlaying(sound()));
    // Measure between two steps of the cursor, about three seconds apart.
    const auto first = nextCleanStep(sound(), 5s);
    ASSERT_TRUE(first) << "no step of the cursor seen closely enough";
    std::this_thread::sleep_until(first->at + 3s);
    const auto last = nextCleanStep(sound(), 5s);
    ASSERT_TRUE(last) << "no step of the cursor seen closely enough";

    const double wall = seconds(last->at - first->at);
    const double played = last->cursor - first->cursor;
    std::cout << "[ measured ] cursor " << played << " s over " << wall << " s of wall time, off by "
              << (played - wall) * 1000.0 << " ms; steps seen within " << seconds(first->within) * 1000.0 << " and "
              << seconds(last->within) * 1000.0 << " ms (" << audio::engineOutputName(engine()) << ")\n";
    EXPECT_NEAR(played, wall, 0.050);
    EXPECT_TRUE(audio::soundIsPlaying(sound()));
    audio::soundUninit(sound());
}

// A stalled device: the sound server stops answering.

class StalledDevice : public AudioTest {
protected:
    void SetUp() override {
        AudioTest::SetUp();
        server_ = soundServer();
        if (server_ == 0) GTEST_SKIP() << "no sound server to freeze (see tests/with-pulse-null-sink)";
        threads_before_ = threadCount();
    }

    // Threads left on a stalled device finish once the server answers again,
    // and release what they hold (the leak checker sees the memory).
    void expectThreadsToReturn() {
        EXPECT_TRUE(waitFor([&] { return threadCount() <= threads_before_; }, 10s))
            << threadCount() - threads_before_ << " thread(s) still running";
    }

    void playTone(double length) {
        startEngine();
        ASSERT_STREQ(audio::engineOutputName(engine()), "alsa");
        const std::string mp3 = makeMp3("tone.mp3", length);
        ASSERT_EQ(audio::soundInitFromFile(engine(), mp3.c_str(), audio::SoundFlagStream, sound()),
                  audio::Result::Success);
        ASSERT_EQ(audio::soundStart(sound()), audio::Result::Success);
        ASSERT_TRUE(waitFor([&] { return cursorOf(sound()) > 0.3f; }, 3s));
    }

    pid_t server_ = 0;
    std::size_t threads_before_ = 0;
};

TEST_F(StalledDevice, OpeningGivesUpSoonAndFallsBackToTheNullOutput) {
    FrozenServer frozen(server_);
    const double took = timeBounded([&] { ASSERT_EQ(audio::engineInit(engine()), audio::Result::Success); }, 20s,
                                    [&] { frozen.thaw(); });
    engine_live_ = true;
    std::cout << "[ measured ] engine started in " << took << " s with the server frozen\n";
    EXPECT_LT(took, 2.0);
    EXPECT_STREQ(audio::engineOutputName(engine()), "null");

    // The null output keeps time: a short sound plays to its end.
    const std::string mp3 = makeMp3("short.mp3", 0.5);
    ASSERT_EQ(audio::soundInitFromFile(engine(), mp3.c_str(), audio::SoundFlagStream, sound()), audio::Result::Success);
    ASSERT_EQ(audio::soundStart(sound()), audio::Result::Success);
    EXPECT_TRUE(waitFor([&] { return !audio::soundIsPlaying(sound()); }, 3s));
    EXPECT_NEAR(cursorOf(sound()), 0.5, 0.002);
    audio::soundUninit(sound());
    stopEngine();

    frozen.thaw();
    expectThreadsToReturn();
}

TEST_F(StalledDevice, UninitReturnsPromptlyWhileTheDeviceTakesNothing) {
    playTone(10.0);
    FrozenServer frozen(server_);
    std::this_thread::sleep_for(500ms); // the device's buffer runs full

    const double took = timeBounded(
        [&] {
            audio::soundUninit(sound());
            stopEngine();
        },
        10s, [&] { frozen.thaw(); });
    std::cout << "[ measured ] sound and engine released in " << took << " s with the server frozen\n";
    EXPECT_LT(took, 0.5);

    frozen.thaw();
    expectThreadsToReturn();
}

// A start that fails once the device is open closes it again; with the
// server stalled by then, that close must not hold the caller.
TEST_F(StalledDevice, AFailedStartReturnsPromptlyWithTheDeviceOpen) {
    struct Case {
        const char* what;
        bool allocation; // else the mixing thread's start
        audio::Result expected;
    };
    for (const Case c : {Case{"the mix buffer cannot be had", true, audio::Result::OutOfMemory},
                         Case{"the mixing thread cannot start", false, audio::Result::GenericError}}) {
        SCOPED_TRACE(c.what);
        injected::fail_allocation = c.allocation;
        injected::fail_thread_start = !c.allocation;
        injected::freeze_server = server_;
        audio::Result result = audio::Result::Success;
        const double took =
            timeBounded([&] { result = audio::engineInit(engine()); }, 10s, [&] { ::kill(server_, SIGCONT); });
        const bool froze = injected::freeze_server.exchange(0) == 0;
        injected::fail_allocation = false;
        injected::fail_thread_start = false;
        ::kill(server_, SIGCONT);
        std::cout << "[ measured ] failed start returned in " << took << " s with the server frozen\n";
        EXPECT_TRUE(froze) << "the engine made no allocation after opening its device";
        EXPECT_EQ(result, c.expected);
        if (result == audio::Result::Success) {
            engine_live_ = true;
            stopEngine();
        }
        // Opening waits up to its own patience; the close adds a quarter second at most.
        EXPECT_LT(took, 2.0);
        expectThreadsToReturn();
    }
}

TEST_F(StalledDevice, CursorHoldsWhileTheDeviceTakesNothingAndNoFrameIsLost) {
    const double length = 2.0;
    playTone(length);
    {
        FrozenServer frozen(server_);
        std::this_thread::sleep_for(300ms); // the device's buffer runs full
        const float held = cursorOf(sound());
        std::this_thread::sleep_for(700ms);
        EXPECT_EQ(cursorOf(sound()), held) << "the cursor counts only what the device took";
        EXPECT_TRUE(audio::soundIsPlaying(sound()));
    }
    ASSERT_TRUE(waitFor([&] { return !audio::soundIsPlaying(sound()); }, 5s));
    EXPECT_NEAR(cursorOf(sound()), length, 0.002);
    audio::soundUninit(sound());
    stopEngine();
}

struct ToneCase {
    const char* name;
    double length;
    int rate;
    int channels;
    const char* lame_options = "";
};

void PrintTo(const ToneCase& tone, std::ostream* out) { *out << tone.name; }

class PlaysToItsEnd : public AudioTest, public ::testing::WithParamInterface<ToneCase> {};

TEST_P(PlaysToItsEnd, StopsPlayingAtItsLengthWithTheCursorThere) {
    const ToneCase tone = GetParam();
    const std::string mp3 = makeMp3("tone.mp3", tone.length, tone.rate, tone.channels, tone.lame_options);
    startEngine();
    ASSERT_EQ(audio::soundInitFromFile(engine(), mp3.c_str(), audio::SoundFlagStream, sound()), audio::Result::Success);
    audio::soundSetLooping(sound(), false);

    const auto start = Clock::now();
    ASSERT_EQ(audio::soundStart(sound()), audio::Result::Success);
    const auto timeout = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(tone.length + 3));
    ASSERT_TRUE(waitFor([&] { return !audio::soundIsPlaying(sound()); }, timeout));
    const double elapsed = seconds(Clock::now() - start);

    std::cout << "[ measured ] stopped after " << elapsed << " s, cursor " << cursorOf(sound()) << " s\n";
    EXPECT_GT(elapsed, tone.length - 0.1);
    EXPECT_LT(elapsed, tone.length + 0.4);
    // Gapless decoding and resampling keep the exact length: no encoder delay,
    // no padding, no frames lost or made up.
    EXPECT_NEAR(cursorOf(sound()), tone.length, 0.002);
    EXPECT_EQ(audio::soundStart(sound()), audio::Result::InvalidOperation);
    audio::soundUninit(sound());
}

INSTANTIATE_TEST_SUITE_P(Tones, PlaysToItsEnd,
                         ::testing::Values(ToneCase{"stereo44100", 2.0, 44100, 2}, ToneCase{"mono22050", 1.0, 22050, 1},
                                           ToneCase{"stereo48000", 1.0, 48000, 2},
                                           // Fewer MPEG frames than the validity check looks at, between tags.
                                           ToneCase{"threeFramesTagged", 0.03, 48000, 2, "--tt Title --ta Artist"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioTest, LoopingRestartsUntilSwitchedOff) {
    const double length = 0.5;
    const std::string mp3 = makeMp3("loop.mp3", length);
    startEngine();
    ASSERT_EQ(audio::soundInitFromFile(engine(), mp3.c_str(), audio::SoundFlagStream, sound()), audio::Result::Success);
    audio::soundSetLooping(sound(), true);
    ASSERT_EQ(audio::soundStart(sound()), audio::Result::Success);

    float previous = 0.0f;
    int wraps = 0;
    const auto until = Clock::now() + 1800ms;
    while (Clock::now() < until) {
        const float now = cursorOf(sound());
        EXPECT_LE(now, length + 0.001);
        if (now < previous) ++wraps;
        previous = now;
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_TRUE(audio::soundIsPlaying(sound()));
    EXPECT_GE(wraps, 2);

    // Decoding runs ahead, so the pass already decoded still plays out.
    audio::soundSetLooping(sound(), false);
    ASSERT_TRUE(waitFor([&] { return !audio::soundIsPlaying(sound()); }, 3s));
    EXPECT_NEAR(cursorOf(sound()), length, 0.002);
    audio::soundUninit(sound());
}

// A sound short enough to be decoded whole long before it starts: the looping
// switch set before the start still decides how it ends.
TEST_F(AudioTest, LoopingSetAfterTheWholeSoundWasDecodedStillLoops) {
    const double length = 0.3;
    const std::string mp3 = makeMp3("short-loop.mp3", length);
    startEngine();
    ASSERT_EQ(audio::soundInitFromFile(engine(), mp3.c_str(), audio::SoundFlagStream, sound()), audio::Result::Success);
    std::this_thread::sleep_for(500ms);
    audio::soundSetLooping(sound(), true);
    ASSERT_EQ(audio::soundStart(sound()), audio::Result::Success);
    std::this_thread::sleep_for(1200ms);
    EXPECT_TRUE(audio::soundIsPlaying(sound())) << "a looping sound of 0.3 s still plays after 1.2 s";
    audio::soundUninit(sound());
}

enum class Make { Missing, Bytes, Directory, Fifo };

class RejectsBadFile;

struct BadFileCase {
    const char* name;
    Make make;
    std::function<std::vector<unsigned char>(RejectsBadFile&)> bytes; // for Make::Bytes
    audio::Result expected;
};

void PrintTo(const BadFileCase& bad, std::ostream* out) { *out << bad.name; }

std::vector<unsigned char> id3v2TagAlone() {
    // A version 2.4 tag: 10-byte header, then 1024 bytes of padding (size syncsafe: 8 * 128).
    std::vector<unsigned char> tag = {'I', 'D', '3', 4, 0, 0, 0, 0, 8, 0};
    tag.resize(tag.size() + 1024, 0);
    return tag;
}

class RejectsBadFile : public AudioTest, public ::testing::WithParamInterface<BadFileCase> {
public:
    // Real MP3 frames cut out of a 48 kHz, 128 kbit/s file, where every frame
    // is exactly 384 bytes long (frame 0 is the encoder's info frame).
    std::vector<unsigned char> realFrames(int first, int count) {
        if (source_.empty()) source_ = readFile(makeMp3("source.mp3", 1.0, 48000, 2));
        const auto begin = source_.begin() + first * 384;
        return {begin, begin + count * 384};
    }

private:
    std::vector<unsigned char> source_;
};

std::vector<unsigned char> concat(std::initializer_list<std::vector<unsigned char>> parts) {
    std::vector<unsigned char> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

const BadFileCase bad_files[] = {
    {"missing", Make::Missing, {}, audio::Result::DoesNotExist},
    {"empty", Make::Bytes, [](RejectsBadFile&) { return std::vector<unsigned char>{}; }, audio::Result::InvalidFile},
    {"text", Make::Bytes,
     [](RejectsBadFile&) {
         const std::string text = "This is a soundtrack, honestly.\nJust not an MP3 one.\n";
         return std::vector<unsigned char>(text.begin(), text.end());
     },
     audio::Result::InvalidFile},
    {"random64k", Make::Bytes, [](RejectsBadFile&) { return randomBytes(64 * 1024, 1); }, audio::Result::InvalidFile},
    {"random64kOtherSeed", Make::Bytes, [](RejectsBadFile&) { return randomBytes(64 * 1024, 2); },
     audio::Result::InvalidFile},
    {"random1M", Make::Bytes, [](RejectsBadFile&) { return randomBytes(1024 * 1024, 3); }, audio::Result::InvalidFile},
    {"id3v2TagAlone", Make::Bytes, [](RejectsBadFile&) { return id3v2TagAlone(); }, audio::Result::InvalidFile},
    // What random bytes that happen to hold frame headers look like: a frame
    // or two, then junk, or frames that do not follow one another.
    {"twoFramesAmidRandomBytes", Make::Bytes,
     [](RejectsBadFile& test) {
         return concat({randomBytes(1000, 4), test.realFrames(10, 2), randomBytes(64 * 1024, 5)});
     },
     audio::Result::InvalidFile},
    {"framesAfterJunk", Make::Bytes,
     [](RejectsBadFile& test) {
         std::vector<unsigned char> bytes = test.realFrames(10, 3);
         for (int frame = 13; frame < 20; ++frame) {
             bytes = concat({bytes, randomBytes(40, static_cast<unsigned>(frame)), test.realFrames(frame, 1)});
         }
         return bytes;
     },
     audio::Result::InvalidFile},
    {"directory", Make::Directory, {}, audio::Result::InvalidFile},
    {"fifo", Make::Fifo, {}, audio::Result::InvalidFile},
};

TEST_P(RejectsBadFile, WithTheFileResultAndNothingLeftBehind) {
    const BadFileCase& bad = GetParam();
    std::string file = path("soundtrack.mp3");
    int fifo_writer = -1;
    switch (bad.make) {
    case Make::Missing: break;
    case Make::Bytes: file = writeFile("soundtrack.mp3", bad.bytes(*this)); break;
    case Make::Directory: fs::create_directory(file); break;
    case Make::Fifo:
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        // A writer that never writes: reading would wait for it for ever.
        fifo_writer = ::open(file.c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(fifo_writer, 0);
        break;
    }
    startEngine();
    const std::size_t threads_before = threadCount();
    ostrel::testing::StderrCapture stderr_capture;

    const auto start = Clock::now();
    const audio::Result result = audio::soundInitFromFile(engine(), file.c_str(), audio::SoundFlagStream, sound());
    EXPECT_EQ(audio::resultName(result), audio::resultName(bad.expected));
    if (result == audio::Result::Success) audio::soundUninit(sound());
    EXPECT_LT(seconds(Clock::now() - start), 2.0);
    EXPECT_LE(threadCount(), threads_before) << "no thread is left running";
    EXPECT_EQ(stderr_capture.text(), ""); // the decoder prints nothing about what it skipped
    if (fifo_writer >= 0) ::close(fifo_writer);
}

INSTANTIATE_TEST_SUITE_P(Files, RejectsBadFile, ::testing::ValuesIn(bad_files),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioTest, UnreadableFileIsAccessDenied) {
    const std::string mp3 = makeMp3("locked.mp3", 0.5);
    ASSERT_EQ(::chmod(mp3.c_str(), 0), 0);
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    // Root reads every file, so the attempt is made in a child process that
    // gives root up first; the child reports the result as its exit status.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        constexpr uid_t nobody = 65534;
        if (::geteuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(100);
        RawRecord<audio::Engine> engine;
        RawRecord<audio::Sound> sound;
        if (audio::engineInit(engine.get()) != audio::Result::Success) ::_exit(101);
        const audio::Result result = audio::soundInitFromFile(engine.get(), mp3.c_str(), 0, sound.get());
        if (result == audio::Result::Success) audio::soundUninit(sound.get());
        audio::engineUninit(engine.get());
        ::_exit(static_cast<int>(result));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(audio::Result::AccessDenied));
}

} // namespace
