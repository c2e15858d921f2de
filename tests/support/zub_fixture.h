// A file base in a temporary directory, and zub run on it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/board.h"
#include "tests/support/fixture.h"
#include "tests/support/runner.h"

// The first line of every duplicate report.
inline const std::string kReportHeader = "Date        Area    DL  Groesse Path\n";
// A report that lists no pair: the header and the closing blank line.
inline const std::string kEmptyReport = kReportHeader + "\n";

// A file of a duplicate group as the report lists it: its record as read from files.dat (one
// that cannot be read is shown as {entry name} with all else 0), and the area its entry names
// ({} when area.dat has no such area). Texts without control bytes.
struct ReportedFile {
  RecordSpec record;
  AreaSpec area;
};

// The duplicate report that zub -D writes for `groups`, each a run of equal names in index
// order: the header; per group a blank line, the first record's file name, and each file's two
// lines (date, area name, downloads, size and download path; the files.bbs path behind 32
// blanks); the closing blank line.
std::string ExpectedReport(const std::vector<std::vector<ReportedFile>>& groups);

// The lines of a run log with their date and time taken out: "! text" or "# text". A line that
// is not in the log's layout is returned whole, prefixed with "?".
std::vector<std::string> LogTexts(const std::string& log);

// The console output of a run with the elapsed seconds replaced by "N".
std::string WithoutSeconds(const std::string& console);

// A board of a test's own (its runtime directory inside it, as .run) and zub run on it.
class ZubTest : public ::testing::Test {
 protected:
  // Every test starts with the files `base` in its board.
  explicit ZubTest(Files base = {}) : base_(std::move(base)) { NewBase(); }

  // The base's directory, and a path in it.
  const std::string& Root() const { return board_->path(); }
  std::string Path(const std::string& name) const { return *board_ / name; }
  // Starts over in a new directory that holds the files the test started with.
  void NewBase() { board_ = std::make_unique<Board>(base_, Board::Runtime::kInside); }
  // Starts over in a new, empty directory.
  void NewEmptyBase() { board_ = std::make_unique<Board>(Files{}, Board::Runtime::kInside); }

  // Writes `bytes` to `name` in the base's directory, making its directories.
  void Put(const std::string& name, const std::string& bytes) { board_->Put(name, bytes); }
  std::string Get(const std::string& name) const { return board_->Get(name); }
  bool Has(const std::string& name) const { return board_->Has(name); }

  RunResult Zub(const std::vector<std::string>& args = {}, long fileSizeLimit = -1);
  // A run in the board, to change and start with RunProgram.
  RunOptions Options() const { return board_->Options(); }
  // What the last Zub() wrote to standard error.
  std::string ErrorOutput() const { return board_->Errors(); }
  std::vector<std::string> Log() const { return LogTexts(Get("zub.log")); }

 private:
  Files base_;
  std::unique_ptr<Board> board_;
};
