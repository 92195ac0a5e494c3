/*
 * Keeps one instance per folder and passes later command lines to it. An exclusive flock decides
 * the role: the start that gets it opens a Unix socket, and one that finds it held sends its
 * command line there as JSON. Connections wait in the socket's backlog until
 * listen_for_second_starts attaches a GLib source; from then on the main loop accepts them and
 * calls the handler. Descriptors, source, socket path and handler live in one process-wide Claim
 * until release_single_instance_claim lets them go.
 */
#include "lib/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "lib/program_path.h"

namespace corvella {

namespace {

constexpr std::size_t kMaxMessage = 4 * 1024 * 1024;
constexpr auto kConnectPatience = std::chrono::seconds(10);

// A descriptor of -1 and a source of 0 mean not held, so a release may follow a claim that stopped
// halfway, or another release.
struct Claim {
  int lock_fd = -1;
  int listen_fd = -1;
  std::string socket_path;
  guint source = 0;
  std::function<void(const std::vector<std::string>&)> on_second_instance;
};

Claim& claim() {
  static Claim c;
  return c;
}

bool fill_address(sockaddr_un& address, const std::string& path) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // The path needs room for its closing zero, already set by the memset: of Linux's 108 bytes, 107
  // can hold characters.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  return true;
}

bool send_all(int fd, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    // One call may take only part of the text. MSG_NOSIGNAL makes a vanished reader an error here
    // instead of a SIGPIPE, which by default ends the process.
    ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// The second start: connect (the first start may still be opening its socket) and send.
bool hand_over(const std::string& socket_path, const std::vector<std::string>& arguments) {
  sockaddr_un address;
  if (!fill_address(address, socket_path)) return false;
  nlohmann::json command_line = nlohmann::json::array();
  command_line.push_back(program_path().string());
  for (const std::string& a : arguments) command_line.push_back(a);
  char* cwd = g_get_current_dir();
  // Arguments and folder names may hold bytes that are not UTF-8; the replace handler substitutes
  // them where dump would otherwise throw.
  const std::string message =
      nlohmann::json{{"commandLine", command_line}, {"cwd", cwd ? cwd : ""}}.dump(-1, ' ', false,
                                                                                  nlohmann::json::error_handler_t::replace);
  g_free(cwd);
  const auto give_up = std::chrono::steady_clock::now() + kConnectPatience;
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      // The close that follows also marks the end of the message, since the reader collects bytes
      // until recv returns 0.
      bool sent = send_all(fd, message);
      ::close(fd);
      return sent;
    }
    ::close(fd);
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

bool same_user(int fd) {
  // The kernel supplies these credentials, so nothing the peer writes can alter them.
  ucred peer{};
  socklen_t length = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::geteuid();
}

std::optional<std::vector<std::string>> read_command_line(int fd) {
  // The limit applies to each recv, not to the whole message: two silent seconds make the call
  // fail, and the connection yields no command line.
  timeval patience{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMaxMessage) return std::nullopt;
  }
  // With exceptions off, broken JSON becomes a discarded value, which fails the is_object test.
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object() || !message.contains("commandLine") || !message["commandLine"].is_array()) {
    return std::nullopt;
  }
  std::vector<std::string> command_line;
  for (const auto& item : message["commandLine"]) {
    if (!item.is_string()) return std::nullopt;
    command_line.push_back(item.get<std::string>());
  }
  if (command_line.empty()) return std::nullopt;
  return command_line;
}

gboolean on_connection(gint listen_fd, GIOCondition, gpointer) {
  // The listener does not block, so a client that has already gone cannot stall the main loop
  // here. Linux does not pass that flag on to the accepted socket, which is why the receive
  // timeout takes effect.
  int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return G_SOURCE_CONTINUE;
  std::optional<std::vector<std::string>> command_line;
  if (same_user(fd)) command_line = read_command_line(fd);
  ::close(fd);
  if (command_line && claim().on_second_instance) claim().on_second_instance(*command_line);
  return G_SOURCE_CONTINUE;
}

}  // namespace

InstanceRole claim_single_instance(const std::string& runtime_folder, const std::string& identifier,
                                   const std::vector<std::string>& arguments) {
  const std::filesystem::path folder = std::filesystem::path(runtime_folder) / identifier;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  ::chmod(folder.c_str(), 0700);
  const std::string lock_path = (folder / "instance.lock").string();
  Claim& c = claim();
  c.socket_path = (folder / "instance.socket").string();

  c.lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (c.lock_fd < 0) return InstanceRole::primary;
  // The kernel drops this lock when its holder ends, even by a crash, so a leftover lock file does
  // not keep a new start out.
  if (::flock(c.lock_fd, LOCK_EX | LOCK_NB) != 0) {
    // Read errno before close can change it: only EWOULDBLOCK means that another instance holds
    // the lock.
    const bool held = errno == EWOULDBLOCK;
    ::close(c.lock_fd);
    c.lock_fd = -1;
    if (held && hand_over(c.socket_path, arguments)) return InstanceRole::handed_over;
    // No lock to be had, or the holder never answered: go on unguarded.
    return InstanceRole::primary;
  }
  sockaddr_un address;
  if (!fill_address(address, c.socket_path)) return InstanceRole::primary;
  ::unlink(c.socket_path.c_str());  // left by an instance that ended
  c.listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (c.listen_fd < 0) return InstanceRole::primary;
  if (::bind(c.listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(c.listen_fd, 16) != 0) {
    ::close(c.listen_fd);
    c.listen_fd = -1;
  }
  return InstanceRole::primary;
}

void listen_for_second_starts(std::function<void(const std::vector<std::string>&)> on_second_instance) {
  Claim& c = claim();
  c.on_second_instance = std::move(on_second_instance);
  // A later call replaces the handler without adding a second source.
  if (c.listen_fd >= 0 && c.source == 0) c.source = g_unix_fd_add(c.listen_fd, G_IO_IN, &on_connection, nullptr);
}

void release_single_instance_claim() {
  Claim& c = claim();
  if (c.source) g_source_remove(c.source);
  c.source = 0;
  // The socket goes while the lock is still held. After the lock is free, another start may have
  // bound its own socket to this name, and the unlink would remove that one.
  if (c.listen_fd >= 0) {
    ::close(c.listen_fd);
    ::unlink(c.socket_path.c_str());
  }
  c.listen_fd = -1;
  if (c.lock_fd >= 0) ::close(c.lock_fd);
  c.lock_fd = -1;
}

}  // namespace corvella
