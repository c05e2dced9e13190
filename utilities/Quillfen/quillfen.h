// Quillfen's command line and its run of the XML job entry.
//
//   Quillfen [ACTION=n] [INPUT=mask] [OUTPUT=file] [option ...]
//
// ACTION= (0 when absent) is the job entry's operation; INPUT= a file or a mask with wildcards,
// each matching file run as the job's input in turn; OUTPUT= the file that takes the job's
// result document (the exports write their document there, the other operations their
// protocol), none when absent. Every other argument goes into the job's option text, each
// followed by a blank. Keys are compared without case.
#pragma once

#include <string>
#include <vector>

#include "appbase/importer_frame/importer_log.h"

namespace quillfen {

struct Arguments {
  int action = 0;
  std::string input;    // the mask, empty when absent
  std::string output;   // empty when absent
  std::string options;  // "KEY=value KEY=value " as given
};

// Reads the arguments after the program path; false with the reason when INPUT= or OUTPUT= is
// longer than a path may be or ACTION= is no number.
bool ParseArguments(const std::vector<std::string>& args, Arguments* out, std::string* error);

// Runs the jobs and logs them: the last job's result (1 = done), 0 when INPUT= matched no file,
// -1 when the job entry threw (no further file then runs). `jobs` counts the jobs started.
int RunJobs(const Arguments& args, importer::ImporterLog& log, int* jobs);

// The exit status of a run: 0 when the last job was done (result 1), else the failure: 1 the job
// ran without doing everything (result 0), 2 bad call or an error inside the job entry (-1),
// 3 the input was refused (-2), 4 a database failed (-3), 5 any other failure (an abort).
// A mask with wildcards that matched nothing is no failure (nothing to do: 0); a plain INPUT=
// name that does not exist is (1).
int ExitStatus(const Arguments& args, int result, int jobs);

}  // namespace quillfen
