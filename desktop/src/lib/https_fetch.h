// HTTPS requests of the updater (libcurl): HTTPS only, also for redirects, certificates
// checked, time limits and a size limit.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace corvella {

struct FetchOptions {
  std::string ca_file;        // extra trusted certificates; empty: the system's
  long connect_timeout_s = 15;
  long timeout_s = 60;
  std::size_t max_bytes = 1 << 20;
};

struct FetchAnswer {
  long status = 0;
  std::string body;
};

// GET `url`; an error for a transport failure, a non-HTTPS address or an answer too long.
Result<FetchAnswer> https_get(const std::string& url, const FetchOptions& options);

// GET `url` into `target`; an error unless the answer is 200.
Status https_download(const std::string& url, const std::filesystem::path& target, const FetchOptions& options);

}  // namespace corvella
