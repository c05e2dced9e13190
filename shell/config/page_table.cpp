// The configurator's page table (see page_table.h).
#include "shell/config/page_table.h"

#include <array>

#include "components/data/kinds.h"

namespace stavlin::config {
namespace {

// Answers, for a page number, which table, caption, object kind and name prefix belong to it, and
// which columns elsewhere hold its keys. The lookups by number index constant arrays, so each
// array has to keep the order of the Page enum; a new page needs an entry in each one, and a case
// in ReferencesTo if other tables name its records. Clamp guards those indexes, while ReferencesTo
// picks its list by a switch.
constexpr std::array<PageRow, kPageCount> kRows = {{
    {0, "TB_Objects", "Name", "ObjId", 0},
    {1, "TB_Devices", "Name", "DevId", 0},
    {2, "TB_Connections", "Name", "ConnId", 0},
    {3, "TB_Tarif", "Name", "TarifId", 0},
    {4, "TB_Dim", "Name", "DimId", 0},
    {5, "TB_Modems", "Name", "ModId", 0},
    {6, "TB_Sheduler", "ShName", "DispId", 0},
    {7, "TB_Reactions", "Name", "ReactId", 0},
}};

// Any number outside 0..7 becomes page 0, so -1 and 8 both read the first entry instead of running
// past an array.
int Clamp(int page) { return page < 0 || page >= kPageCount ? 0 : page; }

}  // namespace

const PageRow& ShTbl(int page) { return kRows[static_cast<size_t>(Clamp(page))]; }

QString PageCaption(int page) {
  static const char* const kCaptions[] = {"Объекты", "Устройства", "Соединения", "Тарифы",
                                          "Размерности", "Модемы", "Задания", "Реакции"};
  return QString::fromUtf8(kCaptions[Clamp(page)]);
}

uint32_t PageObjectKind(int page) {
  static constexpr uint32_t kKinds[] = {vgui::okParameter, vgui::okDevice, vgui::okConnection, vgui::okTariff,
                                        vgui::okDimension, vgui::okModem,  vgui::okJob,        vgui::okReaction};
  return kKinds[Clamp(page)];
}

// Page kDevices with key 12 gives "Устройство12"; page 0 has an empty prefix, so its name is the
// bare number.
QString NewRecordName(int page, int id) {
  static const char* const kPrefixes[] = {"",            "Устройство", "Соединение", "Тариф",
                                          "Размерность", "УПД",        "Задание",    "Реакция"};
  return QString::fromUtf8(kPrefixes[Clamp(page)]) + QString::number(id);
}

// The order within a list matters when several references exist: the delete check reports the
// first one it finds and stops.
const std::vector<Reference>& ReferencesTo(int page) {
  static const std::vector<Reference> kNone;
  static const std::vector<Reference> kDevice = {{"TB_Objects", "DevId", "ObjId", "Name"}};
  static const std::vector<Reference> kConnection = {{"TB_Devices", "ConnId", "DevId", "Name"},
                                                     {"TB_Devices", "ConnId2", "DevId", "Name"}};
  static const std::vector<Reference> kTariff = {{"TB_Objects", "TarifId", "ObjId", "Name"}};
  static const std::vector<Reference> kUnit = {{"TB_Objects", "DimId", "ObjId", "Name"}};
  static const std::vector<Reference> kModem = {{"TB_Connections", "ModId", "ConnId", "Name"}};
  static const std::vector<Reference> kReaction = {
      {"TB_Devices", "ReactOFF", "DevId", "Name"},      {"TB_Devices", "ReactON", "DevId", "Name"},
      {"TB_Objects", "ReactAlrm", "ObjId", "Name"},     {"TB_Objects", "ReactWarn", "ObjId", "Name"},
      {"TB_Objects", "ReactNorm", "ObjId", "Name"},     {"TB_Sheduler", "ReactId1", "DispId", "Name"},
      {"TB_Sheduler", "ReactId0", "DispId", "Name"}};
  switch (page) {
    case kDevices: return kDevice;
    case kConnections: return kConnection;
    case kTariffs: return kTariff;
    case kUnits: return kUnit;
    case kModems: return kModem;
    case kReactions: return kReaction;
    // Objects, jobs and numbers outside the enum get the empty list, so nothing refuses their
    // delete.
    default: return kNone;
  }
}

}  // namespace stavlin::config
