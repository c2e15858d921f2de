// A file base in a temporary directory, and zub run on it.
#include "tests/support/zub_fixture.h"

#include <regex>

std::vector<std::string> LogTexts(const std::string& log) {
  static const std::regex stamp(R"([!#] \d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d )");
  std::vector<std::string> texts;
  size_t begin = 0;
  while (begin < log.size()) {
    size_t end = log.find('\n', begin);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(begin, end - begin);
    if (line.size() >= 22 && std::regex_match(line.substr(0, 22), stamp))
      texts.push_back(line.substr(0, 2) + line.substr(22));
    else
      texts.push_back("?" + line);
    begin = end + 1;
  }
  return texts;
}

std::string WithoutSeconds(const std::string& console) {
  static const std::regex seconds(R"(Benoetigte Zeit \d+ Sekunden)");
  return std::regex_replace(console, seconds, "Benoetigte Zeit N Sekunden");
}

void ZubTest::Put(const std::string& name, const std::string& bytes) {
  std::string path = Path(name);
  size_t slash = path.find_last_of('/');
  MakeDir(path.substr(0, slash));
  WriteFile(path, bytes);
}

RunResult ZubTest::Zub(const std::vector<std::string>& args, long fileSizeLimit) {
  RunOptions options;
  options.dir = Root();
  options.fileSizeLimit = fileSizeLimit;
  return RunProgram(ZUB_BIN, args, options);
}
