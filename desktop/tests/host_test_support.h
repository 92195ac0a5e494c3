// Test support for corvella-host: a temporary home and data folder, a fake process table, and
// the real program run over pipes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvella::test {

namespace fs = std::filesystem;
using nlohmann::json;

extern "C" char** environ;

inline std::string frame(std::string_view body) {
  std::string out;
  auto n = static_cast<std::uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  out += body;
  return out;
}

inline std::string frame_json(const json& value) { return frame(std::string_view(value.dump())); }

// Splits a stream of frames into their bodies; a trailing partial frame is kept as is.
inline std::vector<std::string> split_frames(std::string_view bytes) {
  std::vector<std::string> bodies;
  while (bytes.size() >= 4) {
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    if (bytes.size() < 4 + n) break;
    bodies.emplace_back(bytes.substr(4, n));
    bytes.remove_prefix(4 + n);
  }
  if (!bytes.empty()) bodies.emplace_back(std::string("<partial>") + std::string(bytes));
  return bodies;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A temporary HOME with XDG_DATA_HOME inside, the data folder created, and a fake process
// table in which the desktop program runs or not.
class HostSandbox {
 public:
  explicit HostSandbox(bool desktop_running = false, const fs::path& base = fs::temp_directory_path()) {
    std::string pattern = (base / "corvella-host-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    root_ = pattern;
    fs::create_directories(data_folder());
    fs::create_directories(root_ / "proc");
    set_desktop_running(desktop_running);
  }
  ~HostSandbox() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  HostSandbox(const HostSandbox&) = delete;
  HostSandbox& operator=(const HostSandbox&) = delete;

  void set_desktop_running(bool running) {
    fs::path entry = root_ / "proc" / "4242";
    if (running) {
      fs::create_directories(entry);
      write_file(entry / "comm", "corvella\n");
    } else {
      std::error_code ec;
      fs::remove_all(entry, ec);
    }
  }

  fs::path root() const { return root_; }
  fs::path data_folder() const { return root_ / "data" / "io.corvella.desktop"; }
  fs::path store() const { return data_folder() / "storage.json"; }

  std::vector<std::string> env() const {
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
      std::string_view var = *e;
      if (var.starts_with("HOME=") || var.starts_with("XDG_DATA_HOME=") ||
          var.starts_with("CORVELLA_HOST_PROC_ROOT="))
        continue;
      vars.emplace_back(var);
    }
    vars.push_back("HOME=" + (root_ / "home").string());
    vars.push_back("XDG_DATA_HOME=" + (root_ / "data").string());
    vars.push_back("CORVELLA_HOST_PROC_ROOT=" + (root_ / "proc").string());
    return vars;
  }

 private:
  fs::path root_;
};

// corvella-host started with pipes on its standard input and output.
class HostProcess {
 public:
  HostProcess(const std::vector<std::string>& env, const fs::path& cwd = {}) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> envp;
    for (const auto& v : env) envp.push_back(const_cast<char*>(v.c_str()));
    envp.push_back(nullptr);
    std::string program = CORVELLA_HOST_BINARY;
    char* argv[] = {program.data(), nullptr};
    // The host starts with default signal handling, whatever this test process ignores.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    if (posix_spawn(&pid_, program.c_str(), &actions, &attr, argv, envp.data()) != 0)
      throw std::runtime_error("spawn corvella-host");
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    signal(SIGPIPE, SIG_IGN);
  }
  ~HostProcess() {
    close_input();
    if (stdout_ >= 0) close(stdout_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Writes bytes to the host's input; false when the host no longer reads.
  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(stdin_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  bool send(const json& message) { return write(frame_json(message)); }

  // Stops reading the host's output, as a browser that went away.
  void close_output() {
    if (stdout_ >= 0) close(stdout_);
    stdout_ = -1;
  }

  void close_input() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
  }

  // The next frame's body; nothing at end of output or when `limit` passes first (a guard
  // against a hung host, not a measure of speed).
  std::optional<std::string> read_frame(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (buffer_.size() >= 4) {
        std::uint32_t n = 0;
        for (int i = 0; i < 4; ++i)
          n |= static_cast<std::uint32_t>(static_cast<unsigned char>(buffer_[i])) << (8 * i);
        if (buffer_.size() >= 4 + n) {
          std::string body = buffer_.substr(4, n);
          buffer_.erase(0, 4 + n);
          return body;
        }
      }
      if (!fill(deadline)) return std::nullopt;
    }
  }
  std::optional<json> read_json(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto body = read_frame(limit);
    if (!body) return std::nullopt;
    return json::parse(*body);
  }

  // Everything the host still writes until it closes its output.
  std::string read_rest(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (fill(deadline)) {
    }
    std::string out = std::move(buffer_);
    buffer_.clear();
    return out;
  }

  pid_t pid() const { return pid_; }

  // Waits for the host to end; its exit status, or -1 when it was killed by a signal.
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  bool fill(std::chrono::steady_clock::time_point deadline) {
    if (stdout_ < 0) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{stdout_, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready <= 0) return false;
    char chunk[65536];
    ssize_t n = ::read(stdout_, chunk, sizeof chunk);
    if (n <= 0) {
      close(stdout_);
      stdout_ = -1;
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string buffer_;
};

// Runs the host once: writes `input` (while reading its output), closes its input, and returns
// its whole output and exit status.
struct HostRun {
  std::string out;
  int status = -1;
};

inline HostRun run_host(const HostSandbox& box, std::string_view input) {
  HostProcess host(box.env());
  host.write(input);  // a host that stopped reading makes this fail; that is fine
  host.close_input();
  HostRun run;
  run.out = host.read_rest();
  run.status = host.wait();
  return run;
}

}  // namespace corvella::test
