// Tarnwick's line-code settings (see line_codes.h).
#include "utilities/Tarnwick/line_codes.h"

#include <cstdlib>
#include <filesystem>

#include "common/base/textcode.h"
#include "common/codec/crc32.h"
#include "platform/core/volmora.h"
#include "platform/os/installation.h"

namespace tarnwick {
namespace {

// The length cap comes first, so strtoull gets at most eight digits and cannot overflow. Leading
// zeros pass ("0012"); signs, blanks and an empty text do not. "42949671" is the highest number
// accepted.
bool LineNumber(const std::string& text) {
  if (text.empty() || text.size() > 8) return false;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
  }
  return std::strtoull(text.c_str(), nullptr, 10) < kLineLimit;
}

}  // namespace

std::string LineCodes::DefaultPath() { return vcore::DataPath() + "/Settings/tarnwick.xml"; }

bool LineCodes::Load(const std::string& path, std::string* error, std::string* warning) {
  path_ = path;
  try {
    doc_ = std::make_unique<vcommon::zulxml>(path.c_str());
    xmlNodePtr profile = doc_->NodeCreate(doc_->Root(), "profile", 0);
    section_ = doc_->NodeCreate(profile, "tarnwick", 0);
  } catch (const std::exception& e) {
    *error = "Ошибка чтения настроек '" + path + "': " + e.what();
    // With no document, AddTemplate and Save return at once after a failed read.
    doc_.reset();
    return false;
  }
  size_t count = 0;
  for (xmlNodePtr n = vcommon::zulxml::Children(section_); n != nullptr; n = n->next) {
    if (n->type != XML_ELEMENT_NODE || std::string(vcommon::zulxml::Name(n)) != "changeline") continue;
    // Counting before reading means that 500 pairs are used and the 501st ends the loop; Load
    // still succeeds, with a warning.
    if (++count > kMaxChangeLines) {
      *warning = "В файле настроек больше " + std::to_string(kMaxChangeLines) + " пар 'changeline', прочие не читаются";
      break;
    }
    const char* from = doc_->GetPropA(n, "from");
    if (from == nullptr) {
      *error = "В секции 'changeline' отсутствует поле 'from'";
      return false;
    }
    std::string from_text = from;
    const char* to = doc_->GetPropA(n, "to");
    if (to == nullptr) {
      *error = "В секции 'changeline' отсутствует поле 'to'";
      return false;
    }
    if (!LineNumber(to)) {
      *error = "В секции 'changeline' поле 'to' (" + std::string(to) + ") не номер линии";
      return false;
    }
    // When the same "from" occurs twice, the later pair wins. Templates are kept here too; Replace
    // tells them apart.
    pairs_[from_text] = to;
  }
  return true;
}

uint32_t LineCodes::TemplateNumber(const std::string& code) {
  std::string bytes = vcommon::Utf8ToCp1251(code);  // the code as the maket file writes it
  // The mask keeps the number at or below 16777215, under kLineLimit, so a template written by
  // Save passes LineNumber at the next Load.
  return vcommon::calculate_crc(bytes.data(), bytes.size()) & 0xFFFFFF;
}

bool LineCodes::Replace(const std::string& code, std::string* number) const {
  auto it = pairs_.find(code);
  // Nothing in the file marks a template: it is recognised by computing the code's number again
  // and comparing the texts.
  if (it == pairs_.end() || it->second == std::to_string(TemplateNumber(code))) return false;
  *number = it->second;
  return true;
}

void LineCodes::AddTemplate(const std::string& code) {
  if (doc_ == nullptr || pairs_.count(code) != 0) return;
  const std::string number = std::to_string(TemplateNumber(code));
  xmlNodePtr pair = doc_->NodeCreate(section_, "changeline", vcommon::kXmlAppend);
  doc_->SetPropA(pair, "from", code.c_str());
  doc_->SetPropA(pair, "to", number.c_str());
  // Recording the template makes a repeat of the code stop at the check above, while Replace goes
  // on refusing it.
  pairs_[code] = number;
}

int LineCodes::Save() {
  if (doc_ == nullptr || doc_->Modified() == 0) return 0;
  vos::MakeFolders(std::filesystem::path(path_).parent_path().string());
  int r = doc_->Save();
  return r;
}

}  // namespace tarnwick
