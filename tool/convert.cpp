// planar convert: every input decoded, encoded and written by a pool of workers.
//
// The inputs are expanded first (folders walked, archives found: collection.h). One thread
// then plans the outputs in the order of the inputs, so that a second input that would write
// the first one's output is known before anything is written, and queues them for the
// workers. An archive's members are read ahead of the workers by a few lanes where each can
// be reached on its own (lanes.h), else by that thread, one after another, and queued with
// their bytes. The queue is short, so memory grows with the number of workers, never with the
// number of files or members. Each worker keeps its own picture and buffers. The main thread
// draws the progress bar and watches for an interrupt: on one, the workers finish the picture
// at hand (no temporary file stays behind) and take no more.
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "png/png_read.h"
#include "tool/archive.h"
#include "tool/collection.h"
#include "tool/commands.h"
#include "tool/encode.h"
#include "tool/lanes.h"
#include "tool/prepare.h"

namespace tool {

namespace {

using Clock = std::chrono::steady_clock;

// A batch shows its progress once it has run this long.
constexpr auto kProgressDelay = std::chrono::seconds(1);
constexpr int kProgressTickMs = 100;
constexpr int kProgressBarWidth = 30;
// The queue between the planning thread and the workers: a few inputs for each worker, and
// of members' bytes (read ahead from an archive) at most this much, or one member.
constexpr std::size_t kQueuedPerWorker = 4;
constexpr std::size_t kQueuedBytes = 1u << 20;

// One input and what becomes of it.
struct Job {
  std::string input;                // the file, or the archive that holds the member
  std::string member;               // the member's name in the archive; "" for a file
  std::string output;               // "-": standard output
  std::string plan_error;           // set when the job fails before it starts
  bool make_folder = false;         // the output's folder is made when missing
  std::unique_ptr<InputFile> held;  // the bytes, read already: a member's, standard input's
  std::size_t member_index = 0;     // a member not held: the headers before it in the archive
  Lane* lane = nullptr;             // ... and the lane that reads it
};

std::string job_name(const Job& job) {
  return job.member.empty() ? shown_name(job.input) : shown_name(job.input) + ":" + job.member;
}

// Planned jobs on their way to the workers.
struct Queue {
  std::mutex lock;
  std::condition_variable has_jobs;  // the workers wait here
  std::condition_variable has_room;  // the planning thread waits here
  std::deque<Job> waiting;
  std::size_t held_bytes = 0;
  std::size_t capacity = 1;
  bool closed = false;  // no more jobs will come
};

std::size_t held_size(const Job& job) { return job.held ? job.held->bytes.size() : 0; }

// Messages and the progress bar share standard error; the lock keeps lines whole.
struct Reporter {
  std::mutex lock;
  bool quiet = false;
  bool bar_allowed = false;  // standard error is a terminal and -q is not given
  bool bar_shown = false;
};

void clear_bar(Reporter& reporter) {
  if (reporter.bar_shown) {
    std::fputs("\r\x1b[K", stderr);
    reporter.bar_shown = false;
  }
}

void report(Reporter& reporter, const std::string& line) {
  const std::lock_guard<std::mutex> hold(reporter.lock);
  clear_bar(reporter);
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

void draw_bar(Reporter& reporter, std::size_t done, std::size_t total) {
  const std::lock_guard<std::mutex> hold(reporter.lock);
  const std::size_t filled = total == 0 ? 0 : done * kProgressBarWidth / total;
  std::string bar(kProgressBarWidth, ' ');
  std::fill_n(bar.begin(), filled, '#');
  std::fprintf(stderr, "\r\x1b[K[%s] %zu/%zu", bar.c_str(), done, total);
  std::fflush(stderr);
  reporter.bar_shown = true;
}

// What a worker keeps from one picture to the next.
struct Scratch {
  InputFile input;
  std::vector<uint8_t> output;
  // For outputs PNG, BMP, DJP and PMT: the picture in its planes, and the PNG writer's memory.
  planar_core::PlaneStore planes;
  png::IndexedWriter png;
  // For outputs of the four formats: the source as read (a PNG, or a picture of the four
  // formats as one index a pixel), and the picture made to fit. Obtained at their first use.
  png::ReadImage png_in;
  std::unique_ptr<planar_picture> picture;
  SourceImage source;
  std::vector<uint32_t> work;
  std::unique_ptr<planar_picture> fitted;
};

struct Batch {
  const Options& options;
  const Environment& environment;
  Queue queue{};
  Reporter reporter{};
  std::size_t files = 0;                // the files among the inputs, known before planning
  std::atomic<std::size_t> members{0};  // the archives' members planned so far
  std::atomic<std::size_t> done{0};     // jobs the workers finished
  std::atomic<std::size_t> failed{0};   // jobs and members that failed, and failures of a walk
  std::atomic<std::size_t> converted{0};
  std::atomic<std::size_t> skipped{0};  // files that are not pictures
  std::atomic<bool> stop{false};
  std::size_t workers = 1;
  std::mutex lanes_lock{};                             // for `lanes`
  std::vector<std::unique_ptr<ArchiveLanes>> lanes{};  // of the archives read so far
};

bool queue_job(Batch& batch, Job job);

// Queues a member listed for the lanes of its archive (unless it fails already).
bool queue_listed(Batch& batch, ArchiveLanes& lanes, Job job) {
  if (job.plan_error.empty()) job.lane = want_member(lanes, job.member_index);
  return queue_job(batch, std::move(job));
}

// The input's bytes into `scratch.input`: held already (standard input, or a member read by
// the planning thread), a member read here, or a file.
std::string obtain_input(const Job& job, Scratch& scratch) {
  if (job.held) {
    std::swap(scratch.input, *job.held);
    return "";
  }
  if (job.lane != nullptr) return take_member(*job.lane, job.member_index, scratch.input);
  return read_input(job.input, scratch.input);
}

// The name whose extension tells the format: the member's, or the file's.
const std::string& format_name(const Job& job) {
  return job.member.empty() ? job.input : job.member;
}

void report_warning(Batch& batch, const std::string& name, const std::string& warning) {
  report(batch.reporter, "planar: " + name + ": warning: " + warning + "\n");
}

// Reads one input for an output of the four formats into `scratch.source`: a PNG (told by
// its signature unless --from names a format) or a picture of the four formats. The size is
// checked before a PNG's colours are gathered.
std::string load_source(Batch& batch, const Job& job, const FitSettings& settings,
                        Scratch& scratch) {
  const std::string name = job_name(job);
  if (std::string reason = obtain_input(job, scratch); !reason.empty()) return reason;
  if (batch.options.from == PLANAR_UNKNOWN && is_png(scratch.input)) {
    const std::vector<uint8_t>& bytes = scratch.input.bytes;
    // A size no format holds is refused from the header, before the picture is decoded: a
    // small file may declare a picture of hundreds of megabytes.
    uint32_t width = 0, height = 0;
    if (png::header_size(bytes.data(), bytes.size(), width, height) && width <= INT_MAX &&
        height <= INT_MAX) {
      if (std::string reason =
              check_size(static_cast<int>(width), static_cast<int>(height), settings);
          !reason.empty()) {
        return reason;
      }
    }
    if (std::string reason = png::decode(bytes.data(), bytes.size(), scratch.png_in);
        !reason.empty()) {
      return "cannot read the PNG: " + reason;
    }
    if (std::string reason = check_size(scratch.png_in.width, scratch.png_in.height, settings);
        !reason.empty()) {
      return reason;
    }
    const std::string warning = source_of_png(scratch.png_in, scratch.source);
    if (!warning.empty()) report_warning(batch, name, warning);
    return "";
  }
  if (!scratch.picture) scratch.picture = std::make_unique_for_overwrite<planar_picture>();
  planar_format format = PLANAR_UNKNOWN;
  FileFacts facts;
  if (std::string reason = decode_input(format_name(job), batch.options.from, scratch.input,
                                        *scratch.picture, format, facts);
      !reason.empty()) {
    return reason;
  }
  for (const std::string& warning : facts.warnings) {
    report_warning(batch, name,
                   std::string("read as ") + planar_format_name(format) + ", " + warning);
  }
  source_of_picture(*scratch.picture, scratch.source);
  return "";
}

// Makes the input fit the format and encodes it into `scratch.output`.
std::string encode_job(Batch& batch, const Job& job, Scratch& scratch) {
  const Options& options = batch.options;
  const FitSettings settings{encoded_format(options.to), options.halve, options.nearest,
                             options.double_rows};
  if (std::string reason = load_source(batch, job, settings, scratch); !reason.empty()) {
    return reason;
  }
  if (!scratch.fitted) scratch.fitted = std::make_unique_for_overwrite<planar_picture>();
  const Fitted fitted = prepare_picture(scratch.source, settings, *scratch.fitted, scratch.work);
  if (!fitted.error.empty()) return fitted.error;
  for (const std::string& warning : fitted.warnings) report_warning(batch, job_name(job), warning);
  return encode_format(*scratch.fitted, settings.to, scratch.output);
}

// Decodes one input into PNG, BMP, DJP or PMT in `scratch.output`, the picture kept in its
// planes from the decoder to the writer.
std::string decode_job(Batch& batch, const Job& job, Scratch& scratch) {
  planar_format format = PLANAR_UNKNOWN;
  FileFacts facts;
  if (std::string reason = obtain_input(job, scratch); !reason.empty()) return reason;
  if (std::string reason = decode_input(format_name(job), batch.options.from, scratch.input,
                                        scratch.planes, format, facts);
      !reason.empty()) {
    return reason;
  }
  for (const std::string& warning : facts.warnings) {
    report_warning(batch, job_name(job),
                   std::string("read as ") + planar_format_name(format) + ", " + warning);
  }
  const EncodeSettings settings{batch.options.to, batch.options.double_rows,
                                batch.options.stored_levels,
                                batch.options.compression.value_or(kDefaultCompression)};
  // Decoded and inspected, the input's bytes are done with. Their memory, mapped already (a
  // BLK file is as large as the rows), takes the PNG rows, and the rows' memory the next input:
  // fresh pages cost more than the rest of packing the rows.
  if (settings.to == OutputFormat::png) std::swap(scratch.input.bytes, scratch.png.rows);
  return encode_picture(scratch.planes.picture, format, settings, scratch.png, scratch.output);
}

// Converts one input; reports its warnings and its failure.
std::string make_folders(const std::string& path);

void convert_job(Batch& batch, const Job& job, Scratch& scratch) {
  const std::string name = job_name(job);
  const auto fail = [&](const std::string& reason) {
    report(batch.reporter, "planar: " + name + ": " + reason + "\n");
    batch.failed.fetch_add(1);
  };
  if (!job.plan_error.empty()) return fail(job.plan_error);
  const std::string reason = encoded_format(batch.options.to) != PLANAR_UNKNOWN
                                 ? encode_job(batch, job, scratch)
                                 : decode_job(batch, job, scratch);
  if (!reason.empty()) return fail(reason);
  if (job.make_folder) {
    const std::string folder = job.output.substr(0, job.output.rfind('/'));
    if (std::string reason = make_folders(folder); !reason.empty()) {
      return fail("cannot make the folder " + folder + ": " + reason);
    }
  }
  if (std::string reason =
          write_output(job.output, scratch.output, batch.environment.umask_bits, &scratch.input);
      !reason.empty()) {
    return fail("cannot write " + (job.output == "-" ? "standard output" : job.output) + ": " +
                reason);
  }
  batch.converted.fetch_add(1);
  // A large input leaves no large buffer behind.
  if (scratch.input.bytes.capacity() > (1u << 20)) scratch.input.bytes = {};
  if (scratch.png_in.rgba.capacity() > (4u << 20)) scratch.png_in = {};
}

// The next job, or false when there are no more (or the batch stops).
bool take_job(Batch& batch, Job& job) {
  Queue& queue = batch.queue;
  std::unique_lock<std::mutex> hold(queue.lock);
  queue.has_jobs.wait(hold, [&] { return !queue.waiting.empty() || queue.closed || batch.stop; });
  if (batch.stop || queue.waiting.empty()) return false;
  job = std::move(queue.waiting.front());
  queue.waiting.pop_front();
  queue.held_bytes -= held_size(job);
  queue.has_room.notify_one();
  return true;
}

// Queues a planned job, waiting while the queue is full. False when the batch stops.
bool queue_job(Batch& batch, Job job) {
  Queue& queue = batch.queue;
  std::unique_lock<std::mutex> hold(queue.lock);
  const std::size_t bytes = held_size(job);
  queue.has_room.wait(hold, [&] {
    return batch.stop || (queue.waiting.size() < queue.capacity &&
                          (queue.held_bytes == 0 || queue.held_bytes + bytes <= kQueuedBytes));
  });
  if (batch.stop) return false;
  queue.held_bytes += bytes;
  queue.waiting.push_back(std::move(job));
  queue.has_jobs.notify_one();
  return true;
}

void close_queue(Batch& batch) {
  const std::lock_guard<std::mutex> hold(batch.queue.lock);
  batch.queue.closed = true;
  batch.queue.has_jobs.notify_all();
}

// Stops the batch: every thread that waits is woken to see it.
void stop_batch(Batch& batch) {
  {
    const std::lock_guard<std::mutex> hold(batch.queue.lock);
    batch.stop = true;
    batch.queue.has_jobs.notify_all();
    batch.queue.has_room.notify_all();
  }
  const std::lock_guard<std::mutex> hold(batch.lanes_lock);
  for (const std::unique_ptr<ArchiveLanes>& lanes : batch.lanes) wake_lanes(*lanes);
}

void work(Batch& batch) {
  Scratch scratch;
  Job job;
  while (take_job(batch, job)) {
    convert_job(batch, job, scratch);
    job.held.reset();
    batch.done.fetch_add(1);
  }
}

bool is_folder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Makes `path` and the folders above it that are missing; gives "" or the system's reason.
std::string make_folders(const std::string& path) {
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string prefix = path.substr(0, end);
    if (!prefix.empty() && ::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
      return std::strerror(errno);
    }
    if (end == std::string::npos) break;
  }
  return is_folder(path) ? "" : std::strerror(ENOTDIR);
}

// The absolute path with "." and ".." worked out by name, to tell two outputs apart.
std::string normal_path(const std::string& path, const std::string& folder) {
  const std::string whole = path.starts_with('/') ? path : folder + "/" + path;
  std::vector<std::string> parts;
  for (std::size_t at = 0; at <= whole.size();) {
    std::size_t end = whole.find('/', at);
    if (end == std::string::npos) end = whole.size();
    const std::string part = whole.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string normal;
  for (const std::string& part : parts) normal += "/" + part;
  return normal.empty() ? "/" : normal;
}

// Where the outputs go, and which are taken.
struct Planner {
  const char* extension = ".png";
  std::string single_output;  // -o of one picture: its output file ("-": standard output)
  std::string folder;         // -o of several: the folder, ending in "/"; "" beside the inputs
  std::string working_folder;
  std::unordered_map<std::string, std::size_t> claimed;  // output path -> its first input
  std::vector<std::string> claimed_by;                   // the inputs that claimed, in order
};

// Decides whether -o names a file or a folder, and makes the folder. Gives the reason when
// the output folder cannot be had.
std::string prepare_outputs(const Options& options, const Expansion& expansion, Planner& planner) {
  planner.extension = output_extension(options.to);
  const bool several = options.files.size() > 1 || expansion.collections;
  if (options.output && *options.output != "-") {
    const std::string& output = *options.output;
    const bool exists_as_folder = is_folder(output);
    if (several || output.ends_with('/') || exists_as_folder) {
      if (!exists_as_folder) {
        struct stat info {};
        if (::stat(output.c_str(), &info) == 0) {
          return output + ": " + std::strerror(ENOTDIR) + " (several inputs need a folder)";
        }
        if (std::string reason = make_folders(output); !reason.empty()) {
          return "cannot make the folder " + output + ": " + reason;
        }
      }
      planner.folder = output.ends_with('/') ? output : output + "/";
    } else {
      planner.single_output = output;
    }
  } else if (options.output) {
    planner.single_output = "-";
  }
  if (several) {
    std::vector<char> buffer(PATH_MAX);
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) planner.working_folder = buffer.data();
  }
  return "";
}

// Gives `job` its output: `below` is its path under -o's folder, `beside` its path without
// -o. `several`: other inputs may claim the same output, so the first one keeps it.
void plan_output(Planner& planner, Job& job, const std::string& below, const std::string& beside,
                 bool several) {
  if (!planner.single_output.empty()) {
    job.output = planner.single_output;
  } else if (!planner.folder.empty()) {
    job.output = planner.folder + replace_extension(below, planner.extension);
    job.make_folder = below.find('/') != std::string::npos;
  } else {
    job.output = replace_extension(beside, planner.extension);
  }
  if (job.output == "-" || !several) return;
  const auto [first, fresh] = planner.claimed.emplace(
      normal_path(job.output, planner.working_folder), planner.claimed_by.size());
  if (!fresh) {
    job.plan_error = "not converted: its output " + job.output + " is the output of " +
                     planner.claimed_by[first->second] + " too";
    return;
  }
  planner.claimed_by.push_back(job_name(job));
}

void report_skipped(Batch& batch, const std::string& name, const std::string& reason) {
  batch.skipped.fetch_add(1);
  if (batch.options.verbose)
    report(batch.reporter, "planar: " + name + ": skipped: " + reason + "\n");
}

void report_failed(Batch& batch, const std::string& name, const std::string& reason) {
  batch.failed.fetch_add(1);
  report(batch.reporter, "planar: " + name + ": " + reason + "\n");
}

// Plans and queues every input in order, an archive's members as they are read.
void produce(Batch& batch, const Expansion& expansion, Planner& planner) {
  const bool several = expansion.entries.size() > 1 || expansion.collections;
  for (const Entry& entry : expansion.entries) {
    if (batch.stop) break;
    const std::string name = shown_name(entry.path);
    switch (entry.kind) {
      case EntryKind::skipped:
        report_skipped(batch, name, entry.reason);
        break;
      case EntryKind::failed:
        report_failed(batch, name, entry.reason);
        break;
      case EntryKind::picture: {
        Job job{entry.path, "", "", "", false, nullptr};
        if (entry.path == "-") {
          job.held = std::make_unique<InputFile>();
          if (std::string reason = finish_standard_input(expansion, *job.held); !reason.empty()) {
            report_failed(batch, name, reason);
            batch.done.fetch_add(1);  // done with, as far as the count of the rest goes
            break;
          }
        }
        plan_output(planner, job, entry.below, entry.path, several);
        queue_job(batch, std::move(job));
        break;
      }
      case EntryKind::archive: {
        const std::string folder_below = collection_folder(entry.below);
        const std::string folder_beside = collection_folder(entry.path);
        MemberEvents events;
        events.skipped = [&](const std::string& member, const std::string& reason) {
          report_skipped(batch, member.empty() ? name : name + ":" + member, reason);
        };
        events.failed = [&](const std::string& member, const std::string& reason) {
          report_failed(batch, member.empty() ? name : name + ":" + member, reason);
        };
        events.picture = [&](const std::string& member, const std::string& path, InputFile& input) {
          Job job{entry.path, member, "", "", false, std::make_unique<InputFile>()};
          std::swap(*job.held, input);
          const std::string below = entry.path == "-" ? path : folder_below + "/" + path;
          plan_output(planner, job, below, folder_beside + "/" + path, true);
          job.make_folder = true;
          batch.members.fetch_add(1);
          return queue_job(batch, std::move(job));
        };
        ArchiveLanes* lanes = nullptr;
        if (entry.side_readers > 0) {
          const std::lock_guard<std::mutex> hold(batch.lanes_lock);
          batch.lanes.push_back(std::make_unique<ArchiveLanes>());
          lanes = batch.lanes.back().get();
          lanes->path = entry.path;
          lanes->charset = batch.options.name_charset;
          lanes->stop = &batch.stop;
          lanes->count = std::min(entry.side_readers, batch.workers);
          events.listed = [&](const std::string& member, const std::string& path,
                              std::size_t index) {
            Job job{entry.path, member, "", "", true, nullptr, index, nullptr};
            plan_output(planner, job, folder_below + "/" + path, folder_beside + "/" + path, true);
            job.make_folder = true;
            batch.members.fetch_add(1);
            return queue_listed(batch, *lanes, std::move(job));
          };
        }
        read_archive(entry, expansion, batch.options, events);
        if (lanes != nullptr) close_lanes(*lanes);
        break;
      }
    }
  }
  close_queue(batch);
}

// Runs the workers to the end, drawing progress and watching for an interrupt. Gives the
// signal that stopped the batch, or 0.
int run_pool(Batch& batch, int workers, const Expansion& expansion, Planner& planner) {
  sigset_t stopping;
  sigemptyset(&stopping);
  sigaddset(&stopping, SIGINT);
  sigaddset(&stopping, SIGTERM);
  sigaddset(&stopping, SIGHUP);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &stopping, &before);  // the workers inherit the mask
  const int signals = signalfd(-1, &stopping, SFD_CLOEXEC);
  const int finished = eventfd(0, EFD_CLOEXEC);

  std::vector<std::thread> threads;
  threads.emplace_back([&batch, &expansion, &planner] { produce(batch, expansion, planner); });
  for (int i = 0; i < workers; ++i) {
    threads.emplace_back([&batch, finished] {
      work(batch);
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t wrote = ::write(finished, &one, sizeof one);
    });
  }

  const Clock::time_point start = Clock::now();
  int stopped_by = 0;
  int running = workers;
  while (running > 0) {
    pollfd watched[2] = {{finished, POLLIN, 0}, {signals, POLLIN, 0}};
    const int ready = ::poll(watched, signals >= 0 ? 2 : 1, kProgressTickMs);
    if (ready > 0 && (watched[0].revents & POLLIN)) {
      uint64_t count = 0;
      if (::read(finished, &count, sizeof count) == sizeof count)
        running -= static_cast<int>(count);
    }
    if (ready > 0 && signals >= 0 && (watched[1].revents & POLLIN)) {
      signalfd_siginfo info{};
      if (::read(signals, &info, sizeof info) == sizeof info && stopped_by == 0) {
        stopped_by = static_cast<int>(info.ssi_signo);
        stop_batch(batch);
      }
    }
    if (running > 0 && batch.reporter.bar_allowed && Clock::now() - start >= kProgressDelay) {
      draw_bar(batch.reporter, batch.done.load(), batch.files + batch.members.load());
    }
  }
  for (std::thread& thread : threads) thread.join();
  if (signals >= 0) ::close(signals);
  if (finished >= 0) ::close(finished);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return stopped_by;
}

}  // namespace

int run_convert(const Options& options, const Environment& environment) {
  if (!options.name_charset.empty()) {
    if (std::string reason = check_charset(options.name_charset); !reason.empty()) {
      std::fprintf(stderr, "planar: %s\nTry 'planar --help'.\n", reason.c_str());
      return 2;
    }
  }
  Batch batch{.options = options, .environment = environment};
  batch.reporter.quiet = options.quiet;
  batch.reporter.bar_allowed = environment.error_is_terminal && !options.quiet;
  const Expansion expansion = expand_inputs(options);
  if (expansion.collections && options.output == "-") {
    std::fprintf(stderr,
                 "planar: -o - writes one picture to standard output, and a folder or an "
                 "archive holds several\nTry 'planar --help'.\n");
    return 2;
  }
  Planner planner;
  if (std::string reason = prepare_outputs(options, expansion, planner); !reason.empty()) {
    std::fprintf(stderr, "planar: %s\n", reason.c_str());
    return 1;
  }

  const std::size_t wanted = options.jobs > 0 ? static_cast<std::size_t>(options.jobs)
                                              : static_cast<std::size_t>(environment.processors);
  int stopped_by = 0;
  batch.files = static_cast<std::size_t>(
      std::count_if(expansion.entries.begin(), expansion.entries.end(),
                    [](const Entry& entry) { return entry.kind == EntryKind::picture; }));
  if (expansion.entries.size() == 1 && expansion.entries[0].kind != EntryKind::archive) {
    // One picture takes milliseconds: no threads, no progress.
    batch.queue.capacity = 1;
    produce(batch, expansion, planner);
    work(batch);
  } else {
    const bool archives = expansion.collections &&
                          std::any_of(expansion.entries.begin(), expansion.entries.end(),
                                      [](const Entry& e) { return e.kind == EntryKind::archive; });
    const std::size_t workers =
        std::max<std::size_t>(1, archives ? wanted : std::min(wanted, batch.files));
    batch.queue.capacity = workers * kQueuedPerWorker;
    batch.workers = workers;
    stopped_by = run_pool(batch, static_cast<int>(workers), expansion, planner);
  }

  const std::size_t failed = batch.failed.load();
  const std::size_t converted = batch.converted.load();
  const std::size_t skipped = batch.skipped.load();
  // The files not reached and the members planned but not converted; the members of an
  // archive not read yet are not known.
  const std::size_t not_started = batch.files + batch.members.load() - batch.done.load();
  if (!options.quiet) {
    std::string summary =
        std::to_string(converted) + " converted, " + std::to_string(failed) + " failed";
    if (skipped > 0) summary += ", " + std::to_string(skipped) + " skipped";
    if (not_started > 0)
      summary += ", " + std::to_string(not_started) + " not started (interrupted)";
    report(batch.reporter, summary + "\n");
  }
  if (stopped_by != 0) {
    // End as the signal would have ended the process, so a calling shell sees it.
    std::signal(stopped_by, SIG_DFL);
    std::raise(stopped_by);
  }
  return failed > 0 || not_started > 0 ? 1 : 0;
}

}  // namespace tool
