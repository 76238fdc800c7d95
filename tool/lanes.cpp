#include "tool/lanes.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <system_error>

#include "tool/archive.h"

namespace tool {

namespace {

struct MemberReader {
  Archive archive;
  std::size_t next_index = 0;  // the headers read so far
};

// Reads the member after `index` headers of the archive at `path` into `input`; a reader
// already past it starts again.
std::string read_listed_member(const ArchiveLanes& lanes, std::size_t index, MemberReader& reader,
                               InputFile& input) {
  std::string error;
  if (!reader.archive || reader.next_index > index) {
    reader.archive = open_archive(lanes.path, {}, lanes.charset, error);
    reader.next_index = 0;
    if (!reader.archive) return error;
  }
  Member member;
  while (reader.next_index <= index) {
    const Step step = next_member(*reader.archive, member, error);
    ++reader.next_index;
    if (step == Step::end) return "the archive ended before the member";
    if (step == Step::fatal) {
      reader.archive.reset();
      return error;
    }
  }
  const Step data = read_member(*reader.archive, input, kMaxInputBytes, error);
  if (data == Step::fatal) reader.archive.reset();
  return data == Step::ok ? "" : error;
}

struct LaneResult {
  std::size_t index = 0;
  std::unique_ptr<InputFile> input;
  std::string error;
};

}  // namespace

struct Lane {
  std::mutex lock;
  std::condition_variable for_lane;     // the lane's thread waits here
  std::condition_variable for_workers;  // the workers wait here for their member
  std::deque<std::size_t> wanted;       // the members to read, in order
  std::deque<LaneResult> ready;
  // Buffers the workers gave back for the next members: memory freed by another thread than
  // the one that took it is handed back to the system page by page, which costs every
  // thread of the process.
  std::vector<std::unique_ptr<InputFile>> spare;
  bool closed = false;  // no more will be wanted
};

ArchiveLanes::ArchiveLanes() = default;
ArchiveLanes::~ArchiveLanes() = default;

namespace {

// What a lane does: reads its members in order until it is closed and has no more.
void run_lane(const ArchiveLanes& lanes, Lane& lane) {
  MemberReader reader;
  for (;;) {
    LaneResult result;
    {
      std::unique_lock<std::mutex> hold(lane.lock);
      lane.for_lane.wait(hold, [&] { return !lane.wanted.empty() || lane.closed; });
      if (lane.wanted.empty()) return;
      result.index = lane.wanted.front();
      lane.wanted.pop_front();
      if (!lane.spare.empty()) {
        result.input = std::move(lane.spare.back());
        lane.spare.pop_back();
      }
    }
    if (!result.input) result.input = std::make_unique<InputFile>();
    result.input->bytes.clear();
    result.input->cut_short = false;
    result.input->regular = false;
    result.error = read_listed_member(lanes, result.index, reader, *result.input);
    std::unique_lock<std::mutex> hold(lane.lock);
    // Once the batch stops, what is wanted still is read without waiting: the workers that
    // took those members wait for them, and the others are never taken.
    lane.for_lane.wait(hold, [&] { return lane.ready.size() < kLaneAhead || lanes.stop->load(); });
    lane.ready.push_back(std::move(result));
    lane.for_workers.notify_all();
  }
}

}  // namespace

bool start_lanes(ArchiveLanes& lanes) {
  const std::lock_guard<std::mutex> hold(lanes.lock);
  if (!lanes.lanes.empty()) return true;
  for (std::size_t i = 0; i < std::max<std::size_t>(1, lanes.count); ++i) {
    auto lane = std::make_unique<Lane>();
    try {
      lanes.threads.emplace_back([&lanes, lane = lane.get()] { run_lane(lanes, *lane); });
    } catch (const std::system_error&) {
      break;  // threads are limited (RLIMIT_NPROC): the lanes that started read every member
    }
    lanes.lanes.push_back(std::move(lane));
  }
  return !lanes.lanes.empty();
}

Lane* want_member(ArchiveLanes& lanes, std::size_t index) {
  start_lanes(lanes);
  Lane& lane = *lanes.lanes[lanes.listed++ % lanes.lanes.size()];
  const std::lock_guard<std::mutex> hold(lane.lock);
  lane.wanted.push_back(index);
  lane.for_lane.notify_one();
  return &lane;
}

std::string take_member(Lane& lane, std::size_t index, InputFile& input) {
  std::unique_lock<std::mutex> hold(lane.lock);
  auto found = lane.ready.end();
  lane.for_workers.wait(hold, [&] {
    found = std::find_if(lane.ready.begin(), lane.ready.end(),
                         [&](const LaneResult& result) { return result.index == index; });
    return found != lane.ready.end();
  });
  LaneResult result = std::move(*found);
  lane.ready.erase(found);
  std::swap(input, *result.input);
  lane.spare.push_back(std::move(result.input));
  lane.for_lane.notify_one();
  return result.error;
}

void close_lanes(ArchiveLanes& lanes) {
  for (const std::unique_ptr<Lane>& lane : lanes.lanes) {
    const std::lock_guard<std::mutex> hold(lane->lock);
    lane->closed = true;
    lane->for_lane.notify_all();
  }
  for (std::thread& thread : lanes.threads) thread.join();
  lanes.threads.clear();
}

void wake_lanes(ArchiveLanes& lanes) {
  const std::lock_guard<std::mutex> hold(lanes.lock);
  for (const std::unique_ptr<Lane>& lane : lanes.lanes) {
    const std::lock_guard<std::mutex> lane_hold(lane->lock);
    lane->for_lane.notify_all();
  }
}

}  // namespace tool
