#include "links/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "registration/program_path.h"

namespace corvella {

namespace {

constexpr std::size_t kMaxMessage = 4 * 1024 * 1024;
constexpr auto kConnectPatience = std::chrono::seconds(10);
constexpr guint kMessageDeadlineMs = 5000;  // for a whole message, from its connection on
constexpr int kMaxConnections = 8;          // read at the same time; more wait in the backlog
constexpr int kBacklog = 64;

struct Listener {
  int fd = -1;
  guint source = 0;
};

struct Claim {
  int lock_fd = -1;
  std::string socket_path;
  std::string abstract_name;  // without its leading NUL
  Listener file;              // instance.socket in the runtime folder
  Listener abstract;          // the same, in the abstract namespace, which no file removal reaches
  dev_t socket_dev = 0;
  ino_t socket_ino = 0;
  int connections = 0;
  std::function<void(const std::vector<std::string>&)> on_second_instance;
};

Claim& claim() {
  static Claim c;
  return c;
}

// A Unix address: a path, or (abstract) a name after a NUL byte.
std::optional<std::pair<sockaddr_un, socklen_t>> address_of(const std::string& name, bool abstract) {
  sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::size_t offset = abstract ? 1 : 0;
  if (name.size() + offset >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path + offset, name.data(), name.size());
  const socklen_t length =
      abstract ? static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size()) : sizeof address;
  return std::make_pair(address, length);
}

// The abstract name of an instance folder: this user and a hash of the folder's path.
std::string abstract_name_of(const std::filesystem::path& folder) {
  unsigned char hash[crypto_hash_sha256_BYTES];
  const std::string path = folder.string();
  [[maybe_unused]] const int started = sodium_init();  // hashing works either way
  crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(path.data()), path.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, hash, 16);
  return "corvella-instance-" + std::to_string(::geteuid()) + "-" + hex;
}

bool send_all(int fd, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool same_user(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::geteuid();
}

std::string hand_over_message(const std::vector<std::string>& arguments) {
  nlohmann::json command_line = nlohmann::json::array();
  command_line.push_back(program_path().string());
  for (const std::string& a : arguments) command_line.push_back(a);
  char* cwd = g_get_current_dir();
  const std::string message = nlohmann::json{{"commandLine", command_line}, {"cwd", cwd ? cwd : ""}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  g_free(cwd);
  return message;
}

enum class Sent { yes, no_listener, failed };

// One try at one address; the listener must be this user's.
Sent send_once(const std::string& name, bool abstract, const std::string& message) {
  auto address = address_of(name, abstract);
  if (!address) return Sent::no_listener;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Sent::failed;
  Sent result = Sent::no_listener;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address->first), address->second) == 0) {
    result = same_user(fd) && send_all(fd, message) ? Sent::yes : Sent::failed;
  }
  ::close(fd);
  return result;
}

// The second start: the socket file first, then the abstract name (which outlives a removed
// file; the first instance then puts its file back). The first start may still be opening
// its sockets, so both are tried again for a while.
bool hand_over(const Claim& c, const std::vector<std::string>& arguments) {
  const std::string message = hand_over_message(arguments);
  const auto give_up = std::chrono::steady_clock::now() + kConnectPatience;
  for (;;) {
    if (send_once(c.socket_path, false, message) == Sent::yes) return true;
    if (send_once(c.abstract_name, true, message) == Sent::yes) return true;
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

// The command line of one whole message, or none.
std::optional<std::vector<std::string>> command_line_of(const std::string& text) {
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

// One second start's connection, read as its bytes come, never waiting on the socket: the
// main loop goes on between pieces, and the message must be whole within one deadline.
struct Connection {
  int fd = -1;
  std::string text;
  guint reader = 0;
  guint deadline = 0;
};

enum class ReadState { more, ended, broken };

// Reads what is there now.
ReadState read_available(Connection& connection) {
  char buffer[8192];
  for (;;) {
    ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? ReadState::more : ReadState::broken;
    if (n == 0) return ReadState::ended;
    connection.text.append(buffer, static_cast<std::size_t>(n));
    if (connection.text.size() > kMaxMessage) return ReadState::broken;
  }
}

void rebind_file_socket_if_gone();
void follow_connection_count();

// Ends a connection; a whole message goes to the handler afterwards.
void finish(Connection* connection, bool whole) {
  if (connection->reader) g_source_remove(connection->reader);
  if (connection->deadline) g_source_remove(connection->deadline);
  ::close(connection->fd);
  std::optional<std::vector<std::string>> command_line;
  if (whole) command_line = command_line_of(connection->text);
  delete connection;
  --claim().connections;
  rebind_file_socket_if_gone();
  follow_connection_count();
  if (command_line && claim().on_second_instance) claim().on_second_instance(*command_line);
}

gboolean on_readable(gint, GIOCondition, gpointer data) {
  auto* connection = static_cast<Connection*>(data);
  const ReadState state = read_available(*connection);
  if (state == ReadState::more) return G_SOURCE_CONTINUE;
  connection->reader = 0;  // removed by the return below
  finish(connection, state == ReadState::ended);
  return G_SOURCE_REMOVE;
}

gboolean on_deadline(gpointer data) {
  auto* connection = static_cast<Connection*>(data);
  connection->deadline = 0;  // removed by the return below
  // A message that arrived while the loop was busy still counts.
  finish(connection, read_available(*connection) == ReadState::ended);
  return G_SOURCE_REMOVE;
}

gboolean on_connection(gint listen_fd, GIOCondition, gpointer) {
  while (claim().connections < kMaxConnections) {
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) break;
    if (!same_user(fd)) {
      ::close(fd);
      continue;
    }
    ++claim().connections;
    auto* connection = new Connection;
    connection->fd = fd;
    connection->reader = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &on_readable,
                                       connection);
    connection->deadline = g_timeout_add(kMessageDeadlineMs, &on_deadline, connection);
  }
  follow_connection_count();
  return G_SOURCE_CONTINUE;
}

// Binds and listens; -1 when that fails.
int listen_at(const std::string& name, bool abstract) {
  auto address = address_of(name, abstract);
  if (!address) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address->first), address->second) != 0 || ::listen(fd, kBacklog) != 0) {
    const int cause = errno;
    ::close(fd);
    errno = cause;
    return -1;
  }
  return fd;
}

void watch(Listener& listener) {
  if (listener.fd >= 0 && listener.source == 0 && claim().on_second_instance) {
    listener.source = g_unix_fd_add(listener.fd, G_IO_IN, &on_connection, nullptr);
  }
}

void unwatch(Listener& listener) {
  if (listener.source) g_source_remove(listener.source);
  listener.source = 0;
}

// At the most connections being read, new ones wait in the listeners' backlog (their
// senders wait in connect) until one is done.
void follow_connection_count() {
  Claim& c = claim();
  for (Listener* listener : {&c.file, &c.abstract}) {
    if (c.connections < kMaxConnections) {
      watch(*listener);
    } else {
      unwatch(*listener);
    }
  }
}

void close_listener(Listener& listener) {
  unwatch(listener);
  if (listener.fd >= 0) ::close(listener.fd);
  listener.fd = -1;
}

bool file_socket_is_ours() {
  struct stat now {};
  return ::lstat(claim().socket_path.c_str(), &now) == 0 && S_ISSOCK(now.st_mode) && now.st_dev == claim().socket_dev &&
         now.st_ino == claim().socket_ino;
}

void bind_file_socket() {
  Claim& c = claim();
  ::unlink(c.socket_path.c_str());  // left by an instance that ended, or not ours any more
  c.file.fd = listen_at(c.socket_path, false);
  struct stat bound {};
  if (c.file.fd >= 0 && ::lstat(c.socket_path.c_str(), &bound) == 0) {
    c.socket_dev = bound.st_dev;
    c.socket_ino = bound.st_ino;
  }
}

// Puts instance.socket back when it was removed or replaced while this instance runs, so
// that later starts find it again.
void rebind_file_socket_if_gone() {
  Claim& c = claim();
  if (c.lock_fd < 0 || c.socket_path.empty() || file_socket_is_ours()) return;
  close_listener(c.file);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(c.socket_path).parent_path(), ec);
  bind_file_socket();
  watch(c.file);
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
  c.abstract_name = abstract_name_of(folder);

  c.lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (c.lock_fd < 0) return InstanceRole::primary;
  if (::flock(c.lock_fd, LOCK_EX | LOCK_NB) != 0) {
    const bool held = errno == EWOULDBLOCK;
    ::close(c.lock_fd);
    c.lock_fd = -1;
    if (!held) return InstanceRole::primary;  // no lock to be had: go on unguarded
    // The holder lives: it gets the command line, or nothing runs here.
    return hand_over(c, arguments) ? InstanceRole::handed_over : InstanceRole::unreachable;
  }
  // The lock file may have been removed under a running instance; its abstract name still
  // tells (only one socket can hold a name, and only while its process lives).
  c.abstract.fd = listen_at(c.abstract_name, true);
  if (c.abstract.fd < 0 && errno == EADDRINUSE) {
    const std::string message = hand_over_message(arguments);
    for (int attempt = 0; attempt < 3; ++attempt) {
      const Sent sent = send_once(c.abstract_name, true, message);
      if (sent == Sent::yes) {
        ::close(c.lock_fd);
        c.lock_fd = -1;
        return InstanceRole::handed_over;
      }
      if (sent == Sent::failed) break;  // another user's socket: not an instance of ours
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  bind_file_socket();
  return InstanceRole::primary;
}

void listen_for_second_starts(std::function<void(const std::vector<std::string>&)> on_second_instance) {
  Claim& c = claim();
  c.on_second_instance = std::move(on_second_instance);
  watch(c.file);
  watch(c.abstract);
}

void release_single_instance_claim() {
  Claim& c = claim();
  if (c.file.fd >= 0 && file_socket_is_ours()) ::unlink(c.socket_path.c_str());
  close_listener(c.file);
  close_listener(c.abstract);
  if (c.lock_fd >= 0) ::close(c.lock_fd);
  c.lock_fd = -1;
}

}  // namespace corvella
