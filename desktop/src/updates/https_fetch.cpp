/*
 * Fetches a URL over HTTPS with libcurl, either into a string or into a newly created file. Both
 * public functions fill in a Sink and pass it to perform, which runs one blocking request while
 * on_data consumes the body piece by piece. The Sink carries the byte count from one piece to the
 * next and remembers whether the limit was exceeded. perform returns whatever HTTP status arrived,
 * so each caller decides what it means.
 */
#include "updates/https_fetch.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace corvella {

namespace {

struct Sink {
  std::string* text = nullptr;
  std::FILE* file = nullptr;
  const DownloadObserver* observer = nullptr;
  std::size_t written = 0;
  std::size_t limit = 0;
  bool too_long = false;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  // Tested before anything is stored, so a piece that would cross the limit is refused whole: with
  // a limit of 1048576 and 1048000 written, 576 more bytes fit but 600 do not.
  if (sink->written + n > sink->limit) {
    sink->too_long = true;
    return 0;  // ends the transfer
  }
  sink->written += n;
  if (sink->text) sink->text->append(data, n);
  // Any return value other than n makes libcurl abort the transfer, so a short write ends it
  // before the observer sees that piece.
  if (sink->file && std::fwrite(data, 1, n, sink->file) != n) return 0;
  if (sink->observer && *sink->observer) (*sink->observer)(data, n);
  return n;
}

bool is_https(const std::string& url) {
  return url.size() > 8 && (url.compare(0, 8, "https://") == 0 || url.compare(0, 8, "HTTPS://") == 0);
}

Result<long> perform(const std::string& url, Sink& sink, const FetchOptions& options) {
  static std::once_flag global;
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (!is_https(url)) return make_error("only HTTPS addresses are allowed: " + url);
  CURL* curl = curl_easy_init();
  if (!curl) return make_error("no HTTPS client");
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_s);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, options.timeout_s);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, options.stall_s);
  // Keeps libcurl from using signals for its timeouts, which matters in a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Corvella updater");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // Tested before the curl code, because the abort from on_data would otherwise surface as a
  // general write error.
  if (sink.too_long) return make_error("the answer is too long");
  if (code != CURLE_OK) return make_error(error[0] ? std::string(error) : std::string(curl_easy_strerror(code)));
  return status;
}

}  // namespace

Result<FetchAnswer> https_get(const std::string& url, const FetchOptions& options) {
  FetchAnswer answer;
  Sink sink{&answer.body, nullptr, nullptr, 0, options.max_bytes, false};
  auto status = perform(url, sink, options);
  if (!status) return make_error(status.error());
  // A 404 or 500 is still a successful answer here; callers must look at the status.
  answer.status = *status;
  return answer;
}

Status https_download(const std::string& url, const std::filesystem::path& target, const FetchOptions& options,
                      const DownloadObserver& observer) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  std::FILE* file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
  if (!file) {
    if (fd >= 0) ::close(fd);
    return make_error("the package could not be saved");
  }
  Sink sink{nullptr, file, &observer, 0, options.max_bytes, false};
  auto status = perform(url, sink, options);
  // Closing flushes buffered bytes, so it can fail even after a complete transfer. It comes before
  // the returns so that each path releases the file. The target is not deleted on an error, and
  // O_EXCL then refuses a second download to the same path.
  const bool closed = std::fclose(file) == 0;
  if (!status) return make_error(status.error());
  if (*status != 200) return make_error("the package's download answered HTTP " + std::to_string(*status));
  if (!closed) return make_error("the package could not be saved");
  return Status::success();
}

}  // namespace corvella
