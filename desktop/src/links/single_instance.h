// One desktop program per user session: a lock file and a Unix socket in the user's runtime
// folder, and the same socket under an abstract name (derived from this user and that
// folder) that removing files cannot take away. The first start holds the lock and listens
// on both; a later start hands its command line over and ends. A removed or replaced socket
// file is put back by the first instance when a later start reaches it by the abstract name.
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
// or sends `arguments` to the instance that holds it. A claim that cannot be made at all
// (no folder, no socket) leaves this process running without the guard.
InstanceRole claim_single_instance(const std::string& runtime_folder, const std::string& identifier,
                                   const std::vector<std::string>& arguments);

// The running instance's side: each second start's command line (its program path first)
// reaches `on_second_instance` on the GLib main loop of the default context. Messages are
// read as their bytes arrive, never blocking the loop, each within one deadline.
void listen_for_second_starts(std::function<void(const std::vector<std::string>& command_line)> on_second_instance);

// Gives the claim up (before the program replaces itself with a new version).
void release_single_instance_claim();

}  // namespace corvella
