// planar convert: every input decoded, encoded and written by a pool of workers.
//
// The outputs are planned first, in the order of the inputs: inputs that are already what the
// run writes are skipped, and inputs that would write one output (one file, whatever the names
// that lead to it) are chained, so that the output goes to the first of them that converts and
// the others fail without overwriting it. The workers then take inputs one at a time; each
// keeps its own picture and buffers, so memory grows with the number of workers, and with the
// number of files only by their names. The main thread draws the progress bar and watches for a
// stopping signal: on one, it removes the hidden names that exist and ends the process at once,
// whatever the workers are doing, the pictures at hand abandoned.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "png/png_read.h"
#include "tool/commands.h"
#include "tool/encode.h"
#include "tool/prepare.h"
#include "tool/signals.h"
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

constexpr uint32_t kNoJob = UINT32_MAX;

enum class Outcome : uint8_t { pending, converted, failed };

// One input and what becomes of it.
struct Job {
  std::string input;
  std::string output;                  // "-": standard output
  uint32_t earlier = kNoJob;           // the job before this one that writes the same output
  bool shared = false;                 // a later job writes the same output and waits for this one
  bool skipped = false;                // already what this run writes: not converted
  Outcome outcome = Outcome::pending;  // guarded by Batch::claims where `shared`
};

// Messages and the progress bar share standard error; the lock keeps lines whole.
struct Reporter {
  std::timed_mutex lock;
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
  const std::lock_guard<std::timed_mutex> hold(reporter.lock);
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
  std::fill_n(bar.begin(), total == 0 ? 0 : done * cells / total, '#');
  return "[" + bar + "] " + count;
}

void draw_bar(Reporter& reporter, std::size_t done, std::size_t total) {
  const std::lock_guard<std::timed_mutex> hold(reporter.lock);
  const std::string line = bar_line(done, total, terminal_columns(STDERR_FILENO));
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
  std::vector<Job> jobs;
  OutputRules rules;
  Temporaries temporaries;
  Reporter reporter;
  std::size_t skipped = 0;  // decided in planning
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};  // converted or failed
  std::atomic<std::size_t> failed{0};
  std::atomic<bool> stop{false};
  // The outcomes of jobs whose output a later job waits for.
  std::mutex claims;
  std::condition_variable settled;
};

void report_warning(Batch& batch, const std::string& name, const std::string& warning) {
  report(batch.reporter, "planar: " + name + ": warning: " + warning + "\n");
}

// Reads one input for an output of the four formats into `scratch.source`: a PNG (told by
// its signature unless --from names a format) or a picture of the four formats. The size is
// checked before a PNG's colours are gathered.
std::string load_source(Batch& batch, const Job& job, const FitSettings& settings,
                        Scratch& scratch) {
  const std::string name = shown_name(job.input);
  if (std::string reason = read_input(job.input, scratch.input); !reason.empty()) return reason;
  if (batch.options.from == PLANAR_UNKNOWN && is_png(scratch.input)) {
    const std::vector<uint8_t>& bytes = scratch.input.bytes;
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
  if (std::string reason = decode_input(job.input, batch.options.from, scratch.input,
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
  for (const std::string& warning : fitted.warnings)
    report_warning(batch, shown_name(job.input), warning);
  return encode_format(*scratch.fitted, settings.to, scratch.output);
}

// Decodes one input into PNG, BMP, DJP or PMT in `scratch.output`, the picture kept in its
// planes from the decoder to the writer.
std::string decode_job(Batch& batch, const Job& job, Scratch& scratch) {
  planar_format format = PLANAR_UNKNOWN;
  FileFacts facts;
  if (std::string reason =
          load_file(job.input, batch.options.from, scratch.input, scratch.planes, format, facts);
      !reason.empty()) {
    return reason;
  }
  for (const std::string& warning : facts.warnings) {
    report_warning(batch, shown_name(job.input),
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

// The job before `job` that converted into the same output, waiting for those still at work
// (they were taken before this one, so they are); kNoJob when none did.
uint32_t converted_before(Batch& batch, const Job& job) {
  std::unique_lock<std::mutex> hold(batch.claims);
  for (uint32_t e = job.earlier; e != kNoJob; e = batch.jobs[e].earlier) {
    const Job& first = batch.jobs[e];
    batch.settled.wait(hold, [&] { return first.outcome != Outcome::pending; });
    if (first.outcome == Outcome::converted) return e;
  }
  return kNoJob;
}

void settle(Batch& batch, Job& job, Outcome outcome) {
  if (!job.shared) return;
  {
    const std::lock_guard<std::mutex> hold(batch.claims);
    job.outcome = outcome;
  }
  batch.settled.notify_all();
}

// Converts one input; reports its warnings and its failure. True when it converted.
bool convert_job(Batch& batch, const Job& job, Scratch& scratch) {
  const std::string name = shown_name(job.input);
  const auto fail = [&](const std::string& reason) {
    report(batch.reporter, "planar: " + name + ": " + reason + "\n");
    batch.failed.fetch_add(1);
    return false;
  };
  const std::string reason = encoded_format(batch.options.to) != PLANAR_UNKNOWN
                                 ? encode_job(batch, job, scratch)
                                 : decode_job(batch, job, scratch);
  if (!reason.empty()) return fail(reason);
  // The output belongs to the first input, in the order given, that converts into it.
  if (const uint32_t first = converted_before(batch, job); first != kNoJob) {
    return fail("not converted: its output " + job.output + " is the output of " +
                shown_name(batch.jobs[first].input) + " too");
  }
  if (std::string reason =
          write_output(job.output, scratch.output, batch.rules, batch.temporaries, &scratch.input);
      !reason.empty()) {
    return fail("cannot write " + (job.output == "-" ? "standard output" : job.output) + ": " +
                reason);
  }
  // A large input leaves no large buffer behind.
  if (scratch.input.bytes.capacity() > (1u << 20)) scratch.input.bytes = {};
  if (scratch.png_in.rgba.capacity() > (4u << 20)) scratch.png_in = {};
  return true;
}

void work(Batch& batch) {
  Scratch scratch;
  while (!batch.stop.load()) {
    const std::size_t i = batch.next.fetch_add(1);
    if (i >= batch.jobs.size()) break;
    Job& job = batch.jobs[i];
    if (job.skipped) continue;
    const bool converted = convert_job(batch, job, scratch);
    settle(batch, job, converted ? Outcome::converted : Outcome::failed);
    batch.done.fetch_add(1);
  }
}

std::string file_name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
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

// Decides every output. Gives a reason when the output folder cannot be had.
std::string plan_outputs(const Options& options, std::vector<Job>& jobs) {
  const char* extension = output_extension(options.to);
  std::string folder;
  if (options.output && *options.output != "-") {
    const std::string& output = *options.output;
    const bool exists_as_folder = is_folder(output);
    if (options.files.size() > 1 || output.ends_with('/') || exists_as_folder) {
      if (!exists_as_folder) {
        struct stat info {};
        if (::stat(output.c_str(), &info) == 0) {
          return output + ": " + std::strerror(ENOTDIR) + " (several inputs need a folder)";
        }
        if (std::string reason = make_folders(output); !reason.empty()) {
          return "cannot make the folder " + output + ": " + reason;
        }
      }
      folder = output.ends_with('/') ? output : output + "/";
    }
  }
  jobs.reserve(options.files.size());
  for (const std::string& input : options.files) {
    Job job;
    job.input = input;
    if (options.output && folder.empty()) {
      job.output = *options.output;
    } else if (!folder.empty()) {
      job.output = folder + replace_extension(file_name_of(input), extension);
    } else {
      job.output = replace_extension(input, extension);
    }
    jobs.push_back(std::move(job));
  }
  return "";
}

// Marks the inputs that are already what this run writes (a PNG, BMP, DJP or PMT by its
// content, its name not one of the four formats', to -t png, bmp, djp or pmt without
// --from), so that a folder converted once converts again; each gets a note.
void skip_finished(Batch& batch) {
  const Options& options = batch.options;
  if (encoded_format(options.to) != PLANAR_UNKNOWN || options.from != PLANAR_UNKNOWN) return;
  std::vector<uint8_t> start;
  for (Job& job : batch.jobs) {
    if (job.input == "-" || planar_detect(nullptr, 0, job.input.c_str()) != PLANAR_UNKNOWN) {
      continue;
    }
    if (!read_start(job.input, kFinishedMagicBytes, start).empty()) continue;  // fails later
    if (planar_detect(start.data(), start.size(), job.input.c_str()) != PLANAR_UNKNOWN) continue;
    const char* kind = finished_kind(start.data(), start.size());
    if (kind == nullptr) continue;
    job.skipped = true;
    ++batch.skipped;
    if (!options.quiet) {
      report(batch.reporter,
             "planar: " + job.input + ": skipped: already a " + kind + " picture\n");
    }
  }
}

// The files that are the run's inputs (the skipped ones aside, which an output may replace):
// no output replaces one of them.
void protect_inputs(Batch& batch) {
  batch.rules.inputs.reserve(batch.jobs.size() - batch.skipped);
  for (const Job& job : batch.jobs) {
    FileId id;
    if (!job.skipped && file_id(job.input, id)) batch.rules.inputs.push_back(id);
  }
  std::sort(batch.rules.inputs.begin(), batch.rules.inputs.end());
}

// Chains the jobs whose outputs are one file: the same name in the same folder, the folder
// told by the file it is (so that `same/a.png` and `a.png` are one with `same -> .`).
void chain_shared_outputs(std::vector<Job>& jobs) {
  if (jobs.size() < 2) return;
  std::unordered_map<std::string, FileId> folders;  // by path; few in any run
  const auto key_of = [&](const Job& job) {
    const std::size_t slash = job.output.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : job.output.substr(0, slash + 1);
    auto found = folders.find(folder);
    if (found == folders.end()) {
      FileId id;
      if (!file_id(folder, id)) id = {};  // a missing folder fails each of its outputs anyway
      found = folders.emplace(folder, id).first;
    }
    return std::pair{found->second, std::string_view(job.output).substr(slash + 1)};
  };
  // By a hash of the key first, so that the per-input cost is 16 bytes while planning.
  std::vector<std::pair<std::size_t, std::size_t>> hashes;  // (hash, job)
  hashes.reserve(jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (jobs[i].skipped || jobs[i].output == "-") continue;
    const auto [folder, name] = key_of(jobs[i]);
    const std::size_t hash = std::hash<std::string_view>{}(name) ^
                             (std::hash<uint64_t>{}(folder.inode) * 31 + folder.device);
    hashes.emplace_back(hash, i);
  }
  std::sort(hashes.begin(), hashes.end());
  for (std::size_t at = 1; at < hashes.size(); ++at) {
    // Each job is chained to the nearest job before it with the same key.
    for (std::size_t back = at; back-- > 0 && hashes[back].first == hashes[at].first;) {
      Job& earlier = jobs[hashes[back].second];
      Job& later = jobs[hashes[at].second];
      if (key_of(earlier) == key_of(later)) {
        later.earlier = static_cast<uint32_t>(hashes[back].second);
        earlier.shared = true;
        break;
      }
    }
  }
}

std::string summary_of(const Batch& batch) {
  const std::size_t failed = batch.failed.load();
  const std::size_t converted = batch.done.load() - failed;
  const std::size_t left = batch.jobs.size() - batch.skipped - batch.done.load();
  std::string summary =
      std::to_string(converted) + " converted, " + std::to_string(failed) + " failed";
  if (batch.skipped > 0) summary += ", " + std::to_string(batch.skipped) + " skipped";
  if (left > 0) summary += ", " + std::to_string(left) + " not converted (interrupted)";
  return summary + "\n";
}

// Ends the run on a stopping signal: the hidden names that exist are removed and the summary
// said, while the workers are left as they are (one may wait on a pipe that never ends).
[[noreturn]] void end_on_signal(Batch& batch, int signal) {
  batch.stop.store(true);
  end_outputs(batch.temporaries);
  // A worker may hold standard error while it is blocked writing to it: the last word is
  // said only when it is free.
  if (!batch.options.quiet && batch.reporter.lock.try_lock_for(kLastWordWait)) {
    clear_bar(batch.reporter);
    std::fputs(summary_of(batch).c_str(), stderr);
    std::fflush(stderr);
  }
  end_by_signal(signal);
}

// Starts the workers and waits for them, drawing progress and watching for a stopping signal,
// on which it ends the process. Runs the jobs in this thread when no worker can be started.
void run_pool(Batch& batch, int workers) {
  SignalWatch watch = watch_stop_signals();  // the workers inherit the blocked signals
  const int finished = eventfd(0, EFD_CLOEXEC);

  std::vector<std::thread> threads;
  for (int i = 0; i < workers; ++i) {
    try {
      threads.emplace_back([&batch, finished] {
        work(batch);
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t wrote = ::write(finished, &one, sizeof one);
      });
    } catch (const std::system_error& error) {
      // Threads are limited (RLIMIT_NPROC, the address space): the run goes on with those had.
      if (!batch.options.quiet) {
        report(batch.reporter, "planar: note: " + std::to_string(i) + " of " +
                                   std::to_string(workers) + " workers started (" + error.what() +
                                   ")\n");
      }
      break;
    }
  }
  if (threads.empty()) {
    stop_watching(watch);
    work(batch);
  }

  const Clock::time_point start = Clock::now();
  int running = static_cast<int>(threads.size());
  while (running > 0) {
    pollfd watched[2] = {{finished, POLLIN, 0}, {watch.fd, POLLIN, 0}};
    const int ready = ::poll(watched, watch.fd >= 0 ? 2 : 1, kProgressTickMs);
    if (ready > 0 && (watched[0].revents & POLLIN)) {
      uint64_t count = 0;
      if (::read(finished, &count, sizeof count) == sizeof count) {
        running -= static_cast<int>(count);
      }
    }
    if (ready > 0 && watch.fd >= 0 && (watched[1].revents & POLLIN)) {
      if (const int signal = take_stop_signal(watch); signal != 0) end_on_signal(batch, signal);
    }
    if (running > 0 && batch.reporter.bar_allowed && Clock::now() - start >= kProgressDelay) {
      draw_bar(batch.reporter, batch.done.load(), batch.jobs.size() - batch.skipped);
    }
  }
  for (std::thread& thread : threads) thread.join();
  if (finished >= 0) ::close(finished);
  if (!threads.empty()) stop_watching(watch);
}

}  // namespace

int run_convert(const Options& options, const Environment& environment) {
  Batch batch{options};
  batch.reporter.quiet = options.quiet;
  batch.reporter.bar_allowed = environment.error_is_terminal && !options.quiet;
  if (std::string reason = plan_outputs(options, batch.jobs); !reason.empty()) {
    std::fprintf(stderr, "planar: %s\n", reason.c_str());
    return 1;
  }
  // Only the -o of a single input names a device that is written directly (-o /dev/null).
  batch.rules.device_allowed =
      batch.jobs.size() == 1 && options.output && batch.jobs[0].output == *options.output;
  skip_finished(batch);
  protect_inputs(batch);
  chain_shared_outputs(batch.jobs);

  const std::size_t wanted = options.jobs > 0 ? static_cast<std::size_t>(options.jobs)
                                              : static_cast<std::size_t>(environment.processors);
  const std::size_t to_convert = batch.jobs.size() - batch.skipped;
  const int workers = static_cast<int>(std::max<std::size_t>(1, std::min(wanted, to_convert)));
  if (to_convert <= 1) {
    // One picture takes milliseconds: no threads, no progress. A stopping signal ends it as
    // the system ends a process, except while an output is put in place.
    work(batch);
  } else {
    run_pool(batch, workers);
  }

  if (!options.quiet) report(batch.reporter, summary_of(batch));
  return batch.failed.load() > 0 ? 1 : 0;
}

}  // namespace tool
