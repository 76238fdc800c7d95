// planar convert: every input decoded, encoded and written by a pool of workers.
//
// The outputs are planned first, in the order of the inputs, so that a second input that
// would write the first one's output is known before anything is written. The workers then
// take inputs one at a time; each keeps its own picture and buffers, so memory grows with
// the number of workers, never with the number of files. The main thread draws the progress
// bar and watches for an interrupt: on one, the workers finish the picture at hand (no
// temporary file stays behind) and take no more.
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
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "png/png_read.h"
#include "tool/commands.h"
#include "tool/encode.h"
#include "tool/prepare.h"

namespace tool {

namespace {

using Clock = std::chrono::steady_clock;

// A batch shows its progress once it has run this long.
constexpr auto kProgressDelay = std::chrono::seconds(1);
constexpr int kProgressTickMs = 100;
constexpr int kProgressBarWidth = 30;

// One input and what becomes of it.
struct Job {
  std::string input;
  std::string output;      // "-": standard output
  std::string plan_error;  // set when the job fails before it starts
};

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
  std::vector<Job> jobs;
  Reporter reporter;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  std::atomic<std::size_t> failed{0};
  std::atomic<bool> stop{false};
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
    // A size no format holds is refused from the header, before the picture is decoded: a
    // small file may declare a picture of hundreds of megabytes.
    uint32_t width = 0, height = 0;
    if (png::header_size(bytes.data(), bytes.size(), width, height) && width <= INT_MAX &&
        height <= INT_MAX) {
      if (std::string reason = check_size(static_cast<int>(width), static_cast<int>(height),
                                          settings);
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
  const Fitted fitted = fit_picture(scratch.source, settings, *scratch.fitted, scratch.work);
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

// Converts one input; reports its warnings and its failure.
void convert_job(Batch& batch, const Job& job, Scratch& scratch) {
  const std::string name = shown_name(job.input);
  const auto fail = [&](const std::string& reason) {
    report(batch.reporter, "planar: " + name + ": " + reason + "\n");
    batch.failed.fetch_add(1);
  };
  if (!job.plan_error.empty()) return fail(job.plan_error);
  const std::string reason = encoded_format(batch.options.to) != PLANAR_UNKNOWN
                                 ? encode_job(batch, job, scratch)
                                 : decode_job(batch, job, scratch);
  if (!reason.empty()) return fail(reason);
  if (std::string reason =
          write_output(job.output, scratch.output, batch.environment.umask_bits, &scratch.input);
      !reason.empty()) {
    return fail("cannot write " + (job.output == "-" ? "standard output" : job.output) + ": " +
                reason);
  }
  // A large input leaves no large buffer behind.
  if (scratch.input.bytes.capacity() > (1u << 20)) scratch.input.bytes = {};
  if (scratch.png_in.rgba.capacity() > (4u << 20)) scratch.png_in = {};
}

void work(Batch& batch) {
  Scratch scratch;
  while (!batch.stop.load()) {
    const std::size_t i = batch.next.fetch_add(1);
    if (i >= batch.jobs.size()) break;
    convert_job(batch, batch.jobs[i], scratch);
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

// Decides every output, and for each the failure known before it starts (a second input
// writing the same output). Gives a reason when the output folder cannot be had.
std::string plan_jobs(const Options& options, std::vector<Job>& jobs) {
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
  std::string working_folder;
  if (options.files.size() > 1) {
    std::vector<char> buffer(PATH_MAX);
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) working_folder = buffer.data();
  }
  std::unordered_map<std::string, std::size_t> claimed;  // output path -> first job
  for (const std::string& input : options.files) {
    Job job{input, "", ""};
    if (options.output && folder.empty()) {
      job.output = *options.output;
    } else if (!folder.empty()) {
      job.output = folder + replace_extension(file_name_of(input), extension);
    } else {
      job.output = replace_extension(input, extension);
    }
    if (job.output != "-" && options.files.size() > 1) {
      const auto [first, fresh] =
          claimed.emplace(normal_path(job.output, working_folder), jobs.size());
      if (!fresh) {
        job.plan_error = "not converted: its output " + job.output + " is the output of " +
                         shown_name(jobs[first->second].input) + " too";
      }
    }
    jobs.push_back(std::move(job));
  }
  return "";
}

// Runs the workers to the end, drawing progress and watching for an interrupt. Gives the
// signal that stopped the batch, or 0.
int run_pool(Batch& batch, int workers) {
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
        batch.stop.store(true);
      }
    }
    if (running > 0 && batch.reporter.bar_allowed && Clock::now() - start >= kProgressDelay) {
      draw_bar(batch.reporter, batch.done.load(), batch.jobs.size());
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
  Batch batch{options, environment, {}, {}, {}, {}, {}, {}};
  batch.reporter.quiet = options.quiet;
  batch.reporter.bar_allowed = environment.error_is_terminal && !options.quiet;
  if (std::string reason = plan_jobs(options, batch.jobs); !reason.empty()) {
    std::fprintf(stderr, "planar: %s\n", reason.c_str());
    return 1;
  }

  const std::size_t wanted = options.jobs > 0 ? static_cast<std::size_t>(options.jobs)
                                              : static_cast<std::size_t>(environment.processors);
  const int workers = static_cast<int>(std::min(wanted, batch.jobs.size()));
  int stopped_by = 0;
  if (batch.jobs.size() == 1) {
    work(batch);  // one picture takes milliseconds: no threads, no progress
  } else {
    stopped_by = run_pool(batch, workers);
  }

  const std::size_t failed = batch.failed.load();
  const std::size_t converted = batch.done.load() - failed;
  const std::size_t skipped = batch.jobs.size() - batch.done.load();
  if (!options.quiet) {
    std::string summary =
        std::to_string(converted) + " converted, " + std::to_string(failed) + " failed";
    if (skipped > 0) summary += ", " + std::to_string(skipped) + " not started (interrupted)";
    report(batch.reporter, summary + "\n");
  }
  if (stopped_by != 0) {
    // End as the signal would have ended the process, so a calling shell sees it.
    std::signal(stopped_by, SIG_DFL);
    std::raise(stopped_by);
  }
  return failed > 0 || skipped > 0 ? 1 : 0;
}

}  // namespace tool
