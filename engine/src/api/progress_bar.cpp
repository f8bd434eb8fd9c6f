/*
 * Builds a progress callback that prints a one-line bar to stderr and redraws it in place with a
 * carriage return. The callback captures one Bar through a shared_ptr, so every copy of it shares
 * the same timing state, and it always returns true. Bar measures elapsed time from its
 * construction and redraws at most every kRedrawEvery, except for the final call. It derives the
 * rate, the remaining time and an estimate of bytes done from the done and total row counts.
 */
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "vorn/options.h"

namespace vorn {
namespace {

// Redraws at most this often, so a fast ingestion spends nothing noticeable on the bar.
constexpr std::chrono::milliseconds kRedrawEvery{200};

// Divides by 1024 until the value is below 1024 or the unit is TB. For example, 1,572,864 bytes
// prints as "1.5 MB"; plain bytes print with no decimals.
std::string human_bytes(double bytes) {
  const char* units[] = {"B", "KB", "MB", "GB", "TB"};
  int unit = 0;
  while (bytes >= 1024.0 && unit < 4) {
    bytes /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  return text;
}

// Rounds to the nearest second and prints minutes:seconds, for example 125.6 -> 126 -> "2:06".
// Minutes are not folded into hours.
std::string duration(double seconds) {
  const auto s = static_cast<long long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  return text;
}

struct Bar {
  std::uint64_t total_bytes;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_drawn{};

  void draw(std::uint64_t done, std::uint64_t total) {
    const auto now = std::chrono::steady_clock::now();
    const bool finished = done >= total;
    // The finishing call always draws, so the final line and its newline appear even within the
    // throttle window.
    if (!finished && now - last_drawn < kRedrawEvery) return;
    last_drawn = now;
    // The share is 1.0 when total is zero, which avoids a division. The bytes shown are
    // total_bytes scaled by the row share, an estimate rather than a measurement.
    const double share = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
    const double elapsed = std::chrono::duration<double>(now - start).count();
    const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0.0;
    // The min stops the unsigned subtraction from wrapping when done exceeds total. For example,
    // 500 of 2,000 rows after 5 s gives 100 rows/s and 15 s left, printed as "0:15".
    const double left = rate > 0 ? static_cast<double>(total - std::min(done, total)) / rate : 0.0;
    constexpr int kWidth = 30;
    const int filled = static_cast<int>(share * kWidth);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kWidth - filled), '-');
    std::fprintf(stderr, "\rIngesting [%s] %3.0f%% %llu/%llu rows, %s/%s, %.0f rows/s, %s left%s",
                 bar.c_str(), share * 100.0, static_cast<unsigned long long>(done),
                 static_cast<unsigned long long>(total),
                 human_bytes(share * static_cast<double>(total_bytes)).c_str(),
                 human_bytes(static_cast<double>(total_bytes)).c_str(), rate,
                 duration(left).c_str(), finished ? "\n" : "");
    std::fflush(stderr);
  }
};

}  // namespace

ProgressCallback stderr_progress_bar(std::uint64_t total_bytes) {
  auto bar = std::make_shared<Bar>(Bar{total_bytes});
  return [bar](std::uint64_t done, std::uint64_t total) {
    bar->draw(done, total);
    return true;
  };
}

}  // namespace vorn
