// The scan of the EntryTable for duplicates, and the duplicate report it feeds (scan.cpp).
#pragma once

class ReportWriter;        // zub/report_writer.h
class RequestIndexWriter;  // zub/request_index.h

// With -D, starts `report` on the report path of the command line; a writer that cannot start
// is logged and fails the run, and the scan then runs without it.
void StartDuplicateReport(ReportWriter* report);

// Walks the EntryTable's adjacent pairs: writes request.idx through `request`, counts and
// resolves each pair of equal names and hands it to `report` when that runs.
void ScanDuplicates(RequestIndexWriter* request, ReportWriter* report);

// The last hand-off: `report` ends, and a failure it met is logged.
void EndDuplicateReport(ReportWriter* report);
