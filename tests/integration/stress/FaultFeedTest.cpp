// A live H.264 feed that goes bad during playback: garbage bytes, no key frame at all, a picture
// size change (once, or round 1080p, 720p and 360p every 2 s), silence for minutes, timestamps
// that go backwards, that are huge, or that are missing. The player must not crash, must tell the
// truth in GetState, and must stop and close within a bounded time.
//
// bars-320x240-30fps.h264 (the size change) and the bars at 640x360, 1280x720 and 1920x1080 (the
// size cycle) were made with, for each size WxH,
//   ffmpeg -f lavfi -i smptebars=size=WxH:rate=30:duration=1 -c:v libx264 -profile:v baseline
//          -pix_fmt yuv420p -g 30 -bf 0 -b:v 150k -f h264 bars-WxH-30fps.h264
#include <gtest/gtest.h>

#include <windows.h>
#include <mfapi.h>

#include <wrl/client.h>

#include <atomic>
#include <cstdio>
#include <random>

#include "AnnexBReader.h"
#include "LogFile.h"
#include "MediaFiles.h"
#include "Platform.h"
#include "StressKit.h"
#include "TestWindow.h"

using orvo_hostkit::AccessUnit;
using orvo_hostkit::AnnexBReader;
using stress::Engine;
using stress::FedPlayer;
using stress::Streams;

namespace {

// Unit numbers from which the fault is in the feed: about 1.5 s of good playback comes first.
constexpr uint64_t kFaultFrom = 45;
// Stopping a low-latency video player joins its threads and presents a black frame; the bound is
// about hangs, not speed.
constexpr DWORD kVideoStopBoundMs = 6000;

enum class Fault {
  Garbage,
  NoKeyFrame,
  SizeChange,
  TimestampsBackwards,
  HugeTimestamps,
  MissingTimestamps,
  HoursBackwards,  // a 32-bit 90 kHz clock wrapping (every 13.25 h)
  HoursForwards,
  StartNearHalfOfMax,  // from the first unit on
  TimesRepeat,         // every unit from the fault on carries the fault unit's time
  HugeUnit,            // one access unit of 32 MB (the picture and filler data)
  NeedsTwoGigabytes,   // the host answers "buffer too small" with a need of 2^31 bytes
  FallsSilent,         // the host has nothing for two minutes, then the feed goes on where it would be
  SizeCycle,           // 1080p, 720p, 360p, 720p, ... for 2 s each, new parameter sets at each change
};

// The pictures of the size cycle, 2 s (60 units) each; every change starts at an IDR with its own
// SPS and PPS, as an encoder that changes its resolution sends it.
constexpr uint64_t kCycleUnits = 60;
const wchar_t* const kCycleClips[] = {L"bars-1920x1080-30fps.h264", L"bars-1280x720-30fps.h264",
                                      L"bars-640x360-30fps.h264", L"bars-1280x720-30fps.h264"};

constexpr int64_t kHour = 36000000000LL;
// A live source that goes quiet (a camera rebooting, a link down) for minutes, not seconds: longer
// than anything in the engine waits before it gives up on a stream.
constexpr DWORD kSilenceMs = 120000;
constexpr int64_t kRtpWrap = (int64_t{1} << 32) * 1000 / 9;  // 2^32 ticks of 90 kHz in 100 ns units: 13.25 h

// The test clip, looped and paced at 30 frames a second on the wall clock (so the times it hands
// out can be anything), with the fault applied from kFaultFrom on; a stream without key frames
// has none from the start.
class FaultyReader : public orvo_hostkit::AccessUnitReader {
 public:
  explicit FaultyReader(Fault fault)
      : m_fault(fault), m_clip(AnnexBReader::Codec::H264, 30, 1), m_other(AnnexBReader::Codec::H264, 30, 1) {
    m_clip.Open(orvo_test::MediaPath("clip-640x360-30fps.h264"));
    m_other.Open(orvo_test::MediaPath("bars-320x240-30fps.h264"));
    for (size_t i = 0; i < 4; ++i) {
      m_cycle[i].reset(new AnnexBReader(AnnexBReader::Codec::H264, 30, 1));
      m_cycle[i]->Open(orvo_test::MediaPath(kCycleClips[i]));
    }
  }

  bool Next(AccessUnit* unit) override {
    if (m_count == 0) m_start = GetTickCount64();
    const ULONGLONG due = m_start + m_count * 1000 / 30;
    const ULONGLONG now = GetTickCount64();
    if (due > now) Sleep(static_cast<DWORD>(due - now));
    const bool faulty = m_count >= kFaultFrom;
    if (m_fault == Fault::FallsSilent && m_count == kFaultFrom) {
      // Blocking in the callback is how a live host has nothing; afterwards the feed is paced on
      // from the new wall clock, and its times tell of the gap.
      Sleep(kSilenceMs);
      m_start += kSilenceMs;
    }
    AnnexBReader* picked = faulty && m_fault == Fault::SizeChange ? &m_other : &m_clip;
    if (faulty && m_fault == Fault::SizeCycle) {
      const uint64_t into = m_count - kFaultFrom;
      picked = m_cycle[(into / kCycleUnits) % 4].get();
      if (into % kCycleUnits == 0) picked->Rewind();
    }
    AnnexBReader& source = *picked;
    do {
      if (!source.Next(unit)) {
        source.Rewind();
        source.Next(unit);
      }
    } while (m_fault == Fault::NoKeyFrame && unit->keyFrame);
    unit->time = static_cast<int64_t>(m_count) * 333333;
    if (m_fault == Fault::HoursBackwards) unit->time += kRtpWrap + kHour;  // the wrap comes after 14 h
    if (m_fault == Fault::StartNearHalfOfMax) unit->time += INT64_MAX / 2;
    ++m_count;
    if (!faulty) return true;
    switch (m_fault) {
      case Fault::Garbage:
        // Start codes followed by noise, and now and then no start code at all.
        for (size_t i = m_count % 3 ? 4 : 0; i < unit->data.size(); ++i) unit->data[i] = static_cast<uint8_t>(m_noise());
        break;
      case Fault::TimestampsBackwards:
        unit->time -= 30000000;
        break;
      case Fault::HugeTimestamps:
        unit->time += 0x3FFFFFFFFFFFFFFFLL;
        break;
      case Fault::HoursBackwards:
        unit->time -= kRtpWrap;
        break;
      case Fault::HoursForwards:
        unit->time += 5 * kHour;
        break;
      case Fault::FallsSilent:
        unit->time += static_cast<int64_t>(kSilenceMs) * 10000;
        break;
      case Fault::TimesRepeat:
        unit->time = static_cast<int64_t>(kFaultFrom) * 333333;
        break;
      case Fault::HugeUnit:
        if (m_count == kFaultFrom + 1) {
          // A filler-data unit (type 12) brings the picture to 32 MB; decoders skip its bytes.
          const uint8_t filler[] = {0, 0, 0, 1, 12};
          unit->data.insert(unit->data.end(), filler, filler + sizeof(filler));
          unit->data.resize(32u << 20, 0xFF);
          unit->data.back() = 0x80;
        }
        break;
      default:
        break;
    }
    return true;
  }
  void Rewind() override {}
  int64_t Duration() const override { return 0; }
  size_t Count() const override { return 1; }

 private:
  Fault m_fault;
  AnnexBReader m_clip;
  AnnexBReader m_other;
  std::unique_ptr<AnnexBReader> m_cycle[4];
  uint64_t m_count = 0;
  ULONGLONG m_start = 0;
  std::mt19937 m_noise{7};
};

// Fills through the host kit, but into a sample of its own sharing the library's buffer, so the
// library's sample gets the bytes and no time at all.
int WithoutTimestamps(int playerId, unsigned char streamId, IMFSample* sample, int reserved) {
  Microsoft::WRL::ComPtr<IMFMediaBuffer> buffer;
  Microsoft::WRL::ComPtr<IMFSample> stand;
  if (FAILED(sample->GetBufferByIndex(0, &buffer)) || FAILED(MFCreateSample(&stand)) || FAILED(stand->AddBuffer(buffer.Get()))) {
    return 1;
  }
  const int result = orvo_hostkit::HostFeeder::Callback(playerId, streamId, stand.Get(), reserved);
  const GUID neededSize = ORVO_NEEDED_SIZE_KEY_INIT;
  UINT32 value = 0;
  if (SUCCEEDED(stand->GetUINT32(neededSize, &value))) sample->SetUINT32(neededSize, value);
  if (SUCCEEDED(stand->GetUINT32(MFSampleExtension_CleanPoint, &value))) sample->SetUINT32(MFSampleExtension_CleanPoint, value);
  LONGLONG time = 0;
  // Before the fault the time is passed on, so playback starts normally.
  if (SUCCEEDED(stand->GetSampleTime(&time)) && time < static_cast<LONGLONG>(kFaultFrom) * 333333) {
    sample->SetSampleTime(time);
  }
  return result;
}

// Once the fault is reached, answers "buffer too small" with a need no buffer may grow to.
int NeedsTwoGigabytes(int playerId, unsigned char streamId, IMFSample* sample, int reserved) {
  const int result = orvo_hostkit::HostFeeder::Callback(playerId, streamId, sample, reserved);
  LONGLONG time = 0;
  if (result != ORVO_REQUEST_OK || FAILED(sample->GetSampleTime(&time)) || time < static_cast<LONGLONG>(kFaultFrom) * 333333) {
    return result;
  }
  const GUID neededSize = ORVO_NEEDED_SIZE_KEY_INIT;
  sample->SetUINT32(neededSize, 0x80000000u);
  return ORVO_REQUEST_BUFFER_TOO_SMALL;
}

struct StallEvents {
  std::atomic<int> began{0};
  std::atomic<int> ended{0};
};

void CountStalls(const OrvoEvent* event, void* context) {
  StallEvents* stalls = static_cast<StallEvents*>(context);
  if (event->type == OrvoEventStallBegan) ++stalls->began;
  if (event->type == OrvoEventStallEnded) ++stalls->ended;
}

void PlayThroughFault(Fault fault) {
  orvo_test::TestWindow window(320, 180, L"fault");
  orvo_hostkit::HostFeeder::Options options;  // paced by the reader, which never ends
  RequestDataCallback callback = &orvo_hostkit::HostFeeder::Callback;
  if (fault == Fault::MissingTimestamps) callback = &WithoutTimestamps;
  if (fault == Fault::NeedsTwoGigabytes) callback = &NeedsTwoGigabytes;
  FedPlayer player(Engine::LowLatency, window.hwnd(), Streams::Video, callback, options);
  // The feeder's stream 0 is the plain clip; give it the faulty one instead.
  player.feeder().AddStream(0, std::unique_ptr<orvo_hostkit::AccessUnitReader>(new FaultyReader(fault)));
  const bool streamEnds = fault == Fault::NeedsTwoGigabytes;
  const bool silent = fault == Fault::FallsSilent;
  static StallEvents stalls;
  SetEventCallback(player.id(), &CountStalls, &stalls);
  SetLog(true);
  const size_t logFrom = orvo_test::LogSize();
  ASSERT_EQ(player.Open(), Ok);
  ASSERT_EQ(Play(player.id()), Ok);
  const int id = player.id();
  // Where the stream ends, the unit numbered kFaultFrom is the last one the host is asked for.
  const bool cycles = fault == Fault::SizeCycle;
  // The size cycle goes round once and into its second round.
  const uint64_t enough = streamEnds ? kFaultFrom + 1 : cycles ? kFaultFrom + 5 * kCycleUnits : kFaultFrom + 30;
  EXPECT_TRUE(stress::PumpUntil([&] { return player.feeder().delivered(0) >= enough; }, silent ? kSilenceMs + 20000 : 20000))
      << "only " << player.feeder().delivered(0) << " samples were asked for";

  // Honest: "Started" means the pipeline still asks for samples; otherwise the state says Error.
  auto presented = [id] {
    OrvoStreamStatistics statistics = {};
    statistics.size = sizeof(statistics);
    return GetStatistics(id, 0, &statistics) == Ok ? statistics.presented : 0ull;
  };
  const uint64_t before = player.feeder().delivered(0);
  const unsigned long long presentedBefore = presented();
  if (cycles) {
    // Every size was shown in turn: nearly every picture fed since the first change is presented.
    const unsigned long long fed = before - kFaultFrom;
    printf("[ figures  ] size cycle: %llu pictures presented of %llu fed\n", presentedBefore,
           static_cast<unsigned long long>(before));
    EXPECT_GT(presentedBefore, kFaultFrom + fed * 8 / 10) << "pictures were lost at the size changes";
  }
  // Pictures that decode keep coming whatever their times say: the engine follows the new clock.
  const bool decodable = fault != Fault::Garbage && fault != Fault::NoKeyFrame && !streamEnds;
  auto asked = [&] { return player.feeder().delivered(0) - before; };
  auto shown = [&] { return presented() - presentedBefore; };
  const DWORD waitStart = GetTickCount();
  if (streamEnds) {
    // Nothing may be asked for any more: watched for a while, as an absence can only be.
    stress::PumpUntil([] { return false; }, 1500);
  } else {
    // Either the pipeline goes on (more samples asked for, and pictures shown where they decode)
    // or the player says Error; on a loaded machine the large units take their time.
    stress::PumpUntil([&] { return GetState(id) == Error || (asked() > 10 && (!decodable || shown() > 10)); },
                      20000);
  }
  const int state = GetState(id);
  printf("[ figures  ] after the fault: state %s, %llu samples asked for and %llu presented in %lu ms\n",
         stress::StateName(state), static_cast<unsigned long long>(asked()), shown(),
         static_cast<unsigned long>(GetTickCount() - waitStart));
  if (silent) {
    // The viewer was told the feed stalled and that it came back, and the player never gave up.
    EXPECT_EQ(stalls.began, 1);
    EXPECT_EQ(stalls.ended, 1);
  }
  if (streamEnds) {
    // The need is refused and the stream ends, as the answer of a host whose feed is over.
    EXPECT_EQ(asked(), 0u);
    EXPECT_EQ(state, Started) << "an ended stream is no error of the player";
    EXPECT_NE(orvo_test::ReadLog(logFrom).find("cannot grow its buffer"), std::string::npos);
  } else {
    EXPECT_TRUE((state == Started && asked() > 10) || state == Error)
        << "state " << stress::StateName(state) << " with " << asked() << " samples asked for in 20 s";
  }
  if (decodable) {
    EXPECT_GT(shown(), 10u) << "the picture stood still after the fault";
  }

  static std::atomic<int> stopResult{-1};
  const long stopMs = stress::BoundedCall([id] { stopResult = Stop(id); }, kVideoStopBoundMs);
  printf("[ figures  ] Stop after the fault: %ld ms\n", stopMs);
  if (stopMs == -1) {
    player.Abandon();
    FAIL() << "Stop did not return within " << kVideoStopBoundMs << " ms";
  }
  EXPECT_EQ(stopResult, Ok);
  EXPECT_EQ(GetState(id), Stopped);
  EXPECT_NE(stress::BoundedCall([&player] { player.Close(); }, kVideoStopBoundMs), -1) << "Close did not return";
}

void Isolated(const char* name, Fault fault) {
  EXPECT_EXIT(stress::RunIsolated(name, 90000, [fault] { PlayThroughFault(fault); }), ::testing::ExitedWithCode(0), "");
}

}  // namespace

TEST(FaultFeed, GarbageBitstream) { Isolated("garbage bitstream", Fault::Garbage); }
TEST(FaultFeed, StreamWithoutKeyFrame) { Isolated("no key frame", Fault::NoKeyFrame); }
TEST(FaultFeed, PictureSizeChangesMidStream) {
  if (orvo_test::WineMajorVersion() >= 10) {
    // Seen on Wine 10 before and after the sound work: after the new SPS the source reader (which
    // decodes there, the renderer offering a video device) asks for nothing more; an open fault.
    GTEST_SKIP() << "Wine 10's source reader stops asking for samples after a mid-stream size change";
  }
  Isolated("SPS size change", Fault::SizeChange);
}
TEST(FaultFeed, TimestampsGoBackwards) { Isolated("timestamps backwards", Fault::TimestampsBackwards); }
TEST(FaultFeed, HugeTimestamps) { Isolated("huge timestamps", Fault::HugeTimestamps); }
TEST(FaultFeed, MissingTimestamps) { Isolated("missing timestamps", Fault::MissingTimestamps); }
TEST(FaultFeed, ClockWrapsBackHours) { Isolated("clock wraps back 13.25 h", Fault::HoursBackwards); }
TEST(FaultFeed, ClockJumpsForwardHours) { Isolated("clock jumps 5 h ahead", Fault::HoursForwards); }
TEST(FaultFeed, TimesStartNearHalfOfTheirRange) { Isolated("times from INT64_MAX / 2", Fault::StartNearHalfOfMax); }
TEST(FaultFeed, TimesRepeat) { Isolated("times repeat", Fault::TimesRepeat); }
TEST(FaultFeed, AccessUnitOf32Megabytes) { Isolated("32 MB access unit", Fault::HugeUnit); }
TEST(FaultFeed, HostNeedsTwoGigabytes) { Isolated("needs 2^31 bytes", Fault::NeedsTwoGigabytes); }
TEST(FaultFeed, FeedFallsSilentForMinutes) {
  EXPECT_EXIT(stress::RunIsolated("silent for two minutes", kSilenceMs + 90000,
                                  [] { PlayThroughFault(Fault::FallsSilent); }),
              ::testing::ExitedWithCode(0), "");
}
TEST(FaultFeed, PictureSizeCyclesEveryTwoSeconds) {
  if (orvo_test::WineMajorVersion() >= 10) {
    GTEST_SKIP() << "Wine 10's source reader stops asking for samples after a mid-stream size change";
  }
  Isolated("1080p, 720p, 360p, 720p, ...", Fault::SizeCycle);
}
