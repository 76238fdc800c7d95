/*
 * Runs a built program as a child process and returns its exit status and what it printed. The
 * child's output comes through a pipe that ends only when each process has closed its write end,
 * so the closes matter as much as the reads. Fed input comes from a second process, which lets the
 * parent read output while input is still going in.
 */
#include "tests/support/files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

#ifndef PROGRAM_DIR
#error "PROGRAM_DIR must name the folder of the built programs"
#endif

namespace {

// The helper process behind a fed standard input: writes the pieces, then closes the pipe.
[[noreturn]] void feed(int fd, const RunOptions& options) {
  const std::size_t piece = options.piece_bytes == 0 ? options.input.size() : options.piece_bytes;
  // 5000 bytes in pieces of 2000 go out as 2000, 2000 and 1000; empty input writes nothing.
  for (std::size_t done = 0; done < options.input.size();) {
    const std::size_t count = std::min(piece, options.input.size() - done);
    // A write to a pipe may take fewer bytes than asked, so the rest of the piece is offered
    // again.
    for (std::size_t put = 0; put < count;) {
      const ssize_t n = write(fd, options.input.data() + done + put, count - put);
      if (n <= 0) _exit(1);  // the reader went away
      put += static_cast<std::size_t>(n);
    }
    done += count;
    if (options.pause_ms > 0) usleep(static_cast<useconds_t>(options.pause_ms) * 1000);
  }
  // _exit leaves the output buffers and exit handlers copied from the test process alone.
  _exit(0);
}

}  // namespace

ProcessResult run_process(const std::string& binary, const std::string& argv0,
                          const std::vector<std::string>& args, const std::string& workdir,
                          const RunOptions& options) {
  int out_pipe[2];
  if (pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
  int in_pipe[2] = {-1, -1};
  if (options.feed_input && pipe(in_pipe) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(argv0.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (options.feed_input) {
      dup2(in_pipe[0], STDIN_FILENO);
      close(in_pipe[0]);
      // Held open here, this write end would keep the program from ever seeing the end of its
      // input.
      close(in_pipe[1]);
    } else {
      const int null_in = open("/dev/null", O_RDONLY);
      dup2(null_in, STDIN_FILENO);
    }
    dup2(out_pipe[1], STDOUT_FILENO);
    close(out_pipe[0]);
    close(out_pipe[1]);
    if (options.file_size_limit > 0) {
      // Ignored, the signal that a write past the limit raises survives exec: the write
      // itself fails instead.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                         static_cast<rlim_t>(options.file_size_limit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    }
    // Comes before execv, so a relative `binary` is looked up from `workdir`.
    if (chdir(workdir.c_str()) != 0) _exit(127);
    execv(binary.c_str(), argv.data());
    // Reached only when execv fails; the caller then sees status 127.
    _exit(127);
  }
  pid_t feeder = -1;
  if (options.feed_input) {
    close(in_pipe[0]);
    feeder = fork();
    if (feeder < 0) throw std::runtime_error("fork failed");
    if (feeder == 0) {
      close(out_pipe[0]);
      close(out_pipe[1]);
      feed(in_pipe[1], options);
    }
    close(in_pipe[1]);
  }
  // With this copy open the read loop below would never meet the end of the output.
  close(out_pipe[1]);
  ProcessResult result;
  char chunk[4096];
  ssize_t got;
  while ((got = read(out_pipe[0], chunk, sizeof chunk)) > 0) result.out.append(chunk, got);
  close(out_pipe[0]);
  int wait_status = 0;
  // Waiting comes after the reading: a child blocked on a full pipe would never exit.
  waitpid(child, &wait_status, 0);
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  if (feeder > 0) waitpid(feeder, nullptr, 0);
  return result;
}

std::string program_path(const std::string& name) { return std::string(PROGRAM_DIR) + "/" + name; }
