// The settings document: read, rebuilt from the configuration, checked against it (see
// settings_document.h).
#include "tools/Quendal/settings_document.h"

#include <QFile>
#include <QSet>
#include <optional>
#include <string>

#include "appbase/configuration/config_objects.h"
#include "components/data/kinds.h"
#include "components/data/tvolmora.h"
#include "components/data/unit_routines.h"
#include "components/jobdoc/xml_helpers.h"
#include "tools/Quendal/xml_file.h"

namespace quendal {
namespace {

bool Named(xmlNodePtr node, const char* name) {
  return node != nullptr && node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// A decimal number of 32 bits (a negative one too); nothing for any other text.
std::optional<int32_t> Number(const QString& text) {
  bool ok = false;
  int value = text.trimmed().toInt(&ok);
  if (!ok) return std::nullopt;
  return value;
}

// Reads the rows of a document; false with the reason when it cannot be read.
bool ParseRows(xmlDocPtr doc, Settings* out, QString* error) {
  xmlNodePtr root = xmlDocGetRootElement(doc);
  if (root == nullptr) {
    *error = QStringLiteral("пустой документ");
    return false;
  }
  out->server.clear();
  if (xmlHasProp(root, reinterpret_cast<const xmlChar*>("serverto")) != nullptr) out->server = Attribute(root, "serverto");
  xmlNodePtr select = vjobdoc::FindNodeByName(root->children, "select");
  if (select == nullptr) {
    *error = QStringLiteral("нет элемента select");
    return false;
  }
  std::vector<Obj> rows;
  bool cut = false;
  auto add = [&](Obj o) {
    if (rows.size() >= static_cast<size_t>(kMaxRows)) {
      cut = true;
      return;
    }
    rows.push_back(std::move(o));
  };
  for (xmlNodePtr d = select->children; d != nullptr; d = d->next) {
    if (!Named(d, "device")) continue;
    Obj device;
    device.device = true;
    std::optional<int32_t> devid = Number(Attribute(d, "devid"));
    if (!devid) {
      *error = QStringLiteral("devid=\"%1\" не число").arg(Attribute(d, "devid"));
      return false;
    }
    device.id = static_cast<uint32_t>(*devid);
    device.name = Attribute(d, "name");
    if (device.id == kNoDevice && device.name.isEmpty()) device.name = NoDeviceName();
    add(std::move(device));
    for (xmlNodePtr p = d->children; p != nullptr; p = p->next) {
      if (!Named(p, "par")) continue;
      Obj par;
      std::optional<int32_t> objid = Number(Attribute(p, "objid"));
      std::optional<int32_t> period = Number(Attribute(p, "period"));
      if (!objid || !period) {
        *error = QStringLiteral("параметр \"%1\": objid=\"%2\", period=\"%3\" не числа")
                     .arg(Attribute(p, "name"), Attribute(p, "objid"), Attribute(p, "period"));
        return false;
      }
      par.id = static_cast<uint32_t>(*objid);
      par.period = *period;
      par.name = Attribute(p, "name");
      add(std::move(par));
    }
  }
  out->rows = std::move(rows);
  if (cut) {
    out->messages << QStringLiteral("В списке не больше %1 строк: остальные устройства и параметры файла не показаны")
                         .arg(kMaxRows);
  }
  return true;
}

// Leaves out the rows whose objects the configuration of the server no longer holds: parameters
// by ObjId, and device rows by DevId that keep no parameter (a row of parameters without a
// device of their own, such as computed ones, is their group and stays).
void DropMissing(Settings* s) {
  vgui::TVolmora cnf;
  cnf.Server = s->server;
  cnf.Open(QStringLiteral("VolmoraCNF"));
  QSet<uint32_t> devices, params;
  cnf.Execute(QStringLiteral("SELECT DevId FROM TB_Devices"));
  while (cnf.Fetch() == 0) devices.insert(static_cast<uint32_t>(cnf.GetInt(1)));
  for (const vapp::config::Object& o : vapp::config::Objects(cnf.Database())) params.insert(o.id);
  cnf.Close();
  std::vector<Obj> kept;
  QStringList missing;
  int device_at = -1;  // the device row in `kept` whose parameters follow
  bool device_known = true;
  auto close_device = [&] {
    // A device row that names no known device and kept no parameter goes.
    if (device_at >= 0 && !device_known && device_at == static_cast<int>(kept.size()) - 1) {
      missing << QStringLiteral("устройство [%1] %2").arg(kept.back().id).arg(kept.back().name);
      kept.pop_back();
    }
  };
  for (Obj& o : s->rows) {
    if (o.device) {
      close_device();
      device_known = devices.contains(o.id);
      kept.push_back(std::move(o));
      device_at = static_cast<int>(kept.size()) - 1;
    } else if (params.contains(o.id)) {
      kept.push_back(std::move(o));
    } else {
      missing << QStringLiteral("параметр [%1] %2").arg(o.id).arg(o.name);
    }
  }
  close_device();
  s->rows = std::move(kept);
  if (missing.isEmpty()) return;
  constexpr int kNamed = 20;
  QString list = QStringList(missing.mid(0, kNamed)).join(QStringLiteral("\n"));
  if (missing.size() > kNamed) list += QStringLiteral("\n... и ещё %1").arg(missing.size() - kNamed);
  s->messages << QStringLiteral("Объекты файла настроек, которых нет в конфигурации, не показаны:\n%1").arg(list);
}

}  // namespace

QString BuildSettingsFile(const QString& file) {
  xmlNodePtr select = nullptr;
  XmlDoc doc = NewQueryDocument(&select);
  vgui::TVolmora cnf;
  cnf.Open(QStringLiteral("VolmoraCNF"));
  // In the order of the ids, so that the document is the same on every engine.
  xmlNodePtr apart = nullptr;  // the parameters without a device
  for (const vapp::config::Object& o : vapp::config::Objects(cnf.Database())) {
    if (o.period <= 0) continue;
    const uint32_t devid = o.device;
    QString attributes = vgui::GetObjectAttributes(devid + vgui::okDevice);
    const QString serial = vgui::GetKeyValue(attributes, QStringLiteral("SERIAL"));
    xmlNodePtr device = vjobdoc::FindOrAddChild(select, "device", "serialnumb", serial.toUtf8().constData());
    if (serial.isEmpty()) {
      // A computed parameter (DevId 0), or one whose device is gone: their group has no device.
      apart = device;
      SetAttribute(device, "devid", QStringLiteral("0"));
      SetAttribute(device, "name", QString());
    } else {
      SetAttribute(device, "devid", QString::number(devid));
      SetAttribute(device, "name", vgui::GetKeyValue(attributes, QStringLiteral("NAME")));
    }
    xmlNodePtr par = vjobdoc::FindOrAddChild(device, "par", "memind", std::to_string(o.mem_ind).c_str());
    SetAttribute(par, "objid", QString::number(o.id));
    SetAttribute(par, "name", QString::fromStdString(o.name));
    SetAttribute(par, "period", QString::number(o.period));
  }
  cnf.Close();
  if (apart != nullptr) {
    xmlUnlinkNode(apart);
    xmlAddChild(select, apart);
  }
  return SaveXmlFile(doc.get(), file);
}

Settings LoadSettings(const QString& file) {
  Settings s;
  QString error;
  XmlDoc doc = ReadXmlFile(file, &error);
  if (doc && ParseRows(doc.get(), &s, &error)) {
    DropMissing(&s);
    return s;
  }
  if (doc || !error.isEmpty()) {
    // Kept for the operator: the list is built anew from the configuration.
    const QString backup = file + QStringLiteral(".bak");
    QFile::remove(backup);
    const bool kept = QFile::rename(file, backup);
    s.messages << QStringLiteral("Файл настроек %1 не читается (%2).\n%3Список построен заново из конфигурации.")
                      .arg(file, error,
                           kept ? QStringLiteral("Он сохранён как %1. ").arg(backup) : QString());
  }
  s.rebuilt = true;
  QString saved = BuildSettingsFile(file);
  if (!saved.isEmpty()) {
    s.messages << QStringLiteral("Файл настроек %1 не записан: %2").arg(file, saved);
    return s;
  }
  doc = ReadXmlFile(file, &error);
  s.rows.clear();
  if (!doc || !ParseRows(doc.get(), &s, &error)) {
    s.rows.clear();
    s.messages << QStringLiteral("Новый файл настроек %1 не читается (%2): список пуст").arg(file, error);
  }
  return s;
}

}  // namespace quendal
