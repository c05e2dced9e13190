// The editor's generation sequence: scan, check, dates, the report fill, write-back, view mode.
#include "template_editor/generate/generate_report.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "appbase/db/volmora_db.h"
#include "platform/core/volmora.h"
#include "report_generator/fill/fill_markers.h"
#include "report_generator/fill/fill_report.h"
#include "appbase/template_links/config_db.h"
#include "appbase/template_links/link_check.h"
#include "appbase/template_links/link_scan.h"
#include "report_generator/spreadsheet/cell_names.h"
#include "template_editor/generate/editor_fill.h"
#include "template_editor/generate/write_back.h"
#include "template_editor/storage/template_store.h"

namespace tavrin {

using vapp::volmora;

namespace {

// The date and time of an OLE date as the editor shows it.
std::string DateText(double moment) {
  time_t t = static_cast<time_t>(kalvor::OleDateToMark(moment));
  struct tm tm {};
  localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%d.%m.%Y %H:%M:%S", &tm);
  return text;
}

// Today's local date without time, as an OLE date.
double Today(const EditorSession& session) {
  const uint32_t now = session.now ? session.now() : static_cast<uint32_t>(std::time(nullptr));
  return Second2OleDate(ReduceSecond(now, 1, 0));
}

// The marker cell's value; throws kalvor::MarkerDateError when it holds no date.
double ReadMarkerDate(vsheet::Spreadsheet& book, SheetLinks& view, const kalvor::dtrec& m) {
  view.SelectSheetNamed(m.SheetName);
  return kalvor::MarkerCellDate(book, m, true);
}

// The date an asked marker's cell offers as the first answer, 0 for none: a text there (a label
// of the template) is replaced by the date asked, as the generator replaces it.
double OfferedMarkerDate(vsheet::Spreadsheet& book, SheetLinks& view, const kalvor::dtrec& m) {
  view.SelectSheetNamed(m.SheetName);
  const vauto::Variant v = book.GetValue(m.Cell.A1);
  return v.IsNumber() ? v.AsDouble() : 0;
}

void WriteMarkerDate(vsheet::Spreadsheet& book, SheetLinks& view, const vlinks::dtdef& m, double moment,
                     bool protect) {
  view.UnprotectSheets();
  view.SelectSheetNamed(m.SheetName);
  book.SetValue(vsheet::CellAddr(m.Row, m.Column), vauto::Variant::Date(moment));
  if (protect) view.ProtectSheets();
}

// Step 4: the dates of the asked markers (interactive). False when the user stopped.
bool AskDates(vsheet::Spreadsheet& book, SheetLinks& view, EditorSession& session, EditorUi& ui,
              std::vector<kalvor::dtrec>& markers) {
  for (size_t i = 0; i < markers.size(); ++i) {
    kalvor::dtrec& m = markers[i];
    if (m.DontAsk == 1) continue;
    m.Moment = OfferedMarkerDate(book, view, m);
    if (m.Moment < 1000) {
      m.Moment = Today(session);
      WriteMarkerDate(book, view, m, m.Moment, true);
    }
    double chosen = m.Moment;
    if (ui.AskDate(m, static_cast<int>(i), &chosen)) {
      m.Moment = chosen;
      m.Mark = kalvor::OleDateToMark(chosen);
      WriteMarkerDate(book, view, m, chosen, true);
      continue;
    }
    const vlinks::Answer a = ui.Ask(vlinks::Buttons::kYesNoCancel, vlinks::Icon::kQuestion, ML("Отменено пользователем"),
                                   ML("Продолжить с датой ") + DateText(m.Moment) + " ?");
    if (a != vlinks::Answer::kYes) return false;
    m.Moment = ReadMarkerDate(book, view, m);
    m.Mark = kalvor::OleDateToMark(m.Moment);
  }
  return true;
}

}  // namespace

GenerateOutcome GenerateReport(vsheet::Spreadsheet& book, EditorSession& session, EditorUi& ui, OpenTemplate& t,
                               vlinks::LinkTables& tables) {
  GenerateOutcome out;
  SheetLinks view(book, session);
  auto select = [&view](const std::string& sheet) {
    if (!view.SelectSheetNamed(sheet)) throw GenerateError("no sheet " + sheet);
  };
  try {
    // 1-3: the links as the workbook holds them, checked against the configuration.
    vlinks::ConfigDb config(session.server);
    bool scanned = vlinks::ScanCellLinks(tables, view, ui, [&config](uint32_t oid) {
      config.Open();
      return config.SerialOf(oid);
    });
    config.Close();
    if (!scanned) return out;
    bool repaired = false;
    const bool valid = vlinks::CheckLinks(tables, view, ui, session.server, &repaired, session.batch);
    if (repaired) t.Modified = true;
    if (!valid) return out;
    ui.AskSaveChanges();

    // 4-5: the moments of the markers: asked (not in batch mode), else the current time; the
    // markers that are not asked take their cells' dates.
    kalvor::FillTables fill = FillTablesOf(tables, book);
    const kalvor::FillSettings settings = EditorFillSettings(session, book, !session.batch);
    kalvor::FillLog log(settings);
    int sheet = 0;
    if (!session.batch && !AskDates(book, view, session, ui, fill.markers)) return out;
    if (session.batch) {
      // Nobody answers in a batch run: the markers take the current time.
      view.UnprotectSheets();
      kalvor::GiveMarkerMoments(book, fill, log, &sheet);
    }
    kalvor::ReadMarkerMoments(book, fill, log, &sheet);
    for (size_t i = 0; i < fill.markers.size(); ++i) {
      tables.markers[i].Mark = fill.markers[i].Mark;
      tables.markers[i].Moment = fill.markers[i].Moment;
    }

    // 6-13: the report fill, then the write-back.
    const auto started = std::chrono::steady_clock::now();
    view.UnprotectSheets();
    sheet = 0;  // the sheets' protection went through them
    const kalvor::FillOutcome filled = kalvor::FillValues(book, settings, fill, &sheet);
    out.values_read = filled.values;
    out.bad_links = filled.bad_links;
    if (!filled.complete) {
      out.error = filled.failure.empty() ? std::string("the report could not be filled") : filled.failure;
    } else if (!tables.writes.empty()) {
      if ((session.rights & rtDataEdit) == 0) {
        const std::string text = ML("Write-back links are not written: the user may not edit data");
        if (session.batch) {
          ui.Progress(text);
        } else {
          ui.Ask(vlinks::Buttons::kOk, vlinks::Icon::kNone, "Tavrin", text);
        }
      } else {
        volmora data;
        data.SetServer(session.server.c_str());
        data.Open("Volmora");
        WriteBackCount w = WriteBackLinks(book, tables, data, select);
        out.written_back = w.written;
        out.skipped_rows = w.skipped;
        data.Close();
      }
    }
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  } catch (const std::exception& e) {
    out.error = e.what();
  }
  if (!out.error.empty()) {
    if (session.batch) {
      ui.Progress("Ошибка генерации отчета: " + out.error);
    } else {
      ui.ShowError(out.error);
    }
    return out;
  }

  // 14-15: view mode and the final message.
  t.ViewMode = true;
  t.PaperSaved = false;
  t.Modified = false;
  out.completed = true;
  char text[256];
  std::string skipped;
  if (out.skipped_rows > 0) skipped = ";  " + std::to_string(out.skipped_rows) + " " + ML("строк не записано");
  if (session.batch) {
    std::snprintf(text, sizeof text, "Отчет готов: Время %.1f s;  Прочитано %d значений", out.seconds, out.values_read);
    ui.Progress(text + skipped);
  } else {
    try {
      view.ProtectSheets();
    } catch (const std::exception&) {
    }
    std::snprintf(text, sizeof text, "Время   - %.1f s\nПрочитано %d значений", out.seconds, out.values_read);
    ui.Ask(vlinks::Buttons::kOk, vlinks::Icon::kNone, ML("Отчет готов"), text + skipped);
  }
  return out;
}

}  // namespace tavrin
