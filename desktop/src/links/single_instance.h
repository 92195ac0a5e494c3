// One desktop program per user session: a lock file in the user's runtime folder and, beside
// it, a folder of this user's alone (0700) that holds a Unix socket. The first start holds the
// lock and listens on the socket; a later start hands its command line over and ends. No name
// outside that folder is used, so other users can neither take nor fake the socket. The first
// instance watches its lock file, its folder and its socket and puts back whatever is removed
// or replaced, so later starts still reach it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace corvella {

enum class InstanceRole {
  primary,      // this process is the single instance
  handed_over,  // another instance took the command line; this one ends
  unreachable,  // another instance holds the claim but took nothing; this one ends all the same
};

// Runs before anything else opens: claims the instance keyed by `identifier` in `runtime_folder`,
// or sends `arguments` to the instance that holds it. Nothing here waits without a deadline: a
// holder that does not take the command line within 10 seconds, or whose socket is not this
// user's, makes this start unreachable. A claim that cannot be made at all leaves this process
// running without the guard. Whatever does not work is told on the standard error stream.
InstanceRole claim_single_instance(const std::string& runtime_folder, const std::string& identifier,
                                   const std::vector<std::string>& arguments);

// The running instance's side: each second start's command line (its program path first)
// reaches `on_second_instance` on the GLib main loop of the default context. Messages are
// read as their bytes arrive, never blocking the loop, each within one deadline.
void listen_for_second_starts(std::function<void(const std::vector<std::string>& command_line)> on_second_instance);

// Gives the claim up (before the program replaces itself with a new version).
void release_single_instance_claim();

}  // namespace corvella
