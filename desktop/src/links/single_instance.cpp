#include "links/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "registration/program_path.h"
#include "storage/diagnostics.h"

namespace corvella {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxMessage = 4 * 1024 * 1024;
constexpr auto kHandOverPatience = std::chrono::seconds(10);  // the whole hand-over, every step within it
constexpr auto kRetryPause = std::chrono::milliseconds(25);
constexpr auto kLiveListenerLook = std::chrono::seconds(2);  // a free lock's listener, if one still runs
constexpr guint kMessageDeadlineMs = 5000;  // for a whole message, from its connection on
constexpr guint kSettleMs = 100;            // after the socket went: is its folder going too?
constexpr int kMaxConnections = 8;          // read at the same time; more wait in the backlog
constexpr int kBacklog = 64;
constexpr const char* kSocketName = "instance.socket";

struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
};

struct Listener {
  int fd = -1;
  guint source = 0;
};

struct Claim {
  std::filesystem::path runtime_folder;
  std::string folder_name;  // the instance folder, inside the runtime folder
  std::string lock_name;    // the lock file, beside the folder, so that removing the folder keeps it
  std::filesystem::path folder;
  std::string lock_path;
  std::string socket_path;
  int lock_fd = -1;
  Identity lock_id;
  Identity folder_id;
  Identity socket_id;
  Listener file;
  int changes_fd = -1;  // inotify: the runtime folder and the instance folder
  guint changes_source = 0;
  int runtime_watch = -1;
  int folder_watch = -1;
  guint settle = 0;
  bool lost = false;  // another start holds the lock now; this instance no longer puts anything back
  int connections = 0;
  std::function<void(const std::vector<std::string>&)> on_second_instance;
};

Claim& claim() {
  static Claim c;
  return c;
}

// Tells what does not work, where the user who started the program sees it.
void tell(const std::string& text) {
  std::fprintf(stderr, "corvella: %s\n", text.c_str());
  log_record(LogLevel::warn, "app_lib", __LINE__, text);
}

std::string system_error(int cause) { return std::strerror(cause); }

bool is(const std::string& path, Identity id, mode_t type) {
  struct stat now {};
  return ::lstat(path.c_str(), &now) == 0 && (now.st_mode & S_IFMT) == type && now.st_dev == id.device &&
         now.st_ino == id.inode;
}

std::optional<std::pair<sockaddr_un, socklen_t>> address_of(const std::string& path) {
  sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, path.data(), path.size());
  return std::make_pair(address, static_cast<socklen_t>(sizeof address));
}

// Waits until `fd` is ready for `events`, at the latest until `deadline`.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd ready{fd, events, 0};
    const int n = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

bool send_all(int fd, const std::string& text, Clock::time_point deadline) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_for(fd, POLLOUT, deadline)) return false;
    } else {
      return false;
    }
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

enum class Sent { yes, not_yet, foreign };

// One try: connect without waiting (a listener whose backlog is full answers at once), make
// sure the listener is this user's before a byte goes, and send within the deadline.
Sent send_once(const std::string& path, const std::string& message, Clock::time_point deadline) {
  auto address = address_of(path);
  if (!address) return Sent::not_yet;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Sent::not_yet;
  Sent result = Sent::not_yet;
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address->first), address->second) == 0;
  if (!connected && errno == EINPROGRESS && wait_for(fd, POLLOUT, deadline)) {
    int error = 0;
    socklen_t length = sizeof error;
    connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
  }
  if (connected) {
    if (!same_user(fd)) {
      result = Sent::foreign;
    } else if (send_all(fd, message, deadline)) {
      result = Sent::yes;
    }
  }
  ::close(fd);
  return result;
}

// The lock file: this user's own regular file, never through a link, made when missing only if
// `make`. -1 (and the reason) when not.
int open_lock(const std::string& path, bool make, std::string& problem) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (make ? O_CREAT : 0), 0600);
  if (fd < 0) {
    problem = "could not open " + path + ": " + system_error(errno);
    return -1;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
    ::close(fd);
    problem = path + " is not a file of this user's";
    return -1;
  }
  return fd;
}

Identity identity_of(int fd) {
  struct stat status {};
  ::fstat(fd, &status);
  return {status.st_dev, status.st_ino};
}

bool nothing_at(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) != 0 && errno == ENOENT;
}

enum class LockLook {
  taken,   // this process holds the lock of the file now at the path
  held,    // another process holds it
  moved,   // the file was removed or replaced between opening and locking it: look again
  absent,  // no file at the path (looked at without making one)
  failed,  // it cannot be opened or locked at all
};

// One look at the lock file now at `path`, without waiting: opens it (making it only when `make`)
// and tries its lock. A lock taken on a file that was removed or replaced after it was opened
// guards nothing (whoever put the new file there may hold that one), so it is not taken. `fd` is
// the locked file when taken, else -1; `problem` says why when failed.
LockLook look_at_lock(const std::string& path, bool make, int& fd, std::string& problem) {
  fd = open_lock(path, make, problem);
  if (fd < 0) return !make && nothing_at(path) ? LockLook::absent : LockLook::failed;
  LockLook look = LockLook::taken;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      look = LockLook::held;
    } else {
      problem = "could not lock " + path + ": " + system_error(errno);
      look = LockLook::failed;
    }
  } else if (!is(path, identity_of(fd), S_IFREG)) {
    look = LockLook::moved;
  }
  if (look != LockLook::taken) {
    ::close(fd);
    fd = -1;
  }
  return look;
}

// The instance folder, made when missing: it must be a real folder (not a link) of this
// user's, open to nobody else. Nothing (and its identity) when it is; else the reason.
std::optional<std::string> prepare_folder(Claim& c) {
  if (::mkdir(c.folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return "could not make " + c.folder.string() + ": " + system_error(errno);
  }
  struct stat status {};
  if (::lstat(c.folder.c_str(), &status) != 0) return "could not make " + c.folder.string() + ": " + system_error(errno);
  if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) {
    return c.folder.string() + " is not a folder of this user's";
  }
  if ((status.st_mode & 077) != 0 && ::chmod(c.folder.c_str(), 0700) != 0) {
    return "could not close " + c.folder.string() + " to other users: " + system_error(errno);
  }
  c.folder_id = {status.st_dev, status.st_ino};
  return std::nullopt;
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

void watch(Listener& listener) {
  if (listener.fd >= 0 && listener.source == 0 && claim().on_second_instance) {
    listener.source = g_unix_fd_add(listener.fd, G_IO_IN, &on_connection, nullptr);
  }
}

void unwatch(Listener& listener) {
  if (listener.source) g_source_remove(listener.source);
  listener.source = 0;
}

// At the most connections being read, new ones wait in the listener's backlog until one is done.
void follow_connection_count() {
  Listener& listener = claim().file;
  if (claim().connections < kMaxConnections) {
    watch(listener);
  } else {
    unwatch(listener);
  }
}

void close_listener(Listener& listener) {
  unwatch(listener);
  if (listener.fd >= 0) ::close(listener.fd);
  listener.fd = -1;
}

// Binds instance.socket anew (in place of whatever has that name) and listens; the reason when not.
std::optional<std::string> bind_socket(Claim& c) {
  close_listener(c.file);
  auto address = address_of(c.socket_path);
  if (!address) return "the path " + c.socket_path + " is too long for a socket";
  ::unlink(c.socket_path.c_str());  // left by an instance that ended, or not ours any more
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return "could not make a socket: " + system_error(errno);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address->first), address->second) != 0 || ::listen(fd, kBacklog) != 0) {
    const int cause = errno;
    ::close(fd);
    return "could not listen on " + c.socket_path + ": " + system_error(cause);
  }
  struct stat bound {};
  if (::lstat(c.socket_path.c_str(), &bound) == 0) c.socket_id = {bound.st_dev, bound.st_ino};
  c.file.fd = fd;
  watch(c.file);
  return std::nullopt;
}

// Watches the instance folder (made anew after a removal) for its socket going or the folder itself.
void watch_folder(Claim& c) {
  if (c.changes_fd < 0) return;
  if (c.folder_watch >= 0) ::inotify_rm_watch(c.changes_fd, c.folder_watch);  // gone already when the folder went
  c.folder_watch = ::inotify_add_watch(
      c.changes_fd, c.folder.c_str(),
      IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW);
}

// Puts back the lock file, the instance folder and its socket where any of them was removed or
// replaced, so that later starts find this instance. When another start took the lock in the
// meantime, that one owns the folder from then on.
void restore() {
  Claim& c = claim();
  if (c.lock_fd < 0 || c.lost) return;
  if (!is(c.lock_path, c.lock_id, S_IFREG)) {
    // The new lock is taken before the old one goes, so that a waiting start never finds both free.
    std::string problem;
    int fd = -1;
    const LockLook look = look_at_lock(c.lock_path, true, fd, problem);
    if (look == LockLook::moved) return;  // changed again meanwhile: that change is told too, and put back then
    if (look == LockLook::taken) {
      ::close(c.lock_fd);
      c.lock_fd = fd;
      c.lock_id = identity_of(fd);
    } else {
      c.lost = true;
      tell("the lock file " + c.lock_path + " was removed and " +
           (problem.empty() ? "another start of Corvella took it" : problem) +
           "; starting Corvella again may open a second program");
      return;
    }
  }
  if (!is(c.folder.string(), c.folder_id, S_IFDIR)) {
    if (auto problem = prepare_folder(c)) {
      tell("the folder " + c.folder.string() + " was removed and cannot be put back (" + *problem +
           "); starting Corvella again will not reach this one");
      return;
    }
    watch_folder(c);
  }
  if (!is(c.socket_path, c.socket_id, S_IFSOCK)) {
    if (auto problem = bind_socket(c)) {
      tell("the socket " + c.socket_path + " was removed and cannot be put back (" + *problem +
           "); starting Corvella again will not reach this one");
    }
  }
}

gboolean on_settled(gpointer) {
  claim().settle = 0;  // removed by the return below
  restore();
  return G_SOURCE_REMOVE;
}

// What changed in the runtime folder or the instance folder. A removed lock file or folder is
// put back at once; a removed socket a moment later, once a removal of its whole folder is
// done, so that the removal is not fought.
gboolean on_change(gint fd, GIOCondition, gpointer) {
  Claim& c = claim();
  alignas(inotify_event) char buffer[4096];
  bool now = false;
  bool soon = false;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      const std::string name = event->len ? event->name : "";
      if (event->wd == c.runtime_watch) {
        if (name == c.lock_name || name == c.folder_name) now = true;
      } else if (event->wd == c.folder_watch) {
        if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) now = true;
        if (name == kSocketName) soon = true;
      }
    }
  }
  if (now) {
    restore();
  } else if (soon && c.settle == 0) {
    c.settle = g_timeout_add(kSettleMs, &on_settled, nullptr);
  }
  return G_SOURCE_CONTINUE;
}

// Starts noticing removals: no timer, the system tells when something changes.
void watch_for_removals(Claim& c) {
  c.changes_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (c.changes_fd < 0) {
    tell("cannot watch " + c.folder.string() + " (" + system_error(errno) +
         "); if it is removed, starting Corvella again will not reach this one");
    return;
  }
  c.runtime_watch = ::inotify_add_watch(c.changes_fd, c.runtime_folder.c_str(),
                                        IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR);
  watch_folder(c);
  c.changes_source = g_unix_fd_add(c.changes_fd, G_IO_IN, &on_change, nullptr);
}

// This process holds the lock: it makes the folder and the socket and watches over them.
InstanceRole become_primary(Claim& c) {
  c.lock_id = identity_of(c.lock_fd);
  std::optional<std::string> problem = prepare_folder(c);
  if (!problem) problem = bind_socket(c);
  if (problem) tell(*problem + "; starting Corvella again will not reach this one");
  watch_for_removals(c);
  return InstanceRole::primary;
}

// The second start. The first start may still be opening its socket, or putting it back after
// a removal, so it is tried again for a while; the lock is looked at again too, for a holder that
// ended. Each look is at the lock file in place then: one that was removed is put back by its
// holder, so this start never makes one itself while it waits.
InstanceRole hand_over(Claim& c, const std::vector<std::string>& arguments) {
  const std::string message = hand_over_message(arguments);
  const auto give_up = Clock::now() + kHandOverPatience;
  for (;;) {
    switch (send_once(c.socket_path, message, give_up)) {
      case Sent::yes:
        return InstanceRole::handed_over;
      case Sent::foreign:
        tell("the socket " + c.socket_path +
             " belongs to another user, so this start of Corvella ends without handing over");
        return InstanceRole::unreachable;
      case Sent::not_yet:
        break;
    }
    std::string problem;
    const LockLook look = look_at_lock(c.lock_path, false, c.lock_fd, problem);
    if (look == LockLook::taken) return become_primary(c);
    const auto now = Clock::now();
    if (now >= give_up) {
      if (look == LockLook::absent) {
        tell("Corvella did not answer within 10 seconds and its lock file " + c.lock_path +
             " was removed, so this start ends rather than run a second program");
      } else if (look == LockLook::failed) {
        tell(problem + "; Corvella is already running but did not answer within 10 seconds");
      } else {
        tell("Corvella is already running but did not answer within 10 seconds");
      }
      return InstanceRole::unreachable;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(kRetryPause, give_up - now));
  }
}

}  // namespace

InstanceRole claim_single_instance(const std::string& runtime_folder, const std::string& identifier,
                                   const std::vector<std::string>& arguments) {
  release_single_instance_claim();
  Claim& c = claim();
  c.runtime_folder = runtime_folder;
  c.folder_name = identifier;
  c.lock_name = identifier + ".lock";
  c.folder = c.runtime_folder / c.folder_name;
  c.lock_path = (c.runtime_folder / c.lock_name).string();
  c.socket_path = (c.folder / kSocketName).string();
  c.lost = false;

  std::error_code ec;
  std::filesystem::create_directories(c.runtime_folder, ec);
  std::string problem;
  switch (look_at_lock(c.lock_path, true, c.lock_fd, problem)) {
    case LockLook::taken:
      // A first instance whose lock file was just removed still listens until it has put the
      // lock back: one that answers gets this start, so that no second program runs.
      if (send_once(c.socket_path, hand_over_message(arguments), Clock::now() + kLiveListenerLook) == Sent::yes) {
        ::close(c.lock_fd);
        c.lock_fd = -1;
        return InstanceRole::handed_over;
      }
      return become_primary(c);
    case LockLook::held:
    case LockLook::moved:
      return hand_over(c, arguments);  // the holder lives, or is putting its lock back
    case LockLook::absent:
    case LockLook::failed:
      break;
  }
  tell(problem + "; starting Corvella again may open a second program");
  return InstanceRole::primary;
}

void listen_for_second_starts(std::function<void(const std::vector<std::string>&)> on_second_instance) {
  Claim& c = claim();
  c.on_second_instance = std::move(on_second_instance);
  watch(c.file);
}

void release_single_instance_claim() {
  Claim& c = claim();
  if (c.settle) g_source_remove(c.settle);
  c.settle = 0;
  if (c.changes_source) g_source_remove(c.changes_source);
  c.changes_source = 0;
  if (c.changes_fd >= 0) ::close(c.changes_fd);
  c.changes_fd = -1;
  c.runtime_watch = c.folder_watch = -1;
  if (c.file.fd >= 0 && !c.lost && is(c.socket_path, c.socket_id, S_IFSOCK)) ::unlink(c.socket_path.c_str());
  close_listener(c.file);
  if (c.lock_fd >= 0) ::close(c.lock_fd);
  c.lock_fd = -1;
  c.socket_id = c.folder_id = c.lock_id = {};
}

}  // namespace corvella
