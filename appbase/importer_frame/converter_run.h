// The run of a converting importer (Tarnwick, Orrisdane): its command line, and the loop over the
// files of its mask that converts each into a data document, imports the document through the
// core's XML job entry (action 3; the imports of a run share one XmlJobSession, so that the
// databases open once) and deletes both files once the import is complete.
//
//   <program> mask [IMPORT] [DELETE] [MODES=n]
//
// Keys are compared without case; any other argument is the mask (the last one counts). DELETE
// acts only with IMPORT and only on a file whose import was complete (job result 1): an input
// that fails to convert or to import stays where it is, with its data document beside it.
// The lines that say why an input failed go to standard error (ImporterLog::Fail).
//
// A run writes and deletes only its own documents. An input is refused, and kept, when its
// output name is the input itself, another input of the mask, or a file that exists and is not
// this converter's document of the same input (see MarkSource): a rerun replaces the document an
// earlier run made, never a file it did not write. The output is taken by creating it, so that
// copies of the program running at once cannot both write it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "appbase/importer_frame/importer_log.h"
#include "common/xml/zulxml.h"

namespace importer {

struct ConverterOptions {
  std::string mask;      // empty: nothing to do
  bool import = false;   // IMPORT
  bool remove = false;   // DELETE
  int modes = 0;         // MODES= (Tarnwick)
};

// Reads the arguments after the program path; MODES= only when `with_modes`. False with the
// reason when MODES= is no number.
bool ParseConverterArgs(const std::vector<std::string>& args, bool with_modes, ConverterOptions* out,
                        std::string* error);

// The start of a converter: `banner` on the console, the argument line "<head> <arg> <arg> ... "
// in the log, then the options. False (the reason logged) when they do not read.
bool StartConverter(ImporterLog& log, const char* banner, const char* head, const std::vector<std::string>& args,
                    bool with_modes, ConverterOptions* out);

// The data document of an input: the input's folder, `prefix`, its name without the extension,
// ".xml" ("/in/day1.txt" -> "/in/day1.xml"; prefix "rz": "/in/m1.xml" -> "/in/rzm1.xml").
std::string ConverterOutput(const std::string& input, const std::string& prefix);

// Marks a converter's data document with the input it is made from: the attribute "source" of
// its "data" element holds the input's file name (without the folder).
void MarkSource(vcommon::zulxml& doc, xmlNodePtr data, const std::string& input);
// The input name a data document is marked with: "" when the file is no such document, cannot
// be read, or its mark does not stand within its first 64 KiB.
std::string SourceMark(const std::string& file);

// Converts `input` into the data document `output`: 1 converted, any other result a failure with
// its text in `error`. May throw; the loop then logs the exception's text.
using ConvertFile = std::function<int(const std::string& input, const std::string& output, std::string* error)>;

struct ConverterSetup {
  std::string output_prefix;       // "" or "rz"
  bool delete_empty_inputs = false;  // Tarnwick: an input of length 0 is deleted at once
  std::string unknown_error;       // the log text of an exception without a text
};

// What a run did.
struct ConverterOutcome {
  int result = 0;   // the last step's result for the last file (0 when no file was handled)
  int files = 0;    // inputs handled
  int failed = 0;   // inputs that were refused, not converted, or not imported when asked (or not there)
};

ConverterOutcome RunConverter(const ConverterOptions& options, const ConverterSetup& setup,
                              const ConvertFile& convert, ImporterLog& log);

// The exit status: 0 when every file went through (also when a mask with wildcards matched
// none), 1 when any file was refused or not imported, or the mask names a file that is missing.
int ConverterExitStatus(const ConverterOutcome& outcome);

}  // namespace importer
