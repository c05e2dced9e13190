// The XML job documents: the one document format of the system's data exchange (input and output
// of the core library's XML job entry, scheduled job texts, job results and logs, importers'
// exchange files, the database class's trace). Every document has the root "volmoraxml"; its first
// child gives the kind: "query" (what to read, recalculate, delete or export), "data" (values and
// messages) or "profile" (configuration, read and written by the core library only).
//
//   volmoraxml [serverto]
//     query [from to finfo fsmart fdebug]
//       select / device [serialnumb name devid] / par [memind objid period name from to]
//     data
//       log / inf | warn | err   (content "%.1f  %s")
//       select / device [serialnumb name group] / par [memind name period unit|dim group]
//         p [t v a]
//
// Devices are keyed by "serialnumb", parameters by "memind", so a selection holds each once.
// Times ("t", and "from"/"to" of a "par" when they are times) are the UTC time texts of
// xmltime.h; "from"/"to" may also be date expressions of the core library's date parser.
#pragma once

#include <libxml/tree.h>

#include <cstdint>

#include "common/xml/zulxml.h"

namespace vcommon {

// ---- Names ----------------------------------------------------------------------------------
inline constexpr char kJobRoot[] = "volmoraxml";
inline constexpr char kJobServerTo[] = "serverto";
inline constexpr char kJobQuery[] = "query";
inline constexpr char kJobData[] = "data";
inline constexpr char kJobProfile[] = "profile";
inline constexpr char kJobLog[] = "log";
inline constexpr char kJobSelect[] = "select";
inline constexpr char kJobDevice[] = "device";
inline constexpr char kJobPar[] = "par";
inline constexpr char kJobValue[] = "p";
inline constexpr char kJobSerial[] = "serialnumb";
inline constexpr char kJobMemInd[] = "memind";
// Message elements of "log".
inline constexpr char kJobInf[] = "inf";
inline constexpr char kJobWarn[] = "warn";
inline constexpr char kJobErr[] = "err";
// The "err" text of a converter that failed without an error text.
inline constexpr char kJobUnknownError[] = "неизвестная ошибка";

// ---- Kinds ----------------------------------------------------------------------------------
inline constexpr int kJobKindNone = 0;  // no document (or not readable)
inline constexpr int kJobKindQuery = 1;
inline constexpr int kJobKindProfile = 2;
inline constexpr int kJobKindData = 3;
inline constexpr int kJobKindOther = -2;    // root "volmoraxml", another first child
inline constexpr int kJobKindForeign = -1;  // the root is not "volmoraxml"

// The kind of a document by its root element: NULL gives kJobKindNone.
int JobKind(const xmlNode* root);
// The kind of the document at `source` (a file name, a `mem`, or a text beginning with "<?"),
// read as it stands (a foreign root is not replaced); kJobKindNone when it cannot be read.
int JobKindOf(FileOrMem source);

// ---- Query documents --------------------------------------------------------------------------
// The attributes of "query"; NULL ones are not written. Writers set them in this order.
struct JobQueryHead {
  const char* from = nullptr;
  const char* to = nullptr;
  const char* finfo = nullptr;
  const char* fsmart = nullptr;
  const char* fdebug = nullptr;
};
// What a new job document holds: from "DAY2", to "CURRENT", finfo "1", fsmart "1", fdebug "0".
inline constexpr JobQueryHead kNewJobQuery{"DAY2", "CURRENT", "1", "1", "0"};

// Makes "query" with the head's attributes and its "select" under the root (and "serverto" on the
// root when `serverto` is not NULL or empty); returns "select". Throws as NodeCreate does.
xmlNodePtr BuildQuery(zulxml& doc, const JobQueryHead& head, const char* serverto = nullptr);
// The job editor's new document: BuildQuery with kNewJobQuery; returns "select".
xmlNodePtr NewJobDocument(zulxml& doc);

// The "device" of `select` with that serial number, made when absent; its "name" is set when
// `name` is not NULL.
xmlNodePtr JobDevice(zulxml& doc, xmlNodePtr select, const char* serialnumb,
                     const char* name = nullptr);
// The "par" of `device` with that memind (decimal), made when absent.
xmlNodePtr JobPar(zulxml& doc, xmlNodePtr device, uint32_t memind);

// ---- Data documents ---------------------------------------------------------------------------
struct JobDataNodes {
  xmlNodePtr data = nullptr;
  xmlNodePtr log = nullptr;  // NULL unless asked for
  xmlNodePtr select = nullptr;
};
// Makes "data" under the root with "log" (first, when `with_log`) and "select".
JobDataNodes BuildData(zulxml& doc, bool with_log);

// One value under `par`: a "p" with "t" (time text), "v" (the value's shortest decimal text)
// and, when `attribute` is not NULL, "a". With `keyed` an existing "p" of the same time is reused
// (one value per time); otherwise a new "p" is always added.
xmlNodePtr AddJobValue(zulxml& doc, xmlNodePtr par, uint32_t t, double v, const char* attribute,
                       bool keyed);

// The "err" message of a converter that failed: its error text, or kJobUnknownError.
xmlNodePtr AddJobError(zulxml& doc, xmlNodePtr log, const char* text);

// ---- Reading ----------------------------------------------------------------------------------
// The first child element of `parent` named `name` (exactly), and the next sibling element of
// `node` with the same name; NULL when there is none. For walking select/device/par/p.
xmlNodePtr FirstJobNode(xmlNodePtr parent, const char* name);
xmlNodePtr NextJobNode(xmlNodePtr node);

// The "select" of a query or data document (under the root's first child); NULL when none.
xmlNodePtr JobSelect(zulxml& doc);

struct JobValue {
  uint32_t t = 0;
  double v = 0;
  const char* a = nullptr;  // the "a" attribute as stored (until the next GetPropA), or NULL
};
// Reads a "p" element: 1 with the value; 0 when "t" is missing or not a time text; -1 when "v"
// is missing or not a number (the whole text must be one).
int ReadJobValue(zulxml& doc, xmlNodePtr p, JobValue* out);

}  // namespace vcommon
