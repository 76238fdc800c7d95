// An archive's members read ahead of the workers, side by side.
//
// In zip and LHA a member is compressed on its own and reached without decompressing those
// before it (collection.h: `side_readers`). The planning thread lists the pictures; a few
// lanes, each a thread with a reader of its own (some hundred kilobytes of libarchive's
// buffers), take every lane-th of them in order, skipping those of the others, and hold at
// most kLaneAhead read for the workers. So the archive is decompressed on several processors, and
// no worker waits for another one.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tool/files.h"

namespace tool {

constexpr std::size_t kLaneAhead = 1;

struct Lane;

// The lanes of one archive.
struct ArchiveLanes {
  std::string path;
  std::string charset;                      // --name-charset
  const std::atomic<bool>* stop = nullptr;  // set: the lanes no longer wait for room
  std::size_t count = 1;                    // how many lanes, started at the first member
  std::mutex lock;                          // for `lanes`
  std::vector<std::unique_ptr<Lane>> lanes;
  std::vector<std::thread> threads;
  std::size_t listed = 0;

  ArchiveLanes();
  ~ArchiveLanes();
  ArchiveLanes(const ArchiveLanes&) = delete;
  ArchiveLanes& operator=(const ArchiveLanes&) = delete;
};

// Starts the lanes' threads, as many of `count` as the system allows; false when it allows
// none (the members are then read one after another by the caller).
bool start_lanes(ArchiveLanes& lanes);

// Gives the member after `index` headers to a lane (the lanes started, which they must be
// able to) and says which one.
Lane* want_member(ArchiveLanes& lanes, std::size_t index);

// The member after `index` headers from `lane`, once read: its bytes into `input` (the buffer
// `input` had goes back to the lane for a later member), or the reason it cannot be had.
std::string take_member(Lane& lane, std::size_t index, InputFile& input);

// No more members will be wanted: the lanes end once they have read theirs. Waits for them.
void close_lanes(ArchiveLanes& lanes);

// The batch stops: a lane waiting for room goes on reading what is wanted of it.
void wake_lanes(ArchiveLanes& lanes);

}  // namespace tool
