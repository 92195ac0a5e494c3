// Test driver for the single-instance guard, one process per start; each ends when its
// standard input closes.
//   instance_probe claim <runtime folder> <identifier> [--listen | --hold] [argument...]
//     claims and prints "role primary|handed_over|unreachable"; a primary with --listen prints
//     "second <command line as JSON>" for each later start, one with --hold never accepts (both
//     put back what is removed, as the program does).
//   instance_probe squat [--accept] <abstract name>...
//     binds each name in the abstract namespace and prints "ready"; without --accept each
//     listener's backlog is filled, with it every connection is taken and read.
#include <glib-unix.h>
#include <glib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "links/single_instance.h"
#include "registration/program_path.h"

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void wait_for_stdin_to_close() {
  char buffer[256];
  while (::read(0, buffer, sizeof buffer) > 0) {
  }
}

gboolean on_stdin(gint fd, GIOCondition, gpointer loop) {
  char buffer[256];
  if (::read(fd, buffer, sizeof buffer) > 0) return G_SOURCE_CONTINUE;
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

int claim(int argc, char** argv) {
  if (argc < 4) return 2;
  std::string mode;
  int first = 4;
  if (argc > 4 && (std::string(argv[4]) == "--listen" || std::string(argv[4]) == "--hold")) {
    mode = argv[4];
    first = 5;
  }
  std::vector<std::string> arguments(argv + first, argv + argc);
  corvella::remember_program_path();
  const corvella::InstanceRole role = corvella::claim_single_instance(argv[2], argv[3], arguments);
  if (role == corvella::InstanceRole::handed_over) say("role handed_over");
  if (role == corvella::InstanceRole::unreachable) say("role unreachable");
  if (role != corvella::InstanceRole::primary) return 0;
  say("role primary");
  if (!mode.empty()) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    if (mode == "--listen") {
      corvella::listen_for_second_starts(
          [](const std::vector<std::string>& command_line) { say("second " + nlohmann::json(command_line).dump()); });
    }
    g_unix_fd_add(0, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &on_stdin, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
  } else {
    wait_for_stdin_to_close();
  }
  corvella::release_single_instance_claim();
  return 0;
}

gboolean on_squatted_connection(gint fd, GIOCondition, gpointer) {
  int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (connection >= 0) {
    g_unix_fd_add(
        connection, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](gint c, GIOCondition, gpointer) -> gboolean {
          char buffer[4096];
          if (::recv(c, buffer, sizeof buffer, MSG_DONTWAIT) > 0) return G_SOURCE_CONTINUE;
          ::close(c);
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }
  return G_SOURCE_CONTINUE;
}

int squat(int argc, char** argv) {
  bool accept = false;
  std::vector<int> held;
  for (int i = 2; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--accept") {
      accept = true;
      continue;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.size() + 1 >= sizeof address.sun_path) return 2;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, accept ? 64 : 0) != 0) {
      std::perror("squat");
      return 1;
    }
    held.push_back(fd);
    if (accept) {
      g_unix_fd_add(fd, G_IO_IN, &on_squatted_connection, nullptr);
      continue;
    }
    for (int filled = 0; filled < 64; ++filled) {  // until a connect finds the backlog full
      int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (::connect(client, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        ::close(client);
        break;
      }
      held.push_back(client);
    }
  }
  say("ready");
  if (accept) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_unix_fd_add(0, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &on_stdin, loop);
    g_main_loop_run(loop);
  } else {
    wait_for_stdin_to_close();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "claim") return claim(argc, argv);
  if (command == "squat") return squat(argc, argv);
  std::fprintf(stderr, "usage: instance_probe claim|squat ...\n");
  return 2;
}
