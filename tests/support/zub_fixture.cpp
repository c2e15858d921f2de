// A file base in a temporary directory, and zub run on it.
#include "tests/support/zub_fixture.h"

#include "common/support/format.h"

namespace {

// Whether `line` starts with a mark, a date and a time: "! DD.MM.YYYY hh:mm:ss ".
bool HasStamp(const std::string& line) {
  const char* shape = "m 00.00.0000 00:00:00 ";
  // A stamp with no text behind it is exactly 22 characters long and passes. The check also keeps
  // line[i] within the string.
  if (line.size() < 22) return false;
  for (size_t i = 0; i < 22; ++i) {
    char c = line[i];
    // 'm' in the shape takes either mark, '0' takes any digit, and other characters must match as
    // they are. Only the layout counts, so 99.99.9999 passes as a date.
    bool fits = shape[i] == 'm'   ? c == '!' || c == '#'
                : shape[i] == '0' ? c >= '0' && c <= '9'
                                  : c == shape[i];
    if (!fits) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> LogTexts(const std::string& log) {
  std::vector<std::string> texts;
  size_t begin = 0;
  // A newline at the end of the log adds no text, a last line without one still counts, and an
  // empty line in between gives "?".
  while (begin < log.size()) {
    size_t end = log.find('\n', begin);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(begin, end - begin);
    if (HasStamp(line))
      texts.push_back(line.substr(0, 2) + line.substr(22));
    else
      texts.push_back("?" + line);
    begin = end + 1;
  }
  return texts;
}

std::string ExpectedReport(const std::vector<std::vector<ReportedFile>>& groups) {
  std::string report = kReportHeader;
  for (const std::vector<ReportedFile>& group : groups) {
    // Without this, front() would be called on an empty group.
    if (group.empty()) continue;
    report += "\n" + group.front().record.fileName + "\n";
    for (const auto& [record, area] : group) {
      report += Format("%02u.%02u.%u %6s %4u %8u %s\n", record.date.day(), record.date.month(),
                       record.date.year(), area.areaName.c_str(), record.downloadCount,
                       record.fileSize, area.downloadPath.c_str());
      // The fields before the download path take 10+1+6+1+4+1+8+1 = 32 characters while no value
      // outgrows its field, so this path stands right under the download path.
      report += std::string(32, ' ') + area.filesBbsPath + "\n";
    }
  }
  return report + "\n";
}

std::string WithoutSeconds(const std::string& console) {
  const std::string before = "Benoetigte Zeit ", after = " Sekunden";
  size_t begin = console.find(before);
  if (begin == std::string::npos) return console;
  begin += before.size();
  // The search starts behind the first text, so an earlier " Sekunden" is not taken. Output that
  // lacks either text comes back unchanged.
  size_t end = console.find(after, begin);
  if (end == std::string::npos) return console;
  return console.substr(0, begin) + "N" + console.substr(end);
}

RunResult ZubTest::Zub(const std::vector<std::string>& args, long fileSizeLimit) {
  RunOptions options = board_->Options();
  options.fileSizeLimit = fileSizeLimit;
  return RunProgram(ZUB_BIN, args, options);
}
