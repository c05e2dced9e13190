// The progress callback's answer (see progress_gate.h).
#include "tools/VolmoraXML/progress_gate.h"

#include "common/xml/xmljob_texts.h"

namespace volmoraxml {

int ProgressGate::Pass(const char* text, const std::function<void(const QString&)>& show) {
  if (text != nullptr) {
    QString s = QString::fromUtf8(text);
    if (s.size() > 2) show(s);
  }
  return abort_.exchange(false) ? vcommon::kXmlJobAbort : 0;
}

}  // namespace volmoraxml
