/*
 * Renders a self-test's JSON report and its progress lines and writes them to separate standard
 * streams, so the report on standard output stays parseable by itself.
 */
#include "smoke/report.hpp"

#include <cmath>
#include <cstdio>
#include <exception>

#include <fmt/format.h>

#include "tambrelo/base/invariant.hpp"

namespace tambrelo {

nlohmann::json json_number(double value) {
  // JSON has no NaN or infinity.
  if (!std::isfinite(value)) {
    return nullptr;
  }
  return value;
}

nlohmann::json json_path(const std::filesystem::path& path) { return path.native(); }

std::string render_report(const nlohmann::json& report, const char* phrase) {
  try {
    // The default error handler would throw on invalid UTF-8; replacing lets such text through.
    return report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  } catch (const std::exception&) {
    stop_program(phrase);
  }
}

void print_report(const nlohmann::json& report, const char* phrase) {
  const std::string text = render_report(report, phrase);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::string progress_line(std::string_view prefix, std::uint8_t percent, std::string_view message) {
  // A percent of 7 is padded to "  7%", which keeps the messages aligned up to 100.
  return fmt::format("{}: {:>3}% {}\n", prefix, static_cast<unsigned>(percent), message);
}

LineWriter standard_error_writer() {
  return [](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  };
}

DiscoveryProgress progress_lines(std::string prefix, LineWriter write) {
  // The closure owns the prefix and the writer, so it can outlive this call.
  return [prefix = std::move(prefix), write = std::move(write)](std::uint8_t percent, std::string_view message) {
    write(progress_line(prefix, percent, message));
  };
}

}  // namespace tambrelo
