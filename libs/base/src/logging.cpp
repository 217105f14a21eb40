/*
 * Parses the filter and style texts and hands out one spdlog logger per target, all writing to a
 * shared standard error sink. A single registry holds the filter, the sink and the loggers, and
 * its mutex is held by both init_logging and log_target. A new logger takes its level from the
 * installed filter, and init_logging sets the levels of existing loggers again, so the two may be
 * called in either order. Until init_logging runs, the default filter applies.
 */
#include "tambrelo/base/logging.hpp"

#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include <spdlog/sinks/stdout_color_sinks.h>

#include "tambrelo/base/environment_variable.hpp"

namespace tambrelo {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
  std::string lower(text);
  // The cast to unsigned char matters: std::tolower is undefined for negative values other than
  // EOF.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "trace") return spdlog::level::trace;
  if (lower == "debug") return spdlog::level::debug;
  if (lower == "info") return spdlog::level::info;
  if (lower == "warn" || lower == "warning") return spdlog::level::warn;
  if (lower == "error" || lower == "err") return spdlog::level::err;
  if (lower == "critical") return spdlog::level::critical;
  if (lower == "off") return spdlog::level::off;
  return std::nullopt;
}

// A match must end at a "::" boundary: "a::b" covers "a::b" and "a::b::c" but not "a::bc".
bool covers(std::string_view prefix, std::string_view target) {
  if (target.size() < prefix.size() || target.substr(0, prefix.size()) != prefix) return false;
  return target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::";
}

struct Registry {
  std::mutex mutex;
  LogFilter filter;
  std::shared_ptr<spdlog::sinks::stderr_color_sink_mt> sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
  std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;
};

Registry& registry() {
  static Registry* r = new Registry();  // lives until exit; loggers may be used from static destructors
  return *r;
}

}  // namespace

spdlog::level::level_enum LogFilter::level_for(std::string_view target) const {
  std::size_t best = 0;
  bool found = false;
  spdlog::level::level_enum level = default_level;
  for (const auto& [prefix, lvl] : targets) {
    // Order does not matter between prefixes of different length: with "a::b=debug,a=info", the
    // target "a::b::c" gets debug. For a prefix listed twice the first entry stands, as the
    // comparison is strict.
    if (covers(prefix, target) && (!found || prefix.size() > best)) {
      best = prefix.size();
      level = lvl;
      found = true;
    }
  }
  return level;
}

LogFilter parse_log_filter(std::string_view text) {
  LogFilter filter;
  while (!text.empty()) {
    std::size_t comma = text.find(',');
    std::string_view entry = trim(text.substr(0, comma));
    // The text advances before any continue below, so an empty entry such as the middle of
    // "a=info,,warn" cannot stall the loop.
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (entry.empty()) continue;
    std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) {
      // A bare word is tried as a level first; when several levels appear, the last one becomes
      // the default.
      if (auto level = parse_level(entry)) {
        filter.default_level = *level;
      } else {
        // A bare target turns everything on for it.
        filter.targets.emplace_back(std::string(entry), spdlog::level::trace);
      }
      continue;
    }
    std::string_view target = trim(entry.substr(0, eq));
    auto level = parse_level(trim(entry.substr(eq + 1)));
    // An entry with an empty target or an unknown level is dropped silently, and the others still
    // apply.
    if (!target.empty() && level) {
      filter.targets.emplace_back(std::string(target), *level);
    }
  }
  return filter;
}

LogStyle parse_log_style(std::string_view text) {
  text = trim(text);
  if (text == "always") return LogStyle::Always;
  if (text == "never") return LogStyle::Never;
  return LogStyle::Auto;
}

void init_logging(std::optional<std::string_view> filter_text, std::optional<std::string_view> style_text) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // The filter is replaced whole, so targets from an earlier call do not linger.
  r.filter = filter_text ? parse_log_filter(*filter_text) : LogFilter{};
  LogStyle style = style_text ? parse_log_style(*style_text) : LogStyle::Auto;
  switch (style) {
    case LogStyle::Auto: r.sink->set_color_mode(spdlog::color_mode::automatic); break;
    case LogStyle::Always: r.sink->set_color_mode(spdlog::color_mode::always); break;
    case LogStyle::Never: r.sink->set_color_mode(spdlog::color_mode::never); break;
  }
  // Callers hold shared pointers to these same loggers, so the new levels reach them without
  // another log_target call.
  for (auto& [target, logger] : r.loggers) {
    logger->set_level(r.filter.level_for(target));
  }
}

void init_logging_from_env() {
  const std::optional<std::string> filter = environment_variable("TAMBRELO_LOG");
  const std::optional<std::string> style = environment_variable("TAMBRELO_LOG_STYLE");
  // The views point into the two local strings, which outlive the call.
  init_logging(filter ? std::optional<std::string_view>(*filter) : std::nullopt,
               style ? std::optional<std::string_view>(*style) : std::nullopt);
}

std::shared_ptr<spdlog::logger> log_target(std::string_view target) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // Lookup and insertion share one lock, so two threads asking for the same new target get the
  // same logger.
  auto it = r.loggers.find(std::string(target));
  if (it != r.loggers.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(target), r.sink);
  logger->set_pattern("%Y-%m-%dT%H:%M:%S.%e %^%l%$ %n: %v");
  logger->set_level(r.filter.level_for(target));
  r.loggers.emplace(std::string(target), logger);
  return logger;
}

}  // namespace tambrelo
