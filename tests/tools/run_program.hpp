#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace marblecove::testing {

// What a finished program left behind.
struct ProgramRun {
  std::optional<int> status;  // nothing when it died from a signal or did not end in time
  std::string out;            // standard output
  std::string err;            // standard error
};

// Runs `program` with `arguments`, standard input from /dev/null and both
// output streams into files (so neither is a terminal), and waits up to 60 s
// for it to end; a program still running then is killed. With
// `standard_output`, standard output goes to that file instead (e.g.
// "/dev/full") and `out` stays empty; with `standard_input`, standard input
// comes from that file.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& standard_output = {},
                       const std::string& standard_input = {});

// The fields of the first row of a program's --csv output, by the names of
// its header line.
std::map<std::string, std::string> first_csv_row(const std::string& out);

}  // namespace marblecove::testing
