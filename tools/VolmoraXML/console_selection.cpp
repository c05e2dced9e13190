// The console's choice of objects (see console_selection.h).
#include "tools/VolmoraXML/console_selection.h"

#include <algorithm>

#include "components/jobdoc/config_lookup.h"

namespace volmoraxml {

// Carries one round of choosing from start to finish: Begin takes the selection out of the
// document and resets what the last round left, Chosen puts picked parameters back one at a time,
// and End either adds what must be kept and saves, or reads the file again. The order matters,
// because End weighs chosen_ against the whole devices that Begin noted.
ConsoleSelection::Start ConsoleSelection::Begin(const QString& current_server) {
  Start start;
  start.server = doc_.ServerTo().value_or(current_server);
  vjobdoc::JobDocument::Taken taken = doc_.TakeSelection();
  original_.reset();
  unshown_.clear();
  whole_.clear();
  chosen_.clear();
  if (!taken.error.isEmpty()) {
    start.error = taken.error;
    return start;
  }
  start.error = vjobdoc::MarkedObjects(start.server, taken.devices, &start.marked, &unshown_, &whole_);
  original_ = taken.original;
  return start;
}

std::optional<QString> ConsoleSelection::Chosen(int oid, const QString& server) {
  if (oid <= 0) return std::nullopt;
  // Recorded before the lookup, so an object that is no parameter still counts when End checks
  // whether a whole device kept all its marks.
  chosen_.insert(oid);
  std::optional<vjobdoc::ChosenParameter> par = vjobdoc::LookUpParameter(oid, server);
  if (!par) return std::nullopt;
  xmlNodePtr device = doc_.AddParameter(oid, *par);
  xmlSetProp(device, reinterpret_cast<const xmlChar*>("devid"),
             reinterpret_cast<const xmlChar*>(QByteArray::number(par->dev_id).constData()));
  return par->name;
}

QString ConsoleSelection::End(int oid, const QString& server, const QString& job_file) {
  doc_.SetServerTo(server);
  if (oid < 0) {
    QString error;
    return doc_.Read(job_file, &error) ? QString() : error;
  }
  // A device named whole with all its marks kept is unchanged: it stays as the document had it.
  std::vector<vjobdoc::SelectedDevice> keep = unshown_;
  for (const vjobdoc::WholeDevice& w : whole_) {
    if (std::all_of(w.oids.begin(), w.oids.end(), [&](int oid) { return chosen_.count(oid) != 0; })) {
      keep.push_back({w.serial, {}});
    }
  }
  // KeepUnshown gets a bare pointer, so original_ must hold the old selection until this call is
  // over.
  doc_.KeepUnshown(original_.get(), keep);
  original_.reset();
  return doc_.Save(job_file) ? QString() : QStringLiteral("Не удалось записать файл %1").arg(job_file);
}

}  // namespace volmoraxml
