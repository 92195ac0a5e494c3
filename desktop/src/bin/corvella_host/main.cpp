// corvella-host: the program a browser starts for the extension's native-messaging connection.
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "bin/corvella_host/framing.h"
#include "bin/corvella_host/host_loop.h"
#include "bin/corvella_host/requests.h"
#include "platform/process_probe.h"
#include "storage/memory_reuse.h"

int main() {
  corvella::keep_freed_memory_for_reuse();
  // A browser that closes the connection must not kill the host in the middle of a write.
  std::signal(SIGPIPE, SIG_IGN);
  corvella::FdMessageSink out(STDOUT_FILENO);
  corvella::FdReader in(STDIN_FILENO);
  corvella::HostContext context = corvella::default_host_context(out);
  // Test harnesses may point the process scan at a table of their own.
  if (const char* proc_root = std::getenv("CORVELLA_HOST_PROC_ROOT"); proc_root && *proc_root) {
    std::filesystem::path root = proc_root;
    context.desktop_running = [root] { return corvella::is_process_running(corvella::kDesktopProcessName, root); };
  }
  int status = corvella::host_main(context, in);
  // Threads still blocked in a read end with the process.
  std::_Exit(status);
}
