// HTTPS requests of the updater (libcurl): HTTPS only, also for redirects, certificates
// checked, time limits (a stalled connection gives up) and a size limit.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "base/result.h"

namespace corvella {

struct FetchOptions {
  std::string ca_file;        // extra trusted certificates; empty: the system's
  long connect_timeout_s = 10;  // name, TCP, TLS and any proxy tunnel
  long timeout_s = 30;          // the whole request
  long stall_s = 15;            // no byte for this long ends the transfer
  std::size_t max_bytes = 1 << 20;
};

struct FetchAnswer {
  long status = 0;
  std::string body;
};

// GET `url`; an error for a transport failure, a non-HTTPS address or an answer too long.
Result<FetchAnswer> https_get(const std::string& url, const FetchOptions& options);

// Each piece of a download as it is written.
using DownloadObserver = std::function<void(const char* data, std::size_t size)>;

// GET `url` into `target`, a new file (an existing one is an error), piece by piece; each
// piece written goes to `observer` too. An error unless the answer is 200.
Status https_download(const std::string& url, const std::filesystem::path& target, const FetchOptions& options,
                      const DownloadObserver& observer = {});

}  // namespace corvella
