// A fresh folder per test holding a store path, plus small file helpers.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

namespace corvella::testing {

// A file that cannot be opened gives an empty string, just as an empty file does.
inline std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << bytes;
}

class TempStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number separates test programs running at once, and the counter separates tests
    // within one process.
    static std::atomic<int> counter{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("corvella-store-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // Process numbers can come round again, so a folder left by an earlier run is cleared first.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    store_ = dir_ / "storage.json";
  }
  void TearDown() override {
    std::error_code ec;
    // Gives back access that a test may have taken from the folder, which would block its removal.
    // The error code overloads keep clean-up from throwing on filesystem errors.
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path dir_;
  std::filesystem::path store_;
  std::filesystem::path backup() const { return dir_ / "storage.json.bak"; }
  std::filesystem::path tmp() const { return dir_ / "storage.json.tmp"; }
  std::filesystem::path lockfile() const { return dir_ / "storage.json.lock"; }
};

}  // namespace corvella::testing
