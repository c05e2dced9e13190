// XML job actions 0 and 10: the archive values of the parameters a query document names, as a
// data document. The values are streamed: each row read is written at once, so memory does not
// grow with the number of values. The document's "log" comes before the values: where it can
// hold what happens while the values are read (action 10's summary, the warning of LIMIT=), the
// values wait in a scratch file until the log is complete; otherwise they go straight into the
// document.
//
// What the format keys mean:
// - device: "serialnumb"; par: "memind"; p: "t", "v" and "a" (the attribute word as Attr2Flags
//   writes it).
// - FINFO=1 (or the query's finfo="1") adds the descriptions: the device's "name", the
//   parameter's "name", "period" and "unit".
// - Action 10 (also ACTION=10 with action 0), the newer format, adds the ids of this server as in
//   query documents (device "devid", par "objid") and always writes "log" with the export's
//   summary; action 0 writes "log" only for warnings and errors.
// - FALLPAR bit 64, the simplified format: "p" without "a".
// - LIMIT= ends the export after that many values (a warning says so).
#include <algorithm>
#include <cassert>
#include <map>

#include "common/xml/xmljob.h"
#include "common/xml/xmltime.h"
#include "platform/core/db/odbc_handles.h"
#include "platform/core/volmora.h"
#include "platform/core/xmljob/job_selection.h"
#include "platform/core/xmljob/xml_stream.h"

using namespace vcommon;

namespace vcore::xmljob {
namespace {

using odbc::CellValue;
using odbc::Param;
using odbc::Statement;

constexpr int kPage = 10000;

class Exporter {
 public:
  Exporter(Job& job, const Selection& selection) : job_(job), selection_(selection) {
    const JobOptions& o = job.options();
    new_format_ = job.action() == kXmlExportDataNew || o.action.value_or(0) == kXmlExportDataNew;
    simplified_ = (o.fallpar.value_or(0) & kFallParSimplified) != 0;
    limit_ = o.limit.value_or(0) > 0 ? *o.limit : -1;
  }

  // Whether the log is complete before the values are read: a read error ends the job without
  // a document, and only action 10's summary and the warning of LIMIT= are said while or after
  // the values are read.
  bool LogKnownBefore() const { return !new_format_ && limit_ < 0; }

  // Writes the values part into `out`: kDone, kDbFailure, or kFailed when `out` takes no more.
  int Values(XmlStream& out) {
    int data = job_.DataHandle();
    if (data == 0) return kDbFailure;
    // One statement reads every page of every parameter: prepared once, run with new bounds.
    auto c = odbc::LockConnection(data);
    if (!c) return kDbFailure;
    Statement page(c->conn);
    out.Open(kJobSelect);
    const std::string* device = nullptr;
    for (const Selected& s : selection_.params) {
      if (device == nullptr || *device != s.serial) {
        if (device != nullptr) out.Close();
        device = &s.serial;
        out.Open(kJobDevice);
        out.Attr(kJobSerial, s.serial);
        if (selection_.finfo) out.Attr("name", s.device_name);
        if (new_format_) out.Attr("devid", int64_t{s.param.dev_id});
      }
      int r = Parameter(out, c->conn, page, s);
      if (r != kDone) return r;
      if (job_.Aborted() || limited_) break;
    }
    if (device != nullptr) out.Close();
    out.Close();
    return kDone;
  }

  int64_t values() const { return values_; }
  size_t parameters() const { return parameters_; }
  bool limited() const { return limited_; }
  bool new_format() const { return new_format_; }

 private:
  int Parameter(XmlStream& out, odbc::Connection& conn, Statement& page, const Selected& s) {
    out.Open(kJobPar);
    out.Attr(kJobMemInd, int64_t{s.param.mem_ind});
    if (selection_.finfo) {
      out.Attr("name", s.param.name);
      out.Attr("period", int64_t{s.param.period});
      if (const std::string* unit = Unit(s.param)) out.Attr("unit", *unit);
    }
    if (new_format_) out.Attr("objid", int64_t{s.param.id});
    ++parameters_;
    // The values in pages of kPage rows, each page from the mark after the last one read, so
    // that no driver holds more than a page of one parameter (psqlODBC keeps a whole result).
    const int64_t to = std::min<int64_t>(s.to, 0x7FFFFFFF);
    int64_t from = s.from;
    char time_text[kXmlTimeTextSize];
    char flags[32];
    char value_text[XmlStream::kDoubleTextSize];
    for (bool more = true; more && !limited_ && !job_.Aborted();) {
      Param range[] = {Param::Int(static_cast<int32_t>(s.param.id)), Param::Int(from), Param::Int(to)};
      if (!(page.Prepared() || page.Prepare(PageQuery())) || !page.ExecutePrepared(range)) {
        return ReadError(s, conn);
      }
      int r, rows = 0;
      while ((r = page.Fetch()) == 0) {
        if (values_ == limit_) {
          limited_ = true;
          break;
        }
        CellValue t, v, a;
        if (!page.Value(1, &t) || !page.Value(2, &v) || !page.Value(3, &a)) break;
        size_t time_size = times_.Format(static_cast<uint32_t>(t.integer), time_text);
        size_t value_size = XmlStream::DoubleText(v.real, value_text);
        XmlStream::Attribute attributes[] = {{"t", std::string_view(time_text, time_size)},
                                             {"v", std::string_view(value_text, value_size)},
                                             {"a", {}}};
        if (!simplified_) attributes[2].second = std::string_view(flags, Attr2Flags(static_cast<int32_t>(a.integer), flags));
        out.Leaf(kJobValue, std::span(attributes, simplified_ ? 2 : 3));
        ++values_;
        ++rows;
        from = t.integer + 1;
        if ((values_ & 1023) == 0 && !job_.Tick()) break;
      }
      if (r < 0) return ReadError(s, conn);
      more = rows == kPage;
    }
    out.Close();
    return out.ok() ? kDone : kFailed;
  }

  static const std::string& PageQuery() {
    static const std::string sql =
        "SELECT DT, Val, Attr FROM Trend WHERE ObjId=? AND DT>=? AND DT<=? AND Val IS NOT NULL ORDER BY DT LIMIT " +
        std::to_string(kPage);
    return sql;
  }

  int ReadError(const Selected& s, const odbc::Connection& conn) {
    job_.Error("чтение архива параметра " + std::to_string(s.param.id) + ": " + conn.Error());
    return kDbFailure;
  }

  // The name of the parameter's unit (TB_Dim), or nullptr.
  const std::string* Unit(const rules::Parameter& p) {
    if (p.dim_id <= 0) return nullptr;
    auto it = units_.find(p.dim_id);
    if (it == units_.end()) {
      std::string name;
      if (auto c = odbc::LockConnection(job_.ConfigHandle())) {
        Statement st(c->conn);
        Param key[] = {Param::Int(p.dim_id)};
        CellValue v;
        if (st.Execute("SELECT Name FROM TB_Dim WHERE DimId=?", key) && st.Fetch() == 0 && st.Value(1, &v)) {
          name = std::string(v.bytes);
        }
      }
      it = units_.emplace(p.dim_id, name).first;
    }
    return it->second.empty() ? nullptr : &it->second;
  }

  Job& job_;
  const Selection& selection_;
  bool new_format_ = false, simplified_ = false, limited_ = false;
  int64_t limit_ = -1, values_ = 0;
  size_t parameters_ = 0;
  std::map<int, std::string> units_;
  XmlTimeWriter times_;
};

// The document up to its values: the declaration, the root, data and the log (for action 0 only
// when it holds a warning or an error).
void Head(Job& job, bool new_format, XmlStream& out) {
  out.Declaration();
  out.Open(kJobRoot);
  out.Open(kJobData);
  bool any = std::any_of(job.messages().begin(), job.messages().end(),
                         [](const Message& m) { return m.level != Message::kInf; });
  if (!new_format && !any) return;
  out.Open(kJobLog);
  for (const Message& m : job.messages()) {
    if (!new_format && m.level == Message::kInf) continue;
    out.Open(m.level == Message::kErr ? kJobErr : m.level == Message::kWarn ? kJobWarn : kJobInf);
    out.Text(LogLine(m.tick, m.text));
    out.Close();
  }
  out.Close();
}

// What is said once the values are read.
void Summary(Job& job, const Exporter& exporter, int code) {
  if (exporter.limited()) job.Warn("достигнут предел LIMIT=" + std::to_string(*job.options().limit) + " значений");
  if (exporter.new_format() || code == kDone) {
    job.Info("экспортировано " + std::to_string(exporter.values()) + " значений " +
             std::to_string(exporter.parameters()) + " параметров");
  }
}

// The values straight into the document after its log.
int ExportDirect(Job& job, Exporter& exporter) {
  XmlTarget target(job.output());
  if (!OpenDocument(job, target)) return kBadCall;
  XmlStream out(target.Sink());
  Head(job, false, out);
  [[maybe_unused]] const size_t logged = job.messages().size();
  int code = exporter.Values(out);
  if (code == kFailed) CommitDocument(job, out, target);  // the output takes no more: says why
  Summary(job, exporter, code);
  if (code != kDone) return Finish(job, code);
  assert(std::all_of(job.messages().begin() + static_cast<ptrdiff_t>(logged), job.messages().end(),
                     [](const Message& m) { return m.level == Message::kInf; }));
  out.Close();
  out.Close();
  if (job.Aborted()) return kAborted;
  return CommitDocument(job, out, target) ? kDone : kFailed;
}

// The values into a scratch file, then the document with its complete log and the values.
int ExportSpilled(Job& job, Exporter& exporter) {
  XmlSpill spill;
  if (!spill.ok()) {
    job.Error("временный файл экспорта не создаётся");
    job.WriteProtocol();
    return kFailed;
  }
  int code;
  {
    XmlStream values(spill.Sink(), 2);
    code = exporter.Values(values);
    if (code == kFailed) job.Error("временный файл экспорта не записывается");
    if (!values.Flush() && code == kDone) code = kFailed;
  }
  Summary(job, exporter, code);
  if (code != kDone) return Finish(job, code);
  return WriteDocument(job, [&](XmlStream& out) {
    Head(job, exporter.new_format(), out);
    if (!spill.CopyTo(out)) {
      job.Error("временный файл экспорта не читается");
      return kFailed;
    }
    out.Close();
    out.Close();
    return kDone;
  });
}

}  // namespace

int ExportData(Job& job) {
  if (!job.HasOutput()) {
    job.Error("не задан выходной документ");
    return kBadCall;
  }
  Selection selection;
  int code = SelectParameters(job, SelectHow{true, false}, &selection);
  if (code != kDone) {
    // A job stopped while it chose leaves the output as it was; any other failure says why there.
    if (!job.Aborted()) job.WriteProtocol();
    return Finish(job, code);
  }
  Exporter exporter(job, selection);
  return exporter.LogKnownBefore() ? ExportDirect(job, exporter) : ExportSpilled(job, exporter);
}

}  // namespace vcore::xmljob
