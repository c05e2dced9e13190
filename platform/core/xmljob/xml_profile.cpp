// XML job actions 1 and 2: the configuration as a profile document, and its replacement by one.
// The users' table travels the same way in a document of its own (ExportUsers, ReplaceUsers),
// which only the operator's tools write and read: it is never part of a job's profile.
//
//   volmoraxml / profile / table [name] / row [one attribute per column that is not NULL]
//                                              / blob [name]  (a binary column, base64)
//
// The export writes every table of "VolmoraCNF" except the users (TB_User: password hashes stay
// in their database) and the id allocator (TB_Ids), rows in key order, columns in the schema's
// order; numbers as their shortest decimal texts, so that an export, a replacement and another
// export give the same document.
//
// The replacement reads the document as a stream inside one transaction: each table the profile
// names is emptied and filled with its rows; tables it does not name stay as they are. A table
// or column the schema does not know, a value that does not fit its column, a table named twice,
// a document that is not well-formed or not a profile, a database failure or an abort roll the
// whole replacement back: nothing changes. A replacement that went through makes every program
// reload its configuration (RefreshCash(0), which also tells the host's services).
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <list>
#include <set>

#include "common/xml/xmljob.h"
#include "platform/core/db/odbc_handles.h"
#include "platform/core/db/schema.h"
#include "platform/core/volmora.h"
#include "platform/core/xmljob/xml_input.h"
#include "platform/core/xmljob/xml_stream.h"
#include "platform/os/ascii_text.h"

using namespace vcommon;

namespace vcore::xmljob {
namespace {

using odbc::CellValue;
using odbc::Param;
using odbc::Statement;

constexpr char kTable[] = "table";
constexpr char kRow[] = "row";
constexpr char kBlob[] = "blob";

enum class Kind { kInteger, kDouble, kText, kBinary };

Kind KindOf(const SchemaColumn& c) {
  if (std::strncmp(c.type, "INTEGER", 7) == 0) return Kind::kInteger;
  if (std::strncmp(c.type, "DOUBLE", 6) == 0) return Kind::kDouble;
  if (std::strcmp(c.type, "BLOB") == 0) return Kind::kBinary;
  return Kind::kText;
}

// The configuration tables a profile holds.
bool InProfile(const SchemaTable& t) {
  return t.source == DataSource::kConfig && std::strcmp(t.name, "TB_User") != 0 && std::strcmp(t.name, "TB_Ids") != 0;
}

// The users' document holds TB_User alone.
bool IsUsers(const SchemaTable& t) { return t.source == DataSource::kConfig && std::strcmp(t.name, "TB_User") == 0; }

// Which tables a document holds, and what the replacement says.
struct TableSet {
  bool (*holds)(const SchemaTable&);
  const char* status;     // the status line of the replacement
  const char* replaced;   // the protocol's last line after it went through
  const char* unchanged;  // ... and after it was rolled back
  bool refresh;           // the programs reload their configuration afterwards
  bool secret;            // rows hold password hashes: a driver's text never quotes a row
};

const TableSet kConfigSet{InProfile, "Замена конфигурации", "конфигурация заменена", "конфигурация не изменена", true, false};
const TableSet kUsersSet{IsUsers, "Замена пользователей", "пользователи заменены", "пользователи не изменены", false, true};

// A database's error text without the row it may quote (PostgreSQL's "DETAIL: Failing row
// contains (...)"), keeping its SQLSTATE.
std::string WithoutRow(const std::string& text) {
  size_t at = text.find("DETAIL:");
  if (at == std::string::npos) return text;
  std::string out = text.substr(0, at);
  size_t state = text.rfind("(SQLSTATE ");
  if (state != std::string::npos && state > at) out += text.substr(state);
  return out;
}

const SchemaTable* ProfileTable(std::string_view name, const TableSet& set) {
  for (const SchemaTable& t : SchemaTables()) {
    if (set.holds(t) && vos::EqualNoCase(name, t.name)) return &t;
  }
  return nullptr;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 2]);
    out += kBase64[(n >> 18) & 63];
    out += kBase64[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kBase64[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kBase64[n & 63] : '=';
  }
  return out;
}

// Decodes base64 text that may come in pieces; blanks and line breaks between groups are
// allowed.
class Base64Reader {
 public:
  bool Add(std::string_view text) {
    for (char c : text) {
      if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
      if (c == '=') {
        ++pad_;
        continue;
      }
      const char* at = std::strchr(kBase64, c);
      if (at == nullptr || c == '\0' || pad_ > 0) return false;
      bits_ = (bits_ << 6) | static_cast<uint32_t>(at - kBase64);
      if (++count_ == 4) {
        out_ += static_cast<char>(bits_ >> 16);
        out_ += static_cast<char>(bits_ >> 8);
        out_ += static_cast<char>(bits_);
        bits_ = count_ = 0;
      }
    }
    return true;
  }
  // The bytes, or false when the text ended in the middle of a group.
  bool Finish(std::string* out) {
    if ((count_ + pad_) % 4 != 0 || pad_ > 2 || (count_ == 0 && pad_ > 0)) return false;
    if (count_ == 2) out_ += static_cast<char>(bits_ >> 4);
    if (count_ == 3) {
      out_ += static_cast<char>(bits_ >> 10);
      out_ += static_cast<char>(bits_ >> 2);
    }
    *out = std::move(out_);
    return true;
  }

 private:
  std::string out_;
  uint32_t bits_ = 0;
  int count_ = 0, pad_ = 0;
};

// ---- Export -------------------------------------------------------------------------------------

bool WriteTable(Job& job, odbc::Connection& cnf, const SchemaTable& t, XmlStream& out) {
  std::string sql = "SELECT ";
  for (size_t i = 0; i < t.columns.size(); ++i) sql += std::string(i ? ", " : "") + t.columns[i].name;
  sql += std::string(" FROM ") + t.name + " ORDER BY " + t.primary_key;
  Statement st(cnf);
  if (!st.Execute(sql)) return false;
  out.Open(kTable);
  out.Attr("name", t.name);
  int r;
  while ((r = st.Fetch()) == 0) {
    out.Open(kRow);
    std::vector<std::pair<const char*, std::string>> blobs;
    for (size_t i = 0; i < t.columns.size(); ++i) {
      CellValue v;
      if (!st.Value(static_cast<int>(i) + 1, &v)) return false;
      if (v.null) continue;
      switch (KindOf(t.columns[i])) {
        case Kind::kInteger: out.Attr(t.columns[i].name, v.integer); break;
        case Kind::kDouble: out.AttrDouble(t.columns[i].name, v.real); break;
        case Kind::kText: out.Attr(t.columns[i].name, v.bytes); break;
        case Kind::kBinary: blobs.emplace_back(t.columns[i].name, Base64(v.bytes)); break;
      }
    }
    for (const auto& [name, text] : blobs) {
      out.Open(kBlob);
      out.Attr("name", name);
      out.Text(text);
      out.Close();
    }
    out.Close();
    if (!job.Tick()) return true;
  }
  out.Close();
  return r == 100;
}

// ---- Replacement --------------------------------------------------------------------------------

class ProfileReader : public JobReader {
 public:
  ProfileReader(Job& job, odbc::Connection& cnf, const TableSet& set) : job_(job), cnf_(cnf), set_(set) {}

  void startElement(const xmlChar* raw, const xmlChar** atts) override {
    const char* name = reinterpret_cast<const char*>(raw);
    if (skipped_ > 0) {
      ++skipped_;
      return;
    }
    switch (depth_++) {
      case 0:
        if (std::strcmp(name, kJobRoot) != 0) Refuse("корневой элемент '" + Cut(name) + "' вместо volmoraxml");
        return;
      case 1:
        if (seen_profile_) return Skip();
        if (std::strcmp(name, kJobProfile) != 0) {
          Refuse("документ не является профилем конфигурации: первый элемент '" + Cut(name) + "'");
        }
        seen_profile_ = true;
        return;
      case 2:
        if (std::strcmp(name, kTable) != 0) return Skip();
        return StartTable(Attribute(atts, "name"));
      case 3:
        if (std::strcmp(name, kRow) != 0) Refuse("в таблице " + std::string(table_->name) + " элемент '" + Cut(name) + "'");
        return StartRow(atts);
      case 4:
        if (std::strcmp(name, kBlob) != 0) Refuse("в строке таблицы элемент '" + Cut(name) + "'");
        return StartBlob(Attribute(atts, "name"));
      default:
        Refuse("элемент '" + Cut(name) + "' не на своём месте");
    }
  }

  void characters(const xmlChar* ch, int len) override {
    if (skipped_ == 0 && depth_ == 5 && !blob_.Add(std::string_view(reinterpret_cast<const char*>(ch), len))) {
      Refuse("столбец " + std::string(column_->name) + ": неверный base64");
    }
  }

  void endElement(const xmlChar*) override {
    if (skipped_ > 0) {
      --skipped_;
      return;
    }
    switch (--depth_) {
      case 4: {
        std::string bytes;
        if (!blob_.Finish(&bytes)) Refuse("столбец " + std::string(column_->name) + ": неверный base64");
        Set(*column_, Param::Binary(Keep(std::move(bytes))));
        return;
      }
      case 3: return InsertRow();
      case 2: return EndTable();
      default: return;
    }
  }

  void endDocument() override {
    if (!seen_profile_) Refuse("документ не является профилем конфигурации");
    if (tables_.empty()) Refuse("в профиле нет ни одной таблицы конфигурации");
  }

  const std::vector<std::pair<std::string, int64_t>>& counts() const { return counts_; }
  const std::string& failure() const { return failure_; }
  struct Stop {};

 private:
  static std::string Cut(const char* s) { return std::string(s).substr(0, 40); }
  static const char* Attribute(const xmlChar** atts, const char* name) {
    for (const xmlChar** a = atts; a != nullptr && a[0] != nullptr; a += 2) {
      if (std::strcmp(reinterpret_cast<const char*>(a[0]), name) == 0) {
        return a[1] != nullptr ? reinterpret_cast<const char*>(a[1]) : "";
      }
    }
    return nullptr;
  }
  void Skip() {
    --depth_;
    skipped_ = 1;
  }
  [[noreturn]] void Fail() {
    failure_ = cnf_.Error();
    throw Stop{};
  }
  std::string_view Keep(std::string text) {
    texts_.push_back(std::move(text));
    return texts_.back();
  }

  void StartTable(const char* name) {
    table_ = name != nullptr ? ProfileTable(name, set_) : nullptr;
    if (table_ == nullptr) Refuse("таблица '" + Cut(name != nullptr ? name : "") + "' не входит в конфигурацию");
    if (!tables_.insert(table_->name).second) Refuse("таблица " + std::string(table_->name) + " указана дважды");
    if (!cnf_.Run(std::string("DELETE FROM ") + table_->name)) Fail();
    counts_.emplace_back(table_->name, 0);
  }

  const SchemaColumn* Column(const char* name) const {
    for (const SchemaColumn& c : table_->columns) {
      if (vos::EqualNoCase(name, c.name)) return &c;
    }
    return nullptr;
  }

  void Set(const SchemaColumn& c, Param value) {
    for (const auto& [have, v] : row_) {
      if (have == &c) Refuse("столбец " + std::string(c.name) + " указан дважды");
    }
    row_.emplace_back(&c, value);
  }

  void StartRow(const xmlChar** atts) {
    row_.clear();
    texts_.clear();
    for (const xmlChar** a = atts; a != nullptr && a[0] != nullptr; a += 2) {
      const char* name = reinterpret_cast<const char*>(a[0]);
      const char* text = a[1] != nullptr ? reinterpret_cast<const char*>(a[1]) : "";
      const SchemaColumn* c = Column(name);
      if (c == nullptr) Refuse("в таблице " + std::string(table_->name) + " нет столбца '" + Cut(name) + "'");
      const std::string where = std::string(table_->name) + "." + c->name + "='" + Cut(text) + "'";
      switch (KindOf(*c)) {
        case Kind::kInteger: {
          int64_t v = 0;
          auto [end, ec] = std::from_chars(text, text + std::strlen(text), v);
          if (*text == '\0' || ec != std::errc() || *end != '\0' || v < INT32_MIN || v > INT32_MAX) {
            Refuse(where + ": не целое 32-битное число");
          }
          Set(*c, Param::Int(v));
          break;
        }
        case Kind::kDouble: {
          double v = 0;
          auto [end, ec] = std::from_chars(text, text + std::strlen(text), v);
          if (*text == '\0' || ec != std::errc() || *end != '\0' || !std::isfinite(v)) Refuse(where + ": не число");
          Set(*c, Param::Double(v));
          break;
        }
        case Kind::kText: Set(*c, Param::Text(Keep(text))); break;
        case Kind::kBinary: Refuse(where + ": двоичный столбец пишется элементом blob");
      }
    }
  }

  void StartBlob(const char* name) {
    column_ = name != nullptr ? Column(name) : nullptr;
    if (column_ == nullptr || KindOf(*column_) != Kind::kBinary) {
      Refuse("в таблице " + std::string(table_->name) + " нет двоичного столбца '" + Cut(name ? name : "") + "'");
    }
    blob_ = Base64Reader();
  }

  void InsertRow() {
    std::string sql = std::string("INSERT INTO ") + table_->name + " (";
    std::string marks;
    std::vector<Param> values;
    for (const auto& [c, v] : row_) {
      sql += std::string(values.empty() ? "" : ", ") + c->name;
      marks += values.empty() ? "?" : ", ?";
      values.push_back(v);
    }
    if (values.empty()) Refuse("строка таблицы " + std::string(table_->name) + " без столбцов");
    if (!cnf_.Run(sql + ") VALUES (" + marks + ")", values)) Fail();
    ++counts_.back().second;
    if (!job_.Tick()) throw Stop{};
  }

  void EndTable() { table_ = nullptr; }

  Job& job_;
  odbc::Connection& cnf_;
  const TableSet& set_;
  int depth_ = 0, skipped_ = 0;
  bool seen_profile_ = false;
  const SchemaTable* table_ = nullptr;
  const SchemaColumn* column_ = nullptr;
  Base64Reader blob_;
  std::vector<std::pair<const SchemaColumn*, Param>> row_;
  std::list<std::string> texts_;  // the texts the row's parameters point into
  std::set<std::string> tables_;
  std::vector<std::pair<std::string, int64_t>> counts_;
  std::string failure_;
};

int ExportTables(Job& job, const TableSet& set) {
  int config = job.HasOutput() ? job.ConfigHandle() : 0;
  if (job.HasOutput() && config == 0) return kDbFailure;
  return Finish(job, WriteDocument(job, [&](XmlStream& out) {
    auto c = odbc::LockConnection(config);
    if (!c) return kDbFailure;
    out.Declaration();
    out.Open(kJobRoot);
    out.Open(kJobProfile);
    for (const SchemaTable& t : SchemaTables()) {
      if (!set.holds(t)) continue;
      if (!WriteTable(job, c->conn, t, out)) {
        job.Error(std::string("чтение таблицы ") + t.name + ": " + c->conn.Error());
        return kDbFailure;
      }
      if (job.Aborted()) return kAborted;
    }
    out.Close();
    out.Close();
    return kDone;
  }));
}

int ReplaceTables(Job& job, const TableSet& set) {
  int config = job.ConfigHandle();
  auto c = odbc::LockConnection(config);
  if (!c) {
    job.WriteProtocol();
    return kDbFailure;
  }
  job.SetStatus(set.status);
  ProfileReader reader(job, c->conn, set);
  std::string error;
  int r = -1;
  if (!c->conn.Begin()) {
    job.Error("база конфигурации: " + c->conn.Error());
    job.WriteProtocol();
    return kDbFailure;
  }
  try {
    r = ReadStream(reader, job.input(), &error);
  } catch (const ProfileReader::Stop&) {
    r = -2;
  }
  int code = kDone;
  if (r == 1 && !c->conn.Commit()) {
    error = c->conn.Error();
    code = kDbFailure;
  } else if (r != 1) {
    c->conn.Rollback();
    code = r == 0 ? kRefused : r == -1 ? kBadCall : job.Aborted() ? kAborted : kDbFailure;
    if (code == kDbFailure) error = "база конфигурации: " + reader.failure();
  }
  if (code != kDone) {
    if (set.secret) error = WithoutRow(error);
    job.Error(job.input().Describe() + ": " + (job.Aborted() ? "замена прервана" : error) +
              "; " + set.unchanged);
  } else {
    for (const auto& [table, rows] : reader.counts()) job.Info(table + ": " + std::to_string(rows) + " строк");
    job.Info(set.replaced);
  }
  c.lock.unlock();
  if (code == kDone && set.refresh) RefreshCash(0);
  job.WriteProtocol();
  return Finish(job, code);
}

}  // namespace

int ExportConfig(Job& job) { return ExportTables(job, kConfigSet); }
int ReplaceConfig(Job& job) { return ReplaceTables(job, kConfigSet); }
int ExportUsers(Job& job) { return ExportTables(job, kUsersSet); }
int ReplaceUsers(Job& job) { return ReplaceTables(job, kUsersSet); }

}  // namespace vcore::xmljob

namespace vcore {

int ExportUsers(vcommon::FileOrMem output, vcommon::XmlJobCallback callback) {
  xmljob::Job job(kXmlExportConfig, nullptr, output, callback, nullptr, nullptr, nullptr);
  return xmljob::ExportUsers(job);
}

int ReplaceUsers(vcommon::FileOrMem input, vcommon::XmlJobCallback callback) {
  xmljob::Job job(kXmlReplaceConfig, input, nullptr, callback, nullptr, nullptr, nullptr);
  return xmljob::ReplaceUsers(job);
}

}  // namespace vcore
