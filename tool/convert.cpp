// planar convert: every input decoded, encoded and written by a pool of workers.
//
// The inputs are expanded first (folders walked, archives found: collection.h). One thread
// then plans the outputs in the order of the inputs and queues them for the workers. An
// archive's members are read ahead of the workers by a few lanes where each can be reached on
// its own (lanes.h), else by that thread, one after another, and queued with their bytes.
// Inputs whose outputs are one file (whatever the names that lead to it) take turns in that
// order: the output goes to the first of them that converts, and the others fail without
// overwriting it. The queue is short, so memory grows with the number of workers, and with the
// number of files only by their names. Each worker keeps its own picture and buffers. The main
// thread draws the progress bar and watches for a stopping signal: on one, it removes the
// hidden names that exist and ends the process at once, whatever the workers are doing, the
// pictures at hand abandoned.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "png/png_read.h"
#include "tool/archive.h"
#include "tool/collection.h"
#include "tool/commands.h"
#include "tool/encode.h"
#include "tool/lanes.h"
#include "tool/prepare.h"
#include "tool/signals.h"
#include "tool/system.h"
#include "tool/terminal.h"

namespace tool {

namespace {

using Clock = std::chrono::steady_clock;

// A batch shows its progress once it has run this long.
constexpr auto kProgressDelay = std::chrono::seconds(1);
constexpr int kProgressTickMs = 100;
constexpr std::size_t kMostBarCells = 50;
constexpr std::size_t kFewestBarCells = 5;
// A run that ends on a signal waits this long at most for standard error to be free.
constexpr auto kLastWordWait = std::chrono::milliseconds(200);
// The queue between the planning thread and the workers: a few inputs for each worker, and
// of members' bytes (read ahead from an archive) at most this much, or one member.
constexpr std::size_t kQueuedPerWorker = 4;
constexpr std::size_t kQueuedBytes = 1u << 20;

// One output file that several inputs of a run may write: they take turns in the order they
// were planned, and the first that converts keeps it. Guarded by Batch::claims.
struct Claim {
  uint32_t tickets = 0;  // turns given out (by the planning thread alone)
  uint32_t turn = 0;     // the turn of the first input that has not finished
  std::string owner;     // the input that converted into it; "" while none has
};

// One input and what becomes of it.
struct Job {
  std::string input;                // the file, or the archive that holds the member
  std::string member;               // the member's name in the archive; "" for a file
  std::string output;               // "-": standard output
  Claim* claim = nullptr;           // the output's turns, when other inputs may write it too
  uint32_t ticket = 0;              // this input's turn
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

// The bar as wide as the terminal has room for, one column to spare, so that it never wraps
// (a wrapped line would stay behind at every redraw).
std::string bar_line(std::size_t done, std::size_t total, int columns) {
  const std::string count = std::to_string(done) + "/" + std::to_string(total);
  const std::size_t room = columns > 1 ? static_cast<std::size_t>(columns) - 1 : 0;
  if (room < count.size() + 3 + kFewestBarCells) return count.size() <= room ? count : "";
  const std::size_t cells = std::min(kMostBarCells, room - count.size() - 3);
  std::string bar(cells, ' ');
  std::fill_n(bar.begin(), total == 0 ? 0 : std::min(done, total) * cells / total, '#');
  return "[" + bar + "] " + count;
}

void draw_bar(Reporter& reporter, std::size_t done, std::size_t total) {
  const std::lock_guard<std::mutex> hold(reporter.lock);
  const std::string line = bar_line(done, total, standard_error_columns());
  std::fprintf(stderr, "\r\x1b[K%s", line.c_str());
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
  explicit Batch(const Options& given) : options(given) {}
  const Options& options;
  Queue queue;
  Reporter reporter;
  OutputRules rules;
  Temporaries temporaries;
  std::mutex claims;
  std::condition_variable turns;        // a claim's turn has moved on
  Scratch* alone = nullptr;             // no worker could be started: jobs are converted as planned
  std::size_t files = 0;                // the files among the inputs, known before planning
  std::atomic<std::size_t> members{0};  // the archives' members planned so far
  std::atomic<std::size_t> unread{0};   // files that failed as they were planned (standard input)
  std::atomic<std::size_t> done{0};     // jobs the workers finished
  std::atomic<std::size_t> failed{0};   // jobs and members that failed, and failures of a walk
  std::atomic<std::size_t> converted{0};
  std::atomic<std::size_t> skipped{0};  // files that are not pictures, or are our outputs
  std::atomic<bool> stop{false};
  std::size_t workers = 1;
  std::mutex lanes_lock;                             // for `lanes`
  std::vector<std::unique_ptr<ArchiveLanes>> lanes;  // of the archives read so far
};

bool queue_job(Batch& batch, Job job);

// Queues a member listed for the lanes of its archive.
bool queue_listed(Batch& batch, ArchiveLanes& lanes, Job job) {
  job.lane = want_member(lanes, job.member_index);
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
              check_picture_size(static_cast<int>(width), static_cast<int>(height), settings);
          !reason.empty()) {
        return reason;
      }
    }
    if (std::string reason = png::decode(bytes.data(), bytes.size(), scratch.png_in);
        !reason.empty()) {
      return "cannot read the PNG: " + reason;
    }
    if (std::string reason =
            check_picture_size(scratch.png_in.width, scratch.png_in.height, settings);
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
  const Fitted fitted = fit_picture(scratch.source, settings, *scratch.fitted, scratch.work);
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

std::string make_folders(const std::string& path);

// Waits until the inputs planned before `job` with the same output have finished. Gives the
// one that converted into it, or "".
std::string wait_for_turn(Batch& batch, const Job& job) {
  std::unique_lock<std::mutex> hold(batch.claims);
  batch.turns.wait(hold, [&] { return job.claim->turn == job.ticket; });
  return job.claim->owner;
}

// Ends `job`'s turn at its output, in the order of the turns, so that the next may go on.
void pass_turn(Batch& batch, const Job& job, bool converted) {
  if (job.claim == nullptr) return;
  {
    std::unique_lock<std::mutex> hold(batch.claims);
    batch.turns.wait(hold, [&] { return job.claim->turn == job.ticket; });
    if (converted) job.claim->owner = job_name(job);
    ++job.claim->turn;
  }
  batch.turns.notify_all();
}

// Converts one input; reports its warnings and its failure. True when it converted.
bool convert_job(Batch& batch, const Job& job, Scratch& scratch) {
  const std::string name = job_name(job);
  const auto fail = [&](const std::string& reason) {
    report(batch.reporter, "planar: " + name + ": " + reason + "\n");
    batch.failed.fetch_add(1);
    return false;
  };
  const std::string reason = encoded_format(batch.options.to) != PLANAR_UNKNOWN
                                 ? encode_job(batch, job, scratch)
                                 : decode_job(batch, job, scratch);
  if (!reason.empty()) return fail(reason);
  // The output belongs to the first input, in the order planned, that converts into it.
  if (job.claim != nullptr) {
    if (const std::string owner = wait_for_turn(batch, job); !owner.empty()) {
      return fail("not converted: its output " + job.output + " is the output of " + owner +
                  " too");
    }
  }
  if (job.make_folder) {
    const std::string folder = job.output.substr(0, job.output.rfind('/'));
    if (std::string reason = make_folders(folder); !reason.empty()) {
      return fail("cannot make the folder " + folder + ": " + reason);
    }
  }
  if (std::string reason =
          write_output(job.output, scratch.output, batch.rules, batch.temporaries, &scratch.input);
      !reason.empty()) {
    // /dev/stdout is a link to a pipe or a terminal: standard output has a name of its own.
    const bool named_stream = reason == kNotRegular && batch.rules.device_allowed;
    return fail("cannot write " + (job.output == "-" ? "standard output" : job.output) + ": " +
                reason + (named_stream ? " (-o - writes to standard output)" : ""));
  }
  batch.converted.fetch_add(1);
  // A large input leaves no large buffer behind.
  if (scratch.input.bytes.capacity() > (1u << 20)) scratch.input.bytes = {};
  if (scratch.png_in.rgba.capacity() > (4u << 20)) scratch.png_in = {};
  return true;
}

// Converts one job to its end, its turn passed on.
void run_job(Batch& batch, Job& job, Scratch& scratch) {
  pass_turn(batch, job, convert_job(batch, job, scratch));
  job.held.reset();
  batch.done.fetch_add(1);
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
  if (batch.alone != nullptr) {
    run_job(batch, job, *batch.alone);
    return true;
  }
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

void work(Batch& batch) {
  Scratch scratch;
  Job job;
  while (take_job(batch, job)) run_job(batch, job, scratch);
}

// Makes `path` and the folders above it that are missing; gives "" or the system's reason.
std::string make_folders(const std::string& path) {
  const std::size_t first = std::max<std::size_t>(root_length(path), 1);
  for (std::size_t end = path.find('/', first);; end = path.find('/', end + 1)) {
    const std::string prefix = path.substr(0, end);
    if (const int reason = prefix.empty() ? 0 : make_folder(prefix);
        reason != 0 && reason != EEXIST) {
      return std::strerror(reason);
    }
    if (end == std::string::npos) break;
  }
  return is_folder(path) ? "" : std::strerror(ENOTDIR);
}

// The absolute path with "." and ".." worked out by name, for a folder not made yet.
std::string normal_path(const std::string& path, const std::string& folder) {
  const std::string whole = root_length(path) > 0 ? path : folder + "/" + path;
  const std::size_t root = root_length(whole);
  std::vector<std::string> parts;
  for (std::size_t at = root; at <= whole.size();) {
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
  std::string normal = whole.substr(0, root);
  for (const std::string& part : parts) {
    if (!normal.empty() && !normal.ends_with('/')) normal += '/';
    normal += part;
  }
  return normal.empty() ? "/" : normal;
}

// An output file: its folder (an index into Planner::folders) and its name there.
struct OutputKey {
  uint32_t folder = 0;
  std::string name;
  bool operator==(const OutputKey&) const = default;
};

struct OutputKeyHash {
  std::size_t operator()(const OutputKey& key) const {
    return std::hash<std::string>{}(key.name) * 31 + key.folder;
  }
};

// Where the outputs go, and which inputs may write the same one.
struct Planner {
  const char* extension = ".png";
  std::string single_output;  // -o of one picture: its output file ("-": standard output)
  std::string folder;         // -o of several: the folder, ending in "/"; "" beside the inputs
  std::string working_folder;
  std::unordered_map<std::string, uint32_t> folder_paths;      // folder path -> its index
  std::unordered_map<std::string, uint32_t> folders;           // folder key -> its index
  std::unordered_map<OutputKey, Claim, OutputKeyHash> claims;  // output -> its turns
};

// What tells a folder apart whatever the path that leads to it (`same/` and `./` with
// `same -> .`): the device and inode of the file it is, or, for a folder that the run is still
// to make, of the nearest folder above it that exists, followed by the rest of its path.
uint32_t folder_index(Planner& planner, const std::string& folder) {
  if (const auto found = planner.folder_paths.find(folder); found != planner.folder_paths.end()) {
    return found->second;
  }
  FileId id;
  std::string rest;
  if (!file_id(folder, id)) {
    std::string existing = normal_path(folder, planner.working_folder);
    while (!file_id(existing, id)) {
      const std::size_t root = root_length(existing);
      const std::size_t slash = existing.rfind('/');
      if (existing.size() <= root || slash == std::string::npos) {
        id = {};
        break;
      }
      rest = existing.substr(slash) + rest;
      existing = slash < root ? existing.substr(0, root) : existing.substr(0, slash);
    }
  }
  std::string key(reinterpret_cast<const char*>(&id), sizeof id);
  key += rest;
  const uint32_t index =
      planner.folders.emplace(std::move(key), static_cast<uint32_t>(planner.folders.size()))
          .first->second;
  planner.folder_paths.emplace(folder, index);
  return index;
}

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
        if (path_exists(output)) {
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
    planner.working_folder = working_folder();
  }
  return "";
}

// Gives `job` its output: `below` is its path under -o's folder, `beside` its path without
// -o. `several`: other inputs may write the same output, so `job` takes a turn at it.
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
  const std::size_t slash = job.output.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : job.output.substr(0, slash);
  OutputKey key{folder_index(planner, slash == 0 ? "/" : folder),
                name_key(job.output.substr(slash == std::string::npos ? 0 : slash + 1))};
  Claim& claim = planner.claims[std::move(key)];  // its address stays while the map grows
  job.claim = &claim;
  job.ticket = claim.tickets++;
}

// `told`: said without -v (a file named that is already one of our outputs).
void report_skipped(Batch& batch, const std::string& name, const std::string& reason,
                    bool told = false) {
  batch.skipped.fetch_add(1);
  if (batch.options.verbose || (told && !batch.options.quiet))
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
        report_skipped(batch, name, entry.reason, entry.told);
        break;
      case EntryKind::failed:
        report_failed(batch, name, entry.reason);
        break;
      case EntryKind::picture: {
        Job job{entry.path, "", "", nullptr, 0, false, nullptr};
        if (entry.path == "-") {
          job.held = std::make_unique<InputFile>();
          if (std::string reason = finish_standard_input(expansion, *job.held); !reason.empty()) {
            report_failed(batch, name, reason);
            batch.unread.fetch_add(1);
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
          Job job{entry.path, member, "", nullptr, 0, false, std::make_unique<InputFile>()};
          std::swap(*job.held, input);
          const std::string below = entry.path == "-" ? path : folder_below + "/" + path;
          plan_output(planner, job, below, folder_beside + "/" + path, true);
          job.make_folder = true;
          batch.members.fetch_add(1);
          return queue_job(batch, std::move(job));
        };
        ArchiveLanes* lanes = nullptr;
        // Lanes are threads: where none can be started, this thread reads the members.
        if (entry.side_readers > 0 && batch.alone == nullptr) {
          const std::lock_guard<std::mutex> hold(batch.lanes_lock);
          batch.lanes.push_back(std::make_unique<ArchiveLanes>());
          lanes = batch.lanes.back().get();
          lanes->path = entry.path;
          lanes->charset = batch.options.name_charset;
          lanes->stop = &batch.stop;
          lanes->count = std::min(entry.side_readers, batch.workers);
          if (!start_lanes(*lanes)) lanes = nullptr;
        }
        if (lanes != nullptr) {
          events.listed = [&](const std::string& member, const std::string& path,
                              std::size_t index) {
            Job job{entry.path, member, "", nullptr, 0, true, nullptr, index, nullptr};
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

std::string summary_of(const Batch& batch) {
  const std::size_t failed = batch.failed.load();
  const std::size_t converted = batch.converted.load();
  const std::size_t skipped = batch.skipped.load();
  // The pictures known (the files, and the members read so far) that did not come to an end.
  const std::size_t left =
      batch.files + batch.members.load() - batch.done.load() - batch.unread.load();
  std::string summary =
      std::to_string(converted) + " converted, " + std::to_string(failed) + " failed";
  if (skipped > 0) summary += ", " + std::to_string(skipped) + " skipped";
  if (left > 0) summary += ", " + std::to_string(left) + " not converted (interrupted)";
  return summary + "\n";
}

// Ends the run on a stopping signal: the hidden names that exist are removed and the summary
// said, while the workers are left as they are (one may wait on a pipe that never ends).
[[noreturn]] void end_on_signal(Batch& batch, int signal) {
  batch.stop = true;
  end_outputs(batch.temporaries);
  // A worker may hold standard error while it is blocked writing to it: the last word is said
  // only when it is free.
  if (!batch.options.quiet && lock_within(batch.reporter.lock, kLastWordWait)) {
    clear_bar(batch.reporter);
    std::fputs(summary_of(batch).c_str(), stderr);
    std::fflush(stderr);
  }
  end_by_signal(signal);
}

// Starts the planning thread and the workers and waits for them, drawing progress and
// watching for a stopping signal, on which it ends the process. Threads are limited
// (RLIMIT_NPROC, the address space): without a worker this thread converts, and without the
// planning thread too it plans and converts each job in turn, the signals left to end the
// process as they do (but while an output is put in place).
void run_pool(Batch& batch, int workers, const Expansion& expansion, Planner& planner) {
  SignalWatch watch = watch_stop_signals();  // the threads inherit the blocked signals
  FinishedCounter finished = open_finished_counter();
  const auto note_workers = [&](int started, const std::system_error& error) {
    if (batch.options.quiet) return;
    report(batch.reporter, "planar: note: " + std::to_string(started) + " of " +
                               std::to_string(workers) + " workers started (" +
                               error.code().message() + ")\n");
  };
  std::vector<std::thread> threads;
  try {
    threads.emplace_back([&batch, &expansion, &planner] { produce(batch, expansion, planner); });
  } catch (const std::system_error& error) {
    note_workers(1, error);
    stop_watching(watch);
    Scratch scratch;
    batch.alone = &scratch;
    produce(batch, expansion, planner);
    close_finished_counter(finished);
    return;
  }
  // The workers that are done are counted here; the counter of the system only wakes this
  // thread, and where it could not be had the waits time out and the count still holds.
  std::atomic<int> done_workers{0};
  int running = 0;
  for (; running < workers; ++running) {
    try {
      threads.emplace_back([&batch, &done_workers, finished] {
        work(batch);
        done_workers.fetch_add(1);
        count_finished(finished);
      });
    } catch (const std::system_error& error) {
      note_workers(std::max(running, 1), error);
      break;
    }
  }
  if (running == 0) {
    stop_watching(watch);
    work(batch);
  }

  const Clock::time_point start = Clock::now();
  while (done_workers.load() < running) {
    const int stopping = wait_for_workers(finished, watch, kProgressTickMs);
    if (stopping != 0) end_on_signal(batch, stopping);
    if (done_workers.load() < running && batch.reporter.bar_allowed &&
        Clock::now() - start >= kProgressDelay) {
      draw_bar(batch.reporter, batch.done.load(), batch.files + batch.members.load());
    }
  }
  for (std::thread& thread : threads) thread.join();
  close_finished_counter(finished);
  stop_watching(watch);
}

// The files among the inputs (the skipped ones aside, which an output may replace): no
// output replaces one of them.
void protect_inputs(const Expansion& expansion, OutputRules& rules) {
  rules.inputs.reserve(expansion.entries.size());
  for (const Entry& entry : expansion.entries) {
    FileId id;
    if (entry.kind != EntryKind::skipped && file_id(entry.path, id)) rules.inputs.push_back(id);
  }
  std::sort(rules.inputs.begin(), rules.inputs.end());
}

}  // namespace

int run_convert(const Options& options, const Environment& environment) {
  if (!options.name_charset.empty()) {
    if (std::string reason = check_charset(options.name_charset); !reason.empty()) {
      std::fprintf(stderr, "planar: %s\nTry 'planar --help'.\n", reason.c_str());
      return 2;
    }
  }
  Batch batch(options);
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
  // Only the -o of a single input names a device that is written directly (-o /dev/null).
  batch.rules.device_allowed = !planner.single_output.empty();
  protect_inputs(expansion, batch.rules);

  const std::size_t wanted = options.jobs > 0 ? static_cast<std::size_t>(options.jobs)
                                              : static_cast<std::size_t>(environment.processors);
  batch.files = static_cast<std::size_t>(
      std::count_if(expansion.entries.begin(), expansion.entries.end(),
                    [](const Entry& entry) { return entry.kind == EntryKind::picture; }));
  if (expansion.entries.size() == 1 && expansion.entries[0].kind != EntryKind::archive) {
    // One picture takes milliseconds: no threads, no progress. A stopping signal ends it as
    // the system ends a process, but not while an output is put in place.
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
    run_pool(batch, static_cast<int>(workers), expansion, planner);
  }

  if (!options.quiet) report(batch.reporter, summary_of(batch));
  return batch.failed.load() > 0 ? 1 : 0;
}

}  // namespace tool
